// Separation parameters as the model, gamut and profile code read them: a float array of a
// printer tag that comes from a stored file, so a value may be anything a float holds, and the
// stored entry may be shorter than the 1200 rows the readers index.
#ifndef KRO311_CORE_RUNTIME_PARAMETER_VALUES_H
#define KRO311_CORE_RUNTIME_PARAMETER_VALUES_H

#include <cmath>
#include <cstdint>
#include <limits>

namespace kro {

// The rows a reader may index.
constexpr int32_t kSeparationParameterRows = 1200;

// No switch over a parameter code accepts this value.
constexpr int32_t kNoParameterCode = std::numeric_limits<int32_t>::min();

// A parameter used as a code: its integer part (truncated toward zero). Not a number and values
// outside int32 give kNoParameterCode, since converting them would be undefined.
inline int32_t ParameterCode(float value) {
    if (!(std::fabs(value) < 2147483648.0f)) return kNoParameterCode;
    return int32_t(value);
}

// The parameter rows of a tag over the values stored for it: a row beyond the stored entry, or
// a view without values, reads 0. Row r lies r x stride floats from the first (a list entry may
// interleave its channels).
struct SeparationParameterView {
    const float* values = nullptr;
    int32_t count = 0;
    int32_t stride = 1;

    float operator[](int32_t row) const {
        return values != nullptr && row >= 0 && row < count ? values[int64_t{row} * stride] : 0.0f;
    }
    int32_t Code(int32_t row) const { return ParameterCode((*this)[row]); }
};

} // namespace kro

#endif
