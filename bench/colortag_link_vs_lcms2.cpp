// The main road against Little CMS 2 on the installed sRGB and CMYK profiles, perceptual, both
// ways: a cold link (empty cache folder: sampling and the save) and a warm one (the cache file)
// against cmsCreateTransform, and a 24-megapixel 8-bit image through ApplyKernelToImage in
// blocks of lines against cmsDoTransform with default flags and with cmsFLAGS_NOCACHE. The
// images of both engines are compared in CIEDE2000, taken to Lab through Little CMS.
#include <benchmark/benchmark.h>
#include <lcms2.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/best_of_both.h"
#include "kro311/kro311.h"
#include "tests/host/main_road_support.h"

namespace {

using main_road::kCmyk;
using main_road::kSrgb;
constexpr int kWidth = 6000, kHeight = 4000; // 24 megapixels
constexpr int kBlockLines = 64;
constexpr int kLinkRuns = 5;
constexpr int kImageRuns = 3;

struct Direction {
    const char* name;
    const char* from;
    const char* to;
    int inChannels, outChannels;
    uint32_t inSpace, outSpace;
    cmsUInt32Number inType, outType;
};

const Direction kDirections[] = {
    {"srgb_to_cmyk", kSrgb, kCmyk, 3, 4, 0xc03003, 0xc06003, TYPE_RGB_8, TYPE_CMYK_8},
    {"cmyk_to_srgb", kCmyk, kSrgb, 4, 3, 0xc06003, 0xc03003, TYPE_CMYK_8, TYPE_RGB_8},
};

std::vector<uint8_t> MakeImage(int channels) {
    std::vector<uint8_t> pixels(size_t(kWidth) * kHeight * size_t(channels));
    uint32_t state = 12345;
    for (size_t i = 0; i < pixels.size(); ++i) {
        // Smooth gradients with a little noise, as photographs have.
        state = state * 1664525u + 1013904223u;
        const size_t pixel = i / size_t(channels);
        const int x = int(pixel % kWidth), y = int(pixel / kWidth);
        const int c = int(i % size_t(channels));
        const int value = (x * (c + 1) / 23 + y * (3 - c % 3) / 17) % 256 + int(state >> 29) - 4;
        pixels[i] = uint8_t(std::clamp(value, 0, 255));
    }
    return pixels;
}

cmsHTRANSFORM LcmsTransform(const Direction& d, cmsUInt32Number flags) {
    cmsHPROFILE from = cmsOpenProfileFromFile(d.from, "r");
    cmsHPROFILE to = cmsOpenProfileFromFile(d.to, "r");
    cmsHTRANSFORM t = cmsCreateTransform(from, d.inType, to, d.outType, INTENT_PERCEPTUAL, flags);
    cmsCloseProfile(from);
    cmsCloseProfile(to);
    return t;
}

void PrintRatio(const std::string& name, double ours, double theirs, const char* unit) {
    const double scale = std::string(unit) == "ms" ? 1e3 : 1.0;
    std::printf("%s: ours %.3f %s, lcms2 %.3f %s, ratio %.2f\n", name.c_str(), ours * scale, unit,
                theirs * scale, unit, theirs / ours);
    std::fflush(stdout);
}

// Mean and largest CIEDE2000 of the two engines' results, each taken to Lab through the
// destination profile.
void PrintDifference(const Direction& d, const std::vector<uint8_t>& ours,
                     const std::vector<uint8_t>& theirs) {
    cmsHPROFILE to = cmsOpenProfileFromFile(d.to, "r");
    const main_road::Difference dE = main_road::CompareInLab(
        to, d.outType, d.outChannels, ours.data(), theirs.data(), size_t(kWidth) * kHeight);
    cmsCloseProfile(to);
    std::printf("%s dE00 between the engines: mean %.3f, max %.3f\n", d.name, dE.mean, dE.max);
    std::fflush(stdout);
}

void Run(KROInstance* kro, const std::string& root, const Direction& d) {
    const char* names[2] = {d.from, d.to};
    const int32_t kinds[2] = {7, 7};
    const std::string cache = root + "clinks/tlinks";
    bool failed = false;
    const auto [cold, coldLcms] = BestSecondsOfBoth(
        kLinkRuns,
        [&] {
            std::error_code ignored;
            std::filesystem::remove_all(cache, ignored);
            kroobject evaluator{};
            failed |= kro->GetCachedLink(2, names, kinds, &evaluator) != 0;
            kro->DestroyObject(&evaluator);
        },
        [&] {
            cmsHTRANSFORM t = LcmsTransform(d, 0);
            benchmark::DoNotOptimize(t);
            cmsDeleteTransform(t);
        });
    if (failed) {
        std::printf("%s: not run (%d)\n", d.name, kro->GetLastError());
        return;
    }
    PrintRatio(std::string(d.name) + " cold link", cold, coldLcms, "ms");
    const auto [warm, warmLcms] = BestSecondsOfBoth(
        kLinkRuns,
        [&] {
            kroobject evaluator{};
            failed |= kro->GetCachedLink(2, names, kinds, &evaluator) != 0;
            kro->DestroyObject(&evaluator);
        },
        [&] {
            cmsHTRANSFORM t = LcmsTransform(d, 0);
            benchmark::DoNotOptimize(t);
            cmsDeleteTransform(t);
        });
    PrintRatio(std::string(d.name) + " warm link", warm, warmLcms, "ms");

    std::vector<uint8_t> in = MakeImage(d.inChannels);
    std::vector<uint8_t> ours(size_t(kWidth) * kHeight * size_t(d.outChannels));
    std::vector<uint8_t> theirs(ours.size());
    kroobject evaluator{};
    failed |= kro->GetCachedLink(2, names, kinds, &evaluator) != 0;
    for (cmsUInt32Number flags : {cmsUInt32Number(0), cmsUInt32Number(cmsFLAGS_NOCACHE)}) {
        cmsHTRANSFORM lcms = LcmsTransform(d, flags);
        const auto [image, imageLcms] = BestSecondsOfBoth(
            kImageRuns,
            [&] {
                failed |= !main_road::ConvertInBlocks(kro, &evaluator, in.data(), d.inChannels,
                                                      d.inSpace, ours.data(), d.outChannels,
                                                      d.outSpace, kWidth, kHeight, kBlockLines);
                benchmark::DoNotOptimize(ours.data());
            },
            [&] {
                cmsDoTransform(lcms, in.data(), theirs.data(),
                               cmsUInt32Number(size_t(kWidth) * kHeight));
                benchmark::DoNotOptimize(theirs.data());
            });
        cmsDeleteTransform(lcms);
        PrintRatio(std::string(d.name) + " 24 Mpix image" +
                       (flags != 0 ? " (lcms2 NOCACHE)" : " (lcms2 default flags)"),
                   image, imageLcms, "s");
    }
    if (failed) std::printf("%s: a run failed (%d)\n", d.name, kro->GetLastError());
    PrintDifference(d, ours, theirs);
    kro->DestroyObject(&evaluator);
}

} // namespace

int main() {
    if (!std::filesystem::exists(kSrgb) || !std::filesystem::exists(kCmyk)) {
        std::printf("colortag_link_vs_lcms2: the installed profiles are missing\n");
        return 1;
    }
    std::string root = (std::filesystem::temp_directory_path() / "kro-link-XXXXXX").string();
    if (mkdtemp(root.data()) == nullptr) return 1;
    root += "/";
    // The instance's folders lie in the root; the cache folder is cleared there for a cold link.
    KROInstance* kro = GetKROInstance(root.c_str());
    if (kro == nullptr) return 1;
    for (const Direction& d : kDirections)
        Run(kro, root, d);
    FreeKROInstance(kro);
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
    return 0;
}
