// Inverse breakpoint tables: for a monotone list of node levels on the 0..255 sample scale, a table
// indexed by sample value that answers the sample's position on a uniform node scale.
#include "kro311/objects/curves/inverse_curve.h"

#include <array>

namespace kro {

namespace {

// Writes one entry per integer sample in [low, high) and returns the next free slot, where the
// callers put the closing entry. The first entry belongs to sample breakpoints[0], not to 0.
// Breakpoints 0, 4, 6 at scale 256 give step 128: sample 1 yields 32, sample 4 yields 128 and
// sample 5 yields 192.
template <class Entry>
Entry* FillIntervals(std::span<const int32_t> breakpoints, Entry* out, uint32_t scale) {
    const float step = static_cast<float>(scale) / static_cast<float>(breakpoints.size() - 1);
    for (size_t k = 1; k < breakpoints.size(); ++k) {
        const int32_t low = breakpoints[k - 1];
        const int32_t high = breakpoints[k];
        // An interval with high <= low is skipped, which also keeps a zero width out of the
        // division.
        for (int32_t v = low; v < high; ++v)
            *out++ = static_cast<Entry>(
                InverseCurvePosition(static_cast<uint32_t>(k), v, low, high, step, scale - 1));
    }
    return out;
}

} // namespace

// Breakpoints 0, 4, 6 give 4 + 2 + 1 = 7. Differences are taken in 64 bits so that they cannot
// overflow.
int64_t InverseCurveEntryCount(std::span<const int32_t> breakpoints) {
    int64_t count = 1;
    for (size_t k = 1; k < breakpoints.size(); ++k) {
        if (breakpoints[k - 1] < breakpoints[k])
            count += int64_t{breakpoints[k]} - breakpoints[k - 1];
    }
    return count;
}

void InvertCurveTo8Bit(std::span<const int32_t> breakpoints, uint8_t* out) {
    if (breakpoints.size() < 2) return;
    out = FillIntervals(breakpoints, out, 256);
    *out = static_cast<uint8_t>(breakpoints.back() & 0xff);
}

void InvertCurveTo10Bit(std::span<const int32_t> breakpoints, uint16_t* out) {
    if (breakpoints.size() < 2) return;
    out = FillIntervals(breakpoints, out, 1024);
    *out = 1023;
}

void InvertCurveToBits(std::span<const int32_t> breakpoints, uint16_t* out, int32_t indexBits,
                       int32_t valueBits) {
    constexpr size_t kMostBreakpoints = 33;
    if (breakpoints.size() < 2 || breakpoints.size() > kMostBreakpoints) return;
    if (indexBits < 1 || indexBits > 16 || valueBits < 1 || valueBits > 16) return;
    std::array<int32_t, kMostBreakpoints> scaled{};
    const int64_t top = (int64_t{1} << indexBits) - 1;
    // The product is formed in 64 bits and truncated: 128 with 10 index bits becomes 130944 / 255
    // = 513. With few index bits, neighbouring breakpoints can fall together, and their interval
    // then writes nothing.
    for (size_t k = 0; k < breakpoints.size(); ++k)
        scaled[k] = static_cast<int32_t>(int64_t{breakpoints[k]} * top / 255);
    const uint32_t scale = uint32_t{1} << valueBits;
    out = FillIntervals(std::span<const int32_t>(scaled.data(), breakpoints.size()), out, scale);
    *out = static_cast<uint16_t>(scale - 1);
}

} // namespace kro
