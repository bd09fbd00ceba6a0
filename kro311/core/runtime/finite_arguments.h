// The one rule for numbers a caller hands to an entry: a value that is not finite (NaN, +inf or
// -inf) means nothing to any operation and is refused with kKroErrorBadArgument before it is
// converted or compared, since such a conversion is undefined and such a comparison answers false
// both ways.
#ifndef KRO311_CORE_RUNTIME_FINITE_ARGUMENTS_H
#define KRO311_CORE_RUNTIME_FINITE_ARGUMENTS_H

#include <cmath>
#include <cstdint>
#include <initializer_list>

#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/core/runtime/errors/refusal.h"
#include "kro311/kro311.h"

namespace kro {

template <class Number> bool AllFinite(std::initializer_list<Number> values) {
    for (const Number value : values)
        if (!std::isfinite(value)) return false;
    return true;
}

// Raises kKroErrorBadArgument unless every value is finite, naming the cause the caller gives.
template <class Number>
void RequireFinite(std::initializer_list<Number> values, LibraryContext* context,
                   Refusal cause = Refusal::kNotFinite) {
    if (!AllFinite(values)) RaiseError(kKroErrorBadArgument, context, cause);
}

// The same over count values from an address; a null address holds none.
template <class Number>
void RequireFiniteArray(const Number* values, int64_t count, LibraryContext* context,
                        Refusal cause = Refusal::kNotFinite) {
    for (int64_t i = 0; values != nullptr && i < count; ++i)
        if (!std::isfinite(values[i])) RaiseError(kKroErrorBadArgument, context, cause);
}

} // namespace kro

#endif
