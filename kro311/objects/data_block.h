// Private data blocks of the data classes: zero-filled on allocation (no uninitialised byte
// ever reaches a file), and swapped into a handle when a class rebuilds its data.
#ifndef KRO311_OBJECTS_DATA_BLOCK_H
#define KRO311_OBJECTS_DATA_BLOCK_H

#include <cstdint>

#include "kro311/kro311.h"

namespace kro {

// Raises kKroErrorNoMemory when size is negative, above the 32-bit size field or cannot be
// allocated.
void* AllocZeroedBlock(int64_t size, LibraryContext* context);

// Frees the handle's block (when it has one) and takes over `block` of `size` bytes, locked;
// a handle that had no block gets the lock count 1.
void TakeOverBlock(kroobject* object, void* block, int64_t size, LibraryContext* context);

} // namespace kro

#endif
