#include "kro311/core/image/image_bands.h"

#include <algorithm>

#include "kro311/core/image/image_buffer.h"
#include "kro311/core/runtime/worker_pool.h"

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

} // namespace

bool RowsConvertApart(const ImageBufferDescriptor& input, const ImageBufferDescriptor& output) {
    if (IsPlanar(input) || IsPlanar(output)) return false;
    const int64_t width = input.regionWidth, height = input.regionHeight;
    if (width < 1 || height < 1) return false;
    const int64_t inRow = RowSpan(input, width), outRow = RowSpan(output, width);
    if (inRow < 0 || outRow < 0) return false;
    const int64_t inLine = input.channel[0].lineStride, outLine = output.channel[0].lineStride;
    const auto inLow = reinterpret_cast<uintptr_t>(input.channel[0].data);
    const auto outLow = reinterpret_cast<uintptr_t>(output.channel[0].data);
    const uintptr_t inHigh = inLow + uintptr_t((height - 1) * inLine + inRow);
    const uintptr_t outHigh = outLow + uintptr_t((height - 1) * outLine + outRow);
    if (outHigh <= inLow || inHigh <= outLow) return true;
    // In place: row y's output lies within row y's input line, which no other row reads.
    return inLow == outLow && inLine == outLine && inRow <= inLine && outRow <= outLine;
}

ImageBufferDescriptor RowBandOf(const ImageBufferDescriptor& image, int64_t first, int64_t count) {
    ImageBufferDescriptor band = image;
    band.channel[0].data += first * image.channel[0].lineStride;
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

} // namespace kro
