// The penalty search against GSL's Nelder-Mead simplex (nmsimplex2) on the same cost, with +inf
// outside the feasible set, from the same start: the best grid node of the cold start. The model
// is the analytic CMYK printer on a 9^4 grid; the 50 targets are colours of random inks, for the
// two-stage cost (three inks) and the ink-sum cost with monotone rows and under a 300 % limit
// (four inks; a share of the targets lies beyond the limit).
#include <gsl/gsl_errno.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "tests/gamut/oracle/penalty_simplex.h"
#include "tests/gamut/separation/penalty_fixture.h"

namespace kro {
namespace {

constexpr int32_t kOracleTargets = 50;
constexpr int32_t kOracleNodes = 9;
constexpr int32_t kOracleStep = 32;
constexpr double kOracleLimit = 3.0 * 256.0;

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
        const double peer = test::SimplexMinimum(problem, start, kOracleStep / 2.0);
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
