// Helpers for expanding the operation list (kro311/kro311_operations.h): parameter and argument
// lists arrive in parentheses and may be empty.
#ifndef KRO311_CORE_RUNTIME_OPERATION_MACROS_H
#define KRO311_CORE_RUNTIME_OPERATION_MACROS_H

#define KRO_STRIP(...) __VA_ARGS__
#define KRO_PREPEND_EXPANDED(first, ...) (first __VA_OPT__(, ) __VA_ARGS__)
// KRO_PREPEND(x, (a, b)) -> (x, a, b); KRO_PREPEND(x, ()) -> (x)
#define KRO_PREPEND(first, list) KRO_PREPEND_EXPANDED(first, KRO_STRIP list)

#endif
