// Opening the library handle of an instance.
#ifndef KRO311_CORE_LIBRARY_OPEN_H
#define KRO311_CORE_LIBRARY_OPEN_H

#include "kro311/kro311.h"

namespace kro {

constexpr uint32_t kKroTypeId = 0x100000;
constexpr uint32_t kRootPathKey = 0x101041;

// Opens (or re-opens in place) the library context on the handle, rooted at rootPath when one
// is given. False when the context cannot be built: no memory, or a given root that cannot be
// scanned.
bool OpenLibraryHandle(kroobject* library, const char* rootPath);
// Releases the context of an open library handle and empties the handle.
void CloseLibraryHandle(kroobject* library);

} // namespace kro

#endif
