// Gradients through printer profiles built from every installed characterisation set as
// measured, beside colprof -qm on the same patches, as a user prints through Little CMS (float,
// no black point compensation), the inks printed back through colprof's A2B1 as one model of the
// press: radial Lab lines of one L* and hue within sRGB's gamut keep their printed chroma rising
// in every intent, and the fit of the nodes about the gamut's surface keeps its gain inside the
// gamut (the 9^4 round trip within colprof's) with the paper left without ink.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <iterator>
#include <string>
#include <vector>

#include "tests/address_sanitizer.h"
#include "tests/core/ci_run.h"
#include "tests/profilegen/oracle/printer_judge.h"
#include "tests/profilegen/oracle/printer_print_judge.h"
#include "tests/profilegen/oracle/printer_sets.h"
#include "tests/profilegen/profilegen_fixture.h"

namespace kro {
namespace gradient_oracle {
namespace {

namespace judge = test::judge;
namespace print = test::print_judge;
namespace sets = test::printer_sets;

// A line falls when its printed chroma drops this far (C*) below what it printed before.
constexpr double kChromaFallTolerance = 1.0;
// Falling lines allowed: twice colprof's plus a slack, the chroma read about the print of each
// line's own neutral, in every intent. Read about the neutral axis as well: there the
// perceptual and saturation directions print neutral input in the press's black hue (the grey
// balance, C* 2-3 in the darks on the press sets), so their lines towards the opposite hues
// (h 220-310, L* 6-42) first run back through the neutral, 43-108 lines on FOGRA28L, FOGRA39L
// and FOGRA40L; that reading is held where it stands for them and to the bound for the
// colorimetric direction, whose neutral prints neutral.
constexpr int32_t kFallingLinesSlack = 10;
struct Intent {
    int intent;
    const char* name;
    int32_t axisFallingLinesSlack;
};
constexpr Intent kIntents[] = {{INTENT_PERCEPTUAL, "perceptual", 140},
                               {INTENT_RELATIVE_COLORIMETRIC, "relative", kFallingLinesSlack},
                               {INTENT_SATURATION, "saturation", 140}};
constexpr double kFallingLinesFactor = 2.0;
// The GCC and clang builds round the separation's searches apart by a few hundredths of dE00.
constexpr double kTripRounding = 0.05;
constexpr double kPaperInkAtMost = 1.0; // percent, any channel, any B2A

// Inks along sRGB's twelve ramps (white, then black, to R Y G C B M): an ink that rises and
// falls reverses by the lesser of the two. The aim is no reversal over 2 %, or colprof's where
// colprof reverses more (its white to red 3-4 %, its ramps from black 0-100 % as its black
// gives way). Where a ramp meets that on every set its slack is 0; elsewhere the slack holds
// it where it stands. The colorimetric clip holds the hue of sRGB's tints of red, green and
// blue where they leave the gamut (before, its target slid along the surface as the tint grew
// more saturated and its hue turned: white to blue up to 19 % on TR002, to red 13.5 %, to green
// 7.9 %); it keeps a light yellow's hue too, where the nearest point slid towards the press's
// yellow as sRGB's yellow tints went farther beyond the gamut (up to 4.3 % on TR005 before, where
// colprof's is 0.8 %; 1.7 % now). What is left from white is yellow's on TR002, 4.0 % (colprof
// 0.7), whose tints past mid-ramp lie beyond the press's yellow solid and clip up onto it, and
// blue's on TR003, 2.9 % beside colprof's 2.5. The perceptual mapping holds the tints' hue
// as the clip does (its white to red reversed up to 16 % on TR002 before), and compresses a held
// tint towards the press's cusp at the hue it is held at (at its own turned hue's, 7.4 % on
// TR002, colprof's 4.1; 3.3 % now, FOGRA30L's 4.7 beside colprof's 3.7; its white to yellow
// 2.2 % on FOGRA29L, where the clip keeps a light yellow's hue); the saturation direction's white
// to yellow reverses up to 7.1 % (TR005, 6.5 before the clip kept a light yellow's hue; FOGRA39L
// 6.7, 9.1 before its primaries turned onto the press's by sector), to magenta up to 8.5 %
// (TR006), to cyan 3.7 %, where its tints print past the press's primary hue mid-ramp. From black
// the black gives way to the colour inks in the darks (16-84 %: most from black to red, where
// the press's black held more yellow than colprof's, 94 % to its 74 % on TR006). The separation
// now prints the black point with its leanest mix of magenta and yellow (lean_black_point.h):
// black to red relative 32.5 to 19.1 beyond colprof's at most, to blue 16.1 to 7.7, to magenta
// 3.1 to 0.3; perceptual red 28.2 to 22.1; saturation red 29.1 to 28.1, green 25.7 to 24.5. The
// rows keep about one unit over those for the two compilers' rounding.
constexpr double kReversalAim = 2.0; // percent
struct RampSlacks {
    int intent;
    double percent[12];
};
constexpr RampSlacks kRampSlacks[] = {
    {INTENT_PERCEPTUAL, {1.1, 0.3, 0, 0, 0, 0, 23, 5, 7, 9, 17, 8}},
    {INTENT_RELATIVE_COLORIMETRIC, {0, 2.1, 0, 0, 1, 0, 20, 10, 8.1, 17, 8.5, 1.5}},
    {INTENT_SATURATION, {0, 5.5, 0, 2.5, 1.5, 7, 29, 2, 25.5, 4, 17, 9}}};

// Read ink by ink as well: colprof's largest reversal along a ramp may be of another ink than
// ours (white to blue on TR002: its magenta 11.5 %, its cyan 0.2 %, where ours is cyan, 3.1 %),
// and a ramp's bound read from it would excuse ours. In the colorimetric direction each ink is
// held to 2 % or colprof's reversal of the same ink, with the slack of where it stands per ramp
// (from black, the colour inks taking over from the black, up to 24 % beyond colprof's).
constexpr double kRelativeInkSlacks[12] = {0, 2.1, 0, 0, 1.5, 0, 25, 13, 12, 21, 11, 3};

double ReversalAtMost(int intent, size_t ramp, double colprofs) {
    double slack = 0.0;
    for (const RampSlacks& r : kRampSlacks)
        if (r.intent == intent && ramp < std::size(r.percent)) slack = r.percent[ramp];
    return std::max(kReversalAim, colprofs) + slack;
}

#if defined(KRO_TEST_UNDER_ASAN)
constexpr bool kInstrumented = true;
#else
constexpr bool kInstrumented = false;
#endif

class PrinterGradientsOracleTest : public test::ProfileGenTest,
                                   public ::testing::WithParamInterface<const char*> {
  protected:
    void SetUp() override {
        test::ProfileGenTest::SetUp();
        if (!sets::SetRunsByDefault(GetParam()))
            GTEST_SKIP() << "KRO_ALL_PRINTER_SETS=1 runs every set";
        path_ = sets::InstalledSetPath(GetParam());
        sets::RequireSetAndTools(path_, {"colprof"}, SetupPath(""));
    }
    std::string path_;
};

TEST_P(PrinterGradientsOracleTest, GradientsKeepRisingAndTheSurfaceFitKeepsItsGain) {
    if (kInstrumented) GTEST_SKIP() << "the figures are the optimised build's";
    const std::string root = root_.Path();
    const sets::SetFiles set = sets::PrepareSet(library_, root, path_);
    ASSERT_TRUE(set.ok) << path_;
    const std::string base = root + set.name;
    const sets::Built built = sets::BuildOurs(kro_.get(), set.name + "_measured.it8",
                                              sets::Variant{"defaults", nullptr}, base + ".icc");
    ASSERT_TRUE(built.ok) << built.error;
    const sets::Built colprof = sets::BuildColprof(base + "_measured", built.inkLimit);
    ASSERT_TRUE(colprof.ok) << colprof.error;
    const judge::Printer ours(built.icc), press(colprof.icc);
    ASSERT_TRUE(ours.Made() && press.Made());

    const std::vector<std::vector<print::Colour>> lines = print::SrgbRadialLines();
    const std::vector<std::vector<print::Colour>> ramps = print::SrgbRamps();
    for (const Intent& intent : kIntents) {
        const print::PrintPath oursLab(built.icc, intent.intent, print::Source::kLab);
        const print::PrintPath theirsLab(colprof.icc, intent.intent, print::Source::kLab);
        const print::PrintPath oursSrgb(built.icc, intent.intent);
        const print::PrintPath theirsSrgb(colprof.icc, intent.intent);
        ASSERT_TRUE(oursLab.Made() && theirsLab.Made() && oursSrgb.Made() && theirsSrgb.Made());
        const int32_t axisOurs = print::FallingLines(oursLab, press, lines, kChromaFallTolerance);
        const int32_t axisTheirs =
            print::FallingLines(theirsLab, press, lines, kChromaFallTolerance);
        const int32_t fallingOurs = print::FallingLines(oursLab, press, lines, kChromaFallTolerance,
                                                        print::ChromaFrom::kLinesNeutralPrint);
        const int32_t fallingTheirs = print::FallingLines(
            theirsLab, press, lines, kChromaFallTolerance, print::ChromaFrom::kLinesNeutralPrint);
        std::printf("%s %s: printed chroma falls by more than %.1f on %d of %zu lines (colprof "
                    "%d), about the neutral axis on %d (colprof %d); inks reverse by up to",
                    set.name.c_str(), intent.name, kChromaFallTolerance, fallingOurs, lines.size(),
                    fallingTheirs, axisOurs, axisTheirs);
        for (size_t r = 0; r < ramps.size(); ++r) {
            const print::Inks ours = print::InkReversals(oursSrgb, ramps[r]);
            const print::Inks theirs = print::InkReversals(theirsSrgb, ramps[r]);
            const double oursMost = *std::max_element(ours.begin(), ours.end());
            const double theirsMost = *std::max_element(theirs.begin(), theirs.end());
            std::printf(" %.1f/%.1f", oursMost, theirsMost);
            SCOPED_TRACE(testing::Message() << "ramp " << r);
            EXPECT_LE(oursMost, ReversalAtMost(intent.intent, r, theirsMost)) << intent.name;
            if (intent.intent != INTENT_RELATIVE_COLORIMETRIC) continue;
            for (size_t c = 0; c < ours.size(); ++c)
                EXPECT_LE(ours[c], std::max(kReversalAim, theirs[c]) + kRelativeInkSlacks[r])
                    << "ink " << c;
        }
        std::printf(" %% (ours/colprof; from white, then from black: R Y G C B M)\n");
        EXPECT_LE(fallingOurs, kFallingLinesFactor * fallingTheirs + kFallingLinesSlack)
            << intent.name;
        EXPECT_LE(axisOurs, kFallingLinesFactor * axisTheirs + intent.axisFallingLinesSlack)
            << intent.name;
    }
    const double limit = built.inkLimit > 0 ? built.inkLimit : 400;
    const judge::Classes tripsOurs = judge::ClassTrips(ours, limit);
    const judge::Classes tripsTheirs = judge::ClassTrips(press, limit);
    std::printf("%s 9^4 round trip max %.2f (colprof %.2f), mean %.2f (%.2f); paper ink %.2f %%; "
                "built in %.1f s (colprof %.1f s)\n",
                set.name.c_str(), tripsOurs.grid.max, tripsTheirs.grid.max, tripsOurs.grid.mean,
                tripsTheirs.grid.mean, judge::PaperInk(ours), built.seconds, colprof.seconds);
    EXPECT_LE(tripsOurs.grid.max, tripsTheirs.grid.max + kTripRounding);
    EXPECT_LE(judge::PaperInk(ours), kPaperInkAtMost);
}

constexpr const char* kSets[] = {"FOGRA28L", "FOGRA29L", "FOGRA30L", "FOGRA39L", "FOGRA40L",
                                 "TR002",    "TR003",    "TR005",    "TR006"};
INSTANTIATE_TEST_SUITE_P(InstalledSets, PrinterGradientsOracleTest, ::testing::ValuesIn(kSets),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             return std::string(info.param);
                         });

} // namespace
} // namespace gradient_oracle
} // namespace kro
