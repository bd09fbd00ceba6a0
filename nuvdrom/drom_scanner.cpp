// The scanner device the driver gives the framework.
#include "nuvdrom/drom_scanner.h"

#include <algorithm>

#include "nuvdrom/drom_messages.h"
#include "nuvdrom/drom_trace.h"
#include "platform/scanner_framework/nuvbase/nuv_keys.h"
#include "platform/scanner_framework/nuvbase/nuv_time.h"

// Sets up, connects and tears down the scanner object, and checks it before a scan. The
// constructor leaves it with zeroed registers and no buffers; Connect then probes the model, and
// that answer picks the table size, the decompressor class and the default exposure.
// SetupForScanning relies on the error that earlier device work left in deviceError_ and on a
// calibration that can be loaded.
const NUV_RuntimeClass NUV_DromScanner::classNUV_DromScanner{
    "NUV_DromScanner", sizeof(NUV_DromScanner), &NUV_Scanner::_GetBaseClass};

NUV_DromScanner::NUV_DromScanner() {
    ResetRegisterImage();
}

NUV_DromScanner::~NUV_DromScanner() {
    tableBuffer_.reset();
    whiteLine_.reset();
    blackLine_.reset();
    // The qualified name fixes the call to this class's version. It cleans the decompressor only
    // after a scan read, so the lines below repeat that for the other read kinds.
    NUV_DromScanner::CleanupReadState();
    if (decompressor_ != nullptr) decompressor_->Cleanup();
    decompressor_.reset();
    aligner_.Release();
}

const NUV_RuntimeClass* NUV_DromScanner::GetRuntimeClass() const {
    return &classNUV_DromScanner;
}

void NUV_DromScanner::SetMaster(NUV_ScannerMaster* master) {
    NUV_Scanner::SetMaster(master);
    usb_.SetEndOfAsyncHandler(master);
}

void NUV_DromScanner::ResetRegisterImage() {
    registers_.fill(0);
    rac_.SetRegisterImage(registers_);
    readBuffer_.reset();
    positioningBuffer_.reset();
    tableBuffer_.reset();
    whiteLine_.reset();
    blackLine_.reset();
    decompressor_.reset();
    tableBufferSize_ = 0;
    pixelsPerLine_ = linesPerRead_ = bytesPerLine_ = linesToRead_ = extraLines_ = 0;
    firstLineOfScanBed_ = firstPixelOfScanBed_ = firstCalibrationLine_ = 0;
    exposureSetting_ = 0;
    adcOffsets_.fill(0);
    adcGains_.fill(0);
    readKind_ = 0;
    resetFlag_ = 0;
    waitFlag_ = 1;
    linesThisRead_ = 0;
    linesRead_ = 0;
    calibrationCount_ = 0;
    lastCalibrationTime_ = NUV_CurrentTime();
    carriageTestTime_ = lastCalibrationTime_;
    dramModel_ = 0;
}

void NUV_DromScanner::ReplaceBuffers() {
    // The recorded size leaves out the slack: 3 * 4096 * 2 + 32040 = 56616 bytes for DRAM, 44328
    // for SRAM.
    tableBufferSize_ = IsDramModel() ? kDromTableBufferBytesDram : kDromTableBufferBytesSram;
    tableBuffer_ = std::make_unique<uint8_t[]>(tableBufferSize_ + kDromBufferSlack);
    // The slack is in bytes but these arrays hold 16-bit values, so 128 bytes become 64 extra
    // elements.
    constexpr size_t kLineSlack = kDromBufferSlack / sizeof(uint16_t);
    whiteLine_ = std::make_unique<uint16_t[]>(kDromReferenceValues + kLineSlack);
    blackLine_ = std::make_unique<uint16_t[]>(kDromReferenceValues + kLineSlack);
    if (decompressor_ != nullptr) decompressor_->Cleanup();
    if (IsDramModel())
        decompressor_ = std::make_unique<DeltaCodeDecompressor>();
    else
        decompressor_ = std::make_unique<ScanLineDecompressor>();
}

void NUV_DromScanner::Connect(const std::string& deviceId) {
    usb_.Connect(deviceId);
    SelectScanner(1);
    // Must come before ReplaceBuffers and the exposure default, which both depend on the model.
    dramModel_ = ProbeDramVersion();
    DromTrace(kDromTraceEvents,
              GetProduct() + ", " + (IsDramModel() ? "DRAM version" : "SRAM version"));
    ReplaceBuffers();
    BuildDeviceStateList();
    std::string file = GetCapabilityFile();
    if (InitializeOptions(file, false) == 0 || InitializeOptions(file, true) == 0)
        NUV_ThrowError(ERR_SCAN_INITIALIZATION, "<<file>>", file);
    int exposure = GetDeviceConfiguration("EXPOSURE_SETTING", IsDramModel() ? 5520 : 6240);
    exposure = std::clamp(exposure, kDromExposureMin, kDromExposureMax);
    // Rounds down to a whole step, so 6300 becomes 6240. Both limits are multiples of 240, so a
    // clamped value cannot fall below the minimum here.
    exposureSetting_ = exposure - exposure % kDromExposureStep;
    firstCalibrationLine_ = GetDeviceConfiguration("FIRST_CALIBRATION_LINE", 110);
}

bool NUV_DromScanner::IsQuickCalibration() const {
    return IsDramModel() && GetDeviceConfiguration("QUICK_CALIBRATION", 0) == 1;
}

bool NUV_DromScanner::IsCalibrationEnabled() const {
    return GetDeviceConfiguration("ENABLE_CALIBRATION", 1) != 0;
}

void NUV_DromScanner::SetupForScanning(const NUV_ScanParameters& scanParameters) {
    const std::string& key = deviceError_.Key();
    // Only these three keys block a scan; the stored error is raised whole, so its arguments reach
    // the caller.
    if (key == ERR_DROM_LAMP_FAILURE || key == ERR_DROM_CARRIAGE_LOCKED ||
        key == ERR_DROM_CARRIAGE_NOT_HOME) {
        NUV_ThrowErrorException(deviceError_);
    }
    if (LoadCalibrationDictionary() == 0) NUV_ThrowError(ERR_DROM_LOAD_FAILURE);
    NUV_Scanner::SetupForScanning(scanParameters, NUV_UValDict());
}

void NUV_DromScanner::TraceMachine(unsigned flag, const std::string& text) const {
    // Leaves before the product name is fetched and the line is built when this trace flag is off.
    if (!DromTraceOn(flag)) return;
    // The product name, then the text (its own leading space, else one between).
    DromTrace(flag, GetProduct() + (text.starts_with(' ') ? "" : " ") + text);
}
