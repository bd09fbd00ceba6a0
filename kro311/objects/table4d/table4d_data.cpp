// Table4d data block: node products, sizes, layout, index arrays and storage modes.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/objects/data_block.h"
#include "kro311/objects/table4d/table4d.h"

namespace kro {

namespace {

// Sizes, checks, lays out and allocates the single memory block that holds a table. The block is a
// record followed by one index array per axis, the response minima, the response maxima and then
// one plane of node data per output. A shape is completed, checked against the storage mode and
// turned into a byte size before memory is taken, and the pointers in the record are set from the
// counts already stored there. Sizes are computed in 64 bits, and a size or node product of -1
// marks a refused shape.
int64_t IndexCountSum(const Table4dShape& shape) {
    int64_t sum = 0;
    for (int32_t n : shape.stimuliNumbers)
        sum += n;
    return sum;
}

// ArrayLength counts floats in a float table but bytes in a packed one, so an entry is 4 bytes or
// 1. The 8 bytes per output are its minimum and maximum. For 6 nodes and 2 outputs, float storage
// takes 2 * (8 + 6 * 4) = 64 bytes, and two-byte packed storage, with length 12, takes 2 * (8 +
// 12) = 40.
int64_t NodeRegionSize(const Table4dShape& shape, int32_t flags) {
    const int64_t entry = Table4dKindOf(flags) == kTable4dFloat ? 4 : 1;
    return int64_t{shape.responseDimension} * (8 + int64_t{shape.arrayLength} * entry);
}

uint8_t* ArrayRegion(Table4dData* data) {
    return reinterpret_cast<uint8_t*>(data) + sizeof(Table4dData);
}

} // namespace

// Bits 4 to 7 and everything above bit 15 must be clear. Float data allows no bit count, the N
// kinds need one that fits their element, and plain bytes and words accept any value there.
bool Table4dModeIsValid(int32_t flags) {
    if ((flags & ~0xff0f) != 0) return false;
    const int32_t bits = Table4dBitsOf(flags);
    switch (Table4dKindOf(flags)) {
    case kTable4dFloat:
        return bits == 0;
    case kTable4dBytes:
    case kTable4dWords:
        return true;
    case kTable4dBytesN:
        return bits >= 1 && bits <= 8;
    case kTable4dWordsN:
        return bits >= 1 && bits <= 16;
    case kTable4dDwordsN:
        return bits >= 1 && bits <= 32;
    default:
        return false;
    }
}

// The table is indexed by kind, so its order must follow the kind constants. A kind past the last
// one gives 0.
int32_t Table4dElementSize(int32_t flags) {
    static constexpr int32_t kSizes[] = {4, 1, 2, 1, 2, 4};
    const int32_t kind = Table4dKindOf(flags);
    return kind <= kTable4dDwordsN ? kSizes[kind] : 0;
}

int32_t Table4dLengthUnit(int32_t flags) {
    return Table4dKindOf(flags) == kTable4dFloat ? 1 : Table4dElementSize(flags);
}

// Returns -1 for an axis count outside 1 to kTable4dMaxAxes, a node count below 1 or a product
// above INT32_MAX. Testing after each factor keeps the 64-bit product from overflowing, because
// both factors fit in 31 bits at every step.
int64_t Table4dNodeProduct(const Table4dShape& shape) {
    if (shape.stimulusDimension < 1 || shape.stimulusDimension > kTable4dMaxAxes) return -1;
    int64_t product = 1;
    for (int k = 0; k < shape.stimulusDimension; ++k) {
        const int32_t n = shape.stimuliNumbers[k];
        if (n < 1) return -1;
        product *= n;
        if (product > INT32_MAX) return -1;
    }
    return product;
}

void CompleteTable4dShape(Table4dShape* shape, int32_t flags) {
    // A dimension from a file may be far below 0: the walk starts at the first axis at most.
    for (int k = std::max(shape->stimulusDimension, 0); k < kTable4dMaxAxes; ++k)
        shape->stimuliNumbers[k] = 1;
    // A refused product is -1 and leaves ArrayLength as it was. A length that is already 0 or more
    // is also kept, for Table4dShapeIsValid to judge.
    const int64_t product = Table4dNodeProduct(*shape);
    const int64_t length = product * Table4dLengthUnit(flags);
    if (shape->arrayLength < 0 && product > 0 && length <= INT32_MAX)
        shape->arrayLength = static_cast<int32_t>(length);
}

bool Table4dShapeIsValid(const Table4dShape& shape, int32_t flags) {
    if (!Table4dModeIsValid(flags)) return false;
    if (shape.responseDimension < 1 || shape.responseDimension > kTable4dMaxOutputs) return false;
    // This comes before the loop over absent axes because it also proves that stimulusDimension is
    // a usable start index.
    const int64_t product = Table4dNodeProduct(shape);
    if (product < 0) return false;
    for (int k = shape.stimulusDimension; k < kTable4dMaxAxes; ++k)
        if (shape.stimuliNumbers[k] != 1) return false;
    // The data arrays follow one another at ArrayLength: any other length than the node count
    // would let them overlap or leave nodes without storage.
    if (shape.arrayLength != product * Table4dLengthUnit(flags)) return false;
    return kTable4dRecordSize + 4 * IndexCountSum(shape) + NodeRegionSize(shape, flags) <=
           INT32_MAX;
}

int64_t Table4dBlockSize(const Table4dShape& shape, int32_t flags) {
    if (!Table4dShapeIsValid(shape, flags)) return -1;
    return kTable4dRecordSize + 4 * IndexCountSum(shape) + NodeRegionSize(shape, flags);
}

// Does no checking, unlike Table4dBlockSize, so the shape must already be valid. It differs from
// the block size in the record part alone.
int64_t Table4dStoredDataSize(const Table4dShape& shape, int32_t flags) {
    return kTable4dStoredRecordSize + 4 * IndexCountSum(shape) + NodeRegionSize(shape, flags);
}

Table4dShape Table4dShapeOf(const Table4dData& data) {
    Table4dShape shape;
    shape.stimulusDimension = data.stimulusDimension;
    shape.responseDimension = data.responseDimension;
    std::memcpy(shape.stimuliNumbers, data.stimuliNumbers, sizeof shape.stimuliNumbers);
    shape.arrayLength = data.arrayLength;
    return shape;
}

// The table must be locked, since its data pointer is read without a test. The result is -1 if the
// record does not fit the flags.
int64_t Table4dDataSize(const kroobject* table) {
    return Table4dBlockSize(Table4dShapeOf(*static_cast<const Table4dData*>(table->lockedData)),
                            table->flags);
}

// Needs the node counts, ResponseDimension and ArrayLength in the record first, since every
// address is derived from them. For a 3 x 2 float table with 2 outputs, the index arrays start at
// bytes 0, 12, 20 and 24 after the record, the minima at 28, the maxima at 36 and the two planes
// at 44 and 68. Absent axes still own one index word each.
void PrepareTable4dData(Table4dData* data, int32_t flags) {
    auto* words = reinterpret_cast<int32_t*>(ArrayRegion(data));
    for (int k = 0; k < kTable4dMaxAxes; ++k) {
        data->indexArrays[k] = words;
        words += data->stimuliNumbers[k];
    }
    const int32_t r = data->responseDimension;
    auto* floats = reinterpret_cast<float*>(words);
    data->responseMinima = floats;
    data->responseMaxima = floats + r;
    uint8_t* nodes = reinterpret_cast<uint8_t*>(floats + 2 * r);
    const bool packed = Table4dKindOf(flags) != kTable4dFloat;
    const size_t planeBytes = static_cast<size_t>(data->arrayLength) * (packed ? 1 : 4);
    for (int o = 0; o < kTable4dMaxOutputs; ++o)
        data->dataArrays[o] = o < r ? reinterpret_cast<float*>(nodes + o * planeBytes) : nullptr;
    // Packed planes lie back to back, so this one pointer reaches all outputs. Null marks a float
    // table, and the file code chooses its node record by that.
    data->packedData = packed ? nodes : nullptr;
}

// The increase must be strict, so a repeated value fails. An array of one value passes.
bool IndexArrayIncreases(const int32_t* values, int32_t count) {
    for (int32_t i = 1; i < count; ++i)
        if (values[i] <= values[i - 1]) return false;
    return true;
}

bool Table4dIndexArraysIncrease(const Table4dData& data) {
    for (int k = 0; k < data.stimulusDimension; ++k)
        if (!IndexArrayIncreases(data.indexArrays[k], data.stimuliNumbers[k])) return false;
    return true;
}

void AllocateTable4dBlock(kroobject* table, const Table4dShape& shape, LibraryContext* context) {
    const int64_t size = Table4dBlockSize(shape, table->flags);
    if (size < 0) RaiseError(kKroErrorBadArgument, context);
    // The record fields must be filled before PrepareTable4dData, and the index and range defaults
    // can be written only after it has set the pointers. Index values start as 0, 1, 2 and so on,
    // which already satisfies the increasing rule.
    auto* data = static_cast<Table4dData*>(AllocZeroedBlock(size, context));
    data->stimulusDimension = shape.stimulusDimension;
    data->responseDimension = shape.responseDimension;
    data->arrayLength = shape.arrayLength;
    std::memcpy(data->stimuliNumbers, shape.stimuliNumbers, sizeof data->stimuliNumbers);
    PrepareTable4dData(data, table->flags);
    for (int k = 0; k < kTable4dMaxAxes; ++k)
        for (int32_t i = 0; i < data->stimuliNumbers[k]; ++i)
            data->indexArrays[k][i] = i;
    for (int o = 0; o < data->responseDimension; ++o) {
        data->responseMinima[o] = 0.0f;
        data->responseMaxima[o] = 100.0f;
    }
    TakeOverBlock(table, data, size, context);
}

// Maps 0 to the minimum and full scale to the maximum; with a range of 0 to 100, half of full
// scale gives 50. The limits catch rounding that would step just outside the range. If the minimum
// exceeds the maximum, the result is the maximum.
float DecodeTable4dValue(uint32_t value, float minimum, float maximum, int32_t kind) {
    float x = value * ((maximum - minimum) / Table4dFullScale(kind)) + minimum;
    if (x < minimum) x = minimum;
    if (x > maximum) x = maximum;
    return x;
}

// Folds the positions from the last axis down, so the first axis varies fastest. With counts 3, 2,
// 1, 1, positions 2, 1, 0, 0 give 1 * 3 + 2 = 5, the last of 6 nodes. All four positions are read,
// so absent axes need a 0, and no position is range checked.
int64_t Table4dNodeIndex(const Table4dData& data, const int32_t* positions) {
    int64_t node = 0;
    for (int k = kTable4dMaxAxes - 1; k >= 0; --k)
        node = node * data.stimuliNumbers[k] + positions[k];
    return node;
}

} // namespace kro
