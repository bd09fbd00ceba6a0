// The DataBlock class: an object whose private block is a plain byte block of a given size,
// over which buffer streams are built.
#include "kro311/core/runtime/error_frame.h"
#include "kro311/core/runtime/memory.h"
#include "kro311/core/runtime/object_handle.h"

namespace kro {
namespace {

constexpr uint32_t kDataBlockTypeId = 0x1100000;
constexpr uint32_t kDataBlockSizeKey = 0x11010a1;

int32_t CreateDataBlock(kroobject* block, AttributeList* list) {
    int32_t size = 0;
    while (list->HasMore()) {
        const uint32_t key = list->TakeWord();
        if (key == kDataBlockSizeKey)
            size = list->TakeInt();
        else
            SkipKeyValue(key, list);
    }
    if (size < 0) RaiseError(kKroErrorBadArgument, block->context);
    block->dataSize = size;
    if (size == 0) return 0; // nothing to hold: no block
    AllocObjectData(block, block->context);
    FillBytes(block->lockedData, 0, static_cast<size_t>(size));
    return 0;
}

void InitDataBlockClass(kroobject* block) {
    block->create = CreateDataBlock;
}

} // namespace

void RegisterDataBlockClass(kroobject* library) {
    RegisterObjectClass(library, kDataBlockTypeId, InitDataBlockClass, kClassDataIsFlat);
}

} // namespace kro
