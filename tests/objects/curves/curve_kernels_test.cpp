/*
 * Checks the curve evaluators on small node tables whose expected values follow from simple
 * arithmetic. The spline cases run in two steps: SplineSecondDerivatives fills y2 inside Run,
 * which must return 0, and SplineValueAt then reads y2 with the same x and y. The linear and
 * parametric evaluators take the nodes directly and need no context, so their tests do without the
 * fixture.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "kro311/objects/curves/curve_kernels.h"
#include "tests/objects/object_fixture.h"

namespace kro {
namespace {

using CurveKernelTest = test::ObjectTest;

TEST_F(CurveKernelTest, NaturalSplineThroughThreeNodesClampsOutside) {
    const float x[] = {0, 128, 255};
    const float y[] = {0, 64, 255};
    // The -1 fill lets the zero checks below prove that natural ends are written.
    float y2[3] = {-1, -1, -1};
    ASSERT_EQ(
        Run([&] { SplineSecondDerivatives(context(), x, y, 3, kNaturalEnd, kNaturalEnd, y2); }), 0);
    EXPECT_EQ(y2[0], 0.0f);
    EXPECT_EQ(y2[2], 0.0f);
    // Segment slopes rise from 64 / 128 = 0.5 to 191 / 127, about 1.5, so the curve bends upward
    // at the middle node.
    EXPECT_GT(y2[1], 0.0f);
    const struct {
        float v, expected;
    } cases[] = {{0, 0}, {255, 255}, {-10, 0}, {300, 255}, {128, 64}};
    for (const auto& c : cases)
        EXPECT_EQ(SplineValueAt(x, y, y2, 3, c.v), c.expected) << c.v;
}

// The slope of the spline at an end, from a short difference.
float EndSlopeOf(const float* x, const float* y, const float* y2, int n, bool start) {
    // Both differences step inward, because outside the nodes the spline holds its end value and
    // the quotient would be 0.
    const float h = 0.01f;
    if (start) return (SplineValueAt(x, y, y2, n, x[0] + h) - y[0]) / h;
    return (y[n - 1] - SplineValueAt(x, y, y2, n, x[n - 1] - h)) / h;
}

TEST_F(CurveKernelTest, EndSlopesHoldAtTheEnds) {
    const float x[] = {0, 40, 100, 180, 255};
    const float y[] = {10, 50, 90, 200, 240};
    for (const float slope : {0.0f, 0.5f, 2.0f, -1.0f}) {
        float y2[5];
        // The end slope is twice the start slope, so swapped end arguments would fail for the
        // nonzero slopes.
        ASSERT_EQ(Run([&] { SplineSecondDerivatives(context(), x, y, 5, slope, slope * 2, y2); }),
                  0);
        EXPECT_NEAR(EndSlopeOf(x, y, y2, 5, true), slope, 0.02) << slope;
        EXPECT_NEAR(EndSlopeOf(x, y, y2, 5, false), slope * 2, 0.02) << slope;
    }
}

TEST_F(CurveKernelTest, NaturalMarkerLiesAboveTheThreshold) {
    const float x[] = {0, 1, 3};
    const float y[] = {0, 2, 1};
    float real[3];
    float natural[3];
    ASSERT_EQ(Run([&] {
                  SplineSecondDerivatives(context(), x, y, 3, 9.9e29f, 9.9e29f, real);
                  // The factor gives a slightly larger float: 9.9e29f itself still counts as a
                  // slope, and a value just above it selects the natural end.
                  SplineSecondDerivatives(context(), x, y, 3, 9.9e29f * 1.0000001f,
                                          9.9e29f * 1.0000001f, natural);
              }),
              0);
    EXPECT_NE(real[0], 0.0f);
    EXPECT_EQ(natural[0], 0.0f);
    EXPECT_EQ(natural[2], 0.0f);
}

TEST(CurveKernels, LinearValuesOfThePart) {
    const float y4[] = {0, 10, 20, 30};
    const float x2[] = {0, 100};
    const float y2[] = {0, 50};
    const float close[] = {10, 10.000005f};
    const float closeY[] = {3, 7};
    // With null x the position is the node index: 2.5 gives 25, 7 holds the last value, and -0.5
    // extends the first segment to -5 while -3 holds the first value. With x given, 200
    // extrapolates to 50 x 200 / 100 = 100, but -5 holds 0. Nodes about 5e-6 apart give the lower
    // node's 3, not an interpolated 4.6.
    const struct {
        const float* x;
        const float* y;
        int n;
        float v, expected;
    } cases[] = {
        {nullptr, y4, 4, 2.5f, 25}, {nullptr, y4, 4, 7, 30},
        {nullptr, y4, 4, -3, 0},    {nullptr, y4, 4, -0.5f, -5},
        {x2, y2, 2, 200, 100},      {x2, y2, 2, -5, 0},
        {x2, y2, 2, 30, 15},        {close, closeY, 2, 10.000002f, 3},
    };
    for (const auto& c : cases)
        EXPECT_FLOAT_EQ(LinearValueAt(c.x, c.y, c.n, c.v), c.expected) << c.v;
}

// The held side follows array order, not size: 150 lies before the first node and gives 1, while
// -25 continues the last segment to 4 + 2 x 25 / 50 = 5.
TEST(CurveKernels, DescendingNodesInterpolate) {
    const float x[] = {100, 50, 0};
    const float y[] = {1, 2, 4};
    EXPECT_FLOAT_EQ(LinearValueAt(x, y, 3, 75), 1.5f);
    EXPECT_FLOAT_EQ(LinearValueAt(x, y, 3, 25), 3.0f);
    EXPECT_FLOAT_EQ(LinearValueAt(x, y, 3, 50), 2.0f);
    EXPECT_FLOAT_EQ(LinearValueAt(x, y, 3, 150), 1.0f); // above the first node
    EXPECT_FLOAT_EQ(LinearValueAt(x, y, 3, -25), 5.0f); // extrapolated past the last
}

// Collinear nodes, unevenly spaced: both parametric curves stay on the line, so the result is
// the line's value within the x error the bisection leaves.
TEST(CurveKernels, BSplineAndHermiteReproduceALine) {
    const float x[] = {0, 20, 60, 130, 200, 255};
    float y[6];
    for (int k = 0; k < 6; ++k)
        y[k] = 0.5f * x[k] + 10;
    // Sixteen halvings of [0, n - 1] in parameter; the steepest x change per parameter unit is
    // the widest interval.
    const double tolerance = 0.5 * 5 * 70 * 2 / 65536.0 + 1e-4;
    // The probes stop near 251.6; the tolerance comes to about 0.0054.
    for (float v = 0; v <= 255; v += 3.7f) {
        EXPECT_NEAR(BSplineValueAt(x, y, 6, v), 0.5 * v + 10, tolerance) << v;
        EXPECT_NEAR(HermiteValueAt(x, y, 6, v), 0.5 * v + 10, tolerance) << v;
    }
}

TEST(CurveKernels, ParametricCurvesReachTheEndsOnlyInTheLimit) {
    const float x[] = {0, 100, 255};
    const float y[] = {5, 60, 250};
    EXPECT_NEAR(BSplineValueAt(x, y, 3, 0), 5, 0.05);
    EXPECT_NEAR(HermiteValueAt(x, y, 3, 255), 250, 0.05);
    // A zero central difference gives a finite value.
    const float flatX[] = {0, 0, 0};
    EXPECT_TRUE(std::isfinite(HermiteValueAt(flatX, y, 3, 0)));
}

} // namespace
} // namespace kro
