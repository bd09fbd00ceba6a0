// The device-state machine driven by events on the simulated scanner, with a test job in
// place of the jobs' transition tables.
#include <gtest/gtest.h>

#include <array>
#include <map>
#include <sstream>
#include <utility>

#include "nuvdrom/drom_messages.h"
#include "platform/scanner_framework/nuvbase/nuv_keys.h"
#include "platform/scanner_framework/nuvbase/nuv_tracer.h"
#include "tests/nuvdrom/drom_test_support.h"

namespace {

// Columns of a test job's row: the next state when the state passed, after an error was
// reported (modifier 2: the orderly stop), after a failure (modifier 4).
struct JobRow {
    int next, onError, onFailure;
};

// A device whose scan and initialization jobs follow a table, recording what it was asked.
class TestJobScanner : public NUV_DromScanner {
  public:
    int NextScanJobState(int state) override { return Next(state); }
    int NextInitializationState(int state) override { return Next(state); }
    void SetState(int state, bool nextPass) override {
        entered.push_back(state);
        NUV_DromScanner::SetState(state, nextPass);
    }
    int InitiateReadButtonStatus() override {
        if (refuseInitiate > 0) {
            --refuseInitiate;
            return 0;
        }
        return NUV_DromScanner::InitiateReadButtonStatus();
    }

    std::map<int, JobRow> job;
    std::vector<std::pair<int, int>> asked; // state, modifier
    std::vector<int> passCounts;            // the iteration count whenever state 0 was asked
    std::vector<int> entered;
    int refuseInitiate = 0;

  private:
    int Next(int state) {
        int modifier = GetTransitionModifier();
        asked.emplace_back(state, modifier);
        if (state == 0) passCounts.push_back(GetIterationCount());
        auto row = job.find(state);
        if (row == job.end()) return 0;
        if (modifier == kNuvModifierFailure || modifier == kNuvModifierAbort)
            return row->second.onFailure;
        return modifier == kNuvModifierErrorReported ? row->second.onError : row->second.next;
    }
};

// Select, read the registers, wait for the warm-up; an orderly stop waits for the button
// state (47) before ending, a failure ends at once.
const std::map<int, JobRow> kWarmupJob = {
    {0, {1, 0, 0}}, {1, {2, 47, 0}}, {2, {4, 47, 0}}, {4, {0, 47, 0}}, {47, {0, 0, 0}}};

class DromStateMachine : public ::testing::Test {
  protected:
    void SetUp() override {
        rig_.scanner->Connect("usb:1");
        rig_.scanner->job = kWarmupJob;
        rig_.scanner->SetAction(kNuvActionScan);
        rig_.scanner->SetIterationCount(0); // one pass
        rig_.simulator.ClearAccesses();
        channel_ = NUV_Tracer::FindOrCreate(tr_scan_name);
        channel_->SetStream(&trace_);
        channel_->SetFlags(0x11);
    }
    void TearDown() override { channel_->SetStream(nullptr); }

    TestJobScanner& Scanner() { return *rig_.scanner; }
    // Starts the job and delivers the start only (no time passes).
    void Start() {
        rig_.Post(kNuvEventStart);
        rig_.queue.Pump();
    }
    std::vector<int> Entered() const { return rig_.scanner->entered; }

    dromtest::Rig<TestJobScanner> rig_;
    std::ostringstream trace_;
    NUV_Tracer* channel_ = nullptr;
};

TEST_F(DromStateMachine, AJobRunsItsStatesAndEndsIdle) {
    rig_.simulator.SetRegister(32, 0x77);
    rig_.scanner->entered.clear();
    int64_t start = NUV_CurrentTime();
    rig_.Post(kNuvEventStart);
    rig_.RunUntilIdle();
    EXPECT_EQ(Entered(), (std::vector<int>{1, 2, 4, 0}));
    EXPECT_EQ(Scanner().GetState(), 0);
    EXPECT_TRUE(rig_.master.errors.empty());
    // The read registers landed in the image on completion; the warm-up waited 15 s.
    EXPECT_EQ(Scanner().RegisterImage()[32], 0x77);
    EXPECT_EQ(Scanner().RegisterImage()[3] & 0x08, 0x08);
    EXPECT_GE(NUV_CurrentTime() - start, 15000);
    EXPECT_FALSE(Scanner().IsCommandPending());
}

TEST_F(DromStateMachine, ReadsLandOnlyWhenTheCommandCompletes) {
    rig_.simulator.SetRegister(36, 0x5A);
    Start();           // SELECT SCANNER under way
    rig_.queue.Pump(); // nothing due yet
    EXPECT_EQ(Scanner().GetState(), 1);
    EXPECT_TRUE(Scanner().IsCommandPending());
    NUV_MilliSleep(rig_.simulator.LastCommandDuration());
    rig_.queue.Pump(); // the select completes; READ REGISTERS starts
    EXPECT_EQ(Scanner().GetState(), 2);
    EXPECT_EQ(Scanner().RegisterImage()[36], 0); // cleared, not yet read
    NUV_MilliSleep(rig_.simulator.LastCommandDuration());
    rig_.queue.Pump();
    EXPECT_EQ(Scanner().GetState(), 4);
    EXPECT_EQ(Scanner().RegisterImage()[36], 0x5A);
}

TEST_F(DromStateMachine, StartOutsideIdleIsIgnoredWithItsTrace) {
    Start();
    ASSERT_EQ(Scanner().GetState(), 1);
    size_t before = Scanner().entered.size();
    rig_.Post(kNuvEventStart);
    rig_.queue.Pump();
    EXPECT_EQ(Scanner().GetState(), 1);
    EXPECT_EQ(Scanner().GetPhase(), 1);
    EXPECT_EQ(Scanner().entered.size(), before);
    EXPECT_NE(
        trace_.str().find("Simulated flatbed invalid state for DEVICE_START, command ignored\n"),
        std::string::npos);
    rig_.RunUntilIdle();
    EXPECT_EQ(Scanner().GetState(), 0);
}

TEST_F(DromStateMachine, AnotherTimersEventIsNotHandled) {
    Start();
    NUV_MilliSleep(100);
    rig_.queue.Pump();
    NUV_MilliSleep(100);
    rig_.queue.Pump();
    ASSERT_EQ(Scanner().GetState(), 4);
    ASSERT_GE(Scanner().GetTimerId(), 0);
    NUV_Event other;
    other.type = kNuvEventTimer;
    other.timerId = Scanner().GetTimerId() + 1000;
    EXPECT_EQ(Scanner().HandleDeviceEvent(&other), -1);
    EXPECT_EQ(Scanner().GetState(), 4);
    EXPECT_EQ(Scanner().GetPhase(), 1);
    NUV_Event unknown;
    unknown.type = NUV_EventType("Xyzw");
    EXPECT_EQ(Scanner().HandleDeviceEvent(&unknown), -1);
    EXPECT_EQ(Scanner().HandleDeviceEvent(nullptr), -1);
    rig_.RunUntilIdle();
    EXPECT_EQ(Entered().back(), 0);
}

TEST_F(DromStateMachine, StopWhileACommandIsPendingWaitsForItsCompletion) {
    Start();
    ASSERT_TRUE(Scanner().IsCommandPending());
    rig_.Post(kNuvEventStop);
    rig_.queue.Pump();
    EXPECT_EQ(Scanner().GetTransitionModifier(), kNuvModifierErrorReported);
    EXPECT_EQ(Scanner().GetState(), 1);
    EXPECT_EQ(Scanner().GetPhase(), 1);
    EXPECT_TRUE(Scanner().asked.size() == 1); // only the start's
    rig_.RunUntilIdle();
    // The completion stepped through the stop's transition: 1 -> 47 -> 0.
    ASSERT_GE(Scanner().asked.size(), 2u);
    EXPECT_EQ(Scanner().asked[1], std::make_pair(1, int(kNuvModifierErrorReported)));
    EXPECT_EQ(Entered(), (std::vector<int>{1, 47, 0}));
}

TEST_F(DromStateMachine, StopDuringATimerStepsAtOnce) {
    Start();
    rig_.RunUntilIdle(1000); // select and read complete; the warm-up timer runs
    ASSERT_EQ(Scanner().GetState(), 4);
    rig_.Post(kNuvEventStop);
    rig_.queue.Pump();
    EXPECT_EQ(Scanner().GetState(), 47);
    EXPECT_EQ(Scanner().asked.back(), std::make_pair(4, int(kNuvModifierErrorReported)));
    rig_.RunUntilIdle();
    EXPECT_EQ(Scanner().GetState(), 0);
}

TEST_F(DromStateMachine, AnInitiateThatStartsNothingIsRetriedOnTheNextEvent) {
    Scanner().job = {{0, {45, 0, 0}}, {45, {0, 0, 0}}};
    Scanner().refuseInitiate = 1;
    Start();
    EXPECT_EQ(Scanner().GetState(), 45);
    EXPECT_EQ(Scanner().GetPhase(), 0);
    EXPECT_NE(trace_.str().find(
                  "Simulated flatbed WARNING: no asynchronous action initiated, no device state "
                  "change\n"),
              std::string::npos);
    EXPECT_TRUE(rig_.simulator.Accesses().empty());
    rig_.Post(kNuvEventTrigger);
    rig_.queue.Pump();
    EXPECT_EQ(Scanner().GetState(), 45);
    EXPECT_EQ(Scanner().GetPhase(), 1);
    rig_.RunUntilIdle();
    EXPECT_EQ(rig_.simulator.Accesses(), (std::vector<dromsim::RegisterAccess>{{false, 46, 0}}));
    EXPECT_EQ(Scanner().GetState(), 0);
}

TEST_F(DromStateMachine, AnAbortStepsAtOnceAndAnUnknownRequestIsIgnored) {
    Start();
    ASSERT_EQ(Scanner().GetState(), 1);
    Scanner().StepStateMachine(7, nullptr);
    EXPECT_EQ(Scanner().GetState(), 1);
    EXPECT_NE(trace_.str().find("Simulated flatbed invalid modifier, command ignored\n"),
              std::string::npos);
    Scanner().StepStateMachine(3, nullptr); // the framework's abort, command still pending
    EXPECT_EQ(Scanner().asked.back(), std::make_pair(1, int(kNuvModifierAbort)));
    EXPECT_EQ(Scanner().GetState(), 0);
    rig_.RunUntilIdle(); // the late completion starts nothing
    EXPECT_EQ(Entered(), (std::vector<int>{1, 0}));
    EXPECT_TRUE(rig_.master.errors.empty());
}

TEST_F(DromStateMachine, AWarningCompletionIsReportedAndTheJobGoesOn) {
    rig_.simulator.FailCommand(2, true); // READ REGISTERS
    rig_.Post(kNuvEventStart);
    rig_.RunUntilIdle();
    ASSERT_EQ(rig_.master.errors.size(), 1u);
    EXPECT_TRUE(rig_.master.errors[0].IsWarning());
    EXPECT_EQ(rig_.master.texts[0], "warning: ERR_SCAN_BUS_COMMAND <<reason>>=injected warning");
    EXPECT_EQ(Entered(), (std::vector<int>{1, 2, 4, 0}));
    EXPECT_EQ(Scanner().asked[2], std::make_pair(2, int(kNuvModifierNone)));
}

TEST_F(DromStateMachine, AnErrorCompletionLeavesThroughTheFailureTransition) {
    rig_.simulator.FailCommand(2, false);
    rig_.Post(kNuvEventStart);
    rig_.RunUntilIdle();
    ASSERT_EQ(rig_.master.errors.size(), 1u);
    EXPECT_FALSE(rig_.master.errors[0].IsWarning());
    EXPECT_EQ(rig_.master.errors[0].Key(), ERR_SCAN_BUS_COMMAND);
    EXPECT_EQ(Scanner().asked.back(), std::make_pair(2, int(kNuvModifierFailure)));
    EXPECT_EQ(Entered(), (std::vector<int>{1, 2, 0}));
    EXPECT_EQ(Scanner().DeviceError().Key(), ERR_SCAN_BUS_COMMAND);
}

TEST_F(DromStateMachine, AStalledCommandTimesOutOnceNamingItsState) {
    rig_.config.Set("READ_REGISTERS_TIMEOUT", 2500);
    rig_.scanner->Connect("usb:1"); // takes the time-out
    rig_.simulator.StallCommand(2);
    rig_.Post(kNuvEventStart);
    rig_.queue.Pump();
    NUV_MilliSleep(rig_.simulator.LastCommandDuration());
    rig_.queue.Pump();
    ASSERT_EQ(Scanner().GetState(), 2);
    int64_t entered = NUV_CurrentTime();
    rig_.RunUntilIdle();
    EXPECT_EQ(NUV_CurrentTime() - entered, 2500);
    EXPECT_EQ(rig_.simulator.Cancelled(), 1);
    ASSERT_EQ(rig_.master.errors.size(), 1u);
    const NUV_Error& error = rig_.master.errors[0];
    EXPECT_EQ(error.Key(), ERR_SCAN_TIMEOUT);
    EXPECT_FALSE(error.IsWarning());
    EXPECT_EQ(rig_.master.texts[0], "ERR_SCAN_TIMEOUT <<state>>=READ REGISTERS");
    EXPECT_EQ(Scanner().asked.back(), std::make_pair(2, int(kNuvModifierFailure)));
    EXPECT_EQ(Entered(), (std::vector<int>{1, 2, 0}));
    EXPECT_FALSE(Scanner().IsCommandPending());
}

TEST_F(DromStateMachine, TimerStatesAreNotTimedOut) {
    // The initialization's first warm-up waits 40 s, far past the state's 15 s; the last
    // pass (count 0) waits the state's own 15 s.
    Scanner().SetAction(kNuvActionInitialization);
    Scanner().SetIterationCount(1);
    rig_.Post(kNuvEventStart);
    int64_t start = NUV_CurrentTime();
    rig_.RunUntilIdle();
    EXPECT_TRUE(rig_.master.errors.empty());
    EXPECT_EQ(Entered(), (std::vector<int>{1, 2, 4, 1, 2, 4, 0}));
    EXPECT_GE(NUV_CurrentTime() - start, 55000);
    EXPECT_LT(NUV_CurrentTime() - start, 55200);
}

TEST_F(DromStateMachine, PassesRunWithLoweredCounts) {
    Scanner().job = {{0, {1, 0, 0}}, {1, {0, 0, 0}}};
    Scanner().SetIterationCount(3);
    int selections = rig_.simulator.Selections();
    rig_.Post(kNuvEventStart);
    rig_.RunUntilIdle();
    EXPECT_EQ(rig_.simulator.Selections() - selections, 4);
    EXPECT_EQ(Entered(), (std::vector<int>{1, 1, 1, 1, 0}));
    // Count 3 runs four passes (3, 2, 1, 0): asked at the start and at the end of the first
    // three; the last pass ends idle.
    EXPECT_EQ(Scanner().passCounts, (std::vector<int>{3, 3, 2, 1}));
    EXPECT_EQ(Scanner().GetIterationCount(), 0);
    EXPECT_TRUE(Scanner().FinalIteration());
    EXPECT_EQ(Scanner().GetState(), 0);
}

TEST_F(DromStateMachine, ADisconnectMidJobEndsInIdle) {
    Start();
    ASSERT_TRUE(Scanner().IsCommandPending());
    rig_.simulator.Disconnect();
    rig_.RunUntilIdle();
    EXPECT_EQ(Scanner().GetState(), 0);
    ASSERT_EQ(rig_.master.errors.size(), 1u);
    EXPECT_EQ(rig_.master.errors[0].Key(), ERR_SCAN_DEVICE_DISCONNECTED);
    EXPECT_EQ(Entered(), (std::vector<int>{1, 0}));
    // A later job fails at its first command and ends idle again.
    rig_.Post(kNuvEventStart);
    rig_.RunUntilIdle();
    EXPECT_EQ(Scanner().GetState(), 0);
    EXPECT_EQ(rig_.master.errors.size(), 2u);
}

TEST_F(DromStateMachine, BlackShadingStartProgramsATwelveBitReadWithTheLampOff) {
    Scanner().job = {{0, {17, 0, 0}}, {17, {47, 0, 47}}, {47, {0, 0, 0}}};
    rig_.Post(kNuvEventStart);
    rig_.RunUntilIdle();
    EXPECT_TRUE(rig_.master.errors.empty());
    EXPECT_EQ(Entered(), (std::vector<int>{17, 47, 0}));
    EXPECT_TRUE(rig_.simulator.IsReading());
    EXPECT_NE(rig_.simulator.Register(1) & 0x04, 0); // 12-bit samples
    EXPECT_FALSE(rig_.simulator.LampOn());
}

TEST(DromStateMachineCalibration, AScanJobOnAnUncalibratedScannerShadesBeforeItScans) {
    dromtest::Rig<> rig;
    rig.scanner->Connect("usb:1");
    rig.Post(kNuvEventStart);
    rig.RunUntilIdle();
    EXPECT_EQ(rig.scanner->GetState(), 0);
    // The plain simulator has no lit white strip and no black was measured: the white read
    // happened and its shading is refused as a lamp failure.
    EXPECT_EQ(rig.simulator.ReadsStarted(), 1);
    ASSERT_FALSE(rig.master.errors.empty());
    EXPECT_EQ(rig.master.errors[0].Key(), ERR_DROM_LAMP_FAILURE);
}

} // namespace
