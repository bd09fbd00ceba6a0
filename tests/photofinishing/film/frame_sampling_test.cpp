// Frame sampling against a plain reference of the grid, the boxes and the density curve, over
// depths, layouts and sizes; the ends of the density curve; the frames it refuses.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "kro311/core/image/color_space.h"
#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/photofinishing/film/frame_sampling.h"
#include "kro311/transform/formulas/tone_functions.h"
#include "tests/core/test_context.h"

namespace kro {
namespace {

using Pattern = uint32_t (*)(int64_t x, int64_t y, int32_t c);

// Channel 0 and 1 are their coordinates, channel 2 changes within every 3 x 3 box (its box
// mean is 11000 everywhere, its centre mostly not).
uint32_t CoordinatePattern(int64_t x, int64_t y, int32_t c) {
    // The largest values in the 3200 x 2176 frame are 20 x 3199 = 63980 and 30 x 2175 = 65250.
    // Both fit 16 bits, so the mask applied later does not fold the ramps; a larger frame would
    // need smaller factors.
    if (c == 0) return uint32_t(20 * x);
    if (c == 1) return uint32_t(30 * y);
    return uint32_t((x % 3) * 1000 + (y % 3) * 10000);
}

// A pattern for small images: neighbours differ, so a box mean differs from its centre.
uint32_t CheckerPattern(int64_t x, int64_t y, int32_t c) {
    // The largest value is 150 + 39 = 189, which fits 8 bits, so the pattern is the same at each
    // depth used.
    return uint32_t(((x + y + c) % 2) * 150 + (x * 7 + y * 3 + c * 11) % 40);
}

// Owns the pixel bytes that the descriptor points into. Moving a Frame keeps those pointers valid,
// because the vectors hand over their buffers; a copy would still point into the planes of its
// source.
struct Frame {
    std::vector<std::vector<uint8_t>> planes;
    ImageBufferDescriptor image{};
};

// Fills the rows around the sample rows (every pixel the sampling may read) with the pattern.
Frame MakeFrame(int32_t width, int32_t height, int32_t bits, uint32_t space, bool planar,
                int32_t padding, Pattern pattern) {
    Frame frame;
    ImageBufferDescriptor& image = frame.image;
    const int32_t channels = space == color_space::kRGB ? 3 : 1;
    // Depths above 8 bits take two bytes per sample, so 12-bit values sit in 16-bit words.
    const int32_t bytes = bits > 8 ? 2 : 1;
    image.fullWidth = image.regionWidth = width;
    image.fullHeight = image.regionHeight = height;
    image.channelCount = channels;
    image.colorSpace = space;
    image.planar = planar ? 1 : 0;
    const int32_t records = planar ? channels : 1;
    const int32_t pixel = planar ? bytes : bytes * channels;
    // The padding makes the line longer than its pixels: 33 RGB pixels of 8 bits with one spare
    // byte give 100. Code that steps by width instead of by line drifts further off with each row.
    const int32_t line = width * pixel + padding;
    // Sized in one go before the data pointers are taken, and not resized afterwards, since that
    // could move the bytes.
    frame.planes.assign(size_t(records), std::vector<uint8_t>(size_t(line) * size_t(height)));
    for (int32_t r = 0; r < records; ++r)
        image.channel[r] = {nullptr, frame.planes[size_t(r)].data(), bits, pixel, line};
    // Interleaved channels follow each other within the pixel, at 0, 2 and 4 for 16 bits. In a
    // planar image each channel starts at 0 of its own plane.
    for (int32_t c = 0; c < channels; ++c)
        image.channelOffset[c] = planar ? 0 : c * bytes;
    const uint32_t mask = (1u << bits) - 1;
    for (int32_t j = 1; j <= kFrameRows; ++j) {
        // Two rows on either side of the centre are filled, one more than a 3 x 3 box needs, and
        // clamped to the image. The other rows stay 0, which keeps the large frame cheap to build.
        const int64_t centre = int64_t(j) * height / (kFrameRows + 1);
        for (int64_t y = std::max<int64_t>(0, centre - 2);
             y <= std::min<int64_t>(height - 1, centre + 2); ++y)
            for (int64_t x = 0; x < width; ++x)
                for (int32_t c = 0; c < channels; ++c) {
                    const uint32_t value = pattern(x, y, c) & mask;
                    uint8_t* at = frame.planes[size_t(planar ? c : 0)].data() + y * line +
                                  x * pixel + (planar ? 0 : c * bytes);
                    if (bytes == 2) {
                        const auto sample = uint16_t(value);
                        // Copied bytewise in the machine's own byte order, which needs no
                        // alignment of the target address.
                        std::memcpy(at, &sample, 2);
                    } else {
                        *at = uint8_t(value);
                    }
                }
    }
    return frame;
}

// The three channels share one gradation but have different density ranges, so exchanged channels
// would show. The limits are exact in binary, which makes them whole numbers when multiplied by
// 1000.
NegativeCorrection SamplingParameters(bool gammaMode, float gradation) {
    NegativeCorrection sampling{};
    sampling.flags = gammaMode ? kGradationIsGamma : 0;
    const float dmin[3] = {0.25f, 0.5f, 0.125f}, dmax[3] = {2.5f, 3.0f, 2.25f};
    for (int32_t c = 0; c < 3; ++c) {
        sampling.gradation[c] = gradation;
        sampling.presetDensityMin[c] = dmin[c];
        sampling.presetDensityMax[c] = dmax[c];
    }
    return sampling;
}

// The reference: point (i, j) at (i W / 32, j H / 17), the 3 x 3 mean once both are at least 3,
// the density of mean x 255 / full scale, x 1000 truncated.
int16_t ReferenceDensity(const NegativeCorrection& sampling, int32_t width, int32_t height,
                         int32_t bits, Pattern pattern, int32_t c, int32_t i, int32_t j) {
    // Integer division places the points: in the 64 x 40 image the first is at 64 / 32 = 2 and 40
    // / 17 = 2, the second at 4 and 4.
    const int64_t x = int64_t(i) * width / 32, y = int64_t(j) * height / 17;
    const uint32_t mask = (1u << bits) - 1;
    uint64_t value = pattern(x, y, c) & mask;
    // A point nearer than 3 to the left or the top edge takes its single pixel. Both coordinates
    // must reach 3, so the whole first column and the whole first row can be single samples.
    if (x >= 3 && y >= 3) {
        uint64_t sum = 0;
        for (int64_t dy = -1; dy <= 1; ++dy)
            for (int64_t dx = -1; dx <= 1; ++dx)
                sum += pattern(x + dx, y + dy, c) & mask;
        // The mean is cut to a whole number before the curve is applied; keeping the fraction
        // would give other densities.
        value = sum / 9;
    }
    // The gradation goes into one of the last two arguments of the curve, depending on the mode,
    // and the other is held at 1.
    const bool gamma = (sampling.flags & kGradationIsGamma) != 0;
    const double d =
        DensityFromValue(double(value) * 255.0 / double(mask), sampling.presetDensityMin[c],
                         sampling.presetDensityMax[c], gamma ? 1.0 : sampling.gradation[c],
                         gamma ? sampling.gradation[c] : 1.0);
    // The density passes through float before it is scaled. The test compares for equality, and
    // without that rounding the truncation could land one unit away.
    return int16_t(std::trunc(double(float(d)) * 1000.0));
}

// One frame layout with its parameters. The pattern is kept here because both the image and the
// reference values are made from it.
struct GridCase {
    const char* name;
    int32_t width, height, bits;
    uint32_t space;
    bool planar;
    int32_t padding;
    Pattern pattern;
    NegativeCorrection sampling;
};
// GoogleTest prints a case by its name; its fallback prints the bytes, padding never written.
void PrintTo(const GridCase& c, std::ostream* os) {
    *os << c.name;
}

class FrameGridTest : public testing::TestWithParam<GridCase> {};

TEST_P(FrameGridTest, PointsAreBoxMeansThroughTheCurve) {
    const GridCase& test = GetParam();
    Frame frame = MakeFrame(test.width, test.height, test.bits, test.space, test.planar,
                            test.padding, test.pattern);
    const int32_t channels = test.space == color_space::kRGB ? 3 : 1;
    // Prefilled with -1 so that a profile the sampling does not touch can be recognised, which the
    // Gray case relies on.
    std::vector<std::vector<int16_t>> out(3, std::vector<int16_t>(kFrameColumns * kFrameRows, -1));
    auto context = test::MakeBareContext();
    ASSERT_TRUE(RunInFrame(context.get(), [&] {
        SampleFrameDensities(test.sampling, frame.image, out[0].data(), out[1].data(),
                             out[2].data(), context.get());
    }));
    for (int32_t c = 0; c < 3; ++c) {
        for (int32_t i = 1; i <= kFrameColumns; ++i) {
            for (int32_t j = 1; j <= kFrameRows; ++j) {
                // The points are stored column by column, 16 rows each: column 2, row 1 is at
                // index 16, and the last point is at 16 x 30 + 15 = 495.
                const int16_t got = out[size_t(c)][size_t(16 * (i - 1) + (j - 1))];
                if (c >= channels) {
                    ASSERT_EQ(got, -1) << "a Gray frame writes only its first profile";
                    continue;
                }
                // Stops at the first mismatch, as a wrong position or stride would otherwise
                // report up to 1488 points.
                ASSERT_EQ(got, ReferenceDensity(test.sampling, test.width, test.height, test.bits,
                                                test.pattern, c, i, j))
                    << "channel " << c << " column " << i << " row " << j;
            }
        }
    }
}

// The layouts cover 8, 12 and 16 bits, interleaved and planar, with and without padding. 33 x 18
// is one more each way than the sizes refused further down: its last point is at x = 31, y = 16,
// whose box ends on the last column and row.
INSTANTIATE_TEST_SUITE_P(
    Layouts, FrameGridTest,
    testing::Values(
        // x = 100 .. 3100, y = 128 .. 2048; a density step of ~9 per pixel tells positions apart.
        GridCase{"scan16Rgb", 3200, 2176, 16, color_space::kRGB, false, 0, CoordinatePattern,
                 [] {
                     NegativeCorrection s = SamplingParameters(false, 1000.0f);
                     // The range of 30 is far wider than the other cases use, to make neighbouring
                     // pixels distinguishable. Scaled by 1000 it reaches 30000, still inside the
                     // 16-bit result.
                     for (int32_t c = 0; c < 3; ++c) {
                         s.presetDensityMin[c] = 0;
                         s.presetDensityMax[c] = 30;
                     }
                     return s;
                 }()},
        // The first column and row are single samples (x = y = 2).
        GridCase{"small8Gray", 64, 40, 8, color_space::kGray, false, 3, CheckerPattern,
                 SamplingParameters(false, 0.8f)},
        GridCase{"smallest8RgbGamma", 33, 18, 8, color_space::kRGB, false, 1, CheckerPattern,
                 SamplingParameters(true, 0.45f)},
        GridCase{"planar12Rgb", 40, 20, 12, color_space::kRGB, true, 2, CheckerPattern,
                 SamplingParameters(false, 1.3f)}),
    [](const testing::TestParamInfo<GridCase>& info) { return info.param.name; });

// A sample of 0 gives dmax and a full-scale one dmin, whatever the gradation shapes between.
TEST(FrameSampling, CurveEndsAreTheDensityRange) {
    auto context = test::MakeBareContext();
    for (bool gammaMode : {false, true}) {
        for (int32_t bits : {8, 16}) {
            for (bool full : {false, true}) {
                SCOPED_TRACE(testing::Message() << gammaMode << " " << bits << " " << full);
                const NegativeCorrection sampling = SamplingParameters(gammaMode, 0.6f);
                // The two lambdas have different types, so each is converted to Pattern for the
                // conditional to compile. The full value of 0xffff is masked to the depth in
                // MakeFrame and becomes 255 at 8 bits.
                const Pattern fill =
                    full ? Pattern([](int64_t, int64_t, int32_t) { return 0xffffu; })
                         : Pattern([](int64_t, int64_t, int32_t) { return 0u; });
                Frame frame = MakeFrame(40, 20, bits, color_space::kRGB, false, 0, fill);
                std::vector<std::vector<int16_t>> out(3, std::vector<int16_t>(496));
                ASSERT_TRUE(RunInFrame(context.get(), [&] {
                    SampleFrameDensities(sampling, frame.image, out[0].data(), out[1].data(),
                                         out[2].data(), context.get());
                }));
                for (int32_t c = 0; c < 3; ++c) {
                    const float end =
                        full ? sampling.presetDensityMin[c] : sampling.presetDensityMax[c];
                    // The 31 x 16 points must all equal the limit. Channel 1, for example, gives
                    // 500 for full samples and 3000 for empty ones, in both modes and at both
                    // depths.
                    EXPECT_EQ(out[size_t(c)], std::vector<int16_t>(496, int16_t(end * 1000)));
                }
            }
        }
    }
}

// Frames the sampling cannot read are refused before anything is written.
struct RefusalCase {
    // One way to make a valid frame or its parameters unreadable. The function changes the good
    // input in place, so a row states only what is wrong with it.
    const char* name;
    void (*spoil)(Frame& frame, NegativeCorrection& sampling);
};

class FrameRefusalTest : public testing::TestWithParam<RefusalCase> {};

TEST_P(FrameRefusalTest, RefusedWithBadArgument) {
    // The starting point is itself readable: 40 x 20 pixels of 6 bytes in lines of 240, with
    // channel offsets 0, 2 and 4. A refusal therefore comes from the change made below.
    Frame frame = MakeFrame(40, 20, 16, color_space::kRGB, false, 0, CheckerPattern);
    NegativeCorrection sampling = SamplingParameters(false, 1.0f);
    GetParam().spoil(frame, sampling);
    // The value 5 marks untouched output; the check at the end shows that all tests of the input
    // come before the first write.
    std::vector<int16_t> out1(496, 5), out2(496, 5), out3(496, 5);
    auto context = test::MakeBareContext();
    EXPECT_FALSE(RunInFrame(context.get(), [&] {
        SampleFrameDensities(sampling, frame.image, out1.data(), out2.data(), out3.data(),
                             context.get());
    }));
    EXPECT_EQ(ContextErrorCode(context.get()), kKroErrorBadArgument);
    for (const auto* out : {&out1, &out2, &out3})
        EXPECT_EQ(*out, std::vector<int16_t>(496, 5));
}

// Several rows sit right at a limit. Width 32 and height 17 leave no room beyond the grid's
// divisions, an offset of 6 is the first byte after a 6-byte pixel, and lines of 238 bytes are one
// sample too short for 40 pixels. A stride of 7 would put two-byte samples at odd addresses. The
// NaN row needs care, since ordinary comparisons with NaN are false.
INSTANTIATE_TEST_SUITE_P(
    Frames, FrameRefusalTest,
    testing::Values(
        RefusalCase{"narrow", [](Frame& f, NegativeCorrection&) { f.image.fullWidth = 32; }},
        RefusalCase{"low", [](Frame& f, NegativeCorrection&) { f.image.fullHeight = 17; }},
        RefusalCase{"cmyk",
                    [](Frame& f, NegativeCorrection&) { f.image.colorSpace = color_space::kCMYK; }},
        RefusalCase{"zeroGain", [](Frame&, NegativeCorrection& s) { s.gradation[1] = 0; }},
        RefusalCase{"negativeGamma",
                    [](Frame&, NegativeCorrection& s) {
                        // The mode is switched too, so that the negative number is read as a
                        // gamma; without the flag it would be a second case of a bad gain.
                        s.flags = kGradationIsGamma;
                        s.gradation[2] = -1;
                    }},
        RefusalCase{"nanDensity",
                    [](Frame&, NegativeCorrection& s) { s.presetDensityMax[0] = NAN; }},
        RefusalCase{"noData",
                    [](Frame& f, NegativeCorrection&) { f.image.channel[0].data = nullptr; }},
        RefusalCase{"noBits", [](Frame& f, NegativeCorrection&) { f.image.channel[0].bits = 0; }},
        RefusalCase{"tooManyBits",
                    [](Frame& f, NegativeCorrection&) { f.image.channel[0].bits = 17; }},
        RefusalCase{"oddWideStride",
                    [](Frame& f, NegativeCorrection&) { f.image.channel[0].pixelStride = 7; }},
        RefusalCase{"offsetPastPixel",
                    [](Frame& f, NegativeCorrection&) { f.image.channelOffset[2] = 6; }},
        RefusalCase{"shortLines",
                    [](Frame& f, NegativeCorrection&) { f.image.channel[0].lineStride -= 2; }},
        RefusalCase{"oneChannelRgb",
                    [](Frame& f, NegativeCorrection&) { f.image.channelCount = 1; }}),
    [](const testing::TestParamInfo<RefusalCase>& info) { return info.param.name; });

// A missing third output is refused for RGB before the first two are filled, so the caller does
// not get a partial result.
TEST(FrameSampling, RgbNeedsAllThreeProfiles) {
    Frame frame = MakeFrame(40, 20, 8, color_space::kRGB, false, 0, CheckerPattern);
    std::vector<int16_t> out1(496, 5), out2(496, 5);
    auto context = test::MakeBareContext();
    EXPECT_FALSE(RunInFrame(context.get(), [&] {
        SampleFrameDensities(SamplingParameters(false, 1.0f), frame.image, out1.data(), out2.data(),
                             nullptr, context.get());
    }));
    EXPECT_EQ(out1, std::vector<int16_t>(496, 5));
}

TEST(FrameSampling, BoxMeansTruncateAndStepByStrides) {
    // A 4 x 3 image of 8-bit samples two bytes apart, lines 10 bytes apart.
    std::vector<uint8_t> bytes(30, 0);
    // The first box adds up to 54, whose mean is exactly 6. The second takes in the 200 and adds
    // up to 251, where 27.9 has to become 27. The unused bytes between samples are 0, so a wrong
    // stride would lower the sums.
    const uint8_t values[3][4] = {{1, 2, 3, 4}, {5, 6, 7, 8}, {9, 10, 11, 200}};
    for (int32_t y = 0; y < 3; ++y)
        for (int32_t x = 0; x < 4; ++x)
            bytes[size_t(y * 10 + x * 2)] = values[y][x];
    EXPECT_EQ(BoxMean8(&bytes[12], 2, 10, 3, 3), (1 + 2 + 3 + 5 + 6 + 7 + 9 + 10 + 11) / 9u);
    EXPECT_EQ(BoxMean8(&bytes[14], 2, 10, 3, 3), (2 + 3 + 4 + 6 + 7 + 8 + 10 + 11 + 200) / 9u);
    EXPECT_EQ(BoxMean8(&bytes[12], 2, 10, 1, 1), 6u);
    // A box of even size reaches back, to the left and up: from the last of four samples it takes
    // in all four. Their sum of 262139 exceeds 16 bits, and the mean of 65534.75 is cut to 65534.
    std::vector<uint16_t> wide = {65535, 65535, 65535, 65534};
    EXPECT_EQ(BoxMean16(reinterpret_cast<const uint8_t*>(&wide[3]), 2, 4, 2, 2), 65534u);
}

TEST(FrameSampling, SampleMeanTruncatesTowardZero) {
    const struct {
        // The sums sit beside whole means of 496 values. -495 has to give 0 where rounding down
        // would give -1, and 495 over 300 x 496 must still give 300.
        int32_t sum;
        int32_t mean;
    } cases[] = {{-1000, -2}, {1000, 2}, {-495, 0}, {496 * 300 + 495, 300}};
    for (const auto& test : cases) {
        std::vector<int16_t> values(496, 0);
        int32_t left = test.sum;
        for (int16_t& v : values) {
            // Spreads the sum over the values in portions of limited size. The upper limit must be
            // 301: with 300 the largest sum would leave 495 undistributed, while with 301 it takes
            // 495 full portions and one of 300.
            const int32_t take = std::clamp(left, -300, 301);
            v = int16_t(take);
            left -= take;
        }
        // Guards the setup, so a sum too large for the portions is not mistaken for a wrong mean.
        ASSERT_EQ(left, 0);
        EXPECT_EQ(ComputeSampleMean(values.data(), 496), test.mean) << test.sum;
    }
    // An empty set gives 0, without a division by the count or a read through the pointer.
    EXPECT_EQ(ComputeSampleMean(nullptr, 0), 0);
}

} // namespace
} // namespace kro
