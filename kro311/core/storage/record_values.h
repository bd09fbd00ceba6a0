// How classes describe the records of their objects to the object-file readers and writers:
// a key with a view of the values in memory (for writing) or of the room they go to (for
// reading). One reader and one writer of each form turn these into bytes or text lines.
//
// Memory form of each value type: byte uint8_t, 16-bit int16_t (or uint16_t), 32-bit int32_t,
// code uint32_t, pair int32_t[2], float float, double double, text char. A key of count c
// holds c values back to back; a counted-array key holds c arrays.
#ifndef KRO311_CORE_STORAGE_RECORD_VALUES_H
#define KRO311_CORE_STORAGE_RECORD_VALUES_H

#include <cstdint>
#include <span>

#include "kro311/core/storage/stream_arrays.h"
#include "kro311/kro311.h"

namespace kro {

constexpr uint32_t kColorInfoKey = 0x300000;
constexpr uint32_t kEndKey = 0x209041;

enum class ValueKind : uint8_t {
    Plain,     // values of the key's type (or `type` for keys of type 352)
    ColorInfo, // a ColorInfo record, stored as a nested block
    Object,    // a nested object (key = its class code), stored by its class
};

struct ConstArray {
    int32_t count;
    const void* elements;
};

// One counted array to read into. Binary reading stores the element count it found (at most
// capacity); text reading reads `count` elements, which must not exceed capacity.
struct ArrayRoom {
    int32_t capacity;
    int32_t count;
    void* elements;
};

struct RecordValue {
    uint32_t key = 0;
    ValueKind kind = ValueKind::Plain;
    uint32_t type = 0;            // the value type of keys of type 352
    const void* values = nullptr; // plain values, the text, the ColorInfo or the kroobject
    std::span<const ConstArray> arrays;
    // A nested object: the private data size the files record, from the class's formula for
    // the 32-bit layout (never sizeof of a 64-bit record).
    int32_t objectDataSize = 0;
    // Counted arrays: write as many arrays as `arrays` holds rather than the key's count (a
    // record whose key names the most arrays its class may store).
    bool arraysAsGiven = false;

    static RecordValue Plain(uint32_t key, const void* values) {
        RecordValue r;
        r.key = key;
        r.values = values;
        return r;
    }
    static RecordValue Text(uint32_t key, const char* text) {
        RecordValue r;
        r.key = key;
        r.values = text;
        return r;
    }
    static RecordValue Typed(uint32_t key, uint32_t type, const void* values) {
        RecordValue r;
        r.key = key;
        r.type = type;
        r.values = values;
        return r;
    }
    static RecordValue Arrays(uint32_t key, std::span<const ConstArray> arrays) {
        RecordValue r;
        r.key = key;
        r.arrays = arrays;
        return r;
    }
    static RecordValue Info(const ColorInfo* info) {
        RecordValue r;
        r.key = kColorInfoKey;
        r.kind = ValueKind::ColorInfo;
        r.values = info;
        return r;
    }
    static RecordValue Object(kroobject* object, int32_t fileDataSize) {
        RecordValue r;
        r.key = object->typeId;
        r.kind = ValueKind::Object;
        r.values = object;
        r.objectDataSize = fileDataSize;
        return r;
    }
};

struct RecordRoom {
    uint32_t key = 0;
    ValueKind kind = ValueKind::Plain;
    uint32_t type = 0;      // the value type accepted for keys of type 352
    void* values = nullptr; // plain values, text bytes, the ColorInfo or the kroobject
    int32_t capacity = 0;   // plain: values; text: bytes including the NUL
    std::span<ArrayRoom> arrays;
    // Counted arrays: the record may end after fewer arrays than its key names; the arrays it
    // does not hold are read as empty (binary form).
    bool arraysMayEnd = false;
    bool found = false; // set by the readers

    static RecordRoom Plain(uint32_t key, void* values, int32_t capacity) {
        RecordRoom r;
        r.key = key;
        r.values = values;
        r.capacity = capacity;
        return r;
    }
    static RecordRoom Text(uint32_t key, char* text, int32_t capacity) {
        RecordRoom r;
        r.key = key;
        r.values = text;
        r.capacity = capacity;
        return r;
    }
    static RecordRoom Typed(uint32_t key, uint32_t type, void* values, int32_t capacity) {
        RecordRoom r;
        r.key = key;
        r.type = type;
        r.values = values;
        r.capacity = capacity;
        return r;
    }
    static RecordRoom Arrays(uint32_t key, std::span<ArrayRoom> arrays) {
        RecordRoom r;
        r.key = key;
        r.arrays = arrays;
        return r;
    }
    static RecordRoom Info(ColorInfo* info) {
        RecordRoom r;
        r.key = kColorInfoKey;
        r.kind = ValueKind::ColorInfo;
        r.values = info;
        return r;
    }
    // A nested object of class typeId into the handle.
    static RecordRoom Object(uint32_t typeId, kroobject* object) {
        RecordRoom r;
        r.key = typeId;
        r.kind = ValueKind::Object;
        r.values = object;
        return r;
    }
};

// The value type a record stores: the key's own, or the one carried for type 352.
uint32_t StoredValueType(uint32_t key, uint32_t carriedType);

// Reals read from a file, of a float or double type: each must be finite (kKroErrorSyntax,
// kRecordRealNotFinite), since no reader of a stored value can compare NaN or an infinity with
// its bounds. Values of other types pass.
void RequireFiniteRecordValues(uint32_t type, const void* values, int64_t count,
                               LibraryContext* context);

} // namespace kro

#endif
