// Probes of a penalty search that need no test framework (the simplex comparison's benchmark
// uses them too): the record's cost at any point, +inf where it is not feasible, and where each
// search began.
#ifndef KRO311_TESTS_GAMUT_SEPARATION_PENALTY_PROBES_H
#define KRO311_TESTS_GAMUT_SEPARATION_PENALTY_PROBES_H

#include <cstdint>
#include <limits>
#include <vector>

#include "kro311/gamut/separation/penalty_problem.h"

namespace kro::test {

// The cost the search minimises at a point, +inf where the point is not feasible: the
// record's own cost over a prediction made as the search makes it.
inline double PenaltyCostAt(PenaltyProblem* problem, const double* point) {
    for (int32_t v = 0; v < problem->variableCount; ++v)
        problem->trial[v] = point[v];
    if (problem->feasible(problem) == 0) return std::numeric_limits<double>::infinity();
    InterpolateGridAxes(problem->grid, problem->interpolatedCount, problem->trial,
                        problem->response, problem->responseArrays);
    return problem->cost(problem);
}

// Records where each search of a problem began (its first stage's `best`) and how many costs it
// had evaluated by then (a cold start scans the grid).
struct SearchStarts {
    std::vector<std::vector<double>> points;
    std::vector<int64_t> evaluations;
    static void Observe(const PenaltyProblem* problem, PenaltyStageEvent event, void* user) {
        auto* self = static_cast<SearchStarts*>(user);
        if (event != PenaltyStageEvent::Begin || problem->stages != 0) return;
        self->points.emplace_back(problem->best, problem->best + problem->variableCount);
        self->evaluations.push_back(problem->evaluations);
    }
    void Attach(PenaltyProblem* problem) {
        problem->observer = &Observe;
        problem->observerData = this;
    }
};

} // namespace kro::test

#endif
