// Whether the device values of a boundary point are printable under the tag's ink limits, and
// how accepted values are written into a mapped node.
#ifndef KRO311_GAMUT_MAPPEDTABLES_INK_RANGE_H
#define KRO311_GAMUT_MAPPEDTABLES_INK_RANGE_H

#include <cstdint>

#include "kro311/core/runtime/parameter_values.h"

namespace kro {

// The separation modes of entry 200.
enum SeparationMode : int32_t {
    kSeparationCmyk = 0,
    kSeparationCmy = 1,
    kSeparationRgb = 2,
    kSeparationCmykWithoutBlack = 3,
};

// Device values of boundary points are on the 0..255 scale of the boundary's extra channels; the
// limits are scaled to it.
constexpr float kDeviceScale = 255.0f;

// The limits of entries 210..213, 220..223 and 231, scaled by 255, and the mode of entry 200.
struct InkRange {
    float minima[4];
    float maxima[4];
    float totalLimit;
    int32_t mode;
};
InkRange InkRangeOf(SeparationParameterView parameters);

// 1 when the values are acceptable: mode 0 tests four values, modes 1..3 the first three (their
// sum above 0.00005 and at most the limit, each value within its minimum and maximum, ends
// included); any other mode accepts without a test.
int32_t IsInkInRange(const float* values, const float* minima, const float* maxima,
                     float totalLimit, int32_t mode);
inline int32_t IsInkInRange(const float* values, const InkRange& range) {
    return IsInkInRange(values, range.minima, range.maxima, range.totalLimit, range.mode);
}

// The total-ink test of the in-place table (sums only): CMYK sums four values, CMY and CMYK
// without black three, all at most the ink limit; RGB sums three at least the light limit
// (entry 230, scaled by 255). Other modes accept nothing.
struct TotalInkTest {
    float upperLimit; // entry 231 x 255
    float lowerLimit; // entry 230 x 255
    int32_t mode;
};
TotalInkTest TotalInkTestOf(SeparationParameterView parameters);
bool AcceptsTotalInk(const float* values, const TotalInkTest& test);

// The node values of accepted device values: 255 + first / 2.55 marks them, the others are
// percentages. Only three- and four-ink tables take device values.
bool InkCountTakesDeviceValues(int32_t inkCount);
void EncodeDeviceValues(const float* values, int32_t inkCount, float* node);

// The distance channel: displacements of 100 or more are written as 100.
constexpr float kMostDistance = 100.0f;
inline float CappedDistance(float distance) {
    return distance >= kMostDistance ? kMostDistance : distance;
}

} // namespace kro

#endif
