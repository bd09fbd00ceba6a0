// Gamut slices of device models of both kinds and channel counts against the exact cut of an
// affine device's hypercube (ink-limited for four linear channels), and the facet boundaries of
// a four-channel model against points sampled on the hypercube's facets.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "kro311/cubes/devicemodels/forward_model.h"
#include "kro311/gamut/boundary/gamut_boundary.h"
#include "kro311/gamut/slices/gamut_slices.h"
#include "tests/gamut/slices/model_slice_fixture.h"

namespace kro {
namespace {

using test::ContourRing;
using test::DeviceColor;
using test::ModelSliceTest;
using test::PlanePoint;
using test::SliceOf;

using test::kModelLightnessRaise;
// A slice area (square units) from which on the one-unit raster's outline keeps within 2 %.
constexpr double kResolvedArea = 1500.0;

struct AffineCase {
    const char* name;
    uint32_t kind;
    int32_t channels;
    int32_t levelsPerAxis;
    float upperTotal; // channel sum limit of the linear kind
};

class AffineSliceTest : public ModelSliceTest, public ::testing::WithParamInterface<AffineCase> {};

// Every traced point within 1.5 of the exact polygon, every vertex of the polygon within 1.5 of
// the traced outline, and the areas within 2 %.
TEST_P(AffineSliceTest, OutlinesTheExactCut) {
    const AffineCase& c = GetParam();
    const DeviceColor device = test::MultilinearPrinter(c.channels, true);
    test::Handle model(nullptr), boundary(kro_.get());
    ASSERT_EQ(BuildModel(&model, c.kind, c.channels, c.levelsPerAxis, device), 0) << LastError();
    std::vector<float> levels = {20, 30, 40, 50, 60, 70, 80, 90, 95};
    const int32_t sliced = c.kind == kDeviceModelNeugebauer ? 8 : 9;
    const float lower[4] = {0, 0, 0, 0}, upper[4] = {1, 1, 1, 1};
    ASSERT_EQ(CodeOf([&] {
                  BuildModelGamutBoundary(library_, &model.object, int32_t(levels.size()),
                                          levels.data(), lower, upper, 0.0f, c.upperTotal,
                                          &boundary.object, 0, 0);
              }),
              0)
        << LastError();
    GamutBoundaryRecord* record = GamutBoundaryOf(&boundary.object);
    ASSERT_EQ(record->sliceCount, int32_t(levels.size()));
    const auto* stored = static_cast<const float*>(record->levels.channelPointers[0]);
    for (size_t k = 0; k < levels.size(); ++k)
        EXPECT_EQ(stored[k], levels[k]);
    for (int32_t k = 0; k < int32_t(levels.size()); ++k) {
        // The level the builder slices: a four-channel Neugebauer model's first is raised.
        const double level =
            levels[size_t(k)] +
            (c.kind == kDeviceModelNeugebauer && c.channels == 4 && k == 0 ? 0.05 : 0.0);
        const std::vector<PlanePoint> exact =
            test::AffineCut(device, c.channels, c.upperTotal, level, kModelLightnessRaise);
        std::vector<PlanePoint> traced;
        double largest = -1;
        for (int32_t i = 0; i < record->contourCount; ++i) {
            if (SliceOf(&boundary.object, i) != k) continue;
            std::vector<PlanePoint> ring = ContourRing(&boundary.object, i);
            if (test::RingArea(ring) > largest) {
                largest = test::RingArea(ring);
                traced = ring;
            }
        }
        const std::string where = std::string(c.name) + " L* " + std::to_string(level);
        if (k >= sliced || exact.size() < 3) {
            EXPECT_TRUE(traced.empty()) << where;
            continue;
        }
        ASSERT_FALSE(traced.empty()) << where;
        double worstPoint = 0, worstVertex = 0;
        for (const PlanePoint& p : traced)
            worstPoint = std::max(worstPoint, test::RingDistance(p, exact));
        for (const PlanePoint& v : exact)
            worstVertex = std::max(worstVertex, test::RingDistance(v, traced));
        EXPECT_LE(worstPoint, 1.5) << where;
        EXPECT_LE(worstVertex, 1.5) << where;
        // The outline runs through the centres of the outermost drawn pixels, half a unit out
        // at most: on a small slice that band is more than 2 % of the area.
        const double area = test::RingArea(exact);
        const double tolerance =
            area >= kResolvedArea ? 0.02 * area : 0.5 * test::RingPerimeter(exact);
        EXPECT_NEAR(test::RingArea(traced), area, tolerance) << where;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, AffineSliceTest,
    ::testing::Values(AffineCase{"Neugebauer3", kDeviceModelNeugebauer, 3, 4, 3.0f},
                      AffineCase{"Neugebauer4", kDeviceModelNeugebauer, 4, 3, 4.0f},
                      AffineCase{"Linear3", kDeviceModelLinear, 3, 4, 3.0f},
                      AffineCase{"Linear4", kDeviceModelLinear, 4, 3, 4.0f},
                      AffineCase{"Linear4InkLimit250", kDeviceModelLinear, 4, 3, 2.5f}),
    [](const auto& info) { return std::string(info.param.name); });

// The facet boundaries at L* 50: points of the facets on a 0.02 grid of two free axes, the
// third solved for the level (the device is multilinear, so L* is linear along it), each inside
// the outline of some facet cell or within 1.5 of one.
TEST_F(ModelSliceTest, FacetBoundariesHoldTheFacetsAtTheLevel) {
    const DeviceColor device = test::MultilinearPrinter(4, false);
    test::Handle model(nullptr);
    ASSERT_EQ(BuildModel(&model, kDeviceModelNeugebauer, 4, 3, device), 0) << LastError();
    std::vector<test::Handle> facets(kCmykFacets, test::Handle(kro_.get()));
    kroobject out[kCmykFacets] = {};
    ASSERT_EQ(CodeOf([&] { BuildCmykGamutBoundary(library_, &model.object, 50.0f, out); }), 0)
        << LastError();
    std::vector<std::vector<PlanePoint>> rings;
    for (int32_t k = 0; k < kCmykFacets; ++k) {
        facets[size_t(k)].object = out[k];
        GamutBoundaryRecord* record = GamutBoundaryOf(&out[k]);
        ASSERT_NE(record, nullptr);
        for (int32_t i = 0; i < record->contourCount; ++i)
            rings.push_back(ContourRing(&out[k], i));
    }
    ASSERT_FALSE(rings.empty());
    constexpr int32_t kSteps = 50; // every 0.02
    const double target = 50.0 - kModelLightnessRaise;
    int32_t taken = 0;
    double worst = 0;
    for (int32_t f = 0; f < kCmykFacets; ++f) {
        const int32_t pinned = f / 2;
        int32_t free[3];
        for (int32_t a = 0, n = 0; a < 4; ++a)
            if (a != pinned) free[n++] = a;
        for (int32_t i = 0; i <= kSteps; ++i)
            for (int32_t j = 0; j <= kSteps; ++j) {
                double d[4] = {}, lab[3], low[3], high[3];
                d[pinned] = f % 2;
                d[free[0]] = i / double(kSteps);
                d[free[1]] = j / double(kSteps);
                d[free[2]] = 0.0;
                device(d, low);
                d[free[2]] = 1.0;
                device(d, high);
                const double z = (target - low[0]) / (high[0] - low[0]);
                if (!(z >= 0.0 && z <= 1.0)) continue;
                d[free[2]] = z;
                device(d, lab);
                ++taken;
                const PlanePoint p{lab[1], lab[2]};
                bool inside = false;
                for (const auto& ring : rings)
                    if ((inside = test::InsideRing(p, ring))) break;
                if (inside) continue;
                double nearest = 1e300;
                for (const auto& ring : rings)
                    nearest = std::min(nearest, test::RingDistance(p, ring));
                worst = std::max(worst, nearest);
            }
    }
    EXPECT_GT(taken, 1000);
    EXPECT_LE(worst, 1.5);
}

} // namespace
} // namespace kro
