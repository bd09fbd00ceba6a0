// Packing the planes of a planar image into one interleaved buffer, and back.
#include "kro311/core/image/image_interleave.h"

#include <cstring>

#include "kro311/core/image/image_buffer.h"
#include "kro311/core/runtime/errors/error_frame.h"
#include "platform/vector_targets.h"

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

// One row of byte planes into pixels of their bytes in order, and back; the planes and the row
// do not overlap, so the compiler turns each into vector shuffles (byte shuffles for three
// channels need more than the baseline: an AVX2 clone is chosen when the processor has it).
KRO_AVX2_CLONES void PackRow3(uint8_t* __restrict to, const uint8_t* __restrict p0,
                              const uint8_t* __restrict p1, const uint8_t* __restrict p2,
                              int64_t width) {
    for (int64_t x = 0; x < width; ++x) {
        to[3 * x] = p0[x];
        to[3 * x + 1] = p1[x];
        to[3 * x + 2] = p2[x];
    }
}
KRO_AVX2_CLONES void PackRow4(uint8_t* __restrict to, const uint8_t* __restrict p0,
                              const uint8_t* __restrict p1, const uint8_t* __restrict p2,
                              const uint8_t* __restrict p3, int64_t width) {
    for (int64_t x = 0; x < width; ++x) {
        to[4 * x] = p0[x];
        to[4 * x + 1] = p1[x];
        to[4 * x + 2] = p2[x];
        to[4 * x + 3] = p3[x];
    }
}
KRO_AVX2_CLONES void UnpackRow3(const uint8_t* __restrict from, uint8_t* __restrict p0,
                                uint8_t* __restrict p1, uint8_t* __restrict p2, int64_t width) {
    for (int64_t x = 0; x < width; ++x) {
        p0[x] = from[3 * x];
        p1[x] = from[3 * x + 1];
        p2[x] = from[3 * x + 2];
    }
}
KRO_AVX2_CLONES void UnpackRow4(const uint8_t* __restrict from, uint8_t* __restrict p0,
                                uint8_t* __restrict p1, uint8_t* __restrict p2,
                                uint8_t* __restrict p3, int64_t width) {
    for (int64_t x = 0; x < width; ++x) {
        p0[x] = from[4 * x];
        p1[x] = from[4 * x + 1];
        p2[x] = from[4 * x + 2];
        p3[x] = from[4 * x + 3];
    }
}

// Byte planes of consecutive samples and pixels of exactly those `kChannels` bytes in order,
// the common form of 8-bit images, row by row.
template <bool kToInterleaved, int kChannels>
void CopyBytePixels(const ImageBufferDescriptor& interleaved, const ImageBufferDescriptor& planar) {
    const ChannelView pixels = GetChannelView(interleaved, 0);
    ChannelView planes[kChannels];
    for (int32_t c = 0; c < kChannels; ++c)
        planes[c] = GetChannelView(planar, c);
    for (int64_t y = 0; y < planar.regionHeight; ++y) {
        uint8_t* row = pixels.first + y * pixels.lineStride;
        uint8_t* lines[kChannels];
        for (int32_t c = 0; c < kChannels; ++c)
            lines[c] = planes[c].first + y * planes[c].lineStride;
        const int64_t width = planar.regionWidth;
        if constexpr (kToInterleaved && kChannels == 3)
            PackRow3(row, lines[0], lines[1], lines[2], width);
        else if constexpr (kToInterleaved)
            PackRow4(row, lines[0], lines[1], lines[2], lines[3], width);
        else if constexpr (kChannels == 3)
            UnpackRow3(row, lines[0], lines[1], lines[2], width);
        else
            UnpackRow4(row, lines[0], lines[1], lines[2], lines[3], width);
    }
}

// Whether both records have the layout CopyBytePixels serves.
bool AreBytePixels(const ImageBufferDescriptor& interleaved, const ImageBufferDescriptor& planar,
                   int32_t sampleBytes) {
    const int32_t n = planar.channelCount;
    if (sampleBytes != 1 || interleaved.channel[0].pixelStride != n) return false;
    for (int32_t c = 0; c < n; ++c)
        if (interleaved.channelOffset[c] != c || planar.channel[c].pixelStride != 1) return false;
    return true;
}

// The sample size is a constant of each loop, so a sample moves as one load and store.
template <bool kToInterleaved>
void CopyPlanes(const ImageBufferDescriptor& interleaved, const ImageBufferDescriptor& planar,
                int32_t sampleBytes) {
    if (AreBytePixels(interleaved, planar, sampleBytes)) {
        if (planar.channelCount == 3) return CopyBytePixels<kToInterleaved, 3>(interleaved, planar);
        if (planar.channelCount == 4) return CopyBytePixels<kToInterleaved, 4>(interleaved, planar);
    }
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
