// The AVX2 form of the three-input byte kernels.
#include "kro311/transform/fasttables/fast_table3_vectors.h"

#include <immintrin.h>

#include <algorithm>
#include <cstring>

#include "kro311/transform/fasttables/fast_table3_kernel.h"
#include "kro311/transform/vector/vector_change_packing.h"
#include "kro311/transform/vector/vector_lane_loads.h"
#include "kro311/transform/vector/vector_pixel_store.h"
#include "platform/vector_targets.h"

namespace kro {

namespace {

using vector_store::StoreEight;
using vector_store::StoreEightSpilling;

// Each 32-bit lane of the result holds the three input bytes of one pixel in bytes 0..2 and 0
// in byte 3. `more` says the row goes on past the eight pixels, so that a whole register may be
// read.
KRO_AVX2 inline __m256i LoadPixels(const uint8_t* in, int64_t inPixel, __m256i gatherBytes,
                                   bool more) {
    if (inPixel == 4)
        return _mm256_shuffle_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(in)),
                                   gatherBytes);
    // Three-byte pixels: pixels 4..7 (bytes 12..23) moved to the upper half.
    if (more) {
        const __m256i whole = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in));
        return _mm256_shuffle_epi8(
            _mm256_permutevar8x32_epi32(whole, _mm256_setr_epi32(0, 1, 2, 3, 3, 4, 5, 6)),
            gatherBytes);
    }
    // The row's last eight: 24 bytes read exactly.
    const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
    const __m128i tail = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(in + 16));
    const __m128i high = _mm_alignr_epi8(tail, low, 12);
    return _mm256_shuffle_epi8(_mm256_set_m128i(high, low), gatherBytes);
}

// Fraction << 16 | grid offset of the axis, as the portable kernel's sort keys, from the
// fraction's field of the summed axis steps.
template <int Axis> KRO_AVX2 inline __m256i SortKey(__m256i sum) {
    constexpr int shift = kVectorFractionShift + kVectorFractionBits * Axis - 16;
    const __m256i fraction =
        _mm256_and_si256(_mm256_srli_epi32(sum, shift), _mm256_set1_epi32(31 << 16));
    return _mm256_or_si256(fraction, _mm256_set1_epi32(static_cast<int>(fast3::kAxisOffset[Axis])));
}

// Per 32-bit lane (one pixel): the four vertices' node indices and their weights.
struct EightTetrahedra {
    __m256i vertex[4];
    __m256i weight[4];
};

// The tetrahedra of eight colours from their summed axis steps (one lane each), as the portable
// kernel's LocateByKeys finds them.
KRO_AVX2 inline EightTetrahedra Locate(__m256i sum) {
    const __m256i lowHalf = _mm256_set1_epi32(0xFFFF);
    const __m256i base = _mm256_and_si256(sum, lowHalf);
    const __m256i k0 = SortKey<0>(sum);
    const __m256i k1 = SortKey<1>(sum);
    const __m256i k2 = SortKey<2>(sum);
    const __m256i high = _mm256_max_epu32(_mm256_max_epu32(k0, k1), k2);
    const __m256i low = _mm256_min_epu32(_mm256_min_epu32(k0, k1), k2);
    const __m256i middle = _mm256_xor_si256(_mm256_xor_si256(_mm256_xor_si256(k0, k1), k2),
                                            _mm256_xor_si256(high, low));
    const __m256i fHigh = _mm256_srli_epi32(high, 16);
    const __m256i fMiddle = _mm256_srli_epi32(middle, 16);
    const __m256i fLow = _mm256_srli_epi32(low, 16);
    const __m256i v1 = _mm256_add_epi32(base, _mm256_and_si256(high, lowHalf));
    const __m256i v2 = _mm256_add_epi32(v1, _mm256_and_si256(middle, lowHalf));
    const __m256i v3 = _mm256_add_epi32(base, _mm256_set1_epi32(fast3::kFarCorner));
    return {{base, v1, v2, v3},
            {_mm256_sub_epi32(_mm256_set1_epi32(32), fHigh), _mm256_sub_epi32(fHigh, fMiddle),
             _mm256_sub_epi32(fMiddle, fLow), fLow}};
}

// Planes 0..3 as the four bytes of each 32-bit lane from the four vertices' nodes (planes in
// bytes) and weights. Planes 0, 2 and 1, 3 are weighted in the 16-bit halves of a lane, so each
// plane's sum (at most 32 x 255 + 16) stays within its half.
KRO_AVX2 inline __m256i Blend(const __m256i node[4], const __m256i weight[4]) {
    const __m256i evenBytes = _mm256_set1_epi32(0x00FF00FF);
    __m256i even = _mm256_set1_epi16(16), odd = even;
    for (int i = 0; i < 4; ++i) {
        const __m256i w = _mm256_or_si256(weight[i], _mm256_slli_epi32(weight[i], 16));
        even = _mm256_add_epi16(even, _mm256_mullo_epi16(_mm256_and_si256(node[i], evenBytes), w));
        odd = _mm256_add_epi16(
            odd, _mm256_mullo_epi16(_mm256_and_si256(_mm256_srli_epi32(node[i], 8), evenBytes), w));
    }
    return _mm256_or_si256(_mm256_srli_epi16(even, 5),
                           _mm256_slli_epi16(_mm256_srli_epi16(odd, 5), 8));
}

// The summed axis steps of eight colours, by plain loads straight into the lanes.
KRO_AVX2 inline __m256i StepSums(const FastTable3VectorSteps& steps, const uint32_t* colors) {
    uint32_t sums[8];
    for (int p = 0; p < 8; ++p) {
        const uint32_t color = colors[p];
        sums[p] = steps.axis[0][color & 0xff] + steps.axis[1][(color >> 8) & 0xff] +
                  steps.axis[2][color >> 16];
    }
    return _mm256_setr_epi32(static_cast<int>(sums[0]), static_cast<int>(sums[1]),
                             static_cast<int>(sums[2]), static_cast<int>(sums[3]),
                             static_cast<int>(sums[4]), static_cast<int>(sums[5]),
                             static_cast<int>(sums[6]), static_cast<int>(sums[7]));
}

using vector_groups::GroupResults;
using vector_groups::PackedGroup;
using vector_groups::PackGroup;
using vector_lanes::LoadEntries;

// Chunks of eight groups: first the colours that differ from their predecessor are packed
// together, then they go through the arithmetic eight at a time, then every pixel takes its
// colour's result. Noise changes every pixel and smooth images few, so neither pays for the
// other's case, and no branch depends on the image. A chunk is read whole before any of its
// output is written, so output no wider than the input stays behind the input still to read.
// The plain loads stay scalar (KRO_LOADS_STAY_SCALAR): the compiler's vectorised form of the
// old separate load passes measured slower (noisy RGB to CMYK 265 against 300 Mpix/s).
template <int Channels>
KRO_AVX2 KRO_LOADS_STAY_SCALAR int64_t RunAvx2(const FastTable3VectorSteps& steps,
                                               const uint32_t* byteNodes, const uint8_t* in,
                                               int64_t inPixel, __m256i gatherBytes, uint8_t* out,
                                               uint32_t abSwitch, int64_t count) {
    const __m256i flip = _mm256_set1_epi32(static_cast<int>(abSwitch));
    constexpr int kChunkGroups = 8;
    // Slot 0 holds the previous chunk's last colour and result; the changed colours follow,
    // with room for the last eight computed beyond them. Unused colour slots stay valid colours.
    constexpr int kSlots = 1 + 8 * kChunkGroups + 8;
    alignas(32) uint32_t colors[kSlots] = {};
    alignas(32) uint32_t results[kSlots] = {};
    alignas(32) uint32_t vertices[3][kSlots];
    alignas(32) uint32_t weights[4][kSlots];
    PackedGroup packed[kChunkGroups];
    const int64_t groups = count / 8;
    uint32_t lastColor = 0xffffffff; // no 24-bit colour: the first pixel always changes
    for (int64_t first = 0; first < groups; first += kChunkGroups) {
        const int chunk = static_cast<int>(std::min<int64_t>(kChunkGroups, groups - first));
        int changed = 1;
        for (int j = 0; j < chunk; ++j) {
            const __m256i pixels = LoadPixels(in + 8 * inPixel * (first + j), inPixel, gatherBytes,
                                              first + j + 1 < groups);
            changed = PackGroup(pixels, lastColor, colors, changed, packed[j]);
        }
        // Two passes over the changed colours, eight at a time: the tetrahedra from their axis
        // steps, then the blends of their nodes, both loaded one by one straight into the lanes
        // (a gathered element costs several; stored and read back they cost a store each). All
        // the tetrahedra of a chunk are known before its first node is asked for, so the node
        // loads, which miss the first-level cache, overlap.
        for (int k = 1; k < changed; k += 8) {
            const EightTetrahedra t = Locate(StepSums(steps, colors + k));
            for (int i = 0; i < 3; ++i)
                _mm256_storeu_si256(reinterpret_cast<__m256i*>(vertices[i] + k), t.vertex[i]);
            for (int i = 0; i < 4; ++i)
                _mm256_storeu_si256(reinterpret_cast<__m256i*>(weights[i] + k), t.weight[i]);
        }
        for (int k = 1; k < changed; k += 8) {
            __m256i node[4], weight[4];
            node[0] = LoadEntries<0>(byteNodes, vertices[0] + k);
            node[1] = LoadEntries<0>(byteNodes, vertices[1] + k);
            node[2] = LoadEntries<0>(byteNodes, vertices[2] + k);
            node[3] = LoadEntries<fast3::kFarCorner>(byteNodes, vertices[0] + k);
            for (int i = 0; i < 4; ++i)
                weight[i] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(weights[i] + k));
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(results + k),
                                _mm256_xor_si256(Blend(node, weight), flip));
        }
        for (int j = 0; j < chunk; ++j) {
            // Spilling into the next group's output is harmless inside the chunk; its last
            // group must not touch what follows (the next chunk's input, in place, or what lies
            // past the row).
            const __m256i result = GroupResults(results, packed[j]);
            uint8_t* to = out + Channels * 8 * (first + j);
            if (j + 1 < chunk) {
                StoreEightSpilling<Channels>(to, result);
            } else {
                StoreEight<Channels>(to, result);
            }
        }
        results[0] = results[changed - 1];
    }
    return groups * 8;
}

} // namespace

void FillFastTable3VectorSteps(const uint64_t* const steps[3], FastTable3VectorSteps* vector) {
    for (int axis = 0; axis < 3; ++axis) {
        for (int v = 0; v < 256; ++v) {
            const uint64_t step = steps[axis][v];
            const auto gridOffset = static_cast<uint32_t>(step >> 32);
            const uint32_t axisOffset = static_cast<uint32_t>(step) & 0xffff;
            const uint32_t fraction = (static_cast<uint32_t>(step) >> 16) & 31;
            vector->axis[axis][v] =
                gridOffset | fraction << (kVectorFractionShift + kVectorFractionBits * axis);
            vector->cell[axis][v] = static_cast<uint8_t>(gridOffset / axisOffset);
            vector->fraction[axis][v] = static_cast<uint8_t>((step >> 16) & 0xff);
        }
    }
}

namespace {

KRO_AVX2 int64_t RunAvx2For(const FastTable3VectorSteps& steps, const uint32_t* byteNodes,
                            const uint8_t* in, int64_t inPixel, const int64_t inOffsets[3],
                            uint8_t* out, int32_t outputChannels, uint32_t abSwitch,
                            int64_t count) {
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
    return outputChannels == 4
               ? RunAvx2<4>(steps, byteNodes, in, inPixel, gatherBytes, out, abSwitch, count)
               : RunAvx2<3>(steps, byteNodes, in, inPixel, gatherBytes, out, abSwitch, count);
}

} // namespace

int64_t FastTable3ByteRowAvx2(const FastTable3VectorSteps& steps, const uint32_t* byteNodes,
                              const uint8_t* in, int64_t inPixel, const int64_t inOffsets[3],
                              uint8_t* out, int32_t outputChannels, uint32_t abSwitch,
                              int64_t count) {
    if (!FastTable3VectorRowServes(byteNodes, inPixel, inOffsets, outputChannels)) return 0;
    return RunAvx2For(steps, byteNodes, in, inPixel, inOffsets, out, outputChannels, abSwitch,
                      count);
}

} // namespace kro
