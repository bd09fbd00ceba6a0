// The six-ink printer's tables: the ink curves of single-ink ramps against the dot gain they
// were made with, the joins of the three passes' curves, forward tables and separations, and
// the whole build on a coded six-ink printer measured in three passes over "HIFI.lay".
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <functional>
#include <numbers>
#include <random>
#include <vector>

#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/core/runtime/object_handle.h"
#include "kro311/core/storage/object_load_save.h"
#include "kro311/objects/polynomials/polynom.h"
#include "kro311/objects/table4d/table4d.h"
#include "kro311/objects/table4d/table4d_keys.h"
#include "kro311/objects/tables/table.h"
#include "kro311/objects/tables/table_keys.h"
#include "kro311/profilegen/printer/polynom/hexachrome_separation.h"
#include "kro311/profilegen/printer/polynom/ink_linearisation.h"
#include "kro311/profilegen/printer/printer_profile.h"
#include "kro311/profilegen/printer/printer_setup.h"
#include "kro311/profilegen/printer/printer_table_builder.h"
#include "kro311/profiles/colortag/color_tag_evaluate.h"
#include "kro311/transform/formulas/color_formulas.h"
#include "kro311/transform/pointops/point_ops.h"
#include "tests/profilegen/layouts/target_layout_fixture.h"
#include "tools/target_layouts/target_layout_writer.h"

namespace kro {
namespace {

namespace cs = color_space;

// CIEDE2000 after Sharma, Wu and Dalal (2005).
double DeltaE00(const std::array<double, 3>& lab1, const std::array<double, 3>& lab2) {
    const double pi = std::numbers::pi;
    auto deg = [&](double r) { return r * 180.0 / pi; };
    auto rad = [&](double d) { return d * pi / 180.0; };
    const double c1 = std::hypot(lab1[1], lab1[2]), c2 = std::hypot(lab2[1], lab2[2]);
    // The seventh power makes the a* correction fade quickly with chroma. Two greys give cm7 = 0
    // and g = 0.5, so their a* is stretched by 1.5, while for strong colours the root nears 1 and
    // g nears 0. Both colours share one g, taken from their mean chroma, so swapping them does not
    // change it.
    const double cm7 = std::pow((c1 + c2) / 2, 7);
    const double g = 0.5 * (1 - std::sqrt(cm7 / (cm7 + std::pow(25.0, 7))));
    const double a1 = (1 + g) * lab1[1], a2 = (1 + g) * lab2[1];
    const double cp1 = std::hypot(a1, lab1[2]), cp2 = std::hypot(a2, lab2[2]);
    auto hue = [&](double a, double b) {
        // A neutral colour has no hue angle and counts as 0. The others are brought from atan2's
        // -180..180 to 0..360, which the wrapping and averaging below expect.
        if (a == 0 && b == 0) return 0.0;
        const double h = deg(std::atan2(b, a));
        return h < 0 ? h + 360 : h;
    };
    const double h1 = hue(a1, lab1[2]), h2 = hue(a2, lab2[2]);
    const double dl = lab2[0] - lab1[0], dc = cp2 - cp1;
    double dh = 0;
    // With a neutral on either side the hue difference stays 0. Otherwise the shorter way round
    // the circle is taken: hues 350 and 10 differ by -340, which becomes 20.
    if (cp1 * cp2 != 0) {
        dh = h2 - h1;
        if (dh > 180) dh -= 360;
        if (dh < -180) dh += 360;
    }
    const double dH = 2 * std::sqrt(cp1 * cp2) * std::sin(rad(dh / 2));
    const double lm = (lab1[0] + lab2[0]) / 2, cm = (cp1 + cp2) / 2;
    double hm = h1 + h2;
    // When one colour is neutral its hue is 0, so the plain sum already is the other colour's hue
    // and must not be halved. Otherwise the mean lies on the shorter arc: 300 and 20 are 280 apart
    // and sum to 320, giving (320 + 360) / 2 = 340, where a plain mean would give 160 on the far
    // side.
    if (cp1 * cp2 != 0) {
        if (std::fabs(h1 - h2) <= 180)
            hm = (h1 + h2) / 2;
        else
            hm = h1 + h2 < 360 ? (h1 + h2 + 360) / 2 : (h1 + h2 - 360) / 2;
    }
    const double t = 1 - 0.17 * std::cos(rad(hm - 30)) + 0.24 * std::cos(rad(2 * hm)) +
                     0.32 * std::cos(rad(3 * hm + 6)) - 0.20 * std::cos(rad(4 * hm - 63));
    // The rotation angle peaks at 30 degrees for a mean hue of 275 and dies away on both sides.
    // Through rt it couples the chroma and hue differences of saturated blues; for greys rc is 0
    // and the coupling vanishes.
    const double dTheta = 30 * std::exp(-std::pow((hm - 275) / 25, 2));
    const double cm7p = std::pow(cm, 7);
    const double rc = 2 * std::sqrt(cm7p / (cm7p + std::pow(25.0, 7)));
    const double sl = 1 + 0.015 * std::pow(lm - 50, 2) / std::sqrt(20 + std::pow(lm - 50, 2));
    const double sc = 1 + 0.045 * cm, sh = 1 + 0.015 * cm * t;
    const double rt = -std::sin(rad(2 * dTheta)) * rc;
    return std::sqrt(std::pow(dl / sl, 2) + std::pow(dc / sc, 2) + std::pow(dH / sh, 2) +
                     rt * (dc / sc) * (dH / sh));
}

// The pairs reach different branches of the formula. The first two colours are saturated blues,
// where the rotation term counts. The second pair has hues 0 and about 332, so both the difference
// and the mean go through the wrap at 360. The tolerance matches the four decimals of the expected
// distances.
TEST(HexaChromeDeltaE00Test, AgreesWithThePublishedPairs) {
    struct Pair {
        std::array<double, 3> a, b;
        double de;
    };
    const Pair pairs[] = {
        {{50.0, 2.6772, -79.7751}, {50.0, 0.0, -82.7485}, 2.0425},
        {{50.0, 2.5, 0.0}, {73.0, 25.0, -18.0}, 27.1492},
        {{22.7233, 20.0904, -46.6940}, {23.0331, 14.9730, -42.5619}, 2.0373},
    };
    for (const Pair& p : pairs)
        EXPECT_NEAR(DeltaE00(p.a, p.b), p.de, 1e-4);
}

// The coded printer: six inks, each scaling the paper's X, Y and Z by 1 - (1 - T) g(v) with its
// solid transmittances T and its dot gain g(v) = v + k v (1 - v). Measured through the channel
// an ink darkens most, g is exactly the fraction of the drop: the ink's true linearisation.
enum Ink { kC, kM, kY, kK, kO, kG, kInks };
// XYZ of the bare paper, which the inks multiply down. The rows of kSolid follow the order of the
// Ink enum and its columns are X, Y and Z.
constexpr std::array<double, 3> kPaper = {0.90, 0.93, 0.76};
constexpr double kSolid[kInks][3] = {{0.15, 0.55, 0.85}, {0.70, 0.18, 0.60}, {0.92, 0.88, 0.10},
                                     {0.06, 0.05, 0.05}, {0.85, 0.55, 0.08}, {0.25, 0.75, 0.30}};
// The gain leaves 0 and 1 where they are and adds most at half ink, a quarter of the constant. All
// constants are below 1, so each curve still rises over the whole range 0..1, which a
// linearisation needs.
constexpr double kDotGain[kInks] = {0.15, 0.18, 0.10, 0.20, 0.12, 0.16};

// For the first ink at 0.5 this is 0.5 + 0.15 * 0.25 = 0.5375. Its X is then 0.9 * (1 - 0.85 *
// 0.5375) = 0.4888, a drop of 0.4112 out of the full 0.765, which is 0.5375 again.
double TrueLinearisation(int32_t ink, double v) {
    return v + kDotGain[ink] * v * (1 - v);
}

// Inks multiply independently, so their order does not matter and an ink at 0 changes nothing.
// Amounts are fractions 0..1, not percent; callers holding layout or tag values divide by 100
// first.
std::array<double, 3> TrueXyz(const std::array<double, kInks>& inks) {
    std::array<double, 3> xyz = kPaper;
    for (int32_t k = 0; k < kInks; ++k)
        for (int32_t c = 0; c < 3; ++c)
            xyz[size_t(c)] *= 1 - (1 - kSolid[k][c]) * TrueLinearisation(k, inks[size_t(k)]);
    return xyz;
}

// Lab is taken against kD50White and not against the paper, so the paper does not sit at L 100
// here. That is why the separation test below has to rescale lightness before it asks the tag for
// inks.
std::array<double, 3> TrueLab(const std::array<double, kInks>& inks) {
    const auto xyz = TrueXyz(inks);
    std::array<double, 3> lab{};
    XyzToLab(xyz[0], xyz[1], xyz[2], kD50White[0], kD50White[1], kD50White[2], &lab[0], &lab[1],
             &lab[2]);
    return lab;
}

// Makes ramp charts from the coded printer and runs the curve builder on them. Since TrueXyz
// supplies the responses, the expected curves are known exactly, and the tests compare against
// TrueLinearisation or against the curves of another chart. Run tells whether the code raised, and
// LastError then gives the code.
class HexaChromeSeparationTest : public test::TargetLayoutTest {
  protected:
    // A float Table of `inks` stimulus channels (0..1) and XYZ responses of the coded printer,
    // the inks standing for the printer's first `inks` inks.
    void MakeRampTable(kroobject* table, int32_t inks,
                       const std::vector<std::array<double, kInks>>& samples) {
        // ASSERT macros need a function returning void, so the table is filled through a pointer
        // and not returned.
        ASSERT_EQ(kro311::Create(*kro_, kTableTypeId, table, kTableArraylengthKey,
                                 int32_t(samples.size()), kTableStimulusDimensionKey, inks,
                                 kTableResponseDimensionKey, 3),
                  0)
            << LastError();
        TableData& t = *TableDataOf(table);
        // The stimuli keep the first `inks` amounts, but the colour is computed from all six.
        // Samples must therefore leave the remaining inks at 0, or the table would hold colours
        // its stimuli do not explain.
        for (size_t i = 0; i < samples.size(); ++i) {
            for (int32_t c = 0; c < inks; ++c)
                t.stimulusArrays[c][i] = float(samples[i][size_t(c)]);
            const auto xyz = TrueXyz(samples[i]);
            for (int32_t c = 0; c < 3; ++c)
                t.responseArrays[c][i] = float(xyz[size_t(c)]);
        }
    }
    // One response channel per ink, each of kInkCurveEntries entries: the shape the tests hand to
    // BuildInkLinearisationCurves for its result.
    void MakeCurveTable(kroobject* table, int32_t inks) {
        ASSERT_EQ(kro311::Create(*kro_, kTableTypeId, table, kTableArraylengthKey, kInkCurveEntries,
                                 kTableStimulusDimensionKey, inks, kTableResponseDimensionKey,
                                 inks),
                  0)
            << LastError();
    }
    // The curves of the first `inks` inks of a ramp chart: 0, or the code raised.
    int32_t Linearise(int32_t inks, const std::vector<std::array<double, kInks>>& samples,
                      kroobject* curves, const int32_t (&measure)[4] = {0, 1, 2, 1}) {
        // The work table and the tag live for this call, while the curves belong to the caller,
        // who reads them afterwards. The checks are EXPECT because this function returns a value.
        test::Handle work(kro_.get()), tag(kro_.get());
        EXPECT_EQ(MakeTag(&tag.object), 0);
        MakeRampTable(&work.object, inks, samples);
        MakeCurveTable(curves, inks);
        const int32_t failed = Run([&] {
            BuildInkLinearisationCurves(&Data(&tag.object), &work.object, curves, measure);
        });
        return failed != 0 ? LastError() : 0;
    }
};

// Paper, then each ink alone at every level of its list.
std::vector<std::array<double, kInks>> Ramps(const std::vector<std::vector<double>>& levels) {
    // The first sample has all inks at 0 and stands for the paper, so the level lists leave 0 out.
    // Two lists of ten levels give 1 + 2 * 10 = 21 samples. There may be at most kInks lists,
    // since the list's index is the ink's.
    std::vector<std::array<double, kInks>> samples(1, std::array<double, kInks>{});
    for (size_t ink = 0; ink < levels.size(); ++ink)
        for (double v : levels[ink]) {
            std::array<double, kInks> s{};
            s[ink] = v;
            samples.push_back(s);
        }
    return samples;
}

// It ends at 1.0 because a chart without full ink is refused. Tests that drop a level look it up
// by exact double value, so the literals there must be written as they are here.
const std::vector<double> kTenthRamp = {0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8, 0.9, 1.0};

// The table fixes 21 bins, 0 to 20, with the last one starting between 0.92 and 0.93. Values
// outside 0..1 go to the end bins: -0.5 to 0 and 1.2 to 20. 0.9 and 1.0 stay apart in bins 19 and
// 20, so a ramp in tenths keeps its last step before full ink.
TEST(InkBinTest, ValuesFallIntoTheMiddleOfTheirBinsAndFullInkIntoTheLast) {
    const struct {
        float value;
        int32_t bin;
    } cases[] = {{0.0f, 0},    {0.01f, 0},  {0.05f, 1}, {0.08f, 2},  {0.1f, 3},
                 {0.2f, 5},    {0.5f, 11},  {0.9f, 19}, {0.92f, 19}, {0.93f, 20},
                 {0.975f, 20}, {0.99f, 20}, {1.0f, 20}, {1.2f, 20},  {-0.5f, 0}};
    for (const auto& c : cases)
        EXPECT_EQ(InkBinOfValue(c.value), c.bin) << c.value;
}

// Every chart's curves follow the coded dot gain; the holes of a chart are dropped by the inks
// that can spare them.
TEST_F(HexaChromeSeparationTest, InkCurvesFollowTheTrueLinearisationOnChartsWithHoles) {
    // Takes the list by value, so the shared ramp stays whole. Each dropped level must be present
    // exactly as written, because the iterator found is passed straight to erase.
    auto without = [](std::vector<double> levels, std::initializer_list<double> drop) {
        for (double d : drop)
            levels.erase(std::find(levels.begin(), levels.end(), d));
        return levels;
    };
    // The tolerance grows where a chart says less: 0.004 with full tenths or one hole, 0.006 with
    // several holes, 0.01 for steps of 0.2. In the last case 0.98 falls into the same bin as 1.0,
    // so it tests that a nearly full patch does not spoil the full-ink end.
    const struct {
        const char* name;
        int32_t inks;
        std::vector<std::vector<double>> levels;
        double tolerance;
    } cases[] = {
        {"one ink", 1, {kTenthRamp}, 0.004},
        {"two inks", 2, {kTenthRamp, kTenthRamp}, 0.004},
        {"three inks", 3, {kTenthRamp, kTenthRamp, kTenthRamp}, 0.004},
        {"four inks", 4, {kTenthRamp, kTenthRamp, kTenthRamp, kTenthRamp}, 0.004},
        {"a level the second ink lacks",
         4,
         {kTenthRamp, without(kTenthRamp, {0.5}), kTenthRamp, kTenthRamp},
         0.004},
        {"holes in several inks",
         3,
         {without(kTenthRamp, {0.3, 0.5}), without(kTenthRamp, {0.7}), kTenthRamp},
         0.006},
        {"near-full values", 2, {{0.2, 0.4, 0.6, 0.8, 0.98, 1.0}, {0.2, 0.4, 0.6, 0.8, 1.0}}, 0.01},
    };
    for (const auto& c : cases) {
        test::Handle curves(kro_.get());
        ASSERT_EQ(Linearise(c.inks, Ramps(c.levels), &curves.object), 0) << c.name << LastError();
        const TableData& t = *TableDataOf(&curves.object);
        // The ends must be exactly 0 and 1, since paper and full ink define the scale. Between
        // them the curve is fitted to samples, so only its largest error over all entries is held
        // to the tolerance.
        for (int32_t ink = 0; ink < c.inks; ++ink) {
            EXPECT_EQ(t.responseArrays[ink][0], 0.0f) << c.name;
            EXPECT_EQ(t.responseArrays[ink][kInkCurveEntries - 1], 1.0f) << c.name;
            double worst = 0;
            for (int32_t i = 0; i < kInkCurveEntries; ++i) {
                EXPECT_FLOAT_EQ(t.stimulusArrays[ink][i], float(i) / 255.0f);
                worst = std::max(
                    worst, std::fabs(t.responseArrays[ink][i] - TrueLinearisation(ink, i / 255.0)));
            }
            EXPECT_LT(worst, c.tolerance) << c.name << " ink " << ink;
        }
    }
}

// The equalisation: where the second ink lacks 0.5, the others drop it too; the curves are the
// ones of a chart without 0.5. Samples of two inks change nothing.
TEST_F(HexaChromeSeparationTest, MissingLevelsAreDroppedByAllAndMixedPatchesIgnored) {
    // Puts the four response curves one after another in a single vector, so that comparing two
    // charts is one exact comparison of all their entries.
    auto curvesOf = [&](const std::vector<std::array<double, kInks>>& samples) {
        test::Handle curves(kro_.get());
        EXPECT_EQ(Linearise(4, samples, &curves.object), 0) << LastError();
        std::vector<float> all;
        const TableData& t = *TableDataOf(&curves.object);
        for (int32_t c = 0; c < 4; ++c)
            all.insert(all.end(), t.responseArrays[c], t.responseArrays[c] + kInkCurveEntries);
        return all;
    };
    std::vector<double> holed = kTenthRamp;
    // Entry 4 of the ramp is 0.5. The `lacking` chart misses it for the second ink alone, the
    // reference chart for all four.
    holed.erase(holed.begin() + 4);
    auto lacking = Ramps({kTenthRamp, holed, kTenthRamp, kTenthRamp});
    const auto reference = curvesOf(Ramps({holed, holed, holed, holed}));
    EXPECT_EQ(curvesOf(lacking), reference);
    // Patches where two inks print together carry the darkening of both, so they must not enter
    // the ramp of either one.
    for (double v : {0.3, 0.6, 1.0})
        lacking.push_back({v, v, 0, 0, 0, 0});
    // This patch holds the second ink at 0.5, the very level its ramp lacks. If mixed patches
    // counted, 0.5 would no longer be missing there, the level would be kept and the curves would
    // leave the reference.
    lacking.push_back({0, 0.5, 0.5, 0.5, 0, 0});
    EXPECT_EQ(curvesOf(lacking), reference);
}

// A bin whose drop lies within 0.01 above the last kept one is dropped for every ink that has
// it. Each ink's curve depends on its own kept points only: where the first ink is left with
// fewer points than the second, the second keeps all of its own.
TEST_F(HexaChromeSeparationTest, BinsThatDoNotRiseAreDroppedForEveryInk) {
    auto without = [](std::initializer_list<double> drop) {
        std::vector<double> levels = kTenthRamp;
        for (double d : drop)
            levels.erase(std::find(levels.begin(), levels.end(), d));
        return levels;
    };
    // The curves of the chart; with `flat` the first ink answers 0.3 within 0.005 of its 0.2.
    auto curvesOf = [&](const std::vector<std::vector<double>>& levels, bool flat) {
        test::Handle work(kro_.get()), tag(kro_.get()), curves(kro_.get());
        EXPECT_EQ(MakeTag(&tag.object), 0);
        const int32_t inks = int32_t(levels.size());
        MakeRampTable(&work.object, inks, Ramps(levels));
        TableData& t = *TableDataOf(&work.object);
        // Both values are X, the channel measured for the first ink: its reading at 0.2 and the
        // whole drop from paper to full ink, 0.9 - 0.135 = 0.765.
        const double y2 = TrueXyz({0.2, 0, 0, 0, 0, 0})[0];
        const double drop = kPaper[0] - TrueXyz({1, 0, 0, 0, 0, 0})[0];
        // Rewrites the first ink's 0.3 patch. Its drop fraction becomes that of 0.2 plus 0.005, so
        // 0.224 is followed by 0.229 and not by the true 0.3315: a rise, but one under the 0.01 a
        // bin needs to be kept. The second ink's own patches have 0 in this channel and are left
        // alone.
        for (int32_t i = 0; flat && i < t.arraylength; ++i)
            if (std::fabs(t.stimulusArrays[0][i] - 0.3f) < 1e-6f)
                t.responseArrays[0][i] = float(y2 - 0.005 * drop);
        MakeCurveTable(&curves.object, inks);
        EXPECT_EQ(Run([&] {
                      BuildInkLinearisationCurves(&Data(&tag.object), &work.object, &curves.object,
                                                  {0, 1, 2, 1});
                  }),
                  0)
            << LastError();
        std::vector<std::vector<float>> out;
        const TableData& c = *TableDataOf(&curves.object);
        for (int32_t ink = 0; ink < inks; ++ink)
            out.emplace_back(c.responseArrays[ink], c.responseArrays[ink] + kInkCurveEntries);
        return out;
    };
    // Both inks drop 0.3: the curves of a chart without it.
    EXPECT_EQ(curvesOf({kTenthRamp, kTenthRamp}, true),
              curvesOf({without({0.3}), without({0.3})}, false));
    // The first ink lacks 0.5 and drops 0.3 (9 points), the second lacks 0.3 (10 points).
    const auto unequal = curvesOf({without({0.5}), without({0.3})}, true);
    // The first ink must end up as if 0.3 had never been printed, with its missing 0.5 as the
    // other hole. The second is compared with the same chart without the flat patch, so the first
    // ink's loss must not reach it.
    EXPECT_EQ(unequal[0], curvesOf({without({0.3, 0.5})}, false)[0]);
    EXPECT_EQ(unequal[1], curvesOf({without({0.5}), without({0.3})}, false)[1]);
    // The two equalities would also hold if both charts gave the same wrong curve, so the second
    // ink is checked against the coded gain as well.
    for (int32_t i = 0; i < kInkCurveEntries; ++i)
        EXPECT_NEAR(unequal[1][size_t(i)], TrueLinearisation(1, i / 255.0), 0.004) << i;
}

TEST_F(HexaChromeSeparationTest, ChartsWithoutBothEndsOrWithoutADropAreRefused) {
    // The first chart has no sample with all inks at 0, and in the second the first ink stops at
    // 0.5, so one end of the scale is missing in each. The third chart is complete, but its second
    // ink is to be measured in channel 3 while the table has responses 0 to 2.
    const struct {
        const char* name;
        std::vector<std::array<double, kInks>> samples;
        int32_t measure[4];
    } cases[] = {
        {"no paper", {{0.5, 0, 0, 0, 0, 0}, {1, 0, 0, 0, 0, 0}, {0, 1, 0, 0, 0, 0}}, {0, 1, 2, 1}},
        {"no full ink",
         {{0, 0, 0, 0, 0, 0}, {0.5, 0, 0, 0, 0, 0}, {0, 1, 0, 0, 0, 0}},
         {0, 1, 2, 1}},
        {"measure channel missing", Ramps({kTenthRamp, kTenthRamp}), {0, 3, 2, 1}},
    };
    for (const auto& c : cases) {
        test::Handle curves(kro_.get());
        EXPECT_EQ(Linearise(2, c.samples, &curves.object, c.measure), kKroErrorBadArgument)
            << c.name;
    }
    // Full ink answering as the paper: the response does not move.
    test::Handle work(kro_.get()), tag(kro_.get()), curves(kro_.get());
    ASSERT_EQ(MakeTag(&tag.object), 0);
    MakeRampTable(&work.object, 1, Ramps({kTenthRamp}));
    TableData& t = *TableDataOf(&work.object);
    // Paper, full ink and all steps between now read 0.5 in the measured channel. The curve is a
    // fraction of the drop from paper to full ink, and with a drop of 0 there is no such fraction,
    // so the builder has to refuse.
    std::fill(t.responseArrays[0], t.responseArrays[0] + t.arraylength, 0.5f);
    MakeCurveTable(&curves.object, 1);
    EXPECT_EQ(Run([&] {
                  BuildInkLinearisationCurves(&Data(&tag.object), &work.object, &curves.object,
                                              {0, 1, 2, 1});
              }),
              1);
    EXPECT_EQ(LastError(), kKroErrorBadArgument);
}

// Identity curves of pass 0 join into curves whose upper half climbs from pass 0's entry 1 to
// 100 and whose lower half mirrors the replacing pass down to -100 at entry 0; none is 0.
TEST_F(HexaChromeSeparationTest, JoinedCurvesMirrorTheReplacingPasses) {
    test::Handle pass[3] = {test::Handle(kro_.get()), test::Handle(kro_.get()),
                            test::Handle(kro_.get())};
    test::Handle joined(kro_.get());
    // Curves go in as fractions with ranges 0..1 and are expected back in percent. Pass 1 gets the
    // exponent 0.75 and pass 2 the exponent 1.0, so a lower half taken from pass 1 can be told
    // from the upper half by its shape.
    for (int32_t k = 0; k < 3; ++k) {
        MakeCurveTable(&pass[k].object, 4);
        TableData& t = *TableDataOf(&pass[k].object);
        for (int32_t c = 0; c < 4; ++c) {
            t.stimulusMinima[c] = t.responseMinima[c] = 0;
            t.stimulusMaxima[c] = t.responseMaxima[c] = 1;
            for (int32_t i = 0; i < 256; ++i) {
                const double x = i / 255.0;
                t.stimulusArrays[c][i] = float(x);
                // Pass 0 the identity, the replacing passes a curve of their own.
                t.responseArrays[c][i] = float(k == 0 ? x : std::pow(x, 0.5 + 0.25 * k));
            }
        }
    }
    kroobject* const curves[3] = {&pass[0].object, &pass[1].object, &pass[2].object};
    ASSERT_EQ(Run([&] { CombineHexaChromeCurves(curves, &joined.object); }), 0) << LastError();
    const TableData& t = *TableDataOf(&joined.object);
    EXPECT_EQ(t.info.stimulusCodes[4], cs::kHexaChrome);
    EXPECT_EQ(t.info.responseCodes[4], cs::kHexaChrome);
    EXPECT_EQ(t.info.stimulusCodes[0], device_class::kPrinter);
    EXPECT_EQ(t.info.responseCodes[0], device_class::kSystem);
    // The first two channels carry two inks each and become signed, -100 to 100. The last two
    // carry the same ink in all passes and stay at 0 to 100.
    for (int32_t c = 0; c < 4; ++c) {
        EXPECT_EQ(t.stimulusMinima[c], c < 2 ? -100.0f : 0.0f);
        EXPECT_EQ(t.responseMaxima[c], 100.0f);
    }
    for (int32_t c = 0; c < 2; ++c) {
        // Channel 0 takes its lower half from pass 1 and channel 1 from pass 2, hence the
        // exponents 0.75 and 1.0.
        const double e = 0.5 + 0.25 * (c + 1);
        EXPECT_FLOAT_EQ(t.responseArrays[c][128], float(100.0 / 255.0));
        EXPECT_FLOAT_EQ(t.responseArrays[c][255], 100.0f);
        EXPECT_FLOAT_EQ(t.responseArrays[c][0], -100.0f);
        EXPECT_FLOAT_EQ(t.stimulusArrays[c][0], -100.0f);
        // Two halves of 128 entries share the 256, so each half reads every second entry of its
        // source, the odd ones 2j + 1. Position 128 takes entry 1, position 254 takes entry 253
        // and position 255 takes entry 255, which is 100.
        for (int32_t j = 0; j < 127; ++j) {
            EXPECT_FLOAT_EQ(t.responseArrays[c][128 + j], float(100.0 * (2 * j + 1) / 255.0));
            EXPECT_FLOAT_EQ(t.stimulusArrays[c][128 + j], float(100.0 * (2 * j + 1) / 255.0));
        }
        // The lower half runs outwards from the middle: position 127 takes entry 1 of the
        // replacing pass and position 0 takes entry 255, both negated. The curve thus keeps rising
        // from -100 to 100 across the seam.
        for (int32_t j = 0; j < 128; ++j) {
            EXPECT_NEAR(t.responseArrays[c][127 - j], -100.0 * std::pow((2 * j + 1) / 255.0, e),
                        1e-3);
            EXPECT_FLOAT_EQ(t.stimulusArrays[c][127 - j], float(-100.0 * (2 * j + 1) / 255.0));
        }
        // Source entry 0 is not used by either half, so the values step from a small negative at
        // 127 to 100 / 255 at 128. The sign of an entry therefore tells which ink it belongs to.
        for (int32_t i = 0; i < 256; ++i)
            EXPECT_NE(t.responseArrays[c][i], 0.0f) << i;
    }
    // An unsigned channel is pass 0 times 100, entry by entry, and so does keep 0 at its first
    // entry.
    for (int32_t i = 0; i < 256; ++i)
        EXPECT_FLOAT_EQ(t.responseArrays[2][i], float(100.0 * i / 255.0));
}

// Three nine-node forward tables join into 17 x 17 x 9 x 9 nodes, the first two axes from -255
// to 255, each quadrant from its pass and the orange-and-green quadrant their mean.
TEST_F(HexaChromeSeparationTest, ForwardTablesJoinIntoSignedAxes) {
    static constexpr int32_t kNine[9] = {0, 32, 64, 96, 128, 160, 192, 224, 255};
    // A different number for each node of a pass and output, so a swapped axis or pass shows. The
    // numerator is a whole number of at most 8760, so dividing by 16, and by 2 again for the mean,
    // is exact in float and the results can be compared for equality.
    auto value = [](int32_t pass, int32_t o, int32_t i1, int32_t i2, int32_t i3, int32_t i4) {
        return float(pass * 1000 + o * 100 + i1 + 9 * i2 + 81 * i3 + 729 * i4) / 16.0f;
    };
    test::Handle tag(kro_.get()), joined(kro_.get());
    ASSERT_EQ(MakeTag(&tag.object), 0);
    test::Handle forward[3] = {test::Handle(kro_.get()), test::Handle(kro_.get()),
                               test::Handle(kro_.get())};
    for (int32_t k = 0; k < 3; ++k) {
        ASSERT_EQ(kro311::Create(
                      *kro_, kTable4dTypeId, &forward[k].object, kTable4dStimulusDimensionKey, 4,
                      kTable4dResponseDimensionKey, 3, kTable4dStimuliNumbersKey, 9, 9, 9, 9,
                      kTable4dIndexArrays1Key + 3 * 0x1001, 9, kNine, 9, kNine, 9, kNine, 9, kNine),
                  0)
            << LastError();
        Table4dData& t = *Table4dDataOf(&forward[k].object);
        // The first axis runs fastest, so n equals i1 + 9 * i2 + 81 * i3 + 729 * i4, the same sum
        // that value() encodes.
        int64_t n = 0;
        for (int32_t i4 = 0; i4 < 9; ++i4)
            for (int32_t i3 = 0; i3 < 9; ++i3)
                for (int32_t i2 = 0; i2 < 9; ++i2)
                    for (int32_t i1 = 0; i1 < 9; ++i1, ++n)
                        for (int32_t o = 0; o < 3; ++o)
                            t.dataArrays[o][n] = value(k, o, i1, i2, i3, i4);
    }
    kroobject* const tables[3] = {&forward[0].object, &forward[1].object, &forward[2].object};
    ASSERT_EQ(Run([&] { CombineHexaChromeForward(&tag.object, tables, &joined.object); }), 0)
        << LastError();
    const Table4dData& t = *Table4dDataOf(&joined.object);
    EXPECT_EQ(std::vector<int32_t>(t.stimuliNumbers, t.stimuliNumbers + 4),
              (std::vector<int32_t>{17, 17, 9, 9}));
    EXPECT_EQ(t.responseDimension, 3);
    EXPECT_EQ(t.info.stimulusCodes[4], cs::kHexaChrome);
    EXPECT_EQ(t.info.responseCodes[4], cs::kLab);
    EXPECT_EQ(t.info.infoCode, 3u);
    // Nine nodes mirrored around a shared 0 give 17: positions 0 to 7 hold the negated nodes from
    // -255 to -32, position 8 holds 0, and positions 9 to 16 the positive ones.
    for (int32_t axis = 0; axis < 2; ++axis) {
        EXPECT_EQ(t.indexArrays[axis][0], -255);
        EXPECT_EQ(t.indexArrays[axis][7], -32);
        EXPECT_EQ(t.indexArrays[axis][8], 0);
        EXPECT_EQ(t.indexArrays[axis][16], 255);
    }
    int64_t n = 0;
    for (int32_t i4 = 0; i4 < 9; ++i4)
        for (int32_t i3 = 0; i3 < 9; ++i3)
            for (int32_t p2 = 0; p2 < 17; ++p2)
                for (int32_t p1 = 0; p1 < 17; ++p1, ++n) {
                    // Turns a signed position back into a node of the pass tables. Position 8 is
                    // node 0, position 5 is -96 and so node 3, and position 0 is -255 and so node
                    // 8.
                    const int32_t i1 = std::abs(p1 - 8), i2 = std::abs(p2 - 8);
                    for (int32_t o = 0; o < 3; ++o) {
                        float expected = value(0, o, i1, i2, i3, i4);
                        // A negative first axis means pass 1 and a negative second axis pass 2.
                        // Position 8, ink 0, counts as positive and belongs to pass 0. At node 0
                        // of the first output the passes hold 0, 62.5 and 125, so the quadrant of
                        // both replacing inks expects 93.75.
                        if (p1 < 8 && p2 < 8)
                            expected =
                                (value(1, o, i1, i2, i3, i4) + value(2, o, i1, i2, i3, i4)) / 2;
                        else if (p1 < 8)
                            expected = value(1, o, i1, i2, i3, i4);
                        else if (p2 < 8)
                            expected = value(2, o, i1, i2, i3, i4);
                        // ASSERT stops at the first wrong node; a wrong axis order would otherwise
                        // print a message for most of the 70227 values.
                        ASSERT_EQ(t.dataArrays[o][n], expected) << p1 << " " << p2;
                    }
                }
    // Tables of unequal shape are refused.
    test::Handle small(kro_.get());
    // Differs from the other two in its last axis alone, 2 nodes instead of 9, while its
    // dimensions and first three axes agree.
    ASSERT_EQ(kro311::Create(*kro_, kTable4dTypeId, &small.object, kTable4dStimulusDimensionKey, 4,
                             kTable4dResponseDimensionKey, 3, kTable4dStimuliNumbersKey, 9, 9, 9, 2,
                             kTable4dIndexArrays1Key + 3 * 0x1001, 9, kNine, 9, kNine, 9, kNine, 2,
                             kNine),
              0);
    kroobject* const unequal[3] = {&forward[0].object, &small.object, &forward[2].object};
    EXPECT_EQ(Run([&] { CombineHexaChromeForward(&tag.object, unequal, &joined.object); }), 1);
    EXPECT_EQ(LastError(), kKroErrorBadArgument);
}

TEST(HexaChromeChoiceTest, OrangeOrGreenWhereTheyLowerTheDistanceEnough) {
    using C = HexaChromeChoice;
    // e0, e1 and e2 are the distances reached with cyan and magenta, with orange, and with green.
    // Orange looks at the amount of cyan, the ink it replaces, and green at that of magenta. For a
    // replaced ink below 1 % a gain of 0.8 is enough and 0.4 is not; the rows leave open where
    // between them the limit lies.
    const struct {
        double e0, e1, e2, cyan, magenta;
        C choice;
    } cases[] = {
        {5.0, 3.9, 5.0, 40.0, 40.0, C::Orange}, // orange lowers by more than 1.0, cyan in use
        {5.0, 4.2, 5.0, 40.0, 40.0, C::Cyan},   // by 0.8 only, and cyan is in use
        {5.0, 4.2, 5.0, 0.5, 40.0, C::Orange},  // by 0.8 where cyan is below 1 %
        {5.0, 4.6, 5.0, 0.5, 40.0, C::Cyan},    // by 0.4: never
        {5.0, 5.0, 3.9, 40.0, 40.0, C::Green},
        {5.0, 5.0, 4.2, 40.0, 40.0, C::Cyan},
        {5.0, 5.0, 4.2, 40.0, 0.5, C::Green},
        {5.0, 3.9, 2.0, 40.0, 40.0, C::Orange}, // orange is asked first
        {5.0, 4.2, 3.9, 40.0, 40.0, C::Green},
        {5.0, 4.0, 5.0, 40.0, 40.0, C::Cyan}, // exactly 1.0 is not more than 1.0
    };
    for (const auto& c : cases)
        EXPECT_EQ(ChooseHexaChromeInks(c.e0, c.e1, c.e2, c.cyan, c.magenta), c.choice)
            << c.e0 << " " << c.e1 << " " << c.e2 << " " << c.cyan << " " << c.magenta;
}

// Rows of 17 nodes take one choice each from their node 10: the chosen pass's values with its
// ink negated.
TEST_F(HexaChromeSeparationTest, EachRowTakesThePassItsDecidingNodeChooses) {
    static constexpr int32_t kAxis[17] = {0,   16,  32,  48,  64,  80,  96,  112, 128,
                                          144, 160, 176, 192, 208, 224, 240, 255};
    static constexpr int32_t kRows[3] = {0, 128, 255};
    test::Handle tag(kro_.get());
    ASSERT_EQ(MakeTag(&tag.object), 0);
    test::Handle sep[3] = {test::Handle(kro_.get()), test::Handle(kro_.get()),
                           test::Handle(kro_.get())};
    // Row 0 stays with cyan, row 1 takes orange, row 2 green.
    const double distances[3][3] = {{2.0, 1.9, 1.9}, {3.0, 1.5, 1.0}, {3.0, 2.5, 1.5}};
    for (int32_t k = 0; k < 3; ++k) {
        ASSERT_EQ(
            kro311::Create(*kro_, kTable4dTypeId, &sep[k].object, kTable4dStimulusDimensionKey, 3,
                           kTable4dResponseDimensionKey, 5, kTable4dStimuliNumbersKey, 17, 3, 1, 1,
                           kTable4dIndexArrays1Key + 2 * 0x1001, 17, kAxis, 3, kRows, 1, kRows),
            0)
            << LastError();
        Table4dData& t = *Table4dDataOf(&sep[k].object);
        // Outputs 0 to 3 are the inks and tell the passes apart by their tens: 1 to 4, 11 to 14
        // and 21 to 24. Output 4 is the distance the choice is made on. Node n lies in row n / 17
        // at place n % 17.
        for (int32_t n = 0; n < 51; ++n) {
            for (int32_t o = 0; o < 4; ++o)
                t.dataArrays[o][n] = float(10 * k + o + 1);
            t.dataArrays[4][n] = float(distances[n / 17][k] + (n % 17 == 10 ? 0.0 : 50.0));
        }
    }
    kroobject* const grids[3] = {&sep[0].object, &sep[1].object, &sep[2].object};
    ColorTagData& d = Data(&tag.object);
    ASSERT_EQ(Run([&] { CombineHexaChromeSeparations(&d, grids); }), 0) << LastError();
    const Table4dData& t = *Table4dDataOf(&d.pcs2Signal.grid);
    EXPECT_EQ(t.info.responseCodes[4], cs::kHexaChrome);
    // The replacing ink takes the sign of its channel: orange negates output 0, green output 1.
    // The other three values are copied from the chosen pass unchanged.
    const std::array<float, 4> expected[3] = {{1, 2, 3, 4}, {-11, 12, 13, 14}, {21, -22, 23, 24}};
    for (int32_t n = 0; n < 51; ++n)
        for (int32_t o = 0; o < 4; ++o)
            ASSERT_EQ(t.dataArrays[o][n], expected[n / 17][size_t(o)]) << n << " " << o;
}

// The coded six-ink printer measured over the three sheets of "HIFI.lay" and built through the
// printer setup's HexaChrome step.
class HexaChromePrinterTest : public HexaChromeSeparationTest {
  protected:
    void SetUp() override {
        HexaChromeSeparationTest::SetUp();
        // The layout has to be written into the library before LoadObject can find it by name.
        ASSERT_EQ(target_layouts::WriteHexaChromeLayout(library_), 0) << LastError();
        test::Handle layout(kro_.get());
        ASSERT_EQ(kro311::LoadObject(*kro_, &layout.object, kObjectNameKey, "HIFI.lay",
                                     kObjectKindKey, int32_t{kKroKindSetup}, kFileFormKey,
                                     int32_t{kFormBinary}),
                  0)
            << LastError();
        ASSERT_EQ(MakeTag(&tag_), 0);
        ColorTagData& d = Data(&tag_);
        d.deviceClass = device_class::kPrinter;
        d.signalSpace = cs::kHexaChrome;
        d.renderStyle = kColoriMetricStyle;
        const ArrayDescriptor& device = Entry(&layout.object, cs::kHexaChrome);
        const ArrayDescriptor& location = Entry(&layout.object, kLocationCode);
        // Six-ink channel behind each of a sheet's four device channels. Sheet 1 prints orange (4)
        // in place of cyan, and sheet 2 prints green (5) in place of magenta.
        static constexpr int32_t kFileChannels[3][4] = {{0, 1, 2, 3}, {4, 1, 2, 3}, {0, 5, 2, 3}};
        for (uint32_t sheet = 0; sheet < 3; ++sheet) {
            // Each patch is read twice. All six channels, as fractions, go through the coded
            // printer to give its XYZ, while the row keeps the four channels of its sheet in
            // percent, which is what the pass's measurement table holds.
            std::vector<test::MeasuredPatch> rows;
            for (int32_t i = 0; i < device.samples; ++i) {
                if (ListWord(location, 0, i) != sheet) continue;
                std::array<double, kInks> inks{};
                for (int32_t c = 0; c < kInks; ++c)
                    inks[size_t(c)] = ListSample(device, c, i) / 100.0;
                test::MeasuredPatch row{};
                for (int32_t c = 0; c < 4; ++c)
                    row.device[size_t(c)] = ListSample(device, kFileChannels[sheet][c], i);
                const auto xyz = TrueXyz(inks);
                row.xyz = {float(xyz[0]), float(xyz[1]), float(xyz[2])};
                rows.push_back(row);
            }
            // Guards the split by location: a patch filed under a wrong sheet would pair device
            // values with the colour of another ink.
            ASSERT_EQ(rows.size(), 375u);
            MakeMeasurements(&d.measurements[sheet], 4, rows);
            TableData& t = *TableDataOf(&d.measurements[sheet]);
            t.info.stimulusCodes[0] = device_class::kPrinter;
            t.info.stimulusCodes[4] = cs::kHexaChrome;
        }
        // Marks the tables as still to be built. Only the first measurement table carries the
        // mark, and the build is expected to clear it.
        TableDataOf(&d.measurements[0])->info.useCodes[0] = kTablesToGenerate;
        ASSERT_EQ(SetUpModel(&tag_), 0) << LastError();
    }
    void TearDown() override {
        // tag_ is a bare object without a handle, so it is released by hand, and before the base
        // class's teardown because the release needs context().
        ReleaseObject(&tag_, context());
        HexaChromeSeparationTest::TearDown();
    }
    // Signal2PCS of the tag for signed device values.
    std::array<double, 3> TagLab(const std::array<float, 4>& signedInks) {
        // Sized for the longest result a transform set may give and filled with zeros, so the
        // entries past the four device values are defined.
        float in[kColorTagResultFloats] = {}, out[kColorTagResultFloats] = {};
        std::copy(signedInks.begin(), signedInks.end(), in);
        EXPECT_EQ(Run([&] { ApplyTransformSet(&tag_, &Data(&tag_).signal2Pcs, in, out); }), 0);
        return {out[0], out[1], out[2]};
    }
    // The largest distance of the tag's signed curves from the coded dot gain: each signed
    // channel's halves and the last two channels.
    double WorstCurveError() {
        const TableData& curves = *TableDataOf(&Data(&tag_).signal2Pcs.inputCurves);
        const int32_t positive[4] = {kC, kM, kY, kK}, negative[2] = {kO, kG};
        double worst = 0;
        for (int32_t c = 0; c < 4; ++c)
            for (int32_t i = 0; i < kInkCurveEntries; ++i) {
                // The curves are in signed percent. Just the first two channels have entries below
                // 0, so `negative` needs no more than two inks. At -50 in channel 0 the ink is
                // orange and the expected value is -(0.5 + 0.12 * 0.25) = -0.53.
                const double x = curves.stimulusArrays[c][i] / 100.0;
                const int32_t ink = x < 0 ? negative[c] : positive[c];
                const double truth = (x < 0 ? -1 : 1) * TrueLinearisation(ink, std::fabs(x));
                worst = std::max(worst, std::fabs(curves.responseArrays[c][i] / 100.0 - truth));
            }
        return worst;
    }
    kroobject tag_{};
};

TEST_F(HexaChromePrinterTest, TheBuildPredictsTheSixInkPrinter) {
    ASSERT_EQ(Run([&] { RebuildPrinterSetup(&tag_); }), 0) << LastError();
    ColorTagData& d = Data(&tag_);
    EXPECT_EQ(TableDataOf(&d.measurements[0])->info.useCodes[0], 0u);
    EXPECT_EQ(d.signal2Pcs.space, cs::kLab);
    EXPECT_EQ(d.pcs2Signal.space, cs::kLab);
    EXPECT_EQ(d.forwardModel.typeId, kPolynomTypeId);

    // The signed forward table: 17 x 17 x 9 x 9 nodes, the first axis -255..255.
    const Table4dData& forward = *Table4dDataOf(&d.signal2Pcs.grid);
    EXPECT_EQ(std::vector<int32_t>(forward.stimuliNumbers, forward.stimuliNumbers + 4),
              (std::vector<int32_t>{17, 17, 9, 9}));
    EXPECT_EQ(forward.indexArrays[0][0], -255);
    EXPECT_EQ(forward.indexArrays[0][16], 255);

    // The ink curves against the coded dot gain.
    const double worstCurve = WorstCurveError();
    std::printf("six-ink printer: ink curves within %.4f of the true linearisation\n", worstCurve);
    EXPECT_LT(worstCurve, 0.01);

    // The forward model against the printer at random six-ink values of the three measured
    // quadrants (cyan or orange, magenta or green, never orange with green).
    std::mt19937 random(67);
    std::uniform_real_distribution<double> percent(0, 100);
    double sum = 0, worst = 0;
    constexpr int32_t kSamples = 600;
    for (int32_t s = 0; s < kSamples; ++s) {
        const int32_t quadrant = s % 3;
        std::array<double, kInks> inks{};
        std::array<float, 4> signedInks{};
        for (int32_t c = 0; c < 4; ++c)
            signedInks[size_t(c)] = float(percent(random));
        // Signs are still positive here, so the ink amounts can be read off directly. A draw of 40
        // in quadrant 1 gives orange 0.4 and cyan 0.
        inks[kC] = quadrant == 1 ? 0 : signedInks[0] / 100.0;
        inks[kO] = quadrant == 1 ? signedInks[0] / 100.0 : 0;
        inks[kM] = quadrant == 2 ? 0 : signedInks[1] / 100.0;
        inks[kG] = quadrant == 2 ? signedInks[1] / 100.0 : 0;
        inks[kY] = signedInks[2] / 100.0;
        inks[kK] = signedInks[3] / 100.0;
        // The negation comes after the amounts are taken; done earlier, it would hand TrueLab a
        // negative ink. The 40 of the example goes to the tag as -40.
        if (quadrant == 1) signedInks[0] = -signedInks[0];
        if (quadrant == 2) signedInks[1] = -signedInks[1];
        const double de = DeltaE00(TagLab(signedInks), TrueLab(inks));
        sum += de;
        worst = std::max(worst, de);
    }
    std::printf("six-ink printer: forward table against the printer, mean dE00 %.3f, max %.3f "
                "over %d samples\n",
                sum / kSamples, worst, kSamples);
    // The mean is what is held to a limit; the largest distance is printed for information.
    EXPECT_LT(sum / kSamples, 2.0);

    // The separation: printer colours through PCS2Signal (its lightness relative to the
    // forward table's black and white) and the inks found printed again.
    float black = 0, white = 0;
    ASSERT_EQ(Run([&] { GetForwardTableBlackWhite(&d, &black, &white); }), 0);
    double roundSum = 0, roundWorst = 0;
    for (int32_t s = 0; s < kSamples; ++s) {
        std::array<double, kInks> inks{};
        // Black stays below 50 % and the other inks below 80 %, which keeps the targets away from
        // the darkest corner of the printer. The swaps then move a cyan amount to orange or a
        // magenta amount to green and leave 0 behind, so each target lies in a measured quadrant.
        for (int32_t c : {kC, kM, kY, kK})
            inks[size_t(c)] = percent(random) / 100.0 * (c == kK ? 0.5 : 0.8);
        if (s % 3 == 1) std::swap(inks[kC], inks[kO]);
        if (s % 3 == 2) std::swap(inks[kM], inks[kG]);
        const auto target = TrueLab(inks);
        // Maps the forward table's black to 0 and its white to 100. With black at 10 and white at
        // 90, a lightness of 30 becomes 100 * 20 / 80 = 25. a and b go in unchanged.
        float in[kColorTagResultFloats] = {float(100 * (target[0] - black) / (white - black)),
                                           float(target[1]), float(target[2])};
        float out[kColorTagResultFloats] = {};
        ASSERT_EQ(Run([&] { ApplyTransformSet(&tag_, &d.pcs2Signal, in, out); }), 0);
        std::array<double, kInks> found{};
        // The sign picks the ink and the size its amount; the ink not picked stays at 0.
        found[out[0] < 0 ? kO : kC] = std::fabs(out[0]) / 100.0;
        found[out[1] < 0 ? kG : kM] = std::fabs(out[1]) / 100.0;
        found[kY] = out[2] / 100.0;
        found[kK] = out[3] / 100.0;
        // Colours are compared, not inks: four channels serve a three-dimensional colour, so a
        // different mix may print the same target. Both sides are plain Lab of the coded printer,
        // without the lightness mapping used for the request.
        const double de = DeltaE00(TrueLab(found), target);
        roundSum += de;
        roundWorst = std::max(roundWorst, de);
    }
    std::printf("six-ink printer: printer colours separated and printed again, mean dE00 %.3f, "
                "max %.3f\n",
                roundSum / kSamples, roundWorst);
    EXPECT_LT(roundSum / kSamples, 2.0);

    // The separation grid: signed HexaChrome values, the choice having taken the fifth and
    // sixth inks somewhere.
    const Table4dData& grid = *Table4dDataOf(&d.pcs2Signal.grid);
    EXPECT_EQ(grid.info.responseCodes[4], cs::kHexaChrome);
    int32_t orange = 0, green = 0;
    for (int32_t n = 0; n < grid.arrayLength; ++n) {
        // Adds 1 for each node whose value is negative, the mark of the replacing ink.
        orange += grid.dataArrays[0][n] < 0;
        green += grid.dataArrays[1][n] < 0;
    }
    std::printf("six-ink printer: grid nodes with orange %d, with green %d of %d\n", orange, green,
                grid.arrayLength);
    EXPECT_GT(orange, 0);
    EXPECT_GT(green, 0);
}

// Measurement tables filled from a layout hold Lab; a photographic tag maps its forward
// lightness between black and white.
TEST_F(HexaChromePrinterTest, LabMeasurementsOfAPhotographicTag) {
    ColorTagData& d = Data(&tag_);
    // SetUp made the tag colorimetric, so the style is changed here, before the rebuild that has
    // to follow it.
    d.renderStyle = kPhotoGraphicStyle;
    for (kroobject& table : d.measurements) {
        // Measurement slots that hold no table are passed over; SetUp filled three.
        if (table.typeId == 0) continue;
        ASSERT_EQ(Run([&] { ConvertResponseColorSpace(&table, cs::kLab); }), 0);
        // The conversion gave the stimuli the signed ranges of the space; a pass's device
        // values are unsigned percent.
        TableData& t = *TableDataOf(&table);
        std::fill(t.stimulusMinima, t.stimulusMinima + 4, 0.0f);
        std::fill(t.stimulusMaxima, t.stimulusMaxima + 4, 100.0f);
    }
    ASSERT_EQ(Run([&] { RebuildPrinterSetup(&tag_); }), 0) << LastError();
    // The same limit as for XYZ measurements, so storing the patches as Lab must not cost the ink
    // curves any accuracy.
    EXPECT_LT(WorstCurveError(), 0.01);
    // The paper maps to L 100 and full ink of all four channels to 0.
    // (Device 0 lies between the curves' first entries of either sign.)
    EXPECT_NEAR(TagLab({0, 0, 0, 0})[0], 100.0, 0.01);
    EXPECT_NEAR(TagLab({100, 100, 100, 100})[0], 0.0, 0.01);
}

TEST_F(HexaChromePrinterTest, APassWithoutMeasurementsIsRefused) {
    ColorTagData& d = Data(&tag_);
    // Takes away the third sheet, the one with green; the first two stay complete.
    ReleaseObject(&d.measurements[2], context());
    ASSERT_EQ(Run([&] { BuildPenaltySeparationTables(&tag_); }), 1);
    EXPECT_EQ(LastError(), kKroErrorBadArgument);
    // A build that raises must leave no progress entry behind on the context.
    EXPECT_EQ(context()->progressStack, nullptr);
}

} // namespace
} // namespace kro
