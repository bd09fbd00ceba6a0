// The tetrahedral step shared by every kind-3 path. The four vertices of the cell's
// tetrahedron are the base node, base + first, base + second and the far corner base + 1123;
// their weights are full - fmax, fmax - fmid, fmid - fmin and fmin of the sorted fractions, so
// they sum to `full`. Ties may pick either tetrahedron: the vertex they differ in has weight 0.
#ifndef KRO311_TRANSFORM_FASTTABLES_FAST_TABLE3_KERNEL_H
#define KRO311_TRANSFORM_FASTTABLES_FAST_TABLE3_KERNEL_H

#include <algorithm>
#include <cstdint>

namespace kro::fast3 {

constexpr uint32_t kStride1 = 33;
constexpr uint32_t kStride2 = 33 * 33;
constexpr uint32_t kFarCorner = 1 + kStride1 + kStride2;
constexpr uint32_t kAxisOffset[3] = {1, kStride1, kStride2};
// The wide path's 16-bit positions: grid interval << kWideFractionBits | fraction, the 32
// intervals of an axis filling the 16 bits.
constexpr int kWideFractionBits = 11;
constexpr uint32_t kWideFull = 1u << kWideFractionBits;
constexpr uint32_t kWideFractionMask = kWideFull - 1;
static_assert((kStride1 - 1) * kWideFull == 1u << 16);

struct Tetrahedron {
    uint32_t base;
    uint32_t first;  // offset of the second vertex
    uint32_t second; // offset of the third vertex
    uint32_t weight[4];
};

// Larger and smaller of two, by masks: noisy images make the comparisons unpredictable, so a
// branch here would be mispredicted half the time.
inline uint32_t Larger(uint32_t a, uint32_t b) {
    return a ^ ((a ^ b) & -uint32_t(a < b));
}
inline uint32_t Smaller(uint32_t a, uint32_t b) {
    return a ^ ((a ^ b) & -uint32_t(b < a));
}

// Sort keys: fraction << 16 | grid offset of the fraction's axis. Keys differ in their axis
// offsets, so the three are distinct.
inline uint32_t SortKey(uint32_t fraction, uint32_t axisOffset) {
    return fraction << 16 | axisOffset;
}

// The tetrahedron from the three sort keys; `full` (at most 2048) is the weight sum.
inline Tetrahedron LocateByKeys(uint32_t base, uint32_t k0, uint32_t k1, uint32_t k2,
                                uint32_t full) {
    const uint32_t high = Larger(Larger(k0, k1), k2);
    const uint32_t low = Smaller(Smaller(k0, k1), k2);
    const uint32_t middle = k0 ^ k1 ^ k2 ^ high ^ low;
    const uint32_t fHigh = high >> 16;
    const uint32_t fMiddle = middle >> 16;
    const uint32_t fLow = low >> 16;
    const uint32_t first = high & 0xffff;
    return {base,
            first,
            first + (middle & 0xffff),
            {full - fHigh, fHigh - fMiddle, fMiddle - fLow, fLow}};
}

// Fractions of axes 0, 1, 2 (each below `full`) at the cell of `base`.
inline Tetrahedron Locate(uint32_t base, uint32_t f0, uint32_t f1, uint32_t f2, uint32_t full) {
    return LocateByKeys(base, SortKey(f0, 1), SortKey(f1, kStride1), SortKey(f2, kStride2), full);
}

// Axis step entry of one 8-bit input value: grid offset of its cell in the high word, its sort
// key in the low word.
inline uint64_t AxisStep(uint32_t position, uint32_t axisOffset) {
    return uint64_t{(position >> 5) * axisOffset} << 32 | SortKey(position & 31, axisOffset);
}

// The tetrahedron of one 8-bit colour from the axis step tables.
inline Tetrahedron Locate8(const uint64_t* const steps[3], uint8_t c0, uint8_t c1, uint8_t c2) {
    const uint64_t s0 = steps[0][c0];
    const uint64_t s1 = steps[1][c1];
    const uint64_t s2 = steps[2][c2];
    const auto base = static_cast<uint32_t>((s0 >> 32) + (s1 >> 32) + (s2 >> 32));
    return LocateByKeys(base, static_cast<uint32_t>(s0), static_cast<uint32_t>(s1),
                        static_cast<uint32_t>(s2), 32);
}

// Planes 0..3 of the packed nodes weighted and summed in 16-bit lanes, with the rounding term
// 16 in every lane: (sum >> (16 k + 5)) is plane k's interpolated value.
inline uint64_t Blend(const uint64_t* nodes, const Tetrahedron& t) {
    constexpr uint64_t kRounding = 0x0010001000100010;
    const uint64_t* at = nodes + t.base;
    return t.weight[0] * at[0] + t.weight[1] * at[t.first] + t.weight[2] * at[t.second] +
           t.weight[3] * at[kFarCorner] + kRounding;
}

inline uint32_t Lane(uint64_t sum, int plane) {
    return static_cast<uint32_t>(sum >> (16 * plane)) & 0xffff;
}

// One plane of unpacked nodes, bytes or 9-bit words, through the weight rows: (sum + 16) >> 5.
template <class Node>
inline uint32_t BlendPlane(const Node* plane, const uint16_t* const* rows, const Tetrahedron& t) {
    const Node* at = plane + t.base;
    return (rows[t.weight[0]][at[0]] + rows[t.weight[1]][at[t.first]] +
            rows[t.weight[2]][at[t.second]] + rows[t.weight[3]][at[kFarCorner]] + 16u) >>
           5;
}

} // namespace kro::fast3

#endif
