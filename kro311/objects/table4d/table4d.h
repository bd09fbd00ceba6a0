// Table4d: a sampled colour transform on a regular grid of one to four input axes with one to
// five outputs per node. Node data are floats or packed into 8-, 16- or 32-bit integers; packed
// node planes lie contiguous, one output after the other.
#ifndef KRO311_OBJECTS_TABLE4D_TABLE4D_H
#define KRO311_OBJECTS_TABLE4D_TABLE4D_H

#include <cstddef>
#include <cstdint>

#include "kro311/core/runtime/library_keys.h"
#include "kro311/kro311.h"

namespace kro {

struct FastTableSource;

constexpr uint32_t kTable4dTypeId = class_id::kTable4d;
constexpr int kTable4dMaxAxes = 4;
constexpr int kTable4dMaxOutputs = 5;

// Storage modes (the flag word, key ByteEntries): the kind in bits 0-3, a bit count in bits
// 8-15 for kinds 3-5.
enum Table4dKind : int32_t {
    kTable4dFloat = 0,
    kTable4dBytes = 1,   // full scale 255
    kTable4dWords = 2,   // full scale 65535
    kTable4dBytesN = 3,  // 8-bit samples with b significant bits
    kTable4dWordsN = 4,  // 16-bit samples with b significant bits
    kTable4dDwordsN = 5, // 32-bit samples with b significant bits
};
constexpr int32_t Table4dKindOf(int32_t flags) {
    return flags & 15;
}
constexpr int32_t Table4dBitsOf(int32_t flags) {
    return (flags >> 8) & 255;
}

// The private data block: this record, then the index arrays (N1 .. N4 i32), the response
// minima and maxima, then the node data: one array per output, ArrayLength floats each, or
// ArrayLength bytes each in a packed mode. 1364 bytes before the array region in the 32-bit
// original; 1416 here with 8-byte pointers. Files record the original sizes.
struct Table4dData {
    ColorInfo info;
    int32_t stimulusDimension;
    int32_t responseDimension;
    int32_t arrayLength; // nodes in float mode; nodes x element size in a packed mode
    int32_t stimuliNumbers[kTable4dMaxAxes];
    int32_t* indexArrays[kTable4dMaxAxes];
    float* responseMinima;
    float* responseMaxima;
    float* dataArrays[kTable4dMaxOutputs]; // in a packed mode: the start of each output's plane
    uint8_t* packedData;                   // packed modes: the first plane
};
constexpr int64_t kTable4dRecordSize = 1416;
constexpr int64_t kTable4dStoredRecordSize = 1364;
static_assert(sizeof(Table4dData) == kTable4dRecordSize, "Table4d data layout changed");

struct Table4dShape {
    int32_t stimulusDimension = 4;
    int32_t responseDimension = 4;
    int32_t stimuliNumbers[kTable4dMaxAxes] = {1, 1, 1, 1};
    int32_t arrayLength = -1; // -1: the node product (times the element size when packed)
};

inline Table4dData* Table4dDataOf(kroobject* object) {
    return static_cast<Table4dData*>(object->lockedData);
}

// Whether the storage mode is one of the kinds 0-5 (with a bit count of 1..16, or 1..32 for
// kind 5, where the kind takes one; kinds 1 and 2 may carry one).
bool Table4dModeIsValid(int32_t flags);
// Bytes per node value: 4, 1, 2, 1, 2, 4 for the kinds 0-5.
int32_t Table4dElementSize(int32_t flags);
// ArrayLength per node: 1 in float mode (it counts nodes), the element size when packed.
int32_t Table4dLengthUnit(int32_t flags);
// The product of the node counts of the present axes, or -1 when a count is below 1 or the
// product passes the 32-bit range.
int64_t Table4dNodeProduct(const Table4dShape& shape);
// Whether dimensions, node counts, mode and ArrayLength (= nodes x element size) agree and the
// block size fits; counts of absent axes must be 1.
bool Table4dShapeIsValid(const Table4dShape& shape, int32_t flags);
// Bytes of the block in memory; -1 for an invalid shape.
int64_t Table4dBlockSize(const Table4dShape& shape, int32_t flags);
// The data size recorded in object files: (e x ArrayLength + 8) x R + 4 x (N1+..+N4) + 1364,
// e = 1 in a packed mode, else 4.
int64_t Table4dStoredDataSize(const Table4dShape& shape, int32_t flags);
int64_t Table4dDataSize(const kroobject* table);
Table4dShape Table4dShapeOf(const Table4dData& data);

// Absent axes get one node; a missing ArrayLength becomes nodes x element size.
void CompleteTable4dShape(Table4dShape* shape, int32_t flags);

// Points index arrays, ranges and node arrays into the block from its dimensions and mode.
void PrepareTable4dData(Table4dData* data, int32_t flags);

// Whether the index array of every present axis strictly increases.
bool Table4dIndexArraysIncrease(const Table4dData& data);
bool IndexArrayIncreases(const int32_t* values, int32_t count);

// Allocates a zero-filled block for the (valid, completed) shape in the handle's mode, stores
// dimensions, index arrays 0 .. n-1 and ranges 0 and 100, prepares it; the old block is freed.
// Raises kKroErrorBadArgument for an invalid shape, kKroErrorNoMemory without memory.
void AllocateTable4dBlock(kroobject* table, const Table4dShape& shape, LibraryContext* context);

// Encoding and decoding of one node value for the kinds 1 and 2, with the output's range (the
// encoding inline: a link's conversion to bytes runs it for every node).
inline float Table4dFullScale(int32_t kind) {
    return kind == kTable4dBytes ? 255.0f : 65535.0f;
}
inline uint32_t EncodeTable4dValue(float x, float minimum, float maximum, int32_t kind) {
    const float range = maximum - minimum;
    if (!(range > 0.001f)) return 0;
    const float scale = Table4dFullScale(kind);
    float v = (x - minimum) * (scale / range);
    if (!(v >= 0.0f)) return 0; // NaN included
    if (v > scale) return static_cast<uint32_t>(scale);
    return static_cast<uint32_t>(v + 0.5f);
}
float DecodeTable4dValue(uint32_t value, float minimum, float maximum, int32_t kind);

// Converts the node data between float and a packed mode (ByteEntries set). Nothing happens
// for a packed table asked for another packed mode, the same mode or an invalid mode.
void ConvertTable4dStorage(kroobject* table, int32_t mode, LibraryContext* context);

// The linear node index of axis positions (i1 .. i4), first axis fastest.
int64_t Table4dNodeIndex(const Table4dData& data, const int32_t* positions);

// Fills a fast table's view of a locked Table4d in a packed mode: dimensions, node counts,
// index arrays, the storage mode, the colour spaces (the fifth stimulus and response codes)
// and the node planes, one after the other. False, leaving the view alone, for another class,
// an unlocked object or float node data.
bool FillFastTableSource(kroobject* table, FastTableSource* source);

} // namespace kro

#endif
