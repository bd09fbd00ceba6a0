// The three-input table's eight-pixel kernels against the portable kernels and the reference,
// over rows mixing noise and runs of one colour, in and out of place.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "kro311/transform/fasttables/fast_table.h"
#include "kro311/transform/fasttables/fast_table3_vectors.h"
#include "kro311/transform/vector/vector_levels.h"
#include "tests/transform/fasttables/fast_table3_fixture.h"
#include "tests/transform/fasttables/fast_table3_reference.h"

namespace kro::test {
namespace {

using namespace color_space;

constexpr int kMixedWidth = 203; // not a multiple of eight: rows end in the portable kernel
constexpr int kMixedHeight = 37;

// Noise with runs of 1..20 equal colours, so that groups take both forms.
std::vector<uint8_t> MixedColors(int pixelStride) {
    // The fixed seed gives the same image on every run. The 0x5a fill survives only in the fourth
    // byte of four-byte pixels, since the loop below writes bytes 0 to 2 of each pixel.
    std::mt19937 random(7);
    std::vector<uint8_t> image(size_t{kMixedWidth} * kMixedHeight * pixelStride, 0x5a);
    uint32_t color = 0;
    int run = 0;
    for (size_t i = 0; i < size_t{kMixedWidth} * kMixedHeight; ++i) {
        // A drawn run of r covers r + 1 pixels: with r = 0 the next pixel draws again, with r = 19
        // the colour lasts 20 pixels. About half of the draws force r = 0, which puts single-pixel
        // noise between the runs.
        if (run-- <= 0) {
            color = random();
            run = random() % 2 == 0 ? 0 : static_cast<int>(random() % 20);
        }
        for (int k = 0; k < 3; ++k)
            image[i * pixelStride + k] = static_cast<uint8_t>(color >> (8 * k));
    }
    return image;
}

// channels is also the output's pixel stride, so together with inputPixelStride it decides whether
// an in-place conversion shrinks, keeps or grows the pixels.
struct VectorCase {
    ColorSpaceCode response;
    int channels;
    int inputPixelStride;
    bool inPlace;
};
// GoogleTest prints a case by its fields; its fallback prints the bytes, padding never written.
void PrintTo(const VectorCase& c, std::ostream* os) {
    *os << int(c.response) << " " << c.channels << " " << c.inputPixelStride << " " << c.inPlace;
}

class FastTable3Vector : public ::testing::TestWithParam<VectorCase> {};

// The expected bytes are computed once, before the loop, and each level that runs must reproduce
// them exactly. Level 0 is held to the reference as well, so the levels are not merely compared
// with each other.
TEST_P(FastTable3Vector, BothKernelFormsMatchTheReference) {
    const VectorCase& c = GetParam();
    TableFixture fixture(kRGB, c.response, 4, Levels::Uneven, Scattered);
    const Reference3 reference(fixture.source, false);
    const std::vector<uint8_t> colors = MixedColors(c.inputPixelStride);
    std::vector<uint8_t> expected(size_t{kMixedWidth} * kMixedHeight * c.channels);
    for (size_t i = 0; i < size_t{kMixedWidth} * kMixedHeight; ++i) {
        const uint8_t* at = &colors[i * c.inputPixelStride];
        uint32_t planes[4];
        reference.Planes(at[0], at[1], at[2], planes);
        for (int k = 0; k < c.channels; ++k)
            expected[i * c.channels + k] = static_cast<uint8_t>(planes[k]);
    }
    for (int level = 0; level <= AvailableVectorLevel(); ++level) {
        if (FastTable3Vectors().SameAsBelow(level)) continue;
        UseFastTable3VectorLevel(level);
        EXPECT_EQ(FastTable3VectorLevel(), level);
        EXPECT_EQ(FastTable3VectorKernelsInUse(), level > 0);
        TableUnderTest t(fixture.source);
        ASSERT_EQ(t.created, 0);
        const size_t inputBytes = colors.size();
        const size_t outputBytes = expected.size();
        // In place, the buffer must hold the larger of the two images: 203 * 37 = 7511 pixels take
        // 22533 bytes as three-byte input but 30044 as CMYK output. Input rows are then 609 bytes
        // apart and output rows 812, so output lands on the input of later pixels, and a kernel
        // that writes over what it has yet to read gives wrong colours here.
        std::vector<uint8_t> buffer(std::max(inputBytes, outputBytes), 0xee);
        std::copy(colors.begin(), colors.end(), buffer.begin());
        std::vector<uint8_t> separate(outputBytes, 0xee);
        uint8_t* to = c.inPlace ? buffer.data() : separate.data();
        auto in = Interleaved(buffer.data(), kMixedWidth, kMixedHeight, 3, c.inputPixelStride,
                              c.inputPixelStride * kMixedWidth, kRGB);
        auto out = Interleaved(to, kMixedWidth, kMixedHeight, c.channels, c.channels,
                               c.channels * kMixedWidth, c.response);
        ASSERT_EQ(ApplyFastTableToImage(&t.table, t.context.get(), &in, &out), 0);
        // Comparing the vectors inside EXPECT_TRUE keeps a failure to one short message with the
        // level, where EXPECT_EQ would print the contents of both.
        const std::vector<uint8_t> result(to, to + outputBytes);
        EXPECT_TRUE(result == expected) << "vector level " << level;
    }
    // The level was chosen through a free function and not on the table, so without this call the
    // last choice would carry over into later tests of the same process.
    UseFastTable3VectorKernels(true);
}

// Both output spaces meet both input strides, each in and out of place: four bytes to three
// shrinks the image, three to four grows it.
INSTANTIATE_TEST_SUITE_P(
    Layouts, FastTable3Vector,
    ::testing::Values(VectorCase{kRGB, 3, 3, false}, VectorCase{kRGB, 3, 3, true},
                      VectorCase{kRGB, 3, 4, false}, VectorCase{kRGB, 3, 4, true},
                      VectorCase{kCMYK, 4, 3, false}, VectorCase{kCMYK, 4, 3, true},
                      VectorCase{kCMYK, 4, 4, false}, VectorCase{kCMYK, 4, 4, true}));

// The vector kernels' steps are built with the table's positions: when the input encoding
// changes between calls (Lab to LabPercent and back), rows of vector width follow it.
TEST(FastTable3Vector, StepsFollowTheInputEncodingBetweenCalls) {
    TableFixture fixture(kLab, kRGB, 4, Levels::Uneven, Scattered);
    const Reference3 plain(fixture.source, false);
    const Reference3 permuted(fixture.source, true);
    std::vector<uint8_t> colors = MixedColors(3);
    for (int level = 0; level <= AvailableVectorLevel(); ++level) {
        if (FastTable3Vectors().SameAsBelow(level)) continue;
        UseFastTable3VectorLevel(level);
        TableUnderTest t(fixture.source);
        ASSERT_EQ(t.created, 0);
        // One table serves all four calls, so each change of space meets whatever the previous
        // call left in it. Steps kept from the other encoding would give the other reference's
        // colours; a new table for each space could not show that.
        for (ColorSpaceCode space : {kLab, kLabPercent, kLab, kLabPercent}) {
            const Reference3& reference = space == kLabPercent ? permuted : plain;
            std::vector<uint8_t> output(colors.size(), 0xee);
            auto in =
                Interleaved(colors.data(), kMixedWidth, kMixedHeight, 3, 3, 3 * kMixedWidth, space);
            auto out =
                Interleaved(output.data(), kMixedWidth, kMixedHeight, 3, 3, 3 * kMixedWidth, kRGB);
            ASSERT_EQ(ApplyFastTableToImage(&t.table, t.context.get(), &in, &out), 0);
            // Wrong bytes are counted and checked once, so a broken kernel gives one message with
            // its level and input space instead of thousands.
            int wrong = 0;
            for (size_t i = 0; i < size_t{kMixedWidth} * kMixedHeight; ++i) {
                const uint8_t* at = &colors[i * 3];
                for (int k = 0; k < 3; ++k)
                    wrong += output[i * 3 + k] != reference.Plane(at[0], at[1], at[2], k);
            }
            EXPECT_EQ(wrong, 0) << "vector level " << level << ", input space " << space;
        }
    }
    UseFastTable3VectorKernels(true);
}

// The benchmarks' line names the level that ran: one name per level, none for what is no level.
TEST(VectorLevelNames, EachLevelItsOwnNameAndUnknownOutside) {
    // The index is the level, so the names must stand in level order. Being std::string, they make
    // EXPECT_EQ compare text and not pointers.
    const std::string names[kVectorLevelCount] = {"portable", "AVX2", "AVX-512", "AVX-512 VBMI"};
    for (int level = 0; level < kVectorLevelCount; ++level)
        EXPECT_EQ(VectorLevelName(level), names[level]) << level;
    // The value just below the range, the first one past it and one far beyond, which would read
    // well outside a name table if it were used as an index.
    for (int outside : {-1, kVectorLevelCount, 1 << 30})
        EXPECT_STREQ(VectorLevelName(outside), "unknown") << outside;
}

} // namespace
} // namespace kro::test
