// Private data blocks of the data classes: zero-filled on allocation (no uninitialised byte ever
// reaches a file), and swapped into a handle when a class rebuilds its data.
#include "kro311/objects/data_block.h"

#include <limits>

#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/core/runtime/memory.h"

namespace kro {

void* AllocZeroedBlock(int64_t size, LibraryContext* context) {
    if (size < 0 || size > std::numeric_limits<int32_t>::max())
        RaiseError(kKroErrorNoMemory, context);
    void* block = AllocMemory(static_cast<size_t>(size), context);
    FillBytes(block, 0, static_cast<size_t>(size));
    return block;
}

void TakeOverBlock(kroobject* object, void* block, int64_t size, LibraryContext* context) {
    if (object->data != nullptr) {
        UnlockMemory(object->data, context);
        FreeMemory(object->data, context);
    } else {
        object->lockCount = 1;
    }
    object->data = block;
    object->lockedData = LockMemory(block, context);
    object->dataSize = static_cast<int32_t>(size);
}

} // namespace kro
