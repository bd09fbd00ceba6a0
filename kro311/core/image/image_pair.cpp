// The one check of a source and destination image pair before a conversion touches a pixel.
#include "kro311/core/image/image_pair.h"

#include <algorithm>

#include "kro311/core/image/color_space.h"
#include "kro311/core/image/image_buffer.h"
#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/core/runtime/errors/refusal.h"

namespace kro {
namespace {

// Channels a space's samples always have; 0 where the space makes no claim. Gray and BW are
// left out: the fast tables read a Gray label as "the link's own space".
int32_t FixedChannelCount(uint32_t space) {
    using namespace color_space;
    switch (space) {
    case kRGB:
    case kSRGB:
    case kCMY:
    case kXYZ:
    case kXYy:
    case kLab:
    case kLabPercent:
        return 3;
    case kCMYK:
        return 4;
    case kHexaChrome:
        return 6;
    default:
        return 0;
    }
}

// The kernels write an interleaved pixel's samples as one run from its first byte: the last
// pixel of a row ends inside the line stride.
void CheckInterleavedRows(const ImageBufferDescriptor& image, LibraryContext* context) {
    const ImageChannel& record = image.channel[0];
    if (IsPlanar(image) || image.regionWidth == 0 || image.regionHeight == 0 || record.bits <= 1)
        return;
    const int64_t pixelBytes = int64_t{image.channelCount} * SampleBytes(record.bits);
    const int64_t row = int64_t{image.regionWidth - 1} * record.pixelStride + pixelBytes;
    if (row > record.lineStride)
        RaiseError(kKroErrorBadArgument, context, Refusal::kImagePixelPastLineStride);
}

// Records that hold buffers: a plane per channel, or channel 0's for all.
int32_t BufferRecords(const ImageBufferDescriptor& image) {
    return IsPlanar(image) ? image.channelCount : 1;
}

// A pixel's samples end before the next pixel begins: no write to one pixel changes another.
// One-bit samples are packed and have no pixel stride; a single column has no next pixel (lines
// of no width, where that is allowed, are a file's rows: they have columns).
void CheckPixelStrides(const ImageBufferDescriptor& image, EmptyRegion empty,
                       LibraryContext* context) {
    const bool fileRows = image.regionWidth == 0 && empty == EmptyRegion::Allowed;
    if (image.regionWidth < 2 && !fileRows) return;
    for (int32_t c = 0; c < BufferRecords(image); ++c) {
        const ImageChannel& record = image.channel[c];
        if (record.bits <= 1) continue;
        const int32_t sample = SampleBytes(record.bits);
        int64_t pixel = sample;
        if (!IsPlanar(image))
            for (int32_t k = 0; k < image.channelCount; ++k)
                pixel = std::max<int64_t>(pixel, int64_t{image.channelOffset[k]} + sample);
        if (record.pixelStride < pixel)
            RaiseError(kKroErrorBadArgument, context, Refusal::kImagePixelsOverlap);
    }
}

void CheckDepths(const ImageBufferDescriptor& image, DepthSet depths, LibraryContext* context) {
    for (int32_t c = 0; c < BufferRecords(image); ++c) {
        const int32_t bits = image.channel[c].bits;
        if (bits < 1 || bits > 32 || (depths & (DepthSet{1} << (bits - 1))) == 0)
            RaiseError(kKroErrorBadArgument, context, Refusal::kImageDepthNotTaken);
    }
}

void CheckWorkChannels(const ImageBufferDescriptor& image, int32_t channels,
                       LibraryContext* context) {
    if (channels <= kAnyChannels) return;
    const int32_t fixed = FixedChannelCount(image.colorSpace);
    if (image.channelCount != channels || (fixed != 0 && fixed != channels))
        RaiseError(kKroErrorLayoutUnsupported, context, Refusal::kImageChannelsOfWork);
}

bool IsEmpty(const ImageBufferDescriptor& image) {
    return image.regionWidth == 0 || image.regionHeight == 0;
}

// Walkable, at least one channel, rows of whole pixels inside their line strides; for lines
// (not a file's layout) a region of at least one pixel whose pixels do not share bytes.
enum class Side { Lines, Layout };
void CheckSide(const ImageBufferDescriptor& image, const ImageSideRule& rule, Side side,
               LibraryContext* context) {
    CheckImageDescriptor(image, context);
    if (image.channelCount < 1)
        RaiseError(kKroErrorBadArgument, context, Refusal::kImageNoChannels);
    if (side == Side::Lines) {
        const bool refused = rule.empty == EmptyRegion::Refused ||
                             (rule.empty == EmptyRegion::NoRows && image.regionWidth == 0);
        if (IsEmpty(image) && refused)
            RaiseError(kKroErrorBadArgument, context, Refusal::kImageEmptyRegion);
        CheckDepths(image, rule.depths, context);
        if (!rule.packedPixels) CheckPixelStrides(image, rule.empty, context);
    }
    CheckInterleavedRows(image, context);
    CheckWorkChannels(image, rule.channels, context);
}

// The destination as the work writes it: for DestinationSize::Full its whole image.
ImageBufferDescriptor WrittenDestination(const ImageBufferDescriptor& destination,
                                         const ImagePairRule& rule) {
    ImageBufferDescriptor written = destination;
    if (rule.size != DestinationSize::Full) return written;
    written.regionX = written.regionY = 0;
    written.regionWidth = written.fullWidth;
    written.regionHeight = written.fullHeight;
    return written;
}

// The bytes of one buffer record's region: from its first sample to the end of its last row.
struct ByteSpan {
    uintptr_t first;
    uintptr_t end;
};
ByteSpan SpanOf(const ImageBufferDescriptor& image, int32_t record) {
    int64_t row = 0;
    if (IsPlanar(image)) {
        row = ChannelRowExtent(image, record);
    } else {
        for (int32_t c = 0; c < image.channelCount; ++c)
            row = std::max(row, ChannelRowExtent(image, c));
    }
    const auto first = reinterpret_cast<uintptr_t>(image.channel[record].data);
    const int64_t rows = std::max(image.regionHeight, 1) - 1;
    return {first, first + uintptr_t(rows * image.channel[record].lineStride + row)};
}

} // namespace

bool ImageBytesMeet(const ImageBufferDescriptor& first, const ImageBufferDescriptor& second) {
    if (IsEmpty(first) || IsEmpty(second)) return false;
    for (int32_t a = 0; a < BufferRecords(first); ++a) {
        const ByteSpan one = SpanOf(first, a);
        for (int32_t b = 0; b < BufferRecords(second); ++b) {
            const ByteSpan other = SpanOf(second, b);
            if (one.first < other.end && other.first < one.end) return true;
        }
    }
    return false;
}

bool IsSameImageRecord(const ImageBufferDescriptor& first, const ImageBufferDescriptor& second) {
    if (first.planar != second.planar || first.channelCount != second.channelCount ||
        first.regionWidth != second.regionWidth || first.regionHeight != second.regionHeight)
        return false;
    for (int32_t c = 0; c < BufferRecords(first); ++c) {
        const ImageChannel& one = first.channel[c];
        const ImageChannel& other = second.channel[c];
        if (one.data != other.data || one.bits != other.bits ||
            one.pixelStride != other.pixelStride || one.lineStride != other.lineStride)
            return false;
    }
    if (!IsPlanar(first))
        for (int32_t c = 0; c < first.channelCount; ++c)
            if (first.channelOffset[c] != second.channelOffset[c]) return false;
    return true;
}

namespace {

// The part of the destination the work writes: the source's region (a larger destination is
// written in its top left corner, and the rows past the source's are never touched), or the
// rows of the width the work gives.
ImageBufferDescriptor WrittenPart(const ImageBufferDescriptor& source,
                                  const ImageBufferDescriptor& destination,
                                  const ImagePairRule& rule) {
    ImageBufferDescriptor written = destination;
    switch (rule.size) {
    case DestinationSize::Source:
    case DestinationSize::Overlap:
        written.regionWidth = std::min(destination.regionWidth, source.regionWidth);
        written.regionHeight = std::min(destination.regionHeight, source.regionHeight);
        break;
    case DestinationSize::Given:
        written.regionWidth = rule.width;
        if (rule.bits != 0)
            for (ImageChannel& record : written.channel)
                record.bits = rule.bits;
        break;
    case DestinationSize::Full:
        break;
    }
    return written;
}

void JudgeSharedBytes(const ImageBufferDescriptor& source, const ImageBufferDescriptor& written,
                      SharedBytes shared, LibraryContext* context) {
    if (!ImageBytesMeet(source, written)) return;
    if (shared == SharedBytes::InPlace && IsSameImageRecord(source, written)) return;
    RaiseError(kKroErrorBadArgument, context, Refusal::kImageOverlap);
}

void CheckSharedBytes(const ImageBufferDescriptor& source, const ImageBufferDescriptor& destination,
                      const ImagePairRule& rule, LibraryContext* context) {
    if (rule.shared == SharedBytes::Staged) return;
    // Most calls write the destination's whole region: no copy of the record is needed then.
    const bool sourceSized =
        rule.size == DestinationSize::Source || rule.size == DestinationSize::Overlap;
    const bool whole = rule.size == DestinationSize::Full ||
                       (sourceSized && destination.regionWidth <= source.regionWidth &&
                        destination.regionHeight <= source.regionHeight);
    if (whole) {
        JudgeSharedBytes(source, destination, rule.shared, context);
        return;
    }
    JudgeSharedBytes(source, WrittenPart(source, destination, rule), rule.shared, context);
}

} // namespace

void CheckImagePair(const ImageBufferDescriptor& source, const ImageBufferDescriptor& target,
                    const ImagePairRule& rule, LibraryContext* context) {
    // A destination the work writes whole (DestinationSize::Full) is checked as that image; any
    // other as it is, without a copy.
    ImageBufferDescriptor full;
    if (rule.size == DestinationSize::Full) full = WrittenDestination(target, rule);
    const ImageBufferDescriptor& destination = rule.size == DestinationSize::Full ? full : target;
    CheckSide(source, {rule.sourceDepths, rule.sourceChannels, rule.empty},
              rule.sourceIsLayout ? Side::Layout : Side::Lines, context);
    const int32_t destinationChannels =
        rule.destinationChannels == kSameChannels ? source.channelCount : rule.destinationChannels;
    // A work of one output depth takes a destination of that depth only; one-bit rows may be
    // described as the bytes they are packed in.
    DepthSet written = rule.destinationDepths;
    if (rule.bytesWriteBytes && source.channel[0].bits == 8) written &= kByteDepth;
    if (rule.bits != 0 &&
        (rule.size == DestinationSize::Given || rule.size == DestinationSize::Full))
        written = DepthRange(rule.bits, rule.bits) | (rule.bits == 1 ? kByteDepth : 0);
    CheckSide(destination, {written, destinationChannels, rule.empty}, Side::Lines, context);
    switch (rule.size) {
    case DestinationSize::Source:
        if (destination.regionWidth < source.regionWidth ||
            destination.regionHeight < source.regionHeight)
            RaiseError(kKroErrorBadArgument, context, Refusal::kImageDestinationSmaller);
        break;
    case DestinationSize::Given: {
        // The lines as the work fills them: rows of its width and depth.
        ImageBufferDescriptor lines = destination;
        lines.regionWidth = rule.width;
        if (rule.bits != 0)
            for (ImageChannel& record : lines.channel)
                record.bits = rule.bits;
        CheckSide(lines, {}, Side::Layout, context);
        break;
    }
    case DestinationSize::Overlap:
    case DestinationSize::Full:
        break;
    }
    if (!rule.sourceIsLayout) CheckSharedBytes(source, destination, rule, context);
}

void CheckImageSide(const ImageBufferDescriptor& image, LibraryContext* context,
                    const ImageSideRule& rule) {
    CheckSide(image, rule, Side::Lines, context);
}

} // namespace kro
