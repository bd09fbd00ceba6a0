// The penalty drivers: rows of a separation grid with L* first (row lengths 1, 2 and 5, with and
// without the distance array) checked by predicting the written inks through the model again and
// by the monotone course about the middle; the black hand-over of the two-stage form; the list
// driver's cold and warm starts and its two output forms; a cancel in each driver; the refused
// tables.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "kro311/core/image/color_space.h"
#include "kro311/core/runtime/library_context.h"
#include "kro311/gamut/separation/penalty_drivers.h"
#include "kro311/objects/tables/table.h"
#include "tests/gamut/separation/penalty_fixture.h"

namespace kro {
namespace {

constexpr double kRowLimit = 700.0;

class PenaltyDriverTest : public test::PrinterPenaltyTest {
  protected:
    // A separation grid of rows of `length` L* values from 25 upward, over a* in {-15, 10} and
    // b* in {-5, 20}; its first three arrays hold the targets.
    void MakeRows(kroobject* grid, int32_t length, int32_t responses) {
        std::vector<int32_t> lightness;
        for (int32_t m = 0; m < length; ++m)
            lightness.push_back(25 + 12 * m);
        MakeGrid(grid, {lightness, {-15, 10}, {-5, 20}}, responses);
        Table4dData* data = Table4dDataOf(grid);
        for (int32_t k = 0; k < data->arrayLength; ++k) {
            data->dataArrays[0][k] = float(lightness[size_t(k % length)]);
            data->dataArrays[1][k] = float(data->indexArrays[1][(k / length) % 2]);
            data->dataArrays[2][k] = float(data->indexArrays[2][k / (2 * length)]);
        }
    }
    int32_t Rows(kroobject* model, kroobject* grid, kroobject* problem) {
        return CodeOf([&] { SeparateRowsByPenalty(model, grid, problem); });
    }
    // The model's colour at ink values in percent of 256.
    void Predict(const double* percent, int32_t inks, double* lab) {
        const Table4dData& data = *Table4dDataOf(&model_.object);
        double point[4] = {};
        for (int32_t i = 0; i < inks; ++i)
            point[i] = percent[i] * 2.56;
        double out[4];
        InterpolateGrid(inks, 3, point, out, data.dataArrays, data.indexArrays,
                        data.stimuliNumbers);
        std::copy(out, out + 3, lab);
    }
};

struct RowCase {
    int32_t length;
    int32_t responses;
};

class PenaltyRowCases : public PenaltyDriverTest, public ::testing::WithParamInterface<RowCase> {};

TEST_P(PenaltyRowCases, RowsKeepTheirCourseAndTheirDistances) {
    const RowCase& c = GetParam();
    ASSERT_EQ(BuildProblem(&model_.object, &handle_.object, kPenaltyInkLimit | kPenaltyMonotoneRows,
                           kRowLimit),
              0)
        << LastError();
    test::Handle grid(kro_.get());
    MakeRows(&grid.object, c.length, c.responses);
    Table4dData* data = Table4dDataOf(&grid.object);
    std::vector<std::vector<float>> targets(3);
    for (int32_t r = 0; r < 3; ++r)
        targets[size_t(r)].assign(data->dataArrays[r], data->dataArrays[r] + data->arrayLength);
    ASSERT_EQ(Rows(&model_.object, &grid.object, &handle_.object), 0) << LastError();
    const int32_t middle = c.length / 2;
    for (int32_t row = 0; row < data->arrayLength / c.length; ++row) {
        const int32_t first = row * c.length;
        auto ink = [&](int32_t m, int32_t i) { return double(data->dataArrays[i][first + m]); };
        for (int32_t m = 0; m < c.length; ++m) {
            double percent[4], sum = 0.0;
            for (int32_t i = 0; i < 4; ++i) {
                percent[i] = ink(m, i);
                sum += percent[i];
                EXPECT_GE(percent[i], 0.0);
                EXPECT_LE(percent[i], 100.0);
                // Darker than the middle only gains ink, lighter only loses it.
                if (m < middle) {
                    EXPECT_GE(percent[i], ink(m + 1, i)) << row << " " << m;
                }
                if (m > middle) {
                    EXPECT_LE(percent[i], ink(m - 1, i)) << row << " " << m;
                }
            }
            EXPECT_LE(sum * 2.56, kRowLimit + 1e-3);
            if (c.responses < 5) continue;
            // The row's targets share the middle's a*, b*.
            const double target[3] = {targets[0][size_t(first + m)],
                                      targets[1][size_t(first + middle)],
                                      targets[2][size_t(first + middle)]};
            double lab[3];
            Predict(percent, 4, lab);
            const double d = std::hypot(target[0] - lab[0], target[1] - lab[1], target[2] - lab[2]);
            EXPECT_NEAR(data->dataArrays[4][first + m], d, 2e-3) << row << " " << m;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Lengths, PenaltyRowCases,
                         ::testing::Values(RowCase{1, 5}, RowCase{2, 5}, RowCase{5, 4},
                                           RowCase{5, 5}));

// Blacks the callback was handed, in call order; it answers |in| + 3 for a lower bound and half
// an upper bound, and predicts the target's L*.
std::vector<double>& BlackCalls() {
    static std::vector<double> calls;
    return calls;
}
void RecordingBlack(const double* target, double* response, const double*, double* black,
                    kroobject*) {
    BlackCalls().push_back(*black);
    *black = *black < 0.0 ? -*black + 3.0 : *black / 2.0;
    response[0] = target[0];
}

TEST_F(PenaltyDriverTest, TwoStageHandsEachNodeItsNeighboursBlack) {
    BlackCalls().clear();
    ASSERT_EQ(BuildProblem(&model_.object, &handle_.object, kPenaltyTwoStage, 0.0, &RecordingBlack),
              0)
        << LastError();
    EXPECT_TRUE(BlackCalls().empty()); // the darkest-colour search has no callback yet
    test::Handle grid(kro_.get());
    MakeRows(&grid.object, 5, 5);
    ASSERT_EQ(Rows(&model_.object, &grid.object, &handle_.object), 0) << LastError();
    // Per row: middle (bound 100), nodes 1 and 0 (lower bounds), nodes 3 and 4 (upper bounds).
    const std::vector<double> handed = {100.0, -50.0, -53.0, 50.0, 25.0};
    const double written[5] = {56.0, 53.0, 50.0, 25.0, 12.5};
    ASSERT_EQ(BlackCalls().size(), 4 * handed.size());
    const Table4dData& data = *Table4dDataOf(&grid.object);
    for (size_t row = 0; row < 4; ++row) {
        for (size_t k = 0; k < handed.size(); ++k)
            EXPECT_EQ(BlackCalls()[row * 5 + k], handed[k]) << row << " " << k;
        for (int32_t m = 0; m < 5; ++m)
            EXPECT_EQ(data.dataArrays[3][int32_t(row) * 5 + m], float(written[m]));
    }
}

class PenaltyListTest : public PenaltyDriverTest {
  protected:
    void MakeList(kroobject* list, const std::vector<std::array<float, 3>>& targets,
                  int32_t responses = 4) {
        ASSERT_EQ(kro311::Create(*kro_, kTableTypeId, list, kTableStimulusDimensionKey, 3,
                                 kTableResponseDimensionKey, responses, kTableArraylengthKey,
                                 int32_t(targets.size())),
                  0)
            << LastError();
        TableData* data = TableDataOf(list);
        for (size_t k = 0; k < targets.size(); ++k)
            for (int32_t c = 0; c < 3; ++c)
                data->stimulusArrays[c][k] = targets[k][size_t(c)];
    }
};

// Targets 50, 40, 60: the second starts from the first's solution, the lighter third cold. The
// results are the inks, or with a Lab response code the predicted colours.
TEST_F(PenaltyListTest, LighterTargetsStartCold) {
    ASSERT_EQ(BuildProblem(&model_.object, &handle_.object, kPenaltyInkLimit, kRowLimit), 0)
        << LastError();
    PenaltyProblem* problem = PenaltyProblemOf(&handle_.object);
    problem->rowDirection = kPenaltyRowShrinking; // left over from a row: the list ignores it
    test::SearchStarts starts;
    starts.Attach(problem);
    test::Handle list(kro_.get());
    MakeList(&list.object, {{50.0f, 5.0f, 8.0f}, {40.0f, 5.0f, 8.0f}, {60.0f, 5.0f, 8.0f}});
    ASSERT_EQ(CodeOf([&] { SeparateListByPenalty(&model_.object, &list.object, &handle_.object); }),
              0)
        << LastError();
    ASSERT_EQ(starts.evaluations.size(), 3u);
    EXPECT_GT(starts.evaluations[0], 1);
    EXPECT_EQ(starts.evaluations[1], 1);
    EXPECT_GT(starts.evaluations[2], 1);
    TableData* data = TableDataOf(&list.object);
    for (int32_t i = 0; i < 4; ++i)
        EXPECT_EQ(data->responseArrays[i][2], float(problem->best[i]));

    data->info.responseCodes[kColorInfoCodeCount - 1] = color_space::kLab;
    ASSERT_EQ(CodeOf([&] { SeparateListByPenalty(&model_.object, &list.object, &handle_.object); }),
              0)
        << LastError();
    for (int32_t k = 0; k < 3; ++k) {
        const double d = std::hypot(data->responseArrays[0][k] - data->stimulusArrays[0][k],
                                    data->responseArrays[1][k] - data->stimulusArrays[1][k],
                                    data->responseArrays[2][k] - data->stimulusArrays[2][k]);
        EXPECT_LT(d, 0.32) << k;
    }
}

int32_t QuietProgress(void*, int32_t, int32_t) {
    return 0;
}

// A cancel inside either driver answers 21 and leaves no progress phase behind; the handles are
// released by their owners (the sanitizer build sees any leak).
TEST_F(PenaltyListTest, CancelInEachDriver) {
    ASSERT_EQ(kro311::SetAttributes(*kro_, nullptr, kKroKeyProgressCallback, &QuietProgress), 0);
    ASSERT_EQ(BuildProblem(&model_.object, &handle_.object, kPenaltyInkLimit | kPenaltyMonotoneRows,
                           kRowLimit),
              0)
        << LastError();
    test::Handle grid(kro_.get()), list(kro_.get());
    MakeRows(&grid.object, 5, 5);
    MakeList(&list.object, {{50.0f, 5.0f, 8.0f}, {40.0f, 5.0f, 8.0f}, {60.0f, 5.0f, 8.0f}});
    test::CancelAfter cancel;
    struct Case {
        int64_t polls;
        bool rows;
    } cases[] = {{7, true}, {2, true}, {1, false}};
    for (const Case& c : cases) {
        CancelAfterPolls(&cancel, c.polls);
        const int32_t code =
            c.rows ? Rows(&model_.object, &grid.object, &handle_.object) : CodeOf([&] {
                SeparateListByPenalty(&model_.object, &list.object, &handle_.object);
            });
        EXPECT_EQ(code, kKroErrorCancelled) << c.polls;
        EXPECT_EQ(context()->progressStack, nullptr);
        EXPECT_EQ(cancel.polls, c.polls + 1);
    }
    CancelNever();
}

// Tables and handles the drivers refuse with 13, before writing anything.
TEST_F(PenaltyListTest, UnfitTablesAreRefused) {
    ASSERT_EQ(BuildProblem(&model_.object, &handle_.object, kPenaltyInkLimit, kRowLimit), 0)
        << LastError();
    test::Handle other(kro_.get()), threeResponses(kro_.get()), rows(kro_.get()),
        notProblem(kro_.get());
    MakePrinterModel(&other.object, 4, 3, 128, 3);
    MakeRows(&threeResponses.object, 3, 3); // four inks need four arrays
    MakeRows(&rows.object, 3, 5);
    ASSERT_EQ(kro311::Create(*kro_, 0x1100000, &notProblem.object, 0x11010a1, 64), 0);
    struct Case {
        kroobject *model, *grid, *problem;
    } cases[] = {
        {&other.object, &rows.object, &handle_.object},            // not the problem's model
        {&model_.object, &threeResponses.object, &handle_.object}, // output short of arrays
        {&model_.object, &rows.object, &notProblem.object},        // not a problem record
    };
    const Table4dData& shortData = *Table4dDataOf(&threeResponses.object);
    const std::vector<float> before(shortData.dataArrays[0],
                                    shortData.dataArrays[0] + shortData.arrayLength);
    for (const Case& c : cases)
        EXPECT_EQ(Rows(c.model, c.grid, c.problem), kKroErrorBadArgument);
    EXPECT_TRUE(std::equal(before.begin(), before.end(), shortData.dataArrays[0]));

    test::Handle list(kro_.get()), shortList(kro_.get());
    MakeList(&list.object, {{50.0f, 5.0f, 8.0f}});
    MakeList(&shortList.object, {{50.0f, 5.0f, 8.0f}}, 2);
    const Case lists[] = {
        {&model_.object, &shortList.object, &handle_.object}, // two responses for three values
        {&model_.object, &rows.object, &handle_.object},      // a Table4d is no list
        {&other.object, &list.object, &handle_.object},       // not the problem's model
    };
    for (const Case& c : lists)
        EXPECT_EQ(CodeOf([&] { SeparateListByPenalty(c.model, c.grid, c.problem); }),
                  kKroErrorBadArgument);
    EXPECT_EQ(TableDataOf(&list.object)->responseArrays[0][0], 0.0f);
}

} // namespace
} // namespace kro
