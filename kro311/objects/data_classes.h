// The data classes Matrix3x3, Table and Table4d as the rest of the library reaches them.
#ifndef KRO311_OBJECTS_DATA_CLASSES_H
#define KRO311_OBJECTS_DATA_CLASSES_H

#include <cstdint>

#include "kro311/kro311.h"

namespace kro {

void RegisterMatrix3x3Class(kroobject* library);
void RegisterTableClass(kroobject* library);
void RegisterTable4dClass(kroobject* library);

} // namespace kro

#endif
