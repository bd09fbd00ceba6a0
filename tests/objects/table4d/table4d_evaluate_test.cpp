/*
 * Checks n-linear interpolation in grids of one to four axes, point evaluation of a table, and the
 * walk that refills its nodes through a callback. Expected results come from a known function or
 * from small grids worked out by hand. The interpolation functions take bare arrays, while point
 * evaluation and the walk take a handle, report through an error code and poll for a cancel. A
 * cancel set by a test has to be lifted before later calls are judged by their codes.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "grid_fixture.h"
#include "kro311/objects/table4d/table4d_evaluate.h"

namespace kro {
namespace {

using test::CancelAfter;
using test::GridTest;

// A multilinear function of up to four inputs: every input appears at most to the first power,
// so n-linear interpolation reproduces it.
long double Multilinear(int32_t axes, int32_t output, const double* x) {
    // With two axes, output 0 and x = (10, 5) the result is 3 + 1 + 1 + 0.1 + 0.0005 = 5.1005.
    long double v = 3.0L + output;
    long double product = 1.0L;
    for (int32_t k = 0; k < axes; ++k) {
        v += (k + 1 + output) * x[k] / 10.0L;
        product *= x[k];
    }
    if (axes >= 2) v += 0.002L * x[0] * x[1];
    return v + 1e-5L * product;
}

// The spacing is uneven and two axes do not start at zero, so a lookup that scaled the input
// instead of searching the index values would fail. The last axis has a single cell.
const std::vector<std::vector<int32_t>> kUneven = {
    {0, 3, 10, 11, 40, 100}, {-20, 0, 5, 60}, {2, 9, 50}, {0, 255}};

class InterpolateTest : public GridTest, public ::testing::WithParamInterface<int32_t> {};

TEST_P(InterpolateTest, MultilinearNodesAreReproducedEverywhereInside) {
    const int32_t axes = GetParam();
    std::vector<std::vector<int32_t>> index(kUneven.begin(), kUneven.begin() + axes);
    test::Handle table(kro_.get());
    MakeGrid(&table.object, index, 2);
    Table4dData* data = Table4dDataOf(&table.object);
    int64_t node = 0;
    // The rounding error of a float node grows with its size, so the tolerance further down is
    // scaled by the largest node.
    double largest = 0;
    int32_t at[4] = {};
    const int32_t* n = data->stimuliNumbers;
    // The loops follow the storage order, axis 0 innermost, so node can simply count up. Absent
    // axes have one node and their loops run once.
    for (at[3] = 0; at[3] < n[3]; ++at[3])
        for (at[2] = 0; at[2] < n[2]; ++at[2])
            for (at[1] = 0; at[1] < n[1]; ++at[1])
                for (at[0] = 0; at[0] < n[0]; ++at[0], ++node) {
                    double x[4];
                    for (int32_t k = 0; k < 4; ++k)
                        x[k] = data->indexArrays[k][at[k]];
                    for (int32_t o = 0; o < 2; ++o) {
                        data->dataArrays[o][node] = float(Multilinear(axes, o, x));
                        largest = std::max(largest, std::fabs(double(data->dataArrays[o][node])));
                    }
                }
    // The seed depends only on the axis count, so a failing point comes back on the next run.
    std::mt19937 random{uint32_t(axes)};
    std::vector<std::vector<double>> points;
    for (int i = 0; i < 300; ++i) {
        std::vector<double> p(4, 0.0);
        for (int32_t k = 0; k < axes; ++k) {
            const double lo = index[k].front(), hi = index[k].back();
            // Of the 300 points 60 lie on nodes, 60 on corners of the grid and 180 are spread over
            // the whole range. Nodes and corners are where a cell search can slip by one.
            switch (i % 5) {
            case 0: // on a node
                p[k] = index[k][random() % index[k].size()];
                break;
            case 1: // at one end or the other
                p[k] = (random() & 1) ? lo : hi;
                break;
            default:
                p[k] = lo + (hi - lo) * std::uniform_real_distribution<double>(0, 1)(random);
            }
        }
        points.push_back(p);
    }
    const GridAxes grid = MakeGridAxes(axes, data->indexArrays, data->stimuliNumbers);
    for (const auto& p : points) {
        double plain[2] = {}, fast[2] = {};
        InterpolateGrid(axes, 2, p.data(), plain, data->dataArrays, data->indexArrays,
                        data->stimuliNumbers);
        InterpolateGridAxes(grid, 2, p.data(), fast, data->dataArrays);
        for (int32_t o = 0; o < 2; ++o) {
            const double expected = double(Multilinear(axes, o, p.data()));
            // The nodes hold the function rounded to float.
            EXPECT_NEAR(plain[o], expected, 2.5e-7 * largest)
                << axes << " axes at " << p[0] << ", " << p[1];
            // Equality is exact here, so a change to the arithmetic of one routine has to be
            // matched in the other.
            EXPECT_EQ(plain[o], fast[o]);
        }
    }
    // Outside an axis the end node's value is taken.
    std::vector<double> below(4, 0.0), above(4, 0.0), first(4, 0.0), last(4, 0.0);
    for (int32_t k = 0; k < axes; ++k) {
        below[k] = index[k].front() - 7.5;
        above[k] = index[k].back() + 1000;
        first[k] = index[k].front();
        last[k] = index[k].back();
    }
    double a[2], b[2];
    InterpolateGrid(axes, 2, below.data(), a, data->dataArrays, data->indexArrays,
                    data->stimuliNumbers);
    InterpolateGrid(axes, 2, first.data(), b, data->dataArrays, data->indexArrays,
                    data->stimuliNumbers);
    EXPECT_EQ(a[0], b[0]);
    InterpolateGrid(axes, 2, above.data(), a, data->dataArrays, data->indexArrays,
                    data->stimuliNumbers);
    InterpolateGrid(axes, 2, last.data(), b, data->dataArrays, data->indexArrays,
                    data->stimuliNumbers);
    EXPECT_EQ(a[1], b[1]);
    // The upper ends of the axes together make the last node in storage order, and its value has
    // to come back without rounding.
    EXPECT_EQ(b[1], data->dataArrays[1][data->arrayLength - 1]);
}

INSTANTIATE_TEST_SUITE_P(Axes, InterpolateTest, ::testing::Values(1, 2, 3, 4));

TEST(InterpolateGridTest, TwoAxisCellAndFractions) {
    const int32_t axis[3] = {0, 50, 100};
    const int32_t* index[2] = {axis, axis};
    const int32_t counts[2] = {3, 3};
    std::vector<float> nodes(9);
    for (int i = 0; i < 9; ++i)
        nodes[size_t(i)] = float(i * i);
    const float* data[1] = {nodes.data()};
    // 25 lies halfway between 0 and 50. 100 is the last node of its axis, with nothing beyond it
    // to blend in, so the result is 42.5.
    const double point[2] = {25, 100};
    double result = 0;
    InterpolateGrid(2, 1, point, &result, data, index, counts);
    // Nodes (0, 2) and (1, 2) are 6 and 7: 36 and 49.
    EXPECT_EQ(result, (36.0 + 49.0) / 2);
    // A one-node axis takes its node whatever the input.
    const int32_t single[1] = {10};
    const int32_t* one[1] = {single};
    const int32_t oneCount[1] = {1};
    // The inputs lie below, on and above the node at 10. result still holds 42.5 at first, so the
    // 0 of node 0 shows that it was written.
    for (double x : {-5.0, 10.0, 99.0}) {
        InterpolateGrid(1, 1, &x, &result, data, one, oneCount);
        EXPECT_EQ(result, 0.0);
    }
}

TEST_F(GridTest, PointEvaluationWritesTheOutputsAndPollsCancel) {
    test::Handle table(kro_.get());
    MakeGrid(&table.object, {{0, 10, 20}}, 3);
    Table4dData* data = Table4dDataOf(&table.object);
    for (int o = 0; o < 3; ++o)
        for (int i = 0; i < 3; ++i)
            data->dataArrays[o][i] = float(o * 100 + i * 10);
    // The -1 marks what must stay untouched. 15 is halfway between the nodes at 10 and 20, which
    // gives 15, 115 and 215; the last two pointers lie beyond the table's three outputs.
    float out[5] = {-1, -1, -1, -1, -1};
    ASSERT_EQ(CodeOf([&] {
                  EvaluateTable4dPoint(&table.object, 15, 0, 0, 0, &out[0], &out[1], &out[2],
                                       &out[3], &out[4]);
              }),
              0);
    EXPECT_EQ(std::vector<float>(out, out + 5), (std::vector<float>{15, 115, 215, -1, -1}));
    // The one-colour slot writes no more than it is asked for.
    float in[1] = {5};
    float two[3] = {-1, -1, -1};
    ASSERT_EQ(
        CodeOf([&] { EvaluateObjectColor(&table.object, 0, 1, intptr_t(in), 2, intptr_t(two)); }),
        0);
    EXPECT_EQ(std::vector<float>(two, two + 3), (std::vector<float>{5, 105, -1}));
    CancelAfter cancel;
    // No poll is let through, so the first one cancels.
    CancelAfterPolls(&cancel, 0);
    EXPECT_EQ(CodeOf([&] {
                  EvaluateTable4dPoint(&table.object, 20, 0, 0, 0, &out[0], &out[1], &out[2],
                                       &out[3], &out[4]);
              }),
              kKroErrorCancelled);
    EXPECT_EQ(out[0], 20.0f); // written before the poll
    CancelNever();
    // Packed node data are refused.
    test::Handle packed(kro_.get());
    ASSERT_EQ(kro311::Create(*kro_, kTable4dTypeId, &packed.object, kTable4dStimulusDimensionKey, 1,
                             kByteEntriesKey, 1),
              0);
    EXPECT_EQ(CodeOf([&] {
                  EvaluateTable4dPoint(&packed.object, 0, 0, 0, 0, &out[0], &out[1], &out[2],
                                       &out[3], &out[4]);
              }),
              kKroErrorBadArgument);
}

struct WalkLog {
    int64_t calls = 0;
    std::vector<int32_t> first, second, fourth;
};

// Receives index values, not node positions. It stores through five output pointers whatever the
// number of outputs, so the walk has to supply valid memory for the spare ones.
void RecordNode(int32_t i1, int32_t i2, int32_t, int32_t i4, float* o1, float* o2, float* o3,
                float* o4, float* o5, void* user) {
    auto* log = static_cast<WalkLog*>(user);
    ++log->calls;
    log->first.push_back(i1);
    log->second.push_back(i2);
    log->fourth.push_back(i4);
    *o1 = float(i1);
    *o2 = float(i2);
    *o3 = 7;
    *o4 = 8; // scratch: the table has three outputs
    *o5 = 9;
}

TEST_F(GridTest, WalkVisitsEveryNodeWithItsIndexValues) {
    std::vector<int32_t> axis(17);
    // The nodes are 0, 16 and so on up to 240, then 255 in place of 256, so the last interval is
    // only 15 wide.
    for (int i = 0; i < 17; ++i)
        axis[size_t(i)] = i * 16 - (i == 16 ? 1 : 0);
    test::Handle table(kro_.get());
    MakeGrid(&table.object, {axis, axis, axis}, 3);
    WalkLog log;
    ASSERT_EQ(CodeOf([&] { WalkTable4dGrid(&table.object, RecordNode, &log); }), 0);
    // 17 * 17 * 17 nodes. Call 17, counted from 0, is the first with axis 1 moved on, so its
    // second value is 16.
    EXPECT_EQ(log.calls, 4913);
    EXPECT_EQ(log.first[1], 16);
    EXPECT_EQ(log.first[16], 255);
    EXPECT_EQ(log.second[17], 16);
    EXPECT_EQ(log.fourth[4912], 0);
    const Table4dData* data = Table4dDataOf(&table.object);
    EXPECT_EQ(data->dataArrays[0][16], 255.0f);
    EXPECT_EQ(data->dataArrays[1][17 * 3], 48.0f);
    EXPECT_EQ(data->dataArrays[2][4912], 7.0f);
    // A cancel stops the walk; the nodes visited so far keep their new values.
    for (int o = 0; o < 3; ++o)
        for (int32_t i = 0; i < data->arrayLength; ++i)
            data->dataArrays[o][i] = -1;
    CancelAfter cancel;
    CancelAfterPolls(&cancel, 100);
    WalkLog cut;
    EXPECT_EQ(CodeOf([&] { WalkTable4dGrid(&table.object, RecordNode, &cut); }),
              kKroErrorCancelled);
    CancelNever();
    // The poll comes after a node is stored: 100 polls pass and the one after node 100 cancels.
    // That makes 101 calls, and node 101 keeps its -1.
    EXPECT_EQ(cut.calls, 101);
    EXPECT_EQ(data->dataArrays[2][100], 7.0f);
    EXPECT_EQ(data->dataArrays[2][101], -1.0f);
}

} // namespace
} // namespace kro
