// The scanner device the driver gives the framework.
#ifndef NUVDROM_DROM_SCANNER_H
#define NUVDROM_DROM_SCANNER_H

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "nuvdrom/drom_decompressor.h"
#include "platform/scanner_framework/nuvbase/nuv_uval_dict.h"
#include "platform/scanner_framework/nuvscan/nuv_rac_list.h"
#include "platform/scanner_framework/nuvscan/nuv_scanner.h"
#include "platform/scanner_framework/nuvscan/nuv_usb_device.h"

// Scanner registers 0-48: the DRAM motor set-up writes registers 47 and 48 too.
inline constexpr size_t kDromRegisterCount = 49;
// Every working buffer is allocated this much larger than the size it is used with.
inline constexpr size_t kDromBufferSlack = 128;
// The table buffer: three lookup tables, then the shading table.
inline constexpr size_t kDromShadingTableBytes = 32040;
inline constexpr size_t kDromTableBufferBytesSram = 3 * 4096 + kDromShadingTableBytes;
inline constexpr size_t kDromTableBufferBytesDram = 3 * 4096 * 2 + kDromShadingTableBytes;
// White and black references: three values a pixel for 5340 pixels.
inline constexpr size_t kDromReferenceValues = 16020;

// Exposure settings in register units.
inline constexpr int kDromExposureMin = 5520;
inline constexpr int kDromExposureMax = 8160;
inline constexpr int kDromExposureStep = 240;

class NUV_DromScanner : public NUV_Scanner {
  public:
    // The run-time class record: "NUV_DromScanner", the object's size, the base class query.
    static const NUV_RuntimeClass classNUV_DromScanner;

    NUV_DromScanner();
    ~NUV_DromScanner() override;

    const NUV_RuntimeClass* GetRuntimeClass() const override;
    // Also makes the master the bus driver's end-of-command handler.
    void SetMaster(NUV_ScannerMaster* master) override;
    std::string GetConfigurationGroup() const override { return "VEZIVUVUV_ODIDE"; }
    std::string GetDriverVersion() const override { return "1.0"; }

    void SetBusDriver(NUV_BusDriver* bus) override { usb_.SetBusDriver(bus); }
    NUV_BusDriver* GetBusDriver() const override { return usb_.GetBusDriver(); }
    std::string GetVendor() const override { return usb_.GetVendor(); }
    std::string GetProduct() const override { return usb_.GetProduct(); }
    std::string GetRevision() const override { return usb_.GetRevision(); }
    uint32_t GetBufferAlignmentMask() const override { return usb_.GetBufferAlignmentMask(); }

    // Opens the device, selects it, probes its model, replaces every buffer, builds the state
    // list, reads the capabilities (a refused file raises ERR_SCAN_INITIALIZATION with
    // "<<file>>") and takes the exposure and first calibration line.
    void Connect(const std::string& deviceId) override;

    // The framework's state change, then the bus command time-out of the new state.
    void SetState(int state, bool nextPass) override;

    // Raises a failure still pending from an initialization, else loads the calibration and
    // raises ERR_DROM_LOAD_FAILURE when it is not usable.
    void SetupForScanning(const NUV_UValDict& scanParameters);
    // The calibration dictionary's reader; answers 0 (nothing usable) until calibration files
    // are read.
    virtual int LoadCalibrationDictionary();

    // Clears the register image and the device's working values.
    void ResetRegisterImage();

    // The state machine.
    void BuildDeviceStateList();
    int HandleDeviceEvent(const NUV_Event* event) override;
    // Request 0 start, 1 event, 2 stop, 3 abort.
    void StepStateMachine(int request, const NUV_Event* event);
    int AcceptTransitionRequest(int request, const NUV_Event* event);
    // The next state of the current job.
    virtual int NextState(int state);

    virtual NUV_Error& GetDeviceError() { return deviceError_; }
    const NUV_Error& DeviceError() const { return deviceError_; }
    virtual int ClassifyBusError(const NUV_Error& busError);
    int ReportStateTimeout() override;
    // The jobs' transitions; the base ones are seams that end the job.
    virtual int NextScanJobState(int state);
    virtual int NextWaitForCommandState(int state);
    virtual int NextInitializationState(int state);
    virtual void AbortRead();

    // A hardware fault found by a lamp, carriage or calibration check: modifier 4, the failure
    // key with its comment (and, during an initialization, the restart advice), reported to the
    // master; outside an initialization the key is cleared so nothing stays pending.
    void ReportDeviceFailure(const char* failureKey, const char* commentKey);

    // Register actions. SelectScanner with flag 1 runs synchronously and swallows a failure;
    // with flag 0 it starts the command and a failure arrives as its completion.
    int SelectScanner(int synchronous);
    // 1 for the DRAM model (bit 1 of register 3 sticks); any failure gives 0.
    int ProbeDramVersion();
    bool IsQuickCalibration() const;

    // The state operations: 1 when an asynchronous action was started. Operations whose
    // subject is not built yet report ERR_SCAN_NOT_AVAILABLE naming themselves and end their
    // state with modifier 4.
    virtual int InitiateSelectScanner();
    virtual int InitiateReadRegisters();
    virtual int InitiateStartWarmup();
    virtual int InitiateWait();
    virtual int InitiateStopWarmup();
    virtual int InitiateSetWatchdog();
    virtual int InitiateSetRegistersForAdc();
    virtual int InitiateSetRegistersForCcd();
    virtual int InitiateSetRegistersForMotor();
    virtual int InitiateSetRegistersForLamp();
    virtual int InitiateTestCarriage();
    virtual void ValidateCarriageHome(int errorState);
    virtual int InitiateStartUnblockCarriage();
    virtual int InitiateStopUnblockCarriage();
    virtual int InitiateSwitchOffLamp();
    virtual int InitiateBlackShadingStart();
    virtual void ValidateCarriageLocked(int errorState);
    virtual int InitiateStartReadSequence();
    virtual int InitiateShadingReadData();
    virtual void ValidateShadingReadData(int errorState);
    virtual int InitiateReadStop();
    virtual void CleanupReadState();
    virtual int InitiateWhiteShadingStart();
    virtual int InitiateCalculateShading();
    virtual int InitiateStartDownloadTable();
    virtual int InitiateWriteTable();
    virtual int InitiateStopDownloadTable();
    virtual int InitiateScanStart();
    virtual int InitiateScanReadData();
    virtual void ValidateScanReadData(int errorState);
    virtual int InitiateScanDummyReadData();
    virtual int InitiateReadButtonStatus();
    virtual void ValidateButtonStatus(int errorState);
    virtual int InitiateSetGainForAdc();
    virtual int InitiateSetOffsetForAdc();
    virtual int InitiateSaveCalibration();
    virtual int InitiatePositioningStart();
    virtual int InitiatePositioningReadData();
    virtual void ValidatePositioning(int errorState);

    // What tests and later parts read.
    const std::array<uint8_t, kDromRegisterCount>& RegisterImage() const { return registers_; }
    bool IsDramModel() const { return dramModel_ != 0; }
    int GetExposureSetting() const { return exposureSetting_; }
    int GetFirstCalibrationLine() const { return firstCalibrationLine_; }
    size_t GetTableBufferSize() const { return tableBufferSize_; } // the size used
    const uint8_t* GetTableBuffer() const { return tableBuffer_.get(); }
    const uint16_t* GetWhiteLine() const { return whiteLine_.get(); }
    const uint16_t* GetBlackLine() const { return blackLine_.get(); }
    const ScanLineDecompressor* GetDecompressor() const { return decompressor_.get(); }
    int64_t GetCarriageTestTime() const { return carriageTestTime_; }
    bool IsCommandPending() const { return usb_.IsCommandPending(); }
    NUV_UsbDevice& GetUsbDevice() { return usb_; }

  protected:
    // Builds the list of a register command and starts it; answers 1.
    int StartRacCommand(size_t entries);
    // Reports an operation that is not built, ends the state with modifier 4, and (for an
    // initiate operation) posts the trigger that steps the machine on; answers 1.
    int NotAvailable(const char* operation, bool initiate);
    // A trace line of the state machine: the product name, then the text.
    void TraceMachine(unsigned flag, const std::string& text) const;

  private:
    void ReplaceBuffers();

    NUV_UsbDevice usb_{*this};
    NUV_Error deviceError_;
    std::array<uint8_t, kDromRegisterCount> registers_{};
    NUV_RacList rac_;
    std::unique_ptr<uint8_t[]> readBuffer_;
    std::unique_ptr<uint8_t[]> positioningBuffer_;
    std::unique_ptr<uint8_t[]> tableBuffer_;
    std::unique_ptr<uint16_t[]> whiteLine_;
    std::unique_ptr<uint16_t[]> blackLine_;
    std::unique_ptr<ScanLineDecompressor> decompressor_;
    size_t tableBufferSize_ = 0;
    int pixelsPerLine_ = 0;
    int linesPerRead_ = 0;
    int bytesPerLine_ = 0;
    int linesToRead_ = 0;
    int extraLines_ = 0;
    int firstLineOfScanBed_ = 0;
    int firstPixelOfScanBed_ = 0;
    int firstCalibrationLine_ = 0;
    int exposureSetting_ = 0;
    std::array<uint8_t, 3> adcOffsets_{};
    std::array<int, 3> adcGains_{};
    int readKind_ = 0;
    int resetFlag_ = 0;
    int waitFlag_ = 1;
    int linesThisRead_ = 0;
    int bytesThisRead_ = 0;
    int linesRead_ = 0;
    int calibrationCount_ = 0;
    int64_t lastCalibrationTime_ = 0;
    int64_t carriageTestTime_ = 0;
    int64_t lockTestTime_ = 0;
    int dramModel_ = 0;
};

#endif
