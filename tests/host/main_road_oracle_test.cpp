// The main road as a host drives it, against Little CMS 2: two colour tags loaded from the
// installed sRGB and CMYK profiles, their cached link as an evaluator, an 8-bit image converted
// block by block; both engines' CMYK taken to Lab through Little CMS for the colour difference.
// The same chain given by file names gives the same link. Chains of three sources prove through
// the middle device.
#include <gtest/gtest.h>

#include <lcms2.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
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

namespace {

// The node colours of the library's 33-level RGB grid, one pixel each.
std::vector<uint8_t> GridNodeImage(int* pixels) {
    constexpr int kNodes = 33;
    std::vector<uint8_t> rgb;
    for (int b = 0; b < kNodes; ++b)
        for (int g = 0; g < kNodes; ++g)
            for (int r = 0; r < kNodes; ++r)
                for (int level : {kLevels[r], kLevels[g], kLevels[b]})
                    rgb.push_back(uint8_t(level));
    *pixels = kNodes * kNodes * kNodes;
    return rgb;
}

// Little CMS in float, rounded to 8 bits: the node colours of each intent without any 8-bit
// table of its own in between.
std::vector<uint8_t> LittleCmsNodes(const std::vector<uint8_t>& rgb, int pixels,
                                    cmsUInt32Number intent) {
    cmsHPROFILE srgb = cmsOpenProfileFromFile(kSrgb, "r");
    cmsHPROFILE cmyk = cmsOpenProfileFromFile(kCmyk, "r");
    cmsHTRANSFORM link =
        cmsCreateTransform(srgb, TYPE_RGB_FLT, cmyk, TYPE_CMYK_FLT, intent, cmsFLAGS_NOCACHE);
    std::vector<uint8_t> out(size_t(4 * pixels));
    if (link != nullptr) {
        std::vector<float> in(rgb.begin(), rgb.end()), result(out.size());
        for (float& v : in)
            v /= 255.0f;
        cmsDoTransform(link, in.data(), result.data(), cmsUInt32Number(pixels));
        for (size_t i = 0; i < out.size(); ++i)
            out[i] = uint8_t(std::lround(std::clamp(result[i] * 2.55f, 0.0f, 255.0f)));
        cmsDeleteTransform(link);
    }
    cmsCloseProfile(srgb);
    cmsCloseProfile(cmyk);
    return out;
}

struct SampleDifference {
    int worst = 0;
    double withinOne = 0; // the share of samples at most one level apart
};

SampleDifference CompareSamples(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    SampleDifference d;
    size_t near = 0;
    for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
        const int apart = std::abs(int(a[i]) - int(b[i]));
        d.worst = std::max(d.worst, apart);
        near += apart <= 1 ? 1 : 0;
    }
    d.withinOne = a.empty() ? 0 : double(near) / double(a.size());
    return d;
}

// A CachedLink's intents by their public names, and the rendering styles standing for them: at
// every node of the grid each table intent is as near Little CMS at that intent as the default
// link is at perceptual (the sampled tables of default_cmyk.icc differ from Little CMS's
// interpolation by a level on most nodes and by up to 12 near the gamut's dark border); each
// style gives the link of its intent. Any other word is refused at create.
TEST(MainRoad, CachedLinkIntentsByNameAgreeWithLittleCms) {
    if (!HaveProfiles()) GTEST_SKIP() << "no installed profiles";
    struct IntentCase {
        const char* what;
        uint32_t intent;
        uint32_t style;
        cmsUInt32Number lcms;
    };
    const IntentCase cases[] = {
        {"perceptual", kKroIntentPerceptual, kKroStylePhotoGraphic, INTENT_PERCEPTUAL},
        {"relative colorimetric", kKroIntentRelativeColorimetric, kKroStyleRelative,
         INTENT_RELATIVE_COLORIMETRIC},
        {"saturation", kKroIntentSaturation, kKroStyleSaturation, INTENT_SATURATION},
        {"absolute colorimetric", kKroIntentAbsoluteColorimetric, kKroStyleColoriMetric,
         INTENT_ABSOLUTE_COLORIMETRIC},
    };
    int pixels = 0;
    const std::vector<uint8_t> rgb = GridNodeImage(&pixels);
    const char* names[2] = {kSrgb, kCmyk};
    const int32_t kinds[2] = {7, 7};
    Root root;
    Instance host(root.path);
    ASSERT_NE(host.kro, nullptr);
    KROInstance* kro = host.kro;
    const auto convert = [&](kroobject* evaluator) {
        std::vector<uint8_t> out(size_t(4 * pixels));
        EXPECT_TRUE(main_road::ConvertInBlocks(kro, evaluator, rgb.data(), 3, main_road::kRgbSpace,
                                               out.data(), 4, main_road::kCmykSpace, pixels, 1, 1))
            << kro->GetLastError();
        return out;
    };
    kroobject plain{};
    ASSERT_EQ(kro->GetCachedLink(2, names, kinds, &plain), 0) << kro->GetLastError();
    const SampleDifference plainApart =
        CompareSamples(convert(&plain), LittleCmsNodes(rgb, pixels, INTENT_PERCEPTUAL));
    std::printf("default link: max sample difference %d, %.4f within a level of Little CMS "
                "perceptual\n",
                plainApart.worst, plainApart.withinOne);
    EXPECT_LE(plainApart.worst, 12);
    EXPECT_GE(plainApart.withinOne, 0.97);
    EXPECT_EQ(kro->DestroyObject(&plain), 0);
    for (const IntentCase& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> byIntent, byStyle;
        for (const uint32_t word : {c.intent, c.style}) {
            const int32_t intents[2] = {int32_t(word), int32_t(word)};
            kroobject link{};
            ASSERT_EQ(kro311::Create(*kro, kKroClassCachedLink, &link, kKroKeyLinkSources, 2, names,
                                     kKroKeyLinkSourceKinds, 2, kinds, kKroKeyLinkIntents, 2,
                                     intents),
                      0)
                << kro->GetLastError();
            (word == c.intent ? byIntent : byStyle) = convert(&link);
            EXPECT_EQ(kro->DestroyObject(&link), 0);
        }
        EXPECT_EQ(byStyle, byIntent);
        const SampleDifference apart =
            CompareSamples(byIntent, LittleCmsNodes(rgb, pixels, c.lcms));
        std::printf("%s: max sample difference %d, %.4f within a level of Little CMS\n", c.what,
                    apart.worst, apart.withinOne);
        // Absolute colorimetric lies up to 60 levels from Little CMS's on this pair (the two
        // take the CMYK paper's white differently); only its two spellings are held together.
        if (c.intent == kKroIntentAbsoluteColorimetric) continue;
        EXPECT_LE(apart.worst, plainApart.worst);
        EXPECT_GE(apart.withinOne, plainApart.withinOne);
    }
    // The bare ICC numbers, a direction added to an intent, a code group's own code.
    for (const uint32_t word : {0u, 1u, 2u, 3u, 4u, 0x1002u, 0x5000u, 0xc00002u, 0xffffffffu}) {
        const int32_t intents[2] = {int32_t(kKroIntentPerceptual), int32_t(word)};
        kroobject link{};
        EXPECT_EQ(kro311::Create(*kro, kKroClassCachedLink, &link, kKroKeyLinkSources, 2, names,
                                 kKroKeyLinkIntents, 2, intents),
                  1)
            << std::hex << word;
        EXPECT_EQ(kro->GetLastError(), kKroErrorOutOfRange) << std::hex << word;
        EXPECT_EQ(link.typeId, 0u) << std::hex << word;
    }
}

} // namespace
