// The resampling kind's bookkeeping: effective resolutions, geometry, set-up, the block engine
// that slides the window of source lines down the image, nearest neighbour, release and the
// lock hooks. All float arithmetic is single precision; every trunc rounds toward zero.
#include "kro311/filters/geometry/resample_filter.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "kro311/core/image/color_space.h"
#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/core/runtime/memory.h"
#include "kro311/filters/convolution.h"
#include "kro311/filters/filter_numbers.h"

namespace kro {

namespace {

ResampleState* ResampleStateOf(const FilterRecord* record) {
    return KindStateOf<ResampleState>(record);
}

int32_t WindowLinesOf(int32_t sampleType, const ConvolutionData* kernel);

int32_t ExtraLines(const FilterRecord& record) {
    const auto* kernel = static_cast<const ConvolutionData*>(record.convolution.lockedData);
    return std::max(0, WindowLinesOf(record.parameters.sampleType, kernel) / 2 - 1);
}

struct ResampleShape {
    int32_t width, regionWidth, height, regionHeight;
    float rx, ry;
};

// `extraLines`: the window's lines past the image's last line beyond the one the block bound
// allows for; the last block's rows reach that much further.
ResampleShape ForwardShape(const FilterParameters& p, const ImageBufferDescriptor& in,
                           int32_t extraLines) {
    const float sx = UsableResolution(p.resolutions[0]), sy = UsableResolution(p.resolutions[1]);
    const float rx = p.resolutions[2] / sx, ry = p.resolutions[3] / sy;
    ResampleShape s{};
    s.rx = rx, s.ry = ry;
    if (p.wholeSize == 0) {
        s.width = TruncInt(float(in.fullWidth - 1) * rx + 1.0f);
        s.regionWidth = TruncInt(float(in.regionWidth - 1) * rx + 1.0f);
        s.height = TruncInt(float(in.fullHeight - 1) * ry + 1.0f);
        s.regionHeight = TruncInt(float(in.regionHeight + 1 + extraLines) * ry + 2.0f);
        return s;
    }
    // Sizes to the nearest pixel, as ImageMagick's -resample and libvips's resize give them.
    s.width = TruncInt(float(in.fullWidth) * rx + 0.5f);
    s.regionWidth = TruncInt(float(in.regionWidth) * rx + 0.5f);
    s.height = TruncInt(float(in.fullHeight) * ry + 0.5f);
    // One input line has no span to scale by: the whole output height bounds a block.
    if (in.fullHeight > 1) {
        const int64_t lines = (int64_t{in.regionHeight} + 1 + extraLines) *
                                  (int64_t{s.height} - 1) / (int64_t{in.fullHeight} - 1) +
                              2;
        s.regionHeight = int32_t(std::clamp<int64_t>(lines, 0, INT32_MAX));
    } else {
        s.regionHeight = s.height;
    }
    return s;
}

// Source x, source y, target x, target y as the sampling uses them. With the whole-size flag
// the spans of the image are scaled; an axis of one pixel has no span and keeps its plain
// resolutions.
void EffectiveResolutions(const FilterParameters& p, const ImageBufferDescriptor& image,
                          float* effective) {
    std::copy(p.resolutions, p.resolutions + 4, effective);
    if (p.wholeSize == 0) return;
    const int32_t sizes[2] = {image.fullWidth, image.fullHeight};
    for (int axis = 0; axis < 2; ++axis) {
        if (sizes[axis] <= 1) continue;
        effective[axis] = float(sizes[axis] - 1);
        effective[axis + 2] = float(
            TruncInt(p.resolutions[axis + 2] * float(sizes[axis]) / p.resolutions[axis] + 0.5f) -
            1);
    }
}

int32_t WindowLinesOf(int32_t sampleType, const ConvolutionData* kernel) {
    switch (sampleType) {
    case 1:
        return 1;
    case 3:
        return 4;
    case 4:
        return kernel != nullptr ? int32_t(kernel->width) : 0;
    default:
        return 2;
    }
}

// Whether the image and the parameters are ones the sample types produce pixels for.
bool ResampleServes(const FilterRecord& record, const ImageBufferDescriptor& image) {
    const FilterParameters& p = record.parameters;
    // The depth is the kind's (PrepareFilter checks it against the kind table).
    const int32_t channels = image.channelCount, bits = image.channel[0].bits;
    if (p.sampleType < 1 || p.sampleType > 5) return false;
    if (channels < 1 || channels > kResampleChannelLimit || (image.planar != 0 && channels > 1))
        return false;
    if (image.fullWidth < 1 || image.fullHeight < 1) return false;
    if (image.channel[0].data == nullptr && image.channel[0].pixelStride < 0) return false;
    if (p.sampleType == 5 && channels != 1) return false;
    const int32_t sampleBytes = bits > 8 ? 2 : 1;
    for (int32_t c = 0; c < channels; ++c)
        if (image.channelOffset[c] < 0 ||
            image.channelOffset[c] + sampleBytes > std::max(image.channel[0].pixelStride, 0))
            return false;
    if (p.sampleType == 4) {
        const auto* kernel = static_cast<const ConvolutionData*>(record.convolution.lockedData);
        // The window holds at most 18 lines; 8-bit sums come from the kernel's tables.
        if (kernel == nullptr || kernel->width != kernel->height || kernel->width < 1 ||
            kernel->width > 16 || (bits <= 8 && kernel->special == 1))
            return false;
    }
    return true;
}

// The addresses inside the blocks, from the blocks' own.
void PlaceResampleBlocks(ResampleState& s) {
    auto* base = static_cast<uint8_t*>(s.blocks.address[0]);
    for (int32_t k = 0; k < s.windowLines; ++k)
        s.lineBuffers[k] = base + size_t(k) * size_t(s.lineBufferSize);
    s.tables = static_cast<uint8_t*>(s.blocks.address[1]);
    if (s.tables == nullptr) return;
    PlaceResampleTables(s);
}

uint8_t* RingRow(ResampleState& s, int32_t k) {
    return s.lineBuffers[s.ringOrder[k]];
}

} // namespace

int32_t PrepareResampleFilter(FilterRecord* record, const ImageBufferDescriptor* image,
                              LibraryContext* context) {
    if (image == nullptr || !ResampleServes(*record, *image)) return -1;
    const FilterParameters& p = record->parameters;
    return PrepareKindState<ResampleState>(record, context, [&](ResampleState& s) {
        s.sampleType = p.sampleType;
        CheckScaleFactors(p.resolutions, true, context);
        EffectiveResolutions(p, *image, s.effective);
        s.ratio = s.effective[3] / s.effective[1];
        const auto* kernel = static_cast<const ConvolutionData*>(record->convolution.lockedData);
        s.windowLines = WindowLinesOf(p.sampleType, kernel);
        const int32_t n = s.windowLines;
        s.inputHeight = image->fullHeight;
        s.linesConsumed = -n;
        s.windowRow = -1 - n / 2;
        s.halfRows[0] = s.halfRows[1] = -1;
        s.inputWidth = image->fullWidth;
        const ResampleShape shape = ForwardShape(p, *image, 0);
        // The output the caller sizes by the forward geometry, row for row and column for
        // column.
        s.outputWidth = shape.width;
        s.outputHeight = shape.height;
        if (s.outputWidth < 1 || s.outputHeight < 1) RaiseError(kKroErrorBadArgument, context);
        s.channels = image->channelCount;
        s.bits = image->channel[0].bits;
        s.sampleBytes = s.bits > 8 ? 2 : 1;
        s.pixelStride = image->channel[0].pixelStride;
        int32_t extent = 0;
        for (int32_t c = 0; c < s.channels; ++c) {
            s.offsets[c] = image->channelOffset[c];
            extent = std::max(extent, s.offsets[c] + s.sampleBytes);
        }
        const int64_t lineExtent = int64_t{s.inputWidth - 1} * s.pixelStride + extent;
        const int64_t outBytes = p.sampleType == 5 ? (int64_t{s.outputWidth} + 7) / 8
                                                   : int64_t{s.outputWidth} * s.pixelStride;
        const int64_t ringBytes = int64_t{s.channels} * s.outputWidth * 2;
        const int64_t bufferBytes = p.sampleType == 3 ? ringBytes : lineExtent;
        if (lineExtent > INT32_MAX || outBytes > INT32_MAX || bufferBytes > INT32_MAX / n)
            RaiseError(kKroErrorNoMemory, context);
        s.lineExtent = int32_t(lineExtent);
        s.outLineBytes = int32_t(outBytes);
        s.lineBufferSize = int32_t(bufferBytes);
        if (p.sampleType == 5) {
            for (int32_t i = 0; i < 8; ++i)
                s.masks[i] = uint8_t(0x80 >> i);
            s.threshold = s.bits <= 8 ? TruncInt(p.quantThreshold * 255.0f) & 0xFF
                                      : TruncInt(p.quantThreshold * 65535.0f) & 0xFFFF;
            s.polarityFlag = image->subtractive == 0 ? 1 : 0;
        }
        if (p.sampleType == 4) {
            s.kernelSize = n;
            // 8-bit sums go by the kernel's own tables; 16-bit ones always by normalised weights.
            if (s.sampleBytes == 1)
                ConvolutionFactors(*kernel, s.kernelWeights);
            else
                NormalisedKernelWeights(*kernel, s.kernelWeights);
        }
        const size_t lineBytes = size_t(n) * size_t(s.lineBufferSize);
        std::memset(AllocKindBlock(s.blocks, 0, lineBytes, context), 0, lineBytes);
        for (int32_t k = 0; k < 4; ++k)
            s.ringOrder[k] = k;
        s.tableBytes = ResampleTableBytes(s);
        if (s.tableBytes > size_t{INT32_MAX}) RaiseError(kKroErrorNoMemory, context);
        if (s.tableBytes > 0) AllocKindBlock(s.blocks, 1, s.tableBytes, context);
        PlaceResampleBlocks(s);
        if (SetUpResampleTables(s, *record) < 0) RaiseError(kKroErrorNoMemory, context);
    });
}

int32_t ApplyResampleFilter(FilterRecord* record, ImageBufferDescriptor* input,
                            ImageBufferDescriptor* output, LibraryContext*) {
    ResampleState& s = *ResampleStateOf(record);
    const int32_t lines = StartBlock(*input, output, s.rowsProduced);
    if (lines == 0) return -1;
    const ImageChannel& in = input->channel[0];
    if (in.bits != s.bits || in.pixelStride != s.pixelStride ||
        int64_t{in.lineStride} < int64_t{s.pixelStride} * s.inputWidth ||
        output->channel[0].data == nullptr || output->channel[0].lineStride < s.outLineBytes)
        return -1;
    const int32_t n = s.windowLines, half = (n - 1) / 2, half2 = n / 2;
    const bool cubic = s.sampleType == 3;
    uint8_t* window[kFilterWindowLimit];
    std::copy(s.lineBuffers, s.lineBuffers + n, window);
    int32_t next = 0;
    auto lineAt = [&](int32_t i) { return in.data + int64_t{i} * in.lineStride; };
    // One step down: the window moves up a line and the block's next line, when it has one,
    // enters at the bottom; otherwise the bottom repeats the last line taken.
    auto shift = [&] {
        const uint8_t* line = next < lines ? lineAt(next++) : nullptr;
        if (cubic) {
            const int32_t oldest = s.ringOrder[0];
            std::copy(s.ringOrder + 1, s.ringOrder + 4, s.ringOrder);
            s.ringOrder[3] = oldest;
            if (line != nullptr)
                BicubicHorizontalPass(s, line, RingRow(s, 3));
            else
                std::memcpy(RingRow(s, 3), RingRow(s, 2), size_t(s.lineBufferSize));
            return;
        }
        std::copy(window + 1, window + n, window);
        if (line != nullptr) window[n - 1] = const_cast<uint8_t*>(line);
    };
    // The top edge, once: the first line stands for the rows above the image.
    if (s.linesPrimed < half) {
        if (cubic)
            BicubicHorizontalPass(s, lineAt(0), RingRow(s, 3));
        else
            for (int32_t i = 0; i < half; ++i)
                window[n - 1 - i] = const_cast<uint8_t*>(lineAt(0));
        s.linesPrimed = half;
    }
    int32_t available = lines;
    while (s.linesPrimed < n - 1 && available > 0) {
        shift();
        ++s.linesConsumed, --available, ++s.linesPrimed, ++s.windowRow;
    }
    int32_t rows = s.linesConsumed + half + available;
    const bool last = rows == s.inputHeight + half - n;
    if (last) rows += half2, available += half2;
    const float src = s.effective[1], tgt = s.effective[3];
    int32_t lastRow = 0;
    if (last)
        lastRow = s.outputHeight - 1;
    else if (tgt > src) // rounded down: a block that cannot finish a row yet gives none
        lastRow = TruncInt(std::floor(float(rows + 1) * tgt / src - 1.0f));
    else
        lastRow = TruncInt(std::floor(tgt * float(rows) / src));
    lastRow = std::min(lastRow, s.outputHeight - 1);
    // Rows continue where the previous block ended: each is written once.
    const int32_t first = s.rowsProduced;
    uint8_t* out = output->channel[0].data;
    const int64_t outStride = output->channel[0].lineStride;
    uint8_t* ring[4];
    for (int32_t y = first; y <= lastRow; ++y, out += outStride) {
        const int32_t sourceRow = TruncInt(src * float(y) / tgt);
        while (s.windowRow < sourceRow) {
            shift();
            ++s.windowRow;
        }
        if (cubic) {
            for (int32_t k = 0; k < 4; ++k)
                ring[k] = RingRow(s, k);
            s.line(s, ring, sourceRow, y, out);
        } else {
            s.line(s, window, sourceRow, y, out);
        }
    }
    while (next < lines) {
        shift();
        ++s.windowRow;
    }
    // The window survives the caller's reuse of its buffers. Window slot k holds buffer k or a
    // later one, or a line of the block, so copying in increasing k reads nothing overwritten.
    if (!cubic)
        for (int32_t k = 0; k < n; ++k)
            if (window[k] != s.lineBuffers[k])
                std::memmove(s.lineBuffers[k], window[k], size_t(s.lineExtent));
    s.linesConsumed += available;
    output->regionY = first;
    output->regionHeight = std::max(0, lastRow - first + 1);
    s.rowsProduced = first + output->regionHeight;
    return 0;
}

void MapResampleFilterGeometry(FilterRecord* record, FilterBufferPair* pair, int32_t direction,
                               LibraryContext* context) {
    const FilterParameters& p = record->parameters;
    pair->horizontalMargin = pair->verticalMargin = 0;
    CheckScaleFactors(p.resolutions, direction == kMapForward, context);
    if (direction == kMapForward) {
        const ImageBufferDescriptor& in = *pair->input;
        ImageBufferDescriptor& out = *pair->output;
        out = in;
        const ResampleShape shape = ForwardShape(p, in, ExtraLines(*record));
        out.fullWidth = shape.width;
        out.regionWidth = shape.regionWidth;
        out.fullHeight = shape.height;
        out.regionHeight = shape.regionHeight;
        out.xResolution = in.xResolution * shape.rx;
        out.yResolution = in.yResolution * shape.ry;
        out.planar = 0;
        if (p.sampleType == 5) {
            out.channelCount = 1;
            out.channel[0].bits = 1;
            out.channel[0].pixelStride = 0;
            out.channel[0].lineStride = int32_t((int64_t{out.regionWidth} + 7) / 8);
            out.colorSpace = color_space::kBW;
            out.subtractive = 1;
        } else {
            out.channel[0].lineStride =
                SaturateInt(int64_t{out.channel[0].pixelStride} * out.regionWidth);
        }
        return;
    }
    const ImageBufferDescriptor& out = *pair->output;
    ImageBufferDescriptor& in = *pair->input;
    const SourceExtent extent = ScaleBackToSource(p.resolutions, out, &in);
    const float fy = p.resolutions[1] / UsableResolution(p.resolutions[3]);
    in.fullWidth = extent.width;
    in.fullHeight = extent.height;
    in.regionHeight = std::max(0, TruncInt(float(out.regionHeight - 2) * fy - 1.0f));
    in.channel[0].lineStride = SaturateInt(int64_t{in.channel[0].pixelStride} * in.regionWidth);
}

int32_t LockResampleFilter(kroobject* filter, LibraryContext* context) {
    return LockKindState<ResampleState>(filter, context, PlaceResampleBlocks);
}

void NearestResampleLine(ResampleState& s, uint8_t* const* window, int32_t, int32_t, uint8_t* out) {
    const int64_t step = int64_t{s.inputWidth} * 16384 / s.outputWidth;
    const uint8_t* line = window[0];
    const int64_t ps = s.pixelStride;
    for (int32_t x = 0; x < s.outputWidth; ++x) {
        const uint8_t* from = line + (int64_t{x} * step / 16384) * ps;
        uint8_t* to = out + x * ps;
        for (int32_t c = 0; c < s.channels; ++c)
            std::memcpy(to + s.offsets[c], from + s.offsets[c], size_t(s.sampleBytes));
    }
}

} // namespace kro
