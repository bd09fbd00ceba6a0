// The entry functions behind the interface operations. Each operation of KROInstance takes the
// interface lock and calls the entry of the same name: library-handle operations get the
// instance's library handle first, object operations their own arguments, and the variadic
// forms the handle, the number of arguments after it and the argument list.
#ifndef KRO311_CORE_RUNTIME_ENTRIES_H
#define KRO311_CORE_RUNTIME_ENTRIES_H

#include <cstdarg>
#include <cstdint>

#include "kro311/core/runtime/operation_macros.h"
#include "kro311/kro311.h"

namespace kro::entry {

#define KRO_ENTRY_Built_Library(name, ret, params) ret name KRO_PREPEND(kroobject* library, params);
#define KRO_ENTRY_Built_Object(name, ret, params) ret name params;
#define KRO_ENTRY_Built_None(name, ret, params) ret name params;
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
#define KRO_ENTRY_Builtin_None(name, ret, params)
#define KRO_OPERATION(position, name, handle, status, ret, params, args)                           \
    KRO_ENTRY_##status##_##handle(name, ret, params)
#define KRO_DESTRUCTOR(position, name)
#include "kro311/kro311_operations.h"
#undef KRO_DESTRUCTOR
#undef KRO_OPERATION

} // namespace kro::entry

#endif
