// Printer profiles from charts printed under a total-ink limit, as a press run at 300 % prints
// them (no 400 % corner, no heavy shadows): the smooth analytic printer's IT8.7/3 chart and
// installed sets, every patch past 300 % taken out. Each goes the documented road, beside
// `colprof -qm -l 300` on the same patches; judged through Little CMS on patches within the limit
// the chart does not hold (random inks through the analytic printer, or the set's other
// patches), and every node of every B2A table read back for its total ink.
#include <gtest/gtest.h>

#include <lcms2.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "kro311/profilegen/printer/separation_parameters.h"
#include "tests/address_sanitizer.h"
#include "tests/core/ci_run.h"
#include "tests/profilegen/oracle/damaged_charts.h"
#include "tests/profilegen/oracle/installed_set_test.h"
#include "tests/profilegen/oracle/printer_judge.h"
#include "tests/profilegen/oracle/printer_sets.h"
#include "tests/profilegen/profilegen_fixture.h"

namespace kro {
// Named: the unity build joins this file with the other printer oracle tests.
namespace ink_limit_oracle {

namespace judge = test::judge;
namespace sets = test::printer_sets;
namespace e = separation_entry;
namespace tl = target_layouts;

constexpr double kChartLimit = 300;       // percent: no patch of the chart beyond it
constexpr double kHeldOutMeanSlack = 0.1; // held-out mean dE00 over colprof's
constexpr double kHeldOutMaxSlack = 1.0;  // held-out max dE00 over colprof's
// A B2A node's ink sum may pass the limit by the 16-bit rounding of four channels.
constexpr double kNodeInkSlack = 0.01; // percent
// A limit the caller sets below the chart's stays the separation's.
constexpr double kCallerLimit = 280;

#if defined(KRO_TEST_UNDER_ASAN)
constexpr bool kInstrumented = true;
#else
constexpr bool kInstrumented = false;
#endif

// What cutting the chart costs, on the patches within the limit, beside the whole chart's
// profile: the model carries the nodes past the limit from the corners it estimates.
constexpr double kCutMeanCost = 0.1; // held-out mean dE00 over the whole chart's
constexpr double kCutMaxCost = 1.0;  // held-out max dE00 over the whole chart's

struct LimitedSet {
    const char* name;   // an installed set, or "analytic" for the analytic printer's chart
    bool besideColprof; // colprof takes some 20 s a chart
};
// The analytic printer's chart is judged beside its own whole chart: on its mid-cell colours
// colprof's model is already some 0.1 dE00 closer than ours with every patch printed.
constexpr LimitedSet kSets[] = {{"analytic", false}, {"FOGRA39L", true}, {"TR006", false}};
constexpr int32_t kAnalyticHeldOut = 600;

bool Analytic(const LimitedSet& set) {
    return std::string(set.name) == "analytic";
}
// The analytic chart reads no installed set; FOGRA39L's presence stands for the tools'.
const char* InstalledSetOf(const LimitedSet& set) {
    return Analytic(set) ? "FOGRA39L" : set.name;
}

// Random inks within the limit through the analytic printer (its paper the D50 white: the
// media-relative colours are its own).
std::vector<test::fogra::Patch> AnalyticHeldOut() {
    const test::DeviceColor printer = test::AnalyticPrinter(4);
    std::mt19937 random(300);
    std::uniform_real_distribution<double> ink(0.0, 1.0);
    std::vector<test::fogra::Patch> patches;
    while (patches.size() < size_t(kAnalyticHeldOut)) {
        double device[4], sum = 0;
        for (double& v : device)
            sum += v = ink(random);
        if (100.0 * sum > kChartLimit) continue;
        test::fogra::Patch p{};
        for (size_t c = 0; c < 4; ++c)
            p.device[c] = float(device[c]);
        printer(device, p.relative.data());
        test::LabToXyz(p.relative.data(), p.xyz.data());
        patches.push_back(p);
    }
    return patches;
}

class PrinterInkLimitOracleTest : public test::InstalledSetTest<LimitedSet> {
  protected:
    // The chart within the limit, written as a measuring program writes it; its path.
    std::string WriteChart(const std::string& root) const {
        const std::string path = root + GetParam().name + "_300.ti3";
        test::damaged::WriteMeasurementFile(
            path,
            test::damaged::WithinTotalInk(Analytic(GetParam()) ? test::damaged::AnalyticChartRows()
                                                               : tl::ReadMeasurementFile(path_),
                                          float(kChartLimit)));
        return path;
    }
};

TEST_P(PrinterInkLimitOracleTest, ChartWithinTheLimitBuildsBesideColprof) {
    if (kInstrumented && !Analytic(GetParam()))
        GTEST_SKIP() << "the figures are the optimised build's";
    const std::string root = root_.Path();
    const std::string limited = WriteChart(root);
    ASSERT_FALSE(tl::MissingCmykCorner(tl::ReadMeasurementFile(limited)));
    EXPECT_EQ(tl::ChartTotalInk(tl::ReadMeasurementFile(limited)), float(kChartLimit));
    const sets::SetFiles set = sets::PrepareSet(library_, root, limited);
    ASSERT_TRUE(set.ok) << limited;
    const std::string base = root + set.name;
    const sets::Built ours = sets::BuildOurs(kro_.get(), set.name + "_measured.it8",
                                             sets::Variant{"defaults", nullptr}, base + "_o.icc");
    ASSERT_TRUE(ours.ok) << ours.error;
    // The chart's limit became the separation's.
    EXPECT_NEAR(ours.inkLimit, kChartLimit, 1e-3);
    int32_t tables = 0;
    const double nodeInk = judge::LargestB2aNodeInk(ours.icc, &tables);
    EXPECT_EQ(tables, 3);
    EXPECT_LE(nodeInk, kChartLimit + kNodeInkSlack);
    if (kInstrumented) return;
    if (Analytic(GetParam())) {
        test::damaged::WriteMeasurementFile(root + "whole.ti3", test::damaged::AnalyticChartRows());
        const sets::SetFiles whole = sets::PrepareSet(library_, root, root + "whole.ti3");
        ASSERT_TRUE(whole.ok);
        const sets::Built all = sets::BuildOurs(kro_.get(), "whole_measured.it8",
                                                sets::Variant{"defaults", nullptr}, root + "w.icc");
        ASSERT_TRUE(all.ok) << all.error;
        const judge::Printer mine(ours.icc), wholeChart(all.icc);
        ASSERT_TRUE(mine.Made());
        ASSERT_TRUE(wholeChart.Made());
        const std::vector<test::fogra::Patch> heldOut = AnalyticHeldOut();
        const judge::Spread cut = judge::HeldOut(mine, heldOut);
        const judge::Spread full = judge::HeldOut(wholeChart, heldOut);
        std::printf("analytic chart within %.0f %%: %zu patches; %zu random inks within the limit, "
                    "dE00 mean %.2f max %.2f (the whole chart's profile %.2f %.2f); largest B2A "
                    "node ink %.2f %%; build %.2f s\n",
                    kChartLimit, set.chart.size(), heldOut.size(), cut.mean, cut.max, full.mean,
                    full.max, nodeInk, ours.seconds);
        EXPECT_LE(cut.mean, full.mean + kCutMeanCost);
        EXPECT_LE(cut.max, full.max + kCutMaxCost);
        return;
    }
    if (!GetParam().besideColprof) return;
    const sets::Built colprof = sets::BuildColprof(base + "_measured", kChartLimit);
    ASSERT_TRUE(colprof.ok) << colprof.error;
    const judge::Printer mine(ours.icc), theirs(colprof.icc);
    ASSERT_TRUE(mine.Made());
    ASSERT_TRUE(theirs.Made());
    const std::vector<test::fogra::Patch>& heldOut = set.split.heldOut;
    const judge::Spread heldOurs = judge::HeldOut(mine, heldOut);
    const judge::Spread heldTheirs = judge::HeldOut(theirs, heldOut);
    std::printf("%s within %.0f %%: %zu chart patches, %zu held out; held-out dE00 ours mean %.2f "
                "max %.2f, colprof -qm -l 300 %.2f %.2f; largest B2A node ink %.2f %% (colprof "
                "%.2f %%); build %.2f s\n",
                set.name.c_str(), kChartLimit, set.chart.size(), heldOut.size(), heldOurs.mean,
                heldOurs.max, heldTheirs.mean, heldTheirs.max, nodeInk,
                judge::LargestB2aNodeInk(colprof.icc, &tables), ours.seconds);
    EXPECT_LE(heldOurs.mean, heldTheirs.mean + kHeldOutMeanSlack);
    EXPECT_LE(heldOurs.max, heldTheirs.max + kHeldOutMaxSlack);
}

// A caller's limit below the chart's is kept; the chart's bounds one set above it.
TEST_P(PrinterInkLimitOracleTest, CallersLowerLimitStays) {
    if (kInstrumented || !Analytic(GetParam())) GTEST_SKIP() << "one chart shows it";
    const std::string root = root_.Path();
    const std::string limited = WriteChart(root);
    const sets::SetFiles set = sets::PrepareSet(library_, root, limited);
    ASSERT_TRUE(set.ok) << limited;
    for (const double caller : {kCallerLimit, 340.0}) {
        const sets::Variant variant{
            "MaxTotalInk", [caller](float* p) { p[e::kMaxTotalInk] = float(caller / 100.0); }};
        const sets::Built ours = sets::BuildOurs(kro_.get(), set.name + "_measured.it8", variant,
                                                 root + set.name + "_caller.icc");
        ASSERT_TRUE(ours.ok) << ours.error;
        const double expected = std::min(caller, kChartLimit);
        EXPECT_NEAR(ours.inkLimit, expected, 1e-3) << caller;
        int32_t tables = 0;
        EXPECT_LE(judge::LargestB2aNodeInk(ours.icc, &tables), expected + kNodeInkSlack) << caller;
    }
}

INSTANTIATE_TEST_SUITE_P(Sets, PrinterInkLimitOracleTest, ::testing::ValuesIn(kSets),
                         [](const ::testing::TestParamInfo<LimitedSet>& info) {
                             return std::string(info.param.name);
                         });

} // namespace ink_limit_oracle
} // namespace kro
