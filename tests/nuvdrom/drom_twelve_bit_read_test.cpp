// 12-bit reads on the simulated scanner of both models: pairs of samples packed in three
// bytes, the SRAM model's width register counting bytes, the DRAM model's pixels. A gray image
// is the lines as the scanner sent them; a colour image is the three CCD rows put together a
// line distance apart, pixel by pixel, still packed. The tests unpack and pack on their own and
// hold the images against the page.
#include <gtest/gtest.h>

#include <ostream>
#include <vector>

#include "nuvdrom/drom_line_aligner.h"
#include "tests/nuvdrom/drom_scan_support.h"

namespace {

using dromtest::MakePage;
using dromtest::ScanRig;

// The 12-bit samples of packed bytes: for each three, the first sample's top eight bits, its
// low four with the second's top four, then the second's low eight.
std::vector<int> Unpack(const std::vector<uint8_t>& bytes) {
    std::vector<int> samples;
    for (size_t i = 0; i + 2 < bytes.size(); i += 3) {
        samples.push_back(bytes[i] << 4 | bytes[i + 1] >> 4);
        samples.push_back((bytes[i + 1] & 0x0F) << 8 | bytes[i + 2]);
    }
    return samples;
}

// Samples packed in pairs; an odd last sample keeps its top eight bits only, as far as the
// bytes reach.
std::vector<uint8_t> Pack(const std::vector<int>& samples, size_t bytes) {
    std::vector<uint8_t> out(bytes, 0);
    for (size_t k = 0; k < samples.size(); ++k) {
        size_t at = k / 2 * 3;
        int s = samples[k];
        if (k % 2 == 0) {
            if (at < bytes) out[at] = static_cast<uint8_t>(s >> 4);
            if (at + 1 < bytes) out[at + 1] = static_cast<uint8_t>((s & 0x0F) << 4);
        } else {
            out[at + 1] = static_cast<uint8_t>(out[at + 1] | s >> 8);
            out[at + 2] = static_cast<uint8_t>(s & 0xFF);
        }
    }
    return out;
}

// The 12-bit sample the scanner makes of an 8-bit page sample: its top four bits repeated below.
int Widen(int s8) {
    return s8 << 4 | s8 >> 4;
}

struct TwelveBitCase {
    bool dram;
    bool colour;
    int resolution; // colour at 150, 300 and 600 dpi: line distances 1, 2 and 4
    // pixels a line, even: whole pairs
    int pixels;
    int lines;
    size_t bands; // at least
};

void PrintTo(const TwelveBitCase& c, std::ostream* os) {
    *os << (c.dram ? "DRAM " : "SRAM ") << (c.colour ? "colour " : "gray ") << c.resolution
        << " dpi, " << c.pixels << " x " << c.lines;
}

class DromTwelveBitRead : public ::testing::TestWithParam<TwelveBitCase> {};

TEST_P(DromTwelveBitRead, PairsComeInTheModelsOrder) {
    const TwelveBitCase& c = GetParam();
    ScanRig rig(c.dram);
    std::vector<uint8_t> page = MakePage(c.pixels, c.lines + 10, 7, 5);
    rig.simulator.SetPage(c.pixels, c.lines + 10, page);
    double res = c.resolution;
    rig.Program(res, c.pixels / res, c.lines / res, c.colour ? 1 : 0, 12);
    rig.Scan();
    ASSERT_TRUE(rig.master.errors.empty()) << (rig.master.texts.empty() ? "" : rig.master.texts[0]);
    ASSERT_EQ(rig.scanner->GetPixelsPerLine(), c.pixels);
    // Bytes a line: three for every two samples; the SRAM model's width counts bytes.
    int samplesPerLine = c.colour ? 3 * c.pixels : c.pixels;
    int lineBytes = samplesPerLine * 3 / 2;
    EXPECT_EQ(rig.scanner->GetBytesPerLine(), lineBytes);
    int width = (rig.simulator.Register(18) | rig.simulator.Register(19) << 8) + 1;
    EXPECT_EQ(width, c.dram ? c.pixels : c.pixels * 3 / 2);
    EXPECT_EQ(rig.simulator.Register(1) & 0x04, 0x04);
    EXPECT_EQ(rig.simulator.Register(1) & 0x10, 0); // never compressed
    // A colour scan reads twice the line distance more, for the rows of its last lines.
    int distance = NUV_DromScanner::GetLineDistance(c.resolution);
    EXPECT_TRUE(!c.colour || distance > 0);
    EXPECT_EQ(rig.scanner->GetLinesToRead(),
              c.lines + (c.colour ? 2 * distance : 0) + (c.resolution >= 600 ? 25 : 15));

    // Gray: the green channel; colour: red, green and blue of each pixel of the same line.
    std::vector<int> expected;
    for (int y = 0; y < c.lines; ++y)
        for (int x = 0; x < c.pixels; ++x)
            for (int ch = 0; ch < 3; ++ch)
                if (c.colour || ch == 1)
                    expected.push_back(
                        Widen(page[(static_cast<size_t>(y) * c.pixels + x) * 3 + ch]));
    std::vector<int> samples = Unpack(rig.image.bytes);
    ASSERT_EQ(samples.size(), static_cast<size_t>(samplesPerLine) * c.lines);
    for (size_t k = 0; k < samples.size(); ++k)
        ASSERT_EQ(samples[k], expected[k]) << "line " << k / static_cast<size_t>(samplesPerLine)
                                           << " sample " << k % static_cast<size_t>(samplesPerLine);
    EXPECT_TRUE(rig.image.bytes == Pack(expected, static_cast<size_t>(lineBytes) * c.lines));
    EXPECT_GE(rig.image.bands.size(), c.bands);
    EXPECT_TRUE(rig.image.ended);
    EXPECT_EQ(rig.scanner->GetState(), 0);
}

// Wide colour lines make bands of a few lines, so the lines the aligner holds cross band ends.
INSTANTIATE_TEST_SUITE_P(BothModels, DromTwelveBitRead,
                         ::testing::Values(TwelveBitCase{false, false, 100, 100, 20, 1},
                                           TwelveBitCase{false, false, 100, 534, 20, 1},
                                           TwelveBitCase{true, false, 100, 100, 20, 1},
                                           TwelveBitCase{true, false, 100, 238, 20, 1},
                                           TwelveBitCase{false, true, 150, 100, 20, 1},
                                           TwelveBitCase{false, true, 300, 1000, 60, 3},
                                           TwelveBitCase{false, true, 600, 534, 40, 2},
                                           TwelveBitCase{true, true, 150, 238, 20, 1},
                                           TwelveBitCase{true, true, 300, 1000, 60, 2},
                                           TwelveBitCase{true, true, 600, 1000, 40, 2}));

struct LayoutCase {
    ColourLineLayout layout;
    int pixels;
};

class DromTwelveBitAligner : public ::testing::TestWithParam<LayoutCase> {};

// Each held line's samples name their line, channel and pixel; the image line i must take
// red from line i, green from i + distance, blue from i + 2 x distance, and never write past
// its bytes.
TEST_P(DromTwelveBitAligner, TakesEachChannelFromItsLine) {
    const LayoutCase& c = GetParam();
    const int distance = 2;
    const int held = 7;
    int samplesPerLine = 3 * c.pixels;
    int lineBytes = samplesPerLine * 3 / 2;
    auto value = [](int line, int channel, int pixel) { return line << 8 | channel << 6 | pixel; };
    ColourLineAligner aligner;
    aligner.Allocate(held, distance, lineBytes, c.pixels, c.layout);
    ASSERT_TRUE(aligner.HasBuffer());
    for (int line = 0; line < held; ++line) {
        std::vector<int> samples;
        for (int k = 0; k < samplesPerLine; ++k) {
            bool planes = c.layout == ColourLineLayout::kPackedPlanes;
            int channel = planes ? k / c.pixels : k % 3;
            int pixel = planes ? k % c.pixels : k / 3;
            samples.push_back(value(line, channel, pixel));
        }
        std::vector<uint8_t> bytes = Pack(samples, static_cast<size_t>(lineBytes));
        std::copy(bytes.begin(), bytes.end(), aligner.GetWritePointer());
        aligner.AddLines(1);
    }
    int lines = held - 2 * distance;
    std::vector<uint8_t> out(static_cast<size_t>(lineBytes) * lines + 8, 0xA5);
    ASSERT_EQ(aligner.Realign(out.data(), held), lines);
    EXPECT_EQ(aligner.GetLinesHeld(), 2 * distance);
    for (int i = 0; i < lines; ++i) {
        std::vector<int> samples;
        for (int k = 0; k < samplesPerLine; ++k)
            samples.push_back(value(i + k % 3 * distance, k % 3, k / 3));
        std::vector<uint8_t> line = Pack(samples, static_cast<size_t>(lineBytes));
        EXPECT_TRUE(std::equal(line.begin(), line.end(), out.begin() + i * lineBytes)) << i;
    }
    for (size_t b = static_cast<size_t>(lineBytes) * lines; b < out.size(); ++b)
        EXPECT_EQ(out[b], 0xA5) << b;
}

// Odd pixel counts leave half a pair at each line's end.
INSTANTIATE_TEST_SUITE_P(BothLayouts, DromTwelveBitAligner,
                         ::testing::Values(LayoutCase{ColourLineLayout::kPackedPlanes, 6},
                                           LayoutCase{ColourLineLayout::kPackedPlanes, 5},
                                           LayoutCase{ColourLineLayout::kPackedPixels, 6},
                                           LayoutCase{ColourLineLayout::kPackedPixels, 5}));

} // namespace
