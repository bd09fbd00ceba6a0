// Node filling of measured grids of three and four axes on uneven levels: random measured
// subsets are filled to the colour of a multilinear device at every box corner, box counts of
// full and corner-only grids, demotion of a device that is linear along one axis, refusals.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "kro311/cubes/devicemodels/device_model_levels.h"
#include "kro311/cubes/devicemodels/node_filling.h"
#include "tests/cubes/devicemodels/device_model_fixture.h"
#include "tests/cubes/devicemodels/synthetic_printers.h"

namespace kro {
namespace {

using test::CubeEntry;
using test::DeviceModelTest;

// Uneven levels per axis (up to four axes).
const std::vector<std::vector<float>> kLevels = {
    {0, 0.3f, 1}, {0, 0.2f, 0.45f, 1}, {0, 0.6f, 1}, {0, 0.35f, 1}};

// A multilinear device (L* falls strictly along every axis) and one linear along axis 0 only.
void Multilinear(const double* p, double* lab) {
    lab[0] = 9 - 2 * p[0] - 3 * p[1] - 2.5 * p[2] - 1.5 * p[3] + 0.5 * p[0] * p[1] +
             0.3 * p[1] * p[2] + 0.2 * p[0] * p[2] * p[3];
    lab[1] = p[0] - p[1] + 0.5 * p[0] * p[2] - 0.25 * p[3];
    lab[2] = p[2] - 0.3 * p[0] * p[1] * p[2] + 0.1 * p[1] * p[3];
}
void LinearAlongAxis0(const double* p, double* lab) {
    lab[0] = 9 - 2 * p[0] - 3 * p[1] * p[1] - 2.5 * p[2] * p[2] - 1.5 * p[3] * p[3];
    lab[1] = 0.5 * p[0] + p[1] * p[1];
    lab[2] = -0.5 * p[0] + p[2] * p[2];
}

class NodeFillingTest : public DeviceModelTest, public ::testing::WithParamInterface<int32_t> {
  protected:
    // A model whose positions are the levels, and a measured grid holding the device's colour
    // at the nodes the mask picks (every corner always).
    void Build(int32_t axes, void (*device)(const double*, double*), double fraction,
               uint32_t seed) {
        axes_ = axes;
        MakeMaskedModel(&model_, &grid_, kLevels, axes, kDeviceModelLinear, device, fraction, seed);
        ASSERT_FALSE(HasFatalFailure());
        record_ = DeviceModelOf(&model_.object);
        nodes_ = 1;
        for (int32_t a = 0; a < axes; ++a)
            nodes_ *= int64_t(kLevels[size_t(a)].size());
    }
    int32_t Fill() {
        int32_t boxes = -1;
        const int32_t code = CodeOf([&] {
            boxes = axes_ == 3 ? FillMissingNodes3(&grid_.object, *record_, context())
                               : FillMissingNodes(&grid_.object, *record_, context());
        });
        return code == 0 ? boxes : -code;
    }
    int32_t Demote(float tolerance) {
        int32_t demoted = -1;
        EXPECT_EQ(CodeOf([&] {
                      demoted =
                          axes_ == 3
                              ? DemoteLinearNodes3(&grid_.object, *record_, tolerance, context())
                              : DemoteLinearNodes4(&grid_.object, *record_, tolerance, context());
                  }),
                  0);
        return demoted;
    }
    // Every corner of every box against the device's colour.
    void ExpectBoxCornersHold(void (*device)(const double*, double*)) {
        NodeGrid grid{};
        ASSERT_EQ(CodeOf([&] { grid = NodeGridOf(&grid_.object, *record_, context()); }), 0);
        struct Corners {
            const NodeGrid& grid;
            void (*device)(const double*, double*);
            void Span(int32_t, const GridBox&) {}
            void Box(const GridBox& box) {
                for (int32_t corner = 0; corner < (1 << grid.axes); ++corner) {
                    double p[4] = {}, lab[3];
                    int64_t node = 0;
                    for (int32_t a = 0; a < grid.axes; ++a) {
                        const int32_t l = corner & (1 << a) ? box.hi[a] : box.lo[a];
                        p[a] = kLevels[size_t(a)][size_t(l)];
                        node += l * grid.strides[a];
                    }
                    device(p, lab);
                    ASSERT_GE(grid.Status(node), kKnownFrom) << "node " << node;
                    for (int32_t k = 0; k < 3; ++k)
                        EXPECT_NEAR(grid.Value(k, node), lab[k], 2e-6) << "node " << node;
                }
            }
        } corners{grid, device};
        WalkBoxPartition(grid, grid.axes, GridBox{}, corners);
    }

    test::Handle model_{nullptr}, grid_{nullptr};
    DeviceModelRecord* record_ = nullptr;
    int32_t axes_ = 0;
    int64_t nodes_ = 0;
};

TEST_P(NodeFillingTest, RandomMeasuredSubsetsFillEveryBoxCornerWithTheDeviceColour) {
    const int32_t axes = GetParam();
    for (uint32_t seed = 1; seed <= 24; ++seed) {
        SCOPED_TRACE(seed);
        Build(axes, Multilinear, 0.3, seed);
        const int32_t first = Fill();
        ASSERT_GE(first, 1);
        ExpectBoxCornersHold(Multilinear);
        EXPECT_EQ(Fill(), first) << "a second fill changes no count";
        kro_->DestroyObject(&grid_.object);
        kro_->DestroyObject(&model_.object);
    }
}

TEST_P(NodeFillingTest, FullGridsGiveTheirCellsAndCornerGridsOneBox) {
    const int32_t axes = GetParam();
    int32_t cells = 1;
    for (int32_t a = 0; a < axes; ++a)
        cells *= int32_t(kLevels[size_t(a)].size()) - 1;
    Build(axes, Multilinear, 1.0, 7);
    EXPECT_EQ(Fill(), cells);
    for (int64_t n = 0; n < nodes_; ++n)
        EXPECT_EQ(CubeEntry(&grid_.object, 3, n), kNodeMeasured) << "nothing filled";
    kro_->DestroyObject(&grid_.object);
    kro_->DestroyObject(&model_.object);
    Build(axes, Multilinear, 0.0, 7);
    EXPECT_EQ(Fill(), 1);
    ExpectBoxCornersHold(Multilinear);
}

TEST_P(NodeFillingTest, DemotingALinearAxisLeavesFewerBoxes) {
    const int32_t axes = GetParam();
    Build(axes, LinearAlongAxis0, 1.0, 3);
    int32_t cells = 1, across = 1;
    for (int32_t a = 0; a < axes; ++a) {
        cells *= int32_t(kLevels[size_t(a)].size()) - 1;
        if (a > 0) across *= int32_t(kLevels[size_t(a)].size());
    }
    ASSERT_EQ(Fill(), cells);
    // Only the interior level of axis 0 lies on lines the device runs straight along.
    EXPECT_EQ(Demote(0.5f), across);
    EXPECT_EQ(Fill(), cells / 2);
    ExpectBoxCornersHold(LinearAlongAxis0);
    EXPECT_EQ(CodeOf([&] {
                  axes == 3 ? ClearCornerFillMarks3(&grid_.object, context())
                            : ClearCornerFillMarks4(&grid_.object, context());
              }),
              0);
    for (int64_t n = 0; n < nodes_; ++n)
        EXPECT_NE(CubeEntry(&grid_.object, 3, n), kNodeCornerFilled);
}

TEST_P(NodeFillingTest, RefusesAGridWithAnUnmeasuredCorner) {
    Build(GetParam(), Multilinear, 0.5, 11);
    CubeEntry(&grid_.object, 3, nodes_ - 1) = kNodeEmpty;
    EXPECT_EQ(Fill(), -kKroErrorBadArgument);
    EXPECT_EQ(LastCause(), Refusal::kNodeGridCornerUnmeasured) << RefusalName(LastCause());
}

// A device that bends gently along axis 0: each node alone lies near the line between its
// neighbours, but a run of demotions along the line would leave nodes far from the line between
// the nodes that stay. Every demoted node stays within the tolerance of that line.
void BentAlongAxis0(const double* p, double* lab) {
    lab[0] = 9 - 2 * p[0] - 0.32 * p[0] * p[0] - 3 * p[1] - 2.5 * p[2];
    lab[1] = p[0] - p[1];
    lab[2] = p[2] - 0.5 * p[0];
}

TEST_F(NodeFillingTest, DemotedNodesStayNearTheLineBetweenTheNodesKept) {
    const std::vector<std::vector<float>> levels = {test::EvenLevels(9), {0, 1}, {0, 1}};
    axes_ = 3;
    MakeMaskedModel(&model_, &grid_, levels, 3, kDeviceModelLinear, BentAlongAxis0, 1.0, 5);
    ASSERT_FALSE(HasFatalFailure());
    record_ = DeviceModelOf(&model_.object);
    ASSERT_EQ(Fill(), 8);
    // Each node misses the line between its brackets by 0.05 per level it lies from the lower
    // one (in CIELAB units), so three levels go in a run and leave the middle 0.2 from the line.
    constexpr float kTolerance = 0.175f;
    ASSERT_GT(Demote(kTolerance), 0);
    NodeGrid grid{};
    ASSERT_EQ(CodeOf([&] { grid = NodeGridOf(&grid_.object, *record_, context()); }), 0);
    for (int64_t line = 0; line < 4; ++line) {
        const int64_t first = line * grid.strides[1];
        int32_t lb = 0;
        for (int32_t l = 1; l < 9; ++l) {
            if (grid.Status(first + l) < kKnownFrom) continue;
            for (int32_t m = lb + 1; m < l; ++m) {
                const double f = (levels[0][size_t(m)] - levels[0][size_t(lb)]) /
                                 (levels[0][size_t(l)] - levels[0][size_t(lb)]);
                double distance = 0.0;
                for (int32_t k = 0; k < 3; ++k) {
                    const double v0 = grid.Value(k, first + lb);
                    const double miss =
                        grid.Value(k, first + m) - (v0 + (grid.Value(k, first + l) - v0) * f);
                    distance += miss * miss;
                }
                EXPECT_LE(std::sqrt(distance), kTolerance / 10.0 + 1e-6)
                    << "line " << line << " level " << m << " between " << lb << " and " << l;
            }
            lb = l;
        }
    }
}

// A node the caller keeps takes no part: it stays measured and brackets its neighbours. A
// tolerance that is not a number demotes nothing.
TEST_F(NodeFillingTest, KeptNodesStay) {
    Build(3, LinearAlongAxis0, 1.0, 3);
    ASSERT_EQ(Fill(), 12);
    EXPECT_EQ(Demote(std::numeric_limits<float>::quiet_NaN()), 0);
    std::vector<uint8_t> keep(size_t(nodes_), 0);
    keep[1] = 1; // level 1 of axis 0 on the first line
    int32_t demoted = -1;
    ASSERT_EQ(CodeOf([&] {
                  demoted = DemoteLinearNodes3(&grid_.object, *record_, 0.5f, context(), keep);
              }),
              0);
    EXPECT_EQ(CubeEntry(&grid_.object, 3, 1), kNodeMeasured);
    EXPECT_EQ(demoted, 4 * 3 - 1) << "the rest of the interior level of axis 0 goes";
    keep.pop_back();
    EXPECT_EQ(CodeOf([&] { DemoteLinearNodes3(&grid_.object, *record_, 0.5f, context(), keep); }),
              kKroErrorBadArgument);
}

INSTANTIATE_TEST_SUITE_P(Axes, NodeFillingTest, ::testing::Values(3, 4));

} // namespace
} // namespace kro
