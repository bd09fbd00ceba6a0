// ObjectList: a fixed number of member objects, each a full handle inside the list's block,
// locked, unlocked, cleared, copied and released with the list.
#ifndef KRO311_OBJECTS_LISTS_OBJECT_LIST_H
#define KRO311_OBJECTS_LISTS_OBJECT_LIST_H

#include <cstdint>

#include "kro311/core/runtime/library_keys.h"
#include "kro311/kro311.h"

struct LibraryContext;

namespace kro {

constexpr uint32_t kObjectListClassId = class_id::kObjectList;
constexpr uint32_t kListSizeKey = 0x601061;
constexpr uint32_t kListCountKey = 0x602061;
constexpr uint32_t kListObjectKey = 0x603141;
constexpr uint32_t kListIndexKey = 0x604081;
// A handle as the files count it (the 32-bit record).
constexpr int64_t kStoredHandleSize = 80;
// The list reads at least this many members of a block without a ListSize record.
constexpr int32_t kListDefaultCapacity = 10;

struct ObjectListData {
    int16_t capacity;
    int16_t count;
    kroobject* members; // capacity handles after this record; those past count are empty
};

// Locks the block for the time of a call whatever the list's own lock count.
ObjectListData* ObjectListDataOf(kroobject* list);

// Allocates the block for the capacity with every member empty, replacing the handle's block;
// kKroErrorBadArgument for a capacity outside 0..32767.
void AllocateObjectList(kroobject* list, int32_t capacity, LibraryContext* context);

// Moves member `index` out into `into` (which must be empty) and empties the list's slot, so a
// class that takes a member over owns it alone; kKroErrorBadArgument for an index outside the
// members.
void TakeObjectListMember(kroobject* list, int32_t index, kroobject* into);

void ReadObjectListFile(kroobject* list, ObjectIo* io);
void WriteObjectListFile(kroobject* list, ObjectIo* io);
// As WriteObjectListFile; a whole binary file also carries the four-character typeCode ahead of
// the members (0: none).
void WriteObjectListFileCoded(kroobject* list, ObjectIo* io, uint32_t typeCode);

} // namespace kro

#endif
