// The AVX-512 form of the four-input byte kernels: sixteen pixels at a time, with the gathers,
// the sorting network and the 16-bit sums of the AVX2 form at twice its width, and its repeat
// detection. It needs the foundation and byte-word instructions only (no byte permutes). Same
// arithmetic as the portable kernel, bit for bit.

#include "platform/vector_targets.h"
// The intrinsics' headers raise warnings of their own (vector_targets.h).
KRO_AVX512_WARNINGS_OFF
#include <immintrin.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "kro311/transform/fasttables/fast_table4_vectors.h"

namespace kro {

namespace {

KRO_AVX512 inline void Simplex4SortPair(__m512i& a, __m512i& b) {
    const __m512i high = _mm512_max_epu32(a, b);
    b = _mm512_min_epu32(a, b);
    a = high;
}

// Fraction << 16 | axis stride, sorted to order the axes.
KRO_AVX512 inline __m512i Simplex4SortKey(__m512i step, int stride) {
    return _mm512_or_si512(
        _mm512_slli_epi32(_mm512_and_si512(step, _mm512_set1_epi32(kFast4StepFractionMask)), 16),
        _mm512_set1_epi32(stride));
}

// A weight in both 16-bit halves of each lane, against planes 0, 2 and 1, 3.
KRO_AVX512 inline __m512i Simplex4BothHalves(__m512i w) {
    return _mm512_or_si512(w, _mm512_slli_epi32(w, 16));
}

struct Simplex4Steps {
    const int* axis[4];
    const int* nodes;
};

// Sixteen pixels (one a lane): the simplex step of each, planes 0..3 as the four bytes of a lane.
KRO_AVX512 inline __m512i Simplex4Sixteen(const Simplex4Steps& t, __m512i pixels) {
    const __m512i byteMask = _mm512_set1_epi32(0xFF);
    const __m512i a1 = _mm512_i32gather_epi32(_mm512_and_si512(pixels, byteMask), t.axis[0], 4);
    const __m512i a2 = _mm512_i32gather_epi32(
        _mm512_and_si512(_mm512_srli_epi32(pixels, 8), byteMask), t.axis[1], 4);
    const __m512i a3 = _mm512_i32gather_epi32(
        _mm512_and_si512(_mm512_srli_epi32(pixels, 16), byteMask), t.axis[2], 4);
    const __m512i a4 = _mm512_i32gather_epi32(_mm512_srli_epi32(pixels, 24), t.axis[3], 4);
    constexpr int shift = kFast4StepFractionBits;
    const __m512i base = _mm512_add_epi32(
        _mm512_add_epi32(_mm512_srli_epi32(a1, shift), _mm512_srli_epi32(a2, shift)),
        _mm512_add_epi32(_mm512_srli_epi32(a3, shift), _mm512_srli_epi32(a4, shift)));
    __m512i k1 = Simplex4SortKey(a1, 1), k2 = Simplex4SortKey(a2, 17),
            k3 = Simplex4SortKey(a3, 289), k4 = Simplex4SortKey(a4, 4913);
    Simplex4SortPair(k1, k2);
    Simplex4SortPair(k3, k4);
    Simplex4SortPair(k1, k3);
    Simplex4SortPair(k2, k4);
    Simplex4SortPair(k2, k3);
    const __m512i lowHalf = _mm512_set1_epi32(0xFFFF);
    const __m512i v1 = _mm512_add_epi32(base, _mm512_and_si512(k1, lowHalf));
    const __m512i v2 = _mm512_add_epi32(v1, _mm512_and_si512(k2, lowHalf));
    const __m512i v3 = _mm512_add_epi32(v2, _mm512_and_si512(k3, lowHalf));
    const __m512i v4 = _mm512_add_epi32(base, _mm512_set1_epi32(kFast4FarCorner));
    const __m512i fa = _mm512_srli_epi32(k1, 16), fb = _mm512_srli_epi32(k2, 16);
    const __m512i fc = _mm512_srli_epi32(k3, 16), fd = _mm512_srli_epi32(k4, 16);
    // The weights as bytes in pairs of vertices (w0, w1), (w2, w3), (w4, 0), each pair twice a
    // lane: node bytes of two vertices interleaved meet them in one multiply-add per plane.
    const __m512i w0 = _mm512_sub_epi32(_mm512_set1_epi32(16), fa);
    const __m512i pair01 =
        Simplex4BothHalves(_mm512_or_si512(w0, _mm512_slli_epi32(_mm512_sub_epi32(fa, fb), 8)));
    const __m512i pair23 = Simplex4BothHalves(
        _mm512_or_si512(_mm512_sub_epi32(fb, fc), _mm512_slli_epi32(_mm512_sub_epi32(fc, fd), 8)));
    const __m512i pair4 = Simplex4BothHalves(fd);
    const __m512i n0 = _mm512_i32gather_epi32(base, t.nodes, 4);
    const __m512i n1 = _mm512_i32gather_epi32(v1, t.nodes, 4);
    const __m512i n2 = _mm512_i32gather_epi32(v2, t.nodes, 4);
    const __m512i n3 = _mm512_i32gather_epi32(v3, t.nodes, 4);
    const __m512i n4 = _mm512_i32gather_epi32(v4, t.nodes, 4);
    const __m512i zero = _mm512_setzero_si512();
    // Per 128-bit lane, pixels 0 and 1 (low) and 2 and 3 (high), planes as 16-bit sums.
    const __m512i rounding = _mm512_set1_epi16(8);
    __m512i low = _mm512_add_epi16(
        _mm512_add_epi16(_mm512_maddubs_epi16(_mm512_unpacklo_epi8(n0, n1),
                                              _mm512_unpacklo_epi32(pair01, pair01)),
                         _mm512_maddubs_epi16(_mm512_unpacklo_epi8(n2, n3),
                                              _mm512_unpacklo_epi32(pair23, pair23))),
        _mm512_add_epi16(_mm512_maddubs_epi16(_mm512_unpacklo_epi8(n4, zero),
                                              _mm512_unpacklo_epi32(pair4, pair4)),
                         rounding));
    __m512i high = _mm512_add_epi16(
        _mm512_add_epi16(_mm512_maddubs_epi16(_mm512_unpackhi_epi8(n0, n1),
                                              _mm512_unpackhi_epi32(pair01, pair01)),
                         _mm512_maddubs_epi16(_mm512_unpackhi_epi8(n2, n3),
                                              _mm512_unpackhi_epi32(pair23, pair23))),
        _mm512_add_epi16(_mm512_maddubs_epi16(_mm512_unpackhi_epi8(n4, zero),
                                              _mm512_unpackhi_epi32(pair4, pair4)),
                         rounding));
    // Each sum is at most 16 x 255 + 8: the bytes of (sum >> 4), pixels back in order.
    low = _mm512_srli_epi16(low, 4);
    high = _mm512_srli_epi16(high, 4);
    return _mm512_packus_epi16(low, high);
}

// Per lane, how many lanes up to and including it are set in `mask`.
KRO_AVX512 inline __m512i Simplex4LanesSoFar(__mmask16 mask) {
    const __m512i zero = _mm512_setzero_si512();
    __m512i sum = _mm512_maskz_set1_epi32(mask, 1);
    sum = _mm512_add_epi32(sum, _mm512_alignr_epi32(sum, zero, 15));
    sum = _mm512_add_epi32(sum, _mm512_alignr_epi32(sum, zero, 14));
    sum = _mm512_add_epi32(sum, _mm512_alignr_epi32(sum, zero, 12));
    return _mm512_add_epi32(sum, _mm512_alignr_epi32(sum, zero, 8));
}

// Sixteen results to sixteen pixels of `Channels` bytes. Three-byte pixels: a whole register
// written spills 16 bytes into what follows; `last` stores only the 48 bytes.
template <int Channels>
KRO_AVX512 inline void Simplex4StoreSixteen(uint8_t* to, __m512i result, bool last) {
    if constexpr (Channels == 4) {
        _mm512_storeu_si512(to, result);
    } else {
        const __m512i threes = _mm512_shuffle_epi8(
            result, _mm512_broadcast_i32x4(
                        _mm_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1)));
        const __m512i packed = _mm512_permutexvar_epi32(
            _mm512_setr_epi32(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, 15, 15, 15, 15), threes);
        if (last)
            _mm512_mask_storeu_epi32(to, 0x0FFF, packed);
        else
            _mm512_storeu_si512(to, packed);
    }
}

// Chunks of groups of sixteen, as the AVX2 form: the colours that differ from their predecessor
// are packed together, computed sixteen at a time, and every pixel takes its colour's result.
// A chunk is read whole before any of it is written, so output that shrinks in place stays
// behind the input still to be read.
template <int Channels>
KRO_AVX512 int64_t RunSimplex4Avx512(const FastTable4& table, const uint8_t* in, uint8_t* out,
                                     int64_t count, uint32_t flip) {
    const int64_t groups = count / 16;
    if (groups == 0) return 0;
    Simplex4Steps steps{};
    for (int k = 0; k < 4; ++k)
        steps.axis[k] = reinterpret_cast<const int*>(table.axisSteps[k]);
    steps.nodes = reinterpret_cast<const int*>(table.byteNodes);
    const __m512i flipLanes = _mm512_set1_epi32(static_cast<int>(flip));
    constexpr int kChunkGroups = 8;
    // Slot 0: the previous chunk's last colour and result; then the changed colours, with room
    // for the last sixteen computed beyond them. Unused colour slots stay valid colours.
    constexpr int kSlots = 1 + 16 * kChunkGroups + 16;
    alignas(64) uint32_t colors[kSlots] = {};
    alignas(64) uint32_t results[kSlots] = {};
    int32_t windowStart[kChunkGroups];
    __m512i resultLanes[kChunkGroups];
    // No colour before the first pixel: any colour but the first pixel's.
    uint32_t first;
    std::memcpy(&first, in, sizeof first);
    __m512i last = _mm512_set1_epi32(static_cast<int>(~first));
    for (int64_t group = 0; group < groups; group += kChunkGroups) {
        const int chunk = static_cast<int>(std::min<int64_t>(kChunkGroups, groups - group));
        int changed = 1;
        for (int j = 0; j < chunk; ++j) {
            const __m512i pixels = _mm512_loadu_si512(in + 64 * (group + j));
            const __m512i previous = _mm512_alignr_epi32(pixels, last, 15);
            const __mmask16 changes = _mm512_cmpneq_epi32_mask(pixels, previous);
            _mm512_storeu_si512(colors + changed, _mm512_maskz_compress_epi32(changes, pixels));
            const int lane0 = changes & 1;
            resultLanes[j] =
                _mm512_sub_epi32(Simplex4LanesSoFar(changes), _mm512_set1_epi32(lane0));
            windowStart[j] = changed - 1 + lane0;
            changed += __builtin_popcount(changes);
            last = pixels;
        }
        for (int k = 1; k < changed; k += 16) {
            const __m512i pixels = _mm512_loadu_si512(colors + k);
            _mm512_storeu_si512(results + k,
                                _mm512_xor_si512(Simplex4Sixteen(steps, pixels), flipLanes));
        }
        for (int j = 0; j < chunk; ++j) {
            const __m512i window = _mm512_loadu_si512(results + windowStart[j]);
            Simplex4StoreSixteen<Channels>(out + Channels * 16 * (group + j),
                                           _mm512_permutexvar_epi32(resultLanes[j], window),
                                           j + 1 == chunk);
        }
        results[0] = results[changed - 1];
    }
    return groups * 16;
}

} // namespace

int64_t FastTable4ByteRowAvx512(const FastTable4& table, const uint8_t* in, uint8_t* out,
                                int64_t count, int32_t outputChannels, uint8_t labFlip) {
    if (table.byteNodes == nullptr || (outputChannels != 3 && outputChannels != 4)) return 0;
    const int64_t done =
        outputChannels == 4
            ? RunSimplex4Avx512<4>(table, in, out, count, 0)
            : RunSimplex4Avx512<3>(table, in, out, count, uint32_t{labFlip} * 0x00010100u);
    // What is left of eights goes through the AVX2 form.
    return done + FastTable4ByteRowAvx2(table, in + 4 * done, out + outputChannels * done,
                                        count - done, outputChannels, labFlip);
}

} // namespace kro
KRO_AVX512_WARNINGS_ON
