// The data classes Matrix3x3, Table and Table4d as the rest of the library reaches them.
#ifndef KRO311_OBJECTS_DATA_CLASSES_H
#define KRO311_OBJECTS_DATA_CLASSES_H

#include <cstdint>

#include "kro311/kro311.h"

namespace kro {

void RegisterMatrix3x3Class(kroobject* library);
void RegisterTableClass(kroobject* library);
void RegisterTable4dClass(kroobject* library);

// The private data size an object record of these classes carries in object files: the sizes
// of the 32-bit layout (5972 for Matrix3x3; the Table and Table4d formulas), not the size of
// the block in memory. Other classes answer their declared data size.
int64_t StoredDataClassSize(const kroobject* object);

} // namespace kro

#endif
