// The penalty problem and its search: set-up by flags, the refused models, the feasibility rules
// as one table, the step rule, the stage and restart sequence on a flat cost, a direction finished
// after one success, the turn of the directions, the walk along the colour, the cold start under
// an ink limit, and colours the model prints found again.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "kro311/objects/tables/table.h"
#include "tests/gamut/separation/penalty_fixture.h"

namespace kro {
namespace {

class PenaltyProblemTest : public test::PrinterPenaltyTest {
  protected:
    PenaltyProblem* Build(uint32_t flags, double limit) {
        EXPECT_EQ(BuildProblem(&model_.object, &handle_.object, flags, limit), 0) << LastError();
        return handle_.object.typeId != 0 ? PenaltyProblemOf(&handle_.object) : nullptr;
    }
};

struct SetupCase {
    uint32_t flags;
    double limit;
    int32_t variables;
    PenaltyCostFunction cost;
    double inkLimit;
};
// GoogleTest prints a case by its fields; its fallback prints the bytes, padding never written.
void PrintTo(const SetupCase& c, std::ostream* os) {
    *os << "flags " << c.flags << ", " << c.variables << " variables";
}

class PenaltySetupCases : public PenaltyProblemTest,
                          public ::testing::WithParamInterface<SetupCase> {};

// Flags 2 makes four variables without a limit, flags 4 three; without the limit flag the limit
// is the sum of the upper bounds (256 per axis).
TEST_P(PenaltySetupCases, VariablesCostAndLimitFollowTheFlags) {
    const SetupCase& c = GetParam();
    PenaltyProblem* problem = Build(c.flags, c.limit);
    ASSERT_NE(problem, nullptr);
    EXPECT_EQ(handle_.object.typeId, kPenaltyProblemTypeId);
    EXPECT_EQ(problem->variableCount, c.variables);
    EXPECT_EQ(problem->cost, c.cost);
    EXPECT_DOUBLE_EQ(problem->inkLimit, c.inkLimit);
    EXPECT_DOUBLE_EQ(problem->initialStep, c.inkLimit / (c.variables * 100.0));
    EXPECT_EQ(problem->nodeCount, c.variables == 4 ? 625 : 125);
    EXPECT_EQ(problem->feasible, &IsPenaltyPointFeasible);
    for (int32_t i = 0; i < kPenaltyCostInks; ++i)
        EXPECT_EQ(problem->chromaCosts[i], kPenaltyDefaultInkCost);
    if ((c.flags & kPenaltyTwoStage) != 0) {
        // The darkest colour of the three-ink plane scales the lightness tolerance.
        double device[4] = {1.0, 1.0, 1.0, 0.0}, lab[3];
        PrinterColour(device, lab);
        EXPECT_NEAR(problem->lightnessScale, 2.0 * lab[0], 4.0);
        EXPECT_EQ(problem->upper[3], 100.0);
        EXPECT_EQ(problem->lightnessWeight, 10000.0);
    } else {
        EXPECT_EQ(problem->lightnessWeight, 0.01);
        EXPECT_DOUBLE_EQ(problem->inkWeight, 100.0 / c.inkLimit);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Flags, PenaltySetupCases,
    ::testing::Values(SetupCase{0, 0.0, 3, &PenaltyObjectiveInkSum, 768.0},
                      SetupCase{kPenaltyInkLimit, 700.0, 4, &PenaltyObjectiveInkSum, 700.0},
                      SetupCase{kPenaltyMonotoneRows, 400.0, 4, &PenaltyObjectiveInkSum, 1024.0},
                      SetupCase{kPenaltyTwoStage, 0.0, 3, &PenaltyObjectiveTwoStage, 768.0}));

TEST_F(PenaltyProblemTest, FourResponsesChooseTheInkResponseCost) {
    test::Handle model(kro_.get()), handle(kro_.get());
    MakePrinterModel(&model.object, 4, 3, 128, 4);
    ASSERT_EQ(BuildProblem(&model.object, &handle.object, kPenaltyInkLimit, 600.0), 0)
        << LastError();
    EXPECT_EQ(PenaltyProblemOf(&handle.object)->cost, &PenaltyObjectiveInkResponse);
}

// A refused model or limit answers 13 and leaves the out handle empty.
TEST_F(PenaltyProblemTest, UnfitModelsAndLimitsAreRefused) {
    test::Handle threeAxes(kro_.get()), twoResponses(kro_.get()), table(kro_.get());
    MakePrinterModel(&threeAxes.object, 3, 3, 128, 3);
    MakePrinterModel(&twoResponses.object, 4, 3, 128, 2);
    ASSERT_EQ(kro311::Create(*kro_, kTableTypeId, &table.object, kTableStimulusDimensionKey, 1,
                             kTableArraylengthKey, 4),
              0);
    struct Case {
        kroobject* model;
        uint32_t flags;
        double limit;
    } cases[] = {
        {&threeAxes.object, kPenaltyInkLimit, 300.0},   // fewer axes than variables
        {&threeAxes.object, kPenaltyMonotoneRows, 0.0}, // the same through the row flag
        {&twoResponses.object, 0, 0.0},                 // no b*
        {&table.object, 0, 0.0},                        // not a Table4d
        {&model_.object, kPenaltyInkLimit, 0.0},        // no ink allowed
        {&model_.object, kPenaltyInkLimit, std::nan("")},
    };
    for (const Case& c : cases) {
        test::Handle handle(kro_.get());
        EXPECT_EQ(BuildProblem(c.model, &handle.object, c.flags, c.limit), kKroErrorBadArgument);
        EXPECT_EQ(handle.object.typeId, 0u);
        EXPECT_EQ(handle.object.data, nullptr);
    }
    // Three axes suffice for three variables.
    test::Handle handle(kro_.get());
    EXPECT_EQ(BuildProblem(&threeAxes.object, &handle.object, 0, 0.0), 0) << LastError();
}

struct FeasibleCase {
    const char* name;
    uint32_t flags;
    int32_t direction;
    double previous[4];
    double trial[4];
    int32_t feasible;
};

// Signed axes -64..192 (the first node negative) under a limit of 300.
constexpr FeasibleCase kFeasibleCases[] = {
    {"inside", kPenaltyInkLimit, 0, {}, {10, 20, 30, 40}, 1},
    {"upper bound inclusive", kPenaltyInkLimit, 0, {}, {192, 0, 0, 0}, 1},
    {"above upper", kPenaltyInkLimit, 0, {}, {192.5, 0, 0, 0}, 0},
    {"below lower", kPenaltyInkLimit, 0, {}, {-65, 0, 0, 0}, 0},
    {"one negative", kPenaltyInkLimit, 0, {}, {-30, 10, 10, 10}, 1},
    {"two negatives", kPenaltyInkLimit, 0, {}, {-1, -1, 0, 0}, 0},
    {"limit on absolute values", kPenaltyInkLimit, 0, {}, {-60, 80, 80, 80}, 1},
    {"limit passed", kPenaltyInkLimit, 0, {}, {-61, 80, 80, 80}, 0},
    {"no limit without the flag", kPenaltyMonotoneRows, 0, {}, {150, 150, 150, 150}, 1},
    {"shrinking within", kPenaltyMonotoneRows, 1, {50, 50, -40, 0}, {0, 50, -10, 0}, 1},
    {"shrinking grows", kPenaltyMonotoneRows, 1, {50, 50, 50, 50}, {51, 50, 50, 50}, 0},
    {"shrinking crosses 0", kPenaltyMonotoneRows, 1, {50, 50, 50, 50}, {-1, 50, 50, 50}, 0},
    {"shrinking negative grows", kPenaltyMonotoneRows, 1, {-40, 0, 0, 0}, {-41, 0, 0, 0}, 0},
    {"growing within", kPenaltyMonotoneRows, 2, {50, 0, -40, 0}, {60, 0, -50, 0}, 1},
    {"growing shrinks", kPenaltyMonotoneRows, 2, {50, 0, 0, 0}, {49, 0, 0, 0}, 0},
    {"growing negative shrinks", kPenaltyMonotoneRows, 2, {-40, 0, 0, 0}, {-39, 0, 0, 0}, 0},
    {"direction 0 has no course", kPenaltyMonotoneRows, 0, {50, 50, 50, 50}, {90, 0, 0, 0}, 1},
    {"course ignored without flag", kPenaltyInkLimit, 2, {50, 50, 50, 50}, {0, 0, 0, 0}, 1},
};

TEST_F(PenaltyProblemTest, FeasibilityRules) {
    test::Handle model(kro_.get());
    MakePrinterModel(&model.object, 4, 5, 64, 3, -64);
    for (const FeasibleCase& c : kFeasibleCases) {
        test::Handle handle(kro_.get());
        ASSERT_EQ(BuildProblem(&model.object, &handle.object, c.flags, 300.0), 0) << LastError();
        PenaltyProblem* problem = PenaltyProblemOf(&handle.object);
        EXPECT_EQ(problem->lower[0], -64.0);
        problem->rowDirection = c.direction;
        for (int32_t v = 0; v < 4; ++v) {
            problem->previousInRow[v] = c.previous[v];
            problem->trial[v] = c.trial[v];
        }
        EXPECT_EQ(IsPenaltyPointFeasible(problem), c.feasible) << c.name;
    }
}

TEST(PenaltyStepRule, FailedStepsReverseThenShrink) {
    struct Case {
        double step, factor, expected;
    } cases[] = {{0.8, -0.5, -0.8}, {-0.8, -0.5, 0.4}, {-0.8, -0.25, 0.2}, {0.0, -0.5, 0.0}};
    for (const Case& c : cases)
        EXPECT_DOUBLE_EQ(FailedPenaltyStep(c.step, c.factor), c.expected) << c.step;
}

// The stages a search ran, with the steps, directions and fail factor each began with.
struct StageLog {
    std::vector<std::vector<double>> beginSteps, endSteps;
    std::vector<double> factors;
    std::vector<std::vector<int32_t>> endFinished;
    std::vector<bool> identity;
    static void Observe(const PenaltyProblem* problem, PenaltyStageEvent event, void* user) {
        auto* self = static_cast<StageLog*>(user);
        const int32_t n = problem->variableCount;
        std::vector<double> steps(problem->steps, problem->steps + n);
        if (event == PenaltyStageEvent::End) {
            self->endSteps.push_back(steps);
            self->endFinished.emplace_back(problem->finished, problem->finished + n);
            return;
        }
        self->beginSteps.push_back(steps);
        self->factors.push_back(problem->failFactor);
        bool identity = true;
        for (int32_t i = 0; i < n; ++i)
            for (int32_t j = 0; j < n; ++j)
                identity = identity && problem->directions[i][j] == (i == j ? 1.0 : 0.0);
        self->identity.push_back(identity);
    }
};

double FlatCost(PenaltyProblem*) {
    return 1.0;
}

class PenaltyStageTest : public PenaltyProblemTest {
  protected:
    // A cold search under a 400 limit (first step 1.0) with the given cost, its stages logged.
    PenaltyProblem* SearchLogged(PenaltyCostFunction cost, StageLog* log) {
        PenaltyProblem* problem = Build(kPenaltyInkLimit, 400.0);
        if (problem == nullptr) return nullptr;
        problem->cost = cost;
        problem->observer = &StageLog::Observe;
        problem->observerData = log;
        problem->warmStart = 0;
        MinimisePenalty(problem);
        return problem;
    }
};

// Nothing ever improves: every stage moves 0, the first four restart from the ink axes with 1, 2,
// 3 and 4 times the first step and a halved fail factor, and the fifth ends the search.
TEST_F(PenaltyStageTest, StagesThatDoNotMoveRestartFourTimes) {
    StageLog log;
    PenaltyProblem* problem = SearchLogged(&FlatCost, &log);
    ASSERT_NE(problem, nullptr);
    EXPECT_EQ(problem->stages, 5);
    EXPECT_EQ(problem->restarts, 5);
    ASSERT_EQ(log.beginSteps.size(), 5u);
    const double first = problem->initialStep;
    EXPECT_EQ(first, 1.0);
    const double multiples[] = {1, 1, 2, 3, 4};
    const double factors[] = {-0.5, -0.25, -0.125, -0.0625, -0.03125};
    for (size_t s = 0; s < 5; ++s) {
        EXPECT_TRUE(log.identity[s]) << s;
        EXPECT_DOUBLE_EQ(log.factors[s], factors[s]) << s;
        for (double step : log.beginSteps[s])
            EXPECT_DOUBLE_EQ(step, multiples[s] * first) << s;
        // Every direction failed down to below the minimum step.
        for (double step : log.endSteps[s])
            EXPECT_LT(std::fabs(step), kPenaltyMinStep) << s;
    }
}

// The minimum lies one first step along the first ink: that direction succeeds once, doubles,
// fails and is finished at once with its large step; the cost reaches 0 and the search ends
// after that stage without turning the directions.
TEST_F(PenaltyStageTest, DirectionFinishedAfterOneSuccessAndZeroCostEnds) {
    StageLog log;
    PenaltyProblem* problem = SearchLogged(
        [](PenaltyProblem* p) {
            double c = std::fabs(p->trial[0] - p->initialStep);
            for (int32_t v = 1; v < p->variableCount; ++v)
                c += std::fabs(p->trial[v]);
            return c;
        },
        &log);
    ASSERT_NE(problem, nullptr);
    EXPECT_EQ(problem->stages, 1);
    EXPECT_EQ(problem->bestCost, 0.0);
    EXPECT_DOUBLE_EQ(problem->best[0], problem->initialStep);
    ASSERT_EQ(log.endSteps.size(), 1u);
    EXPECT_DOUBLE_EQ(log.endSteps[0][0], -2.0 * problem->initialStep);
    EXPECT_EQ(log.endFinished[0][0], 1);
    for (int32_t i = 0; i < 4; ++i)
        for (int32_t j = 0; j < 4; ++j)
            EXPECT_EQ(problem->directions[i][j], i == j ? 1.0 : 0.0);
}

// The cost at the end of every stage and how many walks had gained by then.
struct CostLog {
    std::vector<double> costs;
    std::vector<int32_t> walks;
    static void Observe(const PenaltyProblem* problem, PenaltyStageEvent event, void* user) {
        if (event != PenaltyStageEvent::End) return;
        auto* self = static_cast<CostLog*>(user);
        self->costs.push_back(problem->bestCost);
        self->walks.push_back(problem->walks);
    }
    // The cost the first run of the direction set ended with, before any walk.
    double BeforeWalks() const {
        double cost = costs.front();
        for (size_t s = 0; s < costs.size() && walks[s] == 0; ++s)
            cost = costs[s];
        return cost;
    }
};

struct WalkCase {
    const char* name;
    uint32_t flags;
    double limit;
    double inks[4];  // the target's inks (fractions)
    int32_t walks;   // at least this many walks gain
    double maxShare; // the final cost at most this share of the cost before the walks
};

// With four inks the colour leaves one degree of freedom: from the hit the direction set finds
// near the best grid node, the walk trades the colour inks for black along the colour and the
// cost (ink) falls by more than 30 %, the colour still a hit. With three inks the colour fixes
// the inks and no walk runs.
constexpr WalkCase kWalkCases[] = {
    {"dark grey, four inks", kPenaltyInkLimit, 700.0, {0.85, 0.75, 0.7, 0.2}, 1, 0.7},
    {"dark blue, four inks", kPenaltyMonotoneRows, 0.0, {0.9, 0.9, 0.5, 0.1}, 1, 0.7},
    {"grey, three inks", 0, 0.0, {0.5, 0.45, 0.45, 0.0}, 0, 1.0},
};

TEST_F(PenaltyProblemTest, TheWalkTradesInksAlongTheColour) {
    // Nodes 32 apart: the start lies farther from the cheapest inks than on the 5^4 model.
    test::Handle model(kro_.get());
    MakePrinterModel(&model.object, 4, 9, 32, 3);
    for (const WalkCase& c : kWalkCases) {
        test::Handle handle(kro_.get());
        ASSERT_EQ(BuildProblem(&model.object, &handle.object, c.flags, c.limit), 0) << LastError();
        PenaltyProblem* problem = PenaltyProblemOf(&handle.object);
        CostLog log;
        problem->observer = &CostLog::Observe;
        problem->observerData = &log;
        PrinterColour(c.inks, problem->target);
        problem->warmStart = 0;
        MinimisePenalty(problem);
        ASSERT_FALSE(log.costs.empty()) << c.name;
        if (c.walks == 0) {
            EXPECT_EQ(problem->walks, 0) << c.name;
        } else {
            EXPECT_GE(problem->walks, c.walks) << c.name;
        }
        EXPECT_LE(problem->bestCost, c.maxShare * log.BeforeWalks()) << c.name;
        EXPECT_LT(problem->distance, 0.32) << c.name;
        if (problem->variableCount == 4) {
            EXPECT_GT(problem->best[3], 0.0) << c.name;
        }
    }
}

// Turned directions are orthonormal, the first along the stage's move; a move that leaves a
// direction without length (here: along one axis only) keeps the old directions and steps.
TEST_F(PenaltyProblemTest, DirectionsTurnTowardTheStageMove) {
    PenaltyProblem* problem = Build(kPenaltyInkLimit, 400.0);
    ASSERT_NE(problem, nullptr);
    const double move[4] = {1.0, 2.0, -3.0, 4.0};
    for (int32_t i = 0; i < 4; ++i) {
        problem->stageMove[i] = move[i];
        problem->steps[i] = 7.0;
        for (int32_t j = 0; j < 4; ++j)
            problem->directions[i][j] = i == j ? 1.0 : 0.0;
    }
    ASSERT_TRUE(TurnPenaltyDirections(problem));
    const double length = std::sqrt(30.0);
    for (int32_t v = 0; v < 4; ++v)
        EXPECT_NEAR(problem->directions[0][v], move[v] / length, 1e-12);
    for (int32_t i = 0; i < 4; ++i) {
        EXPECT_EQ(problem->steps[i], 1.0);
        for (int32_t j = 0; j < 4; ++j) {
            double dot = 0.0;
            for (int32_t v = 0; v < 4; ++v)
                dot += problem->directions[i][v] * problem->directions[j][v];
            EXPECT_NEAR(dot, i == j ? 1.0 : 0.0, 1e-12) << i << " " << j;
        }
    }
    double before[4][4];
    std::copy(&problem->directions[0][0], &problem->directions[0][0] + 16, &before[0][0]);
    const double alongOne[4] = {0.0, 0.0, 0.0, 0.0};
    std::copy(alongOne, alongOne + 4, problem->stageMove);
    problem->stageMove[0] = 2.0;
    problem->steps[2] = 5.0;
    EXPECT_FALSE(TurnPenaltyDirections(problem));
    EXPECT_EQ(problem->steps[2], 5.0);
    for (int32_t i = 0; i < 4; ++i)
        for (int32_t j = 0; j < 4; ++j)
            EXPECT_EQ(problem->directions[i][j], before[i][j]);
}

// Under a 200 % limit the darkest node (all inks full) is the cheapest for a black target but
// not feasible: the cold start takes the best feasible node. With no feasible node at all
// (a row course nothing keeps) it takes node 0.
TEST_F(PenaltyProblemTest, ColdStartScansFeasibleNodesOnly) {
    PenaltyProblem* problem = Build(kPenaltyInkLimit | kPenaltyMonotoneRows, 512.0);
    ASSERT_NE(problem, nullptr);
    problem->cost = &PenaltyDeltaESquared;
    test::SearchStarts starts;
    starts.Attach(problem);
    problem->target[0] = problem->target[1] = problem->target[2] = 0.0;
    problem->warmStart = 0;
    problem->rowDirection = kPenaltyRowFree;
    MinimisePenalty(problem);
    ASSERT_EQ(starts.points.size(), 1u);
    double sum = 0.0;
    for (double v : starts.points[0])
        sum += v;
    EXPECT_LE(sum, 512.0);
    EXPECT_LE(problem->best[0] + problem->best[1] + problem->best[2] + problem->best[3], 512.0);

    problem->rowDirection = kPenaltyRowGrowing;
    std::fill(problem->previousInRow, problem->previousInRow + 4, 300.0);
    MinimisePenalty(problem);
    ASSERT_EQ(starts.points.size(), 2u);
    for (double v : starts.points[1])
        EXPECT_EQ(v, 0.0);
    EXPECT_EQ(starts.evaluations[1], 1); // node 0's cost alone
}

// A neutral target has no hue to miss.
TEST_F(PenaltyProblemTest, NeutralTargetHasNoHueWeight) {
    PenaltyProblem* problem = Build(kPenaltyInkLimit, 400.0);
    ASSERT_NE(problem, nullptr);
    problem->target[0] = 50.0;
    problem->target[1] = problem->target[2] = 0.0;
    problem->warmStart = 0;
    MinimisePenalty(problem);
    EXPECT_EQ(problem->targetHue, 0.0);
    EXPECT_EQ(problem->targetChroma, 0.0);
    problem->target[1] = -10.0;
    MinimisePenalty(problem);
    EXPECT_DOUBLE_EQ(problem->targetHue, 1.0);
    EXPECT_DOUBLE_EQ(problem->targetChroma, 100.0 / 128.0);
}

// Cost tables: the hue table gives 0.2 per ink at every hue, the chroma table 0.1 at every
// chroma; the ink cost of a trial is then sum (0.1 + 0.2 C / 128) |ink|, weighted and rounded,
// on top of 100 times the colour term. A table with one channel is refused.
TEST_F(PenaltyProblemTest, CostTablesPriceTheInks) {
    kroobject tables[2] = {};
    const float spans[2] = {360.0f, 128.0f}, costs[2] = {0.2f, 0.1f};
    for (int32_t t = 0; t < 2; ++t) {
        ASSERT_EQ(kro311::Create(*kro_, kTableTypeId, &tables[t], kTableStimulusDimensionKey, 4,
                                 kTableResponseDimensionKey, 4, kTableArraylengthKey, 2),
                  0);
        TableData* data = TableDataOf(&tables[t]);
        for (int32_t c = 0; c < 4; ++c) {
            data->stimulusArrays[c][0] = 0.0f;
            data->stimulusArrays[c][1] = spans[t];
            data->responseArrays[c][0] = data->responseArrays[c][1] = costs[t];
        }
    }
    ASSERT_EQ(
        BuildProblem(&model_.object, &handle_.object, kPenaltyInkLimit, 500.0, nullptr, tables), 0)
        << LastError();
    PenaltyProblem* problem = PenaltyProblemOf(&handle_.object);
    EXPECT_EQ(problem->cost, &PenaltyObjectiveInkTables);
    const double target[3] = {50.0, 20.0, -10.0}, response[3] = {52.0, 23.0, -14.0};
    const double inks[4] = {40.0, 30.0, 20.0, 10.0};
    std::copy(target, target + 3, problem->target);
    std::copy(response, response + 3, problem->response);
    std::copy(inks, inks + 4, problem->trial);
    problem->targetChroma = (20.0 * 20.0 + 10.0 * 10.0) / 128.0;
    problem->targetHue = std::atan2(-10.0, 20.0) / std::numbers::pi;
    const double e = 4.0 + 9.0 + 16.0;
    const double dh = std::fabs(problem->targetHue - std::atan2(-14.0, 23.0) / M_PI);
    const double colour = (problem->targetChroma * dh * dh + 100.0 * 0.01 * 4.0) * (e - 0.1) + e;
    const double chroma = std::hypot(23.0, -14.0);
    const double ink = (0.1 + 0.2 * chroma / 128.0) * 100.0;
    const double expected = 100.0 * colour + std::floor(100.0 / 500.0 * ink + 0.5);
    EXPECT_NEAR(PenaltyObjectiveInkTables(problem), expected, 1e-4);
    EXPECT_NEAR(problem->hueCosts[0], 0.2f, 1e-7);
    EXPECT_NEAR(problem->chromaCosts[3], 0.1f, 1e-7);

    test::Handle narrow(kro_.get()), refused(kro_.get());
    ASSERT_EQ(kro311::Create(*kro_, kTableTypeId, &narrow.object, kTableStimulusDimensionKey, 1,
                             kTableArraylengthKey, 2),
              0);
    kroobject pair[2] = {tables[0], narrow.object};
    EXPECT_EQ(BuildProblem(&model_.object, &refused.object, kPenaltyInkLimit, 500.0, nullptr, pair),
              kKroErrorBadArgument);
    EXPECT_EQ(refused.object.typeId, 0u);
    for (kroobject& table : tables)
        kro_->DestroyObject(&table);
}

// Colours of inks the model prints, some between grid nodes: found again by a cold and by a warm
// start, to within the hit error of the ink-sum cost, and the distance is that of the result.
TEST_F(PenaltyProblemTest, PrintedColoursAreFoundAgain) {
    PenaltyProblem* problem = Build(kPenaltyInkLimit, 700.0);
    ASSERT_NE(problem, nullptr);
    const double inks[][4] = {
        {0.2, 0.3, 0.1, 0.0}, {0.5, 0.4, 0.45, 0.2}, {0.1, 0.6, 0.7, 0.1}, {0.8, 0.1, 0.2, 0.3}};
    for (uint32_t warm : {0u, 1u})
        for (const auto& ink : inks) {
            double lab[3];
            PrinterColour(ink, lab);
            std::copy(lab, lab + 3, problem->target);
            problem->warmStart = warm;
            MinimisePenalty(problem);
            double d2 = 0.0;
            for (int32_t r = 0; r < 3; ++r)
                d2 += (lab[r] - problem->bestResponse[r]) * (lab[r] - problem->bestResponse[r]);
            EXPECT_NEAR(problem->distance, std::sqrt(d2), 1e-12);
            EXPECT_LT(problem->distance, 0.32) << warm << " " << lab[0];
        }
}

} // namespace
} // namespace kro
