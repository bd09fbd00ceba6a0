// Edge-directed noise reduction (FilterType 19): the sharpening kernels, uniform images, a
// vertical step kept sharp, edge pixels left alone with bit 19, every row out, streaming.
#include <gtest/gtest.h>

#include <string>

#include "kro311/filters/filter.h"
#include "kro311/filters/restoration/noise_reduction.h"
#include "tests/filters/filter_streaming.h"
#include "tests/objects/library_fixture.h"

namespace kro {
namespace {

using NoiseReductionTest = test::LibraryTest;
using FilterStreaming = test::LibraryTest;
using test::Raster;

TEST(SharpenKernel, PublishedTaps) {
    struct KernelCase {
        double k;
        int32_t p;
        int32_t taps[5];
    } const cases[] = {{2.5, 75, {-213, 255, 938, 255, -213}},
                       {2.5, 50, {-141, -115, 1538, -115, -141}},
                       {0.5, 75, {-42, 256, 597, 256, -42}},
                       {0.5, 50, {-28, 112, 854, 112, -28}},
                       // Below 0 blurs by 80, above 100 by 100.
                       {0.0, -4, {266, 466, 266, 0, 0}}};
    for (const KernelCase& c : cases) {
        int32_t out[5] = {};
        BuildSharpenKernel(c.k, out, 1024, c.p, 5);
        if (c.p < 0) {
            int32_t eighty[5] = {};
            BuildSharpenKernel(c.k, eighty, 1024, 80, 5);
            for (int32_t i = 0; i < 5; ++i)
                EXPECT_EQ(out[i], eighty[i]);
            continue;
        }
        for (int32_t i = 0; i < 5; ++i)
            EXPECT_EQ(out[i], c.taps[i]) << "k " << c.k << " p " << c.p << " tap " << i;
    }
    int32_t hundred[5] = {}, above[5] = {};
    BuildSharpenKernel(1.0, hundred, 1024, 100, 5);
    BuildSharpenKernel(1.0, above, 1024, 180, 5);
    for (int32_t i = 0; i < 5; ++i)
        EXPECT_EQ(above[i], hundred[i]);
}

Raster Reduce(KROInstance& kro, kroobject* f, const Raster& image, int32_t block = 0) {
    return test::RunFilterInBlocks(kro, f, image, {block, false, false}, "noise reduction");
}

TEST_F(NoiseReductionTest, UniformImagesStayUniform) {
    for (const auto& [channels, bits] : {std::pair{1, 8}, std::pair{3, 8}, std::pair{3, 16}})
        for (const int32_t flags : {0, 1, 0x30000, 0x20000, 0x380000}) {
            test::Handle f(kro_.get());
            ASSERT_EQ(kro_->CreateNoiseReductionFilter(&f.object, flags), 0);
            const Raster flat = test::ConstantRaster(16, 12, channels, bits, bits > 8 ? 30000 : 90);
            EXPECT_TRUE(Reduce(*kro_, &f.object, flat) == flat)
                << channels << "x" << bits << " flags " << flags;
        }
}

// Left half 0, right half 200: the edge columns smooth only vertically, so the step stays.
TEST_F(NoiseReductionTest, AVerticalStepStaysSharp) {
    for (const int32_t channels : {1, 3}) {
        Raster step = test::MakeRaster(20, 14, channels, 8);
        for (int32_t y = 0; y < step.height; ++y)
            for (int32_t x = 10; x < step.width; ++x)
                for (int32_t c = 0; c < channels; ++c)
                    step.At(x, y, c) = 200;
        for (const int32_t flags : {0, 1 << 19}) {
            test::Handle f(kro_.get());
            ASSERT_EQ(kro_->CreateNoiseReductionFilter(&f.object, flags), 0);
            const Raster out = Reduce(*kro_, &f.object, step);
            ASSERT_EQ(out.height, step.height);
            if (flags != 0) {
                EXPECT_TRUE(out == step) << "bit 19: edges untouched, nothing sharpened";
                continue;
            }
            // Sharpened across the edge only: the step still changes within one pixel.
            for (int32_t y = 0; y < step.height; ++y)
                for (int32_t c = 0; c < channels; ++c) {
                    for (int32_t x = 0; x < 9; ++x)
                        ASSERT_EQ(out.At(x, y, c), 0) << x << ", " << y;
                    for (int32_t x = 11; x < step.width; ++x)
                        ASSERT_GE(out.At(x, y, c), 200) << x << ", " << y;
                    ASSERT_GE(out.At(10, y, c) - out.At(9, y, c), 150) << y;
                }
        }
    }
}

// With bit 19 the row step leaves edge pixels and nothing is sharpened: a noisy edge keeps its
// edge pixels as they were.
TEST_F(NoiseReductionTest, Bit19LeavesEdgePixels) {
    Raster ramp = test::MakeRaster(18, 12, 1, 8);
    for (int32_t y = 0; y < ramp.height; ++y)
        for (int32_t x = 0; x < ramp.width; ++x)
            ramp.At(x, y, 0) = uint16_t(x < 9 ? 20 + (x * 7 + y * 3) % 5 : 180 + (x * 5 + y) % 7);
    test::Handle plain(kro_.get()), keep(kro_.get());
    ASSERT_EQ(kro_->CreateNoiseReductionFilter(&keep.object, 1 << 19), 0);
    ASSERT_EQ(kro_->CreateNoiseReductionFilter(&plain.object, 0), 0);
    const Raster kept = Reduce(*kro_, &keep.object, ramp);
    const Raster changed = Reduce(*kro_, &plain.object, ramp);
    bool sharpened = false;
    for (int32_t y = 0; y < ramp.height; ++y)
        for (const int32_t x : {8, 9}) {
            EXPECT_EQ(kept.At(x, y, 0), ramp.At(x, y, 0)) << x << ", " << y;
            sharpened = sharpened || changed.At(x, y, 0) != ramp.At(x, y, 0);
        }
    EXPECT_TRUE(sharpened) << "without bit 19 the edge is sharpened";
}

TEST_F(NoiseReductionTest, NoiseIsReducedInFlatAreas) {
    const Raster noisy = test::RandomRaster(24, 16, 1, 8, 17u);
    Raster quiet = noisy;
    for (uint16_t& s : quiet.samples)
        s = uint16_t(100 + s % 9);
    test::Handle f(kro_.get());
    ASSERT_EQ(kro_->CreateNoiseReductionFilter(&f.object, 1), 0);
    const Raster out = Reduce(*kro_, &f.object, quiet);
    auto spread = [](const Raster& r) {
        int64_t sum = 0;
        for (int32_t y = 3; y < r.height - 3; ++y)
            for (int32_t x = 4; x < r.width - 4; ++x)
                sum += std::abs(int32_t(r.At(x, y, 0)) - int32_t(r.At(x + 1, y, 0)));
        return sum;
    };
    EXPECT_LT(10 * spread(out), 6 * spread(quiet));
}

TEST_F(FilterStreaming, NoiseReductionVariants) {
    for (const auto& [channels, bits] : {std::pair{1, 8}, std::pair{3, 8}, std::pair{1, 12}})
        for (const int32_t flags : {0, 0x30003, 0x3a0040, 0x10000 | (1 << 18) | 6}) {
            test::Handle f(kro_.get());
            ASSERT_EQ(kro_->CreateNoiseReductionFilter(&f.object, flags), 0);
            const std::string label = "noise " + std::to_string(channels) + "x" +
                                      std::to_string(bits) + " flags " + std::to_string(flags);
            test::ExpectStreamingEquivalent(*kro_, &f.object,
                                            test::RandomRaster(17, 13, channels, bits, 23u), label);
        }
}

} // namespace
} // namespace kro
