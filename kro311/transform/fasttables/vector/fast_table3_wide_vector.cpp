// The wide path's vector forms: eight (AVX2) or sixteen (AVX-512) pixels of 9- to 16-bit samples
// at a time through the nodes' byte form, with the arithmetic of the portable wide kernel.
#include <immintrin.h>

// GCC 12's AVX-512 intrinsics start from deliberately undefined registers, which its flow
// analysis reports as uninitialised once they are inlined here.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
#endif

#include <algorithm>
#include <cstring>

#include "kro311/transform/fasttables/fast_table3_kernel.h"
#include "kro311/transform/fasttables/vector/fast_table3_vector.h"
#include "kro311/transform/fasttables/vector/vector_kernels.h"
#include "kro311/transform/fasttables/vector/vector_wide_eight.h"

namespace kro {

namespace {

using namespace vector_wide;

// Sort keys: fraction (11 bits) << 16 | corner bit of the axis << 11 | grid offset of the axis.
// The corner bits (1, 2, 4) order the axes as their offsets do, so the tetrahedron is the one
// the portable kernel picks, and they name the vertex among the cell's eight corners.
constexpr int kThreeCornerShift = 11;
// Grid steps of one node along axes 0, 1 and 2. Each has to stay below 2048, because the key gives
// it 11 bits and the vertex sums mask it back out with that width.
constexpr uint32_t kThreeAxisOffset[3] = {1, fast3::kStride1, fast3::kStride2};
// The constant low part of an axis's key; the pixel's fraction is or-ed in above it. Axis 1 with
// fraction 1024 gives 1024 << 16 | 2 << 11 | kStride1, that is 0x04001000 | kStride1. No two axes
// share a corner bit, so keys are never equal even when fractions are.
constexpr uint32_t ThreeAxisKey(int axis) {
    return (1u << axis) << kThreeCornerShift | kThreeAxisOffset[axis];
}

// Everything a row needs besides its pixels.
struct WideRowSetup {
    // One table per axis; an entry holds the cell in its upper 5 bits and the fraction within the
    // cell in its lower 11.
    const int* positions[3]; // 16-bit entries, read in pairs
    const int* nodes;        // byte nodes
    // Applied to samples after loading: it clears the bytes read beyond the sample and bounds the
    // index into the position tables.
    uint32_t mask;
    // The weights sum to 2048, so 257 x sum is at most 257 x 255 x 2048 = 65535 x 2048, just under
    // 2^27; the shift brings those 27 bits down to the output depth.
    int shift;         // of 257 x sum for the output depth
    uint32_t abSwitch; // into output samples 1 and 2
    int64_t inPixel;
    int64_t inOffsets[3];
};

// ---- Eight pixels (AVX2) ----

// Per pixel the tetrahedron's four vertices and their weights.
struct EightVertices {
    // Indices into the byte nodes, in the order the walk from the base corner to the far corner
    // meets them.
    __m256i vertex[4];
    // The weights of a pixel sum to 2048. One of them may be zero, yet its vertex is fetched all
    // the same, so its index has to be readable.
    __m256i weight[4];
};

// The tetrahedra of eight pixels from their positions (cell << 11 | fraction, one lane each).
__attribute__((target("avx2"))) inline EightVertices LocateEight(const __m256i p[3]) {
    // A cell's fraction runs from 0 to 2047. The tetrahedron follows from sorting the three
    // fractions: the walk from the base corner steps first along the axis with the largest one.
    const __m256i fractionMask = _mm256_set1_epi32(2047);
    __m256i key[3];
    for (int k = 0; k < 3; ++k) {
        // With the fraction on top, comparing keys compares fractions first, and the axis bits
        // below settle ties in favour of the higher axis.
        key[k] = _mm256_or_si256(_mm256_slli_epi32(_mm256_and_si256(p[k], fractionMask), 16),
                                 _mm256_set1_epi32(static_cast<int>(ThreeAxisKey(k))));
    }
    // Cell numbers turn into a node index by the grid strides: cells 3, 2 and 1 give 3 + 2 x
    // kStride1 + kStride2.
    const __m256i base = _mm256_add_epi32(
        _mm256_srli_epi32(p[0], 11),
        _mm256_add_epi32(
            _mm256_mullo_epi32(_mm256_srli_epi32(p[1], 11), _mm256_set1_epi32(fast3::kStride1)),
            _mm256_mullo_epi32(_mm256_srli_epi32(p[2], 11), _mm256_set1_epi32(fast3::kStride2))));
    const __m256i high = _mm256_max_epu32(_mm256_max_epu32(key[0], key[1]), key[2]);
    const __m256i low = _mm256_min_epu32(_mm256_min_epu32(key[0], key[1]), key[2]);
    // Exclusive-oring all three keys with the largest and the smallest cancels those two and
    // leaves the middle one whole, with its offset and corner bit. This holds because the keys are
    // distinct.
    const __m256i middle = _mm256_xor_si256(
        _mm256_xor_si256(_mm256_xor_si256(key[0], key[1]), key[2]), _mm256_xor_si256(high, low));
    const __m256i offsetMask = _mm256_set1_epi32((1 << kThreeCornerShift) - 1);
    // One step from the base along the axis with the largest fraction; the second vertex adds the
    // middle axis's step to this one.
    const __m256i vertex1 = _mm256_add_epi32(base, _mm256_and_si256(high, offsetMask));
    const __m256i fHigh = _mm256_srli_epi32(high, 16);
    const __m256i fMiddle = _mm256_srli_epi32(middle, 16);
    const __m256i fLow = _mm256_srli_epi32(low, 16);
    // Fractions 1500, 600 and 200 on axes 0, 1 and 2 give vertices base, base + 1, base + 1 +
    // kStride1 and the far corner, with weights 548, 900, 400 and 200, which sum to 2048. The
    // sorted order keeps the differences from going negative.
    return {{base, vertex1, _mm256_add_epi32(vertex1, _mm256_and_si256(middle, offsetMask)),
             _mm256_add_epi32(base, _mm256_set1_epi32(fast3::kFarCorner))},
            {_mm256_sub_epi32(_mm256_set1_epi32(2048), fHigh), _mm256_sub_epi32(fHigh, fMiddle),
             _mm256_sub_epi32(fMiddle, fLow), fLow}};
}

// Sums weight x node byte per plane, two vertices per step, starting from zero. A plane's sum is
// at most 2048 x 255 = 522240, so 32-bit lanes have room to spare, and scaling happens once, after
// the last pair.
__attribute__((target("avx2"))) inline EightResults
BlendEightFour(const __m256i node[4], const __m256i weight[4], __m128i shift) {
    __m256i sums[4] = {_mm256_setzero_si256(), _mm256_setzero_si256(), _mm256_setzero_si256(),
                       _mm256_setzero_si256()};
    AddPairEight(node[0], node[1], weight[0], weight[1], sums);
    AddPairEight(node[2], node[3], weight[2], weight[3], sums);
    return ScaleEight(sums, shift);
}

// An aligned load: the address must be a multiple of 32 bytes, which the alignas(32) arrays and
// lane offsets in steps of eight provide.
__attribute__((target("avx2"))) inline __m256i LoadLanes(const uint32_t* from) {
    return _mm256_load_si256(reinterpret_cast<const __m256i*>(from));
}
// Needs the same 32-byte alignment as LoadLanes.
__attribute__((target("avx2"))) inline void StoreLanes(uint32_t* to, __m256i value) {
    _mm256_store_si256(reinterpret_cast<__m256i*>(to), value);
}

// Chunks of groups in passes, as the byte kernels run: the groups that do not repeat the pixel
// before them are packed, then their positions come by plain loads, their tetrahedra eight at a
// time, their nodes by plain loads and their blends eight at a time; then every group is
// stored. Each pass's loads do not wait on one another, where a group taken whole waits on its
// own loads twice (a gathered element also costs several plain loads on many AVX2 processors).
// A chunk is read whole before any of its output is written (see the byte kernels).
template <int Channels, bool Words>
__attribute__((target("avx2"))) int64_t RunEight(const WideRowSetup& row, const uint8_t* in,
                                                 uint8_t* out, int64_t groups) {
    const EightLoader<3> loader = MakeEightLoader<3>(row.inPixel, row.inOffsets, row.mask);
    const __m128i shift = _mm_cvtsi32_si128(row.shift);
    constexpr int64_t kOutPixel = Channels * (Words ? 2 : 1);
    constexpr int kChunkGroups = 8;
    // Lanes of a full chunk: 64 pixels, one array element for each.
    constexpr int kLanes = 8 * kChunkGroups;
    const uint16_t* const positions[3] = {reinterpret_cast<const uint16_t*>(row.positions[0]),
                                          reinterpret_cast<const uint16_t*>(row.positions[1]),
                                          reinterpret_cast<const uint16_t*>(row.positions[2])};
    // One array per channel or vertex, with the pixels side by side, so that the scalar passes and
    // the eight-lane passes can work on the same memory.
    alignas(32) uint32_t samples[3][kLanes], found[3][kLanes];
    alignas(32) uint32_t vertices[4][kLanes], weights[4][kLanes], fetched[4][kLanes];
    // Indexed by slot, not by group: repeating groups take no slot. If groups 1 and 3 of a
    // four-group chunk repeat, slotOf is 0, -1, 1, -1 and two results are computed.
    EightResults results[kChunkGroups];
    int slotOf[kChunkGroups]; // the group's computed slot, or -1: it repeats the pixel before it
    // The last pixel of the group before, kept across chunks so that a flat area goes on repeating
    // past a chunk's end.
    __m256i last[3];
    for (auto& l : last)
        l = _mm256_set1_epi32(-1); // no sample
    EightResults repeat{};
    for (int64_t first = 0; first < groups; first += kChunkGroups) {
        // The final chunk may hold fewer than eight groups; the later passes run over this count
        // or over the computed slots.
        const int chunk = static_cast<int>(std::min<int64_t>(kChunkGroups, groups - first));
        int computed = 0;
        for (int j = 0; j < chunk; ++j) {
            const EightSamples<3> e = LoadEight(loader, in + 8 * row.inPixel * (first + j));
            // A group repeats when all of its pixels equal the previous group's last pixel in
            // every channel. A group of one new colour does not count and is computed.
            __m256i same = _mm256_set1_epi32(-1);
            for (int k = 0; k < 3; ++k) {
                same = _mm256_and_si256(same, _mm256_cmpeq_epi32(e.s[k], last[k]));
                // Lane 7 of each channel spread over all lanes. For a repeating group this leaves
                // the value as it was.
                last[k] = _mm256_permutevar8x32_epi32(e.s[k], _mm256_set1_epi32(7));
            }
            if (_mm256_movemask_epi8(same) == -1) {
                slotOf[j] = -1;
                continue;
            }
            // Stored at the next free slot, so computed groups lie without gaps and the passes
            // below need no test for repeats.
            for (int k = 0; k < 3; ++k)
                StoreLanes(samples[k] + 8 * computed, e.s[k]);
            slotOf[j] = computed++;
        }
        // A multiple of eight, so the eight-lane loop below leaves no remainder; zero when the
        // whole chunk repeats, and then the passes up to the stores do nothing.
        const int lanes = 8 * computed;
        for (int i = 0; i < lanes; ++i) {
            // Reads single 16-bit entries and widens them, so unlike a gather it needs no masking
            // and does not touch the entry after.
            for (int k = 0; k < 3; ++k)
                found[k][i] = positions[k][samples[k][i]];
        }
        for (int i = 0; i < lanes; i += 8) {
            const __m256i p[3] = {LoadLanes(found[0] + i), LoadLanes(found[1] + i),
                                  LoadLanes(found[2] + i)};
            const EightVertices v = LocateEight(p);
            for (int n = 0; n < 4; ++n) {
                StoreLanes(vertices[n] + i, v.vertex[n]);
                StoreLanes(weights[n] + i, v.weight[n]);
            }
        }
        for (int i = 0; i < lanes; ++i) {
            // An entry packs four planes of one byte each, so one load per vertex serves three-
            // and four-channel output alike.
            for (int n = 0; n < 4; ++n)
                fetched[n][i] = static_cast<uint32_t>(row.nodes[vertices[n][i]]);
        }
        for (int g = 0; g < computed; ++g) {
            __m256i node[4], weight[4];
            for (int n = 0; n < 4; ++n) {
                node[n] = LoadLanes(fetched[n] + 8 * g);
                weight[n] = LoadLanes(weights[n] + 8 * g);
            }
            results[g] = BlendEightFour(node, weight, shift);
        }
        // Runs in group order, since `repeat` must hold the nearest computed group before a
        // repeating one. A repeat at the start of a chunk takes the value left by an earlier
        // chunk.
        for (int j = 0; j < chunk; ++j) {
            if (slotOf[j] >= 0) {
                const EightResults& r = results[slotOf[j]];
                // 0xFF picks the top 64 bits, the four 16-bit planes of the group's last pixel,
                // and copies them to all pixels of both halves.
                repeat.first = repeat.second = _mm256_permute4x64_epi64(r.second, 0xFF);
            }
            const EightResults& r = slotOf[j] >= 0 ? results[slotOf[j]] : repeat;
            // Stores start after the chunk's input has been loaded. In place, an output pixel must
            // still be no wider than an input pixel, or these writes would reach the next chunk's
            // unread input.
            StoreEightResults<Channels, Words>(out + 8 * kOutPixel * (first + j), r, row.abSwitch);
        }
    }
    return groups * 8;
}

// Subtracting one before dividing leaves at least the last pixel unconverted, because a load may
// reach into the pixel after its group: 9 pixels give one group, 16 also one, 17 two.
template <int Channels, bool Words>
__attribute__((target("avx2"))) int64_t RunAvx2(const WideRowSetup& row, const uint8_t* in,
                                                uint8_t* out, int64_t count) {
    return RunEight<Channels, Words>(row, in, out, (count - 1) / 8);
}

// ---- Sixteen pixels (AVX-512) ----

#define KRO_AVX512 __attribute__((target("avx512f,avx512bw,avx512vbmi")))

// As AddPairEight, per 128-bit quarter.
KRO_AVX512 inline void AddPairSixteen(__m512i nodeA, __m512i nodeB, __m512i weightA,
                                      __m512i weightB, __m512i sums[4]) {
    // Weights are at most 2048, so the two fit one 32-bit lane as 16-bit halves, A below and B
    // above, in the order the interleaved node bytes have.
    const __m512i weights = _mm512_or_si512(weightA, _mm512_slli_epi32(weightB, 16));
    // Pairs each plane's byte of node A with that of node B. Widened to 16 bits, a pair meets its
    // two weights in one multiply-add: bytes 200 and 100 with weights 1500 and 548 give 300000 +
    // 54800 = 354800.
    const __m512i low = _mm512_unpacklo_epi8(nodeA, nodeB);
    const __m512i high = _mm512_unpackhi_epi8(nodeA, nodeB);
    const __m512i zero = _mm512_setzero_si512();
    // The shuffle spreads one pixel's weight pair over its four planes, so sums[i] collects pixel
    // i of every quarter, planes 0 to 3 in order.
    sums[0] =
        _mm512_add_epi32(sums[0], _mm512_madd_epi16(_mm512_unpacklo_epi8(low, zero),
                                                    _mm512_shuffle_epi32(weights, _MM_PERM_AAAA)));
    sums[1] =
        _mm512_add_epi32(sums[1], _mm512_madd_epi16(_mm512_unpackhi_epi8(low, zero),
                                                    _mm512_shuffle_epi32(weights, _MM_PERM_BBBB)));
    sums[2] =
        _mm512_add_epi32(sums[2], _mm512_madd_epi16(_mm512_unpacklo_epi8(high, zero),
                                                    _mm512_shuffle_epi32(weights, _MM_PERM_CCCC)));
    sums[3] =
        _mm512_add_epi32(sums[3], _mm512_madd_epi16(_mm512_unpackhi_epi8(high, zero),
                                                    _mm512_shuffle_epi32(weights, _MM_PERM_DDDD)));
}

// Multiplies by 257 as (sum << 8) + sum, which equals expanding each node byte to 16 bits before
// weighting, then truncates. For byte output, 354800 x 257 = 91183600, and shifted by 19 that is
// 173.
KRO_AVX512 inline __m512i ScaleSixteen(__m512i sum, __m128i shift) {
    return _mm512_srl_epi32(_mm512_add_epi32(_mm512_slli_epi32(sum, 8), sum), shift);
}

// Pixels up to 8 bytes wide are read with masked loads of exactly the group's bytes and spread
// by byte permutes; wider ones are gathered.
struct SixteenLoader {
    bool plain;
    // Which bytes of the first and second 64 belong to the group. Six-byte pixels make 96 bytes:
    // the low mask is full and the high one has its lower 32 bits set.
    __mmask64 lowBytes, highBytes;
    __m512i permute[3];
    // Byte distance of each pixel from the group's start, used by the gathers for wide pixels.
    __m512i pixelOffsets;
    __m512i sampleMask;
};

// Built once per row, as it depends on the pixel layout alone. Sixteen pixels of at most 8 bytes
// fill at most 128 bytes, which two registers hold and a 7-bit byte index can address.
KRO_AVX512 SixteenLoader MakeSixteenLoader(const WideRowSetup& row) {
    SixteenLoader loader;
    const int64_t p = row.inPixel;
    loader.plain = p <= 8;
    const int64_t bytes = loader.plain ? 16 * p : 0;
    // The full and empty cases are split off because shifting a 64-bit value by 64 or by a
    // negative count is undefined.
    const auto maskOf = [](int64_t n) {
        return n >= 64 ? ~__mmask64{0} : n <= 0 ? __mmask64{0} : (__mmask64{1} << n) - 1;
    };
    loader.lowBytes = maskOf(bytes);
    loader.highBytes = maskOf(bytes - 64);
    for (int k = 0; k < 3; ++k) {
        alignas(64) uint8_t control[64] = {};
        for (int q = 0; q < 16 && loader.plain; ++q) {
            // Indices of the sample's two bytes in the 128 loaded. With six-byte pixels and offset
            // 2, pixel 11 starts at 66 + 2 = 68, which is byte 4 of the second register.
            control[4 * q] = static_cast<uint8_t>(q * p + row.inOffsets[k]);
            control[4 * q + 1] = static_cast<uint8_t>(q * p + row.inOffsets[k] + 1);
        }
        loader.permute[k] = _mm512_load_si512(control);
    }
    // The largest offset is 15 x inPixel; WideRow's limit of 2^24 bytes per pixel keeps it inside
    // a signed 32-bit lane.
    loader.pixelOffsets =
        _mm512_mullo_epi32(_mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15),
                           _mm512_set1_epi32(static_cast<int>(p)));
    loader.sampleMask = _mm512_set1_epi32(static_cast<int>(row.mask));
    return loader;
}

struct SixteenSamples {
    __m512i s[3];
};

KRO_AVX512 inline SixteenSamples LoadSixteen(const SixteenLoader& loader, const WideRowSetup& row,
                                             const uint8_t* at) {
    SixteenSamples e;
    if (loader.plain) {
        // Bytes whose mask bit is clear are neither read nor able to fault, so the load stops at
        // the group's end. With pixels of 4 bytes or less the second load touches no memory.
        const __m512i low = _mm512_maskz_loadu_epi8(loader.lowBytes, at);
        const __m512i high = _mm512_maskz_loadu_epi8(loader.highBytes, at + 64);
        // Bytes 0 and 1 of each 32-bit lane.
        const __mmask64 sampleBytes = 0x3333333333333333;
        for (int k = 0; k < 3; ++k)
            e.s[k] = _mm512_maskz_permutex2var_epi8(sampleBytes, low, loader.permute[k], high);
    } else {
        // Each lane reads four bytes although a sample has two, so up to two bytes of the next
        // pixel come along in the upper half.
        for (int k = 0; k < 3; ++k)
            e.s[k] = _mm512_i32gather_epi32(loader.pixelOffsets, at + row.inOffsets[k], 1);
    }
    // Drops those extra bytes and any bits above the sample depth, before the values are compared
    // or used as indices.
    for (auto& s : e.s)
        s = _mm512_and_si512(s, loader.sampleMask);
    return e;
}

struct SixteenVertices {
    __m512i base, vertex1, vertex2;
    // Numbers of the middle two vertices among the cell's eight corners, 0 to 7; they serve only
    // when all sixteen pixels share a cell. The base is corner 0 and the far one corner 7.
    __m512i corner1, corner2;
    __m512i weight[4];
};

// The same tetrahedra as LocateEight finds, but the positions are looked up here too, and corner
// numbers are kept for FetchSixteen's one-cell path.
KRO_AVX512 inline SixteenVertices LocateSixteen(const WideRowSetup& row, const SixteenSamples& e) {
    const __m512i entryMask = _mm512_set1_epi32(0xFFFF);
    const __m512i fractionMask = _mm512_set1_epi32(2047);
    __m512i p[3], key[3];
    for (int k = 0; k < 3; ++k) {
        // Scale 2 steps through 16-bit entries while 32 bits are read, so the mask removes the
        // neighbour. The read for a table's last entry goes two bytes past it, and the table must
        // have room for that.
        p[k] = _mm512_and_si512(_mm512_i32gather_epi32(e.s[k], row.positions[k], 2), entryMask);
        key[k] = _mm512_or_si512(_mm512_slli_epi32(_mm512_and_si512(p[k], fractionMask), 16),
                                 _mm512_set1_epi32(static_cast<int>(ThreeAxisKey(k))));
    }
    SixteenVertices v;
    v.base = _mm512_add_epi32(
        _mm512_srli_epi32(p[0], 11),
        _mm512_add_epi32(
            _mm512_mullo_epi32(_mm512_srli_epi32(p[1], 11), _mm512_set1_epi32(fast3::kStride1)),
            _mm512_mullo_epi32(_mm512_srli_epi32(p[2], 11), _mm512_set1_epi32(fast3::kStride2))));
    const __m512i high = _mm512_max_epu32(_mm512_max_epu32(key[0], key[1]), key[2]);
    const __m512i low = _mm512_min_epu32(_mm512_min_epu32(key[0], key[1]), key[2]);
    // key0 ^ key1 ^ key2 ^ high ^ low in one three-input logic step and one more.
    const __m512i middle = _mm512_xor_si512(_mm512_ternarylogic_epi32(key[0], key[1], key[2], 0x96),
                                            _mm512_xor_si512(high, low));
    const __m512i offsetMask = _mm512_set1_epi32((1 << kThreeCornerShift) - 1);
    const __m512i cornerMask = _mm512_set1_epi32(7);
    v.vertex1 = _mm512_add_epi32(v.base, _mm512_and_si512(high, offsetMask));
    v.vertex2 = _mm512_add_epi32(v.vertex1, _mm512_and_si512(middle, offsetMask));
    v.corner1 = _mm512_and_si512(_mm512_srli_epi32(high, kThreeCornerShift), cornerMask);
    // The two axis bits differ, so adding joins them: largest fraction on axis 2 and middle on
    // axis 0 give corner 4, then corner 4 + 1 = 5.
    v.corner2 = _mm512_add_epi32(
        v.corner1, _mm512_and_si512(_mm512_srli_epi32(middle, kThreeCornerShift), cornerMask));
    const __m512i fHigh = _mm512_srli_epi32(high, 16);
    const __m512i fMiddle = _mm512_srli_epi32(middle, 16);
    const __m512i fLow = _mm512_srli_epi32(low, 16);
    v.weight[0] = _mm512_sub_epi32(_mm512_set1_epi32(2048), fHigh);
    v.weight[1] = _mm512_sub_epi32(fHigh, fMiddle);
    v.weight[2] = _mm512_sub_epi32(fMiddle, fLow);
    v.weight[3] = fLow;
    return v;
}

// Takes two routes to the same nodes: when all pixels lie in one cell, its eight corners fit a
// register and are picked by number; otherwise each vertex is gathered by index.
KRO_AVX512 inline void FetchSixteen(const int* nodes, const SixteenVertices& v, __m512i node[4]) {
    const __m512i first = _mm512_permutexvar_epi32(_mm512_setzero_si512(), v.base);
    if (_mm512_cmpneq_epi32_mask(v.base, first) == 0) {
        const int* at = nodes + _mm512_cvtsi512_si32(v.base);
        const auto pair = [&](uint32_t offset) {
            return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(at + offset));
        };
        // Lanes 0 to 7 hold corners 0 to 7: each load brings a node and its neighbour along axis
        // 0, and the loads step along axes 1 and 2. The cast leaves the upper lanes undefined,
        // which is harmless as no index exceeds 7.
        const __m512i corners = _mm512_castsi256_si512(_mm256_set_m128i(
            _mm_unpacklo_epi64(pair(fast3::kStride2), pair(fast3::kStride1 + fast3::kStride2)),
            _mm_unpacklo_epi64(pair(0), pair(fast3::kStride1))));
        node[0] = _mm512_permutexvar_epi32(_mm512_setzero_si512(), corners);
        node[1] = _mm512_permutexvar_epi32(v.corner1, corners);
        node[2] = _mm512_permutexvar_epi32(v.corner2, corners);
        node[3] = _mm512_permutexvar_epi32(_mm512_set1_epi32(7), corners);
        return;
    }
    node[0] = _mm512_i32gather_epi32(v.base, nodes, 4);
    node[1] = _mm512_i32gather_epi32(v.vertex1, nodes, 4);
    node[2] = _mm512_i32gather_epi32(v.vertex2, nodes, 4);
    node[3] = _mm512_i32gather_epi32(_mm512_add_epi32(v.base, _mm512_set1_epi32(fast3::kFarCorner)),
                                     nodes, 4);
}

// Planes 0..3 of sixteen pixels as 16-bit words in pixel order: pixels 0..7, then 8..15.
struct SixteenResults {
    __m512i first, second;
};

// Blends like BlendEightFour, then narrows the scaled sums to words. They are at most 65535, so
// the unsigned saturation of the packs changes nothing.
KRO_AVX512 inline SixteenResults BlendSixteen(const __m512i node[4], const __m512i weight[4],
                                              __m128i shift) {
    __m512i sums[4] = {_mm512_setzero_si512(), _mm512_setzero_si512(), _mm512_setzero_si512(),
                       _mm512_setzero_si512()};
    AddPairSixteen(node[0], node[1], weight[0], weight[1], sums);
    AddPairSixteen(node[2], node[3], weight[2], weight[3], sums);
    for (auto& sum : sums)
        sum = ScaleSixteen(sum, shift);
    // Per 128-bit quarter j: pixels 4j, 4j + 1 and 4j + 2, 4j + 3.
    const __m512i pairs01 = _mm512_packus_epi32(sums[0], sums[1]);
    const __m512i pairs23 = _mm512_packus_epi32(sums[2], sums[3]);
    // Indices 0 to 7 name 64-bit pixels of pairs01 and 8 to 15 those of pairs23. Taking 0, 1, 8, 9
    // yields pixels 0 to 3, and 2, 3, 10, 11 yields pixels 4 to 7.
    const __m512i firstOrder = _mm512_setr_epi64(0, 1, 8, 9, 2, 3, 10, 11);
    const __m512i secondOrder = _mm512_setr_epi64(4, 5, 12, 13, 6, 7, 14, 15);
    return {_mm512_permutex2var_epi64(pairs01, firstOrder, pairs23),
            _mm512_permutex2var_epi64(pairs01, secondOrder, pairs23)};
}

// Byte permute to output bytes `from` .. `from` + 63 of pixels of `Channels` samples `Width`
// bytes wide, out of pixels of four samples.
template <int Channels, int Width> KRO_AVX512 __m512i DropFourthPermute(int from) {
    alignas(64) uint8_t control[64] = {};
    // For three channels of two bytes and `from` 64, byte 0 is sample 32, which is pixel 10,
    // sample 2, so source byte (40 + 2) x 2 = 84. Entries beyond the sixteenth pixel point past
    // the source, but the stores leave them out.
    for (int j = 0; j < 64; ++j) {
        const int sample = (from + j) / Width;
        control[j] =
            static_cast<uint8_t>((4 * (sample / Channels) + sample % Channels) * Width + j % Width);
    }
    return _mm512_load_si512(control);
}

template <int Channels, bool Words>
KRO_AVX512 void StoreSixteenResults(uint8_t* to, const SixteenResults& r, uint32_t abSwitch,
                                    const __m512i dropFourth[2]) {
    if constexpr (Words) {
        // Sets the switch in words 1 and 2 of each four-word pixel, before the fourth word is
        // dropped and the pixels no longer line up with 64 bits.
        const __m512i flip = _mm512_set1_epi64(
            static_cast<long long>(uint64_t{abSwitch} << 16 | uint64_t{abSwitch} << 32));
        const __m512i first = _mm512_xor_si512(r.first, flip);
        const __m512i second = _mm512_xor_si512(r.second, flip);
        if constexpr (Channels == 4) {
            _mm512_storeu_si512(to, first);
            _mm512_storeu_si512(to + 64, second);
        } else {
            // 96 bytes: words 0..31 and 32..47 of the three-word pixels.
            _mm512_storeu_si512(to, _mm512_permutex2var_epi8(first, dropFourth[0], second));
            const __m512i rest = _mm512_permutex2var_epi8(first, dropFourth[1], second);
            // 32 bytes complete the 96 that sixteen pixels of three words take, so nothing is
            // written past the group.
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(to + 64), _mm512_castsi512_si256(rest));
        }
    } else {
        // Bytes (each word at most 255), pixels 0..15 in order.
        const __m512i bytes = _mm512_permutexvar_epi64(_mm512_setr_epi64(0, 2, 4, 6, 1, 3, 5, 7),
                                                       _mm512_packus_epi16(r.first, r.second));
        // Flipped while pixels still have four bytes: a switch of 0x80 becomes 0x00808000 in each
        // lane, touching bytes 1 and 2.
        const __m512i flipped = _mm512_xor_si512(
            bytes, _mm512_set1_epi32(static_cast<int>(abSwitch << 8 | abSwitch << 16)));
        if constexpr (Channels == 4) {
            _mm512_storeu_si512(to, flipped);
        } else {
            // The mask limits the store to 48 bytes, sixteen pixels of three; a full store would
            // overwrite 16 bytes after the group, which in place may be input not yet read.
            _mm512_mask_storeu_epi8(to, (__mmask64{1} << 48) - 1,
                                    _mm512_permutexvar_epi8(dropFourth[0], flipped));
        }
    }
}

// Takes one group at a time, load to store, with no chunks. The group's input is in registers
// before its output is written, so output pixels no wider than the input's may go to the same
// buffer.
template <int Channels, bool Words>
KRO_AVX512 int64_t RunSixteen(const WideRowSetup& row, const uint8_t* in, uint8_t* out,
                              int64_t groups) {
    const SixteenLoader loader = MakeSixteenLoader(row);
    const __m128i shift = _mm_cvtsi32_si128(row.shift);
    constexpr int kSampleBytes = Words ? 2 : 1;
    constexpr int64_t kOutPixel = Channels * kSampleBytes;
    const __m512i dropFourth[2] = {DropFourthPermute<Channels, kSampleBytes>(0),
                                   DropFourthPermute<Channels, kSampleBytes>(64)};
    __m512i last[3];
    for (auto& l : last)
        l = _mm512_set1_epi32(-1); // no sample
    SixteenResults repeat{};
    for (int64_t g = 0; g < groups; ++g) {
        const SixteenSamples e = LoadSixteen(loader, row, in + 16 * row.inPixel * g);
        __mmask16 same = 0xFFFF;
        for (int k = 0; k < 3; ++k) {
            // One bit per pixel; a bit survives when all three channels equal the previous group's
            // last pixel.
            same &= _mm512_cmpeq_epi32_mask(e.s[k], last[k]);
            last[k] = _mm512_permutexvar_epi32(_mm512_set1_epi32(15), e.s[k]);
        }
        uint8_t* to = out + 16 * kOutPixel * g;
        if (same == 0xFFFF) {
            StoreSixteenResults<Channels, Words>(to, repeat, row.abSwitch, dropFourth);
            continue;
        }
        const SixteenVertices v = LocateSixteen(row, e);
        __m512i node[4];
        FetchSixteen(row.nodes, v, node);
        const SixteenResults results = BlendSixteen(node, v.weight, shift);
        StoreSixteenResults<Channels, Words>(to, results, row.abSwitch, dropFourth);
        // Keeps pixel 15's four planes in all places of both halves. Repeating groups skip this,
        // since the stored value is already theirs.
        repeat.first = repeat.second =
            _mm512_permutexvar_epi64(_mm512_set1_epi64(7), results.second);
    }
    return groups * 16;
}

// Sixteen at a time, then one group of eight where it fits.
template <int Channels, bool Words>
KRO_AVX512 int64_t RunAvx512(const WideRowSetup& row, const uint8_t* in, uint8_t* out,
                             int64_t count) {
    // Between 1 and 16 pixels remain, so the AVX2 step adds at most one group. For 42 pixels, 32
    // go here and 8 there, leaving 2; for 40, the remaining 8 are all left to the caller.
    const int64_t done = RunSixteen<Channels, Words>(row, in, out, (count - 1) / 16);
    constexpr int64_t kOutPixel = Channels * (Words ? 2 : 1);
    return done + RunAvx2<Channels, Words>(row, in + done * row.inPixel, out + done * kOutPixel,
                                           count - done);
}

#undef KRO_AVX512

// Level is a compile-time constant, so the choice costs nothing per row; any level other than
// kVectorAvx512Vbmi takes the AVX2 form.
template <int Channels, bool Words, int Level>
int64_t RunLevel(const WideRowSetup& row, const uint8_t* in, uint8_t* out, int64_t count) {
    return Level == kVectorAvx512Vbmi ? RunAvx512<Channels, Words>(row, in, out, count)
                                      : RunAvx2<Channels, Words>(row, in, out, count);
}

// Eights (AVX2), or sixteens (AVX-512) first.
template <int Level>
int64_t WideRow(const uint16_t* const positions[3], const uint32_t* byteNodes, uint32_t mask,
                int32_t outputBits, uint32_t abSwitch, const uint8_t* in, int64_t inPixel,
                const int64_t inOffsets[3], uint8_t* out, int32_t outputChannels, int64_t count) {
    // Below nine pixels no group fits once the last pixel is held back. Answering 0 means nothing
    // was written and the caller has the whole row to convert.
    if (byteNodes == nullptr || count < 9 || inPixel > (int64_t{1} << 24)) return 0;
    WideRowSetup row{};
    for (int k = 0; k < 3; ++k) {
        // Each sample's four bytes read stay inside the pixel or the next one.
        if (inOffsets[k] < 0 || inOffsets[k] + 2 > inPixel) return 0;
        // The tables hold 16-bit entries; the int pointer is there for the gathers, and RunEight
        // casts it back.
        row.positions[k] = reinterpret_cast<const int*>(positions[k]);
        row.inOffsets[k] = inOffsets[k];
    }
    row.nodes = reinterpret_cast<const int*>(byteNodes);
    row.mask = mask;
    const bool words = outputBits != 8;
    // 16-bit output shifts by 11, so the largest value, 65535 x 2048, becomes 65535; 10-bit output
    // shifts by 17 and tops out at 1023; bytes shift by 19 and reach 255.
    row.shift = words ? 27 - outputBits : 19;
    row.abSwitch = abSwitch;
    row.inPixel = inPixel;
    // Channel count and sample width become template arguments here, so the loops inside carry no
    // tests for them.
    if (outputChannels == 3)
        return words ? RunLevel<3, true, Level>(row, in, out, count)
                     : RunLevel<3, false, Level>(row, in, out, count);
    if (outputChannels == 4)
        return words ? RunLevel<4, true, Level>(row, in, out, count)
                     : RunLevel<4, false, Level>(row, in, out, count);
    // Other channel counts have no form here, so nothing is converted.
    return 0;
}

} // namespace

// Must run only on a processor with AVX2, as nothing below checks for it. Answers the number of
// leading pixels converted, a multiple of eight.
int64_t FastTable3WideAvx2Row(const uint16_t* const positions[3], const uint32_t* byteNodes,
                              uint32_t mask, int32_t outputBits, uint32_t abSwitch,
                              const uint8_t* in, int64_t inPixel, const int64_t inOffsets[3],
                              uint8_t* out, int32_t outputChannels, int64_t count) {
    return WideRow<kVectorAvx2>(positions, byteNodes, mask, outputBits, abSwitch, in, inPixel,
                                inOffsets, out, outputChannels, count);
}

// Needs AVX-512 F, BW and VBMI, and AVX2 for the last group of eight; the caller has to have made
// sure of them.
int64_t FastTable3WideAvx512Row(const uint16_t* const positions[3], const uint32_t* byteNodes,
                                uint32_t mask, int32_t outputBits, uint32_t abSwitch,
                                const uint8_t* in, int64_t inPixel, const int64_t inOffsets[3],
                                uint8_t* out, int32_t outputChannels, int64_t count) {
    return WideRow<kVectorAvx512Vbmi>(positions, byteNodes, mask, outputBits, abSwitch, in, inPixel,
                                      inOffsets, out, outputChannels, count);
}

} // namespace kro

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
