/*
 * Turns a list of breakpoints into a table that gives, for each sample value, its position on an
 * evenly spaced node scale. The three entry points differ in scale, limit and closing entry and
 * share one walk over the intervals. Each returns the number of entries the full table needs, even
 * when `out` is shorter, so a caller can detect a short buffer.
 */
#include "kro311/objects/inverse_curve.h"

#include <array>

namespace kro {

namespace {

constexpr size_t kMaxRescaledBreakpoints = 33;

// The common walk: one entry per sample from the first breakpoint on, each interval mapped
// linearly onto its node step (single precision, rounded, limited to the largest entry), then
// one closing entry. Entries past the end of `out` are counted but not written.
template <class Entry>
size_t WriteInverse(std::span<const int32_t> breakpoints, std::span<Entry> out, float fullScale,
                    int64_t largest, int64_t closing) {
    const size_t n = breakpoints.size();
    if (n < 2) return 0;
    // Breakpoints 0, 4, 8 at full scale 256 give a step of 128 and the entries 0, 32, 64, 96, 128,
    // 160, 192, 224, then the closing one.
    const float step = fullScale / static_cast<float>(n - 1);
    size_t written = 0;
    auto put = [&](int64_t value) {
        if (written < out.size()) out[written] = static_cast<Entry>(value);
        ++written;
    };
    for (size_t k = 1; k < n; ++k) {
        const int64_t from = breakpoints[k - 1];
        const int64_t to = breakpoints[k];
        // A flat or falling interval writes nothing but still uses up its node step: for 0, 0, 4
        // at full scale 256, sample 0 gets 128.
        if (from >= to) continue;
        const float span = static_cast<float>(to - from);
        for (int64_t v = from; v < to; ++v) {
            const float position = static_cast<float>(k - 1) * step +
                                   static_cast<float>(v - from) * step / span + 0.5f;
            int64_t entry = static_cast<int64_t>(position);
            // Rounding can reach the full scale itself: for 0, 1000 at 256, sample 999 gives
            // 255.744 + 0.5, cut to 256 and limited to 255.
            put(entry > largest ? largest : entry);
        }
    }
    put(closing);
    return written;
}

} // namespace

size_t InvertCurveTo8Bit(std::span<const int32_t> breakpoints, std::span<uint8_t> out) {
    // WriteInverse makes the same check, but back() is evaluated before that call and needs a
    // non-empty list.
    if (breakpoints.size() < 2) return 0;
    return WriteInverse<uint8_t>(breakpoints, out, 256.0f, 255,
                                 static_cast<uint8_t>(breakpoints.back() & 0xFF));
}

size_t InvertCurveTo10Bit(std::span<const int32_t> breakpoints, std::span<uint16_t> out) {
    return WriteInverse<uint16_t>(breakpoints, out, 1024.0f, 1023, 1023);
}

size_t InvertCurveToBits(std::span<const int32_t> breakpoints, std::span<uint16_t> out,
                         int32_t indexBits, int32_t valueBits) {
    if (breakpoints.size() > kMaxRescaledBreakpoints || indexBits < 1 || indexBits > 16 ||
        valueBits < 1 || valueBits > 16)
        return 0;
    std::array<int32_t, kMaxRescaledBreakpoints> rescaled{};
    const int64_t top = (int64_t{1} << indexBits) - 1;
    // With 10 index bits, breakpoint 128 becomes 128 * 1023 / 255 = 513, fraction dropped. The
    // product is 64-bit so it cannot overflow.
    for (size_t k = 0; k < breakpoints.size(); ++k)
        rescaled[k] = static_cast<int32_t>(int64_t{breakpoints[k]} * top / 255);
    const int64_t fullScale = int64_t{1} << valueBits;
    return WriteInverse<uint16_t>(std::span<const int32_t>(rescaled.data(), breakpoints.size()),
                                  out, static_cast<float>(fullScale), fullScale - 1, fullScale - 1);
}

} // namespace kro
