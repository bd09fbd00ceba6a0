// The ink-limit tests of mapped nodes and the encoding of accepted device values.
#include "kro311/gamut/mappedtables/ink_range.h"

#include <limits>

#include "kro311/core/runtime/separation_rows.h"

namespace kro {

namespace {

// A sum of device values at or below this is no ink at all.
constexpr float kLeastInkSum = 0.00005f;
// The float sum of four values on the 0..255 scale rounds by a few units in its last place: a
// node exactly at the limit may add up that much above it (relative to the limit).
constexpr float kInkSumRounding = 4.0f * std::numeric_limits<float>::epsilon();
// Device values become percentages: 255 / 100.
constexpr float kPercentStep = 2.55f;
// The mark of device values in a node's first value.
constexpr float kDeviceMark = 255.0f;

} // namespace

InkRange InkRangeOf(SeparationParameterView parameters) {
    InkRange range{};
    for (int32_t k = 0; k < 4; ++k) {
        range.minima[k] = parameters[separation_entry::kInkMinima + k] * kDeviceScale;
        range.maxima[k] = parameters[separation_entry::kInkMaxima + k] * kDeviceScale;
    }
    range.totalLimit = parameters[separation_entry::kMaxTotalInk] * kDeviceScale;
    range.mode = parameters.Code(separation_entry::kSeparationMode);
    return range;
}

int32_t IsInkInRange(const float* values, const float* minima, const float* maxima,
                     float totalLimit, int32_t mode) {
    int32_t tested = 0;
    float sum = 0.0f;
    if (mode == kSeparationCmyk) {
        tested = 4;
        // The order of the sum is part of the test: first, fourth, second, third.
        sum = values[0] + values[3] + values[1] + values[2];
    } else if (mode == kSeparationCmy || mode == kSeparationRgb ||
               mode == kSeparationCmykWithoutBlack) {
        tested = 3;
        sum = values[0] + values[1] + values[2];
    } else {
        return 1;
    }
    if (!(sum > kLeastInkSum && sum <= totalLimit + kInkSumRounding * totalLimit)) return 0;
    for (int32_t k = 0; k < tested; ++k)
        if (!(values[k] >= minima[k] && values[k] <= maxima[k])) return 0;
    return 1;
}

TotalInkTest TotalInkTestOf(SeparationParameterView parameters) {
    return {parameters[separation_entry::kMaxTotalInk] * kDeviceScale,
            parameters[separation_entry::kMinTotalInk] * kDeviceScale,
            parameters.Code(separation_entry::kSeparationMode)};
}

bool AcceptsTotalInk(const float* values, const TotalInkTest& test) {
    const float three = values[0] + values[1] + values[2];
    switch (test.mode) {
    case kSeparationCmyk:
        return three + values[3] <= test.upperLimit;
    case kSeparationCmy:
    case kSeparationCmykWithoutBlack:
        return three <= test.upperLimit;
    case kSeparationRgb:
        // Three RGB values reach 765 at most, so the upper ink limit (1020 by default) can never
        // be their lower bound; the light limit is.
        return three >= test.lowerLimit;
    default:
        return false;
    }
}

bool InkCountTakesDeviceValues(int32_t inkCount) {
    return inkCount == 3 || inkCount == 4;
}

void EncodeDeviceValues(const float* values, int32_t inkCount, float* node) {
    node[0] = kDeviceMark + values[0] / kPercentStep;
    node[1] = values[1] / kPercentStep;
    node[2] = values[2] / kPercentStep;
    if (inkCount == 4) node[3] = values[3] / kPercentStep;
}

} // namespace kro
