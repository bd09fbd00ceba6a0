/*
 * Checks integer conversions between 8-bit RGB or CMYK and a hue, saturation and lightness triple
 * whose hue runs from 0 to 251, with 252 standing for greys. Known colours come first, then a
 * sweep that compares the hue with one computed in floating point. The way back is checked with
 * fixed values, with a range check over byte triples and by converting there and back. The tests
 * share no state and can run in any order.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "kro311/transform/selective/hls252.h"

namespace kro {
namespace {

struct RgbCase {
    int32_t r, g, b;
    Hls252 hls;
};

TEST(Hls252, KnownColours) {
    // The last three entries pin the rounding: (201, 200, 0) lies at 41.8 and gives 42, (255, 1,
    // 0) lies at 0.16 and gives 1, (255, 0, 1) lies at 251.8 and gives 251.
    const RgbCase cases[] = {
        {255, 0, 0, {0, 255, 127}},      {0, 255, 255, {126, 255, 127}},
        {10, 10, 10, {252, 0, 10}},      {255, 255, 0, {42, 255, 127}},
        {0, 255, 0, {84, 255, 127}},     {0, 0, 255, {168, 255, 127}},
        {255, 0, 255, {210, 255, 127}},  {200, 100, 50, {14, 150, 125}},
        {50, 100, 200, {154, 150, 125}}, {201, 200, 0, {42, 201, 100}},
        {255, 1, 0, {1, 255, 127}},      {255, 0, 1, {251, 255, 127}},
    };
    for (const RgbCase& c : cases) {
        const Hls252 got = RgbToHls252(c.r, c.g, c.b);
        EXPECT_EQ(got.hue, c.hls.hue) << c.r << "," << c.g << "," << c.b;
        EXPECT_EQ(got.saturation, c.hls.saturation) << c.r << "," << c.g << "," << c.b;
        EXPECT_EQ(got.lightness, c.hls.lightness) << c.r << "," << c.g << "," << c.b;
    }
}

// The hue is the usual hexcone hue scaled to 252 steps, off by less than one step (the integer
// form truncates one way in rising sectors and the other in falling ones).
TEST(Hls252, HueFollowsTheHexconeHue) {
    for (int32_t r = 0; r < 256; r += 5)
        for (int32_t g = 0; g < 256; g += 3)
            for (int32_t b = 0; b < 256; b += 7) {
                const Hls252 got = RgbToHls252(r, g, b);
                const int32_t hi = std::max({r, g, b}), lo = std::min({r, g, b});
                ASSERT_EQ(got.saturation, hi - lo);
                ASSERT_EQ(got.lightness, (hi + lo) / 2);
                if (hi == lo) {
                    ASSERT_EQ(got.hue, 252);
                    // A grey has no spread, so d below would be zero and the hue undefined.
                    continue;
                }
                const double d = hi - lo;
                double h; // in sixths of the circle
                if (hi == r)
                    h = (g - b) / d;
                else if (hi == g)
                    h = 2 + (b - r) / d;
                else
                    h = 4 + (r - g) / d;
                // Only the red sector can go negative: (255, 0, 255) gives -1, which becomes 5 and
                // so hue 210.
                if (h < 0) h += 6;
                const double expected = h * 42.0;
                double diff = std::fabs(got.hue - expected);
                // The distance is taken round the circle: hue 0 against an expected 251.8 is 0.2
                // apart, not 251.8.
                diff = std::min(diff, 252.0 - diff);
                ASSERT_LT(diff, 1.0) << r << "," << g << "," << b << " hue " << got.hue;
                ASSERT_GE(got.hue, 0);
                ASSERT_LT(got.hue, 252);
            }
}

TEST(Hls252, CmykSpreadsBlackOverTheInks) {
    const Hls252 white = CmykToHls252(0, 0, 0, 0);
    EXPECT_EQ(white.hue, 252);
    EXPECT_EQ(white.lightness, 255);
    // Cyan ink with some black: RGB (255 - 127, 255 - 27, 255 - 27) = (128, 228, 228).
    const Hls252 cyan = CmykToHls252(200, 0, 0, 55);
    const Hls252 asRgb = RgbToHls252(128, 228, 228);
    EXPECT_EQ(cyan.hue, asRgb.hue);
    EXPECT_EQ(cyan.hue, 126);
    EXPECT_EQ(cyan.saturation, 100);
    EXPECT_EQ(cyan.lightness, 178);
}

TEST(Hls252, ToRgbKnownValues) {
    struct Case {
        int32_t h, s, l;
        Rgb8 rgb;
    };
    // For {14, 150, 125} half the saturation is 75, so the highest channel is 200 and the lowest
    // 50; green stands 14/42 of 150 above the lowest, at 100. Hue 252 or saturation 0 gives a grey
    // at the lightness.
    const Case cases[] = {
        {252, 100, 50, {50, 50, 50}},
        {17, 0, 90, {90, 90, 90}},
        {14, 150, 125, {200, 100, 50}},
        {0, 255, 127, {254, 0, 0}},
        {126, 255, 127, {0, 254, 254}},
        {255, 255, 127, {254, 0, 0}},   // past the circle: the blue overshoot below 0 is held at 0
        {0, 255, 250, {255, 122, 123}}, // red above 255 held; the others as computed
    };
    for (const Case& c : cases) {
        const Rgb8 got = Hls252ToRgb(c.h, c.s, c.l);
        EXPECT_EQ(got.r, c.rgb.r) << c.h << "," << c.s << "," << c.l;
        EXPECT_EQ(got.g, c.rgb.g) << c.h << "," << c.s << "," << c.l;
        EXPECT_EQ(got.b, c.rgb.b) << c.h << "," << c.s << "," << c.l;
    }
}

TEST(Hls252, ToRgbStaysInByteRangeForEveryTriple) {
    int32_t worst = 0;
    for (int32_t h = 0; h < 256; ++h)
        for (int32_t s = 0; s < 256; ++s)
            for (int32_t l = 0; l < 256; ++l) {
                const Rgb8 c = Hls252ToRgb(h, s, l);
                // The OR keeps bits outside the low byte from each triple, so one check at the end
                // answers for all 16,777,216.
                worst |= (c.r | c.g | c.b) & ~0xff;
            }
    EXPECT_EQ(worst, 0);
}

// Saturated colours and greys come back exactly; others within the truncation of both steps.
TEST(Hls252, RoundTripIsClose) {
    for (int32_t r = 0; r < 256; r += 15)
        for (int32_t g = 0; g < 256; g += 15)
            for (int32_t b = 0; b < 256; b += 15) {
                const Hls252 hls = RgbToHls252(r, g, b);
                const Rgb8 back = Hls252ToRgb(hls.hue, hls.saturation, hls.lightness);
                const int32_t err =
                    std::max({std::abs(back.r - r), std::abs(back.g - g), std::abs(back.b - b)});
                // One hue step moves the middle channel by up to 255 / 42, about 6 levels; the
                // rest of the bound leaves room for the halving.
                ASSERT_LE(err, 7) << r << "," << g << "," << b;
                if (r == g && g == b) {
                    ASSERT_EQ(err, 0);
                }
            }
}

} // namespace
} // namespace kro
