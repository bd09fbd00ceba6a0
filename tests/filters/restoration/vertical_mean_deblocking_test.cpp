// The vertical mean (kind 13) and deblocking (kind 18) against plain loops, their streaming,
// the deblocking delay and flush, and the images they refuse.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "kro311/core/runtime/errors/refusal.h"
#include "kro311/filters/filter.h"
#include "kro311/filters/filter_kinds.h"
#include "kro311/filters/restoration/deblocking.h"
#include "tests/filters/filter_streaming.h"
#include "tests/objects/library_fixture.h"

namespace kro {
namespace {

using VerticalMeanDeblockingTest = test::LibraryTest;
using FilterStreaming = test::LibraryTest;
using test::Raster;

// The height is the window the engine mirrors at the image borders; the mean itself takes five
// lines whatever the height. Creation accepts heights under five too, and it is the prepare that
// refuses them.
int32_t MakeVerticalMean(KROInstance& kro, kroobject* filter, int32_t height) {
    return kro311::Create(kro, kFilterTypeId, filter, kFilterTypeKey, kKroFilterVerticalMean,
                          kFilterWidthKey, 1, kFilterHeightKey, height);
}

int32_t MakeDeblocking(KROInstance& kro, kroobject* filter) {
    return kro311::Create(kro, kFilterTypeId, filter, kFilterTypeKey, kKroFilterDeblocking);
}

// Each sample the nearest mean of the five lines around it, mirrored as the engine's
// window of height h mirrors them.
Raster PlainVerticalMean(const Raster& in, int32_t h) {
    // The reference reads only from the input, so a line already averaged never enters the mean of
    // the next one.
    Raster out = in;
    for (int32_t y = 0; y < in.height; ++y)
        for (int32_t x = 0; x < in.width; ++x)
            for (int32_t c = 0; c < in.channels; ++c) {
                // Five 16-bit samples add up to at most 5 * 65535 = 327675, which fits easily.
                int32_t sum = 0;
                for (int32_t k = -2; k <= 2; ++k)
                    sum += in.At(x, test::WindowRow(y + k, h, in.height), c);
                // A fifth of an integer is never halfway between two integers, so rounding has no
                // ties and equals (sum + 2) / 5: a sum of 12 gives 2, a sum of 13 gives 3.
                out.At(x, y, c) = uint16_t(std::lround(sum / 5.0));
            }
    return out;
}

// The deblocking of a whole image: every row along, then down every column the edges at
// lines 8k for which line 8k+3 exists.
Raster PlainDeblocking(const Raster& in) {
    Raster out = in;
    std::vector<int32_t> run(size_t(in.width));
    for (int32_t y = 0; y < in.height; ++y)
        for (int32_t c = 0; c < in.channels; ++c) {
            // One channel at a time is copied into a run of its own, so that neighbours in the run
            // are neighbouring pixels of the same channel and not the interleaved samples of one
            // pixel.
            for (int32_t x = 0; x < in.width; ++x)
                run[size_t(x)] = in.At(x, y, c);
            SmoothBlockEdgesInRow(run.data(), in.width);
            for (int32_t x = 0; x < in.width; ++x)
                out.At(x, y, c) = uint16_t(run[size_t(x)]);
        }
    for (int32_t edge = 8; edge + 3 < in.height; edge += 8)
        for (int32_t x = 0; x < in.width; ++x)
            for (int32_t c = 0; c < in.channels; ++c) {
                // The window holds four lines above the edge and four from it on, with the edge
                // between entries 3 and 4. Through the row pointers the engine's own routine can
                // run on a column just one sample wide.
                int32_t column[8];
                int32_t* rows[8];
                for (int32_t i = 0; i < 8; ++i) {
                    column[i] = out.At(x, edge - 4 + i, c);
                    rows[i] = &column[i];
                }
                SmoothBlockEdgesAcrossRows(rows, 1);
                for (int32_t i = 0; i < 8; ++i)
                    out.At(x, edge - 4 + i, c) = uint16_t(column[i]);
            }
    return out;
}

TEST(DeblockingRows, StepAndShortRows) {
    int32_t row[24];
    for (int32_t x = 0; x < 24; ++x)
        row[x] = x < 8 ? 100 : 200;
    SmoothBlockEdgesInRow(row, 24);
    // The step of 100 at sample 8 is spread over four samples: 100 + 12, 100 + 25, 200 - 50 and
    // 200 - 25, where 12 is an eighth of the step with its fraction dropped. The block edge at 16
    // lies between equal values and changes nothing.
    const int32_t expected[24] = {100, 100, 100, 100, 100, 100, 112, 125, 150, 175, 200, 200,
                                  200, 200, 200, 200, 200, 200, 200, 200, 200, 200, 200, 200};
    EXPECT_TRUE(std::equal(row, row + 24, expected));
    // Only two samples follow the edge at 8, too few for smoothing, so the row must come back
    // untouched although the step is as high as it can be.
    int32_t shortRow[10] = {0, 0, 0, 0, 0, 0, 0, 0, 255, 255};
    const auto kept = std::vector<int32_t>(shortRow, shortRow + 10);
    SmoothBlockEdgesInRow(shortRow, 10);
    EXPECT_EQ(std::vector<int32_t>(shortRow, shortRow + 10), kept);
    // Clamped at both ends of the sample range.
    int32_t hard[11] = {255, 255, 255, 255, 255, 255, 255, 255, 0, 0, 0};
    SmoothBlockEdgesInRow(hard, 11);
    for (const int32_t v : hard)
        EXPECT_TRUE(v >= 0 && v <= 255);
}

TEST_F(VerticalMeanDeblockingTest, VerticalMeanEqualsThePlainMean) {
    // The heights change only how rows outside the image are mirrored; the reference takes five
    // lines for each of them.
    for (const int32_t h : {5, 6, 7})
        for (const int32_t channels : {1, 3})
            for (const int32_t bits : {8, 12, 16}) {
                test::Handle filter(kro_.get());
                ASSERT_EQ(MakeVerticalMean(*kro_, &filter.object, h), 0);
                const Raster input = test::RandomRaster(13, 11, channels, bits, 31u + uint32_t(h));
                const std::string label = "height " + std::to_string(h) + " channels " +
                                          std::to_string(channels) + " bits " +
                                          std::to_string(bits);
                const Raster output =
                    test::RunFilterInBlocks(*kro_, &filter.object, input, {}, label);
                EXPECT_TRUE(output == PlainVerticalMean(input, h)) << label;
                if (h == 5) {
                    EXPECT_EQ(output.At(4, 0, 0), (2 * input.At(4, 2, 0) + 2 * input.At(4, 1, 0) +
                                                   input.At(4, 0, 0) + 2) /
                                                      5);
                }
            }
}

TEST_F(VerticalMeanDeblockingTest, DeblockingEqualsThePlainLoops) {
    for (const int32_t height : {1, 2, 6, 7, 8, 11, 12, 18, 20, 27})
        for (const int32_t channels : {1, 3}) {
            test::Handle filter(kro_.get());
            ASSERT_EQ(MakeDeblocking(*kro_, &filter.object), 0);
            const Raster input = test::RandomRaster(29, height, channels, 8, uint32_t(height));
            const std::string label =
                "height " + std::to_string(height) + " channels " + std::to_string(channels);
            const Raster output = test::RunFilterInBlocks(*kro_, &filter.object, input, {}, label);
            EXPECT_TRUE(output == PlainDeblocking(input)) << label;
        }
}

// Lines 0..7 at 100, then 200: the edge at line 8 is smoothed when line 11 exists, the one
// at 16 when line 19 does.
TEST_F(VerticalMeanDeblockingTest, HorizontalEdgesNeedThreeLinesBelow) {
    for (const int32_t height : {18, 20}) {
        Raster input = test::MakeRaster(12, height, 1, 8);
        for (int32_t y = 0; y < height; ++y)
            for (int32_t x = 0; x < 12; ++x)
                input.At(x, y, 0) = uint16_t((y / 8) % 2 == 0 ? 100 : 200);
        test::Handle filter(kro_.get());
        ASSERT_EQ(MakeDeblocking(*kro_, &filter.object), 0);
        const Raster output = test::RunFilterInBlocks(*kro_, &filter.object, input, {5}, "edges");
        ASSERT_EQ(output.height, height);
        const int32_t atEight[4] = {112, 125, 150, 175}; // lines 6, 7, 8, 9
        for (int32_t i = 0; i < 4; ++i)
            EXPECT_EQ(output.At(3, 6 + i, 0), atEight[i]) << height;
        // Down from 200 to 100 at 16: the mirror image.
        const int32_t atSixteen[4] = {188, 175, 150, 125};
        for (int32_t i = 0; i < 4; ++i)
            EXPECT_EQ(output.At(3, 14 + i, 0), height == 20 ? atSixteen[i] : input.At(3, 14 + i, 0))
                << height << " line " << 14 + i;
    }
}

TEST_F(VerticalMeanDeblockingTest, DeblockingLagsSevenLinesAndFlushesWithTheLast) {
    test::Handle filter(kro_.get());
    ASSERT_EQ(MakeDeblocking(*kro_, &filter.object), 0);
    const Raster input = test::RandomRaster(16, 20, 3, 8, 5);
    ImageBufferDescriptor whole = test::DescribeLines(input, 20, nullptr);
    ASSERT_EQ(PrepareFilter(&filter.object, &whole), 0);
    test::GuardedLines in(16, 5, 3, 8), out(16, 12, 3, 8);
    // Seven lines are held back until the image is complete: after 5 lines nothing is ready, after
    // 10 there are 3, after 15 there are 8, of which 5 are new, and the last block releases the
    // remaining 12. Together that is 20, and the output buffer of 12 lines just holds the largest
    // batch.
    const int32_t expected[] = {0, 3, 5, 12};
    for (int32_t block = 0; block < 4; ++block) {
        in.Put(input, 5 * block, 5);
        ImageBufferDescriptor source = test::DescribeLines(input, 5, &in);
        ImageBufferDescriptor target = test::DescribeLines(input, 12, &out);
        ASSERT_EQ(ApplyFilter(&filter.object, &source, &target), 0);
        EXPECT_EQ(target.regionHeight, expected[block]) << block;
    }
    // After the image, input is ignored.
    ImageBufferDescriptor source = test::DescribeLines(input, 5, &in);
    // The filter is still prepared, so the call succeeds, but it delivers no lines.
    ImageBufferDescriptor target = test::DescribeLines(input, 12, &out);
    ASSERT_EQ(ApplyFilter(&filter.object, &source, &target), 0);
    EXPECT_EQ(target.regionHeight, 0);
    EXPECT_EQ(ReleaseFilter(&filter.object), 0);
}

// The flush never writes past the output's capacity: what does not fit comes with the next
// calls; an output too small for the block's own lines fails the apply.
TEST_F(VerticalMeanDeblockingTest, DeblockingFlushStaysWithinTheCapacity) {
    test::Handle filter(kro_.get());
    ASSERT_EQ(MakeDeblocking(*kro_, &filter.object), 0);
    const Raster input = test::RandomRaster(16, 10, 1, 8, 9);
    ImageBufferDescriptor whole = test::DescribeLines(input, 10, nullptr);
    ASSERT_EQ(PrepareFilter(&filter.object, &whole), 0);
    test::GuardedLines in(16, 10, 1, 8), small(16, 2, 1, 8);
    in.Put(input, 0, 10);
    ImageBufferDescriptor source = test::DescribeLines(input, 10, &in);
    ImageBufferDescriptor target = test::DescribeLines(input, 2, &small);
    // Ten lines in, less the seven held back, make three lines due, and the output has room for
    // two. The failed call must not use up its input, because the loop below hands in the same ten
    // lines again and expects the complete result.
    EXPECT_EQ(ApplyFilter(&filter.object, &source, &target), -1);
    Raster output = test::MakeRaster(16, 10, 1, 8);
    int32_t got = 0;
    // Four lines a call need at least three calls for the ten lines; the limit of six keeps a
    // filter that delivers nothing from looping forever.
    for (int32_t call = 0; call < 6 && got < 10; ++call) {
        test::GuardedLines out(16, 4, 1, 8);
        // Only the first call brings input. The later ones bring zero lines and just draw off what
        // is still held back.
        source.regionHeight = call == 0 ? 10 : 0;
        target = test::DescribeLines(input, 4, &out);
        ASSERT_EQ(ApplyFilter(&filter.object, &source, &target), 0);
        EXPECT_LE(target.regionHeight, 4);
        // The buffer is new for each call, so lines beyond those reported must still be as they
        // were when it was made.
        EXPECT_TRUE(out.Intact(target.regionHeight));
        out.Take(target.regionHeight, &output, got);
        got += target.regionHeight;
    }
    EXPECT_EQ(got, 10);
    EXPECT_TRUE(output == PlainDeblocking(input));
    EXPECT_EQ(ReleaseFilter(&filter.object), 0);
}

TEST_F(FilterStreaming, VerticalMeanAndDeblocking) {
    struct Case {
        const char* name;
        // A plain function pointer takes MakeDeblocking directly as well as the lambdas, which
        // capture nothing.
        int32_t (*make)(KROInstance&, kroobject*);
        bool deep;
    } cases[] = {
        {"vertical mean 5", [](KROInstance& k, kroobject* f) { return MakeVerticalMean(k, f, 5); },
         true},
        {"vertical mean 8", [](KROInstance& k, kroobject* f) { return MakeVerticalMean(k, f, 8); },
         true},
        {"deblocking", MakeDeblocking, false},
    };
    for (const Case& c : cases) {
        test::Handle filter(kro_.get());
        ASSERT_EQ(c.make(*kro_, &filter.object), 0) << c.name;
        for (const int32_t channels : {1, 3})
            for (const int32_t bits : {8, 12, 16}) {
                // Deblocking refuses samples deeper than eight bits, so its prepare would fail
                // here.
                if (bits > 8 && !c.deep) continue;
                const std::string label = std::string(c.name) + " channels " +
                                          std::to_string(channels) + " bits " +
                                          std::to_string(bits);
                test::ExpectStreamingEquivalent(
                    *kro_, &filter.object, test::RandomRaster(27, 21, channels, bits, 3), label);
                // The mean of equal samples is that sample, and an edge without a step has nothing
                // to smooth, so a constant image must return unchanged from each filter.
                const Raster flat = test::ConstantRaster(19, 13, channels, bits, 77);
                EXPECT_TRUE(
                    test::RunFilterInBlocks(*kro_, &filter.object, flat, {3, true}, label) == flat)
                    << label;
            }
    }
}

TEST_F(VerticalMeanDeblockingTest, RefusedImages) {
    // Builds a 16 by 16 description without any sample data, which is enough to be refused by the
    // prepare. Strides are in bytes: three channels of 16 bits give 6 bytes a pixel and 96 a line.
    auto image = [](int32_t channels, int32_t bits) {
        ImageBufferDescriptor d{};
        d.fullWidth = d.regionWidth = 16;
        d.fullHeight = d.regionHeight = 16;
        d.channelCount = channels;
        d.channel[0].bits = bits;
        d.channel[0].pixelStride = channels * (bits > 8 ? 2 : 1);
        d.channel[0].lineStride = 16 * d.channel[0].pixelStride;
        return d;
    };
    test::Handle deblocking(kro_.get()), shortMean(kro_.get());
    ASSERT_EQ(MakeDeblocking(*kro_, &deblocking.object), 0);
    ASSERT_EQ(MakeVerticalMean(*kro_, &shortMean.object, 4), 0);
    // The first two are too deep, the last two have a channel count other than one or three.
    for (const auto& d : {image(1, 12), image(3, 16), image(2, 8), image(4, 8)}) {
        EXPECT_EQ(PrepareFilter(&deblocking.object, &d), -1);
        // A refused prepare leaves nothing to release, which the release reports as 1.
        EXPECT_EQ(ReleaseFilter(&deblocking.object), 1);
    }
    const ImageBufferDescriptor gray = image(1, 8);
    EXPECT_EQ(PrepareFilter(&shortMean.object, &gray), -1);
    EXPECT_EQ(ReleaseFilter(&shortMean.object), 1);
}

// A window of fewer than the five lines the mean takes is refused when the filter is prepared,
// through the interface and as a member of a chain, with the layout code and its own cause; it
// leaves the filter unprepared, so that an apply after it is refused too. Five lines and more
// prepare.
TEST_F(VerticalMeanDeblockingTest, WindowsUnderFiveLinesAreRefusedWithTheirCause) {
    const Raster input = test::RandomRaster(16, 16, 1, 8, 3);
    test::GuardedLines in(16, 16, 1, 8);
    in.Put(input, 0, 16);
    for (const bool chained : {false, true}) {
        for (const int32_t height : {1, 2, 3, 4, 5, 6}) {
            SCOPED_TRACE(std::string(chained ? "chained, " : "") + std::to_string(height) +
                         " lines");
            const bool refused = height < 5;
            test::GuardedLines out(16, 16, 1, 8);
            test::Handle filter(kro_.get());
            if (chained) {
                // The box of 3 by 3 is valid by itself, so a refusal of the chain can only stem
                // from its second member, the vertical mean.
                kroobject members[2] = {};
                ASSERT_EQ(kro311::Create(*kro_, kFilterTypeId, &members[0], kFilterTypeKey,
                                         kKroFilterBox, kFilterWidthKey, 3, kFilterHeightKey, 3),
                          0);
                ASSERT_EQ(MakeVerticalMean(*kro_, &members[1], height), 0);
                kroobject* list[2] = {&members[0], &members[1]};
                ASSERT_EQ(kro311::Create(*kro_, kFilterTypeId, &filter.object, kFilterTypeKey,
                                         kKroFilterChain, kFilterChainCountKey, 2,
                                         kFilterChainFiltersKey, 2, list),
                          0);
            } else {
                ASSERT_EQ(MakeVerticalMean(*kro_, &filter.object, height), 0);
            }
            ImageBufferDescriptor source = test::DescribeLines(input, 16, &in);
            ImageBufferDescriptor target = test::DescribeLines(input, 16, &out);
            // The interface reports a refusal as 1, where the free PrepareFilter used in the tests
            // above returns -1.
            ASSERT_EQ(kro_->PrepareFilter(&filter.object, &source), refused ? 1 : 0);
            if (!refused) {
                EXPECT_EQ(kro_->ApplyFilter(&filter.object, &source, &target), 0);
                EXPECT_EQ(kro_->ReleaseFilter(&filter.object), 0);
                continue;
            }
            // Error and cause are read before the apply below, which is refused as well and could
            // replace them.
            EXPECT_EQ(LastError(), kKroErrorLayoutUnsupported);
            EXPECT_EQ(LastCause(), Refusal::kFilterVerticalMeanShort) << RefusalName(LastCause());
            EXPECT_EQ(kro_->ApplyFilter(&filter.object, &source, &target), 1);
            // The refused apply may not have written even one line.
            EXPECT_TRUE(out.Intact(0));
        }
    }
}

} // namespace
} // namespace kro
