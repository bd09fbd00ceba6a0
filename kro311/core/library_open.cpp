// The least that opening needs: a context block with a cleared error state on the library
// handle, and the check that a given root folder can be scanned. The library keys, folders,
// class registry and callbacks are filled in by the runtime core on this same seam.
#include "kro311/core/library_open.h"

#include <cstring>
#include <new>

#include "kro311/core/library_context.h"
#include "kro311/core/memory.h"
#include "platform/folder_scan.h"

namespace kro {

bool OpenLibraryHandle(kroobject* library, const char* rootPath) {
    if (rootPath != nullptr) {
        platform::DirectoryScan* scan = platform::OpenDirectoryScan(rootPath);
        if (scan == nullptr) return false;
        platform::CloseDirectoryScan(scan);
    }
    // Re-opening keeps the block, so objects created under it keep a valid context pointer.
    LibraryContext* context = library->context;
    if (context == nullptr) {
        context = static_cast<LibraryContext*>(AllocMemory(sizeof(LibraryContext), nullptr));
        if (context == nullptr) return false;
    }
    new (context) LibraryContext{};
    context->hostValue8 = 1;
    std::memcpy(context->hostText, "GB", 3);
    context->scratch = context->scratchBuffer;
    context->versionText = "Release Version 3.11, %E%";

    std::memset(library, 0, sizeof(kroobject));
    library->typeId = kKroTypeId;
    library->data = context;
    library->dataSize = static_cast<int32_t>(sizeof(LibraryContext));
    library->context = context;
    library->lockCount = 1;
    library->lockedData = context;
    return true;
}

void CloseLibraryHandle(kroobject* library) {
    if (library->typeId == 0 || library->data == nullptr) return;
    FreeMemory(library->data, nullptr);
    std::memset(library, 0, sizeof(kroobject));
}

} // namespace kro
