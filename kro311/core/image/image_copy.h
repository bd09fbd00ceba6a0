// Copying image regions and single channels between two descriptors, converting sample depths
// and the two Lab encodings on the way.
#ifndef KRO311_CORE_IMAGE_IMAGE_COPY_H
#define KRO311_CORE_IMAGE_IMAGE_COPY_H

#include <cstdint>

#include "kro311/kro311.h"

struct LibraryContext;

namespace kro {

// Copies the overlap of the two regions (the smaller width and height). Between Lab and
// LabPercent the second and third samples change encoding (top bit toggled). Samples of
// different depths are re-scaled (ConvertSampleBits): a 16-bit source into an 8-bit
// destination keeps the high byte, a 1-bit destination is set above half scale. Answers 1,
// changing nothing, when the channel counts differ; raises kKroErrorBadArgument for a record that
// cannot be walked (CheckImageDescriptor).
int32_t CopyImageRegion(const ImageBufferDescriptor& source, ImageBufferDescriptor* destination,
                        LibraryContext* context);
// Copies one channel's samples over the same overlap, converting depths as above. Answers 1,
// changing nothing, when a channel index is negative or not below its record's channel count.
int32_t CopyImageChannel(const ImageBufferDescriptor& source, int32_t sourceChannel,
                         ImageBufferDescriptor* destination, int32_t destinationChannel,
                         LibraryContext* context);

} // namespace kro

#endif
