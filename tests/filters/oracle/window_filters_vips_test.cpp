// The box and the convolutions against libvips' integer convolution, which rounds each sum to
// nearest: over the interior (where neither engine's edge rule reaches) ours is never more
// than a level away, and neither higher nor lower on the whole.
#include <gtest/gtest.h>
#include <vips/vips.h>
// After vips.h, which gives it the GLib types.
#include <vips/vector.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "kro311/filters/filter.h"
#include "tests/filters/filter_streaming.h"
#include "tests/filters/window_filters.h"
#include "tests/objects/library_fixture.h"

namespace kro {
namespace {

using WindowFiltersVips = test::LibraryTest;

struct VipsCase {
    const char* name;
    int32_t type; // 2 box, 1 convolution, 10 separable
    int32_t width;
    int32_t height;
    std::vector<float> weights; // a box: none
    double scale;               // the libvips mask's
};

// libvips' integer convolution of one 8-bit channel.
std::vector<uint8_t> VipsConvolution(const test::Raster& image, const VipsCase& c) {
    std::vector<uint8_t> bytes(image.samples.begin(), image.samples.end());
    std::vector<double> mask = c.type == 2
                                   ? std::vector<double>(size_t(c.width * c.height), 1.0)
                                   : std::vector<double>(c.weights.begin(), c.weights.end());
    VipsImage* vipsMask =
        vips_image_new_matrix_from_array(c.width, c.height, mask.data(), int(mask.size()));
    vips_image_set_double(vipsMask, "scale", c.scale);
    VipsImage* in = vips_image_new_from_memory(bytes.data(), bytes.size(), image.width,
                                               image.height, 1, VIPS_FORMAT_UCHAR);
    VipsImage* out = nullptr;
    const int failed =
        c.type == 10
            ? vips_convsep(in, &out, vipsMask, "precision", VIPS_PRECISION_INTEGER, nullptr)
            : vips_conv(in, &out, vipsMask, "precision", VIPS_PRECISION_INTEGER, nullptr);
    std::vector<uint8_t> result;
    if (failed == 0) {
        size_t size = 0;
        void* pixels = vips_image_write_to_memory(out, &size);
        const auto* first = static_cast<const uint8_t*>(pixels);
        if (pixels != nullptr) result.assign(first, first + size);
        g_free(pixels);
        g_object_unref(out);
    }
    g_object_unref(in);
    g_object_unref(vipsMask);
    return result;
}

TEST_F(WindowFiltersVips, InteriorKeepsLibvipsRoundedLevels) {
    ASSERT_EQ(VIPS_INIT("kro_filters_oracle_tests"), 0);
    vips_concurrency_set(1);
    // Its vector path approximates the mask in fixed point; the plain C path sums exactly.
    vips_vector_set_enabled(FALSE);
    const VipsCase cases[] = {
        {"box 5x5", 2, 5, 5, {}, 25},
        {"gaussian 3x3", 1, 3, 3, {1, 2, 1, 2, 4, 2, 1, 2, 1}, 16},
        {"sharpen 3x3", 1, 3, 3, {0, -1, 0, -1, 5, -1, 0, -1, 0}, 1},
        {"separable 7", 10, 7, 1, {1, 6, 15, 20, 15, 6, 1}, 64},
    };
    const test::Raster input = test::RandomRaster(120, 90, 1, 8, 31u);
    for (const VipsCase& c : cases) {
        SCOPED_TRACE(c.name);
        test::Handle filter(kro_.get());
        ASSERT_EQ(c.type == 2
                      ? test::MakeBoxFilter(*kro_, &filter.object, c.width, c.height)
                      : test::MakeKernelFilter(*kro_, &filter.object, c.type, c.width, c.height,
                                               c.weights, c.type != 1 || c.scale != 1),
                  0);
        const test::Raster ours =
            test::RunFilterInBlocks(*kro_, &filter.object, input, {16}, c.name);
        const std::vector<uint8_t> theirs = VipsConvolution(input, c);
        ASSERT_EQ(theirs.size(), input.samples.size()) << vips_error_buffer();
        const int32_t kh = c.type == 10 ? c.width : c.height, reach = std::max(c.width, kh);
        double sum = 0.0;
        int32_t count = 0, worst = 0;
        for (int32_t y = reach; y < input.height - reach; ++y)
            for (int32_t x = reach; x < input.width - reach; ++x) {
                const int32_t d = int32_t(ours.At(x, y, 0)) - theirs[size_t(y * input.width + x)];
                worst = std::max(worst, std::abs(d));
                sum += d;
                ++count;
            }
        EXPECT_LE(worst, 1);
        EXPECT_NEAR(sum / count, 0.0, 0.05);
    }
}

} // namespace
} // namespace kro
