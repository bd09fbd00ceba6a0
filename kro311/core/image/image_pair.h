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

// The sample depths a side of the work reads or writes: bit n - 1 for n bits a sample.
using DepthSet = uint32_t;
constexpr DepthSet DepthRange(int32_t lowest, int32_t highest) {
    DepthSet set = 0;
    for (int32_t bits = lowest; bits <= highest; ++bits)
        set |= DepthSet{1} << (bits - 1);
    return set;
}
constexpr DepthSet kAnyDepth = DepthRange(1, 32);
// The colour kernels' samples: bytes, or 16-bit words holding 9 to 16 bits.
constexpr DepthSet kKernelDepths = DepthRange(8, 16);
constexpr DepthSet kByteDepth = DepthRange(8, 8);

// Where the work lets the source's and the destination's bytes meet.
enum class SharedBytes {
    // As one record only: the work reads each pixel before it writes that pixel and no other,
    // so an image converted in place (the same buffer by the same layout) equals the separate
    // result. Any other meeting is refused: a pixel would be read after a neighbour's write.
    InPlace,
    // Never: the work reads neighbouring pixels or rows after writing its own.
    Refused,
    // The work takes any meeting itself (the copies stage an overlapping source).
    Staged,
};

// What one record must be for the work. Every image operation's records pass this check: a
// region of at least one column and row, at least one channel, a depth of the set, pixels that
// do not share bytes (a pixel stride of at least a pixel), rows inside their line strides, the
// channel count of the work.
// Where an empty region has a meaning of its own: a filter's blocks of no rows (the input
// ended, or nothing to give back yet), a file's line calls (no width is the file's width, no
// rows read or write nothing).
enum class EmptyRegion { Refused, NoRows, Allowed };
struct ImageSideRule {
    DepthSet depths = kAnyDepth;
    int32_t channels = kAnyChannels;
    EmptyRegion empty = EmptyRegion::Refused;
    // A bitmap's packed pixels (5-5-5, 10-10-10 bits in one word): the pixel stride is the
    // packed pixel's size, shorter than its channels' bytes.
    bool packedPixels = false;
};

struct ImagePairRule {
    int32_t sourceChannels = kAnyChannels;
    int32_t destinationChannels = kAnyChannels;
    DestinationSize size = DestinationSize::Source;
    int32_t width = 0; // DestinationSize::Given only
    int32_t bits = 0;  // DestinationSize::Given and Full: the depth the work writes
    DepthSet sourceDepths = kAnyDepth;
    DepthSet destinationDepths = kAnyDepth;
    SharedBytes shared = SharedBytes::InPlace;
    // The source is a file's layout, not lines: it names rows and samples, holds no pixels and
    // may have an empty region; its bytes are not compared with the destination's.
    bool sourceIsLayout = false;
    EmptyRegion empty = EmptyRegion::Refused; // both sides
    // The kernels write bytes for a byte source, whatever the destination says: an 8-bit source
    // takes an 8-bit destination only (a source of 9 to 16 bits any of destinationDepths).
    bool bytesWriteBytes = false;
};

// Raises kKroErrorBadArgument for a record that cannot be walked (CheckImageDescriptor), no
// channels, an empty region, a depth outside the rule's set (or other than the one the work
// writes), pixels whose samples overlap, a destination smaller than the rule asks, an
// interleaved row whose pixels' samples pass the line stride, or a destination whose bytes meet
// the source's where the rule does not allow it; and kKroErrorLayoutUnsupported for a channel
// count, or a colour space of a fixed channel count, that the work cannot take. Each with its
// named cause. Reads the records only; runs once per call.
void CheckImagePair(const ImageBufferDescriptor& source, const ImageBufferDescriptor& destination,
                    const ImagePairRule& rule, LibraryContext* context);

// The single-record form for entries that read or write one image: the checks of one side
// above.
void CheckImageSide(const ImageBufferDescriptor& image, LibraryContext* context,
                    const ImageSideRule& rule = {});

// Whether any byte of one record's region is a byte of the other's, and whether the two are one
// record (the same buffers, strides, offsets, depth, channels and region size).
bool ImageBytesMeet(const ImageBufferDescriptor& first, const ImageBufferDescriptor& second);
bool IsSameImageRecord(const ImageBufferDescriptor& first, const ImageBufferDescriptor& second);

} // namespace kro

#endif
