// Internal view of the interface object, for the library's own layers and its tests.
#ifndef KRO311_CORE_RUNTIME_INTERFACE_H
#define KRO311_CORE_RUNTIME_INTERFACE_H

#include <cstdint>

#include "kro311/kro311.h"

namespace kro {

// The library handle of an instance.
kroobject* InstanceLibraryHandle(KROInstance* instance);
// Live instances in the process, and whether the shared interface mutex exists right now.
int32_t LiveInstanceCount();
bool InterfaceMutexExists();
// Takes and releases the interface lock as an operation does (for tests that hold it from
// another thread).
void LockInterface();
void UnlockInterface();

} // namespace kro

#endif
