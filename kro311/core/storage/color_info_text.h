// The ColorInfo header in text object files, and the texts of its single codes.
#ifndef KRO311_CORE_STORAGE_COLOR_INFO_TEXT_H
#define KRO311_CORE_STORAGE_COLOR_INFO_TEXT_H

#include <cstddef>
#include <cstdint>

#include "kro311/core/storage/object_file_text.h"
#include "kro311/kro311.h"

namespace kro {

// One key line per present field: the version always, texts when not empty, InfoCode and
// DateCode ("YYYY MM DD" in quotes) when non-zero, code groups when their first code is set,
// codes as "*Name" where the keyword table names them, else as numbers.
void WriteColorInfoText(TextObjectWriter& writer, const ColorInfo& info);

// The values of a coded ColorInfo key (InfoCode, DateCode or a code group) whose key was just
// read, into the room's value; false for any other key (its values are plain text values).
// Code groups take the tokens of their line: five in order, fewer placed by the kind of code.
bool ReadColorInfoTextValue(TextObjectReader& reader, uint32_t key, RecordRoom& room);

// The text of one stimulus, through or response code (single-code keys 0x3130a1.., 0x3190a1..,
// 0x31f0a1..): for version "1.2" headers the k-th ':'-field of the group's name; otherwise codes
// 1, 4 and 5 by their keyword names and codes 2 and 3 as the first and second ':'-fields of the
// name. Other keys leave the buffer unchanged. The buffer holds size bytes with the NUL.
void GetColorInfoText(const ColorInfo& info, uint32_t key, char* buffer, size_t size);

} // namespace kro

#endif
