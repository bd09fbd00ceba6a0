// The scanner device the driver gives the framework.
#ifndef NUVDROM_DROM_SCANNER_H
#define NUVDROM_DROM_SCANNER_H

#include <array>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <utility>

#include "nuvdrom/drom_decompressor.h"
#include "nuvdrom/drom_line_aligner.h"
#include "platform/scanner_framework/nuvbase/nuv_uval_dict.h"
#include "platform/scanner_framework/nuvscan/nuv_processing_list.h"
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

class NUV_Curve;
class NUV_Lut;
struct ImageBufferDescriptor;

// Read kinds.
enum DromReadKind : int {
    kDromReadBlackShading = 0,
    kDromReadWhiteShading = 1,
    kDromReadPositioning = 2,
    kDromReadScan = 3,
};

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
    void SetupForScanning(const NUV_ScanParameters& scanParameters);
    // 1 when the saved calibration is fresh, of this scanner and exposure, in range, and
    // taken over into the device.
    virtual int LoadCalibrationDictionary();
    // Writes the calibration; a failure is reported as ERR_DROM_SAVE_FAILURE, not raised.
    void SaveCalibrationDictionary();
    // The folder of the calibration and service files, with a trailing '/': the configured
    // one, else the user's state folder (empty when there is none).
    std::string GetCalibrationFolder() const;
    // The calibration file of the connected device; raises ERR_SCAN_FILE_ACCESS without a
    // folder.
    std::string GetCalibrationFilePath() const;
    std::string GetServiceFilePath(const char* name) const;
    // The device id with '\\' and '/' made '-', then '.' and the extension when there is one.
    static std::string CalibrationFileName(const std::string& deviceId,
                                           const std::string& extension);
    // The shading data file of service work: written from, and read into, a shading table.
    void WriteShadingDataFile(const uint8_t* table);

    // The calibration images through the colour library.
    static void FillImageBufferDescriptor(ImageBufferDescriptor* descriptor, int width, int height,
                                          uint32_t colorSpace, int bits, int resolution);
    void DumpWhiteStripImage(KROInstance* kro, const uint8_t* buffer, int width, int height);
    void DumpPositioningImage(KROInstance* kro, uint8_t* buffer, int width, int height);

    // Calibration steps.
    void AdjustAdcGains();
    void AdjustAdcOffsets();
    // The shading table from the white and black lines; false when the white is too weak.
    bool ComputeShadingTable();
    void TraceShadingTable(const uint8_t* table, int channel) const;
    // A trace line of one word: 'O' at the offset, 'G' at the gain's top six bits.
    static std::string ShadingBar(int word);
    uint8_t* ShadingTable();
    int GetCalibrationCount() const { return calibrationCount_; }
    int64_t GetLastCalibrationTime() const { return lastCalibrationTime_; }
    void SetCalibrationSchedule(int count, int64_t lastTime) {
        calibrationCount_ = count;
        lastCalibrationTime_ = lastTime;
    }
    uint16_t* WhiteLine() { return whiteLine_.get(); }
    uint16_t* BlackLine() { return blackLine_.get(); }
    int GetFirstLineOfScanBed() const { return firstLineOfScanBed_; }
    int GetFirstPixelOfScanBed() const { return firstPixelOfScanBed_; }
    void SetAdcSettings(const std::array<uint8_t, 3>& offsets, const std::array<int, 3>& gains) {
        adcOffsets_ = offsets;
        adcGains_ = gains;
    }

    // Lookup tables.
    bool BuildChannelCurve(NUV_Curve& curve, int channel, int outputBits);
    static void FillIdentityByteTables(uint8_t* tables);
    static void FillIdentityWordTables(uint8_t* tables);
    bool BuildToneTables(uint8_t* tables, bool words);
    // The input table, evaluated by the colour library; false when it cannot be.
    virtual bool InputLutSeam(const NUV_Lut& lut, NUV_Curve& curve, int channel);

    // Scan parameters: the processing list (descreening, scaling, bit depth) and the checks of
    // what reaches the hardware; a failed check raises.
    void BuildProcessingList(const NUV_UValDict& options, NUV_ProcessingList& list);
    void ValidateScanParameters();
    void ReportUnsupported(const char* parameter);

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
    // A state whose command could not be started (the bus busy with another driver's): the
    // job ends there, reported, a scan's image ended as cancelled, the device idle again.
    void FailInitiation(const NUV_Error& error);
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
    virtual bool IsQuickCalibration() const;

    // Queries of the register actions.
    virtual int GetExposureTime(); // microseconds
    static int AdcGainCode(int gain);
    virtual bool IsCarriageHome() const;
    // From 30000 to 30497 ms after the carriage test time.
    virtual bool IsUnblockDue() const;
    // The button index of a status byte: exactly one of bits 1-4, else -1.
    static int ButtonIndexFromStatus(uint8_t status);
    virtual bool ButtonPressed();

    // The jobs' parameters: "Action" chooses the job; an unknown one raises
    // ERR_SCAN_PARAM_NOT_SUPPORTED. 1 (and "Action" set) when an initialization is needed.
    void ReadActionParameters(const NUV_UValDict& scanDictionary);
    int RequestInitializationIfNeeded(NUV_UValDict& dictionary);
    int GetResetFlag() const { return resetFlag_; }
    int GetWaitFlag() const { return waitFlag_; }
    const std::array<uint8_t, 3>& GetAdcOffsets() const { return adcOffsets_; }
    const std::array<int, 3>& GetAdcGains() const { return adcGains_; }

    // The geometry of the current read kind.
    int GetReadBitDepth() const;
    int GetReadXResolution() const;
    int GetReadYResolution() const;
    int GetReadColourFlag() const;
    static int RoundYResolution(int y);
    static int GetLineDistance(int y);
    int GetExtraLines() const;
    virtual int ComputePixelsPerLine();
    virtual int ComputeLinesPerRead();
    virtual int ComputeBytesPerLine();
    virtual int ComputeLinesToRead();
    int ComputeStartPosition() const;
    unsigned ComputeEndPosition() const;
    int ComputeBufferCapacity() const;
    int ComputeThresholdIntensity() const;
    // The step setting at that y resolution; the half-step flag is on below the optical one.
    int ComputeStepSetting(int y, bool* halfStep) const;
    int ComputeScanningSteps() const;
    int ComputeBufferingSteps() const;
    int ComputeLeadingSteps() const;
    int GetReadBufferSize() const;
    bool IsCompressionEnabled() const;
    // Extra lines, pixels, bytes and lines of the read kind; no lines read yet.
    void ComputeReadGeometry();
    // The register writes of a read; answers the next free entry.
    size_t AppendReadRegisterWrites(NUV_RacList& list, size_t index);
    void SetReadKind(int kind) { readKind_ = kind; }
    int GetReadKind() const { return readKind_; }
    int GetPixelsPerLine() const { return pixelsPerLine_; }
    int GetLinesPerRead() const { return linesPerRead_; }
    int GetBytesPerLine() const { return bytesPerLine_; }
    virtual int GetLinesToRead() { return linesToRead_; }
    int GetExtraLinesOfRead() const { return extraLines_; }
    int GetLinesRead() const { return linesRead_; }
    int GetLinesThisRead() const { return linesThisRead_; }
    int GetBytesThisRead() const { return bytesThisRead_; }
    // Compressed bytes still to come at most (uncompressed: the bytes), never below 0.
    virtual int GetBytesRemaining();
    virtual bool AllLinesRead();
    virtual bool DecompressorHasBuffer() const;
    virtual bool DecompressorNeedsData() const;
    // Programs and starts a shading read (kinds 0 and 1).
    int PrepareShadingRead();
    void SetScanBedOrigin(int firstLine, int firstPixel) {
        firstLineOfScanBed_ = firstLine;
        firstPixelOfScanBed_ = firstPixel;
    }

    // Calibration queries and steps.
    virtual bool IsCalibrationEnabled() const;
    virtual bool IsCalibrationDue();
    // 1 when the lookup tables were filled into the table buffer.
    virtual int FillLookupTables();
    // 1 when the shading data file was read into the shading table (else it stays).
    virtual int ReadShadingDataFile(uint8_t* shadingTable);
    virtual void InvalidateCalibrationDictionary();
    // The shading work at the stop of a shading read; 1 when done.
    virtual int FinishShadingRead();

    // The state operations: 1 when an asynchronous action was started.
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
    // A command of register writes in that order; answers 1.
    int WriteRegisters(std::initializer_list<std::pair<uint8_t, uint8_t>> writes);
    // The current state's time-out in milliseconds.
    int64_t CurrentStateTimeout() const;
    // A job's transition from its table (drom_jobs.cpp).
    int RunJobTable(const void* table, size_t rows, int state);
    // A trace line of the state machine: the product name, then the text.
    void TraceMachine(unsigned flag, const std::string& text) const;

    // Modifier 4 and the error with one argument, reported.
    void ReportReadFailure(const char* key, const char* argName, const std::string& argValue,
                           int argType);
    void ReportOutOfMemory();
    std::array<uint8_t, kDromRegisterCount>& Registers() { return registers_; }

  private:
    void ReplaceBuffers();
    // Steps 1 and 2 of a scan read: the band buffer and the lines of this read; false (and
    // the failure reported) without a band.
    bool PlanScanRead();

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
    NUV_UsbCommand tableCommand_{};
    NUV_UsbCommand readCommand_{};
    ColourLineAligner aligner_;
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
