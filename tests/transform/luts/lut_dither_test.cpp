#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <vector>

#include "kro311/transform/luts/lut_dither.h"

namespace kro {
namespace {

TEST(LutDither, MinimalStandardPublishedCheck) {
    int32_t x = 1;
    for (int i = 0; i < 10000; ++i)
        x = NextMinimalStandard(x);
    EXPECT_EQ(x, 1043618065);
}

TEST(LutDither, NoiseIsFixedAndInRange) {
    DitherNoise first, second;
    EnsureDitherNoise(first, 10);
    EnsureDitherNoise(second, 10);
    ASSERT_EQ(first.capacity, kDitherNoiseMinCapacity);
    ASSERT_EQ(first.values.size(), 2u * kDitherNoiseMinCapacity);
    EXPECT_EQ(first.values, second.values);
    const auto [lo, hi] = std::minmax_element(first.values.begin(), first.values.end());
    EXPECT_GE(*lo, -4095);
    EXPECT_LE(*hi, 4094);
    EXPECT_LT(*lo, -4000); // spread over the range, not stuck near one value
    EXPECT_GT(*hi, 4000);
    // Every seed below 1 starts from 1, so seed 0 and seed -1 agree; another seed does not.
    std::vector<int16_t> a(64), b(64), c(64);
    FillUniformNoise(0, a, -4095, 4095);
    FillUniformNoise(-1, b, -4095, 4095);
    FillUniformNoise(-7, c, -4095, 4095);
    EXPECT_EQ(a, b);
    EXPECT_NE(a, c);
    EXPECT_TRUE(std::equal(a.begin(), a.end(), first.values.begin()));
}

TEST(LutDither, CapacityGrowsNeverShrinks) {
    DitherNoise noise;
    EnsureDitherNoise(noise, 1024);
    EXPECT_EQ(noise.capacity, 1024);
    EnsureDitherNoise(noise, 3000);
    EXPECT_EQ(noise.capacity, 3000);
    EXPECT_EQ(noise.values.size(), 6000u);
    EnsureDitherNoise(noise, 50);
    EXPECT_EQ(noise.capacity, 3000);
}

TEST(LutDither, NoiseRunsStayInsideTheTable) {
    // A table whose values all equal the capacity: the run must wrap to 0, not start at c.
    const int32_t c = 8;
    std::vector<int16_t> table(2 * c, static_cast<int16_t>(-c));
    int32_t cursor = 0;
    EXPECT_EQ(NextNoiseRun(&cursor, table.data(), c), table.data());
    EXPECT_EQ(cursor, 1);
    cursor = c;
    NextNoiseRun(&cursor, table.data(), c);
    EXPECT_EQ(cursor, 0); // past the capacity the cursor starts again
    DitherNoise noise;
    EnsureDitherNoise(noise, 1500);
    for (int line = 0; line < 5000; ++line) {
        const int16_t* run = NextNoiseRun(&noise.cursor, noise.values.data(), noise.capacity);
        ASSERT_GE(run, noise.values.data());
        ASSERT_LE(run + noise.capacity, noise.values.data() + noise.values.size() - 1);
    }
}

struct SlopeCase {
    int32_t inBits, outBits, strength, step; // step: the table's rise per entry
    int32_t expected;                        // amplitude at entry 0
};

class DitherSlope : public ::testing::TestWithParam<SlopeCase> {};

TEST_P(DitherSlope, AmplitudeAtStart) {
    const SlopeCase c = GetParam();
    const size_t n = size_t{1} << c.inBits;
    const int32_t top = (1 << c.outBits) - 1;
    std::vector<uint8_t> bytes(n);
    std::vector<uint16_t> words(n);
    for (size_t i = 0; i < n; ++i) {
        const auto v =
            static_cast<int32_t>(std::min<int64_t>(static_cast<int64_t>(i) * c.step, top));
        bytes[i] = static_cast<uint8_t>(v);
        words[i] = static_cast<uint16_t>(v);
    }
    std::array<int32_t, kDitherSlopeEntries> out{};
    BuildDitherSlopeTable(c.inBits, c.outBits, c.strength,
                          c.outBits < 9 ? static_cast<const void*>(bytes.data()) : words.data(),
                          out);
    EXPECT_EQ(out[0], c.expected);
    for (size_t i = 0; i < std::min<size_t>(n, kDitherSlopeEntries); ++i) {
        EXPECT_GE(out[i], 0);
        EXPECT_LE(out[i], 384);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DitherSlope,
    ::testing::Values(
        // A flat table: measure 1, v = 4096 at 8 -> 8, amplitude 48.
        SlopeCase{8, 8, 100, 0, 48},
        // A steep one: measure 4096 gives v = 1 and amplitude 0 (3 / 256).
        SlopeCase{8, 8, 100, 512, 0},
        // 16 -> 16 flat: v = 67,108,864 halved to 32,768, amplitude 384.
        SlopeCase{16, 16, 100, 0, 384},
        // A strength far above 100 overflows 32 bits: 256000 x 2^18 halves to 32000, amplitude 375.
        SlopeCase{16, 16, 100000, 0, 375},
        // Strength 50 on a flat 8-bit table: v = 128 x 16 = 2048, amplitude 24.
        SlopeCase{8, 8, 50, 0, 24}));

TEST(LutDither, DitheredSampleClampsToTheDepth) {
    std::array<int32_t, kDitherSlopeEntries> flat8{}, flat16{};
    flat8.fill(48);
    flat16.fill(384);
    EXPECT_EQ(DitherSample(0, -4095, flat8.data(), 8), 0);
    EXPECT_EQ(DitherSample(250, 4094, flat8.data(), 8), 255);
    EXPECT_EQ(DitherSample(100, 4094, flat8.data(), 8), 100 + 23);
    EXPECT_EQ(DitherSample(100, -4095, flat8.data(), 8), 100 - 24); // arithmetic shift
    EXPECT_EQ(DitherSample(65535, 4094, flat16.data(), 16), 65535);
    EXPECT_EQ(DitherSample(1000, -4095, flat16.data(), 16), 1000 - 192);
    // 16-bit inputs read the amplitude of their top 10 bits.
    flat16[1000 >> 6] = 0;
    EXPECT_EQ(DitherSample(1000, -4095, flat16.data(), 16), 1000);
}

} // namespace
} // namespace kro
