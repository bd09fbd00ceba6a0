// Contour geometry: the point-in-contour test against an even-odd test of the drawn polygon,
// nearest points and hue crossings against brute force, and the documented edge values.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "kro311/gamut/boundary/boundary_search_index.h"
#include "kro311/gamut/boundary/contour_geometry.h"
#include "kro311/gamut/boundary/mask_raster.h"
#include "tests/gamut/gamut_fixture.h"

namespace kro {
namespace {

using test::GamutTest;
using Vertex = std::pair<double, double>;

struct OutlineCase {
    const char* name;
    std::vector<Vertex> polygon;
};

// A ring of whole-unit vertices mirrored about the b* axis, walked from its right-hand side: a
// query on the b* axis lies as near to each vertex as to its mirror image, which the walk meets
// runs of segments later, so the nearest point is a tie that only walk order settles.
std::vector<Vertex> MirroredRing() {
    constexpr int32_t kHalf = 60;
    constexpr double kRadius = 45.0;
    std::vector<Vertex> right, ring;
    for (int32_t k = 0; k < kHalf; ++k) {
        const double angle = -M_PI / 2 + M_PI * (k + 0.5) / kHalf;
        right.push_back({std::round(kRadius * std::cos(angle)) + 1.0,
                         std::round(kRadius * std::sin(angle) * 0.8)});
    }
    ring = right;
    for (auto it = right.rbegin(); it != right.rend(); ++it)
        ring.push_back({-it->first, it->second});
    return ring;
}

const OutlineCase kOutlines[] = {
    {"ConvexHexagon", {{30, 0}, {15, 26}, {-15, 26}, {-30, 0}, {-15, -26}, {15, -26}}},
    {"ConcaveC",
     {{-25, -25}, {25, -25}, {25, -12}, {-8, -12}, {-8, 12}, {25, 12}, {25, 25}, {-25, 25}}},
    {"SpikedStar",
     {{0, 40},
      {6, 8},
      {30, 4},
      {8, -4},
      {14, -30},
      {0, -10},
      {-14, -30},
      {-8, -4},
      {-38, 1},
      {-6, 8}}},
    {"MirroredRing", MirroredRing()},
};

bool EvenOdd(const std::vector<Vertex>& polygon, double x, double y) {
    bool inside = false;
    for (size_t i = 0, j = polygon.size() - 1; i < polygon.size(); j = i++) {
        const auto [xi, yi] = polygon[i];
        const auto [xj, yj] = polygon[j];
        if ((yi > y) != (yj > y) && x < (xj - xi) * (y - yi) / (yj - yi) + xi) inside = !inside;
    }
    return inside;
}

double SegmentDistance(double x, double y, Vertex p, Vertex q) {
    const double dx = q.first - p.first, dy = q.second - p.second;
    double t = ((x - p.first) * dx + (y - p.second) * dy) / (dx * dx + dy * dy);
    t = std::clamp(t, 0.0, 1.0);
    return std::hypot(x - p.first - t * dx, y - p.second - t * dy);
}

double DistanceToOutline(const std::vector<Vertex>& polygon, double x, double y) {
    double best = 1e30;
    for (size_t i = 0; i < polygon.size(); ++i)
        best = std::min(best, SegmentDistance(x, y, polygon[i], polygon[(i + 1) % polygon.size()]));
    return best;
}

class OutlineTest : public GamutTest, public ::testing::WithParamInterface<OutlineCase> {
  protected:
    void SetUp() override {
        GamutTest::SetUp();
        ASSERT_EQ(MakeBoundary(&pieces_, 2, kGamutFloatPoints, 1), 0);
        ASSERT_EQ(MakeBoundary(&traced_, 2, kGamutIntegerPoints, 1), 0);
        const auto& polygon = GetParam().polygon;
        ASSERT_EQ(Set(&pieces_, kGamutNewContourKey, 0), 0);
        for (size_t i = 0; i <= polygon.size(); ++i) { // the first vertex again: a closed piece
            const float p[2] = {float(polygon[i % polygon.size()].first),
                                float(polygon[i % polygon.size()].second)};
            ASSERT_EQ(Set(&pieces_, kGamutCurrentContourKey, 0, kGamutContourPointKey, p), 0);
        }
        ASSERT_EQ(CodeOf([&] { BuildGamutBoundaryFromPoints(&pieces_, &traced_, 0.0f); }), 0);
        ASSERT_EQ(GamutBoundaryOf(&traced_)->contourCount, 1);
    }
    void TearDown() override {
        ReleaseObject(&pieces_, pieces_.context);
        ReleaseObject(&traced_, traced_.context);
    }
    kroobject pieces_{}, traced_{};
};

TEST_P(OutlineTest, LocateAgreesWithEvenOdd) {
    const auto& polygon = GetParam().polygon;
    std::mt19937 random(7);
    std::uniform_real_distribution<float> coordinate(-45.0f, 45.0f);
    int32_t inside = 0, tested = 0;
    while (tested < 300) {
        const float q[2] = {coordinate(random), coordinate(random)};
        if (DistanceToOutline(polygon, q[0], q[1]) <= 1.5) continue;
        ++tested;
        const bool expected = EvenOdd(polygon, q[0], q[1]);
        inside += expected ? 1 : 0;
        ASSERT_EQ(LocatePointInContours(&traced_, 0, q, 1, 0), expected ? 1 : 0)
            << "(" << q[0] << ", " << q[1] << ")";
    }
    EXPECT_GT(inside, 15);
    EXPECT_LT(inside, 270);
}

TEST_P(OutlineTest, NearestPointsAndHueCrossingsAgreeWithBruteForce) {
    const auto points = PlanePoints(&traced_, 0);
    const size_t n = points.size();
    std::mt19937 random(11);
    std::uniform_real_distribution<float> coordinate(-50.0f, 50.0f);
    for (int32_t trial = 0; trial < 60; ++trial) {
        const float q[2] = {coordinate(random), coordinate(random)};
        // Brute force over the closed ring: densely sampled distance, exact ray crossings.
        double nearest = 1e30, crossing = 1e30;
        const double hue = std::atan2(double(q[1]), double(q[0]));
        for (size_t i = 0; i < n; ++i) {
            const auto [x0, y0] = points[i];
            const auto [x1, y1] = points[(i + 1) % n];
            for (int32_t s = 0; s <= 100; ++s) {
                const double t = s / 100.0;
                nearest = std::min(
                    nearest, std::hypot(q[0] - (x0 + t * (x1 - x0)), q[1] - (y0 + t * (y1 - y0))));
            }
            // The ray r (cos, sin), r >= 0, against the segment.
            const double c = std::cos(hue), sn = std::sin(hue);
            const double ex = x1 - x0, ey = y1 - y0;
            const double denominator = c * ey - sn * ex;
            if (std::fabs(denominator) < 1e-12) continue;
            const double r = (x0 * ey - y0 * ex) / denominator;
            const double u = (x0 * sn - y0 * c) / denominator;
            if (r >= 0 && u >= -1e-9 && u <= 1 + 1e-9)
                crossing = std::min(crossing, std::fabs(r - std::hypot(q[0], q[1])));
        }
        float found[2] = {1e6f, 1e6f};
        NearestContourPoint(&traced_, 0, q, found, nullptr);
        const float distance = std::hypot(q[0] - found[0], q[1] - found[1]);
        EXPECT_NEAR(distance, nearest, 0.02) << trial;
        // Bounded, the same point when it lies within the bound; nothing written when not.
        float within[2] = {1e6f, 1e6f};
        ASSERT_TRUE(
            NearestContourPointWithin(&traced_, 0, q, distance * 1.001f + 1e-4f, within, nullptr))
            << trial;
        EXPECT_EQ(within[0], found[0]) << trial;
        EXPECT_EQ(within[1], found[1]) << trial;
        float beyond[2] = {1e6f, 1e6f};
        if (distance > 1e-3f) {
            EXPECT_FALSE(
                NearestContourPointWithin(&traced_, 0, q, distance * 0.999f, beyond, nullptr))
                << trial;
            EXPECT_EQ(beyond[0], 1e6f) << trial;
        }
        float onHue[2] = {};
        const int32_t hit = NearestContourPointOnHue(&traced_, 0, q, onHue, nullptr);
        ASSERT_EQ(hit, crossing < 1e29 ? 1 : 0) << trial;
        if (hit == 0) continue;
        EXPECT_NEAR(std::hypot(q[0] - onHue[0], q[1] - onHue[1]), crossing, 0.01) << trial;
        EXPECT_NEAR(std::atan2(onHue[1], onHue[0]), hue, 0.002) << trial;
    }
}

// The searches through a boundary's prepared form (segment arrays, boxes of segment runs read
// nearest first, column locators) answer bit for bit as the walks along its links, for float and
// whole-unit points, queries on, near, inside and far outside the outline, on its points, at the
// origin and off the numbers, equally near two points runs apart, and bounds that take the
// nearest point, pass it over or are zero.
TEST_P(OutlineTest, PreparedSearchesAnswerAsTheWalks) {
    std::vector<std::array<float, 2>> queries = {{0, 0},        {NAN, 0},       {0, NAN},
                                                 {INFINITY, 0}, {0, -INFINITY}, {1e30f, -1e30f}};
    for (const auto& [x, y] : GetParam().polygon)
        queries.push_back({float(x), float(y)});
    std::mt19937 random(5);
    std::uniform_real_distribution<float> coordinate(-60.0f, 60.0f);
    for (int32_t k = 0; k < 400; ++k)
        queries.push_back({coordinate(random), coordinate(random)});
    for (float a = -50; a <= 50; a += 2.5f)
        queries.push_back({a, 0.5f * a});
    // On the mirror axis of the ring, inside and out: ties between a vertex and its image.
    for (float b = -90; b <= 90; b += 1.0f)
        queries.push_back({0.0f, b});
    const float bounds[] = {kNoDistance, 30.0f, 4.0f, 0.5f, 0.0f};
    struct Answers {
        std::vector<float> values;
        std::vector<int32_t> codes;
    };
    const auto ask = [&](const kroobject* boundary) {
        Answers answers;
        for (const auto& q : queries) {
            for (const float within : bounds) {
                float ab[2] = {-7.0f, -7.0f};
                answers.codes.push_back(
                    NearestContourPointWithin(boundary, 0, q.data(), within, ab, nullptr) ? 1 : 0);
                answers.values.insert(answers.values.end(), {ab[0], ab[1]});
            }
            float onHue[2] = {-7.0f, -7.0f};
            answers.codes.push_back(
                NearestContourPointOnHue(boundary, 0, q.data(), onHue, nullptr));
            answers.values.insert(answers.values.end(), {onHue[0], onHue[1]});
            answers.codes.push_back(LocatePointInContours(boundary, 0, q.data(), 7, 5));
            float lab[3] = {50.0f, q[0], q[1]};
            answers.codes.push_back(IsColorInGamut(boundary, lab));
            answers.values.insert(answers.values.end(), {lab[1], lab[2]});
        }
        answers.codes.push_back(FindNeutralContour(boundary, 0));
        return answers;
    };
    for (kroobject* boundary : {&pieces_, &traced_}) {
        const Answers walked = ask(boundary);
        testing::internal::CaptureStdout();
        Answers prepared;
        {
            const PreparedBoundarySearch search(boundary);
            prepared = ask(boundary);
        }
        testing::internal::GetCapturedStdout();
        ASSERT_EQ(prepared.codes, walked.codes);
        ASSERT_EQ(prepared.values.size(), walked.values.size());
        EXPECT_EQ(std::memcmp(prepared.values.data(), walked.values.data(),
                              walked.values.size() * sizeof(float)),
                  0);
    }
}

INSTANTIATE_TEST_SUITE_P(Outlines, OutlineTest, ::testing::ValuesIn(kOutlines),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(HueAngle, DocumentedValues) {
    EXPECT_FLOAT_EQ(HueAngle(0, -1), 4.712389f);
    EXPECT_FLOAT_EQ(HueAngle(-1, 0), 3.141593f);
    EXPECT_FLOAT_EQ(HueAngle(0, 0), 1.570796f);
    EXPECT_FLOAT_EQ(HueAngle(1, 1), 0.7853982f);
    EXPECT_FLOAT_EQ(HueAngleDegrees(0, -1), 4.712389f / 3.141592f * 180.0f);
    EXPECT_FLOAT_EQ(HueSlope(0, 2), 1e10f);
    EXPECT_FLOAT_EQ(HueSlope(0, -2), -1e10f);
    EXPECT_FLOAT_EQ(HueSlopeInt(2, 7), 3.0f);
    EXPECT_FLOAT_EQ(HueAngleInt(2, 7), std::atan(3.0f));
}

TEST(HueLine, DegenerateSegmentMustLieOnTheLineEitherSide) {
    const float q[2] = {1, 1};
    const float hue = HueAngle(1, 1), slope = HueSlope(1, 1);
    float point[2], squared = 0;
    const double below[2] = {100, 99.95}, above[2] = {100, 100.05}, on[2] = {100, 100.0005};
    EXPECT_FALSE(
        IntersectHueLineWithSegment(q, hue, slope, below, below, 2, point, nullptr, &squared));
    EXPECT_FALSE(
        IntersectHueLineWithSegment(q, hue, slope, above, above, 2, point, nullptr, &squared));
    ASSERT_TRUE(IntersectHueLineWithSegment(q, hue, slope, on, on, 2, point, nullptr, &squared));
    EXPECT_FLOAT_EQ(point[0], 100.0f);
}

class LocateEdgeTest : public GamutTest {
  protected:
    void SetUp() override {
        GamutTest::SetUp();
        ASSERT_EQ(MakeBoundary(&b_, 2, kGamutIntegerPoints, 3), 0);
    }
    void TearDown() override { ReleaseObject(&b_, b_.context); }
    int32_t Locate(int32_t contour, float a, float b, int32_t on = 7, int32_t near = 5) {
        const float q[2] = {a, b};
        return LocatePointInContours(&b_, contour, q, on, near);
    }
    kroobject b_{};
};

TEST_F(LocateEdgeTest, OnNearAndStretchDirections) {
    // Contour 0: a stretch above the query running in +x; contour 1 the same in -x.
    AddContour(&b_, {{-2, 3}, {-1, 3}, {0, 3}, {1, 3}, {2, 3}}, false);
    AddContour(&b_, {{2, 3}, {1, 3}, {0, 3}, {-1, 3}, {-2, 3}}, false);
    EXPECT_EQ(Locate(0, 0, 0), 1);
    EXPECT_EQ(Locate(1, 0, 0), 0);
    EXPECT_EQ(Locate(0, 1.2f, 2.6f), 7) << "snapped onto (1, 3)";
    EXPECT_EQ(Locate(1, 0, 2), 5) << "one unit below, outside";
    EXPECT_EQ(Locate(1, 5, 5), 0);
}

TEST_F(LocateEdgeTest, FiveTiedCandidatesReportOnceAndJudgeFour) {
    // The pixel (0, 4) passed five times, straight above the query (0, 0).
    AddContour(&b_,
               {{0, 4}, {1, 5}, {0, 4}, {-1, 5}, {0, 4}, {1, 3}, {0, 4}, {-1, 3}, {0, 4}, {-3, 9}},
               true);
    testing::internal::CaptureStdout();
    const int32_t answer = Locate(0, 0, 0, 1, 0);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, " pos too large \n");
    EXPECT_TRUE(answer == 0 || answer == 1);
}

// The prepared locator answers as the walk does, report included, over every query of a grid
// about each contour (and beyond it, between whole units, and not finite), and MayHold is false
// only where the walk answers 0 whatever the values.
TEST_F(LocateEdgeTest, PreparedLocatorAnswersAsTheWalk) {
    AddContour(&b_, {{-2, 3}, {-1, 3}, {0, 3}, {1, 3}, {2, 3}}, false); // held from below
    AddContour(&b_, {{2, 3}, {1, 3}, {0, 3}, {-1, 3}, {-2, 3}}, false); // not held from below
    AddContour(&b_,
               {{0, 4}, {1, 5}, {0, 4}, {-1, 5}, {0, 4}, {1, 3}, {0, 4}, {-1, 3}, {0, 4}, {-3, 9}},
               true); // five tied candidates
    std::vector<std::pair<int32_t, int32_t>> square;
    for (int32_t i = -6; i < 6; ++i)
        square.emplace_back(-6, i);
    for (int32_t i = -6; i < 6; ++i)
        square.emplace_back(i, 6);
    for (int32_t i = 6; i > -6; --i)
        square.emplace_back(6, i);
    for (int32_t i = 6; i > -6; --i)
        square.emplace_back(i, -6);
    AddContour(&b_, square, true);
    AddContour(&b_, {{3, 3}, {4, 9}, {3, 3}, {9, 4}}, true); // a spike
    AddContour(&b_, {}, true);                               // no points
    const int32_t contours = GamutBoundaryOf(&b_)->contourCount;
    std::vector<float> values;
    for (float v = -12.0f; v <= 12.0f; v += 0.25f)
        values.push_back(v);
    const float far[] = {-1e30f, 1e30f, 0.5f, -0.5f, 1.499f, 1.5f};
    values.insert(values.end(), std::begin(far), std::end(far));
    const float odd[][2] = {{NAN, 0}, {0, NAN}, {0, -INFINITY}, {INFINITY, 0}, {0, INFINITY}};
    for (int32_t c = 0; c < contours; ++c) {
        SCOPED_TRACE(c);
        const ContourLocator locator(&b_, c);
        std::vector<std::array<float, 2>> queries;
        for (float a : values)
            for (float b : values)
                queries.push_back({a, b});
        for (const auto& q : odd)
            queries.push_back({q[0], q[1]});
        // Each sweep's reports together: the same reports in the same order.
        std::vector<int32_t> walked, located;
        testing::internal::CaptureStdout();
        for (const auto& q : queries)
            walked.push_back(LocatePointInContours(&b_, c, q.data(), 7, 5));
        const std::string walkReport = testing::internal::GetCapturedStdout();
        testing::internal::CaptureStdout();
        for (const auto& q : queries)
            located.push_back(locator.Locate(q.data(), 7, 5));
        const std::string report = testing::internal::GetCapturedStdout();
        EXPECT_EQ(report, walkReport);
        for (size_t i = 0; i < queries.size(); ++i) {
            const float* q = queries[i].data();
            ASSERT_EQ(located[i], walked[i]) << q[0] << ", " << q[1];
            if (!locator.MayHold(q)) {
                ASSERT_EQ(walked[i], 0) << q[0] << ", " << q[1];
                ASSERT_EQ(LocatePointInContours(&b_, c, q, 1, 1), 0) << q[0] << ", " << q[1];
            }
        }
    }
    // The reach: far below the square nothing is held, below the stretch run in +x everything.
    const float below[2] = {0, -1000};
    EXPECT_FALSE(ContourLocator(&b_, 3).MayHold(below));
    EXPECT_TRUE(ContourLocator(&b_, 0).MayHold(below));
    EXPECT_EQ(ContourLocator(&b_, 0).Locate(below, 1, 0), 1);
    EXPECT_FALSE(ContourLocator(&b_, 5).MayHold(below));
}

TEST_F(LocateEdgeTest, SliceWithoutNeutralContourCountsAsInGamut) {
    kroobject b{};
    ASSERT_EQ(MakeBoundary(&b, 2, kGamutIntegerPoints, 4), 0);
    const float levels[4] = {0, 30, 60, 100};
    ASSERT_EQ(Set(&b, kGamutSliceLevelsKey, levels), 0);
    AddContour(&b, {{20, 20}, {22, 20}, {22, 22}}, true, 1); // misses the neutral point
    float lab[3] = {30, 50, 50};
    EXPECT_EQ(IsColorInGamut(&b, lab), 1);
    EXPECT_EQ(lab[1], 50.0f);
    EXPECT_EQ(MapIntoGamutNearHue(&b, 0, lab, 10, 2, nullptr), 1);
    EXPECT_EQ(lab[1], 50.0f);
    ReleaseObject(&b, b.context);
}

TEST_F(LocateEdgeTest, GamutTestBySlice) {
    const float levels[3] = {0, 50, 100};
    ASSERT_EQ(Set(&b_, kGamutSliceLevelsKey, levels), 0);
    // Slice 1: an off-centre contour first, then a square around the neutral point.
    AddContour(&b_, {{20, 20}, {22, 20}, {22, 22}}, true, 1);
    std::vector<std::pair<int32_t, int32_t>> square;
    for (int32_t i = -10; i < 10; ++i)
        square.emplace_back(-10, i);
    for (int32_t i = -10; i < 10; ++i)
        square.emplace_back(i, 10);
    for (int32_t i = 10; i > -10; --i)
        square.emplace_back(10, i);
    for (int32_t i = 10; i > -10; --i)
        square.emplace_back(i, -10);
    AddContour(&b_, square, true, 1);
    EXPECT_EQ(FindNeutralContour(&b_, 1), 1);
    EXPECT_EQ(FindNeutralContour(&b_, 2), -1);
    struct Case {
        float lab[3];
        int32_t answer;
        float a, b; // a*, b* afterwards
    };
    const Case cases[] = {
        {{50, 3, -4}, 1, 3, -4}, {{60, 30, 0}, 0, 30, 0}, {{75, 30, 0}, 0, 30, 0},
        {{76, 30, 5}, 1, 0, 0},  {{10, 30, 5}, 1, 0, 0},  {{25, 30, 5}, 1, 0, 0},
    };
    for (const Case& c : cases) {
        float lab[3] = {c.lab[0], c.lab[1], c.lab[2]};
        EXPECT_EQ(IsColorInGamut(&b_, lab), c.answer) << c.lab[0];
        EXPECT_EQ(lab[1], c.a);
        EXPECT_EQ(lab[2], c.b);
    }
    // Mapped near its hue, an outside colour lands on the square; a nearly neutral colour
    // passes the compression unchanged.
    float lab[3] = {50, 30, 3};
    EXPECT_EQ(MapIntoGamutNearHue(&b_, 1, lab, 0, 2, nullptr), 1);
    EXPECT_EQ(Locate(1, lab[1], lab[2], 1, 1), 1);
    EXPECT_NEAR(lab[1], 10, 1e-4);
    float grey[3] = {50, 0.05f, -0.05f};
    EXPECT_EQ(CompressChromaToContour(&b_, &b_, 1, 1, grey, 0.8f, 1.2f, 0, 0, 2, nullptr), 1);
    EXPECT_EQ(grey[1], 0.05f);
    float far[3] = {50, 40, 0};
    EXPECT_EQ(CompressChromaToContour(&b_, &b_, 1, 1, far, 0.8f, 1.2f, 0, 0, 2, nullptr), 1);
    EXPECT_NEAR(far[1], 10, 1e-4);
    int32_t hues[360] = {};
    AddContourHueExtents(&b_, 1, hues);
    EXPECT_EQ(hues[0], 10);
    EXPECT_EQ(hues[45], 14);
}

// The search over every slice from the lightest down, which passes over the slices that cannot
// hold a nearer point, finds what the plain search over every slice finds: on a gamut whose
// slices are squares that grow from a point at either end to their widest at L* 40, for colours
// above, below and within it, near the neutral axis and far from it.
TEST_F(LocateEdgeTest, AllSlicesSearchFindsWhatThePlainSearchFinds) {
    constexpr int32_t kSlices = 11;
    kroobject b{};
    ASSERT_EQ(MakeBoundary(&b, 2, kGamutIntegerPoints, kSlices), 0);
    float levels[kSlices];
    for (int32_t s = 0; s < kSlices; ++s)
        levels[s] = 10.0f * float(s);
    ASSERT_EQ(Set(&b, kGamutSliceLevelsKey, levels), 0);
    for (int32_t s = 1; s + 1 < kSlices; ++s) {
        const int32_t half = 5 * std::min(s, 14 - s) - 2 * (s % 3);
        std::vector<std::pair<int32_t, int32_t>> square;
        for (int32_t i = -half; i < half; ++i)
            square.emplace_back(-half, i);
        for (int32_t i = -half; i < half; ++i)
            square.emplace_back(i, half);
        for (int32_t i = half; i > -half; --i)
            square.emplace_back(half, i);
        for (int32_t i = half; i > -half; --i)
            square.emplace_back(i, -half);
        AddContour(&b, square, true, s);
    }
    // The squares' half sides, in a* and b*, reach out to their corners.
    const std::vector<SliceReach> reaches = SliceReaches(&b);
    ASSERT_EQ(reaches.size(), size_t(kSlices));
    EXPECT_EQ(reaches[0].neutralContour, -1);
    EXPECT_EQ(reaches[0].chroma, 0.0f);
    EXPECT_EQ(reaches[4].neutralContour, FindNeutralContour(&b, 4));
    EXPECT_NEAR(reaches[4].chroma, std::hypot(18.0f, 18.0f), 1e-4f); // half side 5 x 4 - 2 x 1
    // Per hue sector of 5 degrees (one more each side for rounding): the side's middle holds
    // little more than the half side, the corner its diagonal.
    EXPECT_GE(reaches[4].sectorChroma[0], 18.0f);
    EXPECT_LT(reaches[4].sectorChroma[0], 18.0f / std::cos(15.0f * 3.14159265f / 180.0f) + 0.1f);
    EXPECT_NEAR(reaches[4].sectorChroma[9], std::hypot(18.0f, 18.0f), 1e-4f);
    std::mt19937 random(88);
    std::uniform_real_distribution<float> lightness(-10.0f, 110.0f), ab(-80.0f, 80.0f);
    int32_t moved = 0;
    for (int32_t n = 0; n < 400; ++n) {
        const float colour[3] = {n < 20 ? 100.0f : lightness(random), ab(random), ab(random)};
        float plain[3] = {colour[0], colour[1], colour[2]};
        float pruned[3] = {colour[0], colour[1], colour[2]};
        float reached[3] = {colour[0], colour[1], colour[2]};
        const bool found = SearchSlicesNearHue(&b, plain, 1, kSlices - 1, 5.0f, nullptr);
        ASSERT_EQ(SearchAllSlicesNearHue(&b, pruned, 5.0f, nullptr), found) << n;
        ASSERT_EQ(SearchAllSlicesNearHue(&b, reached, 5.0f, nullptr, kNoDistance, reaches), found)
            << n;
        for (int32_t v = 0; v < 3; ++v) {
            EXPECT_EQ(pruned[v], plain[v]) << n << " " << v;
            EXPECT_EQ(reached[v], plain[v]) << n << " " << v;
        }
        moved += found ? 1 : 0;
        if (!found) continue;
        // A bound just beyond the nearest point's distance finds it; one just short of it finds
        // nothing and leaves the colour.
        const float distance = std::sqrt((plain[0] - colour[0]) * (plain[0] - colour[0]) +
                                         (plain[1] - colour[1]) * (plain[1] - colour[1]) +
                                         (plain[2] - colour[2]) * (plain[2] - colour[2]));
        float wide[3] = {colour[0], colour[1], colour[2]};
        ASSERT_TRUE(SearchAllSlicesNearHue(&b, wide, 5.0f, nullptr, distance * 1.01f + 1e-3f));
        for (int32_t v = 0; v < 3; ++v)
            EXPECT_EQ(wide[v], plain[v]) << n << " " << v;
        float narrow[3] = {colour[0], colour[1], colour[2]};
        if (distance > 0.01f) {
            EXPECT_FALSE(SearchAllSlicesNearHue(&b, narrow, 5.0f, nullptr, distance * 0.99f));
            for (int32_t v = 0; v < 3; ++v)
                EXPECT_EQ(narrow[v], colour[v]) << n << " " << v;
        }
    }
    EXPECT_GT(moved, 300);
    ReleaseObject(&b, b.context);
}

} // namespace
} // namespace kro
