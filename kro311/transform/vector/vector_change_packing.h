// Change packing for the AVX2 table kernels: of a chunk of groups of eight pixels, only the
// colours that differ from their predecessor are computed, packed together; each pixel then
// takes its colour's result from a window of them. Smooth images change colour seldom, noise at
// every pixel, and neither pays for the other.
#ifndef KRO311_TRANSFORM_VECTOR_VECTOR_CHANGE_PACKING_H
#define KRO311_TRANSFORM_VECTOR_VECTOR_CHANGE_PACKING_H

#include <immintrin.h>

#include "platform/vector_targets.h"
#include <cstdint>

// The passes over the packed colours that load table entries one by one stay scalar: the
// compiler's vectorised form extracts and inserts every element around the same loads.
#if defined(__GNUC__) && !defined(__clang__)
#define KRO_LOADS_STAY_SCALAR __attribute__((optimize("no-tree-vectorize")))
#else
#define KRO_LOADS_STAY_SCALAR
#endif

namespace kro::vector_groups {

// packLanes: the lanes of the changed pixels first (left-packed). resultLanes: per lane, the
// lane of its colour's result in a window of results that starts with the last result before
// the group, unless lane 0 changed (then with lane 0's own).
struct alignas(32) GroupTables {
    int32_t packLanes[256][8];
    int32_t resultLanes[256][8];
};

constexpr GroupTables MakeGroupTables() {
    GroupTables t{};
    for (int mask = 0; mask < 256; ++mask) {
        int n = 0;
        for (int lane = 0; lane < 8; ++lane) {
            if ((mask >> lane) & 1) t.packLanes[mask][n++] = lane;
            t.resultLanes[mask][lane] = n - (mask & 1);
        }
    }
    return t;
}

inline constexpr GroupTables kGroupTables = MakeGroupTables();

// What the results of a group need: its mask of changed pixels and the start of its window.
struct PackedGroup {
    uint8_t changes;
    int32_t windowStart;
};

// Appends the colours of `pixels` (one a lane) that differ from their predecessor (lane 7 of
// the group before is `lastColor`) to `colors` after its first `changed` slots (slot 0 holds
// the previous chunk's last colour), and answers how many slots are filled then.
KRO_AVX2 inline int PackGroup(__m256i pixels, uint32_t& lastColor, uint32_t* colors, int changed,
                              PackedGroup& group) {
    const __m256i previous = _mm256_blend_epi32(
        _mm256_permutevar8x32_epi32(pixels, _mm256_setr_epi32(7, 0, 1, 2, 3, 4, 5, 6)),
        _mm256_set1_epi32(static_cast<int>(lastColor)), 1);
    const auto changes = static_cast<uint32_t>(
        ~_mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpeq_epi32(pixels, previous))) & 0xff);
    const __m256i packLanes =
        _mm256_load_si256(reinterpret_cast<const __m256i*>(kGroupTables.packLanes[changes]));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(colors + changed),
                        _mm256_permutevar8x32_epi32(pixels, packLanes));
    group.changes = static_cast<uint8_t>(changes);
    group.windowStart = changed - 1 + static_cast<int>(changes & 1);
    lastColor = static_cast<uint32_t>(_mm256_extract_epi32(pixels, 7));
    return changed + __builtin_popcount(changes);
}

// The group's results in pixel order.
KRO_AVX2 inline __m256i GroupResults(const uint32_t* results, const PackedGroup& group) {
    const __m256i window =
        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(results + group.windowStart));
    const __m256i lanes = _mm256_load_si256(
        reinterpret_cast<const __m256i*>(kGroupTables.resultLanes[group.changes]));
    return _mm256_permutevar8x32_epi32(window, lanes);
}

} // namespace kro::vector_groups

#endif
