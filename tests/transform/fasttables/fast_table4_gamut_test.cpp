// The gamut warning of the four-input fast table on small hand-checked images.
#include <gtest/gtest.h>

#include "tests/transform/fasttables/fast_table4_fixture.h"

namespace kro::test::fast4 {
namespace {

// A CMYK table whose warning plane depends on the cyan node only: node i holds values[i].
std::unique_ptr<SourceTable> WarningSource(const std::array<uint8_t, 17>& values) {
    // Five response planes instead of four: plane 4, behind the four colour planes, holds the
    // warning values set below.
    auto source = MakeSource(kCMYK, kRGB, 5, 1);
    // The first axis runs fastest in a node plane, so n % 17 is the cyan node whatever the other
    // three inks are: n = 18 is cyan node 1 and takes values[1].
    for (int n = 0; n < kPlane; ++n)
        source->SetNode(4, n, values[n % 17]);
    return source;
}

// Warning values rising by 17 a node, 0, 17, ... up to 255 at node 15. Node 16 would be 17 x 16 =
// 272 and is held at 255 to fit a byte.
std::array<uint8_t, 17> Ramp17() {
    std::array<uint8_t, 17> values{};
    for (int i = 0; i < 17; ++i)
        values[i] = static_cast<uint8_t>(std::min(255, 17 * i));
    values[7] = 127; // exactly the bitmap threshold of 50 %
    return values;
}

// The threshold is in percent, the opacity a fraction from 0 to 1. The limits and hues stay fixed:
// with them the colour test expects the ramp to be (1, 255, 1) for warning value 0 and (255, 1, 1)
// for 255, green at hue 120 and red at hue 0.
GamutWarningParameters Parameters(float threshold, float opacity, std::array<uint8_t, 3> color) {
    GamutWarningParameters p;
    p.threshold = threshold;
    p.opacity = opacity;
    p.color = color;
    p.lowLimit = 20;
    p.highLimit = 80;
    p.firstHue = 120;
    p.secondHue = 0;
    return p;
}

TEST(FastTable4Gamut, BitmapMarksPixelsAtOrAboveTheThreshold) {
    TableUnderTest t(WarningSource(Ramp17()));
    // 37 pixels a row: cyan node j % 16 with a fraction the bitmap ignores.
    auto in = MakeImage(37, 2, 4, kCMYK);
    // The added 0, 5 or 10 stays inside the cell: pixel 5 gets 16 x 5 + 2 x 5 = 90, still node 5.
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 37; ++x)
            in->Pixel(x, y)[0] = static_cast<uint8_t>(16 * (x % 16) + (x % 3) * 5);
    // 37 one-bit pixels need five bytes, passed as the line stride, so row y starts at byte 5 * y.
    auto out = MakeImage(37, 2, 1, kBW, 1, 0, 5);
    out->d.channel[0].bits = 1;
    // Starting from all ones proves that unmarked pixels are written as 0, along with the three
    // padding bits at the end of each row.
    std::fill(out->bytes.begin(), out->bytes.end(), 0xFF);
    ASSERT_EQ(t.Raised([&] {
        EXPECT_EQ(RenderFastTable4GamutWarning(t.table, t.context.get(), in->d, out->d, nullptr,
                                               Parameters(50, 1, {255, 0, 0})),
                  0);
    }),
              0);
    // Nodes 7 (127, exactly t8) to 15 are marked: pixels 7..15, 23..31 of each row.
    const uint8_t expected[5] = {0b00000001, 0b11111111, 0b00000001, 0b11111111, 0b00000000};
    // The first pixel of a byte is its highest bit: pixel 7 is bit 0 of byte 0. Pixels 32 to 36
    // are cyan nodes 0 to 4 again, so the last byte is 0.
    for (int y = 0; y < 2; ++y)
        for (int b = 0; b < 5; ++b)
            EXPECT_EQ(out->bytes[5 * y + b], expected[b]) << y << " byte " << b;
    EXPECT_EQ(out->d.regionHeight, 2);
}

TEST(FastTable4Gamut, GreyFormInterpolatesTheWarningPlane) {
    std::array<uint8_t, 17> values{};
    values[1] = 32;
    // Node 15 differs from node 16 so that a top input one sixteenth short of its node would show:
    // it would give 251 instead of 255.
    values[15] = 200;
    values[16] = 255;
    TableUnderTest t(WarningSource(values));
    auto in = MakeImage(4, 1, 4, kCMYK);
    const uint8_t cyan[4] = {16, 8, 0, 255};
    for (int x = 0; x < 4; ++x)
        in->Pixel(x, 0)[0] = cyan[x];
    // A grey output gets the interpolated warning value itself. The threshold has no part in it:
    // 16 and 32 lie below 50 % and still come out.
    auto out = MakeImage(4, 1, 1, kGray);
    ASSERT_EQ(t.Raised([&] {
        RenderFastTable4GamutWarning(t.table, t.context.get(), in->d, out->d, nullptr,
                                     Parameters(50, 1, {0, 0, 0}));
    }),
              0);
    EXPECT_EQ(out->bytes[0], 32);
    EXPECT_EQ(out->bytes[1], 16); // halfway between 0 and 32
    EXPECT_EQ(out->bytes[2], 0);
    EXPECT_EQ(out->bytes[3], 255); // the top level is the last node, not (200 + 15 x 255) / 16
}

TEST(FastTable4Gamut, ColourFormTintsOutOfGamutPixelsAndDrawsTheRamp) {
    std::array<uint8_t, 17> values{};
    values[15] = 255;
    TableUnderTest t(WarningSource(values));
    // In gamut (cyan 0) and out of gamut (cyan 240); grey (2 x 100 + 5 x 100 + 100) >> 3 = 100
    // from the pixel's last three bytes.
    auto in = MakeImage(2, 1, 4, kCMYK);
    in->bytes = {0, 100, 100, 100, 240, 100, 100, 100};
    // Assigning the vector can move its storage, so the descriptor's pointer is taken again.
    in->d.channel[0].data = in->bytes.data();
    struct Case {
        float opacity;
        // Opacity 0.5 weighs colour and grey by 128 each: (255 x 128 + 100 x 128) >> 8 = 177 for
        // red and (100 x 128) >> 8 = 50 for the others. Opacity 1 leaves the warning colour alone.
        std::array<uint8_t, 3> tinted;
    } cases[] = {{0.5f, {177, 50, 50}}, {1.0f, {255, 0, 0}}};
    for (const Case& c : cases) {
        auto out = MakeImage(2, 1, 3, kRGB);
        auto ramp = MakeImage(2, 1, 3, kRGB);
        ASSERT_EQ(t.Raised([&] {
            RenderFastTable4GamutWarning(t.table, t.context.get(), in->d, out->d, &ramp->d,
                                         Parameters(50, c.opacity, {255, 0, 0}));
        }),
                  0);
        EXPECT_EQ(std::vector<uint8_t>(out->bytes.begin(), out->bytes.begin() + 6),
                  (std::vector<uint8_t>{100, 100, 100, c.tinted[0], c.tinted[1], c.tinted[2]}));
        // The ramp image shows the warning value of each pixel as a hue, whatever the opacity:
        // green for the first, red for the second.
        EXPECT_EQ(std::vector<uint8_t>(ramp->bytes.begin(), ramp->bytes.begin() + 6),
                  (std::vector<uint8_t>{1, 255, 1, 255, 1, 1}));
    }
    // A Lab input takes its grey from the first of the three bytes.
    in->bytes = {240, 90, 10, 20, 0, 0, 0, 0};
    in->d.colorSpace = kLab;
    // The first pixel is out of gamut, but opacity 0 hides the tint. The weighted grey of the
    // other case would be (2 x 90 + 5 x 10 + 20) >> 3 = 31, so 90 shows that the first byte alone
    // was taken. The ramp is optional and left null here.
    auto out = MakeImage(2, 1, 3, kRGB);
    ASSERT_EQ(t.Raised([&] {
        RenderFastTable4GamutWarning(t.table, t.context.get(), in->d, out->d, nullptr,
                                     Parameters(50, 0, {255, 0, 0}));
    }),
              0);
    EXPECT_EQ(out->bytes[0], 90); // opacity 0: the grey alone, (0 + 90 x 256) >> 8
    EXPECT_EQ(out->bytes[3], 0);
}

// Two kinds of refusal: a four-input table without plane 4 returns -1 and leaves code 11 in the
// context without raising, while a table of kind 5 raises 17 even though it has a fifth plane.
TEST(FastTable4Gamut, TablesWithoutAWarningPlaneAndKindFive) {
    TableUnderTest four(MakeSource(kCMYK, kRGB, 4, 1));
    auto in = MakeImage(2, 1, 4, kCMYK);
    auto out = MakeImage(2, 1, 1, kGray);
    ASSERT_EQ(four.Raised([&] {
        EXPECT_EQ(RenderFastTable4GamutWarning(four.table, four.context.get(), in->d, out->d,
                                               nullptr, Parameters(50, 1, {0, 0, 0})),
                  -1);
    }),
              0);
    EXPECT_EQ(ContextErrorCode(four.context.get()), 11);
    uint8_t value = 0;
    ASSERT_EQ(four.Raised([&] {
        EXPECT_EQ(GamutValueOfColorFastTable4(four.table, four.context.get(), 1, 2, 3, &value), -1);
    }),
              0);
    EXPECT_EQ(ContextErrorCode(four.context.get()), 11);

    TableUnderTest five(MakeSource(kHexaChrome, kRGB, 5, 1));
    auto six = MakeImage(2, 1, 6, kHexaChrome);
    EXPECT_EQ(five.Raised([&] {
        RenderFastTable4GamutWarning(five.table, five.context.get(), six->d, out->d, nullptr,
                                     Parameters(50, 1, {0, 0, 0}));
    }),
              17);
    EXPECT_EQ(five.Raised([&] {
        GamutValueOfColorFastTable4(five.table, five.context.get(), 1, 2, 3, &value);
    }),
              17);
}

TEST(FastTable4Gamut, OneColourAndAnEmptyImage) {
    std::array<uint8_t, 17> values{};
    values[2] = 80;
    TableUnderTest t(WarningSource(values));
    uint8_t value = 0;
    ASSERT_EQ(t.Raised([&] {
        // Cyan 32 is node 2 exactly. The 200 and 7 have no effect, since the plane depends on cyan
        // only; cyan 24 below lies halfway between nodes 1 and 2 and gives (0 + 80) / 2 = 40.
        GamutValueOfColorFastTable4(t.table, t.context.get(), 32, 200, 7, &value);
    }),
              0);
    EXPECT_EQ(value, 80);
    ASSERT_EQ(
        t.Raised([&] { GamutValueOfColorFastTable4(t.table, t.context.get(), 24, 0, 0, &value); }),
        0);
    EXPECT_EQ(value, 40);

    auto in = MakeImage(2, 0, 4, kCMYK);
    auto out = MakeImage(2, 1, 1, kGray);
    ASSERT_EQ(t.Raised([&] {
        EXPECT_EQ(RenderFastTable4GamutWarning(t.table, t.context.get(), in->d, out->d, nullptr,
                                               Parameters(50, 1, {0, 0, 0})),
                  0);
    }),
              0);
    // With no input rows the call succeeds and the output keeps its own height.
    EXPECT_EQ(out->d.regionHeight, 1);
}

} // namespace
} // namespace kro::test::fast4
