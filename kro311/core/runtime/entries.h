// The entry functions behind the interface operations. Each operation of KROInstance takes the
// interface lock and calls the entry of the same name: library-handle operations get the
// instance's library handle first, object operations their own arguments, and the variadic
// forms the handle, the number of arguments after it and the argument list. Each entry is
// defined in the file its row of the operation list names.
#ifndef KRO311_CORE_RUNTIME_ENTRIES_H
#define KRO311_CORE_RUNTIME_ENTRIES_H

#include <cstdarg>
#include <cstdint>
#include <utility>

#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/core/runtime/errors/refusal.h"
#include "kro311/core/runtime/operation_macros.h"
#include "kro311/kro311.h"

namespace kro {

// The entry prologue: runs work(context) as an entry (RunEntry) on the handle's context, 0 or 1
// after a raise. A null handle, or one without a context, has nowhere to keep a code: 1 (the
// interface then raises kKroErrorBadArgument into its instance's library).
template <class Work> int32_t RunEntryOn(kroobject* handle, Work&& work) {
    LibraryContext* context = handle != nullptr ? handle->context : nullptr;
    if (context == nullptr) return 1;
    return RunEntry(context, [&] { std::forward<Work>(work)(context); });
}

// An entry over a service that runs under its own frame and answers 1 with the code set: the
// entry answers what the service answered, and 1 when the service raised past its frame.
template <class Service> int32_t RunService(kroobject* library, Service&& service) {
    int32_t result = 1;
    if (RunEntryOn(library, [&](LibraryContext*) { result = service(); }) != 0) return 1;
    return result;
}

// An entry that fails at once: raises code, naming the cause, through the handle's context (so
// the code and the error callback see it) and answers 1.
inline int32_t FailEntry(kroobject* handle, int32_t code, Refusal cause = Refusal::kUnnamed) {
    RunEntryOn(handle,
               [code, cause](LibraryContext* context) { RaiseError(code, context, cause); });
    return 1;
}

} // namespace kro

namespace kro::entry {

#define KRO_ENTRY_Built_Library(name, ret, params) ret name KRO_PREPEND(kroobject* library, params);
#define KRO_ENTRY_Built_Object(name, ret, params) ret name params;
#define KRO_ENTRY_Built_None(name, ret, params) ret name KRO_PREPEND(kroobject* library, params);
#define KRO_ENTRY_Built_VarLibrary(name, ret, params)                                              \
    ret name(kroobject* library, int32_t count, std::va_list* arguments);
#define KRO_ENTRY_Built_VarObject(name, ret, params)                                               \
    ret name(kroobject* handle, int32_t count, std::va_list* arguments);
#define KRO_ENTRY_Built_VarObjectOrLibrary(name, ret, params)                                      \
    ret name(kroobject* handle, int32_t count, std::va_list* arguments);
#define KRO_ENTRY_Pending_Library(name, ret, params)
#define KRO_ENTRY_Pending_Object(name, ret, params)
#define KRO_ENTRY_Pending_None(name, ret, params)
#define KRO_ENTRY_Pending_VarLibrary(name, ret, params)
#define KRO_ENTRY_Pending_VarObject(name, ret, params)
#define KRO_ENTRY_Pending_VarObjectOrLibrary(name, ret, params)
#define KRO_ENTRY_Intrinsic_None(name, ret, params)
#define KRO_OPERATION(position, name, handle, status, home, ret, params, args)                     \
    KRO_ENTRY_##status##_##handle(name, ret, params)
#define KRO_DESTRUCTOR(position, name)
#include "kro311/kro311_operations.h"
#undef KRO_DESTRUCTOR
#undef KRO_OPERATION

} // namespace kro::entry

#endif
