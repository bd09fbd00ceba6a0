// Object-file records described by a class's attribute table.
#include "kro311/core/storage/attribute_records.h"

#include <algorithm>
#include <cstring>

#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/core/runtime/errors/refusal.h"
#include "kro311/core/runtime/keys/attribute_key.h"
#include "kro311/core/storage/color_info_keys.h"
#include "kro311/core/storage/object_file_binary.h"
#include "kro311/core/storage/object_file_text.h"
#include "kro311/core/storage/object_load_save.h"
#include "kro311/core/storage/stream_arrays.h"

namespace kro {

namespace {

// Moves an object's data to and from object-file records, led by the rows of a key table. Both
// directions go through ForEachFileField and FileFieldOf, which turn a row into record keys and
// addresses in the data. Writing collects RecordValues that point into the data and hands them to
// WriteObjectRecords. Reading builds FileRooms first, lets the binary or text reader fill the data
// in place through them, and checks array counts and real ranges once all records are in, because
// a count may arrive after its array.
void* GroupRecord(const KeyTable& table, void* data) {
    if (table.group != &kColorInfoKeyGroup || table.groupHeld == kNotStored) return nullptr;
    return static_cast<uint8_t*>(data) + table.groupHeld;
}

int32_t HeldInt(const void* data, int32_t offset) {
    int32_t value = 0;
    std::memcpy(&value, static_cast<const uint8_t*>(data) + offset, sizeof value);
    return value;
}

// The elements each array of a counted row holds in the data.
int32_t ArrayElements(const KeyRow& row, const void* data, int32_t capacity) {
    return row.countHeld != kNotStored ? HeldInt(data, row.countHeld) : capacity;
}

int64_t ElementBytes(uint32_t fileKey) {
    return StoredValueSize(KeyValueTypeOf(fileKey));
}

// The rooms of every record a file of the table may carry, each beside the row it reads for.
struct FileRooms {
    // rooms and rows run in parallel and must grow together, since RowOf uses the index of one in
    // the other. Neither grows after the constructor, which keeps the pointers Find returns valid.
    std::vector<RecordRoom> rooms;
    std::vector<const KeyRow*> rows; // null for the ColorInfo
    // One inner vector per array record; its elements keep their address when the outer vector
    // grows.
    std::vector<std::vector<ArrayRoom>> arrays;

    FileRooms(const KeyTable& table, void* data) {
        if (void* info = GroupRecord(table, data)) {
            rooms.push_back(RecordRoom::Info(static_cast<ColorInfo*>(info)));
            rows.push_back(nullptr);
        }
        ForEachFileField(table, data, FileKinds::Every, [&](const FileField& f) {
            if (Find(f.key) != nullptr) return; // a key read for its first row only
            rows.push_back(f.row);
            if (f.row->value == KeyValue::Chars) {
                rooms.push_back(
                    RecordRoom::Text(f.key, reinterpret_cast<char*>(f.field), f.row->extent));
            } else if (!KeyIsCountedArray(f.key)) {
                rooms.push_back(
                    RecordRoom::Plain(f.key, f.field, static_cast<int32_t>(KeyCount(f.key))));
            } else {
                std::vector<ArrayRoom>& room = arrays.emplace_back();
                // The arrays of a key lie a full capacity apart, however many elements are in use:
                // 256 elements of 2 bytes put array i at i * 512.
                const int64_t step = int64_t{f.capacity} * ElementBytes(f.key);
                for (uint32_t i = 0; i < KeyCount(f.key); ++i)
                    room.push_back({f.capacity, f.capacity, f.field + i * step});
                rooms.push_back(RecordRoom::Arrays(f.key, room));
            }
        });
    }

    RecordRoom* Find(uint32_t key) {
        for (RecordRoom& room : rooms)
            if (room.key == key) return &room;
        return nullptr;
    }
    // room must point into rooms, as Find returns it, because the index comes from pointer
    // subtraction. The ColorInfo gives null.
    const KeyRow* RowOf(const RecordRoom* room) const { return rows[size_t(room - rooms.data())]; }

    // After all records are in: an array read must hold what its row says.
    void CheckArrayCounts(const void* data, LibraryContext* context) const {
        for (size_t i = 0; i < rooms.size(); ++i) {
            if (!rooms[i].found || rows[i] == nullptr) continue;
            // The count is compared with what the count field holds now: an array read with 17
            // elements is refused if a later record set that field to 33.
            for (const ArrayRoom& array : rooms[i].arrays)
                if (array.count != ArrayElements(*rows[i], data, array.capacity))
                    RaiseError(kKroErrorBadArgument, context, Refusal::kRecordArrayCountNotItsRow);
        }
    }

    // After all records are in: a real of a row with a range lies inside it, as a create or
    // set of the key would demand.
    void CheckRealRanges(LibraryContext* context) const {
        for (size_t i = 0; i < rooms.size(); ++i) {
            const KeyRow* row = rows[i];
            if (!rooms[i].found || row == nullptr || !row->reals.checked) continue;
            const RecordRoom& room = rooms[i];
            const auto holds = [&](const void* values, int64_t count) {
                for (int64_t v = 0; v < count; ++v) {
                    double value = 0;
                    if (row->value == KeyValue::Double) {
                        std::memcpy(&value, static_cast<const double*>(values) + v, sizeof value);
                    } else {
                        float single = 0;
                        std::memcpy(&single, static_cast<const float*>(values) + v, sizeof single);
                        value = single;
                    }
                    if (!row->reals.Holds(value))
                        RaiseError(kKroErrorSyntax, context, Refusal::kRecordRealOutOfRange);
                }
            };
            if (room.kind != ValueKind::Plain) continue;
            if (room.arrays.empty()) {
                if (row->value == KeyValue::Float || row->value == KeyValue::Double)
                    holds(room.values, KeyCount(room.key));
                continue;
            }
            // Only arrays of floats go to holds, which would misread the bytes of integer
            // elements.
            if (KeyValueTypeOf(room.key) != kValueFloat) continue;
            for (const ArrayRoom& array : room.arrays)
                holds(array.elements, array.count);
        }
    }
};

void ReadBinaryRecords(FileRooms& rooms, ObjectIo* io, LibraryContext* context,
                       const NestedObjectRoom& nested) {
    BinaryObjectReader reader(io, context);
    // Lives outside the callback, whose returned pointer must stay valid while the reader fills
    // the nested object; each nested object overwrites it.
    RecordRoom objectRoom;
    reader.ReadObject([&](uint32_t key) -> RecordRoom* {
        if (RecordRoom* room = rooms.Find(key)) return room->found ? nullptr : room;
        if (!nested || !IsTypeId(key)) return nullptr;
        kroobject* object = nested(key);
        if (object == nullptr) return nullptr;
        objectRoom = RecordRoom::Object(key, object);
        return &objectRoom;
    });
}

void ReadTextRecords(FileRooms& rooms, void* data, ObjectIo* io, LibraryContext* context,
                     const NestedObjectRoom& nested) {
    TextObjectReader reader(io->stream, context, LibraryKeywords());
    for (;;) {
        const uint32_t key = reader.ReadKey();
        if (key == kEndKey) return;
        RecordRoom* room = rooms.Find(key);
        if (room == nullptr && nested && IsTypeId(key)) {
            kroobject* object = nested(key);
            // Nested objects are bounded like the binary form's nesting.
            if (object == nullptr || io->nesting >= kNestingLimit)
                RaiseError(kKroErrorSyntax, context, Refusal::kRecordNestedNotTaken);
            // Reads from the same stream, so the loop goes on right after the nested object; the
            // depth grows by one a level.
            ReadObjectWithClass(io->stream, key, object, context, io->nesting + 1);
            continue;
        }
        // Must come before RowOf below, whose row is null for the ColorInfo; the kind test turns
        // that room away.
        if (room == nullptr || room->found || room->kind != ValueKind::Plain)
            RaiseError(kKroErrorSyntax, context, Refusal::kRecordKeyNotTaken);
        // The text form gives no counts: an array held by a count takes the count read so far.
        if (const KeyRow* row = rooms.RowOf(room); row->countHeld != kNotStored) {
            for (ArrayRoom& array : room->arrays) {
                // With 33 held in the count field and room for 256, ReadValues is given 33
                // elements. The line of the count must therefore come before that of the array; if
                // it follows with another number, CheckArrayCounts refuses the file.
                array.count = ArrayElements(*row, data, array.capacity);
                if (array.count < 0 || array.count > array.capacity)
                    RaiseError(kKroErrorBadArgument, context, Refusal::kRecordArrayPastItsRoom);
            }
        }
        reader.ReadValues(key, *room);
    }
}

} // namespace

bool RowInFiles(const KeyTable& table, const KeyRow& row, const void* data, FileKinds kinds) {
    if ((row.places & kInFile) == 0) return false;
    if (row.kinds == 0 || kinds == FileKinds::Every) return true;
    if (table.kindHeld == kNotStored || data == nullptr) return false;
    const int32_t kind = HeldInt(data, table.kindHeld);
    // Bit n of kinds stands for kind n: a value of 5 takes kinds 0 and 2. The bounds keep the
    // shift defined, and a kind outside 0 to 31 matches no such row.
    return kind >= 0 && kind < 32 && ((row.kinds >> kind) & 1) != 0;
}

FileField FileFieldOf(const KeyRow& row, void* data, int32_t k) {
    // k counts from 1: with a step of 16, key 3 is the first key plus 32.
    const uint32_t key =
        (row.fileKey != 0 ? row.fileKey : row.key) + static_cast<uint32_t>(k - 1) * row.step;
    FileField f{&row, key, nullptr, 0, 0, 0};
    if (data == nullptr) return f;
    uint8_t* base = nullptr;
    if (row.heldAt != nullptr)
        base = static_cast<uint8_t*>(row.heldAt(data));
    else if (row.held != kNotStored)
        base = static_cast<uint8_t*>(data) + row.held;
    const uint32_t type = KeyValueTypeOf(key);
    // For a text the unit is the whole room of extent bytes, not a character.
    const int64_t element = row.value == KeyValue::Chars ? row.extent : ElementBytes(key);
    if (base == nullptr || element <= 0 || type == kValueTypeFollows) return f;
    const int64_t count = KeyCount(key);
    if (KeyIsCountedArray(key)) {
        f.capacity = std::max(row.extent, 1);
        // Taken as held and not bounded here; DescribeAttributeRecords checks it before it is used
        // for writing.
        f.elements = ArrayElements(row, data, f.capacity);
        // Counts the whole room, used or not: 3 arrays of 256 elements of 2 bytes take 1536 bytes,
        // whatever elements says.
        f.bytes = count * f.capacity * element;
    } else {
        f.bytes = count * element;
    }
    // Needs bytes from above: with 1536 bytes a key, key 3 starts 3072 bytes in. Keys of a row
    // with another step share one address.
    if (row.step == kFamilyEach) base += (k - 1) * f.bytes;
    f.field = base;
    return f;
}

void DescribeAttributeRecords(const KeyTable& table, const void* data, AttributeRecords* out,
                              LibraryContext* context) {
    void* fields = const_cast<void*>(data);
    if (void* info = GroupRecord(table, fields))
        out->values.push_back(RecordValue::Info(static_cast<const ColorInfo*>(info)));
    ForEachFileField(table, fields, FileKinds::OfTheData, [&](const FileField& f) {
        if (f.row->value == KeyValue::Chars) {
            out->values.push_back(RecordValue::Text(f.key, reinterpret_cast<const char*>(f.field)));
            return;
        }
        if (!KeyIsCountedArray(f.key)) {
            out->values.push_back(RecordValue::Plain(f.key, f.field));
            return;
        }
        // A count read from the data never reaches past the array's room.
        if (f.elements < 0 || f.elements > f.capacity)
            RaiseError(kKroErrorBadArgument, context, Refusal::kRecordArrayPastItsRoom);
        std::vector<ConstArray>& arrays = out->arrays.emplace_back();
        const int64_t step = int64_t{f.capacity} * ElementBytes(f.key);
        for (uint32_t i = 0; i < KeyCount(f.key); ++i)
            arrays.push_back({f.elements, f.field + i * step});
        out->values.push_back(RecordValue::Arrays(f.key, arrays));
    });
}

void CopyFileFields(const KeyTable& table, const void* from, void* to) {
    const auto* source = static_cast<const uint8_t*>(from);
    ForEachFileField(table, const_cast<void*>(from), FileKinds::OfTheData, [&](const FileField& f) {
        // The field's offset in the source is reused in the target, so both blocks need one layout
        // and each field must lie inside the source block, also one found through heldAt. The
        // whole room is copied, with elements not in use.
        std::memcpy(static_cast<uint8_t*>(to) + (f.field - source), f.field,
                    static_cast<size_t>(f.bytes));
    });
}

void WriteAttributeRecords(const KeyTable& table, kroobject* object, ObjectIo* io) {
    AttributeRecords records;
    // records points into the locked data, so the data must stay locked and records alive until
    // WriteObjectRecords is done.
    DescribeAttributeRecords(table, object->lockedData, &records, object->context);
    WriteObjectRecords(io, records.values, object->context);
}

void ReadAttributeRecords(const KeyTable& table, void* data, ObjectIo* io, LibraryContext* context,
                          const NestedObjectRoom& nested) {
    FileRooms rooms(table, data);
    if (io->form == kFormText)
        ReadTextRecords(rooms, data, io, context, nested);
    else
        ReadBinaryRecords(rooms, io, context, nested);
    // Counts come first, as the range check walks array.count elements.
    rooms.CheckArrayCounts(data, context);
    rooms.CheckRealRanges(context);
}

} // namespace kro
