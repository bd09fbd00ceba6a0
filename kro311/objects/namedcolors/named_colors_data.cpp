// The NamedColors block: its sizes in memory and in files, its layout and the lookup of a name.
#include <cstring>

#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/objects/arrays/array_descriptor.h"
#include "kro311/objects/data_block.h"
#include "kro311/objects/namedcolors/named_colors.h"

namespace kro {

namespace {

// Turns a colour count, two channel widths and a sample type into one zeroed memory block that
// holds the record, the names, the values and the optional stimulus array, in that order. The size
// functions answer -1 for a shape they refuse, and allocation raises on that before it asks for
// memory. Sizing and layout must add up the same parts, since the layout only places pointers and
// checks no bounds.
constexpr int32_t kMaxChannels = 16;
bool ShapeIsValid(const NamedColorsShape& s) {
    return s.count >= 0 && s.channels >= 1 && s.channels <= kMaxChannels &&
           s.stimulusChannels >= 0 && s.stimulusChannels <= kMaxChannels &&
           ArrayElementSize(s.sampleType, s.bits) > 0 && s.sampleType != kArrayRecord;
}

void DescribeArray(ArrayDescriptor* d, int32_t channels, const NamedColorsShape& s) {
    d->channels = channels;
    d->samples = s.count;
    d->stride = channels;
    d->sampleType = s.sampleType;
    d->bits = s.bits;
}

int64_t BufferOf(int32_t channels, const NamedColorsShape& s) {
    // An absent stimulus array takes no bytes here, in step with the layout, which skips it.
    if (channels == 0) return 0;
    ArrayDescriptor d{};
    DescribeArray(&d, channels, s);
    return GetArrayBufferSize(d);
}

} // namespace

bool NamedColorsTypeOfFlags(int32_t flags, uint32_t* sampleType, uint32_t* bits) {
    // Bits 8 to 15 carry the sample width, used only by cases 3 to 5: flags 0x0C04 select case 4
    // with wide 12, so 12-bit samples in kArrayUInt16. ShapeIsValid later refuses a width that has
    // no element size.
    const auto wide = static_cast<uint32_t>(flags >> 8) & 255;
    switch (flags & 15) {
    case 0:
        *sampleType = kArrayFloat, *bits = 0;
        return true;
    case 1:
        *sampleType = kArrayUInt8, *bits = 8;
        return true;
    case 2:
        *sampleType = kArrayUInt16, *bits = 16;
        return true;
    case 3:
        *sampleType = kArrayUInt8, *bits = wide;
        return true;
    case 4:
        *sampleType = kArrayUInt16, *bits = wide;
        return true;
    case 5:
        *sampleType = kArrayUInt32, *bits = wide;
        return true;
    default:
        return false;
    }
}

int64_t NamedColorsBlockSize(const NamedColorsShape& s) {
    if (!ShapeIsValid(s)) return -1;
    const int64_t values = BufferOf(s.channels, s);
    const int64_t stimulus = BufferOf(s.stimulusChannels, s);
    if (values < 0 || stimulus < 0) return -1;
    const int64_t size = int64_t{sizeof(NamedColorsData)} + int64_t{kNamedColorNameSize} * s.count +
                         values + stimulus;
    // The sum is kept in 64 bits so that a block over INT32_MAX bytes can be noticed and refused
    // like a bad shape.
    return size > INT32_MAX ? -1 : size;
}

int64_t NamedColorsStoredSize(const NamedColorsShape& s) {
    if (!ShapeIsValid(s)) return -1;
    ArrayDescriptor values{}, stimulus{};
    DescribeArray(&values, s.channels, s);
    DescribeArray(&stimulus, s.stimulusChannels, s);
    int64_t size = kNamedColorsStoredFixedSize + int64_t{kNamedColorNameSize} * s.count +
                   StoredArrayBufferSize(values);
    if (s.stimulusChannels > 0) size += StoredArrayBufferSize(stimulus);
    return size;
}

NamedColorsShape NamedColorsShapeOf(const NamedColorsData& d) {
    return {d.values.samples, d.values.channels, d.stimulus.channels, d.values.sampleType,
            d.values.bits};
}

// Needs samples, channels, type and bits already set in both descriptors, because the offsets are
// computed from them.
void PrepareNamedColorsData(NamedColorsData* d) {
    auto* bytes = reinterpret_cast<uint8_t*>(d);
    d->names = reinterpret_cast<char*>(bytes + sizeof(NamedColorsData));
    uint8_t* at =
        reinterpret_cast<uint8_t*>(d->names) + int64_t{kNamedColorNameSize} * d->values.samples;
    LayoutArrayBuffer(&d->values, at);
    at += GetArrayBufferSize(d->values);
    if (d->stimulus.channels > 0) LayoutArrayBuffer(&d->stimulus, at);
}

void AllocateNamedColorsBlock(kroobject* object, const NamedColorsShape& shape,
                              LibraryContext* context) {
    const int64_t size = NamedColorsBlockSize(shape);
    if (size < 0) RaiseError(kKroErrorBadArgument, context);
    void* block = AllocZeroedBlock(size, context);
    auto* d = static_cast<NamedColorsData*>(block);
    DescribeArray(&d->values, shape.channels, shape);
    DescribeArray(&d->stimulus, shape.stimulusChannels, shape);
    PrepareNamedColorsData(d);
    TakeOverBlock(object, block, size, context);
}

// Compares at most the whole field, so a name that fills it needs no closing zero. Case matters,
// the first of several equal names wins, and no match gives -1.
int32_t NamedColorIndexOf(const NamedColorsData& d, const char* name) {
    for (int32_t i = 0; i < d.values.samples; ++i)
        if (std::strncmp(d.names + int64_t{kNamedColorNameSize} * i, name, kNamedColorNameSize) ==
            0)
            return i;
    return -1;
}

} // namespace kro
