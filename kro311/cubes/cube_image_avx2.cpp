// The AVX2 form of the three-input image path: eight pixels a step, one pixel a 32-bit lane,
// the same tetrahedra, weights and sums as the portable form. Table entries and node bytes are
// fetched with plain loads; the sort, the weights and the sums run in the vector unit.
#include <immintrin.h>

#include <cstring>

#include "kro311/cubes/cube_image_vectors.h"
#include "kro311/transform/vector/vector_pixel_store.h"
#include "platform/vector_targets.h"

namespace kro {

namespace {

// Adds weight x node bytes in 16-bit lanes: pixels 0-1 of each half in `low`, 2-3 in `high`.
// Weights are at most 256 and the four sum to 2^shift, so no sum reaches 2^16.
KRO_AVX2 inline void Accumulate(__m256i nodes, __m256i weight, __m256i& low, __m256i& high) {
    const __m256i zero = _mm256_setzero_si256();
    const __m256i both = _mm256_or_si256(weight, _mm256_slli_epi32(weight, 16));
    low = _mm256_add_epi16(low, _mm256_mullo_epi16(_mm256_unpacklo_epi8(nodes, zero),
                                                   _mm256_unpacklo_epi32(both, both)));
    high = _mm256_add_epi16(high, _mm256_mullo_epi16(_mm256_unpackhi_epi8(nodes, zero),
                                                     _mm256_unpackhi_epi32(both, both)));
}

KRO_AVX2 inline __m256i Load(const uint32_t* words) {
    return _mm256_load_si256(reinterpret_cast<const __m256i*>(words));
}

// The four bytes from each of eight node offsets. Plain loads: on processors that microcode
// protects against gather sampling, the gather instruction is several times slower.
KRO_AVX2 inline __m256i NodeWords(const uint8_t* nodes, __m256i offsets) {
    alignas(32) uint32_t at[8];
    alignas(32) uint32_t words[8];
    _mm256_store_si256(reinterpret_cast<__m256i*>(at), offsets);
    for (int32_t p = 0; p < 8; ++p)
        std::memcpy(&words[p], nodes + at[p], 4);
    return Load(words);
}

} // namespace

KRO_AVX2 int64_t CubeImageThreeInputsAvx2(const CubeImageSetup& s, const uint8_t* in,
                                          int64_t inPixel, const int32_t* inOffsets, uint8_t* out,
                                          int64_t outPixel, const int32_t* outOffsets,
                                          int64_t count) {
    if (!s.wordReads) return 0;
    bool packed = outPixel == s.outputs && (s.outputs == 3 || s.outputs == 4);
    for (int32_t c = 0; c < s.outputs; ++c)
        packed = packed && outOffsets[c] == c;
    const __m256i offsetMask = _mm256_set1_epi32(int(kCubeImageOffsetMask));
    const __m256i fractionMask = _mm256_set1_epi32(int(~kCubeImageOffsetMask));
    const __m256i step0 = _mm256_set1_epi32(int(s.steps[0]));
    const __m256i step1 = _mm256_set1_epi32(int(s.steps[1]));
    const __m256i step2 = _mm256_set1_epi32(int(s.steps[2]));
    const __m256i allSteps = _mm256_set1_epi32(int(s.steps[0] + s.steps[1] + s.steps[2]));
    const __m256i one = _mm256_set1_epi32(1 << s.shift);
    const __m128i shift = _mm_cvtsi32_si128(s.shift);
    const uint8_t* nodes = s.channels[0];
    int64_t x = 0;
    // The eight pixels are all read before any is written, so that lines may run in place.
    for (; x + 8 <= count; x += 8) {
        alignas(32) uint32_t cells[3][8];
        for (int32_t p = 0; p < 8; ++p) {
            const uint8_t* pixel = in + (x + p) * inPixel;
            cells[0][p] = s.cells[0][pixel[inOffsets[0]]];
            cells[1][p] = s.cells[1][pixel[inOffsets[1]]];
            cells[2][p] = s.cells[2][pixel[inOffsets[2]]];
        }
        const __m256i e0 = Load(cells[0]), e1 = Load(cells[1]), e2 = Load(cells[2]);
        const __m256i n0 = _mm256_add_epi32(
            _mm256_add_epi32(_mm256_and_si256(e0, offsetMask), _mm256_and_si256(e1, offsetMask)),
            _mm256_and_si256(e2, offsetMask));
        const __m256i k0 = _mm256_or_si256(_mm256_and_si256(e0, fractionMask), step0);
        const __m256i k1 = _mm256_or_si256(_mm256_and_si256(e1, fractionMask), step1);
        const __m256i k2 = _mm256_or_si256(_mm256_and_si256(e2, fractionMask), step2);
        const __m256i high = _mm256_max_epu32(_mm256_max_epu32(k0, k1), k2);
        const __m256i low = _mm256_min_epu32(_mm256_min_epu32(k0, k1), k2);
        const __m256i middle = _mm256_sub_epi32(
            _mm256_sub_epi32(_mm256_add_epi32(_mm256_add_epi32(k0, k1), k2), high), low);
        const __m256i n1 = _mm256_add_epi32(n0, _mm256_and_si256(high, offsetMask));
        const __m256i n3 = _mm256_add_epi32(n0, allSteps);
        const __m256i n2 = _mm256_sub_epi32(n3, _mm256_and_si256(low, offsetMask));
        const __m256i fHigh = _mm256_srli_epi32(high, 24);
        const __m256i fMiddle = _mm256_srli_epi32(middle, 24);
        const __m256i fLow = _mm256_srli_epi32(low, 24);
        __m256i sumLow = _mm256_setzero_si256();
        __m256i sumHigh = _mm256_setzero_si256();
        Accumulate(NodeWords(nodes, n0), _mm256_sub_epi32(one, fHigh), sumLow, sumHigh);
        Accumulate(NodeWords(nodes, n1), _mm256_sub_epi32(fHigh, fMiddle), sumLow, sumHigh);
        Accumulate(NodeWords(nodes, n2), _mm256_sub_epi32(fMiddle, fLow), sumLow, sumHigh);
        Accumulate(NodeWords(nodes, n3), fLow, sumLow, sumHigh);
        const __m256i result =
            _mm256_packus_epi16(_mm256_srl_epi16(sumLow, shift), _mm256_srl_epi16(sumHigh, shift));
        uint8_t* to = out + x * outPixel;
        if (packed && s.outputs == 4) {
            vector_store::StoreEight<4>(to, result);
        } else if (packed) {
            vector_store::StoreEight<3>(to, result);
        } else {
            alignas(32) uint8_t bytes[32];
            _mm256_store_si256(reinterpret_cast<__m256i*>(bytes), result);
            for (int32_t p = 0; p < 8; ++p)
                for (int32_t c = 0; c < s.outputs; ++c)
                    to[p * outPixel + outOffsets[c]] = bytes[4 * p + c];
        }
    }
    return x;
}

} // namespace kro
