// The sharpening filters against ImageMagick's unsharp mask (radius 0, sigma 1, one thread)
// and libvips' sharpen (one thread) on the same 24-megapixel RGB 8-bit photo-like image:
// kind 14 at K = 5 and 9 and descreening at K = 17, kind 3 with a 5 x 5 box, kind 11 with a
// 5-tap Gaussian; ours fed in 256-line blocks. The figures are the best of a few runs.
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

#include "bench/filter_blocks.h"
#include "bench/peers/magick_peer.h"
#include "bench/peers/peer_session.h"
#include "kro311/filters/convolution.h"
#include "kro311/filters/filter.h"
#include "kro311/filters/filter_kinds.h"
#include "kro311/filters/sharpen/unsharp_tables.h"
#include "kro311/kro311.h"

namespace {

using namespace filter_bench;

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
    PeerSession session(argv[0]);
    KROInstance* kro = session.Kro();
    if (kro == nullptr) return 1;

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

    void* magick = magick_peer::FromRgb(image.data(), kWidth, kHeight);
    if (magick == nullptr) return 1;
    const double magickSeconds = BestSeconds([&] {
        if (!magick_peer::Unsharp(magick)) std::abort();
    });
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
            if (RunInBlocks(&filter, image, out, 600.0f) != kHeight) std::abort();
        });
        std::printf("%s: ours %.1f Mpix/s, ImageMagick %.1f Mpix/s, ratio %.2f\n", c.name,
                    kMegapixels / ours, kMegapixels / magickSeconds, magickSeconds / ours);
        std::printf("%s: ours %.1f Mpix/s, libvips %.1f Mpix/s, ratio %.2f\n", c.name,
                    kMegapixels / ours, kMegapixels / vipsSeconds, vipsSeconds / ours);
        kro->DestroyObject(&filter);
    }
    if (magick != nullptr) magick_peer::Release(magick);
    return 0;
}
