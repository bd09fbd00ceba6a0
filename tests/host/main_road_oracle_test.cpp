// The main road as a host drives it, against Little CMS 2: two colour tags loaded from the
// installed sRGB and CMYK profiles, their cached link as an evaluator, an 8-bit image converted
// block by block; both engines' CMYK taken to Lab through Little CMS for the colour difference.
// The same chain given by file names gives the same link.
#include <gtest/gtest.h>

#include <lcms2.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <kro311/kro311.h>

namespace {

constexpr const char* kSrgb = "/usr/share/color/icc/sRGB.icc";
constexpr const char* kCmyk = "/usr/share/color/icc/ghostscript/default_cmyk.icc";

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

ImageBufferDescriptor Lines(uint8_t* data, int width, int lines, int channels, uint32_t space) {
    ImageBufferDescriptor d{};
    d.fullWidth = d.regionWidth = width;
    d.fullHeight = d.regionHeight = lines;
    d.channelCount = channels;
    d.colorSpace = space;
    d.channel[0].data = data;
    d.channel[0].bits = 8;
    d.channel[0].pixelStride = channels;
    d.channel[0].lineStride = channels * width;
    for (int c = 0; c < channels; ++c)
        d.channelOffset[c] = c;
    return d;
}

// The image through the evaluator in blocks of 7 lines.
std::vector<uint8_t> Convert(KROInstance* kro, kroobject* evaluator,
                             const std::vector<uint8_t>& rgb, int width, int height) {
    std::vector<uint8_t> cmyk(size_t(4 * width * height));
    std::vector<uint8_t> in = rgb;
    for (int y = 0; y < height; y += 7) {
        const int lines = std::min(7, height - y);
        ImageBufferDescriptor source = Lines(in.data() + 3 * width * y, width, lines, 3, 0xc03003);
        ImageBufferDescriptor destination =
            Lines(cmyk.data() + 4 * width * y, width, lines, 4, 0xc06003);
        EXPECT_EQ(kro->ApplyKernelToImage(evaluator, &source, &destination), 0)
            << kro->GetLastError();
    }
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
    cmsHPROFILE lab = cmsCreateLab4Profile(nullptr);
    ASSERT_TRUE(srgb && cmyk && lab);
    cmsHTRANSFORM forward =
        cmsCreateTransform(srgb, TYPE_RGB_8, cmyk, TYPE_CMYK_8, INTENT_PERCEPTUAL, 0);
    cmsHTRANSFORM toLab =
        cmsCreateTransform(cmyk, TYPE_CMYK_8, lab, TYPE_Lab_DBL, INTENT_RELATIVE_COLORIMETRIC, 0);
    ASSERT_TRUE(forward && toLab);
    const int pixels = width * height;
    std::vector<uint8_t> theirs(size_t(4 * pixels));
    cmsDoTransform(forward, rgb.data(), theirs.data(), cmsUInt32Number(pixels));
    std::vector<cmsCIELab> labOurs(static_cast<size_t>(pixels)),
        labTheirs(static_cast<size_t>(pixels));
    cmsDoTransform(toLab, ours.data(), labOurs.data(), cmsUInt32Number(pixels));
    cmsDoTransform(toLab, theirs.data(), labTheirs.data(), cmsUInt32Number(pixels));
    double sum = 0, worst = 0;
    for (int i = 0; i < pixels; ++i) {
        const double dE = cmsCIE2000DeltaE(&labOurs[size_t(i)], &labTheirs[size_t(i)], 1, 1, 1);
        sum += dE;
        worst = std::max(worst, dE);
    }
    const double mean = sum / pixels;
    std::printf("main road sRGB to CMYK: mean dE00 %.3f, max %.3f over %d pixels\n", mean, worst,
                pixels);
    EXPECT_LT(mean, 0.5);
    EXPECT_LT(worst, 3.0);
    cmsDeleteTransform(forward);
    cmsDeleteTransform(toLab);
    cmsCloseProfile(srgb);
    cmsCloseProfile(cmyk);
    cmsCloseProfile(lab);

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

} // namespace
