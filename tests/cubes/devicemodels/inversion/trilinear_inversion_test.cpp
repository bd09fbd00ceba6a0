// The trilinear cell solver and its shell search on Neugebauer-kind models filled from known
// multilinear devices: every interior solution found, boxes without v.w terms solved, Newton's
// polishing of a cell's solution, and the search's start-cell, radius and out-of-gamut edges.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "kro311/cubes/devicemodels/inversion/trilinear_inversion.h"
#include "tests/cubes/devicemodels/cell_records_fixture.h"
#include "tests/cubes/devicemodels/synthetic_printers.h"

namespace kro {
namespace {

using test::Multilinear;

// A device whose cross terms are a fraction of its linear terms, so that it does not fold.
Multilinear GentleDevice(uint32_t seed, double cross, bool withVw = true) {
    // Bit a of a coefficient's index k says that the term contains axis a, so 1, 2 and 4 are the
    // linear terms and 3, 5, 6 and 7 the cross terms. A cross of 0 leaves an affine device; one
    // seed gives the same linear terms whatever cross is.
    Multilinear device = test::RandomDevice(3, false, seed);
    for (auto& channel : device.coef)
        for (int32_t k = 3; k < 8; ++k) {
            // The loop starts at 3 and so also meets k = 4, a linear term, which the bit count
            // keeps at full strength.
            if (__builtin_popcount(uint32_t(k)) > 1) channel[k] *= cross;
            // (k & 6) == 6 holds for 6 and 7, the two terms that contain both the second and the
            // third axis.
            if (!withVw && (k & 6) == 6) channel[k] = 0.0;
        }
    return device;
}

// Each test calls BuildModel before it uses cells_, which describes the records of the latest
// model. Colours exist in two scales here: the cell solvers take tenths, the shell search takes
// the full values that Target returns.
class TrilinearInversionTest : public test::CellRecordsTest {
  protected:
    void BuildModel(const Multilinear& device, std::vector<std::vector<float>> levels) {
        // A test may build several models one after the other.
        for (test::Handle* handle : {&model_, &grid_})
            if (handle->object.typeId != 0) handle->kro->DestroyObject(&handle->object);
        levels_ = std::move(levels);
        Build(3, kDeviceModelNeugebauer, device, 1.0, 5);
        // An ASSERT returns from this helper alone, so a test that must stop after a failed build
        // checks HasFatalFailure itself.
        ASSERT_FALSE(HasFatalFailure());
        cells_ = Cells(&record_->cube, 3, Neugebauer3Record::kEntries);
    }
    // The device works in tenths, hence the factor 10. Tests divide by 10 again for
    // InvertCellTrilinear and PolishCellSolutionTrilinear, and pass the result unchanged to
    // SearchCubeCells.
    std::vector<float> Target(const double* p) const {
        return {float(10.0 * device_(0, p)), float(10.0 * device_(1, p)),
                float(10.0 * device_(2, p))};
    }
    CellTable cells_{};
};

struct BoxCase {
    const char* name;
    double cross;
    bool withVw;
};
// GoogleTest prints a case by its name; its fallback prints the bytes, padding never written.
void PrintTo(const BoxCase& c, std::ostream* os) {
    *os << c.name;
}

class TrilinearBoxes : public TrilinearInversionTest,
                       public ::testing::WithParamInterface<BoxCase> {};

// Solves every record for the colour of a random point and keeps the solution closest to that
// point. Other records may hold further solutions of the same colour, so the test asks that the
// known point is among them, not that it is the sole one.
TEST_P(TrilinearBoxes, EveryInteriorSolutionIsFound) {
    const BoxCase& c = GetParam();
    std::mt19937 random(23);
    for (uint32_t seed = 1; seed <= 3; ++seed) {
        BuildModel(GentleDevice(seed, c.cross, c.withVw), test::kCellLevels);
        ASSERT_FALSE(HasFatalFailure());
        for (int32_t n = 0; n < 20; ++n) {
            const std::vector<double> p = RandomPoint(random);
            const std::vector<float> target = Target(p.data());
            const float t[3] = {target[0] / 10, target[1] / 10, target[2] / 10};
            // If no record gives a solution, both values stay at 1e9 and both expectations below
            // fail.
            double nearest = 1e9, residual = 1e9;
            for (int32_t r = 0; r < cells_.records; ++r) {
                CellSolutions found;
                InvertCellTrilinear(cells_, r, t, &found);
                for (int32_t q = 0; q < found.count; ++q) {
                    double d = 0;
                    for (size_t a = 0; a < 3; ++a)
                        d += std::pow(found.points[q][a] - p[a], 2);
                    if (d < nearest) {
                        nearest = d;
                        // The residual belongs to the nearest solution, not to the smallest
                        // residual met; the factor 10 takes it from tenths to the full scale.
                        residual = 10.0 * found.distances[q];
                    }
                }
            }
            EXPECT_LT(std::sqrt(nearest), 2e-3) << c.name << " seed " << seed << " n " << n;
            EXPECT_LE(residual, 0.01) << c.name;
        }
    }
}

// With a cross of 0.0 just the constant and the linear terms remain. The last case keeps terms 3
// and 5 at 0.3 of their strength and drops 6 and 7.
INSTANTIATE_TEST_SUITE_P(Boxes, TrilinearBoxes,
                         ::testing::Values(BoxCase{"Trilinear", 0.2, true},
                                           BoxCase{"Affine", 0.0, true},
                                           BoxCase{"BilinearWithoutVw", 0.3, false}),
                         [](const ::testing::TestParamInfo<BoxCase>& info) {
                             return info.param.name;
                         });

// Newton's method brings points near the solution of the cell that holds it back onto it (to
// float rounding), and leaves a non-finite start as it was.
TEST_F(TrilinearInversionTest, PolishingReturnsNearbyPointsToTheCellSolution) {
    BuildModel(GentleDevice(3, 0.2), test::kCellLevels);
    ASSERT_FALSE(HasFatalFailure());
    const double p[3] = {0.42, 0.37, 0.81};
    const std::vector<float> target = Target(p);
    const float t[3] = {target[0] / 10, target[1] / 10, target[2] / 10};
    float solved[3] = {-7.0f, -7.0f, -7.0f};
    uint32_t start[3] = {0, 0, 0};
    std::vector<uint32_t> visited(size_t(cells_.records), 0);
    ASSERT_EQ(SearchCubeCells(cells_, target.data(), solved, start, visited), 1);
    // The search leaves the cell that held the solution in start. The index runs fastest along
    // axis 0: on a grid with sides of 4, cell (1, 2, 0) is entry (0 * 4 + 2) * 4 + 1 = 9, which
    // names the record.
    const int32_t record = int32_t(
        cells_
            .index[(int64_t{start[2]} * cells_.sides[1] + start[1]) * cells_.sides[0] + start[0]]);
    // The last offset is zero: a point already on the solution has to stay there.
    constexpr float kOffsets[][3] = {
        {1e-3f, -2e-3f, 5e-4f}, {-0.02f, 0.01f, 0.03f}, {0.0f, 0.0f, -0.05f}, {0, 0, 0}};
    for (const auto& offset : kOffsets) {
        float point[3];
        for (int32_t a = 0; a < 3; ++a)
            point[a] = float(p[a]) + offset[a];
        PolishCellSolutionTrilinear(cells_, record, t, point);
        for (int32_t a = 0; a < 3; ++a)
            EXPECT_NEAR(point[a], p[a], 1e-5) << offset[0] << " " << offset[1] << " " << offset[2];
    }
    // The starts are compared by their own kind below, because a NaN equals nothing, itself
    // included, and would fail EXPECT_EQ even when left alone.
    const float stuck[2][3] = {{std::nanf(""), 0.5f, 0.5f},
                               {std::numeric_limits<float>::infinity(), 0.5f, 0.5f}};
    for (const auto& start : stuck) {
        float point[3] = {start[0], start[1], start[2]};
        PolishCellSolutionTrilinear(cells_, record, t, point);
        if (std::isnan(start[0]))
            EXPECT_TRUE(std::isnan(point[0]));
        else
            EXPECT_EQ(point[0], start[0]);
        EXPECT_EQ(point[1], start[1]);
    }
}

TEST_F(TrilinearInversionTest, TargetOutsideTheColourBoxGivesNoSolution) {
    BuildModel(GentleDevice(2, 0.2), test::kCellLevels);
    const float t[3] = {50.0f, 0.0f, 0.0f};
    CellSolutions found;
    // A stale count of 3 shows that the solver resets the count itself when it finds nothing,
    // rather than relying on a cleared structure.
    found.count = 3;
    for (int32_t r = 0; r < cells_.records; ++r) {
        InvertCellTrilinear(cells_, r, t, &found);
        EXPECT_EQ(found.count, 0);
    }
}

// The shell search on a 4 x 4 x 4 grid: where it starts, what it visits, what it leaves.
struct ShellCase {
    const char* name;
    double point[3];      // device point whose colour is the target; none when outside
    uint32_t start[3];    // the start cell passed in
    int32_t result;       // 1 found inside its cell
    uint32_t endCell[3];  // the start cell afterwards
    int32_t visitedCells; // records solved, -1 for any
};

class ShellSearch : public TrilinearInversionTest,
                    public ::testing::WithParamInterface<ShellCase> {};

TEST_P(ShellSearch, StartCellResultAndVisits) {
    const ShellCase& c = GetParam();
    // Five levels per axis make four boxes per axis, so 64 records, each 0.25 wide. The point
    // (0.3, 0.6, 0.1) therefore lies in cell (1, 2, 0).
    const std::vector<float> even = test::EvenLevels(5);
    BuildModel(GentleDevice(4, 0.2), {even, even, even});
    ASSERT_EQ(cells_.records, 64);
    const bool outside = c.point[0] < 0;
    const std::vector<float> target =
        outside ? std::vector<float>{150.0f, 0.0f, 0.0f} : Target(c.point);
    std::vector<uint32_t> visited(size_t(cells_.records), 0);
    // The value -7 lies outside the device range, so an output that was never written can be told
    // from a solution.
    float out[3] = {-7.0f, -7.0f, -7.0f};
    uint32_t start[3] = {c.start[0], c.start[1], c.start[2]};
    EXPECT_EQ(SearchCubeCells(cells_, target.data(), out, start, visited), c.result);
    for (int32_t a = 0; a < 3; ++a)
        EXPECT_EQ(start[a], c.endCell[a]) << c.name << " axis " << a;
    int32_t solved = 0;
    for (uint32_t v : visited)
        solved += int32_t(v);
    // The far start gives -1 because the number of cells solved on the way depends on the order
    // within the shells.
    if (c.visitedCells >= 0) {
        EXPECT_EQ(solved, c.visitedCells);
    }
    if (outside) {
        EXPECT_EQ(solved, 64); // every record visited once, nothing written
        EXPECT_EQ(out[0], -7.0f);
    } else {
        for (int32_t a = 0; a < 3; ++a)
            EXPECT_NEAR(out[a], c.point[a], 2e-3) << c.name;
    }
}

// The clamped start (70000, 9, 4000000000) becomes (3, 3, 3), the cell that holds 0.9 on each
// axis, so one visit is enough. The last number does not fit a signed 32-bit integer: read as one
// it would be negative and clamp to 0 instead of 3.
INSTANTIATE_TEST_SUITE_P(
    Cases, ShellSearch,
    ::testing::Values(
        ShellCase{"InsideStartCell", {0.3, 0.6, 0.1}, {1, 2, 0}, 1, {1, 2, 0}, 1},
        ShellCase{"FarStart", {0.9, 0.1, 0.6}, {0, 3, 0}, 1, {3, 0, 2}, -1},
        ShellCase{
            "StartOutsideGridIsClamped", {0.9, 0.9, 0.9}, {70000, 9, 4000000000u}, 1, {3, 3, 3}, 1},
        ShellCase{"OutOfGamutLeavesStart", {-1, 0, 0}, {2, 2, 2}, 0, {2, 2, 2}, 64}),
    [](const ::testing::TestParamInfo<ShellCase>& info) { return info.param.name; });

TEST_F(TrilinearInversionTest, CollectedSolutionsAreDeviceValues) {
    BuildModel(GentleDevice(3, 0.2), test::kCellLevels);
    const double p[3] = {0.42, 0.37, 0.81};
    const std::vector<float> target = Target(p);
    std::vector<AxisPoint> solutions;
    // A count of -1 fails the check below if the call returns without setting it.
    int32_t count = -1;
    ASSERT_EQ(CodeOf([&] {
                  count =
                      CollectTrilinearSolutionsForModel(&model_.object, target.data(), &solutions);
              }),
              0);
    ASSERT_GE(count, 1);
    EXPECT_EQ(size_t(count), solutions.size());
    // The list may hold other device points of the same colour, so the known one is looked for at
    // any position.
    bool found = false;
    for (const AxisPoint& s : solutions)
        found = found || (std::fabs(s[0] - p[0]) < 2e-3 && std::fabs(s[1] - p[1]) < 2e-3 &&
                          std::fabs(s[2] - p[2]) < 2e-3);
    EXPECT_TRUE(found);
}

} // namespace
} // namespace kro
