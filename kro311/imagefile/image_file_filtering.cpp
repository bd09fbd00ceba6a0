// Whole image files through a Filter block by block: resampling a file into another file of its
// format, and the unsharp-mask and descreen filter from file to file.
#include "kro311/imagefile/image_file_filtering.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <functional>
#include <vector>

#include "kro311/core/image/color_space.h"
#include "kro311/core/image/image_buffer.h"
#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/core/runtime/errors/refusal.h"
#include "kro311/core/runtime/library_context.h"
#include "kro311/core/runtime/object_handle.h"
#include "kro311/core/runtime/progress.h"
#include "kro311/core/storage/stream.h"
#include "kro311/filters/filter.h"
#include "kro311/filters/filter_kinds.h"
#include "kro311/imagefile/file_facts.h"
#include "kro311/imagefile/image_file.h"
#include "kro311/imagefile/psd/psd_state.h"
#include "kro311/imagefile/psd/psd_writer.h"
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

// The input as the filter sees it: the stored channels gathered pixel by pixel into channel
// order (planes interleaved, pad-blue-green-red Sun rasters picked from their offsets), or the
// input itself when it is in that form. Which channels are stored and which the filter sees
// follow the ExtraChannels rule; carried channels wait, row by row, for the filter's rows.
class AdaptedInput {
  public:
    AdaptedInput(const ImageBufferDescriptor& input, int32_t blockLines, ExtraChannels extras)
        : filtered_(input), bytes_((input.channel[0].bits + 7) / 8) {
        const ImageBufferDescriptor& d = input;
        const int32_t needed = NeededChannels(d.colorSpace);
        const int32_t colour = needed > 0 ? std::min(d.channelCount, needed) : d.channelCount;
        const bool planes = d.planar != 0 && d.channelCount > 1;
        switch (extras) {
        case ExtraChannels::Filtered:
            stored_ = seen_ = d.channelCount;
            break;
        case ExtraChannels::Carried:
            stored_ = d.channelCount;
            seen_ = colour;
            break;
        }
        const bool direct = !planes && stored_ == d.channelCount && seen_ == stored_ &&
                            (d.planar == 0 || d.channelCount == 1) && ChannelsInOrder(d, bytes_);
        if (direct) return;
        gather_ = true;
        filtered_.planar = 0;
        filtered_.channelCount = seen_;
        filtered_.channel[0].pixelStride = bytes_ * stored_;
        filtered_.channel[0].lineStride = d.fullWidth * bytes_ * stored_;
        for (int32_t c = 0; c < kImageMaxChannels; ++c) {
            filtered_.channelOffset[c] = c < stored_ ? c * bytes_ : 0;
            if (c > 0) filtered_.channel[c] = {};
        }
        own_.Attach(&filtered_, blockLines);
    }
    // The block just read, in the filter's form; the carried channels of its rows are kept.
    ImageBufferDescriptor* Adapt(ImageBufferDescriptor* block) {
        if (!gather_) return block;
        filtered_.regionY = block->regionY;
        filtered_.regionHeight = block->regionHeight;
        filtered_.regionWidth = block->regionWidth;
        const int64_t toStride = filtered_.channel[0].pixelStride;
        const auto bytes = size_t(bytes_);
        for (int32_t c = 0; c < stored_; ++c) {
            const ChannelView view = GetChannelView(*block, c);
            for (int32_t r = 0; r < block->regionHeight; ++r) {
                const uint8_t* from = view.first + int64_t(r) * view.lineStride;
                uint8_t* to = filtered_.channel[0].data +
                              int64_t(r) * filtered_.channel[0].lineStride + c * int64_t(bytes);
                for (int32_t x = 0; x < block->fullWidth; ++x)
                    std::memcpy(to + x * toStride, from + x * view.pixelStride, bytes);
            }
        }
        const int32_t carried = stored_ - seen_;
        for (int32_t r = 0; r < block->regionHeight && carried > 0; ++r) {
            const uint8_t* row =
                filtered_.channel[0].data + int64_t(r) * filtered_.channel[0].lineStride;
            std::vector<uint8_t>& kept =
                waiting_.emplace_back(size_t(block->fullWidth) * carried * bytes);
            for (int32_t x = 0; x < block->fullWidth; ++x)
                std::memcpy(kept.data() + size_t(x) * carried * bytes,
                            row + x * toStride + seen_ * int64_t(bytes), size_t(carried) * bytes);
        }
        return &filtered_;
    }
    // Puts the carried channels of the next `rows` rows (the filter keeps the image's rows, in
    // order) into the produced rows behind the filtered ones.
    void Carry(ImageBufferDescriptor* produced, int32_t rows) {
        const int32_t carried = stored_ - seen_;
        if (carried <= 0) return;
        const auto bytes = size_t(bytes_);
        const int64_t stride = produced->channel[0].pixelStride;
        for (int32_t r = 0; r < rows && !waiting_.empty(); ++r) {
            uint8_t* row = produced->channel[0].data + int64_t(r) * produced->channel[0].lineStride;
            const std::vector<uint8_t>& kept = waiting_.front();
            for (int32_t x = 0; x < produced->fullWidth; ++x)
                std::memcpy(row + x * stride + seen_ * int64_t(bytes),
                            kept.data() + size_t(x) * carried * bytes, size_t(carried) * bytes);
            waiting_.pop_front();
        }
    }
    const ImageBufferDescriptor& Filtered() const { return filtered_; }
    // Channels a produced pixel holds: those the filter sees and those carried past it.
    int32_t Stored() const { return stored_; }

  private:
    ImageBufferDescriptor filtered_;
    int32_t bytes_;
    int32_t stored_ = 0, seen_ = 0;
    bool gather_ = false;
    LineBuffers own_;
    std::deque<std::vector<uint8_t>> waiting_;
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

// One image (the file's, or one of its layers) through a new filter block by block: `described`
// is what the reader answered for it, `minimumChannels` the channels the written rows must
// hold at least (a layer's writer takes the composite's; those past the image's are 0).
void FilterOneImage(kroobject* library, ImageFile* file, ImageBufferDescriptor described,
                    const FilterCreator& create, ExtraChannels extras, int32_t minimumChannels,
                    FilteredRows& rowsOut) {
    LibraryContext* context = library->context;
    // Readers describe whole images; the filters work on the region's width.
    described.regionX = 0;
    described.regionWidth = described.fullWidth;
    described.xResolution = StatedResolutionOr72(described.xResolution);
    described.yResolution = StatedResolutionOr72(described.yResolution);
    const ImageBufferDescriptor& d = described;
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
    AdaptedInput adapted(d, blockLines, extras);
    ImageBufferDescriptor whole = adapted.Filtered();
    whole.regionY = 0;
    whole.regionHeight = d.fullHeight;
    whole.regionWidth = d.fullWidth;

    // What the filter makes of the channels it sees...
    ImageBufferDescriptor seen{};
    FilterBufferPair wholePair{&whole, &seen, 0, 0};
    if (MapFilterGeometry(&filter.object, &wholePair, kMapForward) != 0)
        RaiseError(kKroErrorUnspecified, context);
    // ...and the rows written: those channels, the carried ones behind them, and the rows' room.
    ImageBufferDescriptor& out = *rowsOut.output;
    out = seen;
    out.colorSpace = whole.colorSpace;
    out.regionX = 0;
    out.regionWidth = out.fullWidth;
    out.subtractive = whole.subtractive;
    const int32_t written = std::max(adapted.Stored(), minimumChannels);
    if (written != seen.channelCount) {
        const int32_t bytes = (seen.channel[0].bits + 7) / 8;
        out.planar = 0;
        out.channelCount = written;
        out.channel[0].pixelStride = written * bytes;
        out.channel[0].lineStride = out.fullWidth * written * bytes;
        for (int32_t c = 0; c < kImageMaxChannels; ++c)
            out.channelOffset[c] = c < written ? c * bytes : 0;
    }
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

    if (rowsOut.open) rowsOut.open();
    PrepareFilterOrRaise(&filter.object, &whole, context);

    ProgressPhase progress{};
    BeginProgress(&progress, d.fullHeight / blockLines * 2 + 2, context);
    StepProgress(context);
    int32_t rowsRead = 0, rowsWritten = 0;
    while (rowsWritten < out.fullHeight) {
        int32_t count = std::min(blockLines, d.fullHeight - rowsRead);
        block.regionY = rowsRead;
        block.regionHeight = count;
        // A failing read leaves its code in the context.
        if (count > 0 && ReadImageFileLines(file, &block, context) != 0)
            RaiseError(ContextErrorCode(context), context);
        rowsRead += count;
        StepProgress(context);
        ImageBufferDescriptor* source = adapted.Adapt(&block);
        ImageBufferDescriptor target = produced;
        target.channelCount = seen.channelCount;
        target.regionHeight = capacity;
        if (ApplyFilter(&filter.object, source, &target) != 0)
            RaiseError(kKroErrorUnspecified, context);
        int32_t rows = std::clamp(target.regionHeight, 0, out.fullHeight - rowsWritten);
        if (rows > 0) {
            target.channelCount = produced.channelCount;
            adapted.Carry(&target, rows);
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
    EndProgress(&progress, context);
}

// Runs the open input through the filter block by block into the rows' output.
void FilterOpenInput(kroobject* library, OpenInput& input, const FilterCreator& create,
                     ExtraChannels extras, FilteredRows& rowsOut) {
    FilterOneImage(library, input.file, input.d, create, extras, 0, rowsOut);
    if (rowsOut.finish() != 0) RaiseError(ContextErrorCode(input.context), input.context);
}

// A whole image of width x height pixels at the input's resolution (72 where unstated), and
// the geometry a new filter for it maps it to.
ImageBufferDescriptor WholeImageOf(ImageBufferDescriptor d, int32_t width, int32_t height) {
    d.fullWidth = d.regionWidth = width;
    d.fullHeight = d.regionHeight = height;
    d.regionX = d.regionY = 0;
    d.xResolution = StatedResolutionOr72(d.xResolution);
    d.yResolution = StatedResolutionOr72(d.yResolution);
    return d;
}

ImageBufferDescriptor MappedByNewFilter(FilterHandle& filter, ImageBufferDescriptor& d,
                                        const FilterCreator& create, LibraryContext* context) {
    create(&filter.object, d);
    ImageBufferDescriptor mapped{};
    FilterBufferPair pair{&d, &mapped, 0, 0};
    if (filter.object.typeId == 0 || MapFilterGeometry(&filter.object, &pair, kMapForward) != 0)
        RaiseError(kKroErrorUnspecified, context);
    return mapped;
}

// The size the filter gives a layer of the image.
LayerSize MappedLayerSize(const ImageBufferDescriptor& input, LayerSize layer,
                          const FilterCreator& create, LibraryContext* context) {
    ImageBufferDescriptor d = WholeImageOf(input, layer.width, layer.height);
    FilterHandle filter;
    const ImageBufferDescriptor mapped = MappedByNewFilter(filter, d, create, context);
    return {mapped.fullWidth, mapped.fullHeight};
}

// A layer mask through a new filter as one grey image of the input's resolution, its rows as
// the filter makes them: the same sampling as the layer's pixels.
PsdMaskImage ResampledMask(const ImageBufferDescriptor& input, const PsdMaskImage& mask,
                           const FilterCreator& create, LibraryContext* context) {
    const int32_t bits = mask.bits, bytes = (bits + 7) / 8;
    std::vector<uint8_t> samples = mask.samples;
    ImageBufferDescriptor d = WholeImageOf(input, mask.width, mask.height);
    d.colorSpace = color_space::kGray;
    d.channelCount = 1;
    d.planar = 0;
    d.subtractive = 0;
    for (int32_t c = 0; c < kImageMaxChannels; ++c) {
        d.channel[c] = {};
        d.channelOffset[c] = 0;
    }
    d.channel[0].bits = bits;
    d.channel[0].pixelStride = bytes;
    d.channel[0].lineStride = mask.width * bytes;
    d.channel[0].data = samples.data();
    FilterHandle filter;
    const ImageBufferDescriptor shape = MappedByNewFilter(filter, d, create, context);
    PrepareFilterOrRaise(&filter.object, &d, context);
    if (int64_t{shape.channel[0].lineStride} * (int64_t{shape.fullHeight} + 1) > kMostPsdMaskBytes)
        RaiseError(kKroErrorNoMemory, context);
    PsdMaskImage out;
    out.bits = bits;
    out.width = shape.fullWidth;
    out.height = shape.fullHeight;
    // One row more than the image: the filter answers with the rows it made.
    out.samples.assign(size_t(std::max(shape.channel[0].lineStride, 0)) *
                           size_t(std::max(shape.fullHeight + 1, 1)),
                       0);
    ImageBufferDescriptor target = shape;
    target.channel[0].data = out.samples.data();
    target.regionHeight = shape.fullHeight + 1;
    if (ApplyFilter(&filter.object, &d, &target) != 0 || target.regionHeight != shape.fullHeight ||
        shape.channel[0].lineStride != out.width * bytes)
        RaiseError(kKroErrorUnspecified, context);
    ReleaseFilter(&filter.object);
    out.samples.resize(size_t(out.width) * size_t(bytes) * size_t(out.height));
    return out;
}

// How a file-to-file driver treats what the input holds besides its pixels.
struct FileToFile {
    bool resampled;       // the geometry changes (the facts that depend on it are not carried)
    ExtraChannels extras; // resampled with the colours, or carried past the filter
};

// A PSD writer prepared from the input for the resampled document: each layer as its own pixels
// resample, at its corner moved by the same factors, with its user masks; the resources state
// the new size and resolution.
void ResamplePsdWriter(const OpenInput& input, OpenOutput& output, const FilterCreator& create) {
    LibraryContext* context = output.context;
    const double sx = double(output.d.xResolution) / StatedResolutionOr72(input.d.xResolution);
    const double sy = double(output.d.yResolution) / StatedResolutionOr72(input.d.yResolution);
    ResamplePsdWriterLayers(
        *PsdStateOf(&output.file, context), sx, sy,
        [&](LayerSize layer) { return MappedLayerSize(input.d, layer, create, context); },
        [&](const PsdMaskImage& mask) { return ResampledMask(input.d, mask, create, context); },
        context);
    RestatePsdWriterSizes(&output.file, output.d, context);
}

// Runs the input through the filter into a new output of the input's format, with the input's
// channels, layers (resampled, each at its corner scaled, with its user masks), profile,
// orientation and other facts the format keeps.
void FilterFileToFile(kroobject* library, const char* inputName, const char* outputName,
                      FileToFile how, const FilterCreator& create) {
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
        output.file.format = input.file->format;
        const bool sameFormatState = !how.resampled || format == kImageFormatPsd;
        if (sameFormatState &&
            PrepareSubImageWriter(input.file, &output.file, input.d.channelCount, context) != 0)
            RaiseError(ContextErrorCode(context), context);
        if (how.resampled && format == kImageFormatPsd) {
            // The prepared writer is the open's to own; a refusal before it frees it here.
            RunWithCleanup(
                context, [&] { ResamplePsdWriter(input, output, create); },
                [&] {
                    FreePsdState(static_cast<PsdState*>(output.file.state), false, context);
                    output.file.state = nullptr;
                    output.file.stateHandle = nullptr;
                });
        }
        if (OpenImageFileForWriting(outputName, &output.d, &output.file, format, context) != 0)
            RaiseError(kKroErrorFileOpen, context);
        output.open = true;
        CarryFileFacts(library, input.file, &output.file, output.d, how.resampled, context);
    };
    rows.write = [&](ImageBufferDescriptor* produced) {
        if (WriteImageFileLines(library, &output.file, produced) != 0)
            RaiseError(kKroErrorWriteFailed, context);
    };
    rows.finish = [&] {
        output.open = false;
        return CloseImageFileAfterWriting(&output.file, &output.d, context);
    };
    FilterOneImage(library, input.file, input.d, create, how.extras, 0, rows);
    // The layers after the composite, each through a filter of its own into the writer's layer.
    const ImageBufferDescriptor composite = output.d;
    for (;;) {
        ImageBufferDescriptor layer = input.d, layerOut = composite;
        int16_t stepped = 0;
        AdvanceToNextSubImage(input.file, &output.file, &layer, &layerOut, &stepped, context);
        if (stepped == 0) break;
        // A layer without pixels has no rows to write.
        if (layer.fullWidth <= 0 || layer.fullHeight <= 0 || layer.channelCount <= 0) continue;
        FilteredRows layerRows;
        layerRows.output = &layerOut;
        layerRows.write = rows.write;
        FilterOneImage(library, input.file, layer, create, how.extras, composite.channelCount,
                       layerRows);
    }
    if (rows.finish() != 0) RaiseError(ContextErrorCode(context), context);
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
    CreateObjectKeys(10, library, kFilterTypeId, filter, kFilterTypeKey, kKroFilterResample,
                     kFilterSampleTypeKey, 1, kFilterSampleResolutionsKey, 4, resolutions);
}

void ResampleImageFileToImageFile(kroobject* library, const char* inputName, const char* outputName,
                                  float outputResolution) {
    FilterFileToFile(library, inputName, outputName, {true, ExtraChannels::Filtered},
                     [&](kroobject* filter, const ImageBufferDescriptor& d) {
                         CreateResampleFilter(library, filter, d, outputResolution);
                         // The image's size times the ratio, to the nearest pixel, so that the
                         // printed size stays what it was (61 x 47 from 72 to 144 dpi: 122 x 94).
                         SetObjectAttributes(3, filter, kFilterWholeSizeKey, int32_t{1});
                     });
}

void FilterImageFileToImageFile(kroobject* library, const char* inputName, const char* outputName,
                                int32_t size, int32_t noiseLevel, int32_t smoothing,
                                float strength) {
    FilterFileToFile(library, inputName, outputName, {false, ExtraChannels::Carried},
                     [&](kroobject* filter, const ImageBufferDescriptor&) {
                         float tones[5] = {255.0f, 255.0f, 255.0f, 255.0f, 255.0f};
                         CreateObjectKeys(23, library, kFilterTypeId, filter, kFilterTypeKey,
                                          kKroFilterUsmDescreen, kFilterWidthKey, size,
                                          kFilterHeightKey, size, kFilterStrengthKey,
                                          double(strength), kUsmNoiseLevelKey, noiseLevel,
                                          kUsmSmoothingKey, smoothing, kUsmKeepRatiosKey, 0,
                                          kFilterUsmComponentKey, 4, kScreenRulingKey, 0,
                                          kFilterUsmTonesKey, tones);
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
    // The cache keeps every channel: a cached RGBA file answers its alpha with its colours.
    FilterOpenInput(library, input, create, ExtraChannels::Filtered, rows);
}

} // namespace kro
