// NamedColors: a colour book, a list of colours by name, each with a value of a few channels
// and an optional second (stimulus) array of the same length; one name prefix and suffix for
// the whole list.
#ifndef KRO311_OBJECTS_NAMEDCOLORS_NAMED_COLORS_H
#define KRO311_OBJECTS_NAMEDCOLORS_NAMED_COLORS_H

#include <cstdint>

#include "kro311/core/runtime/library_keys.h"
#include "kro311/kro311.h"

struct LibraryContext;

namespace kro {

constexpr uint32_t kNamedColorsClassId = class_id::kNamedColors;
constexpr int32_t kNamedColorNameSize = 64;
constexpr int32_t kNamedColorAffixSize = 32;

constexpr uint32_t kNamedColorCountKey = 0x15010a1;
constexpr uint32_t kNamedColorChannelsKey = 0x15020a1;
constexpr uint32_t kNamedColorNamesKey = 0x1504031;
constexpr uint32_t kNamedColorValuesKey = 0x15050f1;
constexpr uint32_t kNamedColorNameKey = 0x1506142;
constexpr uint32_t kNamedColorIndexKey = 0x1507142;
constexpr uint32_t kNamedColorStimulusChannelsKey = 0x15080a1;
constexpr uint32_t kNamedColorPrefixKey = 0x150a041;
constexpr uint32_t kNamedColorSuffixKey = 0x150b041;

// The block: this record, the names (64 bytes each), the value buffer, the stimulus buffer.
// Prefix and suffix are 32 bytes each and need not end with a NUL.
struct NamedColorsData {
    ColorInfo info;
    char prefix[kNamedColorAffixSize];
    char suffix[kNamedColorAffixSize];
    char* names;
    ArrayDescriptor values;   // interleaved: stride = channels
    ArrayDescriptor stimulus; // channels 0 when absent
};
// The fixed part as the files record it (32-bit layout).
constexpr int64_t kNamedColorsStoredFixedSize = 1452;

// What a block is built from.
struct NamedColorsShape {
    int32_t count = 0;
    int32_t channels = 3;
    int32_t stimulusChannels = 0;
    uint32_t sampleType = 0;
    uint32_t bits = 0;
};

inline NamedColorsData* NamedColorsDataOf(kroobject* object) {
    return static_cast<NamedColorsData*>(object->lockedData);
}

// The sample type and bits a ByteEntries value gives; false for a value that gives none.
bool NamedColorsTypeOfFlags(int32_t flags, uint32_t* sampleType, uint32_t* bits);
// Bytes of the block in memory and in the files' 32-bit layout; -1 for an invalid shape (a
// negative count, channels outside 1..16 or stimulus channels outside 0..16, a size past the
// 32-bit size field).
int64_t NamedColorsBlockSize(const NamedColorsShape& shape);
int64_t NamedColorsStoredSize(const NamedColorsShape& shape);
NamedColorsShape NamedColorsShapeOf(const NamedColorsData& data);

// Allocates a zero-filled, prepared block for the shape into the handle (replacing its block);
// kKroErrorBadArgument for an invalid shape.
void AllocateNamedColorsBlock(kroobject* object, const NamedColorsShape& shape,
                              LibraryContext* context);
void PrepareNamedColorsData(NamedColorsData* data);

// The index of a name in the list (compared over at most 64 bytes), or -1.
int32_t NamedColorIndexOf(const NamedColorsData& data, const char* name);

void ReadNamedColorsFile(kroobject* object, ObjectIo* io);
void WriteNamedColorsFile(kroobject* object, ObjectIo* io);

} // namespace kro

#endif
