// The wide path's vector form: eight pixels of 9- to 16-bit samples at a time, with the
// arithmetic of the portable wide kernel.
#include <immintrin.h>

#include <cstring>

#include "kro311/transform/fast_table3_kernel.h"
#include "kro311/transform/fast_table3_vector.h"
#include "kro311/transform/fast_table3_vector_cell.h"
#include "kro311/transform/vector_pixel_store.h"

namespace kro {

namespace {

using vector_store::StoreTwelves;

// The tetrahedra of eight pixels split into the halves of four pixels the node gathers take.
struct Halves {
    // Indexed by tetrahedron corner; the low halves hold pixels 0 to 3 and the high halves pixels
    // 4 to 7.
    __m128i vertexLow[4], vertexHigh[4], weightLow[4], weightHigh[4];
};

// A gather of 64-bit nodes takes only four 32-bit indices, so eight pixels need two gathers for
// each corner.
__attribute__((target("avx2"))) inline Halves SplitHalves(const fast3::EightTetrahedra& e) {
    Halves t;
    for (int i = 0; i < 4; ++i) {
        t.vertexLow[i] = _mm256_castsi256_si128(e.vertex[i]);
        t.vertexHigh[i] = _mm256_extracti128_si256(e.vertex[i], 1);
        t.weightLow[i] = _mm256_castsi256_si128(e.weight[i]);
        t.weightHigh[i] = _mm256_extracti128_si256(e.weight[i], 1);
    }
    return t;
}

// Fraction (11 bits) << 16 | grid offset of the axis.
__attribute__((target("avx2"))) inline __m256i WideKey(__m256i position, __m256i fractionMask,
                                                       uint32_t axisOffset) {
    // With the fraction in the high bits, comparing keys as integers orders them by fraction,
    // while the axis offset travels along in the low 16 bits. Fraction 904 on the axis with offset
    // 1 gives 904 x 65536 + 1 = 59244545. The largest fraction, 2047, leaves the sign bit clear.
    return _mm256_or_si256(_mm256_slli_epi32(_mm256_and_si256(position, fractionMask), 16),
                           _mm256_set1_epi32(static_cast<int>(axisOffset)));
}

// Eight pixels of the wide path: per 64-bit lane (one pixel) planes 0..3 as 16-bit words, each
// (257 x sum of weight x node) >> shift.
__attribute__((target("avx2"))) inline __m256i WideFourPixels(const long long* nodes,
                                                              const __m128i vertex[4],
                                                              const __m128i weight[4],
                                                              __m128i shift) {
    const __m256i evenWords = _mm256_set1_epi64x(0x0000ffff0000ffff);
    __m256i even = _mm256_setzero_si256(), odd = _mm256_setzero_si256();
    for (int i = 0; i < 4; ++i) {
        // Here a node is a single 64-bit word with four 16-bit planes, unlike the two-word nodes
        // that BlendWide reads, so the two kernels cannot share one node table.
        const __m256i node = _mm256_i32gather_epi64(nodes, vertex[i], 8);
        // The weight (at most 2048) in the low word of both 32-bit halves of the pixel's lane.
        const __m256i w = _mm256_cvtepu32_epi64(weight[i]);
        const __m256i both = _mm256_or_si256(w, _mm256_slli_epi64(w, 32));
        // The high word of each 32-bit half of the weight is zero, so madd yields weight x low
        // word alone: planes 0 and 2 here, and planes 1 and 3 after the shift by 16 below. Both
        // factors are small enough for the signed multiplication.
        even = _mm256_add_epi32(even, _mm256_madd_epi16(node, both));
        odd = _mm256_add_epi32(odd, _mm256_madd_epi16(_mm256_srli_epi32(node, 16), both));
    }
    // Shifting left by 8 and adding the value multiplies by 257 without a 32-bit multiplication:
    // 522240 becomes 134215680, which a shift of 11 turns into 65535.
    even = _mm256_srl_epi32(_mm256_add_epi32(_mm256_slli_epi32(even, 8), even), shift);
    odd = _mm256_srl_epi32(_mm256_add_epi32(_mm256_slli_epi32(odd, 8), odd), shift);
    return _mm256_or_si256(_mm256_and_si256(even, evenWords), _mm256_slli_epi32(odd, 16));
}

template <int Channels, bool Words>
__attribute__((target("avx2"))) int64_t
RunWideAvx2(const uint16_t* const positions[3], const uint64_t* nodeTable, uint32_t mask,
            int shiftBits, uint32_t abSwitch, const uint8_t* in, int64_t inPixel,
            const int64_t inOffsets[3], uint8_t* out, int64_t count) {
    const auto* nodes = reinterpret_cast<const long long*>(nodeTable);
    const __m256i lowHalf = _mm256_set1_epi32(0xFFFF);
    const __m256i sampleMask = _mm256_set1_epi32(static_cast<int>(mask));
    const __m256i fractionMask = _mm256_set1_epi32(2047);
    // Byte offsets of the eight pixels in 32-bit lanes. The caller's limit of 2^24 on inPixel
    // keeps the largest, 7 x 2^24 = 117440512, in range.
    const __m256i pixelOffsets = _mm256_mullo_epi32(_mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7),
                                                    _mm256_set1_epi32(static_cast<int>(inPixel)));
    const __m128i shift = _mm_cvtsi32_si128(shiftBits);
    // Puts the switch in words 1 and 2 of each pixel's lane, the a and b planes; words 0 and 3
    // pass the XOR unchanged.
    const __m256i flip = _mm256_set1_epi64x(
        static_cast<long long>((uint64_t{abSwitch} << 16 | uint64_t{abSwitch} << 32)));
    const __m256i previousLane = _mm256_setr_epi32(7, 0, 1, 2, 3, 4, 5, 6);
    // Holds back at least one pixel, because the four-byte gathers can read two bytes into the
    // pixel after the group. For 17 pixels two groups run and one pixel is left; for 16 only one
    // group runs and eight are left.
    const int64_t groups = (count - 1) / 8;
    // Groups of one colour, the last group's, take its result (flat areas of smooth images).
    __m256i lastSamples[3];
    for (auto& last : lastSamples)
        last = _mm256_set1_epi32(-1); // no 16-bit sample
    __m256i lastPacked = _mm256_setzero_si256();
    for (int64_t g = 0; g < groups; ++g) {
        const uint8_t* at = in + 8 * inPixel * g;
        __m256i sample[3];
        __m256i same = _mm256_set1_epi32(-1);
        for (int k = 0; k < 3; ++k) {
            sample[k] = _mm256_and_si256(
                _mm256_i32gather_epi32(reinterpret_cast<const int*>(at + inOffsets[k]),
                                       pixelOffsets, 1),
                sampleMask);
            // Lines each sample up with its predecessor: the permutation moves lane i - 1 to lane
            // i, and the blend fills lane 0 with the last pixel of the group before.
            const __m256i previous = _mm256_blend_epi32(
                _mm256_permutevar8x32_epi32(sample[k], previousLane), lastSamples[k], 1);
            same = _mm256_and_si256(same, _mm256_cmpeq_epi32(sample[k], previous));
            lastSamples[k] = _mm256_permutevar8x32_epi32(sample[k], _mm256_set1_epi32(7));
        }
        // When all eight pixels equal their predecessors in all three channels, the last result is
        // still right and the table lookups are skipped. The impossible starting samples make the
        // first group fail this test, so the zeros in lastPacked are never stored.
        __m256i first = lastPacked, second = lastPacked;
        if (_mm256_movemask_ps(_mm256_castsi256_ps(same)) != 0xff) {
            __m256i p[3];
            for (int k = 0; k < 3; ++k) {
                // Positions are 16 bits wide but the gather fetches 32, so the mask removes the
                // neighbouring entry.
                p[k] =
                    _mm256_and_si256(_mm256_i32gather_epi32(
                                         reinterpret_cast<const int*>(positions[k]), sample[k], 2),
                                     lowHalf);
            }
            const __m256i base = _mm256_add_epi32(
                _mm256_srli_epi32(p[0], 11),
                _mm256_add_epi32(_mm256_mullo_epi32(_mm256_srli_epi32(p[1], 11),
                                                    _mm256_set1_epi32(fast3::kStride1)),
                                 _mm256_mullo_epi32(_mm256_srli_epi32(p[2], 11),
                                                    _mm256_set1_epi32(fast3::kStride2))));
            const __m256i k0 = WideKey(p[0], fractionMask, 1);
            const __m256i k1 = WideKey(p[1], fractionMask, fast3::kStride1);
            const __m256i k2 = WideKey(p[2], fractionMask, fast3::kStride2);
            const Halves t = SplitHalves(fast3::LocateEight(base, k0, k1, k2, 2048));
            first = _mm256_xor_si256(WideFourPixels(nodes, t.vertexLow, t.weightLow, shift), flip);
            second =
                _mm256_xor_si256(WideFourPixels(nodes, t.vertexHigh, t.weightHigh, shift), flip);
            // Copies the result of pixel 7 into all four lanes, ready to stand for a whole half
            // group of the same colour.
            lastPacked = _mm256_permute4x64_epi64(second, 0xFF);
        }
        // Output pixels are written without gaps: a group takes 8 x Channels samples of one or two
        // bytes.
        uint8_t* to = out + 8 * g * Channels * (Words ? 2 : 1);
        if constexpr (Words && Channels == 4) {
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(to), first);
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(to + 32), second);
        } else if constexpr (Words) {
            // Drops the fourth word of each pixel: twelve bytes a 128-bit half.
            const __m256i pack =
                _mm256_setr_epi8(0, 1, 2, 3, 4, 5, 8, 9, 10, 11, 12, 13, -1, -1, -1, -1, 0, 1, 2, 3,
                                 4, 5, 8, 9, 10, 11, 12, 13, -1, -1, -1, -1);
            StoreTwelves(to, _mm256_shuffle_epi8(first, pack));
            StoreTwelves(to + 24, _mm256_shuffle_epi8(second, pack));
        } else {
            alignas(32) uint64_t packed[8];
            _mm256_store_si256(reinterpret_cast<__m256i*>(packed), first);
            _mm256_store_si256(reinterpret_cast<__m256i*>(packed + 4), second);
            for (int i = 0; i < 8; ++i) {
                // Squeezes four words, each at most 255, into four bytes in two steps:
                // 0x0004000300020001 becomes 0x0000040300000201 and then 0x04030201. The copy of
                // Channels bytes leaves out the fourth plane for three-channel output.
                uint64_t x = packed[i];
                x = (x | x >> 8) & 0x0000ffff0000ffff;
                x = (x | x >> 16) & 0xffffffff;
                std::memcpy(to + Channels * i, &x, Channels);
            }
        }
    }
    // Pixels converted, always a multiple of eight; the rest of the row is left to the caller.
    return groups * 8;
}

} // namespace

int64_t FastTable3WideVectorRow(const uint16_t* const positions[3], const uint64_t* nodes,
                                uint32_t mask, int32_t outputBits, uint32_t abSwitch,
                                const uint8_t* in, int64_t inPixel, const int64_t inOffsets[3],
                                uint8_t* out, int32_t outputChannels, int64_t count) {
    // Returning 0 means nothing was written and the whole row is still to be converted. Fewer than
    // nine pixels could not fill one group and still leave the pixel held back behind it.
    if (!FastTable3VectorKernelsInUse() || count < 9 || inPixel > (int64_t{1} << 24)) return 0;
    for (int k = 0; k < 3; ++k) {
        // Each sample's four bytes read stay inside the pixel or the next one.
        if (inOffsets[k] < 0 || inOffsets[k] + 2 > inPixel) return 0;
    }
    const bool words = outputBits != 8;
    // Matches the portable kernel: 10-bit output shifts by 17, 16-bit output by 11 and bytes by
    // 19.
    const int shift = words ? 27 - outputBits : 19;
    // Channel count and sample width become template arguments, so the store format is settled at
    // compile time and not tested for each group.
    if (outputChannels == 3)
        return words ? RunWideAvx2<3, true>(positions, nodes, mask, shift, abSwitch, in, inPixel,
                                            inOffsets, out, count)
                     : RunWideAvx2<3, false>(positions, nodes, mask, shift, abSwitch, in, inPixel,
                                             inOffsets, out, count);
    if (outputChannels == 4)
        return words ? RunWideAvx2<4, true>(positions, nodes, mask, shift, abSwitch, in, inPixel,
                                            inOffsets, out, count)
                     : RunWideAvx2<4, false>(positions, nodes, mask, shift, abSwitch, in, inPixel,
                                             inOffsets, out, count);
    return 0;
}

} // namespace kro
