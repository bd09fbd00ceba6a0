// The device base that scanner drivers derive from: the device values the framework keeps for
// a driver (state, action, phase, pass count, transition modifier), error reporting to the
// master, and device configuration.
#ifndef NUV_SCANNER_H
#define NUV_SCANNER_H

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/scanner_framework/nuvbase/nuv_message.h"
#include "platform/scanner_framework/nuvbase/nuv_object.h"
#include "platform/scanner_framework/nuvbase/nuv_uval_dict.h"
#include "platform/scanner_framework/nuvscan/nuv_capabilities.h"
#include "platform/scanner_framework/nuvscan/nuv_device_state.h"
#include "platform/scanner_framework/nuvscan/nuv_event.h"

class KROInstance;
class NUV_BusDriver;
struct kroobject;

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
    // The end of a device's asynchronous bus command: posts the 'Scsi' event to the device.
    virtual void EndOfAsyncCommand(NUV_InputDev* device, NUV_Event event);
    // A command from the device (a pressed button: the integer "Command"); ignored by default.
    virtual void Command(NUV_InputDev* device, const NUV_UValDict& command) {
        (void)device;
        (void)command;
    }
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
    // Whether the current pass is the last one of the job: a count of n runs n + 1 passes
    // (n, n - 1, ..., 0), as the initialization's four passes from 3 need.
    bool FinalIteration() const { return iterations_ <= 0; }
    int GetTransitionModifier() const { return modifier_; }
    void SetTransitionModifier(int modifier) { modifier_ = modifier; }
    // How often the machine passed through the current state in a row (0 on entering it).
    int GetStepCount() const { return stepCount_; }
    int GetTimerId() const { return timerId_; } // negative when none is registered

    // Enters a state to be initiated (the state left runs its clean-up); a next pass lowers
    // the iteration count.
    virtual void SetState(int state, bool nextPass);
    // Starts the current state's action: 1 when an asynchronous action was started. A state
    // the list does not hold starts nothing.
    virtual int InitiateState();
    // Validates the completed state with the step's error state.
    virtual void ValidateState(int errorState);
    // Called when a bus command outlived its state's time-out and was cancelled: fills the
    // device's error and answers the error state the machine steps with (3: failed).
    virtual int ReportStateTimeout() {
        SetTransitionModifier(kNuvModifierFailure);
        return 3;
    }

    NUV_DeviceStateList& GetDeviceStateList() { return states_; }
    const NUV_DeviceStateList& GetDeviceStateList() const { return states_; }
    // The current state's record, or null.
    NUV_DeviceState* GetCurrentState() const { return states_.Find(state_); }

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
    NUV_DeviceStateList states_;
};

// Unset values of scan parameters.
inline constexpr double kNuvUnsetUsm = -99999.9;
inline constexpr double kNuvUnsetLpi = -99999;

// The parameters of a scan the host asks for; lengths in inches, resolutions in dots per inch.
struct NUV_ScanParameters {
    double xRes = 0;            // "XRes"
    double yRes = 0;            // "YRes"
    double selectionX = 0;      // "Selection:X"
    double selectionY = 0;      // "Selection:Y"
    double selectionWidth = 0;  // "Selection:Width"
    double selectionHeight = 0; // "Selection:Height"
    int bitDepth = 8;           // "BitDepth", per channel
    int mode = 0;               // "Mode": 1 colour, 0 gray
    double threshold = 0;       // "Threshold", a density (line art)
    std::string original;       // "Original"
    int enableADF = 0;          // "EnableADF"
    // Tone per channel, red, green, blue: densities "DMin" and "DMax" (the host sets them to
    // the original's range for no change), "IntGamma" and "ExtGamma".
    std::array<double, 3> dMin{0, 0, 0};
    std::array<double, 3> dMax{0, 0, 0};
    std::array<double, 3> intGamma{1, 1, 1};
    std::array<double, 3> extGamma{1, 1, 1};
    // An input lookup table, a colour-library object, when the flag is set.
    int useInputLut = 0;
    kroobject* inputLut = nullptr;
    int speed = 0;                               // "Speed"
    double usm = kNuvUnsetUsm;                   // "Usm"
    double descreeningLpi = kNuvUnsetLpi;        // "Descreening:Lpi"
    std::array<int, 5> autoFlags{0, 0, 0, 0, 0}; // "Auto:DMin", "Auto:DMax", "Auto:DRange",
                                                 // "Auto:Focus", "Auto:Angle"
};

// A scan area in inches.
struct NUV_ScanArea {
    double x = 0, y = 0, width = 0, height = 0;
};

// What follows a band of the image.
enum class NUV_BandKind {
    kMore,      // further bands
    kLast,      // nothing: the image is complete
    kCancelled, // nothing: the scan was stopped, aborted or failed before the image's last line
};

// Where the image of a scan goes, band by band. Every image that was started ends with one band
// that is not kMore, so a host learns of a cancel from the bands alone.
class NUV_ImageSink {
  public:
    virtual ~NUV_ImageSink() = default;
    // Lines of the band (each bytesPerLine bytes); a cancelled image's last band is empty.
    virtual void ReceiveBand(const uint8_t* lines, int count, int bytesPerLine,
                             NUV_BandKind kind) = 0;
};

// The options a scanner starts with, from its capabilities.
struct NUV_ScanOptions {
    int resolution = 0;
    int bitDepth = 0;
    std::string original;
};

class NUV_Scanner : public NUV_InputDev {
  public:
    const NUV_RuntimeClass* GetRuntimeClass() const override;
    static const NUV_RuntimeClass* _GetBaseClass();

    // The device's connection, which a driver with a USB device overrides: the framework's
    // scanner has no bus, so connecting raises ERR_SCAN_NO_BUS_DRIVER.
    virtual void SetBusDriver(NUV_BusDriver* bus) { (void)bus; }
    virtual NUV_BusDriver* GetBusDriver() const { return nullptr; }
    virtual void Connect(const std::string& deviceId);
    virtual std::string GetDriverVersion() const { return {}; }
    virtual std::string GetVendor() const { return {}; }
    virtual std::string GetProduct() const { return {}; }
    virtual std::string GetRevision() const { return {}; }
    virtual uint32_t GetBufferAlignmentMask() const { return 0; }

    // The configuration group of the device's keys ("<group>/<key>" in the framework
    // configuration); empty: the keys stand alone.
    virtual std::string GetConfigurationGroup() const { return {}; }
    // An integer of the device configuration, read at the moment of use.
    int GetDeviceConfiguration(const char* key, int def) const;
    std::string GetDeviceConfigurationText(const char* key, const std::string& def) const;

    // The capability file: the device configuration's text "CAPABILITY_FILE" (none: empty).
    virtual std::string GetCapabilityFile() const;
    // First call (false): reads and checks the capability file. Second call (true): sets the
    // options to their defaults (the optical resolution when listed, else the highest; the
    // deepest bit depth; the first original). 1 on success, 0 when refused (nothing changes).
    virtual int InitializeOptions(const std::string& file, bool setDefaults);
    const NUV_Capabilities& GetCapabilities() const { return capabilities_; }
    const NUV_ScanOptions& GetOptions() const { return options_; }

    // The idle state's operations: nothing to start, nothing to check.
    int InitiateDeviceIdle() { return 0; }
    void ValidateDeviceIdle(int errorState) { (void)errorState; }

    // The error as text for the master: the key's name and its arguments.
    std::string FormatError(const NUV_Error& error) const;
    // Passes a formatted error to the master (dropped without one).
    void ReportError(const std::string& text, const NUV_Error& error) const;

    // The scan: its parameters (set by SetupForScanning) and the image band the driver fills.
    void SetupForScanning(const NUV_ScanParameters& parameters, const NUV_UValDict& calibration);
    const NUV_ScanParameters& GetScanParameters() const { return scanParameters_; }
    NUV_ScanParameters& ScanParameters() { return scanParameters_; }
    void SetImageSink(NUV_ImageSink* sink) { sink_ = sink; }
    // The band's size in bytes and lines, set by the driver before the target is prepared.
    void SetImageBand(int bandSize, int linesPerBand, int bytesPerLine);
    int GetBandSize() const { return bandSize_; }
    int GetLinesPerBand() const { return linesPerBand_; }
    // True when the image has somewhere to go; the band buffer is made on request. The image
    // is open from now on.
    bool PrepareImageTarget();
    uint8_t* GetBandBuffer() const { return band_.get(); }
    // Lines 0 with more: asks for the band buffer (none when it cannot be had). Otherwise hands
    // that many lines of the band buffer to the sink; more false ends the image.
    void HandleImageBand(int lines, bool more);
    // Ends an image still open with an empty band, marked cancelled, or last when complete
    // tells that all its lines went out; nothing for an image already ended.
    void EndOpenImage(bool complete);
    bool IsImageOpen() const { return imageOpen_; }
    // Ends the scan's image with an empty band marked cancelled, also one that never opened:
    // a scan that fails before its first band still ends where the host sees it.
    void EndImageCancelled();
    // Frees the band buffer.
    void CleanupRead();

    // From the capabilities: the optical resolution, and an original's scan area (inches) and
    // dynamic range (densities); an unknown original gives zeros.
    int GetOpticalResolution(int which) const;
    NUV_ScanArea GetScanArea(const std::string& original, int adf) const;
    void GetDynamicRange(const std::string& original, double* minimum, double* maximum) const;
    // The exponent an original's densities turn into intensities with (NUV_Dens2Int).
    double GetIntensityParameter(const std::string& original) const;

    // Validity queries, answered from the capabilities. Hardware resolutions are the listed
    // ones; with software any from the lowest to the highest listed. Hardware bit depths are
    // the listed totals (per channel x 3 in colour); software adds 1, 2, 4, 8 and 16 bits.
    bool IsValidResolution(double resolution, bool software) const;
    double GetMaximumResolution() const;
    // The lowest listed resolution at or above the value (the highest when none is).
    double GetValidResolution(double resolution) const;
    // Screen rulings of 50 to 300 lines per inch, with software only.
    bool IsValidScreenRuling(double lpi, bool software) const;
    bool IsValidBitDepth(int bitDepth, bool software, const std::string& original, int mode) const;
    // Line art (1 bit, gray) is thresholded by the hardware from gray.
    bool AllowLineartScanning() const;
    bool IsValidScanMode(int mode) const { return mode == 0 || mode == 1; }
    bool IsValidIntGamma(double gamma) const { return gamma >= 0.1 && gamma <= 10; }
    bool IsValidExtGamma(double gamma) const { return gamma >= 0.1 && gamma <= 10; }
    bool IsValidScanSpeed(int speed) const { return speed >= 0 && speed <= 2; }
    // The 1-based index of an original among the capabilities' (0: unknown).
    int GetOriginalIndex(const std::string& original) const;

    void SetKroInstance(KROInstance* kro) { kro_ = kro; }
    KROInstance* GetKroInstance() const { return kro_; }

  private:
    std::string ConfigurationPath(const char* key) const;

    KROInstance* kro_ = nullptr;
    NUV_ScanParameters scanParameters_;
    NUV_UValDict calibration_;
    NUV_ImageSink* sink_ = nullptr;
    std::unique_ptr<uint8_t[]> band_;
    bool imageOpen_ = false;
    int bandSize_ = 0;
    int linesPerBand_ = 0;
    int bandBytesPerLine_ = 0;
    NUV_Capabilities capabilities_;
    NUV_ScanOptions options_;
};

#endif
