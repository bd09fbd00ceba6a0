// The process-wide lock of the interface: one recursive mutex shared by every instance, created
// by the first instance and closed by the last. Recursive, so that a host callback running on
// the locking thread may call back into the library.
#ifndef KRO311_PLATFORM_INTERFACE_LOCK_H
#define KRO311_PLATFORM_INTERFACE_LOCK_H

#include <cstdint>

namespace platform {

struct RecursiveMutex;

RecursiveMutex* CreateRecursiveMutex();
void CloseRecursiveMutex(RecursiveMutex* mutex);
void LockRecursiveMutex(RecursiveMutex* mutex); // waits without a time-out
void UnlockRecursiveMutex(RecursiveMutex* mutex);

// How many mutexes were created so far in this process (lets tests see the life cycle).
int64_t RecursiveMutexesCreated();

} // namespace platform

#endif
