// Sampling a device model over the nodes of a Table4d.
#include "kro311/profilegen/device_model_grid.h"

#include <algorithm>
#include <cstdint>

#include "kro311/core/runtime/library_context.h"
#include "kro311/core/runtime/progress.h"
#include "kro311/cubes/devicemodels/device_model_levels.h"
#include "kro311/objects/table4d/table4d.h"
#include "kro311/objects/table4d/table4d_evaluate.h"
#include "kro311/transform/correction_grid.h"

namespace kro {

namespace {

// Fills the nodes of a float grid with the colours a device model predicts for them. A per-axis
// scale turns each node's index values into model inputs, the model is evaluated there, and its
// leading outputs go into the grid's response arrays. Both objects stay locked for the whole walk,
// while the grid's context carries progress and cancellation.
constexpr int32_t kModelOutputs = 3;

// The model input of each index value of an axis: the value over the axis's last one.
double AxisScale(const Table4dData& grid, int32_t axis, int32_t count) {
    // With a last index value of 255 the scale is 1/255, so index value 51 becomes the input 0.2.
    const int32_t last = grid.indexArrays[axis][count - 1];
    return last != 0 ? 1.0 / double(last) : 0.0;
}

} // namespace

void SampleDeviceModelGrid(kroobject* model, kroobject* grid) {
    LibraryContext* context = grid->context;
    ScopedObjectLock gridLock(grid);
    ScopedObjectLock modelLock(model);
    // Checked before the object's data is used as a Table4dData and its arrays are written as
    // floats.
    RequireFloatTable4d(grid);
    Table4dData& table = *Table4dDataOf(grid);
    int32_t counts[kTable4dMaxAxes];
    double scale[kTable4dMaxAxes];
    int64_t nodes = 1;
    // An axis beyond the grid's dimension counts one node, so the four nested loops serve smaller
    // grids too: 9 by 9 gives counts 9, 9, 1, 1 and 81 nodes.
    for (int32_t a = 0; a < kTable4dMaxAxes; ++a) {
        counts[a] = a < table.stimulusDimension ? table.stimuliNumbers[a] : 1;
        scale[a] = a < table.stimulusDimension ? AxisScale(table, a, counts[a]) : 0.0;
        nodes *= counts[a];
    }
    const int32_t outputs = std::min(table.responseDimension, kModelOutputs);
    ProgressPhase phase;
    BeginProgress(&phase, int32_t(nodes), context);
    int32_t at[kTable4dMaxAxes];
    for (at[3] = 0; at[3] < counts[3]; ++at[3])
        for (at[2] = 0; at[2] < counts[2]; ++at[2])
            for (at[1] = 0; at[1] < counts[1]; ++at[1])
                for (at[0] = 0; at[0] < counts[0]; ++at[0]) {
                    PollCancel(context);
                    float device[kTable4dMaxAxes];
                    for (int32_t a = 0; a < kTable4dMaxAxes; ++a)
                        device[a] = a < table.stimulusDimension
                                        ? float(double(table.indexArrays[a][at[a]]) * scale[a])
                                        : 0.0f;
                    float lab[kModelOutputs] = {};
                    EvaluateDeviceModel(model, device, lab);
                    const int64_t node = Table4dNodeIndex(table, at);
                    for (int32_t o = 0; o < outputs; ++o)
                        table.dataArrays[o][node] = lab[o];
                    StepProgress(context);
                }
    EndProgress(&phase, context);
}

} // namespace kro
