// Table data block: sizes, layout, storage modes and reshaping.
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/objects/data_block.h"
#include "kro311/objects/tables/table.h"

namespace kro {

namespace {

// Lays out a Table's data block: one TableData record, then for the channels their minima and
// maxima as floats, then the entries as floats or as single bytes. The size functions and PiecesOf
// derive the same layout from a shape and the storage flags, so a change to one must reach them
// all. PrepareTableData turns that layout into addresses kept in the record, and runs again after
// a change of block, shape or mode. Allocation, shrinking and conversion each set the dimensions
// first, then the addresses. EncodeTableByte and DecodeTableByte carry entries between the two
// storage modes.
int64_t EntrySize(int32_t flags) {
    return TableIsPacked(flags) ? 1 : 4;
}

// Each channel costs 8 bytes for its minimum and maximum, plus its entries. With 3 + 3 channels of
// 256 entries that is 6 * (8 + 256) = 1584 bytes packed and 6 * (8 + 1024) = 6192 as floats. The
// sums run in 64 bits so that a large length reaches the limit test in TableShapeIsValid without
// wrapping.
int64_t ArrayRegionSize(const TableShape& shape, int32_t flags) {
    return (int64_t{shape.stimulusDimension} + shape.responseDimension) *
           (8 + int64_t{shape.arraylength} * EntrySize(flags));
}

bool DimensionIsValid(int32_t dimension) {
    return dimension >= 0 && dimension <= kTableMaxChannels;
}

uint8_t* ArrayRegion(TableData* data) {
    return reinterpret_cast<uint8_t*>(data) + sizeof(TableData);
}

// Offsets inside the array region of each piece of a table, in block order.
struct TablePiece {
    int64_t offset;
    int64_t size;
};

// Offsets follow the old shape and sizes the kept one. Cutting a float table of 1 + 1 channels
// from 4 entries to 2 gives offsets 0, 4, 8, 12, 16 and 32, with 4 bytes for each range and 8 for
// each kept channel.
std::vector<TablePiece> PiecesOf(const TableShape& shape, const TableShape& kept, int32_t flags) {
    std::vector<TablePiece> pieces;
    int64_t offset = 0;
    // The offset advances past dropped pieces too, since they still take up room in the old block.
    auto add = [&](int32_t count, int32_t keptCount, int64_t each, int64_t keptEach) {
        for (int32_t i = 0; i < count; ++i, offset += each)
            if (i < keptCount) pieces.push_back({offset, keptEach});
    };
    // Ranges are one float per channel: whole range arrays are pieces of their own.
    add(1, 1, 4 * int64_t{shape.stimulusDimension}, 4 * int64_t{kept.stimulusDimension});
    add(1, 1, 4 * int64_t{shape.stimulusDimension}, 4 * int64_t{kept.stimulusDimension});
    add(1, 1, 4 * int64_t{shape.responseDimension}, 4 * int64_t{kept.responseDimension});
    add(1, 1, 4 * int64_t{shape.responseDimension}, 4 * int64_t{kept.responseDimension});
    int64_t entry = EntrySize(flags);
    add(shape.stimulusDimension, kept.stimulusDimension, entry * shape.arraylength,
        entry * kept.arraylength);
    add(shape.responseDimension, kept.responseDimension, entry * shape.arraylength,
        entry * kept.arraylength);
    return pieces;
}

} // namespace

bool TableShapeIsValid(const TableShape& shape, int32_t flags) {
    if (!DimensionIsValid(shape.stimulusDimension) || !DimensionIsValid(shape.responseDimension) ||
        shape.arraylength < 0)
        return false;
    // The block size must fit the 32-bit dataSize of the table.
    return kTableRecordSize + ArrayRegionSize(shape, flags) <= std::numeric_limits<int32_t>::max();
}

int64_t TableBlockSize(const TableShape& shape, int32_t flags) {
    if (!TableShapeIsValid(shape, flags)) return -1;
    return kTableRecordSize + ArrayRegionSize(shape, flags);
}

// Same array region behind a stored record of its own size. The shape is not checked here, so no
// -1 comes back as it does from TableBlockSize.
int64_t TableStoredDataSize(const TableShape& shape, int32_t flags) {
    return kTableStoredRecordSize + ArrayRegionSize(shape, flags);
}

int64_t TableDataSize(const kroobject* table) {
    return TableBlockSize(ShapeOf(*static_cast<const TableData*>(table->lockedData)), table->flags);
}

// Reads the dimensions and length from the record, so they must be set before the call. With s = 3
// and r = 3 the ranges start at floats 0, 3, 6 and 9 and the entries at float 12, which is byte 48
// = 6 * 8.
void PrepareTableData(TableData* data, int32_t flags) {
    const int32_t s = data->stimulusDimension;
    const int32_t r = data->responseDimension;
    auto* floats = reinterpret_cast<float*>(ArrayRegion(data));
    data->stimulusMinima = s > 0 ? floats : nullptr;
    data->stimulusMaxima = s > 0 ? floats + s : nullptr;
    data->responseMinima = r > 0 ? floats + 2 * s : nullptr;
    data->responseMaxima = r > 0 ? floats + 2 * s + r : nullptr;
    float* entries = floats + 2 * (s + r);
    const bool packed = TableIsPacked(flags);
    const size_t length = static_cast<size_t>(data->arraylength);
    // Runs over every slot, not just those in use, so addresses left from a wider shape or another
    // mode become null.
    for (int c = 0; c < kTableMaxChannels; ++c) {
        data->stimulusArrays[c] = !packed && c < s ? entries + c * length : nullptr;
        data->responseArrays[c] = !packed && c < r ? entries + (s + c) * length : nullptr;
    }
    // A packed table has only this one address; its channels are found through TableByteChannel.
    data->packedEntries = packed && s + r > 0 ? reinterpret_cast<uint8_t*>(entries) : nullptr;
}

// Channels count through both sides, stimulus first: response channel c is channel
// stimulusDimension + c. The table must be packed.
uint8_t* TableByteChannel(TableData* data, int channel) {
    return data->packedEntries + static_cast<size_t>(channel) * data->arraylength;
}

uint8_t EncodeTableByte(float x, float minimum, float maximum, int32_t mode) {
    float range = maximum - minimum;
    float v = 0.0f;
    if (mode == kTableBytesRounded) {
        // Written as a negated test so that a NaN range also gives 0 instead of reaching the
        // division.
        if (!(range > 0.001f)) return 0;
        v = (x - minimum) * (255.0f / range);
    } else {
        // No range test in this mode: a channel of (nearly) no range gives 0 at its minimum and
        // 255 above it. The factor is guarded so it never becomes infinite or NaN.
        float factor = 255.3f / range;
        if (!(range > 0.0f) || !std::isfinite(factor)) return x > minimum ? 255 : 0;
        v = (x - minimum) * factor;
    }
    if (!(v >= 0.0f)) return 0; // NaN included
    if (v > 255.0f) return 255;
    // The cast below cuts off the fraction, so this rounds to nearest with an exact half going
    // down: 50 in 0..100 gives 127.5, then 127.999, stored as 127. The largest value, 255, becomes
    // 255.499 and still fits a byte.
    if (mode == kTableBytesRounded) v += 0.499f;
    return static_cast<uint8_t>(v);
}

// Both byte modes decode with the same step, a 255.3th of the range. In 0..100, byte 127 gives
// about 49.75 and byte 255 about 99.88.
float DecodeTableByte(uint8_t byte, float minimum, float maximum) {
    float x = byte * ((maximum - minimum) / 255.3f) + minimum;
    if (x < minimum) x = minimum;
    if (x > maximum) x = maximum;
    return x;
}

// The table's flags must already hold the storage mode, because they decide both size and layout.
// Entries start at zero from the zeroed block and every range starts as 0..100.
void AllocateTableBlock(kroobject* table, const TableShape& shape, LibraryContext* context) {
    int64_t size = TableBlockSize(shape, table->flags);
    if (size < 0) RaiseError(kKroErrorBadArgument, context);
    void* block = AllocZeroedBlock(size, context);
    auto* data = static_cast<TableData*>(block);
    data->stimulusDimension = shape.stimulusDimension;
    data->responseDimension = shape.responseDimension;
    data->arraylength = shape.arraylength;
    PrepareTableData(data, table->flags);
    for (int c = 0; c < shape.stimulusDimension; ++c) {
        data->stimulusMinima[c] = 0.0f;
        data->stimulusMaxima[c] = 100.0f;
    }
    for (int c = 0; c < shape.responseDimension; ++c) {
        data->responseMinima[c] = 0.0f;
        data->responseMaxima[c] = 100.0f;
    }
    // The table gets the block only once its record, addresses and ranges are complete.
    TakeOverBlock(table, block, size, context);
}

// Works inside the existing block, without allocating. A shape that grows in any dimension, or has
// a negative one, leaves the table as it was.
void ShrinkTable(kroobject* table, const TableShape& shape) {
    TableData* data = TableDataOf(table);
    const TableShape old = ShapeOf(*data);
    if (shape.stimulusDimension > old.stimulusDimension ||
        shape.responseDimension > old.responseDimension || shape.arraylength > old.arraylength ||
        shape.stimulusDimension < 0 || shape.responseDimension < 0 || shape.arraylength < 0)
        return;
    // Every kept piece moves down (or stays): copying in block order never overwrites a piece
    // that is still to be moved.
    uint8_t* region = ArrayRegion(data);
    const std::vector<TablePiece> from = PiecesOf(old, shape, table->flags);
    int64_t to = 0;
    for (const TablePiece& piece : from) {
        // Source and target can overlap when a piece moves by less than its own size, hence
        // memmove.
        if (piece.size > 0) std::memmove(region + to, region + piece.offset, piece.size);
        to += piece.size;
    }
    data->stimulusDimension = shape.stimulusDimension;
    data->responseDimension = shape.responseDimension;
    data->arraylength = shape.arraylength;
    // Until this call the record's addresses still describe the old layout.
    PrepareTableData(data, table->flags);
    table->dataSize = static_cast<int32_t>(TableBlockSize(shape, table->flags));
}

void ConvertTableStorage(kroobject* table, int32_t mode, LibraryContext* context) {
    const bool toBytes = mode == kTableBytesRounded || mode == kTableBytesTruncated;
    const bool toFloat = mode == kTableFloat;
    // Only float to bytes and bytes to float are conversions. A change from one byte mode to the
    // other returns here with the flags unchanged.
    if (!(toBytes && table->flags == kTableFloat) && !(toFloat && TableIsPacked(table->flags)))
        return;
    TableData* old = TableDataOf(table);
    const TableShape shape = ShapeOf(*old);
    const int64_t size = TableBlockSize(shape, mode);
    auto* data = static_cast<TableData*>(AllocZeroedBlock(size, context));
    std::memcpy(data, old, sizeof(TableData));
    // The copied record still holds addresses into the old block. They are derived anew for the
    // new mode, which is passed in because the table's flags still name the old one.
    PrepareTableData(data, mode);
    const int32_t s = shape.stimulusDimension;
    // All ranges form one run of 8 bytes per channel. It begins at the stimulus minima, or at the
    // response minima when there are no stimulus channels and the former address is null.
    const int32_t channels = s + shape.responseDimension;
    // The ranges lie in front of the entries and keep their places.
    if (channels > 0)
        std::memcpy(data->stimulusMinima != nullptr ? data->stimulusMinima : data->responseMinima,
                    old->stimulusMinima != nullptr ? old->stimulusMinima : old->responseMinima,
                    channels * 8);
    const size_t length = static_cast<size_t>(shape.arraylength);
    for (int c = 0; c < channels; ++c) {
        const float minimum = c < s ? old->stimulusMinima[c] : old->responseMinima[c - s];
        const float maximum = c < s ? old->stimulusMaxima[c] : old->responseMaxima[c - s];
        if (toBytes) {
            const float* floats = c < s ? old->stimulusArrays[c] : old->responseArrays[c - s];
            uint8_t* bytes = TableByteChannel(data, c);
            for (size_t i = 0; i < length; ++i)
                bytes[i] = EncodeTableByte(floats[i], minimum, maximum, mode);
        } else {
            const uint8_t* bytes = TableByteChannel(old, c);
            float* floats = c < s ? data->stimulusArrays[c] : data->responseArrays[c - s];
            for (size_t i = 0; i < length; ++i)
                floats[i] = DecodeTableByte(bytes[i], minimum, maximum);
        }
    }
    // Flags and block change together after the last read of the old entries, as later size and
    // layout calculations go by the flags.
    table->flags = mode;
    TakeOverBlock(table, data, size, context);
}

void ClearTableEntries(kroobject* table) {
    TableData* data = TableDataOf(table);
    const int64_t channels = int64_t{data->stimulusDimension} + data->responseDimension;
    // Skips the ranges, 8 bytes per channel, so they survive the clearing. A zero byte then
    // decodes to its channel's minimum, while a zero float is simply 0.
    uint8_t* entries = ArrayRegion(data) + channels * 8;
    std::memset(entries, 0, channels * data->arraylength * EntrySize(table->flags));
}

} // namespace kro
