// Printer profiles from charts printed under a total-ink limit: an installed set with every patch
// past 300 % taken out (as a press run at 300 % prints it: no 400 % corner, no heavy shadows)
// goes the documented road, beside `colprof -qm -l 300` on the same patches; judged through
// Little CMS on the set's other patches within the limit, and every node of every B2A table
// read back for its total ink.
#include <gtest/gtest.h>

#include <lcms2.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "kro311/profilegen/printer/separation_parameters.h"
#include "tests/address_sanitizer.h"
#include "tests/core/ci_run.h"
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

struct LimitedSet {
    const char* name;
    bool besideColprof; // colprof takes some 20 s a set: one set is judged against it
};
constexpr LimitedSet kSets[] = {{"FOGRA39L", true}, {"TR006", false}};

// The measurement file's rows of at most `limit` percent total ink, every other line as it is.
std::string WriteWithinLimit(const std::string& from, const std::string& to, double limit) {
    std::ifstream in(from);
    std::vector<std::string> head, rows, tail;
    std::string line;
    int32_t part = 0; // 0 before the data, 1 in it, 2 after
    while (std::getline(in, line)) {
        if (part == 0) {
            head.push_back(line);
            if (line.rfind("BEGIN_DATA", 0) == 0 && line.rfind("BEGIN_DATA_FORMAT", 0) != 0)
                part = 1;
            continue;
        }
        if (part == 1 && line.rfind("END_DATA", 0) == 0) part = 2;
        if (part == 2) {
            tail.push_back(line);
            continue;
        }
        std::istringstream fields(line);
        std::string id;
        double ink = 0, sum = 0;
        fields >> id;
        for (int32_t c = 0; c < 4 && fields >> ink; ++c)
            sum += ink;
        if (sum <= limit + 1e-6) rows.push_back(line);
    }
    std::ofstream out(to);
    for (const std::string& h : head)
        out << (h.rfind("NUMBER_OF_SETS", 0) == 0 ? "NUMBER_OF_SETS " + std::to_string(rows.size())
                                                  : h)
            << '\n';
    for (const std::string& r : rows)
        out << r << '\n';
    for (const std::string& t : tail)
        out << t << '\n';
    return to;
}

// The largest total ink (percent) of any node of the profile's B2A tables: each CLUT node's
// output through the stages that follow the CLUT, as a reader evaluates the node.
struct NodeVisit {
    cmsPipeline* after;
    double largest;
};
// The tables are 16-bit: the float sampler would read a float table they do not have.
cmsInt32Number VisitNode(const cmsUInt16Number*, cmsUInt16Number out[], void* cargo) {
    auto* visit = static_cast<NodeVisit*>(cargo);
    cmsFloat32Number node[cmsMAXCHANNELS] = {}, device[cmsMAXCHANNELS] = {};
    for (int32_t c = 0; c < 4; ++c)
        node[c] = cmsFloat32Number(out[c] / 65535.0);
    cmsPipelineEvalFloat(node, device, visit->after);
    double sum = 0;
    for (int32_t c = 0; c < 4; ++c)
        sum += 100.0 * double(device[c]);
    visit->largest = std::max(visit->largest, sum);
    return 1;
}
double LargestB2aNodeInk(const std::string& icc, int32_t* tables) {
    cmsHPROFILE profile = cmsOpenProfileFromFile(icc.c_str(), "r");
    double largest = -1;
    *tables = 0;
    if (profile == nullptr) return largest;
    for (cmsTagSignature tag : {cmsSigBToA0Tag, cmsSigBToA1Tag, cmsSigBToA2Tag}) {
        auto* lut = static_cast<cmsPipeline*>(cmsReadTag(profile, tag));
        if (lut == nullptr) continue;
        cmsStage* clut = cmsPipelineGetPtrToFirstStage(lut);
        while (clut != nullptr && cmsStageType(clut) != cmsSigCLutElemType)
            clut = cmsStageNext(clut);
        if (clut == nullptr) continue;
        NodeVisit visit{cmsPipelineAlloc(nullptr, 4, 4), 0};
        for (cmsStage* s = cmsStageNext(clut); s != nullptr; s = cmsStageNext(s))
            cmsPipelineInsertStage(visit.after, cmsAT_END, cmsStageDup(s));
        cmsStageSampleCLut16bit(clut, VisitNode, &visit, SAMPLER_INSPECT);
        cmsPipelineFree(visit.after);
        largest = std::max(largest, visit.largest);
        ++*tables;
    }
    cmsCloseProfile(profile);
    return largest;
}

using PrinterInkLimitOracleTest = test::InstalledSetTest<LimitedSet>;

TEST_P(PrinterInkLimitOracleTest, ChartWithinTheLimitBuildsBesideColprof) {
    if (kInstrumented && GetParam().name != std::string("FOGRA39L"))
        GTEST_SKIP() << "the figures are the optimised build's";
    const std::string root = root_.Path();
    const std::string limited =
        WriteWithinLimit(path_, root + GetParam().name + "_300.ti3", kChartLimit);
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
    const double nodeInk = LargestB2aNodeInk(ours.icc, &tables);
    EXPECT_EQ(tables, 3);
    EXPECT_LE(nodeInk, kChartLimit + kNodeInkSlack);
    if (kInstrumented || !GetParam().besideColprof) return;
    const sets::Built colprof = sets::BuildColprof(base + "_measured", kChartLimit);
    ASSERT_TRUE(colprof.ok) << colprof.error;
    const judge::Printer mine(ours.icc), theirs(colprof.icc);
    ASSERT_TRUE(mine.Made());
    ASSERT_TRUE(theirs.Made());
    const judge::Spread heldOurs = judge::HeldOut(mine, set.split.heldOut);
    const judge::Spread heldTheirs = judge::HeldOut(theirs, set.split.heldOut);
    std::printf("%s within %.0f %%: %zu chart patches, %zu held out; held-out dE00 ours mean %.2f "
                "max %.2f, colprof -qm -l 300 %.2f %.2f; largest B2A node ink %.2f %% (colprof "
                "%.2f %%); build %.2f s\n",
                set.name.c_str(), kChartLimit, set.chart.size(), set.split.heldOut.size(),
                heldOurs.mean, heldOurs.max, heldTheirs.mean, heldTheirs.max, nodeInk,
                LargestB2aNodeInk(colprof.icc, &tables), ours.seconds);
    EXPECT_LE(heldOurs.mean, heldTheirs.mean + kHeldOutMeanSlack);
    EXPECT_LE(heldOurs.max, heldTheirs.max + kHeldOutMaxSlack);
}

// A caller's limit below the chart's is kept; the chart's bounds one set above it.
TEST_P(PrinterInkLimitOracleTest, CallersLowerLimitStays) {
    if (kInstrumented || GetParam().name != std::string("FOGRA39L"))
        GTEST_SKIP() << "one set shows it";
    const std::string root = root_.Path();
    const std::string limited =
        WriteWithinLimit(path_, root + GetParam().name + "_300.ti3", kChartLimit);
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
        EXPECT_LE(LargestB2aNodeInk(ours.icc, &tables), expected + kNodeInkSlack) << caller;
    }
}

INSTANTIATE_TEST_SUITE_P(Sets, PrinterInkLimitOracleTest, ::testing::ValuesIn(kSets),
                         [](const ::testing::TestParamInfo<LimitedSet>& info) {
                             return std::string(info.param.name);
                         });

} // namespace ink_limit_oracle
} // namespace kro
