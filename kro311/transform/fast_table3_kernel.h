// The tetrahedral step shared by every kind-3 path. The four vertices of the cell's
// tetrahedron are the base node, base + first, base + second and the far corner base + 1123;
// their weights are full - fmax, fmax - fmid, fmid - fmin and fmin of the sorted fractions, so
// they sum to `full`. Ties may pick either tetrahedron: the vertex they differ in has weight 0.
#ifndef KRO311_TRANSFORM_FAST_TABLE3_KERNEL_H
#define KRO311_TRANSFORM_FAST_TABLE3_KERNEL_H

#include <algorithm>
#include <cstdint>

namespace kro::fast3 {

constexpr uint32_t kStride1 = 33;
constexpr uint32_t kStride2 = 33 * 33;
constexpr uint32_t kFarCorner = 1 + kStride1 + kStride2;

struct Tetrahedron {
    uint32_t base;
    uint32_t first;  // offset of the second vertex
    uint32_t second; // offset of the third vertex
    uint32_t weight[4];
};

// Fractions of axes 0, 1, 2 (each below `full`, which is at most 2048) at the cell of `base`.
inline Tetrahedron Locate(uint32_t base, uint32_t f0, uint32_t f1, uint32_t f2, uint32_t full) {
    // Sort the three fractions together with the offset of their axis, without branches.
    const uint32_t k0 = f0 << 16 | 1;
    const uint32_t k1 = f1 << 16 | kStride1;
    const uint32_t k2 = f2 << 16 | kStride2;
    const uint32_t high = std::max(std::max(k0, k1), k2);
    const uint32_t low = std::min(std::min(k0, k1), k2);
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

// The tetrahedron of one 8-bit colour from the axis step tables (grid offset << 5 | fraction).
inline Tetrahedron Locate8(const uint32_t* const steps[3], uint8_t c0, uint8_t c1, uint8_t c2) {
    const uint32_t s0 = steps[0][c0];
    const uint32_t s1 = steps[1][c1];
    const uint32_t s2 = steps[2][c2];
    return Locate((s0 >> 5) + (s1 >> 5) + (s2 >> 5), s0 & 31, s1 & 31, s2 & 31, 32);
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
