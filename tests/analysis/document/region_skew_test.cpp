// Skew and corners: drawn turned rectangles traced and measured, upright and ragged outlines,
// the angle combination's own cases and the corners near 45 degrees.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "kro311/analysis/document/region_skew.h"
#include "kro311/analysis/scene/scene_stages.h"
#include "tests/analysis/document/document_masks.h"

namespace kro::test {
namespace {

SceneRegion TraceOne(PageMask& mask, uint32_t flags) {
    ImageAnalysisParameters p{};
    p.flags = flags;
    TraceObjectOutlines(nullptr, mask.descriptor(), &p);
    EXPECT_EQ(p.regionCount, 1);
    return p.regions[0];
}

// Turned rectangles: the angle within the three-probe fit's step atan(4 / side) and at most 0.1
// degree for long sides; the corners near the drawn vertices.
TEST(RegionSkew, TurnedRectanglesGiveTheirAngleAndCorners) {
    struct Case {
        double a, b, degrees;
        uint32_t extraFlags;
    };
    const Case cases[] = {{500, 500, 0.5, 0}, {500, 500, -0.5, 0},      {500, 500, 2, 0x20000},
                          {500, 500, -2, 0},  {600, 500, 5, 0},         {500, 500, -5, 0},
                          {500, 500, 10, 0},  {500, 600, -10, 0x20000}, {2400, 2400, -2, 0}};
    for (const Case& c : cases) {
        const double side = std::min(c.a, c.b);
        const double turn = c.degrees * M_PI / 180.0;
        // Room around the turned box, more than the 2.5 % beyond which a box spans the page.
        const int32_t page =
            int32_t(std::max(c.a, c.b) * (std::cos(turn) + std::fabs(std::sin(turn))) * 1.15 + 40);
        const TurnedRectangle shape(page / 2.0, page / 2.0, c.a, c.b, c.degrees);
        PageMask mask(page, page, PageMask::RowFill([&](int32_t y, uint8_t* row) {
                          int32_t x0 = 0, x1 = 0;
                          if (shape.RowSpan(y, page, &x0, &x1))
                              std::fill(row + x0, row + x1 + 1, uint8_t(0));
                      }));
        const SceneRegion r = TraceOne(mask, 0x1 | 0x4 | c.extraFlags);
        const double tolerance = side >= 2400 ? 0.1 : std::atan(4.0 / side) * 180.0 / M_PI;
        EXPECT_NEAR(r.angle, c.degrees, tolerance) << c.a << " " << c.degrees;
        // c0 on the top edge: for a clockwise turn the drawn vertex 0, else vertex 1. An inset
        // box moves the corners in by its 2 pixels.
        const double reach = (c.extraFlags & 0x20000) != 0 ? 6.0 : 4.0;
        const int32_t first = c.degrees > 0 ? 0 : 1;
        for (int32_t k = 0; k < 4; ++k) {
            double vx = 0, vy = 0;
            shape.Vertex((first + k) % 4, &vx, &vy);
            EXPECT_NEAR(r.corners[2 * k], vx, reach) << c.degrees << " corner " << k;
            EXPECT_NEAR(r.corners[2 * k + 1], vy, reach) << c.degrees << " corner " << k;
        }
    }
}

TEST(RegionSkew, UprightAndRaggedOutlinesGiveZero) {
    PageMask upright(
        600, 500, [](int32_t x, int32_t y) { return x >= 100 && x < 400 && y >= 100 && y < 300; });
    const SceneRegion r = TraceOne(upright, 0x1 | 0x4);
    EXPECT_EQ(r.angle, 0.0f);
    const int32_t want[8] = {100, 100, 400, 100, 400, 300, 100, 300};
    for (int32_t k = 0; k < 8; ++k)
        EXPECT_EQ(r.corners[k], want[k]) << k;
    // A saw-toothed outline: no three probes of a side lie on a line.
    PageMask ragged(600, 500, [](int32_t x, int32_t y) {
        const int32_t tooth = 20 + ((x * 7919) % 53) % 40, side = 20 + ((y * 104729) % 59) % 40;
        return x >= 100 + side && x < 480 - side && y >= 80 + tooth && y < 420 - tooth;
    });
    EXPECT_EQ(TraceOne(ragged, 0x1 | 0x4).angle, 0.0f);
}

RegionSides SidesWithAngles(const std::vector<float>& angles) {
    RegionSides sides;
    for (size_t i = 0; i < angles.size() && i < 8; ++i) {
        SideLineFit& fit = sides[i / 2].fits[i % 2];
        fit.valid = true;
        fit.angle = angles[i];
    }
    return sides;
}

TEST(RegionSkew, AngleCombination) {
    struct Case {
        const char* name;
        std::vector<float> angles;
        float want;
    };
    const Case cases[] = {
        {"a cluster within tolerance is 0", {0.2f, 0.1f, 0.2f, 0.15f, 0.1f, 0.2f}, 0.0f},
        {"50 degrees becomes -40", {50, 50, 50, 50, 50, 50, 50, 50}, -40.0f},
        {"neighbouring sides turn by 90", {3, 3, -87, -87, 3, 3, -87, -87}, 3.0f},
        {"no fit", {}, 0.0f},
        {"single fits do not vote", {3, 20}, 0.0f},
    };
    for (const Case& c : cases) {
        SceneRegion region{};
        CombineSkewAngles(region, SidesWithAngles(c.angles), 0.3f);
        EXPECT_NEAR(region.angle, c.want, 1e-4) << c.name;
    }
}

TEST(RegionSkew, CornersNearFortyFiveDegreesStayOnTheBox) {
    for (float angle : {44.9999f, 45.0f, -44.9999f, 44.99f, 30.0f, -30.0f}) {
        SceneRegion region{};
        region.left = 100;
        region.top = 200;
        region.right = 500;
        region.bottom = 560;
        region.angle = angle;
        ComputeRegionCorners(region);
        for (int32_t k = 0; k < 4; ++k) {
            EXPECT_GE(region.corners[2 * k], 100) << angle;
            EXPECT_LE(region.corners[2 * k], 500) << angle;
            EXPECT_GE(region.corners[2 * k + 1], 200) << angle;
            EXPECT_LE(region.corners[2 * k + 1], 560) << angle;
        }
    }
    // A square tilted by 45 degrees has its corners at the middles of the sides.
    SceneRegion square{};
    square.left = 0;
    square.top = 0;
    square.right = 104;
    square.bottom = 104;
    square.angle = 45.0f;
    ComputeRegionCorners(square);
    const int32_t want[8] = {52, 2, 102, 52, 52, 102, 2, 52};
    for (int32_t k = 0; k < 8; ++k)
        EXPECT_EQ(square.corners[k], want[k]) << k;
}

} // namespace
} // namespace kro::test
