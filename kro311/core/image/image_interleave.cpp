#include "kro311/core/image/image_interleave.h"

#include <cstring>

#include "kro311/core/image/image_buffer.h"
#include "kro311/core/runtime/error_frame.h"

namespace kro {
namespace {

void TakeOverSizes(ImageBufferDescriptor* to, const ImageBufferDescriptor& from) {
    to->fullWidth = from.fullWidth;
    to->fullHeight = from.fullHeight;
    to->regionX = from.regionX;
    to->regionY = from.regionY;
    to->regionWidth = from.regionWidth;
    to->regionHeight = from.regionHeight;
}

// Checks both records for a copy between them and answers the bytes per sample. The
// interleaved record is checked with the sizes it is about to take over, and changed only when
// both pass.
int32_t PrepareCopy(ImageBufferDescriptor* interleaved, const ImageBufferDescriptor& planar,
                    LibraryContext* context) {
    ImageBufferDescriptor target = *interleaved;
    TakeOverSizes(&target, planar);
    if (IsPlanar(target) || !IsPlanar(planar) || target.channelCount != planar.channelCount)
        RaiseError(kKroErrorBadArgument, context);
    CheckImageDescriptor(planar, context);
    CheckImageDescriptor(target, context);
    int32_t bits = target.channel[0].bits;
    for (int32_t c = 0; c < planar.channelCount; ++c)
        if (bits == 1 || SampleBytes(planar.channel[c].bits) != SampleBytes(bits))
            RaiseError(kKroErrorBadArgument, context);
    *interleaved = target;
    return SampleBytes(bits);
}

template <bool kToInterleaved, int kSampleBytes>
void CopyPlanesOf(const ImageBufferDescriptor& interleaved, const ImageBufferDescriptor& planar) {
    for (int32_t c = 0; c < planar.channelCount; ++c) {
        ChannelView pixel = GetChannelView(interleaved, c);
        ChannelView plane = GetChannelView(planar, c);
        for (int64_t y = 0; y < planar.regionHeight; ++y) {
            uint8_t* pixelLine = pixel.first + y * pixel.lineStride;
            uint8_t* planeLine = plane.first + y * plane.lineStride;
            for (int64_t x = 0; x < planar.regionWidth; ++x) {
                uint8_t* packed = pixelLine + x * pixel.pixelStride;
                uint8_t* sample = planeLine + x * plane.pixelStride;
                if constexpr (kToInterleaved)
                    std::memcpy(packed, sample, kSampleBytes);
                else
                    std::memcpy(sample, packed, kSampleBytes);
            }
        }
    }
}

// The sample size is a constant of each loop, so a sample moves as one load and store.
template <bool kToInterleaved>
void CopyPlanes(const ImageBufferDescriptor& interleaved, const ImageBufferDescriptor& planar,
                int32_t sampleBytes) {
    switch (sampleBytes) {
    case 1:
        return CopyPlanesOf<kToInterleaved, 1>(interleaved, planar);
    case 2:
        return CopyPlanesOf<kToInterleaved, 2>(interleaved, planar);
    case 3:
        return CopyPlanesOf<kToInterleaved, 3>(interleaved, planar);
    default:
        return CopyPlanesOf<kToInterleaved, 4>(interleaved, planar);
    }
}

} // namespace

void InterleavePlanes(ImageBufferDescriptor* interleaved, ImageBufferDescriptor* planar,
                      LibraryContext* context) {
    int32_t sampleBytes = PrepareCopy(interleaved, *planar, context);
    CopyPlanes<true>(*interleaved, *planar, sampleBytes);
}

void DeinterleavePlanes(ImageBufferDescriptor* interleaved, ImageBufferDescriptor* planar,
                        LibraryContext* context) {
    ImageBufferDescriptor target = *planar;
    TakeOverSizes(&target, *interleaved);
    ImageBufferDescriptor source = *interleaved;
    int32_t sampleBytes = PrepareCopy(&source, target, context);
    *planar = target;
    CopyPlanes<false>(*interleaved, *planar, sampleBytes);
}

} // namespace kro
