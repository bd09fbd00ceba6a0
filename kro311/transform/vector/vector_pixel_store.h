// Stores of eight packed 8-bit pixels from one AVX2 register (one pixel a 32-bit lane), shared
// by the table kernels that run eight pixels at a time.
#ifndef KRO311_TRANSFORM_VECTOR_VECTOR_PIXEL_STORE_H
#define KRO311_TRANSFORM_VECTOR_VECTOR_PIXEL_STORE_H

#include <immintrin.h>

#include "platform/vector_targets.h"
#include <cstdint>
#include <cstring>

namespace kro::vector_store {

// The first twelve bytes of each 128-bit half, to 24 consecutive bytes.
KRO_AVX2 inline void StoreTwelves(uint8_t* to, __m256i packed) {
    const __m128i low = _mm256_castsi256_si128(packed);
    const __m128i high = _mm256_extracti128_si256(packed, 1);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(to), low);
    const auto lowTail = static_cast<uint32_t>(_mm_extract_epi32(low, 2));
    std::memcpy(to + 8, &lowTail, 4);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(to + 12), high);
    const auto highTail = static_cast<uint32_t>(_mm_extract_epi32(high, 2));
    std::memcpy(to + 20, &highTail, 4);
}

// The first three bytes of each 32-bit lane packed into the first twelve bytes of its half.
KRO_AVX2 inline __m256i PackThrees(__m256i result) {
    const __m256i pack = _mm256_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1, 0,
                                          1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
    return _mm256_shuffle_epi8(result, pack);
}

// Eight pixels of `Channels` (3 or 4) bytes; three drops the fourth byte of each lane.
template <int Channels> KRO_AVX2 inline void StoreEight(uint8_t* to, __m256i result) {
    if constexpr (Channels == 4) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(to), result);
    } else {
        StoreTwelves(to, PackThrees(result));
    }
}

// As StoreEight, with one whole-register store: three-byte pixels write eight bytes past the 24,
// for callers whose next store covers them.
template <int Channels> KRO_AVX2 inline void StoreEightSpilling(uint8_t* to, __m256i result) {
    if constexpr (Channels == 4) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(to), result);
    } else {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(to),
                            _mm256_permutevar8x32_epi32(PackThrees(result),
                                                        _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 7, 7)));
    }
}

} // namespace kro::vector_store

#endif
