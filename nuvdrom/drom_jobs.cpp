// The three jobs as transition tables: each row gives a state's next state when it passed
// (a rule over the device) and where it goes after an error. E rows leave at modifier 2 or 4,
// F rows only at modifier 4; modifier 3 (abort) ends every job first.
#include <span>

#include "nuvdrom/drom_scanner.h"
#include "nuvdrom/drom_trace.h"
#include "platform/scanner_framework/nuvbase/nuv_keys.h"

namespace {

using Rule = int (*)(NUV_DromScanner&);

enum Leaves : bool { kOnE = false, kOnF = true };

// Rows are looked up by their state field and the first match wins, so their order in a table is
// free but each state may have only one row.
struct JobRow {
    int state;
    Rule next;
    int onError;
    Leaves leaves;
    int onWarning = -1; // where modifier 2 goes instead of onError, when set
};

template <int N> int To(NUV_DromScanner&) {
    return N;
}

// Being home wins over a due unblock. The wait and unblock states lead back to the test, so in the
// scan job 22, 23, 22 repeats until the carriage is home, with a detour over 24 and 25 when an
// unblock is due.
int CarriageTest(NUV_DromScanner& d, int home, int unblock, int wait) {
    if (d.IsCarriageHome()) return home;
    return d.IsUnblockDue() ? unblock : wait;
}

// States 42 and 43 of the scan job share this choice; only 42 sets needBuffer, so it repeats
// itself until the decompressor has a buffer.
int ReadMore(NUV_DromScanner& d, int done, int read, int decode, bool needBuffer) {
    if (d.AllLinesRead()) return done;
    if (needBuffer && !d.DecompressorHasBuffer()) return read;
    // Once no bytes remain, a decompressor that still wants data goes to decode instead of read,
    // because another read could bring it nothing.
    if (d.GetBytesRemaining() > 0 && d.DecompressorNeedsData()) return read;
    return decode;
}

// State 2 skips 3 to 5 when bit 0 of register 3 is set. State 7 takes the calibration rows from 22
// to 31 only when calibration is both enabled and due, and otherwise goes straight to 32. Errors
// while reading lead to 30 or 44, the same states that a complete read reaches.
constexpr JobRow kScanJob[] = {
    {0, To<1>, 0, kOnE},
    {1, To<2>, 0, kOnE},
    {2, [](NUV_DromScanner& d) { return (d.RegisterImage()[3] & 0x01) != 0 ? 6 : 3; }, 0, kOnE},
    {3, To<4>, 0, kOnE, 5},
    {4, To<5>, 0, kOnF},
    {5, To<6>, 0, kOnE},
    {6, To<8>, 0, kOnE},
    {8, To<9>, 0, kOnE},
    {9, To<10>, 0, kOnE},
    {10, To<7>, 0, kOnE},
    {7,
     [](NUV_DromScanner& d) { return d.IsCalibrationEnabled() && d.IsCalibrationDue() ? 22 : 32; },
     0, kOnE},
    {22, [](NUV_DromScanner& d) { return CarriageTest(d, 26, 24, 23); }, 0, kOnE},
    {23, To<22>, 0, kOnE},
    {25, To<22>, 0, kOnE},
    {24, To<25>, 25, kOnE},
    {26, To<28>, 30, kOnE},
    {27, [](NUV_DromScanner& d) { return d.IsCarriageHome() ? 27 : 28; }, 30, kOnF},
    {28, To<29>, 30, kOnF},
    {29, [](NUV_DromScanner& d) { return d.AllLinesRead() ? 30 : 29; }, 30, kOnE},
    {30, To<31>, 0, kOnE},
    {31, To<32>, 0, kOnE},
    {32, To<33>, 0, kOnE},
    {33, To<34>, 0, kOnE},
    {34, To<35>, 0, kOnE},
    {36, To<35>, 0, kOnE},
    {38, To<35>, 0, kOnE},
    {35, [](NUV_DromScanner& d) { return CarriageTest(d, 39, 37, 36); }, 0, kOnE},
    {37, To<38>, 38, kOnE},
    {39, To<41>, 44, kOnE},
    {40, [](NUV_DromScanner& d) { return d.IsCarriageHome() ? 40 : 41; }, 44, kOnF},
    {41, To<42>, 44, kOnF},
    {42, [](NUV_DromScanner& d) { return ReadMore(d, 44, 42, 43, true); }, 44, kOnE},
    {43, [](NUV_DromScanner& d) { return ReadMore(d, 44, 42, 43, false); }, 44, kOnE},
    {44, To<0>, 0, kOnE},
};

// A set reset flag adds 45 on the way to 47. After that 46 and 47 alternate until a button is
// pressed, or 46 ends the job at once when the wait flag is 0.
constexpr JobRow kWaitForCommandJob[] = {
    {0, To<1>, 1, kOnE},
    {1, [](NUV_DromScanner& d) { return d.GetResetFlag() != 0 ? 45 : 46; }, 0, kOnE},
    {45, To<47>, 0, kOnE},
    {46,
     [](NUV_DromScanner& d) {
         if (d.ButtonPressed()) return 0;
         return d.GetWaitFlag() != 0 ? 47 : 0;
     },
     0, kOnE},
    {47, To<46>, 0, kOnE},
};

// The iteration count picks the path. If it stays at 3, state 7 goes to 15, 21 to 3, 5 to 22, and
// 30 to 48, which ends the job. If it stays at 0, state 7 goes to 22 or 3, and 30 goes on through
// 31 to 34 and 51 to 57 before 50 ends it.
constexpr JobRow kInitializationJob[] = {
    {0, To<1>, 0, kOnF},
    {1, To<2>, 0, kOnF},
    {2, To<6>, 0, kOnF},
    {6, To<8>, 0, kOnF},
    {8, To<9>, 0, kOnF},
    {9, To<10>, 0, kOnF},
    {10, To<7>, 0, kOnF},
    {7,
     [](NUV_DromScanner& d) {
         if (d.GetIterationCount() != 0) return 15;
         return d.IsQuickCalibration() ? 22 : 3;
     },
     0, kOnE},
    {15, To<16>, 0, kOnF},
    {16, To<11>, 0, kOnF},
    {11, [](NUV_DromScanner& d) { return CarriageTest(d, 17, 13, 12); }, 0, kOnF},
    {12, To<11>, 0, kOnF},
    {14, To<11>, 0, kOnF},
    {13, To<14>, 14, kOnE},
    {17, To<19>, 21, kOnF},
    {18, [](NUV_DromScanner& d) { return d.IsCarriageHome() ? 18 : 19; }, 21, kOnF},
    {19, To<20>, 21, kOnF},
    {20, [](NUV_DromScanner& d) { return d.AllLinesRead() ? 21 : 20; }, 21, kOnF},
    {21,
     [](NUV_DromScanner& d) {
         int it = d.GetIterationCount();
         // A count of 2 ends through state 49, while 1 returns to 0 directly.
         return it == 3 ? 3 : it == 2 ? 49 : 0;
     },
     0, kOnE},
    {3, To<4>, 0, kOnF},
    {4, To<5>, 0, kOnF},
    {5,
     [](NUV_DromScanner& d) {
         // State 3 is entered from 7 with a count of 0 or from 21 with a count of 3, so both
         // values must lead on to 22 here.
         int it = d.GetIterationCount();
         return it == 3 || it == 0 ? 22 : 0;
     },
     0, kOnF},
    {22, [](NUV_DromScanner& d) { return CarriageTest(d, 26, 24, 23); }, 0, kOnF},
    {23, To<22>, 0, kOnF},
    {25, To<22>, 0, kOnF},
    {24, To<25>, 25, kOnE},
    {26, To<28>, 30, kOnF},
    {27, [](NUV_DromScanner& d) { return d.IsCarriageHome() ? 27 : 28; }, 30, kOnF},
    {28, To<29>, 30, kOnF},
    {29, [](NUV_DromScanner& d) { return d.AllLinesRead() ? 30 : 29; }, 30, kOnF},
    {30, [](NUV_DromScanner& d) { return d.GetIterationCount() == 3 ? 48 : 31; }, 0, kOnF},
    {31, To<32>, 0, kOnE},
    {32, To<33>, 0, kOnE},
    {33, To<34>, 0, kOnE},
    {34, To<51>, 0, kOnE},
    {48, To<0>, 0, kOnE},
    {49, To<0>, 0, kOnE},
    {50, To<0>, 0, kOnE},
    {51, [](NUV_DromScanner& d) { return d.IsCarriageHome() ? 53 : 52; }, 0, kOnF},
    {52, To<51>, 0, kOnF},
    {53, To<55>, 57, kOnF},
    {54, [](NUV_DromScanner& d) { return d.IsCarriageHome() ? 54 : 55; }, 57, kOnF},
    {55, To<56>, 57, kOnF},
    {56, To<57>, 57, kOnE},
    {57, To<50>, 50, kOnE},
};

} // namespace

// The table comes as an untyped pointer because JobRow is local to this file. The caller must pass
// an array of JobRow and its exact row count.
int NUV_DromScanner::RunJobTable(const void* table, size_t rows, int state) {
    std::span<const JobRow> job(static_cast<const JobRow*>(table), rows);
    int modifier = GetTransitionModifier();
    for (const JobRow& row : job) {
        if (row.state != state) continue;
        // A failure, as set by ReportDeviceFailure, leaves both kinds of row. A reported error
        // leaves only E rows: in the scan job, state 4 still runs its rule and goes to 5, while
        // state 5 goes to 0.
        bool failed = modifier == kNuvModifierFailure ||
                      (modifier == kNuvModifierErrorReported && row.leaves == kOnE);
        if (!failed) return row.next(*this);
        // The test is for 0 or more because 0 is a valid target and -1 means none. Scan state 3
        // goes to 5 after a reported error but to 0 after a failure.
        if (modifier == kNuvModifierErrorReported && row.onWarning >= 0) return row.onWarning;
        return row.onError;
    }
    // Reached when the table has no row for the state, such as 21 in the scan job.
    TraceMachine(kDromTraceEvents, " invalid state");
    return 0;
}

// The abort is handled before the lookup, so it takes effect in whatever state the job is, and the
// read is aborted before the job returns to 0.
int NUV_DromScanner::NextScanJobState(int state) {
    if (GetTransitionModifier() == kNuvModifierAbort) {
        TraceMachine(kDromTraceEvents, " aborting current scan");
        AbortRead();
        return 0;
    }
    return RunJobTable(kScanJob, std::size(kScanJob), state);
}

int NUV_DromScanner::NextWaitForCommandState(int state) {
    if (GetTransitionModifier() == kNuvModifierAbort) {
        TraceMachine(kDromTraceEvents, " aborting wait for command job");
        return 0;
    }
    return RunJobTable(kWaitForCommandJob, std::size(kWaitForCommandJob), state);
}

int NUV_DromScanner::NextInitializationState(int state) {
    if (GetTransitionModifier() == kNuvModifierAbort) {
        TraceMachine(kDromTraceEvents, " aborting initalization job");
        AbortRead();
        return 0;
    }
    return RunJobTable(kInitializationJob, std::size(kInitializationJob), state);
}

// Fills in what the job tables later ask for: the flags steer the wait job and the iteration count
// the initialization job.
void NUV_DromScanner::ReadActionParameters(const NUV_UValDict& scanDictionary) {
    std::string action = scanDictionary.GetValue("Action", std::string());
    if (action == "ACTION-WAIT-FOR-COMMAND") {
        SetAction(kNuvActionWaitForCommand);
        resetFlag_ = scanDictionary.GetValue("Reset", 0) != 0 ? 1 : 0;
        // A missing Wait counts as 1 and a missing Reset as 0, so by default the job waits without
        // a reset. Other nonzero values are reduced to 1.
        waitFlag_ = scanDictionary.GetValue("Wait", 1) != 0 ? 1 : 0;
        return;
    }
    if (action == "ACTION-INITIALIZATION") {
        SetAction(kNuvActionInitialization);
        adcOffsets_.fill(192);
        adcGains_.fill(50);
        // This count sends state 7 of the initialization job to 15 rather than to 22 or 3.
        SetIterationCount(3);
        return;
    }
    SetAction(kNuvActionScan);
    NUV_Error error(ERR_SCAN_PARAM_NOT_SUPPORTED);
    error.AddArg("<<parameter>>", action);
    FormatError(error);
    NUV_ThrowErrorException(error);
}

// Returns 0 and leaves the dictionary alone when saved calibration data is allowed and loads.
// Otherwise it returns 1 with the action text that ReadActionParameters recognises. With the
// setting at 0, no load is tried.
int NUV_DromScanner::RequestInitializationIfNeeded(NUV_UValDict& dictionary) {
    if (GetDeviceConfiguration("USE_SAVED_CALIBRATION_DATA", 1) != 0 &&
        LoadCalibrationDictionary() != 0)
        return 0;
    dictionary.DefineUVal("Action", kNuvUValText, 1);
    dictionary.SetValue("Action", "ACTION-INITIALIZATION");
    return 1;
}
