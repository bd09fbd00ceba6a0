// The register command builders, checked by the simulated scanner's own decoding of the
// interface registers, never by the builders themselves.
#include <gtest/gtest.h>

#include <sstream>

#include "nuvdrom/drom_register_sequences.h"
#include "platform/scanner_framework/nuvbase/nuv_keys.h"
#include "platform/scanner_framework/nuvbase/nuv_tracer.h"
#include "platform/scanner_framework/nuvscan/nuv_usb_device.h"
#include "tests/nuvdrom/simulator/drom_simulator.h"

namespace {

using dromsim::RegisterAccess;

// Each test builds entries into one list and runs them against a simulated DRAM model. The members
// depend on their order: the queue comes before the simulator that refers to it, and the owner
// before the USB device. Destruction goes the other way, so the device is gone before the
// simulator it points to.
class DromRegisterSequences : public ::testing::Test {
  protected:
    void SetUp() override {
        list_.SetRegisterImage(image_);
        usb_.SetBusDriver(&simulator_);
        simulator_.Open("usb:1");
    }
    // Runs the list's first entries synchronously; answers whether the scanner took them.
    bool Run(size_t entries) {
        // Entries past this count are left from earlier builds and do not run, so tests can start
        // again at index 0 without clearing the list.
        list_.SetNumberOfRacs(entries);
        NUV_BusResult result = usb_.ExecuteRacList(list_, true);
        // A null result means success. The reason is not cleared then, so it is meaningful just
        // after a failure.
        if (result) reason_ = result->Args().empty() ? "" : result->Args()[0].value;
        return !result;
    }
    size_t Select(size_t index = 0) {
        // The inner call runs first: 12 control code entries from the index, then 11 strobe
        // entries, so the answer is index + 23.
        return AppendStrobeSequence(list_, AppendControlCodeSequence(list_, index));
    }

    NUV_EventQueue queue_;
    dromsim::DromSimulator simulator_{queue_, true};
    NUV_Scanner owner_;
    NUV_UsbDevice usb_{owner_};
    std::array<uint8_t, 49> image_{};
    NUV_RacList list_;
    std::string reason_;
};

TEST_F(DromRegisterSequences, BuildersAnswerTheirLengths) {
    struct Case {
        const char* name;
        size_t (*append)(NUV_RacList&, size_t);
        size_t length;
    };
    const Case cases[] = {
        {"control code", AppendControlCodeSequence, 12},
        {"strobe", AppendStrobeSequence, 11},
        {"select", [](NUV_RacList& l, size_t i) { return AppendSelectRegister(l, i, 5); }, 2},
        {"read", [](NUV_RacList& l, size_t i) { return AppendReadRegister(l, i, 5); }, 6},
        {"write", [](NUV_RacList& l, size_t i) { return AppendWriteRegister(l, i, 5, 1); }, 4},
        {"adc", [](NUV_RacList& l, size_t i) { return AppendAdcRegisterWrite(l, i, 4, 0); }, 8},
    };
    // Builders answer the next free index, not a length. Starting at 3 tells the two apart: the
    // control code must answer 15, not 12.
    for (const Case& c : cases)
        EXPECT_EQ(c.append(list_, 3), 3 + c.length) << c.name;
}

TEST_F(DromRegisterSequences, TheScannerRefusesAccessUntilSelected) {
    EXPECT_FALSE(Run(AppendWriteRegister(list_, 0, 5, 0x42)));
    EXPECT_EQ(reason_, "register access before the scanner was selected");
    EXPECT_FALSE(Run(AppendReadRegister(list_, 0, 5)));
    // The control code alone, or the strobe alone, opens nothing.
    EXPECT_FALSE(Run(AppendWriteRegister(list_, AppendControlCodeSequence(list_, 0), 5, 1)));
    EXPECT_FALSE(Run(AppendWriteRegister(list_, AppendStrobeSequence(list_, 0), 5, 1)));
    // A control code with one wrong value opens nothing either.
    size_t index = AppendControlCodeSequence(list_, 0);
    // Entry 5 lies within the 12 entries of the control code, so this overwrites one of its values
    // in place and leaves the length as it was.
    list_.SetToWriteConstant(5, kDromControlCode, 153);
    EXPECT_FALSE(Run(AppendWriteRegister(list_, AppendStrobeSequence(list_, index), 5, 1)));
    EXPECT_EQ(simulator_.Selections(), 0);
    // Refused accesses are not recorded either.
    EXPECT_TRUE(simulator_.Accesses().empty());
}

TEST_F(DromRegisterSequences, WritesAndReadsReachTheScannerRegisters) {
    // Each builder starts where the one before ended: 23 entries to select, 4 for each of two
    // writes and 8 for the ADC write, 39 in all.
    size_t index = AppendWriteRegister(list_, Select(), 43, 0x55);
    index = AppendWriteRegister(list_, index, 48, 63);
    index = AppendAdcRegisterWrite(list_, index, 32, 17);
    ASSERT_TRUE(Run(index)) << reason_;
    EXPECT_EQ(simulator_.Selections(), 1);
    EXPECT_EQ(simulator_.Register(43), 0x55);
    EXPECT_EQ(simulator_.Register(48), 63);
    EXPECT_EQ(simulator_.Register(37), 32);
    EXPECT_EQ(simulator_.Register(38), 17);
    // Writes are in the image at once.
    EXPECT_EQ(image_[43], 0x55);
    EXPECT_EQ(image_[48], 63);

    simulator_.SetRegister(10, 0xA7);
    simulator_.SetButtons(0x04);
    simulator_.SetCarriageHome(true);
    // With the image cleared, the values found below can come from the reads alone and not from
    // the writes above.
    image_.fill(0);
    index = AppendReadRegister(list_, 0, 10);
    index = AppendReadRegister(list_, index, 46);
    index = AppendReadRegister(list_, index, 3);
    ASSERT_TRUE(Run(index)) << reason_; // still selected
    EXPECT_EQ(image_[10], 0xA7);
    EXPECT_EQ(image_[46], 0x04);
    // Masked, since other bits of register 3 are not of interest here; the carriage home sensor
    // shows as 0x08.
    EXPECT_EQ(image_[3] & 0x08, 0x08);
    EXPECT_EQ(simulator_.Accesses().back(), (RegisterAccess{false, 3, image_[3]}));
}

TEST_F(DromRegisterSequences, AFailedReadLandsNothing) {
    // The image and the register start with different values, so a byte landing in spite of the
    // failure would show.
    image_[10] = 0x11;
    simulator_.SetRegister(10, 0x99);
    size_t index = AppendReadRegister(list_, Select(), 10);
    simulator_.FailCommand(1, false);
    EXPECT_FALSE(Run(index));
    EXPECT_EQ(image_[10], 0x11);
}

TEST_F(DromRegisterSequences, TheModelProbeBitSticksOnTheDramModelOnly) {
    for (bool dram : {false, true}) {
        dromsim::DromSimulator simulator(queue_, dram);
        usb_.SetBusDriver(&simulator);
        // Each simulator is new and has not been selected, so the select sequence is needed in
        // each round.
        size_t index = AppendWriteRegister(list_, Select(), 3, 0x03);
        ASSERT_TRUE(Run(AppendReadRegister(list_, index, 3))) << reason_;
        EXPECT_EQ(image_[3] & 0x02, dram ? 0x02 : 0x00);
        EXPECT_TRUE(simulator.LampOn());
        usb_.SetBusDriver(&simulator_); // before this simulator goes
    }
}

TEST_F(DromRegisterSequences, AccessesAreTraced) {
    std::ostringstream out;
    NUV_Tracer* channel = NUV_Tracer::FindOrCreate(tr_scan_name);
    channel->SetStream(&out);
    channel->SetFlags(0x10);
    // The trace is written while the entries are appended; nothing is run here, so the second
    // builder may overwrite the first.
    AppendWriteRegister(list_, 0, 0x2B, 0x55);
    AppendReadRegister(list_, 0, 0x2E);
    // The channel is found by name and can outlive this test, so it must let go of the local
    // stream.
    channel->SetStream(nullptr);
    EXPECT_EQ(out.str(), "select register to write REG 0x2B, value: 01010101 (085 or 0x55)\n"
                         "select register to read  REG 0x2E\n");
}

TEST_F(DromRegisterSequences, TheLongestListsFitAndOverflowIsRefused) {
    // Select and every register written once: far more than any command the driver builds.
    size_t index = Select();
    for (uint8_t reg = 0; reg < 49; ++reg)
        index = AppendWriteRegister(list_, index, reg, reg);
    // 23 entries to select and 49 x 4 for the writes make 219.
    EXPECT_LT(index, kNuvRacMaxEntries);
    ASSERT_TRUE(Run(index)) << reason_;
    // Register 3 is left out because it does not read back as written: it carries the carriage
    // home bit and the bit that tells the models apart.
    for (int reg = 0; reg < 49; ++reg)
        if (reg != 3) {
            EXPECT_EQ(simulator_.Register(reg), reg);
        }
    try {
        // A write needs 4 entries and 2 are left.
        AppendWriteRegister(list_, kNuvRacMaxEntries - 2, 5, 1);
        FAIL() << "overflow taken";
    } catch (const NUV_ErrorException& raised) {
        EXPECT_EQ(raised.Error().Key(), ERR_SCAN_RAC_LIST_FULL);
    }
}

} // namespace
