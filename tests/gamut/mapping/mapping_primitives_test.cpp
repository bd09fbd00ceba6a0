// The per-colour mapping steps: their published edge cases as one table, and the boundary moves
// on a sliced boundary of hexagons.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>

#include "kro311/core/runtime/parameter_values.h"
#include "kro311/core/runtime/separation_rows.h"
#include "kro311/gamut/mapping/mapping_primitives.h"
#include "tests/gamut/mapping/mapping_fixture.h"

namespace kro {
namespace {

class MappingPrimitivesTest : public test::MappingTest {};

float Knee(float x, float k) {
    float y = 0;
    KneeCurve(0, 0, 1, 1, x, &y, k);
    return y;
}

float Lightness(float v) {
    MapLightnessValue(&v, 10, 90, 5, 95, 20, 0, 0, 0.5f, 0, 1, 100, 1);
    return v;
}

double Hue(double h, std::vector<float> source, std::vector<float> destination) {
    MapHueAngle(&h, source.data(), destination.data(), int32_t(source.size()));
    return h;
}

double Chroma(double l, double c, float factor) {
    const float table[12] = {0,      60,     120,    180,    240,    300,
                             factor, factor, factor, factor, factor, factor};
    double lch[3] = {l, c, 45};
    CompressChroma(lch, 20, 50, 100, 60, table);
    return lch[1];
}

TEST_F(MappingPrimitivesTest, EdgeCases) {
    struct Case {
        const char* name;
        std::function<double()> value;
        double expected;
        double tolerance;
    };
    const Case cases[] = {
        {"knee 0.5 is the identity", [] { return Knee(0.37f, 0.5f); }, 0.37, 1e-6},
        {"knee 0.3 gives 0.7 at 0.3", [] { return Knee(0.3f, 0.3f); }, 0.7, 1e-6},
        {"knee ends", [] { return Knee(1.0f, 0.3f); }, 1.0, 1e-6},
        {"lightness at S0 is D0", [] { return Lightness(5); }, 10, 0},
        {"lightness at S1 is D1", [] { return Lightness(95); }, 90, 0},
        {"lightness above S1 is D1", [] { return Lightness(120); }, 90, 0},
        {"lightness proportional above the knee", [] { return Lightness(50); }, 50 * 90.0 / 95,
         1e-4},
        {"hue through the wrap",
         [] {
             return Hue(5, {350, 30, 90}, {340, 40, 100});
         },
         340 + (400 - 340) * (365.0 - 350) / 40 - 360, 1e-9},
        {"hue in a plain sector",
         [] {
             return Hue(60, {350, 30, 90}, {340, 40, 100});
         },
         70, 1e-9},
        {"hue in no sector stays",
         [] {
             return Hue(60, {NAN, NAN}, {10, 20});
         },
         60, 0},
        {"chroma below x keeps all but the factor", [] { return Chroma(70, 40, 0.5f); }, 20, 1e-9},
        {"chroma 180.3 becomes the target", [] { return Chroma(70, 180.3, 1.0f); }, 100, 1e-9},
        {"chroma compression fades out below a4", [] { return Chroma(20, 180.3, 1.0f); }, 180.3,
         1e-9},
        {"code of NaN", [] { return ParameterCode(NAN); }, kNoParameterCode, 0},
        {"code of a huge value", [] { return ParameterCode(3e9f); }, kNoParameterCode, 0},
        {"code truncates", [] { return ParameterCode(-2.9f); }, -2, 0},
        {"a row beyond the stored entry reads 0",
         [] {
             const float stored[3] = {1, 2, 3};
             return SeparationParameterView{stored, 3}[275];
         },
         0, 0},
    };
    for (const Case& c : cases)
        EXPECT_NEAR(c.value(), c.expected, c.tolerance) << c.name;
}

// The mid-tone bend between 20 % and 80 % of the range: monotone and within the range for every
// knee; at the ends of the unit interval (and NaN), where no bend exists, the mid-tones stay as
// the knee 0.5 (the identity) leaves them.
TEST_F(MappingPrimitivesTest, TheMidToneBendIsMonotoneForEveryKnee) {
    auto mapped = [](float v, float knee) {
        MapLightnessValue(&v, 10, 90, 5, 95, 20, 20, 80, knee, 0, 1, 100, 1);
        return v;
    };
    for (float knee : {0.0f, 1.0f, NAN, 0.4f, 0.5f, 0.6f}) {
        SCOPED_TRACE(knee);
        float previous = -1.0f;
        for (float v = 0.0f; v <= 100.0f; v += 0.25f) {
            const float out = mapped(v, knee);
            ASSERT_GE(out, previous) << v;
            ASSERT_GE(out, 10.0f) << v;
            ASSERT_LE(out, 90.0f) << v;
            if (!(knee > 0.0f && knee < 1.0f)) {
                EXPECT_FLOAT_EQ(out, mapped(v, 0.5f)) << v;
            }
            previous = out;
        }
    }
}

TEST_F(MappingPrimitivesTest, DevicePrimariesBySelector) {
    std::vector<float> parameters(kSeparationParameterRows, 0.0f);
    const SeparationParameterView view{parameters.data(), kSeparationParameterRows};
    float table[kPrimariesTableFloats];
    auto fill = [&](float selector) {
        std::fill_n(table, kPrimariesTableFloats, -7.0f);
        parameters[separation_entry::kAxisRangeMode] = selector;
        EvaluateDevicePrimaries(table, nullptr, view);
    };
    for (float unchanged : {10.0f, -1.0f, NAN, 1e12f}) {
        fill(unchanged);
        EXPECT_EQ(table[0], -7.0f) << unchanged;
    }
    fill(5.9f); // truncated to 5
    EXPECT_FLOAT_EQ(table[0], 50.11f);
    EXPECT_FLOAT_EQ(table[17], -0.81f);
    fill(9);
    EXPECT_FLOAT_EQ(table[3], 95.0f);
    fill(4); // sRGB red, rounded to hundredths
    EXPECT_FLOAT_EQ(table[0] * 100, std::round(table[0] * 100));
    EXPECT_GT(table[1], 60.0f);
    for (int32_t k = 0; k < kPrimariesTableFloats; ++k)
        parameters[size_t(separation_entry::kCustomPrimaries + k)] = float(k);
    fill(8);
    EXPECT_EQ(table[17], 17.0f);
}

TEST_F(MappingPrimitivesTest, BoundaryMoves) {
    kroobject boundary{};
    MakeSlicedBoundary(&boundary, {0, 25, 50, 75, 100}, {0, 10, 20, 10, 0});
    float extras[kMappingExtras] = {-1, -1, -1, -1};
    // Inside the contour: untouched, the answer is the inside test's.
    float inside[3] = {50, 10, 5};
    EXPECT_EQ(FindBoundaryPoint(&boundary, 1, inside, 0, 100, 5, 3, extras), 1);
    EXPECT_EQ(inside[1], 10.0f);
    EXPECT_EQ(extras[0], -1.0f);
    // Outside on hue 0: onto the slice's contour at a* 60 (slice window 0: range 0).
    float outside[3] = {50, 80, 0};
    EXPECT_EQ(FindBoundaryPoint(&boundary, 1, outside, 0, 100, 0, 3, extras), 1);
    EXPECT_NEAR(outside[1], 60.0f, 0.01f);
    EXPECT_EQ(outside[0], 50.0f);
    // In the end slices FindBoundaryAlongHue only zeroes a* and b*.
    float end[3] = {95, 30, 30};
    FindBoundaryAlongHue(end, extras, 0, 100, 1.0f, 0, 0, 5, 3, &boundary, &boundary);
    EXPECT_EQ(end[0], 95.0f);
    EXPECT_EQ(end[1], 0.0f);
    EXPECT_EQ(extras[0], -1.0f);
    // Along the hue without compression: the nearest point.
    float along[3] = {50, 0, 80};
    FindBoundaryAlongHue(along, extras, 0, 100, 1.0f, 0, 0, 0, 3, &boundary, &boundary);
    EXPECT_NEAR(along[2], 40.0f, 0.5f);
    // The surface lookup clips onto the contour and keeps L*.
    float clipped[3] = {45, 0, -90};
    LookupGamutSurface(clipped, extras, &boundary);
    EXPECT_EQ(clipped[0], 45.0f);
    EXPECT_NEAR(clipped[2], -40.0f, 0.5f);
    // A wide window on a boundary of five slices stays off the last slice (no record past it).
    float far[3] = {70, 200, 0};
    EXPECT_EQ(FindBoundaryPoint(&boundary, 1, far, 0, 100, 300, 3, extras), 1);
    EXPECT_LE(far[0], 75.0f);
    // Dark colours: neutral ones lift towards the luminance curve, the window rule darkens
    // over-saturated ones between its ends.
    float neutral[3] = {30, 0, 0};
    AdjustDarkLightness(neutral, 0, 100, 0, 200, 2.0f, 0, 0, 0, 10, 1, &boundary);
    EXPECT_LT(neutral[0], 30.0f);
    float saturated[3] = {45, 100, 0};
    AdjustDarkLightness(saturated, 20, 80, 0, 10, 1.0f, 255, 0, 10000 + 100 * 70 + 20, 5, 1,
                        &boundary);
    // Window 20 % to 70 % of 20..80: 32 .. 62; L* 45 darkens by 5 x (45 - 32) / 30.
    EXPECT_NEAR(saturated[0], 45.0f - 5.0f * 13.0f / 30.0f, 1e-4);
    ReleaseObject(&boundary, boundary.context);
}

} // namespace
} // namespace kro
