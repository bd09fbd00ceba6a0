// How many threads the library may run its image work on: the processors the process is allowed to
// run on, or the count the host chose through KRO311_THREADS.
#include "platform/processors.h"

#include <sched.h>

#include <cerrno>
#include <cstdlib>

namespace platform {

int32_t UsableProcessorCount() {
    cpu_set_t mask;
    CPU_ZERO(&mask);
    if (sched_getaffinity(0, sizeof(mask), &mask) != 0) return 1;
    const int count = CPU_COUNT(&mask);
    return count > 0 ? count : 1;
}

int32_t ThreadCountSetting() {
    const char* text = std::getenv("KRO311_THREADS");
    if (text == nullptr || *text == '\0') return 0;
    char* end = nullptr;
    errno = 0;
    const long value = std::strtol(text, &end, 10);
    if (*end != '\0' || value < 1) return 0;
    if (errno == ERANGE || value > kMaxThreadSetting) return kMaxThreadSetting;
    return static_cast<int32_t>(value);
}

} // namespace platform
