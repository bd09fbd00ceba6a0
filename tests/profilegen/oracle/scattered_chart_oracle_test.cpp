// Printer profiles from charts whose patches do not lie on the chart grid's levels, as a user
// makes them (a layout of the chart's own patches, CreateColorTag with the printer class,
// SaveObjectAs mode 3), beside `colprof -qm` trained on the same patches and judged through
// Little CMS on held-out patches (tests/profilegen/oracle/printer_judge.h): random charts
// "measured" on a fixed smooth press and through an installed CMYK profile's A2B, a `targen`
// chart for a press run at 300 %, and halves of the installed characterisation sets. A chart too
// thin for the model is refused, naming why.
#include <gtest/gtest.h>
#include <lcms2.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "kro311/core/runtime/errors/refusal.h"
#include "tests/address_sanitizer.h"
#include "tests/core/ci_run.h"
#include "tests/cubes/devicemodels/argyll_charts.h"
#include "tests/profilegen/oracle/printer_judge.h"
#include "tests/profilegen/oracle/printer_sets.h"
#include "tests/profilegen/oracle/scattered_charts.h"
#include "tests/profilegen/profilegen_fixture.h"

// A namespace of its own: the oracle tests build as one unity batch.
namespace kro::scattered_charts {
namespace {

namespace judge = test::judge;
namespace sets = test::printer_sets;
namespace fogra = test::fogra;
namespace tl = target_layouts;

// What a profile from a chart must show beside colprof's from the same patches (dE00).
constexpr double kHeldOutMeanSlack = 0.1;
constexpr double kHeldOutMaxSlack = 1.0;
// The targen chart's total-ink limit (percent), and how far a B2A node's ink sum may pass it by
// the 16-bit rounding of four channels.
constexpr double kTargenInkLimit = 300;
constexpr double kNodeInkSlack = 0.01;

#if defined(KRO_TEST_UNDER_ASAN)
constexpr bool kInstrumented = true;
#else
constexpr bool kInstrumented = false;
#endif

using namespace test::scattered;

class ScatteredChartOracleTest : public test::ProfileGenTest {
  protected:
    void SetUp() override {
        test::ProfileGenTest::SetUp();
        std::string missing;
        if (!test::written::HaveTool("colprof")) missing = "colprof";
        if (!std::filesystem::exists(test::kCmykProfile)) missing = test::kCmykProfile;
        if (!missing.empty()) {
            if (test::InCi()) FAIL() << missing << " is not installed";
            GTEST_SKIP() << missing << " is not installed";
        }
        std::filesystem::create_directories(SetupPath(""));
        std::filesystem::create_directories(root_.Path() + "crefs");
    }

    // Ours from the chart through its own layout; the .it8 is written into crefs/.
    sets::Built BuildOursFrom(const Chart& chart) {
        sets::Built b;
        if (tl::WriteCmykLayoutOfPatches(library_, chart.training) != 0 ||
            tl::WriteIt873MeasurementFile(library_, chart.training,
                                          root_.Path() + "crefs/" + chart.name + ".it8") != 0) {
            b.error = "chart not written";
            return b;
        }
        return sets::BuildOurs(kro_.get(), chart.name + ".it8", sets::Variant{"defaults", nullptr},
                               root_.Path() + chart.name + "_ours.icc");
    }

    // Both profiles judged on the held-out patches; ours is left at the path answered.
    // `maxToo` false: only the mean is held (the halves of installed sets).
    std::string ExpectBesideColprof(const Chart& chart, bool maxToo = true) {
        const auto paper = std::find_if(chart.training.begin(), chart.training.end(),
                                        [](const tl::MeasuredRow& r) {
                                            return r.cmyk == std::array<float, 4>{0, 0, 0, 0};
                                        });
        if (paper == chart.training.end()) {
            ADD_FAILURE() << chart.name << " has no paper patch";
            return "";
        }
        const sets::Built ours = BuildOursFrom(chart);
        if (!ours.ok) {
            ADD_FAILURE() << chart.name << ": " << ours.error << " " << LastCauseText();
            return "";
        }
        const std::string base = root_.Path() + chart.name + "_colprof";
        fogra::WriteTi3(base + ".ti3", chart.training);
        const sets::Built theirs = sets::BuildColprof(base, ours.inkLimit);
        const judge::Printer ourPrinter(ours.icc), theirPrinter(theirs.icc);
        if (!theirs.ok || !ourPrinter.Made() || !theirPrinter.Made()) {
            ADD_FAILURE() << chart.name << ": " << theirs.error << " (a profile unreadable)";
            return "";
        }
        const std::vector<fogra::Patch> held = RelativePatches(chart.heldOutRows, paper->xyz);
        const judge::Spread a = judge::HeldOut(ourPrinter, held);
        const judge::Spread b = judge::HeldOut(theirPrinter, held);
        std::printf("%s: %zu patches, %zu held out, dE00 ours mean %.2f max %.2f, colprof -qm "
                    "%.2f %.2f; build %.2f s\n",
                    chart.name.c_str(), chart.training.size(), held.size(), a.mean, a.max, b.mean,
                    b.max, ours.seconds);
        EXPECT_LE(a.mean, b.mean + kHeldOutMeanSlack) << chart.name;
        if (maxToo) {
            EXPECT_LE(a.max, b.max + kHeldOutMaxSlack) << chart.name;
        }
        return ours.icc;
    }

    std::string LastCauseText() const { return RefusalName(LastRefusal(library_->context)); }
};

// Random charts with their 16 corners, of the IT8.7/3's size and the ECI 2002's, on a press
// made of smooth functions and on a real CMYK profile's A2B; one case a chart, each a colprof run.
struct RandomChart {
    size_t patches;
    bool throughProfile;
};
class RandomChartOracleTest : public ScatteredChartOracleTest,
                              public ::testing::WithParamInterface<RandomChart> {};

TEST_P(RandomChartOracleTest, BesideColprof) {
    if (kInstrumented) GTEST_SKIP() << "the figures are the optimised build's";
    const ProfilePress profile;
    ASSERT_TRUE(profile.Made());
    const Press fromProfile = [&](const std::array<double, 4>& v) { return profile(v); };
    const RandomChart& c = GetParam();
    const std::string name =
        (c.throughProfile ? "profile_" : "smooth_") + std::to_string(c.patches);
    ExpectBesideColprof(
        ScatteredChart(name, c.patches, c.throughProfile ? fromProfile : Press(SmoothPress)));
}

constexpr RandomChart kRandomCharts[] = {{928, false}, {928, true}, {1485, false}, {1485, true}};
INSTANTIATE_TEST_SUITE_P(Charts, RandomChartOracleTest, ::testing::ValuesIn(kRandomCharts),
                         [](const ::testing::TestParamInfo<RandomChart>& info) {
                             return std::string(info.param.throughProfile ? "Profile" : "Smooth") +
                                    std::to_string(info.param.patches);
                         });

// A chart `targen` makes for a press run at 300 % (no patch past it, none of the corners of three
// inks or more), measured through the CMYK profile's A2B: it builds, beside colprof -qm on the
// same patches, and no node of a B2A table asks for more ink than the chart printed.
TEST_F(ScatteredChartOracleTest, TargenChartWithinAnInkLimitBesideColprof) {
    if (kInstrumented) GTEST_SKIP() << "the figures are the optimised build's";
    if (!test::written::HaveTool("targen")) {
        if (test::InCi()) FAIL() << "targen is not installed";
        GTEST_SKIP() << "targen is not installed";
    }
    const ProfilePress profile;
    ASSERT_TRUE(profile.Made());
    const Press press = [&](const std::array<double, 4>& v) { return profile(v); };
    const Chart chart = TargenChart("targen_300", 928, kTargenInkLimit, press, root_.Path());
    ASSERT_GT(chart.training.size(), 900u) << "targen made no chart";
    double chartInk = 0;
    for (const tl::MeasuredRow& r : chart.training)
        chartInk = std::max(chartInk, double(r.cmyk[0] + r.cmyk[1] + r.cmyk[2] + r.cmyk[3]));
    ASSERT_LE(chartInk, kTargenInkLimit + 0.01);
    const std::string ours = ExpectBesideColprof(chart);
    ASSERT_FALSE(ours.empty());
    int32_t tables = 0;
    const double nodeInk = judge::LargestB2aNodeInk(ours, &tables);
    std::printf("targen_300: largest B2A node ink %.2f %% over %d tables (the chart's %.1f %%)\n",
                nodeInk, tables, chartInk);
    EXPECT_EQ(tables, 3);
    EXPECT_LE(nodeInk, chartInk + kNodeInkSlack);
}

// Halves of installed sets: accuracy does not hang on which patches a user happens to have.
// One case a set (each two colprof runs, of tens of seconds), so that every case keeps within
// the test time-out: FOGRA39L by default, every installed set with KRO_ALL_PRINTER_SETS=1.
class InstalledSetHalvesOracleTest : public ScatteredChartOracleTest,
                                     public ::testing::WithParamInterface<const char*> {};

TEST_P(InstalledSetHalvesOracleTest, BesideColprof) {
    if (kInstrumented) GTEST_SKIP() << "the figures are the optimised build's";
    const std::string set = GetParam();
    if (set != "FOGRA39L" && !sets::AllPrinterSetsAsked())
        GTEST_SKIP() << set << " runs with KRO_ALL_PRINTER_SETS=1";
    const std::string ti3 = sets::InstalledSetPath(GetParam());
    if (!std::filesystem::exists(ti3)) {
        if (test::InCi()) FAIL() << ti3 << " is not installed";
        GTEST_SKIP() << ti3 << " is not installed";
    }
    for (Half half : {Half::Random, Half::OnLevels})
        ExpectBesideColprof(SetHalf(ti3, half), false);
}

constexpr const char* kInstalledSets[] = {
    "FOGRA39L", "FOGRA28L", "FOGRA29L", "FOGRA30L", "FOGRA40L", "TR002", "TR003", "TR005", "TR006"};
INSTANTIATE_TEST_SUITE_P(Sets, InstalledSetHalvesOracleTest, ::testing::ValuesIn(kInstalledSets),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             return std::string(info.param);
                         });

// A chart the fit cannot carry is refused with what it lacks (the thinner refusals, which a
// chart holding its 16 corners never meets, are the fit's own tests'); one whose other patches
// all lie within 300 % builds.
TEST_F(ScatteredChartOracleTest, ThinChartsAreRefusedWithTheirCause) {
    std::mt19937 random(kSeed);
    const auto chartOf = [&](const std::string& name, size_t patches,
                             const std::function<bool(const std::array<double, 4>&)>& keep) {
        Chart chart{name, {}, {}};
        for (const auto& v : CubeCorners())
            chart.training.push_back(MeasuredOn(v, SmoothPress));
        for (const auto& v : RandomInks(patches, random, keep))
            chart.training.push_back(MeasuredOn(v, SmoothPress));
        return chart;
    };
    const auto noMiddleCyan = [](const std::array<double, 4>& v) { return v[0] < 35 || v[0] > 75; };
    const auto underLimit = [](const std::array<double, 4>& v) {
        return v[0] + v[1] + v[2] + v[3] <= 300;
    };
    struct Case {
        Chart chart;
        Refusal cause; // kUnnamed: builds
    };
    const Case cases[] = {
        {chartOf("no_middle_cyan", 600, noMiddleCyan), Refusal::kNodeFitAxisGap1},
        {chartOf("under_300_percent_but_its_corners", 600, underLimit), Refusal::kUnnamed},
    };
    for (const Case& c : cases) {
        const sets::Built built = BuildOursFrom(c.chart);
        if (c.cause == Refusal::kUnnamed) {
            EXPECT_TRUE(built.ok) << c.chart.name << ": " << built.error << " " << LastCauseText();
            continue;
        }
        EXPECT_FALSE(built.ok) << c.chart.name;
        EXPECT_EQ(built.error, "error " + std::to_string(kKroErrorTooFewPatches)) << c.chart.name;
        EXPECT_EQ(LastRefusal(library_->context), c.cause)
            << c.chart.name << ": " << LastCauseText();
    }
}

} // namespace
} // namespace kro::scattered_charts
