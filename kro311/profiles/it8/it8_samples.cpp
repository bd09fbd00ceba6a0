// Sample access over the array descriptors the measurement readers fill: Table sides (floats) and
// VarList entries (floats, 8-, 16- or 32-bit words, name records).
#include "kro311/profiles/it8/it8_samples.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "kro311/objects/arrays/array_descriptor.h"

namespace kro {
namespace {

// The limit is a double because 4294967295 has no exact float: as a float it would be 4294967296,
// one past the 32-bit range.
template <class Word> void StoreWord(uint8_t* at, float value, double top) {
    // The clamp must come before the cast, since converting an out-of-range double to an integer
    // type is undefined; NaN would pass through the clamp, so it becomes 0 first. With top 255,
    // 254.5 and 300 both give 255 and -3 gives 0.
    const double rounded =
        std::isnan(value) ? 0.0 : std::clamp(std::round(double(value)), 0.0, top);
    const Word word = static_cast<Word>(rounded);
    std::memcpy(at, &word, sizeof word);
}

// A 32-bit word above 16777216 can lose its low bits here: 16777217 comes back as 16777216.
template <class Word> float LoadWord(const uint8_t* at) {
    Word word;
    std::memcpy(&word, at, sizeof word);
    return static_cast<float>(word);
}

} // namespace

float It8SampleValue(const ArrayDescriptor& d, int32_t channel, int64_t index) {
    const uint8_t* at = detail::ArraySampleAddress(d, channel, index);
    switch (d.sampleType) {
    case kArrayFloat:
        return LoadWord<float>(at);
    case kArrayUInt8:
        return *at;
    case kArrayUInt16:
        return LoadWord<uint16_t>(at);
    case kArrayUInt32:
        return LoadWord<uint32_t>(at);
    default:
        return 0.0f;
    }
}

void StoreIt8Sample(const ArrayDescriptor& d, int32_t channel, int64_t index, float value) {
    uint8_t* at = detail::ArraySampleAddress(d, channel, index);
    switch (d.sampleType) {
    case kArrayFloat:
        std::memcpy(at, &value, sizeof value);
        break;
    case kArrayUInt8:
        StoreWord<uint8_t>(at, value, 255.0);
        break;
    case kArrayUInt16:
        StoreWord<uint16_t>(at, value, 65535.0);
        break;
    case kArrayUInt32:
        StoreWord<uint32_t>(at, value, 4294967295.0);
        break;
    default:
        break;
    }
}

std::string It8SampleName(const ArrayDescriptor& d, int64_t index) {
    if (d.sampleType != kArrayRecord || d.bits == 0) return {};
    const auto* at = reinterpret_cast<const char*>(detail::ArraySampleAddress(d, 0, index));
    // The bits field counts the bytes of a record here; strnlen stops there because a name that
    // fills its record need not end in a NUL.
    return std::string(at, strnlen(at, d.bits));
}

} // namespace kro
