// The hold of a clip's hue for sRGB's tints: its rates against sRGB's own tints in D50 CIELAB
// (computed here from the colorants of sRGB's ICC profile, pinned by the published Lab of sRGB
// blue), the turn's rules case by case, and along the ramps from white to red, green and blue a
// held aim that stays near one hue where the ramp's own hue turns; the keep of a light yellow's
// hue case by case, and along the ramp from white to yellow an aim whose search window starts
// at the tint's own hue.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <span>
#include <vector>

#include "kro311/gamut/mappedtables/clip_hue_hold.h"

namespace kro {
namespace clip_hue_hold_test {
namespace {

constexpr double kPi = 3.14159265358979323846;

struct Lch {
    double l, c, h;
};

// An sRGB value (0..1, encoded) as D50 CIELAB through the D50-adapted colorants of sRGB's ICC
// profile (X, Y, Z rows of R, G, B).
Lch SrgbLch(const std::array<double, 3>& rgb) {
    constexpr double kColorants[3][3] = {{0.436066, 0.385147, 0.143066},
                                         {0.222488, 0.716873, 0.060608},
                                         {0.013916, 0.097076, 0.714096}};
    constexpr double kD50[3] = {0.964203, 1.0, 0.824905};
    double linear[3];
    for (size_t c = 0; c < 3; ++c)
        linear[c] = rgb[c] <= 0.04045 ? rgb[c] / 12.92 : std::pow((rgb[c] + 0.055) / 1.055, 2.4);
    double f[3];
    for (size_t i = 0; i < 3; ++i) {
        const double t = (kColorants[i][0] * linear[0] + kColorants[i][1] * linear[1] +
                          kColorants[i][2] * linear[2]) /
                         kD50[i];
        f[i] = t > 216.0 / 24389.0 ? std::cbrt(t) : (24389.0 / 27.0 * t + 16.0) / 116.0;
    }
    const double a = 500.0 * (f[0] - f[1]), b = 200.0 * (f[1] - f[2]);
    double h = std::atan2(b, a) * 180.0 / kPi;
    if (h < 0) h += 360.0;
    return {116.0 * f[1] - 16.0, std::hypot(a, b), h};
}

// The tint of a primary a share `u` of the way from white.
Lch TintOf(const std::array<double, 3>& primary, double u) {
    std::array<double, 3> rgb{};
    for (size_t c = 0; c < 3; ++c)
        rgb[c] = 1.0 + u * (primary[c] - 1.0);
    return SrgbLch(rgb);
}

double SignedTurn(double from, double to) {
    double d = std::fmod(to - from, 360.0);
    if (d > 180.0) d -= 360.0;
    if (d < -180.0) d += 360.0;
    return d;
}

TEST(ClipHueHoldTest, TheConversionGivesSrgbBluesPublishedLab) {
    const Lch blue = SrgbLch({0, 0, 1});
    // sRGB blue in D50 CIELAB: 29.57, 68.30, -112.03.
    EXPECT_NEAR(blue.l, 29.57, 0.02);
    EXPECT_NEAR(blue.c, std::hypot(68.30, -112.03), 0.05);
    EXPECT_NEAR(blue.h, 360.0 + std::atan2(-112.03, 68.30) * 180.0 / kPi, 0.02);
}

// Red, green and blue turn markedly from their half-way tint to the primary, and the rate at the
// primary's hue is that turn over the chroma gained; yellow, cyan and magenta turn by under 2
// degrees and are not held.
TEST(ClipHueHoldTest, RatesAreTheTintsOwnTurnPerChroma) {
    const struct {
        const char* name;
        std::array<double, 3> rgb;
        bool held;
    } primaries[] = {{"red", {1, 0, 0}, true},   {"yellow", {1, 1, 0}, false},
                     {"green", {0, 1, 0}, true}, {"cyan", {0, 1, 1}, false},
                     {"blue", {0, 0, 1}, true},  {"magenta", {1, 0, 1}, false}};
    for (const auto& p : primaries) {
        SCOPED_TRACE(p.name);
        const Lch half = TintOf(p.rgb, 0.5), full = TintOf(p.rgb, 1.0);
        const double turn = SignedTurn(half.h, full.h);
        if (!p.held) {
            EXPECT_LT(std::fabs(turn), 2.0);
            EXPECT_EQ(TintTurnRate(float(full.h)), 0.0f);
            continue;
        }
        EXPECT_GT(std::fabs(turn), 4.0);
        EXPECT_NEAR(TintTurnRate(float(full.h)), turn / (full.c - half.c), 0.002);
        // Over the hues the tints pass through beyond the half-way tint, the rate holds.
        for (double u = 0.5; u <= 1.0; u += 0.125)
            EXPECT_NEAR(TintTurnRate(float(TintOf(p.rgb, u).h)), turn / (full.c - half.c), 0.002)
                << u;
    }
}

TEST(ClipHueHoldTest, TurnsOnlyTowardsTheNearestPrimaryAndStopsThere) {
    constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
    constexpr float kInf = std::numeric_limits<float>::infinity();
    const std::vector<float> blueAt285 = {27.0f, 95.0f, 160.0f, 200.0f, 285.0f, 345.0f};
    const std::vector<float> blueAt270 = {27.0f, 95.0f, 160.0f, 200.0f, 270.0f, 345.0f};
    const std::vector<float> blueAt310 = {27.0f, 95.0f, 160.0f, 200.0f, 310.0f, 345.0f};
    const std::vector<float> someNotNumbers = {kNaN, 95.0f, kNaN, 200.0f, 285.0f, kInf};
    const struct {
        const char* name;
        float hue, beyond;
        const std::vector<float>* primaries;
        float turn;
    } cases[] = {
        {"blue beyond its clip turns towards the press's blue", 301.36f, 40.0f, &blueAt285,
         -0.155f * 40.0f},
        {"the same hue written below 0", 301.36f - 360.0f, 40.0f, &blueAt285, -0.155f * 40.0f},
        {"far beyond, it stops at the primary", 301.36f, 200.0f, &blueAt285, 285.0f - 301.36f},
        {"and turns no more than 20 degrees", 301.36f, 200.0f, &blueAt270, -20.0f},
        {"a primary on the other side: no turn", 301.36f, 40.0f, &blueAt310, 0.0f},
        {"primaries that are no number are passed over", 301.36f, 40.0f, &someNotNumbers,
         -0.155f * 40.0f},
        {"red turns towards the press's red", 40.85f, 30.0f, &blueAt285, -0.29f * 30.0f},
        {"and stops at it", 40.85f, 60.0f, &blueAt285, 27.0f - 40.85f},
        {"green turns the other way", 134.39f, 20.0f, &blueAt285, 0.108f * 20.0f},
        {"magenta is not held", 327.11f, 40.0f, &blueAt285, 0.0f},
        {"nor yellow", 99.57f, 40.0f, &blueAt285, 0.0f},
        {"a colour on its clip", 301.36f, 0.0f, &blueAt285, 0.0f},
        {"a colour inside it", 301.36f, -5.0f, &blueAt285, 0.0f},
        {"no primaries", 301.36f, 40.0f, nullptr, 0.0f},
        {"a hue that is no number", kNaN, 40.0f, &blueAt285, 0.0f},
        {"a distance that is no number", 301.36f, kNaN, &blueAt285, 0.0f},
        {"an infinite distance", 301.36f, kInf, &blueAt285, 0.0f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::span<const float> primaries = c.primaries != nullptr
                                                     ? std::span<const float>(*c.primaries)
                                                     : std::span<const float>();
        EXPECT_NEAR(ClipHueHold(c.hue, c.beyond, primaries), c.turn, 2e-3f);
    }
}

TEST(ClipHueHoldTest, HoldingAColourTurnsItsHueAndKeepsItsLightnessAndChroma) {
    const std::vector<float> primaries = {27.0f, 95.0f, 160.0f, 200.0f, 285.0f, 345.0f};
    const Lch blue = SrgbLch({0, 0, 1});
    float lab[3] = {float(blue.l), float(blue.c * std::cos(blue.h * kPi / 180.0)),
                    float(blue.c * std::sin(blue.h * kPi / 180.0))};
    const float clip[3] = {float(blue.l), 31.0f, 0.0f};
    HoldHueBeyondClip(lab, clip, primaries);
    const double hue = std::atan2(lab[2], lab[1]) * 180.0 / kPi + 360.0;
    EXPECT_FLOAT_EQ(lab[0], float(blue.l));
    EXPECT_NEAR(std::hypot(lab[1], lab[2]), blue.c, 1e-3);
    // 131.2 - 31 = 100 C* beyond: 15.5 degrees, short of the primary.
    EXPECT_NEAR(hue, blue.h - 0.155 * (blue.c - 31.0), 0.01);
    float inside[3] = {50.0f, 10.0f, -20.0f};
    const float wider[3] = {50.0f, 30.0f, 0.0f};
    HoldHueBeyondClip(inside, wider, primaries);
    EXPECT_EQ(inside[1], 10.0f);
    EXPECT_EQ(inside[2], -20.0f);
}

// Along a ramp from white beyond the gamut (a surface of the press's chroma there), the held aim
// keeps within 2 degrees of one hue, a quarter of the ramp's own turn (6-15 degrees): the clip's
// target no longer slides along the surface, and the ink the ramp first raised does not fall.
TEST(ClipHueHoldTest, AlongTheRampsFromWhiteTheHeldAimKeepsItsHue) {
    const struct {
        const char* name;
        std::array<double, 3> rgb;
        double surfaceChroma, pressPrimary;
    } ramps[] = {{"red", {1, 0, 0}, 54.0, 27.0},
                 {"green", {0, 1, 0}, 45.0, 160.0},
                 {"blue", {0, 0, 1}, 30.0, 285.0}};
    constexpr double kHeldShare = 0.25, kHeldWithin = 2.0; // of the ramp's own turn; degrees
    for (const auto& r : ramps) {
        SCOPED_TRACE(r.name);
        const std::vector<float> primaries = {float(r.pressPrimary)};
        double ownLow = 1e9, ownHigh = -1e9, heldLow = 1e9, heldHigh = -1e9;
        int32_t beyond = 0;
        for (int32_t step = 0; step <= 32; ++step) {
            const Lch tint = TintOf(r.rgb, step / 32.0);
            if (tint.c <= r.surfaceChroma) continue;
            ++beyond;
            const double own = SignedTurn(r.pressPrimary, tint.h);
            const double held =
                own + ClipHueHold(float(tint.h), float(tint.c - r.surfaceChroma), primaries);
            ownLow = std::min(ownLow, own), ownHigh = std::max(ownHigh, own);
            heldLow = std::min(heldLow, held), heldHigh = std::max(heldHigh, held);
        }
        EXPECT_GT(beyond, 10);
        EXPECT_GT(ownHigh - ownLow, 3.5);
        // Red 15.1 to 1.2 degrees, green 6.2 to 1.2, blue 13.6 to 1.9.
        EXPECT_LE(heldHigh - heldLow, kHeldShare * (ownHigh - ownLow));
        EXPECT_LE(heldHigh - heldLow, kHeldWithin);
    }
}

TEST(ClipHueKeepTest, TurnsALightYellowAwayFromTheNearestPrimary) {
    constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
    constexpr float kInf = std::numeric_limits<float>::infinity();
    const auto press = [](float yellow) {
        return std::vector<float>{27.0f, yellow, 160.0f, 200.0f, 285.0f, 345.0f};
    };
    const std::vector<float> at94 = press(94.0f), at90 = press(90.0f), at80 = press(80.0f),
                             at96 = press(96.0f), at96p5 = press(96.5f), at108 = press(108.0f);
    const std::vector<float> notNumbers = {kNaN, kNaN, kNaN, kNaN, kNaN, kInf};
    const struct {
        const char* name;
        float hue, beyond, above;
        const std::vector<float>* primaries;
        float turn;
    } cases[] = {
        {"sRGB's yellow far beyond: the whole tolerance, away from the press's yellow", 99.57f,
         40.0f, 3.0f, &at94, 5.0f},
        {"the same hue written below 0", 99.57f - 360.0f, 40.0f, 3.0f, &at94, 5.0f},
        {"a little beyond: a degree per C*", 99.57f, 2.0f, 3.0f, &at94, 2.0f},
        {"a quarter L* above its clip: half", 99.57f, 40.0f, 0.25f, &at94, 2.5f},
        {"at its clip's lightness: none", 99.57f, 40.0f, 0.0f, &at94, 0.0f},
        {"below its clip (a shade from black): none", 99.57f, 40.0f, -6.0f, &at94, 0.0f},
        {"a press yellow 9.57 degrees away: faded", 99.57f, 40.0f, 3.0f, &at90,
         5.0f * (12.0f - 9.57f) / 5.0f},
        {"one 19.57 degrees away: none", 99.57f, 40.0f, 3.0f, &at80, 0.0f},
        {"1.5 degrees from the primary: half", 98.0f, 40.0f, 3.0f, &at96p5, 2.5f},
        {"below the primary: away is downwards, and the band fades", 93.0f, 40.0f, 3.0f, &at96,
         -5.0f * (93.0f - 91.0f) / 6.0f},
        {"the band's green end", 115.0f, 40.0f, 3.0f, &at108, 5.0f * (118.0f - 115.0f) / 6.0f},
        {"an orange is not kept", 60.0f, 40.0f, 3.0f, &at94, 0.0f},
        {"nor a blue", 301.36f, 40.0f, 3.0f, &at94, 0.0f},
        {"a colour on its clip", 99.57f, 0.0f, 3.0f, &at94, 0.0f},
        {"a colour inside it", 99.57f, -5.0f, 3.0f, &at94, 0.0f},
        {"no primaries", 99.57f, 40.0f, 3.0f, nullptr, 0.0f},
        {"primaries that are no number", 99.57f, 40.0f, 3.0f, &notNumbers, 0.0f},
        {"a hue that is no number", kNaN, 40.0f, 3.0f, &at94, 0.0f},
        {"a distance that is no number", 99.57f, kNaN, 3.0f, &at94, 0.0f},
        {"an infinite distance", 99.57f, kInf, 3.0f, &at94, 0.0f},
        {"a lightness that is no number", 99.57f, 40.0f, kNaN, &at94, 0.0f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::span<const float> primaries = c.primaries != nullptr
                                                     ? std::span<const float>(*c.primaries)
                                                     : std::span<const float>();
        const float keep = ClipHueKeep(c.hue, c.beyond, c.above, primaries);
        EXPECT_NEAR(keep, c.turn, 2e-3f);
        // The aim's whole turn is the keep's and the tint hold's, which yellow has none of.
        EXPECT_NEAR(ClipAimTurn(c.hue, c.beyond, c.above, primaries),
                    keep + ClipHueHold(c.hue, c.beyond, primaries), 1e-5f);
    }
    // Blue is held and not kept: its whole turn is the hold's.
    EXPECT_NEAR(ClipAimTurn(301.36f, 40.0f, 3.0f, at94), -0.155f * 40.0f, 2e-3f);
    // A colour kept keeps its lightness and chroma, its hue turned.
    const Lch yellow = SrgbLch({1, 1, 0});
    float lab[3] = {float(yellow.l), float(yellow.c * std::cos(yellow.h * kPi / 180.0)),
                    float(yellow.c * std::sin(yellow.h * kPi / 180.0))};
    const float clip[3] = {float(yellow.l) - 4.0f, 60.0f, 0.0f};
    HoldHueBeyondClip(lab, clip, at94);
    EXPECT_FLOAT_EQ(lab[0], float(yellow.l));
    EXPECT_NEAR(std::hypot(lab[1], lab[2]), yellow.c, 1e-3);
    EXPECT_NEAR(std::atan2(lab[2], lab[1]) * 180.0 / kPi, yellow.h + 5.0, 0.01);
}

// sRGB's tints of yellow from half-way on (hue 101.5 to 99.6) lie 5-8.5 degrees from the
// press's yellow on the sets whose yellow lies at 93-94.5 degrees (FOGRA39L, TR002, TR003, TR005,
// TR006): an aim kept for a tint 5 C* or more beyond the surface turns by nearly the whole hue
// tolerance, so that the search's window about it starts within 1.5 degrees of the tint's own
// hue (without the keep, 5 degrees below it, towards the press's yellow), and at sRGB's yellow
// itself at its own hue.
TEST(ClipHueKeepTest, AlongTheRampFromWhiteToYellowTheWindowStartsAtTheTintsHue) {
    constexpr double kTolerance = 5.0, kSurfaceChroma = 40.0; // degrees; C*
    constexpr double kStartsWithin = 1.5;                     // degrees
    for (const float pressYellow : {93.0f, 94.0f, 94.5f}) {
        SCOPED_TRACE(testing::Message() << "press yellow " << pressYellow);
        const std::vector<float> primaries = {27.0f, pressYellow, 160.0f, 200.0f, 285.0f, 345.0f};
        int32_t kept = 0;
        for (int32_t step = 16; step <= 32; ++step) {
            const Lch tint = TintOf({1, 1, 0}, step / 32.0);
            if (tint.c < kSurfaceChroma + kTolerance) continue;
            const double start =
                tint.h - kTolerance +
                ClipHueKeep(float(tint.h), float(tint.c - kSurfaceChroma), 2.0f, primaries);
            EXPECT_GE(start, tint.h - kStartsWithin) << step;
            EXPECT_LE(start, tint.h + 1e-3) << step;
            if (step == 32) {
                EXPECT_NEAR(start, tint.h, 1e-3);
            }
            kept += 1;
        }
        EXPECT_EQ(kept, 17);
    }
}

} // namespace
} // namespace clip_hue_hold_test
} // namespace kro
