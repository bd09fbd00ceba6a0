// The node grid of a measured Cube, checked against its model, and the count of its boxes.
#include "kro311/cubes/devicemodels/box_partition.h"

#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/core/runtime/errors/refusal.h"
#include "kro311/cubes/cube.h"
#include "kro311/objects/arrays/array_descriptor.h"

namespace kro {

namespace {

// Turns a measured Cube into a NodeGrid that the box walk can read, and counts the boxes the walk
// finds. NodeGridOfAnyCorners checks the Cube's grid stage against the model and borrows its
// arrays; NodeGridOf calls it, then refuses a grid with an unmeasured corner. CountBoxes runs
// WalkBoxPartition with this visitor, which ignores spans and adds one per box.
struct BoxCounter {
    int32_t boxes = 0;
    void Span(int32_t, const GridBox&) {}
    void Box(const GridBox&) { ++boxes; }
};

} // namespace

NodeGrid NodeGridOfAnyCorners(kroobject* measured, const DeviceModelRecord& model,
                              LibraryContext* context) {
    CubeData* cube = measured != nullptr ? CubeDataOf(measured) : nullptr;
    if (cube == nullptr) RaiseError(kKroErrorNoDataBlock, context);
    const CubeStage& stage = cube->stages[kCubeGrid];
    NodeGrid grid{};
    grid.axes = cube->stimulusDimension;
    if (grid.axes != int32_t(model.channels))
        RaiseError(kKroErrorBadArgument, context, Refusal::kNodeGridNotTheModelsAxes);
    if (stage.sides == nullptr || stage.arrays.channels < 4 ||
        stage.arrays.channelPointers == nullptr || stage.arrays.sampleType != kArrayFloat)
        RaiseError(kKroErrorBadArgument, context, Refusal::kNodeGridNoFloatNodes);
    int64_t nodes = 1;
    for (int32_t a = 0; a < grid.axes; ++a) {
        grid.counts[a] = stage.sides[a];
        // The stride is taken before this axis is multiplied in, so sides 5, 6, 7 give strides 1,
        // 5, 30 and 210 nodes.
        grid.strides[a] = nodes;
        nodes *= grid.counts[a];
        // gridCounts counts cells, one fewer than the levels: a count of 4 needs a side of 5.
        if (grid.counts[a] < 2 || uint32_t(grid.counts[a]) != model.gridCounts[a] + 1)
            RaiseError(kKroErrorBadArgument, context, Refusal::kNodeGridNotTheModelsLevels);
    }
    if (nodes > stage.arrays.samples)
        RaiseError(kKroErrorBadArgument, context, Refusal::kNodeGridFewerSamples);
    for (int32_t k = 0; k < 4; ++k)
        grid.values[k] = static_cast<float*>(stage.arrays.channelPointers[k]);
    grid.step = (stage.word & kCubePlanar) != 0 ? 1 : stage.arrays.stride;
    // Points into the model, as the values point into the Cube's arrays, so the grid must not
    // outlive either.
    grid.positions = &model.responseLevels;
    return grid;
}

NodeGrid NodeGridOf(kroobject* measured, const DeviceModelRecord& model, LibraryContext* context) {
    const NodeGrid grid = NodeGridOfAnyCorners(measured, model, context);
    // Bit a of corner picks the last level of axis a: with sides 5, 6, 7, corner 5 is node 4 * 1 +
    // 6 * 30 = 184.
    for (int32_t corner = 0; corner < (1 << grid.axes); ++corner) {
        int64_t node = 0;
        for (int32_t a = 0; a < grid.axes; ++a)
            if (corner & (1 << a)) node += (grid.counts[a] - 1) * grid.strides[a];
        if (!grid.Measured(node))
            RaiseError(kKroErrorBadArgument, context, Refusal::kNodeGridCornerUnmeasured);
    }
    return grid;
}

int32_t CountBoxes(const NodeGrid& grid) {
    BoxCounter counter;
    WalkBoxPartition(grid, grid.axes, GridBox{}, counter);
    return counter.boxes;
}

} // namespace kro
