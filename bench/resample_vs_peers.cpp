// Resampling and rotation against libvips and ImageMagick on one 24-megapixel RGB 8-bit image,
// smooth and noisy: bilinear and bicubic at x0.5 and x2 (libvips' affine with its bilinear and
// bicubic interpolators, ImageMagick's affine distortion interpolating bilinear or Catmull-Rom
// at our positions), and a 3-degree rotation, nearest and bilinear (libvips' similarity,
// ImageMagick's scale-rotate-translate distortion). Ours is fed in 256-line blocks; every
// engine runs on one thread. Speeds are output megapixels per second, the best of alternating
// runs. Beside each ratio: how far our output is from the peer's over the rows and columns both
// have (resampled outputs on the same grid, source pixel (u / s, v / s); rotated outputs are
// first aligned on the pixels they share, whose offset is printed), and, for resampling, from a
// plain double-precision bilinear or cubic-convolution (-1) interpolation at our own positions
// (k / s, y / s), every 16th row. Our cubic is cubic convolution with a = -1, the peers'
// Catmull-Rom (a = -0.5): the two meet only at whole source pixels, which is where x0.5
// samples, so only the x2 cubic lines are different operations.
#include <vips/vips.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "bench/best_of_both.h"
#include "bench/case_line.h"
#include "bench/output_differences.h"
#include "bench/peers/magick_peer.h"
#include "bench/peers/peer_session.h"
#include "kro311/filters/filter.h"
#include "kro311/filters/filter_kinds.h"
#include "kro311/filters/geometry/rotate_filter.h"
#include "kro311/kro311.h"

namespace {

constexpr int32_t kWidth = 6000;
constexpr int32_t kHeight = 4000;
constexpr int32_t kBlock = 256;
constexpr int kRuns = 2;
constexpr double kPi = 3.14159265358979323846;

ImageBufferDescriptor Describe(uint8_t* data, int32_t width, int32_t height, int32_t lines) {
    ImageBufferDescriptor d{};
    d.fullWidth = d.regionWidth = width;
    d.fullHeight = height;
    d.regionHeight = lines;
    d.channelCount = 3;
    d.channelOffset[1] = 1;
    d.channelOffset[2] = 2;
    d.channel[0] = {nullptr, data, 8, 3, width * 3};
    return d;
}

// The image through the filter in 256-line blocks into one output buffer; answers the output
// pixels and leaves the output's size in `size`.
int64_t RunOurs(kroobject* filter, std::vector<uint8_t>& image, std::vector<uint8_t>& out,
                int32_t size[2]) {
    ImageBufferDescriptor whole = Describe(image.data(), kWidth, kHeight, kHeight), shape{};
    kro::FilterBufferPair wholePair{&whole, &shape, 0, 0};
    kro::MapFilterGeometry(filter, &wholePair, kro::kMapForward);
    ImageBufferDescriptor block = Describe(image.data(), kWidth, kHeight, kBlock), mapped{};
    kro::FilterBufferPair pair{&block, &mapped, 0, 0};
    kro::MapFilterGeometry(filter, &pair, kro::kMapForward);
    const int64_t lineBytes = int64_t{shape.fullWidth} * 3;
    const size_t bytes = size_t(lineBytes) * size_t(shape.fullHeight + mapped.regionHeight);
    if (out.size() < bytes) out.resize(bytes);
    if (kro::PrepareFilter(filter, &whole) != 0) std::abort();
    int64_t rows = 0;
    for (int32_t first = 0; first < kHeight; first += kBlock) {
        ImageBufferDescriptor in = Describe(image.data() + size_t(first) * kWidth * 3, kWidth,
                                            kHeight, std::min(kBlock, kHeight - first));
        ImageBufferDescriptor target = mapped;
        target.channel[0].data = out.data() + size_t(rows * lineBytes);
        target.channel[0].lineStride = int32_t(lineBytes);
        if (kro::ApplyFilter(filter, &in, &target) != 0) std::abort();
        rows += target.regionHeight;
    }
    kro::ReleaseFilter(filter);
    if (rows != shape.fullHeight) std::abort();
    size[0] = shape.fullWidth;
    size[1] = shape.fullHeight;
    return rows * shape.fullWidth;
}

struct Case {
    const char* name;
    bool rotate;
    int32_t type; // sample type, or rotate type
    double scale; // resampling
    const char* vipsInterpolator;
    magick_peer::Interpolation magick;
    // Whether the peers compute what we do, and if not, what differs.
    bench::Work work;
    const char* unlike;
};

int32_t Make(KROInstance& kro, kroobject* filter, const Case& c) {
    if (c.rotate) {
        const float rect[4] = {0, 0, float(kWidth), float(kHeight)};
        const float res[4] = {100, 100, 100, 100};
        return kro311::Create(kro, kro::kFilterTypeId, filter, kro::kFilterTypeKey,
                              kKroFilterRotate, kro::kFilterRotateTypeKey, c.type,
                              kro::kFilterRotateAngleKey, double(float(3.0 * kPi / 180.0)),
                              kro::kFilterRotateSourceKey, 4, rect,
                              kro::kFilterRotateResolutionsKey, 4, res);
    }
    const float res[4] = {100, 100, float(100 * c.scale), float(100 * c.scale)};
    return kro311::Create(kro, kro::kFilterTypeId, filter, kro::kFilterTypeKey, kKroFilterResample,
                          kro::kFilterSampleTypeKey, c.type, kro::kFilterSampleResolutionsKey, 4,
                          res);
}

int64_t RunVips(const std::vector<uint8_t>& image, const Case& c,
                magick_peer::Pixels* out = nullptr) {
    VipsImage* in = vips_image_new_from_memory(image.data(), image.size(), kWidth, kHeight, 3,
                                               VIPS_FORMAT_UCHAR);
    VipsInterpolate* interpolate = vips_interpolate_new(c.vipsInterpolator);
    VipsImage* result = nullptr;
    const int failed =
        c.rotate ? vips_similarity(in, &result, "angle", 3.0, "interpolate", interpolate, nullptr)
                 : vips_affine(in, &result, c.scale, 0.0, 0.0, c.scale, "interpolate", interpolate,
                               nullptr);
    if (failed != 0) {
        std::fprintf(stderr, "libvips: %s\n", vips_error_buffer());
        std::abort();
    }
    size_t bytes = 0;
    void* pixels = vips_image_write_to_memory(result, &bytes);
    if (pixels == nullptr) std::abort();
    const int64_t count = int64_t{result->Xsize} * result->Ysize;
    if (out != nullptr) {
        out->width = result->Xsize;
        out->height = result->Ysize;
        const auto* bytes8 = static_cast<const uint8_t*>(pixels);
        out->rgb.assign(bytes8, bytes8 + bytes);
    }
    g_free(pixels);
    g_object_unref(result);
    g_object_unref(interpolate);
    g_object_unref(in);
    return count;
}

int64_t RunMagick(void* image, const Case& c, magick_peer::Pixels* out = nullptr) {
    if (c.rotate) return magick_peer::Rotate(image, 3.0, c.magick, out);
    return magick_peer::Scale(image, c.scale, int32_t(std::lround(kWidth * c.scale)),
                              int32_t(std::lround(kHeight * c.scale)), c.magick, out);
}

// Keys' cubic-convolution parameter a: ours, and the peers' Catmull-Rom.
constexpr double kOurCubic = -1.0;
constexpr double kCatmullRom = -0.5;

// The interpolation itself in double precision at source position (px, py), edges repeated;
// the cubic with parameter `a`.
double PlainSample(const std::vector<uint8_t>& image, int32_t type, double a, double px, double py,
                   int32_t c) {
    auto at = [&](int32_t x, int32_t y) {
        x = std::clamp(x, 0, kWidth - 1), y = std::clamp(y, 0, kHeight - 1);
        return double(image[(size_t(y) * kWidth + size_t(x)) * 3 + size_t(c)]);
    };
    auto cubic = [a](double t) {
        t = std::abs(t);
        return t <= 1.0 ? ((a + 2.0) * t - (a + 3.0)) * t * t + 1.0
                        : ((t - 5.0) * t + 8.0) * t * a - 4.0 * a;
    };
    const auto ix = int32_t(px), iy = int32_t(py);
    const double fx = px - ix, fy = py - iy;
    if (type == 2)
        return (1 - fy) * ((1 - fx) * at(ix, iy) + fx * at(ix + 1, iy)) +
               fy * ((1 - fx) * at(ix, iy + 1) + fx * at(ix + 1, iy + 1));
    double v = 0.0;
    for (int32_t j = -1; j <= 2; ++j)
        for (int32_t i = -1; i <= 2; ++i)
            v += cubic(i - fx) * cubic(j - fy) * at(ix + i, iy + j);
    return std::clamp(v, 0.0, 255.0);
}

// Ours against a peer's output over the rows and columns both have, our pixel (u, v) beside the
// peer's (u + dx, v + dy); every `rowStep`-th row.
bench::Difference AgainstPeer(const std::vector<uint8_t>& ours, const int32_t size[2],
                              const magick_peer::Pixels& peer, int32_t dx = 0, int32_t dy = 0,
                              int32_t rowStep = 1) {
    const int32_t u0 = std::max(0, -dx), v0 = std::max(0, -dy);
    const int32_t width = std::min(size[0], peer.width - dx) - u0;
    const int32_t height = std::min(size[1], peer.height - dy) - v0;
    if (width <= 0 || height <= 0) return {};
    return bench::CompareBytes(ours.data() + (int64_t{v0} * size[0] + u0) * 3, int64_t{size[0]} * 3,
                               peer.rgb.data() + (int64_t{v0 + dy} * peer.width + u0 + dx) * 3,
                               int64_t{peer.width} * 3, width, height, 3, rowStep);
}

// Where the peer's rotated output puts our pixel (0, 0). Both turn the image the same way; our
// pixel (u, v) is the source point (x0 + c u + s v, y0 - s u + c v) of the rectangle trimmed to
// the image, libvips frames the rotated image's bounding box, ImageMagick turns about the image's
// centre in a frame of the input's size.
void PeerOffset(bool vips, double degrees, double* dx, double* dy) {
    const float angle = float(degrees * kPi / 180.0);
    float x0 = 0, y0 = 0, w = float(kWidth), h = float(kHeight);
    ImageBufferDescriptor image = Describe(nullptr, kWidth, kHeight, kHeight);
    kro::ClipRotatedSourceRect(&x0, &y0, &w, &h, angle, image);
    const double s = std::sin(double(angle)), c = std::cos(double(angle));
    // The trimmed origin turned: where our pixel (0, 0) lands in rotated coordinates.
    *dx = c * x0 - s * y0;
    *dy = s * x0 + c * y0;
    if (vips) {
        *dx += s >= 0 ? s * kHeight : 0.0;
        *dy += s >= 0 ? 0.0 : -s * kWidth;
        return;
    }
    const double cx = kWidth / 2.0, cy = kHeight / 2.0;
    *dx += cx - (c * cx - s * cy);
    *dy += cy - (s * cx + c * cy);
}

// The rotated outputs compared where they show the same pixels: the whole-pixel offset nearest
// the geometric one that differs least (their sampling grids still differ by its fraction).
bench::Difference AlignedAgainstPeer(const std::vector<uint8_t>& ours, const int32_t size[2],
                                     const magick_peer::Pixels& peer, bool vips,
                                     std::string* offset) {
    constexpr int32_t kSearch = 3;
    double ex = 0.0, ey = 0.0;
    PeerOffset(vips, 3.0, &ex, &ey);
    int32_t best[2] = {int32_t(std::lround(ex)), int32_t(std::lround(ey))};
    double bestMean = 1e300;
    for (int32_t dy = -kSearch; dy <= kSearch; ++dy)
        for (int32_t dx = -kSearch; dx <= kSearch; ++dx) {
            const int32_t x = int32_t(std::lround(ex)) + dx, y = int32_t(std::lround(ey)) + dy;
            const bench::Difference d = AgainstPeer(ours, size, peer, x, y, 64);
            if (d.samples > 0 && d.mean < bestMean) {
                bestMean = d.mean;
                best[0] = x;
                best[1] = y;
            }
        }
    *offset = "aligned at (" + std::to_string(best[0]) + ", " + std::to_string(best[1]) + ")";
    return AgainstPeer(ours, size, peer, best[0], best[1]);
}

} // namespace

int main(int, char** argv) {
    PeerSession session(argv[0]);
    KROInstance* kro = session.Kro();
    if (kro == nullptr) return 1;

    using bench::Work;
    constexpr const char* kOtherCubic = "the peer's cubic is Catmull-Rom, ours a = -1";
    constexpr const char* kRotation = "edges, centres and filters differ";
    const Case cases[] = {
        {"bilinear x0.5", false, 2, 0.5, "bilinear", magick_peer::Interpolation::Bilinear,
         Work::kSame, nullptr},
        {"bilinear x2", false, 2, 2.0, "bilinear", magick_peer::Interpolation::Bilinear,
         Work::kSame, nullptr},
        {"bicubic x0.5", false, 3, 0.5, "bicubic", magick_peer::Interpolation::CatmullRom,
         Work::kSame, nullptr},
        {"bicubic x2", false, 3, 2.0, "bicubic", magick_peer::Interpolation::CatmullRom,
         Work::kDifferent, kOtherCubic},
        {"rotate 3 degrees nearest", true, 1, 1.0, "nearest", magick_peer::Interpolation::Nearest,
         Work::kDifferent, kRotation},
        {"rotate 3 degrees bilinear", true, 2, 1.0, "bilinear",
         magick_peer::Interpolation::Bilinear, Work::kDifferent, kRotation},
    };
    std::vector<uint8_t> image(size_t(kWidth) * kHeight * 3), out;
    for (const bool noisy : {false, true}) {
        std::mt19937 random(5);
        for (int32_t y = 0; y < kHeight; ++y)
            for (int32_t x = 0; x < kWidth; ++x)
                for (int32_t c = 0; c < 3; ++c)
                    image[(size_t(y) * kWidth + x) * 3 + c] =
                        noisy ? uint8_t(random())
                              : uint8_t(((x * (c + 1) + y * 2) / 24 + random() % 4) & 0xff);
        void* magick = magick_peer::FromRgb(image.data(), kWidth, kHeight);
        if (magick == nullptr) return 1;
        for (const Case& c : cases) {
            kroobject filter{};
            if (Make(*kro, &filter, c) != 0) return 1;
            int64_t pixels[3] = {};
            int32_t size[2] = {};
            const auto [ours, vips] = BestSecondsOfBoth(
                kRuns, [&] { pixels[0] = RunOurs(&filter, image, out, size); },
                [&] { pixels[1] = RunVips(image, c); });
            const auto [ours2, im] = BestSecondsOfBoth(
                kRuns, [&] { pixels[0] = RunOurs(&filter, image, out, size); },
                [&] { pixels[2] = RunMagick(magick, c); });
            // The outputs, untimed.
            magick_peer::Pixels vipsOut, magickOut;
            RunVips(image, c, &vipsOut);
            RunMagick(magick, c, &magickOut);
            std::string vipsOffset, magickOffset;
            const bench::Difference toVips =
                c.rotate ? AlignedAgainstPeer(out, size, vipsOut, true, &vipsOffset)
                         : AgainstPeer(out, size, vipsOut);
            const bench::Difference toMagick =
                c.rotate ? AlignedAgainstPeer(out, size, magickOut, false, &magickOffset)
                         : AgainstPeer(out, size, magickOut);
            // An output of w x h against the plain interpolation at our positions, leaving
            // `margin` output pixels at every edge out.
            auto againstPlain = [&](const uint8_t* data, int32_t w, int32_t h, double a,
                                    int32_t margin = 0) {
                const double s = c.scale;
                return bench::CompareToReference(
                    data + (int64_t{margin} * w + margin) * 3, int64_t{w} * 3, w - 2 * margin,
                    h - 2 * margin, 3,
                    [&](int32_t x, int32_t y, int32_t ch) {
                        return PlainSample(image, c.type, a,
                                           std::min((x + margin) / s, kWidth - 1.0),
                                           std::min((y + margin) / s, kHeight - 1.0), ch);
                    },
                    16);
            };
            std::string toPlain = "plain reference n/a";
            std::string vipsUnlike, magickUnlike;
            if (!c.rotate) {
                toPlain =
                    againstPlain(out.data(), size[0], size[1], kOurCubic).Text("vs plain double:");
                // What the peers do instead: the plain Catmull-Rom at our positions, away
                // from the edges, where ours holds the last source pixel and each peer extends
                // the image its own way.
                if (c.work == bench::Work::kDifferent) {
                    const auto margin = int32_t(std::ceil(3 * c.scale));
                    vipsUnlike = ", " + againstPlain(vipsOut.rgb.data(), vipsOut.width,
                                                     vipsOut.height, kCatmullRom, margin)
                                            .Text("libvips inside vs plain Catmull-Rom:");
                    magickUnlike = ", " + againstPlain(magickOut.rgb.data(), magickOut.width,
                                                       magickOut.height, kCatmullRom, margin)
                                              .Text("ImageMagick inside vs plain Catmull-Rom:");
                }
            }
            // Each side's rate over the pixels it made: its time scaled to our output's size.
            const double megapixels = double(pixels[0]) / 1e6;
            const double oursSeconds = std::min(ours, ours2);
            const double vipsSeconds = vips * double(pixels[0]) / double(pixels[1]);
            const double imSeconds = im * double(pixels[0]) / double(pixels[2]);
            const std::string name = std::string(c.name) + (noisy ? " noisy" : " smooth");
            const std::string unlike =
                c.unlike != nullptr ? std::string(" (") + c.unlike + ")" : "";
            bench::PrintCase(
                name.c_str(), megapixels, "Mpix", {"ours", oursSeconds}, {"libvips", vipsSeconds},
                c.work, toVips.Text("vs libvips:") + (c.rotate ? " " + vipsOffset : "") + unlike,
                toPlain + vipsUnlike);
            bench::PrintCase(name.c_str(), megapixels, "Mpix", {"ours", oursSeconds},
                             {"ImageMagick", imSeconds}, c.work,
                             toMagick.Text("vs ImageMagick:") +
                                 (c.rotate ? " " + magickOffset : "") + unlike,
                             toPlain + magickUnlike);
            kro->DestroyObject(&filter);
        }
        magick_peer::Release(magick);
    }
    return 0;
}
