// Register programming read back by the simulated scanner's own decoding: motor, lamp, CCD,
// ADC, the read registers, carriage unblocking and the table download.
#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "tests/nuvdrom/drom_scan_support.h"

namespace {

using dromtest::Rig;

// Runs one device operation as its state would and waits for its command.
void RunOperation(Rig<>& rig, const std::function<int()>& initiate) {
    // An ASSERT leaves just this helper, not the calling test, so after a failure here the caller
    // still goes on to its own checks.
    ASSERT_EQ(initiate(), 1);
    rig.RunUntilIdle();
    ASSERT_FALSE(rig.scanner->IsCommandPending());
}

// The ADC-internal registers as the scanner saw them: register 37 the address, 38 the value.
std::map<int, int> AdcRegisters(const dromsim::DromSimulator& simulator) {
    std::map<int, int> adc;
    // Until 37 is first written there is no address, and a write to 38 is dropped.
    int address = -1;
    for (const dromsim::RegisterAccess& access : simulator.Accesses()) {
        if (!access.write) continue;
        if (access.reg == 37) address = access.value;
        // The address stays latched, so a second write to 38 without a new 37 replaces the same
        // entry; the map keeps the last value of each address.
        if (access.reg == 38 && address >= 0) adc[address] = access.value;
    }
    return adc;
}

TEST(DromRegisters, MotorRegisters) {
    struct Case {
        bool dram;
        int acceleration; // -1: the default
        int reg43;
    };
    // The upper four bits of register 43 stay 5 in each case, even at 20, which does not fit in
    // the lower four.
    const Case cases[] = {{false, -1, 0x55}, {true, -1, 0x55}, {false, 1, 0x53}, {false, 20, 0x5F}};
    for (const Case& c : cases) {
        Rig<> rig(c.dram);
        if (c.acceleration >= 0) rig.config.Set("MOTOR_ACCELERATION_BASE", c.acceleration);
        rig.scanner->Connect("usb:1");
        // The seed tells a register left alone from one written with 0.
        rig.simulator.SetRegister(47, 0x99);
        RunOperation(rig, [&] { return rig.scanner->InitiateSetRegistersForMotor(); });
        EXPECT_EQ(rig.simulator.Register(43), c.reg43) << c.acceleration;
        EXPECT_EQ(rig.simulator.Register(29), c.dram ? 85 : 65);
        // 47 and 48 on the DRAM model only.
        EXPECT_EQ(rig.simulator.Register(47), c.dram ? 85 : 0x99);
        EXPECT_EQ(rig.simulator.Register(48), c.dram ? 63 : 0);
        EXPECT_EQ(rig.simulator.Register(30), 5);
        EXPECT_EQ(rig.simulator.Register(31), 48);
    }
}

// The value is limited to 0 to 511 and split, the low byte in 44 and the ninth bit in 45: 300 is
// 256 + 44, so 44 and 1; 600 becomes 511, so 0xFF and 1; -3 becomes 0.
TEST(DromRegisters, LampPwmIsKeptWithinItsRange) {
    struct Case {
        int pwm;
        int low, high;
    };
    for (const Case& c :
         {Case{600, 0xFF, 0x01}, Case{-3, 0, 0}, Case{511, 0xFF, 1}, Case{300, 44, 1}}) {
        Rig<> rig;
        rig.config.Set("LAMP_VOLTAGE_PWM", c.pwm);
        rig.scanner->Connect("usb:1");
        RunOperation(rig, [&] { return rig.scanner->InitiateSetRegistersForLamp(); });
        EXPECT_EQ(rig.simulator.Register(44), c.low) << c.pwm;
        EXPECT_EQ(rig.simulator.Register(45), c.high) << c.pwm;
    }
}

// The codes agree with (gain - 50) / 25 held within 0 to 31: 74 still gives 0, 75 gives 1, 825
// gives 775 / 25 = 31, and 5000 stays at 31.
TEST(DromRegisters, AdcGainCodes) {
    struct Case {
        int gain, code;
    };
    for (const Case& c : {Case{0, 0}, Case{49, 0}, Case{50, 0}, Case{74, 0}, Case{75, 1},
                          Case{825, 31}, Case{826, 31}, Case{5000, 31}})
        EXPECT_EQ(NUV_DromScanner::AdcGainCode(c.gain), c.code) << c.gain;
}

TEST(DromRegisters, AdcAndCcdProgramming) {
    for (bool dram : {false, true}) {
        Rig<> rig(dram);
        rig.scanner->Connect("usb:1");
        NUV_UValDict action;
        action.DefineUVal("Action", kNuvUValText, 1);
        action.SetValue("Action", "ACTION-INITIALIZATION"); // offsets 192, gains 50
        rig.scanner->ReadActionParameters(action);
        RunOperation(rig, [&] { return rig.scanner->InitiateSetRegistersForAdc(); });
        std::map<int, int> adc = AdcRegisters(rig.simulator);
        // Comparing whole maps also fails on an address nobody expected. The offsets of 192 show
        // at 32 to 34, and a gain of 50 has code 0, which agrees with the zeros at 40 to 42. The
        // order of the writes is not checked.
        EXPECT_EQ(adc, (std::map<int, int>{{4, 0},
                                           {1, 3},
                                           {2, 4},
                                           {3, 18},
                                           {5, 16},
                                           {32, 192},
                                           {33, 192},
                                           {34, 192},
                                           {40, 0},
                                           {41, 0},
                                           {42, 0}}));
        EXPECT_EQ(rig.simulator.Register(1), 3);
        RunOperation(rig, [&] { return rig.scanner->InitiateSetRegistersForCcd(); });
        // Registers 8 and 9 hold the setting less one, low byte first.
        int setting = rig.scanner->GetExposureSetting() - 1;
        EXPECT_EQ(rig.simulator.Register(8), setting & 0xFF);
        EXPECT_EQ(rig.simulator.Register(9), setting >> 8);
        EXPECT_EQ(rig.simulator.Register(39), 210);
        EXPECT_EQ(rig.simulator.Register(40), dram ? 207 : 127);
        EXPECT_EQ(rig.simulator.Register(41), dram ? 0x53 : 0x21);
        EXPECT_EQ(rig.simulator.Register(42), dram ? 0xB8 : 0x64);
        // The integer division drops the remainder: 5299 on the DRAM model, 4680 on the other.
        EXPECT_EQ(rig.scanner->GetExposureTime(), dram ? 5520 * 960 / 1000 : 6240 * 750 / 1000);
    }
}

// A single bit out of 0x02 to 0x10 names a button, and the index does not follow the bit order:
// 0x04 is 3 but 0x10 is 1. Two buttons at once, as in 0x06, give -1 and not the first of them.
TEST(DromRegisters, StatusBytes) {
    struct Case {
        uint8_t status;
        int index;
    };
    for (const Case& c :
         {Case{0x00, -1}, Case{0x01, -1}, Case{0x02, 0}, Case{0x04, 3}, Case{0x06, -1},
          Case{0x08, 2}, Case{0x10, 1}, Case{0x20, -1}, Case{0xFF, -1}})
        EXPECT_EQ(NUV_DromScanner::ButtonIndexFromStatus(c.status), c.index) << int(c.status);
}

TEST(DromRegisters, WarmupWatchdogAndLampBitsKeepTheOthers) {
    Rig<> rig;
    rig.scanner->Connect("usb:1");
    RunOperation(rig, [&] { return rig.scanner->InitiateReadRegisters(); });
    RunOperation(rig, [&] { return rig.scanner->InitiateStartWarmup(); });
    EXPECT_TRUE(rig.simulator.LampOn());
    RunOperation(rig, [&] { return rig.scanner->InitiateSetWatchdog(); });
    EXPECT_EQ(rig.simulator.Register(4), 255);
    EXPECT_EQ(rig.simulator.Register(3) & 0x15, 0x15);
    RunOperation(rig, [&] { return rig.scanner->InitiateSwitchOffLamp(); });
    EXPECT_FALSE(rig.simulator.LampOn());
    // The mask drops bit 0 against the check before the switch-off, as the lamp is now out; bits 2
    // and 4 have to survive.
    EXPECT_EQ(rig.simulator.Register(3) & 0x14, 0x14);
}

TEST(DromRegisters, ReadRegistersOfAFewReads) {
    // A white shading read on the SRAM model: 12 bits, 5340 pixels, width 8009.
    Rig<> rig(false);
    rig.scanner->Connect("usb:1");
    rig.scanner->SetReadKind(kDromReadWhiteShading);
    RunOperation(rig, [&] { return rig.scanner->PrepareShadingRead(); });
    // Sixteen-bit values lie in two neighbouring registers, low byte first; the shift binds
    // tighter than the bitwise or.
    auto word = [&](int reg) {
        return rig.simulator.Register(reg) | rig.simulator.Register(reg + 1) << 8;
    };
    EXPECT_EQ(word(18), 8009);
    EXPECT_EQ(rig.simulator.Register(1), 3 | 0x04);
    EXPECT_EQ(rig.simulator.Register(5), 1);
    EXPECT_EQ(word(12), 600);
    EXPECT_EQ(word(14), 0);
    EXPECT_EQ(word(16), 5340 * 3 - 1);
    // A line of 12-bit colour takes 5340 x 3 x 1.5 = 24030 bytes, so 0x40000 bytes hold 10 whole
    // lines, and the register gets 9.
    EXPECT_EQ(rig.simulator.Register(20), 0x40000 / (5340 * 3 * 3 / 2) - 1);
    EXPECT_EQ(rig.simulator.Register(2), 0x88);
    EXPECT_TRUE(rig.simulator.IsReading());
    EXPECT_TRUE(rig.simulator.LampOn());
    EXPECT_EQ(rig.scanner->GetLinesToRead(), 32 + 25);
    // Steps at the optical resolution: 600 x 6240 / 600 / 2 x 3, no half step.
    EXPECT_EQ(word(10), 9360 - 1);
    EXPECT_EQ(rig.simulator.Register(6), 0);
    // The extra lines cost 50 steps here, which leaves 110 - 50 = 60.
    EXPECT_EQ(word(25), 110 - 600 * 25 * 2 / 600);

    // A 300 dpi gray scan: channel register and half steps.
    dromtest::ScanRig scan(true);
    scan.Program(300, 2.0, 1.0, 0, 8);
    scan.scanner->SetReadKind(kDromReadScan);
    // The read kind must be set before this, since pixels, bytes and lines all depend on it.
    scan.scanner->ComputeReadGeometry();
    NUV_RacList list;
    std::array<uint8_t, kDromRegisterCount> image{};
    list.SetRegisterImage(image);
    // Appending puts each value into the image at once, so the bytes can be checked without
    // running the list.
    scan.scanner->AppendReadRegisterWrites(list, 0);
    EXPECT_EQ(image[5], 2 + 0x40); // 8 bits, the green channel by default
    EXPECT_EQ(image[6], 1);        // half steps below the optical resolution
    // 2760 - 1 = 2759 is 0x0AC7: 0xC7 in register 10 and 0x0A in 11.
    EXPECT_EQ(image[10] | image[11] << 8, 300 * 5520 / 600 - 1);
    EXPECT_EQ(image[2], 0xA8);
    EXPECT_EQ(image[1], 0x0B | 0x80); // no decompressor buffer before the scan starts
}

TEST(DromRegisters, UnblockingRunsTheCarriageTwentySteps) {
    Rig<> rig;
    rig.scanner->Connect("usb:1");
    RunOperation(rig, [&] { return rig.scanner->InitiateStartUnblockCarriage(); });
    EXPECT_EQ(rig.simulator.Register(27), 20);
    EXPECT_EQ(rig.simulator.Register(28), 0);
    EXPECT_EQ(rig.simulator.Register(2) & 1, 1);
    int64_t before = NUV_CurrentTime();
    RunOperation(rig, [&] { return rig.scanner->InitiateStopUnblockCarriage(); });
    // The stop has to last at least 200 ms on the clock that NUV_CurrentTime reads, which
    // RunUntilIdle moves on.
    EXPECT_GE(NUV_CurrentTime() - before, 200);
    EXPECT_EQ(rig.simulator.Register(2) & 1, 0);
    EXPECT_EQ(rig.simulator.CarriageRuns(), 1);
}

// A device whose lookup tables are filled, for the download framing.
class FilledTables : public NUV_DromScanner {
  public:
    // Reports success without filling anything, which is enough because the test checks the size
    // and order of the download, not the contents.
    int FillLookupTables() override { return 1; }
};

TEST(DromRegisters, TablesAreTakenOnlyInDownloadMode) {
    for (bool dram : {false, true}) {
        Rig<FilledTables> rig(dram);
        rig.scanner->Connect("usb:1");
        // Outside download mode the scanner refuses the table.
        ASSERT_EQ(rig.scanner->InitiateWriteTable(), 1);
        rig.RunUntilIdle();
        // The refusal shows here and not in the return value, which was 1 all the same.
        EXPECT_TRUE(rig.simulator.Tables().empty());
        // RunOperation takes a Rig<>, a different type from Rig<FilledTables>, hence a local
        // counterpart.
        auto run = [&](auto initiate) {
            ASSERT_EQ(initiate(), 1);
            rig.RunUntilIdle();
        };
        run([&] { return rig.scanner->InitiateStartDownloadTable(); });
        EXPECT_EQ(rig.simulator.Register(2), 4);
        run([&] { return rig.scanner->InitiateWriteTable(); });
        run([&] { return rig.scanner->InitiateStopDownloadTable(); });
        EXPECT_EQ(rig.simulator.Register(2), 0);
        // One table, not two: the refused one was not kept. The assertion also guards the index
        // below.
        ASSERT_EQ(rig.simulator.Tables().size(), 1u);
        EXPECT_EQ(rig.simulator.Tables()[0].size(), dram ? 56616u : 44328u);
    }
}

} // namespace
