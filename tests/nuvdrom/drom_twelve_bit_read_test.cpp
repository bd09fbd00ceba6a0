// 12-bit gray reads on the simulated scanner of both models: pairs of samples packed in three
// bytes, the SRAM model's width register counting bytes, the DRAM model's pixels. The image is
// the lines as the scanner sent them; the test unpacks them itself and holds them against the
// page.
#include <gtest/gtest.h>

#include <vector>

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

struct TwelveBitCase {
    bool dram;
    // pixels a line, even: whole pairs
    int pixels;
};

class DromTwelveBitRead : public ::testing::TestWithParam<TwelveBitCase> {};

TEST_P(DromTwelveBitRead, PairsComeInTheModelsOrder) {
    const TwelveBitCase& c = GetParam();
    ScanRig rig(c.dram);
    int lines = 20;
    std::vector<uint8_t> page = MakePage(c.pixels, lines + 10, 7, 5);
    rig.simulator.SetPage(c.pixels, lines + 10, page);
    rig.Program(100, c.pixels / 100.0, lines / 100.0, 0, 12);
    rig.Scan();
    ASSERT_TRUE(rig.master.errors.empty()) << (rig.master.texts.empty() ? "" : rig.master.texts[0]);
    ASSERT_EQ(rig.scanner->GetPixelsPerLine(), c.pixels);
    // Bytes a line: three for every two samples; the SRAM model's width counts bytes.
    int samplesPerLine = c.pixels;
    EXPECT_EQ(rig.scanner->GetBytesPerLine(), samplesPerLine * 3 / 2);
    int width = (rig.simulator.Register(18) | rig.simulator.Register(19) << 8) + 1;
    EXPECT_EQ(width, c.dram ? c.pixels : c.pixels * 3 / 2);
    EXPECT_EQ(rig.simulator.Register(1) & 0x04, 0x04);
    EXPECT_EQ(rig.simulator.Register(1) & 0x10, 0); // never compressed

    std::vector<int> samples = Unpack(rig.image.bytes);
    ASSERT_EQ(samples.size(), static_cast<size_t>(samplesPerLine) * lines);
    for (int y = 0; y < lines; ++y)
        for (int x = 0; x < samplesPerLine; ++x) {
            int s8 = page[(static_cast<size_t>(y) * c.pixels + x) * 3 + 1]; // green
            int s12 = samples[static_cast<size_t>(y) * samplesPerLine + x];
            // The 8-bit sample in the top bits, its top four repeated below.
            ASSERT_EQ(s12, s8 << 4 | s8 >> 4) << "line " << y << " sample " << x;
        }
    EXPECT_TRUE(rig.image.ended);
    EXPECT_EQ(rig.scanner->GetState(), 0);
}

INSTANTIATE_TEST_SUITE_P(BothModels, DromTwelveBitRead,
                         ::testing::Values(TwelveBitCase{false, 100}, TwelveBitCase{false, 534},
                                           TwelveBitCase{true, 100}, TwelveBitCase{true, 238}));

} // namespace
