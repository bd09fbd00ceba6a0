#include "platform/interface_lock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

namespace platform {
namespace {

using namespace std::chrono_literals;

struct MutexCloser {
    void operator()(RecursiveMutex* mutex) const { CloseRecursiveMutex(mutex); }
};
using OwnedMutex = std::unique_ptr<RecursiveMutex, MutexCloser>;

// Waits until that many callers hold or wait for the mutex (no limit of its own: a broken lock
// shows as the test's time-out, never as a timed assertion).
void WaitForQueue(const RecursiveMutex* mutex, uint32_t length) {
    while (RecursiveMutexQueueLength(mutex) != length)
        std::this_thread::sleep_for(1ms);
}

// A holder that lets go and at once asks again queues behind those already waiting, so a
// caller that runs long calls in a loop cannot keep another out.
TEST(InterfaceLock, CallersAreServedInTheOrderTheyQueued) {
    OwnedMutex mutex(CreateRecursiveMutex());
    constexpr int kWaiters = 4;
    constexpr int kHolder = 99;
    std::vector<int> order; // written only by the lock's holder
    LockRecursiveMutex(mutex.get());
    std::vector<std::thread> waiters;
    for (int k = 0; k < kWaiters; ++k) {
        waiters.emplace_back([&, k] {
            LockRecursiveMutex(mutex.get());
            order.push_back(k);
            UnlockRecursiveMutex(mutex.get());
        });
        WaitForQueue(mutex.get(), uint32_t(k + 2));
    }
    UnlockRecursiveMutex(mutex.get());
    LockRecursiveMutex(mutex.get());
    order.push_back(kHolder);
    UnlockRecursiveMutex(mutex.get());
    for (std::thread& waiter : waiters)
        waiter.join();
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, kHolder}));
    EXPECT_EQ(RecursiveMutexQueueLength(mutex.get()), 0u);
}

TEST(InterfaceLock, TheHolderTakesItAgainAndOthersWaitForTheLastUnlock) {
    OwnedMutex mutex(CreateRecursiveMutex());
    constexpr int kDepth = 3;
    for (int i = 0; i < kDepth; ++i)
        LockRecursiveMutex(mutex.get());
    EXPECT_EQ(RecursiveMutexQueueLength(mutex.get()), 1u);
    std::atomic<bool> acquired{false};
    std::thread other([&] {
        LockRecursiveMutex(mutex.get());
        acquired = true;
        UnlockRecursiveMutex(mutex.get());
    });
    WaitForQueue(mutex.get(), 2);
    for (int i = 0; i < kDepth - 1; ++i)
        UnlockRecursiveMutex(mutex.get());
    EXPECT_FALSE(acquired.load());
    UnlockRecursiveMutex(mutex.get());
    other.join();
    EXPECT_TRUE(acquired.load());
}

} // namespace
} // namespace platform
