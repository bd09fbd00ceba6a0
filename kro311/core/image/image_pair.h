// The one check of a source and destination image pair before a conversion touches a pixel:
// each record walkable, sizes that agree, channel counts the work takes, and rows inside their
// line strides for the samples a kernel writes.
#ifndef KRO311_CORE_IMAGE_IMAGE_PAIR_H
#define KRO311_CORE_IMAGE_IMAGE_PAIR_H

#include <cstdint>

#include "kro311/kro311.h"

struct LibraryContext;

namespace kro {

// What the destination's region must hold.
enum class DestinationSize {
    // The work writes the source's region: the destination is at least that wide and high (a
    // larger one is written in its top left corner).
    Source,
    // The work writes rows of its own width and depth (a filter whose geometry maps sizes: a
    // crop, a resample, a rotation, a quantiser's bits): the destination's lines hold `width`
    // samples of `bits` (its own depth when 0) by its own strides; its height is the capacity
    // the work fills line by line, which the work bounds itself.
    Given,
    // The work writes the overlap of the two regions (the region and channel copies).
    Overlap,
    // The work writes the destination's whole image, whatever the source's size (a file
    // rectangle read at the caller's size): its full width and height are the region, of
    // samples of `bits` (its own depth when 0).
    Full,
};

// Channel counts of 0 accept any count; kSameChannels asks the destination for the source's.
constexpr int32_t kAnyChannels = 0;
constexpr int32_t kSameChannels = -1;

struct ImagePairRule {
    int32_t sourceChannels = kAnyChannels;
    int32_t destinationChannels = kAnyChannels;
    DestinationSize size = DestinationSize::Source;
    int32_t width = 0; // DestinationSize::Given only
    int32_t bits = 0;  // DestinationSize::Given and Full
};

// Raises kKroErrorBadArgument for a record that cannot be walked (CheckImageDescriptor), no
// channels, an empty destination for a non-empty source, a destination smaller than the rule
// asks, or an interleaved row whose pixels' samples pass the line stride; and
// kKroErrorLayoutUnsupported for a channel count, or a colour space of a fixed channel count,
// that the work cannot take. Reads the records only; runs once per call.
void CheckImagePair(const ImageBufferDescriptor& source, const ImageBufferDescriptor& destination,
                    const ImagePairRule& rule, LibraryContext* context);

// The single-record form for entries that read or write one image: the checks of one side
// above (walkable, at least one channel, interleaved rows inside their line strides).
void CheckImageSide(const ImageBufferDescriptor& image, LibraryContext* context);

} // namespace kro

#endif
