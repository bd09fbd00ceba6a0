// Reading the arrays of a data class from its object block into a block that is already sized.
#include "kro311/objects/data_file.h"

#include <algorithm>
#include <vector>

#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/core/runtime/errors/refusal.h"
#include "kro311/core/runtime/keys/attribute_key.h"
#include "kro311/core/runtime/keys/keyword_table.h"
#include "kro311/core/storage/color_info_block.h"

namespace kro {

void ExpectedArrays::Add(uint32_t key, int32_t count, void* elements) {
    void* const one[1] = {elements};
    AddFamily(key, 1, count, one);
}

// Appends k rooms in a row to arrays_ and one family that names the first of them by index, not by
// address, because arrays_ may move as it grows. With 3 rooms already there, k = 4 gives first = 3
// and covers rooms 3 to 6. `elements` must hold k pointers.
void ExpectedArrays::AddFamily(uint32_t key, int32_t k, int32_t count, void* const* elements) {
    if (k < 1 || count < 1) return;
    families_.push_back({key, arrays_.size(), k});
    for (int32_t i = 0; i < k; ++i)
        arrays_.push_back({count, -1, elements[i]});
}

std::span<RecordRoom> ExpectedArrays::Rooms() {
    rooms_.clear();
    // Read leaves the counts it found in these rooms, so each goes back to its expected value
    // before the rooms are used again.
    for (ArrayRoom& array : arrays_)
        array.count = array.capacity;
    for (const Family& family : families_)
        rooms_.push_back(RecordRoom::Arrays(
            family.key, std::span(arrays_.data() + family.first, static_cast<size_t>(family.k))));
    return rooms_;
}

void ExpectedArrays::Read(BinaryObjectReader& reader, std::span<RecordRoom> further) {
    const std::span<RecordRoom> built = Rooms();
    // The reader takes one list, so expected and further rooms are joined in a local copy. The
    // array spans in the copy still point into arrays_, which is where the counts found end up.
    std::vector<RecordRoom> rooms(built.begin(), built.end());
    const size_t expected = rooms.size();
    rooms.insert(rooms.end(), further.begin(), further.end());
    reader.ReadObject(rooms);
    // The caller's rooms were read as copies; without this step their found marks would be lost.
    std::copy(rooms.begin() + expected, rooms.end(), further.begin());
    // Cutting the list back keeps the caller's rooms out of the count check below.
    rooms.resize(expected);
    for (const RecordRoom& room : rooms) {
        // A record the file lacks is no error, so only rooms that were found are compared.
        if (!room.found) continue;
        for (const ArrayRoom& array : room.arrays)
            if (array.count != array.capacity)
                RaiseError(kKroErrorBadArgument, reader.context(),
                           Refusal::kRecordArrayCountNotItsRow);
    }
}

namespace {

// Text lines of byte arrays: a byte value is written as the character itself, which blanks,
// line ends and '%' do not survive; the lines carry them as 16-bit numbers instead, under the
// key of the same attribute with that type.
constexpr uint32_t TextKeyOfBytes(uint32_t key) {
    // Swaps bits 5 to 11 for the 16-bit type and keeps the other bits, so ReadRecordsText can
    // apply the same mapping to a body room's key and compare it with the key it read.
    return (key & ~0xfe0u) | kValueInt16;
}

bool IsByteArrayKey(uint32_t key) {
    return KeyValueTypeOf(key) == kValueByte && KeyIsCountedArray(key);
}

} // namespace

void WriteRecordsText(ObjectIo* io, uint32_t typeId, std::span<const RecordValue> records,
                      LibraryContext* context) {
    TextObjectWriter writer(io->stream, context, LibraryKeywords());
    writer.WriteKey(typeId, false);
    for (const RecordValue& record : records) {
        if (!IsByteArrayKey(record.key)) {
            writer.WriteKeyLine(record);
            continue;
        }
        std::vector<std::vector<int16_t>> widened;
        std::vector<ConstArray> arrays;
        for (const ConstArray& array : record.arrays) {
            const auto* bytes = static_cast<const uint8_t*>(array.elements);
            // A negative count gives an empty row instead of a range running backwards.
            widened.emplace_back(bytes, bytes + std::max(array.count, 0));
        }
        // The rows are complete before pointers to them are taken, and `widened` must outlive the
        // WriteKeyLine call that uses them.
        for (size_t i = 0; i < widened.size(); ++i)
            arrays.push_back({record.arrays[i].count, widened[i].data()});
        writer.WriteKeyLine(RecordValue::Arrays(TextKeyOfBytes(record.key), arrays));
    }
}

namespace {

// Reads the numbers into temporary 16-bit rows, then narrows them into the caller's byte arrays.
// The rows are sized by each array's count, which must therefore be preset, as
// ExpectedArrays::Rooms does.
void ReadWidenedBytes(TextObjectReader& reader, uint32_t key, RecordRoom* room,
                      LibraryContext* context) {
    std::vector<std::vector<int16_t>> widened;
    std::vector<ArrayRoom> arrays;
    for (const ArrayRoom& array : room->arrays)
        widened.emplace_back(static_cast<size_t>(std::max(array.count, 0)));
    for (size_t i = 0; i < widened.size(); ++i)
        arrays.push_back({room->arrays[i].capacity, room->arrays[i].count, widened[i].data()});
    RecordRoom wide = RecordRoom::Arrays(key, arrays);
    reader.ReadValues(key, wide);
    for (size_t i = 0; i < widened.size(); ++i) {
        auto* bytes = static_cast<uint8_t*>(room->arrays[i].elements);
        for (size_t j = 0; j < widened[i].size(); ++j) {
            // 255 is stored as it is; 256 or -1 would wrap in the cast and is refused instead.
            if (widened[i][j] < 0 || widened[i][j] > 255) RaiseError(kKroErrorSyntax, context);
            bytes[j] = static_cast<uint8_t>(widened[i][j]);
        }
    }
    // The values went through the temporary room, so the caller's room is marked here; the check
    // for repeated lines in ReadRecordsText depends on it.
    room->found = true;
}

} // namespace

void ReadRecordsText(ObjectIo* io, uint32_t typeId, ColorInfo* info, std::span<RecordRoom> header,
                     const std::function<void()>& allocate,
                     const std::function<std::span<RecordRoom>()>& body, LibraryContext* context) {
    TextObjectReader reader(io->stream, context, LibraryKeywords());
    std::span<RecordRoom> rooms;
    bool allocated = false;
    for (;;) {
        uint32_t key = reader.ReadKey();
        if (key == kEndKey) break;
        // A name shared by several classes reads as the first class's code.
        if (KeyClass(key) != KeyClass(typeId))
            if (const char* name = GetKeywordName(key))
                if (uint32_t own = FindKeywordCodeInClass(name, KeyClass(typeId))) key = own;
        RecordRoom field;
        // ColorInfo lines are taken this way only until `allocate` has run; after that such a key
        // is looked up among the body rooms like any other.
        if (!allocated && RoomForColorInfoField(*info, key, &field)) {
            reader.ReadValues(key, field);
            continue;
        }
        auto found = [key](std::span<RecordRoom> candidates) -> RecordRoom* {
            for (RecordRoom& room : candidates)
                if (room.key == key) return &room;
            return nullptr;
        };
        RecordRoom* room = allocated ? nullptr : found(header);
        // The header values must be complete here, since `allocate` can size the block from them.
        // `body` is called after it because its rooms point into the new block.
        if (room == nullptr && !allocated) {
            allocate();
            allocated = true;
            rooms = body();
        }
        if (room == nullptr) room = found(rooms);
        if (room == nullptr) {
            // Byte arrays come as 16-bit numbers, each of which must be a byte.
            for (RecordRoom& candidate : rooms)
                if (IsByteArrayKey(candidate.key) && TextKeyOfBytes(candidate.key) == key)
                    room = &candidate;
            // A second line for the same byte array is refused like an unknown key, so no array is
            // filled twice.
            if (room == nullptr || room->found)
                RaiseError(kKroErrorSyntax, context, Refusal::kRecordKeyNotTaken);
            ReadWidenedBytes(reader, key, room, context);
            continue;
        }
        if (room->found) RaiseError(kKroErrorSyntax, context);
        reader.ReadValues(key, *room);
    }
    // An object that had only ColorInfo and header lines, or none at all, still gets its block.
    if (!allocated) allocate();
}

} // namespace kro
