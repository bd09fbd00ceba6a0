// The direction-set search over the record's own work arrays: nothing is allocated per target.
#include "kro311/gamut/separation/penalty_minimiser.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "kro311/objects/matrix/matrix3x3.h"

namespace kro {
namespace {

constexpr double kFirstFailFactor = -0.5;
// A turned direction shorter than this fraction of the stage's move counts as no length: the
// moves of the later directions were too small to give it one.
constexpr double kDegenerateDirection = 1e-12;
// Pulls of a walk trial back onto the colour before it is judged.
constexpr int32_t kWalkPulls = 2;
// The colour a walk trial is pulled to: `best`'s, moved this share of the way from the target
// (so a solution at the edge of the hits stays just inside it, and one beyond it comes closer).
constexpr double kWalkAimShare = 0.98;

void ResetDirections(PenaltyProblem* problem, double step) {
    for (int32_t i = 0; i < kPenaltyMaxVariables; ++i) {
        problem->steps[i] = step;
        for (int32_t j = 0; j < kPenaltyMaxVariables; ++j)
            problem->directions[i][j] = i == j ? 1.0 : 0.0;
    }
}

void Predict(PenaltyProblem* problem) {
    InterpolateGridAxes(problem->grid, problem->interpolatedCount, problem->trial,
                        problem->response, problem->responseArrays);
}

double CostOf(PenaltyProblem* problem) {
    ++problem->evaluations;
    return problem->cost(problem);
}

void TakeTrial(PenaltyProblem* problem, double cost) {
    problem->bestCost = cost;
    for (int32_t v = 0; v < kPenaltyMaxVariables; ++v) {
        if (v < problem->variableCount) problem->best[v] = problem->trial[v];
        problem->bestResponse[v] = problem->response[v];
    }
}

// Node k's ink values and responses into `trial` and `response`.
void LoadNode(PenaltyProblem* problem, const int32_t* positions) {
    for (int32_t i = 0; i < problem->variableCount; ++i)
        problem->trial[i] = problem->axisValues[i][positions[i]];
    for (int32_t r = 0; r < problem->interpolatedCount; ++r)
        problem->response[r] = *problem->scanCursors[r];
}

// The best feasible grid node; node 0 when none is feasible, so the search starts from a point
// of the grid either way.
void ScanGrid(PenaltyProblem* problem) {
    const int32_t n = problem->variableCount;
    int32_t positions[kPenaltyMaxVariables] = {};
    for (int32_t r = 0; r < kPenaltyMaxVariables; ++r) {
        problem->scanCursors[r] =
            r < problem->interpolatedCount ? problem->responseArrays[r] : nullptr;
        problem->response[r] = 0.0;
    }
    bool found = false;
    problem->bestCost = std::numeric_limits<double>::infinity();
    for (int32_t k = 0; k < problem->nodeCount; ++k) {
        LoadNode(problem, positions);
        if (problem->feasible(problem) != 0) {
            const double c = CostOf(problem);
            if (!found || c < problem->bestCost) TakeTrial(problem, c);
            found = true;
        }
        for (int32_t r = 0; r < problem->interpolatedCount; ++r)
            ++problem->scanCursors[r];
        for (int32_t i = 0; i < n && ++positions[i] == problem->axisCounts[i]; ++i)
            positions[i] = 0;
    }
    if (!found) {
        for (int32_t r = 0; r < problem->interpolatedCount; ++r)
            problem->scanCursors[r] = problem->responseArrays[r];
        const int32_t origin[kPenaltyMaxVariables] = {};
        LoadNode(problem, origin);
        TakeTrial(problem, CostOf(problem));
    }
}

void ColdStart(PenaltyProblem* problem) {
    ResetDirections(problem, problem->initialStep);
    ScanGrid(problem);
    for (int32_t v = 0; v < problem->variableCount; ++v)
        problem->stageStart[v] = problem->best[v];
}

// From the previous solution, which also becomes the reference of the row's course. Its cost is
// that of `best` for the new target.
void WarmStart(PenaltyProblem* problem) {
    for (int32_t v = 0; v < kPenaltyMaxVariables; ++v) {
        problem->stageStart[v] = problem->best[v];
        problem->previousInRow[v] = problem->best[v];
        problem->trial[v] = problem->best[v];
        problem->response[v] = problem->bestResponse[v];
    }
    problem->bestCost = CostOf(problem);
    ResetDirections(problem, problem->initialStep);
}

void Observe(const PenaltyProblem* problem, PenaltyStageEvent event) {
    if (problem->observer != nullptr) problem->observer(problem, event, problem->observerData);
}

void RunStage(PenaltyProblem* problem) {
    const int32_t n = problem->variableCount;
    for (int32_t i = 0; i < n; ++i) {
        problem->noSuccess[i] = 1;
        problem->finished[i] = 0;
    }
    Observe(problem, PenaltyStageEvent::Begin);
    int32_t remaining = n;
    int32_t i = 0;
    for (;;) {
        for (int32_t v = 0; v < n; ++v)
            problem->trial[v] = problem->best[v] + problem->steps[i] * problem->directions[i][v];
        bool improved = false;
        if (problem->feasible(problem) != 0) {
            Predict(problem);
            const double c = CostOf(problem);
            if (c < problem->bestCost) {
                TakeTrial(problem, c);
                improved = true;
            }
        }
        if (improved) {
            problem->steps[i] *= 2.0;
            problem->noSuccess[i] = 0;
        } else {
            problem->steps[i] = FailedPenaltyStep(problem->steps[i], problem->failFactor);
            // A step that is no number any more is finished too.
            if (problem->noSuccess[i] == 0 || !(std::fabs(problem->steps[i]) >= problem->minStep)) {
                problem->finished[i] = 1;
                if (--remaining == 0) break;
            }
        }
        do {
            i = (i + 1) % n;
        } while (problem->finished[i] != 0);
    }
    Observe(problem, PenaltyStageEvent::End);
}

// The stage's move; false when it was too short to turn the directions by.
bool MeasureStage(PenaltyProblem* problem) {
    double s2 = 0.0;
    for (int32_t v = 0; v < problem->variableCount; ++v) {
        problem->stageMove[v] = problem->best[v] - problem->stageStart[v];
        s2 += problem->stageMove[v] * problem->stageMove[v];
        problem->stageStart[v] = problem->best[v];
    }
    return !(s2 < problem->tolerance);
}

void Finish(PenaltyProblem* problem) {
    const double* colour = problem->bestResponse;
    if ((problem->flags & kPenaltyTwoStage) != 0 && problem->modelCallback != nullptr) {
        // The callback refines the best solution's colour, not that of the last trial.
        for (int32_t r = 0; r < 3; ++r)
            problem->response[r] = problem->bestResponse[r];
        problem->modelCallback(problem->target, problem->response, problem->best, &problem->best[3],
                               problem->modelHandle);
        colour = problem->response;
    }
    double d2 = 0.0;
    for (int32_t r = 0; r < 3; ++r)
        d2 += (problem->target[r] - colour[r]) * (problem->target[r] - colour[r]);
    problem->distance = std::sqrt(d2);
}

// Stages until the cost is reached, the stage limit, or a fifth stage that does not move.
void RunDirectionSet(PenaltyProblem* problem) {
    while (problem->stages < kPenaltyMaxStages) {
        RunStage(problem);
        ++problem->stages;
        if (problem->bestCost < kPenaltyDoneCost) break;
        if (!MeasureStage(problem)) {
            if (++problem->restarts > kPenaltyMaxRestarts) break;
            ResetDirections(problem, problem->initialStep * problem->restarts);
            problem->failFactor /= 2.0;
            continue;
        }
        TurnPenaltyDirections(problem);
    }
}

// The walk. With four inks the colour fixes only three degrees of freedom: the inks that print
// the target form a thin curved tube (black traded for the other three), along which the ink
// costs change while the colour error does not. Every cost jumps where the error passes the hit
// error, so the direction set, whose trials leave the tube unless they are tiny, stops at the
// tube's wall near its start. The walk follows the tube instead: from `best` it steps along the
// direction in which the model's colour does not change (to first order) and pulls the trial
// back onto `best`'s colour, a little closer to the target, with the least ink change
// (Gauss-Newton through the pseudo-inverse of the colour's derivatives). A trial counts only when
// it is feasible and its cost is lower, so the walk never makes a solution worse.

void PredictWithinBounds(PenaltyProblem* problem) {
    for (int32_t v = 0; v < problem->variableCount; ++v)
        problem->trial[v] = std::clamp(problem->trial[v], problem->lower[v], problem->upper[v]);
    Predict(problem);
}

// The colour's derivatives at `best` by differences of one minimum step, taken toward the
// inside of the bounds; the n-linear model is linear along an axis within a cell, so they are
// that cell's slopes.
void MeasureColourSlopes(PenaltyProblem* problem) {
    const int32_t n = problem->variableCount;
    for (int32_t v = 0; v < n; ++v) {
        for (int32_t w = 0; w < n; ++w)
            problem->trial[w] = problem->best[w];
        double h = problem->minStep;
        if (problem->best[v] + h > problem->upper[v]) h = -h;
        problem->trial[v] += h;
        Predict(problem);
        for (int32_t r = 0; r < 3; ++r)
            problem->colourSlopes[r][v] = (problem->response[r] - problem->bestResponse[r]) / h;
    }
}

double Determinant(const double (&m)[3][3]) {
    return m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
           m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
           m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
}

// The determinant of the slopes' columns c0, c1, c2.
double SlopeMinor(const PenaltyProblem* problem, int32_t c0, int32_t c1, int32_t c2) {
    const auto& s = problem->colourSlopes;
    const double m[3][3] = {{s[0][c0], s[0][c1], s[0][c2]},
                            {s[1][c0], s[1][c1], s[1][c2]},
                            {s[2][c0], s[2][c1], s[2][c2]}};
    return Determinant(m);
}

// The unit direction the slopes leave the colour unchanged in (the four-dimensional cross
// product of their rows), turned to point the way the walk went last; false when the slopes
// do not span the colour (no single such direction).
bool FindColourKeepingDirection(PenaltyProblem* problem) {
    const double d[kPenaltyMaxVariables] = {
        SlopeMinor(problem, 1, 2, 3), -SlopeMinor(problem, 0, 2, 3), SlopeMinor(problem, 0, 1, 3),
        -SlopeMinor(problem, 0, 1, 2)};
    double length = 0.0, along = 0.0;
    for (int32_t v = 0; v < kPenaltyMaxVariables; ++v) {
        length += d[v] * d[v];
        along += d[v] * problem->walkDirection[v];
    }
    length = std::sqrt(length);
    if (!(length > 0.0) || !std::isfinite(length)) return false;
    const double scale = along < 0.0 ? -1.0 / length : 1.0 / length;
    for (int32_t v = 0; v < kPenaltyMaxVariables; ++v)
        problem->walkDirection[v] = d[v] * scale;
    return true;
}

// Moves `trial` by the least change whose first-order colour change r takes the prediction to
// the aim colour: J^T (J J^T)^-1 r.
bool PullOntoAimColour(PenaltyProblem* problem) {
    const auto& j = problem->colourSlopes;
    const int32_t n = problem->variableCount;
    double m[3][3];
    for (int32_t a = 0; a < 3; ++a)
        for (int32_t b = 0; b < 3; ++b) {
            double sum = 0.0;
            for (int32_t v = 0; v < n; ++v)
                sum += j[a][v] * j[b][v];
            m[a][b] = sum;
        }
    double r[3];
    for (int32_t a = 0; a < 3; ++a) {
        const double aim =
            problem->target[a] + kWalkAimShare * (problem->bestResponse[a] - problem->target[a]);
        r[a] = aim - problem->response[a];
    }
    double y[3];
    if (!SolveLinear3x3(m, r, y) || !std::isfinite(y[0] + y[1] + y[2])) return false;
    for (int32_t v = 0; v < n; ++v)
        problem->trial[v] += j[0][v] * y[0] + j[1][v] * y[1] + j[2][v] * y[2];
    return true;
}

// One walk step of `step` along the direction, pulled back onto the aim colour; true when taken.
bool TryWalkStep(PenaltyProblem* problem, double step) {
    const int32_t n = problem->variableCount;
    for (int32_t v = 0; v < n; ++v)
        problem->trial[v] = problem->best[v] + step * problem->walkDirection[v];
    for (int32_t pull = 0; pull < kWalkPulls; ++pull) {
        PredictWithinBounds(problem);
        if (!PullOntoAimColour(problem)) return false;
    }
    if (problem->feasible(problem) == 0) return false;
    Predict(problem);
    const double c = CostOf(problem);
    if (!(c < problem->bestCost)) return false;
    TakeTrial(problem, c);
    return true;
}

// Steps along the colour from `best` with a step that doubles on success and halves when
// neither way improves; true when the walk lowered the cost.
bool WalkAlongColour(PenaltyProblem* problem) {
    const int32_t n = problem->variableCount;
    if (n != kPenaltyMaxVariables) return false; // three inks: the colour fixes them
    const double start = problem->bestCost;
    for (double& d : problem->walkDirection)
        d = 0.0;
    double walkStep = problem->initialStep;
    bool measured = false;
    for (int32_t k = 0; k < kPenaltyMaxWalkSteps && walkStep >= problem->minStep; ++k) {
        if (!measured) {
            MeasureColourSlopes(problem);
            if (!FindColourKeepingDirection(problem)) break;
            measured = true;
        }
        bool taken = TryWalkStep(problem, walkStep);
        if (!taken && TryWalkStep(problem, -walkStep)) {
            for (double& d : problem->walkDirection)
                d = -d;
            taken = true;
        }
        if (taken) {
            walkStep *= 2.0;
            measured = false;
        } else {
            walkStep *= 0.5;
        }
    }
    return problem->bestCost < start;
}

void PrepareTarget(PenaltyProblem* problem) {
    const double* t = problem->target;
    problem->targetChroma = (t[1] * t[1] + t[2] * t[2]) / 128.0;
    problem->targetHue = PenaltyHueFraction(t[1], t[2]);
    problem->lightnessTolerance = (1.0 - t[0] / 100.0) * problem->lightnessScale * 0.01;
}

} // namespace

double FailedPenaltyStep(double step, double failFactor) {
    return step > 0.0 ? -step : step * failFactor;
}

bool TurnPenaltyDirections(PenaltyProblem* problem) {
    const int32_t n = problem->variableCount;
    // moves[i]: what the directions from i on moved together.
    for (int32_t i = 0; i < n; ++i)
        for (int32_t v = 0; v < n; ++v) {
            double sum = 0.0;
            for (int32_t j = i; j < n; ++j)
                sum += problem->stageMove[j] * problem->directions[j][v];
            problem->moves[i][v] = sum;
        }
    double total = 0.0;
    for (int32_t v = 0; v < n; ++v)
        total += problem->moves[0][v] * problem->moves[0][v];
    const double shortest = kDegenerateDirection * std::sqrt(total);
    // Gram-Schmidt in order against the new directions already made.
    for (int32_t i = 0; i < n; ++i) {
        double* b = problem->orthogonal[i];
        for (int32_t v = 0; v < n; ++v)
            b[v] = problem->moves[i][v];
        for (int32_t j = 0; j < i; ++j) {
            double dot = 0.0;
            for (int32_t v = 0; v < n; ++v)
                dot += problem->orthogonal[j][v] * problem->moves[i][v];
            problem->projections[j] = dot;
            for (int32_t v = 0; v < n; ++v)
                b[v] -= dot * problem->orthogonal[j][v];
        }
        double length = 0.0;
        for (int32_t v = 0; v < n; ++v)
            length += b[v] * b[v];
        problem->norms[i] = std::sqrt(length);
        if (!(problem->norms[i] > shortest)) return false;
        for (int32_t v = 0; v < n; ++v)
            b[v] /= problem->norms[i];
    }
    for (int32_t i = 0; i < n; ++i) {
        problem->steps[i] = 1.0;
        for (int32_t v = 0; v < n; ++v)
            problem->directions[i][v] = problem->orthogonal[i][v];
    }
    return true;
}

void MinimisePenalty(PenaltyProblem* problem) {
    PrepareTarget(problem);
    problem->evaluations = 0;
    if (problem->warmStart == 0)
        ColdStart(problem);
    else
        WarmStart(problem);
    problem->stages = 0;
    problem->walks = 0;
    for (;;) {
        problem->failFactor = kFirstFailFactor;
        problem->restarts = 0;
        RunDirectionSet(problem);
        if (problem->bestCost < kPenaltyDoneCost || problem->stages >= kPenaltyMaxStages ||
            problem->walks >= kPenaltyMaxWalks || !WalkAlongColour(problem))
            break;
        // A fresh direction set from the walk's end finds the edge of the hits there.
        ++problem->walks;
        ResetDirections(problem, problem->initialStep);
        for (int32_t v = 0; v < problem->variableCount; ++v)
            problem->stageStart[v] = problem->best[v];
    }
    Finish(problem);
}

} // namespace kro
