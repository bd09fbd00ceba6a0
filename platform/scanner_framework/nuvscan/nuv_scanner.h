// The device base that scanner drivers derive from: the device values the framework keeps for
// a driver (state, action, phase, pass count, transition modifier), error reporting to the
// master, and device configuration.
#ifndef NUV_SCANNER_H
#define NUV_SCANNER_H

#include <cstdint>
#include <string>

#include "platform/scanner_framework/nuvbase/nuv_message.h"
#include "platform/scanner_framework/nuvbase/nuv_object.h"
#include "platform/scanner_framework/nuvscan/nuv_event.h"

class KROInstance;

// Actions (jobs) a device runs.
enum NUV_Action : int {
    kNuvActionScan = 0,
    kNuvActionWaitForCommand = 2,
    kNuvActionInitialization = 3,
};

// Transition modifiers a state leaves with.
enum NUV_TransitionModifier : int {
    kNuvModifierNone = 0,
    kNuvModifierErrorReported = 2,
    kNuvModifierAbort = 3,
    kNuvModifierFailure = 4,
};

// Who receives a device's reports: the host's side of the framework.
class NUV_ScannerMaster {
  public:
    virtual ~NUV_ScannerMaster() = default;
    // A formatted error (or warning) and the message it came from.
    virtual void ReportError(const std::string& text, const NUV_Error& error) = 0;
};

class NUV_InputDev : public NUV_Object {
  public:
    NUV_InputDev() = default;
    ~NUV_InputDev() override;
    NUV_InputDev(const NUV_InputDev&) = delete;
    NUV_InputDev& operator=(const NUV_InputDev&) = delete;

    const NUV_RuntimeClass* GetRuntimeClass() const override;
    static const NUV_RuntimeClass* _GetBaseClass();

    virtual void SetMaster(NUV_ScannerMaster* master) { master_ = master; }
    NUV_ScannerMaster* GetMaster() const { return master_; }
    // The queue that carries the device's triggers and timers (the host's; it outlives the
    // device or is set back to null first).
    void SetEventQueue(NUV_EventQueue* queue);
    NUV_EventQueue* GetEventQueue() const { return queue_; }

    // An event the queue delivers: 0 when handled, -1 otherwise.
    virtual int HandleDeviceEvent(const NUV_Event* event) {
        (void)event;
        return -1;
    }

    int GetState() const { return state_; }
    int GetAction() const { return action_; }
    void SetAction(int action) { action_ = action; }
    int GetPhase() const { return phase_; } // 0 to be initiated, 1 under way
    void SetPhase(int phase) { phase_ = phase; }
    int GetIterationCount() const { return iterations_; }
    void SetIterationCount(int count) { iterations_ = count; }
    // Whether the current pass is the last one of the job.
    bool FinalIteration() const { return iterations_ <= 1; }
    int GetTransitionModifier() const { return modifier_; }
    void SetTransitionModifier(int modifier) { modifier_ = modifier; }
    // How often the machine passed through the current state in a row (0 on entering it).
    int GetStepCount() const { return stepCount_; }
    int GetTimerId() const { return timerId_; } // negative when none is registered

    // Enters a state to be initiated; a next pass lowers the iteration count.
    virtual void SetState(int state, bool nextPass);
    // Starts the current state's action: 1 when an asynchronous action was started.
    virtual int InitiateState() { return 0; }
    // Validates the completed state with the step's error state.
    virtual void ValidateState(int errorState) { (void)errorState; }

    // Posts a 'Trig' event to the device (without a queue nothing is posted).
    void QueueTriggerEvent();
    // Registers the device's one timer ('Timr' after the milliseconds), replacing an earlier one.
    void RegisterTimer(int64_t milliseconds);
    void UnRegisterTimer();

  private:
    int state_ = 0;
    int action_ = kNuvActionScan;
    int phase_ = 0;
    int iterations_ = 0;
    int modifier_ = kNuvModifierNone;
    int stepCount_ = 0;
    int timerId_ = -1;
    NUV_ScannerMaster* master_ = nullptr;
    NUV_EventQueue* queue_ = nullptr;
};

class NUV_Scanner : public NUV_InputDev {
  public:
    const NUV_RuntimeClass* GetRuntimeClass() const override;
    static const NUV_RuntimeClass* _GetBaseClass();

    // The configuration group of the device's keys ("<group>/<key>" in the framework
    // configuration); empty: the keys stand alone.
    virtual std::string GetConfigurationGroup() const { return {}; }
    // An integer of the device configuration, read at the moment of use.
    int GetDeviceConfiguration(const char* key, int def) const;

    // The error as text for the master: the key's name and its arguments.
    std::string FormatError(const NUV_Error& error) const;
    // Passes a formatted error to the master (dropped without one).
    void ReportError(const std::string& text, const NUV_Error& error) const;

    void SetKroInstance(KROInstance* kro) { kro_ = kro; }
    KROInstance* GetKroInstance() const { return kro_; }

  private:
    KROInstance* kro_ = nullptr;
};

#endif
