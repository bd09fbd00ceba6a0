// Two handles of one class exchange the objects they hold, so that a result made in a temporary
// handle takes the place of the caller's object without the caller's handle moving. Slots, type
// and lock count stay with each handle.
#ifndef KRO311_PROFILEGEN_OBJECT_EXCHANGE_H
#define KRO311_PROFILEGEN_OBJECT_EXCHANGE_H

#include <utility>

#include "kro311/kro311.h"

namespace kro {

inline void ExchangeObjectData(kroobject* a, kroobject* b) {
    std::swap(a->data, b->data);
    std::swap(a->lockedData, b->lockedData);
    std::swap(a->dataSize, b->dataSize);
    std::swap(a->flags, b->flags);
}

} // namespace kro

#endif
