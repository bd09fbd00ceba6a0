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
#include <string>
#include <vector>

#include "kro311/objects/tables/table.h"
#include "kro311/profilegen/printer/printer_profile.h"
#include "kro311/profilegen/printer/separation_parameters.h"
#include "kro311/profiles/colortag/color_tag.h"
#include "tests/core/ci_run.h"
#include "tests/profilegen/oracle/fogra_split.h"
#include "tests/profilegen/profilegen_fixture.h"
#include "tests/profiles/oracle/written_profile_support.h"
#include "tools/target_layouts/target_layout_writer.h"

namespace kro {
namespace {

namespace tl = target_layouts;
namespace pc = printer_creation;
namespace e = separation_entry;
using test::written::HaveTool;
using test::written::RunTool;

// Single-ink ramps in 5 % steps; a ramp's worst round trip may reach colprof's worst on it, or
// this when colprof's is smaller.
constexpr int32_t kRampSteps = 20;
constexpr double kRampBound = 2.0;
// The grid: 9 levels per ink, every combination within the ink limit.
constexpr int32_t kGridLevels = 9;
// Where the grid's figures stand today against colprof's: the mean within this of colprof's,
// the 95th percentile within kGridP95Slack, the largest within kGridMaxSlack.
constexpr double kGridMeanSlack = 0.2;
constexpr double kGridP95Slack = 0.6;
constexpr double kGridMaxSlack = 3.0;
// Absolute colorimetric: the paper within this of its measurement (dE00).
constexpr double kPaperAgreement = 0.5;

struct RoundTrips {
    std::array<double, 4> rampWorst{};
    test::written::Stats grid;
    double gridP95 = 0;
    std::array<double, 4> worstInks{};
};

struct Measured {
    const char* name;
    bool relative;
};
constexpr Measured kMeasured[] = {{"as measured", false}, {"media-relative", true}};

double DeltaE00(const cmsCIELab& a, const cmsCIELab& b) {
    return cmsCIE2000DeltaE(&a, &b, 1, 1, 1);
}

// Device -> A2B1 -> B2A1 -> A2B1 through Little CMS, relative colorimetric, no optimisation (the
// luts as written).
RoundTrips RoundTripsOf(const std::string& icc, double inkLimitPercent) {
    RoundTrips r;
    cmsHPROFILE profile = cmsOpenProfileFromFile(icc.c_str(), "r");
    cmsHPROFILE lab = cmsCreateLab4Profile(cmsD50_xyY());
    const cmsUInt32Number flags = cmsFLAGS_NOCACHE | cmsFLAGS_NOOPTIMIZE;
    cmsHTRANSFORM forward = profile == nullptr
                                ? nullptr
                                : cmsCreateTransform(profile, TYPE_CMYK_DBL, lab, TYPE_Lab_DBL,
                                                     INTENT_RELATIVE_COLORIMETRIC, flags);
    cmsHTRANSFORM inverse = profile == nullptr
                                ? nullptr
                                : cmsCreateTransform(lab, TYPE_Lab_DBL, profile, TYPE_CMYK_DBL,
                                                     INTENT_RELATIVE_COLORIMETRIC, flags);
    EXPECT_NE(forward, nullptr) << icc;
    EXPECT_NE(inverse, nullptr) << icc;
    if (forward != nullptr && inverse != nullptr) {
        const auto trip = [&](const std::array<double, 4>& inks) {
            cmsCIELab first{}, again{};
            double separated[4];
            cmsDoTransform(forward, inks.data(), &first, 1);
            cmsDoTransform(inverse, &first, separated, 1);
            cmsDoTransform(forward, separated, &again, 1);
            return DeltaE00(first, again);
        };
        for (size_t ink = 0; ink < 4; ++ink)
            for (int32_t step = 0; step <= kRampSteps; ++step) {
                std::array<double, 4> inks{};
                inks[ink] = 100.0 * step / kRampSteps;
                r.rampWorst[ink] = std::max(r.rampWorst[ink], trip(inks));
            }
        std::vector<double> all;
        const double level = 100.0 / (kGridLevels - 1);
        for (int32_t n = 0; n < kGridLevels * kGridLevels * kGridLevels * kGridLevels; ++n) {
            const std::array<double, 4> inks = {
                level * (n % kGridLevels), level * (n / kGridLevels % kGridLevels),
                level * (n / kGridLevels / kGridLevels % kGridLevels),
                level * (n / kGridLevels / kGridLevels / kGridLevels)};
            if (inks[0] + inks[1] + inks[2] + inks[3] > inkLimitPercent + 1e-9) continue;
            const double d = trip(inks);
            if (d > r.grid.max) r.worstInks = inks;
            r.grid.Add(d);
            all.push_back(d);
        }
        std::sort(all.begin(), all.end());
        if (!all.empty()) r.gridP95 = all[size_t(0.95 * double(all.size()))];
    }
    if (forward != nullptr) cmsDeleteTransform(forward);
    if (inverse != nullptr) cmsDeleteTransform(inverse);
    cmsCloseProfile(lab);
    if (profile != nullptr) cmsCloseProfile(profile);
    return r;
}

// Little CMS's absolute-colorimetric colour of the paper (no ink).
cmsCIELab AbsolutePaper(const std::string& icc) {
    cmsCIELab paper{-1, 0, 0};
    cmsHPROFILE profile = cmsOpenProfileFromFile(icc.c_str(), "r");
    if (profile == nullptr) return paper;
    cmsHPROFILE lab = cmsCreateLab4Profile(cmsD50_xyY());
    cmsHTRANSFORM absolute = cmsCreateTransform(profile, TYPE_CMYK_DBL, lab, TYPE_Lab_DBL,
                                                INTENT_ABSOLUTE_COLORIMETRIC, cmsFLAGS_NOCACHE);
    if (absolute != nullptr) {
        const double none[4] = {0, 0, 0, 0};
        cmsDoTransform(absolute, none, &paper, 1);
        cmsDeleteTransform(absolute);
    }
    cmsCloseProfile(lab);
    cmsCloseProfile(profile);
    return paper;
}

// The rows as colprof reads them: CMYK and XYZ, both in percent.
void WriteRowsTi3(const std::string& path, const std::vector<tl::MeasuredRow>& rows) {
    std::ofstream out(path);
    out << "CTI3\n\nDESCRIPTOR \"FOGRA39L chart patches\"\nORIGINATOR \"kro311 tests\"\n"
        << "DEVICE_CLASS \"OUTPUT\"\nCOLOR_REP \"CMYK_XYZ\"\n\nNUMBER_OF_FIELDS 8\n"
        << "BEGIN_DATA_FORMAT\nSAMPLE_ID CMYK_C CMYK_M CMYK_Y CMYK_K XYZ_X XYZ_Y XYZ_Z\n"
        << "END_DATA_FORMAT\n\nNUMBER_OF_SETS " << rows.size() << "\nBEGIN_DATA\n";
    for (size_t i = 0; i < rows.size(); ++i) {
        out << i + 1;
        for (float v : rows[i].cmyk)
            out << ' ' << v;
        for (float v : rows[i].xyz)
            out << ' ' << v;
        out << '\n';
    }
    out << "END_DATA\n";
}

void Print(const char* who, const RoundTrips& r) {
    std::printf("  %s: ramps C %.2f M %.2f Y %.2f K %.2f; grid of %lld: mean %.2f p95 %.2f max "
                "%.2f (at CMYK %.1f %.1f %.1f %.1f)\n",
                who, r.rampWorst[0], r.rampWorst[1], r.rampWorst[2], r.rampWorst[3],
                static_cast<long long>(r.grid.n), r.grid.Mean(), r.gridP95, r.grid.max,
                r.worstInks[0], r.worstInks[1], r.worstInks[2], r.worstInks[3]);
}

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
    const std::vector<tl::MeasuredRow> chart = tl::ChooseCmykPatches(rows);
    const test::fogra::Split split = test::fogra::MakeSplit(rows);
    ASSERT_EQ(chart.size(), size_t(tl::kCmykLayoutPatches));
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
        WriteRowsTi3(root_.Path() + file + ".ti3", m.relative ? split.trainingRows : chart);
        ReleaseObject(&tag_, context());
        ASSERT_EQ(kro_->CreateColorTag(8, kColorTagClassId, &tag_, kDeviceClassKey,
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
    // Both colprof runs at once.
    std::string out;
    const std::string limit = std::to_string(int32_t(inkLimit + 0.5));
    ASSERT_EQ(RunTool("cd '" + root_.Path() + "' && (colprof -v0 -qm -l " + limit +
                          " fogra39_measured & colprof -v0 -qm -l " + limit +
                          " fogra39_relative & wait) && test -s fogra39_measured.icc && test -s "
                          "fogra39_relative.icc",
                      &out),
              0)
        << out;

    for (size_t k = 0; k < 2; ++k) {
        const Measured& m = kMeasured[k];
        SCOPED_TRACE(m.name);
        const std::string colprof =
            root_.Path() + "fogra39_" + (m.relative ? "relative" : "measured") + ".icc";
        std::printf("%s, ink limit %.0f %%, Little CMS relative colorimetric, dE00:\n", m.name,
                    inkLimit);
        const RoundTrips mine = RoundTripsOf(ours[k], inkLimit);
        const RoundTrips theirs = RoundTripsOf(colprof, inkLimit);
        Print("ours", mine);
        Print("colprof -qm", theirs);
        for (size_t ink = 0; ink < 4; ++ink)
            EXPECT_LE(mine.rampWorst[ink], std::max(kRampBound, theirs.rampWorst[ink])) << ink;
        EXPECT_LE(mine.grid.Mean(), theirs.grid.Mean() + kGridMeanSlack);
        EXPECT_LE(mine.gridP95, theirs.gridP95 + kGridP95Slack);
        EXPECT_LE(mine.grid.max, theirs.grid.max + kGridMaxSlack);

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
