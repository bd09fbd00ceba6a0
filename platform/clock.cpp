// Time for code that waits: the system's steady clock, or a fake one for tests whose sleep only
// moves its own time forward.
#include "platform/clock.h"

#include <thread>

namespace platform {

Clock::Duration SystemClock::Now() {
    return std::chrono::duration_cast<Duration>(
        std::chrono::steady_clock::now().time_since_epoch());
}

void SystemClock::Sleep(Duration duration) {
    if (duration > Duration::zero()) std::this_thread::sleep_for(duration);
}

} // namespace platform
