// A plain scalar form of the three-input table's arithmetic, written straight from the rules
// (position tables in single precision, index tables, product tables and the six-case
// tetrahedron), kept as the reference the fast kernels must match bit for bit.
#ifndef KRO311_TESTS_TRANSFORM_FASTTABLES_FAST_TABLE3_REFERENCE_H
#define KRO311_TESTS_TRANSFORM_FASTTABLES_FAST_TABLE3_REFERENCE_H

#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

#include "kro311/transform/fasttables/fast_table.h"

namespace kro::test {

// Grid positions of one axis: `scale` steps per interval, entries capped at `largest`.
inline std::vector<uint32_t> ReferencePositions(const std::vector<int32_t>& levels, float scale,
                                                uint32_t largest) {
    // The result is indexed by input value. It has one entry for each value from the first level
    // to the last, so levels from 0 to 255 give 256 entries.
    std::vector<uint32_t> out;
    for (size_t i = 1; i < levels.size(); ++i) {
        // An interval without width holds no input value and would divide by zero below.
        if (levels[i - 1] >= levels[i]) continue;
        for (int32_t v = levels[i - 1]; v < levels[i]; ++v) {
            // With levels 248 and 255 as interval 31 and a scale of 32, the value 250 gives 2 * 32
            // / 7 + 992 = 1001.14, stored as 1001. The order of the float operations matters,
            // since the kernels must agree to the last bit.
            const float x = static_cast<float>(v - levels[i - 1]) * scale /
                                static_cast<float>(levels[i] - levels[i - 1]) +
                            static_cast<float>(i - 1) * scale;
            const auto entry = static_cast<uint32_t>(x + 0.5f);
            out.push_back(entry > largest ? largest : entry);
        }
    }
    // The last level itself gets the cap instead of the start of a further interval. For 1023 that
    // is interval 31, fraction 31, so the far corner of its cell is still node 32.
    out.push_back(largest);
    return out;
}

// Four corners of one grid cell and their shares. The shares add up to the `full` passed in, which
// is what lets the callers divide by a shift.
struct ReferenceWeights {
    uint32_t vertex[4];
    uint32_t weight[4];
};

// The six tetrahedra, tried in their listed order.
inline ReferenceWeights ReferenceTetrahedron(uint32_t b, uint32_t f0, uint32_t f1, uint32_t f2,
                                             uint32_t full) {
    // Each case walks from corner b to the opposite corner b + 1123, taking the axis with the
    // largest fraction first. Fractions 20, 5, 10 of 32 step along axis 0, then 2, then 1, with
    // weights 12, 10, 5, 5.
    if (f0 >= f2 && f2 > f1)
        return {{b, b + 1, b + 1090, b + 1123}, {full - f0, f0 - f2, f2 - f1, f1}};
    if (f0 >= f2 && f1 >= f2 && f0 < f1)
        return {{b, b + 33, b + 34, b + 1123}, {full - f1, f1 - f0, f0 - f2, f2}};
    // Equal fractions end here: 31, 31, 31 gives weights 1, 0, 0, 31, so the two middle corners
    // drop out.
    if (f0 >= f2 && f1 >= f2 && f0 >= f1)
        return {{b, b + 1, b + 34, b + 1123}, {full - f0, f0 - f1, f1 - f2, f2}};
    if (f0 < f2 && f0 < f1 && f2 > f1)
        return {{b, b + 1089, b + 1122, b + 1123}, {full - f2, f2 - f1, f1 - f0, f0}};
    if (f0 < f2 && f0 < f1 && f2 <= f1)
        return {{b, b + 33, b + 1122, b + 1123}, {full - f1, f1 - f2, f2 - f0, f0}};
    return {{b, b + 1089, b + 1090, b + 1123}, {full - f2, f2 - f0, f0 - f1, f1}};
}

// Computes one output value from an input colour through the same tables the fast form uses. The
// levels are read once in the constructor, while node values are read from the source on each
// call, so the source must outlive this object.
class Reference3 {
  public:
    Reference3(const FastTableSource& source, bool permuteAB)
        : source_(source), hexa_(source.responseColorSpace == color_space::kHexaChrome) {
        for (int axis = 0; axis < 3; ++axis) {
            std::vector<int32_t> levels(source.indexArrays[axis], source.indexArrays[axis] + 33);
            levels[32] = 255;
            const auto plain = ReferencePositions(levels, 32.0f, 1023);
            // With permuteAB, the entries of axes 1 and 2 are swapped between the two halves:
            // input 0 finds the position of 128 and input 128 that of 0.
            for (uint32_t v = 0; v < 256; ++v)
                p_[axis][v] = static_cast<uint16_t>(plain[axis > 0 && permuteAB ? v ^ 0x80 : v]);
        }
        // Indexed by a position shifted right by 2, so the further shift by 3 leaves the interval
        // number. Position 1001 gives index 250, interval 31 and an offset of 31 * 33 = 1023
        // nodes.
        for (uint32_t v = 0; v < 256; ++v) {
            a_[v] = (v >> 3) * 33;
            b_[v] = (v >> 3) * 1089;
        }
        // Weights run from 0 to 32 and nodes up to 511, so the largest product, 16352, fits 16
        // bits.
        for (uint32_t w = 0; w < 33; ++w) {
            for (uint32_t j = 0; j < 512; ++j)
                weights_[w][j] = static_cast<uint16_t>(w * j);
        }
    }

    uint32_t Node(int plane, uint32_t node) const {
        const uint8_t* at = source_.nodeData + size_t(plane) * source_.arrayLength;
        if (!hexa_) return at[node];
        uint16_t word;
        std::memcpy(&word, at + 2 * node, 2);
        return word;
    }

    // (sum + 16) >> 5 of plane k, and the sum itself for the HexaChrome rule of planes 2, 3.
    uint32_t Sum(uint8_t c0, uint8_t c1, uint8_t c2, int plane) const {
        const uint32_t p0 = p_[0][c0], p1 = p_[1][c1], p2 = p_[2][c2];
        // The low five bits of a position are the fraction within the cell, the bits above them
        // the interval.
        const uint32_t b = (p0 >> 5) + a_[p1 >> 2] + b_[p2 >> 2];
        const auto t = ReferenceTetrahedron(b, p0 & 31, p1 & 31, p2 & 31, 32);
        uint32_t sum = 0;
        for (int k = 0; k < 4; ++k)
            sum += weights_[t.weight[k]][Node(plane, t.vertex[k])];
        return sum;
    }
    uint32_t Plane(uint8_t c0, uint8_t c1, uint8_t c2, int plane) const {
        return (Sum(c0, c1, c2, plane) + 16) >> 5;
    }
    // Planes 0..3 at once, for the exhaustive sweeps.
    void Planes(uint8_t c0, uint8_t c1, uint8_t c2, uint32_t out[4]) const {
        // Position, cell and weights do not depend on the plane, so they are found once and reused
        // for the four planes, which the source must have.
        const uint32_t p0 = p_[0][c0], p1 = p_[1][c1], p2 = p_[2][c2];
        const uint32_t b = (p0 >> 5) + a_[p1 >> 2] + b_[p2 >> 2];
        const auto t = ReferenceTetrahedron(b, p0 & 31, p1 & 31, p2 & 31, 32);
        for (int plane = 0; plane < 4; ++plane) {
            uint32_t sum = 0;
            for (int k = 0; k < 4; ++k)
                sum += weights_[t.weight[k]][Node(plane, t.vertex[k])];
            out[plane] = (sum + 16) >> 5;
        }
    }
    uint32_t BaseNode(uint8_t c0, uint8_t c1, uint8_t c2) const {
        return (p_[0][c0] >> 5) + a_[p_[1][c1] >> 2] + b_[p_[2][c2] >> 2];
    }

    // The six HexaChrome channels (C, M, Y, K, O, G).
    std::array<uint8_t, 6> Hexa(uint8_t c0, uint8_t c1, uint8_t c2) const {
        std::array<uint8_t, 6> out{};
        for (int pair = 0; pair < 2; ++pair) {
            // A nine-bit value drives two channels around 255: 100 gives 0 and 155, 255 gives 0
            // and 0, 256 gives 1 and 0, and 511 is capped at 255.
            const uint32_t v = Plane(c0, c1, c2, pair);
            out[pair] = v < 256 ? 0 : static_cast<uint8_t>(v - 255 > 255 ? 255 : v - 255);
            out[pair + 4] = v < 256 ? static_cast<uint8_t>(255 - v) : 0;
        }
        // Shifting by 6 instead of 5 also halves the nine-bit value. 511 gives (16352 + 16) >> 6 =
        // 255, so no cap is needed.
        out[2] = static_cast<uint8_t>((Sum(c0, c1, c2, 2) + 16) >> 6);
        out[3] = static_cast<uint8_t>((Sum(c0, c1, c2, 3) + 16) >> 6);
        return out;
    }

  private:
    const FastTableSource& source_;
    bool hexa_;
    uint16_t p_[3][256];
    uint32_t a_[256];
    uint32_t b_[256];
    uint16_t weights_[33][512];
};

// The 9..16-bit path: one 16-bit position table per axis, products by multiplication, no
// rounding term.
class ReferenceWide {
  public:
    ReferenceWide(const FastTableSource& source, int bits, int outputBits, bool permuteAB)
        : source_(source), mask_(65535u >> (16 - bits)), outputBits_(outputBits) {
        for (int axis = 0; axis < 3; ++axis) {
            std::vector<int32_t> levels(source.indexArrays[axis], source.indexArrays[axis] + 33);
            levels[32] = 255;
            // Levels are stretched to the sample range before positions are made. At 12 bits the
            // mask is 4095, and level 8 becomes 8 * 4095 / 255 = 128 after truncation.
            for (auto& level : levels)
                level = level * static_cast<int32_t>(mask_) / 255;
            const auto plain = ReferencePositions(levels, 2048.0f, 65535);
            // The 8-bit flip repeated in both bytes and cut to the sample width: at 12 bits it is
            // 0x808.
            const uint32_t flip = axis > 0 && permuteAB ? 0x8080u >> (16 - bits) : 0;
            q_[axis].resize(plain.size());
            for (size_t v = 0; v < plain.size(); ++v)
                q_[axis][v] = plain[v ^ flip];
        }
    }
    uint32_t Plane(uint32_t s0, uint32_t s1, uint32_t s2, int plane) const {
        // The mask drops bits above the sample width, which would index past the end of the
        // position table.
        const uint32_t p0 = q_[0][s0 & mask_], p1 = q_[1][s1 & mask_], p2 = q_[2][s2 & mask_];
        const uint32_t b = (p0 >> 11) + ((p1 >> 8) >> 3) * 33 + ((p2 >> 8) >> 3) * 1089;
        const auto t = ReferenceTetrahedron(b, p0 & 2047, p1 & 2047, p2 & 2047, 2048);
        uint32_t s = 0;
        // Multiplying a byte by 257 repeats it in both halves of a word, so 255 becomes 65535.
        // With weights adding up to 2048 the sum stays below 2^27, and the shift by 27 less the
        // output width keeps exactly the wanted top bits.
        for (int k = 0; k < 4; ++k)
            s += t.weight[k] * 257u *
                 source_.nodeData[size_t(plane) * source_.arrayLength + t.vertex[k]];
        return outputBits_ == 8 ? s >> 19 : s >> (27 - outputBits_);
    }

  private:
    const FastTableSource& source_;
    uint32_t mask_;
    int outputBits_;
    std::vector<uint32_t> q_[3];
};

} // namespace kro::test

#endif
