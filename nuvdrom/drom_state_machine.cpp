// Events, acceptance and the step of the device-state machine.
#include "nuvdrom/drom_scanner.h"
#include "nuvdrom/drom_trace.h"
#include "platform/scanner_framework/nuvbase/nuv_keys.h"

namespace {

// Turns device events into steps of the scanner's state machine. HandleDeviceEvent maps an event
// to a request, and StepStateMachine takes it through acceptance, timer removal, validation of the
// state that ended, choice of the next state and the start of its operation. Phase 0 means the
// current state still has to be initiated, phase 1 that it was initiated and awaits its event.
// Errors travel in deviceError_ and the transition modifier, and the modifier also decides whether
// another pass may begin.
enum Request : int { kStart = 0, kEvent = 1, kStop = 2, kAbort = 3, kFail = 4 };

// Error states of a step.
constexpr int kWarningState = 2;
constexpr int kErrorState = 3;

} // namespace

void NUV_DromScanner::SetState(int state, bool nextPass) {
    NUV_Scanner::SetState(state, nextPass);
    NUV_DeviceState* current = GetCurrentState();
    // Read after the base call, so the time-out is that of the state just entered; without a
    // current state it is 0.
    usb_.SetCommandTimeout(current != nullptr ? current->GetTimeout() : 0);
}

int NUV_DromScanner::HandleDeviceEvent(const NUV_Event* event) {
    if (event == nullptr) return -1;
    switch (event->type) {
    case kNuvEventBusCompletion:
    case kNuvEventTrigger:
        StepStateMachine(kEvent, event);
        return 0;
    case kNuvEventTimer:
        if (event->timerId != GetTimerId()) return -1;
        StepStateMachine(kEvent, event);
        return 0;
    case kNuvEventStart:
        StepStateMachine(kStart, nullptr);
        return 0;
    case kNuvEventStop:
        StepStateMachine(kStop, nullptr);
        if (GetTimerId() >= 0) {
            UnRegisterTimer();
            // The removed timer would have ended the waiting state, so this step without an event
            // does it now. While a USB command is pending it is refused, and the command's
            // completion steps the machine instead.
            StepStateMachine(kEvent, nullptr);
        }
        return 0;
    default:
        return -1;
    }
}

int NUV_DromScanner::AcceptTransitionRequest(int request, const NUV_Event* event) {
    switch (request) {
    case kStart:
        SetTransitionModifier(kNuvModifierNone);
        if (GetState() == 0) {
            NUV_Scanner::ValidateState(0);
            SetState(NextState(0), false);
        }
        return 1;
    case kEvent:
        return event != nullptr || !usb_.IsCommandPending() ? 1 : 0;
    case kStop:
    case kFail:
        // The request number itself becomes the modifier, so kStop and kFail must keep matching
        // the modifier values.
        SetTransitionModifier(request);
        return 0;
    case kAbort:
        SetTransitionModifier(kNuvModifierAbort);
        return 1;
    default:
        TraceMachine(kDromTraceEvents, " invalid modifier, command ignored");
        return 0;
    }
}

void NUV_DromScanner::StepStateMachine(int request, const NUV_Event* event) {
    // Tested before acceptance, which would otherwise clear the modifier of the job in progress.
    if (request == kStart && GetState() != 0) {
        TraceMachine(kDromTraceEvents, " invalid state for DEVICE_START, command ignored");
        return;
    }
    if (AcceptTransitionRequest(request, event) == 0) return;
    if (GetTimerId() >= 0) UnRegisterTimer();
    int errorState = 0;
    if (event != nullptr && event->type == kNuvEventBusCompletion) {
        if (event->errorState != 0)
            errorState = event->errorState; // a time-out, already reported into the error
        else if (event->busError)
            errorState = ClassifyBusError(*event->busError);
    }
    if (GetPhase() == 1) {
        ValidateState(errorState);
        if (errorState == kWarningState || errorState == kErrorState)
            ReportError(FormatError(deviceError_), deviceError_);
        int next = NextState(GetState());
        int modifier = GetTransitionModifier();
        // A next state of 0 normally ends a pass, and another may follow. After a failure or a
        // reported error the 0 is taken literally, so no further pass starts.
        if (next != 0 || modifier == kNuvModifierErrorReported || modifier == kNuvModifierFailure)
            SetState(next, false);
        else if (FinalIteration())
            SetState(0, false);
        else
            SetState(NextState(0), true);
    }
    if (GetPhase() != 0) {
        TraceMachine(kDromTraceEvents, " invalid phase (NOT INITIATION)");
        return;
    }
    int started = 0;
    try {
        started = InitiateState();
    } catch (const NUV_ErrorException& raised) {
        // Nothing above the queue would catch it: the machine would stay in this state.
        FailInitiation(raised.Error());
        return;
    }
    if (started == 1)
        SetPhase(1);
    else
        TraceMachine(kDromTraceRegisters,
                     "WARNING: no asynchronous action initiated, no device state change");
}

int NUV_DromScanner::NextState(int state) {
    switch (GetAction()) {
    case kNuvActionScan:
        return NextScanJobState(state);
    case kNuvActionWaitForCommand:
        return NextWaitForCommandState(state);
    case kNuvActionInitialization:
        return NextInitializationState(state);
    default:
        TraceMachine(kDromTraceEvents, " invalid action");
        return 0;
    }
}

int NUV_DromScanner::ClassifyBusError(const NUV_Error& busError) {
    deviceError_ = busError;
    if (busError.IsWarning()) return kWarningState;
    SetTransitionModifier(kNuvModifierFailure);
    // Phase 1 makes the step run its validation and transition block, even if the error arrived in
    // phase 0.
    SetPhase(1);
    return kErrorState;
}

void NUV_DromScanner::FailInitiation(const NUV_Error& error) {
    deviceError_ = error;
    SetTransitionModifier(kNuvModifierFailure);
    ReportError(FormatError(deviceError_), deviceError_);
    // Asked before the cleanup, which ends an open image; asking afterwards would end the same
    // image twice.
    const bool imageOpen = IsImageOpen();
    CleanupReadState(); // an open image ends there, marked cancelled
    if (GetAction() == kNuvActionScan && !imageOpen) EndImageCancelled();
    SetState(0, false);
}

int NUV_DromScanner::ReportStateTimeout() {
    deviceError_.Set(ERR_SCAN_TIMEOUT);
    NUV_DeviceState* current = GetCurrentState();
    deviceError_.AddArg("<<state>>", current != nullptr ? current->GetName() : std::string());
    deviceError_.SetWarning(false);
    SetTransitionModifier(kNuvModifierFailure);
    // Returned as an error state, this makes the step report deviceError_; nothing is reported
    // here.
    return kErrorState;
}

void NUV_DromScanner::AbortRead() {
    CleanupReadState();
}
