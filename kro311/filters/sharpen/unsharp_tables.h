// The unsharp masks' tables: the 256-point strength curve, the 8-bit sharpening table and the
// deeper samples' gain and amount tables.
#ifndef KRO311_FILTERS_SHARPEN_UNSHARP_TABLES_H
#define KRO311_FILTERS_SHARPEN_UNSHARP_TABLES_H

#include <cstdint>

namespace kro {

// 256 entries of `value`, interpolated between the k (x, y) points (x scaled by 255, y by
// `value`); entry 255 the last y times `value`.
void FillCurveTable256(int32_t k, const float* points, float* table, float value);

// Entry b x 256 + p: the sharpened value of p whose blurred value is b.
void BuildSharpenTable8(const float* curve, float t1, float t2, bool subtractive, uint8_t* table);

// For 2^bits values: gain bytes, then 16-bit amounts indexed by |p - b|.
void BuildSharpenTables16(const float* curve, float t1, float t2, int32_t bits, bool subtractive,
                          uint8_t* gain, uint16_t* amount);

} // namespace kro

#endif
