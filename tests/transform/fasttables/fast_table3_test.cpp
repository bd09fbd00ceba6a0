// The three-input fast table's 8-bit kernels against the plain scalar reference.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/transform/fasttables/fast_table.h"
#include "kro311/transform/fasttables/fast_table3.h"
#include "kro311/transform/fasttables/fast_table3_vectors.h"
#include "kro311/transform/vector/vector_levels.h"
#include "tests/transform/fasttables/fast_table3_fixture.h"
#include "tests/transform/fasttables/fast_table3_reference.h"

namespace kro::test {
namespace {

using namespace color_space;

// Every 8-bit RGB colour once: 4096 x 4096 pixels.
std::vector<uint8_t> AllColors(int pixelStride) {
    std::vector<uint8_t> image(size_t{1} << 24 * 1, 0);
    image.assign((size_t{1} << 24) * pixelStride, 0);
    // The counter's bytes are the colour, lowest byte first: i = 0x030201 gives 1, 2, 3. Bytes
    // beyond the third of a wider pixel stay 0.
    for (uint32_t i = 0; i < (1u << 24); ++i) {
        uint8_t* at = &image[size_t(i) * pixelStride];
        at[0] = static_cast<uint8_t>(i);
        at[1] = static_cast<uint8_t>(i >> 8);
        at[2] = static_cast<uint8_t>(i >> 16);
    }
    return image;
}

// Works out the expected image once with the scalar reference, then converts the same colours with
// each kernel level, first into a separate buffer and then over the input. The table has four
// planes even for three output channels, because a table of three planes is refused at create.
void ExpectExhaustive(ColorSpaceCode response, int channels) {
    TableFixture fixture(kRGB, response, 4, Levels::Uneven, Scattered);
    const Reference3 reference(fixture.source, false);
    std::vector<uint8_t> expected((size_t{1} << 24) * channels);
    for (uint32_t i = 0; i < (1u << 24); ++i) {
        uint32_t planes[4];
        reference.Planes(uint8_t(i), uint8_t(i >> 8), uint8_t(i >> 16), planes);
        for (int k = 0; k < channels; ++k)
            expected[size_t(i) * channels + k] = static_cast<uint8_t>(planes[k]);
    }
    const std::vector<uint8_t> colors = AllColors(3);

    // Every form the processor has: portable, and each width of vector kernel.
    for (int level = 0; level <= AvailableVectorLevel(); ++level) {
        // A level that reports the same kernels as the one below would repeat the whole sweep for
        // nothing.
        if (FastTable3Vectors().SameAsBelow(level)) continue;
        // The level is a setting outside the table, so it is chosen before each table is made and
        // put back to the highest available one after the loop.
        UseFastTable3VectorLevel(level);
        SCOPED_TRACE("vector level " + std::to_string(level));
        // Out of place.
        {
            TableUnderTest t(fixture.source);
            ASSERT_EQ(t.created, 0);
            std::vector<uint8_t> input = colors;
            std::vector<uint8_t> output(expected.size(), 0xee);
            auto in = Interleaved(input.data(), 4096, 4096, 3, 3, 3 * 4096, kRGB);
            auto out = Interleaved(output.data(), 4096, 4096, channels, channels, channels * 4096,
                                   response);
            ASSERT_EQ(ApplyFastTableToImage(&t.table, t.context.get(), &in, &out), 0);
            EXPECT_EQ(out.regionHeight, 4096);
            // Compared with == inside EXPECT_TRUE, because EXPECT_EQ would try to print the
            // vectors, which hold up to 64 MiB, when they differ.
            EXPECT_TRUE(output == expected);
            // The input must come through unchanged when the output has a buffer of its own.
            EXPECT_TRUE(input == colors);
        }
        // In place: the output buffer is the input buffer, wider or as wide per pixel.
        {
            TableUnderTest t(fixture.source);
            // Sized for the output, with the input packed at its start. With four output bytes,
            // pixel 0 writes over the first byte of input pixel 1, so a plain forward pass would
            // destroy colours not yet read.
            std::vector<uint8_t> buffer(expected.size(), 0);
            std::copy(colors.begin(), colors.end(), buffer.begin());
            auto in = Interleaved(buffer.data(), 4096, 4096, 3, 3, 3 * 4096, kRGB);
            auto out = Interleaved(buffer.data(), 4096, 4096, channels, channels, channels * 4096,
                                   response);
            ASSERT_EQ(ApplyFastTableToImage(&t.table, t.context.get(), &in, &out), 0);
            EXPECT_TRUE(buffer == expected);
        }
    }
    UseFastTable3VectorLevel(AvailableVectorLevel());
}

// Input and output pixels are equally wide here, so the in-place pass puts each result exactly
// over its own input pixel.
TEST(FastTable3Exhaustive, RgbToRgbAllColorsInAndOutOfPlace) {
    ExpectExhaustive(kRGB, 3);
}
// Output pixels are wider than input pixels, the harder in-place case: the results run ahead of
// the input.
TEST(FastTable3Exhaustive, RgbToCmykAllColorsInAndOutOfPlace) {
    ExpectExhaustive(kCMYK, 4);
}

// A dense structured subset of the colours: every c0, c1 in steps of 3, c2 in steps of 7, and
// the ends.
std::vector<std::array<uint8_t, 3>> SubsetColors() {
    std::vector<uint8_t> seconds, thirds;
    for (int v = 0; v < 256; v += 3)
        seconds.push_back(uint8_t(v));
    for (int v = 0; v < 256; v += 7)
        thirds.push_back(uint8_t(v));
    // Added for the middle, where the sign bit of a and b changes, and for the top end. Some
    // values come twice, such as 129 and 255 in seconds, which costs a few repeated lines and does
    // no harm.
    for (int v : {127, 128, 129, 254, 255}) {
        seconds.push_back(uint8_t(v));
        thirds.push_back(uint8_t(v));
    }
    std::vector<std::array<uint8_t, 3>> colors;
    // c0 runs fastest over its 256 values, so an image 256 pixels wide has one c1, c2 pair per
    // line. 42 thirds times 91 seconds give 3822 full lines.
    for (uint8_t c2 : thirds) {
        for (uint8_t c1 : seconds) {
            for (int c0 = 0; c0 < 256; ++c0)
                colors.push_back({uint8_t(c0), c1, c2});
        }
    }
    return colors;
}

// One table and one pair of image layouts. stimulus and response are the spaces the table is made
// with, inputSpace and outputSpace those the images claim; the difference between them decides
// whether a and b are flipped on the way in or out.
struct LayoutCase {
    const char* name;
    ColorSpaceCode stimulus;
    ColorSpaceCode response;
    ColorSpaceCode inputSpace;
    ColorSpaceCode outputSpace;
    int outputChannels;
    bool planar;
    int inputPixelStride;  // >= 3
    int inputOffsets[3];   // channel offsets in the input pixel
    int outputPixelStride; // interleaved only
    int linePadding;       // extra bytes after each line, both images
    int unsetPlane;        // planar: a channel whose pointer is not set, or -1
};
// GoogleTest prints a case by its name; its fallback prints the bytes, padding never written.
void PrintTo(const LayoutCase& c, std::ostream* os) {
    *os << c.name;
}

class FastTable3Layout : public ::testing::TestWithParam<LayoutCase> {};

// Converts the subset of colours in one layout and compares each sample with the scalar reference.
// Filler bytes are put in the gaps of the input, and offsets and strides are taken from the case,
// so a kernel that assumes packed pixels reads or writes the wrong bytes.
TEST_P(FastTable3Layout, MatchesReference) {
    const LayoutCase& c = GetParam();
    const bool hexa = c.response == kHexaChrome;
    TableFixture fixture(c.stimulus, c.response, 4, Levels::Uneven,
                         [hexa](int p, int i0, int i1, int i2) {
                             return ScatteredNode(p, i0, i1, i2, hexa ? 512 : 256);
                         });
    // The flip belongs to a Lab table used with LabPercent images. A Lab image on a Lab table goes
    // through unpermuted, which the lab_plain case checks.
    const bool permute = c.stimulus == kLab && c.inputSpace == kLabPercent;
    const bool flipAB = c.response == kLab && c.outputSpace == kLabPercent;
    const Reference3 reference(fixture.source, permute);
    const auto colors = SubsetColors();
    const int width = 256;
    const int height = static_cast<int>(colors.size() / width);

    const int inLine = width * c.inputPixelStride + c.linePadding;
    // 0x5a fills the padding of pixels and lines, so samples read from there give wrong colours
    // instead of zeros that might pass unnoticed.
    std::vector<uint8_t> input(size_t(inLine) * height, 0x5a);
    for (size_t i = 0; i < colors.size(); ++i) {
        uint8_t* at = &input[(i / width) * inLine + (i % width) * c.inputPixelStride];
        for (int k = 0; k < 3; ++k)
            at[c.inputOffsets[k]] = colors[i][k];
    }
    auto in = Interleaved(input.data(), width, height, 3, c.inputPixelStride, inLine, c.inputSpace);
    // Replaces the offsets 0, 1, 2 set by Interleaved. With 2, 1, 0 and a stride of 4, the first
    // channel lies in byte 2 and byte 3 is unused.
    for (int k = 0; k < 3; ++k)
        in.channelOffset[k] = c.inputOffsets[k];

    const int outLine = (c.planar ? width : width * c.outputPixelStride) + c.linePadding;
    std::vector<std::vector<uint8_t>> planes;
    std::vector<uint8_t> output;
    ImageBufferDescriptor out{};
    if (c.planar) {
        // A planar image has no common buffer, so the description starts with a null pointer and
        // each channel then gets its own plane.
        out = Interleaved(nullptr, width, height, c.outputChannels, 1, outLine, c.outputSpace);
        out.planar = 1;
        planes.assign(c.outputChannels, std::vector<uint8_t>(size_t(outLine) * height, 0xee));
        for (int k = 0; k < c.outputChannels; ++k) {
            // The plane of an unset channel is still allocated but not handed over, and the
            // conversion has to go on for the other channels.
            out.channel[k].data = k == c.unsetPlane ? nullptr : planes[k].data();
            out.channel[k].bits = 8;
            out.channel[k].lineStride = outLine;
        }
    } else {
        output.assign(size_t(outLine) * height, 0xee);
        out = Interleaved(output.data(), width, height, c.outputChannels, c.outputPixelStride,
                          outLine, c.outputSpace);
        // Reversed channel offsets inside the pixel.
        for (int k = 0; k < c.outputChannels; ++k)
            out.channelOffset[k] = c.outputPixelStride - 1 - k;
    }
    TableUnderTest t(fixture.source);
    ASSERT_EQ(t.created, 0);
    ASSERT_EQ(ApplyFastTableToImage(&t.table, t.context.get(), &in, &out), 0);

    // Differences are counted and checked once at the end, since a broken kernel would otherwise
    // report up to several million single failures.
    size_t mismatches = 0;
    for (size_t i = 0; i < colors.size(); ++i) {
        const auto [c0, c1, c2] = colors[i];
        std::array<uint32_t, 6> expected{};
        // Six channels come out of four planes here, so HexaChrome needs its own reference call
        // instead of one plane per channel.
        if (hexa) {
            const auto six = reference.Hexa(c0, c1, c2);
            std::copy(six.begin(), six.end(), expected.begin());
        } else {
            // LabPercent output has the top bit of channels 1 and 2 turned over after
            // interpolation, so 0 becomes 128.
            for (int k = 0; k < c.outputChannels; ++k)
                expected[k] =
                    reference.Plane(c0, c1, c2, k) ^ (flipAB && (k == 1 || k == 2) ? 0x80 : 0);
        }
        const size_t y = i / width, x = i % width;
        for (int k = 0; k < c.outputChannels; ++k) {
            const uint32_t got =
                c.planar ? planes[k][y * outLine + x]
                         : output[y * outLine + x * c.outputPixelStride + out.channelOffset[k]];
            // The plane that was not handed over must still hold its 0xee filler.
            const uint32_t want = c.planar && k == c.unsetPlane ? 0xee : expected[k];
            mismatches += got != want;
        }
    }
    EXPECT_EQ(mismatches, 0u);
}

// The spaces are listed as table in, table out, image in, image out. The planar cases carry an
// output pixel stride that the test does not read. The paddings 2, 3, 5 and 7 make line lengths
// differ from width times pixel size.
INSTANTIATE_TEST_SUITE_P(
    Kernels, FastTable3Layout,
    ::testing::Values(
        LayoutCase{"planar_rgb", kRGB, kRGB, kRGB, kRGB, 3, true, 3, {0, 1, 2}, 3, 0, -1},
        LayoutCase{"planar_cmyk_unset_k", kRGB, kCMYK, kRGB, kCMYK, 4, true, 3, {0, 1, 2}, 4, 5, 3},
        LayoutCase{
            "bgrx_to_padded_cmyk", kRGB, kCMYK, kRGB, kCMYK, 4, false, 4, {2, 1, 0}, 5, 7, -1},
        LayoutCase{"rgb_padded", kRGB, kRGB, kRGB, kRGB, 3, false, 5, {1, 3, 4}, 4, 3, -1},
        LayoutCase{
            "lab_percent_in", kLab, kRGB, kLabPercent, kRGB, 3, false, 3, {0, 1, 2}, 3, 0, -1},
        LayoutCase{
            "lab_percent_out", kRGB, kLab, kRGB, kLabPercent, 3, false, 3, {0, 1, 2}, 3, 0, -1},
        LayoutCase{"lab_percent_both_planar",
                   kLab,
                   kLab,
                   kLabPercent,
                   kLabPercent,
                   3,
                   true,
                   3,
                   {0, 1, 2},
                   3,
                   0,
                   -1},
        LayoutCase{"lab_plain", kLab, kLab, kLab, kLab, 3, false, 3, {0, 1, 2}, 3, 0, -1},
        LayoutCase{"hexa_interleaved",
                   kRGB,
                   kHexaChrome,
                   kRGB,
                   kHexaChrome,
                   6,
                   false,
                   3,
                   {0, 1, 2},
                   6,
                   2,
                   -1},
        LayoutCase{"hexa_planar_unset",
                   kRGB,
                   kHexaChrome,
                   kRGB,
                   kHexaChrome,
                   6,
                   true,
                   3,
                   {0, 1, 2},
                   6,
                   0,
                   4}),
    [](const ::testing::TestParamInfo<LayoutCase>& info) { return std::string(info.param.name); });

// Node values that are a function of the node levels.
struct LevelTable {
    // The levels exist only once the fixture is built, so it starts with zero nodes and the body
    // fills them in afterwards. The bytes are written in place without resizing planes, which
    // keeps the pointer in fixture.source valid.
    explicit LevelTable(Levels spacing, std::function<uint32_t(int, int, int, int)> f)
        : fixture(kRGB, kCMYK, 4, spacing, [](int, int, int, int) { return 0u; }) {
        for (int p = 0; p < 4; ++p) {
            for (int n = 0; n < kNodeCount; ++n) {
                // Undoes the node numbering of the fixture: 3334 splits into 1, 2 and 3.
                const int i0 = n % 33, i1 = (n / 33) % 33, i2 = n / 1089;
                fixture.planes[size_t(p) * kNodeCount + n] = static_cast<uint8_t>(
                    f(p, fixture.levels[0][i0], fixture.levels[1][i1], fixture.levels[2][i2]));
            }
        }
    }
    TableFixture fixture;
};

// Four planes that are linear in the levels, each within 0 to 255, so interpolating between nodes
// should give the same formula back. Planes 2 and 3 lose a fraction to integer division, which the
// tolerance of the test allows for.
uint32_t AffineNode(int p, int l0, int l1, int l2) {
    switch (p) {
    case 0:
        return l0;
    case 1:
        return 255 - l1;
    case 2:
        return (l0 + 2 * l1 + l2) / 4;
    default:
        return (l2 + 255) / 2;
    }
}

// Two checks on both spacings. An input exactly on a node level has fraction 0 on each axis, so
// the base node gets the full weight of 32 and comes back unchanged: (32 * m + 16) >> 5 = m.
// Linear node data then shows that colours between the nodes are interpolated along the right
// axes.
TEST(FastTable3, ReproducesNodesExactlyAndAffineDataWithinOneLevel) {
    for (Levels spacing : {Levels::Even, Levels::Uneven}) {
        // The values from this function are replaced right below; the object is used for its
        // levels and its table shape.
        LevelTable table(spacing, [](int p, int, int, int) { return p * 60u + 7; });
        // Scattered values for the node test.
        for (size_t i = 0; i < table.fixture.planes.size(); ++i)
            table.fixture.planes[i] = static_cast<uint8_t>(i * 2654435761u >> 24);
        TableUnderTest t(table.fixture.source);
        const auto& levels = table.fixture.levels;
        // The last node is never reached exactly: 255 sits at fraction 31 of the last cell.
        for (int i2 = 0; i2 < 32; i2 += 3) {
            for (int i1 = 0; i1 < 32; i1 += 3) {
                for (int i0 = 0; i0 < 32; ++i0) {
                    uint8_t out[4];
                    uint8_t* outs[4] = {&out[0], &out[1], &out[2], &out[3]};
                    // The fourth input byte is unused by a three-input table, but the array has
                    // room for four channels.
                    const uint8_t in[4] = {uint8_t(levels[0][i0]), uint8_t(levels[1][i1]),
                                           uint8_t(levels[2][i2]), 0};
                    ASSERT_EQ(ConvertColorThroughFastTable(&t.table, t.context.get(), in, outs), 0);
                    const size_t n = i0 + 33 * i1 + 1089 * i2;
                    for (int p = 0; p < 4; ++p)
                        ASSERT_EQ(out[p], table.fixture.planes[size_t(p) * kNodeCount + n]);
                }
            }
        }
    }
    for (Levels spacing : {Levels::Even, Levels::Uneven}) {
        // Node data affine in the input levels (the 0.5 of integer division aside).
        LevelTable table(spacing, AffineNode);
        TableUnderTest t(table.fixture.source);
        int worst = 0;
        for (int c2 = 0; c2 < 256; c2 += 5) {
            for (int c1 = 0; c1 < 256; c1 += 3) {
                for (int c0 = 0; c0 < 256; ++c0) {
                    uint8_t out[4];
                    uint8_t* outs[4] = {&out[0], &out[1], &out[2], &out[3]};
                    const uint8_t in[4] = {uint8_t(c0), uint8_t(c1), uint8_t(c2), 0};
                    ASSERT_EQ(ConvertColorThroughFastTable(&t.table, t.context.get(), in, outs), 0);
                    // The same formulas as AffineNode, worked out on the input colour without
                    // integer division.
                    const double exact[4] = {double(c0), 255.0 - c1, (c0 + 2.0 * c1 + c2) / 4,
                                             (c2 + 255.0) / 2};
                    // Rounds the difference to whole levels. The tiny subtraction makes an exact
                    // half round down, so a difference of 1.5 counts as 1 and passes, while 1.75
                    // counts as 2.
                    for (int p = 0; p < 4; ++p)
                        worst = std::max(worst, int(std::abs(out[p] - exact[p]) + 0.5 - 1e-9));
                }
            }
        }
        EXPECT_LE(worst, 1);
    }
}

// Fixes the two ends of the grid by hand instead of by the reference: black returns its node
// exactly, white falls just short of the last node.
TEST(FastTable3, CornersFollowTheGridRule) {
    TableFixture fixture(kRGB, kCMYK, 4, Levels::Even, Scattered);
    TableUnderTest t(fixture.source);
    uint8_t out[4];
    uint8_t* outs[4] = {&out[0], &out[1], &out[2], &out[3]};
    const uint8_t black[4] = {0, 0, 0, 0};
    ASSERT_EQ(ConvertColorThroughFastTable(&t.table, t.context.get(), black, outs), 0);
    for (int p = 0; p < 4; ++p)
        EXPECT_EQ(out[p], fixture.planes[size_t(p) * kNodeCount]);
    // 255 sits at interval 31, fraction 31: (m + 31 z + 16) >> 5, m of node (31,31,31).
    const uint8_t white[4] = {255, 255, 255, 0};
    ASSERT_EQ(ConvertColorThroughFastTable(&t.table, t.context.get(), white, outs), 0);
    for (int p = 0; p < 4; ++p) {
        // Equal fractions of 31 leave weight 1 on the base node and 31 on the last one. With m =
        // 100 and z = 200 the result is 6316 >> 5 = 197, not 200.
        const uint32_t m = fixture.planes[size_t(p) * kNodeCount + 31 + 33 * 31 + 1089 * 31];
        const uint32_t z = fixture.planes[size_t(p) * kNodeCount + kNodeCount - 1];
        EXPECT_EQ(out[p], (m + 31 * z + 16) >> 5);
    }
}

// A single colour and an image take different routes through the table and must give the same
// bytes, for an RGB and a Lab table. The images use the table's own space, so no flip of a and b
// comes into it.
TEST(FastTable3, OneColorEqualsTheImagePath) {
    for (ColorSpaceCode stimulus : {kRGB, kLab}) {
        TableFixture fixture(stimulus, kCMYK, 4, Levels::Uneven, Scattered);
        TableUnderTest t(fixture.source);
        const auto colors = SubsetColors();
        const int width = 256, height = int(colors.size() / 256);
        std::vector<uint8_t> input(colors.size() * 3), output(colors.size() * 4);
        // The colours can be copied as one block because an array of three bytes has no padding.
        std::memcpy(input.data(), colors.data(), input.size());
        auto in = Interleaved(input.data(), width, height, 3, 3, 3 * width, stimulus);
        auto out = Interleaved(output.data(), width, height, 4, 4, 4 * width, kCMYK);
        ASSERT_EQ(ApplyFastTableToImage(&t.table, t.context.get(), &in, &out), 0);
        size_t mismatches = 0;
        // Each seventh colour is enough, and since 7 and 256 share no factor the samples still
        // cover all values of c0.
        for (size_t i = 0; i < colors.size(); i += 7) {
            uint8_t got[4];
            uint8_t* outs[4] = {&got[0], &got[1], &got[2], &got[3]};
            const uint8_t c[4] = {colors[i][0], colors[i][1], colors[i][2], 0};
            ASSERT_EQ(ConvertColorThroughFastTable(&t.table, t.context.get(), c, outs), 0);
            mismatches += std::memcmp(got, &output[i * 4], 4) != 0;
        }
        EXPECT_EQ(mismatches, 0u);
    }
}

// The layout is chosen per call: one table serves interleaved, planar and three-channel outputs
// one after the other, each with its own kernel.
TEST(FastTable3, KernelFollowsEveryCallsLayout) {
    TableFixture fixture(kRGB, kCMYK, 4, Levels::Uneven, Scattered);
    const Reference3 reference(fixture.source, false);
    TableUnderTest t(fixture.source);
    std::vector<uint8_t> input(256 * 3);
    // Three ramps that differ in direction and speed, the third wrapping around at 256, so a
    // swapped channel shows up.
    for (int x = 0; x < 256; ++x) {
        input[3 * x] = uint8_t(x);
        input[3 * x + 1] = uint8_t(255 - x);
        input[3 * x + 2] = uint8_t(x * 7);
    }
    auto in = Interleaved(input.data(), 256, 1, 3, 3, 768, kRGB);
    // The second round starts from the three-channel kernel that the first one left behind, so
    // each layout also follows a different one there.
    for (int round = 0; round < 2; ++round) {
        // The 16 bytes past the image catch a vector kernel that stores a full register at the end
        // of the line.
        std::vector<uint8_t> cmyk(256 * 4 + 16, 0xee);
        auto out4 = Interleaved(cmyk.data(), 256, 1, 4, 4, 1024, kCMYK);
        ASSERT_EQ(ApplyFastTableToImage(&t.table, t.context.get(), &in, &out4), 0);
        EXPECT_EQ(t.table.kernelChoice, kKernel4Interleaved);
        std::vector<std::vector<uint8_t>> planes(4, std::vector<uint8_t>(256 + 16, 0xee));
        auto planar = Interleaved(nullptr, 256, 1, 4, 1, 256, kCMYK);
        planar.planar = 1;
        for (int k = 0; k < 4; ++k)
            planar.channel[k].data = planes[k].data();
        ASSERT_EQ(ApplyFastTableToImage(&t.table, t.context.get(), &in, &planar), 0);
        EXPECT_EQ(t.table.kernelChoice, kKernel4Planar);
        std::vector<uint8_t> rgb(256 * 3 + 16, 0xee);
        // A CMYK table may write to an RGB image: the first three planes go out and the fourth is
        // left away.
        auto out3 = Interleaved(rgb.data(), 256, 1, 3, 3, 768, kRGB);
        ASSERT_EQ(ApplyFastTableToImage(&t.table, t.context.get(), &in, &out3), 0);
        EXPECT_EQ(t.table.kernelChoice, kKernel3Interleaved);
        for (int x = 0; x < 256; ++x) {
            for (int k = 0; k < 4; ++k) {
                const uint32_t want =
                    reference.Plane(input[3 * x], input[3 * x + 1], input[3 * x + 2], k);
                EXPECT_EQ(cmyk[4 * x + k], want);
                EXPECT_EQ(planes[k][x], want);
                if (k < 3) {
                    EXPECT_EQ(rgb[3 * x + k], want);
                }
            }
        }
        // Nothing beyond the images was written.
        EXPECT_EQ(cmyk[1024], 0xee);
        EXPECT_EQ(rgb[768], 0xee);
        EXPECT_EQ(planes[3][256], 0xee);
    }
}

// The table keeps prepared positions between calls, and they depend on the encoding of the input.
// Switching back and forth on one table shows that stale positions are not reused.
TEST(FastTable3, ChangingInputEncodingRebuildsPositions) {
    TableFixture fixture(kLab, kRGB, 4, Levels::Uneven, Scattered);
    const Reference3 plain(fixture.source, false);
    const Reference3 permuted(fixture.source, true);
    TableUnderTest t(fixture.source);
    uint8_t pixel[3] = {70, 20, 200};
    // Goes into LabPercent twice and out of it once. RGB input on this Lab table counts as plain,
    // so just LabPercent expects the permuted reference, where 20 acts as 148 and 200 as 72.
    for (ColorSpaceCode space : {kLab, kLabPercent, kLab, kRGB, kLabPercent}) {
        uint8_t input[3] = {pixel[0], pixel[1], pixel[2]};
        uint8_t output[3];
        auto in = Interleaved(input, 1, 1, 3, 3, 3, space);
        auto out = Interleaved(output, 1, 1, 3, 3, 3, kRGB);
        ASSERT_EQ(ApplyFastTableToImage(&t.table, t.context.get(), &in, &out), 0);
        const Reference3& ref = space == kLabPercent ? permuted : plain;
        for (int k = 0; k < 3; ++k)
            EXPECT_EQ(output[k], ref.Plane(pixel[0], pixel[1], pixel[2], k));
    }
}

TEST(FastTable3, LabPercentOutputOfNeutralFlipsAB) {
    // A Lab table answering neutral grey (a = b = 0) everywhere.
    TableFixture fixture(kRGB, kLab, 4, Levels::Even,
                         [](int p, int, int, int) { return p == 0 ? 50u : 0u; });
    // With constant planes interpolation returns 50, 0, 0 for any input, so what differs in the
    // output comes from the encoding alone.
    TableUnderTest t(fixture.source);
    uint8_t input[3] = {10, 20, 30};
    uint8_t output[3];
    auto in = Interleaved(input, 1, 1, 3, 3, 3, kRGB);
    auto out = Interleaved(output, 1, 1, 3, 3, 3, kLabPercent);
    ASSERT_EQ(ApplyFastTableToImage(&t.table, t.context.get(), &in, &out), 0);
    EXPECT_EQ(output[0], 50);
    EXPECT_EQ(output[1], 128);
    EXPECT_EQ(output[2], 128);
    // The same table and image description with plain Lab must bring a back to 0; the flip is
    // decided per call and not kept in the table.
    out.colorSpace = kLab;
    ASSERT_EQ(ApplyFastTableToImage(&t.table, t.context.get(), &in, &out), 0);
    EXPECT_EQ(output[1], 0);
}

TEST(FastTable3, HexaChromePairValues) {
    // Plane 0 constant per case; plane 1 at the other end.
    for (const auto& [value, first, second] : std::vector<std::array<uint32_t, 3>>{
             {0, 0, 255}, {255, 0, 0}, {256, 1, 0}, {511, 255, 0}}) {
        // Planes 0 and 1 both hold the value of the case and planes 2 and 3 hold 300. The value is
        // captured by a new name because C++17 does not let a lambda capture a structured binding
        // directly.
        TableFixture fixture(kRGB, kHexaChrome, 4, Levels::Even,
                             [v = value](int p, int, int, int) { return p < 2 ? v : 300u; });
        TableUnderTest t(fixture.source);
        uint8_t input[3] = {1, 2, 3};
        uint8_t output[6];
        auto in = Interleaved(input, 1, 1, 3, 3, 3, kRGB);
        auto out = Interleaved(output, 1, 1, 6, 6, 6, kHexaChrome);
        ASSERT_EQ(ApplyFastTableToImage(&t.table, t.context.get(), &in, &out), 0);
        // Plane 0 feeds channels 0 and 4, plane 1 feeds 1 and 5. The values 255 and 256 lie on
        // either side of the switch between the two channels of a pair.
        EXPECT_EQ(output[0], first);
        EXPECT_EQ(output[4], second);
        EXPECT_EQ(output[1], first);
        EXPECT_EQ(output[5], second);
        // 300 * 32 + 16 = 9616, and the shift by 6 gives 150, half of the nine-bit value.
        EXPECT_EQ(output[2], (300 * 32 + 16) >> 6);
    }
}

// Shapes are refused at create and layouts at the conversion, both with -1. A refused conversion
// must leave the output bytes as they were.
TEST(FastTable3, ShapesAndLayoutsNotServedAreRefused) {
    {
        TableFixture three(kRGB, kRGB, 3, Levels::Even, Scattered);
        FastTable table{};
        EXPECT_EQ(CreateFastTable(three.source, 0, &table), -1);
        three.source.stimuliNumbers[0] = 17;
        EXPECT_EQ(CreateFastTable(three.source, 0, &table), -1);
    }
    {
        TableFixture fixture(kRGB, kRGB, 4, Levels::Even, Scattered);
        FastTable table{};
        // With 1 as second argument the create succeeds but leaves kind at 0 and notes the data
        // block in sourceData. The same shape with 0 would become a table of kind 3.
        fixture.source.dataBlock = &fixture;
        EXPECT_EQ(CreateFastTable(fixture.source, 1, &table), 0);
        EXPECT_EQ(table.kind, 0);
        EXPECT_EQ(table.sourceData, &fixture);
        fixture.source.storageMode = kStorageNineBitWords; // a byte table in the word form
        EXPECT_EQ(CreateFastTable(fixture.source, 0, &table), -1);
        fixture.source.storageMode = kStorageBytes;
        // One node short of a full plane. The storage mode is put back first, so the length is the
        // one thing left to refuse.
        fixture.source.arrayLength = kNodeCount - 1;
        EXPECT_EQ(CreateFastTable(fixture.source, 0, &table), -1);
    }
    TableFixture bytes(kRGB, kCMYK, 4, Levels::Even, Scattered);
    TableFixture words(kRGB, kHexaChrome, 4, Levels::Even, [](int p, int i0, int i1, int i2) {
        return ScatteredNode(p, i0, i1, i2, 512);
    });
    uint8_t input[3 * 4] = {};
    uint8_t output[6 * 4] = {};
    struct Refusal {
        TableFixture* fixture;
        int inBits;
        int inChannels;
        int planar;
        ColorSpaceCode outSpace;
        int outChannels;
    };
    for (const Refusal& r : std::vector<Refusal>{
             {&bytes, 1, 3, 0, kCMYK, 4},       // 1-bit input
             {&bytes, 32, 3, 0, kCMYK, 4},      // 32-bit input
             {&bytes, 8, 2, 0, kCMYK, 4},       // two input channels
             {&bytes, 8, 3, 1, kCMYK, 4},       // planar input
             {&bytes, 8, 3, 0, kHexaChrome, 6}, // a byte table through the word kernels
             {&words, 8, 3, 0, kRGB, 3},        // a word table through the byte kernels
             {&words, 8, 3, 0, 0, 4},           // the same, chosen by channel count
             {&bytes, 8, 3, 0, kXYZ, 5},        // no kernel for five channels
         }) {
        // A new table for each case, so nothing prepared by one refusal can influence the next.
        TableUnderTest t(r.fixture->source);
        auto in = Interleaved(input, 4, 1, r.inChannels, 3, 12, kRGB, r.inBits);
        in.planar = r.planar;
        auto out = Interleaved(output, 4, 1, r.outChannels, r.outChannels, 24, r.outSpace);
        EXPECT_EQ(ApplyFastTableToImage(&t.table, t.context.get(), &in, &out), -1);
        // The buffer starts as zeros, so a single sample that is not zero written before the
        // refusal would show.
        EXPECT_TRUE(std::all_of(output, output + 24, [](uint8_t v) { return v == 0; }));
    }
    {
        // Gray output of a table whose response has no kernel of its own.
        TableFixture xyz(kRGB, kXYZ, 4, Levels::Even, Scattered);
        TableUnderTest t(xyz.source);
        auto in = Interleaved(input, 4, 1, 3, 3, 12, kRGB);
        auto out = Interleaved(output, 4, 1, 1, 1, 4, kGray);
        EXPECT_EQ(ApplyFastTableToImage(&t.table, t.context.get(), &in, &out), -1);
    }
}

// Levels are checked when a conversion needs them, not at create, so a bad table is made without
// complaint and its first use fails.
TEST(FastTable3, NodeLevelsAreValidated) {
    struct BadLevels {
        int axis;
        int index;
        int32_t value;
    };
    // One case per rule: the first level is 3 instead of 0; level 10 on axis 1 falls to 5, below
    // its neighbour 72; level 31 on axis 2 rises to 300, above the 255 that follows.
    for (const BadLevels& bad : std::vector<BadLevels>{{0, 0, 3}, {1, 10, 5}, {2, 31, 300}}) {
        TableFixture fixture(kRGB, kRGB, 4, Levels::Even, Scattered);
        fixture.levels[bad.axis][bad.index] = bad.value;
        TableUnderTest t(fixture.source);
        ASSERT_EQ(t.created, 0);
        uint8_t pixel[3] = {1, 2, 3};
        auto in = Interleaved(pixel, 1, 1, 3, 3, 3, kRGB);
        // Output and input share one pixel, so the check on pixel[0] shows that the refusal came
        // before anything was written.
        auto out = Interleaved(pixel, 1, 1, 3, 3, 3, kRGB);
        EXPECT_EQ(ApplyFastTableToImage(&t.table, t.context.get(), &in, &out), -1);
        EXPECT_EQ(ContextErrorCode(t.context.get()), kKroErrorBadArgument);
        EXPECT_EQ(pixel[0], 1);
    }
    // A last level above 255 is brought to 255, in the source's own arrays.
    TableFixture fixture(kRGB, kRGB, 4, Levels::Even, Scattered);
    // The last level is treated differently from an inner one: 256 is corrected and the conversion
    // goes on. The array is changed as a side effect, so levels passed in must be writable.
    fixture.levels[0][32] = 256;
    TableUnderTest t(fixture.source);
    uint8_t pixel[3] = {1, 2, 3};
    auto in = Interleaved(pixel, 1, 1, 3, 3, 3, kRGB);
    auto out = Interleaved(pixel, 1, 1, 3, 3, 3, kRGB);
    EXPECT_EQ(ApplyFastTableToImage(&t.table, t.context.get(), &in, &out), 0);
    EXPECT_EQ(fixture.levels[0][32], 255);
}

TEST(FastTable3, EmptyImageSetsHeightZero) {
    TableFixture fixture(kRGB, kCMYK, 4, Levels::Even, Scattered);
    TableUnderTest t(fixture.source);
    uint8_t input[3] = {1, 2, 3};
    uint8_t output[4] = {9, 9, 9, 9};
    // The input has no lines while the output claims 5. The call counts as a success, and the
    // output height must be set to the number of lines converted, with no byte touched.
    auto in = Interleaved(input, 1, 0, 3, 3, 3, kRGB);
    auto out = Interleaved(output, 1, 5, 4, 4, 4, kCMYK);
    EXPECT_EQ(ApplyFastTableToImage(&t.table, t.context.get(), &in, &out), 0);
    EXPECT_EQ(out.regionHeight, 0);
    EXPECT_EQ(output[0], 9);
}

// Makes and frees the table by hand instead of through TableUnderTest, because the results of
// FreeFastTable are part of the check. The fixture has five planes, one more than the least that
// is served.
TEST(FastTable3, FreeLockAndKinds) {
    TableFixture fixture(kRGB, kCMYK, 5, Levels::Even, Scattered);
    auto context = std::make_unique<LibraryContext>();
    FastTable table{};
    ASSERT_EQ(CreateFastTable(fixture.source, 0, &table), 0);
    EXPECT_EQ(table.kind, 3);
    EXPECT_EQ(table.holdsSourceCopy, 1);
    // No kernel is chosen before the first image, and -1 stands for that.
    EXPECT_EQ(table.kernelChoice, -1);
    uint8_t out[4];
    uint8_t* outs[4] = {&out[0], &out[1], &out[2], &out[3]};
    const uint8_t in[4] = {1, 2, 3, 0};
    ASSERT_EQ(ConvertColorThroughFastTable(&table, context.get(), in, outs), 0);
    LockFastTable(&table, context.get());
    EXPECT_NE(table.packedNodes, nullptr);
    // Spot checks of the prepared tables: weight 5 times node 7 is 35, and index 255 of the third
    // axis is interval 255 >> 3 = 31, each interval being 1089 nodes.
    EXPECT_EQ(table.weightRows[5][7], 35);
    EXPECT_EQ(table.indexTables[1][255], 31u * 1089);
    UnlockFastTable(&table, context.get());
    // Returns 1 for a table that held something and 0 for an empty one, so freeing an empty table
    // is allowed.
    EXPECT_EQ(FreeFastTable(&table, context.get()), 1);
    EXPECT_EQ(table.holdsSourceCopy, 0);
    FastTable empty{};
    EXPECT_EQ(FreeFastTable(&empty, context.get()), 0);
}

} // namespace
} // namespace kro::test

namespace kro::test {
namespace {

// The pixel stride of 1 is smaller than the four samples at offsets 0 to 3. The last pixel starts
// at byte 15, so its fourth sample would land at byte 18 of a 16-byte line.
TEST(FastTable3Layouts, SamplesThatWouldLeaveTheirPixelAreRefused) {
    // A CMYK table written into a one-byte Gray pixel: its four samples do not fit.
    TableFixture fixture(
        color_space::kRGB, color_space::kCMYK, 4, Levels::Even,
        [](int p, int i0, int i1, int i2) { return uint32_t(p * 20 + i0 + i1 + i2); });
    TableUnderTest t(fixture.source);
    ASSERT_EQ(t.created, 0);
    std::vector<uint8_t> input(3 * 16, 100);
    std::vector<uint8_t> output(16, 0xee);
    auto in = Interleaved(input.data(), 16, 1, 3, 3, 3 * 16, color_space::kRGB);
    auto out = Interleaved(output.data(), 16, 1, 4, 1, 16, color_space::kCMYK);
    EXPECT_EQ(ApplyFastTableToImage(&t.table, t.context.get(), &in, &out), -1);
    // The refusal has to come before the first pixel; the whole line still holds its filler.
    EXPECT_EQ(output, std::vector<uint8_t>(16, 0xee));
}

} // namespace
} // namespace kro::test
