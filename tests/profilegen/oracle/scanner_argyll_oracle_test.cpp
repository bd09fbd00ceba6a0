// A synthetic scanner against ArgyllCMS: the truth is a Little CMS matrix/shaper profile with
// gammas 1.8 and 2.2 and a small crosstalk; fakeread measures its 264-patch chart (with a little
// noise) and 500 held-out colours; our tag is built from the IT8.7/2 reference and a TIFF scan
// of the chart, written as a profile and checked by Little CMS against the tag and by
// profcheck, beside colprof's profile made from the same .ti3.
#include <gtest/gtest.h>
#include <lcms2.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "kro311/core/image/color_space.h"
#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/profilegen/color_tag_setup.h"
#include "kro311/profilegen/devices/scanner_profile.h"
#include "kro311/profiles/colortag/color_tag.h"
#include "kro311/profiles/colortag/color_tag_evaluate.h"
#include "tests/core/ci_run.h"
#include "tests/cubes/devicemodels/argyll_charts.h"
#include "tests/profilegen/devices/scanner_argyll_chart.h"
#include "tests/profilegen/devices/scanner_profile_fixture.h"
#include "tests/profilegen/profilegen_fixture.h"
#include "tests/profiles/oracle/written_profile_support.h"

namespace kro {
namespace {

namespace cs = color_space;
namespace sc = test::scanner;
using test::written::RunTool;

constexpr int kHeldOut = 500;

// profcheck's average CIEDE2000 of a profile on a .ti3; negative when it did not run.
double ProfcheckAverage(const std::string& ti3, const std::string& icc, std::string* report) {
    std::string out;
    if (RunTool("profcheck -k -I r '" + ti3 + "' '" + icc + "'", &out) != 0) {
        *report = out;
        return -1;
    }
    const size_t at = out.find("avg. = ");
    if (at == std::string::npos) return -1;
    *report = out.substr(out.rfind("Profile check"));
    return std::atof(out.c_str() + at + 7);
}

class ScannerArgyllOracleTest : public test::ProfileGenTest {
  protected:
    void TearDown() override {
        ReleaseObject(&tag_, context());
        test::ProfileGenTest::TearDown();
    }
    kroobject tag_{};
};

TEST_F(ScannerArgyllOracleTest, TheTagMatchesItsProfileAndColprofOnHeldOutColours) {
    for (const char* tool : {"fakeread", "profcheck", "colprof"})
        if (!test::written::HaveTool(tool)) {
            if (test::InCi()) FAIL() << tool << " is not installed";
            GTEST_SKIP() << tool << " is not installed";
        }
    WriteSetupFile();
    const std::string folder = root_.Path();
    const std::string truth = folder + "truth.icc";
    ASSERT_TRUE(sc::WriteTruthProfile(truth));
    // The chart as fakeread measures it, with a little noise; the held-out colours noise-free.
    const std::vector<sc::Rgb> colors = sc::ChartColors();
    test::WriteTi1(folder + "chart.ti1", sc::Fractions(colors));
    ASSERT_EQ(
        std::system(
            ("fakeread -I r -R 0.3 -S 5 '" + truth + "' '" + folder + "chart' >/dev/null").c_str()),
        0);
    const test::Ti3 chart = test::ReadTi3(folder + "chart.ti3", 3);
    ASSERT_EQ(chart.device.size(), colors.size());
    std::vector<sc::Rgb> heldColors = sc::HeldOutColors(kHeldOut);
    test::WriteTi1(folder + "held.ti1", sc::Fractions(heldColors));
    ASSERT_EQ(
        std::system(("fakeread -I r '" + truth + "' '" + folder + "held' >/dev/null").c_str()), 0);
    const test::Ti3 held = test::ReadTi3(folder + "held.ti3", 3);
    ASSERT_EQ(int(held.device.size()), kHeldOut);
    sc::WriteInputTi3(folder + "held_in.ti3", held);

    // Our tag from the reference and the scan.
    const std::string scan = sc::WriteChartFiles(folder, chart, colors);
    AttributeArguments keys;
    keys.Word(kDeviceClassKey).Word(device_class::kScanner);
    keys.Word(kInputReferenceFileKey).Text("chart.it8");
    keys.Word(kInputScanFileKey).Text(scan.c_str());
    keys.Word(kInputPatchCountsKey).Int(sc::kColumns).Int(sc::kRows);
    ASSERT_EQ(RunEntry(context(),
                       [&] {
                           InitObject(library_, &tag_, kColorTagClassId);
                           tag_.create(&tag_, nullptr);
                           AttributeList list = keys.List();
                           SetupColorTagByClass(&tag_, &list);
                       }),
              0)
        << LastError();
    const std::string ours = folder + "ours.icc";
    ASSERT_EQ(kro_->SaveObjectAs(&tag_, 3, ours.c_str()), 0) << LastError();

    // Little CMS evaluates the written profile as the tag does.
    cmsHPROFILE written = cmsOpenProfileFromFile(ours.c_str(), "r");
    ASSERT_NE(written, nullptr);
    cmsHPROFILE lab = cmsCreateLab4Profile(cmsD50_xyY());
    cmsHTRANSFORM toLab = cmsCreateTransform(written, TYPE_RGB_DBL, lab, TYPE_Lab_DBL,
                                             INTENT_RELATIVE_COLORIMETRIC, cmsFLAGS_NOCACHE);
    ASSERT_NE(toLab, nullptr);
    test::written::Stats file;
    for (const sc::Rgb& rgb : heldColors) {
        const double in[3] = {rgb[0] / 255, rgb[1] / 255, rgb[2] / 255};
        cmsCIELab theirs{};
        cmsDoTransform(toLab, in, &theirs, 1);
        float v[kColorTagResultFloats] = {float(rgb[0] / 2.55), float(rgb[1] / 2.55),
                                          float(rgb[2] / 2.55)};
        float out[kColorTagResultFloats] = {};
        ASSERT_EQ(RunEntry(context(),
                           [&] { EvaluateColorTag(&tag_, 0x2002, cs::kRGB, v, cs::kLab, out); }),
                  0);
        const cmsCIELab tagLab{out[0], out[1], out[2]};
        file.Add(cmsDeltaE(&tagLab, &theirs) == 0 ? 0
                                                  : cmsCIE2000DeltaE(&tagLab, &theirs, 1, 1, 1));
    }
    cmsDeleteTransform(toLab);
    cmsCloseProfile(lab);
    cmsCloseProfile(written);
    std::printf("scanner written and read by Little CMS: mean dE00 %.4f, max %.4f\n", file.Mean(),
                file.max);
    EXPECT_LT(file.Mean(), 0.1);

    // profcheck on the chart and the held-out colours, ours and colprof's.
    std::string report;
    const double oursChart = ProfcheckAverage(folder + "chart_in.ti3", ours, &report);
    std::printf("ours on the chart: %s", report.c_str());
    const double oursHeld = ProfcheckAverage(folder + "held_in.ti3", ours, &report);
    std::printf("ours held out: %s", report.c_str());
    ASSERT_GE(oursChart, 0) << report;
    ASSERT_GE(oursHeld, 0) << report;
    ASSERT_EQ(std::system(("colprof -v0 -qm -bn -O '" + folder + "colprof.icc' '" + folder +
                           "chart_in' >/dev/null")
                              .c_str()),
              0);
    const double theirsHeld =
        ProfcheckAverage(folder + "held_in.ti3", folder + "colprof.icc", &report);
    std::printf("colprof held out: %s", report.c_str());
    ASSERT_GE(theirsHeld, 0) << report;
    ProfcheckAverage(folder + "chart_in.ti3", folder + "colprof.icc", &report);
    std::printf("colprof on the chart: %s", report.c_str());
    EXPECT_LE(oursHeld, theirsHeld + 1.0);
}

} // namespace
} // namespace kro
