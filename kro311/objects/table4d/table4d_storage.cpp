// Table4d storage modes: packing float node data into integer planes and back.
#include <cstring>

#include "kro311/objects/arrays/array_descriptor.h"
#include "kro311/objects/data_block.h"
#include "kro311/objects/table4d/table4d.h"

namespace kro {

namespace {

// Converts a table's node data between float planes and packed integer planes of one, two or four
// bytes a node. ConvertTable4dStorage sizes a new block for the target mode, copies the header,
// index arrays and ranges, converts the output planes and only then hands the block to the table.
// Two packed modes go value by value through ReadPacked and WritePacked; the others go through a
// pair of PlaneViews and CopyArraysScaled. Because the block is replaced, a caller has to fetch
// its data pointer again afterwards.
uint32_t ReadPacked(const uint8_t* plane, size_t node, int32_t elementSize) {
    switch (elementSize) {
    case 1:
        return plane[node];
    case 2: {
        uint16_t value;
        std::memcpy(&value, plane + 2 * node, 2);
        return value;
    }
    default: {
        uint32_t value;
        std::memcpy(&value, plane + 4 * node, 4);
        return value;
    }
    }
}

// Just the low elementSize bytes of the value are kept: 0x1FF written at size 1 becomes 0xFF, so
// the encoder has to deliver a code that fits.
void WritePacked(uint8_t* plane, size_t node, int32_t elementSize, uint32_t value) {
    if (elementSize == 1) {
        plane[node] = static_cast<uint8_t>(value);
    } else if (elementSize == 2) {
        const auto word = static_cast<uint16_t>(value);
        std::memcpy(plane + 2 * node, &word, 2);
    } else {
        std::memcpy(plane + 4 * node, &value, 4);
    }
}

// The sample type and significant bits of a packed mode's planes.
uint32_t SampleTypeOf(int32_t flags) {
    switch (Table4dKindOf(flags)) {
    case kTable4dBytes:
    case kTable4dBytesN:
        return kArrayUInt8;
    case kTable4dWords:
    case kTable4dWordsN:
        return kArrayUInt16;
    default:
        return kArrayUInt32;
    }
}

uint32_t BitsOf(int32_t flags) {
    const int32_t kind = Table4dKindOf(flags);
    if (kind == kTable4dBytes) return 8;
    if (kind == kTable4dWords) return 16;
    return static_cast<uint32_t>(Table4dBitsOf(flags));
}

// A descriptor over the node planes of a table in the given mode.
struct PlaneView {
    ArrayDescriptor descriptor{};
    void* pointers[kTable4dMaxOutputs] = {};

    PlaneView(Table4dData* data, int32_t flags, int64_t nodes) {
        descriptor.channels = data->responseDimension;
        descriptor.samples = static_cast<int32_t>(nodes);
        descriptor.stride = 1;
        descriptor.sampleType = flags == kTable4dFloat ? kArrayFloat : SampleTypeOf(flags);
        descriptor.bits = flags == kTable4dFloat ? 0 : BitsOf(flags);
        descriptor.minima = data->responseMinima;
        descriptor.maxima = data->responseMaxima;
        for (int o = 0; o < data->responseDimension; ++o)
            pointers[o] = data->dataArrays[o];
        // The descriptor points into this object's own array, so a copied PlaneView would still
        // refer to the pointers of the one it was copied from.
        descriptor.channelPointers = pointers;
    }
};

} // namespace

void ConvertTable4dStorage(kroobject* table, int32_t mode, LibraryContext* context) {
    const int32_t current = table->flags;
    const bool pack = current == kTable4dFloat && mode != kTable4dFloat;
    const bool unpack = current != kTable4dFloat && mode == kTable4dFloat;
    // Going from one packed mode to another is neither pack nor unpack, so it leaves the table as
    // it is, as does asking for the mode it already has.
    if ((!pack && !unpack) || !Table4dModeIsValid(mode)) return;
    Table4dData* old = Table4dDataOf(table);
    const int32_t packedFlags = pack ? mode : current;
    const int32_t elementSize = Table4dElementSize(packedFlags);
    // arrayLength counts length units, and the units per node depend on the mode. Dividing by the
    // old unit and multiplying by the new one keeps the node count: with units 1 and 2, a length
    // of 100 would become 200.
    const int64_t nodes = old->arrayLength / Table4dLengthUnit(current);
    Table4dShape shape = Table4dShapeOf(*old);
    shape.arrayLength = static_cast<int32_t>(nodes * Table4dLengthUnit(mode));
    const int64_t size = Table4dBlockSize(shape, mode);
    // Nothing of the table has been touched yet, so a shape that has no valid size in the new mode
    // leaves it whole in its old mode.
    if (size < 0) return;
    auto* data = static_cast<Table4dData*>(AllocZeroedBlock(size, context));
    std::memcpy(data, old, sizeof(Table4dData));
    data->arrayLength = shape.arrayLength;
    // The copied header still holds the old block's addresses and length. The new length has to be
    // in place before the pointers are laid out for this block, and both before any plane is
    // written.
    PrepareTable4dData(data, mode);
    // Index arrays and ranges keep their places in front of the node data.
    const size_t frontBytes =
        reinterpret_cast<uint8_t*>(old->dataArrays[0]) - reinterpret_cast<uint8_t*>(old);
    std::memcpy(reinterpret_cast<uint8_t*>(data) + sizeof(Table4dData),
                reinterpret_cast<uint8_t*>(old) + sizeof(Table4dData),
                frontBytes - sizeof(Table4dData));
    // Kinds 1 and 2 without a bit count have encodings of their own (round to nearest, clamped
    // on decoding); every other mode uses the sample-type conversions of the array descriptors.
    const bool ownEncoding = packedFlags == kTable4dBytes || packedFlags == kTable4dWords;
    if (!ownEncoding) {
        PlaneView from(old, current, nodes);
        PlaneView to(data, mode, nodes);
        CopyArraysScaled(from.descriptor, &to.descriptor, to.descriptor.sampleType,
                         to.descriptor.bits, context);
    }
    for (int o = 0; ownEncoding && o < data->responseDimension; ++o) {
        const float minimum = data->responseMinima[o];
        const float maximum = data->responseMaxima[o];
        if (pack) {
            const float* floats = old->dataArrays[o];
            auto* plane = reinterpret_cast<uint8_t*>(data->dataArrays[o]);
            for (int64_t i = 0; i < nodes; ++i)
                WritePacked(plane, i, elementSize,
                            EncodeTable4dValue(floats[i], minimum, maximum, packedFlags));
        } else {
            const auto* plane = reinterpret_cast<const uint8_t*>(old->dataArrays[o]);
            float* floats = data->dataArrays[o];
            for (int64_t i = 0; i < nodes; ++i)
                floats[i] = DecodeTable4dValue(ReadPacked(plane, i, elementSize), minimum, maximum,
                                               packedFlags);
        }
    }
    table->flags = mode;
    TakeOverBlock(table, data, size, context);
}

} // namespace kro
