// The main road as a host drives it, against Little CMS 2: two colour tags loaded from the
// installed sRGB and CMYK profiles, their cached link as an evaluator, an 8-bit image converted
// block by block; both engines' CMYK taken to Lab through Little CMS for the colour difference.
// The same chain given by file names gives the same link. Chains of three sources prove through
// the middle device.
#include <gtest/gtest.h>

#include <lcms2.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <kro311/kro311.h>

#include "main_road_support.h"

namespace {

using main_road::kCmyk;
using main_road::kSrgb;

// The node levels of the library's RGB link grid, so that the node colours are among the
// pixels, and levels between them.
constexpr int kLevels[] = {0,   1,   2,   3,   4,   5,   6,   7,  8,   9,   10,  11,  13,
                           16,  20,  25,  32,  41,  52,  66,  83, 100, 115, 130, 145, 160,
                           175, 190, 205, 220, 232, 244, 255, 37, 71,  123, 201, 250};
constexpr int kLevelCount = sizeof kLevels / sizeof kLevels[0];

struct Root {
    Root() {
        std::string pattern = (std::filesystem::temp_directory_path() / "kro311-road-XXXXXX");
        path = mkdtemp(pattern.data());
        path += "/";
    }
    ~Root() {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
    std::string path;
};

struct Instance {
    explicit Instance(const std::string& root) : kro(GetKROInstance(root.c_str())) {}
    ~Instance() { FreeKROInstance(kro); }
    KROInstance* kro;
};

std::vector<uint8_t> RgbImage(int* width, int* height) {
    *width = kLevelCount * kLevelCount;
    *height = kLevelCount;
    std::vector<uint8_t> pixels;
    for (int b = 0; b < kLevelCount; ++b)
        for (int g = 0; g < kLevelCount; ++g)
            for (int r = 0; r < kLevelCount; ++r) {
                pixels.push_back(uint8_t(kLevels[r]));
                pixels.push_back(uint8_t(kLevels[g]));
                pixels.push_back(uint8_t(kLevels[b]));
            }
    return pixels;
}

// The image through the evaluator in blocks of 7 lines.
std::vector<uint8_t> Convert(KROInstance* kro, kroobject* evaluator,
                             const std::vector<uint8_t>& rgb, int width, int height) {
    std::vector<uint8_t> cmyk(size_t(4 * width * height));
    EXPECT_TRUE(main_road::ConvertInBlocks(kro, evaluator, rgb.data(), 3, main_road::kRgbSpace,
                                           cmyk.data(), 4, main_road::kCmykSpace, width, height, 7))
        << kro->GetLastError();
    return cmyk;
}

bool HaveProfiles() {
    if (std::filesystem::exists(kSrgb) && std::filesystem::exists(kCmyk)) return true;
    if (std::getenv("CI") != nullptr && std::string(std::getenv("CI")) == "true")
        ADD_FAILURE() << "the installed sRGB and CMYK profiles are missing";
    return false;
}

TEST(MainRoad, TwoProfilesLinkedAndAnImageConvertedAgreeWithLittleCms) {
    if (!HaveProfiles()) GTEST_SKIP() << "no installed profiles";
    Root root;
    Instance host(root.path);
    ASSERT_NE(host.kro, nullptr);
    KROInstance* kro = host.kro;
    kroobject source{}, destination{}, evaluator{};
    ASSERT_EQ(kro->LoadColorTag(3, kSrgb, &source), 0) << kro->GetLastError();
    ASSERT_EQ(kro->LoadColorTag(3, kCmyk, &destination), 0) << kro->GetLastError();
    const char* tags[2] = {reinterpret_cast<const char*>(&source),
                           reinterpret_cast<const char*>(&destination)};
    const int32_t handleKinds[2] = {8, 8};
    ASSERT_EQ(kro->GetCachedLink(2, tags, handleKinds, &evaluator), 0) << kro->GetLastError();

    int width = 0, height = 0;
    const std::vector<uint8_t> rgb = RgbImage(&width, &height);
    const std::vector<uint8_t> ours = Convert(kro, &evaluator, rgb, width, height);

    cmsHPROFILE srgb = cmsOpenProfileFromFile(kSrgb, "r");
    cmsHPROFILE cmyk = cmsOpenProfileFromFile(kCmyk, "r");
    ASSERT_TRUE(srgb && cmyk);
    cmsHTRANSFORM forward =
        cmsCreateTransform(srgb, TYPE_RGB_8, cmyk, TYPE_CMYK_8, INTENT_PERCEPTUAL, 0);
    ASSERT_TRUE(forward);
    const int pixels = width * height;
    std::vector<uint8_t> theirs(size_t(4 * pixels));
    cmsDoTransform(forward, rgb.data(), theirs.data(), cmsUInt32Number(pixels));
    const main_road::Difference dE =
        main_road::CompareInLab(cmyk, TYPE_CMYK_8, 4, ours.data(), theirs.data(), size_t(pixels));
    const double mean = dE.mean, worst = dE.max;
    std::printf("main road sRGB to CMYK: mean dE00 %.3f, max %.3f over %d pixels\n", mean, worst,
                pixels);
    EXPECT_LT(mean, 0.5);
    EXPECT_LT(worst, 3.0);
    cmsDeleteTransform(forward);
    cmsCloseProfile(srgb);
    cmsCloseProfile(cmyk);

    // The same chain by file names, in a root of its own so that the link is sampled again
    // from the tags that the selectors read: the same link, so the same pixels.
    Root other;
    Instance second(other.path);
    ASSERT_NE(second.kro, nullptr);
    const char* names[2] = {kSrgb, kCmyk};
    const int32_t fileKinds[2] = {7, 7};
    kroobject byName{};
    ASSERT_EQ(second.kro->GetCachedLink(2, names, fileKinds, &byName), 0)
        << second.kro->GetLastError();
    EXPECT_EQ(Convert(second.kro, &byName, rgb, width, height), ours);
    // And a second request of the first host comes from its cache file: the same again.
    kroobject cached{};
    ASSERT_EQ(kro->GetCachedLink(2, tags, handleKinds, &cached), 0) << kro->GetLastError();
    EXPECT_EQ(Convert(kro, &cached, rgb, width, height), ours);

    EXPECT_EQ(kro->DestroyObject(&cached), 0);
    EXPECT_EQ(second.kro->DestroyObject(&byName), 0);
    EXPECT_EQ(kro->DestroyObject(&evaluator), 0);
    EXPECT_EQ(kro->DestroyObject(&source), 0);
    EXPECT_EQ(kro->DestroyObject(&destination), 0);
}

// Three sources: the middle one is gone through as its device, there and back (a proof), at the
// first source's intent. Little CMS is given the middle profile twice, once each way.
TEST(MainRoad, ThreeSourceChainsProofThroughTheMiddleDevice) {
    if (!HaveProfiles()) GTEST_SKIP() << "no installed profiles";
    struct Chain {
        const char* what;
        const char* middle;
        const char* last;
        int outChannels;
        uint32_t outSpace;
        cmsUInt32Number outType;
        double meanLimit, maxLimit;
    };
    const Chain chains[] = {
        {"through the CMYK press back to sRGB", kCmyk, kSrgb, 3, main_road::kRgbSpace, TYPE_RGB_8,
         0.5, 4.0},
        {"through an sRGB display to CMYK", kSrgb, kCmyk, 4, main_road::kCmykSpace, TYPE_CMYK_8,
         0.5, 3.0},
    };
    int width = 0, height = 0;
    const std::vector<uint8_t> rgb = RgbImage(&width, &height);
    const size_t pixels = size_t(width) * size_t(height);
    for (const Chain& c : chains) {
        SCOPED_TRACE(c.what);
        Root root;
        Instance host(root.path);
        ASSERT_NE(host.kro, nullptr);
        const char* names[3] = {kSrgb, c.middle, c.last};
        const int32_t kinds[3] = {7, 7, 7};
        kroobject evaluator{};
        ASSERT_EQ(host.kro->GetCachedLink(3, names, kinds, &evaluator), 0)
            << host.kro->GetLastError();
        std::vector<uint8_t> ours(pixels * size_t(c.outChannels));
        EXPECT_TRUE(main_road::ConvertInBlocks(host.kro, &evaluator, rgb.data(), 3,
                                               main_road::kRgbSpace, ours.data(), c.outChannels,
                                               c.outSpace, width, height, 7))
            << host.kro->GetLastError();

        cmsHPROFILE profiles[4] = {
            cmsOpenProfileFromFile(kSrgb, "r"), cmsOpenProfileFromFile(c.middle, "r"),
            cmsOpenProfileFromFile(c.middle, "r"), cmsOpenProfileFromFile(c.last, "r")};
        for (cmsHPROFILE p : profiles)
            ASSERT_NE(p, nullptr);
        cmsHTRANSFORM chain = cmsCreateMultiprofileTransform(profiles, 4, TYPE_RGB_8, c.outType,
                                                             INTENT_PERCEPTUAL, 0);
        ASSERT_NE(chain, nullptr);
        std::vector<uint8_t> theirs(ours.size());
        cmsDoTransform(chain, rgb.data(), theirs.data(), cmsUInt32Number(pixels));
        const main_road::Difference dE = main_road::CompareInLab(
            profiles[3], c.outType, c.outChannels, ours.data(), theirs.data(), pixels);
        std::printf("three sources, %s: mean dE00 %.3f, max %.3f over %zu pixels\n", c.what,
                    dE.mean, dE.max, pixels);
        EXPECT_LT(dE.mean, c.meanLimit);
        EXPECT_LT(dE.max, c.maxLimit);
        cmsDeleteTransform(chain);
        for (cmsHPROFILE p : profiles)
            cmsCloseProfile(p);
        EXPECT_EQ(host.kro->DestroyObject(&evaluator), 0);
    }
}

} // namespace
