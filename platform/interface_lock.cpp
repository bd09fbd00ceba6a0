// The process-wide lock of the interface: one recursive mutex shared by every instance.
#include "platform/interface_lock.h"

#include <atomic>
#include <memory>
#include <thread>

namespace platform {

// A ticket lock: each caller draws the next ticket and waits until the served number reaches
// it; unlocking serves the next ticket. The holder's thread and its depth make it recursive: a
// thread that holds the lock passes straight through (it must not queue behind itself).
struct RecursiveMutex {
    std::atomic<uint32_t> nextTicket{0};
    std::atomic<uint32_t> nowServing{0};
    // Only the holder writes its own id here, and it clears it before letting go, so another
    // thread can never read its own id by mistake.
    std::atomic<std::thread::id> owner{};
    uint32_t depth = 0; // touched by the holder only
};

static_assert(std::atomic<std::thread::id>::is_always_lock_free);

namespace {
std::atomic<int64_t> mutexesCreated{0};
}

RecursiveMutex* CreateRecursiveMutex() {
    auto created = std::make_unique<RecursiveMutex>();
    ++mutexesCreated;
    return created.release();
}

void CloseRecursiveMutex(RecursiveMutex* mutex) {
    std::unique_ptr<RecursiveMutex> owned(mutex);
}

void LockRecursiveMutex(RecursiveMutex* mutex) {
    const std::thread::id self = std::this_thread::get_id();
    if (mutex->owner.load(std::memory_order_relaxed) == self) {
        ++mutex->depth;
        return;
    }
    const uint32_t ticket = mutex->nextTicket.fetch_add(1, std::memory_order_relaxed);
    for (;;) {
        const uint32_t served = mutex->nowServing.load(std::memory_order_acquire);
        if (served == ticket) break;
        mutex->nowServing.wait(served, std::memory_order_acquire);
    }
    mutex->owner.store(self, std::memory_order_relaxed);
    mutex->depth = 1;
}

void UnlockRecursiveMutex(RecursiveMutex* mutex) {
    if (--mutex->depth > 0) return;
    mutex->owner.store(std::thread::id{}, std::memory_order_relaxed);
    mutex->nowServing.fetch_add(1, std::memory_order_release);
    // Every waiter wakes and looks; only the next ticket goes on.
    mutex->nowServing.notify_all();
}

uint32_t RecursiveMutexQueueLength(const RecursiveMutex* mutex) {
    return mutex->nextTicket.load() - mutex->nowServing.load();
}

int64_t RecursiveMutexesCreated() {
    return mutexesCreated.load();
}

} // namespace platform
