// Building a penalty problem from a forward model: the model's grid is read once into the
// record, the bounds and the ink-sum limit are fixed, and the cost chosen by the flags and the
// model's responses. The two-stage form first finds the model's darkest colour, whose lightness
// scales the lightness tolerance of every later target.
#include "kro311/gamut/separation/penalty_problem.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/core/runtime/object_handle.h"
#include "kro311/gamut/separation/penalty_minimiser.h"
#include "kro311/objects/table4d/table4d.h"
#include "kro311/objects/tables/table_curves.h"

namespace kro {
namespace {

constexpr int32_t kPenaltyPlainVariables = 3;
constexpr double kDefaultLightnessWeight = 0.01;
constexpr double kTwoStageLightnessWeight = 10000.0;
constexpr double kDefaultHueWeight = 1.0;
// The black bound of the two-stage form is a percentage.
constexpr double kTwoStageBlackUpper = 100.0;

int32_t VariableCountOf(uint32_t flags) {
    return (flags & (kPenaltyInkLimit | kPenaltyMonotoneRows)) != 0 ? kPenaltyMaxVariables
                                                                    : kPenaltyPlainVariables;
}

void ReadModel(PenaltyProblem* problem, const Table4dData& data, LibraryContext* context) {
    const int32_t n = problem->variableCount;
    if (data.stimulusDimension < n || data.responseDimension < 3 ||
        !Table4dIndexArraysIncrease(data))
        RaiseError(kKroErrorBadArgument, context);
    problem->responseCount = data.responseDimension;
    problem->interpolatedCount = std::min(data.responseDimension, kPenaltyMaxVariables);
    for (int32_t r = 0; r < problem->interpolatedCount; ++r)
        problem->responseArrays[r] = data.dataArrays[r];
    int64_t nodes = 1;
    for (int32_t i = 0; i < n; ++i) {
        problem->axisCounts[i] = data.stimuliNumbers[i];
        problem->axisValues[i] = data.indexArrays[i];
        problem->lower[i] = data.indexArrays[i][0];
        problem->upper[i] = data.indexArrays[i][data.stimuliNumbers[i] - 1];
        nodes *= data.stimuliNumbers[i];
    }
    problem->nodeCount = int32_t(nodes); // at most the table's own node count
    problem->grid = MakeGridAxes(n, problem->axisValues, problem->axisCounts);
}

// The tables must answer a forward lookup on four channels; one lookup proves it before any
// search relies on it.
void ReadCostTables(PenaltyProblem* problem, kroobject* costTables) {
    if (costTables == nullptr) {
        std::fill(problem->chromaCosts, problem->chromaCosts + kPenaltyCostInks,
                  kPenaltyDefaultInkCost);
        std::fill(problem->hueCosts, problem->hueCosts + kPenaltyCostInks, kPenaltyDefaultInkCost);
        return;
    }
    problem->hueTable = &costTables[0];
    problem->chromaTable = &costTables[1];
    float in[4] = {};
    EvaluateTableLinear(problem->hueTable, in, problem->hueCosts,
                        kTableMaskForward | kTableMaskChannels);
    EvaluateTableLinear(problem->chromaTable, in, problem->chromaCosts,
                        kTableMaskForward | kTableMaskChannels);
}

void SetLimits(PenaltyProblem* problem, double inkLimit, LibraryContext* context) {
    double sum = 0.0;
    for (int32_t i = 0; i < problem->variableCount; ++i)
        sum += problem->upper[i];
    problem->inkLimit = (problem->flags & kPenaltyInkLimit) != 0 ? inkLimit : sum;
    // The limit sizes the first steps and weighs the ink: it must be a positive number.
    if (!(problem->inkLimit > 0.0) || !std::isfinite(problem->inkLimit))
        RaiseError(kKroErrorBadArgument, context);
    problem->feasible = IsPenaltyPointFeasible;
    problem->initialStep = problem->inkLimit / (problem->variableCount * 100.0);
}

// Stage one searches the darkest colour of the model; every later target is searched with the
// two-stage cost and its black decided by the callback.
void StartTwoStage(PenaltyProblem* problem, PenaltyModelCallback callback, kroobject* model) {
    problem->upper[3] = kTwoStageBlackUpper;
    problem->lightnessWeight = kTwoStageLightnessWeight;
    problem->hueWeight = kDefaultHueWeight;
    std::fill(problem->target, problem->target + 3, 0.0);
    problem->cost = PenaltyDeltaESquared;
    MinimisePenalty(problem);
    problem->modelCallback = callback;
    problem->modelHandle = model;
    problem->cost = PenaltyObjectiveTwoStage;
    problem->lightnessScale = 2.0 * problem->bestResponse[0];
}

void ChooseInkCost(PenaltyProblem* problem) {
    problem->lightnessWeight = kDefaultLightnessWeight;
    problem->hueWeight = kDefaultHueWeight;
    problem->inkWeight = 100.0 / problem->inkLimit;
    if (problem->hueTable != nullptr)
        problem->cost = PenaltyObjectiveInkTables;
    else if (problem->responseCount < 4)
        problem->cost = PenaltyObjectiveInkSum;
    else
        problem->cost = PenaltyObjectiveInkResponse;
}

} // namespace

void SetupPenaltySeparation(kroobject* model, kroobject* problemHandle,
                            PenaltyModelCallback callback, kroobject* costTables, uint32_t flags,
                            double inkLimit) {
    LibraryContext* context = model->context;
    InitObject(model, problemHandle, kPenaltyProblemTypeId);
    RunWithCleanup(
        context,
        [&] {
            RequireFloatTable4d(model);
            if (problemHandle->typeId != kPenaltyProblemTypeId)
                RaiseError(kKroErrorNotSupported, context);
            problemHandle->dataSize = int32_t(sizeof(PenaltyProblem));
            AllocObjectData(problemHandle, context);
            PenaltyProblem* problem = new (problemHandle->lockedData) PenaltyProblem{};
            problem->flags = flags;
            problem->variableCount = VariableCountOf(flags);
            problem->minStep = kPenaltyMinStep;
            problem->tolerance = kPenaltyTolerance;
            ReadModel(problem, *Table4dDataOf(model), context);
            ReadCostTables(problem, costTables);
            SetLimits(problem, inkLimit, context);
            if ((flags & kPenaltyTwoStage) != 0)
                StartTwoStage(problem, callback, model);
            else
                ChooseInkCost(problem);
        },
        [&] { DiscardFailedObject(problemHandle); });
}

PenaltyProblem* RequirePenaltyProblem(kroobject* handle, LibraryContext* context) {
    if (handle == nullptr || handle->typeId != kPenaltyProblemTypeId ||
        handle->lockedData == nullptr || handle->dataSize != int32_t(sizeof(PenaltyProblem)))
        RaiseError(kKroErrorBadArgument, context);
    return PenaltyProblemOf(handle);
}

} // namespace kro
