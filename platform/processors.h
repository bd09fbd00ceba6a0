// How many threads the library may run its image work on: the processors the process is
// allowed to run on, or the count the host chose through KRO311_THREADS.
#ifndef KRO311_PLATFORM_PROCESSORS_H
#define KRO311_PLATFORM_PROCESSORS_H

#include <cstdint>

namespace platform {

// Processors in the process's affinity mask (what `taskset` or a container leaves it), at
// least 1.
int32_t UsableProcessorCount();

// The count KRO311_THREADS names (1 .. kMaxThreadSetting; larger values are taken as the
// maximum), or 0 when it is unset, empty or not a positive whole number. Read on every call,
// so a host or a test may change it between conversions.
int32_t ThreadCountSetting();

// More threads than this never pay for image rows and only cost their stacks.
constexpr int32_t kMaxThreadSetting = 64;

} // namespace platform

#endif
