// Registration of the data classes Matrix3x3, Table and Table4d, and the data sizes their
// object-file records carry.
#include "kro311/objects/data_classes.h"
#include "kro311/core/runtime/object_handle.h"
#include "kro311/objects/matrix/matrix3x3.h"
#include "kro311/objects/table4d/table4d.h"
#include "kro311/objects/table_class.h"
#include "kro311/objects/tables/table.h"

namespace kro {

namespace {

int64_t Matrix3x3DataSize(const kroobject*) {
    return kMatrix3x3DataSize;
}

// The sizes object files record: the 32-bit layout's, not the blocks in memory.
int64_t Matrix3x3StoredSize(const kroobject*) {
    return kMatrix3x3StoredDataSize;
}

int64_t TableStoredSize(const kroobject* object) {
    const auto& data = *static_cast<const TableData*>(object->lockedData);
    return TableStoredDataSize({data.stimulusDimension, data.responseDimension, data.arraylength},
                               object->flags);
}

int64_t Table4dStoredSize(const kroobject* object) {
    return Table4dStoredDataSize(
        Table4dShapeOf(*static_cast<const Table4dData*>(object->lockedData)), object->flags);
}

} // namespace

// Their data own nothing outside the block: a byte copy of the real data and a prepare make a
// valid copy.
void RegisterMatrix3x3Class(kroobject* library) {
    RegisterObjectClass(library, kMatrix3x3TypeId, InitMatrix3x3Class, kClassDataIsFlat,
                        Matrix3x3DataSize, Matrix3x3StoredSize);
}

void RegisterTableClass(kroobject* library) {
    RegisterObjectClass(library, kTableTypeId, InitTableClass, kClassDataIsFlat, TableDataSize,
                        TableStoredSize);
}

void RegisterTable4dClass(kroobject* library) {
    RegisterObjectClass(library, kTable4dTypeId, InitTable4dClass, kClassDataIsFlat,
                        Table4dDataSize, Table4dStoredSize);
}

} // namespace kro
