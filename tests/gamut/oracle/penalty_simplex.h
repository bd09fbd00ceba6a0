// GSL's Nelder-Mead simplex (nmsimplex2) on a penalty problem's own cost, +inf outside the
// feasible set: the peer of the penalty search in the oracle test and its benchmark.
#ifndef KRO311_TESTS_GAMUT_ORACLE_PENALTY_SIMPLEX_H
#define KRO311_TESTS_GAMUT_ORACLE_PENALTY_SIMPLEX_H

#include <gsl/gsl_multimin.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "tests/gamut/separation/penalty_probes.h"

namespace kro::test {

inline double SimplexCost(const gsl_vector* x, void* params) {
    auto* problem = static_cast<PenaltyProblem*>(params);
    double point[kPenaltyMaxVariables];
    for (int32_t v = 0; v < problem->variableCount; ++v)
        point[v] = gsl_vector_get(x, size_t(v));
    return PenaltyCostAt(problem, point);
}

// Nelder-Mead from the start, restarted from its own result until a restart gains nothing (at
// most five rounds); the first simplex's sides are at most `firstSize`. Answers the least cost.
inline double SimplexMinimum(PenaltyProblem* problem, const std::vector<double>& start,
                             double firstSize) {
    const size_t n = size_t(problem->variableCount);
    gsl_multimin_function function{&SimplexCost, n, problem};
    gsl_vector* x = gsl_vector_alloc(n);
    gsl_vector* size = gsl_vector_alloc(n);
    for (size_t v = 0; v < n; ++v)
        gsl_vector_set(x, v, start[v]);
    // GSL refuses a first simplex with a non-finite corner: each corner steps along its axis,
    // up or down, by the largest of a few sizes that stays feasible.
    std::vector<double> corner(start);
    gsl_multimin_fminimizer* s =
        gsl_multimin_fminimizer_alloc(gsl_multimin_fminimizer_nmsimplex2, n);
    double best = SimplexCost(x, problem);
    for (int32_t round = 0; round < 5; ++round) {
        for (size_t v = 0; v < n; ++v) {
            double chosen = 0.0;
            for (double h = firstSize; h > 0.01 && chosen == 0.0; h /= 2.0)
                for (double signed_h : {h, -h}) {
                    for (size_t w = 0; w < n; ++w)
                        corner[w] = gsl_vector_get(x, w);
                    corner[v] += signed_h;
                    if (std::isfinite(PenaltyCostAt(problem, corner.data()))) {
                        chosen = signed_h;
                        break;
                    }
                }
            gsl_vector_set(size, v, chosen != 0.0 ? chosen : 0.01);
        }
        if (gsl_multimin_fminimizer_set(s, &function, x, size) != GSL_SUCCESS) break;
        for (int32_t iteration = 0; iteration < 4000; ++iteration) {
            if (gsl_multimin_fminimizer_iterate(s) != 0) break;
            if (gsl_multimin_test_size(gsl_multimin_fminimizer_size(s), 1e-6) == GSL_SUCCESS) break;
        }
        const double found = gsl_multimin_fminimizer_minimum(s);
        gsl_vector_memcpy(x, gsl_multimin_fminimizer_x(s));
        const bool gained = found < best - 1e-9;
        best = std::min(best, found);
        if (!gained) break;
    }
    gsl_multimin_fminimizer_free(s);
    gsl_vector_free(size);
    gsl_vector_free(x);
    return best;
}

} // namespace kro::test

#endif
