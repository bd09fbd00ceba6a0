// Inverse breakpoint tables: for a monotone list of node levels on the 0..255 sample scale, a
// table indexed by sample value that answers the sample's position on a uniform node scale.
#ifndef KRO311_OBJECTS_CURVES_INVERSE_CURVE_H
#define KRO311_OBJECTS_CURVES_INVERSE_CURVE_H

#include <cstdint>
#include <span>

namespace kro {

// The entry of sample v in interval k (1-based) between breakpoints low < high, in single
// precision: trunc((k - 1) step + (v - low) step / (high - low) + 0.5), limited to `largest`.
// The builders below fill their tables with it; callers may evaluate single entries with it.
inline uint32_t InverseCurvePosition(uint32_t k, int32_t v, int32_t low, int32_t high, float step,
                                     uint32_t largest) {
    const float start = static_cast<float>(k - 1) * step;
    const float width = static_cast<float>(high - low);
    const float position = start + static_cast<float>(v - low) * step / width + 0.5f;
    const auto entry = static_cast<uint32_t>(position);
    return entry > largest ? largest : entry;
}

// How many entries the builders write for these breakpoints: one per sample value from the first
// breakpoint to the last (intervals that fall write nothing), plus the closing entry.
int64_t InverseCurveEntryCount(std::span<const int32_t> breakpoints);

// Full scale 256, entries 0..255; the closing entry is the low byte of the last breakpoint.
// `out` must hold InverseCurveEntryCount entries.
void InvertCurveTo8Bit(std::span<const int32_t> breakpoints, uint8_t* out);
// Full scale 1024, entries 0..1023.
void InvertCurveTo10Bit(std::span<const int32_t> breakpoints, uint16_t* out);
// Breakpoints rescaled to 0..2^indexBits - 1 first (integer division); full scale 2^valueBits.
// More than 33 breakpoints write nothing. `out` must hold the entry count of the rescaled list.
void InvertCurveToBits(std::span<const int32_t> breakpoints, uint16_t* out, int32_t indexBits,
                       int32_t valueBits);

} // namespace kro

#endif
