// The main road on a 64-megapixel image and several cores: installed sRGB to the CMYK profile,
// perceptual, the whole 8-bit image in one ApplyKernelToImage through a cached link, on 1 to 4
// threads (KRO311_THREADS), against Little CMS 2 with default flags on the same thread counts
// (host threads each converting a band of rows with cmsDoTransformLineStride). One line per
// count: seconds, each engine's speed-up over its one-thread run, the ratio, the largest sample
// difference and CIEDE2000 between the engines, whether our bytes are those of one thread, and
// the speed-up of a plain copy of the same bytes (memcpy and memset on as many threads): what
// the machine's memory gives. Wall-clock, the best of a few rounds; each round runs every count,
// so that all counts meet the same moments of a shared machine. Both engines write into an
// output touched before timing; two more lines time a freshly allocated output on both sides,
// its first touch (the kernel's page faults) inside the timing. Pin it to as many cores as the
// largest count (taskset).
#include <lcms2.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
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

template <class Work> double Seconds(Work&& work) {
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Bands of rows, one a thread, the calling thread one of them.
template <class Band> void OnThreads(int threads, Band&& band) {
    std::vector<std::thread> hosts;
    for (int t = 1; t < threads; ++t)
        hosts.emplace_back([&band, t, threads] {
            band(int64_t{kHeight} * t / threads, int64_t{kHeight} * (t + 1) / threads);
        });
    band(0, int64_t{kHeight} / threads);
    for (std::thread& host : hosts)
        host.join();
}

// Rows of the image on `threads` host threads, one band each.
void LcmsOnThreads(cmsHTRANSFORM transform, const uint8_t* in, uint8_t* out, int threads) {
    OnThreads(threads, [=](int64_t first, int64_t last) {
        cmsDoTransformLineStride(transform, in + first * kWidth * 3, out + first * kWidth * 4,
                                 kWidth, cmsUInt32Number(last - first), kWidth * 3, kWidth * 4, 0,
                                 0);
    });
}

// The conversion's memory traffic without its work: each band's input bytes copied into its
// output rows, the rest of the rows set.
void CopyOnThreads(const uint8_t* in, uint8_t* out, int threads) {
    OnThreads(threads, [=](int64_t first, int64_t last) {
        const size_t inBytes = size_t(last - first) * kWidth * 3;
        uint8_t* rows = out + first * kWidth * 4;
        std::memcpy(rows, in + first * kWidth * 3, inBytes);
        std::memset(rows + inBytes, 0, size_t(last - first) * kWidth);
    });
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
    const auto convertOurs = [&](uint8_t* out) {
        ImageBufferDescriptor source =
            main_road::Lines(in.data(), kWidth, kHeight, 3, main_road::kRgbSpace);
        ImageBufferDescriptor destination =
            main_road::Lines(out, kWidth, kHeight, 4, main_road::kCmykSpace);
        failed |= kro->ApplyKernelToImage(&evaluator, &source, &destination) != 0;
    };
    const auto useThreads = [](int threads) {
        setenv("KRO311_THREADS", std::to_string(threads).c_str(), 1);
    };

    constexpr std::array<int, 4> kCounts = {1, 2, 3, 4};
    std::array<double, kCounts.size()> oursBest, lcmsBest, copyBest;
    oursBest.fill(1e300);
    lcmsBest.fill(1e300);
    copyBest.fill(1e300);
    std::vector<uint8_t> one;
    bool allOfOne = true;
    for (int run = 0; run < kRuns; ++run) {
        for (size_t n = 0; n < kCounts.size(); ++n) {
            const int threads = kCounts[n];
            useThreads(threads);
            oursBest[n] = std::min(oursBest[n], Seconds([&] { convertOurs(ours.data()); }));
            // Every other count must give the one-thread bytes.
            if (threads == 1 && one.empty()) one = ours;
            allOfOne &= ours == one;
            lcmsBest[n] =
                std::min(lcmsBest[n],
                         Seconds([&] { LcmsOnThreads(lcms, in.data(), theirs.data(), threads); }));
            copyBest[n] = std::min(
                copyBest[n], Seconds([&] { CopyOnThreads(in.data(), theirs.data(), threads); }));
        }
    }
    // The copies wrote over Little CMS's output: the engines' difference from one more run each.
    useThreads(1);
    convertOurs(ours.data());
    LcmsOnThreads(lcms, in.data(), theirs.data(), 1);
    int maxDiff = 0;
    for (size_t i = 0; i < ours.size(); ++i)
        maxDiff = std::max(maxDiff, std::abs(int(ours[i]) - int(theirs[i])));
    const main_road::Difference dE =
        main_road::CompareInLab(to, TYPE_CMYK_8, 4, ours.data(), theirs.data(), size_t(kPixels));
    for (size_t n = 0; n < kCounts.size(); ++n) {
        const int threads = kCounts[n];
        std::printf("srgb_to_cmyk 64 Mpix, %d thread%s: ours %.3f s (x%.2f of one), lcms2 %.3f s "
                    "(x%.2f of one), ratio %.2f, max sample difference %d, dE00 mean %.3f max "
                    "%.3f, %s, memory copy of the same bytes %.4f s (x%.2f of one)%s\n",
                    threads, threads == 1 ? "" : "s", oursBest[n], oursBest[0] / oursBest[n],
                    lcmsBest[n], lcmsBest[0] / lcmsBest[n], lcmsBest[n] / oursBest[n], maxDiff,
                    dE.mean, dE.max, allOfOne ? "bytes of one thread" : "BYTES DIFFER FROM ONE",
                    copyBest[n], copyBest[0] / copyBest[n], failed ? " (a run failed)" : "");
    }

    // A freshly allocated output on both sides: new[] without initialising leaves the pages
    // untouched, so the first write of each faults it in inside the timing.
    const auto fresh = [] { return std::unique_ptr<uint8_t[]>(new uint8_t[size_t(kPixels) * 4]); };
    const int most = kCounts.back();
    std::array<double, 2> oursFresh{1e300, 1e300}, lcmsFresh{1e300, 1e300};
    bool freshOfOne = true;
    for (int run = 0; run < kRuns; ++run) {
        for (int n = 0; n < 2; ++n) {
            const int threads = n == 0 ? 1 : most;
            useThreads(threads);
            std::unique_ptr<uint8_t[]> out = fresh();
            oursFresh[size_t(n)] =
                std::min(oursFresh[size_t(n)], Seconds([&] { convertOurs(out.get()); }));
            freshOfOne &= std::equal(one.begin(), one.end(), out.get());
            out = fresh();
            lcmsFresh[size_t(n)] =
                std::min(lcmsFresh[size_t(n)],
                         Seconds([&] { LcmsOnThreads(lcms, in.data(), out.get(), threads); }));
        }
    }
    for (int n = 0; n < 2; ++n) {
        const int threads = n == 0 ? 1 : most;
        std::printf("srgb_to_cmyk 64 Mpix into a fresh output, %d thread%s: ours %.3f s (x%.2f of "
                    "one), lcms2 %.3f s (x%.2f of one), ratio %.2f, %s%s\n",
                    threads, threads == 1 ? "" : "s", oursFresh[size_t(n)],
                    oursFresh[0] / oursFresh[size_t(n)], lcmsFresh[size_t(n)],
                    lcmsFresh[0] / lcmsFresh[size_t(n)],
                    lcmsFresh[size_t(n)] / oursFresh[size_t(n)],
                    freshOfOne ? "bytes of one thread" : "BYTES DIFFER FROM ONE",
                    failed ? " (a run failed)" : "");
    }
    std::fflush(stdout);
    cmsCloseProfile(to);
    cmsDeleteTransform(lcms);
    kro->DestroyObject(&evaluator);
    FreeKROInstance(kro);
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
    return 0;
}
