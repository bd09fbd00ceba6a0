// The penalty search against GSL's Nelder-Mead simplex (nmsimplex2) on the same cost, with +inf
// outside the feasible set, from the same start: the best grid node of the cold start. The model
// is the analytic CMYK printer on a 9^4 grid; the 50 targets are colours of random inks, for the
// two-stage cost (three inks) and the ink-sum cost with monotone rows and under a 300 % limit
// (four inks; a share of the targets lies beyond the limit).
#include <gsl/gsl_multimin.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "tests/gamut/separation/penalty_fixture.h"

namespace kro {
namespace {

constexpr int32_t kOracleTargets = 50;
constexpr int32_t kOracleNodes = 9;
constexpr int32_t kOracleStep = 32;
constexpr double kOracleLimit = 3.0 * 256.0;

double GslCost(const gsl_vector* x, void* params) {
    auto* problem = static_cast<PenaltyProblem*>(params);
    double point[kPenaltyMaxVariables];
    for (int32_t v = 0; v < problem->variableCount; ++v)
        point[v] = gsl_vector_get(x, size_t(v));
    return test::PenaltyCostAt(problem, point);
}

// Nelder-Mead from the start, restarted from its own result until a restart gains nothing.
double GslMinimum(PenaltyProblem* problem, const std::vector<double>& start) {
    const size_t n = size_t(problem->variableCount);
    gsl_multimin_function function{&GslCost, n, problem};
    gsl_vector* x = gsl_vector_alloc(n);
    gsl_vector* size = gsl_vector_alloc(n);
    for (size_t v = 0; v < n; ++v)
        gsl_vector_set(x, v, start[v]);
    // GSL refuses a first simplex with a non-finite corner: each corner steps along its axis,
    // up or down, by the largest of a few sizes that stays feasible.
    std::vector<double> corner(start);
    gsl_multimin_fminimizer* s =
        gsl_multimin_fminimizer_alloc(gsl_multimin_fminimizer_nmsimplex2, n);
    double best = GslCost(x, problem);
    for (int32_t round = 0; round < 5; ++round) {
        for (size_t v = 0; v < n; ++v) {
            double chosen = 0.0;
            for (double h = kOracleStep / 2.0; h > 0.01 && chosen == 0.0; h /= 2.0)
                for (double signed_h : {h, -h}) {
                    for (size_t w = 0; w < n; ++w)
                        corner[w] = gsl_vector_get(x, w);
                    corner[v] += signed_h;
                    if (std::isfinite(test::PenaltyCostAt(problem, corner.data()))) {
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

class PenaltyGslTest : public test::PenaltyTest {
  protected:
    void SetUp() override {
        PenaltyTest::SetUp();
        gsl_set_error_handler_off();
    }
};

// `ratio`: the bound on our cost over GSL's, 2 % for every cost. The ink-sum costs pay only ink
// once the colour error is below 0.1 and 10 more above it, so the cheapest solution lies in a
// thin tube around the inks of the target colour, which the search follows by its walk along
// the colour.
struct GslCase {
    uint32_t flags;
    double limit;
    PenaltyCostFunction cost;
    double ratio;
};

class PenaltyGslCases : public PenaltyGslTest, public ::testing::WithParamInterface<GslCase> {};

TEST_P(PenaltyGslCases, FinalCostWithinTwoPercentOfNelderMead) {
    const GslCase& c = GetParam();
    test::Handle model(kro_.get()), handle(kro_.get());
    MakePrinterModel(&model.object, 4, kOracleNodes, kOracleStep, 3);
    ASSERT_EQ(BuildProblem(&model.object, &handle.object, c.flags, c.limit), 0) << LastError();
    PenaltyProblem* problem = PenaltyProblemOf(&handle.object);
    ASSERT_EQ(problem->cost, c.cost);
    test::SearchStarts starts;
    starts.Attach(problem);
    uint32_t seed = 12345;
    auto next = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return double(seed >> 8) / double(1u << 24);
    };
    int32_t better = 0, worse = 0;
    double worstRatio = 0.0, sumOurs = 0.0, sumPeer = 0.0;
    for (int32_t t = 0; t < kOracleTargets; ++t) {
        double device[4];
        for (double& d : device)
            d = next();
        double lab[3];
        PrinterColour(device, lab);
        std::copy(lab, lab + 3, problem->target);
        problem->warmStart = 0;
        MinimisePenalty(problem);
        const double ours = problem->bestCost;
        const std::vector<double> start = starts.points.back();
        const double peer = GslMinimum(problem, start);
        EXPECT_LE(ours, peer * c.ratio + 1e-4)
            << "target " << t << " (" << lab[0] << ", " << lab[1] << ", " << lab[2] << ")";
        better += ours < peer - 1e-9;
        worse += ours > peer + 1e-9;
        if (peer > 1e-6) worstRatio = std::max(worstRatio, ours / peer);
        sumOurs += ours;
        sumPeer += peer;
    }
    std::printf(
        "penalty vs nmsimplex2, flags %u: %d targets, ours better %d, worse %d, worst ratio %.4f, "
        "mean cost ours %.4f, GSL %.4f\n",
        c.flags, kOracleTargets, better, worse, worstRatio, sumOurs / kOracleTargets,
        sumPeer / kOracleTargets);
}

INSTANTIATE_TEST_SUITE_P(
    Costs, PenaltyGslCases,
    ::testing::Values(GslCase{kPenaltyTwoStage, 0.0, &PenaltyObjectiveTwoStage, 1.02},
                      GslCase{kPenaltyMonotoneRows, 0.0, &PenaltyObjectiveInkSum, 1.02},
                      GslCase{kPenaltyInkLimit, kOracleLimit, &PenaltyObjectiveInkSum, 1.02}));

} // namespace
} // namespace kro
