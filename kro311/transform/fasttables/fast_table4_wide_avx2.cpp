// The four-input table's wide path eight pixels at a time (AVX2): 9- to 16-bit samples through
// the nodes' byte form, with the arithmetic of the portable wide kernel.
#include <immintrin.h>

#include <algorithm>
#include <cstdint>

#include "kro311/transform/fasttables/fast_table4_vectors.h"
#include "kro311/transform/vector/vector_lane_loads.h"
#include "kro311/transform/vector/vector_sort_pair.h"
#include "kro311/transform/vector/vector_wide_eight.h"
#include "platform/vector_targets.h"

namespace kro {

namespace {

using namespace color_space;
using namespace vector_wide;

// Sort keys: fraction (12 bits) << 17 | corner bit of the axis << 13 | grid offset of the axis.
// The corner bits (1, 2, 4, 8) order tied axes as their offsets do, as the portable kernel's
// keys do, and name the vertex among the cell's sixteen corners.
constexpr int kFourCornerShift = 13;
constexpr int kFourFractionShift = 17;
constexpr uint32_t kFourAxisOffset[4] = {1, 17, 289, 4913};
constexpr uint32_t FourAxisKey(int axis) {
    return (1u << axis) << kFourCornerShift | kFourAxisOffset[axis];
}

struct Wide4Setup {
    const int* positions; // 16-bit entries, read in pairs (the block has one entry to spare)
    const int* nodes;     // byte nodes
    uint32_t mask;
    int shift;         // of 257 x sum for the output depth
    uint32_t abSwitch; // into output bytes 1 and 2
    int64_t inPixel;
    int64_t inOffsets[4];
};

// Per pixel the simplex's five vertices and weights; the corner numbers (0..15) of the middle
// vertices serve cells shared by the whole group.
struct FiveVertices {
    __m256i base;
    __m256i middle[3];
    __m256i corner[3];
    __m256i weight[5];
};

using vector_sort::SortDescending;

KRO_AVX2 inline FiveVertices LocateEight(const Wide4Setup& row, const EightSamples<4>& e) {
    const __m256i entryMask = _mm256_set1_epi32(0xFFFF);
    const __m256i fractionMask = _mm256_set1_epi32(4095);
    __m256i p[4], key[4];
    for (int k = 0; k < 4; ++k) {
        p[k] = _mm256_and_si256(_mm256_i32gather_epi32(row.positions, e.s[k], 2), entryMask);
        key[k] = _mm256_or_si256(
            _mm256_slli_epi32(_mm256_and_si256(p[k], fractionMask), kFourFractionShift),
            _mm256_set1_epi32(static_cast<int>(FourAxisKey(k))));
    }
    FiveVertices v;
    // Cell offsets along the axes, summed.
    v.base = _mm256_srli_epi32(p[0], 12);
    for (int k = 1; k < 4; ++k)
        v.base = _mm256_add_epi32(
            v.base, _mm256_mullo_epi32(_mm256_srli_epi32(p[k], 12),
                                       _mm256_set1_epi32(static_cast<int>(kFourAxisOffset[k]))));
    // The portable kernel's sorting network.
    SortDescending(key[0], key[1]);
    SortDescending(key[2], key[3]);
    SortDescending(key[0], key[2]);
    SortDescending(key[1], key[3]);
    SortDescending(key[1], key[2]);
    const __m256i offsetMask = _mm256_set1_epi32((1 << kFourCornerShift) - 1);
    const __m256i cornerMask = _mm256_set1_epi32(15);
    __m256i vertex = v.base, corner = _mm256_setzero_si256();
    for (int i = 0; i < 3; ++i) {
        vertex = _mm256_add_epi32(vertex, _mm256_and_si256(key[i], offsetMask));
        corner = _mm256_add_epi32(
            corner, _mm256_and_si256(_mm256_srli_epi32(key[i], kFourCornerShift), cornerMask));
        v.middle[i] = vertex;
        v.corner[i] = corner;
    }
    __m256i f[4];
    for (int i = 0; i < 4; ++i)
        f[i] = _mm256_srli_epi32(key[i], kFourFractionShift);
    v.weight[0] = _mm256_sub_epi32(_mm256_set1_epi32(4096), f[0]);
    for (int i = 1; i < 4; ++i)
        v.weight[i] = _mm256_sub_epi32(f[i - 1], f[i]);
    v.weight[4] = f[3];
    return v;
}

// The node of corner `c` (0..15) of each lane, out of corners 0..7 and 8..15.
KRO_AVX2 inline __m256i Corner(__m256i low, __m256i high, __m256i c) {
    const __m256 fromLow = _mm256_castsi256_ps(_mm256_permutevar8x32_epi32(low, c));
    const __m256 fromHigh = _mm256_castsi256_ps(_mm256_permutevar8x32_epi32(high, c));
    // Corner bit 3 as the lane's sign picks the high corners.
    return _mm256_castps_si256(
        _mm256_blendv_ps(fromLow, fromHigh, _mm256_castsi256_ps(_mm256_slli_epi32(c, 28))));
}

// Corners 0..7 of a cell (corner c at bit k of c steps along axis k; axes 0..2).
KRO_AVX2 inline __m256i EightCorners(const int* at) {
    const auto pair = [&](uint32_t offset) {
        return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(at + offset));
    };
    return _mm256_set_m128i(_mm_unpacklo_epi64(pair(289), pair(306)),
                            _mm_unpacklo_epi64(pair(0), pair(17)));
}

// The byte nodes of the five vertices (`vertices`: the base and the middle vertices, lane by
// lane), each by a plain load into its lane; a group inside one cell (smooth images) reads the
// cell's sixteen corners with eight loads of pairs instead.
KRO_AVX2 inline void FetchEight(const int* nodes, const FiveVertices& v,
                                const uint32_t (&vertices)[4][8], __m256i node[5]) {
    const __m256i first = _mm256_permutevar8x32_epi32(v.base, _mm256_setzero_si256());
    if (_mm256_movemask_epi8(_mm256_cmpeq_epi32(v.base, first)) == -1) {
        const int* at = nodes + _mm256_cvtsi256_si32(v.base);
        const __m256i low = EightCorners(at), high = EightCorners(at + 4913);
        node[0] = _mm256_permutevar8x32_epi32(low, _mm256_setzero_si256());
        for (int i = 0; i < 3; ++i)
            node[i + 1] = Corner(low, high, v.corner[i]);
        node[4] = _mm256_permutevar8x32_epi32(high, _mm256_set1_epi32(7));
        return;
    }
    const auto* entries = reinterpret_cast<const uint32_t*>(nodes);
    for (int i = 0; i < 4; ++i)
        node[i] = vector_lanes::LoadEntries<0>(entries, vertices[i]);
    node[4] = vector_lanes::LoadEntries<kFast4FarCorner>(entries, vertices[0]);
}

KRO_AVX2 inline EightResults BlendEightFive(const __m256i node[5], const __m256i weight[5],
                                            __m128i shift) {
    __m256i sums[4] = {_mm256_setzero_si256(), _mm256_setzero_si256(), _mm256_setzero_si256(),
                       _mm256_setzero_si256()};
    const __m256i zero = _mm256_setzero_si256();
    AddPairEight(node[0], node[1], weight[0], weight[1], sums);
    AddPairEight(node[2], node[3], weight[2], weight[3], sums);
    AddPairEight(node[4], zero, weight[4], zero, sums);
    return ScaleEight(sums, shift);
}

// Chunks of groups in two passes: first every group's samples and simplices, then every group's
// nodes and blends, so that the node loads of a chunk overlap (noisy 16-bit CMYK to RGB about a
// seventh faster than a group taken whole with gathered nodes). A group of one colour, the
// previous group's last (flat areas), repeats that pixel's result. A chunk is read whole before
// any of its output is written (see the byte kernels).
template <int Channels, bool Words>
KRO_AVX2 int64_t RunEight(const Wide4Setup& row, const uint8_t* in, uint8_t* out, int64_t groups) {
    const EightLoader<4> loader = MakeEightLoader<4>(row.inPixel, row.inOffsets, row.mask);
    const __m128i shift = _mm_cvtsi32_si128(row.shift);
    constexpr int64_t kOutPixel = Channels * (Words ? 2 : 1);
    constexpr int kChunkGroups = 8;
    FiveVertices simplices[kChunkGroups];
    alignas(32) uint32_t vertices[kChunkGroups][4][8];
    bool repeats[kChunkGroups];
    __m256i last[4];
    for (auto& l : last)
        l = _mm256_set1_epi32(-1); // no sample
    EightResults repeat{};
    for (int64_t first = 0; first < groups; first += kChunkGroups) {
        const int chunk = static_cast<int>(std::min<int64_t>(kChunkGroups, groups - first));
        for (int j = 0; j < chunk; ++j) {
            const EightSamples<4> e = LoadEight(loader, in + 8 * row.inPixel * (first + j));
            repeats[j] = RepeatsLast(e, last);
            if (repeats[j]) continue;
            simplices[j] = LocateEight(row, e);
            _mm256_store_si256(reinterpret_cast<__m256i*>(vertices[j][0]), simplices[j].base);
            for (int i = 0; i < 3; ++i)
                _mm256_store_si256(reinterpret_cast<__m256i*>(vertices[j][i + 1]),
                                   simplices[j].middle[i]);
        }
        for (int j = 0; j < chunk; ++j) {
            uint8_t* to = out + 8 * kOutPixel * (first + j);
            if (repeats[j]) {
                StoreEightResults<Channels, Words>(to, repeat, row.abSwitch);
                continue;
            }
            __m256i node[5];
            FetchEight(row.nodes, simplices[j], vertices[j], node);
            const EightResults results = BlendEightFive(node, simplices[j].weight, shift);
            StoreEightResults<Channels, Words>(to, results, row.abSwitch);
            repeat.first = repeat.second = _mm256_permute4x64_epi64(results.second, 0xFF);
        }
    }
    return groups * 8;
}

} // namespace

int64_t FastTable4WideRowAvx2(const FastTable4& table, const uint8_t* in, int64_t inPixel,
                              const int64_t inOffsets[4], uint8_t* out, int32_t outputChannels,
                              int64_t count) {
    if (table.byteNodes == nullptr || table.widePositions == nullptr || count < 9 || inPixel < 2 ||
        inPixel > (int64_t{1} << 24))
        return 0;
    Wide4Setup row{};
    for (int k = 0; k < 4; ++k) {
        // Each sample's four bytes read stay inside the pixel or the next one.
        if (inOffsets[k] < 0 || inOffsets[k] + 2 > inPixel) return 0;
        row.inOffsets[k] = inOffsets[k];
    }
    row.inPixel = inPixel;
    row.mask = table.inputMask;
    const bool words = table.outputBits > 8;
    row.positions = reinterpret_cast<const int*>(table.widePositions);
    row.nodes = reinterpret_cast<const int*>(table.byteNodes);
    row.shift = words ? 28 - table.outputBits : 20;
    row.abSwitch =
        outputChannels == 3 && !words && table.outputColorSpace == kLabPercent ? 0x80 : 0;
    // The last pixel is left to the portable kernel: the loads reach into the pixel after a group.
    const int64_t groups = (count - 1) / 8;
    return RunForOutputForm(outputChannels, words, [&]<int Channels, bool Words>() {
        return RunEight<Channels, Words>(row, in, out, groups);
    });
}

} // namespace kro
