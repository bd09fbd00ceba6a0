// Table entries of eight pixels loaded straight into the lanes of an AVX2 register, one plain
// load each: a gathered element costs several on many AVX2 processors, and entries stored one by
// one and read back as a register wait on eight stores.
#ifndef KRO311_TRANSFORM_VECTOR_VECTOR_LANE_LOADS_H
#define KRO311_TRANSFORM_VECTOR_VECTOR_LANE_LOADS_H

#include <immintrin.h>

#include "platform/vector_targets.h"
#include <cstdint>

namespace kro::vector_lanes {

// Lane p holds entries[Offset + index[p]].
template <uint32_t Offset>
KRO_AVX2 inline __m256i LoadEntries(const uint32_t* entries, const uint32_t* index) {
    const uint32_t* at = entries + Offset;
    return _mm256_setr_epi32(static_cast<int>(at[index[0]]), static_cast<int>(at[index[1]]),
                             static_cast<int>(at[index[2]]), static_cast<int>(at[index[3]]),
                             static_cast<int>(at[index[4]]), static_cast<int>(at[index[5]]),
                             static_cast<int>(at[index[6]]), static_cast<int>(at[index[7]]));
}

} // namespace kro::vector_lanes

#endif
