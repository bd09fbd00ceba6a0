// The image buffer descriptor: where each channel's samples lie, checks of a caller's record
// before the library touches its buffers, and the line buffers the library allocates for it.
#ifndef KRO311_CORE_IMAGE_IMAGE_BUFFER_H
#define KRO311_CORE_IMAGE_IMAGE_BUFFER_H

#include <cstdint>

#include "kro311/kro311.h"

struct LibraryContext;

namespace kro {

// One channel as the copy loops see it: the address of its first sample and the strides that
// apply to it (its own record when planar, channel 0's when interleaved).
struct ChannelView {
    uint8_t* first;
    int32_t bits;
    int64_t pixelStride;
    int64_t lineStride;
};

// Bytes a sample of this depth occupies; 1-bit samples are packed eight to a byte instead.
constexpr int32_t SampleBytes(int32_t bits) {
    return (bits + 7) / 8;
}

inline bool IsPlanar(const ImageBufferDescriptor& image) {
    return image.planar != 0;
}
// Whether each channel lies in a plane of its own: a planar record, or a single channel at the
// start of its pixels (one channel is both planar and interleaved).
inline bool HasChannelPlanes(const ImageBufferDescriptor& image) {
    return IsPlanar(image) || (image.channelCount == 1 && image.channelOffset[0] == 0);
}
// Channel c's first sample: its own data pointer when planar, else channel 0's plus the
// channel's offset inside a pixel.
uint8_t* GetChannelPointer(const ImageBufferDescriptor& image, int32_t channel);
ChannelView GetChannelView(const ImageBufferDescriptor& image, int32_t channel);

// Bytes of one line that the region's samples of a channel reach, counted from the channel
// record's data pointer.
int64_t ChannelRowExtent(const ImageBufferDescriptor& image, int32_t channel);

// Raises kKroErrorBadArgument unless the record can be walked safely: at most 16 channels,
// non-negative sizes (full and region) and strides, sample depths of 1 to 32 bits (1 bit only for a
// single channel), data for every channel when the region is not empty, and every line of the
// region inside its line stride.
void CheckImageDescriptor(const ImageBufferDescriptor& image, LibraryContext* context);
// The same checks for a record whose lines are still to be made (no data pointers asked for),
// and at least one channel.
void CheckImageLayout(const ImageBufferDescriptor& image, LibraryContext* context);

// Whether new line buffers are cleared: the host's are; a work buffer that its user fills
// whole before reading it is left as it comes.
enum class LineBufferFill { Zeroed, Unfilled };
// One buffer of line stride x region height bytes per plane (one for an interleaved record),
// zero-filled unless asked otherwise, its block and address stored in the channel record. On
// failure nothing stays allocated, the blocks of the records are cleared and kKroErrorNoMemory is
// raised; kKroErrorBadArgument, before anything is allocated, for a channel count above 16 or a
// negative size (the host's records are held to CheckImageLayout by the entry first).
void AllocLineBuffers(ImageBufferDescriptor* image, LibraryContext* context,
                      LineBufferFill fill = LineBufferFill::Zeroed);
// Frees the blocks AllocLineBuffers made and clears their records (block and data).
void FreeLineBuffers(ImageBufferDescriptor* image, LibraryContext* context);

// Buffer size for the record's colour space: RGB as 4-byte pixels, (line stride x lines / 3) x 4;
// Gray, CMYK, XYy and Lab line stride x lines; other spaces 0. The line stride is that of the
// packed form (channel 0's, times the channel count for a planar record). -1 when the record's
// sizes are negative or the channel count is not 1 to 16.
int64_t ComputeImageSizes(const ImageBufferDescriptor& image);

} // namespace kro

#endif
