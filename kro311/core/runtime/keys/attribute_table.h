// Attribute tables: each object class describes its keys as one constant array of rows (key or
// key family, value kind, where the value lives, where the key is accepted, its check, an
// optional hook); one walker reads it for create, set and get, the record walker for files.
#ifndef KRO311_CORE_RUNTIME_KEYS_ATTRIBUTE_TABLE_H
#define KRO311_CORE_RUNTIME_KEYS_ATTRIBUTE_TABLE_H

#include <cstdint>
#include <initializer_list>
#include <span>

#include "kro311/core/runtime/keys/attribute_list.h"
#include "kro311/core/runtime/keys/counted_array.h"
#include "kro311/kro311.h"

namespace kro {

// How a key's values are taken from a list and kept in a record. A key carries KeyCount(key)
// values (of a counted-array key: that many arrays), kept back to back.
enum class KeyValue : uint8_t {
    Int,     // int32_t
    Word,    // uint32_t
    Float,   // a double in the list, float in the record
    Double,  // double
    Text,    // const char* (the caller's text); a null text changes nothing; get: the pointer
    Chars,   // char[extent]: a text cut to the field and ended; get: the field's address
    Pointer, // void* or a function pointer
    // Counted arrays: create keeps the CountedArray; set passes them over unless a hook takes
    // them; get answers, after the count word, the array pointer the record holds.
    Counted,
};

// Where a key is accepted, and whether the class's object-file record carries it.
enum KeyPlace : uint8_t {
    kOnCreate = 1,
    kOnSet = 2,
    kOnGet = 4,
    kInFile = 8,
    kOnCreateSetGet = kOnCreate | kOnSet | kOnGet,
    kOnCreateGet = kOnCreate | kOnGet, // given when made, answered after
    kOnSetGet = kOnSet | kOnGet,       // a cursor key: placed by set, read by get
};

// Key families: a row may name several keys. kFamilyFirstK: keys first + (k - 1) x 0x1001 carry
// values 1 .. k (ArraysKey); kFamilyEach: keys first + (k - 1) x 0x1000 carry value k each.
constexpr uint32_t kFamilyFirstK = 0x1001;
constexpr uint32_t kFamilyEach = 0x1000;

constexpr int32_t kNotStored = -1;

// A range every Int value of the key must lie in on create and set; refused with
// kKroErrorBadArgument otherwise.
struct KeyRange {
    bool checked = false;
    int32_t minimum = 0;
    int32_t maximum = 0;
};

// The range a Float or Double value of the key must lie in, bounds included. Outside it a
// create or set is refused with kKroErrorOutOfRange and an object file's record with
// kKroErrorSyntax. Every real must be finite whatever the row says: NaN and the infinities are
// refused with kKroErrorBadArgument (kNotFinite), since no check compares them.
struct RealRange {
    bool checked = false;
    double minimum = 0;
    double maximum = 0;

    constexpr bool Holds(double value) const {
        return !checked || (value >= minimum && value <= maximum);
    }
};
constexpr RealRange RealsBetween(double minimum, double maximum) {
    return {true, minimum, maximum};
}

enum class KeyPhase : uint8_t { Create, Set, Get };

// What happens to a key that has no row, or whose row does not accept it in this phase, on
// create and set (get always stops at such a key and answers it as unanswered).
enum class UnknownKeys : uint8_t {
    Skip,   // its values are stepped over (SkipKeyValue)
    Refuse, // kKroErrorBadArgument
};

// The walk state of cursor keys (At1 .. At4) across one set or get call: a linear position and
// one position per axis, all 0 at the start of the call.
struct KeyCursor {
    int64_t index = 0;
    int32_t positions[4] = {};
};

struct KeyRow;

// One key as a hook sees it.
struct KeyCall {
    KeyPhase phase;
    const KeyRow* row;
    uint32_t key;
    int32_t k;      // which key of the row's family, 1 ..
    int32_t values; // KeyCount(key): the values (or arrays) the key carries
    kroobject* object;
    void* record; // the creation record on create, the object's data on set and get
    void* field;  // where the row keeps key k's first value in that record, or null
    AttributeList* list;
    KeyCursor* cursor;
};

// A hook's refusal of the values its key carries: kKroErrorBadArgument.
[[noreturn]] void RefuseKeyCall(const KeyCall& call);

// The rule of the row's reals over values a hook takes itself (an array the key points at):
// each finite (kKroErrorBadArgument, kNotFinite) and inside the row's range
// (kKroErrorOutOfRange, kKeyValueOutOfRange).
void RequireKeyReals(const KeyCall& call, const float* values, int32_t count);
void RequireKeyReal(const KeyCall& call, double value);

// A hook replaces the row's default handling for every phase the row accepts (it may call
// TakeKeyDefault for the default part). On get, false leaves the key unanswered; on create
// and set, false refuses the key with kKroErrorBadArgument.
using KeyHook = bool (*)(KeyCall& call);
// The address of a member the walker cannot name by offset (a record with constructors).
using KeyField = void* (*)(void* record);

struct KeyRow {
    uint32_t key;
    KeyValue value;
    uint8_t places;
    uint8_t keys = 1;              // keys in the family
    uint32_t step = kFamilyFirstK; // how the family's keys follow one another
    int32_t made = kNotStored;     // offset in the creation record
    int32_t held = kNotStored;     // offset in the object's data
    KeyField heldAt = nullptr;     // instead of held
    int32_t extent = 0;            // Chars: bytes of the field, its NUL included
    KeyRange range{};
    RealRange reals{};
    KeyHook hook = nullptr;
    // Object files (rows marked kInFile). The key the records carry where it differs from the
    // key of lists (a pointer key whose record is the array it points at); 0: the row's key.
    uint32_t fileKey = 0;
    // The kinds whose files carry the row (bit k for kind k: KindsOf); 0: every kind. The kind
    // is the int32 at KeyTable::kindHeld in the object's data.
    uint32_t kinds = 0;
    // Counted-array records: the elements of each array are the int32 at this offset in the
    // object's data, at most extent; kNotStored: extent elements (at least 1).
    int32_t countHeld = kNotStored;
};

// The kind mask of a row, of kinds 0 .. 31: KindsOf({2, 3, 13}).
constexpr uint32_t KindsOf(std::initializer_list<int32_t> kinds) {
    uint32_t mask = 0;
    for (int32_t kind : kinds)
        mask |= uint32_t{1} << kind;
    return mask;
}

// Keys of another group that a class carries in its records as a whole (the ColorInfo keys),
// tried when no row takes a key. Each answers false, consuming nothing, for a key not its own.
struct KeyGroup {
    bool (*set)(void* group, uint32_t key, AttributeList* list);
    bool (*get)(void* group, uint32_t key, AttributeList* list);
};

struct KeyTable {
    std::span<const KeyRow> rows;
    UnknownKeys unknownOnCreate = UnknownKeys::Skip;
    UnknownKeys unknownOnSet = UnknownKeys::Skip;
    const KeyGroup* group = nullptr; // the fallback keys, or null
    int32_t groupMade = kNotStored;  // where the group's record lies in the creation record
    int32_t groupHeld = kNotStored;  // and in the object's data
    // The object's data for set and get; null: the locked data block. Asked again before each
    // key, since a hook may replace the block.
    void* (*data)(kroobject* object) = nullptr;
    // Where the object's data names its kind (an int32 of 0 .. 31) for rows of some kinds
    // only; kNotStored: the table has none.
    int32_t kindHeld = kNotStored;
};

template <class Record, auto Member> void* MemberOf(void* record) {
    return &(static_cast<Record*>(record)->*Member);
}

// The row of a key and the key's place k in the row's family; null when no row names it.
const KeyRow* FindKeyRow(const KeyTable& table, uint32_t key, int32_t* k);

// Where the row keeps key k of its family in a record: the creation record on create, the
// object's data on set and get; null when the row keeps nothing there.
void* FieldOfKey(const KeyRow& row, KeyPhase phase, void* record, int32_t k);

// The create walk: every key of the list into the creation record (`into`), which the class
// turns into its object afterwards.
void CreateWithKeys(const KeyTable& table, kroobject* object, void* into, AttributeList* list);
// The set walk: every key of the list into the object's data.
void SetWithKeys(const KeyTable& table, kroobject* object, AttributeList* list);
// The set slot of a class whose every key its table takes: `object->set =
// SetWithKeysSlot<kTableKeys>;`.
template <const KeyTable& Table> void SetWithKeysSlot(kroobject* object, AttributeList* list) {
    SetWithKeys(Table, object, list);
}
// The get walk: answers keys from *currentKey on; 0 when the list is used up, else the first
// key left unanswered (also left in *currentKey).
uint32_t GetWithKeys(const KeyTable& table, kroobject* object, uint32_t* currentKey,
                     AttributeList* list);
// The get slot of a class whose every key its table answers: `object->get =
// GetWithKeysSlot<kTableKeys>;`.
template <const KeyTable& Table>
uint32_t GetWithKeysSlot(kroobject* object, uint32_t* currentKey, AttributeList* list) {
    return GetWithKeys(Table, object, currentKey, list);
}

// The default handling of the call's row: values taken into the field (create, set) or
// answered from it (get). True unless a value is outside the row's range.
bool TakeKeyDefault(KeyCall& call);

// Answers one value through the next out pointer of a query list (a null pointer is passed
// over).
template <class T> void AnswerValue(AttributeList* list, T value) {
    if (auto* out = static_cast<T*>(list->TakePointer())) *out = value;
}

} // namespace kro

#endif
