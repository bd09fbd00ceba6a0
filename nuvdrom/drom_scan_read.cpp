// Reads: shading and scan reads programmed and started, the band loop with its dropped extra
// lines, decompression and colour realignment into the framework's image band, and the stop.
#include <algorithm>
#include <new>
#include <string>

#include "nuvdrom/drom_register_sequences.h"
#include "nuvdrom/drom_scanner.h"
#include "nuvdrom/drom_trace.h"
#include "platform/scanner_framework/nuvbase/nuv_keys.h"

void NUV_DromScanner::ReportReadFailure(const char* key, const char* argName,
                                        const std::string& argValue, int argType) {
    SetTransitionModifier(kNuvModifierFailure);
    deviceError_.Set(key);
    deviceError_.AddArg(argName, argValue, argType);
    ReportError(FormatError(deviceError_), deviceError_);
}

void NUV_DromScanner::ReportOutOfMemory() {
    ReportReadFailure(ERR_SCAN_OUT_OF_MEMORY, "<<error>>", ERR_SCAN_OUT_OF_MEMORY_COMMENT,
                      kNuvArgMessage);
}

bool NUV_DromScanner::AllLinesRead() {
    return linesRead_ >= linesToRead_;
}

int NUV_DromScanner::PrepareShadingRead() {
    ComputeReadGeometry();
    if (readBuffer_ == nullptr) {
        size_t bytes = static_cast<size_t>(std::max(linesPerRead_, extraLines_)) *
                       static_cast<size_t>(bytesPerLine_);
        readBuffer_.reset(new (std::nothrow) uint8_t[bytes + kDromBufferSlack]);
    }
    if (tableBuffer_ != nullptr && whiteLine_ != nullptr && blackLine_ != nullptr &&
        readBuffer_ != nullptr)
        return StartRacCommand(AppendReadRegisterWrites(rac_, 0));
    ReportOutOfMemory();
    QueueTriggerEvent();
    return 1;
}

int NUV_DromScanner::InitiateScanStart() {
    readKind_ = kDromReadScan;
    ComputeReadGeometry();
    if (pixelsPerLine_ <= 0) {
        // A selection under a pixel: nothing to read, and the capacity would divide by 0.
        ReportReadFailure(ERR_SCAN_VALUE_INVALID, "<<parameter>>", "Selection:Width", kNuvArgText);
        QueueTriggerEvent();
        return 1;
    }
    int bandSize = GetReadBufferSize();
    int linesPerBand = bandSize / bytesPerLine_;
    bool packed = GetReadBitDepth() == 12;
    // The aligner's image lines: 3 x pixels bytes, or the packed pairs of a whole line.
    SetImageBand(bandSize, linesPerBand,
                 GetReadColourFlag() == 1 && !packed ? pixelsPerLine_ * 3 : bytesPerLine_);
    DromTrace(kDromTraceRegisters, "Image characteristics: " + std::to_string(pixelsPerLine_) +
                                       " pixels per line, " + std::to_string(bytesPerLine_) +
                                       " bytes per line, " + std::to_string(linesPerRead_) +
                                       " scanlines");
    bool ok = PrepareImageTarget();
    if (ok && linesPerBand == 0) {
        // A band smaller than a line would read nothing forever.
        ReportOutOfMemory();
        ok = false;
    }
    if (ok && IsCompressionEnabled()) {
        decompressor_->Init(bandSize, 2.5);
        if (decompressor_->HasBuffer()) {
            decompressor_->SetLineFormat(bytesPerLine_, GetReadColourFlag() == 1 ? 3 : 1);
        } else {
            ok = false;
            ReportOutOfMemory();
        }
    }
    if (ok && GetReadColourFlag() == 1) {
        ColourLineLayout layout = !packed         ? ColourLineLayout::kByteRows
                                  : IsDramModel() ? ColourLineLayout::kPackedPlanes
                                                  : ColourLineLayout::kPackedPixels;
        aligner_.Allocate(linesPerBand, GetLineDistance(GetReadYResolution()), bytesPerLine_,
                          pixelsPerLine_, layout);
        if (!aligner_.HasBuffer()) {
            ok = false;
            ReportOutOfMemory();
        }
    }
    if (ok) return StartRacCommand(AppendReadRegisterWrites(rac_, 0));
    QueueTriggerEvent();
    return 1;
}

bool NUV_DromScanner::PlanScanRead() {
    if (GetBandBuffer() == nullptr) HandleImageBand(0, true);
    if (GetBandBuffer() == nullptr) {
        // Without a band nothing could ever be read: fail as the other missing buffers do.
        ReportOutOfMemory();
        QueueTriggerEvent();
        return false;
    }
    linesThisRead_ = std::min(GetLinesPerBand(), linesToRead_ - linesRead_);
    if (linesRead_ < extraLines_ && extraLines_ < linesRead_ + linesThisRead_)
        linesThisRead_ = extraLines_ - linesRead_;
    return true;
}

int NUV_DromScanner::InitiateScanReadData() {
    if (!PlanScanRead()) return 1;
    long long bytes = static_cast<long long>(bytesPerLine_) * linesThisRead_;
    // Into the decompressor it is its free space, never more.
    if (DecompressorHasBuffer()) bytes = decompressor_->GetFreeSpace();
    bytes = std::min<long long>(bytes, GetBytesRemaining());
    bytesThisRead_ = static_cast<int>(std::max<long long>(bytes, 0));
    DromTrace(kDromTraceRegisters, "reading " + std::to_string(linesThisRead_) + " lines (" +
                                       std::to_string(bytesThisRead_) + " bytes)");
    uint8_t* target = DecompressorHasBuffer() ? decompressor_->GetWritePointer()
                      : aligner_.HasBuffer()  ? aligner_.GetWritePointer()
                                              : GetBandBuffer();
    readCommand_ = NUV_UsbCommand{kNuvUsbBulkRead, target, static_cast<size_t>(bytesThisRead_), 0};
    usb_.Execute(readCommand_, false);
    return 1;
}

int NUV_DromScanner::InitiateScanDummyReadData() {
    if (!PlanScanRead()) return 1;
    DromTrace(kDromTraceRegisters, "preparing dummy read of " + std::to_string(linesThisRead_) +
                                       " lines (" + std::to_string(bytesPerLine_ * linesThisRead_) +
                                       " bytes)");
    // Nothing is transferred, so nothing may be added to the decompressor's fill.
    bytesThisRead_ = 0;
    QueueTriggerEvent();
    return 1;
}

void NUV_DromScanner::ValidateScanReadData(int errorState) {
    if (errorState != 0 || GetTransitionModifier() == kNuvModifierFailure) return;
    uint8_t* target = aligner_.HasBuffer() ? aligner_.GetWritePointer() : GetBandBuffer();
    if (DecompressorHasBuffer()) {
        if (decompressor_->NeedsMoreData()) decompressor_->AddBytes(bytesThisRead_);
        if (decompressor_->NeedsMoreData() && GetBytesRemaining() != 0) return;
        int decoded = decompressor_->DecodeLines(target, linesThisRead_);
        // Lines past the data fail the read when no more data is to come, or when the buffer
        // takes no more yet holds no whole line.
        bool stuck = decoded == 0 && linesThisRead_ > 0 && !decompressor_->NeedsMoreData();
        if (decoded < linesThisRead_ && (GetBytesRemaining() == 0 || stuck)) {
            ReportReadFailure(ERR_SCAN_READ_INCOMPLETE, "<<lines>>",
                              std::to_string(linesThisRead_ - decoded), kNuvArgNumber);
            return;
        }
        linesThisRead_ = decoded;
    }
    linesRead_ += linesThisRead_;
    if (linesRead_ <= extraLines_) return; // the extra lines are dropped
    if (aligner_.HasBuffer()) {
        aligner_.AddLines(linesThisRead_);
        int n = aligner_.Realign(GetBandBuffer(), GetLinesPerBand());
        if (n >= 1) HandleImageBand(n, !AllLinesRead());
    } else {
        HandleImageBand(linesThisRead_, !AllLinesRead());
    }
}

int NUV_DromScanner::InitiateReadStop() {
    if (readKind_ == kDromReadBlackShading || readKind_ == kDromReadWhiteShading) {
        if (FinishShadingRead() == 0) {
            QueueTriggerEvent();
            return 1;
        }
    }
    size_t index = AppendReadRegister(rac_, 0, 46);
    index = AppendWriteRegister(rac_, index, 2, registers_[2] & 0xF7);
    return StartRacCommand(index);
}

void NUV_DromScanner::CleanupReadState() {
    if (readKind_ == kDromReadScan) {
        if (decompressor_ != nullptr) decompressor_->Cleanup();
        aligner_.Release();
        // A stop, an abort or a failure leaves the image short of its lines: the host learns
        // of it from an empty last band marked cancelled.
        EndOpenImage(AllLinesRead());
        CleanupRead();
    }
    readBuffer_.reset();
    positioningBuffer_.reset();
    linesThisRead_ = 0;
    bytesThisRead_ = 0;
}
