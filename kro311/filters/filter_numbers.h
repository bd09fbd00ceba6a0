// Conversions of the geometry and set-up arithmetic to 32-bit integers: truncation toward zero
// that saturates (and takes NaN as 0), so that parameters far out of range give bounded sizes
// instead of undefined conversions.
#ifndef KRO311_FILTERS_FILTER_NUMBERS_H
#define KRO311_FILTERS_FILTER_NUMBERS_H

#include <cmath>
#include <cstdint>

namespace kro {

inline int32_t TruncInt(double value) {
    if (std::isnan(value)) return 0;
    if (value >= 2147483647.0) return INT32_MAX;
    if (value <= -2147483648.0) return INT32_MIN;
    return static_cast<int32_t>(value);
}

inline int32_t SaturateInt(int64_t value) {
    return value > INT32_MAX ? INT32_MAX : value < INT32_MIN ? INT32_MIN : int32_t(value);
}

} // namespace kro

#endif
