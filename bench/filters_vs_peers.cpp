// The window-engine filters against libvips on the same 24-megapixel RGB 8-bit image: a 5 x 5
// box, a 3 x 3 convolution and a 7-tap separable convolution, integer masks on both sides,
// ours fed in 256-line blocks, libvips on one thread; the adaptive average alone. The figures
// are the best of a few runs. Beside each ratio: how far our output is from libvips' where the
// window lies inside the image, and apart from that along the edges, where the rules differ
// (ours mirrors without repeating the edge sample, or for the 3 x 3 convolution leaves the edge
// columns unfiltered; libvips repeats the edge sample); and from the weighted sum in double
// precision inside (every 64th row) and along the edges by either side's rule. libvips' 8-bit
// integer convolution runs in half-float vectors, which may move a sample by a level.
#include <vips/vips.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "bench/case_line.h"
#include "bench/filter_blocks.h"
#include "bench/output_differences.h"
#include "kro311/filters/convolution.h"
#include "kro311/filters/filter.h"
#include "kro311/filters/filter_kinds.h"
#include "kro311/kro311.h"

namespace {

using namespace filter_bench;

// libvips over the same bytes into memory, one thread.
void RunVips(const std::vector<uint8_t>& image, VipsImage* mask, bool separable,
             std::vector<uint8_t>* out = nullptr) {
    VipsImage* in = vips_image_new_from_memory(image.data(), image.size(), kWidth, kHeight, 3,
                                               VIPS_FORMAT_UCHAR);
    VipsImage* filtered = nullptr;
    const int failed =
        separable ? vips_convsep(in, &filtered, mask, "precision", VIPS_PRECISION_INTEGER, nullptr)
                  : vips_conv(in, &filtered, mask, "precision", VIPS_PRECISION_INTEGER, nullptr);
    if (failed != 0) {
        std::fprintf(stderr, "libvips: %s\n", vips_error_buffer());
        std::abort();
    }
    size_t bytes = 0;
    void* result = vips_image_write_to_memory(filtered, &bytes);
    if (result == nullptr || bytes != image.size()) std::abort();
    if (out != nullptr) {
        const auto* bytes8 = static_cast<const uint8_t*>(result);
        out->assign(bytes8, bytes8 + bytes);
    }
    g_free(result);
    g_object_unref(filtered);
    g_object_unref(in);
}

struct Case {
    const char* name;
    int32_t type;
    int32_t width, height;
    std::vector<float> weights; // the box: none
    double scale;               // of the libvips mask
    bool separable;
};

int32_t Make(KROInstance& kro, kroobject* filter, const Case& c) {
    if (c.type == 2)
        return kro311::Create(kro, kro::kFilterTypeId, filter, kro::kFilterTypeKey, kKroFilterBox,
                              kro::kFilterWidthKey, c.width, kro::kFilterHeightKey, c.height);
    kroobject kernel{};
    std::vector<float> weights = c.weights;
    if (kro311::Create(kro, kro::kConvolutionTypeId, &kernel, kro::kConvWidthKey, c.width,
                       kro::kConvHeightKey, c.height, kro::kConvElementsKey,
                       int32_t(weights.size()), weights.data(), kro::kConvNormalizeKey, 1) != 0)
        return 1;
    return kro311::Create(kro, kro::kFilterTypeId, filter, kro::kFilterTypeKey, c.type,
                          kro::kFilterConvolutionKey, &kernel);
}

// Where a window reaches past the image: ours mirrors about the edge sample (-1 reads 1), and
// the 2-D convolution (kind 1) copies its edge columns from the input unfiltered; libvips
// repeats the edge sample (-1 reads 0).
enum class EdgeRule { kMirror, kMirrorRowsCopyColumns, kRepeat };

EdgeRule OurEdges(const Case& c) {
    return c.type == 1 ? EdgeRule::kMirrorRowsCopyColumns : EdgeRule::kMirror;
}

int32_t EdgeIndex(int32_t x, int32_t n, EdgeRule rule) {
    if (rule == EdgeRule::kRepeat) return std::clamp(x, 0, n - 1);
    return x < 0 ? -x : x > n - 1 ? 2 * (n - 1) - x : x;
}

// The kernel's weighted sum in double precision against `out`: where the window lies inside
// (every 64th row), or along the edges (every sample whose window reaches past the image, the
// samples there supplied by `rule`).
bench::Difference AgainstPlain(const std::vector<uint8_t>& image, const std::vector<uint8_t>& out,
                               const Case& c, bool edges, EdgeRule rule) {
    const int32_t w = c.width, h = c.separable ? c.width : c.height;
    std::vector<double> weights(size_t(w) * size_t(h), 1.0);
    if (c.type != 2)
        for (int32_t j = 0; j < h; ++j)
            for (int32_t i = 0; i < w; ++i)
                weights[size_t(j) * w + i] =
                    c.separable ? double(c.weights[size_t(i)]) * c.weights[size_t(j)]
                                : double(c.weights[size_t(j) * w + i]);
    double total = 0.0;
    for (const double v : weights)
        total += v;
    bench::Difference d;
    const int32_t mx = w / 2, my = h / 2;
    auto add = [&](int32_t x, int32_t y) {
        const bool copied =
            rule == EdgeRule::kMirrorRowsCopyColumns && (x < mx || x >= kWidth - mx);
        for (int32_t ch = 0; ch < 3; ++ch) {
            const size_t at = (size_t(y) * kWidth + size_t(x)) * 3 + size_t(ch);
            if (copied) {
                d.Add(double(out[at]) - double(image[at]));
                continue;
            }
            double sum = 0.0;
            for (int32_t j = 0; j < h; ++j)
                for (int32_t i = 0; i < w; ++i)
                    sum += weights[size_t(j) * w + i] *
                           image[(size_t(EdgeIndex(y + j - h / 2, kHeight, rule)) * kWidth +
                                  size_t(EdgeIndex(x + i - w / 2, kWidth, rule))) *
                                     3 +
                                 size_t(ch)];
            d.Add(double(out[at]) - sum / total);
        }
    };
    for (int32_t y = 0; y < kHeight; ++y) {
        const bool edgeRow = y < my || y >= kHeight - my;
        if (edges) {
            // A whole row at the top and bottom, the side columns elsewhere.
            for (int32_t x = 0; x < kWidth; x = edgeRow || x + 1 != mx ? x + 1 : kWidth - mx)
                add(x, y);
        } else if (!edgeRow && y % 64 == 0) {
            for (int32_t x = mx; x < kWidth - mx; ++x)
                add(x, y);
        }
    }
    return d.Finish();
}

} // namespace

int main(int, char** argv) {
    if (VIPS_INIT(argv[0]) != 0) return 1;
    vips_concurrency_set(1);
    vips_cache_set_max(0);
    std::string root = (std::filesystem::temp_directory_path() / "kro-bench-XXXXXX").string();
    if (mkdtemp(root.data()) == nullptr) return 1;
    KROInstance* kro = GetKROInstance(root.c_str());
    if (kro == nullptr || kro311::Create(*kro) != 0) return 1;

    std::vector<uint8_t> image(size_t(kWidth) * kHeight * 3), out(image.size() + kWidth * 3 * 8);
    std::mt19937 random(11);
    // Smooth content with some noise, as photographs are.
    for (int32_t y = 0; y < kHeight; ++y)
        for (int32_t x = 0; x < kWidth; ++x)
            for (int32_t c = 0; c < 3; ++c)
                image[(size_t(y) * kWidth + x) * 3 + c] =
                    uint8_t(((x * (c + 1) + y * 2) / 16 + random() % 24) & 0xff);

    const Case cases[] = {
        {"box 5x5", 2, 5, 5, {}, 25, false},
        {"convolution 3x3", 1, 3, 3, {1, 2, 1, 2, 4, 2, 1, 2, 1}, 16, false},
        {"separable 7-tap", 10, 7, 1, {1, 6, 15, 20, 15, 6, 1}, 64, true},
    };
    for (const Case& c : cases) {
        kroobject filter{};
        if (Make(*kro, &filter, c) != 0) return 1;
        const double ours = BestSeconds([&] {
            if (RunInBlocks(&filter, image, out) != kHeight) std::abort();
        });
        std::vector<double> mask = c.type == 2
                                       ? std::vector<double>(25, 1.0)
                                       : std::vector<double>(c.weights.begin(), c.weights.end());
        VipsImage* vipsMask =
            vips_image_new_matrix_from_array(c.width, c.height, mask.data(), int(mask.size()));
        vips_image_set_double(vipsMask, "scale", c.scale);
        const double peer = BestSeconds([&] { RunVips(image, vipsMask, c.separable); });
        std::vector<uint8_t> theirs;
        RunVips(image, vipsMask, c.separable, &theirs); // untimed
        g_object_unref(vipsMask);
        const int64_t stride = int64_t{kWidth} * 3;
        const int32_t windowHeight = c.separable ? c.width : c.height;
        const bench::InteriorAndBorder toVips = bench::CompareInteriorAndBorder(
            out.data(), theirs.data(), stride, kWidth, kHeight, 3, c.width / 2, windowHeight / 2);
        bench::PrintCase(c.name, kMegapixels, "Mpix", {"ours", ours}, {"libvips", peer},
                         bench::Work::kSame, toVips.Text("vs libvips:"),
                         AgainstPlain(image, out, c, false, OurEdges(c)).Text("vs plain double:") +
                             ", " +
                             AgainstPlain(image, out, c, true, OurEdges(c))
                                 .Text("border vs plain double (our edge rule):") +
                             ", " +
                             AgainstPlain(image, theirs, c, true, EdgeRule::kRepeat)
                                 .Text("libvips' border vs plain double (edge repeated):"));
        kro->DestroyObject(&filter);
    }

    kroobject average{};
    float sigma[3] = {8.0f, 8.0f, 8.0f};
    if (kro311::Create(*kro, kro::kFilterTypeId, &average, kro::kFilterTypeKey,
                       kKroFilterAdaptiveAverage, kro::kFilterWidthKey, 5, kro::kFilterHeightKey, 5,
                       kro::kFilterAverageWidthKey, 3, kro::kFilterAverageHeightKey, 3,
                       kro::kFilterStrengthKey, 1.0, kro::kFilterSigmaKey, 3, sigma) != 0)
        return 1;
    const double ours = BestSeconds([&] {
        if (RunInBlocks(&average, image, out) != kHeight) std::abort();
    });
    std::printf("adaptive average 5x5 box 3x3: ours %.1f Mpix/s\n", kMegapixels / ours);
    kro->DestroyObject(&average);
    FreeKROInstance(kro);
    std::filesystem::remove_all(root);
    vips_shutdown();
    return 0;
}
