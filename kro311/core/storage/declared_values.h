// Counts read from a file size memory only once the file can hold what they declare. Before a
// reader allocates for the values that a count, dimension or size of its file declares, it asks
// here whether the stream still holds the least bytes those values take in the file's form; a
// header of a few bytes then cannot make a block of gigabytes. Every object-class reader asks
// here, once per block it allocates from its file; nothing else decides it.
#ifndef KRO311_CORE_STORAGE_DECLARED_VALUES_H
#define KRO311_CORE_STORAGE_DECLARED_VALUES_H

#include <cstdint>
#include <initializer_list>

#include "kro311/core/storage/object_io.h"

struct LibraryContext;

namespace kro {

// `count` values stored under `key` (the key gives their type; a counted array's count is its
// elements).
struct DeclaredValues {
    int64_t count;
    uint32_t key;
};

// The least bytes the values take: in the binary form their stored size, in the text form one
// character each (a byte value may be a lone character). -1 for a negative count or a sum past
// 63 bits.
int64_t LeastFileBytes(int32_t form, std::initializer_list<DeclaredValues> values);

// Raises kKroErrorReadPastEnd when the file of `io` cannot hold the values. A binary file's
// positions are absolute and an object's data lie ahead of its block, so the whole stream
// bounds them; a text file is read in order, so what is left after the current position does.
// A stream that cannot tell its length is not bounded here (its reads still stop at its end).
void RequireValuesInFile(const ObjectIo* io, std::initializer_list<DeclaredValues> values,
                         LibraryContext* context);

} // namespace kro

#endif
