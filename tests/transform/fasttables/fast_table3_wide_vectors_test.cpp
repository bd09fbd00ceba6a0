// The wide path's vector forms (each level the processor has) and its portable kernel against
// the reference, over pixel layouts, output depths and rows mixing noise, flat runs and smooth
// ramps that stay inside one cell, in and out of place.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <random>
#include <vector>

#include "kro311/transform/fasttables/fast_table.h"
#include "kro311/transform/fasttables/fast_table3_vectors.h"
#include "kro311/transform/vector/vector_levels.h"
#include "tests/transform/fasttables/fast_table3_fixture.h"
#include "tests/transform/fasttables/fast_table3_reference.h"

namespace kro::test {
namespace {

using namespace color_space;

// Not a multiple of eight: rows of 26 groups of eight end in a part chunk of groups (chunks of
// eight) and the portable kernel.
constexpr int kWideMixedWidth = 211;
constexpr int kWideMixedHeight = 23;
constexpr size_t kWideMixedPixels = size_t{kWideMixedWidth} * kWideMixedHeight;

using Colour = std::array<uint16_t, 3>;

// Noise (bits above the depth included), flat runs, and ramps of small steps: the ramps keep
// groups of pixels inside one grid cell.
std::vector<Colour> MixedColours() {
    std::mt19937 random(29);
    std::vector<Colour> colours(kWideMixedPixels);
    Colour colour{};
    int step[3] = {};
    int run = 0, kind = 0;
    for (auto& c : colours) {
        if (run-- <= 0) {
            kind = static_cast<int>(random() % 3);
            run = static_cast<int>(random() % 60);
            for (int k = 0; k < 3; ++k) {
                colour[k] = static_cast<uint16_t>(random());
                step[k] = static_cast<int>(random() % 7) - 3;
            }
        }
        if (kind == 0) {
            for (auto& sample : colour)
                sample = static_cast<uint16_t>(random());
        } else if (kind == 2) {
            for (int k = 0; k < 3; ++k)
                colour[k] = static_cast<uint16_t>(colour[k] + step[k]);
        }
        c = colour;
    }
    return colours;
}

struct WideLayout {
    const char* name;
    int inBits;
    int inPixel;            // bytes
    int inOffsets[3];       // bytes
    ColorSpaceCode inSpace; // the table's stimulus is Lab where this is a Lab encoding
    ColorSpaceCode response, outSpace;
    int outChannels;
    int outBits;
    bool inPlace; // output pixels no wider than the input's, same line stride
};
// GoogleTest prints a case by its name; its fallback prints the bytes, padding never written.
void PrintTo(const WideLayout& c, std::ostream* os) {
    *os << c.name;
}

class FastTable3WideVector : public ::testing::TestWithParam<WideLayout> {};

TEST_P(FastTable3WideVector, EveryLevelMatchesTheReference) {
    const WideLayout& c = GetParam();
    const bool labInput = c.inSpace == kLab || c.inSpace == kLabPercent;
    TableFixture fixture(labInput ? kLab : kRGB, c.response, 4, Levels::Uneven, Scattered);
    const ReferenceWide reference(fixture.source, c.inBits, c.outBits, c.inSpace == kLabPercent);
    const uint32_t flip = c.response == kLab && c.outSpace == kLabPercent
                              ? (c.outBits == 8 ? 0x80u : 0x8080u >> (16 - c.outBits))
                              : 0;
    const std::vector<Colour> colours = MixedColours();
    const int outSample = c.outBits > 8 ? 2 : 1;
    const int outPixel = c.outChannels * outSample;
    const int inLine = c.inPixel * kWideMixedWidth;
    const int outLine = c.inPlace ? inLine : outPixel * kWideMixedWidth;

    std::vector<uint8_t> input(size_t{kWideMixedHeight} * inLine, 0xa5);
    for (size_t i = 0; i < kWideMixedPixels; ++i) {
        for (int k = 0; k < 3; ++k)
            std::memcpy(&input[i * c.inPixel + c.inOffsets[k]], &colours[i][k], 2);
    }
    // From the samples as stored: channels may share a sample.
    std::vector<uint32_t> expected(kWideMixedPixels * c.outChannels);
    for (size_t i = 0; i < kWideMixedPixels; ++i) {
        uint16_t s[3];
        for (int k = 0; k < 3; ++k)
            std::memcpy(&s[k], &input[i * c.inPixel + c.inOffsets[k]], 2);
        for (int k = 0; k < c.outChannels; ++k)
            expected[i * c.outChannels + k] =
                reference.Plane(s[0], s[1], s[2], k) ^ (k == 1 || k == 2 ? flip : 0);
    }

    // Portable, AVX2 and AVX-512, as far as the processor goes.
    for (int level = kVectorPortable; level <= AvailableVectorLevel(); ++level) {
        if (FastTable3Vectors().SameAsBelow(level, &FastTable3VectorKernels::wideRow)) continue;
        UseFastTable3VectorLevel(level);
        ASSERT_EQ(FastTable3VectorLevel(), level);
        SCOPED_TRACE(level);
        TableUnderTest t(fixture.source);
        ASSERT_EQ(t.created, 0);
        std::vector<uint8_t> buffer = input;
        std::vector<uint8_t> separate(size_t{kWideMixedHeight} * outLine, 0xee);
        uint8_t* to = c.inPlace ? buffer.data() : separate.data();
        auto in = Interleaved(buffer.data(), kWideMixedWidth, kWideMixedHeight, 3, c.inPixel,
                              inLine, c.inSpace, c.inBits);
        for (int k = 0; k < 3; ++k)
            in.channelOffset[k] = c.inOffsets[k];
        auto out = Interleaved(to, kWideMixedWidth, kWideMixedHeight, c.outChannels, outPixel,
                               outLine, c.outSpace, c.outBits);
        ASSERT_EQ(ApplyFastTableToImage(&t.table, t.context.get(), &in, &out), 0);
        size_t mismatches = 0, first = kWideMixedPixels;
        for (size_t i = 0; i < kWideMixedPixels; ++i) {
            const uint8_t* at =
                to + (i / kWideMixedWidth) * outLine + (i % kWideMixedWidth) * outPixel;
            for (int k = 0; k < c.outChannels; ++k) {
                uint32_t got = at[k];
                if (outSample == 2) {
                    uint16_t word;
                    std::memcpy(&word, at + 2 * k, 2);
                    got = word;
                }
                if (got != expected[i * c.outChannels + k]) {
                    ++mismatches;
                    first = std::min(first, i);
                }
            }
        }
        EXPECT_EQ(mismatches, 0u) << "first at pixel " << first;
    }
    UseFastTable3VectorKernels(true);
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, FastTable3WideVector,
    ::testing::Values(
        WideLayout{"rgb16_to_rgb16", 16, 6, {0, 2, 4}, kRGB, kRGB, kRGB, 3, 16, false},
        WideLayout{"rgb16_to_cmyk16", 16, 6, {0, 2, 4}, kRGB, kCMYK, kCMYK, 4, 16, false},
        WideLayout{"rgb16_to_rgb16_in_place", 16, 6, {0, 2, 4}, kRGB, kRGB, kRGB, 3, 16, true},
        WideLayout{"bgrx12_to_cmyk16_in_place", 12, 8, {4, 2, 0}, kRGB, kCMYK, kCMYK, 4, 16, true},
        WideLayout{"rgbx16_to_cmyk8", 16, 8, {0, 2, 4}, kRGB, kCMYK, kCMYK, 4, 8, false},
        WideLayout{"odd_pixel16_to_rgb8_in_place", 16, 7, {1, 3, 5}, kRGB, kRGB, kRGB, 3, 8, true},
        WideLayout{"wide_pixel10_to_rgb12", 10, 10, {2, 6, 4}, kRGB, kRGB, kRGB, 3, 12, false},
        WideLayout{
            "wide_pixel16_to_cmyk16_in_place", 16, 12, {0, 4, 8}, kRGB, kCMYK, kCMYK, 4, 16, true},
        WideLayout{"shared_sample16_to_rgb16", 16, 4, {0, 2, 2}, kRGB, kRGB, kRGB, 3, 16, false},
        WideLayout{"labpercent16_to_labpercent16",
                   16,
                   6,
                   {0, 2, 4},
                   kLabPercent,
                   kLab,
                   kLabPercent,
                   3,
                   16,
                   false},
        WideLayout{
            "lab16_to_labpercent8_in_place", 16, 6, {0, 2, 4}, kLab, kLab, kLabPercent, 3, 8, true},
        WideLayout{"rgb9_to_cmyk8_in_place", 9, 6, {0, 2, 4}, kRGB, kCMYK, kCMYK, 4, 8, true}),
    [](const ::testing::TestParamInfo<WideLayout>& info) { return std::string(info.param.name); });

} // namespace
} // namespace kro::test
