// The pieces the wide (9- to 16-bit) table kernels share eight pixels at a time (AVX2): reading
// the samples of eight pixels, summing weight x node byte per plane for pairs of vertices, and
// storing the scaled sums as 16-bit samples or bytes.
#ifndef KRO311_TRANSFORM_VECTOR_VECTOR_WIDE_EIGHT_H
#define KRO311_TRANSFORM_VECTOR_VECTOR_WIDE_EIGHT_H

#include <immintrin.h>

#include <cstdint>

#include "kro311/transform/vector/vector_pixel_store.h"
#include "platform/vector_targets.h"

namespace kro::vector_wide {

// The samples of eight pixels, 32-bit lanes, pixels 0..7; `Inputs` is 3 or 4.
template <int Inputs> struct EightSamples { __m256i s[Inputs]; };

// Pixels 6 to 8 bytes wide are read with four 16-byte loads, the last reaching up to four bytes
// into the pixel after the group; other widths are gathered, each sample's four bytes reaching
// two bytes past it.
template <int Inputs> struct EightLoader {
    bool plain;
    int64_t inPixel;
    int64_t inOffsets[Inputs];
    __m256i pairsLow, pairsHigh; // shuffles for the plain loads
    __m256i pixelOffsets;        // gathers for the other widths
    __m256i sampleMask;
};

// Byte shuffles that take samples out of the 128-bit halves holding two pixels each (pixels 0, 1
// | 4, 5 and 2, 3 | 6, 7): per half, the samples at byte offsets `a` and `b` (-1: none) of both
// pixels, zero-extended to 32 bits.
KRO_AVX2 inline __m256i PairShuffle(int64_t inPixel, int64_t a, int64_t b) {
    alignas(32) int8_t control[32];
    for (int half = 0; half < 2; ++half) {
        for (int slot = 0; slot < 4; ++slot) {
            const int64_t offset = slot < 2 ? a : b;
            int8_t* at = control + 16 * half + 4 * slot;
            const int64_t byte = offset < 0 ? -1 : (slot & 1) * inPixel + offset;
            at[0] = static_cast<int8_t>(byte);
            at[1] = static_cast<int8_t>(offset < 0 ? -1 : byte + 1);
            at[2] = at[3] = -1;
        }
    }
    return _mm256_load_si256(reinterpret_cast<const __m256i*>(control));
}

// For sample offsets inside the pixel (each offset + 2 <= inPixel).
template <int Inputs>
KRO_AVX2 EightLoader<Inputs> MakeEightLoader(int64_t inPixel, const int64_t (&inOffsets)[Inputs],
                                             uint32_t mask) {
    EightLoader<Inputs> loader;
    loader.plain = inPixel >= 6 && inPixel <= 8;
    loader.inPixel = inPixel;
    for (int k = 0; k < Inputs; ++k)
        loader.inOffsets[k] = inOffsets[k];
    loader.pairsLow = PairShuffle(inPixel, inOffsets[0], inOffsets[1]);
    loader.pairsHigh = PairShuffle(inPixel, inOffsets[2], Inputs == 4 ? inOffsets[Inputs - 1] : -1);
    loader.pixelOffsets = _mm256_mullo_epi32(_mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7),
                                             _mm256_set1_epi32(static_cast<int>(inPixel)));
    loader.sampleMask = _mm256_set1_epi32(static_cast<int>(mask));
    return loader;
}

template <int Inputs>
KRO_AVX2 inline EightSamples<Inputs> LoadEight(const EightLoader<Inputs>& loader,
                                               const uint8_t* at) {
    EightSamples<Inputs> e;
    if (loader.plain) {
        const int64_t p = loader.inPixel;
        const auto pair = [&](int first) {
            return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + first * p));
        };
        const __m256i a = _mm256_set_m128i(pair(4), pair(0));
        const __m256i b = _mm256_set_m128i(pair(6), pair(2));
        const __m256i aLow = _mm256_shuffle_epi8(a, loader.pairsLow);
        const __m256i bLow = _mm256_shuffle_epi8(b, loader.pairsLow);
        const __m256i aHigh = _mm256_shuffle_epi8(a, loader.pairsHigh);
        const __m256i bHigh = _mm256_shuffle_epi8(b, loader.pairsHigh);
        e.s[0] = _mm256_unpacklo_epi64(aLow, bLow);
        e.s[1] = _mm256_unpackhi_epi64(aLow, bLow);
        e.s[2] = _mm256_unpacklo_epi64(aHigh, bHigh);
        if constexpr (Inputs == 4) e.s[3] = _mm256_unpackhi_epi64(aHigh, bHigh);
    } else {
        for (int k = 0; k < Inputs; ++k)
            e.s[k] = _mm256_i32gather_epi32(reinterpret_cast<const int*>(at + loader.inOffsets[k]),
                                            loader.pixelOffsets, 1);
    }
    for (auto& s : e.s)
        s = _mm256_and_si256(s, loader.sampleMask);
    return e;
}

// Sum over a pair of vertices of weight x node, per plane: the two vertices' bytes of a plane
// side by side in 16-bit words, multiplied and added by madd with the two weights (each at most
// 4096). `sums[q]` holds pixel q of each 128-bit half, planes 0..3 in its 32-bit lanes.
KRO_AVX2 inline void AddPairEight(__m256i nodeA, __m256i nodeB, __m256i weightA, __m256i weightB,
                                  __m256i sums[4]) {
    const __m256i weights = _mm256_or_si256(weightA, _mm256_slli_epi32(weightB, 16));
    const __m256i low = _mm256_unpacklo_epi8(nodeA, nodeB);
    const __m256i high = _mm256_unpackhi_epi8(nodeA, nodeB);
    const __m256i zero = _mm256_setzero_si256();
    sums[0] = _mm256_add_epi32(sums[0], _mm256_madd_epi16(_mm256_unpacklo_epi8(low, zero),
                                                          _mm256_shuffle_epi32(weights, 0x00)));
    sums[1] = _mm256_add_epi32(sums[1], _mm256_madd_epi16(_mm256_unpackhi_epi8(low, zero),
                                                          _mm256_shuffle_epi32(weights, 0x55)));
    sums[2] = _mm256_add_epi32(sums[2], _mm256_madd_epi16(_mm256_unpacklo_epi8(high, zero),
                                                          _mm256_shuffle_epi32(weights, 0xAA)));
    sums[3] = _mm256_add_epi32(sums[3], _mm256_madd_epi16(_mm256_unpackhi_epi8(high, zero),
                                                          _mm256_shuffle_epi32(weights, 0xFF)));
}

// Planes 0..3 of eight pixels: 16-bit words in pixel order, pixels 0..3 in `first` and 4..7 in
// `second`.
struct EightResults {
    __m256i first, second;
};

// (257 x sum) >> shift of the sums of AddPairEight; they stay below 2^31 (4096 x 255 x 257).
KRO_AVX2 inline EightResults ScaleEight(__m256i sums[4], __m128i shift) {
    for (int q = 0; q < 4; ++q)
        sums[q] = _mm256_srl_epi32(_mm256_add_epi32(_mm256_slli_epi32(sums[q], 8), sums[q]), shift);
    // Per half: pixels 0, 1 (4, 5) and 2, 3 (6, 7).
    const __m256i pairs01 = _mm256_packus_epi32(sums[0], sums[1]);
    const __m256i pairs23 = _mm256_packus_epi32(sums[2], sums[3]);
    return {_mm256_permute2x128_si256(pairs01, pairs23, 0x20),
            _mm256_permute2x128_si256(pairs01, pairs23, 0x31)};
}

// Eight pixels of `Channels` (3 or 4) samples, 16-bit (`Words`) or bytes; `abSwitch` is
// exclusive-ored into samples 1 and 2.
template <int Channels, bool Words>
KRO_AVX2 void StoreEightResults(uint8_t* to, const EightResults& r, uint32_t abSwitch) {
    if constexpr (Words) {
        const __m256i flip = _mm256_set1_epi64x(
            static_cast<long long>(uint64_t{abSwitch} << 16 | uint64_t{abSwitch} << 32));
        const __m256i first = _mm256_xor_si256(r.first, flip);
        const __m256i second = _mm256_xor_si256(r.second, flip);
        if constexpr (Channels == 4) {
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(to), first);
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(to + 32), second);
        } else {
            // Drops the fourth word of each pixel: twelve bytes a 128-bit half.
            const __m256i pack =
                _mm256_setr_epi8(0, 1, 2, 3, 4, 5, 8, 9, 10, 11, 12, 13, -1, -1, -1, -1, 0, 1, 2, 3,
                                 4, 5, 8, 9, 10, 11, 12, 13, -1, -1, -1, -1);
            vector_store::StoreTwelves(to, _mm256_shuffle_epi8(first, pack));
            vector_store::StoreTwelves(to + 24, _mm256_shuffle_epi8(second, pack));
        }
    } else {
        // Bytes: the words (at most 255) narrowed, pixels 0..3 then 4..7.
        const __m256i bytes =
            _mm256_permute4x64_epi64(_mm256_packus_epi16(r.first, r.second), 0xD8);
        const __m256i flip = _mm256_set1_epi32(static_cast<int>(abSwitch << 8 | abSwitch << 16));
        vector_store::StoreEight<Channels>(to, _mm256_xor_si256(bytes, flip));
    }
}

// Whether all eight pixels repeat the last pixel before them (`last`: its samples in every
// lane), which then becomes the group's last pixel.
template <int Inputs>
KRO_AVX2 inline bool RepeatsLast(const EightSamples<Inputs>& e, __m256i (&last)[Inputs]) {
    __m256i same = _mm256_set1_epi32(-1);
    for (int k = 0; k < Inputs; ++k) {
        same = _mm256_and_si256(same, _mm256_cmpeq_epi32(e.s[k], last[k]));
        last[k] = _mm256_permutevar8x32_epi32(e.s[k], _mm256_set1_epi32(7));
    }
    return _mm256_movemask_epi8(same) == -1;
}

// The one choice of a kernel's form: three or four output channels, of 16-bit samples (`words`)
// or bytes. `run` is a template lambda over <Channels, Words>; another channel count runs
// nothing (0 pixels).
template <class Run> int64_t RunForOutputForm(int32_t outputChannels, bool words, Run&& run) {
    if (outputChannels == 3)
        return words ? run.template operator()<3, true>() : run.template operator()<3, false>();
    if (outputChannels == 4)
        return words ? run.template operator()<4, true>() : run.template operator()<4, false>();
    return 0;
}

} // namespace kro::vector_wide

#endif
