// The framework's time in milliseconds, on an injectable clock: tests hand it a fake clock whose
// sleep only moves the fake time.
#include "platform/scanner_framework/nuvbase/nuv_time.h"

#include <atomic>
#include <chrono>
#include <ctime>
#include <mutex>

namespace {

platform::SystemClock gSystemClock;
std::atomic<platform::Clock*> gClock{nullptr};
// Where an injected clock's time meets the calendar: the wall seconds and the clock's reading
// when it was set.
std::mutex gWallMutex;
int64_t gWallBase = 0;
platform::Clock::Duration gClockBase{};

} // namespace

void NUV_SetClock(platform::Clock* clock) {
    std::lock_guard<std::mutex> lock(gWallMutex);
    gWallBase = static_cast<int64_t>(std::time(nullptr));
    gClockBase = clock != nullptr ? clock->Now() : platform::Clock::Duration{};
    gClock.store(clock);
}

int64_t NUV_WallSeconds() {
    platform::Clock* clock = gClock.load();
    if (clock == nullptr) return static_cast<int64_t>(std::time(nullptr));
    std::lock_guard<std::mutex> lock(gWallMutex);
    return gWallBase +
           std::chrono::duration_cast<std::chrono::seconds>(clock->Now() - gClockBase).count();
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
