// The RGB boundary against the exact cross-section of the linear RGB cube at each level: points
// solved on the cube's faces at the slice's luminance (so within any L* tolerance).
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <vector>

#include "kro311/gamut/boundary/contour_geometry.h"
#include "kro311/gamut/mapping/rgb_boundary.h"
#include "kro311/transform/formulas/color_formulas.h"
#include "tests/gamut/mapping/mapping_fixture.h"

namespace kro {
namespace {

constexpr double kRows[3][3] = {
    {0.4339, 0.3762, 0.1899}, {0.2126, 0.7152, 0.0722}, {0.0176, 0.1093, 0.8731}};

// a*, b* of the cube surface at the luminance of L*, half a unit apart along each face.
std::vector<std::pair<double, double>> CrossSection(double lightness) {
    const double y = lightness <= 8.0 ? lightness / 903.2962963 * 255.0
                                      : std::pow((lightness + 16.0) / 116.0, 3.0) * 255.0;
    std::vector<std::pair<double, double>> points;
    for (int32_t fixed = 0; fixed < 3; ++fixed)
        for (double side : {0.0, 255.0})
            for (int32_t free = 0; free < 3; ++free) {
                if (free == fixed) continue;
                const int32_t solved = 3 - fixed - free;
                for (double v = 0; v <= 255.0; v += 0.5) {
                    double rgb[3];
                    rgb[fixed] = side;
                    rgb[free] = v;
                    rgb[solved] =
                        (y - kRows[1][fixed] * side - kRows[1][free] * v) / kRows[1][solved];
                    if (rgb[solved] < 0 || rgb[solved] > 255.0) continue;
                    double xyz[3];
                    for (int32_t k = 0; k < 3; ++k)
                        xyz[k] = kRows[k][0] * rgb[0] + kRows[k][1] * rgb[1] + kRows[k][2] * rgb[2];
                    double lab[3];
                    XyzToLab(xyz[0], xyz[1], xyz[2], 255, 255, 255, &lab[0], &lab[1], &lab[2]);
                    points.emplace_back(lab[1], lab[2]);
                }
            }
    return points;
}

class RgbBoundaryTest : public test::MappingTest {
  protected:
    // The code BuildRgbGamutBoundary raises for these lightness levels, 0 when it builds.
    int32_t Build(kroobject* boundary, const std::vector<float>& levels) {
        return CodeOf([&] {
            BuildRgbGamutBoundary(library_, boundary, int32_t(levels.size()), levels.data());
        });
    }
};

TEST_F(RgbBoundaryTest, EachSliceOutlinesTheCrossSectionOfTheCube) {
    const std::vector<float> levels = {5, 8, 20, 50, 80, 95};
    test::Handle boundary(kro_.get());
    ASSERT_EQ(Build(&boundary.object, levels), 0);
    const GamutBoundaryRecord* record = GamutBoundaryOf(&boundary.object);
    ASSERT_EQ(record->contourCount, int32_t(levels.size())) << "one contour per level";
    for (int32_t s = 0; s < int32_t(levels.size()); ++s) {
        ASSERT_EQ(PlanePoints(&boundary.object, s).size() > 8, true) << levels[size_t(s)];
        EXPECT_EQ(ContourWordsOf(GamutBoundaryOf(&boundary.object), s, nullptr)[kContourSlice], s);
        const auto samples = CrossSection(levels[size_t(s)]);
        ASSERT_FALSE(samples.empty());
        // Every sample inside the contour or within 1.5 units of it.
        for (const auto& [a, b] : samples) {
            const float q[2] = {float(a), float(b)};
            if (LocatePointInContours(&boundary.object, s, q, 1, 1) != 0) continue;
            float nearest[2] = {};
            NearestContourPoint(&boundary.object, s, q, nearest, nullptr);
            EXPECT_LE(std::hypot(nearest[0] - a, nearest[1] - b), 1.5)
                << "L* " << levels[size_t(s)] << " sample " << a << ", " << b;
        }
        // Every contour point within 1.5 units of a sample (samples kept by their whole unit).
        std::map<std::pair<int32_t, int32_t>, std::vector<std::pair<double, double>>> cells;
        for (const auto& [a, b] : samples)
            cells[{int32_t(std::floor(a)), int32_t(std::floor(b))}].emplace_back(a, b);
        for (const auto& [x, y] : PlanePoints(&boundary.object, s)) {
            double closest = 1e9;
            for (int32_t dx = -2; dx <= 2; ++dx)
                for (int32_t dy = -2; dy <= 2; ++dy) {
                    const auto found = cells.find({x + dx, y + dy});
                    if (found == cells.end()) continue;
                    for (const auto& [a, b] : found->second)
                        closest = std::min(closest, std::hypot(a - x, b - y));
                }
            EXPECT_LE(closest, 1.5) << "L* " << levels[size_t(s)] << " point " << x << ", " << y;
        }
    }
}

TEST_F(RgbBoundaryTest, LevelsAtTheEndsGiveNoContour) {
    const std::vector<float> levels = {-3, 0, 50, 100, 120};
    test::Handle boundary(kro_.get());
    ASSERT_EQ(Build(&boundary.object, levels), 0);
    const GamutBoundaryRecord* record = GamutBoundaryOf(&boundary.object);
    ASSERT_EQ(record->contourCount, 1);
    EXPECT_EQ(ContourWordsOf(GamutBoundaryOf(&boundary.object), 0, nullptr)[kContourSlice], 2);
    // The one slice inside the range holds the neutral point.
    EXPECT_EQ(FindNeutralContour(&boundary.object, 2), 0);
    EXPECT_EQ(CodeOf([&] { BuildRgbGamutBoundary(library_, &boundary.object, 0, nullptr); }),
              kKroErrorBadArgument);
}

// Slices are looked up in order of lightness: levels out of order or not finite would leave
// colours in no slice, so they are refused and the target stays empty.
TEST_F(RgbBoundaryTest, LevelsOutOfOrderOrNotFiniteAreRefused) {
    const std::vector<std::vector<float>> refused = {
        {80, 60, 40}, {20, 60, 40}, {20, NAN, 60}, {NAN}, {20, 40, INFINITY}, {-INFINITY, 50}};
    for (const std::vector<float>& levels : refused) {
        SCOPED_TRACE(::testing::PrintToString(levels));
        test::Handle boundary(kro_.get());
        EXPECT_EQ(Build(&boundary.object, levels), kKroErrorBadArgument);
        EXPECT_EQ(boundary.object.typeId, 0u);
    }
    // Equal neighbours are in order.
    const std::vector<float> equal = {20, 50, 50, 80};
    test::Handle boundary(kro_.get());
    EXPECT_EQ(Build(&boundary.object, equal), 0);
}

} // namespace
} // namespace kro
