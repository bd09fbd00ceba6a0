#include "platform/interface_lock.h"

#include <atomic>
#include <memory>
#include <mutex>

namespace platform {

struct RecursiveMutex {
    std::recursive_mutex mutex;
};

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
    mutex->mutex.lock();
}

void UnlockRecursiveMutex(RecursiveMutex* mutex) {
    mutex->mutex.unlock();
}

int64_t RecursiveMutexesCreated() {
    return mutexesCreated.load();
}

} // namespace platform
