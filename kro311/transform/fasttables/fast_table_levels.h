// The node levels of one grid axis as the position tables of every fast table need them.
#ifndef KRO311_TRANSFORM_FASTTABLES_FAST_TABLE_LEVELS_H
#define KRO311_TRANSFORM_FASTTABLES_FAST_TABLE_LEVELS_H

#include <cstdint>

namespace kro {

// Forces the last of `nodes` levels to 255, then answers whether they start at `first` and rise
// without falling up to at most 255. Other levels would shift the position table (inputs below
// the first level, or a top input mapped to the first node).
inline bool ForceAxisLevels(int32_t* levels, int32_t nodes, int32_t first) {
    levels[nodes - 1] = 255;
    if (levels[0] != first) return false;
    for (int32_t k = 1; k < nodes; ++k)
        if (levels[k] < levels[k - 1] || levels[k] > 255) return false;
    return true;
}

} // namespace kro

#endif
