// Carriage positioning: the line-art read of the strip near home and the positions found in it.
#include "nuvdrom/drom_positioning.h"

#include <algorithm>
#include <new>
#include <string>

#include "nuvdrom/drom_messages.h"
#include "nuvdrom/drom_scanner.h"
#include "nuvdrom/drom_trace.h"
#include "platform/scanner_framework/nuvbase/nuv_keys.h"
#include "platform/scanner_framework/nuvbase/nuv_time.h"

// Runs the positioning read in three stages: the start works out the sizes, allocates the strip
// buffer and starts the register writes; the data stage reads the strip with one bulk command; the
// validation searches it and sets the positions. The line and byte counts set at the start are
// used by both later stages, so they must not change in between. The member holds the buffer until
// validation takes it over. An absent mark is reported as a locked carriage.
int NUV_DromScanner::InitiatePositioningStart() {
    readKind_ = kDromReadPositioning;
    extraLines_ = 0;
    pixelsPerLine_ = ComputePixelsPerLine();
    bytesPerLine_ = ComputeBytesPerLine();
    linesPerRead_ = ComputeLinesPerRead();
    linesToRead_ = ComputeLinesToRead();
    linesRead_ = 0;
    if (positioningBuffer_ == nullptr) {
        // Raising negative counts to 0 keeps them from becoming huge sizes in the conversion to
        // size_t.
        size_t bytes = static_cast<size_t>(std::max(linesToRead_, 0)) *
                           static_cast<size_t>(std::max(bytesPerLine_, 0)) +
                       kDromBufferSlack;
        // With nothrow a failed allocation gives a null pointer, which the check below relies on;
        // the empty parentheses zero the bytes.
        positioningBuffer_.reset(new (std::nothrow) uint8_t[bytes]());
    }
    if (positioningBuffer_ == nullptr) {
        ReportOutOfMemory();
        QueueTriggerEvent();
        return 1;
    }
    return StartRacCommand(AppendReadRegisterWrites(rac_, 0));
}

int NUV_DromScanner::InitiatePositioningReadData() {
    linesThisRead_ = linesToRead_;
    bytesThisRead_ = linesThisRead_ * bytesPerLine_;
    DromTrace(kDromTraceRegisters, "reading " + std::to_string(linesThisRead_) + " lines (" +
                                       std::to_string(bytesThisRead_) + " bytes)");
    // The command takes a bare pointer, so the member must keep the buffer alive while the read
    // uses it.
    readCommand_ = NUV_UsbCommand{kNuvUsbBulkRead, positioningBuffer_.get(),
                                  static_cast<size_t>(bytesThisRead_), 0};
    usb_.Execute(readCommand_, false);
    return 1;
}

void NUV_DromScanner::ValidatePositioning(int errorState) {
    // Taking ownership here frees the strip on every way out and leaves the member null, so the
    // next start allocates for its own sizes.
    std::unique_ptr<uint8_t[]> buffer = std::move(positioningBuffer_);
    // A failed read leaves the earlier positions as they were.
    if (errorState != 0 || buffer == nullptr) return;
    linesRead_ += linesThisRead_;
    if (GetDeviceConfiguration("DUMP_CALIBRATION_IMAGES", 0) == 1)
        DumpPositioningImage(GetKroInstance(), buffer.get(), pixelsPerLine_, linesPerRead_);
    int line = 0;
    if (drom::FindBlackStripLine(buffer.get(), linesToRead_, bytesPerLine_, &line)) {
        int centre = drom::FindBlackStripCentre(buffer.get(), line, linesToRead_, bytesPerLine_);
        // Before any scan was set up, the scanner's default original.
        const NUV_ScanParameters& p = GetScanParameters();
        NUV_ScanArea area =
            GetScanArea(p.original.empty() ? GetOptions().original : p.original, p.enableADF);
        drom::Positions found =
            drom::PositionsFromMark(ComputeBufferingSteps(), line, centre, ComputeStartPosition(),
                                    GetOpticalResolution(0), area.width);
        auto trace = [](const char* what, int value) {
            DromTrace(kDromTraceRegisters, std::string(what) + std::to_string(value));
        };
        trace("black strip starting at step ", found.stripStep);
        firstCalibrationLine_ = found.firstCalibrationLine;
        trace("first calibration line at step ", firstCalibrationLine_);
        firstLineOfScanBed_ = found.firstLineOfScanBed;
        trace("first line of scanbed at step ", firstLineOfScanBed_);
        firstPixelOfScanBed_ = found.firstPixelOfScanBed;
        trace("first pixel of scanbed at position ", firstPixelOfScanBed_);
        return;
    }
    // Without a mark the calibration line comes from the configuration, 110 by default, and the
    // bed positions go to 0 before the failure is reported.
    firstCalibrationLine_ = GetDeviceConfiguration("FIRST_CALIBRATION_LINE", 110);
    firstLineOfScanBed_ = 0;
    firstPixelOfScanBed_ = 0;
    calibrationCount_ = 0;
    lastCalibrationTime_ = NUV_CurrentTime();
    SetTransitionModifier(kNuvModifierFailure);
    deviceError_.Set(ERR_DROM_CARRIAGE_LOCKED);
    // The advice to the user is passed as a message key, not as finished text.
    deviceError_.AddArg("<<error>>", ERR_DROM_CARRIAGE_LOCKED_COMMENT, kNuvArgMessage);
    ReportError(FormatError(deviceError_), deviceError_);
}
