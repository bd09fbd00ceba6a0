// Table4d storage modes: packing float node data into integer planes and back.
#include <cstring>

#include "kro311/objects/data_block.h"
#include "kro311/objects/table4d.h"

namespace kro {

namespace {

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

// Full scale of the sample type of a kind with b significant bits; 32-bit samples share the
// 16-bit scale. A 16-bit plane loses one step for a range that straddles 0.
float KindFullScale(int32_t flags, float minimum, float maximum) {
    const int32_t kind = Table4dKindOf(flags);
    const int32_t bits = Table4dBitsOf(flags);
    if (kind == kTable4dBytes || kind == kTable4dBytesN) {
        const int32_t b = kind == kTable4dBytes ? 8 : bits;
        return b < 8 ? static_cast<float>((1 << b) - 1) : 255.0f;
    }
    const int32_t b = kind == kTable4dWords ? 16 : bits;
    float scale = b < 16 ? static_cast<float>((1 << b) - 1) : 65535.0f;
    if (kind != kTable4dDwordsN && minimum < 0.0f && maximum > 0.0f) scale -= 1.0f;
    return scale;
}

// The sample-type conversions of the array descriptors: encode rounds and clamps to the full
// scale, decode does not clamp; a channel of (nearly) no range gives zeros both ways.
uint32_t EncodeScaled(float x, float minimum, float maximum, float scale) {
    const float range = maximum - minimum;
    if (!(range > 0.001f)) return 0;
    const float v = (x - minimum) * (scale / range);
    if (!(v >= 0.0f)) return 0;
    if (v > scale) return static_cast<uint32_t>(scale);
    return static_cast<uint32_t>(v + 0.5f);
}

float DecodeScaled(uint32_t value, float minimum, float maximum, float scale) {
    const float range = maximum - minimum;
    if (!(range > 0.001f)) return 0.0f;
    return static_cast<float>(value) * (range / scale) + minimum;
}

} // namespace

void ConvertTable4dStorage(kroobject* table, int32_t mode, LibraryContext* context) {
    const int32_t current = table->flags;
    const bool pack = current == kTable4dFloat && mode != kTable4dFloat;
    const bool unpack = current != kTable4dFloat && mode == kTable4dFloat;
    if ((!pack && !unpack) || !Table4dModeIsValid(mode)) return;
    Table4dData* old = Table4dDataOf(table);
    const int32_t packedFlags = pack ? mode : current;
    const int32_t elementSize = Table4dElementSize(packedFlags);
    const int64_t nodes = old->arrayLength / Table4dLengthUnit(current);
    Table4dShape shape = Table4dShapeOf(*old);
    shape.arrayLength = static_cast<int32_t>(nodes * Table4dLengthUnit(mode));
    const int64_t size = Table4dBlockSize(shape, mode);
    if (size < 0) return;
    auto* data = static_cast<Table4dData*>(AllocZeroedBlock(size, context));
    std::memcpy(data, old, sizeof(Table4dData));
    data->arrayLength = shape.arrayLength;
    PrepareTable4dData(data, mode);
    // Index arrays and ranges keep their places in front of the node data.
    const size_t frontBytes =
        reinterpret_cast<uint8_t*>(old->dataArrays[0]) - reinterpret_cast<uint8_t*>(old);
    std::memcpy(reinterpret_cast<uint8_t*>(data) + sizeof(Table4dData),
                reinterpret_cast<uint8_t*>(old) + sizeof(Table4dData),
                frontBytes - sizeof(Table4dData));
    // Kinds 1 and 2 without a bit count have encodings of their own (round to nearest, clamped
    // on decoding); every other mode uses the sample-type conversions.
    const bool ownEncoding = packedFlags == kTable4dBytes || packedFlags == kTable4dWords;
    for (int o = 0; o < data->responseDimension; ++o) {
        const float minimum = data->responseMinima[o];
        const float maximum = data->responseMaxima[o];
        const float scale = KindFullScale(packedFlags, minimum, maximum);
        if (pack) {
            const float* floats = old->dataArrays[o];
            auto* plane = reinterpret_cast<uint8_t*>(data->dataArrays[o]);
            for (int64_t i = 0; i < nodes; ++i) {
                const uint32_t value =
                    ownEncoding ? EncodeTable4dValue(floats[i], minimum, maximum, packedFlags)
                                : EncodeScaled(floats[i], minimum, maximum, scale);
                WritePacked(plane, i, elementSize, value);
            }
        } else {
            const auto* plane = reinterpret_cast<const uint8_t*>(old->dataArrays[o]);
            float* floats = data->dataArrays[o];
            for (int64_t i = 0; i < nodes; ++i) {
                const uint32_t value = ReadPacked(plane, i, elementSize);
                floats[i] = ownEncoding ? DecodeTable4dValue(value, minimum, maximum, packedFlags)
                                        : DecodeScaled(value, minimum, maximum, scale);
            }
        }
    }
    table->flags = mode;
    TakeOverBlock(table, data, size, context);
}

} // namespace kro
