// The ColorInfo header in binary object files: a nested block of one record per field, and the
// search and replacement of an object's ColorInfo inside a file without loading the object.
#ifndef KRO311_CORE_STORAGE_COLOR_INFO_BLOCK_H
#define KRO311_CORE_STORAGE_COLOR_INFO_BLOCK_H

#include <cstddef>
#include <cstdint>

#include "kro311/core/storage/object_file_binary.h"

namespace kro {

// Keys of the ColorInfo fields, in the order of the block.
constexpr uint32_t kObjectVersionKey = 0x301041;
constexpr uint32_t kInfoKey = 0x302041;
constexpr uint32_t kCreatorKey = 0x303041;
constexpr uint32_t kCommentKey = 0x330041;
constexpr uint32_t kGeneralNameKey = 0x304041;
constexpr uint32_t kUseNameKey = 0x309041;
constexpr uint32_t kInfoCodeKey = 0x30a0a1;
constexpr uint32_t kDateCodeKey = 0x30b0a1;
constexpr uint32_t kGeneralCodesKey = 0x30c0a5;
constexpr uint32_t kUseCodesKey = 0x32a0a5;

// The records of a ColorInfo's present fields in block order: the texts that are not empty
// (copied, at most size - 1 characters each), InfoCode and DateCode when non-zero, and the six
// code groups always.
struct ColorInfoRecords {
    char texts[10][kColorInfoTextSize];
    RecordValue records[18];
    size_t count;
};
void CollectColorInfoRecords(const ColorInfo& info, ColorInfoRecords* out);
// The room that reads the field of a ColorInfo key, or false for another key.
bool RoomForColorInfoField(ColorInfo& info, uint32_t key, RecordRoom* room);

// Classes whose top-level records FindColorInfoInFile looks into.
bool CarriesColorInfoInFile(uint32_t classCode);

// Positioned inside a top-level block with *recordsLeft records to go: steps over records
// until an object record of a class that carries a ColorInfo, reads that object's ColorInfo
// into info (zero when the object has none), and leaves the stream at the start of the
// object's records (its ByteEntries record included), *recordsLeft counting from there.
// Answers the object's class code, or 0 when no such object is left in the block.
uint32_t FindColorInfoInFile(BinaryObjectReader& reader, ColorInfo& info, int32_t* recordsLeft);

// Like FindColorInfoInFile, and replaces that object's ColorInfo: the new block goes to the
// end of the file and the object's ColorInfo record is rewritten to point to it. The stream
// returns to where it started. Answers the class code or 0 (nothing replaced).
uint32_t UpdateColorInfoInFile(BinaryObjectReader& reader, const ColorInfo& info,
                               int32_t recordsLeft);

} // namespace kro

#endif
