// The AVX2 form of the four-input byte kernels.
#include "kro311/transform/fasttables/fast_table4_vectors.h"

#include <immintrin.h>

#include <algorithm>
#include <cstring>

#include "kro311/transform/vector/vector_change_packing.h"
#include "kro311/transform/vector/vector_lane_loads.h"
#include "kro311/transform/vector/vector_pixel_store.h"
#include "kro311/transform/vector/vector_sort_pair.h"
#include "platform/vector_targets.h"

namespace kro {

namespace {

using vector_store::StoreEight;

using vector_sort::SortDescending;

// Fraction << 16 | axis stride, sorted to order the axes.
KRO_AVX2 inline __m256i SortKey(__m256i step, __m256i fractionMask, int stride) {
    return _mm256_or_si256(_mm256_slli_epi32(_mm256_and_si256(step, fractionMask), 16),
                           _mm256_set1_epi32(stride));
}

KRO_AVX2 inline __m256i BothHalves(__m256i w) {
    return _mm256_or_si256(w, _mm256_slli_epi32(w, 16));
}

// Per 32-bit lane (one pixel): the simplex's five vertices and their weights, each weight in
// both 16-bit halves of its lane (against planes 0, 2 and 1, 3).
struct EightSimplices {
    __m256i vertex[5];
    __m256i weight[5];
};

// The simplices of eight pixels from their four axis steps (one lane each).
KRO_AVX2 inline EightSimplices Locate(__m256i a1, __m256i a2, __m256i a3, __m256i a4) {
    const __m256i fractionMask = _mm256_set1_epi32(kFast4StepFractionMask);
    const __m256i lowHalf = _mm256_set1_epi32(0xFFFF);
    constexpr int shift = kFast4StepFractionBits;
    const __m256i base = _mm256_add_epi32(
        _mm256_add_epi32(_mm256_srli_epi32(a1, shift), _mm256_srli_epi32(a2, shift)),
        _mm256_add_epi32(_mm256_srli_epi32(a3, shift), _mm256_srli_epi32(a4, shift)));
    __m256i k1 = SortKey(a1, fractionMask, 1), k2 = SortKey(a2, fractionMask, 17);
    __m256i k3 = SortKey(a3, fractionMask, 289), k4 = SortKey(a4, fractionMask, 4913);
    SortDescending(k1, k2);
    SortDescending(k3, k4);
    SortDescending(k1, k3);
    SortDescending(k2, k4);
    SortDescending(k2, k3);
    const __m256i v1 = _mm256_add_epi32(base, _mm256_and_si256(k1, lowHalf));
    const __m256i v2 = _mm256_add_epi32(v1, _mm256_and_si256(k2, lowHalf));
    const __m256i v3 = _mm256_add_epi32(v2, _mm256_and_si256(k3, lowHalf));
    const __m256i v4 = _mm256_add_epi32(base, _mm256_set1_epi32(kFast4FarCorner));
    const __m256i fa = _mm256_srli_epi32(k1, 16), fb = _mm256_srli_epi32(k2, 16);
    const __m256i fc = _mm256_srli_epi32(k3, 16), fd = _mm256_srli_epi32(k4, 16);
    return {{base, v1, v2, v3, v4},
            {BothHalves(_mm256_sub_epi32(_mm256_set1_epi32(16), fa)),
             BothHalves(_mm256_sub_epi32(fa, fb)), BothHalves(_mm256_sub_epi32(fb, fc)),
             BothHalves(_mm256_sub_epi32(fc, fd)), BothHalves(fd)}};
}

// Planes 0..3 as the four bytes of each 32-bit lane from the five vertices' nodes and weights.
KRO_AVX2 inline __m256i BlendFiveVertices(const __m256i node[5], const __m256i weight[5]) {
    const __m256i evenMask = _mm256_set1_epi32(0x00FF00FF);
    __m256i even = _mm256_setzero_si256(), odd = _mm256_setzero_si256();
    for (int i = 0; i < 5; ++i) {
        even = _mm256_add_epi16(even,
                                _mm256_mullo_epi16(_mm256_and_si256(node[i], evenMask), weight[i]));
        odd = _mm256_add_epi16(
            odd, _mm256_mullo_epi16(_mm256_and_si256(_mm256_srli_epi32(node[i], 8), evenMask),
                                    weight[i]));
    }
    const __m256i eight = _mm256_set1_epi16(8);
    even = _mm256_srli_epi16(_mm256_add_epi16(even, eight), 4);
    odd = _mm256_srli_epi16(_mm256_add_epi16(odd, eight), 4);
    return _mm256_or_si256(even, _mm256_slli_epi16(odd, 8));
}

KRO_AVX2 inline __m256i LoadLanes(const uint32_t* from) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from));
}
KRO_AVX2 inline void StoreLanes(uint32_t* to, __m256i value) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(to), value);
}

// One axis's steps of eight colours (its byte at `Shift`), loaded straight into the lanes.
template <int Shift>
KRO_AVX2 inline __m256i AxisLanes(const uint32_t* steps, const uint32_t* colors) {
    uint32_t index[8];
    for (int p = 0; p < 8; ++p)
        index[p] = (colors[p] >> Shift) & 0xff;
    return vector_lanes::LoadEntries<0>(steps, index);
}

using vector_groups::GroupResults;
using vector_groups::PackedGroup;
using vector_groups::PackGroup;
using vector_lanes::LoadEntries;

// Smooth images repeat colours: per chunk of groups, only the pixels that differ from their
// predecessor go through the vector arithmetic (eight such colours at a time, packed together);
// every pixel then takes its colour's result. A chunk is read whole before any of its output is
// written, so output that shrinks in place stays behind the input still to be read.
// The plain loads stay scalar (KRO_LOADS_STAY_SCALAR): the compiler's vectorised form of the
// old node pass ran noisy CMYK to RGB at 195 against 234 Mpix/s.
template <int Channels>
KRO_AVX2 KRO_LOADS_STAY_SCALAR int64_t RunAvx2(const FastTable4& table, const uint8_t* in,
                                               uint8_t* out, int64_t count, uint32_t flip) {
    const uint32_t* const s0 = table.axisSteps[0];
    const uint32_t* const s1 = table.axisSteps[1];
    const uint32_t* const s2 = table.axisSteps[2];
    const uint32_t* const s3 = table.axisSteps[3];
    const uint32_t* const nodes = table.byteNodes;
    const __m256i flipLanes = _mm256_set1_epi32(static_cast<int>(flip));
    constexpr int kChunkGroups = 8;
    // Slot 0 of the colours and results is the previous chunk's last pixel; the changed colours
    // follow, with room for a last partial eight.
    constexpr int kSlots = 1 + 8 * kChunkGroups + 8;
    alignas(32) uint32_t colors[kSlots] = {};
    alignas(32) uint32_t results[kSlots] = {};
    alignas(32) uint32_t vertices[4][kSlots], weights[5][kSlots];
    PackedGroup packed[kChunkGroups];
    const int64_t groups = count / 8;
    if (groups == 0) return 0;
    // No colour before the first pixel: any colour but the first pixel's.
    uint32_t lastColor;
    std::memcpy(&lastColor, in, sizeof lastColor);
    lastColor = ~lastColor;
    for (int64_t first = 0; first < groups; first += kChunkGroups) {
        const int chunk = static_cast<int>(std::min<int64_t>(kChunkGroups, groups - first));
        int changed = 1;
        for (int j = 0; j < chunk; ++j) {
            const __m256i pixels =
                _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + 32 * (first + j)));
            changed = PackGroup(pixels, lastColor, colors, changed, packed[j]);
        }
        // Two passes over the changed colours, eight at a time, as the three-input form runs:
        // the simplices from their axis steps, then the blends of their nodes, both loaded one by
        // one straight into the lanes (a gathered element costs several on many AVX2
        // processors). All the simplices of a chunk are known before its first node is asked
        // for, so the node loads overlap.
        for (int k = 1; k < changed; k += 8) {
            const EightSimplices t =
                Locate(AxisLanes<0>(s0, colors + k), AxisLanes<8>(s1, colors + k),
                       AxisLanes<16>(s2, colors + k), AxisLanes<24>(s3, colors + k));
            for (int i = 0; i < 4; ++i)
                StoreLanes(vertices[i] + k, t.vertex[i]);
            for (int i = 0; i < 5; ++i)
                StoreLanes(weights[i] + k, t.weight[i]);
        }
        for (int k = 1; k < changed; k += 8) {
            __m256i node[5], weight[5];
            node[0] = LoadEntries<0>(nodes, vertices[0] + k);
            node[1] = LoadEntries<0>(nodes, vertices[1] + k);
            node[2] = LoadEntries<0>(nodes, vertices[2] + k);
            node[3] = LoadEntries<0>(nodes, vertices[3] + k);
            node[4] = LoadEntries<kFast4FarCorner>(nodes, vertices[0] + k);
            for (int i = 0; i < 5; ++i)
                weight[i] = LoadLanes(weights[i] + k);
            StoreLanes(results + k, _mm256_xor_si256(BlendFiveVertices(node, weight), flipLanes));
        }
        for (int j = 0; j < chunk; ++j) {
            StoreEight<Channels>(out + Channels * 8 * (first + j),
                                 GroupResults(results, packed[j]));
        }
        results[0] = results[changed - 1];
    }
    return groups * 8;
}

} // namespace

int64_t FastTable4ByteRowAvx2(const FastTable4& table, const uint8_t* in, uint8_t* out,
                              int64_t count, int32_t outputChannels, uint8_t labFlip) {
    if (table.byteNodes == nullptr || (outputChannels != 3 && outputChannels != 4)) return 0;
    if (outputChannels == 4) return RunAvx2<4>(table, in, out, count, 0);
    return RunAvx2<3>(table, in, out, count, uint32_t{labFlip} * 0x00010100u);
}

} // namespace kro
