// The 9- to 16-bit path, one-pixel conversion, table mapping and the gamut warning of the
// three-input table.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <vector>

#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/transform/fasttables/fast_table.h"
#include "kro311/transform/fasttables/fast_table3.h"
#include "tests/transform/fasttables/fast_table3_fixture.h"
#include "tests/transform/fasttables/fast_table3_reference.h"

namespace kro::test {
namespace {

using namespace color_space;

// Structured 16-bit samples: a walk through the range with a prime step, plus the ends.
std::vector<std::array<uint16_t, 3>> WideSamples(int bits) {
    // top is both the largest sample and the mask for it: 4095 at 12 bits, 65535 at 16.
    const uint32_t top = (1u << bits) - 1;
    std::vector<std::array<uint16_t, 3>> samples;
    // The steps are odd, so each channel visits every value of the depth before repeating one. The
    // products of the second and third channel pass 32 bits and wrap, which does no harm because
    // the mask keeps only low bits. At 12 bits, i = 1 gives 7919 & 4095 = 3823, 104742 & 4095 =
    // 2342 and 1299810 & 4095 = 1378.
    for (uint32_t i = 0; i < 60000; ++i) {
        samples.push_back({uint16_t((i * 7919u) & top), uint16_t((i * 104729u + 13) & top),
                           uint16_t((i * 1299709u + 101) & top)});
    }
    samples.push_back({0, 0, 0});
    samples.push_back({uint16_t(top), uint16_t(top), uint16_t(top)});
    return samples;
}

// stimulus and response are the spaces the table is built for, inSpace and outSpace those the
// images declare. They differ only in the Lab cases, where the image may use the LabPercent
// encoding of the same table.
struct WideCase {
    const char* name;
    int inBits;
    int outBits;
    ColorSpaceCode stimulus, response, inSpace, outSpace;
    int outChannels;
};
// GoogleTest prints a case by its name; its fallback prints the bytes, padding never written.
void PrintTo(const WideCase& c, std::ostream* os) {
    *os << c.name;
}

class FastTable3Wide : public ::testing::TestWithParam<WideCase> {};

TEST_P(FastTable3Wide, MatchesReference) {
    const WideCase& c = GetParam();
    TableFixture fixture(c.stimulus, c.response, 4, Levels::Uneven, Scattered);
    const bool permute = c.stimulus == kLab && c.inSpace == kLabPercent;
    // LabPercent output differs from the Lab reference by an exclusive-or on channels 1 and 2. The
    // constant is 0x80 repeated over 16 bits and cut to the output depth: at 12 bits 0x8080 >> 4 =
    // 0x808.
    const uint32_t flip = c.response == kLab && c.outSpace == kLabPercent
                              ? (c.outBits == 8 ? 0x80u : 0x8080u >> (16 - c.outBits))
                              : 0;
    const ReferenceWide reference(fixture.source, c.inBits, c.outBits, permute);
    auto samples = WideSamples(c.inBits);
    // Bits above the input depth are masked off.
    if (c.inBits < 16) samples.push_back({uint16_t(0xf000 | 5), 0xffff, uint16_t(1u << c.inBits)});
    // All samples form a single row. Below 16 bits that includes the extra one with high bits set,
    // which at 12 bits must convert like {5, 4095, 0}.
    const int width = static_cast<int>(samples.size());
    // Input samples take two bytes at every depth, 9 bits included, so a pixel is 6 bytes and the
    // sample arrays can be copied over as they are.
    std::vector<uint8_t> input(samples.size() * 6);
    std::memcpy(input.data(), samples.data(), input.size());
    const int outSample = c.outBits > 8 ? 2 : 1;
    std::vector<uint8_t> output(samples.size() * c.outChannels * outSample);
    auto in = Interleaved(input.data(), width, 1, 3, 6, 6 * width, c.inSpace, c.inBits);
    auto out = Interleaved(output.data(), width, 1, c.outChannels, c.outChannels * outSample,
                           c.outChannels * outSample * width, c.outSpace, c.outBits);
    TableUnderTest t(fixture.source);
    ASSERT_EQ(ApplyFastTableToImage(&t.table, t.context.get(), &in, &out), 0);
    size_t mismatches = 0;
    for (size_t i = 0; i < samples.size(); ++i) {
        for (int k = 0; k < c.outChannels; ++k) {
            // The reference gets the sample unmasked, just as the image holds it, so both sides
            // have to drop the bits above the depth.
            const uint32_t want = reference.Plane(samples[i][0], samples[i][1], samples[i][2], k) ^
                                  (k == 1 || k == 2 ? flip : 0);
            // For 8-bit output this byte is the whole sample. For deeper output it is replaced by
            // the 16-bit word at the same place, read with memcpy because the buffer is made of
            // bytes.
            uint32_t got = output[(i * c.outChannels + k) * outSample];
            if (outSample == 2) {
                uint16_t word;
                std::memcpy(&word, &output[(i * c.outChannels + k) * 2], 2);
                got = word;
            }
            mismatches += got != want;
        }
    }
    EXPECT_EQ(mismatches, 0u);
}

// The cases cover input of 9, 12 and 16 bits and output of 8, 12 and 16. LabPercent appears once
// as input and once as output, so a mistake in either conversion is not cancelled by the other.
INSTANTIATE_TEST_SUITE_P(
    Depths, FastTable3Wide,
    ::testing::Values(WideCase{"rgb12_to_cmyk16", 12, 16, kRGB, kCMYK, kRGB, kCMYK, 4},
                      WideCase{"rgb16_to_rgb16", 16, 16, kRGB, kRGB, kRGB, kRGB, 3},
                      WideCase{"rgb16_to_cmyk8", 16, 8, kRGB, kCMYK, kRGB, kCMYK, 4},
                      WideCase{"rgb9_to_rgb12", 9, 12, kRGB, kRGB, kRGB, kRGB, 3},
                      WideCase{"labpercent16_to_lab16", 16, 16, kLab, kLab, kLabPercent, kLab, 3},
                      WideCase{"lab12_to_labpercent12", 12, 12, kLab, kLab, kLab, kLabPercent, 3}),
    [](const ::testing::TestParamInfo<WideCase>& info) { return std::string(info.param.name); });

// With 255 at every node, the interpolation has nothing to vary, so any pixel must give exactly
// full scale: 255 * 257 = 65535. Weights that do not add up to a whole would show as a smaller
// value.
TEST(FastTable3Wide, FullNodeGivesFullScaleAndPlanarIsLeftAlone) {
    TableFixture fixture(kRGB, kCMYK, 4, Levels::Even, [](int, int, int, int) { return 255u; });
    TableUnderTest t(fixture.source);
    std::array<uint16_t, 3> pixel = {4095, 123, 2000};
    std::array<uint16_t, 4> result{};
    auto in = Interleaved(reinterpret_cast<uint8_t*>(pixel.data()), 1, 1, 3, 6, 6, kRGB, 12);
    auto out = Interleaved(reinterpret_cast<uint8_t*>(result.data()), 1, 1, 4, 8, 8, kCMYK, 16);
    ASSERT_EQ(ApplyFastTableToImage(&t.table, t.context.get(), &in, &out), 0);
    for (uint16_t v : result)
        EXPECT_EQ(v, 65535);
    // All four channel pointers share this one small plane. The call must answer 0 and still leave
    // the marker byte alone: planar output at this depth is not converted, and that does not count
    // as an error.
    std::vector<uint8_t> plane(8, 0xee);
    auto planar = Interleaved(nullptr, 1, 1, 4, 2, 2, kCMYK, 16);
    planar.planar = 1;
    for (int k = 0; k < 4; ++k)
        planar.channel[k].data = plane.data();
    EXPECT_EQ(ApplyFastTableToImage(&t.table, t.context.get(), &in, &planar), 0);
    EXPECT_EQ(plane[0], 0xee);
}

// Six-byte pixels become eight-byte pixels in the same buffer. Output pixel 0 covers bytes 0 to 7
// while input pixel 1 starts at byte 6, so a plain walk from the front would destroy input before
// reading it.
TEST(FastTable3Wide, InPlaceToWiderPixels) {
    TableFixture fixture(kRGB, kCMYK, 4, Levels::Uneven, Scattered);
    const ReferenceWide reference(fixture.source, 16, 16, false);
    const auto samples = WideSamples(16);
    // 60002 samples give 60 full rows of 1000; the two end samples fall away. The buffer is sized
    // for the output, 480000 bytes, of which the input fills the first 360000.
    const int width = 1000, height = static_cast<int>(samples.size() / 1000);
    std::vector<uint16_t> buffer(size_t(width) * height * 4);
    std::memcpy(buffer.data(), samples.data(), size_t(width) * height * 6);
    auto in = Interleaved(reinterpret_cast<uint8_t*>(buffer.data()), width, height, 3, 6, 6 * width,
                          kRGB, 16);
    auto out = Interleaved(reinterpret_cast<uint8_t*>(buffer.data()), width, height, 4, 8,
                           8 * width, kCMYK, 16);
    TableUnderTest t(fixture.source);
    ASSERT_EQ(ApplyFastTableToImage(&t.table, t.context.get(), &in, &out), 0);
    // The expected values come from samples, because the input in buffer has been overwritten by
    // now.
    size_t mismatches = 0;
    for (size_t i = 0; i < size_t(width) * height; ++i) {
        for (int k = 0; k < 4; ++k)
            mismatches += buffer[4 * i + k] !=
                          reference.Plane(samples[i][0], samples[i][1], samples[i][2], k);
    }
    EXPECT_EQ(mismatches, 0u);
}

// The depth argument governs both sides: at 12 the results are 12-bit, at 8 they are plain bytes
// held in 16-bit words. One table serves both depths in turn, so a call must not depend on the
// depth of the one before.
TEST(FastTable3, TransformPixels16FollowsTheImagePaths) {
    TableFixture fixture(kRGB, kCMYK, 4, Levels::Uneven, Scattered);
    TableUnderTest t(fixture.source);
    const ReferenceWide wide(fixture.source, 12, 12, false);
    const Reference3 bytes(fixture.source, false);
    for (const auto& s : WideSamples(12)) {
        uint16_t in[3] = {s[0], s[1], s[2]};
        uint16_t out[4];
        ASSERT_EQ(TransformPixels16ThroughFastTable(&t.table, t.context.get(), 12, in, out), 0);
        // ASSERT stops at the first wrong value; a general fault would otherwise report for each
        // of some 60000 samples.
        for (int k = 0; k < 4; ++k)
            ASSERT_EQ(out[k], wide.Plane(s[0], s[1], s[2], k));
        // The low byte of the 12-bit sample serves as the 8-bit input, for example 3823 & 255 =
        // 239.
        uint16_t in8[3] = {uint16_t(s[0] & 255), uint16_t(s[1] & 255), uint16_t(s[2] & 255)};
        ASSERT_EQ(TransformPixels16ThroughFastTable(&t.table, t.context.get(), 8, in8, out), 0);
        for (int k = 0; k < 4; ++k)
            ASSERT_EQ(out[k], bytes.Plane(uint8_t(in8[0]), uint8_t(in8[1]), uint8_t(in8[2]), k));
    }
}

// The call takes no colour space, so the encoding of Lab input is fixed: the match is with the
// permuted reference, the one the image path needs for LabPercent input.
TEST(FastTable3, TransformPixels16TakesOffsetLabAndKeepsTheCallersInput) {
    TableFixture fixture(kLab, kCMYK, 4, Levels::Even, Scattered);
    TableUnderTest t(fixture.source);
    const ReferenceWide permuted(fixture.source, 16, 16, true);
    const uint16_t in[3] = {30000, 0x8080, 0x9000};
    uint16_t copy[3] = {in[0], in[1], in[2]};
    uint16_t out[4];
    ASSERT_EQ(TransformPixels16ThroughFastTable(&t.table, t.context.get(), 16, copy, out), 0);
    // Any reordering for the permuted encoding has to happen on a copy, since the caller's three
    // words must come back unchanged.
    EXPECT_EQ(std::memcmp(copy, in, sizeof in), 0);
    for (int k = 0; k < 4; ++k)
        EXPECT_EQ(out[k], permuted.Plane(in[0], in[1], in[2], k));
}

// Six results come from a table built with four planes. Each plane holds one value at all its
// nodes, so the input colour has no influence and the results can be worked out by hand.
TEST(FastTable3, HexaChromeThroughTransformPixels16) {
    TableFixture fixture(kRGB, kHexaChrome, 4, Levels::Even,
                         [](int p, int, int, int) { return p < 2 ? 511u : 300u; });
    TableUnderTest t(fixture.source);
    const uint16_t in[3] = {1000, 2000, 3000};
    uint16_t out[6];
    ASSERT_EQ(TransformPixels16ThroughFastTable(&t.table, t.context.get(), 16, in, out), 0);
    EXPECT_EQ(out[0], 65535); // 255 of the first ink, widened
    EXPECT_EQ(out[4], 0);
    // 300 * 32 + 16 = 9616, shifted right by 6 gives 150, and 150 * 257 = 38550. By the same steps
    // 511 gives 255, hence the full scale in out[0].
    EXPECT_EQ(out[2], 257 * ((300 * 32 + 16) >> 6));
}

// The link is applied to the target's nodes: the first three planes at a node are the input
// colour, and the results go back into the same planes.
TEST(FastTable3, MappingATable4dWritesTheTargetsPlanes) {
    TableFixture link(kRGB, kCMYK, 4, Levels::Uneven, Scattered);
    const Reference3 reference(link.source, false);
    for (ColorSpaceCode targetSpace : {kRGB, kCMYK}) {
        TableFixture target(kRGB, targetSpace, 4, Levels::Even, Scattered);
        // The mapping overwrites target.planes, so both the input colours and the values that must
        // survive are taken from this copy.
        const std::vector<uint8_t> before = target.planes;
        TableUnderTest t(link.source);
        ASSERT_EQ(ApplyFastTableToTable4d(&t.table, t.context.get(), &target.source), 0);
        size_t mismatches = 0;
        for (int n = 0; n < kNodeCount; ++n) {
            const uint8_t c0 = before[n], c1 = before[kNodeCount + n],
                          c2 = before[2 * kNodeCount + n];
            for (int k = 0; k < 4; ++k) {
                // An RGB target receives three planes only; its fourth must keep the bytes it had.
                const uint32_t want = k < 3 || targetSpace == kCMYK ? reference.Plane(c0, c1, c2, k)
                                                                    : before[3 * kNodeCount + n];
                mismatches += target.planes[size_t(k) * kNodeCount + n] != want;
            }
        }
        EXPECT_EQ(mismatches, 0u);
    }
    TableFixture flat(kRGB, kRGB, 4, Levels::Even, Scattered);
    flat.source.responseDimension = 2;
    TableUnderTest t(link.source);
    EXPECT_EQ(ApplyFastTableToTable4d(&t.table, t.context.get(), &flat.source), -1);
    // The dimension is put back first, so that the storage mode alone is left to cause the second
    // refusal.
    flat.source.responseDimension = 4;
    flat.source.storageMode = 0; // floats
    EXPECT_EQ(ApplyFastTableToTable4d(&t.table, t.context.get(), &flat.source), -1);
}

// in points into input's own storage, so a copy of this struct would still describe the pixels of
// the original. The tests build it in place and pass only the address of in.
struct WarningImage {
    std::vector<uint8_t> input;
    ImageBufferDescriptor in;
    explicit WarningImage(int width) : input(size_t(width) * 3) {
        for (int x = 0; x < width; ++x) {
            // The first channel wraps at 256, for example x = 7 gives 259, stored as 3, which
            // makes neighbouring pixels jump. The other two stay in range for the widths used
            // here.
            input[3 * x] = uint8_t(x * 37);
            input[3 * x + 1] = uint8_t(x * 11 + 5);
            input[3 * x + 2] = uint8_t(255 - x * 3);
        }
        in = Interleaved(input.data(), width, 1, 3, 3, 3 * width, kRGB);
    }
};

// The fixture has five planes: four for CMYK and a fifth, index 4, with the warning value. The
// kind of output image selects what is drawn: a one-bit mask, the values themselves, or a coloured
// picture.
TEST(FastTable3Gamut, WarningImages) {
    TableFixture fixture(kRGB, kCMYK, 5, Levels::Uneven, Scattered);
    const Reference3 reference(fixture.source, false);
    const uint8_t color[3] = {255, 0, 40};
    // 21 pixels fill two mask bytes and five bits of a third, so the mask has a partly used last
    // byte.
    const int width = 21;
    WarningImage image(width);
    {
        // Threshold 0 and a mask: every bit set, the last byte only in its first five bits.
        TableUnderTest t(fixture.source);
        // The fill 0x11 has its lowest bit set, so the expected 0xf8 also shows that the three
        // unused bits are cleared and that pixels start at the top bit.
        std::vector<uint8_t> mask(3, 0x11);
        auto out = Interleaved(mask.data(), width, 1, 1, 1, 3, kGray, 1);
        ASSERT_EQ(RenderFastTableGamutWarning(&t.table, t.context.get(), &image.in, &out, nullptr,
                                              0, 1, color, 0, 100, 0, 120),
                  0);
        EXPECT_EQ(mask[0], 0xff);
        EXPECT_EQ(mask[1], 0xff);
        EXPECT_EQ(mask[2], 0xf8);
    }
    {
        TableUnderTest t(fixture.source);
        std::vector<uint8_t> values(width);
        auto out = Interleaved(values.data(), width, 1, 1, 1, width, kGray);
        ASSERT_EQ(RenderFastTableGamutWarning(&t.table, t.context.get(), &image.in, &out, nullptr,
                                              50, 1, color, 0, 100, 0, 120),
                  0);
        // An 8-bit grey image receives the raw warning values; the threshold of 50 leaves no trace
        // in them.
        for (int x = 0; x < width; ++x)
            EXPECT_EQ(values[x], reference.Plane(image.input[3 * x], image.input[3 * x + 1],
                                                 image.input[3 * x + 2], 4));
    }
    {
        // Opacity 1: out-of-gamut pixels in the warning colour, the rest grey; the ramp shows
        // the warning value's colour.
        TableUnderTest t(fixture.source);
        std::vector<uint8_t> rgb(size_t(width) * 3), ramp(size_t(width) * 3);
        auto out = Interleaved(rgb.data(), width, 1, 3, 3, 3 * width, kRGB);
        auto rampImage = Interleaved(ramp.data(), width, 1, 3, 3, 3 * width, kRGB);
        ASSERT_EQ(RenderFastTableGamutWarning(&t.table, t.context.get(), &image.in, &out,
                                              &rampImage, 50, 1, color, 20, 60, 0, 120),
                  0);
        uint8_t red[256], green[256], blue[256];
        // The call takes its limits in percent, the ramp in byte values: 20 percent of 255 is 51
        // and 60 percent is 153.
        BuildGamutColorRamp(51, 153, 0, 120, red, green, blue);
        for (int x = 0; x < width; ++x) {
            const uint8_t* p = &image.input[3 * x];
            // The threshold of 50 percent becomes 128 on the byte scale and the test is strict, so
            // a value of exactly 128 still counts as in gamut.
            const uint32_t w = reference.Plane(p[0], p[1], p[2], 4);
            // The weights 2, 5 and 1 add up to 8, so the shift by 3 keeps white at 255. The first
            // pixel {0, 5, 255} gives 280 >> 3 = 35.
            const uint32_t grey = (2u * p[0] + 5u * p[1] + p[2]) >> 3;
            for (int k = 0; k < 3; ++k)
                EXPECT_EQ(rgb[3 * x + k], w > 128 ? color[k] : grey) << x;
            EXPECT_EQ(ramp[3 * x], red[w]);
            EXPECT_EQ(ramp[3 * x + 1], green[w]);
            EXPECT_EQ(ramp[3 * x + 2], blue[w]);
        }
    }
}

// Without a fifth plane there is no warning value. Both entry points must return -1, set the
// context's error code and leave the output as it was, which the 0xee markers show.
TEST(FastTable3Gamut, FourOutputsAnswerElevenWithoutRaising) {
    TableFixture fixture(kRGB, kCMYK, 4, Levels::Even, Scattered);
    TableUnderTest t(fixture.source);
    WarningImage image(4);
    std::vector<uint8_t> values(4, 0xee);
    auto out = Interleaved(values.data(), 4, 1, 1, 1, 4, kGray);
    const uint8_t color[3] = {1, 2, 3};
    EXPECT_EQ(RenderFastTableGamutWarning(&t.table, t.context.get(), &image.in, &out, nullptr, 0, 1,
                                          color, 0, 100, 0, 120),
              -1);
    EXPECT_EQ(ContextErrorCode(t.context.get()), kKroErrorProfileReader);
    EXPECT_EQ(values[0], 0xee);
    // Clearing the code lets the second check prove that GetGamutValueOfColor sets it itself and
    // does not just find the one left by the image call.
    SetContextErrorCode(t.context.get(), 0);
    uint8_t value = 0xee;
    const uint8_t in[3] = {1, 2, 3};
    EXPECT_EQ(GetGamutValueOfColor(&t.table, t.context.get(), in, &value), -1);
    EXPECT_EQ(ContextErrorCode(t.context.get()), kKroErrorProfileReader);
    EXPECT_EQ(value, 0xee);
}

TEST(FastTable3Gamut, OneColorValue) {
    TableFixture fixture(kRGB, kCMYK, 5, Levels::Uneven, Scattered);
    const Reference3 reference(fixture.source, false);
    TableUnderTest t(fixture.source);
    // 52 colours on which the first two channels run against each other, while the third wraps: c
    // = 90 gives 270, stored as 14.
    for (int c = 0; c < 256; c += 5) {
        const uint8_t in[3] = {uint8_t(c), uint8_t(255 - c), uint8_t(c * 3)};
        uint8_t value;
        ASSERT_EQ(GetGamutValueOfColor(&t.table, t.context.get(), in, &value), 0);
        EXPECT_EQ(value, reference.Plane(in[0], in[1], in[2], 4));
    }
}

TEST(FastTable3Gamut, ColorRamp) {
    uint8_t r1[256], g1[256], b1[256], r2[256], g2[256], b2[256];
    // The two calls differ only in the order of the limits, and the ramp must not depend on it: 51
    // acts as the low end and 128 as the high end in both.
    BuildGamutColorRamp(128, 51, 0, 240, r1, g1, b1);
    BuildGamutColorRamp(51, 128, 0, 240, r2, g2, b2);
    EXPECT_EQ(std::memcmp(r1, r2, 256), 0);
    EXPECT_EQ(std::memcmp(b1, b2, 256), 0);
    EXPECT_EQ(r1[0], 255);   // hue 0 below the low limit
    EXPECT_EQ(b1[255], 255); // hue 240 above the high limit
    // Equal limits switch between the two colours at lo + 1.
    BuildGamutColorRamp(100, 100, 0, 120, r1, g1, b1);
    // Hue 0 is pure red and hue 120 pure green, so with both limits at 100 the entries up to 100
    // are red and those from 101 are green. There is no span to blend over, and a ramp that
    // divided by its width would divide by zero.
    EXPECT_EQ(r1[99], 255);
    EXPECT_EQ(r1[100], 255);
    EXPECT_EQ(g1[101], 255);
    EXPECT_EQ(g1[102], 255);
}

} // namespace
} // namespace kro::test
