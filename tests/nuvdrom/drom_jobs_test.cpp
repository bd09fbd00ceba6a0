// The jobs: every row of the three transition tables, the aborts, the action parameters, the
// wait-for-command job end to end and the carriage tests of the scan job.
#include <gtest/gtest.h>

#include <sstream>

#include "nuvdrom/drom_messages.h"
#include "platform/scanner_framework/nuvbase/nuv_keys.h"
#include "platform/scanner_framework/nuvbase/nuv_tracer.h"
#include "tests/nuvdrom/drom_scan_support.h"

namespace {

// The conditions a transition looks at, set by the test.
struct Conditions {
    // The defaults describe an ordinary moment: the carriage away, lines still to read, a buffer
    // at hand, and a command job that waits. A table row changes just what its transition depends
    // on.
    bool home = false, unblockDue = false, allLinesRead = false, hasBuffer = true,
         needsData = false, pressed = false, calibrationDue = false, quick = false, lamp = false;
    int bytesRemaining = 0, iteration = 0, reset = 0, wait = 1;
};

// Answers the questions a transition asks from the conditions above, so a single step can be tried
// without moving a carriage or reading data. The decision itself is still made by the driver's own
// NextState.
class JobProbe : public NUV_DromScanner {
  public:
    bool IsCarriageHome() const override { return c.home; }
    bool IsUnblockDue() const override { return c.unblockDue; }
    bool AllLinesRead() override { return c.allLinesRead; }
    bool DecompressorHasBuffer() const override { return c.hasBuffer; }
    bool DecompressorNeedsData() const override { return c.needsData; }
    int GetBytesRemaining() override { return c.bytesRemaining; }
    bool ButtonPressed() override { return c.pressed; }
    bool IsCalibrationEnabled() const override { return true; }
    bool IsCalibrationDue() override { return c.calibrationDue; }
    bool IsQuickCalibration() const override { return c.quick; }
    // Counts without calling the base class, as there is no read in progress to be aborted.
    void AbortRead() override { ++aborts; }
    // Asks for the successor of one state under one modifier. The state is passed in and not
    // entered, so the rows do not depend on each other's order.
    int Next(int action, int state, int modifier) {
        SetAction(action);
        SetIterationCount(c.iteration);
        SetTransitionModifier(modifier);
        // The lowest bit of register 3 tells whether the lamp is on. With it set, a scan in state
        // 2 goes straight to 6 and leaves out the warm-up states 3 to 5.
        Registers()[3] = c.lamp ? 1 : 0;
        NUV_UValDict parameters;
        // The reset and wait flags are set through the action parameters, so this job needs a
        // dictionary. An abort or a plain step of the other two jobs does not.
        if (action == kNuvActionWaitForCommand) {
            parameters.DefineUVal("Action", kNuvUValText, 1);
            parameters.SetValue("Action", "ACTION-WAIT-FOR-COMMAND");
            parameters.DefineUVal("Reset", kNuvUValInteger, 1);
            parameters.SetValue("Reset", c.reset);
            parameters.DefineUVal("Wait", kNuvUValInteger, 1);
            parameters.SetValue("Wait", c.wait);
            ReadActionParameters(parameters);
            // Set again because reading action parameters may change the count, as it does for an
            // initialization; the row's own value has to hold.
            SetIterationCount(c.iteration);
        }
        return NextState(state);
    }
    Conditions c;
    int aborts = 0;
};

// One state under one set of conditions, with the successor expected for each of the three
// modifiers.
struct TransitionRow {
    int action, state;
    Conditions c;
    int next;      // modifier 0
    int onWarning; // modifier 2
    int onFailure; // modifier 4
};

Conditions Home() {
    Conditions c;
    c.home = true;
    return c;
}
// The carriage is still away here, which is the case in which a due unblock run matters.
Conditions Due() {
    Conditions c;
    c.unblockDue = true;
    return c;
}
Conditions Done() {
    Conditions c;
    c.allLinesRead = true;
    return c;
}
// The count tells the initialization's passes apart, from 3 down to 0. Rows without it use 0, the
// last pass.
Conditions It(int iteration) {
    Conditions c;
    c.iteration = iteration;
    return c;
}

constexpr int S = kNuvActionScan, W = kNuvActionWaitForCommand, I = kNuvActionInitialization;

std::vector<TransitionRow> TransitionRows() {
    Conditions none;
    Conditions lamp;
    lamp.lamp = true;
    Conditions due = none;
    due.calibrationDue = true;
    Conditions noBuffer;
    noBuffer.hasBuffer = false;
    // More data is requested when bytes remain and the decompressor needs them. This sets both;
    // the next one has bytes remaining but no need, which sends state 42 to 43 to wait for room.
    Conditions wantsData;
    wantsData.needsData = true;
    wantsData.bytesRemaining = 10;
    Conditions fullBuffer; // bytes remain but the buffer needs none
    fullBuffer.bytesRemaining = 10;
    Conditions reset;
    reset.reset = 1;
    Conditions pressed;
    pressed.pressed = true;
    Conditions noWait;
    noWait.wait = 0;
    Conditions quick;
    quick.quick = true;
    // Example: {S, 4, none, 5, 5, 0} goes from 4 to 5 normally and after a reported error, but
    // ends the job after a failure. Once a read has started, in states 26 to 29 and 39 to 43, even
    // a failure leads through the closing state 30 or 44 before the job ends. In the
    // initialization the pass count picks the way: state 21 leads to 3 with count 3, to 49 with 2
    // and to 0 with 1.
    return {
        // Scan job.
        {S, 0, none, 1, 0, 0},
        {S, 1, none, 2, 0, 0},
        {S, 2, none, 3, 0, 0},
        {S, 2, lamp, 6, 0, 0},
        {S, 3, none, 4, 5, 0},
        {S, 4, none, 5, 5, 0},
        {S, 5, none, 6, 0, 0},
        {S, 6, none, 8, 0, 0},
        {S, 8, none, 9, 0, 0},
        {S, 9, none, 10, 0, 0},
        {S, 10, none, 7, 0, 0},
        {S, 7, none, 32, 0, 0},
        {S, 7, due, 22, 0, 0},
        {S, 22, Home(), 26, 0, 0},
        {S, 22, Due(), 24, 0, 0},
        {S, 22, none, 23, 0, 0},
        {S, 23, none, 22, 0, 0},
        {S, 25, none, 22, 0, 0},
        {S, 24, none, 25, 25, 25},
        {S, 26, none, 28, 30, 30},
        {S, 27, Home(), 27, 27, 30},
        {S, 27, none, 28, 28, 30},
        {S, 28, none, 29, 29, 30},
        {S, 29, Done(), 30, 30, 30},
        {S, 29, none, 29, 30, 30},
        {S, 30, none, 31, 0, 0},
        {S, 31, none, 32, 0, 0},
        {S, 32, none, 33, 0, 0},
        {S, 33, none, 34, 0, 0},
        {S, 34, none, 35, 0, 0},
        {S, 36, none, 35, 0, 0},
        {S, 38, none, 35, 0, 0},
        {S, 35, Home(), 39, 0, 0},
        {S, 35, Due(), 37, 0, 0},
        {S, 35, none, 36, 0, 0},
        {S, 37, none, 38, 38, 38},
        {S, 39, none, 41, 44, 44},
        {S, 40, Home(), 40, 40, 44},
        {S, 40, none, 41, 41, 44},
        {S, 41, none, 42, 42, 44},
        {S, 42, Done(), 44, 44, 44},
        {S, 42, noBuffer, 42, 44, 44},
        {S, 42, wantsData, 42, 44, 44},
        {S, 42, fullBuffer, 43, 44, 44},
        {S, 43, Done(), 44, 44, 44},
        {S, 43, noBuffer, 43, 44, 44},
        {S, 43, wantsData, 42, 44, 44},
        {S, 44, none, 0, 0, 0},
        {S, 11, none, 0, 0, 0}, // not part of the scan job
        // Wait-for-command job.
        {W, 0, none, 1, 1, 1},
        {W, 1, none, 46, 0, 0},
        {W, 1, reset, 45, 0, 0},
        {W, 45, none, 47, 0, 0},
        {W, 46, none, 47, 0, 0},
        {W, 46, pressed, 0, 0, 0},
        {W, 46, noWait, 0, 0, 0},
        {W, 47, none, 46, 0, 0},
        {W, 2, none, 0, 0, 0},
        // Initialization job.
        {I, 0, none, 1, 1, 0},
        {I, 1, none, 2, 2, 0},
        {I, 2, none, 6, 6, 0},
        {I, 6, none, 8, 8, 0},
        {I, 8, none, 9, 9, 0},
        {I, 9, none, 10, 10, 0},
        {I, 10, none, 7, 7, 0},
        {I, 7, It(3), 15, 0, 0},
        {I, 7, none, 3, 0, 0},
        {I, 7, quick, 22, 0, 0},
        {I, 15, none, 16, 16, 0},
        {I, 16, none, 11, 11, 0},
        {I, 11, Home(), 17, 17, 0},
        {I, 11, Due(), 13, 13, 0},
        {I, 11, none, 12, 12, 0},
        {I, 12, none, 11, 11, 0},
        {I, 14, none, 11, 11, 0},
        {I, 13, none, 14, 14, 14},
        {I, 17, none, 19, 19, 21},
        {I, 18, Home(), 18, 18, 21},
        {I, 18, none, 19, 19, 21},
        {I, 19, none, 20, 20, 21},
        {I, 20, Done(), 21, 21, 21},
        {I, 20, none, 20, 20, 21},
        {I, 21, It(3), 3, 0, 0},
        {I, 21, It(2), 49, 0, 0},
        {I, 21, It(1), 0, 0, 0},
        {I, 3, none, 4, 4, 0},
        {I, 4, none, 5, 5, 0},
        {I, 5, It(3), 22, 22, 0},
        {I, 5, It(0), 22, 22, 0},
        {I, 5, It(2), 0, 0, 0},
        {I, 22, Home(), 26, 26, 0},
        {I, 22, Due(), 24, 24, 0},
        {I, 22, none, 23, 23, 0},
        {I, 23, none, 22, 22, 0},
        {I, 25, none, 22, 22, 0},
        {I, 24, none, 25, 25, 25},
        {I, 26, none, 28, 28, 30},
        {I, 27, Home(), 27, 27, 30},
        {I, 27, none, 28, 28, 30},
        {I, 28, none, 29, 29, 30},
        {I, 29, Done(), 30, 30, 30},
        {I, 29, none, 29, 29, 30},
        {I, 30, It(3), 48, 48, 0},
        {I, 30, none, 31, 31, 0},
        {I, 31, none, 32, 0, 0},
        {I, 32, none, 33, 0, 0},
        {I, 33, none, 34, 0, 0},
        {I, 34, none, 51, 0, 0},
        {I, 48, none, 0, 0, 0},
        {I, 49, none, 0, 0, 0},
        {I, 50, none, 0, 0, 0},
        {I, 51, Home(), 53, 53, 0},
        {I, 51, none, 52, 52, 0},
        {I, 52, none, 51, 51, 0},
        {I, 53, none, 55, 55, 57},
        {I, 54, Home(), 54, 54, 57},
        {I, 54, none, 55, 55, 57},
        {I, 55, none, 56, 56, 57},
        {I, 56, none, 57, 57, 57},
        {I, 57, none, 50, 50, 50},
        {I, 44, none, 0, 0, 0},
    };
}

TEST(DromJobs, EveryRowOfTheThreeTables) {
    dromtest::Rig<JobProbe> rig;
    for (const TransitionRow& row : TransitionRows()) {
        // Replaced as a whole, so that no condition of an earlier row remains in the shared
        // scanner.
        rig.scanner->c = row.c;
        EXPECT_EQ(rig.scanner->Next(row.action, row.state, kNuvModifierNone), row.next)
            << row.action << "/" << row.state;
        EXPECT_EQ(rig.scanner->Next(row.action, row.state, kNuvModifierErrorReported),
                  row.onWarning)
            << row.action << "/" << row.state << " E";
        EXPECT_EQ(rig.scanner->Next(row.action, row.state, kNuvModifierFailure), row.onFailure)
            << row.action << "/" << row.state << " F";
    }
}

TEST(DromJobs, AbortsAndUnknownActionsAndStates) {
    dromtest::Rig<JobProbe> rig;
    std::ostringstream trace;
    NUV_Tracer* channel = NUV_Tracer::FindOrCreate(tr_scan_name);
    // The driver writes to the channel registered under this name, so redirecting it here captures
    // the driver's messages.
    channel->SetStream(&trace);
    channel->SetFlags(0x01);
    struct Case {
        int action;
        const char* text;
        int aborts;
    };
    for (const Case& c :
         {Case{S, " aborting current scan", 1}, Case{I, " aborting initalization job", 1},
          Case{W, " aborting wait for command job", 0}}) {
        trace.str("");
        // The counter keeps running over the cases, so each is judged by its difference. Waiting
        // for a command has no read to abort and must add none.
        int before = rig.scanner->aborts;
        // State 42 does not belong to all three jobs. That the abort message appears, and not the
        // one for an invalid state, shows that an abort is handled before the state is looked at.
        EXPECT_EQ(rig.scanner->Next(c.action, 42, kNuvModifierAbort), 0);
        EXPECT_EQ(trace.str(), std::string("Simulated flatbed") + c.text + "\n");
        EXPECT_EQ(rig.scanner->aborts - before, c.aborts);
    }
    trace.str("");
    // State 12 exists in the initialization but not in the scan job. An unknown state ends the job
    // at 0 and leaves a message.
    EXPECT_EQ(rig.scanner->Next(S, 12, kNuvModifierNone), 0);
    EXPECT_EQ(trace.str(), "Simulated flatbed invalid state\n");
    trace.str("");
    // 1 is none of the three actions, so no table applies and the result is 0 again.
    rig.scanner->SetAction(1);
    EXPECT_EQ(rig.scanner->NextState(1), 0);
    EXPECT_EQ(trace.str(), "Simulated flatbed invalid action\n");
    // The channel outlives this test but the stream does not; left attached, it would write to a
    // destroyed object.
    channel->SetStream(nullptr);
}

TEST(DromJobs, ReadActionParameters) {
    dromtest::Rig<> rig;
    NUV_DromScanner& d = *rig.scanner;
    NUV_UValDict dict;
    dict.DefineUVal("Action", kNuvUValText, 1);
    dict.SetValue("Action", "ACTION-WAIT-FOR-COMMAND");
    d.ReadActionParameters(dict);
    EXPECT_EQ(d.GetAction(), kNuvActionWaitForCommand);
    // With no entries in the dictionary the job does not reset, and it waits.
    EXPECT_EQ(d.GetResetFlag(), 0);
    EXPECT_EQ(d.GetWaitFlag(), 1);
    dict.DefineUVal("Reset", kNuvUValInteger, 1);
    // Any value other than 0 counts as set: 7 is stored as 1.
    dict.SetValue("Reset", 7);
    // Defined but given no value, the entry reads as 0. That differs from a missing entry, for
    // which the flag was 1 above.
    dict.DefineUVal("Wait", kNuvUValInteger, 1);
    d.ReadActionParameters(dict);
    EXPECT_EQ(d.GetResetFlag(), 1);
    EXPECT_EQ(d.GetWaitFlag(), 0);
    dict.SetValue("Action", "ACTION-INITIALIZATION");
    d.ReadActionParameters(dict);
    EXPECT_EQ(d.GetAction(), kNuvActionInitialization);
    // Reading the action also prepares the job: four passes counted 3 to 0, and the same starting
    // offset and gain for each channel.
    EXPECT_EQ(d.GetIterationCount(), 3);
    EXPECT_EQ(d.GetAdcOffsets(), (std::array<uint8_t, 3>{192, 192, 192}));
    EXPECT_EQ(d.GetAdcGains(), (std::array<int, 3>{50, 50, 50}));
    // The empty string stands for a dictionary without any action. Both cases must raise with the
    // given action as the argument and leave the scanner set to scan.
    for (const char* action : {"", "ACTION-SCAN"}) {
        NUV_UValDict other;
        if (*action != 0) {
            other.DefineUVal("Action", kNuvUValText, 1);
            other.SetValue("Action", action);
        }
        try {
            d.ReadActionParameters(other);
            ADD_FAILURE() << action;
        } catch (const NUV_ErrorException& e) {
            EXPECT_EQ(e.Error().Key(), ERR_SCAN_PARAM_NOT_SUPPORTED);
            ASSERT_EQ(e.Error().Args().size(), 1u);
            EXPECT_EQ(e.Error().Args()[0].value, action);
        }
        EXPECT_EQ(d.GetAction(), kNuvActionScan);
    }
    // No usable calibration yet: an initialization is asked for.
    NUV_UValDict request;
    EXPECT_EQ(d.RequestInitializationIfNeeded(request), 1);
    EXPECT_EQ(request.GetValue("Action", std::string()), "ACTION-INITIALIZATION");
}

class CommandMaster : public dromtest::RecordingMaster {
  public:
    void Command(NUV_InputDev*, const NUV_UValDict& command) override {
        // -99 marks a command that arrives without its value. It cannot be confused with -1, which
        // is a real answer here.
        commands.push_back(command.GetValue("Command", -99));
    }
    std::vector<int> commands;
};

// Notes every call, a state that follows itself included, so that the exact alternation of states
// can be checked.
class Recording : public NUV_DromScanner {
  public:
    void SetState(int state, bool nextPass) override {
        entered.push_back(state);
        NUV_DromScanner::SetState(state, nextPass);
    }
    std::vector<int> entered;
};

TEST(DromJobs, WaitForCommandEndToEnd) {
    struct Case {
        int reset, wait;
        bool press;
        std::vector<int> commands;
    };
    // Without waiting, the job answers at once with -1, meaning no button. The other two wait for
    // a press, and the reset case first passes through state 45.
    for (const Case& c : {Case{0, 0, false, {-1}}, Case{0, 1, true, {3}}, Case{1, 1, true, {3}}}) {
        dromtest::Rig<Recording> rig;
        CommandMaster master;
        rig.scanner->SetMaster(&master);
        rig.scanner->Connect("usb:1");
        NUV_UValDict dict;
        dict.DefineUVal("Action", kNuvUValText, 1);
        dict.SetValue("Action", "ACTION-WAIT-FOR-COMMAND");
        dict.DefineUVal("Reset", kNuvUValInteger, 1);
        dict.SetValue("Reset", c.reset);
        dict.DefineUVal("Wait", kNuvUValInteger, 1);
        dict.SetValue("Wait", c.wait);
        rig.scanner->ReadActionParameters(dict);
        rig.Post(kNuvEventStart);
        if (c.press) {
            // Time passes with no button down, and no command may have been sent by then. This
            // rules out an answer that comes before the press.
            rig.RunUntilIdle(1600); // three polls, nobody pressing
            EXPECT_TRUE(master.commands.empty());
            // The third bit from the bottom, which is expected to arrive as command 3.
            rig.simulator.SetButtons(0x04);
        }
        rig.RunUntilIdle();
        EXPECT_EQ(master.commands, c.commands) << c.reset << c.wait;
        const std::vector<int>& e = rig.scanner->entered;
        // The entries below are read by index, so the list must be long enough first.
        ASSERT_GE(e.size(), 3u);
        EXPECT_EQ(e[0], 1);
        EXPECT_EQ(e[1], c.reset != 0 ? 45 : 46);
        EXPECT_EQ(e.back(), 0);
        if (c.wait == 0) {
            EXPECT_EQ(e, (std::vector<int>{1, 46, 0}));
        }
        // Without a reset the path is 1, 46, 47, 46 and so on, and the alternation starts at index
        // 1. With one it is 1, 45, 47, 46, so it starts at index 3. The last entry, 0, is left out
        // of the loop.
        if (c.press) {
            // 46 and 47 alternate until the press.
            for (size_t i = c.reset != 0 ? 3 : 1; i + 1 < e.size(); ++i)
                EXPECT_EQ(e[i], (i - (c.reset != 0 ? 3 : 1)) % 2 == 0 ? 46 : 47) << i;
            EXPECT_GE(std::count(e.begin(), e.end(), 47), 3);
        }
    }
}

TEST(DromJobs, ACarriageStuckFor30SecondsRunsTheUnblockStates) {
    dromtest::ScanRig rig(false);
    rig.config.Set("ENABLE_COMPRESSION", 0);
    rig.simulator.SetPage(300, 20, dromtest::MakePage(300, 20, 8));
    rig.Program(300, 1.0, 0.05, 0, 8);
    rig.scanner->SelectScanner(1); // the carriage test time: now
    // Longer than the 30 seconds after which an unblock run is due, but shorter than the 60 after
    // which the scan gives up. The scan must therefore recover and finish.
    rig.simulator.SetCarriageAwayFor(31000);
    rig.Scan();
    const std::vector<int>& e = rig.scanner->entered;
    // Due from 30 s to 30.497 s after the test time: once or twice within that window.
    long runs = std::count(e.begin(), e.end(), 37);
    EXPECT_GE(runs, 1);
    EXPECT_LE(runs, 2);
    // State 37 starts a run and leads to 38 whatever the modifier, so the two counts must agree,
    // and the simulator must have seen the same number of runs.
    EXPECT_EQ(std::count(e.begin(), e.end(), 38), runs);
    // More than 50 waits within 31 seconds: the carriage is looked at more than once a second, so
    // its return is noticed soon.
    EXPECT_GT(std::count(e.begin(), e.end(), 36), 50);
    EXPECT_EQ(rig.simulator.CarriageRuns(), runs);
    EXPECT_TRUE(rig.master.errors.empty());
    // 300 pixels in each of 0.05 * 300 = 15 lines, one byte a pixel: the delay has cost no data.
    EXPECT_EQ(rig.image.bytes.size(), 300u * 15);
}

TEST(DromJobs, ACarriageNeverHomeFailsAfterSixtySeconds) {
    dromtest::ScanRig rig(false);
    rig.Program(300, 1.0, 0.05, 0, 8);
    rig.scanner->SelectScanner(1);
    rig.simulator.SetCarriageHome(false);
    // Taken right before the scan, so the limits below measure the wait for the carriage. The
    // lower one shows that the driver waits the full minute, the upper one that it stops within a
    // second after it.
    int64_t start = NUV_CurrentTime();
    rig.Scan();
    ASSERT_EQ(rig.master.errors.size(), 1u);
    EXPECT_EQ(rig.master.errors[0].Key(), ERR_DROM_CARRIAGE_NOT_HOME);
    EXPECT_GE(NUV_CurrentTime() - start, 60000);
    EXPECT_LT(NUV_CurrentTime() - start, 61000);
    EXPECT_EQ(rig.scanner->GetState(), 0);
    EXPECT_EQ(rig.scanner->DeviceError().Key(), ""); // nothing stays pending after a scan
}

} // namespace
