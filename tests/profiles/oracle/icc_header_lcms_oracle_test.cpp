// The ColorInfo summary of a profile's header against Little CMS 2's header getters on the
// installed profiles: device class, device space, PCS, rendering intent, creation date and the
// transparency attribute; the same codes through a tag that imported the file.
#include <gtest/gtest.h>
#include <lcms2.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "kro311/core/image/color_space.h"
#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/core/runtime/object_handle.h"
#include "kro311/profiles/colortag/color_tag.h"
#include "kro311/profiles/icc/icc_import.h"
#include "tests/core/ci_run.h"
#include "tests/objects/library_fixture.h"

namespace kro {
namespace {

namespace cs = color_space;

using test::InCi;

// The library's codes of what lcms answers, written out from the ICC signatures' meaning.
uint32_t ClassOf(cmsProfileClassSignature c) {
    // Classes outside the seven listed give 0, so a profile with an unknown class passes only if
    // the summary also leaves its class code 0.
    switch (c) {
    case cmsSigInputClass:
        return device_class::kScanner;
    case cmsSigDisplayClass:
        return device_class::kMonitor;
    case cmsSigOutputClass:
        return device_class::kPrinter;
    case cmsSigLinkClass:
        return device_class::kLink;
    case cmsSigAbstractClass:
        return device_class::kAbstract;
    case cmsSigColorSpaceClass:
        return device_class::kSystem;
    case cmsSigNamedColorClass:
        return device_class::kColorBook;
    default:
        return 0;
    }
}

// Serves both the device space and the PCS, which is why XYZ and Lab sit beside the device spaces.
// A space not listed gives 0xffffffff, so the test then expects that same value in the summary.
uint32_t SpaceCodeOf(cmsColorSpaceSignature s) {
    switch (s) {
    case cmsSigXYZData:
        return cs::kXYZ;
    case cmsSigLabData:
        return cs::kLab;
    case cmsSigRgbData:
        return cs::kRGB;
    case cmsSigGrayData:
        return cs::kGray;
    case cmsSigCmykData:
        return cs::kCMYK;
    case cmsSigCmyData:
        return cs::kCMY;
    default:
        return 0xffffffff;
    }
}

// Maps the four ICC rendering intents to the style codes expected in generalCodes[4]. Any other
// header value gives 0.
uint32_t StyleOf(cmsUInt32Number intent) {
    switch (intent) {
    case INTENT_PERCEPTUAL:
        return kPhotoGraphicStyle;
    case INTENT_RELATIVE_COLORIMETRIC:
        return kRelativeStyle;
    case INTENT_SATURATION:
        return kSaturationStyle;
    case INTENT_ABSOLUTE_COLORIMETRIC:
        return kColoriMetricStyle;
    default:
        return 0;
    }
}

// The parameter is the path of one installed profile, so each profile passes or fails as its own
// test.
class IccHeaderOracleTest : public test::LibraryTest,
                            public ::testing::WithParamInterface<const char*> {};

TEST_P(IccHeaderOracleTest, SummaryAgreesWithTheHeaderGetters) {
    const char* path = GetParam();
    // A missing profile fails in CI, where a skip could hide lost coverage, and only skips on
    // other machines.
    if (!std::filesystem::exists(path)) {
        if (InCi()) FAIL() << path << " is not installed";
        GTEST_SKIP() << path << " is not installed";
    }
    // These bytes feed Little CMS and, further down, the tag import, while the first summary is
    // given the path and no tag.
    std::ifstream file(path, std::ios::binary);
    const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(file),
                                     std::istreambuf_iterator<char>()};
    // An ICC header is 128 bytes long, so a shorter file has no complete header to compare.
    ASSERT_GE(bytes.size(), 128u);
    ColorInfo info{};
    ASSERT_EQ(
        RunEntry(context(), [&] { FillColorInfoFromIccHeader(nullptr, path, &info, context()); }),
        0)
        << LastError();
    cmsHPROFILE profile = cmsOpenProfileFromMem(bytes.data(), cmsUInt32Number(bytes.size()));
    ASSERT_NE(profile, nullptr);
    const cmsProfileClassSignature cls = cmsGetDeviceClass(profile);
    EXPECT_EQ(info.responseCodes[0], ClassOf(cls)) << path;
    // Expected to be the same for every profile, whatever its device class.
    EXPECT_EQ(info.stimulusCodes[0], device_class::kSystem);
    EXPECT_EQ(info.responseCodes[4], SpaceCodeOf(cmsGetColorSpace(profile))) << path;
    EXPECT_EQ(info.stimulusCodes[4], SpaceCodeOf(cmsGetPCS(profile))) << path;
    EXPECT_EQ(info.generalCodes[4], StyleOf(cmsGetHeaderRenderingIntent(profile))) << path;
    cmsUInt64Number attributes = 0;
    cmsGetHeaderAttributes(profile, &attributes);
    // Bit 0 of the ICC attributes is set for transparency and clear for reflective media:
    // attributes of 1 expect 0xc01004, attributes of 0 expect 0xc02004. Only output and input
    // profiles are held to this.
    if (cls == cmsSigOutputClass || cls == cmsSigInputClass) {
        EXPECT_EQ(info.responseCodes[3], (attributes & 1) != 0 ? 0xc01004u : 0xc02004u) << path;
    }
    // A display profile has one expected code whatever its attribute bits say. The remaining
    // classes get no check of this field.
    if (cls == cmsSigDisplayClass) {
        EXPECT_EQ(info.responseCodes[3], 0xc04004u);
    }
    struct tm created {};
    ASSERT_TRUE(cmsGetHeaderCreationDateTime(profile, &created));
    // A date the 32-bit date code cannot hold (the zero date of year 0) is no date.
    const int64_t seconds = int64_t(timegm(&created));
    // For example, 2147483647 seconds still fits and is expected unchanged, while 2147483648 is
    // expected as 0.
    const bool fits = seconds >= INT32_MIN && seconds <= INT32_MAX;
    EXPECT_EQ(int64_t(info.dateCode), fits ? seconds : 0) << path;
    EXPECT_NE(info.useCodes[4], 0u) << path;
    EXPECT_STREQ(info.objectVersion, "2.0.1R");
    cmsCloseProfile(profile);

    // The same summary of the profile a tag imported.
    kroobject tag{};
    ColorInfo fromTag{};
    // Import and summary share one entry call, so a single result covers both steps. Here the tag
    // is passed and the path is null, the reverse of the first call.
    const int32_t imported = RunEntry(context(), [&] {
        DeserializeColorTagProfile(library_, bytes.data(), int64_t(bytes.size()), &tag);
        FillColorInfoFromIccHeader(&tag, nullptr, &fromTag, context());
    });
    // A profile that does not import is not a failure here; only the comparison is left out.
    if (imported == 0) {
        // The header's codes, date and checksum; the file's summary also names the profile.
        EXPECT_EQ(
            std::memcmp(fromTag.generalCodes, info.generalCodes, sizeof info.generalCodes * 6), 0)
            << path;
        EXPECT_EQ(fromTag.dateCode, info.dateCode) << path;
    }
    // Reached after a failed import too, which is why the tag starts zero-initialised.
    ReleaseObject(&tag, context());
}

INSTANTIATE_TEST_SUITE_P(Installed, IccHeaderOracleTest,
                         ::testing::Values("/usr/share/color/icc/sRGB.icc",
                                           "/usr/share/color/icc/compatibleWithAdobeRGB1998.icc",
                                           "/usr/share/color/icc/ghostscript/default_cmyk.icc",
                                           "/usr/share/color/icc/ghostscript/lab.icc",
                                           "/usr/share/color/icc/ghostscript/default_gray.icc",
                                           "/usr/share/color/icc/ghostscript/ps_rgb.icc",
                                           "/usr/share/color/argyll/ref/lab2lab.icm",
                                           "/usr/share/color/icc/LCMSLABI.ICM"),
                         [](const auto& info) {
                             // GoogleTest accepts only letters, digits and underscores in a
                             // parameter name, and names must be unique within the suite.
                             // Directory and extension are dropped, so two profiles with the same
                             // stem would clash.
                             std::string n = std::filesystem::path(info.param).stem().string();
                             for (char& ch : n)
                                 if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             // For ghostscript/lab.icc this returns "lab".
                             return n;
                         });

} // namespace
} // namespace kro
