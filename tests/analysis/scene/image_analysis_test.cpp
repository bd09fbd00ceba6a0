// The image analysis pipeline: colour codes, option normalisation, work images over layouts,
// the background mask, pages that end without regions, deep pages, and refused layouts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "kro311/analysis/scene/image_analysis.h"
#include "kro311/core/runtime/errors/error_frame.h"
#include "tests/analysis/analysis_fixture.h"
#include "tests/host_callbacks.h"

namespace kro::test {
namespace {

// The grid covers -255 to 255, the values a difference of two 8-bit samples can take. On the
// negative x axis std::atan2 gives +pi for y = 0, so an approximation that answered -pi there
// would miss by a whole turn and fail.
TEST(ColorCodes, ApproxAtan2StaysNearAtan2) {
    for (int32_t y = -255; y <= 255; y += 5)
        for (int32_t x = -255; x <= 255; x += 5) {
            // The origin has no direction, so there is no angle to compare.
            if (x == 0 && y == 0) continue;
            ASSERT_NEAR(ApproxAtan2(y, x), std::atan2(double(y), double(x)), 0.005)
                << y << " " << x;
        }
}

TEST(ColorCodes, NeutralPixelsByLightnessAndColouredOnesByHue) {
    uint8_t lum = 0;
    // Both expected lightness values agree with (r + 2g + b) / 4 rounded down: 475 / 4 gives 118
    // here, and pure red's 255 / 4 gives 63 below.
    EXPECT_EQ(ColorCodeOf(120, 118, 119, false, &lum), 34);
    EXPECT_EQ(lum, 118);
    const uint8_t red = ColorCodeOf(255, 0, 0, false, &lum);
    EXPECT_EQ(lum, 63);
    // The tests take 76 as the dividing line: neutral codes lie below it, hue codes at or above
    // it.
    EXPECT_GE(red, 76);
    // The narrow tolerance of mode 1 sees colour where the wide one sees grey.
    EXPECT_LT(ColorCodeOf(140, 118, 119, false, &lum), 76);
    EXPECT_GE(ColorCodeOf(140, 118, 119, true, &lum), 76);
}

TEST(AnalysisOptions, Normalisations) {
    struct Case {
        const char* name;
        uint32_t modeBits, flags;
        int32_t mode;
        double gamma;
        uint32_t wantMode, wantFlags;
        double wantGamma;
    };
    // Flags 0x10 and 0x20 are the two mask sources, so 0x1 with neither becomes 0x31. A gamma
    // counts only together with 0x40000: 2.0 survives under 0x40010 but falls back to 1.0 under
    // 0x10, and 5.0 falls back even with the flag.
    const Case cases[] = {
        {"both mode bits mean neither", 0x11, 0x10, 0, 1.0, 0, 0x10, 1.0},
        {"mode 1 forces photographs and both masks", 0x10, 0x1, 1, 1.0, 0x1, 0x31, 1.0},
        {"no mask source takes both", 0, 0x1, 0, 1.0, 0, 0x31, 1.0},
        {"one mask source stays alone", 0, 0x20, 0, 1.0, 0, 0x20, 1.0},
        {"gamma out of range", 0, 0x40010, 0, 5.0, 0, 0x40010, 1.0},
        {"gamma given", 0, 0x40010, 0, 2.0, 0, 0x40010, 2.0},
        {"gamma not given", 0, 0x10, 0, 2.0, 0, 0x10, 1.0},
    };
    for (const Case& c : cases) {
        ImageAnalysisParameters p{};
        p.modeBits = c.modeBits;
        p.flags = c.flags;
        p.analysisMode = c.mode;
        p.gamma = c.gamma;
        NormalizeAnalysisOptions(&p);
        EXPECT_EQ(p.modeBits, c.wantMode) << c.name;
        EXPECT_EQ(p.flags, c.wantFlags) << c.name;
        // Exact comparison of doubles holds because each expected gamma is either the given value
        // unchanged or the constant 1.0.
        EXPECT_EQ(p.gamma, c.wantGamma) << c.name;
    }
}

class ImageAnalysisTest : public AnalysisTest {
  protected:
    // Runs the analysis and keeps the error code beside the result. On success code_ is set back
    // to 0, so a code left by an earlier failing call in the same test can't be mistaken for this
    // one's.
    int32_t Analyze(ImageAnalysisParameters* p, ImageBufferDescriptor* image) {
        const int32_t result = AnalyzeImageEntry(library_, p, image);
        code_ = result != 0 ? ContextErrorCode(context()) : 0;
        return result;
    }
    int32_t code_ = 0;
};

// Codes and levels read alike from interleaved, planar, padded and region layouts.
TEST_F(ImageAnalysisTest, ColourCodesOverLayouts) {
    const ImageLayout layouts[] = {{"interleaved"},
                                   {"planar", true},
                                   {"padded", false, 3},
                                   {"region", false, 1, 2},
                                   {"gapped", false, 0, 0, 1}};
    std::vector<uint8_t> first;
    for (const ImageLayout& layout : layouts) {
        // The sample values depend on channel and position alone, so each layout stores the same
        // picture and only the addressing differs.
        TestImage page(11, 6, 3, 8, kRgbSpace, layout,
                       [](int32_t c, int32_t x, int32_t y) { return Scatter(c, x, y, 0xff); });
        WorkImage codes, levels;
        MakeWorkImage(*page.descriptor(), 11, 6, &codes);
        MakeWorkImage(*page.descriptor(), 11, 6, &levels);
        ClassifyColorPixels(*page.descriptor(), codes.view, levels.view, false);
        // Codes and levels are joined into one vector so that a single comparison covers both. The
        // pixel vectors include the border bytes, which therefore have to agree as well.
        std::vector<uint8_t> both = codes.pixels;
        both.insert(both.end(), levels.pixels.begin(), levels.pixels.end());
        // The first layout, interleaved, supplies the reference the other four are compared with.
        if (first.empty())
            first = both;
        else
            EXPECT_EQ(both, first) << layout.name;
        uint8_t lum = 0;
        // Agreement between layouts would also hold if all of them were wrong in the same way;
        // this ties the first pixel to a code worked out directly from its three samples.
        EXPECT_EQ(codes.view.channel[0].data[0],
                  ColorCodeOf(Scatter(0, 0, 0, 0xff), Scatter(1, 0, 0, 0xff),
                              Scatter(2, 0, 0, 0xff), false, &lum));
    }
}

TEST_F(ImageAnalysisTest, BordersAndFrames) {
    // Values are 10y + x + 1, so the rows read 1 to 4, 11 to 14 and 21 to 24 and each byte in the
    // expected list shows which page pixel it came from.
    TestImage page(4, 3, 1, 8, kGraySpace, {"g"},
                   [](int32_t, int32_t x, int32_t y) { return uint32_t(10 * y + x + 1); });
    WorkImage image;
    MakeWorkImage(*page.descriptor(), 4, 3, &image);
    CopyFirstChannel(*page.descriptor(), image.view);
    ReplicateBorder(image.bordered);
    // The buffer is 6 x 5: the 4 x 3 page with one pixel added on each side. Corners repeat the
    // corner pixel, which is why the list opens with 1, 1.
    const std::vector<uint8_t> expected = {1,  1,  2,  3,  4,  4,  1,  1,  2,  3,
                                           4,  4,  11, 11, 12, 13, 14, 14, 21, 21,
                                           22, 23, 24, 24, 21, 21, 22, 23, 24, 24};
    EXPECT_EQ(image.pixels, expected);
    // The frame is laid over the bordered view, so a width of 2 covers the border and the
    // outermost page pixels. Of the 6 x 5 buffer only columns 2 and 3 of row 2 remain, indices 2 *
    // 6 + 2 = 14 and 15.
    SetFrame(image.bordered, 2, 0);
    for (int32_t i : {0, 6, 12, 13, 16, 17, 29})
        EXPECT_EQ(image.pixels[size_t(i)], 0) << i;
    EXPECT_EQ(image.pixels[14], 12);
    EXPECT_EQ(image.pixels[15], 13);
}

TEST(BackgroundMask, ComposesLevelCodeAndGradientSelections) {
    // Three pixels: levels 10, 200, 200; codes 5, 5, 90; gradient classes 0, 0, 1.
    std::vector<uint8_t> levelBytes = {10, 200, 200}, codeBytes = {5, 5, 90},
                         gradientBytes = {0, 0, 1};
    // The descriptor points into the vector it is given and owns nothing, so the vector must
    // outlive it and must not be resized while it is in use.
    auto view = [](std::vector<uint8_t>& bytes) {
        ImageBufferDescriptor d{};
        d.regionWidth = d.fullWidth = 3;
        d.regionHeight = d.fullHeight = 1;
        d.channelCount = 1;
        d.channel[0] = {nullptr, bytes.data(), 8, 1, 3};
        return d;
    };
    SelectionMask levelMask = {}, codeMask = {};
    // Level 200 and code 5 are the selected background values; the other entries stay 0 and count
    // as not background.
    levelMask[200] = 1;
    codeMask[5] = 1;
    ImageBufferDescriptor codes = view(codeBytes), gradients = view(gradientBytes);
    struct Case {
        const char* name;
        bool color, byHistograms, byGradients;
        int32_t mode;
        std::vector<uint8_t> mask;
        float share;
    };
    // Sources combine as a logical and. Level 200 selects pixels 2 and 3, code 5 then drops pixel
    // 3, whose code is 90. Gradient class 0 counts as background, so gradients alone keep pixels 1
    // and 2, and together with the levels only pixel 2 is left. Mode 1 gives the same mask but a
    // share of 0.5, so there the share is not one pixel in three.
    const Case cases[] = {
        {"levels", false, true, false, 0, {0, 1, 1}, 2.0f / 3.0f},
        {"levels and codes", true, true, false, 0, {0, 1, 0}, 1.0f / 3.0f},
        {"gradients", false, false, true, 0, {1, 1, 0}, 2.0f / 3.0f},
        {"both, mode 0", false, true, true, 0, {0, 1, 0}, 1.0f / 3.0f},
        {"both, mode 1", false, true, true, 1, {0, 1, 0}, 0.5f},
    };
    for (const Case& c : cases) {
        // The mask is written over the levels in place, so each case needs a new copy; with a
        // shared one the second case would read the first case's zeros and ones as levels.
        std::vector<uint8_t> levels = levelBytes;
        ImageBufferDescriptor levelView = view(levels);
        // Colour cases pass the code view; the others pass null, with the colour flag off to
        // match.
        const MaskSources sources{levelMask,      codeMask,     c.color ? &codes : nullptr,
                                  &gradients,     c.color,      c.mode,
                                  c.byHistograms, c.byGradients};
        EXPECT_FLOAT_EQ(ComposeBackgroundMask(levelView, sources), c.share) << c.name;
        EXPECT_EQ(levels, c.mask) << c.name;
    }
}

TEST(BackgroundMask, NoiseCleaningFlipsIsolatedPixels) {
    // 5 x 5: a lone set pixel in a clear field, and a lone clear pixel in a set block.
    std::vector<uint8_t> mask = {0, 0, 0, 0, 0, //
                                 0, 1, 0, 0, 0, //
                                 0, 0, 0, 0, 0, //
                                 0, 0, 0, 0, 0, //
                                 0, 0, 0, 0, 0};
    ImageBufferDescriptor d{};
    d.regionWidth = d.fullWidth = 5;
    d.regionHeight = d.fullHeight = 5;
    d.channelCount = 1;
    d.channel[0] = {nullptr, mask.data(), 8, 1, 5};
    CleanMaskNoise(d);
    // Index 6 is row 1, column 1 (1 * 5 + 1). All eight of its neighbours are clear, so the lone
    // set pixel is flipped.
    EXPECT_EQ(mask[6], 0);
    std::vector<uint8_t> block(25, 1);
    block[12] = 0;
    block[0] = 0; // an edge pixel: never processed
    // Only the data pointer changes: the second buffer has the same 5 x 5 shape, so the rest of
    // the descriptor still fits.
    d.channel[0].data = block.data();
    CleanMaskNoise(d);
    EXPECT_EQ(block[12], 1);
    EXPECT_EQ(block[0], 0);
}

// Pages that end with no region, without an error: too busy, or too little background.
TEST_F(ImageAnalysisTest, PagesThatEndWithoutRegions) {
    TestImage noise(40, 30, 1, 8, kGraySpace, {"noise"},
                    [](int32_t, int32_t x, int32_t y) { return Scatter(0, x, y, 0xff); });
    ImageAnalysisParameters busy{};
    busy.modeBits = 0x1;
    busy.flags = 0x1 | 0x2 | 0x20;
    // Preset to a wrong count, so the 0 checked below shows that the analysis wrote it and didn't
    // merely leave it alone.
    busy.regionCount = 7;
    ASSERT_EQ(Analyze(&busy, noise.descriptor()), 0) << code_;
    EXPECT_EQ(busy.regionCount, 0);

    // A dark object over most of the page; the explicit level range picks the light rest.
    TestImage page(40, 30, 3, 8, kRgbSpace, {"rgb"},
                   [](int32_t, int32_t x, int32_t) { return x < 36 ? 40u : 252u; });
    ImageAnalysisParameters small{};
    small.modeBits = 0x1;
    small.flags = 0x1 | 0x2 | 0x10 | 0x40;
    small.levelRangeLow = 250;
    small.levelRangeHigh = 256;
    small.regionCount = 7;
    ASSERT_EQ(Analyze(&small, page.descriptor()), 0) << code_;
    EXPECT_EQ(small.regionCount, 0);
}

// A 16-bit page ends as its 8-bit reduction does.
TEST_F(ImageAnalysisTest, DeepPagesGiveTheResultsOfTheirReducedCopy) {
    // Dividing the position by 4 gives blocks of 4 x 4 equal pixels, so the page has flat areas as
    // well as steps.
    TestImage deep(24, 16, 3, 16, kRgbSpace, {"deep"}, [](int32_t c, int32_t x, int32_t y) {
        return Scatter(c, x / 4, y / 4, 0xffff);
    });
    ReducedImage reduced;
    ASSERT_EQ(RunEntry(context(), [&] { ReduceTo8Bit(library_, *deep.descriptor(), &reduced); }),
              0);
    const ImageBufferDescriptor& r = reduced.image;
    EXPECT_EQ(r.channel[0].bits, 8);
    // Index 3 * 5 + 1 is channel 1 of pixel 5 in the first row, with three interleaved bytes a
    // pixel. Pixel 5 belongs to block 5 / 4 = 1, hence Scatter(1, 1, 0). The reduction maps v to
    // 255 * (v + 1) / 65536 rounded down: 65535 gives 255, 32768 gives 127 and 0 gives 0.
    EXPECT_EQ(r.channel[0].data[3 * 5 + 1],
              uint8_t(std::trunc(255.0 * double(Scatter(1, 1, 0, 0xffff) + 1) / 65536.0)));
    for (uint32_t flags : {0x1u | 0x20u, 0x1u | 0x8u | 0x10u | 0x40u}) {
        ImageAnalysisParameters fromDeep{}, fromReduced{};
        fromDeep.modeBits = fromReduced.modeBits = 0x1;
        fromDeep.flags = fromReduced.flags = flags;
        fromDeep.levelRangeLow = fromReduced.levelRangeLow = 250;
        fromDeep.levelRangeHigh = fromReduced.levelRangeHigh = 256;
        const int32_t a = Analyze(&fromDeep, deep.descriptor());
        // Saved at once, because the next call to Analyze overwrites code_.
        const int32_t codeA = code_;
        const int32_t b = Analyze(&fromReduced, &reduced.image);
        // Neither result has to be a success: what counts is that both pages end alike, with the
        // same error code if they fail.
        EXPECT_EQ(a, b);
        EXPECT_EQ(codeA, code_);
        // Compares the parameters byte for byte, so output fields this test doesn't name have to
        // match too. Both structures must start out zeroed and be given the same inputs for that
        // to hold.
        EXPECT_EQ(std::memcmp(&fromDeep, &fromReduced, sizeof fromDeep), 0) << flags;
    }
}

// A uniform document page has no ink and so no regions; a page classified without regions gets
// its fallback region first, classified as the uniform grey it is. The text-line test finds no
// text on a uniform page.
TEST_F(ImageAnalysisTest, UniformPagesGiveNoSegmentsAndAClassifiedFallbackRegion) {
    TestImage page(20, 12, 1, 8, kGraySpace, {"g"}, [](int32_t, int32_t, int32_t) { return 128u; });
    ImageAnalysisParameters textTest{};
    textTest.flags = 0x10;
    EXPECT_EQ(Analyze(&textTest, page.descriptor()), 0) << code_;
    // The flags are an output as well as an input: 0x8000 wasn't set by the caller and is added by
    // the analysis of this page.
    EXPECT_EQ(textTest.flags & 0x8000u, 0x8000u);
    ImageAnalysisParameters document{};
    document.modeBits = 0x10;
    document.flags = 0x1;
    document.regionCount = 5;
    EXPECT_EQ(Analyze(&document, page.descriptor()), 0) << code_;
    EXPECT_EQ(document.regionCount, 0);

    // Without 0x1 in the flags no regions are searched for, so the one region reported is the
    // fallback that the classification makes for itself.
    ImageAnalysisParameters classify{};
    classify.modeBits = 0x1;
    classify.flags = 0x2 | 0x10;
    EXPECT_EQ(Analyze(&classify, page.descriptor()), 0) << code_;
    // An ASSERT, because the lines below read regions[0], which means nothing if no region was
    // reported.
    ASSERT_EQ(classify.regionCount, 1);
    EXPECT_EQ(classify.regions[0].colorSpace, 0xc02003u);
    EXPECT_EQ(classify.regions[0].regionClass, 1);
    // The fallback box lies one pixel inside the page: the last column is 19 and the last row 11,
    // which gives 18 and 10 for the far sides.
    EXPECT_EQ(classify.regions[0].left, 1);
    EXPECT_EQ(classify.regions[0].top, 1);
    EXPECT_EQ(classify.regions[0].right, 18);
    EXPECT_EQ(classify.regions[0].bottom, 10);
}

// Pages with enough background run every step, the selections, the mask and the outline
// tracing included: both photographs come out as their boxes (page pixels, right and bottom
// exclusive).
TEST_F(ImageAnalysisTest, BackgroundPagesReachTheOutlineTracing) {
    // A light bed with a reddish photograph and a grey one on it.
    TestImage page(48, 36, 3, 8, kRgbSpace, {"bed", false, 2}, [](int32_t c, int32_t x, int32_t y) {
        const bool red = x >= 6 && x < 20 && y >= 6 && y < 24;
        const bool grey = x >= 28 && x < 42 && y >= 10 && y < 30;
        if (red) return uint32_t(c == 0 ? 180 + (x % 5) : 60 + (y % 7));
        if (grey) return uint32_t(90 + ((x + y) % 9));
        return uint32_t(235 + Scatter(c, x, y, 0x3));
    });
    struct Case {
        const char* name;
        uint32_t flags;
        int32_t mode;
    };
    const Case cases[] = {{"levels", 0x1 | 0x10, 0},
                          {"levels and colour codes", 0x1 | 0x8 | 0x10 | 0x1000, 0},
                          {"levels and gradients", 0x1 | 0x10 | 0x20, 0},
                          {"mode 1 with colour", 0x1 | 0x8, 1}};
    for (const Case& c : cases) {
        ImageAnalysisParameters p{};
        p.modeBits = 0x1;
        p.flags = c.flags;
        p.analysisMode = c.mode;
        p.cleanTopEdge = 1;
        p.flags |= 0x200; // the photographs are smaller than a tenth of the page width
        // Both photographs are 14 pixels wide and at least 18 high, so a minimum side of 8 keeps
        // them.
        p.minSide = 8;
        EXPECT_EQ(Analyze(&p, page.descriptor()), 0) << c.name << " " << code_;
        // The gradient classes take in a pixel around edges: there each photograph has a box
        // within 2 pixels. Mode 1's mask of a page this small breaks the photographs up.
        for (int32_t r = 0; r < p.regionCount; ++r) {
            EXPECT_GE(p.regions[r].left, 0);
            EXPECT_LE(p.regions[r].right, 48);
            EXPECT_GE(p.regions[r].top, 0);
            EXPECT_LE(p.regions[r].bottom, 36);
        }
        if (c.mode == 1) continue;
        // Exact boxes and an exact count are expected only without the gradient source, flag 0x20.
        // With it, extra regions are tolerated as long as each photograph still has its own box.
        const bool exact = (c.flags & 0x20) == 0;
        if (exact) {
            EXPECT_EQ(p.regionCount, 2) << c.name;
        }
        const int32_t want[2][4] = {{6, 6, 20, 24}, {28, 10, 42, 30}};
        for (const auto& box : want) {
            // Counts the regions that match this box on all four sides. Requiring exactly 1
            // rejects a missed photograph and also one reported twice.
            int32_t found = 0;
            for (int32_t r = 0; r < p.regionCount; ++r) {
                const SceneRegion& g = p.regions[r];
                const int32_t slack = exact ? 0 : 2;
                found += std::abs(g.left - box[0]) <= slack && std::abs(g.top - box[1]) <= slack &&
                                 std::abs(g.right - box[2]) <= slack &&
                                 std::abs(g.bottom - box[3]) <= slack
                             ? 1
                             : 0;
            }
            EXPECT_EQ(found, 1) << c.name << " " << box[0];
        }
    }
}

// The analysis reports its stages to the host's progress callback, up to the end, and a cancel
// answered at any of its polls stops it with 21.
TEST_F(ImageAnalysisTest, StagesAreReportedAndEachPollCancels) {
    TestImage page(
        48, 36, 3, 16, kRgbSpace, {"deep bed", false, 2}, [](int32_t c, int32_t x, int32_t y) {
            const bool photo = x >= 6 && x < 20 && y >= 6 && y < 24;
            // Multiplying by 257 repeats the byte in both halves of the 16-bit sample: 235 becomes
            // 60395. The 8-bit reduction undoes this exactly, since 255 * 60396 / 65536 is just
            // above 235.
            return uint32_t((photo ? 90 + ((x + y) % 9) : 235 + Scatter(c, x, y, 0x3)) * 257);
        });
    // Each run starts from new parameters, so nothing a cancelled run wrote reaches the next one.
    // The callbacks object is a local that outlives the call to Analyze, so the record keeps being
    // filled until the analysis has returned.
    const auto run = [&](CallbackRecord* record) {
        ImageAnalysisParameters p{};
        p.modeBits = 0x1;
        p.flags = 0x1 | 0x2 | 0x10 | 0x200;
        p.minSide = 8;
        const RecordedCallbacks callbacks(*kro_, record);
        EXPECT_TRUE(callbacks.installed());
        return Analyze(&p, page.descriptor());
    };
    // The uncancelled run comes first because its number of polls sets the range of the cancel
    // loop.
    CallbackRecord whole;
    ASSERT_EQ(run(&whole), 0) << code_;
    // The six stages at least, rising to the end.
    EXPECT_GE(whole.polls, 6);
    EXPECT_GE(whole.positions.size(), 6u);
    EXPECT_TRUE(std::is_sorted(whole.positions.begin(), whole.positions.end()));
    // Guards the line below: back() on an empty vector is undefined.
    ASSERT_FALSE(whole.positions.empty());
    EXPECT_EQ(whole.positions.back(), 1000);
    // Poll numbers start at 1 and the last one is included. Page and parameters don't change, so
    // the polls come in the same order each time and every one gets its turn to cancel.
    for (int32_t at = 1; at <= whole.polls; ++at) {
        CallbackRecord cancelled;
        cancelled.cancelAt = at;
        EXPECT_EQ(run(&cancelled), 1) << at;
        EXPECT_EQ(code_, kKroErrorCancelled) << at;
        // Equality shows that the analysis asked no further after the cancel; one more poll on the
        // way out would make this at + 1.
        EXPECT_EQ(cancelled.polls, at);
    }
}

TEST_F(ImageAnalysisTest, RefusedAndIgnoredPages) {
    TestImage page(8, 4, 3, 8, kRgbSpace, {"rgb"}, [](int32_t, int32_t, int32_t) { return 1u; });
    ImageAnalysisParameters p{};
    p.modeBits = 0x1;
    p.flags = 0x20;
    // The copies share the page's pixels but have their own geometry, so each case spoils one
    // field without affecting the next.
    ImageBufferDescriptor empty = *page.descriptor();
    empty.regionWidth = 0;
    EXPECT_EQ(Analyze(&p, &empty), 1);
    EXPECT_EQ(code_, 13);
    ImageBufferDescriptor shortLines = *page.descriptor();
    // A row of 8 pixels with three interleaved bytes each needs 24 bytes, so a stride of 20 would
    // make rows overlap.
    shortLines.channel[0].lineStride = 20;
    EXPECT_EQ(Analyze(&p, &shortLines), 1);
    EXPECT_EQ(code_, 13);
    ImageBufferDescriptor cmyk = *page.descriptor();
    cmyk.colorSpace = 0xc06003;
    ImageAnalysisParameters untouched{};
    // Mode bits 0x11 would be normalised to 0 if the analysis began. Finding them unchanged shows
    // that this colour space is passed over before the parameters are touched, with success as the
    // result.
    untouched.modeBits = 0x11;
    EXPECT_EQ(Analyze(&untouched, &cmyk), 0);
    EXPECT_EQ(untouched.modeBits, 0x11u);
}

// A bed with an L-shaped object whose box overlaps a rectangle's: merged under 0x8000, the
// two give one box whatever minimum side is asked, a negative one included (it once never
// returned).
TEST_F(ImageAnalysisTest, MergedBoxesWithAnyMinimumSide) {
    // Both bounds are inclusive, unlike the regions' right and bottom, so an object ending at
    // column 699 gives a right side of 700.
    const auto inside = [](int32_t x, int32_t y, int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
        return x >= x0 && x <= x1 && y >= y0 && y <= y1;
    };
    // The L spans 100 to 599 by 100 to 499, the rectangle 450 to 699 by 50 to 299. Their pixels
    // never touch, but their boxes share columns 450 to 599 and rows 100 to 299. The box around
    // both is therefore 100, 50, 700, 500.
    TestImage page(800, 600, 3, 8, kRgbSpace, {"bed"}, [&](int32_t c, int32_t x, int32_t y) {
        const bool object = inside(x, y, 100, 100, 199, 499) || inside(x, y, 100, 400, 599, 499) ||
                            inside(x, y, 450, 50, 699, 299);
        if (object) return uint32_t(c == 2 ? 140 : 60);
        return uint32_t(c == 2 ? 234 : 236);
    });
    // Zero and negative sides must behave as no minimum at all: all three values lead to the same
    // merged box.
    for (int32_t minSide : {0, -1, -1000}) {
        ImageAnalysisParameters p{};
        p.modeBits = 0x1;
        p.flags = 0x8215;
        p.minSide = minSide;
        ASSERT_EQ(Analyze(&p, page.descriptor()), 0) << minSide << " " << code_;
        ASSERT_EQ(p.regionCount, 1) << minSide;
        const SceneRegion& r = p.regions[0];
        EXPECT_EQ(r.left, 100) << minSide;
        EXPECT_EQ(r.top, 50) << minSide;
        EXPECT_EQ(r.right, 700) << minSide;
        EXPECT_EQ(r.bottom, 500) << minSide;
    }
}

// Pages of 1 and 2 pixels a side, in every mode that reports regions: a refusal, or regions
// that are never inverted and lie on the page.
TEST_F(ImageAnalysisTest, TinyPagesGiveNoInvertedRegion) {
    struct Mode {
        const char* name;
        uint32_t modeBits, flags;
        int32_t analysisMode;
    };
    const Mode modes[] = {{"photographs, classified", 0x1, 0x1 | 0x2 | 0x10, 0},
                          {"classification only", 0x1, 0x2, 0},
                          {"document, classified", 0x10, 0x1 | 0x2, 0},
                          {"text-line test", 0, 0x1 | 0x2 | 0x20, 0},
                          {"mode 1", 0, 0x1 | 0x2 | 0x8, 1}};
    // Besides the squares, the long thin pages have one side of 1 or 2 pixels in each direction,
    // so code that treats rows and columns differently is tried both ways.
    const int32_t sizes[][2] = {{1, 1}, {2, 2}, {1, 7}, {7, 1}, {2, 9}, {9, 2}};
    for (const Mode& mode : modes)
        for (const auto& size : sizes)
            for (int32_t channels : {1, 3}) {
                const int32_t w = size[0], h = size[1];
                TestImage page(
                    w, h, channels, 8, channels == 3 ? kRgbSpace : kGraySpace, {"t"},
                    [](int32_t c, int32_t x, int32_t y) { return Scatter(c, x, y, 0xff); });
                ImageAnalysisParameters p{};
                p.modeBits = mode.modeBits;
                p.flags = mode.flags;
                p.analysisMode = mode.analysisMode;
                const int32_t result = Analyze(&p, page.descriptor());
                const std::string name = std::string(mode.name) + " " + std::to_string(w) + "x" +
                                         std::to_string(h) + " " + std::to_string(channels);
                // A page this small may be refused, but only with code 13. The parameters of a
                // refused page aren't checked further.
                if (result != 0) {
                    EXPECT_EQ(code_, 13) << name;
                    continue;
                }
                // The count is bounded before it is used as a loop limit, so a bad value stops the
                // test and doesn't send it past the end of the regions.
                ASSERT_GE(p.regionCount, 0) << name;
                ASSERT_LE(p.regionCount, kSceneMaxRegions) << name;
                for (int32_t i = 0; i < p.regionCount; ++i) {
                    const SceneRegion& r = p.regions[i];
                    // Strictly less, so a region covers at least one pixel each way. On a 1 x 1
                    // page that leaves 0 to 1 as the only valid extent.
                    EXPECT_LT(r.left, r.right) << name;
                    EXPECT_LT(r.top, r.bottom) << name;
                    EXPECT_GE(r.left, 0) << name;
                    EXPECT_GE(r.top, 0) << name;
                    EXPECT_LE(r.right, w) << name;
                    EXPECT_LE(r.bottom, h) << name;
                }
            }
}

// A zero-filled descriptor (no region, no channels, colour space 0) is refused in every mode,
// with the caller's region count kept, as a 0 x 0 Gray image is.
TEST_F(ImageAnalysisTest, EmptyDescriptorsAreRefused) {
    uint8_t pixel = 0;
    ImageBufferDescriptor zero{};
    // Has a complete channel with real storage behind it, so the 0 x 0 size is what is wrong with
    // it and not a null data pointer.
    ImageBufferDescriptor emptyGray{};
    emptyGray.colorSpace = kGraySpace;
    emptyGray.channelCount = 1;
    emptyGray.channel[0] = {nullptr, &pixel, 8, 1, 1};
    // The reverse case: a 4 x 4 region is given, but the channel count and colour space are 0. The
    // copied channel entry remains and must not be enough to get the image accepted.
    ImageBufferDescriptor noChannels = emptyGray;
    noChannels.regionWidth = noChannels.regionHeight = 4;
    noChannels.colorSpace = 0;
    noChannels.channelCount = 0;
    for (ImageBufferDescriptor* image : {&zero, &emptyGray, &noChannels})
        for (uint32_t modeBits : {0u, 0x1u, 0x10u}) {
            ImageAnalysisParameters p{};
            p.modeBits = modeBits;
            p.flags = 0x1 | 0x2;
            // An arbitrary nonzero count. It still has to be 9 afterwards, so a refusal must come
            // before the analysis resets the count.
            p.regionCount = 9;
            EXPECT_EQ(Analyze(&p, image), 1) << modeBits;
            EXPECT_EQ(code_, 13) << modeBits;
            EXPECT_EQ(p.regionCount, 9) << modeBits;
        }
}

} // namespace
} // namespace kro::test
