// The ObjectList class: keys, and the slots that pass creation, locking, clearing, copying and
// releasing on to the members.
#include <cstring>
#include <limits>
#include <vector>

#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/core/runtime/keys/attribute_table.h"
#include "kro311/core/runtime/memory.h"
#include "kro311/core/runtime/object_handle.h"
#include "kro311/core/storage/object_file_binary.h"
#include "kro311/objects/data_block.h"
#include "kro311/objects/lists/object_list.h"

namespace kro {

namespace {

// Worked out in 64 bits, so AllocZeroedBlock can test the true size against its 32-bit limit.
int64_t BlockSize(int32_t capacity) {
    return int64_t{sizeof(ObjectListData)} + int64_t{capacity} * int64_t{sizeof(kroobject)};
}

// The handles lie directly behind the record in the same block, so the pointer is valid only for
// the address the block has now. It must be set again after the block is moved, locked or copied,
// which is why ObjectListDataOf does so on each access.
void PointMembers(ObjectListData* d) {
    d->members = reinterpret_cast<kroobject*>(reinterpret_cast<uint8_t*>(d) + sizeof *d);
}

// Collects what the create keys bring, because the block cannot be sized until the last key is
// read; ListSize may thus follow the objects. The pointers stay the caller's, and
// ObjectListCreateSlot copies what they refer to.
struct ObjectListCreation {
    int32_t capacity = 0;
    std::vector<kroobject*> objects;
};

ObjectListData* ObjectListRecordOf(const KeyCall& call) {
    return static_cast<ObjectListData*>(call.record);
}

// Set starts at the member count (ListObject keys append), get at the first member.
int64_t& Position(KeyCall& call) {
    // positions[0] marks a cursor that has already started; without it each key would begin again
    // at the first position.
    if (call.cursor->positions[0] == 0) {
        call.cursor->positions[0] = 1;
        call.cursor->index = call.phase == KeyPhase::Set ? ObjectListRecordOf(call)->count : 0;
    }
    return call.cursor->index;
}

// While creating, call.record is an ObjectListCreation; otherwise it is the list's own block. The
// other hooks follow the same rule.
bool SizeHook(KeyCall& call) {
    if (call.phase == KeyPhase::Create) {
        static_cast<ObjectListCreation*>(call.record)->capacity = call.list->TakeInt();
        return true;
    }
    AnswerValue(call.list, ObjectListRecordOf(call)->capacity);
    return true;
}

// Set lowers the count, releasing the members above it from the last one down.
bool CountHook(KeyCall& call) {
    ObjectListData* d = ObjectListRecordOf(call);
    if (call.phase == KeyPhase::Get) {
        AnswerValue(call.list, d->count);
        return true;
    }
    // The count can only stay or go down here; it grows through ListObject keys.
    const int32_t count = call.list->TakeInt();
    if (count < 0 || count > d->count) RefuseKeyCall(call);
    // The count drops before each release, so it never includes a member that is being released.
    while (d->count > count)
        ReleaseObject(&d->members[--d->count], call.object->context);
    return true;
}

bool IndexHook(KeyCall& call) {
    int64_t& position = Position(call);
    if (call.phase == KeyPhase::Get) {
        AnswerValue(call.list, static_cast<int32_t>(position));
        return true;
    }
    const int32_t index = call.list->TakeInt();
    // An index equal to the capacity is accepted as the position after the last slot; ObjectHook
    // then refuses to read or write there.
    if (index < 0 || index > ObjectListRecordOf(call)->capacity) RefuseKeyCall(call);
    position = index;
    return true;
}

bool ObjectHook(KeyCall& call) {
    auto* object = static_cast<kroobject*>(call.list->TakePointer());
    if (call.phase == KeyPhase::Create) {
        // Null pointers are collected too and refused later, in ObjectListCreateSlot.
        static_cast<ObjectListCreation*>(call.record)->objects.push_back(object);
        return true;
    }
    ObjectListData* d = ObjectListRecordOf(call);
    int64_t& position = Position(call);
    if (object == nullptr || position < 0 || position >= d->capacity) RefuseKeyCall(call);
    kroobject& member = d->members[position];
    if (call.phase == KeyPhase::Get) {
        // A slot inside the count may be empty, so the class is tested as well as the position.
        if (position >= d->count || member.typeId == 0) RefuseKeyCall(call);
        CopyObject(&member, object);
    } else {
        CopyObject(object, &member);
        // Replacing a member leaves the count alone. Setting one past the end raises it over the
        // gap: with 2 members and index 5, the count becomes 6 and slots 2 to 4 stay empty, which
        // is why the loops over members test typeId.
        if (position + 1 > d->count) d->count = static_cast<int16_t>(position + 1);
    }
    // The next ListObject key goes on with the following slot.
    ++position;
    return true;
}

// clang-format off
constexpr KeyRow kObjectListRows[] = {
    {.key = kListSizeKey, .value = KeyValue::Int, .places = kOnCreate | kOnGet, .hook = SizeHook},
    {.key = kListCountKey, .value = KeyValue::Int, .places = kOnSet | kOnGet, .hook = CountHook},
    {.key = kListIndexKey, .value = KeyValue::Int, .places = kOnSet | kOnGet, .hook = IndexHook},
    {.key = kListObjectKey, .value = KeyValue::Pointer, .places = kOnCreateSetGet,
     .hook = ObjectHook},
    // Accepted and ignored.
    {.key = kByteEntriesKey, .value = KeyValue::Int, .places = kOnSet},
};
// clang-format on

constexpr KeyTable kObjectListKeys{.rows = kObjectListRows, .data = [](kroobject* list) -> void* {
                                       return ObjectListDataOf(list);
                                   }};

int32_t ObjectListCreateSlot(kroobject* list, AttributeList* keys) {
    LibraryContext* context = list->context;
    ObjectListCreation c;
    // Without a ListSize key the capacity stays 0, so a single object is already too many. A
    // negative capacity with no objects passes the check below and is refused by
    // AllocateObjectList.
    CreateWithKeys(kObjectListKeys, list, &c, keys);
    if (c.objects.size() > size_t(std::max(c.capacity, 0)))
        RaiseError(kKroErrorBadArgument, context);
    AllocateObjectList(list, c.capacity, context);
    ObjectListData* d = ObjectListDataOf(list);
    for (kroobject* object : c.objects) {
        if (object == nullptr) RaiseError(kKroErrorBadArgument, context);
        CopyObject(object, &d->members[d->count]);
        // Counted only after the copy has succeeded.
        ++d->count;
    }
    return 0;
}

void ObjectListDestroySlot(kroobject* list) {
    // The second loop visits every slot again, including those just released, so it relies on
    // ReleaseObject accepting an empty handle.
    ObjectListData* d = ObjectListDataOf(list);
    while (d->count > 0)
        ReleaseObject(&d->members[--d->count], list->context);
    // Members moved into slots past the count by a failed set are released too.
    for (int32_t i = 0; i < d->capacity; ++i)
        ReleaseObject(&d->members[i], list->context);
}

void ObjectListPrepareSlot(kroobject* list) {
    ObjectListData* d = ObjectListDataOf(list);
    for (int32_t i = 0; i < d->count; ++i)
        if (d->members[i].typeId != 0) LockObject(&d->members[i]);
}

void ObjectListUnprepareSlot(kroobject* list) {
    ObjectListData* d = ObjectListDataOf(list);
    for (int32_t i = 0; i < d->count; ++i)
        if (d->members[i].typeId != 0) UnlockObject(&d->members[i]);
}

void ObjectListClearSlot(kroobject* list) {
    ObjectListData* d = ObjectListDataOf(list);
    for (int32_t i = 0; i < d->count; ++i)
        if (d->members[i].typeId != 0) ClearObject(&d->members[i]);
}

// Each member is copied with its own block; the target's slots start empty.
void ObjectListCopySlot(kroobject* source, kroobject* target) {
    LibraryContext* context = source->context;
    const ObjectListData* from = ObjectListDataOf(source);
    auto* to = static_cast<ObjectListData*>(target->lockedData);
    // The target's block is already allocated and sized. Any handles in it are wiped without being
    // released, so a byte copy of the source's handles would not be taken for members the target
    // owns.
    std::memset(static_cast<void*>(to), 0, size_t(target->dataSize));
    to->capacity = from->capacity;
    PointMembers(to);
    RunWithCleanup(
        context,
        [&] {
            for (int32_t i = 0; i < from->count; ++i) {
                if (from->members[i].typeId != 0) CopyObject(&from->members[i], &to->members[i]);
                // Empty slots are counted too, so each member keeps its index.
                to->count = static_cast<int16_t>(i + 1);
            }
        },
        [&] {
            // Runs up to the capacity, not the count: the copy that failed may have left something
            // in a slot that was not yet counted.
            for (int32_t i = 0; i < to->capacity; ++i)
                ReleaseObject(&to->members[i], context);
            to->count = 0;
        });
}

void InitObjectListClass(kroobject* list) {
    list->create = ObjectListCreateSlot;
    list->destroy = ObjectListDestroySlot;
    list->prepare = ObjectListPrepareSlot;
    list->unprepare = ObjectListUnprepareSlot;
    list->copy = ObjectListCopySlot;
    list->clear = ObjectListClearSlot;
    list->set = SetWithKeysSlot<kObjectListKeys>;
    list->get = GetWithKeysSlot<kObjectListKeys>;
    list->read = ReadObjectListFile;
    list->write = WriteObjectListFile;
}

int64_t ObjectListStoredSize(const kroobject* list) {
    const auto* d = static_cast<const ObjectListData*>(list->data);
    // Counts the slots, not the members: a capacity of 10 gives 8 + 80 * 10 = 808 whatever the
    // list holds.
    return 8 + kStoredHandleSize * (d != nullptr ? d->capacity : 0);
}

} // namespace

// Works on an unlocked list as well by falling back to list->data. The list must have a block,
// because PointMembers writes into it.
ObjectListData* ObjectListDataOf(kroobject* list) {
    auto* d =
        static_cast<ObjectListData*>(list->lockedData != nullptr ? list->lockedData : list->data);
    PointMembers(d);
    return d;
}

// TakeOverBlock frees the memory of the old block but not the members in it, so these must be
// released or moved out beforehand. It comes last, so a failed allocation leaves the list as it
// was.
void AllocateObjectList(kroobject* list, int32_t capacity, LibraryContext* context) {
    if (capacity < 0 || capacity > std::numeric_limits<int16_t>::max())
        RaiseError(kKroErrorBadArgument, context);
    const int64_t size = BlockSize(capacity);
    void* block = AllocZeroedBlock(size, context);
    auto* d = static_cast<ObjectListData*>(block);
    d->capacity = static_cast<int16_t>(capacity);
    PointMembers(d);
    for (int32_t i = 0; i < capacity; ++i)
        InitObject(nullptr, &d->members[i], 0);
    TakeOverBlock(list, block, size, context);
}

void TakeObjectListMember(kroobject* list, int32_t index, kroobject* into) {
    ObjectListData* d = ObjectListDataOf(list);
    if (index < 0 || index >= d->count || into == nullptr || into->typeId != 0)
        RaiseError(kKroErrorBadArgument, list->context);
    *into = d->members[index];
    // Both handles refer to the same data after the assignment; emptying the slot keeps the list
    // from releasing it. The count does not change, so the other members keep their indexes.
    InitObject(nullptr, &d->members[index], 0);
}

// A block copy of the list would share the members' blocks: the copy slot copies them.
void RegisterObjectListClass(kroobject* library) {
    RegisterObjectClass(library, kObjectListClassId, InitObjectListClass, kClassTraitsNone, nullptr,
                        ObjectListStoredSize);
}

} // namespace kro
