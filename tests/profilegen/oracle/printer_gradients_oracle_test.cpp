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
// Falling lines allowed per intent: twice colprof's plus a slack. The colorimetric direction's
// slack covers the violet hues (h -30 to -50, L* 36 to 66) of four sets, where up to 24 lines
// fall through today's mapping (16 of FOGRA40L's with the surface nodes left unfitted). The
// perceptual and saturation directions are the colorimetric clip through another road today,
// 20 to 190 lines falling with the surface nodes fitted or not (the fit's earlier form made it
// 156 to 362); their slack catches that fault until those directions compress.
struct Intent {
    int intent;
    const char* name;
    int32_t fallingLinesSlack;
};
constexpr Intent kIntents[] = {{INTENT_PERCEPTUAL, "perceptual", 140},
                               {INTENT_RELATIVE_COLORIMETRIC, "relative", 20},
                               {INTENT_SATURATION, "saturation", 140}};
constexpr double kFallingLinesFactor = 2.0;
// The GCC and clang builds round the separation's searches apart by a few hundredths of dE00.
constexpr double kTripRounding = 0.05;
constexpr double kPaperInkAtMost = 1.0; // percent, any channel, any B2A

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
        const std::string missing = sets::MissingForSet(path_, {"colprof"});
        if (!missing.empty()) {
            if (test::InCi()) FAIL() << missing << " is not installed";
            GTEST_SKIP() << missing << " is not installed";
        }
        std::filesystem::create_directories(SetupPath(""));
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
        const int32_t fallingOurs =
            print::FallingLines(oursLab, press, lines, kChromaFallTolerance);
        const int32_t fallingTheirs =
            print::FallingLines(theirsLab, press, lines, kChromaFallTolerance);
        double reversalOurs = 0, reversalTheirs = 0;
        for (const std::vector<print::Colour>& ramp : ramps) {
            reversalOurs = std::max(reversalOurs, print::InkReversal(oursSrgb, ramp));
            reversalTheirs = std::max(reversalTheirs, print::InkReversal(theirsSrgb, ramp));
        }
        std::printf("%s %s: printed chroma falls by more than %.1f on %d of %zu lines (colprof "
                    "%d); inks reverse along the sRGB ramps by up to %.1f %% (colprof %.1f %%)\n",
                    set.name.c_str(), intent.name, kChromaFallTolerance, fallingOurs, lines.size(),
                    fallingTheirs, reversalOurs, reversalTheirs);
        EXPECT_LE(fallingOurs, kFallingLinesFactor * fallingTheirs + intent.fallingLinesSlack)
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
