#pragma once
// KRO311_THREADS for one scope, and the workers a piece of work started: what the tests of
// the image threads set and read. The old value comes back at the end of the scope.
#include <cstdlib>
#include <optional>
#include <string>

#include "kro311/core/runtime/threads/row_threads.h"

namespace kro::test {

class ThreadCountSetting {
  public:
    // nullptr: the variable unset for the scope.
    explicit ThreadCountSetting(const char* value) {
        if (const char* old = std::getenv("KRO311_THREADS")) old_ = old;
        if (value == nullptr)
            unsetenv("KRO311_THREADS");
        else
            setenv("KRO311_THREADS", value, 1);
    }
    explicit ThreadCountSetting(int count) : ThreadCountSetting(std::to_string(count).c_str()) {}
    ~ThreadCountSetting() {
        if (old_)
            setenv("KRO311_THREADS", old_->c_str(), 1);
        else
            unsetenv("KRO311_THREADS");
    }
    ThreadCountSetting(const ThreadCountSetting&) = delete;
    ThreadCountSetting& operator=(const ThreadCountSetting&) = delete;

  private:
    std::optional<std::string> old_;
};

// Worker threads that work() started.
template <class Work> int64_t WorkersStartedBy(Work&& work) {
    const int64_t before = StartedWorkerThreads();
    work();
    return StartedWorkerThreads() - before;
}

} // namespace kro::test
