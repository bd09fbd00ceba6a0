// Whole image files through a Filter block by block: resampling a file into another file of its
// format, and the unsharp-mask and descreen filter from file to file.
#include "kro311/imagefile/image_file_filtering.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <vector>

#include "kro311/core/image/color_space.h"
#include "kro311/core/image/image_interleave.h"
#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/core/runtime/library_context.h"
#include "kro311/core/runtime/object_handle.h"
#include "kro311/core/runtime/progress.h"
#include "kro311/core/storage/stream.h"
#include "kro311/filters/filter.h"
#include "kro311/filters/filter_kinds.h"
#include "kro311/imagefile/image_file.h"
#include "platform/temporary_files.h"

namespace kro {
namespace {

constexpr uint32_t kUsmSmoothingKey = 0xf1b0a1;
constexpr uint32_t kUsmNoiseLevelKey = 0xf1c0a1;
constexpr uint32_t kUsmKeepRatiosKey = 0xf1d0a1;
constexpr uint32_t kScreenRulingKey = 0xf1e0a1;

// Channels a colour space needs; 0 leaves the input as it is.
int32_t NeededChannels(uint32_t colorSpace) {
    switch (colorSpace) {
    case color_space::kBW:
    case color_space::kGray:
        return 1;
    case color_space::kRGB:
        return 3;
    case color_space::kCMYK:
        return 4;
    case color_space::kHexaChrome:
        return 6;
    default:
        return 0;
    }
}

// Line buffers of a descriptor's layout for `lines` rows.
struct LineBuffers {
    std::vector<std::vector<uint8_t>> planes;
    void Attach(ImageBufferDescriptor* d, int32_t lines) {
        int32_t count = d->planar != 0 ? d->channelCount : 1;
        planes.assign(size_t(count), {});
        for (int32_t p = 0; p < count; ++p) {
            planes[size_t(p)].assign(
                size_t(std::max(d->channel[p].lineStride, 0)) * size_t(std::max(lines, 1)), 0);
            d->channel[p].data = planes[size_t(p)].data();
        }
    }
};

// Whether an interleaved pixel holds its channels one after another from its first byte, as
// the filters read them.
bool ChannelsInOrder(const ImageBufferDescriptor& d, int32_t bytes) {
    for (int32_t c = 0; c < d.channelCount; ++c)
        if (d.channelOffset[c] != c * bytes) return false;
    return true;
}

// The input as the filter sees it: planes interleaved; interleaved channels picked from their
// offsets into channel order (pad-blue-green-red Sun rasters), those past the colour space's
// dropped; or the input itself.
class AdaptedInput {
  public:
    AdaptedInput(const ImageBufferDescriptor& input, int32_t blockLines) : filtered_(input) {
        const ImageBufferDescriptor& d = input;
        int32_t bytes = (d.channel[0].bits + 7) / 8;
        int32_t needed = NeededChannels(d.colorSpace);
        if (d.planar != 0 && d.channelCount > 1) {
            mode_ = kInterleave;
            filtered_.planar = 0;
            filtered_.channel[0].pixelStride = d.channel[0].pixelStride * d.channelCount;
            filtered_.channel[0].lineStride = d.channel[0].lineStride * d.channelCount;
        } else if (d.planar == 0 &&
                   ((needed > 0 && d.channelCount > needed) || !ChannelsInOrder(d, bytes))) {
            mode_ = kPick;
            if (needed > 0) filtered_.channelCount = std::min(d.channelCount, needed);
            filtered_.channel[0].pixelStride = bytes * filtered_.channelCount;
            filtered_.channel[0].lineStride = d.fullWidth * bytes * filtered_.channelCount;
        }
        if (mode_ != kDirect) {
            for (int32_t c = 0; c < kImageMaxChannels; ++c) {
                filtered_.channelOffset[c] = c < filtered_.channelCount ? c * bytes : 0;
                if (c > 0) filtered_.channel[c] = {};
            }
            own_.Attach(&filtered_, blockLines);
        }
    }
    // The block just read, in the filter's form.
    ImageBufferDescriptor* Adapt(ImageBufferDescriptor* block, LibraryContext* context) {
        if (mode_ == kDirect) return block;
        filtered_.regionY = block->regionY;
        filtered_.regionHeight = block->regionHeight;
        filtered_.regionWidth = block->regionWidth;
        if (mode_ == kInterleave) {
            if (block->regionHeight > 0) InterleavePlanes(&filtered_, block, context);
            filtered_.regionY = block->regionY;
            filtered_.regionHeight = block->regionHeight;
            return &filtered_;
        }
        // Each kept channel from where the block's pixels hold it.
        const int32_t kept = filtered_.channelCount;
        const auto bytes = size_t((block->channel[0].bits + 7) / 8);
        const int64_t toStride = filtered_.channel[0].pixelStride;
        for (int32_t r = 0; r < block->regionHeight; ++r) {
            const uint8_t* from =
                block->channel[0].data + int64_t(r) * block->channel[0].lineStride;
            uint8_t* to = filtered_.channel[0].data + int64_t(r) * filtered_.channel[0].lineStride;
            for (int32_t x = 0; x < block->fullWidth; ++x) {
                const uint8_t* pixel = from + int64_t(x) * block->channel[0].pixelStride;
                for (int32_t c = 0; c < kept; ++c)
                    std::memcpy(to + x * toStride + c * int64_t(bytes),
                                pixel + block->channelOffset[c], bytes);
            }
        }
        return &filtered_;
    }
    const ImageBufferDescriptor& Filtered() const { return filtered_; }

  private:
    enum Mode { kDirect, kInterleave, kPick };
    Mode mode_ = kDirect;
    ImageBufferDescriptor filtered_;
    LineBuffers own_;
};

// An open input file; closed with its object.
struct OpenInput {
    LibraryContext* context;
    ImageFile* file;
    ImageBufferDescriptor d{};
    bool open = false;
    ~OpenInput() {
        if (!open) return;
        int32_t code = ContextErrorCode(context);
        if (CloseImageFileAfterReading(file, &d, context) != 0 && code != 0)
            SetContextErrorCode(context, code);
    }
};

// An output being written: on the way out of a failure it is closed and removed.
struct OpenOutput {
    LibraryContext* context;
    const char* name;
    ImageFile file{};
    ImageBufferDescriptor d{};
    bool open = false;
    ~OpenOutput() {
        if (!open) return;
        int32_t code = ContextErrorCode(context);
        CloseImageFileAfterWriting(&file, &d, context);
        SetContextErrorCode(context, code);
        platform::RemoveFile(name);
    }
};

// Runs the open input through the filter block by block into the rows' output.
void FilterOpenInput(kroobject* library, OpenInput& input, const FilterCreator& create,
                     FilteredRows& rowsOut) {
    LibraryContext* context = library->context;
    // Readers describe whole images; the filters work on the region's width.
    input.d.regionX = 0;
    input.d.regionWidth = input.d.fullWidth;
    input.d.xResolution = StatedResolutionOr72(input.d.xResolution);
    input.d.yResolution = StatedResolutionOr72(input.d.yResolution);
    const ImageBufferDescriptor& d = input.d;
    // The filters take a byte or two a sample: rows packed tighter (bilevel images) are not a
    // layout they can read.
    const int32_t planes = d.planar != 0 ? std::max(d.channelCount, 1) : 1;
    for (int32_t p = 0; p < planes; ++p)
        if (int64_t{d.channel[p].lineStride} <
            int64_t{std::max(d.channel[p].pixelStride, 1)} * d.fullWidth)
            RaiseError(kKroErrorLayoutUnsupported, context);

    FilterHandle filter;
    create(&filter.object, d);
    if (filter.object.typeId == 0) RaiseError(kKroErrorUnspecified, context);

    int64_t perLine = int64_t(std::max(d.channelCount, 1)) * std::max(d.fullWidth, 1);
    auto blockLines =
        int32_t(std::clamp<int64_t>((d.planar != 0 ? 32000 : 64000) / perLine, 1, d.fullHeight));
    AdaptedInput adapted(d, blockLines);
    ImageBufferDescriptor whole = adapted.Filtered();
    whole.regionY = 0;
    whole.regionHeight = d.fullHeight;
    whole.regionWidth = d.fullWidth;

    ImageBufferDescriptor& out = *rowsOut.output;
    FilterBufferPair wholePair{&whole, &out, 0, 0};
    if (MapFilterGeometry(&filter.object, &wholePair, kMapForward) != 0)
        RaiseError(kKroErrorUnspecified, context);
    out.colorSpace = whole.colorSpace;
    out.regionX = 0;
    out.regionWidth = out.fullWidth;
    out.subtractive = whole.subtractive;
    ImageBufferDescriptor blockShape = whole, mapped{};
    blockShape.regionHeight = blockLines;
    FilterBufferPair blockPair{&blockShape, &mapped, 0, 0};
    if (MapFilterGeometry(&filter.object, &blockPair, kMapForward) != 0)
        RaiseError(kKroErrorUnspecified, context);
    int32_t capacity = std::max(mapped.regionHeight, 1) + 1;

    ImageBufferDescriptor block = d;
    LineBuffers inputLines;
    inputLines.Attach(&block, blockLines);
    ImageBufferDescriptor produced = out;
    LineBuffers outputLines;
    outputLines.Attach(&produced, capacity);

    rowsOut.open();
    if (PrepareFilter(&filter.object, &whole) != 0) RaiseError(kKroErrorUnspecified, context);

    ProgressPhase progress{};
    BeginProgress(&progress, d.fullHeight / blockLines * 2 + 2, context);
    StepProgress(context);
    int32_t rowsRead = 0, rowsWritten = 0;
    while (rowsWritten < out.fullHeight) {
        int32_t count = std::min(blockLines, d.fullHeight - rowsRead);
        block.regionY = rowsRead;
        block.regionHeight = count;
        // A failing read leaves its code in the context.
        if (count > 0 && ReadImageFileLines(input.file, &block, context) != 0)
            RaiseError(ContextErrorCode(context), context);
        rowsRead += count;
        StepProgress(context);
        ImageBufferDescriptor* source = adapted.Adapt(&block, context);
        ImageBufferDescriptor target = produced;
        target.regionHeight = capacity;
        if (ApplyFilter(&filter.object, source, &target) != 0)
            RaiseError(kKroErrorUnspecified, context);
        int32_t rows = std::clamp(target.regionHeight, 0, out.fullHeight - rowsWritten);
        if (rows > 0) {
            target.regionY = rowsWritten;
            target.regionHeight = rows;
            rowsOut.write(&target);
            rowsWritten += rows;
        }
        StepProgress(context);
        // Input and held lines spent: nothing more comes.
        if (count == 0 && rows == 0) break;
    }
    StepProgress(context);
    ReleaseFilter(&filter.object);
    int32_t closed = rowsOut.finish();
    EndProgress(&progress, context);
    if (closed != 0) RaiseError(ContextErrorCode(context), context);
}

// Runs the input through the filter into a new output of the input's format.
void FilterFileToFile(kroobject* library, const char* inputName, const char* outputName,
                      bool keepSubImages, const FilterCreator& create) {
    LibraryContext* context = library->context;
    if (inputName == nullptr || outputName == nullptr) RaiseError(kKroErrorBadArgument, context);
    ImageFile inputFile{};
    OpenInput input{context, &inputFile};
    int32_t format = 0;
    IdentifyImageFileFormat(inputName, &format, context);
    OpenImageFileForReading(inputName, &input.d, input.file, format, context);
    input.open = true;

    OpenOutput output{context, outputName};
    FilteredRows rows;
    rows.output = &output.d;
    rows.open = [&] {
        if (keepSubImages) {
            output.file.format = input.file->format;
            if (PrepareSubImageWriter(input.file, &output.file, input.d.channelCount, context) != 0)
                RaiseError(ContextErrorCode(context), context);
        }
        if (OpenImageFileForWriting(outputName, &output.d, &output.file, format, context) != 0)
            RaiseError(kKroErrorFileOpen, context);
        output.open = true;
    };
    rows.write = [&](ImageBufferDescriptor* produced) {
        if (WriteImageFileLines(library, &output.file, produced) != 0)
            RaiseError(kKroErrorWriteFailed, context);
    };
    rows.finish = [&] {
        output.open = false;
        return CloseImageFileAfterWriting(&output.file, &output.d, context);
    };
    FilterOpenInput(library, input, create, rows);
}

} // namespace

FilterHandle::~FilterHandle() {
    if (object.typeId != 0) ReleaseObject(&object, object.context);
}

void CreateResampleFilter(kroobject* library, kroobject* filter, const ImageBufferDescriptor& d,
                          float outputResolution) {
    float resolutions[4] = {StatedResolutionOr72(d.xResolution),
                            StatedResolutionOr72(d.yResolution), outputResolution,
                            outputResolution};
    CreateObjectKeys(10, library, kFilterTypeId, filter, kFilterTypeKey, 6, kFilterSampleTypeKey, 1,
                     kFilterSampleResolutionsKey, 4, resolutions);
}

void ResampleImageFileToImageFile(kroobject* library, const char* inputName, const char* outputName,
                                  float outputResolution) {
    FilterFileToFile(library, inputName, outputName, false,
                     [&](kroobject* filter, const ImageBufferDescriptor& d) {
                         CreateResampleFilter(library, filter, d, outputResolution);
                     });
}

void FilterImageFileToImageFile(kroobject* library, const char* inputName, const char* outputName,
                                int32_t size, int32_t noiseLevel, int32_t smoothing,
                                float strength) {
    FilterFileToFile(
        library, inputName, outputName, true, [&](kroobject* filter, const ImageBufferDescriptor&) {
            float tones[5] = {255.0f, 255.0f, 255.0f, 255.0f, 255.0f};
            CreateObjectKeys(23, library, kFilterTypeId, filter, kFilterTypeKey, 14,
                             kFilterWidthKey, size, kFilterHeightKey, size, kFilterStrengthKey,
                             double(strength), kUsmNoiseLevelKey, noiseLevel, kUsmSmoothingKey,
                             smoothing, kUsmKeepRatiosKey, 0, kFilterUsmComponentKey, 4,
                             kScreenRulingKey, 0, kFilterUsmTonesKey, tones);
        });
}

void FilterImageFileInto(kroobject* library, ImageFile* file, bool ownStream,
                         const FilterCreator& create, FilteredRows& rows) {
    LibraryContext* context = library->context;
    auto* stream = static_cast<Stream*>(file->callerStream);
    if (stream == nullptr) RaiseError(kKroErrorBadArgument, context);
    int32_t format = 0;
    RunWithCleanup(
        context, [&] { format = IdentifyImageStream(stream, context); },
        [&] {
            if (!ownStream) return;
            CloseStream(stream, context);
            file->callerStream = nullptr;
        });
    OpenInput input{context, file};
    // The driver takes the stream over, also when its open fails.
    OpenImageFileForReading(nullptr, &input.d, file, format, context);
    input.open = true;
    FilterOpenInput(library, input, create, rows);
}

} // namespace kro
