// Inverse breakpoint tables: for a monotone list of node levels on the 0..255 sample scale, a
// table indexed by sample value that answers the sample's position on a uniform node scale.
#ifndef KRO311_OBJECTS_INVERSE_CURVE_H
#define KRO311_OBJECTS_INVERSE_CURVE_H

#include <cstdint>
#include <span>

namespace kro {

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
