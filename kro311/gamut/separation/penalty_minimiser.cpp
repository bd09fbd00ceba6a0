// The direction-set search over the record's own work arrays: nothing is allocated per target.
#include "kro311/gamut/separation/penalty_minimiser.h"

#include <cmath>
#include <limits>

namespace kro {
namespace {

constexpr double kFirstFailFactor = -0.5;
// A turned direction shorter than this fraction of the stage's move counts as no length: the
// moves of the later directions were too small to give it one.
constexpr double kDegenerateDirection = 1e-12;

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
    problem->failFactor = kFirstFailFactor;
    problem->restarts = 0;
    problem->stages = 0;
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
    Finish(problem);
}

} // namespace kro
