// The sharpening filters against ImageMagick's unsharp mask (radius 0, sigma 1, one thread)
// and libvips' sharpen (one thread) on the same 24-megapixel RGB 8-bit photo-like image:
// kind 14 at K = 5 and 9 with smoothing 0 (its unsharp mask; the default smoothing descreens)
// and descreening at K = 17, kind 3 with a 5 x 5 box, kind 11 with a 5-tap Gaussian; ours fed in
// 256-line blocks. None is the peers' operation, so every line is timed for scale, without a
// ratio: kind 14 blurs by a ring kernel of concentric squares, takes the increment from the
// luminance, scales it by a gain that the local texture decides and adds it to all three
// channels; ImageMagick blurs each channel by a Gaussian and adds the plain difference, libvips
// sharpens L* by its own piecewise gain. Neither peer has options for a ring kernel, a shared
// luminance increment or a texture gain. The figures are the best of a few runs. Beside each line:
// how far our output is from the peer's, and, for kind 14, from the same ring kernel, gain and
// texture test in double precision (middle columns, every 64th row).
#include <vips/vips.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/case_line.h"
#include "bench/filter_blocks.h"
#include "bench/output_differences.h"
#include "bench/peers/magick_peer.h"
#include "bench/peers/peer_session.h"
#include "kro311/filters/convolution.h"
#include "kro311/filters/filter.h"
#include "kro311/filters/filter_kinds.h"
#include "kro311/filters/sharpen/unsharp_tables.h"
#include "kro311/filters/sharpen/usm_coefficients.h"
#include "kro311/filters/sharpen/usm_descreen.h"
#include "kro311/kro311.h"

namespace {

using namespace filter_bench;

void RunVips(const std::vector<uint8_t>& image, magick_peer::Pixels* out = nullptr) {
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
    if (out != nullptr) {
        out->width = sharpened->Xsize;
        out->height = sharpened->Ysize;
        const auto* bytes8 = static_cast<const uint8_t*>(result);
        out->rgb.assign(bytes8, bytes8 + bytes);
    }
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
        return kro311::Create(kro, kro::kFilterTypeId, filter, kro::kFilterTypeKey,
                              kKroFilterUnsharpMask, kro::kFilterWidthKey, 5, kro::kFilterHeightKey,
                              5, kro::kFilterCurveKey, &table);
    float gauss[5];
    for (int32_t i = 0; i < 5; ++i)
        gauss[i] = std::exp(-float((i - 2) * (i - 2)) / 2.0f);
    if (kro311::Create(kro, kro::kConvolutionTypeId, &kernel, kro::kConvWidthKey, 5,
                       kro::kConvHeightKey, 1, kro::kConvElementsKey, 5, gauss,
                       kro::kConvNormalizeKey, 1) != 0)
        return 1;
    return kro311::Create(kro, kro::kFilterTypeId, filter, kro::kFilterTypeKey,
                          kKroFilterUnsharpMaskBlur, kro::kFilterWidthKey, 5, kro::kFilterHeightKey,
                          5, kro::kFilterCurveKey, &table, kro::kFilterConvolutionKey, &kernel);
}

constexpr uint32_t kSmoothingKey = 0xf1b0a1, kRulingKey = 0xf1e0a1;
constexpr int32_t kResolution = 600;

int32_t MakeUsmFilter(KROInstance& kro, kroobject* filter, int32_t width, int32_t ruling,
                      int32_t smoothing) {
    return kro311::Create(kro, kro::kFilterTypeId, filter, kro::kFilterTypeKey,
                          kKroFilterUsmDescreen, kro::kFilterWidthKey, width,
                          kro::kFilterStrengthKey, 1.0, kRulingKey, ruling, kSmoothingKey,
                          smoothing, kro::kFilterUsmValue5Key, kResolution);
}

// Kind 14 on a three-channel image by the luminance, in double precision: the box sums of the
// concentric squares (rows and columns past the image repeat its edges), the ring weights
// unrounded and unshifted, the gain and the texture test's ramp without shifts, the sum
// unrounded; the set-up's own mean, gain and luminance tables and the test's integer decisions.
// Middle columns only, where the ring kernel has no edge rule; answers its distance from our
// output, every 64th row.
bench::Difference UsmAgainstPlain(const std::vector<uint8_t>& image,
                                  const std::vector<uint8_t>& ours, int32_t width, int32_t ruling,
                                  int32_t smoothing) {
    using namespace kro;
    auto state = std::make_unique<UsmState>();
    FilterParameters p;
    p.width = width;
    p.strength = 1.0f;
    p.usmComponent = 4; // the filter's default: by the luminance
    p.usmValues[0] = smoothing;
    p.usmValues[1] = -1; // noise level from the resolution
    p.usmValues[2] = 0;
    p.usmValues[3] = ruling;
    p.usmValue5 = kResolution;
    DeriveFilterParameters(14, &p);
    state->settings = ResolveUsmSettings(p, kResolution, 3);
    state->channels = 3;
    for (int32_t i = 0; i < kUsmMaxChannels; ++i) {
        state->amounts[i] = p.usmRowPercent[0][i];
        state->weights[i] = p.usmRowPercent[1][i];
    }
    InitUsmCoefficients(state.get(), p);
    const UsmState& s = *state;
    const int32_t K = s.settings.width, h = s.settings.half;
    auto sample = [&](int32_t x, int32_t y, int32_t c) {
        x = std::clamp(x, 0, kWidth - 1), y = std::clamp(y, 0, kHeight - 1);
        return UnpackUsmSample(image[(size_t(y) * kWidth + size_t(x)) * 3 + size_t(c)], 8);
    };
    auto luma = [&](int32_t x, int32_t y) {
        return double(std::min<int32_t>(s.luminance[0][sample(x, y, 0)] +
                                            s.luminance[1][sample(x, y, 1)] +
                                            s.luminance[2][sample(x, y, 2)],
                                        kUsmSampleMax));
    };
    bench::Difference d;
    for (int32_t y = 0; y < kHeight; y += 64)
        for (int32_t x = h; x < kWidth - h; ++x) {
            double B[kUsmMaxWidth] = {};
            for (int32_t r = 0; r <= h; ++r)
                for (int32_t dy = -r; dy <= r; ++dy)
                    for (int32_t dx = -r; dx <= r; ++dx)
                        B[r] += luma(x + dx, y + dy);
            const double c = B[0];
            double blurred = s.ringWeights[h] * c;
            for (int32_t r = 1; r <= h; ++r)
                blurred += s.ringWeights[h - r] * (B[r] - B[r - 1]);
            double inc = std::clamp(blurred / 1024.0 - c, -8192.0, 8191.0);
            const double m = s.mean[std::min<int64_t>(int64_t(B[h]) >> s.meanShift, 16383)];
            // The texture test's decisions as the filter defines them, in integers: the
            // corner deviation, its ramp's ends; only the arithmetic on the increment is plain.
            const auto mi = int32_t(m);
            const int32_t dev = (std::abs(mi - int32_t(luma(x - h, y - h))) +
                                 std::abs(mi - int32_t(luma(x + h, y - h))) +
                                 std::abs(mi - int32_t(luma(x - h, y + h))) +
                                 std::abs(mi - int32_t(luma(x + h, y + h)))) >>
                                2;
            inc *= s.gain[std::min(dev, kUsmSampleMax)] / 32768.0;
            if (dev > 0) {
                const int32_t e = std::abs(mi - int32_t(c)), k = 20 * dev / 8, lo = 3 * k / 4,
                              hi = 5 * k / 4;
                if (e >= hi)
                    inc = 0.0;
                else if (e > lo)
                    inc -= double(e - lo) * inc / double(k / 2);
            }
            for (int32_t ch = 0; ch < 3; ++ch) {
                const double v = std::clamp(sample(x, y, ch) + inc, 0.0, 8191.0) / 32.0;
                d.Add(double(ours[(size_t(y) * kWidth + size_t(x)) * 3 + size_t(ch)]) -
                      std::min(v, 255.0));
            }
        }
    (void)K;
    return d.Finish();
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
    magick_peer::Pixels magickOut, vipsOut; // untimed
    if (!magick_peer::Unsharp(magick, &magickOut)) std::abort();
    RunVips(image, &vipsOut);

    struct Case {
        const char* name;
        std::function<int32_t(kroobject*)> make;
        int32_t width, ruling, smoothing; // kind 14; width 0 for the curve kinds
        const char* unlike;               // what ours does that the peers do not
    };
    constexpr const char* kRingKernel = "ring kernel, luminance increment, texture gain";
    const Case cases[] = {
        {"unsharp mask K 5, smoothing 0",
         [&](kroobject* f) { return MakeUsmFilter(*kro, f, 5, 0, 0); }, 5, 0, 0, kRingKernel},
        {"unsharp mask K 9, smoothing 0",
         [&](kroobject* f) { return MakeUsmFilter(*kro, f, 9, 0, 0); }, 9, 0, 0, kRingKernel},
        {"descreen K 17", [&](kroobject* f) { return MakeUsmFilter(*kro, f, 0, 150, 80); }, 17, 150,
         80, "descreening"},
        {"curve unsharp 5x5 box", [&](kroobject* f) { return MakeCurveFilter(*kro, f, 3); }, 0, 0,
         0, "a curve on a box's difference"},
        {"curve unsharp 5-tap gaussian", [&](kroobject* f) { return MakeCurveFilter(*kro, f, 11); },
         0, 0, 0, "a curve on a Gaussian's difference"},
    };
    const int64_t stride = int64_t{kWidth} * 3;
    for (const Case& c : cases) {
        kroobject filter{};
        if (c.make(&filter) != 0) return 1;
        const double ours = BestSeconds([&] {
            if (RunInBlocks(&filter, image, out, 600.0f) != kHeight) std::abort();
        });
        const bench::Difference toMagick = bench::CompareBytes(
            out.data(), stride, magickOut.rgb.data(), stride, kWidth, kHeight, 3);
        const bench::Difference toVips =
            bench::CompareBytes(out.data(), stride, vipsOut.rgb.data(), stride, kWidth, kHeight, 3);
        const std::string toPlain =
            c.width > 0 ? UsmAgainstPlain(image, out, c.width, c.ruling, c.smoothing)
                              .Text("vs plain double:")
                        : std::string("plain reference n/a");
        const std::string unlike = std::string(" (ours: ") + c.unlike + ")";
        bench::PrintCase(c.name, kMegapixels, "Mpix", {"ours", ours},
                         {"ImageMagick", magickSeconds}, bench::Work::kDifferent,
                         toMagick.Text("vs ImageMagick:") + unlike, toPlain);
        bench::PrintCase(c.name, kMegapixels, "Mpix", {"ours", ours}, {"libvips", vipsSeconds},
                         bench::Work::kDifferent, toVips.Text("vs libvips:") + unlike, toPlain);
        kro->DestroyObject(&filter);
    }
    if (magick != nullptr) magick_peer::Release(magick);
    return 0;
}
