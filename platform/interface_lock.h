// The process-wide lock of the interface: one recursive mutex shared by every instance. It is
// fair: callers get it in the order they asked (ticket order), so a caller waits only for the
// calls queued before it, however long each of them runs. Recursive, so that a host callback
// running on the locking thread may call back into the library.
#ifndef KRO311_PLATFORM_INTERFACE_LOCK_H
#define KRO311_PLATFORM_INTERFACE_LOCK_H

#include <cstdint>

namespace platform {

struct RecursiveMutex;

RecursiveMutex* CreateRecursiveMutex();
void CloseRecursiveMutex(RecursiveMutex* mutex);
void LockRecursiveMutex(RecursiveMutex* mutex); // waits without a time-out, in ticket order
void UnlockRecursiveMutex(RecursiveMutex* mutex);

// How many callers hold the mutex or wait for it (the holder counted once, however deep).
uint32_t RecursiveMutexQueueLength(const RecursiveMutex* mutex);

// How many mutexes were created so far in this process (lets tests see the life cycle).
int64_t RecursiveMutexesCreated();

} // namespace platform

#endif
