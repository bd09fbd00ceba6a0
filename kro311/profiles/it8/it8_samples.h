// Sample access over the array descriptors the measurement readers fill: Table sides (floats)
// and VarList entries (floats, 8-, 16- or 32-bit words, name records).
#ifndef KRO311_PROFILES_IT8_IT8_SAMPLES_H
#define KRO311_PROFILES_IT8_IT8_SAMPLES_H

#include <cstdint>
#include <string>

#include "kro311/kro311.h"

namespace kro {

// Sample i of channel c as a float (integer types as their value).
float It8SampleValue(const ArrayDescriptor& d, int32_t channel, int64_t index);
// Stores value into sample i of channel c; integer types take it rounded and clamped to their
// range. Record entries are left alone.
void StoreIt8Sample(const ArrayDescriptor& d, int32_t channel, int64_t index, float value);
// The text of record i of a name entry (at most its record size).
std::string It8SampleName(const ArrayDescriptor& d, int64_t index);

} // namespace kro

#endif
