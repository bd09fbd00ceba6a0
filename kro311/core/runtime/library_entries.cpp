// Entries of the library handle's queries; none of them has a frame of its own.
#include "kro311/core/runtime/entries.h"
#include "kro311/core/runtime/keys/keyword_table.h"
#include "kro311/core/runtime/library_context.h"
#include "kro311/core/runtime/library_keys.h"

namespace kro::entry {

const char* GetKeywordName(kroobject*, uint32_t code) {
    return kro::GetKeywordName(code);
}

int32_t GetLastError(kroobject* library) {
    return library->context != nullptr ? library->context->errorCode : 0;
}

const char* GetVersionText(kroobject*) {
    return kVersionText;
}

const char* GetLastFileName(kroobject* library) {
    return library->context != nullptr ? library->context->lastPath : nullptr;
}

} // namespace kro::entry
