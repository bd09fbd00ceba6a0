// The image buffer descriptor: where each channel's samples lie, checks of a caller's record before
// the library touches its buffers, and the line buffers the library allocates for it.
#include "kro311/core/image/image_buffer.h"

#include "kro311/core/image/color_space.h"
#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/core/runtime/errors/refusal.h"
#include "kro311/core/runtime/memory.h"

namespace kro {
namespace {

// Resolves a channel number to the record, address and strides holding its samples, then uses that
// to check descriptors and to size, make and free line buffers. A planar descriptor has a record
// per channel; an interleaved one keeps everything in record 0 and separates channels by
// channelOffset. The checks raise at the first broken rule, so code after them can index and
// multiply without testing again.
const ImageChannel& RecordOf(const ImageBufferDescriptor& image, int32_t channel) {
    return image.channel[IsPlanar(image) ? channel : 0];
}

// The records that hold buffers: one per plane, or channel 0 alone.
int32_t BufferRecordCount(const ImageBufferDescriptor& image) {
    return IsPlanar(image) ? image.channelCount : 1;
}

// Must run before a loop indexes the channel array by channelCount. Zero passes, so a planar
// record without channels simply gets no buffers.
void CheckBufferRecordCount(const ImageBufferDescriptor& image, LibraryContext* context) {
    if (image.channelCount < 0 || image.channelCount > kImageMaxChannels)
        RaiseError(kKroErrorBadArgument, context, Refusal::kImageChannelCount);
}

} // namespace

uint8_t* GetChannelPointer(const ImageBufferDescriptor& image, int32_t channel) {
    if (IsPlanar(image)) return image.channel[channel].data;
    return image.channel[0].data + image.channelOffset[channel];
}

ChannelView GetChannelView(const ImageBufferDescriptor& image, int32_t channel) {
    const ImageChannel& record = RecordOf(image, channel);
    return {GetChannelPointer(image, channel), record.bits, record.pixelStride, record.lineStride};
}

// Measures to the end of the last sample, not to the end of its pixel. For 8-bit samples, width
// 10, pixel stride 3 and offset 2 this is 9 * 3 + 2 + 1 = 30. One-bit rows ignore stride and
// offset: 10 pixels take 2 bytes.
int64_t ChannelRowExtent(const ImageBufferDescriptor& image, int32_t channel) {
    const ImageChannel& record = RecordOf(image, channel);
    int64_t width = image.regionWidth;
    if (width <= 0) return 0;
    if (record.bits == 1) return (width + 7) / 8;
    int64_t offset = IsPlanar(image) ? 0 : image.channelOffset[channel];
    return (width - 1) * int64_t{record.pixelStride} + offset + SampleBytes(record.bits);
}

namespace {

// Data pointers are asked for only once the lines exist.
enum class DataNeeded { Yes, No };

void CheckRecords(const ImageBufferDescriptor& image, DataNeeded data, LibraryContext* context) {
    CheckBufferRecordCount(image, context);
    if (image.regionWidth < 0 || image.regionHeight < 0 || image.fullWidth < 0 ||
        image.fullHeight < 0)
        RaiseError(kKroErrorBadArgument, context, Refusal::kImageNegativeSize);
    // An empty region ends the checks here, so its depths, strides and data pointers remain
    // unexamined.
    if (image.regionWidth == 0 || image.regionHeight == 0) return;
    for (int32_t c = 0; c < image.channelCount; ++c) {
        const ImageChannel& record = RecordOf(image, c);
        if (data == DataNeeded::Yes && record.data == nullptr)
            RaiseError(kKroErrorBadArgument, context, Refusal::kImageNoPixels);
        if (record.bits < 1 || record.bits > 32)
            RaiseError(kKroErrorBadArgument, context, Refusal::kImageBits);
        if (record.pixelStride < 0 || record.lineStride < 0)
            RaiseError(kKroErrorBadArgument, context, Refusal::kImageNegativeStride);
        // ChannelRowExtent leaves the offset out for 1-bit rows, so a nonzero one would escape the
        // line stride test below.
        if (record.bits == 1 && (image.channelCount != 1 || image.channelOffset[0] != 0))
            RaiseError(kKroErrorBadArgument, context, Refusal::kImageOneBitLayout);
        if (!IsPlanar(image) && image.channelOffset[c] < 0)
            RaiseError(kKroErrorBadArgument, context, Refusal::kImageNegativeOffset);
        // Comes last because the extent is meaningful only with a valid depth and non-negative
        // strides and offset. Four-byte pixels, width 100, offset 3 and 8 bits reach 400 bytes: a
        // line stride of 400 passes, 399 raises.
        if (ChannelRowExtent(image, c) > record.lineStride)
            RaiseError(kKroErrorBadArgument, context, Refusal::kImageRowPastLineStride);
    }
}

} // namespace

void CheckImageDescriptor(const ImageBufferDescriptor& image, LibraryContext* context) {
    CheckRecords(image, DataNeeded::Yes, context);
}

void CheckImageLayout(const ImageBufferDescriptor& image, LibraryContext* context) {
    CheckRecords(image, DataNeeded::No, context);
    // Zero channels pass CheckRecords, whose loop then has nothing to visit, so they need this
    // test.
    if (image.channelCount < 1)
        RaiseError(kKroErrorBadArgument, context, Refusal::kImageNoChannels);
}

void AllocLineBuffers(ImageBufferDescriptor* image, LibraryContext* context, LineBufferFill fill) {
    CheckBufferRecordCount(*image, context);
    int32_t records = BufferRecordCount(*image);
    // Signs are tested before the first allocation, as a negative product cast to size_t would
    // become a huge request.
    for (int32_t c = 0; c < records; ++c)
        if (image->channel[c].lineStride < 0 || image->regionHeight < 0 || image->regionWidth < 0)
            RaiseError(kKroErrorBadArgument, context, Refusal::kImageNegativeSize);

    // Shared by reference with both lambdas, so release knows how many records the loop completed.
    int32_t made = 0;
    auto release = [&] {
        for (int32_t c = 0; c < made; ++c) {
            FreeMemory(image->channel[c].block, context);
            image->channel[c].data = nullptr;
        }
        // Clears the block in every array entry, including unused ones, so a later FreeLineBuffers
        // finds nothing to free.
        for (ImageChannel& record : image->channel)
            record.block = nullptr;
    };
    RunWithCleanup(
        context,
        [&] {
            for (; made < records; ++made) {
                ImageChannel& record = image->channel[made];
                // Both factors are at most 2^31 - 1, so the product cannot wrap in 64 bits.
                auto bytes = size_t(int64_t{record.lineStride} * int64_t{image->regionHeight});
                void* block = AllocMemory(bytes, context);
                record.block = block;
                record.data = static_cast<uint8_t*>(LockMemory(block, context));
                if (fill == LineBufferFill::Zeroed) FillBytes(record.data, 0, bytes);
            }
        },
        release);
}

void FreeLineBuffers(ImageBufferDescriptor* image, LibraryContext* context) {
    CheckBufferRecordCount(*image, context);
    for (int32_t c = 0; c < BufferRecordCount(*image); ++c) {
        ImageChannel& record = image->channel[c];
        // A null block means there is nothing to free, which makes a repeated call harmless and
        // leaves that record's data pointer alone.
        if (record.block == nullptr) continue;
        UnlockMemory(record.block, context);
        FreeMemory(record.block, context);
        record.block = nullptr;
        record.data = nullptr;
    }
}

int64_t ComputeImageSizes(const ImageBufferDescriptor& image) {
    if (image.channelCount < 1 || image.channelCount > kImageMaxChannels) return -1;
    if (image.regionWidth < 0 || image.fullWidth < 0 || image.fullHeight < 0) return -1;
    int64_t lineStride = image.channel[0].lineStride;
    // Three planes with a line stride of 100 count as one packed line of 300.
    if (IsPlanar(image)) lineStride *= image.channelCount;
    if (lineStride < 0 || image.regionHeight < 0) return -1;
    int64_t bytes = lineStride * image.regionHeight;
    switch (image.colorSpace) {
    case color_space::kRGB:
        // The division comes first and drops any remainder: 3000 bytes give 4000, and 301 give
        // 400.
        return bytes / 3 * 4;
    case color_space::kGray:
    case color_space::kCMYK:
    case color_space::kXYy:
    case color_space::kLab:
        return bytes;
    default:
        return 0;
    }
}

} // namespace kro
