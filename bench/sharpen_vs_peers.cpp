// The sharpening filters against ImageMagick's unsharp mask (radius 0, sigma 1, one thread)
// and libvips' sharpen (one thread) on the same 24-megapixel RGB 8-bit photo-like image:
// kind 14 at K = 5 and 9 and descreening at K = 17, kind 3 with a 5 x 5 box, kind 11 with a
// 5-tap Gaussian; ours fed in 256-line blocks. The figures are the best of a few runs.
#include <magick/MagickCore.h>
#include <vips/vips.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "kro311/filters/convolution.h"
#include "kro311/filters/filter.h"
#include "kro311/filters/filter_kinds.h"
#include "kro311/filters/unsharp_tables.h"
#include "kro311/kro311.h"

namespace {

constexpr int32_t kWidth = 6000;
constexpr int32_t kHeight = 4000;
constexpr int32_t kBlock = 256;
constexpr double kMegapixels = double(kWidth) * kHeight / 1e6;
constexpr int kRuns = 3;

double BestSeconds(const std::function<void()>& run) {
    double best = 1e30;
    for (int i = 0; i < kRuns; ++i) {
        const auto start = std::chrono::steady_clock::now();
        run();
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        best = std::min(best, took.count());
    }
    return best;
}

ImageBufferDescriptor Describe(uint8_t* data, int32_t lines) {
    ImageBufferDescriptor d{};
    d.fullWidth = d.regionWidth = kWidth;
    d.fullHeight = kHeight;
    d.regionHeight = lines;
    d.channelCount = 3;
    d.channelOffset[1] = 1;
    d.channelOffset[2] = 2;
    d.channel[0] = {nullptr, data, 8, 3, kWidth * 3};
    d.xResolution = d.yResolution = 600.0f;
    return d;
}

// The whole image in 256-line blocks, then flushing calls; answers the lines produced.
int64_t RunOurs(kroobject* filter, std::vector<uint8_t>& image, std::vector<uint8_t>& out) {
    ImageBufferDescriptor whole = Describe(image.data(), kHeight);
    if (kro::PrepareFilter(filter, &whole) != 0) std::abort();
    ImageBufferDescriptor block = Describe(image.data(), kBlock), mapped{};
    kro::FilterBufferPair pair{&block, &mapped, 0, 0};
    kro::MapFilterGeometry(filter, &pair, kro::kMapForward);
    const int32_t capacity = mapped.regionHeight;
    int64_t produced = 0;
    auto apply = [&](int32_t first, int32_t lines) {
        ImageBufferDescriptor in = Describe(image.data() + size_t(first) * kWidth * 3, lines);
        ImageBufferDescriptor target = Describe(
            out.data() + size_t(std::min<int64_t>(produced, kHeight)) * kWidth * 3, capacity);
        if (kro::ApplyFilter(filter, &in, &target) != 0) std::abort();
        produced += target.regionHeight;
        return target.regionHeight;
    };
    for (int32_t first = 0; first < kHeight; first += kBlock)
        apply(first, std::min(kBlock, kHeight - first));
    while (produced < kHeight && apply(0, 0) > 0) {
    }
    kro::ReleaseFilter(filter);
    return produced;
}

void RunMagick(const Image* image) {
    ExceptionInfo* exception = AcquireExceptionInfo();
    Image* sharpened = UnsharpMaskImage(image, 0.0, 1.0, 1.0, 0.0, exception);
    if (sharpened == nullptr) std::abort();
    DestroyImage(sharpened);
    DestroyExceptionInfo(exception);
}

void RunVips(const std::vector<uint8_t>& image) {
    VipsImage* in = vips_image_new_from_memory(image.data(), image.size(), kWidth, kHeight, 3,
                                               VIPS_FORMAT_UCHAR);
    VipsImage* sharpened = nullptr;
    if (vips_sharpen(in, &sharpened, "sigma", 1.0, nullptr) != 0) {
        std::fprintf(stderr, "libvips: %s\n", vips_error_buffer());
        std::abort();
    }
    size_t bytes = 0;
    void* result = vips_image_write_to_memory(sharpened, &bytes);
    if (result == nullptr) std::abort();
    g_free(result);
    g_object_unref(sharpened);
    g_object_unref(in);
}

int32_t MakeCurveFilter(KROInstance& kro, kroobject* filter, int32_t type) {
    float curve[256];
    const float points[4] = {0.0f, 1.0f, 1.0f, 1.0f};
    kro::FillCurveTable256(2, points, curve, 100.0f);
    kroobject table{}, kernel{};
    if (kro311::Create(kro, 0x500000u, &table, 0x502081, 1, 0x503081, 1, 0x504081, 256, 0x5090f1,
                       256, curve) != 0)
        return 1;
    if (type == 3)
        return kro311::Create(kro, kro::kFilterTypeId, filter, kro::kFilterTypeKey, 3,
                              kro::kFilterWidthKey, 5, kro::kFilterHeightKey, 5,
                              kro::kFilterCurveKey, &table);
    float gauss[5];
    for (int32_t i = 0; i < 5; ++i)
        gauss[i] = std::exp(-float((i - 2) * (i - 2)) / 2.0f);
    if (kro311::Create(kro, kro::kConvolutionTypeId, &kernel, kro::kConvWidthKey, 5,
                       kro::kConvHeightKey, 1, kro::kConvElementsKey, 5, gauss,
                       kro::kConvNormalizeKey, 1) != 0)
        return 1;
    return kro311::Create(kro, kro::kFilterTypeId, filter, kro::kFilterTypeKey, 11,
                          kro::kFilterWidthKey, 5, kro::kFilterHeightKey, 5, kro::kFilterCurveKey,
                          &table, kro::kFilterConvolutionKey, &kernel);
}

int32_t MakeUsmFilter(KROInstance& kro, kroobject* filter, int32_t width, int32_t ruling) {
    return kro311::Create(kro, kro::kFilterTypeId, filter, kro::kFilterTypeKey, 14,
                          kro::kFilterWidthKey, width, kro::kFilterStrengthKey, 1.0, 0xf1e0a1,
                          ruling, kro::kFilterUsmValue5Key, 600);
}

} // namespace

int main(int, char** argv) {
    if (VIPS_INIT(argv[0]) != 0) return 1;
    vips_concurrency_set(1);
    vips_cache_set_max(0);
    MagickCoreGenesis(argv[0], MagickFalse);
    SetMagickResourceLimit(ThreadResource, 1);
    std::string root = (std::filesystem::temp_directory_path() / "kro-bench-XXXXXX").string();
    if (mkdtemp(root.data()) == nullptr) return 1;
    KROInstance* kro = GetKROInstance(root.c_str());
    if (kro == nullptr || kro->Create(0) != 0) return 1;

    // Smooth gradients, hard-edged patches and noise.
    std::vector<uint8_t> image(size_t(kWidth) * kHeight * 3), out(image.size() + kWidth * 3 * 16);
    std::mt19937 random(5);
    for (int32_t y = 0; y < kHeight; ++y)
        for (int32_t x = 0; x < kWidth; ++x) {
            const bool patch = ((x / 300) + (y / 200)) % 3 == 0;
            for (int32_t c = 0; c < 3; ++c) {
                const int32_t smooth = (x * (c + 2) + y * 3) / 40 % 200 + 20;
                const int32_t v = (patch ? 230 - smooth / 2 : smooth) + int32_t(random() % 9) - 4;
                image[(size_t(y) * kWidth + x) * 3 + c] = uint8_t(std::clamp(v, 0, 255));
            }
        }

    ExceptionInfo* exception = AcquireExceptionInfo();
    Image* magick = ConstituteImage(kWidth, kHeight, "RGB", CharPixel, image.data(), exception);
    if (magick == nullptr) return 1;
    const double magickSeconds = BestSeconds([&] { RunMagick(magick); });
    const double vipsSeconds = BestSeconds([&] { RunVips(image); });

    struct Case {
        const char* name;
        std::function<int32_t(kroobject*)> make;
    };
    const Case cases[] = {
        {"unsharp mask K 5", [&](kroobject* f) { return MakeUsmFilter(*kro, f, 5, 0); }},
        {"unsharp mask K 9", [&](kroobject* f) { return MakeUsmFilter(*kro, f, 9, 0); }},
        {"descreen K 17", [&](kroobject* f) { return MakeUsmFilter(*kro, f, 0, 150); }},
        {"curve unsharp 5x5 box", [&](kroobject* f) { return MakeCurveFilter(*kro, f, 3); }},
        {"curve unsharp 5-tap gaussian",
         [&](kroobject* f) { return MakeCurveFilter(*kro, f, 11); }},
    };
    for (const Case& c : cases) {
        kroobject filter{};
        if (c.make(&filter) != 0) return 1;
        const double ours = BestSeconds([&] {
            if (RunOurs(&filter, image, out) != kHeight) std::abort();
        });
        std::printf("%s: ours %.1f Mpix/s, ImageMagick %.1f Mpix/s, ratio %.2f\n", c.name,
                    kMegapixels / ours, kMegapixels / magickSeconds, magickSeconds / ours);
        std::printf("%s: ours %.1f Mpix/s, libvips %.1f Mpix/s, ratio %.2f\n", c.name,
                    kMegapixels / ours, kMegapixels / vipsSeconds, vipsSeconds / ours);
        kro->DestroyObject(&filter);
    }
    DestroyImage(magick);
    DestroyExceptionInfo(exception);
    FreeKROInstance(kro);
    std::filesystem::remove_all(root);
    MagickCoreTerminus();
    vips_shutdown();
    return 0;
}
