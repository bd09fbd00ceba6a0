/*
 * Checks the inversion of a curve given as breakpoints into 8-bit, 10-bit and wider tables. The
 * breakpoints split the output range into equal steps, and the samples between two of them are
 * interpolated across one step, rounded and limited to the largest code. Buffers one entry too
 * long, filled with a pattern, show that writing stops at the table's end.
 */
#include <gtest/gtest.h>

#include <vector>

#include "kro311/objects/curves/inverse_curve.h"

namespace kro {
namespace {

// The last breakpoint is 255 rather than a multiple of step: 17 and 16 give 0 to 240, then 255, a
// last interval of 15.
std::vector<int32_t> EvenBreakpoints(int n, int step) {
    std::vector<int32_t> b;
    for (int k = 0; k < n - 1; ++k)
        b.push_back(k * step);
    b.push_back(255);
    return b;
}

TEST(InverseCurve, EightBitPositions) {
    const auto b = EvenBreakpoints(17, 16);
    ASSERT_EQ(InverseCurveEntryCount(b), 256);
    std::vector<uint8_t> out(257, 0xaa);
    InvertCurveTo8Bit(b, out.data());
    EXPECT_EQ(out[16], 16);
    EXPECT_EQ(out[255], 255);
    EXPECT_EQ(out[256], 0xaa);
    // A wide last interval: 240 + 54 x 16 / 55 + 0.5 rounds to 256, limited to 255.
    std::vector<int32_t> wide = b;
    for (int k = 0; k < 15; ++k)
        wide[k] = 13 * k;
    wide[15] = 200;
    ASSERT_EQ(InverseCurveEntryCount(wide), 256);
    InvertCurveTo8Bit(wide, out.data());
    EXPECT_EQ(out[254], 255);
}

TEST(InverseCurve, TenBitPositions) {
    const auto b = EvenBreakpoints(33, 8);
    std::vector<uint16_t> out(257, 0xaaaa);
    InvertCurveTo10Bit(b, out.data());
    for (int v = 0; v < 248; ++v)
        ASSERT_EQ(out[v], 4 * v) << v;
    // The last interval is 7 wide: 992 + 6 x 32 / 7 + 0.5 truncates to 1019, and sample 255
    // reaches 1024, limited to 1023.
    EXPECT_EQ(out[254], 1019);
    EXPECT_EQ(out[255], 1023);
    EXPECT_EQ(out[256], 0xaaaa);
}

TEST(InverseCurve, WidePositionsAndLimits) {
    const auto b = EvenBreakpoints(33, 8);
    std::vector<uint16_t> out(65537, 0xaaaa);
    InvertCurveToBits(b, out.data(), 16, 16);
    EXPECT_EQ(out[65535], 65535);
    EXPECT_EQ(out[65536], 0xaaaa);
    EXPECT_EQ(out[0], 0);
    // 34 breakpoints write nothing.
    std::vector<int32_t> many = EvenBreakpoints(34, 7);
    std::vector<uint16_t> untouched(300, 0xaaaa);
    InvertCurveToBits(many, untouched.data(), 8, 16);
    // An inverted curve would put 0 here, so the surviving pattern shows the refusal.
    EXPECT_EQ(untouched[0], 0xaaaa);
}

TEST(InverseCurve, EqualBreakpointsWriteNothingForTheirInterval) {
    const std::vector<int32_t> b = {0, 100, 100, 255};
    ASSERT_EQ(InverseCurveEntryCount(b), 256);
    std::vector<uint16_t> out(256);
    InvertCurveTo10Bit(b, out.data());
    // Step 1024 / 3: sample 100 starts the third interval.
    EXPECT_EQ(out[99], static_cast<uint16_t>(99 * (1024.0f / 3) / 100 + 0.5f));
    // The empty middle interval still uses up its step, so the output jumps from 338 to 683.
    EXPECT_EQ(out[100], static_cast<uint16_t>(2 * (1024.0f / 3) + 0.5f));
    EXPECT_EQ(out[255], 1023);
}

} // namespace
} // namespace kro
