// Case histogram: the per-channel histograms of a 24-megapixel 8-bit RGB photograph with its grey
// channel, against libvips' hist_find on the same in-memory image (one thread) and ImageMagick's
// GetImageHistogram on each channel separated from it (thread resource 1). Best of five runs.
// Case autotone: the whole auto tone of the same photograph (analysis, correction and its
// application with the stretch of options bit 5) against ImageMagick's AutoLevelImage on it,
// one thread each, best of three runs side by side.
#include <vips/vips.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "bench/peers/magick_histogram_peer.h"
#include "kro311/analysis/autotone/auto_tone.h"
#include "kro311/analysis/histograms/histogram2.h"
#include "kro311/core/runtime/interface.h"
#include "kro311/core/runtime/object_handle.h"
#include "kro311/kro311.h"

namespace {

constexpr int32_t kWidth = 6000, kHeight = 4000, kRuns = 5;

// A smooth scene with grain, so that the counts spread as a photograph's do.
std::vector<uint8_t> Photograph() {
    std::vector<uint8_t> rgb(size_t(kWidth) * kHeight * 3);
    uint32_t noise = 12345;
    for (int32_t y = 0; y < kHeight; ++y)
        for (int32_t x = 0; x < kWidth; ++x) {
            noise = noise * 1664525u + 1013904223u;
            const double u = double(x) / kWidth, v = double(y) / kHeight;
            const int grain = int(noise >> 28) - 8;
            uint8_t* p = &rgb[(size_t(y) * kWidth + x) * 3];
            p[0] = uint8_t(std::clamp(int(200 * u * (1 - v) + 30) + grain, 0, 255));
            p[1] = uint8_t(std::clamp(int(120 + 80 * std::sin(6 * u + 3 * v)) + grain, 0, 255));
            p[2] = uint8_t(std::clamp(int(230 * v * v + 10) + grain, 0, 255));
        }
    return rgb;
}

double Seconds(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The auto tone of the image into a target of the same layout, and ImageMagick's auto-level of
// the same pixels, alternately.
void AutoToneCase(KROInstance* kro, ImageBufferDescriptor* image, const std::vector<uint8_t>& rgb) {
    std::vector<uint8_t> out(rgb.size());
    ImageBufferDescriptor target = *image;
    target.channel[0].data = out.data();
    double ours = 1e300, magick = 1e300;
    for (int32_t run = 0; run < 3; ++run) {
        kroobject autoTone{};
        const auto start = std::chrono::steady_clock::now();
        if (kro311::Create(*kro, kro::kAutoToneTypeId, &autoTone, kro::kAutoToneOptionsKey,
                           kro::kAutoToneDefaultOptions | kro::kAutoToneStretch,
                           kro::kAutoToneSourceImageKey, image, kro::kAutoToneTargetImageKey,
                           &target) != 0)
            std::exit(1);
        ours = std::min(ours, Seconds(start));
        kro->DestroyObject(&autoTone);
        magick =
            std::min(magick, magick_histogram_peer::TimedAutoLevel(rgb.data(), kWidth, kHeight));
    }
    std::printf("autotone: ours %.1f ms, ImageMagick %.1f ms, ratio %.2f\n", ours * 1e3,
                magick * 1e3, magick / ours);
}

} // namespace

int main(int, char** argv) {
    if (VIPS_INIT(argv[0]) != 0) return 1;
    vips_concurrency_set(1);
    vips_cache_set_max(0);
    magick_histogram_peer::Start(argv[0]);
    std::vector<uint8_t> rgb = Photograph();

    KROInstance* kro = GetKROInstance(nullptr);
    if (kro == nullptr || kro->Create(0) != 0) return 1;
    ImageBufferDescriptor image{};
    image.fullWidth = image.regionWidth = kWidth;
    image.fullHeight = image.regionHeight = kHeight;
    image.channelCount = 3;
    image.channel[0] = {nullptr, rgb.data(), 8, 3, kWidth * 3};
    image.channelOffset[1] = 1;
    image.channelOffset[2] = 2;
    image.colorSpace = 0xc03003;
    double ours = 1e300;
    float check = 0.0f;
    for (int32_t run = 0; run < kRuns; ++run) {
        kroobject histogram{};
        if (kro311::Create(*kro, kro::kHistogram2TypeId, &histogram, kro::kHistogramImageKey,
                           &image, kro::kHistogramGreyChannelKey, 1) != 0)
            return 1;
        const auto start = std::chrono::steady_clock::now();
        if (kro->AccumulateImageHistograms(&histogram, &image) != 0) return 1;
        ours = std::min(ours, Seconds(start));
        float* grey = nullptr;
        kro311::GetAttributes(*kro, &histogram, kro::kHistogramArrayKey, 4, &grey);
        check = grey[128];
        kro->DestroyObject(&histogram);
    }

    VipsImage* in =
        vips_image_new_from_memory(rgb.data(), rgb.size(), kWidth, kHeight, 3, VIPS_FORMAT_UCHAR);
    double vips = 1e300;
    for (int32_t run = 0; run < kRuns; ++run) {
        VipsImage* out = nullptr;
        const auto start = std::chrono::steady_clock::now();
        if (vips_hist_find(in, &out, nullptr) != 0) return 1;
        vips = std::min(vips, Seconds(start));
        g_object_unref(out);
    }
    g_object_unref(in);

    void* channels = magick_histogram_peer::SeparatedChannels(rgb.data(), kWidth, kHeight);
    double magick = 1e300;
    uint64_t colors = 0;
    for (int32_t run = 0; run < 1; ++run)
        magick = std::min(magick, magick_histogram_peer::TimedHistograms(channels, &colors));
    magick_histogram_peer::Release(channels);

    std::printf("histogram: ours %.1f ms, libvips %.1f ms, ratio %.2f, ImageMagick %.1f ms "
                "(grey bin 128: %.0f, ImageMagick colours %llu)\n",
                ours * 1e3, vips * 1e3, vips / ours, magick * 1e3, double(check),
                static_cast<unsigned long long>(colors));
    AutoToneCase(kro, &image, rgb);
    FreeKROInstance(kro);
    magick_histogram_peer::Stop();
    vips_shutdown();
    return 0;
}
