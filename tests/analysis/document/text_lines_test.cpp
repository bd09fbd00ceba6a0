// The text-line test: refused strips, uniform and banded strips, the cleared ends, and the
// pages the analysis tests with it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "kro311/analysis/document/text_lines.h"
#include "kro311/analysis/scene/image_analysis.h"
#include "kro311/core/runtime/errors/error_frame.h"
#include "tests/analysis/analysis_fixture.h"

namespace kro::test {
namespace {

// A grey strip of w x h whose pixels come from a function of (x, y), or its rows from one of y.
struct GreyStrip {
    std::vector<uint8_t> pixels;
    ImageBufferDescriptor d{};
    GreyStrip(int32_t w, int32_t h, const std::function<uint8_t(int32_t)>& row)
        : GreyStrip(w, h, [&row](int32_t, int32_t y) { return row(y); }) {}
    GreyStrip(int32_t w, int32_t h, const std::function<uint8_t(int32_t, int32_t)>& pixel) {
        pixels.resize(size_t(w) * size_t(h));
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x)
                pixels[size_t(y) * size_t(w) + size_t(x)] = pixel(x, y);
        d.fullWidth = d.regionWidth = w;
        d.fullHeight = d.regionHeight = h;
        d.channelCount = 1;
        d.colorSpace = kGraySpace;
        d.channel[0] = {nullptr, pixels.data(), 8, 1, w};
    }
};

TEST(TextLines, StripsThatAreNotRead) {
    // One byte behind a strip that claims to be large: reading it would run off the buffer.
    uint8_t byte = 0;
    ImageBufferDescriptor big{};
    big.regionWidth = big.fullWidth = 4000;
    big.regionHeight = big.fullHeight = 4000;
    big.channelCount = 1;
    big.colorSpace = kGraySpace;
    big.channel[0] = {nullptr, &byte, 8, 1, 4000};
    EXPECT_EQ(TestTextLineProfile(big, {9, 256, 10, 1900}), 0);
    EXPECT_TRUE(TextLineDetails(big, {9, 256, 10, 1900}).empty());
    EXPECT_TRUE(TextLineDetails(big, {4, 8, 10, 1900}).empty()); // 8 >> 4 leaves nothing
    ImageBufferDescriptor empty = big;
    empty.regionWidth = 0;
    EXPECT_TRUE(TextLineDetails(empty, kPageTextLineTest).empty());
    empty = big;
    empty.regionHeight = 0;
    EXPECT_TRUE(TextLineDetails(empty, kPageTextLineTest).empty());
    // A page narrower than 8 pixels gives strips of width 0.
    GreyStrip narrow(7, 300, [](int32_t y) { return uint8_t(y % 8 < 4 ? 0 : 255); });
    EXPECT_EQ(DetectTextLinesIn(narrow.d, kPageTextLineTest), 0);
}

// Bands of `period` samples after resampling (the strip is 256 rows), shifted by `phase`, with
// an amplitude of `amplitude` levels around 128. Two levels keep detail within blocks of four
// samples only, so bands of eight aligned with those blocks leave nothing.
TEST(TextLines, UniformStripsFailAndBandedOnesPass) {
    struct Case {
        int32_t period, phase, amplitude, want;
    };
    const Case cases[] = {{0, 0, 0, 0},  {2, 0, 40, 1}, {4, 0, 30, 1}, {6, 0, 30, 1},
                          {8, 2, 30, 1}, {8, 0, 30, 0}, {4, 0, 3, 0},  {64, 0, 60, 0}};
    for (const Case& c : cases) {
        GreyStrip strip(40, 256, [&](int32_t y) {
            if (c.period == 0) return uint8_t(128);
            const bool dark = (y + c.phase) % c.period < c.period / 2;
            return uint8_t(dark ? 128 - c.amplitude : 128 + c.amplitude);
        });
        EXPECT_EQ(TestTextLineProfile(strip.d, kPageTextLineTest), c.want)
            << c.period << " " << c.phase << " " << c.amplitude;
    }
    GreyStrip uniform(40, 256, [](int32_t) { return uint8_t(200); });
    for (float v : TextLineDetails(uniform.d, kPageTextLineTest))
        EXPECT_EQ(v, 0.0f);
}

TEST(TextLines, EdgesAreClearedOneFewerAtTheFarEnd) {
    GreyStrip strip(16, 512, [](int32_t y) { return uint8_t(y % 8 < 4 ? 20 : 220); });
    const std::vector<float> kept = TextLineDetails(strip.d, {2, 256, 0, 0});
    const std::vector<float> cleared = TextLineDetails(strip.d, kPageTextLineTest);
    ASSERT_EQ(cleared.size(), 256u);
    for (size_t i = 0; i < 256; ++i) {
        if (i <= 25 || i >= 231)
            EXPECT_EQ(cleared[i], 0.0f) << i;
        else
            EXPECT_EQ(cleared[i], kept[i]) << i;
    }
    EXPECT_NE(kept[230], 0.0f);
}

// A page of text-like bands on an RGB strip weighs its bytes; resampling both ways.
TEST(TextLines, RgbAndResampledStrips) {
    for (int32_t height : {100, 256, 1000}) {
        const int32_t w = 24;
        std::vector<uint8_t> rgb(size_t(w) * size_t(height) * 3);
        const int32_t period = std::max(1, height / 64); // 64 lines a page height
        for (int32_t y = 0; y < height; ++y)
            for (int32_t x = 0; x < w; ++x)
                for (int32_t c = 0; c < 3; ++c)
                    rgb[(size_t(y) * w + x) * 3 + c] =
                        ((y + period / 2) / period) % 2 == 0 ? 30 : 230;
        ImageBufferDescriptor d{};
        d.regionWidth = d.fullWidth = w;
        d.regionHeight = d.fullHeight = height;
        d.channelCount = 3;
        d.colorSpace = kRgbSpace;
        d.channel[0] = {nullptr, rgb.data(), 8, 3, 3 * w};
        EXPECT_EQ(TestTextLineProfile(d, kPageTextLineTest), 1) << height;
        rgb.assign(rgb.size(), 128);
        EXPECT_EQ(TestTextLineProfile(d, kPageTextLineTest), 0) << height;
    }
}

// A strip whose lines (dark rows of `period`, half of them ink) fill only rows top .. bottom
// and slope by `slope` rows a column, as turned text does.
GreyStrip LinedStrip(int32_t w, int32_t h, int32_t top, int32_t bottom, int32_t period,
                     double slope) {
    return GreyStrip(w, h, [=](int32_t x, int32_t y) {
        const bool ink = y >= top && y < bottom && int64_t(y + slope * x) % period < period / 2;
        return uint8_t(ink ? 30 : 235);
    });
}

// The whole-height test is diluted by blank paper and smeared by a turn; the band test in
// columns is neither, and a single edge (a photograph's top) is no band of lines.
TEST(TextLines, BandsOfLinesInColumns) {
    struct Case {
        const char* name;
        int32_t top, bottom, period;
        double slope; // rows a column: tan of the turn
        int32_t whole, band, columns;
    };
    // 1000 rows: 73 lines a page is a pitch of 13.7 rows; lines of 14 rows.
    const Case cases[] = {
        {"lines over the whole height", 0, 1000, 14, 0.0, 1, 1, 1},
        {"ten lines in a tenth of the height", 100, 240, 14, 0.0, 0, 1, 1},
        {"ten lines at the foot", 850, 990, 14, 0.0, 0, 1, 1},
        // 4 degrees: a line drifts by two pitches across the strip, which averages them away.
        {"lines over the height turned by 4 degrees", 0, 1000, 14, 0.07, 0, 0, 1},
        {"ten lines turned by 4 degrees", 100, 240, 14, 0.07, 0, 0, 1},
        {"a dark block: one edge", 300, 1000, 2000, 0.0, 0, 0, 0},
        {"blank", 0, 0, 14, 0.0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        GreyStrip strip = LinedStrip(400, 1000, c.top, c.bottom, c.period, c.slope);
        EXPECT_EQ(TestTextLineProfile(strip.d, kPageTextLineTest), c.whole) << c.name;
        EXPECT_EQ(TestTextBand(strip.d, kPageTextLineTest), c.band) << c.name;
        const int32_t columns = TextColumnsOf(strip.d.regionWidth, strip.d.regionHeight);
        EXPECT_EQ(columns, 7) << c.name; // 400 / (4 x 1000 / 73)
        EXPECT_EQ(TestTextColumns(strip.d, columns, &TestTextBand, kPageTextLineTest), c.columns)
            << c.name;
    }
}

TEST(TextLines, ColumnsOfStripsAndRegions) {
    EXPECT_EQ(TextColumnsOf(0, 1000), 1);
    EXPECT_EQ(TextColumnsOf(400, 0), 1);
    EXPECT_EQ(TextColumnsOf(40, 1000), 1);
    EXPECT_EQ(TextColumnsOf(120, 1000), 2);
    // More columns than pixels, or none, judge nothing.
    GreyStrip strip = LinedStrip(6, 300, 0, 300, 8, 0.0);
    EXPECT_EQ(TestTextColumns(strip.d, 7, &TestTextBand, kPageTextLineTest), 0);
    EXPECT_EQ(TestTextColumns(strip.d, 0, &TestTextBand, kPageTextLineTest), 0);
    EXPECT_EQ(StrongestTextBand({}), 0.0);
    // Half the columns passing is enough; fewer is not: lines over the left third only.
    GreyStrip third = LinedStrip(600, 1000, 0, 1000, 14, 0.0);
    for (int32_t y = 0; y < 1000; ++y)
        std::fill_n(&third.pixels[size_t(y) * 600 + 200], 400, uint8_t(235));
    EXPECT_EQ(TestTextColumns(third.d, 2, &TestTextBand, kPageTextLineTest), 1);
    EXPECT_EQ(TestTextColumns(third.d, 3, &TestTextBand, kPageTextLineTest), 0);
    // A turned region whose whole width fails passes in its columns.
    GreyStrip turned = LinedStrip(600, 400, 0, 400, 14, 0.07); // 42 rows across: three pitches
    const TextLineTest region{2, 256, 10, 1900};
    EXPECT_EQ(TestTextLineProfile(turned.d, region), 0);
    EXPECT_EQ(TestRegionTextLines(turned.d, 1000, region), 1);
}

class TextLinePages : public AnalysisTest {};

// The analysis decides by the test: a banded page is a document (whose segmentation is still to
// come), a blank page is not and lets boxes merge.
TEST_F(TextLinePages, TheAnalysisDecidesByTheTest) {
    TestImage text(200, 300, 1, 8, kGraySpace, {"text"},
                   [](int32_t, int32_t, int32_t y) { return (y / 3) % 2 == 0 ? 40u : 230u; });
    TestImage blank(200, 300, 1, 8, kGraySpace, {"blank"},
                    [](int32_t, int32_t, int32_t) { return 230u; });
    ImageAnalysisParameters onText{};
    onText.flags = 0x10;
    EXPECT_EQ(AnalyzeImageEntry(library_, &onText, text.descriptor()), 0);
    EXPECT_EQ(onText.flags & 0x8000u, 0u);
    ImageAnalysisParameters onBlank{};
    onBlank.flags = 0x10;
    EXPECT_EQ(AnalyzeImageEntry(library_, &onBlank, blank.descriptor()), 0);
    EXPECT_EQ(onBlank.flags & 0x8000u, 0x8000u);
}

} // namespace
} // namespace kro::test
