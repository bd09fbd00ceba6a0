// Table: up to four stimulus and four response channels of equal length, held as floats or,
// in the 8-bit storage modes, as byte tables (8-bit lookup curves).
#ifndef KRO311_OBJECTS_TABLES_TABLE_H
#define KRO311_OBJECTS_TABLES_TABLE_H

#include <cstddef>
#include <cstdint>

#include "kro311/core/runtime/library_keys.h"
#include "kro311/kro311.h"

namespace kro {

constexpr uint32_t kTableTypeId = class_id::kTable;
constexpr int kTableMaxChannels = 4;

// Storage modes (the handle's flag word, key ByteEntries). The two 8-bit modes differ only in
// how floats were encoded into bytes.
enum TableStorage : int32_t {
    kTableFloat = 0,
    kTableBytesRounded = 1,   // (x - min) x 255 / r, + 0.499, truncated
    kTableBytesTruncated = 2, // (x - min) x 255.3 / r, truncated
};

// The private data block: this record, then the array region (stimulus minima, stimulus maxima,
// response minima, response maxima, then the entries). 1352 bytes before the array region in
// the 32-bit original; 1408 here with 8-byte pointers. Files record the original sizes.
struct TableData {
    ColorInfo info;
    int32_t stimulusDimension;
    int32_t responseDimension;
    int32_t arraylength;
    float* stimulusMinima;
    float* stimulusMaxima;
    float* responseMinima;
    float* responseMaxima;
    float* stimulusArrays[kTableMaxChannels]; // float mode only
    float* responseArrays[kTableMaxChannels];
    uint8_t* packedEntries; // 8-bit modes only: stimulus tables, then response tables
};
constexpr int64_t kTableRecordSize = 1408;
constexpr int64_t kTableStoredRecordSize = 1352;
static_assert(sizeof(TableData) == kTableRecordSize, "Table data layout changed");

struct TableShape {
    int32_t stimulusDimension = 4;
    int32_t responseDimension = 4;
    int32_t arraylength = 1;
};

// The dimensions and length a table's record holds.
inline TableShape ShapeOf(const TableData& data) {
    return {data.stimulusDimension, data.responseDimension, data.arraylength};
}

inline TableData* TableDataOf(kroobject* object) {
    return static_cast<TableData*>(object->lockedData);
}
inline bool TableIsPacked(int32_t flags) {
    return flags != kTableFloat;
}

// Whether dimensions lie in 0..4, the length is not negative and the block size fits.
bool TableShapeIsValid(const TableShape& shape, int32_t flags);
// Bytes of the block in memory; -1 for an invalid shape.
int64_t TableBlockSize(const TableShape& shape, int32_t flags);
// The data size recorded in object files: (e x Arraylength + 8) x (S + R) + 1352, e = 1 in the
// 8-bit modes, else 4.
int64_t TableStoredDataSize(const TableShape& shape, int32_t flags);
// Real bytes of the object's data (its block size for its dimensions and mode).
int64_t TableDataSize(const kroobject* table);

// Points the range and array pointers into the block from its dimensions and the mode. In the
// 8-bit modes the float array pointers stay null: only the byte area is meaningful there.
void PrepareTableData(TableData* data, int32_t flags);

// Encoding and decoding of one entry for the 8-bit modes, with the channel's range.
uint8_t EncodeTableByte(float x, float minimum, float maximum, int32_t mode);
float DecodeTableByte(uint8_t byte, float minimum, float maximum);

// Allocates a zero-filled block for the shape (the 8-bit size in a packed mode), stores the
// dimensions, prepares it and sets the ranges to 0 and 100. Replaces the handle's block (the
// old one is freed); the lock count becomes 1 for a handle that had no block. Raises
// kKroErrorBadArgument for an invalid shape and kKroErrorNoMemory without memory.
void AllocateTableBlock(kroobject* table, const TableShape& shape, LibraryContext* context);

// Lowers dimensions and length (each at most the current one) in place, moving what is kept
// together so the block matches its new shape; the declared size follows.
void ShrinkTable(kroobject* table, const TableShape& shape);

// Converts the entries between float and an 8-bit mode (ByteEntries set). Any other change
// (8-bit to the other 8-bit mode, the same mode, unknown values) does nothing.
void ConvertTableStorage(kroobject* table, int32_t mode, LibraryContext* context);

// Zero entries.
void ClearTableEntries(kroobject* table);

// Byte table of a channel in an 8-bit mode: stimulus channels first, then response channels.
uint8_t* TableByteChannel(TableData* data, int channel);

// The apply-to-image slot: a 1- or 3-channel 8-bit image through the response tables (3
// channels: response c for channel c; 1 channel: response table 2). 0 on success; -1 when the
// images are not 8-bit with 1 or 3 matching channels, the destination region is smaller, or
// the table is not in an 8-bit mode with 256 entries and the response tables the image needs.
int32_t ApplyTableLookup8(kroobject* table, const ImageBufferDescriptor* source,
                          ImageBufferDescriptor* destination);

} // namespace kro

#endif
