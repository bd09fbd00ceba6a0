// The calibration images of service work, written through the colour library the framework
// holds: the white strip of a white shading read (16-bit RGB) and the positioning strip
// (bilevel). A dump never fails a calibration: each library call is checked, and at a failure
// the dump is traced, its lines freed, and the calibration goes on.
#include <cstring>
#include <string>

#include "kro311/kro311.h"
#include "nuvdrom/drom_scanner.h"
#include "nuvdrom/drom_shading.h"
#include "nuvdrom/drom_trace.h"
#include "platform/scanner_framework/nuvbase/nuv_keys.h"

namespace {

constexpr uint32_t kCodeCmyk = 0xC06003;
constexpr uint32_t kCodeGray = 0xC02003;
constexpr uint32_t kCodeBw = 0xC01003;
constexpr uint32_t kCodeRgb = 0xC03003;
constexpr int32_t kFormatTiff = 0;

void DumpFailed(const char* file, const char* step) {
    // A trace reads, for example, "whitestrip.tif not written: ApplyFilter failed".
    DromTrace(kDromTraceEvents, std::string(file) + " not written: " + step + " failed");
}

// Frees a descriptor's library lines when it goes.
class LibraryLines {
  public:
    // Both pointers are borrowed, so the descriptor has to be declared before this object and
    // outlive it.
    LibraryLines(KROInstance* kro, ImageBufferDescriptor* descriptor)
        : kro_(kro), descriptor_(descriptor) {}
    ~LibraryLines() {
        if (allocated_) kro_->FreeImageLines(descriptor_);
    }
    // A copy would free the same lines a second time.
    LibraryLines(const LibraryLines&) = delete;
    LibraryLines& operator=(const LibraryLines&) = delete;
    bool Allocate() {
        allocated_ =
            kro_->AllocImageLines(descriptor_) == 0 && descriptor_->channel[0].data != nullptr;
        return allocated_;
    }

  private:
    KROInstance* kro_;
    ImageBufferDescriptor* descriptor_;
    bool allocated_ = false;
};

// A filter object destroyed when it goes.
class FilterObject {
  public:
    explicit FilterObject(KROInstance* kro) : kro_(kro) {}
    ~FilterObject() {
        // The object starts zeroed, so a typeId still 0 means there is nothing to destroy.
        if (filter_.typeId != 0) kro_->DestroyObject(&filter_);
    }
    FilterObject(const FilterObject&) = delete;
    FilterObject& operator=(const FilterObject&) = delete;
    kroobject* get() { return &filter_; }

  private:
    KROInstance* kro_;
    kroobject filter_{};
};

// Answers true only when open, write and close all succeed. It traces its own failures, which is
// why the callers drop the answer.
bool WriteTiff(KROInstance* kro, const std::string& path, ImageBufferDescriptor* descriptor,
               const char* name) {
    ImageFile file{};
    if (kro->OpenImageWrite(path.c_str(), descriptor, kFormatTiff, &file) != 0) {
        DumpFailed(name, "OpenImageWrite");
        return false;
    }
    bool written = kro->WriteImageLines(&file, descriptor) == 0;
    if (!written) DumpFailed(name, "WriteImageLines");
    // Once the file is open it is closed even after a failed write. The close comes first in the
    // condition so that it runs either way, and only the first failure is traced.
    if (kro->CloseImageWrite(&file, descriptor) != 0 && written) {
        DumpFailed(name, "CloseImageWrite");
        written = false;
    }
    return written;
}

} // namespace

// Describes interleaved lines without padding. It attaches no pixel memory: the caller allocates
// the lines or sets the data pointer afterwards.
void NUV_DromScanner::FillImageBufferDescriptor(ImageBufferDescriptor* d, int width, int height,
                                                uint32_t colorSpace, int bits, int resolution) {
    std::memset(d, 0, sizeof(*d));
    d->fullWidth = d->regionWidth = width;
    d->fullHeight = d->regionHeight = height;
    d->planar = 0;
    // Samples take whole bytes: 12 bits give 2 bytes, so an RGB pixel takes 6 and a line of 100
    // pixels 600.
    int bytes = (bits + 7) / 8;
    int channels = 3;
    int pixelStride = 3 * bytes;
    int lineStride = width * pixelStride;
    if (colorSpace == kCodeCmyk) {
        channels = 4;
        pixelStride = 4 * bytes;
        lineStride = width * pixelStride;
    } else if (colorSpace == kCodeGray) {
        channels = 1;
        pixelStride = bytes;
        lineStride = width * bytes;
    } else if (colorSpace == kCodeBw) {
        // Bilevel pixels share bytes, so there is no pixel stride and the line rounds up to whole
        // bytes: 10 pixels take 2. The depth passed in is overridden.
        channels = 1;
        bits = 1;
        pixelStride = 0;
        lineStride = (width + 7) / 8;
    } else {
        // Any other code is described as RGB, with the three-channel strides set above.
        colorSpace = kCodeRgb;
    }
    d->channelCount = channels;
    d->channel[0].bits = bits;
    d->channel[0].pixelStride = pixelStride;
    d->channel[0].lineStride = lineStride;
    // Offsets in bytes within a pixel: 0, 2 and 4 for 16-bit RGB.
    for (int c = 0; c < channels; ++c)
        d->channelOffset[c] = c * bytes;
    d->xResolution = d->yResolution = static_cast<float>(resolution);
    d->subtractive = 0;
    d->colorSpace = colorSpace;
}

void NUV_DromScanner::DumpWhiteStripImage(KROInstance* kro, const uint8_t* buffer, int width,
                                          int height) {
    constexpr const char* kName = "whitestrip.tif";
    if (kro == nullptr || buffer == nullptr || width <= 0 || height <= 0) return;
    ImageBufferDescriptor strip;
    FillImageBufferDescriptor(&strip, width, height, kCodeRgb, 12, 600);
    LibraryLines stripLines(kro, &strip);
    if (!stripLines.Allocate()) return DumpFailed(kName, "AllocImageLines");
    size_t samples = static_cast<size_t>(width) * 3;
    // Two 12-bit samples are packed in three bytes: 100 pixels are 300 samples, or 450 bytes.
    size_t packedLine = samples * 3 / 2;
    for (int y = 0; y < height; ++y) {
        const uint8_t* line = buffer + static_cast<size_t>(y) * packedLine;
        // Each 12-bit sample gets a 16-bit word of its own. The row step is read from the
        // descriptor after the allocation, not worked out again from the width.
        auto* out = reinterpret_cast<uint16_t*>(
            strip.channel[0].data + static_cast<size_t>(y) * strip.channel[0].lineStride);
        for (size_t k = 0; k < samples; ++k)
            out[k] = drom::GetPackedSample(line, k);
    }
    // 12 to 16 bits through the library's lookup filter, into a descriptor it describes.
    FilterObject filter(kro);
    if (kro->CreateLut16Filter(filter.get(), 16) != 0)
        return DumpFailed(kName, "CreateLut16Filter");
    ImageBufferDescriptor scaled;
    std::memset(&scaled, 0, sizeof(scaled));
    FilterBufferPair pair{&strip, &scaled, 0, 0};
    // This has to precede the allocation below, which takes its layout from the description.
    if (kro->DescribeFilterOutput(filter.get(), &pair, 1) != 0)
        return DumpFailed(kName, "DescribeFilterOutput");
    LibraryLines scaledLines(kro, &scaled);
    if (!scaledLines.Allocate()) return DumpFailed(kName, "AllocImageLines");
    if (kro->PrepareFilter(filter.get(), &strip) != 0) return DumpFailed(kName, "PrepareFilter");
    const bool applied = kro->ApplyFilter(filter.get(), &strip, &scaled) == 0;
    // Undoes PrepareFilter whether or not the filter could be applied, so the result is kept
    // first. The filter object itself lives until the function returns.
    kro->ReleaseFilter(filter.get());
    if (!applied) return DumpFailed(kName, "ApplyFilter");
    // An exception from finding the path must not reach the calibration, so it ends here as a
    // trace.
    try {
        WriteTiff(kro, GetServiceFilePath(kName), &scaled, kName);
    } catch (const NUV_ErrorException&) {
        DumpFailed(kName, "the calibration folder");
    }
}

void NUV_DromScanner::DumpPositioningImage(KROInstance* kro, uint8_t* buffer, int width,
                                           int height) {
    constexpr const char* kName = "positioning.tif";
    if (kro == nullptr || buffer == nullptr || width <= 0 || height <= 0) return;
    ImageBufferDescriptor strip;
    FillImageBufferDescriptor(&strip, width, height, kCodeBw, 1, 600);
    // The caller's buffer is lent without a copy and stays the caller's, so no LibraryLines guards
    // this descriptor. Its rows must be (width + 7) / 8 bytes apart.
    strip.channel[0].data = buffer;
    try {
        WriteTiff(kro, GetServiceFilePath(kName), &strip, kName);
    } catch (const NUV_ErrorException&) {
        DumpFailed(kName, "the calibration folder");
    }
}
