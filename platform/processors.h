// How many threads the library may run its image work on: the processors the process is
// allowed to run on, or the count the host chose through KRO311_THREADS; and the one way a
// function is built for more than one processor level at once.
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

// A function built for AVX2 and for the baseline, the loader binding the form the processor
// runs (an ifunc). Under ThreadSanitizer the loader runs the resolvers before that runtime has
// started, and they crash; there the baseline form alone is built. The two forms differ in the
// instructions chosen, never in results (no contraction, no reassociation).
#if defined(__SANITIZE_THREAD__)
#define KRO_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define KRO_THREAD_SANITIZER 1
#endif
#endif
#if defined(KRO_THREAD_SANITIZER)
#define KRO_AVX2_CLONES
#else
#define KRO_AVX2_CLONES __attribute__((target_clones("avx2", "default")))
#endif

#endif
