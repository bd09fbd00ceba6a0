// The unsharp-mask and descreen filter (kind 14): its coefficient set-up, its tables, and the
// filter run block by block.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>

#include "kro311/core/image/color_space.h"
#include "kro311/filters/filter.h"
#include "kro311/filters/filter_kinds.h"
#include "kro311/filters/sharpen/usm_coefficients.h"
#include "kro311/filters/sharpen/usm_descreen.h"
#include "tests/filters/filter_streaming.h"
#include "tests/objects/library_fixture.h"

namespace kro {
namespace {

using UsmDescreenTest = test::LibraryTest;
using FilterStreaming = test::LibraryTest;
using test::Raster;

// One set of settings feeds both the real filter, through MakeUsmDescreen, and the direct
// calculation, through ParametersOf. A noise of -1 means that the level is derived from the
// resolution, and a ruling of 0 that no screen is named.
struct UsmKeys {
    int32_t width = 5;
    double strength = 2.0;
    int32_t component = 4;
    int32_t smoothing = 80;
    int32_t noise = -1;
    int32_t keepRatios = 0;
    int32_t ruling = 0;
    int32_t resolution = 300;
};

int32_t MakeUsmDescreen(KROInstance& kro, kroobject* filter, const UsmKeys& k) {
    // Sets the same eight values that ParametersOf writes into a record. A setting added to one
    // must be added to the other, or PlainDescreenUsm would be compared with a filter set up
    // differently.
    return kro311::Create(kro, kFilterTypeId, filter, kFilterTypeKey, kKroFilterUsmDescreen,
                          kFilterWidthKey, k.width, kFilterStrengthKey, k.strength,
                          kFilterUsmComponentKey, k.component, 0xf1b0a1, k.smoothing, 0xf1c0a1,
                          k.noise, 0xf1d0a1, k.keepRatios, 0xf1e0a1, k.ruling, kFilterUsmValue5Key,
                          k.resolution);
}

FilterParameters ParametersOf(const UsmKeys& k) {
    // Fills the record without going through creation, so derived values are not worked out here;
    // PlainDescreenUsm calls DeriveFilterParameters for them. The strength is narrowed to float,
    // and the order of the four usmValues entries must be kept.
    FilterParameters p;
    p.width = k.width;
    p.strength = float(k.strength);
    p.usmComponent = k.component;
    p.usmValues[0] = k.smoothing;
    p.usmValues[1] = k.noise;
    p.usmValues[2] = k.keepRatios;
    p.usmValues[3] = k.ruling;
    p.usmValue5 = k.resolution;
    return p;
}

TEST(UsmCoefficients, DesignsPickedByRulingAndSmoothing) {
    // With a ruling, the design follows its ratio to the resolution: 150 / 600 = 0.25 picks
    // cut-off 25, and 150 / 400 = 0.375 picks 35. Without one, a width of 13 or 15 still leads to
    // a descreen design, and the smoothing then chooses which.
    struct Case {
        int32_t width, smoothing, ruling, resolution, expected, cutOff;
    } cases[] = {
        {0, 80, 150, 600, 17, 25}, {0, 80, 150, 400, 13, 35}, {13, 80, 0, 300, 17, 25},
        {13, 20, 0, 300, 11, 37},  {15, 0, 0, 300, 11, 40},   {0, 80, 100, 0, 15, 32},
    };
    for (const Case& c : cases) {
        UsmKeys k;
        k.width = c.width;
        k.smoothing = c.smoothing;
        k.ruling = c.ruling;
        k.resolution = c.resolution;
        const UsmSettings s = ResolveUsmSettings(ParametersOf(k), c.resolution, 3);
        EXPECT_TRUE(s.descreen);
        EXPECT_EQ(s.width, c.expected) << c.ruling << " " << c.resolution;
        ASSERT_NE(s.design, nullptr);
        EXPECT_EQ(s.design->cutOff, c.cutOff);
        // Component 4 was asked for, but descreening three channels treats each by itself, which
        // is mode 5. A single channel gets mode 2.
        EXPECT_EQ(s.mode, 5);
        EXPECT_EQ(ResolveUsmSettings(ParametersOf(k), c.resolution, 1).mode, 2);
    }
}

TEST(UsmCoefficients, WidthsSmoothingNoiseAndAmount) {
    UsmKeys k;
    // Width 0 lets the resolution choose, and 5 is the least it gives.
    k.width = 0;
    EXPECT_EQ(ResolveUsmSettings(ParametersOf(k), 3000, 3).width, 7);
    EXPECT_EQ(ResolveUsmSettings(ParametersOf(k), 1500, 3).width, 5);
    EXPECT_EQ(ResolveUsmSettings(ParametersOf(k), 600, 3).width, 5); // the smallest
    k.width = 3;
    const UsmSettings three = ResolveUsmSettings(ParametersOf(k), 300, 3);
    EXPECT_EQ(three.width, 5);
    EXPECT_EQ(three.kernelSmoothing, 0); // a 5-wide kernel without pre-smoothing
    // An even width goes up to the next odd one, so that the kernel has a centre sample.
    k.width = 8;
    EXPECT_EQ(ResolveUsmSettings(ParametersOf(k), 300, 3).width, 9);
    // A negative smoothing stands for the default of 80, whereas one above 100 is cut to 100.
    k.smoothing = -5;
    EXPECT_EQ(ResolveUsmSettings(ParametersOf(k), 300, 3).smoothing, 80);
    k.smoothing = 140;
    EXPECT_EQ(ResolveUsmSettings(ParametersOf(k), 300, 3).smoothing, 100);
    EXPECT_EQ(NoiseLevelForResolution(300), 80);
    EXPECT_EQ(NoiseLevelForResolution(150), 95);
    EXPECT_EQ(NoiseLevelForResolution(1200), 50);
    // The level for -1 must be the one that NoiseLevelForResolution gives for the same 1200.
    k.noise = -1;
    EXPECT_EQ(ResolveUsmSettings(ParametersOf(k), 1200, 3).noise, 50);
    // One- and two-channel images take the amount / 1.33.
    EXPECT_DOUBLE_EQ(ResolveUsmSettings(ParametersOf(k), 300, 1).amount, 2.0 / 1.33);
    EXPECT_DOUBLE_EQ(ResolveUsmSettings(ParametersOf(k), 300, 3).amount, 2.0);
}

// Smoothing 100 gives (333, 334, 333) / 1000, 0 none; with the amount 0 the kernel is the
// smoothing alone.
TEST(UsmCoefficients, SmoothingKernel) {
    const std::vector<double> smooth = UsmKernel(0.0, 100, 11, nullptr);
    ASSERT_EQ(smooth.size(), 11u);
    for (size_t i = 0; i < 11; ++i) {
        // The centre of an 11-wide kernel is index 5. It takes the odd thousandth, so that the
        // three weights add up to exactly 1 and flat ground keeps its level.
        const double expected = i == 4 || i == 6 ? 0.333 : i == 5 ? 0.334 : 0.0;
        EXPECT_NEAR(smooth[i], expected, 1e-12) << i;
    }
    const std::vector<double> none = UsmKernel(0.0, 0, 9, nullptr);
    for (size_t i = 0; i < 9; ++i)
        EXPECT_NEAR(none[i], i == 4 ? 1.0 : 0.0, 1e-12);
}

// For every width and smoothing: the square ring kernel summed along one axis is the
// one-dimensional kernel, and the integer weights sum to N exactly.
TEST(UsmCoefficients, RingWeightsReproduceTheKernelAndSumToN) {
    std::vector<std::vector<double>> kernels;
    for (const int32_t width : {5, 7, 9, 11})
        for (const int32_t pc : {0, 25, 49, 50, 75, 100})
            for (const double amount : {0.0, 1.0, 3.5})
                kernels.push_back(UsmKernel(amount, pc, width, nullptr));
    // The descreen designs bring their own widths and are added to the same list, so they must
    // satisfy the same two rules as the plain kernels.
    for (const DescreenDesign& design : kDescreenDesigns)
        for (const double amount : {0.0, 2.0})
            kernels.push_back(UsmKernel(amount, 80, design.width, &design));
    for (const std::vector<double>& k : kernels) {
        const auto K = int32_t(k.size()), h = K / 2;
        // The weights run from the outermost ring at index 0 to the centre at index h. The ring of
        // a sample is the larger of its two distances from the centre, which makes the rings
        // square.
        const std::vector<double> e = RingWeights(k);
        for (int32_t x = 0; x < K; ++x) {
            // The first column lies wholly in the outermost ring, so there K times that ring's
            // weight must equal the kernel's first factor.
            double column = 0.0;
            for (int32_t y = 0; y < K; ++y) {
                const int32_t ring = std::max(std::abs(x - h), std::abs(y - h));
                column += e[size_t(h - ring)];
            }
            EXPECT_NEAR(column, k[size_t(x)], 1e-12) << K << " column " << x;
        }
        // 256 and 1024 are the scales that PlainDescreenUsm shifts away again, by 8 bits in its
        // fast branch and by 10 in the other.
        for (const int32_t N : {256, 1024}) {
            double d[kUsmMaxWidth];
            int16_t q[kUsmMaxWidth];
            ScaleRingWeights(e, N, d, q);
            int64_t sum = q[h];
            // Ring r holds 8 x r samples, so for width 5 the count is 1 + 8 + 16 = 25. If the
            // rounded weights missed N even by one, flat areas could drift in brightness.
            for (int32_t r = 1; r <= h; ++r)
                sum += 8 * r * q[h - r];
            EXPECT_EQ(sum, N) << K;
        }
    }
}

TEST(UsmCoefficients, ProductMeanGainAndToneTables) {
    int32_t T[8192];
    // The largest factor gives 8191 x 200000 = 1638200000, which still fits a signed 32-bit entry.
    // The tolerance grows with the product, so small entries are held to about one unit and large
    // ones to a relative error.
    for (const double f : {0.3, -0.7, 13.5, 255.9, -1000.25, 200000.0}) {
        FillProductTable(f, T);
        for (int32_t i = 0; i < 8192; i += 7)
            EXPECT_LE(std::fabs(T[i] - i * f), 1.0 + std::fabs(i * f) * 1e-5) << f << " " << i;
    }
    uint16_t M[16384];
    for (const int32_t K : {5, 7, 9, 11, 13, 15, 17}) {
        // The shift is the largest whose power of two stays below n: 4 for 25 samples, 8 for 289.
        // As n is at most twice that power, the highest index is at most 2 x 8191 = 16382 and fits
        // the 16384 entries.
        const int32_t shift = FillMeanTable(K, M), n = K * K;
        EXPECT_GE(int64_t{2} << shift, n);
        EXPECT_LT(int64_t{1} << shift, n);
        // Every box sum of 13-bit samples: within rounding of its mean.
        for (int64_t S = 0; S <= int64_t(n) * 8191; S += 1 + S % 5) {
            const double mean = double(S) / n;
            // Sums that differ only in the bits shifted out share an entry, so the tolerance
            // includes the width of such a group divided by n. The first sum of a group is held to
            // a closer limit of 1 below.
            EXPECT_LE(std::fabs(M[S >> shift] - mean), 0.5 + double(int64_t{1} << shift) / n + 0.5)
                << K;
            if (S % (int64_t{1} << shift) == 0) {
                ASSERT_LE(std::fabs(M[S >> shift] - mean), 1.0) << K << " " << S;
            }
        }
    }
    uint16_t G[8192];
    // Gains are fractions of 32767. At deviation 0 the gain is 60 % of that, or 19660, and from
    // 150 on it is full.
    FillGainTable(0, 60, 150, G); // no fall-off
    EXPECT_EQ(G[0], 32767 * 60 / 100);
    EXPECT_TRUE(std::all_of(G + 150, G + 8192, [](uint16_t g) { return g == 32767; }));
    FillGainTable(80, 60, 150, G);
    // 18 % of 32767 is 5898, so strong deviations are now damped instead of getting the full gain.
    EXPECT_EQ(G[8191], 32767 * (50 - 32) / 100); // the end level reaches the last entry
    // Five evenly spaced percentages cover the 8192 tones, so the middle one, 50 %, falls on entry
    // 4096.
    const int32_t ramp[5] = {0, 25, 50, 75, 100};
    uint16_t tone[8192];
    FillToneTable(ramp, false, tone);
    EXPECT_EQ(tone[0], 0);
    EXPECT_GE(tone[8191], 32700);
    EXPECT_EQ(tone[4096], 32767 / 2);
    FillToneTable(ramp, true, tone); // the darkest tone is then the highest value
    EXPECT_EQ(tone[8191], 0);
    EXPECT_GE(tone[0], 32700);
}

TEST(UsmSamples, ZeroAndFullScaleSurviveEveryDepth) {
    for (int32_t bits = 8; bits <= 16; ++bits) {
        // Up to 13 bits a value must come back exactly. Above that several values share one 13-bit
        // sample, eight of them at 16 bits, so only the two ends are required to survive.
        const int32_t full = (1 << bits) - 1;
        EXPECT_EQ(PackUsmSample(UnpackUsmSample(0, bits), bits), 0) << bits;
        EXPECT_EQ(PackUsmSample(UnpackUsmSample(full, bits), bits), full) << bits;
        if (bits <= 13) {
            for (int32_t v = 0; v <= full; v += 1 + v % 3)
                ASSERT_EQ(PackUsmSample(UnpackUsmSample(v, bits), bits), v) << bits;
        }
    }
    // Eight-bit samples are multiplied by 32, which puts white at 8160 and not at 8191. At 16 bits
    // 65535 becomes 8191, and multiplying that back by 8 would give only 65528, so packing has to
    // restore full scale itself.
    EXPECT_EQ(UnpackUsmSample(255, 8), 8160);
    EXPECT_EQ(UnpackUsmSample(65535, 16), 8191);
}

// Prepares on the whole image and runs it in one block plus flushing calls.
Raster RunOneBlockFlushed(kroobject* filter, const Raster& input, uint32_t colorSpace,
                          int32_t* status) {
    // Only the descriptor used for preparing carries the colour space; those of the single calls
    // are built without it.
    ImageBufferDescriptor whole = test::DescribeLines(input, input.height, nullptr);
    whole.colorSpace = colorSpace;
    Raster output = test::MakeRaster(input.width, input.height, input.channels, input.bits);
    *status = PrepareFilter(filter, &whole);
    // After a refused prepare the caller gets the status and an output that the filter never
    // wrote, so the status has to be checked first.
    if (*status != 0) return output;
    test::GuardedLines in(input.width, input.height, input.channels, input.bits);
    in.Put(input, 0, input.height);
    int32_t got = 0;
    // The first call hands over all rows and the later ones none, which makes the filter give out
    // the rows it held back. The limit of 40 ends the loop if rows stop coming, and the count
    // check after it then fails.
    for (int32_t call = 0; call < 40 && got < input.height; ++call) {
        test::GuardedLines out(input.width, input.height + 9, input.channels, input.bits);
        ImageBufferDescriptor source =
            test::DescribeLines(input, call == 0 ? input.height : 0, &in);
        // The block has nine rows to spare, since the filter refuses an output that cannot hold
        // the rows it makes. On return regionHeight tells how many were written, and they are
        // stored from row got on.
        ImageBufferDescriptor target = test::DescribeLines(input, input.height + 9, &out);
        EXPECT_EQ(ApplyFilter(filter, &source, &target), 0);
        out.Take(target.regionHeight, &output, got);
        got += target.regionHeight;
    }
    EXPECT_EQ(got, input.height);
    EXPECT_EQ(ReleaseFilter(filter), 0);
    return output;
}

TEST_F(UsmDescreenTest, LoneSpotIsLeftAndEdgeIsSharpened) {
    for (const int32_t width : {5, 9, 11}) {
        test::Handle filter(kro_.get());
        UsmKeys k;
        k.width = width;
        ASSERT_EQ(MakeUsmDescreen(*kro_, &filter.object, k), 0);
        Raster spot = test::ConstantRaster(31, 31, 1, 8, 100);
        // By the direct rules at width 5, the spot lifts the window mean by 4 levels, to 104. The
        // corners then deviate by 4 and the spot by 96, far beyond the cut at about 12, so its
        // correction becomes 0.
        spot.At(15, 15, 0) = 200;
        int32_t status = 0;
        const Raster spotOut = RunOneBlockFlushed(&filter.object, spot, 0, &status);
        ASSERT_EQ(status, 0);
        EXPECT_EQ(spotOut.At(15, 15, 0), 200) << width;
        Raster edge = test::MakeRaster(31, 31, 1, 8);
        for (int32_t y = 0; y < 31; ++y)
            for (int32_t x = 0; x < 31; ++x)
                edge.At(x, y, 0) = x < 15 ? 80 : 160;
        const Raster edgeOut = RunOneBlockFlushed(&filter.object, edge, 0, &status);
        // Sharpening must overshoot on both sides of the step: darker than 80 before it and
        // lighter than 160 after it.
        int32_t lowest = 255, highest = 0;
        for (int32_t x = 0; x < 31; ++x) {
            lowest = std::min<int32_t>(lowest, edgeOut.At(x, 15, 0));
            highest = std::max<int32_t>(highest, edgeOut.At(x, 15, 0));
        }
        EXPECT_LT(lowest, 80) << width;
        EXPECT_GT(highest, 160) << width;
        // Columns 2 and 28 are further from the step than the largest half width, 5, so their
        // windows see one level only.
        EXPECT_EQ(edgeOut.At(2, 15, 0), 80) << width; // flat ground stays
        EXPECT_EQ(edgeOut.At(28, 15, 0), 160) << width;
    }
}

// Channel mode 5 runs the texture test in the middle columns only (never tone weighting): a
// lone spot there is left, one within the first h columns is sharpened; the other channels
// stay.
TEST_F(UsmDescreenTest, ModeFiveTestsTextureInTheMiddleOnly) {
    test::Handle filter(kro_.get());
    UsmKeys k;
    // With the default width of 5, h is 2, so column 1 lies in the left border and column 10 in
    // the middle. The spots are nine columns apart, and neither falls into the other's window.
    k.component = 5;
    ASSERT_EQ(MakeUsmDescreen(*kro_, &filter.object, k), 0);
    Raster spot = test::ConstantRaster(21, 21, 3, 8, 100);
    spot.At(10, 10, 1) = 150;
    spot.At(1, 10, 1) = 150;
    int32_t status = 0;
    const Raster out = RunOneBlockFlushed(&filter.object, spot, 0, &status);
    ASSERT_EQ(status, 0);
    EXPECT_EQ(out.At(10, 10, 1), 150);
    EXPECT_NE(out.At(1, 10, 1), 150);
    // Channels 0 and 2 are flat and are corrected from their own samples, so the spots in channel
    // 1 must not reach them.
    EXPECT_EQ(out.At(10, 10, 0), 100);
    EXPECT_EQ(out.At(1, 10, 2), 100);
}

TEST_F(UsmDescreenTest, LabSharpensOnlyLightnessAndFullScaleSurvives) {
    test::Handle filter(kro_.get());
    ASSERT_EQ(MakeUsmDescreen(*kro_, &filter.object, UsmKeys{}), 0);
    // All three channels have a step at column 12, 70 to 200 in the second and 80 to 220 in the
    // third. Unchanged values there thus show that the filter left these channels out, not that
    // there was nothing to sharpen.
    Raster edge = test::MakeRaster(25, 19, 3, 8);
    for (int32_t y = 0; y < 19; ++y)
        for (int32_t x = 0; x < 25; ++x)
            for (int32_t c = 0; c < 3; ++c)
                edge.At(x, y, c) = uint16_t(x < 12 ? 60 + 10 * c : 180 + 20 * c);
    int32_t status = 0;
    const Raster lab = RunOneBlockFlushed(&filter.object, edge, color_space::kLab, &status);
    ASSERT_EQ(status, 0);
    int32_t changedL = 0;
    for (int32_t y = 0; y < 19; ++y)
        for (int32_t x = 0; x < 25; ++x) {
            changedL += lab.At(x, y, 0) != edge.At(x, y, 0);
            EXPECT_EQ(lab.At(x, y, 1), edge.At(x, y, 1));
            EXPECT_EQ(lab.At(x, y, 2), edge.At(x, y, 2));
        }
    EXPECT_GT(changedL, 0);
    // The same image as RGB must also change in the second channel. Column 12 is the first one
    // past the step, where the correction is strong.
    const Raster rgb = RunOneBlockFlushed(&filter.object, edge, color_space::kRGB, &status);
    EXPECT_NE(rgb.At(12, 9, 1), edge.At(12, 9, 1));
    for (const int32_t bits : {8, 16}) {
        const auto full = uint16_t((1 << bits) - 1);
        // Black and white sit at the ends of the range, where a loss in the 13-bit round trip
        // would show first, above all for 65535.
        for (const uint16_t value : {uint16_t(0), full}) {
            const Raster flat = test::ConstantRaster(13, 7, 3, bits, value);
            EXPECT_TRUE(RunOneBlockFlushed(&filter.object, flat, 0, &status) == flat) << bits;
        }
    }
}

TEST_F(FilterStreaming, UnsharpMaskAndDescreen) {
    struct Case {
        const char* name;
        UsmKeys keys;
    };
    UsmKeys five, nine, descreen, separate, ratios;
    // Component 2 is the second channel, as PlainDescreenUsm reads channel mode - 1.
    nine.width = 9;
    nine.component = 2;
    // The same ruling and resolution pick the 17-wide design with cut-off 25 in the coefficient
    // test above.
    descreen.ruling = 150;
    descreen.resolution = 600;
    separate.component = 5;
    separate.width = 7;
    ratios.keepRatios = 1;
    ratios.width = 11;
    const Case cases[] = {{"K 5", five},
                          {"K 9 green", nine},
                          {"descreen K 17", descreen},
                          {"mode 5", separate},
                          {"keep ratios K 11", ratios}};
    for (const Case& c : cases) {
        test::Handle filter(kro_.get());
        // The filter is reused for all twelve combinations of channels and depth, so preparing
        // must leave nothing over from the image before.
        ASSERT_EQ(MakeUsmDescreen(*kro_, &filter.object, c.keys), 0) << c.name;
        for (const int32_t channels : {1, 2, 3, 4})
            for (const int32_t bits : {8, 12, 16}) {
                const std::string label = std::string(c.name) + " channels " +
                                          std::to_string(channels) + " bits " +
                                          std::to_string(bits);
                test::ExpectStreamingEquivalent(
                    *kro_, &filter.object, test::RandomRaster(23, 21, channels, bits, 5), label);
                // Samples are held at 13 bits: a deeper flat value keeps what they carry.
                const auto value =
                    uint16_t(PackUsmSample(UnpackUsmSample(1234 % (1 << bits), bits), bits));
                // The base value 1234 is reduced to the depth first, which gives 210 at 8 bits.
                const Raster flat = test::ConstantRaster(19, 11, channels, bits, value);
                EXPECT_TRUE(
                    test::RunFilterInBlocks(*kro_, &filter.object, flat, {3, true}, label) == flat)
                    << label;
            }
    }
}

// Images narrower or shorter than the kernel: every row comes out, flat stays flat.
TEST_F(UsmDescreenTest, ImagesSmallerThanTheKernel) {
    for (const int32_t width : {5, 17}) {
        test::Handle filter(kro_.get());
        UsmKeys k;
        k.width = width;
        ASSERT_EQ(MakeUsmDescreen(*kro_, &filter.object, k), 0);
        // Width 5 is tried with each size from 1 to 5, and width 17 with 1, 5, 9, 13 and 17. At
        // size 1 a window finds a single column or row to repeat.
        for (int32_t size = 1; size <= width; size += width > 5 ? 4 : 1) {
            // The fixed side of 9 is also shorter than the 17-wide kernel, so for that width the
            // smaller sizes fall short in both directions.
            const Raster tall = test::RandomRaster(size, 9, 3, 8, uint32_t(size));
            const Raster wide = test::RandomRaster(9, size, 1, 16, uint32_t(size));
            const std::string label =
                "K " + std::to_string(width) + " size " + std::to_string(size);
            test::ExpectStreamingEquivalent(*kro_, &filter.object, tall, label + " narrow");
            test::ExpectStreamingEquivalent(*kro_, &filter.object, wide, label + " short");
            const Raster flat = test::ConstantRaster(size, size, 3, 8, 77);
            EXPECT_TRUE(test::RunFilterInBlocks(*kro_, &filter.object, flat, {}, label) == flat)
                << label;
        }
    }
}

// The line processing written out directly: every box sum summed over the window (rows past
// the image repeat its first and last rows, columns its end columns), then the ring kernels,
// the gain test and the application, with the set-up's own tables. One channel, or three by
// the luminance (mode 4) or each by itself (mode 5).
Raster PlainDescreenUsm(const Raster& in, const UsmKeys& k) {
    // The set-up runs in a fixed order: derive the parameters, resolve the settings, copy
    // channels, amounts and weights, and only then build the tables, which InitUsmCoefficients
    // does from that state. The tables are the engine's own, so this comparison checks the line
    // processing and not the tables.
    auto state = std::make_unique<UsmState>();
    FilterParameters p = ParametersOf(k);
    DeriveFilterParameters(14, &p);
    const int32_t C = in.channels;
    state->settings = ResolveUsmSettings(p, k.resolution, C);
    state->channels = C;
    for (int32_t i = 0; i < kUsmMaxChannels; ++i) {
        state->amounts[i] = p.usmRowPercent[0][i];
        state->weights[i] = p.usmRowPercent[1][i];
    }
    InitUsmCoefficients(state.get(), p);
    const UsmState& s = *state;
    const int32_t W = in.width, H = in.height, K = s.settings.width, h = s.settings.half;
    const int32_t mode = s.settings.mode;
    const bool luminance = C == 3 && mode == 4;
    // Reads one sample at 13 bits. Clamping the position repeats the border rows and columns, so
    // callers may ask for places outside the image.
    auto sample = [&](int32_t x, int32_t y, int32_t c) {
        return UnpackUsmSample(in.At(std::clamp(x, 0, W - 1), std::clamp(y, 0, H - 1), c), in.bits);
    };
    int32_t shifts[kUsmMaxWidth] = {};
    {
        // Works out by how many bits each ring sum is scaled down before weighting; the weighted
        // branch multiplies the same power back. For h = 5 the shifts are 4 for rings 5 and 4, and
        // 3 for rings 3 and 2. Another split would change the rounding and break the exact match.
        int32_t shift = 0, counter = 2 * h;
        while ((1 << shift) < 2 * h)
            ++shift;
        for (int32_t r = h; r >= 2; --r) {
            shifts[r] = shift;
            if (shift > 0 && --counter <= (1 << (shift - 1))) --shift;
        }
    }
    // Returns the signed change for one position of a plane, which is passed in as a function so
    // that a channel and the luminance share the rules.
    auto increment = [&](auto at, int32_t x, int32_t y) {
        // B[r] sums the full square of side 2r + 1, so the difference of two neighbours is one
        // ring, and B[0] is the sample itself.
        int64_t B[kUsmMaxWidth] = {};
        for (int32_t r = 0; r <= h; ++r)
            for (int32_t dy = -r; dy <= r; ++dy)
                for (int32_t dx = -r; dx <= r; ++dx)
                    B[r] += at(x + dx, y + dy);
        const int32_t c = at(x, y);
        // In an image narrower than the kernel a column can be near both borders; it then counts
        // as left.
        const bool left = x < h, right = !left && x >= W - h;
        // Middle columns of the narrow kernels go through product tables, the rest through integer
        // weights. Their roundings differ, so both are modelled.
        const bool fast = !left && !right && K <= 9 && mode != 5;
        int64_t blurred;
        // Each ring's sum scaled down to the nearest, halves up.
        auto scaled = [](int64_t sum, int32_t shift) {
            return int64_t(std::floor(double(sum) / double(int64_t{1} << shift) + 0.5));
        };
        if (fast) {
            // Rings 1, 2 and 4 hold 8, 16 and 32 samples, so their shifts give the ring's mean.
            // Ring 3 holds 24 and is divided by 32 as well, which yields three quarters of its
            // mean. The indices thus stay within 8191. The sum is 64-bit because single entries
            // can nearly fill 32 bits.
            int64_t sum = int64_t{s.products[0][c]} + s.products[1][scaled(B[1] - c, 3)] +
                          s.products[2][scaled(B[2] - B[1], 4)];
            if (h >= 3) sum += s.products[3][scaled(B[3] - B[2], 5)];
            if (h >= 4) sum += s.products[4][scaled(B[4] - B[3], 5)];
            blurred = (sum + 128) >> 8;
        } else {
            // Here the weights are in 1024ths. The innermost ring is always halved and doubled
            // again, and so loses its lowest bit to rounding like the outer rings lose theirs.
            int64_t sum =
                int64_t(s.ringQ[h]) * c + 2 * int64_t(s.ringQ[h - 1]) * scaled(B[1] - c, 1);
            for (int32_t r = h; r >= 2; --r)
                sum +=
                    scaled(B[r] - B[r - 1], shifts[r]) * s.ringQ[h - r] * (int64_t{1} << shifts[r]);
            blurred = (sum + 512) >> 10;
        }
        const auto d = int32_t(std::clamp<int64_t>(blurred - c, -8192, 8191));
        // Mode 5 skips the gain test in the border columns, and everywhere when descreening, so
        // the full difference is applied there.
        if (mode == 5 && (left || right || s.settings.descreen)) return d;
        const int32_t m = s.mean[scaled(B[h], s.meanShift)];
        // Four corner samples measure how much the surroundings vary, and e0 is the sample
        // compared with the mean.
        int32_t tl, tr, bl, br, e0;
        if (left) {
            // In the left columns the corner window starts at x instead of being centred on it, so
            // e0 is the sample h columns further right.
            tl = at(x, y - h), tr = at(x + K - 1, y - h), bl = at(x, y + h);
            br = at(x + K - 1, y + h), e0 = at(x + h, y);
        } else if (right) {
            // One sample stands for all five here, which makes e equal to dev. That stays below
            // the limits of the spot test, so in the right columns only the gain table acts.
            tl = tr = bl = br = e0 = at(x, y - h);
        } else {
            tl = at(x - h, y - h), tr = at(x + h, y - h), bl = at(x - h, y + h);
            br = at(x + h, y + h), e0 = c;
        }
        const int32_t dev =
            (std::abs(m - tl) + std::abs(m - tr) + std::abs(m - bl) + std::abs(m - br)) / 4;
        // The gain is a fraction of 32768, looked up by the mean deviation. Rounding is to nearest
        // with halves up, for negative corrections too.
        auto v = int32_t(std::floor(double(s.gain[dev]) * d / 32768.0 + 0.5));
        // With dev 0 both limits would be 0 and each correction would be cancelled, so the spot
        // test is left out.
        if (dev > 0) {
            // The correction stays whole up to 3/4 of kk, falls in a straight line and is gone at
            // 5/4. With dev 32, kk is 80 and the limits are 60 and 100; at e = 80 the change is 20
            // x v / -40, which leaves half.
            const int32_t e = std::abs(m - e0), kk = 20 * dev / 8;
            if (e >= 5 * kk / 4)
                v = 0;
            else if (e > 3 * kk / 4)
                v += int32_t(int64_t(e - 3 * kk / 4) * v / -(kk / 2));
        }
        return v;
    };
    auto plane = [&](int32_t c) {
        return [&, c](int32_t x, int32_t y) { return sample(x, y, c); };
    };
    auto luma = [&](int32_t x, int32_t y) {
        // The three table values can add up to more than 8191 through rounding, and the result
        // serves as an index into tables of 13-bit samples.
        return std::min<int32_t>(s.luminance[0][sample(x, y, 0)] + s.luminance[1][sample(x, y, 1)] +
                                     s.luminance[2][sample(x, y, 2)],
                                 8191);
    };
    Raster out = in;
    for (int32_t y = 0; y < H; ++y)
        for (int32_t x = 0; x < W; ++x) {
            // Outside mode 5 one change is measured and given to each channel, which keeps the
            // differences between channels unless one is clamped. The array holds three entries,
            // so images with more channels cannot be passed in.
            int32_t d[3] = {};
            if (mode == 5 && C == 3) {
                for (int32_t c = 0; c < 3; ++c)
                    d[c] = increment(plane(c), x, y);
            } else {
                d[0] = d[1] = d[2] = luminance ? increment(luma, x, y)
                                               : increment(plane(C == 1 ? 0 : mode - 1), x, y);
            }
            // Written back with what the sample's own round trip through 13 bits lost.
            for (int32_t c = 0; c < C; ++c) {
                // At 16 bits the lowest three bits do not fit into 13. Adding the loss back
                // returns a sample with no correction exactly as it came; at 8 bits the loss is 0.
                const int32_t v = in.At(x, y, c);
                const int32_t lost = v - PackUsmSample(sample(x, y, c), in.bits);
                out.At(x, y, c) = uint16_t(std::clamp(
                    PackUsmSample(std::clamp(sample(x, y, c) + d[c], 0, 8191), in.bits) + lost, 0,
                    in.Maximum()));
            }
        }
    return out;
}

TEST_F(UsmDescreenTest, LineProcessingEqualsTheDirectSums) {
    // Widths 5, 7 and 9 cover the product tables, while width 11 and the mode 5 rows cover the
    // integer weights in the middle columns too.
    struct Case {
        int32_t width, component, channels;
    } cases[] = {{5, 4, 1}, {7, 4, 1},  {9, 4, 1}, {11, 4, 1}, {5, 4, 3},
                 {9, 2, 3}, {11, 4, 3}, {7, 5, 3}, {11, 5, 3}};
    for (const Case& c : cases) {
        UsmKeys k;
        k.width = c.width;
        k.component = c.component;
        // A fixed level replaces the one derived from the resolution, which at 300 would be 80.
        k.noise = 30;
        test::Handle filter(kro_.get());
        ASSERT_EQ(MakeUsmDescreen(*kro_, &filter.object, k), 0);
        for (const int32_t bits : {8, 16}) {
            // The left 14 columns are rewritten below with weak noise, at 8 bits 40 to 55 up to
            // column 7 and 200 to 215 after it. The remaining columns keep their full random
            // range.
            Raster input = test::RandomRaster(29, 19, c.channels, bits, uint32_t(c.width));
            // Smooth areas and an edge, so that every branch of the gain test is taken.
            for (int32_t y = 0; y < 19; ++y)
                for (int32_t x = 0; x < 14; ++x)
                    for (int32_t ch = 0; ch < c.channels; ++ch)
                        input.At(x, y, ch) = uint16_t(input.At(x, y, ch) / 16 +
                                                      (x > 7 ? 200 : 40) * (bits == 8 ? 1 : 256));
            const std::string label = "K " + std::to_string(c.width) + " mode " +
                                      std::to_string(c.component) + " channels " +
                                      std::to_string(c.channels) + " bits " + std::to_string(bits);
            const Raster output = test::RunFilterInBlocks(*kro_, &filter.object, input, {4}, label);
            EXPECT_TRUE(output == PlainDescreenUsm(input, k)) << label;
        }
    }
}

// Found by the filter object fuzz target: at strengths this high the product tables hold entries
// of about +-2e9, and two of them overflowed 32 bits when summed. The fast widths agree with the
// direct sums at every such strength.
TEST_F(UsmDescreenTest, HugeStrengthsKeepTheFastRingSums) {
    for (const int32_t width : {5, 7, 9})
        for (const double strength : {4e5, 3e7, -3e7, 1e30}) {
            // PlainDescreenUsm adds the table entries in 64 bits, so it stays exact at these
            // strengths and can show up an overflow in the filter.
            UsmKeys k;
            k.width = width;
            k.strength = strength;
            test::Handle filter(kro_.get());
            ASSERT_EQ(MakeUsmDescreen(*kro_, &filter.object, k), 0);
            const Raster input = test::RandomRaster(21, 13, 1, 8, uint32_t(width));
            const std::string label =
                "K " + std::to_string(width) + " strength " + std::to_string(strength);
            const Raster output = test::RunFilterInBlocks(*kro_, &filter.object, input, {5}, label);
            EXPECT_TRUE(output == PlainDescreenUsm(input, k)) << label;
        }
}

// Percentages come from 0..255 floats: values outside the scale are taken at its ends.
TEST_F(UsmDescreenTest, PercentagesAreClampedAtCreation) {
    // The percentage is value x 100 / 255: 127.5 gives 50 and 25.5 gives 10. The limit has to be
    // applied before the conversion to an integer, because 1e30 fits no 32-bit integer and
    // converting it is undefined in C++.
    float tones[5] = {-50.0f, 300.0f, 127.5f, 1e30f, 0.0f};
    float amounts[8] = {-1.0f, 255.0f, 510.0f, 25.5f, 0, 0, 0, 0};
    test::Handle filter(kro_.get());
    ASSERT_EQ(kro311::Create(*kro_, kFilterTypeId, &filter.object, kFilterTypeKey,
                             kKroFilterUsmDescreen, kFilterStrengthKey, 1.0, kFilterUsmTonesKey,
                             tones, kFilterUsmRowAKey, amounts),
              0);
    // The values are read straight after creation, without preparing, so the clamping must already
    // have taken place there.
    const FilterParameters& p = FilterRecordOf(&filter.object)->parameters;
    const int32_t expectedTones[5] = {0, 100, 50, 100, 0};
    const int32_t expectedAmounts[4] = {0, 100, 100, 10};
    for (int32_t i = 0; i < 5; ++i)
        EXPECT_EQ(p.usmTonePercent[i], expectedTones[i]) << i;
    for (int32_t i = 0; i < 4; ++i)
        EXPECT_EQ(p.usmRowPercent[0][i], expectedAmounts[i]) << i;
}

TEST_F(UsmDescreenTest, RefusedImagesAndTooSmallOutputs) {
    test::Handle filter(kro_.get());
    ASSERT_EQ(MakeUsmDescreen(*kro_, &filter.object, UsmKeys{}), 0);
    const Raster image = test::RandomRaster(16, 16, 3, 8, 1);
    ImageBufferDescriptor d = test::DescribeLines(image, 16, nullptr);
    // Each refusal starts from a newly built descriptor with one thing wrong, so that one fault
    // cannot hide behind another.
    d.planar = 1;
    EXPECT_EQ(PrepareFilter(&filter.object, &d), -1);
    d = test::DescribeLines(image, 16, nullptr);
    d.channel[0].bits = 17;
    EXPECT_EQ(PrepareFilter(&filter.object, &d), -1);
    d = test::DescribeLines(test::RandomRaster(16, 16, 9, 8, 1), 16, nullptr);
    EXPECT_EQ(PrepareFilter(&filter.object, &d), -1); // past the eight amounts
    // No prepare has succeeded up to here, and the release reports that with 1.
    EXPECT_EQ(ReleaseFilter(&filter.object), 1);
    // An output block with no room for the rows the input makes fails before taking any.
    d = test::DescribeLines(image, 16, nullptr);
    ASSERT_EQ(PrepareFilter(&filter.object, &d), 0);
    // The output has room for 4 rows while 16 go in. The call must fail as a whole, and Intact(0)
    // checks that no row was written.
    test::GuardedLines in(16, 16, 3, 8), out(16, 4, 3, 8);
    in.Put(image, 0, 16);
    ImageBufferDescriptor source = test::DescribeLines(image, 16, &in);
    ImageBufferDescriptor target = test::DescribeLines(image, 4, &out);
    EXPECT_EQ(ApplyFilter(&filter.object, &source, &target), -1);
    EXPECT_TRUE(out.Intact(0));
    // The failed call leaves the filter prepared, so this release returns 0.
    EXPECT_EQ(ReleaseFilter(&filter.object), 0);
    // Prepare resolves into its own state: the parameters stay as created.
    const FilterParameters before = FilterRecordOf(&filter.object)->parameters;
    UsmKeys ruled;
    // A ruling makes the set-up replace width and mode by those of a design. Writing these back
    // into the record would make the next prepare start from changed settings, so the record is
    // compared byte by byte with its copy.
    ruled.ruling = 150;
    test::Handle screen(kro_.get());
    ASSERT_EQ(MakeUsmDescreen(*kro_, &screen.object, ruled), 0);
    const FilterParameters created = FilterRecordOf(&screen.object)->parameters;
    ASSERT_EQ(PrepareFilter(&screen.object, &d), 0);
    EXPECT_EQ(ReleaseFilter(&screen.object), 0);
    EXPECT_EQ(std::memcmp(&created, &FilterRecordOf(&screen.object)->parameters, sizeof created),
              0);
    EXPECT_EQ(before.width, 5);
}

} // namespace
} // namespace kro
