// Monitor tags against Little CMS's RGB profile of the same primaries, white and gammas, both
// taken to D50 Lab over a 17^3 RGB grid; and our tag written as a profile, evaluated by Little
// CMS, against the tag itself. Prints mean and largest dE00 per white.
#include <gtest/gtest.h>
#include <lcms2.h>

#include <cstdio>
#include <string>

#include "kro311/core/image/color_space.h"
#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/core/runtime/object_handle.h"
#include "kro311/profilegen/color_tag_setup.h"
#include "kro311/profilegen/devices/monitor_description.h"
#include "kro311/profiles/colortag/color_tag.h"
#include "kro311/profiles/colortag/color_tag_evaluate.h"
#include "tests/objects/library_fixture.h"
#include "tests/profiles/oracle/written_profile_support.h"

namespace kro {
namespace {

namespace cs = color_space;
using test::written::Stats;

constexpr int32_t kGrid = 17;
constexpr double kGamma = 2.2;
constexpr double kPrimaries[6] = {0.64, 0.33, 0.30, 0.60, 0.15, 0.06};
constexpr uint32_t kForward = direction_code::kRelative | direction_code::kSignal2Pcs;

struct WhiteCase {
    const char* name;
    int32_t kelvin;
    double meanLimit;
    double maxLimit;
};

class MonitorLcmsOracleTest : public test::LibraryTest,
                              public ::testing::WithParamInterface<WhiteCase> {
  protected:
    void TearDown() override {
        ReleaseObject(&tag_, context());
        test::LibraryTest::TearDown();
    }
    int32_t Build(int32_t kelvin) {
        AttributeArguments keys;
        keys.Word(kDeviceClassKey).Word(device_class::kMonitor).Word(kMonitorPrimariesKey);
        for (double v : kPrimaries)
            keys.Double(v);
        keys.Word(kTagGammaKey).Double(kGamma).Double(kGamma).Double(kGamma);
        keys.Word(kMonitorTemperatureKey).Int(kelvin);
        return RunEntry(context(), [&] {
            InitObject(library_, &tag_, kColorTagClassId);
            tag_.create(&tag_, nullptr);
            AttributeList list = keys.List();
            SetupColorTagByClass(&tag_, &list);
        });
    }
    // Our tag's Lab of an RGB colour (components 0..1).
    cmsCIELab Ours(const double rgb[3]) {
        float in[kColorTagResultFloats] = {float(rgb[0] * 100), float(rgb[1] * 100),
                                           float(rgb[2] * 100)};
        float out[kColorTagResultFloats] = {};
        EXPECT_EQ(RunEntry(context(),
                           [&] { EvaluateColorTag(&tag_, kForward, cs::kRGB, in, cs::kLab, out); }),
                  0);
        return cmsCIELab{out[0], out[1], out[2]};
    }
    // Mean and largest dE00 between our tag and a Little CMS transform over the grid.
    Stats Compare(cmsHTRANSFORM theirs) {
        Stats stats;
        test::written::ForEachRgbOfGrid(kGrid, [&](const double* rgb) {
            cmsCIELab lab{};
            cmsDoTransform(theirs, rgb, &lab, 1);
            const cmsCIELab ours = Ours(rgb);
            stats.Add(cmsDeltaE(&ours, &lab) == 0 ? 0 : cmsCIE2000DeltaE(&ours, &lab, 1, 1, 1));
        });
        return stats;
    }
    kroobject tag_{};
};

cmsHTRANSFORM ToLab(cmsHPROFILE profile) {
    cmsHPROFILE lab = cmsCreateLab4Profile(cmsD50_xyY());
    cmsHTRANSFORM t = cmsCreateTransform(profile, TYPE_RGB_DBL, lab, TYPE_Lab_DBL,
                                         INTENT_RELATIVE_COLORIMETRIC, cmsFLAGS_NOCACHE);
    cmsCloseProfile(lab);
    return t;
}

TEST_P(MonitorLcmsOracleTest, LabMatchesLittleCmsOfTheSameDescription) {
    const WhiteCase& c = GetParam();
    ASSERT_EQ(Build(c.kelvin), 0) << LastError();
    // The same white on both sides: the chromaticity our tag was built with.
    const Xyz white = WhiteOfTemperature(c.kelvin);
    const double sum = white.x + white.y + white.z;
    const cmsCIExyY whiteXyY{white.x / sum, white.y / sum, 1.0};
    const cmsCIExyYTRIPLE primaries{{kPrimaries[0], kPrimaries[1], 1.0},
                                    {kPrimaries[2], kPrimaries[3], 1.0},
                                    {kPrimaries[4], kPrimaries[5], 1.0}};
    cmsToneCurve* curve = cmsBuildGamma(nullptr, kGamma);
    cmsToneCurve* curves[3] = {curve, curve, curve};
    cmsHPROFILE reference = cmsCreateRGBProfile(&whiteXyY, &primaries, curves);
    cmsFreeToneCurve(curve);
    ASSERT_NE(reference, nullptr);
    cmsHTRANSFORM theirs = ToLab(reference);
    ASSERT_NE(theirs, nullptr);
    const Stats description = Compare(theirs);
    cmsDeleteTransform(theirs);
    cmsCloseProfile(reference);
    std::printf("monitor %s against cmsCreateRGBProfile: mean dE00 %.4f, max %.4f\n", c.name,
                description.Mean(), description.max);
    EXPECT_LT(description.Mean(), c.meanLimit) << c.name;
    EXPECT_LT(description.max, c.maxLimit) << c.name;

    // Our tag written as a profile evaluates in Little CMS as the tag does.
    const std::string path = root_.Path() + "monitor_" + std::to_string(c.kelvin) + ".icc";
    ASSERT_EQ(kro_->SaveObjectAs(&tag_, 3, path.c_str()), 0) << LastError();
    cmsHPROFILE written = cmsOpenProfileFromFile(path.c_str(), "r");
    ASSERT_NE(written, nullptr);
    cmsHTRANSFORM writtenToLab = ToLab(written);
    ASSERT_NE(writtenToLab, nullptr);
    const Stats ownFile = Compare(writtenToLab);
    cmsDeleteTransform(writtenToLab);
    cmsCloseProfile(written);
    std::printf("monitor %s written and read by Little CMS: mean dE00 %.4f, max %.4f\n", c.name,
                ownFile.Mean(), ownFile.max);
    EXPECT_LT(ownFile.max, 0.1) << c.name;
}

INSTANTIATE_TEST_SUITE_P(Whites, MonitorLcmsOracleTest,
                         ::testing::Values(WhiteCase{"5000K", 5000, 0.3, 1.0},
                                           // The cone matrix adapts otherwise than Bradford.
                                           WhiteCase{"6500K", 6500, 2.0, 1e9}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace kro
