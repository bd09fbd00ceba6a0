// Time for code that waits: the system's steady clock, or a fake one for tests whose sleep only
// moves its own time forward.
#ifndef KRO311_PLATFORM_CLOCK_H
#define KRO311_PLATFORM_CLOCK_H

#include <chrono>

namespace platform {

class Clock {
  public:
    using Duration = std::chrono::nanoseconds;
    virtual ~Clock() = default;
    // Time since an arbitrary fixed start; never goes back.
    virtual Duration Now() = 0;
    virtual void Sleep(Duration duration) = 0;
};

class SystemClock final : public Clock {
  public:
    Duration Now() override;
    void Sleep(Duration duration) override;
};

class FakeClock final : public Clock {
  public:
    Duration Now() override { return now_; }
    void Sleep(Duration duration) override {
        if (duration > Duration::zero()) now_ += duration;
    }

  private:
    Duration now_{};
};

} // namespace platform

#endif
