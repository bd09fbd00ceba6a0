// The tetrahedra of eight pixels at once, as the portable kernel's LocateByKeys finds them;
// shared by the byte and the wide vector kernels of the three-input table.
#ifndef KRO311_TRANSFORM_FAST_TABLE3_VECTOR_CELL_H
#define KRO311_TRANSFORM_FAST_TABLE3_VECTOR_CELL_H

#include <immintrin.h>

#include "kro311/transform/fast_table3_kernel.h"

namespace kro::fast3 {

// Per 32-bit lane (one pixel): the four vertices' node indices and their weights.
struct EightTetrahedra {
    __m256i vertex[4];
    __m256i weight[4];
};

// `base` is the cell's node index, k0..k2 the sort keys (fraction << 16 | axis offset) and
// `full` the weight sum.
__attribute__((target("avx2"))) inline EightTetrahedra LocateEight(__m256i base, __m256i k0,
                                                                   __m256i k1, __m256i k2,
                                                                   int full) {
    const __m256i lowHalf = _mm256_set1_epi32(0xFFFF);
    const __m256i high = _mm256_max_epu32(_mm256_max_epu32(k0, k1), k2);
    const __m256i low = _mm256_min_epu32(_mm256_min_epu32(k0, k1), k2);
    const __m256i middle = _mm256_xor_si256(_mm256_xor_si256(_mm256_xor_si256(k0, k1), k2),
                                            _mm256_xor_si256(high, low));
    const __m256i fHigh = _mm256_srli_epi32(high, 16);
    const __m256i fMiddle = _mm256_srli_epi32(middle, 16);
    const __m256i fLow = _mm256_srli_epi32(low, 16);
    const __m256i v1 = _mm256_add_epi32(base, _mm256_and_si256(high, lowHalf));
    const __m256i v2 = _mm256_add_epi32(v1, _mm256_and_si256(middle, lowHalf));
    const __m256i v3 = _mm256_add_epi32(base, _mm256_set1_epi32(kFarCorner));
    return {{base, v1, v2, v3},
            {_mm256_sub_epi32(_mm256_set1_epi32(full), fHigh), _mm256_sub_epi32(fHigh, fMiddle),
             _mm256_sub_epi32(fMiddle, fLow), fLow}};
}

} // namespace kro::fast3

#endif
