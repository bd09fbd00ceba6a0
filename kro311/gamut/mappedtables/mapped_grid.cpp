// The two grid sources of the mapped tables, each checked against its own data: a stored tag's
// tables are outside input, so no count is trusted to index them.
#include "kro311/gamut/mappedtables/mapped_grid.h"

#include <algorithm>

#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/core/runtime/separation_rows.h"
#include "kro311/cubes/cube.h"
#include "kro311/objects/arrays/array_descriptor.h"
#include "kro311/objects/table4d/table4d.h"

namespace kro {

namespace {

// Does not return, so a failed check stops the build and the code after each check may dereference
// and index what was just tested.
[[noreturn]] void RefuseGrid(LibraryContext* context) {
    RaiseError(kKroErrorBadArgument, context);
}

// Each count is tested on its own because a product can hide bad ones: counts of -2, -3 and 5
// multiply to 30 and would pass a node total check.
bool CountsFit(const int32_t* counts) {
    return std::all_of(counts, counts + 3, [](int32_t n) { return n >= 1; });
}

// The input-curve channels of a Cube's axes: the L*, a*, b* node values, then their positions.
constexpr int32_t kAxisChannels = 6;

} // namespace

// The grid returned holds pointers into the source object's own arrays, not copies, so nodes
// written through it change that object, which must outlive the grid.
MappedGrid MappedGridOfSource(PrinterTagObjects* objects, PrinterTagVariant variant) {
    switch (objects->parameters.Code(separation_entry::kSeparationMethod)) {
    case kTable4dSource:
        return MappedGridOfTable4d(objects->grid, objects->context);
    case kVariantSource:
        return MappedGridOfCube(objects->RequireVariant(variant), objects->context);
    default:
        RefuseGrid(objects->context);
    }
}

MappedGrid MappedGridOfTable4d(kroobject* table, LibraryContext* context) {
    if (table == nullptr || table->typeId != kTable4dTypeId || table->lockedData == nullptr)
        RefuseGrid(context);
    const Table4dData& data = *Table4dDataOf(table);
    // A four-input table passes when its fourth axis has a single node: 33 x 33 x 33 x 1 is
    // indexed just like 33 x 33 x 33.
    const bool threeInputs =
        data.stimulusDimension == 3 || (data.stimulusDimension == 4 && data.stimuliNumbers[3] == 1);
    if (Table4dKindOf(table->flags) != kTable4dFloat || !threeInputs ||
        data.responseDimension != kMappedNodeValues)
        RefuseGrid(context);
    MappedGrid grid;
    std::copy(data.stimuliNumbers, data.stimuliNumbers + 3, grid.counts);
    // CountsFit runs first, so the node total is formed from positive counts only. An array longer
    // than the grid is accepted.
    if (!CountsFit(grid.counts) || grid.NodeCount() > data.arrayLength) RefuseGrid(context);
    for (int32_t v = 0; v < kMappedNodeValues; ++v) {
        if (data.dataArrays[v] == nullptr) RefuseGrid(context);
        grid.values[v] = data.dataArrays[v];
    }
    // Read here because the node walk later overwrites channel 0. L* runs fastest, so with 33 L*
    // nodes this is node 31 of the first run; a single L* node gives index -1, which is raised to
    // 0.
    grid.topLightness = grid.At(0, std::max(grid.counts[0] - 2, 0));
    return grid;
}

MappedGrid MappedGridOfCube(kroobject* cube, LibraryContext* context) {
    if (cube == nullptr || cube->typeId != kCubeTypeId || cube->lockedData == nullptr)
        RefuseGrid(context);
    CubeData& data = *CubeDataOf(cube);
    const CubeStage& stage = data.stages[kCubeGrid];
    const ArrayDescriptor& nodes = stage.arrays;
    const ArrayDescriptor& axes = data.stages[kCubeInputCurves].arrays;
    // Extra channels are allowed, since only the first kMappedNodeValues are taken.
    if (data.dataType != kCubeFloat || stage.word == 0 || stage.inputs != 3 ||
        stage.sides == nullptr || nodes.sampleType != kArrayFloat ||
        nodes.channels < kMappedNodeValues || nodes.stride < 1 || nodes.channelPointers == nullptr)
        RefuseGrid(context);
    MappedGrid grid;
    std::copy(stage.sides, stage.sides + 3, grid.counts);
    if (!CountsFit(grid.counts) || grid.NodeCount() > nodes.samples) RefuseGrid(context);
    // Neighbouring nodes of one channel lie this many floats apart.
    grid.step = nodes.stride;
    for (int32_t v = 0; v < kMappedNodeValues; ++v) {
        if (nodes.channelPointers[v] == nullptr) RefuseGrid(context);
        grid.values[v] = static_cast<float*>(nodes.channelPointers[v]);
    }
    // The axis needs at least as many samples as the grid has L* nodes, which keeps the read below
    // inside the channel.
    if (data.stages[kCubeInputCurves].word == 0 || axes.sampleType != kArrayFloat ||
        axes.channels < kAxisChannels || axes.stride < 1 || axes.channelPointers == nullptr ||
        axes.channelPointers[0] == nullptr || axes.samples < grid.counts[0])
        RefuseGrid(context);
    // Widened to 64 bits before the multiplication so a large stride cannot overflow: 33 nodes at
    // stride 6 read element 192.
    grid.topLightness = static_cast<const float*>(
        axes.channelPointers[0])[int64_t{grid.counts[0] - 1} * axes.stride];
    return grid;
}

} // namespace kro
