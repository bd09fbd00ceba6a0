// The main road on a 64-megapixel image and several cores: installed sRGB to the CMYK profile,
// perceptual, the whole 8-bit image in one ApplyKernelToImage through a cached link, on 1, 2
// and 4 threads (KRO311_THREADS), against Little CMS 2 with default flags on the same thread
// counts (host threads each converting a band of rows with cmsDoTransformLineStride). One line
// per count: seconds, each engine's speed-up over its one-thread run, the ratio, the largest
// sample difference and CIEDE2000 between the engines, and whether our bytes are those of one
// thread. Wall-clock, the best of a few runs; pin it to as many cores as the largest count
// (taskset).
#include <lcms2.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "kro311/kro311.h"
#include "tests/host/main_road_support.h"

namespace {

constexpr int kWidth = 8192, kHeight = 8192; // 64 megapixels
constexpr int64_t kPixels = int64_t{kWidth} * kHeight;
constexpr int kRuns = 3;

// Ramps in each channel with a few levels of noise, as photographs have.
std::vector<uint8_t> MakeImage() {
    std::vector<uint8_t> pixels(size_t(kPixels) * 3);
    uint32_t state = 2026;
    for (size_t i = 0; i < pixels.size(); ++i) {
        state = state * 1664525u + 1013904223u;
        const size_t pixel = i / 3;
        const int x = int(pixel % kWidth), y = int(pixel / kWidth), c = int(i % 3);
        const int ramp = c == 0 ? x * 255 / kWidth : c == 1 ? y * 255 / kHeight : (x ^ y) & 255;
        pixels[i] = uint8_t(std::clamp(ramp + int(state >> 29) - 4, 0, 255));
    }
    return pixels;
}

template <class Work> double BestSeconds(Work&& work) {
    double best = 1e300;
    for (int run = 0; run < kRuns; ++run) {
        const auto start = std::chrono::steady_clock::now();
        work();
        best = std::min(
            best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    return best;
}

// Rows of the image on `threads` host threads, one band each.
void LcmsOnThreads(cmsHTRANSFORM transform, const uint8_t* in, uint8_t* out, int threads) {
    std::vector<std::thread> hosts;
    for (int t = 0; t < threads; ++t) {
        const int64_t first = kHeight * t / threads, last = kHeight * (t + 1) / threads;
        hosts.emplace_back([=] {
            cmsDoTransformLineStride(transform, in + first * kWidth * 3, out + first * kWidth * 4,
                                     kWidth, cmsUInt32Number(last - first), kWidth * 3, kWidth * 4,
                                     0, 0);
        });
    }
    for (std::thread& host : hosts)
        host.join();
}

} // namespace

int main() {
    using main_road::kCmyk;
    using main_road::kSrgb;
    if (!std::filesystem::exists(kSrgb) || !std::filesystem::exists(kCmyk)) {
        std::printf("image_threads_vs_lcms2: the installed profiles are missing\n");
        return 1;
    }
    std::string root = (std::filesystem::temp_directory_path() / "kro-threads-XXXXXX").string();
    if (mkdtemp(root.data()) == nullptr) return 1;
    root += "/";
    KROInstance* kro = GetKROInstance(root.c_str());
    if (kro == nullptr) return 1;
    const char* names[2] = {kSrgb, kCmyk};
    const int32_t kinds[2] = {7, 7};
    kroobject evaluator{};
    bool failed = kro->GetCachedLink(2, names, kinds, &evaluator) != 0;
    cmsHPROFILE from = cmsOpenProfileFromFile(kSrgb, "r");
    cmsHPROFILE to = cmsOpenProfileFromFile(kCmyk, "r");
    cmsHTRANSFORM lcms =
        cmsCreateTransform(from, TYPE_RGB_8, to, TYPE_CMYK_8, INTENT_PERCEPTUAL, 0);
    cmsCloseProfile(from);

    std::vector<uint8_t> in = MakeImage();
    std::vector<uint8_t> ours(size_t(kPixels) * 4), theirs(ours.size());
    double oursOne = 0, lcmsOne = 0;
    std::vector<uint8_t> one;
    int maxDiff = 0;
    main_road::Difference dE;
    for (int threads : {1, 2, 4}) {
        setenv("KRO311_THREADS", std::to_string(threads).c_str(), 1);
        const double oursSeconds = BestSeconds([&] {
            ImageBufferDescriptor source =
                main_road::Lines(in.data(), kWidth, kHeight, 3, main_road::kRgbSpace);
            ImageBufferDescriptor destination =
                main_road::Lines(ours.data(), kWidth, kHeight, 4, main_road::kCmykSpace);
            failed |= kro->ApplyKernelToImage(&evaluator, &source, &destination) != 0;
        });
        const double lcmsSeconds =
            BestSeconds([&] { LcmsOnThreads(lcms, in.data(), theirs.data(), threads); });
        if (threads == 1) {
            oursOne = oursSeconds;
            lcmsOne = lcmsSeconds;
        }
        // The engines' difference once; every other count must give the one-thread bytes.
        if (threads == 1) {
            one = ours;
            for (size_t i = 0; i < ours.size(); ++i)
                maxDiff = std::max(maxDiff, std::abs(int(ours[i]) - int(theirs[i])));
            dE = main_road::CompareInLab(to, TYPE_CMYK_8, 4, ours.data(), theirs.data(),
                                         size_t(kPixels));
        }
        std::printf("srgb_to_cmyk 64 Mpix, %d thread%s: ours %.3f s (x%.2f of one), lcms2 %.3f s "
                    "(x%.2f of one), ratio %.2f, max sample difference %d, dE00 mean %.3f max "
                    "%.3f, %s%s\n",
                    threads, threads == 1 ? "" : "s", oursSeconds, oursOne / oursSeconds,
                    lcmsSeconds, lcmsOne / lcmsSeconds, lcmsSeconds / oursSeconds, maxDiff, dE.mean,
                    dE.max, ours == one ? "bytes of one thread" : "BYTES DIFFER FROM ONE",
                    failed ? " (a run failed)" : "");
        std::fflush(stdout);
    }
    cmsCloseProfile(to);
    cmsDeleteTransform(lcms);
    kro->DestroyObject(&evaluator);
    FreeKROInstance(kro);
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
    return 0;
}
