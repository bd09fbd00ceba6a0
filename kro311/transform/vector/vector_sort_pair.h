// The compare-exchange of the vector kernels' sorting networks: after it, each lane of a holds
// the larger and each lane of b the smaller of the two keys.
#ifndef KRO311_TRANSFORM_VECTOR_VECTOR_SORT_PAIR_H
#define KRO311_TRANSFORM_VECTOR_VECTOR_SORT_PAIR_H

#include "platform/vector_targets.h"
#include <immintrin.h>

namespace kro::vector_sort {

KRO_AVX2 inline void SortDescending(__m256i& a, __m256i& b) {
    const __m256i high = _mm256_max_epu32(a, b);
    b = _mm256_min_epu32(a, b);
    a = high;
}

} // namespace kro::vector_sort

#endif
