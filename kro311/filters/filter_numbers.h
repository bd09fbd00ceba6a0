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

// The mean sum / count of a non-negative sum, rounded to nearest with ties to even: a window
// mean of an even count ties often (two values of odd sum), and ties always rounded up would
// lighten noise as truncation darkens it.
inline int64_t RoundedMean(int64_t sum, int64_t count) {
    const int64_t q = sum / count, twice = 2 * (sum - q * count);
    return twice > count || (twice == count && (q & 1) != 0) ? q + 1 : q;
}

} // namespace kro

#endif
