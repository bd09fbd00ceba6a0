// The row and list drivers of the penalty search. The problem record carries everything from
// node to node (the previous solution for the warm start and the row's course); the drivers hold
// no resources, so a raise leaves them without a frame of their own.
#include "kro311/gamut/separation/penalty_drivers.h"

#include <algorithm>

#include "kro311/core/image/color_space.h"
#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/core/runtime/progress.h"
#include "kro311/gamut/separation/penalty_minimiser.h"
#include "kro311/gamut/separation/penalty_problem.h"
#include "kro311/objects/table4d/table4d.h"
#include "kro311/objects/tables/table.h"

namespace kro {
namespace {

// Data arrays of a separation grid.
constexpr int32_t kBlackArray = 3;
constexpr int32_t kDistanceArray = 4;
constexpr int32_t kTargetArrays = 3;

// The problem reads the model's arrays: the model must still be the one it was built from and
// have an axis for every variable.
void RequireModelOf(kroobject* model, const PenaltyProblem& problem, LibraryContext* context) {
    RequireFloatTable4d(model);
    const Table4dData& data = *Table4dDataOf(model);
    if (data.stimulusDimension < problem.variableCount ||
        data.dataArrays[0] != problem.responseArrays[0])
        RaiseError(kKroErrorBadArgument, context);
}

struct RowOutput {
    float* arrays[kTable4dMaxOutputs] = {};
    double scale[kPenaltyMaxVariables] = {};
    int32_t inks = 0;
    bool black = false;
    bool distance = false;
};

RowOutput RowOutputOf(const PenaltyProblem& problem, const Table4dData& grid,
                      LibraryContext* context) {
    RowOutput out;
    out.inks = problem.variableCount;
    out.black = (problem.flags & kPenaltyTwoStage) != 0;
    const int32_t written = std::max(out.black ? kBlackArray + 1 : 0, out.inks);
    if (grid.responseDimension < std::max(written, kTargetArrays))
        RaiseError(kKroErrorBadArgument, context);
    out.distance = grid.responseDimension > kDistanceArray;
    for (int32_t i = 0; i < out.inks; ++i) {
        if (problem.upper[i] == 0.0) RaiseError(kKroErrorBadArgument, context);
        out.scale[i] = 100.0 / problem.upper[i];
    }
    std::copy(grid.dataArrays, grid.dataArrays + kTable4dMaxOutputs, out.arrays);
    return out;
}

void WriteNode(const PenaltyProblem& problem, const RowOutput& out, int64_t node) {
    for (int32_t i = 0; i < out.inks; ++i)
        out.arrays[i][node] = float(problem.best[i] * out.scale[i]);
    if (out.black) out.arrays[kBlackArray][node] = float(problem.best[3]);
    if (out.distance) out.arrays[kDistanceArray][node] = float(problem.distance);
}

// What the middle node of a row leaves for the nodes above it.
struct RowMiddle {
    double best[kPenaltyMaxVariables];
    double response[3];
};

void SeparateRow(PenaltyProblem* problem, const RowOutput& out, int64_t first, int32_t length,
                 LibraryContext* context) {
    const float* lightness = out.arrays[0];
    const int32_t middle = length / 2;
    const int64_t m0 = first + middle;
    problem->target[0] = out.arrays[0][m0];
    problem->target[1] = out.arrays[1][m0];
    problem->target[2] = out.arrays[2][m0];
    problem->best[3] = problem->upper[3];
    problem->warmStart = 0;
    problem->rowDirection = kPenaltyRowFree;
    MinimisePenalty(problem);
    WriteNode(*problem, out, m0);
    RowMiddle saved;
    std::copy(problem->best, problem->best + kPenaltyMaxVariables, saved.best);
    std::copy(problem->bestResponse, problem->bestResponse + 3, saved.response);

    // Darker toward the first node: the inks may only grow, and the black found for the lighter
    // neighbour is the callback's lower bound.
    problem->warmStart = 1;
    problem->rowDirection = kPenaltyRowGrowing;
    for (int32_t m = middle - 1; m >= 0; --m) {
        if (out.black) problem->best[3] = -problem->best[3];
        problem->target[0] = lightness[first + m];
        MinimisePenalty(problem);
        WriteNode(*problem, out, first + m);
        PollCancel(context);
    }
    // Lighter toward the last node, from the middle's solution: the inks may only shrink.
    std::copy(saved.best, saved.best + kPenaltyMaxVariables, problem->best);
    std::copy(saved.response, saved.response + 3, problem->bestResponse);
    problem->rowDirection = kPenaltyRowShrinking;
    for (int32_t m = middle + 1; m < length; ++m) {
        problem->target[0] = lightness[first + m];
        MinimisePenalty(problem);
        WriteNode(*problem, out, first + m);
        PollCancel(context);
    }
}

TableData& RequireFloatTable(kroobject* list, LibraryContext* context) {
    if (list == nullptr || list->typeId != kTableTypeId || list->lockedData == nullptr ||
        TableIsPacked(list->flags))
        RaiseError(kKroErrorBadArgument, context);
    return *TableDataOf(list);
}

} // namespace

void SeparateRowsByPenalty(kroobject* model, kroobject* table, kroobject* problemHandle) {
    LibraryContext* context = model->context;
    PenaltyProblem* problem = RequirePenaltyProblem(problemHandle, context);
    RequireModelOf(model, *problem, context);
    RequireFloatTable4d(table);
    const Table4dData& grid = *Table4dDataOf(table);
    const RowOutput out = RowOutputOf(*problem, grid, context);
    const int32_t length = grid.stimuliNumbers[0];
    const int32_t rows = grid.arrayLength / length;
    ProgressPhase phase;
    BeginProgress(&phase, rows, context);
    for (int32_t row = 0; row < rows; ++row) {
        SeparateRow(problem, out, int64_t(row) * length, length, context);
        StepProgress(context);
    }
    EndProgress(&phase, context);
}

void SeparateListByPenalty(kroobject* model, kroobject* list, kroobject* problemHandle) {
    LibraryContext* context = model->context;
    PenaltyProblem* problem = RequirePenaltyProblem(problemHandle, context);
    RequireModelOf(model, *problem, context);
    TableData& targets = RequireFloatTable(list, context);
    if (targets.stimulusDimension < kTargetArrays || targets.responseDimension < kTargetArrays)
        RaiseError(kKroErrorBadArgument, context);
    const int32_t count = targets.arraylength;
    if (count < 1) return;
    const bool colours = targets.info.responseCodes[kColorInfoCodeCount - 1] == color_space::kLab;
    const bool fourth = targets.responseDimension > kTargetArrays;
    float* const* in = targets.stimulusArrays;
    float* const* out = targets.responseArrays;
    ProgressPhase phase;
    BeginProgress(&phase, count, context);
    // A list is no row: its targets keep no ink course.
    problem->rowDirection = kPenaltyRowFree;
    problem->warmStart = 0;
    for (int32_t k = 0; k < count; ++k) {
        // A lighter target than the previous one starts cold.
        if (problem->warmStart != 0 && problem->target[0] < in[0][k]) problem->warmStart = 0;
        for (int32_t c = 0; c < kTargetArrays; ++c)
            problem->target[c] = in[c][k];
        MinimisePenalty(problem);
        problem->warmStart = 1;
        const double* result = colours ? problem->bestResponse : problem->best;
        for (int32_t c = 0; c < kTargetArrays; ++c)
            out[c][k] = float(result[c]);
        if (!colours && fourth) out[3][k] = float(problem->best[3]);
        StepProgress(context);
    }
    EndProgress(&phase, context);
}

} // namespace kro
