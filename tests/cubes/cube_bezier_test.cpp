// Kind-8 curves: the control points of a worked example, evaluation against a long-double
// bisection of the Bernstein form, and the direct array path of Bezier-only cubes.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "tests/cubes/cube_fixture.h"

namespace kro {
namespace {

using test::CubeTest;
using test::DataKey;
using test::RangeKey;

// Tests cubic Bezier curves in steps, from the control points to whole cubes. The first test
// computes control points for three points and checks their range and direction. The next builds a
// one-input cube, reads back the control points it holds and compares its results with
// BernsteinAt, which solves the same segment slowly in long double. The last two check which
// function the array slot holds and that evaluation ends when the range has no width.
TEST(CubeBezier, ControlPointsOfTheMiddlePointStayInRangeOnOneLine) {
    const float x[3] = {0, 50, 100}, y[3] = {0, 80, 100};
    float bx[3], by[3], ax[3], ay[3];
    ComputeBezierControlPoints(x, y, bx, by, ax, ay, 3, 0, 100);
    EXPECT_EQ(bx[0], 0.0f);
    EXPECT_EQ(ay[2], 100.0f);
    EXPECT_GE(bx[1], 0.0f);
    EXPECT_LE(ax[1], 100.0f);
    for (float v : {by[1], ay[1]}) {
        EXPECT_GE(v, 0.0f);
        EXPECT_LE(v, 100.0f);
    }
    // (bx, by), (50, 80) and (ax, ay) are collinear.
    const double cross =
        (double(bx[1]) - 50) * (double(ay[1]) - 80) - (double(by[1]) - 80) * (double(ax[1]) - 50);
    // The cross product of the two arms is zero when they point along one line, so the curve
    // passes the middle point without a kink.
    EXPECT_NEAR(cross, 0.0, 1e-3);
}

// y where the segment's Bernstein x reaches v, by bisection on the parameter in long double.
long double BernsteinAt(const long double q[4][2], long double v) {
    // Evaluates one coordinate of the segment at parameter t: c is 0 for x and 1 for y.
    auto at = [&](long double t, int c) {
        const long double s = 1 - t;
        return s * s * s * q[0][c] + 3 * s * s * t * q[1][c] + 3 * s * t * t * q[2][c] +
               t * t * t * q[3][c];
    };
    long double lo = 0, hi = 1;
    // Each pass halves the interval around the parameter whose x is v, which needs x to increase
    // with t. After 200 halvings the interval is far below the precision needed here.
    for (int i = 0; i < 200; ++i) {
        const long double mid = (lo + hi) / 2;
        (at(mid, 0) < v ? lo : hi) = mid;
    }
    return at((lo + hi) / 2, 1);
}

TEST_F(CubeTest, BezierCurveFollowsItsBernsteinForm) {
    const int32_t n = 5;
    // The data is six blocks of n floats: x, y, and then four blocks of control coordinates that
    // start as zero. The reference reads those four back from the cube, so this test covers
    // evaluation and not how the control points are chosen.
    std::vector<float> data(6 * n, 0.0f);
    const float xs[n] = {0.0f, 0.2f, 0.45f, 0.7f, 1.0f};
    const float ys[n] = {0.0f, 0.35f, 0.5f, 0.8f, 1.0f};
    for (int32_t j = 0; j < n; ++j) {
        data[size_t(j)] = xs[j];
        data[size_t(n + j)] = ys[j];
    }
    void* channels[6];
    for (int32_t c = 0; c < 6; ++c)
        channels[c] = data.data() + c * n;
    static float zero = 0, one = 1;
    test::Handle cube(kro_.get());
    ASSERT_EQ(Make(&cube.object, kCubeStimulusDimensionKey, 1, kCubeResponseDimensionKey, 1,
                   kCubeItrcLengthKey, n, kCubeItrcTypeKey, 0x108, RangeKey(0), 1, &zero,
                   RangeKey(1), 1, &one, DataKey(kCubeInputCurves), 6, channels),
              0);
    ASSERT_EQ(Set(&cube.object, kCubeItrcTypeKey, 0x800), 0);
    const CubeData& d = *CubeDataOf(&cube.object);
    auto ch = [&](int32_t block) {
        return static_cast<const float*>(d.stages[kCubeInputCurves].arrays.channelPointers[block]);
    };
    for (int32_t i = 0; i <= 200; ++i) {
        const float v = float(i) / 200.0f;
        int32_t seg = 0;
        // For v = 0.5 the search passes 0.2 and 0.45 and stops before 0.7, giving segment 2. The
        // bound seg + 2 < n keeps v = 1 in the last segment, so seg + 1 remains a valid point.
        while (seg + 2 < n && v >= xs[seg + 1])
            ++seg;
        const long double q[4][2] = {{xs[seg], ys[seg]},
                                     {ch(4)[seg], ch(5)[seg]},
                                     {ch(2)[seg + 1], ch(3)[seg + 1]},
                                     {xs[seg + 1], ys[seg + 1]}};
        const long double expected = BernsteinAt(q, v);
        EXPECT_NEAR(test::EvaluateFloat(&cube.object, {v}, 1)[0], double(expected), 1e-5) << v;
    }
}

TEST_F(CubeTest, BezierOnlyCubeGetsTheDirectArrayPath) {
    // With a response dimension of 0 the slot must be the Bezier function itself; with 1 it must
    // be another. The check compares two truth values, so it fails in either direction.
    for (int32_t response : {0, 1}) {
        test::Handle cube(kro_.get());
        ASSERT_EQ(Make(&cube.object, kCubeStimulusDimensionKey, 1, kCubeResponseDimensionKey,
                       response, kCubeItrcLengthKey, 3, kCubeItrcTypeKey, 0x108),
                  0);
        EXPECT_EQ(cube.object.evaluateBuffers == ApplyBezierCurvesToArrays, response == 0)
            << response;
    }
}

// A zero range cannot hang the halving.
TEST_F(CubeTest, BezierOnAZeroRangeEnds) {
    // Every point is 0.5 and the range runs from 0.5 to 0.5, so there is no width to divide by or
    // to halve. A regression here may show as a test that never ends.
    std::vector<float> data(6 * 3, 0.5f);
    void* channels[6];
    for (int32_t c = 0; c < 6; ++c)
        channels[c] = data.data() + c * 3;
    static float half = 0.5f;
    test::Handle cube(kro_.get());
    ASSERT_EQ(Make(&cube.object, kCubeStimulusDimensionKey, 1, kCubeResponseDimensionKey, 1,
                   kCubeItrcLengthKey, 3, kCubeItrcTypeKey, 0x908, RangeKey(0), 1, &half,
                   RangeKey(1), 1, &half, DataKey(kCubeInputCurves), 6, channels),
              0);
    EXPECT_EQ(test::EvaluateFloat(&cube.object, {0.5f}, 1)[0], 0.5f);
}

} // namespace
} // namespace kro
