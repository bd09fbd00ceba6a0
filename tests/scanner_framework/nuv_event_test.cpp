// The device base's values and the host-pumped event queue with triggers and timers on the
// fake clock.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "platform/scanner_framework/nuvbase/nuv_config.h"
#include "platform/scanner_framework/nuvbase/nuv_time.h"
#include "platform/scanner_framework/nuvscan/nuv_event.h"
#include "platform/scanner_framework/nuvscan/nuv_scanner.h"

namespace {

// Keeps the events it receives and, while retrigger is above zero, posts a new trigger from inside
// the handler. This lets a test grow the queue while Pump is working on it. Counting down first
// ends the chain.
class RecordingDevice : public NUV_Scanner {
  public:
    int HandleDeviceEvent(const NUV_Event* event) override {
        events.push_back(*event);
        if (event->type == kNuvEventTrigger && retrigger > 0) {
            --retrigger;
            QueueTriggerEvent();
        }
        return 0;
    }
    std::vector<NUV_Event> events;
    int retrigger = 0;
};

// The device is declared after the queue, so it is destroyed first, while the queue its events are
// in still exists.
class NuvEventQueue : public ::testing::Test {
  protected:
    void SetUp() override {
        NUV_SetClock(&clock_);
        device_.SetEventQueue(&queue_);
    }
    void TearDown() override { NUV_SetClock(nullptr); }
    platform::FakeClock clock_;
    NUV_EventQueue queue_;
    RecordingDevice device_;
};

TEST_F(NuvEventQueue, TriggersAreDeliveredInOrderWithWhatTheyPost) {
    device_.retrigger = 2;
    NUV_Event start;
    start.type = kNuvEventStart;
    queue_.Post(&device_, start);
    device_.QueueTriggerEvent();
    // One start event, one trigger and the two that the handler posts make four. Pump also
    // delivers what is posted while it runs.
    EXPECT_EQ(queue_.Pump(), 4u);
    ASSERT_EQ(device_.events.size(), 4u);
    EXPECT_EQ(device_.events[0].type, NUV_EventType("Strt"));
    for (size_t i = 1; i < 4; ++i)
        EXPECT_EQ(device_.events[i].type, NUV_EventType("Trig"));
    EXPECT_EQ(queue_.Pump(), 0u);
}

TEST_F(NuvEventQueue, TimersFireOnlyWhenTheFakeClockReachesThem) {
    device_.RegisterTimer(500);
    int first = device_.GetTimerId();
    EXPECT_GE(first, 0);
    EXPECT_EQ(queue_.Pump(), 0u);
    NUV_MilliSleep(499);
    // At 499 ms the timer of 500 ms is not yet due; the next millisecond makes it due.
    EXPECT_EQ(queue_.Pump(), 0u);
    NUV_MilliSleep(1);
    EXPECT_EQ(queue_.Pump(), 1u);
    ASSERT_EQ(device_.events.size(), 1u);
    EXPECT_EQ(device_.events[0].type, kNuvEventTimer);
    EXPECT_EQ(device_.events[0].timerId, first);

    device_.RegisterTimer(100);
    // A device has one timer. The second registration drops the one for 100 ms, so the next due
    // time is 200 ms from now.
    device_.RegisterTimer(200); // replaces the first
    EXPECT_NE(device_.GetTimerId(), first);
    EXPECT_EQ(queue_.NextTimerDue(), NUV_CurrentTime() + 200);
    device_.UnRegisterTimer();
    EXPECT_EQ(device_.GetTimerId(), -1);
    NUV_MilliSleep(1000);
    EXPECT_EQ(queue_.Pump(), 0u);
    EXPECT_FALSE(queue_.NextTimerDue().has_value());
}

TEST_F(NuvEventQueue, ADeviceThatGoesAwayTakesItsEventsAlong) {
    auto other = std::make_unique<RecordingDevice>();
    other->SetEventQueue(&queue_);
    other->QueueTriggerEvent();
    // A timer of 0 ms is due at once, so the device leaves both a posted trigger and a due timer
    // behind. Either would make Pump call a destroyed object if it stayed in the queue.
    other->RegisterTimer(0);
    device_.QueueTriggerEvent();
    other.reset();
    EXPECT_EQ(queue_.Pump(), 1u);
    EXPECT_EQ(device_.events.size(), 1u);
}

TEST_F(NuvEventQueue, PumpStopsAtItsLimit) {
    device_.retrigger = 100;
    device_.QueueTriggerEvent();
    // The chain would run to 101 events. Pump stops after ten and leaves the next trigger posted
    // for a later call.
    EXPECT_EQ(queue_.Pump(10), 10u);
    EXPECT_TRUE(queue_.HasPostedEvents());
}

TEST(NuvInputDev, StateValuesAndPasses) {
    NUV_Scanner device;
    EXPECT_EQ(device.GetState(), 0);
    EXPECT_EQ(device.GetTimerId(), -1);
    // The count goes down by one with each SetState whose second argument is true: 3, 2, 1, 0.
    // Only 0 makes the pass final.
    device.SetIterationCount(3);
    EXPECT_FALSE(device.FinalIteration());
    device.SetPhase(1);
    // Entering another state puts phase and step count back to 0.
    device.SetState(5, false);
    EXPECT_EQ(device.GetState(), 5);
    EXPECT_EQ(device.GetPhase(), 0);
    EXPECT_EQ(device.GetStepCount(), 0);
    // Setting the current state again counts as a step, so two repeats give 2.
    device.SetState(5, false);
    device.SetState(5, false);
    EXPECT_EQ(device.GetStepCount(), 2);
    device.SetState(6, true);
    EXPECT_EQ(device.GetStepCount(), 0);
    EXPECT_EQ(device.GetIterationCount(), 2);
    device.SetState(1, true);
    EXPECT_FALSE(device.FinalIteration()); // count 1: one pass more
    device.SetState(1, true);
    EXPECT_EQ(device.GetIterationCount(), 0);
    EXPECT_TRUE(device.FinalIteration());
    // Without a queue triggers and timers post nothing.
    device.QueueTriggerEvent();
    // Without a queue no timer is made, and the id stays at -1.
    device.RegisterTimer(10);
    EXPECT_EQ(device.GetTimerId(), -1);
    EXPECT_STREQ(device.GetRuntimeClass()->className, "NUV_Scanner");
    EXPECT_TRUE(device.IsKindOf("NUV_Object"));
    EXPECT_FALSE(device.IsKindOf("NUV_DromScanner"));
}

TEST(NuvScanner, DeviceConfigurationReadsTheGroupsKeys) {
    class GroupDevice : public NUV_Scanner {
      public:
        std::string GetConfigurationGroup() const override { return "GROUP"; }
    };
    NUV_UValDict config;
    // The device looks up its group, a slash and the key. A scanner without this group does not
    // find the value and answers the default it was given.
    config.DefineUVal("GROUP/EXPOSURE_SETTING", kNuvUValInteger, 1);
    config.SetValue("GROUP/EXPOSURE_SETTING", 9000);
    NUV_ConfigSet(config);
    GroupDevice device;
    EXPECT_EQ(device.GetDeviceConfiguration("EXPOSURE_SETTING", 5520), 9000);
    EXPECT_EQ(device.GetDeviceConfiguration("OTHER", 7), 7);
    EXPECT_EQ(NUV_Scanner().GetDeviceConfiguration("EXPOSURE_SETTING", 5520), 5520);
    // The configuration is shared by the program, so it is emptied for the tests that follow.
    NUV_ConfigSet(NUV_UValDict());
}

} // namespace
