// The six-tetrahedra solvers of three-channel linear-kind models: every point of the model found
// again, the corner and diagonal-face edges, the search outside the gamut, the distinct solutions
// and the corner-colour variant.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "kro311/cubes/devicemodels/device_model_levels.h"
#include "kro311/cubes/devicemodels/inversion/tetrahedra_inversion.h"
#include "tests/cubes/devicemodels/cell_records_fixture.h"

namespace kro {
namespace {

class TetrahedraInversionTest : public test::CellRecordsTest {
  protected:
    // A device whose cross terms are small enough that it does not fold.
    virtual test::Multilinear Device() const {
        test::Multilinear device = test::RandomDevice(3, false, 8);
        for (auto& channel : device.coef)
            for (int32_t k = 3; k < 8; ++k)
                if (__builtin_popcount(uint32_t(k)) > 1) channel[k] *= 0.2;
        return device;
    }
    void SetUp() override {
        test::CellRecordsTest::SetUp();
        Build(3, kDeviceModelLinear, Device(), 1.0, 3);
        ASSERT_FALSE(HasFatalFailure());
        cells_ = Cells(&record_->cube, 3, Linear3Record::kEntries);
    }
    // The model's own colour (CIELAB) at device values p.
    std::vector<float> ModelColour(const float* p) {
        float lab[3] = {};
        EXPECT_EQ(CodeOf([&] { EvaluateDeviceModel(&model_.object, p, lab); }), 0);
        return {lab[0], lab[1], lab[2]};
    }
    static bool Near(const AxisPoint& a, const float* b, float tolerance) {
        return std::fabs(a[0] - b[0]) < tolerance && std::fabs(a[1] - b[1]) < tolerance &&
               std::fabs(a[2] - b[2]) < tolerance;
    }
    CellTable cells_{};
};

TEST_F(TetrahedraInversionTest, EveryModelPointIsFoundInItsBox) {
    std::mt19937 random(5);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    for (int32_t n = 0; n < 40; ++n) {
        const float p[3] = {unit(random), unit(random), unit(random)};
        const std::vector<float> target = ModelColour(p);
        const float t[3] = {target[0] / 10, target[1] / 10, target[2] / 10};
        bool found = false;
        for (int32_t r = 0; r < cells_.records; ++r) {
            CellSolutions solutions;
            InvertCellSixTetrahedra(cells_, r, t, &solutions);
            // Single-precision inverse maps of boxes up to 0.8 wide: a few 1e-4.
            for (int32_t q = 0; q < solutions.count; ++q)
                found = found || Near(solutions.points[q], p, 5e-4f);
        }
        EXPECT_TRUE(found) << n << " " << p[0] << " " << p[1] << " " << p[2];
        std::vector<uint32_t> visited(size_t(cells_.records), 0);
        uint32_t start[3] = {0, 0, 0};
        float out[3];
        EXPECT_EQ(SearchCubeCellsTetra(cells_, target.data(), out, start, visited), 1);
        // A folding device may reproduce the colour elsewhere too: the colour is what counts.
        const std::vector<float> again = ModelColour(out);
        for (size_t j = 0; j < 3; ++j)
            EXPECT_NEAR(again[j], target[j], 0.01);
    }
}

TEST_F(TetrahedraInversionTest, CornerZeroIsHeldBySixAndTheDiagonalFaceByTwo) {
    const int32_t record = 0;
    float lower[3];
    for (int32_t a = 0; a < 3; ++a)
        lower[a] = cells_.At(Linear3Record::kPositions + 2 * a, record);
    const float corner[3] = {cells_.At(Linear3Record::kCorners, record),
                             cells_.At(Linear3Record::kCorners + 8, record),
                             cells_.At(Linear3Record::kCorners + 16, record)};
    CellSolutions solutions;
    InvertCellSixTetrahedra(cells_, record, corner, &solutions);
    ASSERT_EQ(solutions.count, 6);
    for (int32_t q = 0; q < 6; ++q)
        EXPECT_TRUE(Near(solutions.points[q], lower, 1e-4f));
    // A point with n_u = n_v > n_w lies in tetrahedra 0 and 2 only.
    float p[3];
    for (int32_t a = 0; a < 3; ++a) {
        const float lo = cells_.At(Linear3Record::kPositions + 2 * a, record);
        const float hi = cells_.At(Linear3Record::kPositions + 2 * a + 1, record);
        p[a] = lo + (a < 2 ? 0.6f : 0.2f) * (hi - lo);
    }
    const std::vector<float> target = ModelColour(p);
    const float t[3] = {target[0] / 10, target[1] / 10, target[2] / 10};
    InvertCellSixTetrahedra(cells_, record, t, &solutions);
    EXPECT_EQ(solutions.count, 2);
}

TEST_F(TetrahedraInversionTest, OutsideTheGamutTheSearchLeavesTheStartCell) {
    const float target[3] = {150.0f, 0.0f, 0.0f};
    std::vector<uint32_t> visited(size_t(cells_.records), 0);
    uint32_t start[3] = {1, 0, 1};
    float out[3] = {-7.0f, -7.0f, -7.0f};
    EXPECT_EQ(SearchCubeCellsTetra(cells_, target, out, start, visited), 0);
    EXPECT_EQ(out[0], -7.0f);
    EXPECT_EQ(start[0], 1u);
    EXPECT_EQ(start[2], 1u);
}

TEST_F(TetrahedraInversionTest, DistinctSolutionsOnASharedFaceCountOnce) {
    // Device value 0.3 on axis 0 is the face between the first two boxes of that axis.
    const float p[3] = {0.3f, 0.5f, 0.2f};
    const std::vector<float> target = ModelColour(p);
    std::vector<AxisPoint> list;
    int32_t total = 0;
    ASSERT_EQ(CodeOf([&] {
                  total = CollectDistinctSolutions(&model_.object, target.data(), &list, 1.0f);
              }),
              0);
    EXPECT_EQ(total, 1);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_TRUE(Near(list[0], p, 1e-4f));
    std::vector<AxisPoint> all;
    ASSERT_EQ(CodeOf([&] { ListTetrahedraSolutionsForModel(&model_.object, target.data(), &all); }),
              0);
    EXPECT_GE(all.size(), 2u); // every tetrahedron of both boxes that holds it
    // The variant for a scaled target keeps what lies in its box's device range.
    const float t[3] = {target[0] / 10, target[1] / 10, target[2] / 10};
    std::vector<AxisPoint> inRange;
    const int32_t kept = CollectTetrahedraSolutions(cells_, *record_, t, &inRange);
    EXPECT_EQ(kept, int32_t(inRange.size()));
    ASSERT_FALSE(inRange.empty());
    for (const AxisPoint& s : inRange)
        EXPECT_TRUE(Near(s, p, 5e-4f));
}

TEST(CornersSixTetrahedraTest, AffineCornersGiveTheirPointAndCoplanarCornersNone) {
    // Corner colours of the affine map colour = (1, 2, 3) + M x over the box 0.2..0.6 per axis.
    const float lower[3] = {0.2f, 0.2f, 0.2f}, upper[3] = {0.6f, 0.6f, 0.6f};
    const float m[3][3] = {{2.0f, 0.5f, 0.1f}, {-0.3f, 1.5f, 0.4f}, {0.2f, -0.6f, 1.8f}};
    float corners[3][8];
    for (int32_t k = 0; k < 8; ++k)
        for (int32_t j = 0; j < 3; ++j) {
            corners[j][k] = float(j + 1);
            for (int32_t a = 0; a < 3; ++a)
                corners[j][k] += m[j][a] * ((k & (1 << a)) != 0 ? upper[a] : lower[a]);
        }
    const float x[3] = {0.5f, 0.3f, 0.45f};
    float t[3];
    for (int32_t j = 0; j < 3; ++j)
        t[j] = float(j + 1) + m[j][0] * x[0] + m[j][1] * x[1] + m[j][2] * x[2];
    CellSolutions solutions;
    InvertCornersSixTetrahedra(t, corners[0], corners[1], corners[2], lower, upper, &solutions);
    ASSERT_EQ(solutions.count, 1);
    for (size_t a = 0; a < 3; ++a)
        EXPECT_NEAR(solutions.points[0][a], x[a], 1e-5);
    // All corners in the plane b = 0: every determinant is zero.
    for (float& b : corners[2])
        b = 0.0f;
    t[2] = 0.0f;
    InvertCornersSixTetrahedra(t, corners[0], corners[1], corners[2], lower, upper, &solutions);
    EXPECT_EQ(solutions.count, 0);
}

// The full random device folds: some colours are reproduced at several device points.
class FoldingTetrahedraTest : public TetrahedraInversionTest {
  protected:
    test::Multilinear Device() const override { return test::RandomDevice(3, false, 8); }
};

TEST_F(FoldingTetrahedraTest, AFullListKeepsTheSmallestSumsSorted) {
    std::mt19937 random(9);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    int32_t folded = 0;
    for (int32_t n = 0; n < 30; ++n) {
        const float p[3] = {unit(random), unit(random), unit(random)};
        const std::vector<float> target = ModelColour(p);
        std::vector<AxisPoint> all, distinct;
        ASSERT_EQ(
            CodeOf([&] { ListTetrahedraSolutionsForModel(&model_.object, target.data(), &all); }),
            0);
        for (const AxisPoint& s : all) {
            bool seen = false;
            for (const AxisPoint& d : distinct)
                seen = seen || Near(d, s.data(), 1e-4f);
            if (!seen) distinct.push_back(s);
        }
        std::stable_sort(distinct.begin(), distinct.end(),
                         [](const AxisPoint& a, const AxisPoint& b) {
                             return a[0] + a[1] + a[2] < b[0] + b[1] + b[2];
                         });
        if (distinct.size() > 2) ++folded;
        for (float capacity : {1.0f, 2.0f}) {
            std::vector<AxisPoint> list;
            int32_t total = 0;
            ASSERT_EQ(CodeOf([&] {
                          total = CollectDistinctSolutions(&model_.object, target.data(), &list,
                                                           capacity);
                      }),
                      0);
            EXPECT_EQ(size_t(total), distinct.size());
            ASSERT_EQ(list.size(), std::min(distinct.size(), size_t(capacity)));
            for (size_t i = 0; i < list.size(); ++i)
                EXPECT_NEAR(list[i][0] + list[i][1] + list[i][2],
                            distinct[i][0] + distinct[i][1] + distinct[i][2], 1e-4);
        }
    }
    EXPECT_GT(folded, 0); // the case that needs the capacity rule was met
}

} // namespace
} // namespace kro
