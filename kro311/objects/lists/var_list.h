// VarList: up to 16 keyed arrays in one object (patch data, patch locations and marks of a
// target layout), each an array descriptor whose buffer lies in the object's block.
#ifndef KRO311_OBJECTS_LISTS_VAR_LIST_H
#define KRO311_OBJECTS_LISTS_VAR_LIST_H

#include <cstdint>

#include "kro311/core/runtime/library_keys.h"
#include "kro311/kro311.h"

struct LibraryContext;

namespace kro {

constexpr uint32_t kVarListClassId = class_id::kVarList;
constexpr int32_t kVarListEntries = 16;

constexpr uint32_t kVarCountKey = 0x19010a1;
constexpr uint32_t kVarSamplesKey = 0x19020a1;
constexpr uint32_t kVarSampleTypeKey = 0x19030a1;
constexpr uint32_t kVarKeyKey = 0x19040a2;
constexpr uint32_t kVarChannelsKey = 0x19050a2;
constexpr uint32_t kVarLengthKey = 0x19060a2;
constexpr uint32_t kVarTypeKey = 0x19070a2;
constexpr uint32_t kVarArraysKey = 0x1908151;
constexpr uint32_t kVarChannelsOfKey = 0x19090a2;
constexpr uint32_t kVarLengthOfKey = 0x190a0a2;
constexpr uint32_t kVarTypeOfKey = 0x190b0a2;
constexpr uint32_t kVarArraysOfKey = 0x190c151;
constexpr uint32_t kVarBitsKey = 0x190d0a2;
constexpr uint32_t kVarIndexOfKey = 0x190e0a2;
constexpr uint32_t kVarValueKey = 0x190f0e4;

// Key codes of a target layout's entries.
constexpr uint32_t kLocationCode = 0xc16003;
constexpr uint32_t kPatchMarkCode = 0xc00006;
constexpr uint32_t kEmptyMarkCode = 0xc00026;

// The header part; the counted entries' buffers follow it in entry order.
struct VarListData {
    ColorInfo info;
    int32_t count;
    uint32_t keys[kVarListEntries];
    ArrayDescriptor arrays[kVarListEntries];
};
// The header part as the files record it (32-bit layout).
constexpr int64_t kVarListStoredHeaderSize = 2124;

inline VarListData* VarListDataOf(kroobject* list) {
    return static_cast<VarListData*>(list->lockedData);
}

// The index of the first counted entry with the key code, or -1.
int32_t FindVarListEntry(const VarListData& data, uint32_t keyCode);

// Sizes the block for the header's counted entries (each checked: counts not negative, a valid
// type, stride 1 or the channel count), allocates it zero-filled with the header copied in,
// and lays the buffers out. kKroErrorBadArgument for a count outside 0..16, an entry that
// cannot be sized or a block past the 32-bit size field.
void AllocateVarList(kroobject* list, const VarListData& header, LibraryContext* context);
void PrepareVarListData(VarListData* data);
int64_t VarListStoredSize(const VarListData& data);

// Layout queries of a target layout: the page, column and row counts (the Location entry's
// maxima 0-2, truncated), and the grid of one page: w x h marks (!Empty where no patch lies);
// of two patches at one place the one that comes first in the list wins. kKroErrorBadArgument
// for a list without Location or PatchMark entries, negative or too large counts.
void GetColorTagIntTriple(kroobject* list, int32_t* pages, int32_t* columns, int32_t* rows);
void GetColorTagCodeGrid(kroobject* list, int32_t page, int32_t* grid);

void ReadVarListFile(kroobject* list, ObjectIo* io);
void WriteVarListFile(kroobject* list, ObjectIo* io);

} // namespace kro

#endif
