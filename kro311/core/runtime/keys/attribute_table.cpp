// Attribute tables: each object class describes its keys as one constant array of rows, which one
// walker reads for create, set and get.
#include "kro311/core/runtime/keys/attribute_table.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/core/runtime/errors/refusal.h"
#include "kro311/core/runtime/keys/attribute_key.h"

namespace kro {

namespace {

// Bytes of one value of the kind in a record; counted arrays are gathered whole on create and
// held as pointers in the data.
size_t ValueSize(KeyValue value, KeyPhase phase, int32_t extent) {
    // This size is also the stride between a key's values lying back to back, so each case must
    // match the bytes StoreValue writes for the same kind and phase.
    switch (value) {
    case KeyValue::Int:
    case KeyValue::Word:
    case KeyValue::Float:
        return 4;
    // Text and Pointer count as 8 bytes while StoreValue copies the size of a pointer, so the two
    // agree where pointers are 64 bits wide.
    case KeyValue::Double:
    case KeyValue::Text:
    case KeyValue::Pointer:
        return 8;
    case KeyValue::Chars:
        return static_cast<size_t>(extent);
    case KeyValue::Counted:
        return phase == KeyPhase::Create ? sizeof(CountedArray) : sizeof(void*);
    }
    return 0;
}

// Turns a phase into the one bit a row's places are tested against; a phase outside the
// enumeration gives 0, which no row accepts.
uint8_t PlaceOf(KeyPhase phase) {
    switch (phase) {
    case KeyPhase::Create:
        return kOnCreate;
    case KeyPhase::Set:
        return kOnSet;
    case KeyPhase::Get:
        return kOnGet;
    }
    return 0;
}

// Without an accessor the table works on lockedData, which must then point at the object's data
// before a set or get walk starts.
void* DataOf(const KeyTable& table, kroobject* object) {
    return table.data != nullptr ? table.data(object) : object->lockedData;
}

// Null means there is no group to ask: the table has none, it names no offset for this phase, or
// there is no record to add the offset to.
void* GroupOf(const KeyTable& table, KeyPhase phase, void* record) {
    const int32_t offset = phase == KeyPhase::Create ? table.groupMade : table.groupHeld;
    if (table.group == nullptr || offset == kNotStored || record == nullptr) return nullptr;
    return static_cast<uint8_t*>(record) + offset;
}

// One key of a value list (create or set), already taken.
void TakeKey(const KeyTable& table, KeyPhase phase, kroobject* object, void* record, uint32_t key,
             KeyCursor* cursor, AttributeList* list) {
    // The key word is already off the list, so each path from here has to consume exactly the
    // values of that key; a value left behind would be read as the next key.
    int32_t k = 0;
    const KeyRow* row = FindKeyRow(table, key, &k);
    // A row that does not accept the phase falls through to the policy for unknown keys, and the
    // group is not asked, since it is tried only when no row was found.
    if (row != nullptr && (row->places & PlaceOf(phase)) != 0) {
        const int32_t values = static_cast<int32_t>(KeyCount(key));
        KeyCall call{phase,  row,    key,    k,
                     values, object, record, FieldOfKey(*row, phase, record, k),
                     list,   cursor};
        // With the default handling, the values that passed their check are already in the record
        // when a false result raises here.
        const bool taken = row->hook != nullptr ? row->hook(call) : TakeKeyDefault(call);
        if (!taken) RaiseError(kKroErrorBadArgument, object->context, Refusal::kKeyValueRefused);
        return;
    }
    if (void* group = GroupOf(table, phase, record);
        row == nullptr && group != nullptr && table.group->set(group, key, list))
        return;
    const UnknownKeys policy =
        phase == KeyPhase::Create ? table.unknownOnCreate : table.unknownOnSet;
    if (policy == UnknownKeys::Refuse)
        RaiseError(kKroErrorBadArgument, object->context, Refusal::kKeyUnknown);
    SkipKeyValue(key, list);
}

bool AnswerKey(const KeyTable& table, kroobject* object, uint32_t key, KeyCursor* cursor,
               AttributeList* list) {
    // The record is fetched anew for this key, and the field address below is worked out from it,
    // so neither outlives a hook that replaces the block.
    void* record = DataOf(table, object);
    int32_t k = 0;
    const KeyRow* row = FindKeyRow(table, key, &k);
    if (row == nullptr) {
        void* group = GroupOf(table, KeyPhase::Get, record);
        return group != nullptr && table.group->get(group, key, list);
    }
    // Returning before the list is touched leaves the key's out pointers in place for whoever goes
    // on from the unanswered key.
    if ((row->places & kOnGet) == 0) return false;
    const int32_t values = static_cast<int32_t>(KeyCount(key));
    KeyCall call{KeyPhase::Get, row,    key,    k,
                 values,        object, record, FieldOfKey(*row, KeyPhase::Get, record, k),
                 list,          cursor};
    return row->hook != nullptr ? row->hook(call) : TakeKeyDefault(call);
}

// Takes one value, or one pair of count and pointer, before any check, so the list moves on even
// when the field is null or the value is refused. Only an Int outside its range gives false; reals
// that fail raise instead.
bool StoreValue(const KeyCall& call, void* field, AttributeList* list) {
    const KeyRow& row = *call.row;
    switch (row.value) {
    case KeyValue::Int: {
        const int32_t value = list->TakeInt();
        // With a range of 0 to 7, an 8 gives false here and the field keeps what it held.
        if (row.range.checked && (value < row.range.minimum || value > row.range.maximum))
            return false;
        // The field is a plain byte address, so the value is copied in rather than written through
        // a typed pointer, which works at any alignment.
        if (field != nullptr) std::memcpy(field, &value, sizeof value);
        return true;
    }
    case KeyValue::Word: {
        const uint32_t value = list->TakeWord();
        if (field != nullptr) std::memcpy(field, &value, sizeof value);
        return true;
    }
    case KeyValue::Float: {
        const double given = list->TakeDouble();
        RequireKeyReal(call, given);
        // A finite double past the float's range would be stored as an infinity.
        if (!(std::fabs(given) <= double(std::numeric_limits<float>::max())))
            RaiseError(kKroErrorOutOfRange, call.object->context, Refusal::kKeyValueOutOfRange);
        const auto value = static_cast<float>(given);
        if (field != nullptr) std::memcpy(field, &value, sizeof value);
        return true;
    }
    case KeyValue::Double: {
        const double value = list->TakeDouble();
        RequireKeyReal(call, value);
        if (field != nullptr) std::memcpy(field, &value, sizeof value);
        return true;
    }
    case KeyValue::Text: {
        const char* text = list->TakeText();
        // Only the pointer is kept, so the caller's text must stay alive for as long as the
        // record's field is read.
        if (field != nullptr && text != nullptr) std::memcpy(field, &text, sizeof text);
        return true;
    }
    case KeyValue::Chars: {
        const char* text = list->TakeText();
        // The text has been taken by now, so the list stays in step. An extent below 1 must stop
        // here, because 0 minus 1 below would wrap to a huge length.
        if (field == nullptr || text == nullptr || row.extent < 1) return true;
        auto* chars = static_cast<char*>(field);
        // With an extent of 8, a text of 10 characters is cut to 7 and the eighth byte stays 0
        // from the memset; a text of 3 leaves five zero bytes, so nothing of a longer old text
        // remains.
        const size_t length = strnlen(text, static_cast<size_t>(row.extent) - 1);
        std::memset(chars, 0, static_cast<size_t>(row.extent));
        std::memcpy(chars, text, length);
        return true;
    }
    case KeyValue::Pointer: {
        void* pointer = list->TakePointer();
        if (field != nullptr) std::memcpy(field, &pointer, sizeof pointer);
        return true;
    }
    case KeyValue::Counted: {
        const CountedArray array = TakeCountedArray(list);
        // Elements are checked up to the extent if the row has one, else up to the count: a count
        // of 20 checks 16 elements with an extent of 16, and all 20 with an extent of 0.
        if (KeyValueTypeOf(call.key) == kValueFloat)
            RequireKeyReals(call, static_cast<const float*>(array.elements),
                            array.Usable(call.row->extent > 0 ? call.row->extent : array.count));
        // On set the field holds only a pointer, and copying the larger CountedArray would
        // overwrite what follows it, so the array is taken and checked but not stored.
        if (field != nullptr && call.phase == KeyPhase::Create)
            std::memcpy(field, &array, sizeof array);
        return true;
    }
    }
    return true;
}

// A null field reads as the zero of the type, so a get of a row that keeps nothing answers 0 or a
// null pointer.
template <class T> T Read(const void* field) {
    T value{};
    if (field != nullptr) std::memcpy(&value, field, sizeof value);
    return value;
}

// The type given to Read also fixes how many bytes are written through the caller's out pointer: a
// Float key is given as a double but answered into a float.
void AnswerStored(const KeyCall& call, const void* field, AttributeList* list) {
    switch (call.row->value) {
    case KeyValue::Int:
        AnswerValue(list, Read<int32_t>(field));
        return;
    case KeyValue::Word:
        AnswerValue(list, Read<uint32_t>(field));
        return;
    case KeyValue::Float:
        AnswerValue(list, Read<float>(field));
        return;
    case KeyValue::Double:
        AnswerValue(list, Read<double>(field));
        return;
    case KeyValue::Text:
        AnswerValue(list, Read<const char*>(field));
        return;
    case KeyValue::Chars:
        AnswerValue(list, static_cast<const char*>(field));
        return;
    case KeyValue::Pointer:
        AnswerValue(list, Read<void*>(field));
        return;
    case KeyValue::Counted:
        list->TakeInt(); // the count word of the pair
        AnswerValue(list, Read<void*>(field));
        return;
    }
}

} // namespace

// Rows are searched in table order, so the earlier of two rows naming the same key wins. In a
// family of 3 keys with step 0x1001, the first key plus 0x2002 matches at i = 3, so k is 3.
const KeyRow* FindKeyRow(const KeyTable& table, uint32_t key, int32_t* k) {
    for (const KeyRow& row : table.rows) {
        for (int32_t i = 1; i <= row.keys; ++i) {
            if (key == row.key + static_cast<uint32_t>(i - 1) * row.step) {
                *k = i;
                return &row;
            }
        }
    }
    *k = 0;
    return nullptr;
}

void* FieldOfKey(const KeyRow& row, KeyPhase phase, void* record, int32_t k) {
    const auto values =
        static_cast<size_t>(KeyCount(row.key + static_cast<uint32_t>(k - 1) * row.step));
    if (record == nullptr) return nullptr;
    auto* base = static_cast<uint8_t*>(record);
    uint8_t* field = nullptr;
    // made counts from the start of the creation record, held and heldAt from the object's data.
    // Mixing them would address an unrelated member.
    if (phase == KeyPhase::Create) {
        if (row.made != kNotStored) field = base + row.made;
    } else if (row.heldAt != nullptr) {
        // The function wins over held when a row names both.
        field = static_cast<uint8_t*>(row.heldAt(record));
    } else if (row.held != kNotStored) {
        field = base + row.held;
    }
    // Each key of such a family has its own stretch: for k = 3 with 2 values of 4 bytes, the field
    // moves on by 2 x 2 x 4 = 16 bytes. Keys of a kFamilyFirstK row share one start, since each of
    // them carries values from the first on.
    if (field != nullptr && row.step == kFamilyEach)
        field += static_cast<size_t>(k - 1) * values * ValueSize(row.value, phase, row.extent);
    return field;
}

bool TakeKeyDefault(KeyCall& call) {
    const size_t size = ValueSize(call.row->value, call.phase, call.row->extent);
    auto* field = static_cast<uint8_t*>(call.field);
    // One bad value does not end the loop, because StoreValue is called before inRange is looked
    // at. Of three Ints with the second out of range, the first and third are stored, all three
    // are taken, and the result is false.
    bool inRange = true;
    for (int32_t i = 0; i < call.values; ++i) {
        uint8_t* at = field != nullptr ? field + static_cast<size_t>(i) * size : nullptr;
        if (call.phase == KeyPhase::Get)
            AnswerStored(call, at, call.list);
        else
            inRange = StoreValue(call, at, call.list) && inRange;
    }
    return inRange;
}

// One turn takes a key word and TakeKey its values, so HasMore is asked with the list standing on
// a key or at its end. The object serves errors and hooks, while the values go to `into`.
void CreateWithKeys(const KeyTable& table, kroobject* object, void* into, AttributeList* list) {
    KeyCursor cursor;
    while (list->HasMore()) {
        const uint32_t key = list->TakeWord();
        TakeKey(table, KeyPhase::Create, object, into, key, &cursor, list);
    }
}

void SetWithKeys(const KeyTable& table, kroobject* object, AttributeList* list) {
    KeyCursor cursor;
    while (list->HasMore()) {
        const uint32_t key = list->TakeWord();
        TakeKey(table, KeyPhase::Set, object, DataOf(table, object), key, &cursor, list);
    }
}

uint32_t GetWithKeys(const KeyTable& table, kroobject* object, uint32_t* currentKey,
                     AttributeList* list) {
    KeyCursor cursor;
    while (AnswerKey(table, object, *currentKey, &cursor, list)) {
        // The first key comes from *currentKey, so the list starts with out pointers and its end
        // is tested only after an answer. With key A current and a list of out A, B, out B, the
        // loop answers A, takes B, answers B and returns 0.
        if (!list->HasMore()) {
            *currentKey = 0;
            return 0;
        }
        *currentKey = list->TakeWord();
    }
    return *currentKey;
}

void RequireKeyReal(const KeyCall& call, double value) {
    // This test has to come first, because Holds accepts any value, NaN included, when the row has
    // no range.
    if (!std::isfinite(value))
        RaiseError(kKroErrorBadArgument, call.object->context, Refusal::kNotFinite);
    if (!call.row->reals.Holds(value))
        RaiseError(kKroErrorOutOfRange, call.object->context, Refusal::kKeyValueOutOfRange);
}

void RequireKeyReals(const KeyCall& call, const float* values, int32_t count) {
    // A null array or a count of 0 or less checks nothing; the first element that fails raises and
    // ends the loop.
    for (int32_t i = 0; values != nullptr && i < count; ++i)
        RequireKeyReal(call, values[i]);
}

// Raises the same code and cause as a false from the hook does in TakeKey, for use where a hook
// cannot simply return.
void RefuseKeyCall(const KeyCall& call) {
    RaiseError(kKroErrorBadArgument, call.object->context, Refusal::kKeyValueRefused);
}

} // namespace kro
