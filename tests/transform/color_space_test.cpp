/*
 * Checks the colour space queries by table: how many channels a code has, which white and black it
 * gets, and which default ranges it has on each side. The getters write into buffers owned by the
 * caller, so the white and black test marks every slot before the call and compares all six
 * afterwards. That pins the number of slots written as well as their values. The range test also
 * relies on the returned bool, which tells whether a space has ranges for the side asked.
 */
#include <gtest/gtest.h>

#include <array>

#include "kro311/core/image/color_space.h"

namespace kro {
namespace {

using namespace color_space;

// The literal codes 0 and 0x123456 must also give 3, so callers get a usable count for them and no
// error value.
TEST(ColorSpace, ChannelCounts) {
    struct Case {
        ColorSpaceCode code;
        int32_t channels;
    };
    for (const Case& c : {Case{kBW, 1}, Case{kGray, 1}, Case{kCMYK, 4}, Case{kHexaChrome, 6},
                          Case{kRGB, 3}, Case{kLabPercent, 3}, Case{0, 3}, Case{0x123456, 3}})
        EXPECT_EQ(GetChannelCountOfColorSpace(c.code), c.channels) << std::hex << c.code;
}

TEST(ColorSpace, WhiteAndBlack) {
    struct Case {
        ColorSpaceCode code;
        std::array<float, 6> white;
        std::array<float, 6> black;
    };
    // No expected white or black holds -7, so a slot still at -7 was not written. Zero would not
    // do as the mark, since many rows expect a real 0.
    const float u = -7; // untouched
    // Gray counts like ink, white 0 and black 100, the reverse of RGB. Six-channel kHexaChrome
    // expects only its first four slots written, and rows made of u alone expect both calls to
    // leave the buffer as it was.
    for (const Case& c : {
             Case{kGray, {0, u, u, u, u, u}, {100, u, u, u, u, u}},
             Case{kRGB, {255, 255, 255, u, u, u}, {0, 0, 0, u, u, u}},
             Case{kCMY, {0, 0, 0, u, u, u}, {100, 100, 100, u, u, u}},
             Case{kCMYK, {0, 0, 0, 0, u, u}, {100, 100, 100, 100, u, u}},
             Case{kHexaChrome, {0, 0, 0, 0, u, u}, {100, 100, 100, 100, u, u}},
             Case{kXYZ, {0.96402f, 1.0f, 0.82436f, u, u, u}, {0, 0, 0, u, u, u}},
             Case{kLab, {100, 0, 0, u, u, u}, {0, 0, 0, u, u, u}},
             Case{kLabHNU, {100, 0, 0, u, u, u}, {0, 0, 0, u, u, u}},
             Case{kSRGB, {255, 255, 255, u, u, u}, {0, 0, 0, u, u, u}},
             Case{kLabPercent, {u, u, u, u, u, u}, {u, u, u, u, u, u}},
             Case{kAtd, {u, u, u, u, u, u}, {u, u, u, u, u, u}},
             Case{kYCC, {u, u, u, u, u, u}, {u, u, u, u, u, u}},
             Case{kBW, {u, u, u, u, u, u}, {u, u, u, u, u, u}},
         }) {
        std::array<float, 6> white;
        std::array<float, 6> black;
        white.fill(u);
        black.fill(u);
        GetWhiteOfColorSpace(c.code, white.data());
        GetBlackOfColorSpace(c.code, black.data());
        EXPECT_EQ(white, c.white) << std::hex << c.code;
        EXPECT_EQ(black, c.black) << std::hex << c.code;
    }
}

TEST(ColorSpace, DefaultRanges) {
    float minima[5], maxima[5];
    // ASSERT stops the test when a call fails, because the arrays start uninitialised and must not
    // be read then.
    ASSERT_TRUE(GetDefaultRanges(kRGB, RangeSide::Response, minima, maxima));
    EXPECT_EQ(maxima[0], 100);
    // RGB has three channels, so the entry after them must be written as 0 and not skipped.
    EXPECT_EQ(maxima[3], 0);
    ASSERT_TRUE(GetDefaultRanges(kLab, RangeSide::Response, minima, maxima));
    EXPECT_EQ(minima[1], -128);
    EXPECT_EQ(maxima[2], 127);
    ASSERT_TRUE(GetDefaultRanges(kLch, RangeSide::Response, minima, maxima));
    EXPECT_EQ(maxima[2], 360);
    ASSERT_TRUE(GetDefaultRanges(kHexaChrome, RangeSide::Response, minima, maxima));
    EXPECT_EQ(minima[1], -100);
    EXPECT_EQ(minima[2], 0);
    ASSERT_TRUE(GetDefaultRanges(kHexaChrome, RangeSide::TableStimulus, minima, maxima));
    EXPECT_EQ(minima[4], -100);
    EXPECT_TRUE(GetDefaultRanges(kSRGB, RangeSide::Response, minima, maxima));
    // The answer depends on the side as well as the space: kSRGB has response ranges but no table
    // stimulus ranges.
    EXPECT_FALSE(GetDefaultRanges(kSRGB, RangeSide::TableStimulus, minima, maxima));
    EXPECT_FALSE(GetDefaultRanges(kLabPercent, RangeSide::TableStimulus, minima, maxima));
    EXPECT_FALSE(GetDefaultRanges(kYCC, RangeSide::Response, minima, maxima));
    EXPECT_EQ(LabSwitchForBits(8), 0x80u);
    EXPECT_EQ(LabSwitchForBits(16), 0x8080u);
    // The 8-bit switch 0x80 repeats down the wider word: for 12 bits, 0x80 shifted up by 4 gives
    // 0x800 and shifted down by 4 gives 0x8, together 0x808.
    EXPECT_EQ(LabSwitchForBits(12), 0x808u);
}

} // namespace
} // namespace kro
