// The ColorInfo header in binary object files: a nested block of one record per field, and the
// search and replacement of an object's ColorInfo inside a file without loading the object.
#include "kro311/core/storage/color_info_block.h"

#include <cstddef>
#include <cstring>
#include <iterator>

#include "kro311/core/runtime/errors/error_frame.h"

namespace kro {
namespace {

// Converts a ColorInfo to and from a block of keyed records, and finds or replaces that block
// inside a file. Two tables tie each key to a field offset and serve both directions:
// CollectColorInfoRecords feeds WriteColorInfo, and RoomForColorInfoField tells ReadColorInfo
// where a value goes. FindColorInfoInFile and UpdateColorInfoInFile share two walks, first over
// the top-level records to an object, then over that object's block to its ColorInfo record. Both
// depend on the stream position and move it deliberately before returning.
struct TextFieldRow {
    uint32_t key;
    size_t offset;
    size_t size;
};

// The row order is the order in which the records are written, and row i uses texts[i] of
// ColorInfoRecords.
constexpr TextFieldRow kTextFields[] = {
    {kObjectVersionKey, offsetof(ColorInfo, objectVersion), kColorInfoVersionSize},
    {kInfoKey, offsetof(ColorInfo, info), kColorInfoTextSize},
    {kCreatorKey, offsetof(ColorInfo, creator), kColorInfoTextSize},
    {kCommentKey, offsetof(ColorInfo, comment), kColorInfoTextSize},
    {kGeneralNameKey, offsetof(ColorInfo, generalName), kColorInfoTextSize},
    {0x305041, offsetof(ColorInfo, stimulusName), kColorInfoTextSize},
    {0x306041, offsetof(ColorInfo, throughName), kColorInfoTextSize},
    {0x307041, offsetof(ColorInfo, responseName), kColorInfoTextSize},
    {0x308041, offsetof(ColorInfo, modifierName), kColorInfoTextSize},
    {kUseNameKey, offsetof(ColorInfo, useName), kColorInfoTextSize},
};

struct CodeFieldRow {
    uint32_t key;
    size_t offset;
};

// InfoCode and DateCode must stay the first two rows: CollectColorInfoRecords handles them
// separately and loops from index 2.
constexpr CodeFieldRow kCodeFields[] = {
    {kInfoCodeKey, offsetof(ColorInfo, infoCode)},
    {kDateCodeKey, offsetof(ColorInfo, dateCode)},
    {kGeneralCodesKey, offsetof(ColorInfo, generalCodes)},
    {0x3120a5, offsetof(ColorInfo, stimulusCodes)},
    {0x3180a5, offsetof(ColorInfo, throughCodes)},
    {0x31e0a5, offsetof(ColorInfo, responseCodes)},
    {0x3240a5, offsetof(ColorInfo, modifierCodes)},
    {kUseCodesKey, offsetof(ColorInfo, useCodes)},
};

constexpr size_t kFieldCount = std::size(kTextFields) + std::size(kCodeFields);

// Ten text rows and eight code rows give 18. The assertions stop a new row from overrunning the
// arrays of ColorInfoRecords.
static_assert(std::size(kTextFields) == std::size(ColorInfoRecords{}.texts));
static_assert(kFieldCount == std::size(ColorInfoRecords{}.records));

} // namespace

bool RoomForColorInfoField(ColorInfo& info, uint32_t key, RecordRoom* room) {
    // The room points straight into info, so reading a record fills the field without a further
    // copy.
    auto* bytes = reinterpret_cast<char*>(&info);
    for (const TextFieldRow& field : kTextFields) {
        if (field.key == key) {
            *room = RecordRoom::Text(key, bytes + field.offset, static_cast<int32_t>(field.size));
            return true;
        }
    }
    for (const CodeFieldRow& field : kCodeFields) {
        if (field.key == key) {
            *room = RecordRoom::Plain(key, bytes + field.offset, kColorInfoCodeCount);
            return true;
        }
    }
    return false;
}

// The records are built from addresses inside out and info, so both should stay in place until the
// records have been written.
void CollectColorInfoRecords(const ColorInfo& info, ColorInfoRecords* out) {
    const auto* bytes = reinterpret_cast<const char*>(&info);
    out->count = 0;
    for (size_t i = 0; i < std::size(kTextFields); ++i) {
        const TextFieldRow& field = kTextFields[i];
        // At most size - 1 characters are taken, so a field filled to its last byte without a NUL
        // still gives a terminated text.
        size_t length = strnlen(bytes + field.offset, field.size - 1);
        std::memcpy(out->texts[i], bytes + field.offset, length);
        out->texts[i][length] = '\0';
        if (length > 0) out->records[out->count++] = RecordValue::Text(field.key, out->texts[i]);
    }
    // Zero values can be left out because ReadColorInfo clears the record before it reads.
    if (info.infoCode != 0)
        out->records[out->count++] = RecordValue::Plain(kInfoCodeKey, &info.infoCode);
    if (info.dateCode != 0)
        out->records[out->count++] = RecordValue::Plain(kDateCodeKey, &info.dateCode);
    for (size_t i = 2; i < std::size(kCodeFields); ++i)
        out->records[out->count++] =
            RecordValue::Plain(kCodeFields[i].key, bytes + kCodeFields[i].offset);
}

namespace {

// Reads the records of the object block at the stream until its ColorInfo record; answers the
// position of that record, or -1 when the block has none.
int64_t FindColorInfoRecord(BinaryObjectReader& reader) {
    const uint16_t count = reader.ReadShort();
    for (uint16_t i = 0; i < count; ++i) {
        const int64_t at = reader.Tell();
        const uint32_t key = reader.ReadKey();
        if (key == 0) return -1;
        if (key == kColorInfoKey) {
            // ReadKey has moved past the key; going back lets callers read the whole record or
            // overwrite it from its first word.
            reader.Seek(at);
            return at;
        }
        reader.SkipRecord();
    }
    return -1;
}

// Steps over top-level records up to the next object record that carries a ColorInfo. Answers
// its class code (0 when none is left), the start of its records and its block position.
uint32_t FindObjectRecord(BinaryObjectReader& reader, int32_t* recordsLeft, int64_t* start,
                          int64_t* block) {
    // Start of a ByteEntries record directly before the object, or -1. Such a record belongs to
    // the object, so the reported start and count include it. With 2 records left, ByteEntries and
    // then a Table, the count falls to 0 and is raised again to 2, with the start at ByteEntries.
    int64_t flagRecordStart = -1;
    while (*recordsLeft > 0) {
        const int64_t at = reader.Tell();
        const uint32_t key = reader.ReadKey();
        --*recordsLeft;
        if (key == kByteEntriesKey) {
            flagRecordStart = at;
            reader.SkipRecord();
            continue;
        }
        if (!CarriesColorInfoInFile(key)) {
            // Another record in between breaks the pairing with an earlier ByteEntries record.
            flagRecordStart = -1;
            reader.SkipRecord();
            continue;
        }
        reader.ReadWord(); // the object's data size
        *block = reader.ReadWord();
        *start = flagRecordStart >= 0 ? flagRecordStart : at;
        *recordsLeft += flagRecordStart >= 0 ? 2 : 1;
        return key;
    }
    return 0;
}

} // namespace

uint32_t BinaryObjectWriter::WriteColorInfo(const ColorInfo& info) {
    ColorInfoRecords fields;
    CollectColorInfoRecords(info, &fields);
    const RecordValue* records = fields.records;
    const size_t count = fields.count;

    // The value data go out before the block, because each record has to state where its data lie.
    uint32_t dataPositions[kFieldCount];
    for (size_t i = 0; i < count; ++i)
        dataPositions[i] = WriteValueData(records[i]);
    const uint32_t block = FilePosition();
    // The count always includes ObjectVersion, present or not: readers stop at the link word.
    const bool versionMissing = info.objectVersion[0] == '\0';
    // A header with only InfoCode set gives 7 records, InfoCode and the six code groups. The count
    // written is 8, and the zero word after the seventh record ends the reading.
    WriteShort(static_cast<uint16_t>(count + (versionMissing ? 1 : 0)));
    for (size_t i = 0; i < count; ++i)
        WriteRecord(records[i], dataPositions[i]);
    WriteWord(0);
    return block;
}

void BinaryObjectReader::ReadColorInfo(ColorInfo& info) {
    // Fields missing from the block must read as empty or zero.
    std::memset(&info, 0, sizeof info);
    const uint16_t count = ReadShort();
    for (uint16_t i = 0; i < count; ++i) {
        const uint32_t key = ReadKey();
        // The zero link word ends the block even when the count promises more records.
        if (key == 0) return;
        RecordRoom room;
        if (RoomForColorInfoField(info, key, &room))
            ReadRecord(key, room);
        else
            SkipRecord();
    }
}

// ReadSourceColorInfo also relies on this list before it copies a header out of a loaded object.
bool CarriesColorInfoInFile(uint32_t classCode) {
    switch (classCode) {
    case 0x400000:  // Matrix3x3
    case 0x500000:  // Table
    case 0x600000:  // ObjectList
    case 0x700000:  // Table4d
    case 0x800000:  // Polynom
    case 0x1500000: // NamedColors
        return true;
    default:
        return false;
    }
}

uint32_t FindColorInfoInFile(BinaryObjectReader& reader, ColorInfo& info, int32_t* recordsLeft) {
    std::memset(&info, 0, sizeof info);
    int64_t start = 0;
    int64_t block = 0;
    const uint32_t classCode = FindObjectRecord(reader, recordsLeft, &start, &block);
    if (classCode == 0) return 0;
    reader.Seek(block);
    // An object without the record is no failure: info stays zeroed and the class code is still
    // returned.
    if (FindColorInfoRecord(reader) >= 0) {
        RecordRoom room = RecordRoom::Info(&info);
        // The search stopped in front of the key, so it is read again before the record's
        // contents.
        reader.ReadKey();
        reader.ReadRecord(kColorInfoKey, room);
    }
    // Back to the object's first record, so the caller can go on to load it with the matching
    // recordsLeft.
    reader.Seek(start);
    return classCode;
}

uint32_t UpdateColorInfoInFile(BinaryObjectReader& reader, const ColorInfo& info,
                               int32_t recordsLeft) {
    const int64_t origin = reader.Tell();
    int64_t start = 0;
    int64_t block = 0;
    const uint32_t classCode = FindObjectRecord(reader, &recordsLeft, &start, &block);
    if (classCode == 0) {
        reader.Seek(origin);
        return 0;
    }
    reader.Seek(block);
    const int64_t record = FindColorInfoRecord(reader);
    // Without an existing record there is no place to store the new position, so nothing is
    // written.
    if (record < 0) {
        reader.Seek(origin);
        return 0;
    }
    LibraryContext* context = reader.context();
    // The new block is appended before the record is redirected, so until then the record still
    // leads to the old block. The old block's bytes stay in the file, which grows with each
    // update.
    SeekStreamOrRaise(reader.stream(), 0, kSeekFromEnd, context);
    BinaryObjectWriter atEnd(reader.stream(), context);
    const uint32_t newBlock = atEnd.WriteColorInfo(info);
    SeekStreamOrRaise(reader.stream(), record, kSeekFromStart, context);
    BinaryObjectWriter inPlace(reader.stream(), context);
    // Key, size and block position are written over the existing record, so the records after it
    // do not move.
    inPlace.WriteWord(kColorInfoKey);
    inPlace.WriteWord(kColorInfoSize);
    inPlace.WriteWord(newBlock);
    // The file has become longer, so the reader measures it again before it is used further.
    reader.Remeasure();
    reader.Seek(origin);
    return classCode;
}

} // namespace kro
