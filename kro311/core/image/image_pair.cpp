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

void CheckSide(const ImageBufferDescriptor& image, LibraryContext* context) {
    CheckImageDescriptor(image, context);
    if (image.channelCount < 1)
        RaiseError(kKroErrorBadArgument, context, Refusal::kImageNoChannels);
    CheckInterleavedRows(image, context);
}

void CheckWorkChannels(const ImageBufferDescriptor& image, int32_t channels,
                       LibraryContext* context) {
    if (channels <= kAnyChannels) return;
    const int32_t fixed = FixedChannelCount(image.colorSpace);
    if (image.channelCount != channels || (fixed != 0 && fixed != channels))
        RaiseError(kKroErrorLayoutUnsupported, context);
}

bool IsEmpty(const ImageBufferDescriptor& image) {
    return image.regionWidth == 0 || image.regionHeight == 0;
}

// The destination as the work writes it: for DestinationSize::Full its whole image.
ImageBufferDescriptor WrittenDestination(const ImageBufferDescriptor& destination,
                                         const ImagePairRule& rule) {
    ImageBufferDescriptor written = destination;
    if (rule.size != DestinationSize::Full) return written;
    written.regionX = written.regionY = 0;
    written.regionWidth = written.fullWidth;
    written.regionHeight = written.fullHeight;
    if (rule.bits != 0)
        for (ImageChannel& record : written.channel)
            record.bits = rule.bits;
    return written;
}

} // namespace

void CheckImagePair(const ImageBufferDescriptor& source, const ImageBufferDescriptor& target,
                    const ImagePairRule& rule, LibraryContext* context) {
    const ImageBufferDescriptor destination = WrittenDestination(target, rule);
    CheckSide(source, context);
    CheckSide(destination, context);
    CheckWorkChannels(source, rule.sourceChannels, context);
    CheckWorkChannels(destination,
                      rule.destinationChannels == kSameChannels ? source.channelCount
                                                                : rule.destinationChannels,
                      context);
    if (!IsEmpty(source) && IsEmpty(destination))
        RaiseError(kKroErrorBadArgument, context, Refusal::kImageDestinationEmpty);
    switch (rule.size) {
    case DestinationSize::Source:
        if (destination.regionWidth < source.regionWidth ||
            destination.regionHeight < source.regionHeight)
            RaiseError(kKroErrorBadArgument, context, Refusal::kImageDestinationSmaller);

        break;
    case DestinationSize::Given: {
        ImageBufferDescriptor written = destination;
        written.regionWidth = rule.width;
        if (rule.bits != 0)
            for (ImageChannel& record : written.channel)
                record.bits = rule.bits;
        CheckSide(written, context);
        break;
    }
    case DestinationSize::Overlap:
    case DestinationSize::Full:
        break;
    }
}

void CheckImageSide(const ImageBufferDescriptor& image, LibraryContext* context) {
    CheckSide(image, context);
}

} // namespace kro
