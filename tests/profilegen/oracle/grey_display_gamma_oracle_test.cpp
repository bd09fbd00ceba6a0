// A gamma set on a grey display whose profile connects through Lab: the gamma is the display's
// luminance response, Y = d^gamma, so its lightness is L*(d^gamma), in the tag and in the
// profile it saves, as Little CMS reads that profile. A curve written under Lab as it is under
// XYZ made device 50 % at gamma 2.2 give L* 21.8 instead of 53.8.
#include <gtest/gtest.h>
#include <lcms2.h>

#include <cmath>
#include <filesystem>
#include <string>

#include "kro311/core/image/color_space.h"
#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/profiles/colortag/color_tag.h"
#include "kro311/profiles/colortag/color_tag_evaluate.h"
#include "tests/core/ci_run.h"
#include "tests/profilegen/profilegen_fixture.h"

namespace kro {
namespace {

namespace cs = color_space;

constexpr uint32_t kGreyForward = direction_code::kRelative | direction_code::kSignal2Pcs;
constexpr char kGreyLab[] = "/usr/share/color/icc/Gray-CIE_L.icc";

// CIE lightness of a relative luminance.
double GreyLightness(double y) {
    return y > 216.0 / 24389.0 ? 116.0 * std::cbrt(y) - 16.0 : y * 24389.0 / 27.0;
}

class GreyDisplayGamma : public test::ProfileGenTest {
  protected:
    void TearDown() override {
        ReleaseObject(&tag_, context());
        test::ProfileGenTest::TearDown();
    }
    double OursAt(double device) {
        float in[kColorTagResultFloats] = {float(device * 100)};
        float out[kColorTagResultFloats] = {};
        EXPECT_EQ(
            RunEntry(context(),
                     [&] { EvaluateColorTag(&tag_, kGreyForward, cs::kGray, in, cs::kLab, out); }),
            0);
        return out[0];
    }
    kroobject tag_{};
};

TEST_F(GreyDisplayGamma, LabDisplayTakesTheGammaAsLuminance) {
    if (!std::filesystem::exists(kGreyLab)) {
        if (test::InCi()) FAIL() << kGreyLab << " is not installed";
        GTEST_SKIP() << kGreyLab << " is not installed";
    }
    ASSERT_EQ(kro_->LoadColorTag(3, kGreyLab, &tag_), 0) << LastError();
    for (const double gamma : {2.2, 1.8, 1.0}) {
        SCOPED_TRACE("gamma " + std::to_string(gamma));
        ASSERT_EQ(kro311::SetAttributes(*kro_, &tag_, kTagGammaKey, gamma, gamma, gamma), 0)
            << LastError();
        float back[3] = {};
        ASSERT_EQ(kro311::GetAttributes(*kro_, &tag_, kTagGammaKey, back), 0) << LastError();
        EXPECT_NEAR(back[0], gamma, 0.01);
        const std::string path = root_.Path() + "grey.icc";
        ASSERT_EQ(kro_->SaveObjectAs(&tag_, 3, path.c_str()), 0) << LastError();
        cmsHPROFILE grey = cmsOpenProfileFromFile(path.c_str(), "r");
        ASSERT_NE(grey, nullptr);
        EXPECT_EQ(cmsGetPCS(grey), cmsSigLabData);
        cmsHPROFILE lab = cmsCreateLab4Profile(nullptr);
        cmsHTRANSFORM toLab = cmsCreateTransform(grey, TYPE_GRAY_DBL, lab, TYPE_Lab_DBL,
                                                 INTENT_RELATIVE_COLORIMETRIC, 0);
        ASSERT_NE(toLab, nullptr);
        for (const double device : {0.1, 0.25, 0.5, 0.75, 0.9}) {
            cmsCIELab theirs{};
            cmsDoTransform(toLab, &device, &theirs, 1);
            const double expected = GreyLightness(std::pow(device, gamma));
            EXPECT_NEAR(theirs.L, expected, 0.3) << "device " << device;
            EXPECT_NEAR(OursAt(device), expected, 0.3) << "device " << device;
        }
        cmsDeleteTransform(toLab);
        cmsCloseProfile(lab);
        cmsCloseProfile(grey);
    }
}

} // namespace
} // namespace kro
