// Ink limits as grid levels: a model bounded by limits inside its axes gets a level at each
// limit, so that its faces and facets lie exactly on the limit planes.
#include <cmath>

#include "kro311/cubes/devicemodels/forward_model.h"

namespace kro {

namespace {

bool NearLimit(float level, float limit) {
    return std::fabs(level - limit) < kLimitLevelMatch;
}

} // namespace

int32_t InsertLimitLevels(const uint32_t* gridCounts, const float* levels, const float* inkMinima,
                          const float* inkMaxima, uint32_t* newLevelCounts, float* newLevels,
                          float* newMinima, float* newMaxima) {
    int32_t changed = 0;
    const float* old = levels;
    float* out = newLevels;
    for (int32_t a = 0; a < 4; ++a) {
        const uint32_t count = gridCounts[a] + 1;
        const float low = inkMinima[a], high = inkMaxima[a];
        float* const first = out;
        uint32_t i = 0;
        if (low != old[0]) {
            changed = 1;
            for (; i < count && old[i] < low && !NearLimit(old[i], low); ++i)
                *out++ = old[i];
            *out++ = low;
            if (i < count && NearLimit(old[i], low)) ++i;
        }
        if (high == old[count - 1]) {
            for (; i < count; ++i)
                *out++ = old[i];
        } else {
            changed = 1;
            // The copy below the maximum ends at the axis's last level when the maximum lies
            // above it.
            for (; i < count && old[i] < high && !NearLimit(old[i], high); ++i)
                *out++ = old[i];
            *out++ = high;
            for (; i < count; ++i)
                if (!NearLimit(old[i], high)) *out++ = old[i];
        }
        newLevelCounts[a] = uint32_t(out - first);
        newMinima[a] = first[0];
        newMaxima[a] = out[-1];
        old += count;
    }
    return changed;
}

} // namespace kro
