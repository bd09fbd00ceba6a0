// The AVX-512 form of the three-input byte kernels: sixteen pixels at a time, the axis tables
// looked up in registers by byte permutes, so that only the nodes are gathered from memory.
// Same arithmetic as the portable kernel, bit for bit.

#include "platform/vector_targets.h"
// The intrinsics' headers raise warnings of their own (vector_targets.h).
KRO_AVX512_WARNINGS_OFF
#include <immintrin.h>

#include <algorithm>
#include <cstdint>

#include "kro311/transform/fasttables/fast_table3_kernel.h"
#include "kro311/transform/fasttables/fast_table3_vectors.h"

namespace kro {

namespace {

// The bytes of each 32-bit lane that hold axis 0, 1 and 2.
constexpr __mmask64 kAxisBytes[3] = {0x1111111111111111ull, 0x2222222222222222ull,
                                     0x4444444444444444ull};

// One byte table of 256 entries per axis, as four 64-byte registers.
struct AxisTables {
    __m512i part[3][4];
};

KRO_AVX512_VBMI inline AxisTables LoadAxisTables(const uint8_t (&tables)[3][256]) {
    AxisTables t;
    for (int axis = 0; axis < 3; ++axis) {
        for (int k = 0; k < 4; ++k)
            t.part[axis][k] = _mm512_load_si512(tables[axis] + 64 * k);
    }
    return t;
}

// Byte k (0..2) of every lane replaced by table k's entry for it; byte 3 (zero) stays. Each
// permute reads 128 entries: the lower ones serve bytes below 128, the upper ones the rest.
KRO_AVX512_VBMI inline __m512i LookUp(__m512i colors, __mmask64 upper, const AxisTables& t) {
    __m512i r = colors;
    for (int axis = 0; axis < 3; ++axis) {
        r = _mm512_mask2_permutex2var_epi8(t.part[axis][0], r, kAxisBytes[axis] & ~upper,
                                           t.part[axis][1]);
        r = _mm512_mask2_permutex2var_epi8(t.part[axis][2], r, kAxisBytes[axis] & upper,
                                           t.part[axis][3]);
    }
    return r;
}

// Fraction in the low half and in the high half of each lane, from a sort key.
KRO_AVX512_VBMI inline __m512i BothHalves(__m512i key) {
    // (key & 0xffff0000) | (key >> 16)
    return _mm512_ternarylogic_epi32(key, _mm512_set1_epi32(static_cast<int>(0xffff0000u)),
                                     _mm512_srli_epi32(key, 16), 0xEA);
}

// The fraction in byte 2 of `placed` with the axis's grid offset below it.
KRO_AVX512_VBMI inline __m512i SortKey(__m512i placed, uint32_t axisOffset) {
    return _mm512_ternarylogic_epi32(placed, _mm512_set1_epi32(0x00ff0000),
                                     _mm512_set1_epi32(static_cast<int>(axisOffset)), 0xEA);
}

// Sixteen colours (bytes 0..2 of each lane, byte 3 zero) to planes 0..3 in the four bytes of
// each lane.
KRO_AVX512_VBMI inline __m512i SixteenPixels(const AxisTables& cells, const AxisTables& fractions,
                                             const int* nodes, __m512i colors) {
    const __mmask64 upper = _mm512_movepi8_mask(colors);
    const __m512i cell = LookUp(colors, upper, cells);
    const __m512i fraction = LookUp(colors, upper, fractions);
    // c0 + 33 c1 + 1089 c2: (c0 + 33 c1, 33 c2) in 16-bit halves, then summed with (1, 33).
    const __m512i base = _mm512_madd_epi16(
        _mm512_maddubs_epi16(cell, _mm512_set1_epi32(0x00212101)), _mm512_set1_epi32(0x00210001));
    // Sort keys, fraction << 16 | grid offset of the axis (as the portable kernel's).
    const __m512i k0 = SortKey(_mm512_slli_epi32(fraction, 16), 1);
    const __m512i k1 = SortKey(_mm512_slli_epi32(fraction, 8), fast3::kStride1);
    const __m512i k2 = SortKey(fraction, fast3::kStride2);
    const __m512i high = _mm512_max_epu32(_mm512_max_epu32(k0, k1), k2);
    const __m512i low = _mm512_min_epu32(_mm512_min_epu32(k0, k1), k2);
    const __m512i middle =
        _mm512_ternarylogic_epi32(_mm512_ternarylogic_epi32(k0, k1, k2, 0x96), high, low, 0x96);
    const __m512i lowHalf = _mm512_set1_epi32(0xffff);
    const __m512i v1 = _mm512_add_epi32(base, _mm512_and_si512(high, lowHalf));
    const __m512i v2 = _mm512_add_epi32(v1, _mm512_and_si512(middle, lowHalf));
    const __m512i v3 = _mm512_add_epi32(base, _mm512_set1_epi32(fast3::kFarCorner));
    // Weights in both 16-bit halves, against planes 0, 2 and 1, 3.
    const __m512i h = BothHalves(high), m = BothHalves(middle), l = BothHalves(low);
    const __m512i weight[4] = {_mm512_sub_epi32(_mm512_set1_epi32(0x00200020), h),
                               _mm512_sub_epi32(h, m), _mm512_sub_epi32(m, l), l};
    const __m512i vertex[4] = {base, v1, v2, v3};
    const __m512i evenBytes = _mm512_set1_epi32(0x00ff00ff);
    __m512i even = _mm512_set1_epi16(16), odd = even;
    for (int i = 0; i < 4; ++i) {
        const __m512i node = _mm512_i32gather_epi32(vertex[i], nodes, 4);
        even = _mm512_add_epi16(even,
                                _mm512_mullo_epi16(_mm512_and_si512(node, evenBytes), weight[i]));
        odd = _mm512_add_epi16(
            odd,
            _mm512_mullo_epi16(_mm512_and_si512(_mm512_srli_epi32(node, 8), evenBytes), weight[i]));
    }
    // Each plane's sum is below 8192: (odd >> 5) << 8 is (odd << 3) & 0xff00.
    return _mm512_ternarylogic_epi32(_mm512_slli_epi16(odd, 3),
                                     _mm512_set1_epi32(static_cast<int>(0xff00ff00u)),
                                     _mm512_srli_epi16(even, 5), 0xEA);
}

// The first `n` (48 or 64) bytes of a register.
inline __mmask64 LowBytes(int64_t n) {
    return n >= 64 ? ~0ull : (1ull << n) - 1;
}

// Per lane, the mask of lanes up to and including it.
KRO_AVX512_VBMI inline __m512i LanesSoFar() {
    alignas(64) int32_t masks[16];
    for (int i = 0; i < 16; ++i)
        masks[i] = static_cast<int32_t>((2u << i) - 1);
    return _mm512_load_si512(masks);
}

// Chunks of groups of sixteen, as the AVX2 form: the colours that differ from their predecessor
// are packed together, computed sixteen at a time, and every pixel takes its colour's result.
// A chunk is read whole before any of it is written.
template <int Channels>
KRO_AVX512_VBMI int64_t RunAvx512(const FastTable3VectorSteps& steps, const uint32_t* byteNodes,
                                  const uint8_t* in, int64_t inPixel, const int64_t inOffsets[3],
                                  uint8_t* out, uint32_t abSwitch, int64_t count) {
    const AxisTables cells = LoadAxisTables(steps.cell);
    const AxisTables fractions = LoadAxisTables(steps.fraction);
    const auto* nodes = reinterpret_cast<const int*>(byteNodes);
    const __m512i flip = _mm512_set1_epi32(static_cast<int>(abSwitch));
    alignas(64) uint8_t gather[64];
    for (int p = 0; p < 16; ++p) {
        for (int k = 0; k < 4; ++k)
            gather[4 * p + k] = static_cast<uint8_t>(k < 3 ? p * inPixel + inOffsets[k] : 0);
    }
    const __m512i gatherBytes = _mm512_load_si512(gather);
    const __mmask64 inputBytes = LowBytes(16 * inPixel);
    alignas(64) uint8_t pack[64];
    for (int j = 0; j < 64; ++j)
        pack[j] = static_cast<uint8_t>(Channels == 4 ? j : 4 * (j / 3) + j % 3);
    const __m512i packBytes = _mm512_load_si512(pack);
    const __mmask64 outputBytes = LowBytes(16 * Channels);
    const __m512i soFarMasks = LanesSoFar();

    constexpr int kChunkGroups = 8;
    // Slot 0: the previous chunk's last colour and result; then the changed colours, with room
    // for the last sixteen computed beyond them. Unused colour slots stay valid colours.
    constexpr int kSlots = 1 + 16 * kChunkGroups + 16;
    alignas(64) uint32_t colors[kSlots] = {};
    alignas(64) uint32_t results[kSlots] = {};
    int32_t windowStart[kChunkGroups];
    __m512i resultLanes[kChunkGroups];
    const int64_t groups = count / 16;
    __m512i last = _mm512_set1_epi32(-1); // no 24-bit colour: the first pixel always changes
    for (int64_t first = 0; first < groups; first += kChunkGroups) {
        const int chunk = static_cast<int>(std::min<int64_t>(kChunkGroups, groups - first));
        int changed = 1;
        for (int j = 0; j < chunk; ++j) {
            // Masked loads are slow: a whole register is read wherever the row goes on beyond
            // it, only the row's last group is read to its last byte.
            const uint8_t* at = in + 16 * inPixel * (first + j);
            const __m512i raw = first + j + 1 < groups || inPixel == 4
                                    ? _mm512_loadu_si512(at)
                                    : _mm512_maskz_loadu_epi8(inputBytes, at);
            const __m512i pixels =
                _mm512_maskz_permutexvar_epi8(0x7777777777777777ull, gatherBytes, raw);
            const __m512i previous = _mm512_alignr_epi32(pixels, last, 15);
            const __mmask16 changes = _mm512_cmpneq_epi32_mask(pixels, previous);
            _mm512_storeu_si512(colors + changed, _mm512_maskz_compress_epi32(changes, pixels));
            const int lane0 = changes & 1;
            const __m512i soFar =
                _mm512_popcnt_epi32(_mm512_and_si512(_mm512_set1_epi32(changes), soFarMasks));
            resultLanes[j] = _mm512_sub_epi32(soFar, _mm512_set1_epi32(lane0));
            windowStart[j] = changed - 1 + lane0;
            changed += __builtin_popcount(changes);
            last = pixels;
        }
        for (int k = 1; k < changed; k += 16) {
            const __m512i pixels = _mm512_loadu_si512(colors + k);
            _mm512_storeu_si512(
                results + k,
                _mm512_xor_si512(SixteenPixels(cells, fractions, nodes, pixels), flip));
        }
        for (int j = 0; j < chunk; ++j) {
            const __m512i window = _mm512_loadu_si512(results + windowStart[j]);
            const __m512i result = _mm512_permutexvar_epi32(resultLanes[j], window);
            uint8_t* to = out + Channels * 16 * (first + j);
            if constexpr (Channels == 4) {
                _mm512_storeu_si512(to, result);
            } else {
                // A whole register written spills into the next group's output, written later;
                // the chunk's last group must not touch what follows (the next chunk's input,
                // in place, or what lies past the row).
                const __m512i packed = _mm512_permutexvar_epi8(packBytes, result);
                if (j + 1 < chunk) {
                    _mm512_storeu_si512(to, packed);
                } else {
                    _mm512_mask_storeu_epi8(to, outputBytes, packed);
                }
            }
        }
        results[0] = results[changed - 1];
    }
    return groups * 16;
}

} // namespace

int64_t FastTable3ByteRowAvx512Vbmi(const FastTable3VectorSteps& steps, const uint32_t* byteNodes,
                                    const uint8_t* in, int64_t inPixel, const int64_t inOffsets[3],
                                    uint8_t* out, int32_t outputChannels, uint32_t abSwitch,
                                    int64_t count) {
    if (!FastTable3VectorRowServes(byteNodes, inPixel, inOffsets, outputChannels)) return 0;
    // The leading sixteens here, what they leave of eights in the AVX2 form.
    const int64_t done =
        outputChannels == 4
            ? RunAvx512<4>(steps, byteNodes, in, inPixel, inOffsets, out, abSwitch, count)
            : RunAvx512<3>(steps, byteNodes, in, inPixel, inOffsets, out, abSwitch, count);
    return done + FastTable3ByteRowAvx2(steps, byteNodes, in + done * inPixel, inPixel, inOffsets,
                                        out + done * outputChannels, outputChannels, abSwitch,
                                        count - done);
}

} // namespace kro
KRO_AVX512_WARNINGS_ON
