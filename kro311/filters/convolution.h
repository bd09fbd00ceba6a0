// Convolution: a kernel of up to 256 weights with, per weight, a 256-entry product table in
// 8.8 fixed point, so that filters multiply 8-bit samples by look-up. A special kernel carries
// no weights' tables.
#ifndef KRO311_FILTERS_CONVOLUTION_H
#define KRO311_FILTERS_CONVOLUTION_H

#include <cstdint>

#include "kro311/core/runtime/library_keys.h"
#include "kro311/kro311.h"

namespace kro {

constexpr uint32_t kConvolutionTypeId = class_id::kConvolution;
constexpr uint32_t kConvWidthKey = 0xd010a1;
constexpr uint32_t kConvHeightKey = 0xd020a1;
constexpr uint32_t kConvElementsKey = 0xd030f1;
constexpr uint32_t kConvSpecialKey = 0xd040a1;
constexpr uint32_t kConvNormalizeKey = 0xd050a1;

constexpr int32_t kConvMaxElements = 256;
constexpr int32_t kConvTableLength = 256;
constexpr int32_t kConvTableBytes = kConvTableLength * 4;

// The block: the four words, 256 weight slots, 256 table slots, then one table per weight.
// The table slots hold the byte offset of each table from the block's start (0 when there is
// none): 32-bit words keep the block at the size the format gives (2064 + 1024 n bytes) and
// stay valid across a move or a byte copy.
struct ConvolutionData {
    uint32_t width;
    uint32_t height;
    uint32_t special;
    uint32_t normalize;
    float weights[kConvMaxElements];
    uint32_t tableOffsets[kConvMaxElements];
};
constexpr int32_t kConvolutionHeaderSize = 2064;
static_assert(sizeof(ConvolutionData) == kConvolutionHeaderSize, "Convolution layout changed");

// The block size of a kernel: 2064 bytes special, else 2064 + 1024 x elements.
constexpr int64_t ConvolutionDataSize(bool special, int64_t elements) {
    return kConvolutionHeaderSize + (special ? 0 : int64_t{kConvTableBytes} * elements);
}

inline ConvolutionData* ConvolutionDataOf(kroobject* kernel) {
    return static_cast<ConvolutionData*>(kernel->lockedData);
}
inline const ConvolutionData* ConvolutionDataOf(const kroobject* kernel) {
    return static_cast<const ConvolutionData*>(kernel->lockedData);
}
inline int32_t ConvolutionElements(const ConvolutionData& data) {
    return static_cast<int32_t>(data.width * data.height);
}

// Table i of a kernel that has tables (null for a special kernel): entry j = j x q_i.
inline const int32_t* ConvolutionTable(const ConvolutionData& data, int32_t i) {
    const uint32_t offset = data.tableOffsets[i];
    if (offset == 0) return nullptr;
    return reinterpret_cast<const int32_t*>(reinterpret_cast<const uint8_t*>(&data) + offset);
}

// The weights in 1/256 units (q_i), the centre taking the normalisation remainder.
void ConvolutionFactors(const ConvolutionData& data, int32_t* factors);
// Sets the table slots and fills the tables; the block must have room for them.
void BuildConvolutionTables(ConvolutionData* data);

// The validated content of a kernel, from keys or a file.
struct ConvolutionShape {
    int32_t width = 16;
    int32_t height = 16;
    int32_t special = 0;
    int32_t normalize = 0;
    float weights[kConvMaxElements] = {};
    bool weightsGiven = false;
};
// kKroErrorBadArgument unless 1 <= width x height <= 256 (both positive).
void CheckConvolutionShape(const ConvolutionShape& shape, LibraryContext* context);
// Replaces the handle's block by one made from the shape (checked first).
void AllocateConvolutionBlock(kroobject* kernel, const ConvolutionShape& shape,
                              LibraryContext* context);

void WriteConvolutionFile(kroobject* kernel, ObjectIo* io);
void ReadConvolutionFile(kroobject* kernel, ObjectIo* io);

void InitConvolutionClass(kroobject* kernel);

} // namespace kro

#endif
