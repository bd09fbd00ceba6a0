// Colour-filter-array interpolation (FilterType 17): scenes sampled to the pattern come back
// within bounds for every pass variant, the pattern's phase, the line count, streaming.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

#include "kro311/filters/filter.h"
#include "tests/filters/filter_streaming.h"
#include "tests/objects/library_fixture.h"

namespace kro {
namespace {

using CfaInterpolationTest = test::LibraryTest;
using FilterStreaming = test::LibraryTest;
using test::Raster;

// Checks an interpolation that rebuilds three channels from images in which each pixel holds one
// measured value. Scene builds a known picture, Sampled keeps the measured channel and spoils the
// other two, and Interpolate runs the filter, so its output can be held against the picture. The
// channel repeats every four pixels along a line as 0, 1, 2, 1, and moves one pixel left on each
// following line. Flat scenes must return exactly, while sloped and smooth ones are compared
// within the inner area that ForWritten visits.
int32_t MeasuredChannel(int32_t x, int32_t y, int32_t phase) {
    const int32_t q = (x + y + phase) & 3;
    return q == 0 ? 0 : q == 2 ? 2 : 1;
}

// The scene sampled to the pattern: the measured channel of each pixel, junk in the others.
Raster Sampled(const Raster& scene, int32_t phase) {
    // The junk depends on position and channel and stays within the sample range: at 8 bits, x 2,
    // y 1, channel 2 gives 287 % 256 = 31. A filter that read an unmeasured sample would miss the
    // expected values.
    Raster out = scene;
    for (int32_t y = 0; y < scene.height; ++y)
        for (int32_t x = 0; x < scene.width; ++x)
            for (int32_t c = 0; c < 3; ++c)
                if (c != MeasuredChannel(x, y, phase))
                    out.At(x, y, c) = uint16_t((x * 37 + y * 11 + c * 101) % (scene.Maximum() + 1));
    return out;
}

// Values are rounded and clamped to the range of the depth, so a formula that left the range would
// be flattened and no longer linear or smooth.
Raster Scene(int32_t width, int32_t height, int32_t bits,
             const std::function<double(int32_t, int32_t, int32_t)>& value) {
    Raster r = test::MakeRaster(width, height, 3, bits);
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x)
            for (int32_t c = 0; c < 3; ++c)
                r.At(x, y, c) =
                    uint16_t(std::clamp(std::lround(value(x, y, c)), 0L, long(r.Maximum())));
    return r;
}

// The three settings are narrowed to 16 bits for the call; 0 means the filter was created.
int32_t MakeCfa(KROInstance& kro, kroobject* f, int32_t logarithmic, int32_t phase,
                int32_t passes) {
    return kro.CreateAdaptiveFilter(f, int16_t(logarithmic), int16_t(phase), int16_t(passes));
}

// The callers here leave block at its default; cutting the image into blocks is exercised by the
// streaming test at the end.
Raster Interpolate(KROInstance& kro, kroobject* f, const Raster& image, int32_t block = 0) {
    return test::RunFilterInBlocks(kro, f, image, {block, false, false}, "cfa");
}

// Written area: lines 2 .. height - 5, pixels 2 .. width - 3.
template <class Check> void ForWritten(const Raster& r, Check&& check) {
    for (int32_t y = 2; y < r.height - 4; ++y)
        for (int32_t x = 2; x < r.width - 2; ++x)
            for (int32_t c = 0; c < 3; ++c)
                check(x, y, c);
}

TEST_F(CfaInterpolationTest, UniformGreyStaysUniformWithEveryVariant) {
    for (const int32_t bits : {8, 12})
        for (const int32_t logarithmic : {0, 1})
            for (const int32_t passes : {0, 1, 2, 3}) {
                // Both levels lie well inside their ranges, 140 of 255 and 2500 of 4095, so
                // clamping cannot hide an error.
                const int32_t level = bits == 8 ? 140 : 2500;
                const Raster grey =
                    Scene(17, 12, bits, [&](int32_t, int32_t, int32_t) { return level; });
                test::Handle f(kro_.get());
                ASSERT_EQ(MakeCfa(*kro_, &f.object, logarithmic, 1, passes), 0);
                const Raster out = Interpolate(*kro_, &f.object, Sampled(grey, 1));
                ASSERT_EQ(out.height, 12);
                // Every sample is compared, the border included, so the junk must be replaced
                // there too and the logarithmic variant must return the exact level.
                for (const uint16_t s : out.samples)
                    ASSERT_EQ(s, level)
                        << bits << " bits, log " << logarithmic << ", passes " << passes;
            }
}

TEST_F(CfaInterpolationTest, LinearScenesComeBackWithThePlainPasses) {
    for (const int32_t passes : {0, 1})
        for (const double slope : {0.25, 0.5, 1.0}) {
            const Raster scene = Scene(24, 20, 8, [&](int32_t x, int32_t y, int32_t c) {
                // Channel 1 slopes the other way along y, so the differences between channels are
                // not constant. At slope 1 the values run from about 46 to 103, clear of the clamp
                // in Scene.
                return 60.0 + slope * x + (c == 1 ? 0.5 : -0.75) * slope * y + 10 * c;
            });
            test::Handle f(kro_.get());
            ASSERT_EQ(MakeCfa(*kro_, &f.object, 1, 0, passes), 0);
            const Raster out = Interpolate(*kro_, &f.object, Sampled(scene, 0));
            ForWritten(out, [&](int32_t x, int32_t y, int32_t c) {
                ASSERT_NEAR(out.At(x, y, c), scene.At(x, y, c), 2)
                    << "passes " << passes << " slope " << slope << " at " << x << ", " << y
                    << " channel " << c;
            });
        }
}

TEST_F(CfaInterpolationTest, SmoothScenesComeBackWithTheRefinedPass) {
    const Raster scene = Scene(48, 40, 8, [](int32_t x, int32_t y, int32_t c) {
        // Values stay between 60 and 210, so no peak is cut off.
        return 120.0 + 60.0 * std::sin(0.11 * x + 0.05 * c) * std::cos(0.09 * y) + 15.0 * c;
    });
    for (const int32_t logarithmic : {0, 1})
        for (const int32_t passes : {2, 3}) {
            test::Handle f(kro_.get());
            ASSERT_EQ(MakeCfa(*kro_, &f.object, logarithmic, 0, passes), 0);
            const Raster out = Interpolate(*kro_, &f.object, Sampled(scene, 0));
            double squares = 0;
            int64_t n = 0;
            ForWritten(out, [&](int32_t x, int32_t y, int32_t c) {
                const double d = double(out.At(x, y, c)) - scene.At(x, y, c);
                squares += d * d;
                ++n;
            });
            // A ratio of 36 dB at 8 bits allows a mean squared error of about 16.3, roughly 4
            // levels. The floor of 1e-9 avoids dividing by zero when the result is exact.
            const double psnr =
                10.0 * std::log10(255.0 * 255.0 / std::max(squares / double(n), 1e-9));
            EXPECT_GT(psnr, 36.0) << "log " << logarithmic << ", passes " << passes;
        }
}

TEST_F(CfaInterpolationTest, APhaseStepMovesThePatternByOnePixel) {
    const Raster scene = test::RandomRaster(30, 14, 3, 8, 12u);
    // Pixel x takes the value of x + 1, and phase 1 at x measures the same channel as phase 0 at x
    // + 1, so both runs see the same measured samples one pixel apart. The last column has no
    // right neighbour and keeps its own value.
    Raster shifted = scene;
    for (int32_t y = 0; y < scene.height; ++y)
        for (int32_t x = 0; x + 1 < scene.width; ++x)
            for (int32_t c = 0; c < 3; ++c)
                shifted.At(x, y, c) = scene.At(x + 1, y, c);
    for (const int32_t passes : {0, 3}) {
        test::Handle a(kro_.get()), b(kro_.get());
        ASSERT_EQ(MakeCfa(*kro_, &a.object, 1, 0, passes), 0);
        ASSERT_EQ(MakeCfa(*kro_, &b.object, 1, 1, passes), 0);
        const Raster one = Interpolate(*kro_, &a.object, Sampled(scene, 0));
        const Raster other = Interpolate(*kro_, &b.object, Sampled(shifted, 1));
        for (int32_t y = 2; y < scene.height - 4; ++y)
            for (int32_t x = 4; x < scene.width - 5; ++x)
                for (int32_t c = 0; c < 3; ++c)
                    ASSERT_EQ(other.At(x, y, c), one.At(x + 1, y, c)) << x << ", " << y;
    }
}

TEST_F(CfaInterpolationTest, EveryLineComesOutAndOneChannelIsRefused) {
    // Heights up to 6 have no line in the area of ForWritten, yet as many lines must come out as
    // went in. Only the count is checked, so the raster need not be sampled to the pattern.
    for (const int32_t height : {1, 3, 4, 5, 6, 10}) {
        test::Handle f(kro_.get());
        ASSERT_EQ(MakeCfa(*kro_, &f.object, 1, 0, 3), 0);
        EXPECT_EQ(Interpolate(*kro_, &f.object, test::RandomRaster(9, height, 3, 8, 3u)).height,
                  height);
    }
    test::Handle f(kro_.get());
    ASSERT_EQ(MakeCfa(*kro_, &f.object, 1, 0, 3), 0);
    const Raster grey = test::RandomRaster(9, 4, 1, 8, 3u);
    test::GuardedLines in(9, 4, 1, 8);
    ImageBufferDescriptor d = test::DescribeLines(grey, 4, &in);
    // Creation knows nothing of the image, so a single channel is refused at prepare, with 1.
    EXPECT_EQ(kro_->PrepareFilter(&f.object, &d), 1);
}

TEST_F(FilterStreaming, CfaInterpolationVariants) {
    for (const int32_t bits : {8, 16})
        for (const int32_t passes : {0, 1, 2, 3}) {
            test::Handle f(kro_.get());
            // The low bit of passes selects the logarithmic setting, so 0 and 2 run without it and
            // 1 and 3 with it. Phase 2 is used by no other test here.
            ASSERT_EQ(MakeCfa(*kro_, &f.object, passes & 1, 2, passes), 0);
            const std::string label =
                "cfa " + std::to_string(bits) + " passes " + std::to_string(passes);
            // Unsampled random data will do, since the runs are compared with each other and not
            // with a known scene.
            test::ExpectStreamingEquivalent(*kro_, &f.object,
                                            test::RandomRaster(13, 11, 3, bits, 8u), label);
        }
}

} // namespace
} // namespace kro
