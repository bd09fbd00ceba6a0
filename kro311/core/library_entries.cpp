// Entries of the library handle that the interface needs from the first day: opening through
// Create, destroying, and the queries without a frame.
#include <cstdarg>

#include "kro311/core/entries.h"
#include "kro311/core/error_frame.h"
#include "kro311/core/library_context.h"
#include "kro311/core/library_open.h"

namespace kro::entry {

int32_t Create(kroobject* library, int32_t count, std::va_list* arguments) {
    // An empty list or one that starts with a library key (re)opens the library.
    if (count == 0) return OpenLibraryHandle(library, nullptr) ? 0 : 1;
    uint32_t first = static_cast<uint32_t>(va_arg(*arguments, int32_t));
    if (first == kRootPathKey && count == 2) {
        const char* root = va_arg(*arguments, const char*);
        return OpenLibraryHandle(library, root) ? 0 : 1;
    }
    LibraryContext* context = library->context;
    if (context == nullptr) return 1;
    // Object creation arrives with the class registry.
    return RunEntry(context, [context] { RaiseError(kKroErrorBadArgument, context); });
}

int32_t GetLastError(kroobject* library) {
    return library->context != nullptr ? library->context->errorCode : 0;
}

const char* GetVersionText(kroobject*) {
    return "Release Version 3.11, %E%";
}

const char* GetLastFileName(kroobject* library) {
    return library->context != nullptr ? library->context->lastPath : nullptr;
}

int32_t DestroyObject(kroobject* object) {
    if (object == nullptr || object->typeId == 0) return 0;
    if (object->typeId == kKroTypeId) {
        CloseLibraryHandle(object);
        return 0;
    }
    LibraryContext* context = object->context;
    if (context == nullptr) return 1;
    // Releasing objects arrives with the class registry.
    return RunEntry(context, [context] { RaiseError(kKroErrorBadArgument, context); });
}

} // namespace kro::entry
