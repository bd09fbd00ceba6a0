// The 9- to 16-bit path of the four-input fast table against the plain reference.
#include <gtest/gtest.h>

#include "kro311/transform/fasttables/fast_table4_vectors.h"
#include "tests/transform/fasttables/fast_table4_fixture.h"

namespace kro::test::fast4 {
namespace {

// Wide positions of the first axis, from the levels rescaled to the input depth.
std::vector<uint16_t> ReferenceWidePositions(std::vector<int32_t> levels, int bits) {
    // The closing level is forced to full scale, so the last cell ends at the top input value. The
    // vector came in by value, so the source's own levels stay as they are.
    levels[16] = 255;
    const int top = (1 << bits) - 1;
    // Rescaling truncates: level 16 becomes 16 * 65535 / 255 = 4112 at sixteen bits and 16 * 1023
    // / 255 = 64 at ten. The largest product, 255 * 65535, still fits in 32 bits.
    for (int32_t& level : levels)
        level = level * top / 255;
    std::vector<uint16_t> out;
    // One entry is appended per input value, so the index into `out` equals the sample only if the
    // levels start at 0 and never fall. Two equal levels make the inner loop empty, which skips
    // that cell and keeps the division below from meeting a zero width.
    for (int k = 1; k < 17; ++k)
        for (int v = levels[k - 1]; v < levels[k]; ++v) {
            // A position is the cell number times 4096 plus the rounded 12-bit fraction within the
            // cell. With levels 0 and 4112, the value 2056 lies half way through cell 0 and gives
            // 2048.
            const float p = static_cast<float>(k - 1) * 4096.0f +
                            static_cast<float>(v - levels[k - 1]) * 4096.0f /
                                static_cast<float>(levels[k] - levels[k - 1]) +
                            0.5f;
            // A value within half a step of the end of cell 15 would round to 65536 and wrap to 0
            // in sixteen bits, hence the limit.
            out.push_back(static_cast<uint16_t>(std::min(65535, static_cast<int>(p))));
        }
    // The loops stop one short of the top value, which gets its entry here: 65535 is cell 15 with
    // fraction 4095. The table then has exactly 1 << bits entries.
    out.push_back(65535);
    return out;
}

// Copying the two bytes reads a sample in the machine's byte order at whatever address it has,
// with no alignment needed.
uint32_t ReadWord(const uint8_t* at) {
    uint16_t w;
    std::memcpy(&w, at, 2);
    return w;
}

// Keeps the low sixteen bits of the value, so callers may pass a full 32-bit random number.
void WriteWord(uint8_t* at, uint32_t value) {
    const auto w = static_cast<uint16_t>(value);
    std::memcpy(at, &w, 2);
}

// Compares a wide conversion with the reference: `in` of `inBits`, `out` of `outBits`.
void ExpectWideMatches(const SourceTable& source, TestImage& in, TestImage& out, int inBits,
                       int outBits, int planes, bool labFlip,
                       const std::vector<uint8_t>& inputBytes) {
    // The first axis's levels serve all four inks, so a source used here needs the same levels on
    // each of its axes.
    const std::vector<uint16_t> q = ReferenceWidePositions(source.levels[0], inBits);
    // The test images hold noise in the bits above the depth too. Masking drops it and keeps the
    // index within the position table, which ends at this same value.
    const uint32_t mask = (1u << inBits) - 1;
    int mismatches = 0;
    for (int y = 0; y < in.d.regionHeight; ++y)
        for (int x = 0; x < in.d.regionWidth; ++x) {
            // Samples come from the bytes saved before the conversion, because an in-place run has
            // overwritten the image by now. Only the layout is taken from `in`, so the saved bytes
            // must begin at the image's first pixel.
            const uint8_t* pixel = inputBytes.data() + int64_t{y} * in.d.channel[0].lineStride +
                                   int64_t{x} * in.d.channel[0].pixelStride;
            std::array<uint32_t, 4> p;
            for (int k = 0; k < 4; ++k)
                p[k] = q[ReadWord(pixel + in.d.channelOffset[k]) & mask];
            // The 12 is the number of fraction bits in the positions made above.
            const ReferenceSimplex s = LocateSimplex(p, 12);
            for (int r = 0; r < planes; ++r) {
                const uint64_t t = ReferenceSum(source, r, s, true);
                uint32_t expected, got;
                if (outBits > 8) {
                    // The sum is on a 28-bit scale and is truncated, not rounded: sixteen output
                    // bits need a shift of 12, twelve need 16, and eight need the 20 used below.
                    expected = static_cast<uint32_t>(t >> (28 - outBits));
                    got = ReadWord(out.Pixel(x, y) + out.d.channelOffset[r]);
                } else {
                    // Eight-bit Lab percent output has the top bit of planes 1 and 2 toggled, so
                    // 100 becomes 228. Deeper output is compared without the toggle.
                    expected = static_cast<uint32_t>(t >> 20) ^
                               ((labFlip && (r == 1 || r == 2)) ? 0x80 : 0);
                    got = out.Pixel(x, y)[out.d.channelOffset[r]];
                }
                // The count rises on every mismatch, but only the first four are printed, so a
                // broken kernel does not flood the log.
                if (got != expected && ++mismatches < 5)
                    ADD_FAILURE() << x << "," << y << " plane " << r << ": " << got
                                  << " != " << expected;
            }
        }
}

TEST(FastTable4Wide, MatchesTheReferenceAtEveryDepthPair) {
    struct Case {
        uint32_t response;
        uint32_t outSpace;
        int outChannels;
        int inBits;
        int outBits;
    } cases[] = {{kRGB, kRGB, 3, 16, 16},       {kCMYK, kCMYK, 4, 16, 16},
                 {kCMYK, kCMYK, 4, 12, 12},     {kRGB, kRGB, 3, 10, 8},
                 {kLab, kLabPercent, 3, 16, 8}, {kCMYK, kCMYK, 4, 9, 14},
                 {kLab, kLabPercent, 3, 16, 16}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.inBits << " -> " << c.outBits << " " << c.outChannels);
        TableUnderTest t(MakeSource(kCMYK, c.response, 4, 71));
        // Each line is 53 pixels of four two-byte samples plus 6 spare bytes, so a kernel that
        // ignores the line stride goes astray from the second row on.
        auto in = MakeImage(53, 7, 4, kCMYK, c.inBits, 8, 53 * 8 + 6);
        std::mt19937 random(73);
        for (uint8_t& b : in->bytes)
            b = static_cast<uint8_t>(random());
        const std::vector<uint8_t> before = in->bytes;
        auto out = MakeImage(53, 7, c.outChannels, c.outSpace, c.outBits);
        ASSERT_EQ(
            t.Raised([&] { ApplyFastTable4ToImage16(t.table, t.context.get(), in->d, out->d); }),
            0);
        // The depth and mask are read after the call because the conversion itself sets the table
        // up for the input's depth.
        EXPECT_EQ(t.table.wideBits, c.inBits);
        EXPECT_EQ(t.table.inputMask, (1u << c.inBits) - 1);
        ExpectWideMatches(*t.source, *in, *out, c.inBits, c.outBits, c.outChannels,
                          c.outSpace == kLabPercent, before);
    }
}

TEST(FastTable4Wide, NodesExpandToSixteenBits) {
    auto source = MakeSource(kCMYK, kCMYK, 4, 1);
    const int node = NodeIndex(3, 5, 7, 9);
    source->SetNode(0, node, 255);
    source->SetNode(1, node, 0);
    source->SetNode(2, node, 100);
    TableUnderTest t(std::move(source));
    auto in = MakeImage(1, 1, 4, kCMYK, 16);
    const int idx[4] = {3, 5, 7, 9};
    // Each sample is put on a grid node for levels 16 apart: index 3 gives 16 * 3 * 257 = 12336,
    // position 12288 with no fraction. No neighbouring node blends in, so the output shows the
    // node alone.
    for (int k = 0; k < 4; ++k)
        WriteWord(in->bytes.data() + 2 * k, static_cast<uint32_t>(16 * idx[k] * 65535 / 255));
    // One table serves all three output depths in turn, and its recorded output depth has to
    // follow the latest call.
    for (int outBits : {16, 12, 8}) {
        auto out = MakeImage(1, 1, 4, kCMYK, outBits);
        ASSERT_EQ(
            t.Raised([&] { ApplyFastTable4ToImage16(t.table, t.context.get(), in->d, out->d); }),
            0);
        if (outBits == 16) {
            // Bytes widen by a factor of 257, so 255 reaches 65535 exactly and 100 becomes 25700.
            // Shifting right by 4 then gives 4095 at twelve bits, and by 8 gives back 255 and 100.
            EXPECT_EQ(ReadWord(out->bytes.data()), 65535u);
            EXPECT_EQ(ReadWord(out->bytes.data() + 2), 0u);
            EXPECT_EQ(ReadWord(out->bytes.data() + 4), 257u * 100);
        } else if (outBits == 12) {
            EXPECT_EQ(ReadWord(out->bytes.data()), 4095u);
        } else {
            EXPECT_EQ(out->bytes[0], 255);
            EXPECT_EQ(out->bytes[2], 100);
        }
        EXPECT_EQ(t.table.outputBits, outBits);
    }
}

TEST(FastTable4Wide, RebuildsForANewDepthAndRefusesWhatItCannotServe) {
    TableUnderTest t(MakeSource(kCMYK, kCMYK, 4, 1));
    auto out = MakeImage(4, 1, 4, kCMYK, 16);
    // The second pass finds a table already prepared for twelve bits and must replace it. It also
    // leaves the table at ten bits, which the check after the refused call relies on.
    for (int bits : {12, 10}) {
        auto in = MakeImage(4, 1, 4, kCMYK, bits);
        ASSERT_EQ(
            t.Raised([&] { ApplyFastTable4ToImage16(t.table, t.context.get(), in->d, out->d); }),
            0);
        EXPECT_EQ(t.table.wideBits, bits);
        EXPECT_EQ(t.table.inputMask, (1u << bits) - 1);
    }
    auto in = MakeImage(4, 1, 4, kCMYK, 16);
    auto wide = MakeImage(4, 1, 4, kCMYK, 16);
    // Only the description claims 32 bits while the buffer keeps its sixteen-bit size, so the call
    // has to be refused before it writes a pixel.
    wide->d.channel[0].bits = 32;
    EXPECT_EQ(t.Raised([&] { ApplyFastTable4ToImage16(t.table, t.context.get(), in->d, wide->d); }),
              17);
    // The refused input was sixteen bits deep. A value still at 10 shows that the output is
    // checked before the table is rebuilt.
    EXPECT_EQ(t.table.wideBits, 10); // nothing rebuilt

    TableUnderTest hexa(MakeSource(kHexaChrome, kCMYK, 4, 1));
    auto six = MakeImage(4, 1, 6, kHexaChrome, 16);
    EXPECT_EQ(hexa.Raised([&] {
        ApplyFastTable4ToImage16(hexa.table, hexa.context.get(), six->d, out->d);
    }),
              17);

    // A planar output has no wide kernel: nothing is converted.
    auto planar = MakePlanarImage(4, 1, 4, kCMYK);
    // Each plane has a depth of its own, so all four are set; for interleaved images channel[0]
    // alone is changed.
    for (int c = 0; c < 4; ++c)
        planar->d.channel[c].bits = 16;
    EXPECT_EQ(
        t.Raised([&] { ApplyFastTable4ToImage16(t.table, t.context.get(), in->d, planar->d); }), 0);
}

// Sixteen-bit CMYK converted in place into bytes (a shrinking output) and into 16-bit CMYK.
TEST(FastTable4Wide, InPlaceConversions) {
    for (int outBits : {8, 16}) {
        TableUnderTest t(MakeSource(kCMYK, kCMYK, 4, 79));
        auto image = MakeImage(41, 3, 4, kCMYK, 16);
        std::mt19937 random(83);
        for (uint8_t& b : image->bytes)
            b = static_cast<uint8_t>(random());
        const std::vector<uint8_t> before = image->bytes;
        // The line stride is that of the sixteen-bit input even for byte output, so output lines
        // begin where input lines do when this layout is laid over the input.
        auto separate = MakeImage(41, 3, 4, kCMYK, outBits, 0, 41 * 8);
        // The in-place output borrows the separate image's layout and differs only in where its
        // data lies, so the two results can be compared byte by byte.
        ImageBufferDescriptor inPlace = separate->d;
        inPlace.channel[0].data = image->bytes.data();
        auto copy = MakeImage(41, 3, 4, kCMYK, 16);
        copy->bytes = before;
        // Assigning a vector may move its storage, so the descriptor's pointer is taken afresh.
        copy->d.channel[0].data = copy->bytes.data();
        ASSERT_EQ(t.Raised([&] {
            ApplyFastTable4ToImage16(t.table, t.context.get(), copy->d, separate->d);
            ApplyFastTable4ToImage16(t.table, t.context.get(), image->d, inPlace);
        }),
                  0);
        const int pixelBytes = outBits > 8 ? 8 : 4;
        // Only converted pixels are compared. With byte output they fill 164 of the 328 bytes in a
        // line, and the rest may still hold old input.
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 41; ++x)
                ASSERT_TRUE(std::equal(separate->Pixel(x, y), separate->Pixel(x, y) + pixelBytes,
                                       image->bytes.data() + y * 41 * 8 + x * pixelBytes))
                    << x << "," << y;
        // The in-place pixels were just found equal to the separate ones, so one comparison with
        // the reference covers both.
        ExpectWideMatches(*t.source, *copy, *separate, 16, outBits, 4, false, before);
    }
}

// Levels spaced unevenly (one repeated): the wide positions follow the first axis's levels.
TEST(FastTable4Wide, NonUniformLevelsMatchTheReference) {
    for (int level = 0; level <= AvailableVectorLevel(); ++level) {
        // A level whose wide row kernel is the same as that of the level below would only repeat
        // the previous pass.
        if (FastTable4Vectors().SameAsBelow(level, &FastTable4VectorKernels::wideRow)) continue;
        SCOPED_TRACE(testing::Message() << "vector level " << level);
        FastTable4Vectors().UseLevel(level);
        auto source = MakeSource(kCMYK, kCMYK, 4, 89);
        for (auto& l : source->levels) {
            // The squares make cells grow towards the top: 0, 3, 8, 15 for k of 1 to 4 and 224 for
            // 15. All axes get the same levels, as the reference looks at the first axis only.
            for (int k = 1; k < 16; ++k)
                l[k] = 255 * k * k / 256;
            // Levels 6 and 7 are both 35, so that cell holds no input value, and a scaled 35
            // starts cell 7 at position 28672.
            l[7] = l[6];
        }
        TableUnderTest t(std::move(source));
        auto in = MakeImage(67, 5, 4, kCMYK, 16);
        std::mt19937 random(97);
        for (uint8_t& b : in->bytes)
            b = static_cast<uint8_t>(random());
        const std::vector<uint8_t> before = in->bytes;
        auto out = MakeImage(67, 5, 4, kCMYK, 16);
        ASSERT_EQ(
            t.Raised([&] { ApplyFastTable4ToImage16(t.table, t.context.get(), in->d, out->d); }),
            0);
        ExpectWideMatches(*t.source, *in, *out, 16, 16, 4, false, before);
    }
    // The level is shared by the whole test program, so the best one is put back for later tests.
    FastTable4Vectors().UseLevel(AvailableVectorLevel());
}

// ---- The eight-pixel kernels against the reference at every vector level ----

struct SweepCase {
    // Also becomes part of the test's name, so it must be unique and use only letters, digits and
    // underscores.
    const char* name;
    uint32_t response;
    uint32_t outSpace;
    int outChannels;
    int inBits;
    int outBits;
    int inPixel; // 8: the samples are loaded, 10: gathered
    bool padded; // lines longer than the pixels: the kernels run row by row
    bool inPlace;
};
// GoogleTest prints a case by its name; its fallback prints the bytes, padding never written.
void PrintTo(const SweepCase& c, std::ostream* os) {
    *os << c.name;
}

class FastTable4WideSweep : public ::testing::TestWithParam<SweepCase> {};

// Rows of noise, of ramps inside one cell (a group shares its cell), of runs of one colour, and
// of inks equal to each other (tied fractions), so that every form of a group is taken.
void FillMixed(TestImage& image, int bits) {
    // The fixed seed gives every vector level the same image, so a difference between levels comes
    // from the kernels.
    std::mt19937 random(101);
    const uint32_t mask = (1u << bits) - 1;
    for (int y = 0; y < image.d.regionHeight; ++y) {
        uint32_t color[4];
        for (uint32_t& c : color)
            c = random();
        int run = 0;
        for (int x = 0; x < image.d.regionWidth; ++x) {
            uint32_t samples[4];
            for (int k = 0; k < 4; ++k) {
                switch (y % 4) {
                case 0:
                    samples[k] = random();
                    break;
                case 1:
                    // Ink k climbs k + 1 steps per pixel from a multiple of 4096; at x = 10 the
                    // last ink is 40 above its base. At twelve bits or fewer the mask clears the
                    // base, and the ramp starts at 0.
                    samples[k] = (color[k] & ~0xFFFu & mask) + (x * (k + 1)) % 4096;
                    break;
                case 2:
                    // `run` changes only after all four inks are done, so a new colour replaces
                    // all of them at the same pixel.
                    if (run == 0) color[k] = random();
                    samples[k] = color[k];
                    break;
                default:
                    // Ink 0 is always fresh. Each later ink copies the one before it half the
                    // time, so two, three or all four may tie.
                    samples[k] = k > 0 && random() % 2 == 0 ? samples[k - 1] : random();
                    break;
                }
            }
            // A draw of 3 holds the colour for this pixel and three more, so runs last 1 to 24
            // pixels.
            run = run == 0 ? static_cast<int>(random() % 24) : run - 1;
            for (int k = 0; k < 4; ++k)
                WriteWord(image.Pixel(x, y) + image.d.channelOffset[k], samples[k]);
        }
    }
}

TEST_P(FastTable4WideSweep, EveryVectorLevelMatchesTheReference) {
    const SweepCase& c = GetParam();
    // 203 is 25 groups of eight and 3 left over, so each row also needs its tail handled. Twelve
    // rows give three of each kind of filling.
    constexpr int kWidth = 203, kHeight = 12; // not a multiple of eight
    const int inLine = kWidth * c.inPixel + (c.padded ? 6 : 0);
    for (int level = 0; level <= AvailableVectorLevel(); ++level) {
        if (FastTable4Vectors().SameAsBelow(level, &FastTable4VectorKernels::wideRow)) continue;
        SCOPED_TRACE(testing::Message() << "vector level " << level);
        FastTable4Vectors().UseLevel(level);
        TableUnderTest t(MakeSource(kCMYK, c.response, 4, 103));
        // The input is made anew for each level because an in-place pass destroys it.
        auto in = MakeImage(kWidth, kHeight, 4, kCMYK, c.inBits, c.inPixel, inLine);
        FillMixed(*in, c.inBits);
        const std::vector<uint8_t> before = in->bytes;
        const int sampleBytes = c.outBits > 8 ? 2 : 1;
        std::unique_ptr<TestImage> out;
        TestImage inPlace;
        if (c.inPlace) {
            // The in-place target owns no bytes: its descriptor keeps the input's data pointer and
            // region, and the lines below replace what differs for the output.
            inPlace.d = in->d;
            inPlace.d.channelCount = c.outChannels;
            inPlace.d.colorSpace = c.outSpace;
            inPlace.d.channel[0].bits = c.outBits;
            inPlace.d.channel[0].pixelStride = c.outChannels * sampleBytes;
            for (int k = 0; k < 4; ++k)
                inPlace.d.channelOffset[k] = k * sampleBytes;
            // Without padding, output lines are packed at their own length: 812 bytes for byte
            // CMYK against 1624 of input. Output then never lies ahead of the input pixel it comes
            // from. Padded cases keep the input's stride.
            if (!c.padded) inPlace.d.channel[0].lineStride = kWidth * c.outChannels * sampleBytes;
        } else {
            out = MakeImage(kWidth, kHeight, c.outChannels, c.outSpace, c.outBits, 0,
                            c.padded ? kWidth * c.outChannels * sampleBytes + 4 : 0);
        }
        TestImage& target = c.inPlace ? inPlace : *out;
        ASSERT_EQ(
            t.Raised([&] { ApplyFastTable4ToImage16(t.table, t.context.get(), in->d, target.d); }),
            0);
        ExpectWideMatches(*t.source, *in, target, c.inBits, c.outBits, c.outChannels,
                          c.outSpace == kLabPercent, before);
    }
    FastTable4Vectors().UseLevel(AvailableVectorLevel());
}

// Input pixels of 10 bytes hold four samples and two spare bytes, which is what calls for
// gathering. The function at the end names each test after its case instead of its index.
INSTANTIATE_TEST_SUITE_P(
    Layouts, FastTable4WideSweep,
    ::testing::Values(
        SweepCase{"cmyk16_to_rgb16", kRGB, kRGB, 3, 16, 16, 8, false, false},
        SweepCase{"cmyk16_to_cmyk16", kCMYK, kCMYK, 4, 16, 16, 8, false, false},
        SweepCase{"cmyk16_to_cmyk16_padded_in_place", kCMYK, kCMYK, 4, 16, 16, 8, true, true},
        SweepCase{"cmyk16_to_cmyk16_in_place", kCMYK, kCMYK, 4, 16, 16, 8, false, true},
        SweepCase{"cmyk16_to_rgb16_padded_in_place", kRGB, kRGB, 3, 16, 16, 8, true, true},
        SweepCase{"cmyk16_to_cmyk8_in_place", kCMYK, kCMYK, 4, 16, 8, 8, false, true},
        SweepCase{"cmyk16_to_labpercent8_padded", kLab, kLabPercent, 3, 16, 8, 8, true, false},
        SweepCase{"cmyk16_to_labpercent16", kLab, kLabPercent, 3, 16, 16, 8, false, false},
        SweepCase{"cmyk12_to_cmyk14_gathered", kCMYK, kCMYK, 4, 12, 14, 10, false, false},
        SweepCase{"cmyk10_to_rgb8_gathered_padded_in_place", kRGB, kRGB, 3, 10, 8, 10, true, true},
        SweepCase{"cmyk9_to_cmyk16_padded", kCMYK, kCMYK, 4, 9, 16, 8, true, false}),
    [](const ::testing::TestParamInfo<SweepCase>& info) { return std::string(info.param.name); });

} // namespace
} // namespace kro::test::fast4
