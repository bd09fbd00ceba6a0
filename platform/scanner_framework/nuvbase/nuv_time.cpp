#include "platform/scanner_framework/nuvbase/nuv_time.h"

#include <atomic>
#include <chrono>

namespace {

platform::SystemClock gSystemClock;
std::atomic<platform::Clock*> gClock{nullptr};

} // namespace

void NUV_SetClock(platform::Clock* clock) {
    gClock.store(clock);
}

platform::Clock& NUV_GetClock() {
    platform::Clock* clock = gClock.load();
    return clock != nullptr ? *clock : gSystemClock;
}

int64_t NUV_CurrentTime() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(NUV_GetClock().Now()).count();
}

int64_t NUV_ElapsedTime(int64_t since) {
    return NUV_CurrentTime() - since;
}

void NUV_MilliSleep(int64_t milliseconds) {
    NUV_GetClock().Sleep(std::chrono::milliseconds(milliseconds));
}
