// The adaptive average against a plain loop over the mirrored window (no histogram), with the
// streaming checks and its edge cases.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "kro311/filters/filter_kinds.h"
#include "tests/filters/filter_streaming.h"
#include "tests/objects/library_fixture.h"

namespace kro {
namespace {

using test::Raster;

// Checks an adaptive averaging filter by recomputing every pixel with plain loops and demanding
// exact equality. A table row is turned into a filter object by Make and into the expected image
// by Reference, so both sides work from the same parameters. The first test runs the table over
// channel counts and bit depths and repeats each image through the streaming check. The second
// covers zero distance, subtractive data and an inner box that does not fit, driving prepare,
// apply and release directly.
struct AverageCase {
    const char* name;
    int32_t width, height, boxWidth, boxHeight;
    float strength;
    float sigma[3];
    float cutOff[2];
};

// Box sizes of 0 mean no inner box, and a cut-off pair of 1, 1 puts the midpoint at the maximum,
// so additive data is smoothed everywhere. The wide row gives distances 3000, 1000 and 20, which
// at 8 bits clamp to the full range for the first two channels.
const AverageCase kAverageCases[] = {
    {"5x5", 5, 5, 0, 0, 1.0f, {10, 20, 30}, {1, 1}},
    {"4x6 box 3x3", 4, 6, 3, 3, 2.0f, {7, 3, 12}, {1, 1}},
    {"7x3 box 2x2 cut", 7, 3, 2, 2, 1.5f, {40, 5, 9}, {0.2f, 0.6f}},
    {"6x4 wide", 6, 4, 0, 0, 10.0f, {300, 100, 2}, {0.5f, 0.9f}},
};

// Sigma and cut-off go in as a count followed by an array, always three and two entries, so one
// object serves images of one or three channels.
int32_t Make(KROInstance& kro, kroobject* f, const AverageCase& c) {
    float sigma[3] = {c.sigma[0], c.sigma[1], c.sigma[2]};
    float cut[2] = {c.cutOff[0], c.cutOff[1]};
    return kro311::Create(kro, kFilterTypeId, f, kFilterTypeKey, kKroFilterAdaptiveAverage,
                          kFilterWidthKey, c.width, kFilterHeightKey, c.height,
                          kFilterAverageWidthKey, c.boxWidth, kFilterAverageHeightKey, c.boxHeight,
                          kFilterStrengthKey, double(c.strength), kFilterSigmaKey, 3, sigma,
                          kFilterAdaptCutOffKey, 2, cut);
}

// The mean to nearest, ties to even (the default rounding of nearbyint).
int32_t NearestMean(int64_t sum, int64_t count) {
    // A sum of 5 over 2 gives 2 and 7 over 2 gives 4, so the reference must not use round, which
    // would give 3 for the first.
    return int32_t(std::nearbyint(double(sum) / double(count)));
}

// Starts from a copy of the input, so columns closer to the side than half the window keep their
// original values.
Raster Reference(const Raster& in, const AverageCase& k, bool subtractive) {
    const int32_t max = in.Maximum(), w = k.width, h = k.height;
    const bool boxed = k.boxWidth >= 2 && k.boxHeight >= 2;
    int32_t d[3], t[2];
    for (int i = 0; i < 3; ++i)
        d[i] = int32_t(k.sigma[i] * k.strength + 0.5f);
    // Truncation matters here: 0.5 at 8 bits is 127.5 and becomes 127, which subtractive data
    // mirrors to 128.
    for (int i = 0; i < 2; ++i) {
        t[i] = std::clamp(int32_t(k.cutOff[i] * float(max)), 0, max);
        if (subtractive) t[i] = max - t[i];
    }
    const int32_t midpoint = (t[0] + t[1]) / 2;
    // Above 8 bits, values are compared in coarser steps, chosen by the smallest distance among
    // the channels present. At 12 bits, distances 14, 6 and 24 give a shift of 2 for one channel
    // (14, 7, 3) but 1 for three (6, 3).
    int32_t r = in.bits, smallest = *std::min_element(d, d + in.channels);
    if (in.bits > 8)
        for (; smallest > 3; smallest /= 2)
            --r;
    const int32_t shift = in.bits - r;
    Raster out = in;
    for (int32_t y = 0; y < in.height; ++y)
        for (int32_t x = w / 2; x < in.width - w / 2; ++x)
            for (int32_t c = 0; c < in.channels; ++c) {
                int32_t m = in.At(x, y, c);
                if (boxed) {
                    // For a window 6 high and a box 3 high this is 2 - 1 = 1, so the box covers
                    // lines y - 2 to y, not a span centred on y.
                    const int32_t top = (h - 1) / 2 - (k.boxHeight - 1) / 2;
                    int64_t sum = 0;
                    for (int32_t i = 0; i < k.boxHeight; ++i)
                        for (int32_t s = -(k.boxWidth / 2); s <= (k.boxWidth - 1) / 2; ++s)
                            sum += in.At(test::MirrorColumn(x + s, in.width),
                                         test::WindowRow(y - h / 2 + top + i, h, in.height), c);
                    m = NearestMean(sum, k.boxWidth * k.boxHeight);
                }
                // Clamp before shifting: a negative bound would otherwise fall outside the range
                // of the samples.
                const int32_t low = std::clamp(m - d[c], 0, max) >> shift;
                const int32_t high = std::clamp(m + d[c], 0, max) >> shift;
                int64_t count = 0, sum = 0;
                for (int32_t i = 0; i < h; ++i)
                    for (int32_t s = 0; s < w; ++s) {
                        const int32_t v =
                            in.At(x - w / 2 + s, test::WindowRow(y - h / 2 + i, h, in.height), c);
                        // The band is tested on shifted values, but the full-precision sample is
                        // summed.
                        if ((v >> shift) >= low && (v >> shift) <= high) ++count, sum += v;
                    }
                const bool smoothing = subtractive ? m > midpoint : m <= midpoint;
                // The count can be 0 only with a box, whose mean may fall where the window has no
                // sample; the mean itself is then the result. Without a box the centre pixel
                // always counts.
                out.At(x, y, c) = uint16_t(count != 0 && smoothing ? NearestMean(sum, count) : m);
            }
    return out;
}

using AdaptiveAverageTest = test::LibraryTest;

TEST_F(AdaptiveAverageTest, MatchesAPlainLoopAndStreams) {
    for (const AverageCase& k : kAverageCases) {
        // One object per row is reused for all channel counts and depths, so nothing may stay
        // behind from the previous image.
        test::Handle filter(kro_.get());
        ASSERT_EQ(Make(*kro_, &filter.object, k), 0) << k.name;
        for (const int32_t channels : {1, 3})
            for (const int32_t bits : {8, 12, 16}) {
                const std::string label = std::string(k.name) + " channels " +
                                          std::to_string(channels) + " bits " +
                                          std::to_string(bits);
                const Raster in = test::RandomRaster(19, 12, channels, bits, uint32_t(bits));
                EXPECT_TRUE(test::RunFilterInBlocks(*kro_, &filter.object, in, {4}, label) ==
                            Reference(in, k, false))
                    << label;
                test::ExpectStreamingEquivalent(*kro_, &filter.object, in, label);
            }
        // The mean of equal samples is that sample, so the result must equal the input on either
        // side of the midpoint.
        const Raster flat = test::ConstantRaster(15, 9, 3, 16, 40000);
        EXPECT_TRUE(test::RunFilterInBlocks(*kro_, &filter.object, flat, {2, true}, k.name) ==
                    flat);
    }
}

TEST_F(AdaptiveAverageTest, EdgeCases) {
    // A distance of 0 and no inner box gives the image back.
    test::Handle still(kro_.get());
    ASSERT_EQ(Make(*kro_, &still.object, {"zero", 5, 5, 0, 0, 0.0f, {0, 0, 0}, {1, 1}}), 0);
    const Raster in = test::RandomRaster(17, 9, 1, 8, 2);
    EXPECT_TRUE(test::RunFilterInBlocks(*kro_, &still.object, in, {3}, "zero") == in);

    // Subtractive data smooths where the value lies above the midpoint.
    const AverageCase k{"ink", 5, 5, 0, 0, 1.0f, {60, 60, 60}, {0.5f, 0.5f}};
    test::Handle ink(kro_.get());
    ASSERT_EQ(Make(*kro_, &ink.object, k), 0);
    Raster image = test::RandomRaster(17, 9, 1, 8, 4);
    ImageBufferDescriptor whole = test::DescribeLines(image, 9, nullptr);
    // Only this descriptor, the one used to prepare, has the flag set here.
    whole.subtractive = 1;
    ASSERT_EQ(PrepareFilter(&ink.object, &whole), 0);
    EXPECT_EQ(FilterRecordOf(&ink.object)->polarity, 1);
    EXPECT_EQ(FilterRecordOf(&ink.object)->window.midpoint, 255 - 127);
    // The target has room for 11 lines, two more than the image, so the height of 9 checked below
    // is the count the filter reports.
    test::GuardedLines lines(17, 9, 1, 8), out(17, 11, 1, 8);
    lines.Put(image, 0, 9);
    ImageBufferDescriptor source = test::DescribeLines(image, 9, &lines);
    ImageBufferDescriptor target = test::DescribeLines(image, 11, &out);
    ASSERT_EQ(ApplyFilter(&ink.object, &source, &target), 0);
    ASSERT_EQ(target.regionHeight, 9);
    Raster got = image;
    out.Take(9, &got, 0);
    EXPECT_TRUE(got == Reference(image, k, true));
    // Guards the check above: if both polarities gave the same image, a filter that ignored the
    // flag would pass.
    EXPECT_FALSE(got == Reference(image, k, false));
    EXPECT_EQ(ReleaseFilter(&ink.object), 0);

    // An inner box taller than the window is refused.
    test::Handle tall(kro_.get());
    // Creation still returns 0; the sizes are rejected only when the filter is prepared.
    ASSERT_EQ(Make(*kro_, &tall.object, {"tall", 3, 3, 3, 5, 1.0f, {1, 1, 1}, {1, 1}}), 0);
    EXPECT_EQ(PrepareFilter(&tall.object, &whole), -1);
}

} // namespace
} // namespace kro
