// Counted arrays of attribute lists: a count word, then a pointer to the elements.
#ifndef KRO311_CORE_RUNTIME_KEYS_COUNTED_ARRAY_H
#define KRO311_CORE_RUNTIME_KEYS_COUNTED_ARRAY_H

#include <algorithm>
#include <cstdint>

#include "kro311/core/runtime/keys/attribute_list.h"

namespace kro {

// One counted array of a list: the caller's element count and its elements.
struct CountedArray {
    int32_t count = 0;
    void* elements = nullptr;

    // The number of elements that may be read or written: the count, at most `limit`, 0 for a
    // missing array or a negative count.
    int32_t Usable(int32_t limit) const {
        return elements == nullptr ? 0 : std::clamp(count, 0, std::max(limit, 0));
    }
};

inline CountedArray TakeCountedArray(AttributeList* list) {
    CountedArray array;
    array.count = list->TakeInt();
    array.elements = list->TakePointer();
    return array;
}

// Copies the usable part of a counted float array into `to`.
inline void CopyFloatsFrom(const CountedArray& array, float* to, int32_t limit) {
    const int32_t n = array.Usable(limit);
    std::copy_n(static_cast<const float*>(array.elements), n, to);
}

} // namespace kro

#endif
