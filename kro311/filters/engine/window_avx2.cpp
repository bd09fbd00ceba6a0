// AVX2 forms of the window sums (see window_vectors.h), sixteen outputs a step. Byte
// samples go two terms at a time through a multiply-add of 16-bit pairs; row results through
// 32-bit multiplies. The sums are the plain loops' integers, so the outputs are identical.
#include "kro311/filters/engine/window_vectors.h"

#include <immintrin.h>

#include "platform/vector_targets.h"

namespace kro {

namespace {

constexpr int32_t kLanes = 16;

// Sixteen sums of byte terms, as outputs 0-7 and 8-15. An odd last term pairs with a zero
// factor.
KRO_AVX2 inline void ByteSums(const WindowTerm* terms, int32_t termCount, __m256i rounding,
                              int32_t j, __m256i* low, __m256i* high) {
    __m256i a = rounding, b = rounding;
    for (int32_t t = 0; t < termCount; t += 2) {
        const auto* p = static_cast<const uint8_t*>(terms[t].source) + j;
        const bool pair = t + 1 < termCount;
        const auto* q = pair ? static_cast<const uint8_t*>(terms[t + 1].source) + j : p;
        const int32_t factors =
            (terms[t].factor & 0xffff) | ((pair ? terms[t + 1].factor : 0) << 16);
        const __m256i f = _mm256_set1_epi32(factors);
        const __m256i x =
            _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
        const __m256i y =
            _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(q)));
        // Per 128-bit lane: the low half holds outputs 0-3 and 8-11, the high half 4-7, 12-15.
        a = _mm256_add_epi32(a, _mm256_madd_epi16(_mm256_unpacklo_epi16(x, y), f));
        b = _mm256_add_epi32(b, _mm256_madd_epi16(_mm256_unpackhi_epi16(x, y), f));
    }
    a = _mm256_srai_epi32(a, 8);
    b = _mm256_srai_epi32(b, 8);
    *low = _mm256_permute2x128_si256(a, b, 0x20);
    *high = _mm256_permute2x128_si256(a, b, 0x31);
}

// Sixteen shifted sums in order into bytes, clamped to 0..255 by the saturating packs.
KRO_AVX2 inline void StoreBytes(__m256i low, __m256i high, int32_t maximum, uint8_t* out) {
    const __m256i top = _mm256_set1_epi32(maximum);
    low = _mm256_min_epi32(low, top);
    high = _mm256_min_epi32(high, top);
    const __m256i words = _mm256_permute4x64_epi64(_mm256_packs_epi32(low, high), 0xD8);
    const __m256i bytes = _mm256_permute4x64_epi64(_mm256_packus_epi16(words, words), 0x08);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm256_castsi256_si128(bytes));
}

// Sixteen sums of 32-bit row results, shifted, as outputs 0-7 and 8-15.
KRO_AVX2 inline void WordSums(const WindowTerm* terms, int32_t termCount, __m256i rounding,
                              int32_t j, __m256i* low, __m256i* high) {
    __m256i a = rounding, b = rounding;
    for (int32_t t = 0; t < termCount; ++t) {
        const auto* p =
            reinterpret_cast<const __m256i*>(static_cast<const int32_t*>(terms[t].source) + j);
        const __m256i f = _mm256_set1_epi32(terms[t].factor);
        a = _mm256_add_epi32(a, _mm256_mullo_epi32(_mm256_loadu_si256(p), f));
        b = _mm256_add_epi32(b, _mm256_mullo_epi32(_mm256_loadu_si256(p + 1), f));
    }
    *low = _mm256_srai_epi32(a, 8);
    *high = _mm256_srai_epi32(b, 8);
}

// Sixteen outputs a step while a whole step fits; answers the outputs made.
template <class Sums, class Store>
KRO_AVX2 inline int32_t EachStep(const WindowTerm* terms, int32_t termCount, int32_t rounding,
                                 int32_t count, Sums sums, Store store) {
    const __m256i r = _mm256_set1_epi32(rounding);
    int32_t j = 0;
    for (; j + kLanes <= count; j += kLanes) {
        __m256i low, high;
        sums(terms, termCount, r, j, &low, &high);
        store(low, high, j);
    }
    return j;
}

// Either kind of sums into 8-bit samples.
template <class Sums>
KRO_AVX2 inline int32_t IntoBytes(Sums sums, const WindowTerm* terms, int32_t termCount,
                                  int32_t rounding, int32_t maximum, int32_t count, void* out) {
    auto* o = static_cast<uint8_t*>(out);
    return EachStep(terms, termCount, rounding, count, sums,
                    [&](__m256i low, __m256i high, int32_t j)
                        KRO_AVX2 { StoreBytes(low, high, maximum, o + j); });
}

} // namespace

KRO_AVX2 int32_t WindowBytesToBytesAvx2(const WindowTerm* terms, int32_t termCount,
                                        int32_t rounding, int32_t maximum, int32_t count,
                                        void* out) {
    return IntoBytes(ByteSums, terms, termCount, rounding, maximum, count, out);
}

KRO_AVX2 int32_t WindowWordsToBytesAvx2(const WindowTerm* terms, int32_t termCount,
                                        int32_t rounding, int32_t maximum, int32_t count,
                                        void* out) {
    return IntoBytes(WordSums, terms, termCount, rounding, maximum, count, out);
}

KRO_AVX2 int32_t WindowBytesToWordsAvx2(const WindowTerm* terms, int32_t termCount,
                                        int32_t rounding, int32_t maximum, int32_t count,
                                        void* out) {
    auto* o = static_cast<int32_t*>(out);
    return EachStep(terms, termCount, rounding, count, ByteSums,
                    [&](__m256i low, __m256i high, int32_t j) KRO_AVX2 {
                        const __m256i zero = _mm256_setzero_si256(),
                                      top = _mm256_set1_epi32(maximum);
                        low = _mm256_min_epi32(_mm256_max_epi32(low, zero), top);
                        high = _mm256_min_epi32(_mm256_max_epi32(high, zero), top);
                        _mm256_storeu_si256(reinterpret_cast<__m256i*>(o + j), low);
                        _mm256_storeu_si256(reinterpret_cast<__m256i*>(o + j + 8), high);
                    });
}

} // namespace kro
