// Calibration on a connected device: the recalibration schedule on the fake clock, the
// positioning arithmetic, the calibration dictionary's path, checks and invalidation, and the
// shading data file.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "nuvdrom/drom_messages.h"
#include "nuvdrom/drom_positioning.h"
#include "nuvdrom/drom_shading.h"
#include "platform/scanner_framework/nuvbase/nuv_keys.h"
#include "tests/nuvdrom/drom_test_support.h"

namespace {

// Each test gets a new fixture object and so a rig of its own. Calibration and shading files go to
// the rig's folder through TEMPORARY_DIRECTORY, and the device id given to Connect supplies the
// calibration file's name.
class DromCalibrationDevice : public ::testing::Test {
  protected:
    void SetUp() override {
        rig_.config.SetGlobalText("NUV/SCANLIB/TEMPORARY_DIRECTORY", rig_.folder.Path());
        rig_.scanner->Connect("usb:1");
    }
    NUV_DromScanner& Scanner() { return *rig_.scanner; }
    void Sleep(int64_t ms) { NUV_MilliSleep(ms); }
    dromtest::Rig<> rig_;
};

// The expected counts fit a walk that starts at the current count, takes each interval it passes
// off the elapsed time and stops at the first one the remainder does not exceed. A check that
// finds a calibration due also moves the count, so the schedule is set again before each new
// scenario.
TEST_F(DromCalibrationDevice, ScheduleOnTheFakeClock) {
    struct Step {
        int64_t sleepMs;
        bool due;
        int countAfter;
    };
    // After one calibration: due again past 2 s, then the intervals grow (5, 5, 10, ...).
    Scanner().SetCalibrationSchedule(0, NUV_CurrentTime());
    // Due with no time elapsed at all, and the check leaves the count at 0.
    EXPECT_TRUE(Scanner().IsCalibrationDue()); // count 0: always due
    EXPECT_EQ(Scanner().GetCalibrationCount(), 0);
    Scanner().SetCalibrationSchedule(1, NUV_CurrentTime());
    // The sleeps add up, as the start time is not set again between steps: checks fall at 2000,
    // 2999 and 3000 ms. Just under 3 s is still not past the 2 s interval, and a check that is not
    // due leaves the count alone.
    const Step steps[] = {{2000, false, 1}, {999, false, 1}, {1, true, 2}};
    for (const Step& s : steps) {
        Sleep(s.sleepMs);
        EXPECT_EQ(Scanner().IsCalibrationDue(), s.due) << s.sleepMs;
        EXPECT_EQ(Scanner().GetCalibrationCount(), s.countAfter) << s.sleepMs;
    }
    // 3 s elapsed at count 1 walked one interval (2 s); 8 s more walk 2 then 5 then stop.
    Scanner().SetCalibrationSchedule(1, NUV_CurrentTime());
    Sleep(8000);
    EXPECT_TRUE(Scanner().IsCalibrationDue());
    // 8 - 2 - 5 leaves 1 s, which does not pass the next interval of 5 s. Comparing the full 8 s
    // with each interval in turn would have gone further.
    EXPECT_EQ(Scanner().GetCalibrationCount(), 3);
    // Within the interval of its index a calibration is not due unless always asked for.
    Scanner().SetCalibrationSchedule(4, NUV_CurrentTime());
    // 10 s equals the interval at index 4 of the sequence 0, 2, 5, 5, 10. Only a longer time makes
    // a calibration due.
    Sleep(10000);
    EXPECT_FALSE(Scanner().IsCalibrationDue());
    // The same moment that was just refused is now due, so the setting alone decides. It is put
    // back to 0 afterwards, or the later checks would be due whatever the schedule says.
    rig_.config.Set("ALWAYS_CALIBRATE", 1);
    EXPECT_TRUE(Scanner().IsCalibrationDue());
    rig_.config.Set("ALWAYS_CALIBRATE", 0);
    // A long time walks the whole table: the count can reach 22 and stays there.
    Scanner().SetCalibrationSchedule(1, NUV_CurrentTime());
    // 3000 s stays below the one-hour duration, so the count gets to 22 by walking from 1 and not
    // by a restart.
    Sleep(3000 * 1000);
    EXPECT_TRUE(Scanner().IsCalibrationDue());
    EXPECT_EQ(Scanner().GetCalibrationCount(), 22);
    // Here the start time is set back instead of sleeping. A count already at 22 must not step
    // past the end.
    Scanner().SetCalibrationSchedule(22, NUV_CurrentTime() - 400000);
    EXPECT_TRUE(Scanner().IsCalibrationDue());
    EXPECT_EQ(Scanner().GetCalibrationCount(), 22);
    // Past the bus driver's duration (one hour by default) the count starts again.
    Scanner().SetCalibrationSchedule(9, NUV_CurrentTime());
    Sleep(3600 * 1000 + 1000);
    EXPECT_TRUE(Scanner().IsCalibrationDue());
    EXPECT_EQ(Scanner().GetCalibrationCount(), 22); // walked from index 0
    rig_.config.SetGlobalText("NUV/SCANLIB/CALIBRATION_DURATION", "");
    NUV_UValDict config;
    config.DefineUVal("NUV/SCANLIB/CALIBRATION_DURATION", kNuvUValInteger, 1);
    config.SetValue("NUV/SCANLIB/CALIBRATION_DURATION", 5000);
    NUV_ConfigSet(config);
    // Starting at 21 makes the restart visible: a walk only raises the count, so an answer of 2
    // can come only from going back to 0 first.
    Scanner().SetCalibrationSchedule(21, NUV_CurrentTime());
    Sleep(6000);
    EXPECT_TRUE(Scanner().IsCalibrationDue());     // 6 s > 5 s: the count went back to 0
    EXPECT_EQ(Scanner().GetCalibrationCount(), 2); // then walked 0 and 2 (6 > 0, 6 > 2)
}

// The inputs of PositionsFromMark that vary, with the result expected. The figures fit s =
// buffering + 2 * line, held to 180-360; the calibration line is then s / 2 - 32 and the scan
// bed's first line s + 200. For 98 and 81, s = 98 + 162 = 260, which gives 98 and 460.
struct MarkCase {
    int buffering, line, centre, start;
    double width;
    drom::Positions expected;
};

TEST(DromPositioning, PositionsAndTheirClamps) {
    const MarkCase cases[] = {
        {110, 50, 892, 5340, 8.5, {210, 73, 410, 122}},
        {110, 10, 892, 5340, 8.5, {180, 58, 380, 122}},   // s 130 raised to 180
        {110, 200, 892, 5340, 8.5, {360, 148, 560, 122}}, // s 510 lowered to 360
        {110, 50, 0, 5340, 8.5, {210, 73, 410, 80}},      // first pixel raised to 80
        {110, 50, 1784, 5340, 8.5, {210, 73, 410, 190}},  // lowered to 190
        {98, 81, 904, 5340, 8.5, {260, 98, 460, 134}},
    };
    for (const MarkCase& c : cases) {
        drom::Positions p =
            drom::PositionsFromMark(c.buffering, c.line, c.centre, c.start, 600, c.width);
        EXPECT_EQ(p.stripStep, c.expected.stripStep) << c.line;
        EXPECT_EQ(p.firstCalibrationLine, c.expected.firstCalibrationLine) << c.line;
        EXPECT_EQ(p.firstLineOfScanBed, c.expected.firstLineOfScanBed) << c.line;
        EXPECT_EQ(p.firstPixelOfScanBed, c.expected.firstPixelOfScanBed) << c.centre;
    }
}

// The same buffer is repainted from step to step, so each search also sees what earlier steps left
// behind. The line reported is the buffer line plus 10, and the centre is searched in the 20
// buffer lines that begin 4 after the number passed in.
TEST(DromPositioning, StripLineAndCentre) {
    constexpr int kBytes = 223;
    constexpr int kLines = 180;
    std::vector<uint8_t> buffer(static_cast<size_t>(kBytes) * kLines, 0xFF);
    auto row = [&](int y) { return buffer.data() + static_cast<size_t>(y) * kBytes; };
    int line = -1;
    EXPECT_FALSE(drom::FindBlackStripLine(buffer.data(), kLines, kBytes, &line));
    // A failed search still writes its output: the line count, which no longer holds the -1 set
    // before.
    EXPECT_EQ(line, kLines);
    // Buffer line 0 dark: the number given is 10, and the window is buffer lines 14-33.
    std::fill(row(0), row(1), 0);
    ASSERT_TRUE(drom::FindBlackStripLine(buffer.data(), kLines, kBytes, &line));
    EXPECT_EQ(line, 10);
    for (int y = 14; y < 34; ++y)
        std::fill(row(y) + 80, row(y) + 140, 0); // dark columns 80-139
    // The edges are the light columns on either side of the strip, 79 and 140. Their sum times 4
    // is the midpoint times 8: 109.5 * 8 = 876.
    EXPECT_EQ(drom::FindBlackStripCentre(buffer.data(), 10, kLines, kBytes), (79 + 140) * 4);
    // 112 dark bytes of 223 leave 28305 of 56865: below half (28432), so dark; 111 do not.
    std::fill(row(0), row(1), 0xFF);
    std::fill(row(40), row(40) + 112, 0);
    ASSERT_TRUE(drom::FindBlackStripLine(buffer.data(), kLines, kBytes, &line));
    EXPECT_EQ(line, 50);
    std::fill(row(40), row(41), 0xFF);
    std::fill(row(40), row(40) + 111, 0);
    EXPECT_FALSE(drom::FindBlackStripLine(buffer.data(), kLines, kBytes, &line));
    // Dark everywhere in the window: the edges are the line's ends.
    std::vector<uint8_t> dark(static_cast<size_t>(kBytes) * kLines, 0);
    // With no light column to stop at, the edges fall back to 0 and 223, which gives 892, the
    // centre used in most of the positioning cases.
    EXPECT_EQ(drom::FindBlackStripCentre(dark.data(), 10, kLines, kBytes), (0 + 223) * 4);
    // An empty window (the mark at the read's end) counts every column dark.
    EXPECT_EQ(drom::FindBlackStripCentre(buffer.data(), 178, kLines, kBytes), (0 + 223) * 4);
}

TEST(DromCalibrationPath, DeviceIdsExtensionsAndFolders) {
    // Slashes and backslashes both become dashes, so a device id cannot add folders to the path. A
    // colon stays, and an empty extension leaves out the dot as well.
    EXPECT_EQ(NUV_DromScanner::CalibrationFileName("usb\\bus/1\\2", "dic"), "usb-bus-1-2.dic");
    EXPECT_EQ(NUV_DromScanner::CalibrationFileName("usb:1", ""), "usb:1");
    dromtest::Rig<> rig;
    rig.scanner->Connect("a\\b/c");
    rig.config.SetGlobalText("NUV/SCANLIB/DIRECTORY", "/srv/scan");
    EXPECT_EQ(rig.scanner->GetCalibrationFilePath(), "/srv/scan/a-b-c.dic");
    rig.config.SetGlobalText("NUV/SCANLIB/TEMPORARY_DIRECTORY", "/tmp/cal/");
    // TEMPORARY_DIRECTORY wins over DIRECTORY, which is still set. A separator is added where the
    // folder lacks one and not doubled where it has one.
    EXPECT_EQ(rig.scanner->GetCalibrationFilePath(), "/tmp/cal/a-b-c.dic");
    // This stays empty for the rest of the test, which is why the state folder's path below ends
    // without .dic.
    rig.config.SetGlobalText("NUV/SCANLIB/TEMPORARY_EXTENSION", "");
    EXPECT_EQ(rig.scanner->GetCalibrationFilePath(), "/tmp/cal/a-b-c");
    EXPECT_EQ(rig.scanner->GetServiceFilePath("shadingdata.txt"), "/tmp/cal/shadingdata.txt");
    // Nothing configured: the user's state folder, private, never the current folder.
    rig.config.SetGlobalText("NUV/SCANLIB/TEMPORARY_DIRECTORY", "");
    rig.config.SetGlobalText("NUV/SCANLIB/DIRECTORY", "");
    const char* old = std::getenv("XDG_STATE_HOME");
    // The value is copied because the setenv below may invalidate the pointer from getenv;
    // afterwards the pointer only tells whether the variable was set.
    std::string saved = old != nullptr ? old : "";
    setenv("XDG_STATE_HOME", (rig.folder.Path() + "/state").c_str(), 1);
    EXPECT_EQ(rig.scanner->GetCalibrationFilePath(), rig.folder.Path() + "/state/nuvdrom/a-b-c");
    struct stat info {};
    ASSERT_EQ(stat((rig.folder.Path() + "/state/nuvdrom").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    // A planted link in the folder's place is refused.
    std::filesystem::remove(rig.folder.Path() + "/state/nuvdrom");
    // The link leads to a folder that exists, so a check that merely follows it would accept it.
    // The refusal has to look at the link itself.
    std::filesystem::create_directory_symlink(rig.folder.Path(),
                                              rig.folder.Path() + "/state/nuvdrom");
    EXPECT_THROW(rig.scanner->GetCalibrationFilePath(), NUV_ErrorException);
    // The environment belongs to the whole process: without this, later tests would look for their
    // state folder inside this rig.
    if (old != nullptr)
        setenv("XDG_STATE_HOME", saved.c_str(), 1);
    else
        unsetenv("XDG_STATE_HOME");
}

// A saved calibration, then one change to its file, and whether it still loads.
struct DictionaryCase {
    const char* name;
    // Edits a copy of the saved dictionary; now is the wall clock in seconds, for the cases that
    // move TIME.
    std::function<void(NUV_UValDict&, int64_t now)> change;
    int loads;
};

TEST_F(DromCalibrationDevice, SavedDictionariesLoadOnlyWhenEverythingFits) {
    // Offsets come first, then gains. The values differ per channel so that a swap of channels or
    // of the two arrays shows up after the load.
    Scanner().SetAdcSettings({200, 201, 202}, {300, 301, 302});
    std::fill(Scanner().BlackLine(), Scanner().BlackLine() + kDromReferenceValues, 17);
    Scanner().SetScanBedOrigin(460, 130);
    std::string path = Scanner().GetCalibrationFilePath();
    Scanner().SaveCalibrationDictionary();
    NUV_UValDict saved;
    saved.ReadTextFile(path);
    // Builds a change that redefines a key with exactly the values given, so the list's length
    // becomes its dimension; that is how "two gains" gets a wrong size. The inner lambda captures
    // by copy because it outlives this call.
    auto set = [](const char* key, std::vector<int64_t> values, int type = kNuvUValInteger) {
        return [=](NUV_UValDict& d, int64_t) {
            d.DefineUVal(key, type, values.size());
            for (size_t i = 0; i < values.size(); ++i)
                d.SetValue(key, values[i], i);
        };
    };
    const DictionaryCase cases[] = {
        {"as saved", [](NUV_UValDict&, int64_t) {}, 1},
        {"28 days ago", [](NUV_UValDict& d, int64_t now) { d.SetValue("TIME", now - 2419200); }, 1},
        {"28 days and 1 s ago",
         [](NUV_UValDict& d, int64_t now) { d.SetValue("TIME", now - 2419201); }, 0},
        {"1 s ahead", [](NUV_UValDict& d, int64_t now) { d.SetValue("TIME", now + 1); }, 0},
        {"foreign product", [](NUV_UValDict& d, int64_t) { d.SetValue("PRODUCT", "Other"); }, 0},
        {"other exposure", set("EXPOSURE_SETTING", {Scanner().GetExposureSetting() + 240}), 0},
        {"two gains", set("ADC_GAIN", {300, 301}), 0},
        {"gain 49", set("ADC_GAIN", {49, 300, 300}), 0},
        {"gain 50", set("ADC_GAIN", {50, 300, 300}), 1},
        {"gain 825", set("ADC_GAIN", {300, 300, 825}), 1},
        {"gain 826", set("ADC_GAIN", {300, 300, 826}), 0},
        {"offset 126", set("ADC_OFFSET", {126, 200, 200}), 0},
        {"offset 127", set("ADC_OFFSET", {127, 200, 200}), 1},
        {"offset 255", set("ADC_OFFSET", {200, 200, 255}), 1},
        {"offset 256", set("ADC_OFFSET", {200, 200, 256}), 0},
        {"black -1", set("PXW_OFFSET", {-1, 0, 0}), 0},
        {"black 1023", set("PXW_OFFSET", {1023, 0, 0}), 1},
        {"black 1024", set("PXW_OFFSET", {0, 1024, 0}), 0},
        {"first line -1", set("FIRST_LINE_OF_SCANBED", {-1}), 0},
        {"first line 0", set("FIRST_LINE_OF_SCANBED", {0}), 1},
        {"first pixel 79", set("FIRST_PIXEL_OF_SCANBED", {79}), 0},
        {"first pixel 80", set("FIRST_PIXEL_OF_SCANBED", {80}), 1},
        {"first pixel 190", set("FIRST_PIXEL_OF_SCANBED", {190}), 1},
        {"first pixel 191", set("FIRST_PIXEL_OF_SCANBED", {191}), 0},
        {"calibration line 79", set("FIRST_CALIBRATION_LINE", {79}), 0},
        {"calibration line 80", set("FIRST_CALIBRATION_LINE", {80}), 1},
        {"calibration line 160", set("FIRST_CALIBRATION_LINE", {160}), 1},
        {"calibration line 161", set("FIRST_CALIBRATION_LINE", {161}), 0},
        {"gain as text",
         [](NUV_UValDict& d, int64_t) { d.DefineUVal("ADC_GAIN", kNuvUValText, 3); }, 0},
    };
    for (const DictionaryCase& c : cases) {
        // Each case starts from the saved dictionary again, so that one refused change cannot make
        // the next case fail too.
        NUV_UValDict d = saved;
        c.change(d, NUV_WallSeconds());
        d.WriteTextFile(path);
        EXPECT_EQ(Scanner().LoadCalibrationDictionary(), c.loads) << c.name;
    }
    // What a load takes over.
    saved.WriteTextFile(path);
    // Cleared first, so that the values checked below can come only from the file.
    Scanner().SetAdcSettings({0, 0, 0}, {0, 0, 0});
    std::fill(Scanner().BlackLine(), Scanner().BlackLine() + kDromReferenceValues, 0);
    ASSERT_EQ(Scanner().LoadCalibrationDictionary(), 1);
    EXPECT_EQ(Scanner().GetAdcOffsets(), (std::array<uint8_t, 3>{200, 201, 202}));
    EXPECT_EQ(Scanner().GetAdcGains(), (std::array<int, 3>{300, 301, 302}));
    // The last element is checked, as a load that stopped early would leave the 0 written above.
    EXPECT_EQ(Scanner().GetBlackLine()[kDromReferenceValues - 1], 17);
    EXPECT_EQ(Scanner().GetFirstLineOfScanBed(), 460);
    EXPECT_EQ(Scanner().GetFirstPixelOfScanBed(), 130);
    EXPECT_EQ(Scanner().GetFirstCalibrationLine(), 110);
    // After the wall clock moves 28 days and a second, it is stale.
    NUV_MilliSleep(2419201LL * 1000);
    EXPECT_EQ(Scanner().LoadCalibrationDictionary(), 0);
}

TEST_F(DromCalibrationDevice, InvalidationMakesTheNextLoadFailAndAMissingFileIsNoError) {
    // Values inside the accepted ranges, so that the load after the save succeeds and the later
    // failure is due to the invalidation alone.
    Scanner().SetAdcSettings({200, 200, 200}, {300, 300, 300});
    Scanner().SetScanBedOrigin(460, 130);
    Scanner().InvalidateCalibrationDictionary(); // nothing saved yet: nothing happens
    EXPECT_EQ(Scanner().LoadCalibrationDictionary(), 0);
    Scanner().SaveCalibrationDictionary();
    EXPECT_EQ(Scanner().LoadCalibrationDictionary(), 1);
    Scanner().InvalidateCalibrationDictionary();
    EXPECT_EQ(Scanner().LoadCalibrationDictionary(), 0);
    NUV_UValDict d;
    d.ReadTextFile(Scanner().GetCalibrationFilePath());
    // Invalidation keeps the file and writes an exposure of 0, which the load refuses as not the
    // scanner's own. The default of -1 tells a zero from a missing key.
    EXPECT_EQ(d.GetValue("EXPOSURE_SETTING", -1), 0);
    EXPECT_TRUE(rig_.master.errors.empty());
}

TEST_F(DromCalibrationDevice, AFailedSaveIsReportedNotRaised) {
    // The folder is never created, so the file cannot be opened. The failure must arrive as one
    // entry in the master's error list, with no exception leaving the save.
    rig_.config.SetGlobalText("NUV/SCANLIB/TEMPORARY_DIRECTORY", rig_.folder.Path() + "/missing/");
    Scanner().SaveCalibrationDictionary();
    ASSERT_EQ(rig_.master.errors.size(), 1u);
    EXPECT_EQ(rig_.master.errors[0].Key(), ERR_DROM_SAVE_FAILURE);
}

TEST_F(DromCalibrationDevice, ShadingDataFileRoundTripAndRefusedFiles) {
    std::vector<uint8_t> table(kDromShadingTableBytes);
    for (size_t i = 0; i < drom::kShadingSamples; ++i) {
        // A word holds a 10-bit gain above a 6-bit offset, stored low byte first: sample 1 is 7 <<
        // 6 | 1 = 0x01C1, bytes C1 and 01. Both parts run through their full ranges, 0-1023 and
        // 0-63, which are also the limits the damaged files overstep by one.
        uint16_t word = static_cast<uint16_t>((i * 7 % 1024) << 6 | (i % 64));
        table[2 * i] = static_cast<uint8_t>(word & 0xFF);
        table[2 * i + 1] = static_cast<uint8_t>(word >> 8);
    }
    Scanner().WriteShadingDataFile(table.data());
    std::string file = Scanner().GetServiceFilePath("shadingdata.txt");
    NUV_UValDict d;
    d.ReadTextFile(file);
    // An offset and a gain array for each of three colours. The next check fixes their order in
    // the file as well as their names.
    EXPECT_EQ(d.Values().size(), 6u);
    EXPECT_EQ(d.Values()[1].path, "RED_OFFSET");
    EXPECT_EQ(d.GetUValDimension("BLUE_GAIN"), 5340);
    // Filled with a pattern, so that a read which skips bytes cannot match the table.
    std::vector<uint8_t> read(kDromShadingTableBytes, 0xAB);
    EXPECT_EQ(Scanner().ReadShadingDataFile(read.data()), 1);
    EXPECT_EQ(read, table);
    // Each damaged form leaves the table exactly as it was.
    const std::vector<std::function<void(NUV_UValDict&)>> damage = {
        [](NUV_UValDict& x) { x.SetValue("GREEN_OFFSET", 64, 10); },
        [](NUV_UValDict& x) { x.SetValue("BLUE_GAIN", 1024, 5339); },
        [](NUV_UValDict& x) { x.SetValue("RED_GAIN", -1, 0); },
        [](NUV_UValDict& x) { x.DefineUVal("BLUE_OFFSET", kNuvUValInt16, 5339); },
        [](NUV_UValDict& x) { x.DefineUVal("RED_GAIN", kNuvUValInteger, 5340); },
        [](NUV_UValDict& x) {
            // Rebuilds the dictionary without one key, each key defined with its type and
            // dimension before its values are set.
            NUV_UValDict shorter;
            for (const NUV_UVal& v : x.Values())
                if (v.path != "BLUE_OFFSET") {
                    shorter.DefineUVal(v.path, v.type, v.Dimension());
                    for (size_t i = 0; i < v.Dimension(); ++i)
                        shorter.SetValue(v.path, v.numbers[i], i);
                }
            x = shorter;
        },
    };
    for (size_t i = 0; i < damage.size(); ++i) {
        // Damage is done to a copy, so each file has exactly one fault. The table is refilled for
        // each case too, which shows that a late fault, such as the one at index 5339, is found
        // before anything is written to it.
        NUV_UValDict bad = d;
        damage[i](bad);
        bad.WriteTextFile(file);
        std::vector<uint8_t> kept(kDromShadingTableBytes, 0x5C);
        EXPECT_EQ(Scanner().ReadShadingDataFile(kept.data()), 0) << i;
        EXPECT_EQ(kept, std::vector<uint8_t>(kDromShadingTableBytes, 0x5C)) << i;
    }
    // A missing file gives the same answer as a damaged one, 0 and no exception.
    std::filesystem::remove(file);
    std::vector<uint8_t> kept(kDromShadingTableBytes, 0x5C);
    EXPECT_EQ(Scanner().ReadShadingDataFile(kept.data()), 0);
}

} // namespace
