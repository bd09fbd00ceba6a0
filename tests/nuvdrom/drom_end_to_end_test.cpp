// The driver as a whole on the simulated scanner with its optics: an initialization's four
// passes calibrate gains, offsets and shading, find the calibration mark and save the result;
// later scans load it and come back as the simulator renders the page; faults end cleanly.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "nuvdrom/drom_messages.h"
#include "nuvdrom/drom_shading.h"
#include "platform/scanner_framework/nuvbase/nuv_keys.h"
#include "tests/nuvdrom/drom_scan_support.h"

namespace {

using dromsim::OpticsTruth;
using dromtest::ImageCollector;

// Collects the driver's state changes on their way to the base class, so a test can compare the
// path it took with an expected list. A state that re-enters itself within a pass, as a polling or
// reading state does, is noted once.
class Recorder : public NUV_DromScanner {
  public:
    void SetState(int state, bool nextPass) override {
        // The state must be read before the base call below replaces it. A next pass counts as an
        // entry even when the state number stays the same.
        if (state != GetState() || nextPass) entered.push_back(state);
        NUV_DromScanner::SetState(state, nextPass);
    }
    std::vector<int> entered;
};

// The simulated page has 600 pixels to the inch both ways, so it is about 8.67 by 0.67 inches. The
// widest scan here ends at 0.1 + 8.3 inches, pixel 5040, which leaves room for a bed position a
// few pixels off.
constexpr int kPageWidth = 5200;
constexpr int kPageHeight = 400;

// A smooth photograph: no more than a third of a level from one pixel to the next.
std::vector<uint8_t> Photograph() {
    std::vector<uint8_t> page(static_cast<size_t>(kPageWidth) * kPageHeight * 3);
    // Three interleaved channels with shifted phases, so swapped channels or a shifted line would
    // show up. The values stay within 128 ± 100, that is 28 to 228, and fit a byte without
    // clipping.
    for (int y = 0; y < kPageHeight; ++y)
        for (int x = 0; x < kPageWidth; ++x)
            for (int c = 0; c < 3; ++c)
                page[(static_cast<size_t>(y) * kPageWidth + x) * 3 + c] =
                    static_cast<uint8_t>(std::lround(128 + 100 * std::sin(x / 300.0 + c) *
                                                               std::cos(y / 170.0 - c * 0.5)));
    return page;
}

struct Setup {
    bool dram;
    bool quick;
    const char* name;
};
// GoogleTest prints a case by its name; its fallback prints the bytes, padding never written.
void PrintTo(const Setup& c, std::ostream* os) {
    *os << c.name;
}

// Each test gets a fresh rig and works in two steps: Initialize runs the calibration job to its
// end, then Scan runs a set-up and a scan on what the first step left behind.
class DromEndToEnd : public ::testing::TestWithParam<Setup> {
  protected:
    DromEndToEnd() : rig_(GetParam().dram) {
        // The calibration file goes into the rig's own folder, where the tests look for it by
        // name.
        rig_.config.SetGlobalText("NUV/SCANLIB/TEMPORARY_DIRECTORY", rig_.folder.Path());
        rig_.config.Set("CALIBRATION_GAIN", 100);
        if (GetParam().quick) rig_.config.Set("QUICK_CALIBRATION", 1);
        rig_.simulator.EnableOptics();
        rig_.simulator.SetPage(kPageWidth, kPageHeight, Photograph());
        // The backslash and the slash cannot stand in a file name; the saved calibration is
        // expected as usb-sim-1.dic, with both turned into dashes.
        rig_.scanner->Connect("usb\\sim/1");
        // The sink keeps pointing at this member. Scan therefore assigns a new collector into it
        // instead of creating another object.
        rig_.scanner->SetImageSink(&image_);
    }
    Recorder& Scanner() { return *rig_.scanner; }
    void Initialize() {
        NUV_UValDict d;
        d.DefineUVal("Action", kNuvUValText, 1);
        d.SetValue("Action", "ACTION-INITIALIZATION");
        Scanner().ReadActionParameters(d);
        // Posting just queues the start; the whole job runs inside RunUntilIdle, so results may be
        // checked once that returns.
        rig_.Post(kNuvEventStart);
        rig_.RunUntilIdle();
    }
    NUV_ScanParameters Parameters(double res, double width, double height, int mode, int depth) {
        NUV_ScanParameters p;
        p.xRes = p.yRes = res;
        // The selection is in inches. Its small offset from the page's corner keeps Rendered
        // inside the page even when the found bed position is slightly before the true one.
        p.selectionX = 0.1;
        p.selectionY = 0.05;
        p.selectionWidth = width;
        p.selectionHeight = height;
        p.mode = mode;
        p.bitDepth = depth;
        p.original = "Reflective";
        p.dMin = {0, 0, 0};
        p.dMax = {3.2, 3.2, 3.2};
        p.threshold = 1.6;
        return p;
    }
    // Runs one complete scan. If a failure is pending or the calibration cannot be loaded,
    // SetupForScanning raises and nothing is posted.
    void Scan(const NUV_ScanParameters& p) {
        Scanner().SetupForScanning(p);
        Scanner().ValidateScanParameters();
        // Emptied for each scan, so that the bytes and the ended and cancelled flags belong to
        // this scan alone.
        image_ = ImageCollector();
        Scanner().SetAction(kNuvActionScan);
        rig_.Post(kNuvEventStart);
        rig_.RunUntilIdle();
    }
    // The page as the scan should see it, from where the driver found the bed to begin.
    uint8_t Rendered(const std::vector<uint8_t>& page, int width, const NUV_ScanParameters& p,
                     int line, int pixel, int channel) {
        // The driver's estimate of the bed may differ from the truth by a few pixels or steps.
        // Shifting the expected position by the same amount keeps that tolerated error out of the
        // pixel comparison.
        int dx = Scanner().GetFirstPixelOfScanBed() - OpticsTruth::FirstPixelOfScanBed();
        int dy = Scanner().GetFirstLineOfScanBed() - OpticsTruth::FirstLineOfScanBed();
        int y = NUV_DromScanner::RoundYResolution(static_cast<int>(p.yRes));
        int stepsPerLine = 1200 / y;
        int step = dy + static_cast<int>(std::lround(1200 * p.selectionY)) + line * stepsPerLine;
        int row = step / 2;
        // Horizontally the page has 600 pixels to the inch. At a resolution of 300 with dx 0,
        // pixel 10 comes from page pixel 60 + 20 = 80.
        int x = dx + static_cast<int>(std::lround(600 * p.selectionX)) +
                pixel * 600 / static_cast<int>(p.xRes);
        return page[(static_cast<size_t>(row) * static_cast<size_t>(width) +
                     static_cast<size_t>(x)) *
                        3 +
                    static_cast<size_t>(channel)];
    }
    // Returns the worst deviation of any byte of the image from the page. Mode 1 delivers three
    // channels; otherwise there is one, which is compared with the page's middle channel.
    int LargestDifference(const std::vector<uint8_t>& page, int width,
                          const NUV_ScanParameters& p) {
        int pixels = static_cast<int>(std::lround(p.xRes * p.selectionWidth));
        int lines = static_cast<int>(std::lround(
            NUV_DromScanner::RoundYResolution(static_cast<int>(p.yRes)) * p.selectionHeight));
        int channels = p.mode == 1 ? 3 : 1;
        EXPECT_EQ(image_.bytes.size(), static_cast<size_t>(pixels) * lines * channels);
        // The expectation above does not stop the function, and a short image would be read past
        // its end. 999 is more than two bytes can differ, so the caller's limit fails as well.
        if (image_.bytes.size() != static_cast<size_t>(pixels) * lines * channels) return 999;
        int worst = 0;
        for (int y = 0; y < lines; ++y)
            for (int x = 0; x < pixels; ++x)
                for (int c = 0; c < channels; ++c) {
                    int got = image_.bytes[(static_cast<size_t>(y) * pixels + x) * channels + c];
                    int want = Rendered(page, width, p, y, x, channels == 3 ? c : 1);
                    worst = std::max(worst, std::abs(got - want));
                }
        return worst;
    }
    // The shading table is the last part of the table buffer. Each sample takes two bytes, low
    // byte first, with the gain in the upper ten bits: the bytes 0x00 0x80 make 0x8000, and
    // shifted right by 6 that is a gain of 512.
    double AverageShadingGain() {
        const uint8_t* t =
            Scanner().GetTableBuffer() + Scanner().GetTableBufferSize() - kDromShadingTableBytes;
        double sum = 0;
        for (size_t i = 0; i < drom::kShadingSamples; ++i)
            sum += (t[2 * i] | t[2 * i + 1] << 8) >> 6;
        return sum / drom::kShadingSamples;
    }
    // Comparing the whole list of keys checks the number and the order of the reports too, not
    // just that one of them occurred.
    std::vector<std::string> Keys() const {
        std::vector<std::string> keys;
        for (const NUV_Error& e : rig_.master.errors)
            keys.push_back(e.Key());
        return keys;
    }
    dromtest::Rig<Recorder> rig_;
    ImageCollector image_;
};

// The states that mark a pass's work, in the order entered.
std::vector<int> Milestones(const std::vector<int>& entered) {
    // Left out are the states that alternate while the driver waits, such as 22 and 23 or 51 and
    // 52. How often they are entered depends on timing, so they would make the expected list
    // unstable.
    const std::set<int> marks = {0, 3, 5, 17, 21, 26, 30, 31, 32, 34, 48, 49, 50, 53, 56, 57};
    std::vector<int> out;
    for (int s : entered)
        if (marks.count(s) != 0) out.push_back(s);
    return out;
}

// One initialization serves the whole story: it is the slow part.
TEST_P(DromEndToEnd, InitializationCalibratesAndLaterScansMatchThePage) {
    Initialize();
    // GoogleTest evaluates the streamed message only when the check fails, so texts[0] is not
    // touched when there are no errors.
    EXPECT_TRUE(rig_.master.errors.empty()) << rig_.master.texts[0];
    EXPECT_EQ(Scanner().GetState(), 0);
    // Count 3: black, warm-up, white, gains; 2: black, offsets; 1: black; 0: (warm-up,) white,
    // shading, tables, positioning, saving.
    std::vector<int> expected = {17, 21, 3, 5, 26, 30, 48, 17, 21, 49, 17, 21};
    // A quick calibration goes from state 7 straight to 22 in the last pass and so skips the
    // lamp's warm-up. The warm-up in the first pass is done in both cases.
    if (!GetParam().quick) expected.insert(expected.end(), {3, 5});
    expected.insert(expected.end(), {26, 30, 31, 32, 34, 53, 56, 57, 50, 0});
    EXPECT_EQ(Milestones(Scanner().entered), expected);
    // Gains bring the white into range; offsets bring the black down to a few codes.
    for (int c = 0; c < 3; ++c) {
        // An initialization starts with gains of 50 and offsets of 192. Both lie outside the
        // ranges checked here, so the values must have been moved by the calibration.
        EXPECT_GT(Scanner().GetAdcGains()[c], 100) << c;
        EXPECT_LT(Scanner().GetAdcGains()[c], 300) << c;
        EXPECT_GE(Scanner().GetAdcOffsets()[c], 205) << c;
        EXPECT_LE(Scanner().GetAdcOffsets()[c], 216) << c;
        // What the driver remembers must also be what the converter was given: for channel 2 the
        // offset is in register 34 and the gain's code in register 42.
        EXPECT_EQ(rig_.simulator.AdcRegister(32 + c), Scanner().GetAdcOffsets()[c]);
        EXPECT_EQ(rig_.simulator.AdcRegister(40 + c),
                  NUV_DromScanner::AdcGainCode(Scanner().GetAdcGains()[c]));
        EXPECT_LT(Scanner().GetBlackLine()[c], 40) << c;
    }
    EXPECT_LT(AverageShadingGain(), 768);
    EXPECT_GT(AverageShadingGain(), 200);
    // The mark: the bed's first pixel to the byte column's grain, its first line to 2 steps.
    EXPECT_NEAR(Scanner().GetFirstPixelOfScanBed(), OpticsTruth::FirstPixelOfScanBed(), 4);
    EXPECT_NEAR(Scanner().GetFirstLineOfScanBed(), OpticsTruth::FirstLineOfScanBed(), 2);
    EXPECT_NEAR(Scanner().GetFirstCalibrationLine(), OpticsTruth::FirstCalibrationLine(), 1);
    // Saved under the device's name, and usable.
    EXPECT_TRUE(std::filesystem::exists(rig_.folder.Path() + "/usb-sim-1.dic"));
    // Reading the file back shows that it is complete enough to be accepted; its mere existence
    // would not.
    EXPECT_EQ(Scanner().LoadCalibrationDictionary(), 1);
    // The initialization's tables were the identity.
    ASSERT_FALSE(rig_.simulator.Tables().empty());
    const std::vector<uint8_t>& table = rig_.simulator.Tables().back();
    // With DRAM an entry takes two bytes, so the high byte of the last entry, 4095, is at 8191.
    // Otherwise an entry is one byte. An identity table takes the top code to full white.
    EXPECT_EQ(table[GetParam().dram ? 2 * 4095 + 1 : 4095], 255);

    // A later set-up loads the saved calibration; each scan downloads its tables.
    NUV_UValDict request;
    EXPECT_EQ(Scanner().RequestInitializationIfNeeded(request), 0);
    EXPECT_FALSE(request.Contains("Action"));
    std::vector<uint8_t> page = Photograph();
    struct ScanCase {
        double res, width, height;
        int mode, depth;
        bool compressed;
    };
    const ScanCase cases[] = {{600, 2.5, 0.1, 1, 8, true},
                              {300, 4.6, 0.2, 1, 8, true},
                              {600, 1.0, 0.1, 0, 8, false},
                              {600, 1.0, 0.1, 0, 1, false}};
    for (const ScanCase& c : cases) {
        // Taken before the scan, so that the check for one more afterwards proves a single
        // download for each scan.
        size_t tables = rig_.simulator.Tables().size();
        NUV_ScanParameters p = Parameters(c.res, c.width, c.height, c.mode, c.depth);
        Scan(p);
        EXPECT_TRUE(rig_.master.errors.empty()) << rig_.master.texts[0];
        EXPECT_EQ(Scanner().GetState(), 0);
        EXPECT_EQ(rig_.simulator.Tables().size(), tables + 1) << c.res; // the tables went down
        EXPECT_EQ(Scanner().IsCompressionEnabled(), c.compressed) << c.res;
        EXPECT_TRUE(image_.ended);
        EXPECT_FALSE(image_.cancelled);
        if (c.depth == 8) {
            EXPECT_LE(LargestDifference(page, kPageWidth, p), 2) << c.res << " " << c.mode;
            continue;
        }
        // Line art: light where the page is clearly above the threshold (128), dark clearly
        // below; the few pixels within noise of it may go either way.
        int pixels = 600;
        // 600 pixels pack into 75 bytes a line, and 0.1 inch gives 60 lines, 4500 bytes in all.
        // The assertion keeps the loop below from indexing beyond a shorter image.
        ASSERT_EQ(image_.bytes.size(), static_cast<size_t>(pixels / 8) * 60);
        int wrong = 0;
        for (int y = 0; y < 60; ++y)
            for (int x = 0; x < pixels; ++x) {
                int want = Rendered(page, kPageWidth, p, y, x, 1);
                // The leftmost pixel is the highest bit and a set bit means light: pixel 10 is in
                // byte 1 under the mask 0x20.
                bool light =
                    (image_.bytes[static_cast<size_t>(y) * 75 + x / 8] & (0x80 >> (x % 8))) != 0;
                if (std::abs(want - 128) > 2 && light != (want >= 128)) ++wrong;
            }
        EXPECT_EQ(wrong, 0);
    }

    // A white page comes back flat across the bed, whatever the lamp's fall-off.
    rig_.simulator.SetPage(
        kPageWidth, kPageHeight,
        std::vector<uint8_t>(static_cast<size_t>(kPageWidth) * kPageHeight * 3, 240));
    for (int mode : {1, 0}) {
        NUV_ScanParameters p = Parameters(150, 8.3, 0.2, mode, 8);
        Scan(p);
        ASSERT_TRUE(rig_.master.errors.empty()) << rig_.master.texts[0];
        // An empty image would leave both iterators below at the end, where they must not be
        // dereferenced.
        ASSERT_FALSE(image_.bytes.empty());
        auto [low, high] = std::minmax_element(image_.bytes.begin(), image_.bytes.end());
        // Integer division makes this 2 levels, one percent of the white rounded down. The check
        // after it pins the level itself, since a flat image could still be too dark.
        EXPECT_LE(*high - *low, 240 / 100) << mode;
        EXPECT_NEAR(*low, 240, 2) << mode;
    }
}

TEST_P(DromEndToEnd, ADeadLampStaysPendingForTheNextSetup) {
    rig_.simulator.SetLampFault(dromsim::LampFault::kDead);
    Initialize();
    EXPECT_EQ(Scanner().GetState(), 0);
    ASSERT_FALSE(rig_.master.errors.empty());
    EXPECT_EQ(rig_.master.errors[0].Key(), ERR_DROM_LAMP_FAILURE);
    // Without light no gain brings the white into range; all three channels are expected to finish
    // at 800, not at a value fitted to the lamp.
    EXPECT_EQ(Scanner().GetAdcGains(), (std::array<int, 3>{800, 800, 800}));
    EXPECT_EQ(Scanner().DeviceError().Key(), ERR_DROM_LAMP_FAILURE);
    // Caught by hand because the key matters as well as the raise. FAIL returns from the test and
    // is not an exception, so the handler below cannot swallow it.
    try {
        Scanner().SetupForScanning(Parameters(300, 1, 1, 1, 8));
        FAIL() << "no raise";
    } catch (const NUV_ErrorException& e) {
        EXPECT_EQ(e.Error().Key(), ERR_DROM_LAMP_FAILURE);
    }
}

TEST_P(DromEndToEnd, AWeakLampFailsTheCalibration) {
    rig_.simulator.SetLampFault(dromsim::LampFault::kWeak);
    Initialize();
    EXPECT_EQ(Scanner().GetState(), 0);
    EXPECT_EQ(Keys(), (std::vector<std::string>{ERR_DROM_LAMP_FAILURE}));
    // The failed calibration must not leave a file that a later scan would accept.
    EXPECT_EQ(Scanner().LoadCalibrationDictionary(), 0);
}

TEST_P(DromEndToEnd, ALockedCarriageSavesTheFallbackThatTheNextLoadRefuses) {
    rig_.simulator.LockCarriage();
    Initialize();
    EXPECT_EQ(Scanner().GetState(), 0);
    EXPECT_EQ(Keys(), (std::vector<std::string>{ERR_DROM_CARRIAGE_LOCKED}));
    EXPECT_EQ(Scanner().GetFirstCalibrationLine(), 110);
    EXPECT_EQ(Scanner().GetFirstLineOfScanBed(), 0);
    EXPECT_EQ(Scanner().GetFirstPixelOfScanBed(), 0);
    EXPECT_EQ(Milestones(Scanner().entered).back(), 0);
    EXPECT_TRUE(std::filesystem::exists(rig_.folder.Path() + "/usb-sim-1.dic"));
    EXPECT_EQ(Scanner().LoadCalibrationDictionary(), 0);
    // The exception's type is all that is checked here. The direct load above is what shows the
    // saved file to be refused, because a pending failure raises before any load.
    EXPECT_THROW(Scanner().SetupForScanning(Parameters(300, 1, 1, 1, 8)), NUV_ErrorException);
}

TEST_P(DromEndToEnd, AStalledReadTimesOutOnceAndADisconnectEndsIdle) {
    Initialize();
    ASSERT_TRUE(rig_.master.errors.empty());
    // The scan calibrates its white first (two reads), then reads the image.
    rig_.simulator.StallBulkRead(3);
    Scan(Parameters(300, 1, 0.2, 1, 8));
    EXPECT_EQ(Scanner().GetState(), 0);
    ASSERT_EQ(rig_.master.texts.size(), 1u);
    EXPECT_EQ(rig_.master.texts[0], "ERR_SCAN_TIMEOUT <<state>>=SCAN READ DATA");
    // Cleared so that the first entry after the next scan is that scan's own error.
    rig_.master.errors.clear();
    rig_.master.texts.clear();
    // One read later than the stall, with the image under way. The taller selection, 150 lines
    // instead of 60, gives the scan more to read.
    rig_.simulator.DisconnectAtBulkRead(4);
    Scan(Parameters(300, 1, 0.5, 1, 8));
    EXPECT_EQ(Scanner().GetState(), 0);
    ASSERT_FALSE(rig_.master.errors.empty());
    EXPECT_EQ(rig_.master.errors[0].Key(), ERR_SCAN_DEVICE_DISCONNECTED);
    EXPECT_FALSE(Scanner().IsCommandPending());
}

// Every test above runs once for each set-up. The names become part of the test names, where
// GoogleTest accepts just letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Models, DromEndToEnd,
                         ::testing::Values(Setup{true, false, "Dram"}, Setup{false, false, "Sram"},
                                           Setup{true, true, "DramQuick"}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
