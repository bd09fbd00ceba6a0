// The prologue the image file entries share: the library's context, or 1 without one.
#ifndef KRO311_IMAGEFILE_IMAGEFILE_ENTRY_H
#define KRO311_IMAGEFILE_IMAGEFILE_ENTRY_H

#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/core/runtime/library_context.h"
#include "kro311/kro311.h"

namespace kro::entry {

template <class Work> int32_t RunImageFileEntry(kroobject* library, Work&& work) {
    LibraryContext* context = library != nullptr ? library->context : nullptr;
    if (context == nullptr) return 1;
    return RunEntry(context, [&] { work(context); });
}

// For entries without a frame of their own: 1 when the service answers a negative value.
template <class Service> int32_t AnswerService(kroobject* library, Service&& service) {
    LibraryContext* context = library != nullptr ? library->context : nullptr;
    if (context == nullptr) return 1;
    return service(context) < 0 ? 1 : 0;
}

} // namespace kro::entry

#endif
