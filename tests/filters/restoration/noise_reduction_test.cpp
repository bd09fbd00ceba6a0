// Edge-directed noise reduction (FilterType 19): the sharpening kernels, uniform images, a
// vertical step kept sharp, edge pixels left alone with bit 19, every row out, streaming, and
// the exact outputs of every option on noisy images with edges at 8, 12 and 16 bits.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <iterator>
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

// A noisy image with structure: a reddish left half, a grey diagonal band and a bright corner,
// so that every direction, the flat, texture, peak and reddish rules meet pixels to act on. The
// noise is drawn per channel in the upper half and shared by the channels in the lower one,
// where hue stays steady along an edge.
Raster NoisyShapes(int32_t channels, int32_t bits, uint32_t seed) {
    Raster image = test::MakeRaster(29, 23, channels, bits);
    const int32_t scale = image.Maximum() / 255;
    uint32_t state = seed;
    for (int32_t y = 0; y < image.height; ++y)
        for (int32_t x = 0; x < image.width; ++x) {
            int32_t noise = 0;
            for (int32_t c = 0; c < channels; ++c) {
                if (c == 0 || y < 12) {
                    state = state * 1664525u + 1013904223u;
                    noise = int32_t(state >> 28) - 8;
                }
                int32_t base = x < 12 ? (c == 0 ? 120 : 50 + 10 * c) : 150 - 20 * c;
                if (std::abs(x - y - 3) <= 2) base = 90;
                if (x > 20 && y < 7) base = 235 - 3 * c;
                image.At(x, y, c) =
                    uint16_t(std::clamp((base + noise) * scale, 0, image.Maximum()));
            }
        }
    return image;
}

uint64_t Fingerprint(const Raster& image) {
    uint64_t hash = 1469598103934665603ull; // FNV-1a
    for (const uint16_t sample : image.samples)
        for (const uint16_t byte : {uint16_t(sample & 0xFF), uint16_t(sample >> 8)}) {
            hash ^= byte;
            hash *= 1099511628211ull;
        }
    return hash;
}

// Option words of the pinned outputs: each rule's bit alone and with the rules it combines with.
constexpr int32_t kPinnedFlagCases[] = {0,        1,       0x3a0040, 0x10000,  0x110000, 0x30000,
                                        0x230000, 0x50000, 0x70000,  0x130000, 0x3f0000, 0x1f0000,
                                        0x20006,  0x40000, 0x80000,  0x1a0000, 0x3b01e5};

// The outputs of every option (strength, edge level, the flat-area, texture, bright-area,
// edge-keeping, hue and saturation rules) are pinned, so that a reworking of the output step
// keeps the 8-bit and the deeper paths bit for bit.
TEST_F(NoiseReductionTest, OutputsStayExactAcrossOptionsAndDepths) {
    struct DepthCase {
        int32_t channels, bits;
        uint64_t digests[std::size(kPinnedFlagCases)];
    } const depths[] = {
        {1,
         8,
         {0xea791b92789d2477ull, 0x118f75f834b71859ull, 0x8c6a02d18ca01238ull,
          0x67f0b42b31d44709ull, 0x67f0b42b31d44709ull, 0x87014fedbddb3a9bull,
          0x87014fedbddb3a9bull, 0xeb415ad3057ccab8ull, 0xe2b15e79b77799deull,
          0x87014fedbddb3a9bull, 0xc7960799cbfaa74bull, 0xc7960799cbfaa74bull,
          0x77380407c2f22391ull, 0xea791b92789d2477ull, 0xb46805ece5efc357ull,
          0x5db2f334c57d19ccull, 0x6c61c174c5d2262aull}},
        {3,
         8,
         {0x756f9ce30f61d063ull, 0x7f36d979f70806f8ull, 0xf34f7db2bd129696ull,
          0x8cc1b8e6d246f125ull, 0xa176feef07cad6b0ull, 0x927e6c503e3f4361ull,
          0xf528519c967e40b1ull, 0xf42f8dfa465e43c4ull, 0x3079a86d168a4752ull,
          0x927e6c503e3f4361ull, 0xcf184f819598b5edull, 0x452dd4c92f793d84ull,
          0xe18580e32c6070fdull, 0x756f9ce30f61d063ull, 0xe9efab7107e8fc04ull, 0x57c587c2ddc576eull,
          0xfafd6bb22f1020b2ull}},
        {1,
         12,
         {0x45670ac1357abcc6ull, 0xd1f143c39169f5a1ull, 0x195bf060d25a5aa2ull,
          0x45670ac1357abcc6ull, 0x45670ac1357abcc6ull, 0x45670ac1357abcc6ull,
          0x45670ac1357abcc6ull, 0x45670ac1357abcc6ull, 0x45670ac1357abcc6ull,
          0x45670ac1357abcc6ull, 0x45670ac1357abcc6ull, 0x45670ac1357abcc6ull,
          0xd2ee1d0fdfe69c01ull, 0x45670ac1357abcc6ull, 0x45670ac1357abcc6ull,
          0x45670ac1357abcc6ull, 0x97f972163600d6e8ull}},
        {3,
         16,
         {0xcc1582fd082d4c2dull, 0x8137beb982850b59ull, 0x8fd1c4e552857efbull,
          0xcc1582fd082d4c2dull, 0xcc1582fd082d4c2dull, 0xcc1582fd082d4c2dull,
          0xcc1582fd082d4c2dull, 0xcc1582fd082d4c2dull, 0xcc1582fd082d4c2dull,
          0xcc1582fd082d4c2dull, 0xcc1582fd082d4c2dull, 0xcc1582fd082d4c2dull,
          0x45af1b52f59a89cbull, 0xcc1582fd082d4c2dull, 0xcc1582fd082d4c2dull,
          0xcc1582fd082d4c2dull, 0xf20ace4316aa2ec4ull}},
    };
    for (const DepthCase& depth : depths) {
        const Raster image = NoisyShapes(depth.channels, depth.bits, 91u + uint32_t(depth.bits));
        for (size_t k = 0; k < std::size(kPinnedFlagCases); ++k) {
            test::Handle f(kro_.get());
            ASSERT_EQ(kro_->CreateNoiseReductionFilter(&f.object, kPinnedFlagCases[k]), 0);
            const uint64_t digest = Fingerprint(Reduce(*kro_, &f.object, image));
            EXPECT_EQ(digest, depth.digests[k])
                << depth.channels << "x" << depth.bits << " flags 0x" << std::hex
                << kPinnedFlagCases[k] << " digest 0x" << digest;
        }
    }
}

} // namespace
} // namespace kro
