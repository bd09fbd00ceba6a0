// The DataBlock class: an object whose private block is a plain byte block of a given size,
// over which buffer streams are built.
#include <cstddef>

#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/core/runtime/keys/attribute_table.h"
#include "kro311/core/runtime/library_keys.h"
#include "kro311/core/runtime/memory.h"
#include "kro311/core/runtime/object_handle.h"

namespace kro {
namespace {

constexpr uint32_t kDataBlockTypeId = class_id::kDataBlock;
constexpr uint32_t kDataBlockSizeKey = 0x11010a1;

struct DataBlockCreation {
    int32_t size = 0;
};

constexpr KeyRow kDataBlockRows[] = {
    {.key = kDataBlockSizeKey,
     .value = KeyValue::Int,
     .places = kOnCreate,
     .made = offsetof(DataBlockCreation, size)},
};
constexpr KeyTable kDataBlockKeys{.rows = kDataBlockRows};

int32_t DataBlockCreateSlot(kroobject* block, AttributeList* list) {
    DataBlockCreation creation;
    CreateWithKeys(kDataBlockKeys, block, &creation, list);
    // Checked once the list is read: only the last size given counts.
    if (creation.size < 0) RaiseError(kKroErrorBadArgument, block->context);
    block->dataSize = creation.size;
    if (creation.size == 0) return 0; // nothing to hold: no block
    AllocObjectData(block, block->context);
    FillBytes(block->lockedData, 0, static_cast<size_t>(creation.size));
    return 0;
}

void InitDataBlockClass(kroobject* block) {
    block->create = DataBlockCreateSlot;
}

} // namespace

void RegisterDataBlockClass(kroobject* library) {
    RegisterObjectClass(library, kDataBlockTypeId, InitDataBlockClass, kClassDataIsFlat);
}

} // namespace kro
