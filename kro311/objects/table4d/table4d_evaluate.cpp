// Table4d evaluation: n-linear interpolation, the table at one point and the walk over its nodes.
#include "kro311/objects/table4d/table4d_evaluate.h"

#include <algorithm>

#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/core/runtime/progress.h"
#include "kro311/objects/table4d/table4d.h"
#include "kro311/objects/table4d/table4d_interpolate.h"

namespace kro {

// Evaluates float tables, either by interpolating between nodes at one point or by visiting every
// node in storage order. For interpolation the axes are first prepared, which detects evenly
// spaced index values, and the prepared grid then goes to a routine specialised for its number of
// axes. The table-level entry points check the handle before touching its data and poll for
// cancellation once a point's results are written. A prepared grid keeps pointers to the index
// arrays rather than copies, so it must not outlive the table's block.
GridAxes MakeGridAxes(int32_t axes, const int32_t* const* index, const int32_t* counts) {
    GridAxes grid;
    grid.axes = std::clamp(axes, 0, 4);
    for (int32_t k = 0; k < grid.axes; ++k) {
        grid.counts[k] = counts[k];
        grid.index[k] = index[k];
        const int32_t c = counts[k];
        // An axis of one or two nodes keeps uniform false and its step values at 0.
        if (c < 3) continue;
        // The difference is taken in 64 bits because two int32 values can lie further apart than
        // an int32 can hold.
        const int64_t step = int64_t{index[k][1]} - index[k][0];
        bool even = step > 0;
        // Stops at the first gap that differs. Values 0, 10, 20, 30 give an even step of 10, while
        // 0, 10, 25 fail at the gap of 15.
        for (int32_t i = 2; i < c && even; ++i)
            even = int64_t{index[k][i]} - index[k][i - 1] == step;
        grid.uniform[k] = even;
        grid.step[k] = static_cast<double>(step);
        // An uneven axis leaves with its first gap in step but both inverses 0, so step has a
        // meaning only where uniform is set.
        if (!even) continue;
        grid.stepInverse[k] = 1.0 / grid.step[k];
        grid.exactStepInverse[k] = detail::ExactReciprocal(grid.step[k]);
    }
    return grid;
}

// The switch turns the run-time axis count into a template argument. A count outside 1 to 4 leaves
// the results as the caller had them.
void InterpolateGridAxes(const GridAxes& grid, int32_t outputs, const double* point,
                         double* results, const float* const* data) {
    switch (grid.axes) {
    case 1:
        detail::InterpolateFixed<1>(grid, outputs, point, results, data);
        break;
    case 2:
        detail::InterpolateFixed<2>(grid, outputs, point, results, data);
        break;
    case 3:
        detail::InterpolateFixed<3>(grid, outputs, point, results, data);
        break;
    case 4:
        detail::InterpolateFixed<4>(grid, outputs, point, results, data);
        break;
    default:
        break;
    }
}

// Fills in counts and index pointers alone. The uniform flags stay false, so no index array is
// scanned for evenness first, which suits a single evaluation. An axis count outside 1 to 4
// returns without writing results.
void InterpolateGrid(int32_t axes, int32_t outputs, const double* point, double* results,
                     const float* const* data, const int32_t* const* index, const int32_t* counts) {
    if (axes < 1 || axes > 4) return;
    GridAxes grid;
    grid.axes = axes;
    for (int32_t k = 0; k < axes; ++k) {
        grid.counts[k] = counts[k];
        grid.index[k] = index[k];
    }
    detail::InterpolateGeneric(grid, outputs, point, results, data);
}

// The order of the tests matters: the handle is tested for null before its fields are read. The
// context for the error is taken from the table if there is one.
void RequireFloatTable4d(kroobject* table) {
    if (table == nullptr || table->typeId != kTable4dTypeId || table->lockedData == nullptr ||
        Table4dKindOf(table->flags) != kTable4dFloat)
        RaiseError(kKroErrorBadArgument, table != nullptr ? table->context : nullptr);
}

GridAxes Table4dGridAxes(kroobject* table) {
    RequireFloatTable4d(table);
    const Table4dData& data = *Table4dDataOf(table);
    return MakeGridAxes(data.stimulusDimension, data.indexArrays, data.stimuliNumbers);
}

// Does not check the table again and relies on Table4dGridAxes having accepted it. Results needs
// room for ResponseDimension doubles, and they are written before the poll, so a cancelled call
// has already stored them.
void EvaluateTable4dPointOver(kroobject* table, const GridAxes& axes, const double* point,
                              double* results) {
    const Table4dData& data = *Table4dDataOf(table);
    const int32_t r = std::clamp(data.responseDimension, 0, kTable4dMaxOutputs);
    InterpolateGridAxes(axes, r, point, results, data.dataArrays);
    PollCancel(table->context);
}

void EvaluateTable4dPoint(kroobject* table, float x1, float x2, float x3, float x4, float* out1,
                          float* out2, float* out3, float* out4, float* out5) {
    const GridAxes axes = Table4dGridAxes(table);
    const Table4dData& data = *Table4dDataOf(table);
    const double point[4] = {x1, x2, x3, x4};
    double results[kTable4dMaxOutputs] = {};
    const int32_t r = std::clamp(data.responseDimension, 0, kTable4dMaxOutputs);
    InterpolateGridAxes(axes, r, point, results, data.dataArrays);
    float* const outs[kTable4dMaxOutputs] = {out1, out2, out3, out4, out5};
    // Pointers past ResponseDimension are not written, and a null pointer drops that output.
    for (int32_t o = 0; o < r; ++o)
        if (outs[o] != nullptr) *outs[o] = static_cast<float>(results[o]);
    PollCancel(table->context);
}

// Adapts the pointer-sized slot arguments to EvaluateTable4dPoint, which also checks the table.
int32_t EvaluateTable4dColor(kroobject* table, intptr_t, intptr_t inputCount, intptr_t inputs,
                             intptr_t outputCount, intptr_t outputs) {
    const auto* in = reinterpret_cast<const float*>(inputs);
    float x[4] = {};
    // A negative count or a null input pointer leaves all four inputs at 0.
    for (intptr_t k = 0; k < std::min<intptr_t>(inputCount, 4) && in != nullptr; ++k)
        x[k] = in[k];
    float results[kTable4dMaxOutputs] = {};
    EvaluateTable4dPoint(table, x[0], x[1], x[2], x[3], &results[0], &results[1], &results[2],
                         &results[3], &results[4]);
    auto* out = reinterpret_cast<float*>(outputs);
    // A negative output count becomes 0. Asking for 5 values from a table with 3 outputs writes 3
    // and leaves the other two untouched.
    const intptr_t written =
        std::min<intptr_t>(std::clamp<intptr_t>(outputCount, 0, kTable4dMaxOutputs),
                           Table4dDataOf(table)->responseDimension);
    for (intptr_t o = 0; o < written && out != nullptr; ++o)
        out[o] = results[o];
    return 0;
}

void WalkTable4dGrid(kroobject* table, Table4dWalkFunction function, void* user) {
    RequireFloatTable4d(table);
    LibraryContext* context = table->context;
    Table4dData* data = Table4dDataOf(table);
    const int32_t* n = data->stimuliNumbers;
    const int32_t r = std::clamp(data->responseDimension, 0, kTable4dMaxOutputs);
    float scratch[kTable4dMaxOutputs] = {};
    float* out[kTable4dMaxOutputs];
    // Absent outputs point at scratch words that are never advanced, so the function can write
    // through all five pointers at every node.
    for (int32_t o = 0; o < kTable4dMaxOutputs; ++o)
        out[o] = o < r ? data->dataArrays[o] : &scratch[o];
    int32_t* const* index = data->indexArrays;
    ProgressPhase phase;
    BeginProgress(&phase, std::max(data->arrayLength, 1), context);
    // The nesting matches the node order of Table4dNodeIndex, which is why moving each output
    // pointer on by one reaches the next node. Absent axes have a count of 1, so their loops run
    // once.
    for (int32_t i4 = 0; i4 < n[3]; ++i4)
        for (int32_t i3 = 0; i3 < n[2]; ++i3)
            for (int32_t i2 = 0; i2 < n[1]; ++i2)
                for (int32_t i1 = 0; i1 < n[0]; ++i1) {
                    // Without a function the walk still visits every node and reports progress.
                    if (function != nullptr)
                        function(index[0][i1], index[1][i2], index[2][i3], index[3][i4], out[0],
                                 out[1], out[2], out[3], out[4], user);
                    for (int32_t o = 0; o < r; ++o)
                        ++out[o];
                    // Comes after the function has handled the node, so a cancel raised here keeps
                    // that node's values.
                    StepProgress(context);
                }
    EndProgress(&phase, context);
}

} // namespace kro
