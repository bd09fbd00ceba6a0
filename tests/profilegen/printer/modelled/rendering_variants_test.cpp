// The perceptual and saturation mappings of sRGB into a press's gamut: on a press whose gamut is
// sRGB's shrunk (so that every fact checked has an answer known without the code), then on a
// built printer tag, whose two directions have variants of their own unless the host turns the
// compression off.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <iterator>
#include <limits>
#include <vector>

#include "kro311/core/runtime/separation_rows.h"
#include "kro311/profilegen/printer/modelled/rendering_variants.h"
#include "kro311/profilegen/printer/printer_profile.h"
#include "kro311/profilegen/printer/printer_work_table.h"
#include "kro311/profiles/colortag/color_tag_evaluate.h"
#include "tests/cubes/devicemodels/synthetic_printers.h"
#include "tests/profilegen/printer/printer_tables_fixture.h"

namespace kro::test {
namespace {

namespace cs = color_space;
namespace e = separation_entry;

// A press whose gamut is sRGB's chroma times `share`, over L* black..100.
class ShrunkSrgb final : public PressGamut {
  public:
    ShrunkSrgb(float share, float pressBlack) : share_(share) {
        black = pressBlack;
        white = 100.0f;
        const float hues[6] = {40, 100, 136, 196, 306, 328};
        std::copy(hues, hues + 6, primaryHues);
    }
    float MostChroma(float lightness, float hue) const override {
        if (!(lightness > black && lightness < white)) return 0.0f;
        // The press's lightness range holds sRGB's whole range.
        const float own = 100.0f * (lightness - black) / (white - black);
        return share_ * SrgbMostChroma(own, hue);
    }

  private:
    float share_;
};

const RenderingMapping kPerceptual{
    .knee = 0.7f, .cuspShare = 1.0f, .hueShare = 0.0f, .stretch = false, .overshoot = 0.0f};
const RenderingMapping kSaturation{
    .knee = 0.5f, .cuspShare = 1.0f, .hueShare = 1.0f, .stretch = true, .overshoot = 0.0f};

double Chroma(const float* lab) {
    return std::hypot(double(lab[1]), double(lab[2]));
}

// Lines of one L* and hue from the neutral out to sRGB's boundary and a third beyond it.
struct Line {
    float lightness, hue;
};
std::vector<Line> Lines() {
    std::vector<Line> lines;
    for (float l = 15.0f; l <= 90.0f; l += 15.0f)
        for (float h = 0.0f; h < 360.0f; h += 30.0f)
            lines.push_back({l, h});
    return lines;
}
constexpr int32_t kLineSteps = 40;
constexpr double kTableWobble = 0.5;       // chroma
constexpr double kLeastOuterSpread = 0.05; // of the press chroma sRGB's boundary lands at
constexpr double kBeyond = 4.0 / 3.0;

std::vector<float> LineColours(const Line& line) {
    std::vector<float> labs;
    const double reach = kBeyond * SrgbMostChroma(line.lightness, line.hue);
    for (int32_t k = 0; k <= kLineSteps; ++k) {
        const double c = reach * k / kLineSteps;
        labs.push_back(line.lightness);
        labs.push_back(float(c * std::cos(line.hue * M_PI / 180.0)));
        labs.push_back(float(c * std::sin(line.hue * M_PI / 180.0)));
    }
    return labs;
}

TEST(RenderingMappingTest, PerceptualCompressesIntoThePressKeepingOrder) {
    const ShrunkSrgb press(0.6f, 10.0f);
    int32_t lines = 0;
    for (const Line& line : Lines()) {
        std::vector<float> labs = LineColours(line);
        MapIntoPressGamut(press, kPerceptual, labs);
        double last = -1.0;
        for (size_t at = 0; at < labs.size(); at += 3) {
            const float* lab = &labs[at];
            // Inside the press, with a unit's slack for the tables' interpolation.
            EXPECT_LE(Chroma(lab), press.MostChroma(lab[0], line.hue) + 1.0)
                << line.lightness << " " << line.hue << " step " << at / 3;
            EXPECT_GE(lab[0], press.black - 1e-3f);
            // Farther out stays farther out (or, beyond sRGB, as far): the gamuts are tables
            // read between steps of L* and whole degrees, and a colour's cusp shift moves it
            // across them, which may cost it a few tenths.
            EXPECT_GE(Chroma(lab), last - kTableWobble) << line.lightness << " " << line.hue;
            last = Chroma(lab);
        }
        // Compressed, not clipped: sRGB's outer colours stay apart.
        const size_t boundary = size_t(std::lround(kLineSteps / kBeyond)) * 3;
        const size_t inner = size_t(std::lround(0.8 * kLineSteps / kBeyond)) * 3;
        EXPECT_GT(Chroma(&labs[boundary]) - Chroma(&labs[inner]),
                  kLeastOuterSpread * Chroma(&labs[boundary]))
            << line.lightness << " " << line.hue;
        ++lines;
    }
    EXPECT_EQ(lines, 72);
}

TEST(RenderingMappingTest, PerceptualLeavesPaleColoursAndMapsTheEnds) {
    const ShrunkSrgb press(0.6f, 10.0f);
    std::vector<float> labs = {50, 0, 0, 60, 5, -5, 100, 0, 0, 0, 0, 0, 80, 3, 4};
    const std::vector<float> given = labs;
    MapIntoPressGamut(press, kPerceptual, labs);
    for (size_t at : {size_t(0), size_t(3), size_t(12)})
        for (size_t c = 0; c < 3; ++c)
            EXPECT_NEAR(labs[at + c], given[at + c], 0.05) << at / 3;
    EXPECT_NEAR(labs[6], 100.0f, 1e-3);      // the paper stays the paper
    EXPECT_NEAR(labs[9], press.black, 1e-3); // sRGB's black is the press's
    EXPECT_NEAR(Chroma(&labs[9]), 0.0, 1e-3);
}

TEST(RenderingMappingTest, SaturationFillsThePressAtSrgbsPrimaries) {
    // A press wider than sRGB in chroma: saturation stretches sRGB's boundary onto it,
    // perceptual leaves colours inside sRGB where they are.
    const ShrunkSrgb press(1.3f, 10.0f);
    const std::array<std::array<float, 3>, 3> primaries = {
        {{54.29f, 80.81f, 69.89f}, {87.82f, -79.27f, 80.99f}, {29.57f, 68.29f, -112.03f}}};
    for (const auto& p : primaries) {
        std::vector<float> sat(p.begin(), p.end()), per(p.begin(), p.end());
        MapIntoPressGamut(press, kSaturation, sat);
        MapIntoPressGamut(press, kPerceptual, per);
        double hue = std::atan2(double(sat[2]), double(sat[1])) * 180.0 / M_PI;
        if (hue < 0) hue += 360.0;
        EXPECT_GT(Chroma(sat.data()), 1.2 * Chroma(p.data())) << p[0];
        EXPECT_NEAR(Chroma(sat.data()), press.MostChroma(sat[0], float(hue)), 1.0) << p[0];
        EXPECT_GE(Chroma(per.data()), 0.9 * Chroma(p.data())) << p[0];
        EXPECT_LT(Chroma(per.data()), Chroma(sat.data())) << p[0];
    }
}

double HueOf(const std::vector<float>& lab) {
    const double hue = std::atan2(double(lab[2]), double(lab[1])) * 180.0 / M_PI;
    return hue < 0 ? hue + 360.0 : hue;
}

TEST(RenderingMappingTest, NearTurnTakesOnlyPrimariesWhoseColourantLiesNear) {
    // sRGB's red, yellow and green (D50) beside a press whose red lies 6 degrees from sRGB's,
    // its yellow 12 and its green 20: with the near turn at 8 degrees red turns in full, yellow
    // half way (the share falls from 1 at 8 degrees to 0 at 16) and green keeps its hue.
    struct Case {
        const char* name;
        std::array<float, 3> lab;
        float pressOffset, turned;
    };
    const Case cases[] = {{"red", {54.29f, 80.81f, 69.89f}, 6.0f, 6.0f},
                          {"yellow", {97.61f, -15.75f, 93.39f}, -12.0f, -6.0f},
                          {"green", {87.82f, -79.27f, 80.99f}, 20.0f, 0.0f}};
    ShrunkSrgb press(0.8f, 10.0f);
    const float own[6] = {40.86f, 99.57f, 134.38f, 196.45f, 301.37f, 327.11f};
    for (int32_t k = 0; k < 6; ++k)
        press.primaryHues[k] = own[k] + (k < 3 ? cases[k].pressOffset : 0.0f);
    RenderingMapping near = kPerceptual;
    near.nearTurn = 8.0f;
    for (const Case& c : cases) {
        std::vector<float> mapped(c.lab.begin(), c.lab.end()), kept(c.lab.begin(), c.lab.end());
        MapIntoPressGamut(press, near, mapped);
        MapIntoPressGamut(press, kPerceptual, kept);
        const std::vector<float> asked(c.lab.begin(), c.lab.end());
        EXPECT_NEAR(HueOf(mapped) - HueOf(asked), c.turned, 0.1) << c.name;
        EXPECT_NEAR(HueOf(kept), HueOf(asked), 0.01) << c.name;
    }
    // A press whose red and yellow both lie 6 degrees on: turning the whole sector moves an
    // orange between them (h 70, more than 20 degrees from either) by as much; fading 20 degrees
    // from each primary, the turn leaves it at its own hue and still takes red and yellow.
    ShrunkSrgb turning(0.8f, 10.0f);
    for (int32_t k = 0; k < 6; ++k)
        turning.primaryHues[k] = own[k] + (k < 2 ? 6.0f : 0.0f);
    RenderingMapping local = near;
    local.nearWidth = 20.0f;
    const double h = 70.0 * M_PI / 180.0;
    const std::vector<float> orange = {70.0f, float(30.0 * std::cos(h)), float(30.0 * std::sin(h))};
    struct Given {
        std::vector<float> lab;
        double wideTurn, localTurn;
    };
    const Given givens[] = {
        {orange, 6.0, 0.0},
        {std::vector<float>(cases[0].lab.begin(), cases[0].lab.end()), 6.0, 6.0},
        {std::vector<float>(cases[1].lab.begin(), cases[1].lab.end()), 6.0, 6.0}};
    for (const Given& g : givens) {
        std::vector<float> wide = g.lab, narrow = g.lab;
        MapIntoPressGamut(turning, near, wide);
        MapIntoPressGamut(turning, local, narrow);
        EXPECT_NEAR(HueOf(wide) - HueOf(g.lab), g.wideTurn, 0.1) << g.lab[0];
        EXPECT_NEAR(HueOf(narrow) - HueOf(g.lab), g.localTurn, 0.1) << g.lab[0];
    }
}

std::vector<float> LabAt(float lightness, double chroma, double hueDegrees) {
    const double h = hueDegrees * M_PI / 180.0;
    return {lightness, float(chroma * std::cos(h)), float(chroma * std::sin(h))};
}

// A colour given to a mapping and whether the rule a test checks moves it.
struct MappedCase {
    const char* name;
    std::vector<float> lab;
    bool moves;
};

TEST(RenderingMappingTest, BlueTurnTakesOnlyCompressedLightBlues) {
    // The turn changes a colour's hue alone, by blueTurn times the share of chroma it lost, in
    // full at the turn's middle (285 degrees) and at or above sRGB's cusp lightness there; none
    // for the dark blues (the ramps from black keep their inks), the greens, the pale colours.
    const ShrunkSrgb press(0.6f, 10.0f);
    RenderingMapping turning = kPerceptual;
    turning.blueTurn = 30.0f;
    const MappedCase cases[] = {
        {"light violet", LabAt(75, 0.9 * SrgbMostChroma(75, 285), 285), true},
        {"dark blue", LabAt(12, 0.9 * SrgbMostChroma(12, 285), 285), false},
        {"light green", LabAt(75, 0.9 * SrgbMostChroma(75, 136), 136), false},
        {"pale blue", LabAt(75, 3.0, 285), false}};
    for (const MappedCase& c : cases) {
        std::vector<float> kept = c.lab, turned = c.lab;
        MapIntoPressGamut(press, kPerceptual, kept);
        MapIntoPressGamut(press, turning, turned);
        EXPECT_NEAR(turned[0], kept[0], 1e-4) << c.name;
        EXPECT_NEAR(Chroma(turned.data()), Chroma(kept.data()), 1e-3) << c.name;
        const double lost = 1.0 - Chroma(kept.data()) / Chroma(c.lab.data());
        EXPECT_NEAR(HueOf(kept) - HueOf(turned), c.moves ? 30.0 * lost : 0.0, 0.05) << c.name;
        if (c.moves) {
            EXPECT_GT(lost, 0.2) << c.name;
        }
    }
}

// sRGB's primary and secondary hues (D50), as the presses below take them for their own.
constexpr float kSrgbHues[6] = {40.86f, 99.57f, 134.38f, 196.45f, 301.37f, 327.11f};

// sRGB's gamut at 0.8 of its chroma, weaker by `depth` (a share) over the hues from `from` to
// `to`, the weakness fading linearly to none `fade` degrees beyond either end; the press's six
// primaries lie at sRGB's own hues, where sRGB's chroma peaks.
class DentedSrgb final : public PressGamut {
  public:
    DentedSrgb(float from, float to, float fade, float depth)
        : from_(from), to_(to), fade_(fade), depth_(depth) {
        black = sRGB_.black;
        white = sRGB_.white;
        std::copy(std::begin(kSrgbHues), std::end(kSrgbHues), primaryHues);
    }
    float MostChroma(float lightness, float hue) const override {
        const float outside = std::max({0.0f, from_ - hue, hue - to_});
        return (1.0f - depth_ * std::max(0.0f, 1.0f - outside / fade_)) *
               sRGB_.MostChroma(lightness, hue);
    }

  private:
    ShrunkSrgb sRGB_{0.8f, 10.0f};
    float from_, to_, fade_, depth_;
};

double HueApart(double a, double b) {
    const double d = std::fabs(std::fmod(a - b + 540.0, 360.0) - 180.0);
    return d;
}

TEST(RenderingMappingTest, SaturationLeavesOnlyAWeakBlueForStrongerHuesBelowIt) {
    // Each case: a press dented at one primary, sRGB's primary there, and whether the saturation
    // mapping that may leave a weak blue (leaveGain) takes it off the press's own hue. A deep dent
    // at the blue with the hues below it strong leaves it for them; a shallow one (a gain under
    // 5 %) keeps it; a blue whose press hue holds little chroma only towards the magentas keeps it
    // too (it leaves towards lower hues alone, where a blue at a press's chroma is seen); a green
    // keeps its press hue however weak; a press that holds no chroma at its blue gives no share to
    // measure a gain by, and keeps it.
    struct Case {
        const char* name;
        DentedSrgb press;
        size_t primary;
        std::array<float, 3> lab;
        bool leaves;
    };
    const std::array<float, 3> green = {87.82f, -79.27f, 80.99f};
    const std::array<float, 3> blue = {29.57f, 68.29f, -112.03f};
    const Case cases[] = {
        {"deep dent at the blue", DentedSrgb(285, 330, 5, 0.6f), 4, blue, true},
        {"shallow dent at the blue", DentedSrgb(285, 330, 5, 0.03f), 4, blue, false},
        {"blue stronger towards magenta alone", DentedSrgb(200, 303, 3, 0.4f), 4, blue, false},
        {"deep dent at the green", DentedSrgb(125, 145, 15, 0.4f), 2, green, false},
        {"no chroma at the blue", DentedSrgb(295, 310, 5, 1.0f), 4, blue, false}};
    RenderingMapping leaving = kSaturation;
    leaving.leaveGain = 0.0065f;
    for (const Case& c : cases) {
        const DentedSrgb& press = c.press;
        std::vector<float> kept(c.lab.begin(), c.lab.end()), left = kept;
        MapIntoPressGamut(press, kSaturation, kept);
        MapIntoPressGamut(press, leaving, left);
        for (float v : left)
            ASSERT_TRUE(std::isfinite(v)) << c.name;
        const double own = press.primaryHues[c.primary];
        // Without leaving, the primary turns onto the press's own (where it prints any chroma).
        if (Chroma(kept.data()) > 1.0) {
            EXPECT_NEAR(HueApart(HueOf(kept), own), 0.0, 0.05) << c.name;
        }
        if (!c.leaves) {
            for (size_t v = 0; v < 3; ++v)
                EXPECT_NEAR(left[v], kept[v], 1e-4) << c.name;
            continue;
        }
        EXPECT_LT(std::fmod(HueOf(left) - own + 540.0, 360.0) - 180.0, -10.0) << c.name;
        // It stays apart from its neighbours' hues, and prints stronger than it would have.
        EXPECT_GE(HueApart(HueOf(left), press.primaryHues[c.primary - 1]), 20.0 - 0.05) << c.name;
        EXPECT_GT(Chroma(left.data()), 1.15 * Chroma(kept.data())) << c.name;
    }
}

// Colours of L* 60 and C* 20 at `hues`, then at every half degree around the circle, through one
// mapping (the mapper is built once a call): the mapped hues of the ones given. The circle's keep
// their order and turn once around.
std::vector<double> MappedHuesInOrder(const PressGamut& press, const RenderingMapping& mapping,
                                      std::vector<double> hues, const char* name) {
    const size_t given = hues.size();
    constexpr int32_t kSweep = 720;
    for (int32_t k = 0; k < kSweep; ++k)
        hues.push_back(0.5 * k);
    std::vector<float> labs;
    for (double hue : hues) {
        const std::vector<float> lab = LabAt(60, 20.0, hue);
        labs.insert(labs.end(), lab.begin(), lab.end());
    }
    MapIntoPressGamut(press, mapping, labs);
    EXPECT_TRUE(std::all_of(labs.begin(), labs.end(), [](float v) { return std::isfinite(v); }))
        << name;
    std::vector<double> mapped;
    for (size_t at = 0; at < hues.size(); ++at)
        mapped.push_back(
            HueOf(std::vector<float>(labs.begin() + 3 * at, labs.begin() + 3 * at + 3)));
    double turned = 0.0;
    for (int32_t k = 0; k < kSweep; ++k) {
        const size_t at = given + size_t(k), next = given + size_t((k + 1) % kSweep);
        const double step = std::fmod(mapped[next] - mapped[at] + 540.0, 360.0) - 180.0;
        EXPECT_GT(step, 0.0) << name << " at " << hues[at];
        turned += step;
    }
    EXPECT_NEAR(turned, 360.0, 1e-3) << name;
    mapped.resize(given);
    return mapped;
}

TEST(RenderingMappingTest, PerceptualBlueInFullTakesThePressBlueWhereverItLies) {
    // The perceptual near turn (8 degrees in full, none from 16, fading over 20 from the primary)
    // beside presses whose blue lies 5, 11, 18 and 25 degrees below sRGB's: with blueInFull,
    // sRGB's blue takes the press's blue wherever it lies, up to 18 degrees (0.9 of the 20 the
    // turn fades over, so the hues beside it keep a tenth of their spacing and their order);
    // without it, only the near one turns in full and the farthest keep their hue. The blue alone:
    // sRGB's red, 6 degrees from a press red placed 12 away, turns half way either way.
    struct Case {
        float pressBelow;    // degrees of the press's blue below sRGB's
        double turned, held; // sRGB's blue turned, with and without blueInFull
    };
    const Case cases[] = {{5.0f, 5.0, 5.0},
                          {11.0f, 11.0, 11.0 * (2.0 - 11.0 / 8.0)},
                          {18.0f, 18.0, 0.0},
                          {25.0f, 18.0, 0.0}};
    RenderingMapping held = kPerceptual;
    held.nearTurn = 8.0f;
    held.nearWidth = 20.0f;
    RenderingMapping inFull = held;
    inFull.blueInFull = true;
    const double blue = kSrgbHues[4], red = kSrgbHues[0];
    for (const Case& c : cases) {
        ShrunkSrgb press(0.8f, 10.0f);
        std::copy(std::begin(kSrgbHues), std::end(kSrgbHues), press.primaryHues);
        press.primaryHues[4] -= c.pressBelow;
        press.primaryHues[0] += 12.0f;
        const std::vector<double> full = MappedHuesInOrder(press, inFull, {blue, red}, "in full");
        const std::vector<double> kept = MappedHuesInOrder(press, held, {blue, red}, "held");
        EXPECT_NEAR(HueApart(full[0], blue), c.turned, 0.05) << c.pressBelow;
        EXPECT_NEAR(HueApart(kept[0], blue), c.held, 0.05) << c.pressBelow;
        EXPECT_NEAR(HueApart(full[1], red), 6.0, 0.05) << c.pressBelow;
        EXPECT_NEAR(HueApart(kept[1], red), 6.0, 0.05) << c.pressBelow;
    }
}

TEST(RenderingMappingTest, SaturationSectorsKeepTheSpacingAtTheirPrimariesWhereTheyWiden) {
    // The press's blue 40 degrees below sRGB's: the sector from cyan to blue shrinks (105 to 65
    // degrees) and maps in proportion; the one from blue to magenta widens (26 to 66) and keeps the
    // spacing of hues at both ends, where in proportion it would spread them 2.6 times: the hues
    // within 4 degrees of either primary move with it unstretched. Every hue stays in its order.
    ShrunkSrgb press(0.8f, 10.0f);
    const float own[6] = {40.86f, 99.57f, 134.38f, 196.45f, 301.37f, 327.11f};
    std::copy(own, own + 6, press.primaryHues);
    press.primaryHues[4] -= 40.0f;
    const double blue = press.primaryHues[4], magenta = press.primaryHues[5];
    struct Case {
        const char* name;
        double given, printed, within;
    };
    const Case cases[] = {
        {"sRGB's blue", own[4], blue, 0.01},
        {"sRGB's magenta", own[5], magenta, 0.01},
        {"10 below the blue, in proportion", own[4] - 10.0, blue - 10.0 * 65.0 / 105.0, 0.05},
        {"0.5 above the blue", own[4] + 0.5, blue + 0.5, 0.06},
        {"0.5 below the magenta", own[5] - 0.5, magenta - 0.5, 0.06},
        {"3.5 above the blue, unstretched", own[4] + 3.5, blue + 3.5, 0.01},
        {"3.5 below the magenta, unstretched", own[5] - 3.5, magenta - 3.5, 0.01}};
    std::vector<double> hues;
    for (const Case& c : cases)
        hues.push_back(c.given);
    const std::vector<double> mapped = MappedHuesInOrder(press, kSaturation, hues, "widening");
    for (size_t k = 0; k < std::size(cases); ++k)
        EXPECT_NEAR(mapped[k], cases[k].printed, cases[k].within) << cases[k].name;
}

// A press of one chroma at every hue (a double cone, C* 60 at L* 55) but from `from` degrees to its
// blue, where the chroma falls steadily (`depth` lost there), and on to `to`, where it stays low:
// every degree a blue turns below its own gains it chroma, as far as it goes.
class SlopedBelowBlue final : public PressGamut {
  public:
    SlopedBelowBlue(float from, float blue, float to, float depth)
        : from_(from), blue_(blue), to_(to), depth_(depth) {
        black = 10.0f;
        white = 100.0f;
        std::copy(std::begin(kSrgbHues), std::end(kSrgbHues), primaryHues);
    }
    float MostChroma(float lightness, float hue) const override {
        if (!(lightness > black && lightness < white)) return 0.0f;
        float lost = 0.0f;
        if (hue >= from_ && hue < blue_) lost = depth_ * (hue - from_) / (blue_ - from_);
        if (hue >= blue_ && hue <= to_) lost = depth_;
        const float half = 0.5f * (white - black);
        return (1.0f - lost) * 60.0f * std::min(lightness - black, white - lightness) / half;
    }

  private:
    float from_, blue_, to_, depth_;
};

TEST(RenderingMappingTest, ALeftBlueGoesAtMost25DegreesAndItsSectorToMagentaKeepsBothEnds) {
    // Each press's blue is weak beside the hues below it, so the saturation mapping leaves it. The
    // dented one holds its chroma again 21 degrees below sRGB's blue; the sloped one gains chroma
    // every degree down to 60 below, and the blue goes no farther than 25. Past the left blue, the
    // sector to magenta widens (26 degrees to 50 or more): the hues within a third of it (8.6
    // degrees; 10 in a wider one) of sRGB's blue and of its magenta move with their primary
    // unstretched (the grid cells about the primary mix colours of their own hues), every hue keeps
    // its order, and the stretch between them takes the rest.
    struct Case {
        const char* name;
        const PressGamut* press;
        double leftAtLeast, leftAtMost; // degrees below the press's own blue
    };
    const DentedSrgb dented(285, 330, 5, 0.6f);
    const SlopedBelowBlue sloped(240, 301.37f, 330, 0.5f);
    const Case cases[] = {{"dented below the blue", &dented, 16.0, 25.0},
                          {"sloped below the blue", &sloped, 24.5, 25.0}};
    RenderingMapping leaving = kSaturation;
    leaving.leaveGain = 0.0042f;
    const double blue = 301.37, magenta = 327.11; // sRGB's, as the presses' own primaries
    const double offsets[] = {0.0, 2.5, 5.0, 8.0};
    for (const Case& c : cases) {
        std::vector<double> hues;
        for (double o : offsets)
            hues.insert(hues.end(), {blue + o, magenta - o});
        const std::vector<double> mapped = MappedHuesInOrder(*c.press, leaving, hues, c.name);
        const double leftBlue = mapped[0], leftMagenta = mapped[1];
        const double left = blue - leftBlue;
        EXPECT_GE(left, c.leftAtLeast) << c.name;
        EXPECT_LE(left, c.leftAtMost + 0.01) << c.name;
        EXPECT_NEAR(HueApart(leftMagenta, magenta), 0.0, 0.01) << c.name;
        for (size_t k = 0; k < std::size(offsets); ++k) {
            EXPECT_NEAR(HueApart(mapped[2 * k], leftBlue), offsets[k], 0.05)
                << c.name << ", " << offsets[k] << " above the blue";
            EXPECT_NEAR(HueApart(mapped[2 * k + 1], leftMagenta), offsets[k], 0.05)
                << c.name << ", " << offsets[k] << " below the magenta";
        }
    }
}

// A press whose gamut is sRGB's, shrunk in chroma and lowered by `drop` L*: its cusp lies below
// sRGB's at every hue, so the cusp shift moves sRGB's saturated colours down.
class LoweredSrgb final : public PressGamut {
  public:
    explicit LoweredSrgb(float drop) : drop_(drop) {
        black = 0.0f;
        white = 100.0f;
        const float hues[6] = {40, 100, 136, 196, 306, 328};
        std::copy(hues, hues + 6, primaryHues);
    }
    float MostChroma(float lightness, float hue) const override {
        return 0.7f * SrgbMostChroma(std::min(lightness + drop_, 100.0f), hue);
    }

  private:
    float drop_;
};

// sRGB's tints of red and blue from the half-way tint to the primary (D50 L*, C*, h as Little CMS
// gives them) turn 15 and 9.5 degrees of hue as they saturate. Compressed into a press of half
// sRGB's chroma with holdTints, they keep within 0.3 (red) and 0.6 (blue) of that turn, each
// turned towards the press's primary (red's at 22 degrees, blue's at 286) and never past it,
// compressed into the press at the hue they are held at (at their own turned hue's chroma, two
// or more of each ramp's would lie beyond it); sRGB's green, and a colour the mapping leaves
// inside, keep their hue.
TEST(RenderingMappingTest, HoldTintsKeepsACompressedTintRampNearOneHue) {
    struct Ramp {
        const char* name;
        std::array<std::array<float, 3>, 3> lch;
        float pressPrimary;
        int32_t primary;
        double heldShare; // of the ramp's own turn, at most
    };
    const Ramp ramps[] = {
        {"red",
         {{{68.67f, 54.96f, 25.81f}, {58.23f, 85.50f, 33.18f}, {54.29f, 106.84f, 40.85f}}},
         22.0f,
         0,
         0.3},
        {"blue",
         {{{58.20f, 69.76f, 291.82f}, {39.31f, 107.95f, 297.52f}, {29.57f, 131.20f, 301.36f}}},
         286.0f,
         4,
         0.6}};
    RenderingMapping held = kPerceptual;
    held.holdTints = true;
    for (const Ramp& r : ramps) {
        SCOPED_TRACE(r.name);
        ShrunkSrgb press(0.5f, 10.0f);
        press.primaryHues[r.primary] = r.pressPrimary;
        double heldLow = 1e9, heldHigh = -1e9, ownLow = 1e9, ownHigh = -1e9;
        int32_t beyondAtHeldHue = 0;
        for (const auto& lch : r.lch) {
            const double h = lch[2] * M_PI / 180.0;
            const std::vector<float> lab = {lch[0], float(lch[1] * std::cos(h)),
                                            float(lch[1] * std::sin(h))};
            std::vector<float> withHold = lab, without = lab;
            MapIntoPressGamut(press, held, withHold);
            MapIntoPressGamut(press, kPerceptual, without);
            const double turn = HueOf(withHold) - HueOf(without);
            EXPECT_LT(turn, -0.5) << lch[1]; // towards the primary, at lower hues for both
            EXPECT_GE(HueOf(withHold), r.pressPrimary - 1e-3) << lch[1];
            // Compressed into the press at the hue it is held at, not at its own turned hue:
            // there the press holds less, and the colour would lie beyond its surface.
            EXPECT_LE(Chroma(withHold.data()),
                      press.MostChroma(withHold[0], float(HueOf(withHold))) + 1e-3)
                << lch[1];
            beyondAtHeldHue +=
                Chroma(without.data()) > press.MostChroma(without[0], float(HueOf(withHold))) + 0.5;
            heldLow = std::min(heldLow, HueOf(withHold)),
            heldHigh = std::max(heldHigh, HueOf(withHold));
            ownLow = std::min(ownLow, HueOf(without)), ownHigh = std::max(ownHigh, HueOf(without));
        }
        EXPECT_GT(ownHigh - ownLow, 8.0);
        EXPECT_GE(beyondAtHeldHue, 2);
        // Red 15.0 degrees to 3.5; blue, whose compressed chroma grows faster, 9.5 to 4.5.
        EXPECT_LT(heldHigh - heldLow, r.heldShare * (ownHigh - ownLow));
        // sRGB's green, whose tints turn the other way by 4 degrees, keeps its hue; so does a
        // pale tint inside the press.
        const double g = 134.39 * M_PI / 180.0;
        std::vector<float> green = {87.82f, float(113.33 * std::cos(g)),
                                    float(113.33 * std::sin(g))};
        std::vector<float> greenOwn = green;
        MapIntoPressGamut(press, held, green);
        MapIntoPressGamut(press, kPerceptual, greenOwn);
        EXPECT_EQ(green, greenOwn);
        std::vector<float> pale = {90.0f, 4.0f, 1.5f}, paleOwn = pale;
        MapIntoPressGamut(press, held, pale);
        MapIntoPressGamut(press, kPerceptual, paleOwn);
        EXPECT_EQ(pale, paleOwn);
    }
}

TEST(RenderingMappingTest, ShiftSparesTheLightnessWhereThePressHoldsChromaThere) {
    // sRGB's green cusp lies near the paper, where the lowered press holds no chroma: the shift
    // keeps its power. sRGB's blue cusp lies where the press still holds most of its chroma:
    // the colours short of the cusp move less, the cusp itself as far.
    const LoweredSrgb press(12.0f);
    RenderingMapping held = kPerceptual;
    held.shiftPower = 4.0f;
    RenderingMapping spared = held;
    spared.shiftHeldShare = 0.2f;
    // Beside each hue's sRGB cusp (green L* 88 at 136 degrees, blue L* 30 at 301 degrees), and
    // sRGB's blue (D50) itself.
    const MappedCase cases[] = {
        {"green, short of the cusp", LabAt(80, 0.75 * SrgbMostChroma(80, 136), 136), false},
        {"blue, short of the cusp", LabAt(40, 0.75 * SrgbMostChroma(40, 301), 301), true},
        {"sRGB's blue", {29.57f, 68.29f, -112.03f}, false}};
    for (const MappedCase& c : cases) {
        const std::vector<float>& given = c.lab;
        std::vector<float> a = given, b = given;
        MapIntoPressGamut(press, held, a);
        MapIntoPressGamut(press, spared, b);
        const double movedHeld = std::fabs(a[0] - given[0]);
        const double movedSpared = std::fabs(b[0] - given[0]);
        if (c.moves) {
            EXPECT_LT(movedSpared, 0.7 * movedHeld) << c.name;
            EXPECT_GT(movedHeld, 1.0) << c.name;
        } else {
            EXPECT_NEAR(movedSpared, movedHeld, 0.05 * movedHeld + 0.05) << c.name;
        }
    }
}

TEST(RenderingMappingTest, NonFiniteColoursAndAnEmptyPressRangeStayHarmless) {
    const ShrunkSrgb press(0.6f, 10.0f);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    std::vector<float> labs = {nan, 0, 0, 50, inf, 0, 50, 0, -inf};
    const std::vector<float> given = labs;
    MapIntoPressGamut(press, kPerceptual, labs);
    EXPECT_TRUE(std::isnan(labs[0]));
    EXPECT_EQ(labs[4], inf);
    EXPECT_EQ(labs[8], -inf);
    // Black above white: the press's range is taken as the whole scale, the colours stay finite.
    ShrunkSrgb upsideDown(0.6f, 10.0f);
    upsideDown.black = 90.0f;
    upsideDown.white = 20.0f;
    std::vector<float> colours = {50, 60, 40, 95, -10, 80, 5, 0, 0};
    MapIntoPressGamut(upsideDown, kSaturation, colours);
    for (float v : colours)
        EXPECT_TRUE(std::isfinite(v));
    // A part of a colour left over at the end of the span is not touched.
    std::vector<float> ragged = {50, 60, 40, 70, 80};
    MapIntoPressGamut(press, kPerceptual, ragged);
    EXPECT_EQ(ragged[3], 70.0f);
    EXPECT_EQ(ragged[4], 80.0f);
}

constexpr uint32_t kPerceptualLabToDevice = 0x1003, kRelativeLabToDevice = 0x2003;
constexpr uint32_t kSaturationLabToDevice = 0x3003;

class RenderingVariantsTest : public PrinterTablesTest {
  protected:
    void Build(const std::function<void(float*)>& edit) {
        ReleaseObject(&tag_, context());
        PrinterCodes codes;
        codes.quality = kLowQuality;
        MakePrinterTag(ChartOf(It873Chart(), AnalyticPrinter(4)), cs::kCMYK, codes, edit);
        TableDataOf(&Tag().measurements[0])->info.useCodes[0] = kTablesToGenerate;
        ASSERT_EQ(kro311::SetAttributes(*kro_, &tag_, kColorTagCommandKey, 3), 0) << LastError();
    }
    std::array<float, 4> ToDevice(uint32_t direction, const std::array<float, 3>& lab) {
        float in[kColorTagResultFloats] = {lab[0], lab[1], lab[2]};
        float out[kColorTagResultFloats] = {};
        EXPECT_EQ(Run([&] { EvaluateColorTag(&tag_, direction, cs::kLab, in, cs::kCMYK, out); }), 0)
            << LastError();
        return {out[0], out[1], out[2], out[3]};
    }
    // The mean ink difference of two directions over Lab colours of sRGB's range.
    double InksApart(uint32_t a, uint32_t b) {
        double sum = 0.0;
        int32_t n = 0;
        for (float l = 20; l <= 90; l += 10)
            for (float h = 0; h < 360; h += 30) {
                const double c = SrgbMostChroma(l, h);
                const std::array<float, 3> lab = {l, float(c * std::cos(h * M_PI / 180)),
                                                  float(c * std::sin(h * M_PI / 180))};
                const auto x = ToDevice(a, lab), y = ToDevice(b, lab);
                for (size_t k = 0; k < 4; ++k)
                    sum += std::fabs(x[k] - y[k]) / 4.0;
                ++n;
            }
        return sum / n;
    }
};

TEST_F(RenderingVariantsTest, EachDirectionHasItsOwnMappingUnlessTurnedOff) {
    Build(nullptr);
    ASSERT_NE(ColorTagVariantTable(Tag().preVariants, 0x1000), nullptr);
    ASSERT_NE(ColorTagVariantTable(Tag().preVariants, 0x3000), nullptr);
    const double perceptual = InksApart(kPerceptualLabToDevice, kRelativeLabToDevice);
    const double saturation = InksApart(kSaturationLabToDevice, kRelativeLabToDevice);
    const double between = InksApart(kPerceptualLabToDevice, kSaturationLabToDevice);
    EXPECT_GT(perceptual, 1.0);
    EXPECT_GT(saturation, 1.0);
    EXPECT_GT(between, 1.0);
    // Off: both print through the Lab grid as its sub-mode maps it, as they did before.
    Build([](float* p) { p[e::kRenderingCompression] = 0.0f; });
    EXPECT_EQ(ColorTagVariantTable(Tag().preVariants, 0x1000), nullptr);
    EXPECT_EQ(ColorTagVariantTable(Tag().preVariants, 0x3000), nullptr);
    EXPECT_EQ(InksApart(kPerceptualLabToDevice, kSaturationLabToDevice), 0.0);
}

} // namespace
} // namespace kro::test
