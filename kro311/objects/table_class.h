// Class modules of the data classes Table, Table4d and Matrix3x3: the initialisers that fill a
// handle's method slots.
#ifndef KRO311_OBJECTS_TABLE_CLASS_H
#define KRO311_OBJECTS_TABLE_CLASS_H

#include "kro311/kro311.h"

namespace kro {

void InitTableClass(kroobject* table);
void InitTable4dClass(kroobject* table);
void InitMatrix3x3Class(kroobject* matrix);

} // namespace kro

#endif
