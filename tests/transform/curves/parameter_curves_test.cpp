/*
 * Exercises the tone curves built from bare parameters at three levels: the choice of curve kind,
 * the drawing of points and mapping of samples, and the fixed-point Bezier chain underneath. The
 * fixture helpers wrap the two library calls, check that they succeed and hand back vectors, while
 * the failure test calls the functions directly. Expected values come from closed formulas where
 * there is one. For the Bezier chain they come from a separate long double evaluation, or from the
 * drawn points when mapping is checked. The chain has a fixed order of calls: lay the anchors,
 * build the handles, then ask for points until the walker reports its end.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "kro311/transform/curves/bezier_chain.h"
#include "kro311/transform/curves/curve_kinds.h"
#include "kro311/transform/formulas/tone_functions.h"
#include "tests/objects/library_fixture.h"

namespace kro {
namespace {

class ParameterCurvesTest : public test::LibraryTest {
  protected:
    // Draws a curve over the levels 0..m and returns just the pairs the library reports, so a test
    // can check the count through size().
    std::vector<CurvePoint> Points(uint32_t kind, const std::vector<float>& x,
                                   const std::vector<float>& y, int32_t m, bool sparse = false) {
        // A full curve has one pair per level including 0, hence m + 1. The -1 marks pairs that
        // were never written.
        std::vector<CurvePoint> points(static_cast<size_t>(m) + 1, CurvePoint{-1, -1});
        int32_t count = -1;
        EXPECT_EQ(BuildCurvePoints(library_, kind, int32_t(x.size()), x.data(), y.data(), m,
                                   points.data(), &count, sparse ? 1 : 0),
                  0);
        // A failed call can leave count at -1; without the clamp the cast would turn it into a
        // huge size.
        points.resize(static_cast<size_t>(std::max(count, 0)));
        return points;
    }
    // Maps samples from the scale 0..mi to 0..mo. The output starts at 0xdead so that a sample
    // left unwritten shows up in the comparison.
    std::vector<uint16_t> Map(uint32_t kind, const std::vector<float>& x,
                              const std::vector<float>& y, const std::vector<uint16_t>& in,
                              int32_t mi, int32_t mo) {
        std::vector<uint16_t> out(in.size(), 0xdead);
        EXPECT_EQ(MapSamplesThroughCurve(library_, kind, int32_t(x.size()), x.data(), y.data(),
                                         int32_t(in.size()), in.data(), out.data(), mi, mo),
                  0);
        return out;
    }
};

// The two rules differ when nodes are few: a spline with one node becomes the identity in a LUT
// set but linear for parameters, and a Hermite curve with two nodes stays Hermite only in a LUT
// set.
TEST(CurveKinds, FallbacksOfBothRules) {
    const float x[] = {0, 2.2f, 255};
    // A gamma curve takes its exponent as 1 / x[1], so a zero there gives no usable power and both
    // rules fall back to the identity.
    const float zero[] = {0, 0};
    const struct {
        uint32_t kind;
        int32_t n;
        const float* x;
        uint32_t lut, parameters;
    } cases[] = {
        {kCurveSpline, 2, x, kCurveLinear, kCurveLinear},
        {kCurveSpline, 1, x, kCurveIdentity, kCurveLinear},
        {kCurveBezier, 3, x, kCurveBezier, kCurveBezier},
        {kCurveHermite, 2, x, kCurveHermite, kCurveLinear},
        {kCurveLinear, 1, x, kCurveIdentity, kCurveLinear},
        {kCurveGamma, 1, x, kCurveIdentity, kCurveIdentity},
        {kCurveGamma, 2, zero, kCurveIdentity, kCurveIdentity},
        {kCurveEncoding, 2, x, kCurveEncoding, kCurveEncoding},
        {kCurveHermite, 0, x, kCurveIdentity, kCurveIdentity},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(LutSetCurveKind(c.kind, c.n, c.x), c.lut) << c.kind << " " << c.n;
        EXPECT_EQ(ParameterCurveKind(c.kind, c.n, c.x), c.parameters) << c.kind << " " << c.n;
    }
}

TEST_F(ParameterCurvesTest, PointsOfThePart) {
    const auto linear = Points(kCurveLinear, {0, 255}, {0, 255}, 255);
    ASSERT_EQ(linear.size(), 256u);
    for (int32_t i = 0; i <= 255; ++i)
        EXPECT_EQ(linear[i].y, i);
    const auto spline = Points(kCurveSpline, {64, 128, 192}, {0, 128, 255}, 255, true);
    ASSERT_EQ(spline.size(), 256u); // the sparse flag is not consulted
    // Outside its nodes the spline stays flat: levels below 64 hold the first node's 0 and levels
    // above 192 hold the last node's 255.
    for (int32_t i = 0; i < 64; ++i)
        EXPECT_EQ(spline[i].y, 0);
    for (int32_t i = 193; i <= 255; ++i)
        EXPECT_EQ(spline[i].y, 255);
    EXPECT_EQ(spline[128].y, 128);
    // The identity needs no nodes, so empty vectors, whose data() may be null, are accepted here.
    const auto identity = Points(kCurveIdentity, {}, {}, 1000, true);
    ASSERT_EQ(identity.size(), 2u);
    EXPECT_EQ(identity[1].x, 1000);
    EXPECT_EQ(identity[1].y, 1000);
    // The result is truncated, not rounded. The exponent is widened from the float 2.2f, because a
    // double 2.2 is a slightly different number and could move a level.
    const auto gamma = Points(kCurveGamma, {0, 2.2f}, {0, 0}, 1023);
    for (int32_t i : {0, 1, 100, 512, 1023})
        EXPECT_EQ(gamma[i].y, int32_t(1023 * std::pow(i / 1023.0, 1 / double{2.2f}))) << i;
    const auto sparse = Points(kCurveLinear, {20, 100, 200}, {10, 50, 240}, 255, true);
    // Three nodes plus one pair at each end of the range make five; the end pairs repeat the level
    // of the nearest node, 10 at 0 and 240 at 255.
    ASSERT_EQ(sparse.size(), 5u);
    EXPECT_EQ(sparse[0].x, 0);
    EXPECT_EQ(sparse[0].y, 10);
    EXPECT_EQ(sparse[4].x, 255);
    EXPECT_EQ(sparse[4].y, 240);
    // The Bezier chain: a node at 255 reaches entry 255; every entry is filled, ascending.
    const auto bezier = Points(kCurveBezier, {0, 60, 190, 255}, {0, 100, 170, 255}, 255);
    ASSERT_EQ(bezier.size(), 256u);
    for (int32_t i = 0; i <= 255; ++i) {
        EXPECT_EQ(bezier[i].x, i);
        EXPECT_GE(bezier[i].y, i > 0 ? bezier[i - 1].y : 0) << i;
    }
    EXPECT_GE(bezier[255].y, 254); // the crossing at 255 lies on the chord below the last node
}

TEST_F(ParameterCurvesTest, MappingOfThePart) {
    // One input step is 65535 / 255 = 257 output steps. The sample 300 lies above the input
    // maximum and is held at the top level.
    EXPECT_EQ(Map(kCurveIdentity, {}, {}, {0, 1, 255, 300}, 255, 65535),
              (std::vector<uint16_t>{0, 257, 65535, 65535}));
    const auto spline =
        Map(kCurveSpline, {64, 128, 192}, {16, 128, 255}, {0, 63, 128, 255}, 255, 4095);
    // The result truncates after a small offset, which keeps a quotient just under a whole number
    // from dropping a level. Here 16 * 4095 / 255 is about 256.94 and gives 256.
    EXPECT_EQ(spline[0], uint16_t(16 * 4095 / 255.0 + 0.0001));
    EXPECT_EQ(spline[1], spline[0]);
    EXPECT_EQ(spline[2], uint16_t(128 * 4095 / 255.0 + 0.0001));
    EXPECT_EQ(spline[3], 4095);
    const auto encoding = Map(kCurveEncoding, {0, 2.4f}, {0, 0}, {0, 1000, 65535}, 65535, 255);
    EXPECT_EQ(encoding[2], 255);
    // The encoding curve is applied on the input scale first, and its result is then brought to
    // the output scale and truncated.
    EXPECT_EQ(encoding[1],
              uint16_t(ApplyEncodingCurve(1000, 65535, 1 / double{2.4f}) * 255 / 65535 + 0.001));
    // Kind 7 maps through the walk of the points at the input scale.
    const std::vector<float> x = {0, 80, 200, 255}, y = {0, 120, 180, 255};
    // The points must be drawn with the same maximum as the input samples, 1023, so that a sample
    // can serve directly as an index into them.
    const auto walk = Points(kCurveBezier, x, y, 1023);
    const auto mapped = Map(kCurveBezier, x, y, {0, 100, 511, 1023}, 1023, 65535);
    const std::vector<int32_t> at = {0, 100, 511, 1023};
    for (size_t j = 0; j < at.size(); ++j)
        EXPECT_EQ(mapped[j], int64_t{walk[at[j]].y} * 65535 / 1023) << at[j];
}

TEST_F(ParameterCurvesTest, BadLevelsAndNodesRaise) {
    const float x[] = {0, 255};
    uint16_t in[1] = {0}, out[1] = {0};
    std::vector<CurvePoint> points(3);
    int32_t count = 0;
    EXPECT_EQ(MapSamplesThroughCurve(library_, kCurveLinear, 2, x, x, 1, in, out, 0, 255), 1);
    EXPECT_EQ(LastErrorOfContext(), kKroErrorBadArgument);
    // 65536 is one more than a uint16_t sample can hold.
    EXPECT_EQ(MapSamplesThroughCurve(library_, kCurveLinear, 2, x, x, 1, in, out, 255, 65536), 1);
    EXPECT_EQ(BuildCurvePoints(library_, kCurveLinear, 2, nullptr, x, 2, points.data(), &count, 0),
              1);
    // More sparse pairs than the maximum leaves room for.
    const float many[] = {10, 20, 30, 40};
    // A maximum of 2 leaves room for three pairs, fewer than the four nodes alone.
    EXPECT_EQ(BuildCurvePoints(library_, kCurveLinear, 4, many, many, 2, points.data(), &count, 1),
              1);
    EXPECT_EQ(LastErrorOfContext(), kKroErrorBadArgument);
}

// The chain's curve by Bernstein evaluation in long double, segment by segment.
struct Segment {
    // The first index picks the control point from start to end, the second x (0) or y (1).
    long double p[4][2];
};

long double Bernstein(const Segment& s, int k, long double t) {
    const long double u = 1 - t;
    return u * u * u * s.p[0][k] + 3 * u * u * t * s.p[1][k] + 3 * u * t * t * s.p[2][k] +
           t * t * t * s.p[3][k];
}

// The y of the chain where its x equals `x`.
long double ChainYAt(const std::vector<Segment>& chain, long double x) {
    for (const Segment& s : chain) {
        if (x < s.p[0][0] || x > s.p[3][0]) continue;
        long double lo = 0, hi = 1;
        // Bisection on t needs x to rise along the segment. A hundred halvings go past the
        // precision of long double, so the reference adds no error that matters at the tolerance
        // used.
        for (int i = 0; i < 100; ++i) {
            const long double mid = (lo + hi) / 2;
            (Bernstein(s, 0, mid) < x ? lo : hi) = mid;
        }
        return Bernstein(s, 1, lo);
    }
    return -1;
}

TEST(BezierChain, WalkYieldsEachIntegerOnceNearTheCurve) {
    const int32_t n = 5;
    const int32_t xs[n] = {0, 30 * kBezierOne, 90 * kBezierOne, 170 * kBezierOne, 255 * kBezierOne};
    const int32_t ys[n] = {0, 80 * kBezierOne, 100 * kBezierOne, 230 * kBezierOne,
                           255 * kBezierOne};
    std::vector<int32_t> words(static_cast<size_t>(BezierChainCapacity(n)));
    BezierWalker walker;
    walker.words = words.data();
    LayBezierAnchors(&walker, xs, ys, n);
    // Each of the n anchors takes two words and each gap between them two handles of two words: 2n
    // + 4(n - 1) = 6n - 4, or 26 for five anchors.
    EXPECT_EQ(walker.count, 6 * n - 4);
    BuildBezierHandles(&walker, 255 * kBezierOne);
    // Segments from the lowest x up: start, start's handle, end's handle, end.
    std::vector<Segment> chain;
    // The chain is stored with the highest x first, so reading starts at the end. Each segment
    // spans eight words, but the step is six because neighbours share an anchor: top runs 26, 20,
    // 14, 8 and gives four segments. They are copied before the walk, so the reference does not
    // depend on what the walker does to its words.
    for (int32_t top = walker.count; top >= 8; top -= 6) {
        const int32_t* w = words.data() + top - 8;
        Segment s;
        const int order[4] = {6, 4, 2, 0};
        for (int q = 0; q < 4; ++q)
            for (int k = 0; k < 2; ++k)
                s.p[q][k] = w[order[q] + k];
        chain.push_back(s);
    }
    // The walk starts at x = 1, as the point at 0 is not yielded; after 255 points expected stands
    // at 256.
    int32_t x, y, expected = 1;
    int32_t result;
    while ((result = NextBezierPoint(&walker, &x, &y)) == kBezierPoint) {
        // A skipped or repeated x stops the test here, since every later comparison would be out
        // of step.
        ASSERT_EQ(x, expected * kBezierOne);
        EXPECT_NEAR(y / double(kBezierOne), double(ChainYAt(chain, x) / kBezierOne), 1.0)
            << expected;
        ++expected;
    }
    EXPECT_EQ(result, kBezierExhausted);
    EXPECT_EQ(expected, 256);
    // A capacity too small for the subdivision answers full.
    BezierWalker cramped;
    cramped.words = words.data();
    LayBezierAnchors(&cramped, xs, ys, n);
    // Set after the anchors are laid, because it builds on the count that call leaves. Only six
    // spare words remain.
    cramped.capacity = cramped.count + 6;
    int32_t code = kBezierPoint;
    // The bound of 300 exceeds the 255 points of a full walk, so the loop ends even if the walker
    // never reports a lack of room.
    for (int i = 0; i < 300 && code == kBezierPoint; ++i)
        code = NextBezierPoint(&cramped, &x, &y);
    EXPECT_EQ(code, kBezierFull);
}

TEST(BezierChain, HandlesStayBetweenNeighboursAndInsideTheRange) {
    // A sharp turn pushes the handles past the maximum and the neighbours.
    int32_t outX = 10 * kBezierOne, outY = 0;              // next anchor (lower x)
    int32_t inX = 12 * kBezierOne, inY = 250 * kBezierOne; // previous anchor (higher x)
    // The four pointers carry the neighbouring anchors in and the handles out. The anchor being
    // smoothed is (11, 240) with a maximum of 245, so the incoming y of 250 is already out of
    // range and has to be pulled back.
    SmoothBezierHandles(&outX, &outY, &inX, &inY, 11 * kBezierOne, 240 * kBezierOne,
                        245 * kBezierOne);
    EXPECT_GE(outX, 10 * kBezierOne);
    EXPECT_LE(inX, 12 * kBezierOne);
    for (int32_t handleY : {outY, inY}) {
        EXPECT_GE(handleY, 0);
        EXPECT_LE(handleY, 245 * kBezierOne);
    }
}

} // namespace
} // namespace kro
