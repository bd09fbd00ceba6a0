// The elements of an ICC profile: which element type each tag expects, which types the reader
// decodes, and the native records it decodes them into (numbers in native byte order,
// s15Fixed16 values as raw words). The reader is icc_reader.cpp; the writer follows the same
// layouts the other way.
#ifndef KRO311_PROFILES_ICC_ICC_ELEMENTS_H
#define KRO311_PROFILES_ICC_ICC_ELEMENTS_H

#include <cstdint>

#include "kro311/core/storage/object_io.h"
#include "kro311/kro311.h"
#include "kro311/profiles/icc/icc_numbers.h"
#include "kro311/profiles/icc/icc_profile.h"

struct ColorInfo;

namespace kro {

// Native records (the fixed part; tables follow at the offsets given).
//   'XYZ '  three words                        'curv'  u32 count, count u16
//   'text'  the text, NUL-ended                'desc'  u32 count (NUL included), text, NUL
//   'dtim'  six u16                            'sig ', 'ui32', 'sf32': one word; 'ui16' one u16
//   'ui64'  two words in file order            'meas', 'view': seven words
//   'scrn'  u32 flags, u32 c, c x three words  'data'  the bytes after the flag word
//   'mft1'  i, o, g, pad, nine words; bytes from 40   'mft2'  ... u16 m, u16 p; u16 from 44
//   'ncl2'  flag, k, d, 32-byte prefix and suffix; k x (32-byte name, 3 + d u16)
//   'none'  the whole element from its type signature on
// The types whose body is a fixed run of big-endian words or shorts after the type header: the
// reader and the writer take their layout from this one table.
struct IccFixedBody {
    uint32_t type;
    int32_t words;
    int32_t shorts;
    constexpr int64_t Bytes() const { return 4 * int64_t{words} + 2 * int64_t{shorts}; }
};
inline constexpr IccFixedBody kIccFixedBodies[] = {
    {IccSignature("XYZ "), 3, 0}, {IccSignature("sig "), 1, 0}, {IccSignature("ui32"), 1, 0},
    {IccSignature("sf32"), 1, 0}, {IccSignature("ui64"), 2, 0}, {IccSignature("meas"), 7, 0},
    {IccSignature("view"), 7, 0}, {IccSignature("ui16"), 0, 1}, {IccSignature("dtim"), 0, 6},
};
// The fixed layout of a type, or null for a type whose body is not fixed.
constexpr const IccFixedBody* FindIccFixedBody(uint32_t type) {
    for (const IccFixedBody& body : kIccFixedBodies)
        if (body.type == type) return &body;
    return nullptr;
}

constexpr int64_t kMft1TablesOffset = 40;
constexpr int64_t kMft2TablesOffset = 44;
constexpr int64_t kNamedColorHeaderBytes = 76;
constexpr int64_t kNamedColorNameBytes = 32;

// A nested tag table: its entries and their data lie in the same record after this header.
struct IccTagTable {
    uint32_t count;
    IccTagEntry* entries;
    IccTagData* data;
};

// The bytes of a nested table's record of count entries, and the table placed in such a record.
int64_t IccTagTableRecordBytes(uint32_t count);
void PlaceIccTagTable(IccTagTable* table, uint32_t count);

// The fixed part of the native record of an element type; 0 for a type without a rule.
int64_t NativeRecordSize(uint32_t type);
// 1 and the type for a tag with an expected element type, else 0 and 'none'.
int32_t ExpectedTagType(uint32_t signature, uint32_t* type);
// The element types the reader decodes ('ncol' stands for 'ncl2').
bool IsKnownElementType(uint32_t type);

// The read slot of ICCProfile: form 1 or 3; the io's readCode is the transform selector.
void ReadIccProfile(kroobject* profile, ObjectIo* io);

// Whether a tag is read under the io's transform selector.
bool IsIccTagWanted(const ObjectIo* io, const IccProfileData* d, uint32_t signature);

// What the summary read of a profile file gives: its header, and the ColorInfo's
// ResponseName from 'desc' and ResponseCodes[1] from 'tech' (camera and PhotoCD).
void ReadIccSummaryTags(const char* path, IccProfileData* header, ColorInfo* info,
                        LibraryContext* context);

// The transform selectors of the keyword table.
namespace icc_selector {
constexpr uint32_t kAll = 0;
constexpr uint32_t kSignal2Pcs0 = 0x1002;
constexpr uint32_t kPcs2Signal0 = 0x1003;
constexpr uint32_t kPcs2Pcs0 = 0x1004;
constexpr uint32_t kSignal2Pcs1 = 0x2002;
constexpr uint32_t kPcs2Signal1 = 0x2003;
constexpr uint32_t kPcs2Pcs1 = 0x2004;
constexpr uint32_t kSignal2Pcs2 = 0x3002;
constexpr uint32_t kPcs2Signal2 = 0x3003;
} // namespace icc_selector

// ObjectIo kinds under which the private element's ColorTag is read.
constexpr int32_t kIccCarriedTagKind = 7;
// The private element is a 'data' element of binary bytes: its flag word (0 ASCII, 1 binary),
// then B, the position of the carried tag's record count, and A, the position of the flag word
// when it was written, then the tag's records. Profiles written before the flag was kept start
// with A in the flag's place (a position, never 0 or 1), then B.
constexpr uint32_t kIccDataAsciiFlag = 0;
constexpr uint32_t kIccDataBinaryFlag = 1;
constexpr int32_t kIccCarriedTagKindNested = 8;

} // namespace kro

#endif
