// Printer profiles from charts whose patches do not lie on the chart grid's levels, as a user
// makes them (a layout of the chart's own patches, CreateColorTag with the printer class,
// SaveObjectAs mode 3), beside `colprof -qm` trained on the same patches and judged through
// Little CMS on held-out patches (tests/profilegen/oracle/printer_judge.h): random charts
// "measured" on a fixed smooth press and through an installed CMYK profile's A2B, and halves of
// the installed characterisation sets. A chart too thin for the model is refused, naming why.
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

    // Both profiles judged on the held-out patches.
    // `maxToo` false: only the mean is held (the halves of installed sets).
    void ExpectBesideColprof(const Chart& chart, bool maxToo = true) {
        const auto paper = std::find_if(chart.training.begin(), chart.training.end(),
                                        [](const tl::MeasuredRow& r) {
                                            return r.cmyk == std::array<float, 4>{0, 0, 0, 0};
                                        });
        ASSERT_NE(paper, chart.training.end());
        const sets::Built ours = BuildOursFrom(chart);
        ASSERT_TRUE(ours.ok) << chart.name << ": " << ours.error << " " << LastCauseText();
        const std::string base = root_.Path() + chart.name + "_colprof";
        fogra::WriteTi3(base + ".ti3", chart.training);
        const sets::Built theirs = sets::BuildColprof(base, ours.inkLimit);
        ASSERT_TRUE(theirs.ok) << theirs.error;
        const judge::Printer ourPrinter(ours.icc), theirPrinter(theirs.icc);
        ASSERT_TRUE(ourPrinter.Made() && theirPrinter.Made());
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

// Halves of installed sets: accuracy does not hang on which patches a user happens to have.
// Every installed set with KRO_ALL_PRINTER_SETS=1; FOGRA39L by default (each set two colprof runs).
TEST_F(ScatteredChartOracleTest, InstalledSetHalvesBesideColprof) {
    if (kInstrumented) GTEST_SKIP() << "the figures are the optimised build's";
    const std::vector<std::string> names = sets::AllPrinterSetsAsked()
                                               ? std::vector<std::string>{}
                                               : std::vector<std::string>{"FOGRA39L"};
    const std::vector<std::string> files = sets::InstalledSets(names);
    ASSERT_FALSE(files.empty());
    for (const std::string& ti3 : files) {
        if (!std::filesystem::exists(ti3)) {
            if (test::InCi()) FAIL() << ti3 << " is not installed";
            continue;
        }
        for (Half half : {Half::Random, Half::OnLevels})
            ExpectBesideColprof(SetHalf(ti3, half), false);
    }
}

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
