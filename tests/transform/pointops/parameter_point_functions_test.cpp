/*
 * Checks point functions, most of them with extra parameters, against values worked out by hand or
 * from formulas written out in the tests. Such a function takes four inputs, writes through four
 * output pointers and gets its parameters, if it has any, last. Outputs that a function should
 * leave alone are filled with odd values beforehand, so a stray write shows. Hues are made and
 * read back with the library's own LCh formulas. The last test runs several of these functions in
 * place over the nodes of a small grid, each step starting from the values the one before left.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "kro311/transform/formulas/color_formulas.h"
#include "kro311/transform/pointops/parameter_point_functions.h"
#include "kro311/transform/pointops/point_ops.h"
#include "tests/objects/table4d/grid_fixture.h"

namespace kro {
namespace {

struct Lab {
    float l, a, b;
};

// Works in double and rounds to float at the end, so a hue read back from the result is close to h
// but not exact.
Lab FromLch(double l, double c, double h) {
    double a = 0, b = 0;
    LchToLab(c, h, &a, &b);
    return {float(l), float(a), float(b)};
}

double HueOf(float a, float b) {
    double c = 0, h = 0;
    LabToLch(a, b, &c, &h);
    return h;
}

TEST(ParameterPointFunctionsTest, LightnessRange) {
    float four = -5;
    // With the range 0 to 100, L passes through, except that values under 0.01 become 0: 0.005
    // gives 0, while 0.5 stays.
    for (float l : {0.0f, 0.005f, 0.5f, 20.0f, 73.25f, 100.0f}) {
        float ol = -1, oa = -1, ob = -1;
        PointMapLightnessRange(l, 12, -30, 9, &ol, &oa, &ob, &four, 0, 100);
        EXPECT_NEAR(ol, l < 0.01f ? 0.0f : l, 2e-5) << l;
        EXPECT_EQ(oa, 12.0f);
        EXPECT_EQ(ob, -30.0f);
    }
    EXPECT_EQ(four, -5.0f);
    float ol = 0, oa = 0, ob = 0;
    PointMapLightnessRange(25, 10, 20, 0, &ol, &oa, &ob, &four, 0, 50);
    EXPECT_FLOAT_EQ(oa, 9.0f); // the scale of a and b is at least 0.9
    EXPECT_FLOAT_EQ(ob, 18.0f);
    // Range 20..90: r = 70, t = 0.5, g = 70 (20 x 0.5 + 70) / 8100.
    PointMapLightnessRange(55, 0, 0, 0, &ol, &oa, &ob, &four, 20, 90);
    // t is (55 - 20) / 70 = 0.5 and the exponent 5600 / 8100 = 0.691, so L comes out near 61.9,
    // above the linear 50.
    EXPECT_NEAR(ol, 100 * std::pow(0.5, 70.0 * 80.0 / 8100.0), 1e-4);
}

TEST(ParameterPointFunctionsTest, HueSectorRemap) {
    const struct {
        // From 260 to 300 the expected hues follow 260 + 0.8 (h - 260), above that 360 - 1.2 (360
        // - h): 280 gives 276 and 305 gives 360 - 66 = 294. Hue 300 itself is still on the first
        // line, 292, where the second would give 288.
        double from, to;
    } cases[] = {{280, 276}, {300, 292}, {305, 294}, {350, 348}, {100, 100}, {260, 260}};
    for (const auto& c : cases) {
        const Lab in = FromLch(50, 40, c.from);
        float ol = -7, oa = 0, ob = 0, o4 = -7;
        PointRemapHueSector(in.l, in.a, in.b, 0, &ol, &oa, &ob, &o4);
        EXPECT_NEAR(HueOf(oa, ob), c.to, 1e-3) << c.from;
        EXPECT_NEAR(std::hypot(oa, ob), 40.0, 1e-4);
        EXPECT_EQ(ol, -7.0f); // run in place, L keeps its value
        EXPECT_EQ(o4, -7.0f);
    }
    // Between 300 and 310 the second line takes over below the first one's end: 302 gives 290.4.
    const Lab fold = FromLch(50, 40, 302);
    // The remap therefore can't be undone from the hue alone: 298 on the first line also lands on
    // 290.4.
    float ol = 0, oa = 0, ob = 0, o4 = 0;
    PointRemapHueSector(fold.l, fold.a, fold.b, 0, &ol, &oa, &ob, &o4);
    EXPECT_NEAR(HueOf(oa, ob), 290.4, 1e-3);
}

TEST(ParameterPointFunctionsTest, PercentOfAndToRange) {
    // The result is 100 (v - 10) / (20 - 10), held to 0..100, so 5 and 25 end at the limits.
    const struct { float v, percent; } cases[] = {{5, 0}, {10, 0}, {15, 50}, {20, 100}, {25, 100}};
    float o4 = -3;
    for (const auto& c : cases) {
        float o1 = -1, o2 = -1, o3 = -1;
        PointPercentOfRange(c.v, 7, 8, 9, &o1, &o2, &o3, &o4, 10, 20);
        EXPECT_FLOAT_EQ(o1, c.percent) << c.v;
        EXPECT_EQ(o2, 7.0f);
        EXPECT_EQ(o3, 8.0f);
    }
    float o1 = 0, o2 = 0, o3 = 0;
    PointPercentToRange(50, 7, 8, 9, &o1, &o2, &o3, &o4, 10, 20);
    EXPECT_FLOAT_EQ(o1, 15.0f);
    EXPECT_EQ(o2, 7.0f);
    EXPECT_EQ(o4, -3.0f);
    // The two invert each other inside the range.
    for (float v : {10.0f, 12.5f, 19.0f}) {
        // Outside the range the way back is lost, since 5 and 10 both become 0.
        PointPercentOfRange(v, 0, 0, 0, &o1, &o2, &o3, &o4, 10, 20);
        float back = 0;
        PointPercentToRange(o1, 0, 0, 0, &back, &o2, &o3, &o4, 10, 20);
        EXPECT_NEAR(back, v, 1e-5);
    }
}

TEST(ParameterPointFunctionsTest, ToneCurveLevels) {
    float o4 = -2;
    // Levels 0 and 255 make K and g equal to 1, so the curve must return its input.
    for (float c : {0.0f, 1.0f, 64.0f, 200.0f, 255.0f}) {
        float o1 = -1, o2 = -1, o3 = -1;
        PointToneCurve(c, 255 - c, c / 2, 3, &o1, &o2, &o3, &o4, 0, 255);
        EXPECT_NEAR(o1, c, 1e-4);
        EXPECT_NEAR(o2, 255 - c, 1e-4);
        EXPECT_NEAR(o3, c / 2, 1e-4);
    }
    EXPECT_EQ(o4, -2.0f);
    // With levels: (white - black) v / white + black, held at black; v = 255 (c / 255)^g with
    // g = 255 K / (255 - (1 - c / 255) black), K = 255 / (255 - black).
    float lo = 0, hi = 0, mid = 0;
    PointToneCurve(0, 255, 128, 0, &lo, &hi, &mid, &o4, 20, 240);
    EXPECT_FLOAT_EQ(lo, 20.0f);
    // White comes to 233.75 + 20 = 253.75, above the white level of 240: the result is not held at
    // that end.
    EXPECT_NEAR(hi, 220.0 * 255 / 240 + 20, 1e-4);
    const double k = 255.0 * double(float(255.0 / 235.0));
    const double g = k / (255 - (1 - 128.0 / 255) * 20);
    // For 128, g is about 1.129 and the result about 127.3.
    EXPECT_NEAR(mid, 220 * 255 * std::pow(128.0 / 255, g) / 240 + 20, 1e-3);
    EXPECT_GT(mid, 20.0f);
    EXPECT_LT(mid, 240.0f);
}

TEST(ParameterPointFunctionsTest, ChromaDependentLightness) {
    // Neutral colours: M = 100, so L = 100 x maps to 100 x^g with g = (e - 100x) / 100.
    float ol = 0, oa = -1, ob = -1, o4 = -4;
    PointChromaDependentLightness(50, 0, 0, 0, &ol, &oa, &ob, &o4, 120);
    // Here e = 11.5 x 12.5 = 143.75 and g = 0.9375, so L rises from 50 to about 52.2. The
    // parameter 120 plays no part for a neutral colour.
    const double x = 0.5, e = (7 + 9 * x) * 100 / 8, g = (e - 100 * x) * 100 * 0.0001;
    EXPECT_NEAR(ol, 100 * std::pow(x, g), 1e-4);
    EXPECT_EQ(oa, 0.0f);
    EXPECT_EQ(o4, -4.0f);
    // At full chroma the limit is 200 - p.
    PointChromaDependentLightness(40, 127.5f, 127.5f, 0, &ol, &oa, &ob, &o4, 120);
    // The limit drops to 80, so x is again 0.5 but g is 65 x 80 x 0.0001 = 0.52, which lifts L
    // from 40 to about 69.7.
    const double m = 80, x2 = 40 / m, e2 = (7 + 9 * x2) * m / 8, g2 = (e2 - 100 * x2) * m * 0.0001;
    EXPECT_NEAR(ol, 100 * std::pow(x2, g2), 1e-3);
    EXPECT_EQ(oa, 127.5f);
}

using Table4dPointOpsTest = test::GridTest;

TEST_F(Table4dPointOpsTest, WrappersRunInPlaceOverTheNodes) {
    test::Handle grid(kro_.get());
    // Two axes with two nodes each give four nodes, so each of the three data arrays holds four
    // values.
    MakeGrid(&grid.object, {{0, 255}, {0, 255}}, 3);
    Table4dData* d = Table4dDataOf(&grid.object);
    for (int i = 0; i < 4; ++i) {
        d->dataArrays[0][i] = 10.0f + 5.0f * float(i);
        d->dataArrays[1][i] = 1;
        d->dataArrays[2][i] = 2;
    }
    ASSERT_EQ(
        CodeOf([&] { ApplyPointFunction2ToTable4d(&grid.object, PointPercentOfRange, 10, 20); }),
        0);
    // The nodes held 10, 15, 20 and 25; the last one is cut to 100 percent here, so the way back
    // below returns 20 for it, not 25.
    EXPECT_EQ(std::vector<float>(d->dataArrays[0], d->dataArrays[0] + 4),
              (std::vector<float>{0, 50, 100, 100}));
    ASSERT_EQ(
        CodeOf([&] { ApplyPointFunction2ToTable4d(&grid.object, PointPercentToRange, 10, 20); }),
        0);
    EXPECT_EQ(std::vector<float>(d->dataArrays[0], d->dataArrays[0] + 4),
              (std::vector<float>{10, 15, 20, 20}));
    EXPECT_EQ(d->dataArrays[1][3], 1.0f);
    const Lab purple = FromLch(50, 30, 280);
    d->dataArrays[1][0] = purple.a;
    d->dataArrays[2][0] = purple.b;
    ASSERT_EQ(CodeOf([&] { ApplyPointFunction0ToTable4d(&grid.object, PointRemapHueSector); }), 0);
    EXPECT_NEAR(HueOf(d->dataArrays[1][0], d->dataArrays[2][0]), 276, 1e-3);
    // L still holds the 10 left by the percent round trip, as the hue remap doesn't write it.
    EXPECT_EQ(d->dataArrays[0][0], 10.0f);
    ASSERT_EQ(CodeOf([&] {
                  ApplyPointFunction1ToTable4d(&grid.object, PointChromaDependentLightness, 100);
              }),
              0);
    test::Handle packed(kro_.get());
    ASSERT_EQ(kro311::Create(*kro_, kTable4dTypeId, &packed.object, kTable4dStimulusDimensionKey, 1,
                             kByteEntriesKey, 1),
              0);
    // The appliers refuse a grid with byte entries instead of converting it.
    EXPECT_EQ(CodeOf([&] { ApplyPointFunction0ToTable4d(&packed.object, PointRemapHueSector); }),
              kKroErrorBadArgument);
}

} // namespace
} // namespace kro
