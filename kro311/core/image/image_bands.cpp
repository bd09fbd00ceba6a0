// An image conversion split into bands of rows that run at once on several threads.
#include "kro311/core/image/image_bands.h"

#include <algorithm>

#include "kro311/core/image/image_buffer.h"
#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/core/runtime/library_context.h"
#include "kro311/core/runtime/progress.h"
#include "kro311/core/runtime/threads/row_threads.h"

namespace kro {
namespace {

// Bytes one row of the region spans from channel 0's data pointer: the pixels' strides, and the
// last pixel's samples where they reach past its stride. -1 when the layout is not walked
// forwards (negative strides or offsets).
int64_t RowSpan(const ImageBufferDescriptor& image, int64_t width) {
    const int64_t pixel = image.channel[0].pixelStride;
    if (pixel < 1 || image.channel[0].lineStride < 1) return -1;
    const int32_t channels = std::clamp(image.channelCount, 1, int32_t{kImageMaxChannels});
    int64_t reach = 0;
    for (int32_t c = 0; c < channels; ++c) {
        if (image.channelOffset[c] < 0) return -1;
        reach =
            std::max<int64_t>(reach, image.channelOffset[c] + SampleBytes(image.channel[0].bits));
    }
    return (width - 1) * pixel + std::max(pixel, reach);
}

// Bytes from a region's first sample to past its last, -1 when the layout is not walked forwards.
int64_t RegionSpan(const ImageBufferDescriptor& image, int64_t width, int64_t height) {
    const int64_t row = RowSpan(image, width);
    return row < 0 ? -1 : (height - 1) * image.channel[0].lineStride + row;
}

} // namespace

bool InterleavedRegionsApart(const ImageBufferDescriptor& first,
                             const ImageBufferDescriptor& second) {
    const int64_t width = first.regionWidth, height = first.regionHeight;
    if (width < 1 || height < 1) return true;
    const int64_t firstSpan = RegionSpan(first, width, height);
    const int64_t secondSpan = RegionSpan(second, width, height);
    if (firstSpan < 0 || secondSpan < 0) return false;
    const auto firstLow = reinterpret_cast<uintptr_t>(first.channel[0].data);
    const auto secondLow = reinterpret_cast<uintptr_t>(second.channel[0].data);
    return secondLow + uintptr_t(secondSpan) <= firstLow ||
           firstLow + uintptr_t(firstSpan) <= secondLow;
}

bool RowsConvertApart(const ImageBufferDescriptor& input, const ImageBufferDescriptor& output) {
    if (IsPlanar(input) || IsPlanar(output)) return false;
    const int64_t width = input.regionWidth, height = input.regionHeight;
    if (width < 1 || height < 1) return false;
    if (InterleavedRegionsApart(input, output)) return true;
    const int64_t inRow = RowSpan(input, width), outRow = RowSpan(output, width);
    if (inRow < 0 || outRow < 0) return false;
    // In place: row y's output lies within row y's input line, which no other row reads.
    const int64_t inLine = input.channel[0].lineStride, outLine = output.channel[0].lineStride;
    return input.channel[0].data == output.channel[0].data && inLine == outLine &&
           inRow <= inLine && outRow <= outLine;
}

ImageBufferDescriptor RowBandOf(const ImageBufferDescriptor& image, int64_t first, int64_t count) {
    ImageBufferDescriptor band = image;
    const int32_t records =
        image.planar != 0 ? std::clamp(image.channelCount, 1, int32_t{kImageMaxChannels}) : 1;
    for (int32_t c = 0; c < records; ++c)
        if (band.channel[c].data != nullptr)
            band.channel[c].data += first * image.channel[c].lineStride;
    band.regionY = image.regionY + int32_t(first);
    band.regionHeight = int32_t(count);
    return band;
}

void ConvertInRowBands(const ImageBufferDescriptor& input, ImageBufferDescriptor& output,
                       const BandConversion& convert) {
    const int64_t width = input.regionWidth, height = input.regionHeight;
    const int32_t threads = RowsConvertApart(input, output) ? ImageThreadCount(width, height) : 1;
    if (threads <= 1) {
        convert(input, output);
        return;
    }
    RunRowBands(height, width, threads, [&](int64_t first, int64_t count) {
        const ImageBufferDescriptor from = RowBandOf(input, first, count);
        ImageBufferDescriptor to = RowBandOf(output, first, count);
        convert(from, to);
    });
    output.regionHeight = input.regionHeight;
}

int64_t CancelBandRows(int64_t width) {
    return std::max(kCancelBandRows, kCancelBandPixels / std::max<int64_t>(width, 1));
}

void RunInCancelBands(int64_t height, int64_t width, LibraryContext* context,
                      const std::function<void(int64_t first, int64_t count)>& work) {
    const int64_t rows = CancelBandRows(width);
    const int64_t bands = height > 0 ? (height + rows - 1) / rows : 1;
    ProgressPhase phase{};
    BeginProgress(&phase, int32_t(std::min<int64_t>(bands, INT32_MAX)), context);
    // Work that raises leaves no phase of this frame on the context's stack (a cancel has
    // emptied it already).
    RunWithCleanup(
        context,
        [&] {
            int64_t first = 0;
            do {
                const int64_t count = std::min(rows, height - first);
                work(first, count);
                StepProgress(context);
                first += count;
            } while (first < height);
        },
        [&] {
            if (context->progressStack == &phase) context->progressStack = phase.outer;
        });
    EndProgress(&phase, context);
}

} // namespace kro
