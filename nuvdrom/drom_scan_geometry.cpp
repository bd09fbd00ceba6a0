// The geometry of a read by read kind (black and white shading, positioning, scan), its steps
// and buffer sizes, and the register writes that program it.
#include <algorithm>
#include <cmath>
#include <string>

#include "nuvdrom/drom_register_sequences.h"
#include "nuvdrom/drom_scanner.h"
#include "nuvdrom/drom_trace.h"
#include "platform/scanner_framework/nuvbase/nuv_density.h"

namespace {

// Pixels and lines of the shading and positioning reads.
constexpr int kShadingPixels = 5340;
constexpr int kShadingLines = 32;
constexpr int kPositioningPixels = 1784;
constexpr int kPositioningLines = 180;

int Rounded(double value) {
    return static_cast<int>(std::trunc(value + 0.5));
}

void Trace(const std::string& label, long long value) {
    DromTrace(kDromTraceRegisters, label + std::to_string(value));
}

} // namespace

int NUV_DromScanner::GetReadBitDepth() const {
    switch (readKind_) {
    case kDromReadBlackShading:
    case kDromReadWhiteShading:
        return 12;
    case kDromReadPositioning:
        return 1;
    default:
        return GetScanParameters().bitDepth;
    }
}

int NUV_DromScanner::GetReadXResolution() const {
    if (readKind_ == kDromReadScan) return static_cast<int>(GetScanParameters().xRes);
    return GetOpticalResolution(0);
}

// A scan uses the rounded resolution, so lines, steps and line distance follow what the device
// reads and not what was asked for.
int NUV_DromScanner::GetReadYResolution() const {
    if (readKind_ == kDromReadScan)
        return RoundYResolution(static_cast<int>(GetScanParameters().yRes));
    return GetOpticalResolution(0);
}

int NUV_DromScanner::GetReadColourFlag() const {
    if (readKind_ == kDromReadPositioning) return 0;
    if (readKind_ == kDromReadScan) return GetScanParameters().mode;
    return 1;
}

// Goes up to the next supported value, except that 301 to 800 give 600: 200 becomes 300, 700
// becomes 600 and 801 becomes 1200.
int NUV_DromScanner::RoundYResolution(int y) {
    if (y < 76) return 75;
    if (y <= 100) return 100;
    if (y <= 120) return 120;
    if (y <= 150) return 150;
    if (y <= 300) return 300;
    if (y <= 800) return 600;
    return 1200;
}

int NUV_DromScanner::GetLineDistance(int y) {
    switch (y) {
    case 150:
        return 1;
    case 300:
        return 2;
    case 600:
        return 4;
    case 1200:
        return 8;
    default:
        return 0;
    }
}

int NUV_DromScanner::GetExtraLines() const {
    int y = GetReadYResolution();
    return y == 600 || y == 1200 ? 25 : 15;
}

int NUV_DromScanner::ComputePixelsPerLine() {
    switch (readKind_) {
    case kDromReadBlackShading:
    case kDromReadWhiteShading:
        return kShadingPixels;
    case kDromReadPositioning:
        return kPositioningPixels;
    case kDromReadScan: {
        const NUV_ScanParameters& p = GetScanParameters();
        int pixels = Rounded(p.xRes * p.selectionWidth);
        // Line art packs eight pixels in a byte, so the width is cut to whole bytes: 1003 pixels
        // become 1000.
        return GetReadBitDepth() == 1 ? pixels - pixels % 8 : pixels;
    }
    default:
        return 0;
    }
}

int NUV_DromScanner::ComputeLinesPerRead() {
    switch (readKind_) {
    case kDromReadBlackShading:
    case kDromReadWhiteShading:
        return kShadingLines;
    case kDromReadPositioning:
        return kPositioningLines;
    case kDromReadScan:
        return Rounded(GetReadYResolution() * GetScanParameters().selectionHeight);
    default:
        return 0;
    }
}

int NUV_DromScanner::ComputeStartPosition() const {
    switch (readKind_) {
    case kDromReadBlackShading:
    case kDromReadWhiteShading:
        return 0;
    case kDromReadPositioning:
        return kShadingPixels;
    case kDromReadScan:
        // The position counts thirds of a pixel, hence the factor 3. With 600 dpi optics, a
        // selection 0.5 inch in and a bed starting at pixel 100 give 300 * 3 + 100 * 3 = 1200.
        return Rounded(GetOpticalResolution(0) * GetScanParameters().selectionX) * 3 +
               firstPixelOfScanBed_ * 3;
    default:
        return 0;
    }
}

int NUV_DromScanner::ComputeBytesPerLine() {
    int bytes = pixelsPerLine_;
    if (GetReadColourFlag() == 1) bytes *= 3;
    int depth = GetReadBitDepth();
    if (depth == 1) return bytes / 8;
    if (depth == 12) return bytes * 3 / 2;
    return bytes;
}

int NUV_DromScanner::ComputeLinesToRead() {
    int lines = linesPerRead_;
    // A colour scan reads twice the line distance more: 1000 lines at 600 dpi become 1000 + 2 * 4
    // + 25 = 1033.
    if (readKind_ == kDromReadScan && GetReadColourFlag() == 1)
        lines += 2 * GetLineDistance(GetReadYResolution());
    return lines + extraLines_;
}

// The end position still belongs to the read, hence the 1 taken off: positioning starts at 5340
// and its 1784 pixels end at 5340 + 5352 - 1 = 10691.
unsigned NUV_DromScanner::ComputeEndPosition() const {
    unsigned start = static_cast<unsigned>(ComputeStartPosition());
    unsigned optical = static_cast<unsigned>(GetOpticalResolution(0));
    unsigned x = static_cast<unsigned>(std::max(GetReadXResolution(), 1));
    return start + static_cast<unsigned>(pixelsPerLine_) * optical / x * 3 - 1;
}

// DRAM models count samples where others count bytes. A shading line gives 0x60000 / 16020 = 24,
// so 23, on a DRAM model, and 0x40000 / 24030 = 10, so 9, on others. The limit of 255 fits the
// one-byte register 20.
int NUV_DromScanner::ComputeBufferCapacity() const {
    int capacity;
    if (IsDramModel()) {
        int samples = pixelsPerLine_ * (GetReadColourFlag() == 1 ? 3 : 1);
        if (GetReadBitDepth() == 1) samples /= 8;
        capacity = 0x60000 / std::max(samples, 1);
    } else {
        capacity = 0x40000 / std::max(bytesPerLine_, 1);
    }
    return std::min(capacity - 1, 255);
}

int NUV_DromScanner::ComputeThresholdIntensity() const {
    const NUV_ScanParameters& p = GetScanParameters();
    double minimum = 0;
    double maximum = 0;
    GetDynamicRange(p.original, &minimum, &maximum);
    double x =
        NUV_Dens2Int(p.threshold, 255, minimum, maximum, GetIntensityParameter(p.original), 1);
    return std::max(Rounded(x), 1);
}

// Below the optical resolution the setting is y * e / optical; from there on it is half of that
// times three. With e 5000 and 600 dpi optics, 300 gives 2500 and 600 gives 7500. The integer
// divisions make the order of the factors matter.
int NUV_DromScanner::ComputeStepSetting(int y, bool* halfStep) const {
    int optical = std::max(GetOpticalResolution(0), 1);
    int e = exposureSetting_;
    *halfStep = y < optical;
    return *halfStep ? y * e / optical : y * e / optical / 2 * 3;
}

// Two steps make one optical line. The run covers the whole scan area plus 0.025 inch, whatever
// height is selected.
int NUV_DromScanner::ComputeScanningSteps() const {
    const NUV_ScanParameters& p = GetScanParameters();
    NUV_ScanArea area = GetScanArea(p.original, p.enableADF);
    return firstLineOfScanBed_ +
           Rounded(2.0 * GetOpticalResolution(0) * (area.y + area.height + 0.025));
}

int NUV_DromScanner::ComputeBufferingSteps() const {
    int optical = GetOpticalResolution(0);
    int steps = readKind_ == kDromReadScan
                    ? firstLineOfScanBed_ + Rounded(2.0 * optical * GetScanParameters().selectionY)
                    : firstCalibrationLine_;
    // Buffering starts earlier by the steps that the extra lines take: 25 lines at 600 dpi on 600
    // dpi optics are 50 steps.
    return steps - optical * extraLines_ * 2 / std::max(GetReadYResolution(), 1);
}

int NUV_DromScanner::ComputeLeadingSteps() const {
    int stepsToBuffer = GetDeviceConfiguration(
        "STEPS_TO_BUFFER", GetOpticalResolution(0) < GetReadYResolution() ? 300 : 200);
    // ComputeReadGeometry sets extraLines_ to 15 or 25; the configured lead is then dropped and
    // the leading steps equal the buffering steps, held at 0 or more.
    if (extraLines_ != 0 || readKind_ == kDromReadPositioning) stepsToBuffer = 0;
    return std::max(ComputeBufferingSteps() - stepsToBuffer, 0);
}

int NUV_DromScanner::GetReadBufferSize() const {
    int base = IsDramModel() ? static_cast<int>(0x60000 * 0.4) : static_cast<int>(0x40000 * 0.4);
    int preferred = IsCompressionEnabled() && GetReadXResolution() >= 600
                        ? (GetReadColourFlag() == 1 ? 0xC0000 : 0x60000)
                        : base;
    // A configured size can raise the buffer but not take it under base, which is 157286 bytes on
    // a DRAM model and 104857 otherwise.
    int result = std::max(base, GetDeviceConfiguration("PREFERRED_BUFFER_SIZE", preferred));
    if (result < bytesPerLine_)
        DromTrace(kDromTraceEvents, "Read buffer length (" + std::to_string(result) +
                                        ") < bytes per line (" + std::to_string(bytesPerLine_) +
                                        ") !");
    return result;
}

bool NUV_DromScanner::IsCompressionEnabled() const {
    if (GetDeviceConfiguration("ENABLE_COMPRESSION", 1) == 0) return false;
    if (GetReadBitDepth() != 8 || GetReadYResolution() <= 150) return false;
    double x = std::max(GetReadXResolution(), 1);
    // The line must hold at least 2.25 times the optical resolution in pixels: with 600 dpi
    // optics, a 300 dpi scan has to be 4.5 inches wide.
    return GetOpticalResolution(0) * 2.25 / x <= GetScanParameters().selectionWidth;
}

int NUV_DromScanner::GetBytesRemaining() {
    long long r = static_cast<long long>(bytesPerLine_) * (linesToRead_ - linesRead_);
    // With a decompressor buffer the count is raised by half, less what the buffer already holds:
    // 1000 bytes left and a fill of 200 give 1300.
    if (decompressor_ != nullptr && decompressor_->HasBuffer())
        r = r + r / 2 - decompressor_->GetFill();
    return static_cast<int>(std::clamp<long long>(r, 0, INT32_MAX));
}

bool NUV_DromScanner::DecompressorHasBuffer() const {
    return decompressor_ != nullptr && decompressor_->HasBuffer();
}

bool NUV_DromScanner::DecompressorNeedsData() const {
    return decompressor_ != nullptr && decompressor_->NeedsMoreData();
}

// readKind_ must be set first. The order counts: bytes come from the pixels, and the lines to read
// from the lines per read and the extra lines. Run it before AppendReadRegisterWrites, which uses
// these fields.
void NUV_DromScanner::ComputeReadGeometry() {
    extraLines_ = GetExtraLines();
    pixelsPerLine_ = ComputePixelsPerLine();
    bytesPerLine_ = ComputeBytesPerLine();
    linesPerRead_ = ComputeLinesPerRead();
    linesToRead_ = ComputeLinesToRead();
    linesRead_ = 0;
}

size_t NUV_DromScanner::AppendReadRegisterWrites(NUV_RacList& list, size_t index) {
    int depth = GetReadBitDepth();
    int colour = GetReadColourFlag();
    bool dram = IsDramModel();
    auto write = [&](uint8_t reg, long long value) {
        index = AppendWriteRegister(list, index, reg, static_cast<uint8_t>(value & 0xFF));
    };
    // Low byte first, high byte in the next register: 5340 is 0x14DC, so 0xDC and then 0x14.
    auto write16 = [&](uint8_t reg, long long value) {
        write(reg, value);
        write(reg + 1, value >> 8);
    };
    // 1: mode.
    uint8_t mode = 3;
    if (readKind_ == kDromReadPositioning || readKind_ == kDromReadScan) {
        if (IsCalibrationEnabled()) mode = 0x0B;
        if (depth != 1) mode |= 0x80;
    }
    // The compression bit follows the decompressor's buffer and not the setting, so the buffer has
    // to exist before the registers are programmed.
    if (depth == 8 && DecompressorHasBuffer())
        mode |= 0x10;
    else if (depth == 12)
        mode |= 0x04;
    write(1, mode);
    // 3: lamp.
    uint8_t lamp = registers_[3] & ~0x02;
    bool lampOff = GetDeviceConfiguration("SCAN_WITH_LAMP_OFF", 0) != 0 ||
                   (readKind_ == kDromReadBlackShading && !IsQuickCalibration());
    write(3, lampOff ? lamp & ~0x01 : lamp | 0x01);
    // 5: channels.
    if (colour == 1) {
        write(5, 1);
    } else if (colour == 0) {
        int channel = GetDeviceConfiguration("GRAY_CHANNEL", 1);
        // A channel other than 0 and 2 counts as 1: the default gives 0x48 for line art and 0x42
        // for deeper gray.
        write(5, (depth == 1 ? 8 : 2) + (channel == 0 ? 0x20 : channel == 2 ? 0x80 : 0x40));
    } else {
        write(5, mode);
    }
    int x = GetReadXResolution();
    write16(12, x);
    Trace("X Resolution: ", x);
    Trace(", Y Resolution: ", GetReadYResolution());
    int start = ComputeStartPosition();
    unsigned end = ComputeEndPosition();
    write16(14, start);
    write16(16, end);
    Trace("start position: ", start);
    Trace("end position: ", end);
    // Counted per channel, in bytes for line art and for 12 bits without DRAM (5340 becomes 8010),
    // otherwise in samples.
    int width = depth == 1             ? pixelsPerLine_ / 8
                : depth == 12 && !dram ? pixelsPerLine_ * 3 / 2
                                       : pixelsPerLine_;
    write16(18, width - 1);
    Trace("width: ", width - 1);
    int capacity = ComputeBufferCapacity();
    write(20, capacity);
    Trace("scanner buffer capacity (lines): ", capacity);
    Trace("# scanlines     ", linesPerRead_);
    Trace("# lines to read ", linesToRead_);
    if (depth == 1) {
        // Positioning has its own fixed threshold, so finding the mark does not depend on the
        // scan's settings.
        int threshold = readKind_ == kDromReadPositioning ? 0x32 : ComputeThresholdIntensity();
        write(21, threshold);
        write(22, threshold);
    }
    bool halfStep = false;
    int steps = ComputeStepSetting(GetReadYResolution(), &halfStep);
    int six =
        (halfStep ? 1 : 0) + (readKind_ == kDromReadBlackShading && IsQuickCalibration() ? 4 : 0);
    write(6, six);
    write16(10, steps - 1);
    Trace("Step Setting : ", steps);
    int leading = ComputeLeadingSteps();
    int buffering = ComputeBufferingSteps();
    int scanning = ComputeScanningSteps();
    write16(23, leading);
    write16(25, buffering);
    write16(27, scanning);
    Trace("leading steps: ", leading);
    Trace("buffering steps: ", buffering);
    Trace("scanning steps: ", scanning);
    // Comes last, after the geometry and the step counts are in place.
    write(2, readKind_ == kDromReadScan ? 0xA8 : 0x88);
    return index;
}
