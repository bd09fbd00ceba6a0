// Hue tables against brute-force cusp searches over the whole cube surface, the boundary chroma
// against the exact crossing of a polygon, and the blends and mappings built on them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <utility>
#include <vector>

#include "kro311/cubes/devicemodels/dye_model.h"
#include "kro311/gamut/mapping/hue_tables.h"
#include "kro311/transform/formulas/color_formulas.h"
#include "tests/gamut/mapping/mapping_fixture.h"

namespace kro {
namespace {

struct Cusps {
    float lightness[kHueDegrees] = {};
    float chroma[kHueDegrees] = {};
};

// The most chromatic colours of a cube's surface on each whole-degree hue: over the whole
// surface, and over its edges alone.
struct SurfaceCusps {
    Cusps surface;
    Cusps edges;
};

struct LabPoint {
    double l, a, b;
};

// The chord between two neighbouring samples crossed with the ray of every whole degree its hue
// passes on the short way round; each crossing (L* along the chord) enters the degree when it is
// more chromatic than what the degree holds.
void CrossChord(const LabPoint& p, const LabPoint& q, Cusps* cusps) {
    double cp = 0, hp = 0, cq = 0, hq = 0;
    LabToLch(p.a, p.b, &cp, &hp);
    LabToLch(q.a, q.b, &cq, &hq);
    if (cp < 1e-9 || cq < 1e-9) return; // a neutral sample has no hue to pass
    double span = std::fmod(hq - hp + 360.0, 360.0);
    const bool rising = span <= 180.0;
    const LabPoint& low = rising ? p : q;
    const LabPoint& high = rising ? q : p;
    const double lowHue = rising ? hp : hq;
    if (!rising) span = 360.0 - span;
    const double ea = high.a - low.a, eb = high.b - low.b;
    for (double d = std::floor(lowHue) + 1; d <= lowHue + span; d += 1) {
        const double ra = std::cos(d * M_PI / 180.0), rb = std::sin(d * M_PI / 180.0);
        const double denominator = ra * eb - rb * ea;
        if (std::fabs(denominator) < 1e-15) continue;
        const double along = std::clamp((low.a * rb - low.b * ra) / denominator, 0.0, 1.0);
        const double a = low.a + along * ea, b = low.b + along * eb;
        const auto degree = int32_t(d) % kHueDegrees;
        const double chroma = std::hypot(a, b);
        if (chroma > cusps->chroma[degree]) {
            cusps->chroma[degree] = float(chroma);
            cusps->lightness[degree] = float(low.l + along * (high.l - low.l));
        }
    }
}

// A brute-force cusp search independent of the edge walk: the six faces of the unit cube sampled
// in `steps` steps per side, every segment between neighbouring samples crossed with the hue rays
// (the segments along the cube's edges also into `edges`).
SurfaceCusps CuspsOfSurface(int32_t steps,
                            const std::function<void(const float*, double*)>& colour) {
    SurfaceCusps cusps;
    const int32_t side = steps + 1;
    std::vector<LabPoint> face(size_t(side) * size_t(side));
    for (int32_t f = 0; f < 6; ++f) {
        const int32_t fixed = f / 2;
        for (int32_t i = 0; i <= steps; ++i)
            for (int32_t j = 0; j <= steps; ++j) {
                float unit[3];
                unit[fixed] = float(f % 2);
                unit[(fixed + 1) % 3] = float(i) / float(steps);
                unit[(fixed + 2) % 3] = float(j) / float(steps);
                double lab[3];
                colour(unit, lab);
                face[size_t(i * side + j)] = {lab[0], lab[1], lab[2]};
            }
        for (int32_t i = 0; i <= steps; ++i)
            for (int32_t j = 0; j <= steps; ++j) {
                const LabPoint& at = face[size_t(i * side + j)];
                if (j < steps) {
                    const LabPoint& next = face[size_t(i * side + j + 1)];
                    CrossChord(at, next, &cusps.surface);
                    if (i == 0 || i == steps) CrossChord(at, next, &cusps.edges);
                }
                if (i < steps) {
                    const LabPoint& next = face[size_t((i + 1) * side + j)];
                    CrossChord(at, next, &cusps.surface);
                    if (j == 0 || j == steps) CrossChord(at, next, &cusps.edges);
                }
            }
    }
    return cusps;
}

// A table entry agrees with a cusp when its chroma is within 0.5 and its L* within 1.
constexpr double kCuspChroma = 0.5;
constexpr double kCuspLightness = 1.0;

// The degrees at which the table misses the reference.
std::vector<int32_t> DegreesMissed(const Cusps& table, const Cusps& reference) {
    std::vector<int32_t> missed;
    for (int32_t d = 0; d < kHueDegrees; ++d)
        if (!(std::fabs(table.chroma[d] - reference.chroma[d]) <= kCuspChroma &&
              std::fabs(table.lightness[d] - reference.lightness[d]) <= kCuspLightness))
            missed.push_back(d);
    return missed;
}

std::vector<int32_t> DegreeRanges(std::initializer_list<std::pair<int32_t, int32_t>> ranges) {
    std::vector<int32_t> degrees;
    for (const auto& [first, last] : ranges)
        for (int32_t d = first; d <= last; ++d)
            degrees.push_back(d);
    return degrees;
}

void ExpectEveryDegreeReached(const Cusps& cusps) {
    for (int32_t d = 0; d < kHueDegrees; ++d)
        EXPECT_GT(cusps.chroma[d], 0.0f) << "degree " << d;
}

class HueTableTest : public test::MappingTest {};

// The RGB cube's cusps lie on its edges: the table meets the whole surface's at every degree.
TEST_F(HueTableTest, TheRgbCuspsMatchASearchOfTheWholeSurface) {
    Cusps table;
    FillHueTableFromRgbCube(table.lightness, table.chroma);
    const SurfaceCusps reference = CuspsOfSurface(255, [](const float* unit, double* lab) {
        double xyz[3];
        SrgbToXyz(255.0 * unit[0], 255.0 * unit[1], 255.0 * unit[2], 255, 255, 255, &xyz[0],
                  &xyz[1], &xyz[2]);
        XyzToLab(xyz[0], xyz[1], xyz[2], 255, 255, 255, &lab[0], &lab[1], &lab[2]);
    });
    ExpectEveryDegreeReached(reference.surface);
    EXPECT_EQ(DegreesMissed(table, reference.surface), std::vector<int32_t>{});
    EXPECT_EQ(DegreesMissed(table, reference.edges), std::vector<int32_t>{});
}

// The dye medium's cusp lies inside a face at many hues: with a second dye at a partial amount
// the colour is more chromatic, or as chromatic at another lightness, than anywhere on the
// edges (the spectral model itself does so, not only its nine-level grid). The walk follows the
// edges, so there the table holds the edges' cusp and misses the surface's by a bounded amount.
TEST_F(HueTableTest, AModelsCuspsMatchASearchOfTheWholeSurface) {
    test::Handle model(kro_.get());
    ASSERT_EQ(CodeOf([&] { BuildDyeModelTable(library_, &model.object, 0.0f); }), 0);
    Cusps table;
    ASSERT_EQ(
        CodeOf([&] { FillHueTableFromDeviceModel(table.lightness, table.chroma, &model.object); }),
        0);
    const SurfaceCusps reference = CuspsOfSurface(255, [&](const float* unit, double* lab) {
        float out[3] = {};
        EvaluateDeviceModel(&model.object, unit, out);
        for (int32_t k = 0; k < 3; ++k)
            lab[k] = out[k];
    });
    ExpectEveryDegreeReached(reference.surface);
    EXPECT_EQ(DegreesMissed(table, reference.edges), std::vector<int32_t>{});
    const std::vector<int32_t> insideFaces =
        DegreeRanges({{0, 38}, {121, 141}, {238, 241}, {316, 316}, {319, 333}, {336, 359}});
    EXPECT_EQ(DegreesMissed(table, reference.surface), insideFaces);
    // What the edges miss there: up to 3.3 in chroma (never more chroma than the surface) and
    // 8.5 in L*.
    for (int32_t d : insideFaces) {
        EXPECT_LE(table.chroma[d], reference.surface.chroma[d] + kCuspChroma) << d;
        EXPECT_GE(table.chroma[d], reference.surface.chroma[d] - 3.3f) << d;
        EXPECT_NEAR(table.lightness[d], reference.surface.lightness[d], 8.5f) << d;
    }
}

TEST_F(HueTableTest, BoundaryChromaIsTheExactCrossingOfTheContour) {
    kroobject boundary{};
    MakeSlicedBoundary(&boundary, {0, 50, 100}, {0, 20, 0});
    const test::Polygon polygon = test::Hexagon(20);
    for (double hue = 0.25; hue < 360.0; hue += 7.5) {
        const double radians = hue * M_PI / 180.0;
        const float lab[3] = {50, float(10 * std::cos(radians)), float(10 * std::sin(radians))};
        double reference = 0;
        double c = 0, h = 0;
        LabToLch(lab[1], lab[2], &c, &h);
        for (double offset : {-1.0, -0.5, 0.0, 0.5, 1.0})
            reference = std::max(reference, test::RayExit(polygon, h + offset));
        float chroma = -1;
        EXPECT_EQ(BoundaryChromaAtHue(&boundary, lab, &chroma), 1) << hue;
        EXPECT_NEAR(chroma, reference, 1e-3) << hue;
    }
    // Neutral colours, the end slices: no answer.
    struct Case {
        float lab[3];
    };
    for (const Case& c : {Case{{50, 0.05f, -0.05f}}, Case{{10, 5, 5}}, Case{{90, 5, 5}}}) {
        float chroma = -1;
        EXPECT_EQ(BoundaryChromaAtHue(&boundary, c.lab, &chroma), 0);
        EXPECT_EQ(chroma, 0.0f);
    }
    ReleaseObject(&boundary, boundary.context);
}

TEST_F(HueTableTest, SectorsInterpolateAndGapsTakeTheNearestAnchor) {
    const float anchors[12] = {350, 30, 90, 150, 210, 270, 1, 2, 3, 4, 5, 6};
    struct Case {
        float hue, value;
    };
    const Case cases[] = {
        {350, 1}, {10, 1.5f}, {30, 2}, {60, 2.5f}, {270, 6}, {310, 3.5f}, {5, 1.375f},
    };
    for (const Case& c : cases)
        EXPECT_FLOAT_EQ(InterpolateHueSectors(c.hue, anchors), c.value) << c.hue;
    // Sectors run counter-clockwise round the circle, so only anchors that coincide (or are no
    // numbers) leave gaps: the nearest anchor stands there.
    const float gap[12] = {NAN, 60, 120, 180, 240, 300, 1, 2, 3, 4, 5, 6};
    EXPECT_FLOAT_EQ(InterpolateHueSectors(10.0f, gap), 2.0f);
    const float one[12] = {20, 20, 20, 20, 20, 20, 7, 7, 7, 7, 7, 7};
    EXPECT_FLOAT_EQ(InterpolateHueSectors(20.0f, one), 7.0f);
    EXPECT_FLOAT_EQ(InterpolateHueSectors(200.0f, one), 7.0f);
}

TEST_F(HueTableTest, BlendsTakeTablesAtWholeWeightsAndTheBoundaryBetween) {
    kroobject boundary{};
    MakeSlicedBoundary(&boundary, {0, 25, 50, 75, 100}, {0, 10, 20, 30, 0});
    Cusps t0, t1, t2, out;
    std::fill_n(t0.lightness, kHueDegrees, 20.0f);
    std::fill_n(t1.lightness, kHueDegrees, 40.0f);
    std::fill_n(t2.lightness, kHueDegrees, 80.0f);
    std::fill_n(t0.chroma, kHueDegrees, 5.0f);
    std::fill_n(t1.chroma, kHueDegrees, 15.0f);
    std::fill_n(t2.chroma, kHueDegrees, 25.0f);
    for (float weight : {0.0f, 1.0f, 2.0f, 1.5f}) {
        const float anchors[12] = {0,      60,     120,    180,    240,    300,
                                   weight, weight, weight, weight, weight, weight};
        BlendHueTables(t0.lightness, t0.chroma, t1.lightness, t1.chroma, t2.lightness, t2.chroma,
                       out.lightness, out.chroma, anchors, &boundary);
        for (int32_t d : {0, 45, 181}) {
            if (weight == 1.5f) {
                // Halfway between tables 1 and 2, the chroma of the slice at L* 60 on the hue.
                EXPECT_FLOAT_EQ(out.lightness[d], 60.0f);
                EXPECT_NEAR(out.chroma[d], test::RayExit(test::Hexagon(20), d), 0.01) << d;
                continue;
            }
            const Cusps& expected = weight == 0 ? t0 : weight == 1 ? t1 : t2;
            EXPECT_EQ(out.lightness[d], expected.lightness[d]);
            EXPECT_EQ(out.chroma[d], expected.chroma[d]);
        }
    }
    // Pushed out: a cusp inside its slice's contour moves onto it, one outside stays.
    std::fill_n(t0.lightness, kHueDegrees, 50.0f);
    t0.chroma[0] = 10.0f;
    t0.chroma[90] = 60.0f;
    PushHueTableToBoundary(t0.lightness, t0.chroma, out.lightness, out.chroma, &boundary);
    EXPECT_NEAR(out.chroma[0], 60.0f, 0.01f);
    EXPECT_EQ(out.chroma[90], 60.0f);
    EXPECT_EQ(out.lightness[0], 50.0f);
    ReleaseObject(&boundary, boundary.context);
}

TEST_F(HueTableTest, LightnessSearchStopsWhereTheChromaFits) {
    // Slices widen with lightness: chroma 45 on hue 0 fits from the slice of scale 15 (a* 45).
    kroobject boundary{};
    MakeSlicedBoundary(&boundary, {0, 20, 40, 60, 80, 100}, {0, 5, 10, 15, 20, 0});
    Cusps source, destination, out;
    std::fill_n(source.lightness, kHueDegrees, 30.0f);
    std::fill_n(source.chroma, kHueDegrees, 44.0f);
    std::fill_n(destination.lightness, kHueDegrees, 70.0f);
    std::fill_n(destination.chroma, kHueDegrees, 50.0f);
    destination.chroma[90] = 40.0f; // already holds less than the source: taken as it is
    FindHueTableLightnessInGamut(source.lightness, source.chroma, destination.lightness,
                                 destination.chroma, out.lightness, out.chroma, &boundary, 0);
    // L* 51 is the first whole step in the slice of level 60 (a* up to 45), which holds the
    // point; L* 50 still belongs to the slice of level 40.
    EXPECT_EQ(out.lightness[0], 51.0f);
    EXPECT_EQ(out.chroma[0], 44.0f);
    EXPECT_EQ(out.lightness[90], 70.0f);
    EXPECT_EQ(out.chroma[90], 40.0f);
    FindHueTableLightnessInGamut(source.lightness, source.chroma, destination.lightness,
                                 destination.chroma, out.lightness, out.chroma, &boundary, 1);
    EXPECT_EQ(out.lightness[0], 70.0f);
    ReleaseObject(&boundary, boundary.context);
}

TEST_F(HueTableTest, MappingBetweenGamutsKeepsColoursBelowTheKnee) {
    kroobject source{}, destination{};
    MakeSlicedBoundary(&source, {0, 25, 50, 75, 100}, {0, 20, 30, 20, 0});
    MakeSlicedBoundary(&destination, {0, 25, 50, 75, 100}, {0, 15, 20, 15, 0});
    Cusps sourceCusps, destinationCusps;
    std::fill_n(sourceCusps.lightness, kHueDegrees, 50.0f);
    std::fill_n(destinationCusps.lightness, kHueDegrees, 50.0f);
    std::fill_n(sourceCusps.chroma, kHueDegrees, 60.0f);
    const GamutPair gamuts{sourceCusps.lightness, destinationCusps.lightness, 5.0f, 95.0f, &source,
                           &destination};
    const float fractions[3] = {0.8f, 0.0f, 0.0f};
    const float exponents[3] = {1.0f, 1.0f, 1.0f};
    // Chroma 10 on hue 0: well below the knee (0.8 x 60): kept.
    float colour[3] = {50, 10, 0}, target[3] = {0, 10, 0};
    MapColorBetweenGamutsVariant(colour, target, gamuts, fractions, exponents);
    EXPECT_NEAR(target[0], 50.0f, 1e-4);
    EXPECT_NEAR(std::hypot(target[1], target[2]), 10.0f, 1e-3);
    EXPECT_NEAR(target[2], 0.0f, 1e-3);
    // Far outside both: it lands on the destination's boundary chroma of its hue.
    float far[3] = {50, 100, 0}, farTarget[3] = {0, 100, 0};
    MapColorBetweenGamutsVariant(far, farTarget, gamuts, fractions, exponents);
    EXPECT_NEAR(std::hypot(farTarget[1], farTarget[2]), 60.0f, 0.5f);
    // With anchors that rotate every hue by 10 degrees, a colour beyond the source cusp turns.
    const float sourceAnchors[6] = {0, 60, 120, 180, 240, 300};
    const float destinationAnchors[6] = {10, 70, 130, 190, 250, 310};
    std::fill_n(sourceCusps.chroma, kHueDegrees, 5.0f);
    const HueRotation rotation{sourceCusps.chroma, sourceAnchors, destinationAnchors, 6};
    float turned[3] = {50, 10, 0}, turnedTarget[3] = {0, 10, 0};
    MapColorBetweenGamuts(turned, turnedTarget, gamuts, rotation, fractions, exponents);
    double c = 0, h = 0;
    LabToLch(turnedTarget[1], turnedTarget[2], &c, &h);
    EXPECT_NEAR(h, 10.0, 0.5);
    ReleaseObject(&source, source.context);
    ReleaseObject(&destination, destination.context);
}

TEST_F(HueTableTest, AroundTheSliceAnOutsideColourLandsOnTheBoundary) {
    // Three slices: the search window must stop before the last slice, whatever 105 says.
    kroobject boundary{};
    MakeSlicedBoundary(&boundary, {0, 50, 100}, {0, 20, 0});
    float lab[3] = {50, 100, 0};
    MapIntoGamutAroundSlice(&boundary, lab, 20.0f, 5.0f);
    EXPECT_NEAR(lab[1], 60.0f, 0.01f);
    EXPECT_NEAR(lab[2], 0.0f, 0.01f);
    float inside[3] = {50, 10, 10};
    MapIntoGamutAroundSlice(&boundary, inside, 20.0f, 5.0f);
    EXPECT_EQ(inside[1], 10.0f);
    float end[3] = {90, 10, 10};
    MapIntoGamutAroundSlice(&boundary, end, 20.0f, 5.0f);
    EXPECT_EQ(end[1], 0.0f);
    EXPECT_EQ(end[2], 0.0f);
    ReleaseObject(&boundary, boundary.context);
}

// Colours and windows past what a slice count can hold: a huge chroma, range or tolerance maps
// as the widest window that means the same (every slice, the whole circle); a value that is not
// finite is refused and the colour kept.
TEST_F(HueTableTest, AroundTheSliceHugeValuesAreBoundedAndNonFiniteOnesRefused) {
    kroobject boundary{};
    MakeSlicedBoundary(&boundary, {0, 50, 100}, {0, 20, 0});
    struct Call {
        float lab[3];
        float range, tolerance;
    };
    const struct {
        const char* name;
        Call call;
        bool refused;
        Call same; // when not refused: the call it must agree with
    } cases[] = {
        {"huge chroma", {{50, 1e30f, 1e30f}, 20, 5}, false, {{50, 1000, 1000}, 20, 5}},
        {"huge range", {{50, 100, 0}, 1e30f, 5}, false, {{50, 100, 0}, 20, 5}},
        {"huge tolerance", {{50, 100, 10}, 20, 1e30f}, false, {{50, 100, 10}, 20, 360}},
        {"NaN a*", {{50, NAN, 0}, 20, 5}, true, {}},
        {"infinite b*", {{50, 0, INFINITY}, 20, 5}, true, {}},
        {"NaN lightness", {{NAN, 10, 0}, 20, 5}, true, {}},
        {"NaN range", {{50, 100, 0}, NAN, 5}, true, {}},
        {"infinite tolerance", {{50, 100, 0}, 20, -INFINITY}, true, {}},
    };
    auto run = [&](const Call& call, float* lab) {
        std::copy(call.lab, call.lab + 3, lab);
        return CodeOf([&] { MapIntoGamutAroundSlice(&boundary, lab, call.range, call.tolerance); });
    };
    for (const auto& c : cases) {
        float lab[3];
        EXPECT_EQ(run(c.call, lab), c.refused ? kKroErrorBadArgument : 0) << c.name;
        if (c.refused) {
            EXPECT_EQ(std::memcmp(lab, c.call.lab, sizeof lab), 0) << c.name;
            continue;
        }
        float expected[3];
        ASSERT_EQ(run(c.same, expected), 0) << c.name;
        ASSERT_LT(std::hypot(expected[1], expected[2]), 100.0f)
            << c.name; // moved onto the boundary
        for (int32_t k = 0; k < 3; ++k)
            EXPECT_EQ(lab[k], expected[k]) << c.name << " " << k;
    }
    ReleaseObject(&boundary, boundary.context);
}

} // namespace
} // namespace kro
