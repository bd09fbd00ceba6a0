// The simplex step of the four-input table, shared by its 8-bit kernels, its one-colour and
// table-mapping routines and its gamut warning. A grid position is one byte: cell in the top
// four bits, fraction (sixteenths of a step) in the low four.
#ifndef KRO311_TRANSFORM_FASTTABLES_FAST_TABLE4_SIMPLEX_H
#define KRO311_TRANSFORM_FASTTABLES_FAST_TABLE4_SIMPLEX_H

#include <algorithm>
#include <cstdint>

#include "kro311/transform/fasttables/fast_table4.h"

namespace kro::simplex4 {

// The five vertices of the simplex that holds a grid position, with their weights (sum 16).
// The fractions are sorted together with their axis strides, packed as fraction << 16 | stride,
// so equal fractions keep a fixed order; the vertex between tied axes gets weight 0 either way.
struct Simplex {
    uint32_t vertex[5];
    uint32_t weight[5];
};

inline void SortDescending(uint32_t& a, uint32_t& b) {
    const uint32_t high = std::max(a, b);
    b = std::min(a, b);
    a = high;
}

// From the four axis steps of a colour (grid offset of the cell << kFast4StepFractionBits |
// fraction 0 .. 16).
inline Simplex Locate(uint32_t a1, uint32_t a2, uint32_t a3, uint32_t a4) {
    constexpr int shift = kFast4StepFractionBits;
    constexpr uint32_t mask = kFast4StepFractionMask;
    const uint32_t base = (a1 >> shift) + (a2 >> shift) + (a3 >> shift) + (a4 >> shift);
    uint32_t k1 = ((a1 & mask) << 16) | 1;
    uint32_t k2 = ((a2 & mask) << 16) | 17;
    uint32_t k3 = ((a3 & mask) << 16) | 289;
    uint32_t k4 = ((a4 & mask) << 16) | 4913;
    SortDescending(k1, k2);
    SortDescending(k3, k4);
    SortDescending(k1, k3);
    SortDescending(k2, k4);
    SortDescending(k2, k3);
    const uint32_t fa = k1 >> 16, fb = k2 >> 16, fc = k3 >> 16, fd = k4 >> 16;
    Simplex s;
    s.vertex[0] = base;
    s.vertex[1] = base + (k1 & 0xFFFF);
    s.vertex[2] = s.vertex[1] + (k2 & 0xFFFF);
    s.vertex[3] = s.vertex[2] + (k3 & 0xFFFF);
    s.vertex[4] = base + kFast4FarCorner;
    s.weight[0] = 16 - fa;
    s.weight[1] = fa - fb;
    s.weight[2] = fb - fc;
    s.weight[3] = fc - fd;
    s.weight[4] = fd;
    return s;
}

// From the positions of the four axes, for inputs given as position-table indices.
inline Simplex LocateIndices(const FastTable4& table, uint32_t i1, uint32_t i2, uint32_t i3,
                             uint32_t i4) {
    const auto& a = table.axisSteps;
    return Locate(a[0][i1], a[1][i2], a[2][i3], a[3][i4]);
}

// The weighted sums of planes 0..3, one 16-bit field each (at most 16 x 511, so no field
// carries into the next): the products of the weight rows, formed by multiplication.
inline uint64_t SumPlanes(const FastTable4& table, const Simplex& s) {
    if (table.wordNodes != nullptr) {
        const uint64_t* nodes = table.wordNodes;
        uint64_t sum = 0;
        for (int i = 0; i < 5; ++i)
            sum += nodes[s.vertex[i]] * s.weight[i];
        return sum;
    }
    const uint32_t* nodes = table.byteNodes;
    uint32_t even = 0, odd = 0; // planes 0, 2 and 1, 3
    for (int i = 0; i < 5; ++i) {
        const uint32_t node = nodes[s.vertex[i]];
        even += (node & 0x00FF00FF) * s.weight[i];
        odd += ((node >> 8) & 0x00FF00FF) * s.weight[i];
    }
    return uint64_t{even & 0xFFFF} | uint64_t{odd & 0xFFFF} << 16 | uint64_t{even >> 16} << 32 |
           uint64_t{odd >> 16} << 48;
}

inline uint32_t Field(uint64_t sums, int plane) {
    return static_cast<uint32_t>(sums >> (16 * plane)) & 0xFFFF;
}

// Byte output of a sum: rounded sixteenths.
inline uint8_t RoundedByte(uint32_t sum) {
    return static_cast<uint8_t>((sum + 8) >> 4);
}

// The sum of one byte plane through the weight rows (the warning plane is not regrouped).
inline uint32_t SumBytePlane(const FastTable4& table, const Simplex& s, const uint8_t* plane) {
    uint32_t sum = 0;
    for (int i = 0; i < 5; ++i)
        sum += table.weightRows[s.weight[i]][plane[s.vertex[i]]];
    return sum;
}

} // namespace kro::simplex4

#endif
