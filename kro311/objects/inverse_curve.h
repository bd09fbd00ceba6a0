// Inverse breakpoint tables: for an axis whose nodes sit at monotone breakpoints on the sample
// scale, a table indexed by the sample (from the first breakpoint on) that answers the sample's
// position on a uniform node scale. The fast lookup tables take cells and fractions from it.
#ifndef KRO311_OBJECTS_INVERSE_CURVE_H
#define KRO311_OBJECTS_INVERSE_CURVE_H

#include <cstddef>
#include <cstdint>
#include <span>

namespace kro {

// Full scale 256, entries 0..255; the last entry is the low byte of the last breakpoint.
// Entries beyond `out` are never written. Answers the number of entries the curve has (it may
// exceed out.size() for breakpoints that span more samples than the table holds).
size_t InvertCurveTo8Bit(std::span<const int32_t> breakpoints, std::span<uint8_t> out);
// Full scale 1024, entries 0..1023, the last entry 1023.
size_t InvertCurveTo10Bit(std::span<const int32_t> breakpoints, std::span<uint16_t> out);
// Breakpoints rescaled from 0..255 to 0..2^indexBits - 1 (integer division); full scale
// 2^valueBits, the last entry 2^valueBits - 1. More than 33 breakpoints write nothing.
size_t InvertCurveToBits(std::span<const int32_t> breakpoints, std::span<uint16_t> out,
                         int32_t indexBits, int32_t valueBits);

} // namespace kro

#endif
