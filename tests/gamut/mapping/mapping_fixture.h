// Boundaries for the gamut-mapping tests: a few slices whose inner slices hold one closed
// polygon round the neutral point, and the exact crossing of a hue ray with such a polygon.
#ifndef KRO311_TESTS_GAMUT_MAPPING_MAPPING_FIXTURE_H
#define KRO311_TESTS_GAMUT_MAPPING_MAPPING_FIXTURE_H

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <utility>
#include <vector>

#include "tests/gamut/gamut_fixture.h"

namespace kro::test {

using Polygon = std::vector<std::pair<int32_t, int32_t>>;

// A hexagon round the neutral point, wider along +a*, scaled, as a traced outline: every unit
// step along its edges, clockwise as the tracer runs.
inline Polygon Hexagon(int32_t scale) {
    const Polygon corners = {{3 * scale, 0},  {scale, 2 * scale},   {-scale, 2 * scale},
                             {-2 * scale, 0}, {-scale, -2 * scale}, {scale, -2 * scale}};
    Polygon outline;
    for (size_t i = 0; i < corners.size(); ++i) {
        const auto [x0, y0] = corners[i];
        const auto [x1, y1] = corners[(i + 1) % corners.size()];
        const int32_t steps = std::max(std::abs(x1 - x0), std::abs(y1 - y0));
        for (int32_t k = 0; k < steps; ++k)
            outline.emplace_back(int32_t(std::lround(x0 + double(x1 - x0) * k / steps)),
                                 int32_t(std::lround(y0 + double(y1 - y0) * k / steps)));
    }
    std::reverse(outline.begin(), outline.end());
    return outline;
}

// The distance from the origin at which the ray of hue `degrees` leaves the polygon (0 when it
// does not cross it).
inline double RayExit(const Polygon& polygon, double degrees) {
    const double dx = std::cos(degrees * M_PI / 180.0), dy = std::sin(degrees * M_PI / 180.0);
    double best = 0;
    for (size_t i = 0; i < polygon.size(); ++i) {
        const auto [x0, y0] = polygon[i];
        const auto [x1, y1] = polygon[(i + 1) % polygon.size()];
        const double ex = x1 - x0, ey = y1 - y0;
        const double denominator = dx * ey - dy * ex;
        if (std::fabs(denominator) < 1e-12) continue;
        const double t = (x0 * ey - y0 * ex) / denominator; // along the ray
        const double u = (x0 * dy - y0 * dx) / denominator; // along the edge
        if (t > 0 && u >= 0 && u <= 1) best = std::max(best, t);
    }
    return best;
}

class MappingTest : public GamutTest {
  protected:
    // Slices at the levels; every inner slice holds the polygon of its scale.
    void MakeSlicedBoundary(kroobject* boundary, const std::vector<float>& levels,
                            const std::vector<int32_t>& scales) {
        ASSERT_EQ(MakeBoundary(boundary, 2, kGamutIntegerPoints, int32_t(levels.size())), 0);
        ASSERT_EQ(Set(boundary, kGamutSliceLevelsKey, levels.data()), 0);
        for (size_t s = 1; s + 1 < levels.size(); ++s)
            AddContour(boundary, Hexagon(scales[s]), true, int32_t(s));
    }
};

} // namespace kro::test

#endif
