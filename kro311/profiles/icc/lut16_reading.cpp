// A lut16 read as ICC readers read it: the legacy encodings, the tables between their entries,
// the grid multilinear in CIELAB and tetrahedral over a device's last three inputs.
#include "kro311/profiles/icc/lut16_reading.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#include "kro311/profiles/icc/icc_elements.h"
#include "kro311/profiles/icc/icc_numbers.h"

namespace kro {

namespace {

constexpr int32_t kMostChannels = 8;
constexpr double kWord = 65535.0;
// The legacy 16-bit CIELAB: L* 100 at 0xff00, a* and b* 0 at 0x8000.
constexpr double kLegacyLightness = 65280.0 / kWord / 100.0;
constexpr double kLegacyChroma = 256.0 / kWord;
constexpr double kDeviceScale = 100.0;

double Encoded(bool lab, int32_t channel, double v) {
    if (!lab) return v / kDeviceScale;
    return channel == 0 ? v * kLegacyLightness : (v + 128.0) * kLegacyChroma;
}

double Decoded(bool lab, int32_t channel, double v) {
    if (!lab) return v * kDeviceScale;
    return channel == 0 ? v / kLegacyLightness : v / kLegacyChroma - 128.0;
}

// The node below a value 0..1 on an axis of `nodes` and the fraction past it; the last node
// with no fraction at 1 and beyond.
void Place(double v, int32_t nodes, int32_t* node, double* fraction) {
    const double at = std::clamp(v, 0.0, 1.0) * (nodes - 1);
    *node = std::min(int32_t(std::floor(at)), nodes - 1);
    *fraction = *node == nodes - 1 ? 0.0 : at - *node;
}

} // namespace

Lut16Reading::Lut16Reading(const IccTagData& lut, bool labIn, bool labOut)
    : labIn_(labIn), labOut_(labOut) {
    if (lut.type != icc_tables::S("mft2") || lut.record == nullptr) return;
    const auto* record = static_cast<const uint8_t*>(lut.record);
    inputs_ = record[0];
    outputs_ = record[1];
    nodes_ = record[2];
    uint16_t entries[2] = {};
    std::memcpy(entries, record + kMft2TablesOffset - 4, 4);
    inEntries_ = entries[0];
    outEntries_ = entries[1];
    if (inputs_ < 1 || inputs_ > kMostChannels || outputs_ < 1 || outputs_ > kMostChannels ||
        nodes_ < 2 || inEntries_ < 2 || outEntries_ < 2)
        return;
    int64_t points = outputs_;
    for (int32_t k = 0; k < inputs_; ++k)
        points *= nodes_;
    const uint8_t* words = record + kMft2TablesOffset;
    int64_t at = 0;
    const auto take = [&](std::vector<double>& into, int64_t count) {
        into.resize(size_t(count));
        for (int64_t i = 0; i < count; ++i, ++at) {
            uint16_t v = 0;
            std::memcpy(&v, words + 2 * at, 2);
            into[size_t(i)] = v / kWord;
        }
    };
    take(inTables_, int64_t{inputs_} * inEntries_);
    take(grid_, points);
    take(outTables_, int64_t{outputs_} * outEntries_);
    valid_ = true;
}

double Lut16Reading::Table(const std::vector<double>& table, int32_t channel, int32_t entries,
                           double v) const {
    int32_t entry = 0;
    double fraction = 0.0;
    Place(v, entries, &entry, &fraction);
    const double* t = &table[size_t(channel) * size_t(entries)];
    const double below = t[entry];
    return fraction == 0.0 ? below : below + fraction * (t[entry + 1] - below);
}

namespace {

// The grid's interpolation over `inputs` inputs; a constant count (3, 4) lets the compiler lay
// the loops out for it, with the same operations in the same order.
template <int32_t kFixedInputs>
void InterpolateLutGrid(int32_t runInputs, int32_t outputs, int32_t nodes, bool labIn,
                        const std::vector<double>& grid, const double* in, double* out) {
    const int32_t inputs = kFixedInputs > 0 ? kFixedInputs : runInputs;
    std::array<int32_t, kMostChannels> node{};
    std::array<double, kMostChannels> fraction{};
    for (int32_t k = 0; k < inputs; ++k)
        Place(in[k], nodes, &node[size_t(k)], &fraction[size_t(k)]);
    std::array<int64_t, kMostChannels> stride{};
    stride[size_t(inputs - 1)] = outputs;
    for (int32_t k = inputs - 2; k >= 0; --k)
        stride[size_t(k)] = stride[size_t(k + 1)] * nodes;
    // The inputs before the last three (every input of a CIELAB grid) are taken linearly, each
    // between its two nodes; the rest by the tetrahedron of their fractions (the largest
    // fraction's axis stepped first).
    const int32_t linear = labIn ? inputs : std::max(0, inputs - 3);
    const int32_t solid = inputs - linear;
    std::array<int32_t, 3> order{0, 1, 2};
    for (int32_t i = 1; i < solid && i < 3; ++i)
        for (int32_t j = i; j > 0 && fraction[size_t(linear + order[size_t(j)])] >
                                         fraction[size_t(linear + order[size_t(j - 1)])];
             --j)
            std::swap(order[size_t(j)], order[size_t(j - 1)]);
    std::fill(out, out + outputs, 0.0);
    for (int32_t corner = 0; corner < (1 << linear); ++corner) {
        double weight = 1.0;
        int64_t base = 0;
        for (int32_t k = 0; k < linear; ++k) {
            const bool up = (corner >> k & 1) != 0;
            if (up && fraction[size_t(k)] == 0.0) {
                weight = 0.0;
                break;
            }
            weight *= up ? fraction[size_t(k)] : 1.0 - fraction[size_t(k)];
            base += (node[size_t(k)] + (up ? 1 : 0)) * stride[size_t(k)];
        }
        if (weight == 0.0) continue;
        for (int32_t k = linear; k < inputs; ++k)
            base += node[size_t(k)] * stride[size_t(k)];
        for (int32_t c = 0; c < outputs; ++c) {
            int64_t at = base + c;
            double value = grid[size_t(at)];
            for (int32_t s = 0; s < solid; ++s) {
                const int32_t k = linear + order[size_t(s)];
                if (fraction[size_t(k)] == 0.0) break; // the rest are 0 too
                const double before = grid[size_t(at)];
                at += stride[size_t(k)];
                value += fraction[size_t(k)] * (grid[size_t(at)] - before);
            }
            out[c] += weight * value;
        }
    }
}

} // namespace

void Lut16Reading::Grid(const double* in, double* out) const {
    switch (inputs_) {
    case 3:
        InterpolateLutGrid<3>(3, outputs_, nodes_, labIn_, grid_, in, out);
        break;
    case 4:
        InterpolateLutGrid<4>(4, outputs_, nodes_, labIn_, grid_, in, out);
        break;
    default:
        InterpolateLutGrid<0>(inputs_, outputs_, nodes_, labIn_, grid_, in, out);
        break;
    }
}

void Lut16Reading::Evaluate(const float* in, float* out) const {
    std::array<double, kMostChannels> v{}, w{};
    for (int32_t k = 0; k < inputs_; ++k)
        v[size_t(k)] = Table(inTables_, k, inEntries_, Encoded(labIn_, k, in[k]));
    Grid(v.data(), w.data());
    for (int32_t c = 0; c < outputs_; ++c)
        out[c] = float(Decoded(labOut_, c, Table(outTables_, c, outEntries_, w[size_t(c)])));
}

} // namespace kro
