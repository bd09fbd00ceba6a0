// The quantiser (FilterType 8): every type's conversions on small images made here, its refusals,
// and every type streamed block by block.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "kro311/filters/convolution.h"
#include "kro311/filters/filter.h"
#include "kro311/filters/filter_kinds.h"
#include "tests/filters/filter_streaming.h"
#include "tests/objects/library_fixture.h"

namespace kro {
namespace {

using QuantizeFilterTest = test::LibraryTest;
using FilterStreaming = test::LibraryTest;
using test::Raster;

// The one-block output of the filter on the image, laid out as the forward geometry says.
// `regionY`: the image line the block's first line is.
Raster RunOneBlockShaped(KROInstance& kro, kroobject* filter, const Raster& image,
                         int32_t subtractive = 0, int32_t regionY = 0) {
    // The filter reads its input from these lines and writes to a second set made below, once the
    // output's shape is known.
    test::GuardedLines in(image.width, image.height, image.channels, image.bits);
    in.Put(image, 0, image.height);
    ImageBufferDescriptor source = test::DescribeLines(image, image.height, &in), shape{};
    // Polarity and first line are set before the geometry is asked for, because the same
    // descriptor then serves the describe, prepare and apply calls.
    source.subtractive = subtractive;
    source.regionY = regionY;
    FilterBufferPair pair{&source, &shape, 0, 0};
    EXPECT_EQ(kro.DescribeFilterOutput(filter, &pair, 1), 0);
    // One-bit output is kept as a raster of packed bytes, (width + 7) / 8 to a line, so 9 pixels
    // take 2 bytes. Its width then counts bytes, and pixels have to be read through Bit. Other
    // depths keep one sample per channel.
    Raster out = shape.channel[0].bits == 1
                     ? test::MakeRaster((shape.regionWidth + 7) / 8, image.height, 1, 8)
                     : test::MakeRaster(shape.regionWidth, image.height, shape.channelCount,
                                        shape.channel[0].bits);
    test::GuardedLines lines(out.width, image.height, out.channels, out.bits);
    ImageBufferDescriptor target = test::DescribeLines(out, image.height, &lines);
    // The target takes its polarity from the described shape and not from the source, so a filter
    // that reports another polarity is applied with the one it reported.
    target.subtractive = shape.subtractive;
    EXPECT_EQ(kro.PrepareFilter(filter, &source), 0) << kro.GetLastError();
    EXPECT_EQ(kro.ApplyFilter(filter, &source, &target), 0) << kro.GetLastError();
    // A single block has to bring out as many lines as went in; no line may be held back for a
    // later call.
    EXPECT_EQ(target.regionHeight, image.height);
    EXPECT_TRUE(lines.Intact(image.height));
    lines.Take(image.height, &out, 0);
    // Releasing ends this run, so a test can pass the same filter again with another image,
    // polarity or depth, as the threshold test does with `half`.
    EXPECT_EQ(kro.ReleaseFilter(filter), 0);
    return out;
}

bool Bit(const Raster& bits, int32_t x, int32_t y) {
    // The leftmost pixel is the top bit of its byte: x = 9 reads byte 1 shifted right by 7 - 1 =
    // 6.
    return (bits.At(x / 8, y, 0) >> (7 - x % 8)) & 1;
}

Raster OneRow(std::vector<uint16_t> samples, int32_t channels, int32_t bits) {
    // The width follows from the sample count, so that count must be a multiple of the channels:
    // 12 samples of 3 channels make 4 pixels. The size is read here, before the next line moves
    // the vector away.
    Raster r = test::MakeRaster(int32_t(samples.size()) / channels, 1, channels, bits);
    r.samples = std::move(samples);
    return r;
}

TEST_F(QuantizeFilterTest, ThresholdSplitsAtItsLevel) {
    test::Handle half(kro_.get()), zero(kro_.get());
    ASSERT_EQ(kro_->CreateThresholdFilter(&half.object, 0.5f), 0);
    ASSERT_EQ(kro_->CreateThresholdFilter(&zero.object, 0.0f), 0);
    // Levels on both sides of the middle, and nine of them so that the last pixel falls into a
    // second output byte.
    const Raster row = OneRow({0, 126, 127, 128, 129, 255, 200, 10, 128}, 1, 8);
    const Raster out = RunOneBlockShaped(*kro_, &half.object, row);
    // A set bit is a light pixel. Of the two middle levels 127 stays dark and 128 turns light,
    // which fits a T of 127: 255 - 127 = 128.
    const bool light[9] = {false, false, false, true, true, true, true, false, true};
    for (int32_t x = 0; x < 9; ++x)
        EXPECT_EQ(Bit(out, x, 0), light[x]) << x;
    EXPECT_EQ(out.At(1, 0, 0) & 0x7f, 0) << "bits past the row stay clear";
    // A threshold of 0 leaves every pixel dark, even the 255 at x = 5, so the whole first byte is
    // 0.
    const Raster none = RunOneBlockShaped(*kro_, &zero.object, row);
    EXPECT_EQ(none.At(0, 0, 0), 0);
    EXPECT_EQ(none.At(1, 0, 0), 0);
    // Subtractive input: light where the ink is below the threshold.
    const Raster ink = RunOneBlockShaped(*kro_, &half.object, row, 1);
    // The split isn't the mirror image of the one above: 126 is light here, while 127 is dark in
    // both polarities.
    for (int32_t x = 0; x < 9; ++x)
        EXPECT_EQ(Bit(ink, x, 0), row.At(x, 0, 0) < 127) << x;
    // 12-bit samples: light from 2^12 - 1 - T on.
    const Raster deep =
        RunOneBlockShaped(*kro_, &half.object, OneRow({2047, 2048, 4095, 0}, 1, 12));
    // With T = 2047 the first light level is 4095 - 2047 = 2048, so the first two samples sit
    // directly on either side of the split.
    EXPECT_FALSE(Bit(deep, 0, 0));
    EXPECT_TRUE(Bit(deep, 1, 0));
    EXPECT_TRUE(Bit(deep, 2, 0));
    EXPECT_FALSE(Bit(deep, 3, 0));
}

TEST_F(QuantizeFilterTest, ChannelMixKeepsWhiteAndBlack) {
    test::Handle mix(kro_.get());
    // These are 77/256, 151/256 and 28/256. The numerators add up to 256, which is why full white
    // comes out as 255 and not a level lower.
    const float defaults[3] = {0.30078125f, 0.58984375f, 0.109375f};
    ASSERT_EQ(kro_->CreateChannelMixFilter(&mix.object, defaults), 0);
    const Raster byte = RunOneBlockShaped(
        *kro_, &mix.object, OneRow({255, 255, 255, 0, 0, 0, 255, 0, 0, 0, 255, 0}, 3, 8));
    EXPECT_EQ(byte.channels, 1);
    EXPECT_EQ(byte.At(0, 0, 0), 255);
    EXPECT_EQ(byte.At(1, 0, 0), 0);
    // Pure red and pure green show the products cut down, not rounded: 77 x 255 / 256 = 76.7 gives
    // 76, and 151 x 255 / 256 = 150.4 gives 150.
    EXPECT_EQ(byte.At(2, 0, 0), 77 * 255 / 256);
    EXPECT_EQ(byte.At(3, 0, 0), 151 * 255 / 256);
    const Raster deep =
        RunOneBlockShaped(*kro_, &mix.object, OneRow({65535, 65535, 65535, 0, 0, 0}, 3, 16));
    EXPECT_EQ(deep.At(0, 0, 0), 65535);
    EXPECT_EQ(deep.At(1, 0, 0), 0);
    // Weights that sum to nothing take the defaults.
    test::Handle none(kro_.get());
    const float zeros[3] = {0, 0, 0};
    ASSERT_EQ(kro_->CreateChannelMixFilter(&none.object, zeros), 0);
    // White tells the two outcomes apart: weights of zero taken literally would turn it black.
    EXPECT_EQ(RunOneBlockShaped(*kro_, &none.object, OneRow({255, 255, 255}, 3, 8)).At(0, 0, 0),
              255);
}

TEST_F(QuantizeFilterTest, DepthReductionThroughThePowerCurve) {
    test::Handle linear(kro_.get()), gamma(kro_.get()), refused(kro_.get());
    ASSERT_EQ(kro_->CreateDepthReductionFilter(&linear.object, 1.0f), 0);
    ASSERT_EQ(kro_->CreateDepthReductionFilter(&gamma.object, 2.0f), 0);
    // Two RGB pixels. With gamma 1 the level is 255 (v + 1) / 65536 cut down: 255 gives 0.996 and
    // so 0, 257 gives 1.004 and so 1, and 32767 gives 127.5 and so 127.
    const Raster out =
        RunOneBlockShaped(*kro_, &linear.object, OneRow({65535, 255, 257, 32767, 0, 65535}, 3, 16));
    EXPECT_EQ(out.bits, 8);
    EXPECT_EQ(out.At(0, 0, 0), 255);
    EXPECT_EQ(out.At(0, 0, 1), 0);
    EXPECT_EQ(out.At(0, 0, 2), 1);
    EXPECT_EQ(out.At(1, 0, 0), 127);
    EXPECT_EQ(out.At(1, 0, 2), 255) << "every channel converts";
    // Gamma 2: 255 x sqrt((i + 1) / 65536).
    const Raster g = RunOneBlockShaped(*kro_, &gamma.object, OneRow({16383}, 1, 16));
    // (16383 + 1) / 65536 is a quarter and its root a half, so 127.5 is cut to 127. Gamma 1 would
    // give 63 here.
    EXPECT_EQ(g.At(0, 0, 0), 127);
    // Gamma 0 has no reciprocal for the exponent. It is refused when the filter is created, before
    // any image is seen.
    EXPECT_EQ(kro_->CreateDepthReductionFilter(&refused.object, 0.0f), 1);
    EXPECT_EQ(LastError(), kKroErrorBadArgument);
}

// Every 16-bit value, on one channel and spread over three, against the depth table's formula
// trunc(255 ((v + 1) / 65536)^(1 / gamma)) (gamma 1 has its own integer form).
TEST_F(QuantizeFilterTest, DepthReductionOfEvery16BitValue) {
    for (const float gamma : {1.0f, 2.2f, 0.45f})
        for (const int32_t channels : {1, 3}) {
            test::Handle filter(kro_.get());
            ASSERT_EQ(kro_->CreateDepthReductionFilter(&filter.object, gamma), 0);
            // 65536 values, the last pixel of the three-channel row padded with 0.
            const int32_t width = (65536 + channels - 1) / channels;
            std::vector<uint16_t> samples(size_t(width) * size_t(channels), 0);
            // 7919 is odd and so shares no factor with 65536, which makes i * 7919 modulo 65536
            // run through every value exactly once.
            for (size_t i = 0; i < 65536; ++i)
                samples[i] = uint16_t(i * 7919 % 65536); // every value once, out of order
            const Raster out =
                RunOneBlockShaped(*kro_, &filter.object, OneRow(samples, channels, 16));
            ASSERT_EQ(out.bits, 8);
            int32_t wrong = 0;
            for (size_t i = 0; i < samples.size(); ++i) {
                // The added 1 puts the top value at exactly 1, so 65535 gives 255 whatever the
                // gamma.
                const double x = (double(samples[i]) + 1.0) / 65536.0;
                const auto expected = int32_t(std::trunc(255.0 * std::pow(x, 1.0 / gamma)));
                const int32_t got = out.At(int32_t(i) / channels, 0, int32_t(i) % channels);
                // The count rises only on a mismatch, since && stops at an equal value. The first
                // five are printed and the rest just counted, so a broken table doesn't flood the
                // log with thousands of lines.
                if (got != expected && ++wrong <= 5)
                    ADD_FAILURE() << "gamma " << gamma << ", " << channels
                                  << " channels: " << samples[i] << " gives " << got << ", not "
                                  << expected;
            }
            EXPECT_EQ(wrong, 0);
        }
}

TEST_F(QuantizeFilterTest, DepthConversionRepeatsTheTopBits) {
    // Going up, the top bits are repeated in the new low bits: 12-bit 0x800 becomes 0x8008 =
    // 32776, and 8-bit 0x01 becomes 0x0101 = 257. That keeps full scale at full scale. Going down,
    // the low bits are dropped, so 256 at 16 bits becomes 1 at 8.
    struct DepthCase {
        int32_t from, to;
        uint16_t in, out;
    } const cases[] = {{12, 16, 4095, 65535}, {12, 16, 2048, 32776}, {8, 16, 255, 65535},
                       {8, 16, 1, 257},       {16, 8, 65535, 255},   {16, 8, 256, 1},
                       {16, 12, 65535, 4095}, {10, 12, 1023, 4095},  {12, 16, 0, 0}};
    for (const DepthCase& c : cases) {
        test::Handle lut(kro_.get());
        ASSERT_EQ(kro_->CreateLut16Filter(&lut.object, uint8_t(c.to)), 0);
        // The same value goes into all three channels, so a channel left unconverted shows up.
        const Raster out =
            RunOneBlockShaped(*kro_, &lut.object, OneRow({c.in, c.in, c.in}, 3, c.from));
        EXPECT_EQ(out.bits, c.to);
        for (int32_t ch = 0; ch < 3; ++ch)
            EXPECT_EQ(out.At(0, 0, ch), c.out) << c.from << " to " << c.to << " of " << c.in;
    }
    // A second input depth rebuilds the table at its size.
    test::Handle lut(kro_.get());
    ASSERT_EQ(kro_->CreateLut16Filter(&lut.object, 16), 0);
    EXPECT_EQ(RunOneBlockShaped(*kro_, &lut.object, OneRow({4095}, 1, 12)).At(0, 0, 0), 65535);
    // If the 12-bit table were still in use, 1023 (0x3ff) would come out as 0x3ff3 and not as full
    // scale.
    EXPECT_EQ(RunOneBlockShaped(*kro_, &lut.object, OneRow({1023}, 1, 10)).At(0, 0, 0), 65535);
    // The same depth, and depths outside 8..16, are refused at prepare.
    for (const int32_t depth : {12, 7, 17}) {
        test::Handle bad(kro_.get());
        // Creation accepts any of these depths, because the input's depth is known only at
        // prepare. The image has 12 bits, so 12 is the equal depth, while 7 and 17 lie just
        // outside the range.
        ASSERT_EQ(kro_->CreateLut16Filter(&bad.object, uint8_t(depth)), 0);
        const Raster image = OneRow({1}, 1, 12);
        test::GuardedLines in(1, 1, 1, 12);
        ImageBufferDescriptor d = test::DescribeLines(image, 1, &in);
        EXPECT_EQ(kro_->PrepareFilter(&bad.object, &d), 1) << depth;
    }
}

TEST_F(QuantizeFilterTest, ChannelSelectionReordersInvertsAndFills) {
    // Entry i of the selection names the input channel that feeds output channel i. The invert
    // flags go by output position too.
    const int32_t bgr[3] = {2, 1, 0}, noInvert[3] = {0, 0, 0}, invert[3] = {0, 1, 0};
    const Raster rgb = OneRow({10, 20, 30, 200, 100, 0}, 3, 8);
    test::Handle swap(kro_.get()), flip(kro_.get()), zero(kro_.get()), past(kro_.get());
    ASSERT_EQ(kro_->CreateChannelSelectFilter(&swap.object, 3, bgr, noInvert), 0);
    const Raster out = RunOneBlockShaped(*kro_, &swap.object, rgb);
    EXPECT_EQ(out.samples, (std::vector<uint16_t>{30, 20, 10, 0, 100, 200}));
    ASSERT_EQ(kro_->CreateChannelSelectFilter(&flip.object, 3, bgr, invert), 0);
    // Only the middle output is inverted: 255 - 20 = 235 and 255 - 100 = 155, while the outer two
    // match the plain swap.
    EXPECT_EQ(RunOneBlockShaped(*kro_, &flip.object, rgb).samples,
              (std::vector<uint16_t>{30, 235, 10, 0, 155, 200}));
    // A selection of -1 takes no input channel and fills the output with 0. With one output
    // channel the two pixels give two samples.
    const int32_t constant[1] = {-1}, none[1] = {0};
    ASSERT_EQ(kro_->CreateChannelSelectFilter(&zero.object, 1, constant, none), 0);
    EXPECT_EQ(RunOneBlockShaped(*kro_, &zero.object, rgb).samples, (std::vector<uint16_t>{0, 0}));
    // A selection past the input's channels is refused at prepare.
    const int32_t fourth[1] = {3};
    ASSERT_EQ(kro_->CreateChannelSelectFilter(&past.object, 1, fourth, none), 0);
    test::GuardedLines in(2, 1, 3, 8);
    ImageBufferDescriptor d = test::DescribeLines(rgb, 1, &in);
    EXPECT_EQ(kro_->PrepareFilter(&past.object, &d), 1);
}

TEST_F(QuantizeFilterTest, ColourCubeIndicesAndPalette) {
    test::Handle cube(kro_.get()), refused(kro_.get());
    // Bits per channel, red at the top of the index: 3 + 3 + 2 = 8. White fills all of them and
    // gives 255; pure red gives 7 << 5 = 224.
    const int32_t bits332[3] = {3, 3, 2};
    ASSERT_EQ(kro311::Create(*kro_, kFilterTypeId, &cube.object, kFilterTypeKey, kKroFilterQuantize,
                             kFilterQuantTypeKey, 8, kFilterQuantWordsKey, 3, bits332),
              0);
    const Raster out =
        RunOneBlockShaped(*kro_, &cube.object, OneRow({255, 255, 255, 0, 0, 0, 255, 0, 0}, 3, 8));
    EXPECT_EQ(out.bits, 16);
    EXPECT_EQ(out.At(0, 0, 0), 255);
    EXPECT_EQ(out.At(1, 0, 0), 0);
    EXPECT_EQ(out.At(2, 0, 0), 7 << 5);
    // 16-bit indices hold at most 16 bits.
    const int32_t tooMany[3] = {6, 6, 5};
    EXPECT_EQ(kro311::Create(*kro_, kFilterTypeId, &refused.object, kFilterTypeKey,
                             kKroFilterQuantize, kFilterQuantTypeKey, 8, kFilterQuantWordsKey, 3,
                             tooMany),
              1);
    EXPECT_EQ(LastError(), kKroErrorBadArgument);

    test::Handle palette(kro_.get());
    // One bit per channel makes a palette of 8 colours, with red in bit 2, green in bit 1 and blue
    // in bit 0. Index 5 is therefore (255, 0, 255), and the last entry, 7, is white.
    const int32_t bits111[3] = {1, 1, 1};
    ASSERT_EQ(kro311::Create(*kro_, kFilterTypeId, &palette.object, kFilterTypeKey,
                             kKroFilterQuantize, kFilterQuantTypeKey, 9, kFilterQuantWordsKey, 3,
                             bits111),
              0);
    const Raster rgb = RunOneBlockShaped(*kro_, &palette.object,
                                         OneRow({0, 1, 2, 3, 4, 5, 6, 7, 8, 60000}, 1, 16));
    for (int32_t i = 0; i < 8; ++i) {
        EXPECT_EQ(rgb.At(i, 0, 0), (i & 4) ? 255 : 0) << i;
        EXPECT_EQ(rgb.At(i, 0, 1), (i & 2) ? 255 : 0) << i;
        EXPECT_EQ(rgb.At(i, 0, 2), (i & 1) ? 255 : 0) << i;
    }
    // Indices past the palette take its last entry.
    EXPECT_EQ(rgb.At(8, 0, 0), 255);
    EXPECT_EQ(rgb.At(9, 0, 2), 255);
    // 8-bit containers cannot hold the indices.
    const Raster bytes = OneRow({1}, 1, 8);
    test::GuardedLines in(1, 1, 1, 8);
    ImageBufferDescriptor d = test::DescribeLines(bytes, 1, &in);
    // Refused for the depth alone: the value 1 would be a valid index into the 8 colours.
    EXPECT_EQ(kro_->PrepareFilter(&palette.object, &d), 1);
}

// Counts the set bits of a packed image.
int64_t SetBits(const Raster& bits, int32_t width) {
    // The width is passed in pixels because the raster's own width counts bytes; going by 8 x
    // bytes would also take in the padding bits at the row ends.
    int64_t n = 0;
    for (int32_t y = 0; y < bits.height; ++y)
        for (int32_t x = 0; x < width; ++x)
            n += Bit(bits, x, y) ? 1 : 0;
    return n;
}

// The 8 x 8 corner of the dither table the quantisation creator uses.
constexpr uint8_t kCorner[8][8] = {
    {2, 236, 60, 220, 16, 232, 56, 216},  {130, 66, 188, 124, 144, 80, 184, 120},
    {34, 194, 18, 252, 48, 208, 32, 248}, {162, 98, 146, 82, 176, 112, 160, 96},
    {10, 226, 50, 210, 6, 240, 64, 224},  {138, 74, 178, 114, 134, 70, 192, 128},
    {42, 202, 26, 242, 38, 198, 22, 0},   {170, 106, 154, 90, 166, 102, 150, 86}};

TEST_F(QuantizeFilterTest, OrderedDitherOfAFlatLevelSetsTheMatrixCount) {
    test::Handle dither(kro_.get());
    ASSERT_EQ(kro311::CreateQuantizationFilter(*kro_, &dither.object, 1, 2), 0);
    for (const int32_t level : {0, 1, 2, 3, 50, 51, 127, 128, 200, 254, 255}) {
        // Counts the entries that a level reaches, with an equal entry included. Level 0 reaches
        // just the entry 0, levels 2 and 3 also reach the entry 2, and 255 reaches all 64.
        int32_t expected = 0;
        for (const auto& row : kCorner)
            for (const uint8_t t : row)
                expected += t <= level ? 1 : 0;
        const Raster flat = test::ConstantRaster(16, 16, 1, 8, uint16_t(level));
        const Raster out = RunOneBlockShaped(*kro_, &dither.object, flat);
        // 16 x 16 pixels are four 8 x 8 squares, and each sets as many bits as the corner does.
        // Level 2 therefore sets 4 x 2 = 8 bits, and 255 sets all 256.
        EXPECT_EQ(SetBits(out, 16), 4 * expected) << level;
    }
    // Three channels: a 7-bit index in the 4 x 8 x 4 palette; flat primaries are exact.
    const Raster rgb = OneRow({255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 255, 85, 73, 170}, 3, 8);
    const Raster index = RunOneBlockShaped(*kro_, &dither.object, rgb);
    EXPECT_EQ(index.bits, 8);
    // The index is red << 5 | green << 2 | blue: pure red is 3 << 5 = 96, pure green 7 << 2 = 28,
    // pure blue 3. The last pixel is 1 << 5 | 2 << 2 | 2 = 42.
    EXPECT_EQ(index.samples, (std::vector<uint16_t>{96, 28, 3, 127, 32 | 8 | 2}));
}

// The matrix row follows the image row: a region from line 37 dithers as those lines of the
// whole image do (the 16 x 16 matrix does not start over there), grey and RGB.
TEST_F(QuantizeFilterTest, OrderedDitherOfARegionMatchesTheWholeImage) {
    // 37 = 2 x 16 + 5, so the region begins at matrix row 5. With a multiple of 16, a filter that
    // restarted the matrix at the region would pass too.
    constexpr int32_t kFirst = 37;
    for (const int32_t channels : {1, 3}) {
        test::Handle dither(kro_.get());
        ASSERT_EQ(kro311::CreateQuantizationFilter(*kro_, &dither.object, 1, 3), 0);
        const Raster image = test::RandomRaster(21, 60, channels, 8, 11u);
        const Raster whole = RunOneBlockShaped(*kro_, &dither.object, image);
        Raster tail = test::MakeRaster(image.width, image.height - kFirst, channels, 8);
        const size_t rowSamples = size_t(image.width) * size_t(channels);
        std::copy(image.samples.begin() + ptrdiff_t(kFirst * rowSamples), image.samples.end(),
                  tail.samples.begin());
        // The copied lines are the same samples as in the whole image; only the region's first
        // line tells the filter where they belong.
        const Raster region = RunOneBlockShaped(*kro_, &dither.object, tail, 0, kFirst);
        // Offsets into the result are counted in output samples, not input pixels, because packed
        // output has fewer of them: 21 one-bit pixels take 3 bytes a line.
        const size_t outRow = size_t(whole.width) * size_t(whole.channels);
        ASSERT_EQ(region.samples.size(), whole.samples.size() - kFirst * outRow) << channels;
        EXPECT_TRUE(std::equal(region.samples.begin(), region.samples.end(),
                               whole.samples.begin() + ptrdiff_t(kFirst * outRow)))
            << channels;
    }
}

// Each Floyd-Steinberg or Stucki share truncated on its own (7e / 16 to x + 1, ...) drops up
// to a level of every error and pulls light and dark greys toward the middle (Stucki turns 5
// black and 250 white); x + 1 takes what the other shares leave, so a flat field keeps its
// mean.
TEST_F(QuantizeFilterTest, ErrorDiffusionKeepsAFlatMean) {
    for (const int32_t subtype : {4}) {
        test::Handle diffuse(kro_.get());
        ASSERT_EQ(kro311::CreateQuantizationFilter(*kro_, &diffuse.object, 1, subtype), 0);
        for (const int32_t level : {0, 5, 20, 64, 128, 190, 250, 255}) {
            const Raster flat = test::ConstantRaster(256, 256, 1, 8, uint16_t(level));
            const Raster out = RunOneBlockShaped(*kro_, &diffuse.object, flat);
            // The share of set bits, put on the 0 to 255 scale. Level 5 should set about 5 / 255
            // of the 65536 pixels, some 1285, and the tolerance of one level allows about 257 bits
            // either way.
            const double mean = 255.0 * double(SetBits(out, 256)) / (256.0 * 256.0);
            EXPECT_NEAR(mean, level, 1.0) << level;
        }
    }
    // Floyd-Steinberg as well, by key.
    test::Handle floyd(kro_.get());
    ASSERT_EQ(kro311::Create(*kro_, kFilterTypeId, &floyd.object, kFilterTypeKey,
                             kKroFilterQuantize, kFilterQuantTypeKey, 5, kFilterQuantSubtypeKey, 0),
              0);
    // The smaller field has 16384 pixels, so one level of tolerance is about 64 bits here.
    for (const int32_t level : {0, 20, 64, 128, 190, 255}) {
        const Raster out = RunOneBlockShaped(*kro_, &floyd.object,
                                             test::ConstantRaster(128, 128, 1, 8, uint16_t(level)));
        EXPECT_NEAR(255.0 * double(SetBits(out, 128)) / (128.0 * 128.0), level, 1.0) << level;
    }
}

// Passes on the result of the creation, so callers can also use it to check a refusal.
int32_t MakeAdaptive(KROInstance& kro, kroobject* filter, int32_t window, int32_t range) {
    return kro311::Create(kro, kFilterTypeId, filter, kFilterTypeKey, kKroFilterQuantize,
                          kFilterQuantTypeKey, 10, kFilterQuantWindowKey, window,
                          kFilterQuantValueKey, range);
}

TEST_F(QuantizeFilterTest, AdaptiveThresholdGivesEveryRowAndAConstantOnFlatImages) {
    test::Handle adaptive(kro_.get()), even(kro_.get());
    ASSERT_EQ(MakeAdaptive(*kro_, &adaptive.object, 5, 0), 0);
    // Heights 1, 2 and 3 are smaller than the window of 5, so the window never fits vertically;
    // every row must still come out.
    for (const int32_t height : {1, 2, 3, 7}) {
        const Raster flat = test::ConstantRaster(20, height, 1, 8, 100);
        const Raster out = RunOneBlockShaped(*kro_, &adaptive.object, flat);
        ASSERT_EQ(out.height, height);
        for (int32_t y = 0; y < height; ++y)
            for (int32_t x = 0; x < 20; ++x)
                EXPECT_EQ(Bit(out, x, y), x >= 2 && x < 18) << x << ", " << y;
    }
    // A range above 100 is taken as 100; an even window is refused.
    test::Handle wide(kro_.get());
    ASSERT_EQ(MakeAdaptive(*kro_, &wide.object, 3, 250), 0);
    EXPECT_EQ(RunOneBlockShaped(*kro_, &wide.object, test::ConstantRaster(9, 4, 1, 8, 100)).height,
              4);
    // A window of 4 has no middle pixel. It is refused at creation, unlike a wrong input depth,
    // which the other types here report at prepare.
    EXPECT_EQ(MakeAdaptive(*kro_, &even.object, 4, 0), 1);
}

// One row of the streaming table. `make` hides the different creation calls behind one signature,
// and `channels` and `bits` describe an input that the type accepts. `keepsConstant` is false for
// the dithered and diffused types, which set neighbouring pixels of a flat field differently.
struct QuantiserStreamCase {
    const char* name;
    std::function<int32_t(KROInstance&, kroobject*)> make;
    int32_t channels, bits;
    bool keepsConstant; // a constant image comes out constant
};

TEST_F(FilterStreaming, QuantiserTypes) {
    // These arrays are static so that the lambdas below can name them without a capture.
    static const float weights[3] = {0.2f, 0.5f, 0.3f};
    // The first output is the input's third channel inverted. The second has a negative selection
    // other than -1.
    static const int32_t select[2] = {2, -5}, invert[2] = {1, 0};
    static const int32_t cube[3] = {3, 3, 2}, palette[3] = {2, 3, 2};
    const QuantiserStreamCase cases[] = {
        {"1 threshold",
         [](KROInstance& k, kroobject* f) { return k.CreateThresholdFilter(f, 0.4f); }, 1, 12,
         true},
        {"2 mix", [](KROInstance& k, kroobject* f) { return k.CreateChannelMixFilter(f, weights); },
         3, 8, true},
        {"2 mix, 16 bits",
         [](KROInstance& k, kroobject* f) { return k.CreateChannelMixFilter(f, weights); }, 3, 16,
         true},
        {"3 depth",
         [](KROInstance& k, kroobject* f) { return k.CreateDepthReductionFilter(f, 2.2f); }, 3, 16,
         true},
        {"4 dither",
         [](KROInstance& k, kroobject* f) { return kro311::CreateQuantizationFilter(k, f, 1, 1); },
         1, 8, false},
        {"4 dither, RGB",
         [](KROInstance& k, kroobject* f) { return kro311::CreateQuantizationFilter(k, f, 1, 3); },
         3, 8, false},
        {"5 diffusion",
         [](KROInstance& k, kroobject* f) { return kro311::CreateQuantizationFilter(k, f, 1, 5); },
         1, 8, false},
        {"6 lut", [](KROInstance& k, kroobject* f) { return k.CreateLut16Filter(f, 16); }, 3, 12,
         true},
        {"7 select",
         [](KROInstance& k, kroobject* f) {
             return k.CreateChannelSelectFilter(f, 2, select, invert);
         },
         3, 8, true},
        {"8 cube",
         [](KROInstance& k, kroobject* f) {
             return kro311::Create(k, kFilterTypeId, f, kFilterTypeKey, kKroFilterQuantize,
                                   kFilterQuantTypeKey, 8, kFilterQuantWordsKey, 3, cube);
         },
         3, 8, true},
        {"8 cube, diffused",
         [](KROInstance& k, kroobject* f) {
             // The same cube with a diffusion subtype. The error carried between pixels can change
             // the index within a flat field, so the constant check is off for this row.
             return kro311::Create(k, kFilterTypeId, f, kFilterTypeKey, kKroFilterQuantize,
                                   kFilterQuantTypeKey, 8, kFilterQuantSubtypeKey, 5,
                                   kFilterQuantWordsKey, 3, cube);
         },
         3, 16, false},
        {"9 palette",
         [](KROInstance& k, kroobject* f) {
             // 2 + 3 + 2 = 7 bits make 128 colours. Random 16-bit samples can lie far past that,
             // so the clamp to the last entry is streamed too.
             return kro311::Create(k, kFilterTypeId, f, kFilterTypeKey, kKroFilterQuantize,
                                   kFilterQuantTypeKey, 9, kFilterQuantWordsKey, 3, palette);
         },
         1, 16, true},
        {"10 adaptive", [](KROInstance& k, kroobject* f) { return MakeAdaptive(k, f, 5, 40); }, 1,
         8, true},
    };
    for (const QuantiserStreamCase& c : cases) {
        test::Handle filter(kro_.get());
        ASSERT_EQ(c.make(*kro_, &filter.object), 0) << c.name;
        // 23 pixels are two full bytes and 7 bits, so the types with packed output end each line
        // in a partly used byte.
        const Raster image = test::RandomRaster(23, 11, c.channels, c.bits, 5u);
        test::ExpectStreamingEquivalent(*kro_, &filter.object, image, c.name, true);
        if (!c.keepsConstant) continue;
        // A third of full scale: 85 at 8 bits, 1365 at 12 and 21845 at 16.
        const Raster flat =
            test::ConstantRaster(23, 11, c.channels, c.bits, uint16_t(image.Maximum() / 3));
        // 11 lines in blocks of 3 leave a last block of 2, so a flat image also has to stay flat
        // across the block borders and in a short final block.
        const Raster out =
            test::RunFilterInBlocks(*kro_, &filter.object, flat, {3, false, true}, c.name);
        ASSERT_EQ(out.height, 11) << c.name;
        // Row ends may differ (the adaptive threshold leaves them clear); rows are all alike.
        for (int32_t y = 1; y < out.height; ++y)
            for (int32_t x = 0; x < out.width; ++x)
                for (int32_t ch = 0; ch < out.channels; ++ch)
                    EXPECT_EQ(out.At(x, y, ch), out.At(x, 0, ch)) << c.name;
    }
}

} // namespace
} // namespace kro
