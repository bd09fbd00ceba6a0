#include "kro311/core/storage/attribute_records.h"

#include <vector>

#include "kro311/core/runtime/attribute_key.h"
#include "kro311/core/storage/color_info_keys.h"
#include "kro311/core/storage/object_file_binary.h"

namespace kro {

namespace {

// Calls visit(key, field, row) for every key of the rows in files, in row order.
template <class Visit> void ForEachFileKey(const KeyTable& table, void* data, Visit&& visit) {
    for (const KeyRow& row : table.rows) {
        if ((row.places & kInFile) == 0) continue;
        for (int32_t k = 1; k <= row.keys; ++k)
            if (void* field = FieldOfKey(row, KeyPhase::Get, data, k))
                visit(row.key + static_cast<uint32_t>(k - 1) * row.step, field, row);
    }
}

void* GroupRecord(const KeyTable& table, void* data) {
    if (table.group != &kColorInfoKeyGroup || table.groupHeld == kNotStored) return nullptr;
    return static_cast<uint8_t*>(data) + table.groupHeld;
}

} // namespace

void WriteAttributeRecords(const KeyTable& table, kroobject* object, ObjectIo* io) {
    void* data = object->lockedData;
    std::vector<RecordValue> records;
    if (void* info = GroupRecord(table, data))
        records.push_back(RecordValue::Info(static_cast<const ColorInfo*>(info)));
    ForEachFileKey(table, data, [&](uint32_t key, void* field, const KeyRow& row) {
        records.push_back(row.value == KeyValue::Chars
                              ? RecordValue::Text(key, static_cast<const char*>(field))
                              : RecordValue::Plain(key, field));
    });
    WriteObjectRecords(io, records, object->context);
}

void ReadAttributeRecords(const KeyTable& table, void* data, ObjectIo* io,
                          LibraryContext* context) {
    std::vector<RecordRoom> rooms;
    if (void* info = GroupRecord(table, data))
        rooms.push_back(RecordRoom::Info(static_cast<ColorInfo*>(info)));
    ForEachFileKey(table, data, [&](uint32_t key, void* field, const KeyRow& row) {
        rooms.push_back(row.value == KeyValue::Chars
                            ? RecordRoom::Text(key, static_cast<char*>(field), row.extent)
                            : RecordRoom::Plain(key, field, static_cast<int32_t>(KeyCount(key))));
    });
    ReadObjectRecords(io, rooms, context);
}

} // namespace kro
