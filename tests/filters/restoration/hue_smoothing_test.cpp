// Hue-guided edge smoothing (FilterType 20): grey images and flat regions pass unchanged, a
// saturated line on grey loses its chroma, deeper and grey data are refused, streaming.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "kro311/filters/filter.h"
#include "tests/filters/filter_streaming.h"
#include "tests/objects/library_fixture.h"

namespace kro {
namespace {

using HueSmoothingTest = test::LibraryTest;
using FilterStreaming = test::LibraryTest;
using test::Raster;

// Runs the filter over the image and returns what came out; block is handed on as the first run
// option. The comparisons of whole images leave it at 0, the streaming test below passes 3.
Raster Smooth(KROInstance& kro, kroobject* f, const Raster& image, int32_t block = 0) {
    return test::RunFilterInBlocks(kro, f, image, {block, false, false}, "hue smoothing");
}

TEST_F(HueSmoothingTest, GreyImagesAndFlatRegionsPassUnchanged) {
    test::Handle f(kro_.get());
    ASSERT_EQ(kro_->CreateHueSmoothingFilter(&f.object, 3), 0);
    // Copying the first channel over the other two keeps the random luminance edges but leaves no
    // chroma, so the filter meets many edges and still may not change a sample.
    Raster grey = test::RandomRaster(21, 13, 3, 8, 4u);
    for (int32_t y = 0; y < grey.height; ++y)
        for (int32_t x = 0; x < grey.width; ++x)
            grey.At(x, y, 1) = grey.At(x, y, 2) = grey.At(x, y, 0);
    EXPECT_TRUE(Smooth(*kro_, &f.object, grey) == grey);
    // Patches of colour whose luminance changes by less than five steps.
    Raster flat = test::MakeRaster(21, 13, 3, 8);
    for (int32_t y = 0; y < flat.height; ++y)
        for (int32_t x = 0; x < flat.width; ++x) {
            flat.At(x, y, 0) = uint16_t(x < 10 ? 180 : 60);
            flat.At(x, y, 1) = uint16_t(x < 10 ? 90 : 120);
            // The blue ripple of 0 to 2 moves the luminance only from (60 + 240 + 130) / 4 = 107
            // to (60 + 240 + 132) / 4 = 108, far below the five steps.
            flat.At(x, y, 2) = uint16_t(x < 10 ? 30 : 130 + (x + y) % 3);
        }
    // (180 + 180 + 30) / 4 = 97 and (60 + 240 + 130) / 4 = 107: the boundary is an edge; the
    // patches' insides are flat.
    const Raster out = Smooth(*kro_, &f.object, flat);
    // Columns 8 to 11, two on each side of the boundary between 9 and 10, are left out of the
    // comparison, since the edge there may be smoothed.
    for (int32_t y = 0; y < flat.height; ++y)
        for (int32_t x = 0; x < flat.width; ++x)
            for (int32_t c = 0; c < 3 && (x < 8 || x > 11); ++c)
                ASSERT_EQ(out.At(x, y, c), flat.At(x, y, c)) << x << ", " << y;
}

TEST_F(HueSmoothingTest, ASaturatedLineOnGreyLosesItsChroma) {
    test::Handle f(kro_.get());
    ASSERT_EQ(kro_->CreateHueSmoothingFilter(&f.object, 0), 0);
    Raster image = test::ConstantRaster(15, 9, 3, 8, 100);
    // The line's luminance is (200 + 120 + 60) / 4 = 95 against 100 for the grey, exactly five
    // steps apart. A weaker line would count as flat and pass through unchanged.
    for (int32_t y = 0; y < image.height; ++y) {
        image.At(7, y, 0) = 200;
        image.At(7, y, 1) = 60;
        image.At(7, y, 2) = 60;
    }
    const Raster out = Smooth(*kro_, &f.object, image);
    for (int32_t y = 0; y < image.height; ++y) {
        const int32_t r = out.At(7, y, 0), g = out.At(7, y, 1), b = out.At(7, y, 2);
        // The input line spreads 200 - 60 = 140 between its channels. Less than a quarter of that,
        // 35, may remain.
        EXPECT_LT(std::max({r, g, b}) - std::min({r, g, b}), 140 / 4) << y;
        // The ends of each row and the grey stay as they were.
        for (const int32_t x : {0, 1, 13, 14})
            EXPECT_EQ(out.At(x, y, 0), 100);
    }
}

TEST_F(HueSmoothingTest, OnlyEightBitRgbIsTaken) {
    // Each pair breaks one condition only: three channels that are too deep, then eight bits with
    // a single channel.
    for (const auto& [channels, bits] : {std::pair{3, 16}, std::pair{1, 8}}) {
        test::Handle f(kro_.get());
        ASSERT_EQ(kro_->CreateHueSmoothingFilter(&f.object, 0), 0);
        const Raster image = test::RandomRaster(9, 6, channels, bits, 1u);
        test::GuardedLines in(9, 6, channels, bits);
        ImageBufferDescriptor d = test::DescribeLines(image, 6, &in);
        // The refusal comes from the prepare, which is the first call to see the image; creating
        // the filter succeeds for both pairs.
        EXPECT_EQ(kro_->PrepareFilter(&f.object, &d), 1) << channels << " x " << bits;
    }
}

TEST_F(FilterStreaming, HueSmoothing) {
    test::Handle f(kro_.get());
    ASSERT_EQ(kro_->CreateHueSmoothingFilter(&f.object, 0), 0);
    test::ExpectStreamingEquivalent(*kro_, &f.object, test::RandomRaster(19, 12, 3, 8, 21u), "hue");
    // Without any edge the output must equal the input exactly, also where the windows reach
    // across the borders between blocks.
    const Raster constant = test::ConstantRaster(19, 12, 3, 8, 140);
    EXPECT_TRUE(Smooth(*kro_, &f.object, constant, 3) == constant);
}

} // namespace
} // namespace kro
