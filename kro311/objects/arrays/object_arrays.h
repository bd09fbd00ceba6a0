// Array descriptors viewing the float data of a Table or Table4d in place, and the default
// ranges a table takes from its colour spaces.
#ifndef KRO311_OBJECTS_ARRAYS_OBJECT_ARRAYS_H
#define KRO311_OBJECTS_ARRAYS_OBJECT_ARRAYS_H

#include <cstdint>

#include "kro311/kro311.h"

namespace kro {

// A descriptor with the channel pointer table it points at: the objects keep their arrays as
// float pointers, the descriptor reads void pointers.
struct ObjectArrays {
    ArrayDescriptor descriptor{};
    void* pointers[5] = {};
};

// One side of a locked float Table: the stimulus arrays when `stimulus` is set, else the
// response arrays, with that side's ranges; stride 1, floats, no chain. The bits, reserved and
// next-block fields are not touched. Raises kKroErrorBadArgument for another class or a table
// in 8-bit storage.
void GetTableArrays(kroobject* table, ObjectArrays* arrays, bool stimulus);
// The node data of a locked float Table4d with its response ranges; likewise.
void GetTable4dArrays(kroobject* table, ObjectArrays* arrays);

// The value array of a locked NamedColors object as it stands (interleaved, of its sample
// type); raises kKroErrorBadArgument for another class.
void GetNamedColorsArrays(kroobject* object, ObjectArrays* arrays);

// Sets the default minima and maxima of a Table, Table4d or NamedColors from its colour spaces (the
// fifth codes of its ColorInfo groups) through the class's set: the response ranges, and for a
// Table the stimulus ranges (sRGB and LabPercent stimuli take the response ranges just chosen). A
// space without default ranges keeps the object's ranges. Other classes are left alone.
void SetDefaultRanges(kroobject* object);

} // namespace kro

#endif
