/*
 * Runs rows of pixels through the packed three-input node table in groups of eight with AVX2, for
 * byte samples and, on a wide path, for samples of up to 16 bits. Both row functions test the
 * shared switch and their layout limits, then return how many pixels they finished; the rest of
 * the row is the caller's. A group is loaded, turned into cell indices and sort keys, split into
 * two halves of four pixels, blended from gathered nodes and stored. Each run remembers the last
 * colour and its result, so flat areas skip the blend. FillFastTable3VectorSteps must build the
 * byte path's tables before its first row.
 */
#include "kro311/transform/fast_table3_vector.h"

#include <immintrin.h>

#include <atomic>
#include <cstring>

#include "kro311/transform/fast_table3_kernel.h"
#include "kro311/transform/vector_kernel_switch.h"
#include "kro311/transform/vector_pixel_store.h"

namespace kro {

namespace {

using vector_store::StoreEight;
using vector_store::StoreTwelves;

// One switch stands behind both row functions, the query and the setter, so the byte and the wide
// path go on and off together.
VectorKernelSwitch vectorKernels;

bool HasAvx2() {
    return vectorKernels.Enabled();
}

// Each 32-bit lane of the result holds the three input bytes of one pixel in bytes 0..2.
__attribute__((target("avx2"))) inline __m256i LoadPixels(const uint8_t* in, int64_t inPixel,
                                                          __m256i gatherBytes) {
    // Eight four-byte pixels fill the register exactly, and each 128-bit half already holds four
    // whole pixels, as the byte shuffle needs: it cannot move bytes between halves.
    if (inPixel == 4)
        return _mm256_shuffle_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(in)),
                                   gatherBytes);
    // Three-byte pixels: 24 bytes read exactly, pixels 4..7 moved to the upper half.
    const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
    const __m128i tail = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(in + 16));
    // Pixel 4 starts at byte 12, so shifting the 24 bytes down by 12 puts pixels 4..7 at the start
    // of their half. The same shuffle indices then work in both halves.
    const __m128i high = _mm_alignr_epi8(tail, low, 12);
    return _mm256_shuffle_epi8(_mm256_set_m128i(high, low), gatherBytes);
}

// Weight (at most 32) of each of four pixels in the four 16-bit lanes of its 64-bit lane.
__attribute__((target("avx2"))) inline __m256i SpreadWeights(__m128i weights) {
    // Index -1 writes a zero byte, so byte 0 or 8, the whole weight, becomes the low byte of each
    // 16-bit lane.
    const __m256i spread = _mm256_setr_epi8(0, -1, 0, -1, 0, -1, 0, -1, 8, -1, 8, -1, 8, -1, 8, -1,
                                            0, -1, 0, -1, 0, -1, 0, -1, 8, -1, 8, -1, 8, -1, 8, -1);
    return _mm256_shuffle_epi8(_mm256_cvtepu32_epi64(weights), spread);
}

// The tetrahedra of eight pixels (as the portable kernel's LocateByKeys) split into the halves of
// four pixels the node gathers take.
struct Halves {
    __m128i vertexLow[4], vertexHigh[4], weightLow[4], weightHigh[4];
};

// Example with full = 32 and fractions 20, 5, 12: the order is axis 0, 2, 1, so the vertices are
// base, base + 1, base + 1 + 1089 and base + 1123, with weights 12, 8, 7 and 5, which add up to
// 32.
__attribute__((target("avx2"))) inline Halves LocateEight(__m256i base, __m256i k0, __m256i k1,
                                                          __m256i k2, int full) {
    const __m256i lowHalf = _mm256_set1_epi32(0xFFFF);
    const __m256i high = _mm256_max_epu32(_mm256_max_epu32(k0, k1), k2);
    const __m256i low = _mm256_min_epu32(_mm256_min_epu32(k0, k1), k2);
    // High and low cancel out of the XOR of all three keys, which leaves the middle one. The axis
    // offsets in the low halves make the keys distinct, so equal fractions still yield three
    // different axes.
    const __m256i middle = _mm256_xor_si256(_mm256_xor_si256(_mm256_xor_si256(k0, k1), k2),
                                            _mm256_xor_si256(high, low));
    const __m256i fHigh = _mm256_srli_epi32(high, 16);
    const __m256i fMiddle = _mm256_srli_epi32(middle, 16);
    const __m256i fLow = _mm256_srli_epi32(low, 16);
    const __m256i v1 = _mm256_add_epi32(base, _mm256_and_si256(high, lowHalf));
    const __m256i v2 = _mm256_add_epi32(v1, _mm256_and_si256(middle, lowHalf));
    const __m256i v3 = _mm256_add_epi32(base, _mm256_set1_epi32(fast3::kFarCorner));
    const __m256i w[4] = {_mm256_sub_epi32(_mm256_set1_epi32(full), fHigh),
                          _mm256_sub_epi32(fHigh, fMiddle), _mm256_sub_epi32(fMiddle, fLow), fLow};
    const __m256i v[4] = {base, v1, v2, v3};
    Halves t;
    for (int i = 0; i < 4; ++i) {
        t.vertexLow[i] = _mm256_castsi256_si128(v[i]);
        t.vertexHigh[i] = _mm256_extracti128_si256(v[i], 1);
        t.weightLow[i] = _mm256_castsi256_si128(w[i]);
        t.weightHigh[i] = _mm256_extracti128_si256(w[i], 1);
    }
    return t;
}

// Planes 0..3 of four pixels rounded to bytes, in the 16-bit lanes of each pixel's 64-bit lane.
__attribute__((target("avx2"))) inline __m256i
FourPixels(const long long* nodes, const __m128i vertex[4], const __m128i weight[4]) {
    // Starts at half of 32 so that the final shift rounds: nodes 100 and 110 with weights 24 and 8
    // give (2400 + 880 + 16) >> 5 = 103 for 102.5. Byte nodes reach at most 32 x 255 + 16 = 8176,
    // far inside a 16-bit lane.
    __m256i sum = _mm256_set1_epi16(16);
    for (int i = 0; i < 4; ++i) {
        // All four vertices are read even where the weight is 0, so the node table must be
        // readable at base + 1123 for the cell of each pixel.
        const __m256i node = _mm256_i32gather_epi64(nodes, vertex[i], 8);
        sum = _mm256_add_epi16(sum, _mm256_mullo_epi16(node, SpreadWeights(weight[i])));
    }
    return _mm256_srli_epi16(sum, 5);
}

// Fraction << 16 | grid offset of the axis, as the portable kernel's sort keys.
__attribute__((target("avx2"))) inline __m256i SortKey(__m256i step, __m256i highHalf,
                                                       uint32_t axisOffset) {
    // The low half of a step is the colour's own grid offset; it is replaced by the axis offset,
    // which LocateEight adds to reach the next node along that axis.
    return _mm256_or_si256(_mm256_and_si256(step, highHalf),
                           _mm256_set1_epi32(static_cast<int>(axisOffset)));
}

// Eight pixels, planes 0..3 as the four bytes of each 32-bit lane.
__attribute__((target("avx2"))) inline __m256i
EightPixels(const int* s0, const int* s1, const int* s2, const long long* nodes, __m256i pixels) {
    const __m256i byteMask = _mm256_set1_epi32(0xFF);
    const __m256i lowHalf = _mm256_set1_epi32(0xFFFF);
    const __m256i highHalf = _mm256_set1_epi32(static_cast<int>(0xFFFF0000u));
    const __m256i a0 = _mm256_i32gather_epi32(s0, _mm256_and_si256(pixels, byteMask), 4);
    const __m256i a1 =
        _mm256_i32gather_epi32(s1, _mm256_and_si256(_mm256_srli_epi32(pixels, 8), byteMask), 4);
    // Needs no mask, because LoadPixels leaves byte 3 of each lane at 0.
    const __m256i a2 = _mm256_i32gather_epi32(s2, _mm256_srli_epi32(pixels, 16), 4);
    // One addition sums the grid offsets in the low halves; they reach at most 32 x 1123 = 35936,
    // so nothing carries out. The fractions summed above them mean nothing and are masked off.
    const __m256i base = _mm256_and_si256(_mm256_add_epi32(_mm256_add_epi32(a0, a1), a2), lowHalf);
    const __m256i k0 = SortKey(a0, highHalf, 1), k1 = SortKey(a1, highHalf, fast3::kStride1),
                  k2 = SortKey(a2, highHalf, fast3::kStride2);
    const Halves t = LocateEight(base, k0, k1, k2, 32);
    const __m256i first = FourPixels(nodes, t.vertexLow, t.weightLow);
    const __m256i second = FourPixels(nodes, t.vertexHigh, t.weightHigh);
    // Bytes of pixels 0, 1, 4, 5 | 2, 3, 6, 7; back into pixel order.
    return _mm256_permute4x64_epi64(_mm256_packus_epi16(first, second), 0xD8);
}

// One pixel by the portable kernel's arithmetic, planes 0..3 in bytes 0..3.
inline uint32_t OnePixel(const uint64_t* const steps[3], const uint64_t* nodes, uint32_t pixel) {
    const uint64_t sum =
        fast3::Blend(nodes, fast3::Locate8(steps, pixel & 0xff, (pixel >> 8) & 0xff, pixel >> 16));
    // The shift by 5 pushes the low bits of each plane into the top of the lane below, hence the
    // mask. The next two lines close the gaps, first to pairs of bytes and then to four adjacent
    // bytes, the same layout as a lane of EightPixels.
    uint64_t x = (sum >> 5) & 0x00ff00ff00ff00ff;
    x = (x | x >> 8) & 0x0000ffff0000ffff;
    return static_cast<uint32_t>(x | x >> 16);
}

// Groups with few colour changes (smooth images) run pixel by pixel, reusing the result of a
// pixel equal to its predecessor; the others run eight at a time.
template <int Channels>
__attribute__((target("avx2"))) int64_t
RunAvx2(const FastTable3VectorSteps& steps, const uint64_t* const scalarSteps[3],
        const uint64_t* nodeTable, const uint8_t* in, int64_t inPixel, __m256i gatherBytes,
        uint8_t* out, uint32_t abSwitch, int64_t count) {
    const auto* s0 = reinterpret_cast<const int*>(steps.axis[0]);
    const auto* s1 = reinterpret_cast<const int*>(steps.axis[1]);
    const auto* s2 = reinterpret_cast<const int*>(steps.axis[2]);
    const auto* nodes = reinterpret_cast<const long long*>(nodeTable);
    const __m256i flip = _mm256_set1_epi32(static_cast<int>(abSwitch));
    const __m256i previousLane = _mm256_setr_epi32(7, 0, 1, 2, 3, 4, 5, 6);
    // The count % 8 pixels at the end are left over, and the return value tells the caller where
    // to go on.
    const int64_t groups = count / 8;
    uint32_t lastColor = 0xffffffff; // no 24-bit colour
    uint32_t lastResult = 0;
    for (int64_t g = 0; g < groups; ++g) {
        const __m256i pixels = LoadPixels(in + 8 * inPixel * g, inPixel, gatherBytes);
        // Lane i receives pixel i - 1, and lane 0 the last pixel of the group before.
        const __m256i previous =
            _mm256_blend_epi32(_mm256_permutevar8x32_epi32(pixels, previousLane),
                               _mm256_set1_epi32(static_cast<int>(lastColor)), 1);
        // Bit i is set when pixel i differs from its predecessor. After a group ending in A, the
        // colours A A A B B B B B give 0b00001000: one change, so one blend serves all eight.
        const auto changes = static_cast<uint32_t>(
            ~_mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpeq_epi32(pixels, previous))) & 0xff);
        uint8_t* to = out + Channels * 8 * g;
        // Cannot happen in the first group, since the start value of lastColor has its top byte
        // set and no loaded pixel has. The initial lastResult is therefore not stored.
        if (changes == 0) {
            StoreEight<Channels>(to, _mm256_set1_epi32(static_cast<int>(lastResult)));
        } else if (__builtin_popcount(changes) <= 2) {
            alignas(32) uint32_t colors[8];
            _mm256_store_si256(reinterpret_cast<__m256i*>(colors), pixels);
            for (int i = 0; i < 8; ++i) {
                // An unchanged pixel keeps lastResult, which for the leading pixels may come from
                // the group before. The switch is already applied in it, so it must not be applied
                // again on reuse.
                if ((changes >> i) & 1)
                    lastResult = OnePixel(scalarSteps, nodeTable, colors[i]) ^ abSwitch;
                // Copies just the pixel's own bytes; with three channels a four-byte store would
                // spill into the next pixel.
                std::memcpy(to + Channels * i, &lastResult, Channels);
            }
        } else {
            const __m256i result = _mm256_xor_si256(EightPixels(s0, s1, s2, nodes, pixels), flip);
            StoreEight<Channels>(to, result);
            // Pixel 7 is the predecessor of the next group's first pixel, so its result and,
            // below, its colour are kept whichever branch ran.
            lastResult = static_cast<uint32_t>(_mm256_extract_epi32(result, 7));
        }
        lastColor = static_cast<uint32_t>(_mm256_extract_epi32(pixels, 7));
    }
    return groups * 8;
}

__attribute__((target("avx2"))) int64_t
RunAvx2For(const FastTable3VectorSteps& steps, const uint64_t* const scalarSteps[3],
           const uint64_t* nodes, const uint8_t* in, int64_t inPixel, const int64_t inOffsets[3],
           uint8_t* out, int32_t outputChannels, uint32_t abSwitch, int64_t count) {
    // Shuffle indices that bring the three input channels into bytes 0..2. For three-byte pixels
    // with offsets 2, 1, 0, pixel 1 gets 5, 4, 3 and -1, the last clearing byte 3. Both halves get
    // equal indices because the shuffle counts within each half.
    alignas(32) int8_t gather[32];
    for (int half = 0; half < 2; ++half) {
        for (int p = 0; p < 4; ++p) {
            for (int k = 0; k < 4; ++k) {
                gather[16 * half + 4 * p + k] =
                    k < 3 ? static_cast<int8_t>(p * inPixel + inOffsets[k]) : int8_t{-1};
            }
        }
    }
    const __m256i gatherBytes = _mm256_load_si256(reinterpret_cast<const __m256i*>(gather));
    // The channel count becomes a template argument here; anything but 4 runs as 3, so the caller
    // has to rule out other counts first.
    return outputChannels == 4 ? RunAvx2<4>(steps, scalarSteps, nodes, in, inPixel, gatherBytes,
                                            out, abSwitch, count)
                               : RunAvx2<3>(steps, scalarSteps, nodes, in, inPixel, gatherBytes,
                                            out, abSwitch, count);
}

// Fraction (11 bits) << 16 | grid offset of the axis.
__attribute__((target("avx2"))) inline __m256i WideKey(__m256i position, __m256i fractionMask,
                                                       uint32_t axisOffset) {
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
        const __m256i node = _mm256_i32gather_epi64(nodes, vertex[i], 8);
        // The weight (at most 2048) in the low word of both 32-bit halves of the pixel's lane.
        const __m256i w = _mm256_cvtepu32_epi64(weight[i]);
        // The upper word of each 32-bit half stays 0, so madd, which adds the products of two
        // neighbouring words, yields the product of the low word alone at 32 bits.
        const __m256i both = _mm256_or_si256(w, _mm256_slli_epi64(w, 32));
        even = _mm256_add_epi32(even, _mm256_madd_epi16(node, both));
        // Moves planes 1 and 3 into the low words, where the weights are.
        odd = _mm256_add_epi32(odd, _mm256_madd_epi16(_mm256_srli_epi32(node, 16), both));
    }
    // The shift by 8 plus one more addition multiplies by 257, which stretches 0..255 to 0..65535.
    // With weights adding up to 2048, a node of 255 gives 257 x 255 x 2048, still below 2^31;
    // shifted by 11 it is 65535, by 19 it is 255.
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
    const __m256i pixelOffsets = _mm256_mullo_epi32(_mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7),
                                                    _mm256_set1_epi32(static_cast<int>(inPixel)));
    const __m128i shift = _mm_cvtsi32_si128(shiftBits);
    // Puts the switch value into words 1 and 2 of each pixel. Unlike the byte path, which takes a
    // ready mask over a pixel's four bytes, this one takes the value for a single sample.
    const __m256i flip = _mm256_set1_epi64x(
        static_cast<long long>((uint64_t{abSwitch} << 16 | uint64_t{abSwitch} << 32)));
    const __m256i previousLane = _mm256_setr_epi32(7, 0, 1, 2, 3, 4, 5, 6);
    // At least one pixel stays behind the last group, because the four-byte gathers below may read
    // on into the following pixel: 16 pixels make one group, 17 make two.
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
            // Compares each sample with that of the pixel before, as in RunAvx2; a pixel counts as
            // equal only if all three channels agree.
            const __m256i previous = _mm256_blend_epi32(
                _mm256_permutevar8x32_epi32(sample[k], previousLane), lastSamples[k], 1);
            same = _mm256_and_si256(same, _mm256_cmpeq_epi32(sample[k], previous));
            lastSamples[k] = _mm256_permutevar8x32_epi32(sample[k], _mm256_set1_epi32(7));
        }
        __m256i first = lastPacked, second = lastPacked;
        // If no sample changed, the whole group has the last colour and both halves take
        // lastPacked. The start value -1 matches no masked sample, so the first group comes
        // through here.
        if (_mm256_movemask_ps(_mm256_castsi256_ps(same)) != 0xff) {
            __m256i p[3];
            for (int k = 0; k < 3; ++k) {
                // Each gather reads a 16-bit entry together with the one after it, which lowHalf
                // removes. The table must therefore be readable one entry past the highest sample.
                p[k] =
                    _mm256_and_si256(_mm256_i32gather_epi32(
                                         reinterpret_cast<const int*>(positions[k]), sample[k], 2),
                                     lowHalf);
            }
            // The upper 5 bits of a position are the cell and the lower 11 the fraction: 5000 is
            // cell 2, fraction 904. As a cell is at most 31, the far corner ends at 32 x 1123 =
            // 35936, the last of the 33 x 33 x 33 nodes.
            const __m256i base = _mm256_add_epi32(
                _mm256_srli_epi32(p[0], 11),
                _mm256_add_epi32(_mm256_mullo_epi32(_mm256_srli_epi32(p[1], 11),
                                                    _mm256_set1_epi32(fast3::kStride1)),
                                 _mm256_mullo_epi32(_mm256_srli_epi32(p[2], 11),
                                                    _mm256_set1_epi32(fast3::kStride2))));
            const __m256i k0 = WideKey(p[0], fractionMask, 1);
            const __m256i k1 = WideKey(p[1], fractionMask, fast3::kStride1);
            const __m256i k2 = WideKey(p[2], fractionMask, fast3::kStride2);
            const Halves t = LocateEight(base, k0, k1, k2, 2048);
            first = _mm256_xor_si256(WideFourPixels(nodes, t.vertexLow, t.weightLow, shift), flip);
            second =
                _mm256_xor_si256(WideFourPixels(nodes, t.vertexHigh, t.weightHigh, shift), flip);
            // Repeats pixel 7, with the switch already applied, in all four lanes, ready to stand
            // for either half.
            lastPacked = _mm256_permute4x64_epi64(second, 0xFF);
        }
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
                // The words hold values up to 255 here, so their upper bytes are free for the
                // bytes shifted down. The copy then takes the first Channels bytes.
                uint64_t x = packed[i];
                x = (x | x >> 8) & 0x0000ffff0000ffff;
                x = (x | x >> 16) & 0xffffffff;
                std::memcpy(to + Channels * i, &x, Channels);
            }
        }
    }
    return groups * 8;
}

} // namespace

// Returns 0 if the layout does not fit, otherwise a multiple of 8 that is below `count`: 20 pixels
// give 16 and leave 4, 16 give 8 and leave 8.
int64_t FastTable3WideVectorRow(const uint16_t* const positions[3], const uint64_t* nodes,
                                uint32_t mask, int32_t outputBits, uint32_t abSwitch,
                                const uint8_t* in, int64_t inPixel, const int64_t inOffsets[3],
                                uint8_t* out, int32_t outputChannels, int64_t count) {
    // Fewer than 9 pixels make no group, as one must stay behind. The limit on inPixel keeps the
    // largest gather offset, 7 x inPixel, within a signed 32-bit lane.
    if (!HasAvx2() || count < 9 || inPixel > (int64_t{1} << 24)) return 0;
    for (int k = 0; k < 3; ++k) {
        // Each sample's four bytes read stay inside the pixel or the next one.
        if (inOffsets[k] < 0 || inOffsets[k] + 2 > inPixel) return 0;
    }
    const bool words = outputBits != 8;
    // 27 is 11 bits of weight plus the 16 bits of the stretched value, so the shift keeps the top
    // outputBits: 16 bits shift by 11, 10 bits by 17. Bytes use 27 - 8 = 19.
    const int shift = words ? 27 - outputBits : 19;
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

bool FastTable3VectorKernelsInUse() {
    return HasAvx2();
}

// The row functions look at the switch once on entry, so a change takes effect with the next row
// and not inside a running one.
void UseFastTable3VectorKernels(bool use) {
    vectorKernels.Use(use);
}

// Packs each 64-bit step into 32 bits so that one gather fetches both parts: the grid offset from
// the upper half goes to the low 16 bits, and the fraction stays in bits 16..31. Offset 66 with
// fraction 7 becomes 7 << 16 | 66. Offsets must stay below 65536, or they would run into the
// fraction.
void FillFastTable3VectorSteps(const uint64_t* const steps[3], FastTable3VectorSteps* vector) {
    for (int axis = 0; axis < 3; ++axis) {
        for (int v = 0; v < 256; ++v) {
            const uint64_t step = steps[axis][v];
            vector->axis[axis][v] =
                static_cast<uint32_t>(step >> 32) | (static_cast<uint32_t>(step) & 0xffff0000u);
        }
    }
}

// `steps` must have been filled from the same `scalarSteps`: RunAvx2 switches between the two from
// group to group, and tables that disagree would show as jumps within a row. Rows of fewer than 8
// pixels return 0.
int64_t FastTable3VectorRow(const FastTable3VectorSteps& steps,
                            const uint64_t* const scalarSteps[3], const uint64_t* nodes,
                            const uint8_t* in, int64_t inPixel, const int64_t inOffsets[3],
                            uint8_t* out, int32_t outputChannels, uint32_t abSwitch,
                            int64_t count) {
    if (!HasAvx2() || (outputChannels != 3 && outputChannels != 4) ||
        (inPixel != 3 && inPixel != 4))
        return 0;
    // Offsets inside the pixel keep the shuffle indices at 15 or below, within one half of the
    // register.
    for (int k = 0; k < 3; ++k) {
        if (inOffsets[k] < 0 || inOffsets[k] >= inPixel) return 0;
    }
    return RunAvx2For(steps, scalarSteps, nodes, in, inPixel, inOffsets, out, outputChannels,
                      abSwitch, count);
}

} // namespace kro
