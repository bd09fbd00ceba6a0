// The device base that scanner drivers derive from: the device values the framework keeps for
// a driver (state, action, phase, pass count, transition modifier), error reporting to the
// master, and device configuration.
#ifndef NUV_SCANNER_H
#define NUV_SCANNER_H

#include <cstdint>
#include <string>

#include "platform/scanner_framework/nuvbase/nuv_message.h"
#include "platform/scanner_framework/nuvbase/nuv_object.h"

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
    const NUV_RuntimeClass* GetRuntimeClass() const override;
    static const NUV_RuntimeClass* _GetBaseClass();

    virtual void SetMaster(NUV_ScannerMaster* master) { master_ = master; }
    NUV_ScannerMaster* GetMaster() const { return master_; }

    int GetState() const { return state_; }
    int GetAction() const { return action_; }
    void SetAction(int action) { action_ = action; }
    int GetPhase() const { return phase_; } // 0 to be initiated, 1 under way
    int GetIterationCount() const { return iterations_; }
    int GetTransitionModifier() const { return modifier_; }
    void SetTransitionModifier(int modifier) { modifier_ = modifier; }

  protected:
    int state_ = 0;
    int action_ = kNuvActionScan;
    int phase_ = 0;
    int iterations_ = 0;
    int modifier_ = kNuvModifierNone;

  private:
    NUV_ScannerMaster* master_ = nullptr;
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
