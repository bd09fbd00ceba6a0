// What every filler of record Cubes shares: the view of a record Cube's tables, its creation, the
// marking of its cell index, the colour range of a record and the checked box walk.
#include "kro311/cubes/devicemodels/cell_records.h"

#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/core/runtime/object_handle.h"
#include "kro311/cubes/cube.h"
#include "kro311/objects/arrays/array_descriptor.h"

namespace kro {

// Gives the fillers of a record Cube their shared steps. CellTableOf checks the Cube and resolves
// its record and index arrays into a CellTable, and CheckedNodeGrid proves that a measured grid
// yields exactly that table's records, so both come before any write. For each box the walk then
// finds, WriteBoxBounds and StoreBoxCorners fill entries of one record, while MarkCells points
// index words at it. The table borrows the Cube's memory, so these writes land in the Cube itself.
CellTable CellTableOf(kroobject* cube, int32_t axes, int32_t width, LibraryContext* context) {
    CubeData* data = cube != nullptr ? CubeDataOf(cube) : nullptr;
    if (data == nullptr) RaiseError(kKroErrorNoDataBlock, context);
    const CubeStage& grid = data->stages[kCubeGrid];
    const ArrayDescriptor& records = grid.arrays;
    const ArrayDescriptor& index = data->nodeRecords;
    if ((grid.word & kCubeModeMask) != kCubeModeRecords || data->stimulusDimension != axes ||
        grid.inputs != axes || grid.sides == nullptr || records.channels < width ||
        records.sampleType != kArrayFloat || records.channelPointers == nullptr ||
        index.sampleType != kArrayUInt32 || index.channelPointers == nullptr)
        RaiseError(kKroErrorBadArgument, context);
    CellTable table{};
    table.entries = records.channelPointers;
    table.step = (grid.word & kCubePlanar) != 0 ? 1 : records.stride;
    table.width = width;
    // Each record is one sample and each entry one channel, so the sample count bounds the record
    // numbers that At may take.
    table.records = records.samples;
    table.index = static_cast<uint32_t*>(index.channelPointers[0]);
    table.cells = 1;
    table.axes = axes;
    for (int32_t a = 0; a < axes; ++a) {
        table.sides[a] = grid.sides[a];
        table.cells *= grid.sides[a];
    }
    // Sides 4, 5, 6 need 120 index words; MarkCells relies on this, as it clamps to the sides but
    // never looks at the array's length.
    if (index.samples < table.cells) RaiseError(kKroErrorBadArgument, context);
    table.minima = data->stimulusMinima;
    table.maxima = data->stimulusMaxima;
    return table;
}

void CreateRecordCube(kroobject* library, kroobject* cube, int32_t axes, int32_t width,
                      const int32_t* sides, int32_t records, const float* minima,
                      const float* maxima) {
    // The leading 20 equals the number of arguments after it; an array key takes three of them:
    // the key, the length and the pointer.
    CreateObjectKeys(20, library, kCubeTypeId, cube, kCubeStimulusDimensionKey, axes,
                     kCubeResponseDimensionKey, width, kCubeSidesKey, axes, sides,
                     kCubeLutLengthKey, records, kCubeLutTypeKey, kCellRecordLutType,
                     kCubeStimulusMinimaKey, axes, minima, kCubeStimulusMaximaKey, axes, maxima);
}

void MarkCells(const CellTable& table, const int32_t* lo, const int32_t* hi, uint32_t record) {
    int32_t from[4] = {}, to[4] = {}, at[4] = {};
    for (int32_t a = 0; a < table.axes; ++a) {
        from[a] = lo[a] < 0 ? 0 : lo[a];
        to[a] = hi[a] > table.sides[a] ? table.sides[a] : hi[a];
        // An empty range on one axis means no cell at all. The loop below writes before it tests
        // for the end, so it must not start on such a range.
        if (from[a] >= to[a]) return;
        at[a] = from[a];
    }
    for (;;) {
        // Folds in the slowest axis first, which leaves axis 0 fastest: with sides 4, 5 and at =
        // 2, 3 the cell is 3 * 4 + 2 = 14.
        int64_t cell = 0;
        for (int32_t a = table.axes - 1; a >= 0; --a)
            cell = cell * table.sides[a] + at[a];
        table.index[cell] = record;
        // Counts up like an odometer: an axis that reaches its end goes back to its start and
        // carries into the next, and a carry out of the last axis ends the walk.
        int32_t a = 0;
        for (; a < table.axes; ++a) {
            if (++at[a] < to[a]) break;
            at[a] = from[a];
        }
        if (a == table.axes) return;
    }
}

void CornerRange(const float* corners, int32_t count, float* smallest, float* largest) {
    // Corner 0 seeds both ends, so count must be at least 1.
    float low = corners[0], high = corners[0];
    for (int32_t k = 1; k < count; ++k) {
        if (!(corners[k] > low)) low = corners[k];
        if (!(corners[k] < high)) high = corners[k];
    }
    *smallest = low;
    *largest = high;
}

void WriteBoxBounds(const CellTable& table, int32_t record, const NodeGrid& grid,
                    const GridBox& box, int32_t levelsAt, int32_t positionsAt, float* low,
                    float* high, LibraryContext* context) {
    for (int32_t a = 0; a < grid.axes; ++a) {
        low[a] = float(grid.Position(a, box.lo[a]));
        high[a] = float(grid.Position(a, box.hi[a]));
        // Compared after rounding to float, so two positions that differ only as doubles are
        // refused too. Earlier axes of the record are already written by then.
        if (!(high[a] > low[a])) RaiseError(kKroErrorBadArgument, context);
        // Bounds are interleaved lo, hi per axis: with levelsAt 0 and positionsAt 6, axis 1 fills
        // entries 2, 3 and 8, 9.
        table.At(levelsAt + 2 * a, record) = float(box.lo[a]);
        table.At(levelsAt + 2 * a + 1, record) = float(box.hi[a]);
        table.At(positionsAt + 2 * a, record) = low[a];
        table.At(positionsAt + 2 * a + 1, record) = high[a];
    }
}

void StoreBoxCorners(const CellTable& table, int32_t record, const NodeGrid& grid,
                     const GridBox& box, int32_t channel, int32_t cornersAt, int32_t rangesAt,
                     float* corners) {
    const int32_t count = 1 << grid.axes;
    for (int32_t k = 0; k < count; ++k) {
        int64_t node = 0;
        // Bit a of k chooses hi over lo on axis a, so k = 5 of a three-axis box lies at hi on axes
        // 0 and 2 and at lo on axis 1.
        for (int32_t a = 0; a < grid.axes; ++a)
            node += int64_t{(k & (1 << a)) != 0 ? box.hi[a] : box.lo[a]} * grid.strides[a];
        corners[k] = grid.Value(channel, node);
        table.At(cornersAt + count * channel + k, record) = corners[k];
    }
    CornerRange(corners, count, &table.At(rangesAt + 2 * channel, record),
                &table.At(rangesAt + 2 * channel + 1, record));
}

NodeGrid CheckedNodeGrid(kroobject* measured, const DeviceModelRecord& model,
                         const CellTable& table, LibraryContext* context) {
    NodeGrid grid = NodeGridOf(measured, model, context);
    // Cells lie between levels, so 6 levels on an axis must meet 5 cells in the table.
    for (int32_t a = 0; a < grid.axes; ++a)
        if (table.sides[a] != grid.counts[a] - 1) RaiseError(kKroErrorBadArgument, context);
    // Both walks depend only on the measured nodes, so the counts agree unless the Cube was made
    // for another grid; a mismatch must not write past the records.
    if (CountBoxes(grid) != table.records) RaiseError(kKroErrorBadArgument, context);
    return grid;
}

} // namespace kro
