// The record of a penalty-method ink optimisation: for one target colour the ink values whose
// colour, interpolated in a forward printer model held as a float Table4d, comes closest to the
// target under a cost that weighs lightness and hue errors and the ink spent, within the model's
// grid, an ink-sum limit and, along a row of a separation table, a monotone ink course.
//
// The record lives in the block of a plain data-block object (SetupPenaltySeparation makes it in
// the caller's handle; ReleaseObject frees it). Every work array of the search is part of it, so
// a search allocates nothing, and between targets it keeps the last solution, from which the
// next one may start.
#ifndef KRO311_GAMUT_SEPARATION_PENALTY_PROBLEM_H
#define KRO311_GAMUT_SEPARATION_PENALTY_PROBLEM_H

#include <cmath>
#include <cstdint>
#include <numbers>

#include "kro311/core/runtime/library_keys.h"
#include "kro311/kro311.h"
#include "kro311/objects/table4d/table4d_evaluate.h"

namespace kro {

constexpr uint32_t kPenaltyProblemTypeId = class_id::kDataBlock; // a plain data block
constexpr int kPenaltyMaxVariables = 4;
constexpr int kPenaltyCostInks = 6;

// The flag word.
enum PenaltyFlags : uint32_t {
    kPenaltyInkLimit = 1,     // the ink-sum limit is enforced
    kPenaltyMonotoneRows = 2, // trials keep the row's ink course
    kPenaltyTwoStage = 4,     // darkest-colour start, black chosen by the model callback
};

// Which way the inks may move from the previous node of a row.
enum PenaltyRowDirection : int32_t {
    kPenaltyRowFree = 0,
    kPenaltyRowShrinking = 1, // toward 0, never past it
    kPenaltyRowGrowing = 2,   // away from 0, keeping the sign
};

// Search tuning, in ink units of the model's index arrays.
constexpr double kPenaltyMinStep = 0.01;
constexpr double kPenaltyTolerance = 0.0001; // squared length of a stage's move that counts
constexpr double kPenaltyDoneCost = 0.0001;  // a cost below it ends the search
constexpr int32_t kPenaltyMaxRestarts = 4;
constexpr int32_t kPenaltyMaxStages = 1000;
// Walks along the target's colour between runs of the direction set, and steps per walk.
constexpr int32_t kPenaltyMaxWalks = 8;
constexpr int32_t kPenaltyMaxWalkSteps = 200;
// The cost tables' neutral value per ink when there are none.
constexpr float kPenaltyDefaultInkCost = 0.5f;

struct PenaltyProblem;

using PenaltyCostFunction = double (*)(PenaltyProblem* problem);
using PenaltyFeasibleFunction = int32_t (*)(const PenaltyProblem* problem);
// The black-and-colour callback of the two-stage form: target L*, a*, b*; in/out the predicted
// colour (at least L* is written); the three chromatic inks; in/out black in percent (on entry a
// negative value is the previous black negated, a lower bound, any other an upper bound; on exit
// the black chosen, 0..100); the forward model.
using PenaltyModelCallback = void (*)(const double* target, double* response, const double* inks,
                                      double* black, kroobject* model);

// Where a search is (for the stage observer).
enum class PenaltyStageEvent { Begin, End };
// Called at the beginning and end of every stage when set; no caller of the library sets it.
using PenaltyStageObserver = void (*)(const PenaltyProblem* problem, PenaltyStageEvent event,
                                      void* user);

struct PenaltyProblem {
    uint32_t flags;
    double target[3];
    double best[kPenaltyMaxVariables];
    double bestResponse[kPenaltyMaxVariables];
    double trial[kPenaltyMaxVariables];
    double response[kPenaltyMaxVariables]; // L*, a*, b*, fourth response
    double distance;                       // result: |target - predicted colour|
    double bestCost;
    const float* responseArrays[kPenaltyMaxVariables];
    const int32_t* axisValues[kPenaltyMaxVariables];
    int32_t axisCounts[kPenaltyMaxVariables];
    int32_t nodeCount; // product of the first variableCount grid counts
    int32_t variableCount;
    int32_t responseCount;     // the model's ResponseDimension
    int32_t interpolatedCount; // responses interpolated per trial (at most 4)
    double minStep;
    double tolerance;
    double initialStep;
    uint32_t warmStart;     // 0: start from the best grid node; else from `best`
    int32_t rowDirection;   // PenaltyRowDirection
    kroobject* chromaTable; // per-ink base costs by chroma, or null
    kroobject* hueTable;    // per-ink hue costs by hue angle, or null
    float chromaCosts[kPenaltyCostInks];
    float hueCosts[kPenaltyCostInks];
    PenaltyCostFunction cost;
    double lightnessScale;
    double lightnessTolerance;
    double lightnessWeight;
    double targetChroma;
    double targetHue;
    double hueWeight;
    double inkWeight;
    PenaltyFeasibleFunction feasible;
    double lower[kPenaltyMaxVariables];
    double upper[kPenaltyMaxVariables];
    double inkLimit;
    PenaltyModelCallback modelCallback;
    kroobject* modelHandle;
    const float* scanCursors[kPenaltyMaxVariables];
    double steps[kPenaltyMaxVariables];
    double directions[kPenaltyMaxVariables][kPenaltyMaxVariables];
    double moves[kPenaltyMaxVariables][kPenaltyMaxVariables];
    double orthogonal[kPenaltyMaxVariables][kPenaltyMaxVariables];
    double norms[kPenaltyMaxVariables];
    double projections[kPenaltyMaxVariables];
    double stageStart[kPenaltyMaxVariables];
    double previousInRow[kPenaltyMaxVariables];
    double stageMove[kPenaltyMaxVariables];
    int32_t noSuccess[kPenaltyMaxVariables];
    int32_t finished[kPenaltyMaxVariables];
    // Search state, kept here so that a search holds nothing of its own.
    double failFactor;
    int32_t restarts;
    int32_t stages;      // stages of the last search
    int64_t evaluations; // cost evaluations of the last search
    int32_t walks;       // walks along the target's colour that gained, in the last search
    // Walk work: the colour's derivatives by ink at `best`, the direction in which the colour
    // stays (unit length, its sign kept from walk step to walk step).
    double colourSlopes[3][kPenaltyMaxVariables];
    double walkDirection[kPenaltyMaxVariables];
    GridAxes grid; // the model's axes, prepared once for interpolation
    PenaltyStageObserver observer;
    void* observerData;
};

// Hue as a fraction of a half turn (-1..1), 0 for the neutral point.
inline double PenaltyHueFraction(double a, double b) {
    return a == 0.0 && b == 0.0 ? 0.0 : std::atan2(b, a) / std::numbers::pi;
}

inline PenaltyProblem* PenaltyProblemOf(kroobject* handle) {
    return static_cast<PenaltyProblem*>(handle->lockedData);
}

// Builds the problem for the model (a locked float Table4d) into `problem`, an empty handle that
// receives a data-block object; with the two-stage flag it also finds the model's darkest colour.
// `costTables` is null or two consecutive handles: the hue table, then the chroma table (locked
// float Tables of four channels each side). Raises kKroErrorBadArgument for a model that is not
// a locked float Table4d, has fewer axes than the problem's variables or fewer than three
// responses, or for an unusable cost table; kKroErrorNoMemory. On a raise the handle is released.
void SetupPenaltySeparation(kroobject* model, kroobject* problem, PenaltyModelCallback callback,
                            kroobject* costTables, uint32_t flags, double inkLimit);

// The record behind a handle SetupPenaltySeparation filled; kKroErrorBadArgument for any other.
PenaltyProblem* RequirePenaltyProblem(kroobject* handle, LibraryContext* context);

// 1 when `trial` lies within the bounds, has at most one negative value, keeps the ink-sum limit
// (flag) and the row's course (flag and rowDirection), else 0.
int32_t IsPenaltyPointFeasible(const PenaltyProblem* problem);

// The costs of `trial` and its predicted `response` against `target`.
double PenaltyDeltaESquared(PenaltyProblem* problem);
double PenaltyObjectiveTwoStage(PenaltyProblem* problem);
double PenaltyObjectiveInkSum(PenaltyProblem* problem);
double PenaltyObjectiveInkResponse(PenaltyProblem* problem);
double PenaltyObjectiveInkTables(PenaltyProblem* problem);

} // namespace kro

#endif
