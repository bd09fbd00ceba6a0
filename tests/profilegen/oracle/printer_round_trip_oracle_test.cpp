// Printer profiles as a user makes them, beside colprof on the same data: FOGRA39L through the
// CMYK chart layout, once as the measurement file the layout writer makes of it (the paper as
// measured) and once media-relative (the paper scaled to D50); a printer tag with its defaults,
// written as an ICC profile. Through Little CMS, relative colorimetric: single-ink ramps and a
// 9^4 grid within the tag's ink limit go device -> A2B1 -> B2A1 -> A2B1, in ours and in
// `colprof -qm` built from the same patches with the same ink limit; absolute colorimetric: the
// paper comes back as measured.
#include <gtest/gtest.h>
#include <lcms2.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "kro311/objects/tables/table.h"
#include "kro311/profilegen/printer/printer_profile.h"
#include "kro311/profilegen/printer/separation_parameters.h"
#include "kro311/profiles/colortag/color_tag.h"
#include "tests/core/ci_run.h"
#include "tests/profilegen/oracle/fogra_split.h"
#include "tests/profilegen/oracle/printer_round_trips.h"
#include "tests/profilegen/oracle/tool_output_cache.h"
#include "tests/profilegen/profilegen_fixture.h"
#include "tests/profiles/oracle/written_profile_support.h"
#include "tools/target_layouts/target_layout_writer.h"

namespace kro {
namespace {

namespace tl = target_layouts;
namespace pc = printer_creation;
namespace e = separation_entry;
using test::round_trips::AbsolutePaper;
using test::round_trips::DeltaE00;
using test::round_trips::Print;
using test::round_trips::RoundTrips;
using test::round_trips::RoundTripsOf;
using test::written::HaveTool;
using test::written::RunTool;

// A single-ink ramp's worst round trip may reach colprof's worst on it, or this when colprof's
// is smaller.
constexpr double kRampBound = 2.0;
// The grid against colprof's: the mean and the 95th percentile no worse, the largest within
// this of colprof's largest.
constexpr double kGridMaxSlack = 1.0;
// Absolute colorimetric: the paper within this of its measurement (dE00).
constexpr double kPaperAgreement = 0.5;

struct Measured {
    const char* name;
    bool relative;
};
constexpr Measured kMeasured[] = {{"as measured", false}, {"media-relative", true}};

class PrinterRoundTripOracleTest : public test::ProfileGenTest {
  protected:
    void SetUp() override {
        test::ProfileGenTest::SetUp();
        std::string missing;
        for (const char* tool : {"colprof"})
            if (!HaveTool(tool)) missing = tool;
        if (!std::filesystem::exists(test::fogra::kMeasurements))
            missing = test::fogra::kMeasurements;
        if (!missing.empty()) {
            if (test::InCi()) FAIL() << missing << " is not installed";
            GTEST_SKIP() << missing << " is not installed";
        }
        std::filesystem::create_directories(SetupPath(""));
        std::filesystem::create_directories(root_.Path() + "crefs/");
        ASSERT_EQ(tl::WriteCmykLayout(library_, test::fogra::kMeasurements), 0) << LastError();
    }
    void TearDown() override {
        ReleaseObject(&tag_, context());
        test::ProfileGenTest::TearDown();
    }
    kroobject tag_{};
};

TEST_F(PrinterRoundTripOracleTest, PrintsWhatWasMeasuredBesideColprof) {
    const std::vector<tl::MeasuredRow> rows = tl::ReadMeasurementFile(test::fogra::kMeasurements);
    const std::vector<tl::MeasuredRow> chart = tl::ChooseCmykPatches(rows, tl::kIt873ChartPatches);
    const test::fogra::Split split = test::fogra::MakeSplit(rows);
    ASSERT_EQ(chart.size(), size_t(tl::kIt873ChartPatches));
    ASSERT_EQ(split.trainingRows.size(), chart.size());
    const tl::MeasuredRow* paperRow = nullptr;
    for (const tl::MeasuredRow& r : chart)
        if (r.cmyk == std::array<float, 4>{0, 0, 0, 0}) paperRow = &r;
    ASSERT_NE(paperRow, nullptr);

    // Ours first, for the ink limit colprof is given.
    std::string ours[2];
    double inkLimit = 0;
    for (size_t k = 0; k < 2; ++k) {
        const Measured& m = kMeasured[k];
        const std::string file = std::string("fogra39_") + (m.relative ? "relative" : "measured");
        ASSERT_EQ(tl::WriteIt873MeasurementFile(library_, m.relative ? split.trainingRows : chart,
                                                root_.Path() + "crefs/" + file + ".it8"),
                  0)
            << LastError();
        test::fogra::WriteTi3(root_.Path() + file + ".ti3",
                              m.relative ? split.trainingRows : chart);
        ReleaseObject(&tag_, context());
        ASSERT_EQ(kro311::CreateColorTag(*kro_, kColorTagClassId, &tag_, kDeviceClassKey,
                                         device_class::kPrinter, pc::kLayoutFile, "IT873.lay",
                                         pc::kMeasurementFile, (file + ".it8").c_str()),
                  0)
            << LastError();
        {
            ColorTagData& d = Data(&tag_);
            ASSERT_EQ(d.buildParameters.typeId, kTableTypeId);
            inkLimit = 100.0 * static_cast<const TableData*>(d.buildParameters.data)
                                   ->responseArrays[0][e::kMaxTotalInk];
        }
        ours[k] = root_.Path() + file + "_ours.icc";
        ASSERT_EQ(kro_->SaveObjectAs(&tag_, 3, ours[k].c_str()), 0) << LastError();
    }
    ASSERT_GT(inkLimit, 0.0);
    // Both colprof runs at once, those the tool cache does not hold (the Release and the
    // instrumented run of this test make the same profiles; the second takes the first's).
    std::string out;
    const std::string arguments = "-v0 -qm -l " + std::to_string(int32_t(inkLimit + 0.5));
    std::string runs, missing[2];
    std::optional<test::tool_cache::Hold> holds[2];
    for (size_t k = 0; k < 2; ++k) {
        const std::string base =
            root_.Path() + "fogra39_" + (kMeasured[k].relative ? "relative" : "measured");
        missing[k] = test::tool_cache::KeyOf("colprof", arguments, base + ".ti3");
        holds[k].emplace(missing[k]);
        if (test::tool_cache::Fetch(missing[k], base + ".icc")) {
            missing[k].clear();
            continue;
        }
        runs += "colprof " + arguments + " '" + base + "' & ";
    }
    if (!runs.empty()) {
        ASSERT_EQ(RunTool("(" + runs + "wait) && test -s '" + root_.Path() +
                              "fogra39_measured.icc' && test -s '" + root_.Path() +
                              "fogra39_relative.icc'",
                          &out),
                  0)
            << out;
    }
    for (size_t k = 0; k < 2; ++k)
        if (!missing[k].empty())
            test::tool_cache::Keep(missing[k],
                                   root_.Path() + "fogra39_" +
                                       (kMeasured[k].relative ? "relative" : "measured") + ".icc");
    for (auto& hold : holds)
        hold.reset();

    for (size_t k = 0; k < 2; ++k) {
        const Measured& m = kMeasured[k];
        SCOPED_TRACE(m.name);
        const std::string colprof =
            root_.Path() + "fogra39_" + (m.relative ? "relative" : "measured") + ".icc";
        std::printf("%s, ink limit %.0f %%, Little CMS relative colorimetric, dE00:\n", m.name,
                    inkLimit);
        const RoundTrips mine = RoundTripsOf(ours[k], inkLimit);
        const RoundTrips theirs = RoundTripsOf(colprof, inkLimit);
        ASSERT_TRUE(mine.made) << ours[k];
        ASSERT_TRUE(theirs.made) << colprof;
        Print("ours", mine);
        Print("colprof -qm", theirs);
        for (size_t ink = 0; ink < 4; ++ink)
            EXPECT_LE(mine.rampWorst[ink], std::max(kRampBound, theirs.rampWorst[ink])) << ink;
        EXPECT_LE(mine.gridMean, theirs.gridMean);
        EXPECT_LE(mine.gridP95, theirs.gridP95);
        EXPECT_LE(mine.gridMax, theirs.gridMax + kGridMaxSlack);

        // The paper, absolute colorimetric: as measured, or D50 for media-relative data.
        const cmsCIELab paper = AbsolutePaper(ours[k]);
        const cmsCIELab measured =
            m.relative ? cmsCIELab{100, 0, 0}
                       : cmsCIELab{paperRow->lab[0], paperRow->lab[1], paperRow->lab[2]};
        std::printf("  paper, absolute colorimetric: ours %.2f %.2f %.2f, measured %.2f %.2f "
                    "%.2f, colprof %.2f %.2f %.2f\n",
                    paper.L, paper.a, paper.b, measured.L, measured.a, measured.b,
                    AbsolutePaper(colprof).L, AbsolutePaper(colprof).a, AbsolutePaper(colprof).b);
        EXPECT_LT(DeltaE00(paper, measured), kPaperAgreement);
    }
}

} // namespace
} // namespace kro
