// Scan reads on the simulated scanner, from SCAN TEST CARRIAGE HOME to the image band: the
// dropped extra lines, colour realignment, both compressed codes at band sizes that split lines
// and codes anywhere, line art, a stop in the middle (the image ends with a band marked
// cancelled), and read faults.
#include <gtest/gtest.h>

#include <memory>

#include "nuvdrom/drom_line_aligner.h"
#include "platform/scanner_framework/nuvbase/nuv_keys.h"
#include "tests/nuvdrom/drom_scan_support.h"

namespace {

using dromtest::MakePage;
using dromtest::ScanRig;

// The image a scan of the page's top-left corner should give: RGB or one channel.
std::vector<uint8_t> Expected(const std::vector<uint8_t>& page, int pageWidth, int pixels,
                              int lines, bool colour, int channel = 1) {
    std::vector<uint8_t> out;
    for (int y = 0; y < lines; ++y)
        for (int x = 0; x < pixels; ++x)
            for (int c = 0; c < 3; ++c)
                if (colour || c == channel)
                    out.push_back(page[(static_cast<size_t>(y) * pageWidth + x) * 3 + c]);
    return out;
}

TEST(DromScanRead, At600DpiTheFirstReadIsTheExtraLinesAndNoneReachTheBand) {
    ScanRig rig(false);
    rig.config.Set("ENABLE_COMPRESSION", 0);
    std::vector<uint8_t> page = MakePage(600, 100, 1);
    rig.simulator.SetPage(600, 100, page);
    rig.Program(600, 1.0, 0.1, 0, 8); // 600 pixels, 60 lines, gray
    rig.Scan();
    ASSERT_FALSE(rig.scanner->reads.empty());
    EXPECT_EQ(rig.scanner->reads[0], 25);
    EXPECT_EQ(rig.scanner->GetLinesToRead(), 60 + 25);
    EXPECT_TRUE(rig.master.errors.empty());
    // Filler lines (the scanner's lead-in) never show: the image is the page from its top.
    EXPECT_EQ(rig.image.bytes, Expected(page, 600, 600, 60, false));
    EXPECT_TRUE(rig.image.ended);
    EXPECT_EQ(rig.scanner->GetState(), 0);
    EXPECT_EQ(rig.scanner->entered.back(), 0);
    EXPECT_FALSE(rig.simulator.IsReading()); // the stop ended the read
}

TEST(DromScanRead, ColourAt300DpiOutputsItsFirstLineOnceFiveAreHeld) {
    EXPECT_EQ(NUV_DromScanner::GetLineDistance(300), 2);
    ColourLineAligner aligner;
    aligner.Allocate(8, 2, 3 * 4, 4);
    ASSERT_TRUE(aligner.HasBuffer());
    std::vector<uint8_t> out(8 * 12);
    for (int held = 1; held <= 4; ++held) {
        std::fill_n(aligner.GetWritePointer(), 12, static_cast<uint8_t>(held));
        aligner.AddLines(1);
        EXPECT_EQ(aligner.Realign(out.data(), 8), 0) << held;
    }
    std::fill_n(aligner.GetWritePointer(), 12, uint8_t{5});
    aligner.AddLines(1);
    EXPECT_EQ(aligner.Realign(out.data(), 8), 1);
    // Red of held line 0, green of line 2, blue of line 4.
    EXPECT_EQ(out[0], 1);
    EXPECT_EQ(out[1], 3);
    EXPECT_EQ(out[2], 5);
    EXPECT_EQ(aligner.GetLinesHeld(), 4);

    ScanRig rig(false);
    rig.config.Set("ENABLE_COMPRESSION", 0);
    std::vector<uint8_t> page = MakePage(300, 40, 2);
    rig.simulator.SetPage(300, 40, page);
    rig.Program(300, 1.0, 0.1, 1, 8);
    rig.Scan();
    EXPECT_EQ(rig.scanner->GetLinesToRead(), 30 + 4 + 15);
    EXPECT_EQ(rig.image.bytes, Expected(page, 300, 300, 30, true));
}

// Byte rows of every width around the sixteen or thirty-two pixels the interleave takes at once
// (then sixteen, then one by one): each image line is red of held line i, green of i + distance,
// blue of i + 2 x distance.
TEST(DromScanRead, ByteRowsInterleaveAtEveryWidth) {
    for (int pixels : {1, 2, 15, 16, 17, 31, 32, 33, 47, 48, 49, 63, 64, 65, 100, 1501}) {
        const int distance = 2;
        const int lines = 6;
        ColourLineAligner aligner;
        aligner.Allocate(lines, distance, 3 * pixels, pixels);
        ASSERT_TRUE(aligner.HasBuffer());
        std::vector<uint8_t> held(static_cast<size_t>(lines + 2 * distance) * 3 * pixels);
        for (size_t k = 0; k < held.size(); ++k)
            held[k] = static_cast<uint8_t>(k * 7 + k / 251);
        std::copy(held.begin(), held.end(), aligner.GetWritePointer());
        aligner.AddLines(lines + 2 * distance);
        std::vector<uint8_t> out(static_cast<size_t>(lines) * 3 * pixels);
        ASSERT_EQ(aligner.Realign(out.data(), lines), lines);
        for (int i = 0; i < lines; ++i)
            for (int x = 0; x < pixels; ++x)
                for (int c = 0; c < 3; ++c)
                    ASSERT_EQ(out[(static_cast<size_t>(i) * pixels + x) * 3 + c],
                              held[(static_cast<size_t>(i + c * distance) * 3 + c) * pixels + x])
                        << pixels << " pixels, line " << i << ", x " << x << ", channel " << c;
    }
}

struct PageCase {
    bool dram;
    int mode; // 1 colour
    bool compressed;
    int preferredBuffer;
};
// GoogleTest prints a case by its fields; its fallback prints the bytes, padding never written.
void PrintTo(const PageCase& c, std::ostream* os) {
    *os << c.dram << " " << c.mode << " " << c.compressed << " " << c.preferredBuffer;
}

class DromScanPages : public ::testing::TestWithParam<PageCase> {};

TEST_P(DromScanPages, ComeBackByteForByte) {
    const PageCase& c = GetParam();
    ScanRig rig(c.dram);
    rig.config.Set("ENABLE_COMPRESSION", c.compressed ? 1 : 0);
    rig.config.Set("PREFERRED_BUFFER_SIZE", c.preferredBuffer);
    // 2.5 inches at 600 dpi: 1500 pixels; 0.25 inch: 150 lines.
    std::vector<uint8_t> page = MakePage(1500, 200, c.preferredBuffer, c.dram ? 9 : 5);
    rig.simulator.SetPage(1500, 200, page);
    rig.Program(600, 2.5, 0.25, c.mode, 8);
    rig.Scan();
    EXPECT_TRUE(rig.master.errors.empty()) << (rig.master.texts.empty() ? "" : rig.master.texts[0]);
    EXPECT_EQ(rig.scanner->IsCompressionEnabled(), c.compressed);
    std::vector<uint8_t> expected = Expected(page, 1500, 1500, 150, c.mode == 1);
    ASSERT_EQ(rig.image.bytes.size(), expected.size());
    EXPECT_TRUE(rig.image.bytes == expected);
    EXPECT_TRUE(rig.image.ended);
    EXPECT_FALSE(rig.image.cancelled);
    EXPECT_EQ(rig.image.ends, 1); // the clean-up ends nothing twice
    // More than one band.
    EXPECT_GE(rig.image.bands.size(), 2u);
    EXPECT_EQ(rig.scanner->GetState(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    RawAndBothCodes, DromScanPages,
    ::testing::Values(PageCase{false, 0, false, 104857}, PageCase{false, 1, false, 104857 + 777},
                      PageCase{false, 0, true, 104857 + 13}, PageCase{false, 1, true, 104857 + 5},
                      PageCase{true, 0, true, 157286 + 101}, PageCase{true, 1, true, 157286 + 7},
                      PageCase{true, 1, false, 157286}));

TEST(DromScanRead, LineArtTakesWholeBytesAndTheThreshold) {
    ScanRig rig(false);
    // 1203 pixels become 1200, 150 bytes a line.
    std::vector<uint8_t> page = MakePage(1203, 40, 3, 0);
    rig.simulator.SetPage(1203, 40, page);
    rig.Program(600, 1203.0 / 600.0, 0.05, 0, 1);
    // Density 1.6 of the range 0-3.2: intensity 127.5, threshold 128.
    rig.scanner->ScanParameters().threshold = 1.6;
    rig.Scan();
    EXPECT_EQ(rig.scanner->GetPixelsPerLine(), 1200);
    EXPECT_EQ(rig.scanner->GetBytesPerLine(), 150);
    EXPECT_EQ(rig.simulator.Register(21), 128);
    EXPECT_EQ(rig.simulator.Register(22), 128);
    std::vector<uint8_t> expected;
    for (int y = 0; y < 30; ++y)
        for (int b = 0; b < 150; ++b) {
            uint8_t byte = 0;
            for (int bit = 0; bit < 8; ++bit)
                if (page[(static_cast<size_t>(y) * 1203 + b * 8 + bit) * 3 + 1] < 128)
                    byte = static_cast<uint8_t>(byte | (0x80 >> bit));
            expected.push_back(byte);
        }
    EXPECT_EQ(rig.image.bytes, expected);
}

TEST(DromScanRead, StopMidReadGoesToScanStopThenIdle) {
    ScanRig rig(false);
    rig.config.Set("ENABLE_COMPRESSION", 0);
    rig.simulator.SetPage(600, 400, MakePage(600, 400, 4));
    rig.Program(600, 1.0, 0.6, 1, 8);
    rig.Post(kNuvEventStart);
    // One delivery at a time, moving the fake time to each next timer.
    while (rig.scanner->reads.size() < 3) {
        if (rig.queue.Pump(1) != 0) continue;
        std::optional<int64_t> due = rig.queue.NextTimerDue();
        ASSERT_TRUE(due.has_value());
        NUV_MilliSleep(std::max<int64_t>(*due - NUV_CurrentTime(), 0));
    }
    ASSERT_EQ(rig.scanner->GetState(), 42);
    rig.Post(kNuvEventStop);
    rig.RunUntilIdle();
    std::vector<int> tail(rig.scanner->entered.end() - 2, rig.scanner->entered.end());
    EXPECT_EQ(tail, (std::vector<int>{44, 0}));
    EXPECT_FALSE(rig.simulator.IsReading());
    EXPECT_EQ(rig.scanner->GetBandBuffer(), nullptr); // cleaned up at the stop
    EXPECT_LT(rig.image.bytes.size(), 600u * 3 * 360);
    // The host learns of the cancel from the bands: an empty last one, marked cancelled, once.
    ASSERT_FALSE(rig.image.bands.empty());
    EXPECT_GT(rig.image.bands.size(), 1u);
    EXPECT_EQ(rig.image.bands.back(), 0);
    EXPECT_TRUE(rig.image.ended);
    EXPECT_TRUE(rig.image.cancelled);
    EXPECT_EQ(rig.image.ends, 1);
    EXPECT_EQ(rig.image.bytes.size() % (600u * 3), 0u); // whole lines before it
}

TEST(DromScanRead, AShortReadFailsTheScanThroughItsStop) {
    ScanRig rig(true);
    rig.simulator.SetPage(1500, 200, MakePage(1500, 200, 5));
    rig.Program(600, 2.5, 0.25, 1, 8);
    rig.simulator.ShortRead(1); // one read takes the whole compressed page here
    rig.Scan();
    ASSERT_FALSE(rig.master.errors.empty());
    EXPECT_EQ(rig.master.texts[0], "ERR_SCAN_BUS_COMMAND <<reason>>=short read");
    EXPECT_TRUE(rig.image.cancelled); // the image ends short, and says so
    EXPECT_EQ(rig.image.ends, 1);
    EXPECT_EQ(rig.scanner->entered.back(), 0);
    EXPECT_NE(std::find(rig.scanner->entered.begin(), rig.scanner->entered.end(), 44),
              rig.scanner->entered.end());
    EXPECT_FALSE(rig.simulator.IsReading());
}

// A second driver on the rig's simulated device, attached after the rig's own, with the same
// scan job.
struct SecondDriver {
    explicit SecondDriver(ScanRig& rig) : device(std::make_unique<dromtest::ScanAtHome>()) {
        device->SetEventQueue(&rig.queue);
        device->SetMaster(&master);
        device->SetBusDriver(&rig.simulator);
        device->Connect("usb:1");
        device->SetImageSink(&image);
        device->SetAction(kNuvActionScan);
        device->ScanParameters() = rig.scanner->ScanParameters();
    }
    dromtest::RecordingMaster master;
    dromtest::ImageCollector image;
    std::unique_ptr<dromtest::ScanAtHome> device;
};

// Two drivers on one device, both started: the one that finds the bus busy reports it, ends
// its image as cancelled and goes idle, while the other scans on; alone, it scans the page.
TEST(DromScanRead, ADriverThatFindsTheBusBusyEndsItsScanAndStaysUsable) {
    ScanRig rig(false);
    rig.config.Set("ENABLE_COMPRESSION", 0);
    std::vector<uint8_t> page = MakePage(300, 40, 6);
    rig.simulator.SetPage(300, 40, page);
    rig.Program(300, 1.0, 0.1, 0, 8);
    SecondDriver other(rig);
    dromtest::RecordingMaster& secondMaster = other.master;
    dromtest::ImageCollector& secondImage = other.image;
    std::unique_ptr<dromtest::ScanAtHome>& second = other.device;
    // The device answers the driver attached last: the first one again.
    rig.scanner->SetBusDriver(nullptr);
    rig.scanner->SetBusDriver(&rig.simulator);
    rig.Post(kNuvEventStart);
    NUV_Event start;
    start.type = kNuvEventStart;
    rig.queue.Post(second.get(), start);
    ASSERT_NO_THROW(rig.RunUntilIdle());
    const std::vector<uint8_t> expected = Expected(page, 300, 300, 30, false);
    EXPECT_TRUE(rig.master.errors.empty());
    EXPECT_EQ(rig.image.bytes, expected);
    ASSERT_EQ(secondMaster.errors.size(), 1u);
    EXPECT_EQ(secondMaster.errors[0].Key(), ERR_SCAN_BUS_BUSY);
    EXPECT_TRUE(secondImage.cancelled);
    EXPECT_EQ(secondImage.ends, 1);
    EXPECT_TRUE(secondImage.bytes.empty());
    EXPECT_EQ(second->GetState(), 0);

    second->SetBusDriver(nullptr);
    second->SetBusDriver(&rig.simulator);
    rig.queue.Post(second.get(), start);
    ASSERT_NO_THROW(rig.RunUntilIdle());
    EXPECT_EQ(secondMaster.errors.size(), 1u);
    EXPECT_EQ(secondImage.bytes, expected);
    EXPECT_EQ(secondImage.ends, 2);
    EXPECT_FALSE(secondImage.cancelled);
    EXPECT_EQ(second->GetState(), 0);
}

// Two drivers on one device, the device answering the one attached last: the first one's
// command ends at the other driver, which finds the bus busy, reports it and ends. The first
// one's own time-out (a short one here) then ends its wait: it reports the time-out of its
// state and goes idle instead of waiting for good.
TEST(DromScanRead, ADriverWhoseCompletionWentElsewhereEndsAtItsTimeout) {
    ScanRig rig(false);
    rig.config.Set("ENABLE_COMPRESSION", 0);
    rig.config.Set("SELECT_SCANNER_TIMEOUT", 500);
    rig.simulator.SetPage(300, 40, MakePage(300, 40, 6));
    rig.Program(300, 1.0, 0.1, 0, 8);
    SecondDriver other(rig);
    dromtest::RecordingMaster& secondMaster = other.master;
    dromtest::ImageCollector& secondImage = other.image;
    std::unique_ptr<dromtest::ScanAtHome>& second = other.device;
    rig.Post(kNuvEventStart);
    NUV_Event start;
    start.type = kNuvEventStart;
    rig.queue.Post(second.get(), start);
    // A generous bound of fake time: far past the time-out, far short of waiting for good.
    ASSERT_NO_THROW(rig.RunUntilIdle(60000));
    ASSERT_EQ(secondMaster.errors.size(), 1u);
    EXPECT_EQ(secondMaster.errors[0].Key(), ERR_SCAN_BUS_BUSY);
    EXPECT_EQ(second->GetState(), 0);
    ASSERT_FALSE(rig.master.errors.empty());
    EXPECT_EQ(rig.master.errors[0].Key(), ERR_SCAN_TIMEOUT);
    EXPECT_EQ(rig.scanner->GetState(), 0);
    EXPECT_TRUE(rig.image.bytes.empty());
    EXPECT_TRUE(secondImage.bytes.empty());
}

TEST(DromScanRead, CodeFaultsSpoilLinesButNeverReadPastTheData) {
    for (int fault = 0; fault < 2; ++fault) {
        ScanRig rig(true);
        std::vector<uint8_t> page = MakePage(1500, 200, 6);
        rig.simulator.SetPage(1500, 200, page);
        rig.Program(600, 2.5, 0.25, 0, 8);
        if (fault == 0)
            rig.simulator.CorruptLine(40);
        else
            rig.simulator.DropResync(40);
        rig.Scan();
        EXPECT_EQ(rig.scanner->GetState(), 0);
        std::vector<uint8_t> expected = Expected(page, 1500, 1500, 150, false);
        if (fault == 0) {
            // A corrupted code spoils its line only; the scan completes.
            EXPECT_TRUE(rig.master.errors.empty());
            ASSERT_EQ(rig.image.bytes.size(), expected.size());
            EXPECT_NE(rig.image.bytes, expected);
            EXPECT_TRUE(std::equal(expected.begin() + 1500 * 16, expected.end(),
                                   rig.image.bytes.begin() + 1500 * 16));
        } else {
            // A line without its 255 takes the next line with it: the lines are one short at
            // the end, which the read reports instead of reading past its data.
            EXPECT_NE(rig.image.bytes, expected);
            EXPECT_TRUE(std::equal(expected.begin(), expected.begin() + 1500 * 15,
                                   rig.image.bytes.begin()));
        }
    }
}

} // namespace
