// The wide path's vector form: eight pixels of 9- to 16-bit samples at a time (AVX2) through the
// nodes' byte form, with the arithmetic of the portable wide kernel. It serves the AVX-512 levels
// too: a sixteen-lane form through gathers measured slower than these passes of plain loads.
#include <immintrin.h>

#include <algorithm>
#include <cstring>

#include "kro311/transform/fasttables/fast_table3_kernel.h"
#include "kro311/transform/fasttables/fast_table3_vectors.h"
#include "kro311/transform/vector/vector_wide_eight.h"
#include "platform/vector_targets.h"

namespace kro {

namespace {

using namespace vector_wide;

// Sort keys: fraction (11 bits) << 16 | corner bit of the axis << 11 | grid offset of the axis.
// The corner bits (1, 2, 4) order the axes as their offsets do, so the tetrahedron is the one
// the portable kernel picks, and they name the vertex among the cell's eight corners.
constexpr int kThreeCornerShift = 11; // above the largest axis offset, kStride2 < 2^11
static_assert(fast3::kStride2 < 1u << kThreeCornerShift);
constexpr uint32_t ThreeAxisKey(int axis) {
    return (1u << axis) << kThreeCornerShift | fast3::kAxisOffset[axis];
}

// Everything a row needs besides its pixels.
struct WideRowSetup {
    const uint16_t* positions[3];
    const int* nodes; // byte nodes
    uint32_t mask;
    int shift;         // of 257 x sum for the output depth
    uint32_t abSwitch; // into output samples 1 and 2
    int64_t inPixel;
    int64_t inOffsets[3];
};

// ---- Eight pixels (AVX2) ----

// Per pixel the tetrahedron's four vertices and their weights.
struct EightVertices {
    __m256i vertex[4];
    __m256i weight[4];
};

// The tetrahedra of eight pixels from their positions (cell << 11 | fraction, one lane each).
KRO_AVX2 inline EightVertices LocateEight(const __m256i p[3]) {
    const __m256i fractionMask = _mm256_set1_epi32(fast3::kWideFractionMask);
    __m256i key[3];
    for (int k = 0; k < 3; ++k) {
        key[k] = _mm256_or_si256(_mm256_slli_epi32(_mm256_and_si256(p[k], fractionMask), 16),
                                 _mm256_set1_epi32(static_cast<int>(ThreeAxisKey(k))));
    }
    const __m256i base = _mm256_add_epi32(
        _mm256_srli_epi32(p[0], fast3::kWideFractionBits),
        _mm256_add_epi32(_mm256_mullo_epi32(_mm256_srli_epi32(p[1], fast3::kWideFractionBits),
                                            _mm256_set1_epi32(fast3::kStride1)),
                         _mm256_mullo_epi32(_mm256_srli_epi32(p[2], fast3::kWideFractionBits),
                                            _mm256_set1_epi32(fast3::kStride2))));
    const __m256i high = _mm256_max_epu32(_mm256_max_epu32(key[0], key[1]), key[2]);
    const __m256i low = _mm256_min_epu32(_mm256_min_epu32(key[0], key[1]), key[2]);
    const __m256i middle = _mm256_xor_si256(
        _mm256_xor_si256(_mm256_xor_si256(key[0], key[1]), key[2]), _mm256_xor_si256(high, low));
    const __m256i offsetMask = _mm256_set1_epi32((1 << kThreeCornerShift) - 1);
    const __m256i vertex1 = _mm256_add_epi32(base, _mm256_and_si256(high, offsetMask));
    const __m256i fHigh = _mm256_srli_epi32(high, 16);
    const __m256i fMiddle = _mm256_srli_epi32(middle, 16);
    const __m256i fLow = _mm256_srli_epi32(low, 16);
    return {{base, vertex1, _mm256_add_epi32(vertex1, _mm256_and_si256(middle, offsetMask)),
             _mm256_add_epi32(base, _mm256_set1_epi32(fast3::kFarCorner))},
            {_mm256_sub_epi32(_mm256_set1_epi32(fast3::kWideFull), fHigh),
             _mm256_sub_epi32(fHigh, fMiddle), _mm256_sub_epi32(fMiddle, fLow), fLow}};
}

KRO_AVX2 inline EightResults BlendEightFour(const __m256i node[4], const __m256i weight[4],
                                            __m128i shift) {
    __m256i sums[4] = {_mm256_setzero_si256(), _mm256_setzero_si256(), _mm256_setzero_si256(),
                       _mm256_setzero_si256()};
    AddPairEight(node[0], node[1], weight[0], weight[1], sums);
    AddPairEight(node[2], node[3], weight[2], weight[3], sums);
    return ScaleEight(sums, shift);
}

KRO_AVX2 inline __m256i LoadAlignedLanes(const uint32_t* from) {
    return _mm256_load_si256(reinterpret_cast<const __m256i*>(from));
}
KRO_AVX2 inline void StoreAlignedLanes(uint32_t* to, __m256i value) {
    _mm256_store_si256(reinterpret_cast<__m256i*>(to), value);
}

// Chunks of groups in passes, as the byte kernels run: the groups that do not repeat the pixel
// before them are packed, then their positions come by plain loads, their tetrahedra eight at a
// time, their nodes by plain loads and their blends eight at a time; then every group is
// stored. Each pass's loads do not wait on one another, where a group taken whole waits on its
// own loads twice (a gathered element also costs several plain loads on many AVX2 processors).
// A chunk is read whole before any of its output is written (see the byte kernels).
template <int Channels, bool Words>
KRO_AVX2 int64_t RunEight(const WideRowSetup& row, const uint8_t* in, uint8_t* out,
                          int64_t groups) {
    const EightLoader<3> loader = MakeEightLoader<3>(row.inPixel, row.inOffsets, row.mask);
    const __m128i shift = _mm_cvtsi32_si128(row.shift);
    constexpr int64_t kOutPixel = Channels * (Words ? 2 : 1);
    constexpr int kChunkGroups = 8;
    constexpr int kLanes = 8 * kChunkGroups;
    const uint16_t* const* positions = row.positions;
    alignas(32) uint32_t samples[3][kLanes], found[3][kLanes];
    alignas(32) uint32_t vertices[4][kLanes], weights[4][kLanes], fetched[4][kLanes];
    EightResults results[kChunkGroups];
    int slotOf[kChunkGroups]; // the group's computed slot, or -1: it repeats the pixel before it
    __m256i last[3];
    for (auto& l : last)
        l = _mm256_set1_epi32(-1); // no sample
    EightResults repeat{};
    for (int64_t first = 0; first < groups; first += kChunkGroups) {
        const int chunk = static_cast<int>(std::min<int64_t>(kChunkGroups, groups - first));
        int computed = 0;
        for (int j = 0; j < chunk; ++j) {
            const EightSamples<3> e = LoadEight(loader, in + 8 * row.inPixel * (first + j));
            if (RepeatsLast(e, last)) {
                slotOf[j] = -1;
                continue;
            }
            for (int k = 0; k < 3; ++k)
                StoreAlignedLanes(samples[k] + 8 * computed, e.s[k]);
            slotOf[j] = computed++;
        }
        const int lanes = 8 * computed;
        for (int i = 0; i < lanes; ++i) {
            for (int k = 0; k < 3; ++k)
                found[k][i] = positions[k][samples[k][i]];
        }
        for (int i = 0; i < lanes; i += 8) {
            const __m256i p[3] = {LoadAlignedLanes(found[0] + i), LoadAlignedLanes(found[1] + i),
                                  LoadAlignedLanes(found[2] + i)};
            const EightVertices v = LocateEight(p);
            for (int n = 0; n < 4; ++n) {
                StoreAlignedLanes(vertices[n] + i, v.vertex[n]);
                StoreAlignedLanes(weights[n] + i, v.weight[n]);
            }
        }
        for (int i = 0; i < lanes; ++i) {
            for (int n = 0; n < 4; ++n)
                fetched[n][i] = static_cast<uint32_t>(row.nodes[vertices[n][i]]);
        }
        for (int g = 0; g < computed; ++g) {
            __m256i node[4], weight[4];
            for (int n = 0; n < 4; ++n) {
                node[n] = LoadAlignedLanes(fetched[n] + 8 * g);
                weight[n] = LoadAlignedLanes(weights[n] + 8 * g);
            }
            results[g] = BlendEightFour(node, weight, shift);
        }
        for (int j = 0; j < chunk; ++j) {
            if (slotOf[j] >= 0) {
                const EightResults& r = results[slotOf[j]];
                repeat.first = repeat.second = _mm256_permute4x64_epi64(r.second, 0xFF);
            }
            const EightResults& r = slotOf[j] >= 0 ? results[slotOf[j]] : repeat;
            StoreEightResults<Channels, Words>(out + 8 * kOutPixel * (first + j), r, row.abSwitch);
        }
    }
    return groups * 8;
}

} // namespace

int64_t FastTable3WideRowAvx2(const uint16_t* const positions[3], const uint32_t* byteNodes,
                              uint32_t mask, int32_t outputBits, uint32_t abSwitch,
                              const uint8_t* in, int64_t inPixel, const int64_t inOffsets[3],
                              uint8_t* out, int32_t outputChannels, int64_t count) {
    if (byteNodes == nullptr || count < 9 || inPixel > (int64_t{1} << 24)) return 0;
    WideRowSetup row{};
    for (int k = 0; k < 3; ++k) {
        // Each sample's four bytes read stay inside the pixel or the next one.
        if (inOffsets[k] < 0 || inOffsets[k] + 2 > inPixel) return 0;
        row.positions[k] = positions[k];
        row.inOffsets[k] = inOffsets[k];
    }
    row.nodes = reinterpret_cast<const int*>(byteNodes);
    row.mask = mask;
    const bool words = outputBits != 8;
    row.shift = words ? 27 - outputBits : 19;
    row.abSwitch = abSwitch;
    row.inPixel = inPixel;
    const int64_t groups = (count - 1) / 8;
    return RunForOutputForm(outputChannels, words, [&]<int Channels, bool Words>() {
        return RunEight<Channels, Words>(row, in, out, groups);
    });
}

} // namespace kro
