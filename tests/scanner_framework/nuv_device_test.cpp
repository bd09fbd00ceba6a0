// The device layer of the framework: register-access lists, device states and their list, the
// USB device over a bus driver (completions, landing reads, time-outs) and capability files.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/scanner_framework/nuvbase/nuv_keys.h"
#include "platform/scanner_framework/nuvbase/nuv_time.h"
#include "platform/scanner_framework/nuvscan/nuv_capabilities.h"
#include "platform/scanner_framework/nuvscan/nuv_rac_list.h"
#include "platform/scanner_framework/nuvscan/nuv_usb_device.h"

namespace {

// Runs the call and answers the key of the NUV_ErrorException it raises, or an empty string when
// it returns normally. A test that expects a key therefore fails both on a wrong error and on no
// error. Exceptions of other types are not caught here and reach the test framework.
std::string RaisedKey(const std::function<void()>& run) {
    try {
        run();
    } catch (const NUV_ErrorException& raised) {
        return raised.Error().Key();
    }
    return {};
}

// A command is a four-byte header followed by four-byte entries. The header starts with the count;
// an entry holds the operation (1 for a write, 2 for a read), the register and one value byte.
// With 770 entries the length is 4 + 770 * 4 = 3084.
TEST(NuvRacList, TheCommandBytesHaveTheirLayout) {
    std::array<uint8_t, 8> image{};
    NUV_RacList list;
    list.SetRegisterImage(image);
    list.SetToWriteConstant(0, 136, 160);
    list.SetToReadRegister(1, 132, 7);
    list.SetToWriteConstant(769, 135, 20);
    // 0x0302 is 770, the full capacity. Its two bytes differ, so the expected 0x02, 0x03 also
    // proves that the low byte comes first.
    list.SetNumberOfRacs(0x0302);
    EXPECT_EQ(NUV_RacList::Length(), 3084u);
    EXPECT_EQ(kNuvRacMaxEntries, 770u);
    const uint8_t* data = list.Data();
    EXPECT_EQ((std::vector<uint8_t>(data, data + 12)),
              (std::vector<uint8_t>{0x02, 0x03, 0, 0, 1, 136, 160, 0, 2, 132, 7, 0}));
    // Entry 769 starts at 4 + 769 * 4 = 3080 and ends exactly at the length of the list.
    EXPECT_EQ((std::vector<uint8_t>(data + 3080, data + 3084)),
              (std::vector<uint8_t>{1, 135, 20, 0}));
    EXPECT_EQ(list.GetNumberOfRacs(), 0x0302u);
}

// A read has two stages: the bus driver writes the result into the command bytes, and LandReads
// later copies it to the image index given to SetToReadRegister.
TEST(NuvRacList, ReadsLandInTheImageOnlyWhenAsked) {
    std::array<uint8_t, 8> image{};
    NUV_RacList list;
    list.SetRegisterImage(image);
    list.SetToReadRegister(0, 132, 7);
    list.SetToWriteConstant(1, 133, 9);
    list.SetToReadRegister(2, 132, 2);
    list.SetNumberOfRacs(2); // the third entry is not part of the command
    // The span covers the list's own bytes, so the test can play the bus driver and write results
    // in place.
    std::span<uint8_t> bytes(list.Data(), NUV_RacList::Length());
    NUV_RacSetResult(bytes, 0, 0xAB);
    // Entry 2 gets a result although the count is 2. LandReads has to go by the count, or image[2]
    // would become 0xCD.
    NUV_RacSetResult(bytes, 2, 0xCD);
    EXPECT_EQ(image[7], 0);
    list.LandReads();
    EXPECT_EQ(image[7], 0xAB);
    EXPECT_EQ(image[2], 0);
}

// An index may run from 0 to 769, while a count may be 770. That is why 770 is refused as an index
// but the count is only refused from 771.
TEST(NuvRacList, RefusesToOverflow) {
    std::array<uint8_t, 8> image{};
    NUV_RacList list;
    list.SetRegisterImage(image);
    EXPECT_EQ(RaisedKey([&] { list.SetToWriteConstant(770, 135, 20); }), ERR_SCAN_RAC_LIST_FULL);
    EXPECT_EQ(RaisedKey([&] { list.SetToReadRegister(770, 132, 0); }), ERR_SCAN_RAC_LIST_FULL);
    EXPECT_EQ(RaisedKey([&] { list.SetNumberOfRacs(771); }), ERR_SCAN_RAC_LIST_FULL);
    // The image has eight bytes, so landing index 8 is one past its end. It is refused when the
    // entry is set, before a command could run with it, and under another key than a full list.
    EXPECT_EQ(RaisedKey([&] { list.SetToReadRegister(0, 132, 8); }), ERR_SCAN_DICTIONARY_VALUE);
    EXPECT_EQ(list.GetNumberOfRacs(), 0u);
    // A bus driver reading a count past the list sees no entries there.
    std::vector<uint8_t> bytes(NUV_RacList::Length(), 0xFF);
    // The buffer is filled with 0xFF, so an entry taken from real bytes would show operation 255.
    // The 0 proves that nothing past the last entry was read.
    EXPECT_EQ(NUV_RacEntryAt(bytes, 770).operation, 0);
    // Ten bytes hold the header, entry 0 and half of entry 1. Entry 2 would start at byte 12, so
    // the shorter span bounds the access here, not the maximum entry count.
    EXPECT_EQ(NUV_RacEntryAt(std::span<const uint8_t>(bytes).first(10), 2).operation, 0);
}

// Records what the device forwards to its current state, so the test can tell which calls reached
// it and how often.
class CountingState : public NUV_DeviceState {
  public:
    using NUV_DeviceState::NUV_DeviceState;
    // The comma operator counts the call and then answers 1, which differs from the 0 the device
    // answers when no state starts anything.
    int Initiate() override { return ++initiated, 1; }
    void ValidateState(int errorState) override { validated.push_back(errorState); }
    void Cleanup() override { ++cleaned; }
    int initiated = 0;
    int cleaned = 0;
    std::vector<int> validated;
};

TEST(NuvDeviceStateList, StatesByIdAndTheirOperations) {
    NUV_Scanner device;
    NUV_DeviceStateList& list = device.GetDeviceStateList();
    // The list takes the unique_ptr, so a raw pointer is kept for reading the counters. It is not
    // used again once id 3 has been replaced at the end of the test.
    auto made = std::make_unique<CountingState>(&device, 3, "THREE", 500);
    CountingState* three = made.get();
    list.Add(std::move(made));
    list.Add(std::make_unique<NUV_DeviceState>(&device, 1, "ONE", -5));
    // Size covers the ids from 0 up to the highest one, here 3 + 1 = 4, while Count tells how many
    // states were added. Code that walks the ids has to expect gaps.
    EXPECT_EQ(list.Size(), 4u);
    EXPECT_EQ(list.Count(), 2u);
    // A gap, a negative id and an id past the end all answer null instead of raising an error.
    EXPECT_EQ(list.Find(2), nullptr);
    EXPECT_EQ(list.Find(-1), nullptr);
    EXPECT_EQ(list.Find(4), nullptr);
    EXPECT_EQ(list.Find(1)->GetTimeout(), 0); // a negative time-out is none
    EXPECT_EQ(list.Find(3)->GetName(), "THREE");
    three->SetProgressTag(1, "TAG");
    // Setting index 2 must leave tag 1 as it was. Reading a tag that was not set, or one at an
    // index as high as 7, answers an empty text.
    three->SetProgressTag(2, "ignored");
    EXPECT_EQ(three->GetProgressTag(0), "");
    EXPECT_EQ(three->GetProgressTag(1), "TAG");
    EXPECT_EQ(three->GetProgressTag(7), "");

    EXPECT_EQ(device.InitiateState(), 0); // state 0 is not in the list
    device.SetState(3, false);
    EXPECT_EQ(device.InitiateState(), 1);
    device.ValidateState(2);
    device.SetState(3, false); // staying: no clean-up
    EXPECT_EQ(three->cleaned, 0);
    // Leaving state 3 for state 1 runs the clean-up of state 3 once. Setting state 3 again just
    // before did not, because clean-up belongs to a change of state.
    device.SetState(1, false);
    EXPECT_EQ(three->initiated, 1);
    EXPECT_EQ(three->validated, std::vector<int>{2});
    EXPECT_EQ(three->cleaned, 1);
    EXPECT_EQ(device.InitiateState(), 0); // the framework's state starts nothing
    // Adding a state under an id already in use replaces the earlier one.
    list.Add(std::make_unique<NUV_DeviceState>(&device, 3, "NEW THREE", 1));
    EXPECT_EQ(list.Find(3)->GetName(), "NEW THREE");
}

// A bus driver of the test: commands complete when the test says so.
class ManualBus : public NUV_BusDriver {
  public:
    void Open(const std::string& id) override { opened = id; }
    std::string GetVendor() const override { return "V"; }
    std::string GetProduct() const override { return "P"; }
    std::string GetRevision() const override { return "R"; }
    // A refused command throws before it is marked pending. A synchronous one is answered on the
    // spot, and an asynchronous one returns without a result and stays pending until Finish or
    // CancelCommand.
    NUV_BusResult Execute(NUV_UsbCommand& command, bool synchronous) override {
        // The copy still points at the caller's bytes, so Finish later writes the read results
        // into the caller's list. That list must live until the command ends.
        last = command;
        if (refuse) NUV_ThrowError(ERR_SCAN_BUS_COMMAND);
        if (synchronous) return Answer(command);
        pending = true;
        return std::nullopt;
    }
    bool IsCommandPending() const override { return pending; }
    // Cancelling does not call Complete, so no completion comes from the driver for a cancelled
    // command.
    void CancelCommand() override {
        pending = false;
        ++cancels;
    }
    // Ends the pending command. The pending mark is cleared before Complete, so whoever handles
    // the completion finds the bus free. A result passed in is delivered as it is, without filling
    // in any reads.
    void Finish(NUV_BusResult result = std::nullopt) {
        pending = false;
        if (!result) result = Answer(last);
        Complete(result);
    }
    // Gives each read entry within the count the same value, then answers failWith. The reads are
    // filled in even when the command fails, so it is up to the USB device to keep them out of the
    // image.
    NUV_BusResult Answer(NUV_UsbCommand& command) {
        std::span<uint8_t> bytes(command.data, command.length);
        for (size_t i = 0; i < NUV_RacCount(bytes); ++i)
            if (NUV_RacEntryAt(bytes, i).operation == kNuvRacRead)
                NUV_RacSetResult(bytes, i, readValue);
        return failWith;
    }
    std::string opened;
    NUV_UsbCommand last;
    bool pending = false;
    int cancels = 0;
    uint8_t readValue = 0x42;
    NUV_BusResult failWith;
    bool refuse = false;
};

// Keeps a copy of each event for later checks. The 3 answered by ReportStateTimeout has to come
// back as the errorState of the event that reports the time-out.
class TimeoutDevice : public NUV_Scanner {
  public:
    int HandleDeviceEvent(const NUV_Event* event) override {
        events.push_back(*event);
        return 0;
    }
    int ReportStateTimeout() override {
        ++timeouts;
        return 3;
    }
    std::vector<NUV_Event> events;
    int timeouts = 0;
};

// Members are destroyed in reverse order, so the declaration order is part of the set-up: the USB
// device goes before its bus driver and its scanner, and the scanner goes before the queue it is
// attached to.
class NuvUsbDevice : public ::testing::Test {
  protected:
    void SetUp() override {
        NUV_SetClock(&clock_);
        device_.SetEventQueue(&queue_);
        list_.SetRegisterImage(image_);
        // One read of register 132 that lands at index 4, so in these tests image_[4] shows
        // whether a command's reads have landed.
        list_.SetToReadRegister(0, 132, 4);
        list_.SetNumberOfRacs(1);
    }
    // The clock in use is shared by the whole program, so the fake one is taken out before the
    // fixture destroys it.
    void TearDown() override { NUV_SetClock(nullptr); }
    platform::FakeClock clock_;
    NUV_EventQueue queue_;
    TimeoutDevice device_;
    ManualBus bus_; // outlives the USB device
    NUV_UsbDevice usb_{device_};
    std::array<uint8_t, 8> image_{};
    NUV_RacList list_;
};

TEST_F(NuvUsbDevice, WithoutABusDriverNothingRuns) {
    EXPECT_EQ(RaisedKey([&] { usb_.Connect("id"); }), ERR_SCAN_NO_BUS_DRIVER);
    EXPECT_EQ(RaisedKey([&] { usb_.ExecuteRacList(list_, false); }), ERR_SCAN_NO_BUS_DRIVER);
    // Queries answer neutral values without a driver, while the calls that need one raise an
    // error.
    EXPECT_EQ(usb_.GetProduct(), "");
    EXPECT_FALSE(usb_.IsCommandPending());
}

TEST_F(NuvUsbDevice, AnAsynchronousCommandLandsItsReadsAndPostsItsEnd) {
    usb_.SetBusDriver(&bus_);
    usb_.Connect("usb:7");
    EXPECT_EQ(bus_.opened, "usb:7");
    EXPECT_EQ(usb_.GetProduct(), "P");
    usb_.ExecuteRacList(list_, false);
    EXPECT_EQ(bus_.last.kind, kNuvUsbRegisterAccess);
    // The whole list is transferred, even though only one entry counts.
    EXPECT_EQ(bus_.last.length, 3084u);
    EXPECT_TRUE(usb_.IsCommandPending());
    // Only one command may be pending at a time. The refused call must not disturb the first
    // command, which still completes below.
    EXPECT_EQ(RaisedKey([&] { usb_.ExecuteRacList(list_, false); }), ERR_SCAN_BUS_BUSY);
    EXPECT_EQ(image_[4], 0);
    bus_.Finish();
    // The reads land while the driver completes the command, before the queue is pumped. By the
    // time the device handles the event, its image is up to date.
    EXPECT_EQ(image_[4], 0x42);
    queue_.Pump();
    ASSERT_EQ(device_.events.size(), 1u);
    EXPECT_EQ(device_.events[0].type, kNuvEventBusCompletion);
    EXPECT_FALSE(device_.events[0].busError.has_value());

    // A failed command lands nothing and carries its error; a warning lands its reads.
    image_[4] = 0;
    // failWith stays set, so the next two commands both end with this error; for the second it has
    // been turned into a warning.
    bus_.failWith = NUV_Error(ERR_SCAN_BUS_COMMAND);
    usb_.ExecuteRacList(list_, false);
    bus_.Finish();
    EXPECT_EQ(image_[4], 0);
    bus_.failWith->SetWarning();
    usb_.ExecuteRacList(list_, false);
    bus_.Finish();
    EXPECT_EQ(image_[4], 0x42);
    queue_.Pump();
    // Both events waited in the queue and arrive in the order in which their commands ended: index
    // 1 is the failure, index 2 the warning.
    ASSERT_EQ(device_.events.size(), 3u);
    EXPECT_FALSE(device_.events[1].busError->IsWarning());
    EXPECT_TRUE(device_.events[2].busError->IsWarning());
}

TEST_F(NuvUsbDevice, ACommandPendingPastItsTimeoutIsCancelledOnce) {
    usb_.SetBusDriver(&bus_);
    usb_.SetCommandTimeout(1000);
    // The time-out is handed on to the bus driver as well.
    EXPECT_EQ(bus_.GetCommandTimeout(), 1000);
    usb_.ExecuteRacList(list_, false);
    // Only the fake clock moves. At 999 ms the command is still in time; one more millisecond
    // reaches the limit of 1000.
    NUV_MilliSleep(999);
    queue_.Pump();
    EXPECT_EQ(device_.timeouts, 0);
    NUV_MilliSleep(1);
    queue_.Pump();
    EXPECT_EQ(bus_.cancels, 1);
    EXPECT_EQ(device_.timeouts, 1);
    ASSERT_EQ(device_.events.size(), 1u);
    // The device's answer from ReportStateTimeout travels in the event. The driver was cancelled
    // and reported nothing itself, so this is the only event.
    EXPECT_EQ(device_.events[0].errorState, 3);
    EXPECT_EQ(image_[4], 0);
    // The time-out is used up after firing once; a further 5000 ms bring no second report.
    NUV_MilliSleep(5000);
    queue_.Pump();
    EXPECT_EQ(device_.timeouts, 1);

    // Completed in time: the time-out never fires. Time-out 0: none.
    usb_.ExecuteRacList(list_, false);
    bus_.Finish();
    NUV_MilliSleep(5000);
    queue_.Pump();
    EXPECT_EQ(device_.timeouts, 1);
    usb_.SetCommandTimeout(0);
    usb_.ExecuteRacList(list_, false);
    // The command is pending, yet with time-out 0 no timer waits in the queue.
    EXPECT_FALSE(queue_.NextTimerDue().has_value());
}

TEST_F(NuvUsbDevice, ACommandTheDriverRefusesArmsNoTimeout) {
    usb_.SetBusDriver(&bus_);
    usb_.SetCommandTimeout(1000);
    bus_.refuse = true;
    EXPECT_EQ(RaisedKey([&] { usb_.ExecuteRacList(list_, false); }), ERR_SCAN_BUS_COMMAND);
    // A timer left behind here would later report a time-out for a command that never started.
    EXPECT_FALSE(queue_.NextTimerDue().has_value());
    EXPECT_FALSE(usb_.IsCommandPending());
}

TEST_F(NuvUsbDevice, TheMasterReceivesTheEndOfACommand) {
    struct Master : NUV_ScannerMaster {
        void ReportError(const std::string&, const NUV_Error&) override {}
        // The end is counted and then passed to the base class. After one command there is one end
        // at the master and one event at the device, so putting a master in between neither loses
        // nor doubles it.
        void EndOfAsyncCommand(NUV_InputDev* device, NUV_Event event) override {
            ++ends;
            NUV_ScannerMaster::EndOfAsyncCommand(device, std::move(event));
        }
        int ends = 0;
    } master;
    usb_.SetBusDriver(&bus_);
    usb_.SetEndOfAsyncHandler(&master);
    usb_.ExecuteRacList(list_, false);
    bus_.Finish();
    queue_.Pump();
    EXPECT_EQ(master.ends, 1);
    EXPECT_EQ(device_.events.size(), 1u);
}

TEST_F(NuvUsbDevice, ReplacingTheBusDriverCancelsItsCommand) {
    usb_.SetBusDriver(&bus_);
    usb_.SetCommandTimeout(100);
    usb_.ExecuteRacList(list_, false);
    ManualBus other;
    // Changing drivers has to undo three things: the old driver's command is cancelled, its
    // completion handler is removed and the time-out is disarmed. Otherwise the old driver could
    // still report to the USB device, or the timer could act on the new one.
    usb_.SetBusDriver(&other);
    EXPECT_EQ(bus_.cancels, 1);
    EXPECT_EQ(bus_.GetCompletionHandler(), nullptr);
    EXPECT_FALSE(queue_.NextTimerDue().has_value());
    // The image is still all zero, so ManualBus counts no register entries in it and leaves the
    // bytes alone. As the command is synchronous, its empty result comes straight back from
    // Execute.
    NUV_UsbCommand command{kNuvUsbBulkWrite, image_.data(), image_.size(), 0};
    EXPECT_FALSE(usb_.Execute(command, true).has_value());
    EXPECT_EQ(other.last.kind, kNuvUsbBulkWrite);
    // The USB device belongs to the fixture and outlives this local driver, so it would otherwise
    // keep a pointer to a destroyed object.
    usb_.SetBusDriver(nullptr); // before the local driver goes
    EXPECT_EQ(other.GetCompletionHandler(), nullptr);
}

// After the header, a line gives a path, a type, a number of values and the values. A name listed
// under Originals needs its own ScanArea and DynamicRange below that name, so adding an original
// means adding three pieces of text.
const char* kGoodCapabilities = "NUV_UValDict 1\n"
                                "OpticalResolution int 1 1200\n"
                                "Resolutions int 3 100 300 600\n"
                                "BitDepths int 2 8 48\n"
                                "Originals text 2 \"Reflective\" \"Transparent\"\n"
                                "Reflective/ScanArea int 4 0 0 8500 11700\n"
                                "Reflective/DynamicRange int 2 0 3200\n"
                                "Transparent/ScanArea int 4 3000 500 2500 9000\n"
                                "Transparent/DynamicRange int 2 100 3600\n";

TEST(NuvCapabilities, ReadsEveryValue) {
    NUV_UValDict dict;
    dict.ReadText(kGoodCapabilities);
    NUV_Capabilities caps = NUV_ReadCapabilities(dict);
    EXPECT_EQ(caps.opticalResolution, 1200);
    EXPECT_EQ(caps.resolutions, (std::vector<int>{100, 300, 600}));
    EXPECT_EQ(caps.bitDepths, (std::vector<int>{8, 48}));
    ASSERT_EQ(caps.originals.size(), 2u);
    const NUV_Original* film = caps.FindOriginal("Transparent");
    ASSERT_NE(film, nullptr);
    EXPECT_EQ(film->scanArea, (std::array<int, 4>{3000, 500, 2500, 9000}));
    EXPECT_EQ(film->minDensity, 100);
    EXPECT_EQ(film->maxDensity, 3600);
    EXPECT_EQ(caps.FindOriginal("Negative"), nullptr);
}

// A case changes one piece of a text known to be good, so the expected error can only come from
// that change.
TEST(NuvCapabilities, RefusesWhatIsMissingOrOutOfItsLimits) {
    struct Case {
        const char* from; // replaced in the good text
        const char* to;
        const char* key;
    };
    // A missing entry has its own key; a wrong type, number of values or value shares another.
    // Resolutions must strictly rise, so 100 600 300 and 300 300 both fail. Names must be unique
    // and hold no slash, which separates the parts of a path. A scan area fails on a third value
    // of 0 or a first value of -1 or 99999, and a density range when reversed or reaching 6001.
    const Case cases[] = {
        {"OpticalResolution int 1 1200\n", "", ERR_SCAN_PARAM_MISSING},
        {"OpticalResolution int 1 1200", "OpticalResolution int 1 0", ERR_SCAN_VALUE_INVALID},
        {"OpticalResolution int 1 1200", "OpticalResolution text 1 \"1200\"",
         ERR_SCAN_VALUE_INVALID},
        {"Resolutions int 3 100 300 600", "Resolutions int 3 100 600 300", ERR_SCAN_VALUE_INVALID},
        {"Resolutions int 3 100 300 600", "Resolutions int 2 300 300", ERR_SCAN_VALUE_INVALID},
        {"Resolutions int 3 100 300 600", "Resolutions int 0", ERR_SCAN_VALUE_INVALID},
        {"BitDepths int 2 8 48", "BitDepths int 2 8 12", ERR_SCAN_VALUE_INVALID},
        {"Originals text 2 \"Reflective\" \"Transparent\"",
         "Originals text 2 \"Reflective\" \"Reflective\"", ERR_SCAN_VALUE_INVALID},
        {"Originals text 2 \"Reflective\" \"Transparent\"", "Originals text 1 \"a/b\"",
         ERR_SCAN_VALUE_INVALID},
        {"Originals text 2 \"Reflective\" \"Transparent\"", "Originals int 1 1",
         ERR_SCAN_VALUE_INVALID},
        {"Reflective/ScanArea int 4 0 0 8500 11700", "Reflective/ScanArea int 4 0 0 0 11700",
         ERR_SCAN_VALUE_INVALID},
        {"Reflective/ScanArea int 4 0 0 8500 11700", "Reflective/ScanArea int 4 -1 0 8500 11700",
         ERR_SCAN_VALUE_INVALID},
        {"Reflective/ScanArea int 4 0 0 8500 11700", "Reflective/ScanArea int 4 99999 0 2 11700",
         ERR_SCAN_VALUE_INVALID},
        {"Reflective/ScanArea int 4 0 0 8500 11700", "Reflective/ScanArea int 3 0 0 8500",
         ERR_SCAN_VALUE_INVALID},
        {"Transparent/DynamicRange int 2 100 3600\n", "", ERR_SCAN_PARAM_MISSING},
        {"Transparent/DynamicRange int 2 100 3600", "Transparent/DynamicRange int 2 3600 100",
         ERR_SCAN_VALUE_INVALID},
        {"Transparent/DynamicRange int 2 100 3600", "Transparent/DynamicRange int 2 0 6001",
         ERR_SCAN_VALUE_INVALID},
    };
    for (const Case& c : cases) {
        std::string text = kGoodCapabilities;
        size_t at = text.find(c.from);
        // Stops when the good text no longer contains the piece to replace; replacing at npos
        // would throw instead of naming the case.
        ASSERT_NE(at, std::string::npos) << c.from;
        text.replace(at, std::string(c.from).size(), c.to);
        NUV_UValDict dict;
        dict.ReadText(text);
        EXPECT_EQ(RaisedKey([&] { NUV_ReadCapabilities(dict); }), c.key) << c.to;
    }
}

TEST(NuvCapabilities, InitializeOptionsReadsThenSetsDefaults) {
    NUV_Scanner device;
    // With true the call sets the defaults from capabilities read earlier, so it fails before a
    // read; with false it reads the file. Both answer 1 for success and 0 for failure, and an
    // unreadable file raises nothing.
    EXPECT_EQ(device.InitializeOptions("", true), 0); // nothing read yet
    EXPECT_EQ(device.InitializeOptions("/nonexistent/caps.txt", false), 0);
    std::string file = ::testing::TempDir() + "nuv_caps_test.txt";
    NUV_UValDict dict;
    dict.ReadText(kGoodCapabilities);
    dict.WriteTextFile(file);
    EXPECT_EQ(device.InitializeOptions(file, false), 1);
    EXPECT_EQ(device.InitializeOptions(file, true), 1);
    // 1200 is not listed, so the highest listed resolution.
    EXPECT_EQ(device.GetOptions().resolution, 600);
    // From depths 8 and 48 the default is the higher one, and the original is the one listed
    // first.
    EXPECT_EQ(device.GetOptions().bitDepth, 48);
    EXPECT_EQ(device.GetOptions().original, "Reflective");
    std::remove(file.c_str());
}

TEST(NuvEventQueueCallbacks, RunWhenDueInOrderWithTimers) {
    platform::FakeClock clock;
    NUV_SetClock(&clock);
    NUV_EventQueue queue;
    std::vector<int> order;
    // The callbacks are added out of order on purpose: with 5 removed, the next due time is 10,
    // although the callback for 20 was added first.
    queue.AddCallback(20, [&] { order.push_back(20); });
    int dropped = queue.AddCallback(5, [&] { order.push_back(5); });
    queue.AddCallback(10, [&] { order.push_back(10); });
    EXPECT_TRUE(queue.RemoveTimer(dropped));
    EXPECT_EQ(queue.NextTimerDue(), 10);
    NUV_MilliSleep(30);
    // After 30 ms both remaining callbacks are due. They run by due time, not in the order they
    // were added.
    EXPECT_EQ(queue.Pump(), 2u);
    EXPECT_EQ(order, (std::vector<int>{10, 20}));
    // A call that fell due together with the one removing it never runs.
    int second = -1;
    // The id of the second callback is only known after this one has been added, so it is captured
    // by reference and filled in below.
    queue.AddCallback(5, [&] {
        order.push_back(1);
        queue.RemoveTimer(second);
    });
    second = queue.AddCallback(5, [&] { order.push_back(2); });
    NUV_MilliSleep(5);
    // Both callbacks are due at the same moment, and the first removes the second. Pump must
    // notice this while it runs and count a single call.
    EXPECT_EQ(queue.Pump(), 1u);
    EXPECT_EQ(order, (std::vector<int>{10, 20, 1}));
    NUV_SetClock(nullptr);
}

} // namespace
