// Chains of installed profiles through EvaluateColorTagChain against Little CMS 2's multi-profile
// transform of the same files: matrix profiles loaded for one direction only (ReadCode),
// abstract and colour-space profiles first, in the middle and last. A row expects either a mean
// and largest dE00 over a small grid or the code the chain is refused with. Prints the figures.
#include <gtest/gtest.h>
#include <lcms2.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "kro311/core/image/color_space.h"
#include "kro311/profiles/colortag/color_tag.h"
#include "kro311/profiles/links/cached_link.h"
#include "kro311/profiles/links/link_cache.h"
#include "tests/core/ci_run.h"
#include "tests/objects/library_fixture.h"
#include "tests/profiles/oracle/written_profile_support.h"

namespace kro {
namespace {

namespace cs = color_space;
using test::InCi;
using test::written::Stats;

constexpr const char* kIcc = "/usr/share/color/icc/";
constexpr const char* kGs = "/usr/share/color/icc/ghostscript/";
constexpr const char* kArgyll = "/usr/share/color/argyll/ref/";

struct Link {
    std::string path;
    uint32_t readCode; // 0: the whole profile (LoadColorTag), else a load of one direction
};

struct ChainCase {
    const char* label;
    std::vector<Link> chain;
    int32_t code; // 0: evaluates; else the code the chain answers
    double mean, max;
};

// A grid over the first profile's space, in our units: 21 greys 5..95, 7 per channel over
// device percents 10..90, 9 over Lab with a and b within -64..64, so that many colours stay inside
// an RGB device at the chain's end.
std::vector<std::vector<float>> InputGrid(uint32_t space) {
    std::vector<std::vector<float>> grid;
    if (space == cs::kGray) {
        for (int32_t i = 0; i <= 20; ++i)
            grid.push_back({4.5f * float(i) + 5, 0, 0});
        return grid;
    }
    const int32_t kSteps = space == cs::kLab ? 9 : 7;
    for (int32_t i = 0; i < kSteps; ++i)
        for (int32_t j = 0; j < kSteps; ++j)
            for (int32_t k = 0; k < kSteps; ++k) {
                const float u[3] = {float(i) / (kSteps - 1), float(j) / (kSteps - 1),
                                    float(k) / (kSteps - 1)};
                if (space == cs::kLab)
                    grid.push_back({100 * u[0], -64 + 128 * u[1], -64 + 128 * u[2]});
                else
                    grid.push_back({10 + 80 * u[0], 10 + 80 * u[1], 10 + 80 * u[2]});
            }
    return grid;
}

class ChainOracleTest : public test::LibraryTest, public ::testing::WithParamInterface<ChainCase> {
  protected:
    void TearDown() override {
        for (kroobject& tag : tags_)
            ReleaseObject(&tag, context());
        test::LibraryTest::TearDown();
    }
    int32_t Load(const Link& link, kroobject* tag) {
        if (link.readCode == 0) return kro_->LoadColorTag(3, link.path.c_str(), tag);
        InitObject(library_, tag, kColorTagClassId);
        return kro311::LoadObject(*kro_, tag, kKroKeyFileName, link.path.c_str(), kKroKeyFileForm,
                                  kKroFormClassBinary, kKroKeyObjectKind, 7, kKroKeyReadCode,
                                  link.readCode);
    }
    std::vector<kroobject> tags_;
};

TEST_P(ChainOracleTest, ChainMatchesLittleCms) {
    const ChainCase& c = GetParam();
    for (const Link& link : c.chain)
        if (!std::filesystem::exists(link.path)) {
            if (InCi()) FAIL() << link.path << " is not installed";
            GTEST_SKIP() << link.path << " is not installed";
        }
    tags_.assign(c.chain.size(), kroobject{});
    for (size_t i = 0; i < c.chain.size(); ++i) {
        const int32_t loaded = Load(c.chain[i], &tags_[i]);
        if (c.code != 0 && loaded != 0) {
            EXPECT_EQ(LastError(), c.code) << c.chain[i].path;
            return;
        }
        ASSERT_EQ(loaded, 0) << c.chain[i].path << " error " << LastError();
    }
    const uint32_t in = ColorTagDataOf(&tags_.front())->signalSpace;
    const uint32_t out = ColorTagDataOf(&tags_.back())->signalSpace;
    const std::vector<std::vector<float>> grid = InputGrid(in);
    if (c.code != 0) {
        float result[6] = {};
        EXPECT_EQ(kro_->EvaluateColorTagChain(int32_t(tags_.size()), tags_.data(), grid[7].data(),
                                              result),
                  1);
        EXPECT_EQ(LastError(), c.code);
        return;
    }
    std::vector<cmsHPROFILE> profiles;
    for (const Link& link : c.chain)
        profiles.push_back(cmsOpenProfileFromFile(link.path.c_str(), "r"));
    cmsHPROFILE lab = cmsCreateLab4Profile(nullptr);
    double scale = 0, outScale = 0;
    const cmsUInt32Number inType = test::written::LcmsPixelType(in, &scale, 0);
    const cmsUInt32Number outType = test::written::LcmsPixelType(out, &outScale, 0);
    cmsHTRANSFORM theirs = cmsCreateMultiprofileTransform(
        profiles.data(), cmsUInt32Number(profiles.size()), inType, outType, INTENT_PERCEPTUAL,
        cmsFLAGS_NOCACHE | cmsFLAGS_NOOPTIMIZE);
    ASSERT_NE(theirs, nullptr);
    // Device results are compared in Lab, both taken there through the last profile.
    cmsHTRANSFORM toLab = out == cs::kLab
                              ? nullptr
                              : cmsCreateTransform(profiles.back(), outType, lab, TYPE_Lab_DBL,
                                                   INTENT_PERCEPTUAL, cmsFLAGS_NOCACHE);
    const int32_t outChannels = ChannelCountOfSpace(out);
    Stats stats;
    int64_t outside = 0;
    for (const std::vector<float>& colour : grid) {
        float input[6] = {colour[0], colour[1], colour[2]};
        float ours[6] = {};
        ASSERT_EQ(kro_->EvaluateColorTagChain(int32_t(tags_.size()), tags_.data(), input, ours), 0)
            << LastError();
        double given[4] = {}, expected[4] = {}, mine[4] = {};
        for (int32_t k = 0; k < 4; ++k) {
            given[k] = k < 3 ? colour[size_t(k)] * scale : 0;
            mine[k] = ours[k] * outScale;
        }
        cmsDoTransform(theirs, given, expected, 1);
        // Out of a device's gamut the two clip in different places (ours the linear values
        // after the matrix, Little CMS the device values, which then sit on 0 or 1), so device
        // results are held to the goal only where Little CMS's colour is inside the device.
        bool inside = true;
        for (int32_t k = 0; k < outChannels && toLab != nullptr; ++k)
            inside = inside && expected[k] > 1e-6 && expected[k] < 100 * outScale - 1e-6;
        if (!inside) {
            ++outside;
            continue;
        }
        cmsCIELab a{}, b{};
        if (toLab != nullptr) {
            cmsDoTransform(toLab, mine, &a, 1);
            cmsDoTransform(toLab, expected, &b, 1);
        } else {
            a = cmsCIELab{mine[0], mine[1], mine[2]};
            b = cmsCIELab{expected[0], expected[1], expected[2]};
        }
        stats.Add(cmsDeltaE(&a, &b) == 0 ? 0 : cmsCIE2000DeltaE(&a, &b, 1, 1, 1));
    }
    std::printf("%s: mean dE00 %.4f, max %.4f over %lld colours (%lld outside the device)\n",
                c.label, stats.Mean(), stats.max, static_cast<long long>(stats.n),
                static_cast<long long>(outside));
    EXPECT_GE(stats.n, 10) << c.label;
    EXPECT_LT(stats.Mean(), c.mean) << c.label;
    EXPECT_LT(stats.max, c.max) << c.label;
    if (toLab != nullptr) cmsDeleteTransform(toLab);
    cmsDeleteTransform(theirs);
    cmsCloseProfile(lab);
    for (cmsHPROFILE p : profiles)
        cmsCloseProfile(p);
}

std::string P(const char* folder, const char* name) {
    return std::string(folder) + name;
}

const ChainCase kChains[] = {
    {"sRGB_whole_to_lab", {{P(kIcc, "sRGB.icc"), 0}, {P(kGs, "lab.icc"), 0}}, 0, 0.05, 0.1},
    // One direction of a matrix profile, as the link code loads it.
    {"sRGB_1002_to_lab", {{P(kIcc, "sRGB.icc"), 0x1002}, {P(kGs, "lab.icc"), 0}}, 0, 0.05, 0.1},
    {"AdobeRGB_2002_to_lab",
     {{P(kIcc, "compatibleWithAdobeRGB1998.icc"), 0x2002}, {P(kGs, "lab.icc"), 0}},
     0,
     0.05,
     0.1},
    {"a98_1002_to_lab", {{P(kGs, "a98.icc"), 0x1002}, {P(kGs, "lab.icc"), 0}}, 0, 0.05, 0.1},
    {"ps_rgb_2002_to_lab", {{P(kGs, "ps_rgb.icc"), 0x2002}, {P(kGs, "lab.icc"), 0}}, 0, 0.05, 0.1},
    {"rommrgb_1002_to_lab",
     {{P(kGs, "rommrgb.icc"), 0x1002}, {P(kGs, "lab.icc"), 0}},
     0,
     0.05,
     0.1},
    {"scrgb_2002_to_lab", {{P(kGs, "scrgb.icc"), 0x2002}, {P(kGs, "lab.icc"), 0}}, 0, 0.05, 0.1},
    {"ClayRGB_1002_to_lab",
     {{P(kArgyll, "ClayRGB1998.icm"), 0x1002}, {P(kGs, "lab.icc"), 0}},
     0,
     0.05,
     0.1},
    {"ACES_P3_1002_to_lab",
     {{P(kArgyll, "ACES_P3.icm"), 0x1002}, {P(kGs, "lab.icc"), 0}},
     0,
     0.05,
     0.1},
    {"SMPTE431_2002_to_lab",
     {{P(kArgyll, "SMPTE431_P3.icm"), 0x2002}, {P(kGs, "lab.icc"), 0}},
     0,
     0.05,
     0.1},
    {"DisplayP3_1002_to_lab",
     {{P(kArgyll, "DisplayP3.icm"), 0x1002}, {P(kGs, "lab.icc"), 0}},
     0,
     0.05,
     0.1},
    {"Rec709_1002_to_lab",
     {{P(kArgyll, "Rec709.icm"), 0x1002}, {P(kGs, "lab.icc"), 0}},
     0,
     0.05,
     0.1},
    {"ProPhoto_to_lab", {{P(kArgyll, "ProPhoto.icm"), 0}, {P(kGs, "lab.icc"), 0}}, 0, 0.05, 0.1},
    {"Rec2020_to_lab", {{P(kArgyll, "Rec2020.icm"), 0}, {P(kGs, "lab.icc"), 0}}, 0, 0.05, 0.1},
    {"sRGB_to_sRGB_1003",
     {{P(kIcc, "sRGB.icc"), 0x1002}, {P(kIcc, "sRGB.icc"), 0x1003}},
     0,
     0.05,
     0.1},
    // Colour-space and abstract profiles first, in the middle and last.
    {"lab_first", {{P(kGs, "lab.icc"), 0}, {P(kIcc, "sRGB.icc"), 0}}, 0, 0.05, 0.1},
    {"ITULab_first", {{P(kIcc, "ITULab.icc"), 0}, {P(kIcc, "sRGB.icc"), 0}}, 0, 0.05, 0.1},
    {"CineLogCurve_first",
     {{P(kIcc, "CineLogCurve.icc"), 0}, {P(kIcc, "sRGB.icc"), 0}},
     0,
     0.05,
     0.1},
    {"lab2lab_first", {{P(kArgyll, "lab2lab.icm"), 0}, {P(kIcc, "sRGB.icc"), 0}}, 0, 0.05, 0.1},
    {"ITULab_middle",
     {{P(kIcc, "sRGB.icc"), 0}, {P(kIcc, "ITULab.icc"), 0}, {P(kIcc, "sRGB.icc"), 0}},
     0,
     0.05,
     0.1},
    {"CineLogCurve_middle",
     {{P(kIcc, "sRGB.icc"), 0}, {P(kIcc, "CineLogCurve.icc"), 0}, {P(kIcc, "sRGB.icc"), 0}},
     0,
     0.05,
     0.1},
    {"ITULab_last", {{P(kIcc, "sRGB.icc"), 0}, {P(kIcc, "ITULab.icc"), 0}}, 0, 0.05, 0.1},
    {"CineLogCurve_last",
     {{P(kIcc, "sRGB.icc"), 0}, {P(kIcc, "CineLogCurve.icc"), 0}},
     0,
     0.05,
     0.1},
    {"lab_middle",
     {{P(kIcc, "sRGB.icc"), 0}, {P(kGs, "lab.icc"), 0}, {P(kIcc, "sRGB.icc"), 0}},
     0,
     0.05,
     0.1},
    // A Lab profile with a forward table only cannot end a chain; Little CMS refuses it too.
    {"lab2lab_last",
     {{P(kIcc, "sRGB.icc"), 0}, {P(kArgyll, "lab2lab.icm"), 0}},
     kKroErrorNotEvaluable,
     0,
     0},
    // Grey monochrome profiles, whole and by selector, at either end.
    {"Gray_to_sRGB", {{P(kIcc, "Gray.icc"), 0}, {P(kIcc, "sRGB.icc"), 0}}, 0, 0.05, 0.1},
    {"Gray_CIE_L_to_lab", {{P(kIcc, "Gray-CIE_L.icc"), 0}, {P(kGs, "lab.icc"), 0}}, 0, 0.05, 0.1},
    {"default_gray_1002_to_cmyk",
     {{P(kGs, "default_gray.icc"), 0x1002}, {P(kGs, "default_cmyk.icc"), 0}},
     0,
     0.3,
     1.5},
    {"ps_gray_2002_to_lab",
     {{P(kGs, "ps_gray.icc"), 0x2002}, {P(kGs, "lab.icc"), 0}},
     0,
     0.05,
     0.1},
    {"sgray_to_sRGB", {{P(kGs, "sgray.icc"), 0}, {P(kIcc, "sRGB.icc"), 0}}, 0, 0.05, 0.1},
    {"sRGB_to_Gray", {{P(kIcc, "sRGB.icc"), 0}, {P(kIcc, "Gray.icc"), 0}}, 0, 0.05, 0.1},
    {"lab_to_Gray_CIE_L_1003",
     {{P(kGs, "lab.icc"), 0}, {P(kIcc, "Gray-CIE_L.icc"), 0x1003}},
     0,
     0.05,
     0.1},
};

INSTANTIATE_TEST_SUITE_P(Profiles, ChainOracleTest, ::testing::ValuesIn(kChains),
                         [](const auto& info) { return std::string(info.param.label); });

} // namespace
} // namespace kro

namespace kro {
namespace {

// Absolute colorimetric through the CachedLink class: sources named by file read the
// colorimetric tables their selector names, and give the colours the same link of loaded tags
// gives (the tags are evaluated whole, the variant chosen per call).
TEST_F(ChainOracleTest, AbsoluteCachedLinkByNameMatchesLoadedTags) {
    const std::string rgb = std::string(kIcc) + "sRGB.icc";
    const std::string cmyk = std::string(kGs) + "default_cmyk.icc";
    for (const std::string& path : {rgb, cmyk})
        if (!std::filesystem::exists(path)) {
            if (InCi()) FAIL() << path << " is not installed";
            GTEST_SKIP() << path << " is not installed";
        }
    tags_.assign(2, kroobject{});
    ASSERT_EQ(Load({rgb, 0}, &tags_[0]), 0) << LastError();
    ASSERT_EQ(Load({cmyk, 0}, &tags_[1]), 0) << LastError();
    const void* names[2] = {rgb.c_str(), cmyk.c_str()};
    const void* handles[2] = {&tags_[0], &tags_[1]};
    const int32_t byName[2] = {7, 7};
    const int32_t byHandle[2] = {8, 8};
    const int32_t absolute[2] = {0x4000, 0x4000};
    kroobject named{}, loaded{};
    ASSERT_EQ(kro311::Create(*kro_, kCachedLinkTypeId, &named, kLinkSourcesKey, 2, names,
                             kLinkSourceKindsKey, 2, byName, kLinkIntentsKey, 2, absolute),
              0)
        << LastError();
    ASSERT_EQ(kro311::Create(*kro_, kCachedLinkTypeId, &loaded, kLinkSourcesKey, 2, handles,
                             kLinkSourceKindsKey, 2, byHandle, kLinkIntentsKey, 2, absolute),
              0)
        << LastError();
    for (const std::array<uint8_t, 3>& colour :
         {std::array<uint8_t, 3>{0, 0, 0}, {255, 255, 255}, {200, 30, 90}, {10, 180, 240}}) {
        uint8_t a[4] = {}, b[4] = {};
        ASSERT_EQ(kro_->ConvertColor8(&named, colour.data(), a), 0) << LastError();
        ASSERT_EQ(kro_->ConvertColor8(&loaded, colour.data(), b), 0) << LastError();
        for (int32_t k = 0; k < 4; ++k)
            EXPECT_NEAR(a[k], b[k], 1) << int(colour[0]) << " " << k;
    }
    EXPECT_EQ(kro_->DestroyObject(&named), 0);
    EXPECT_EQ(kro_->DestroyObject(&loaded), 0);
}

} // namespace
} // namespace kro
