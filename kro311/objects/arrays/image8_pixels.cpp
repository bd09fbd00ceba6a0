// Walking the pixels of 8-bit image buffers for the per-pixel converters of the data classes
// (matrix and table lookups).
#include "kro311/objects/arrays/image8_pixels.h"

namespace kro {

bool ViewImage8Channels(const ImageBufferDescriptor& image, int channels, Image8Channels* view) {
    if (channels < 1 || channels > kImage8MaxChannels || image.channelCount != channels)
        return false;
    if (image.regionWidth < 0 || image.regionHeight < 0) return false;
    const ImageChannel& first = image.channel[0];
    for (int c = 0; c < channels; ++c) {
        const ImageChannel& own = image.planar != 0 ? image.channel[c] : first;
        if (own.data == nullptr || own.bits != 8) return false;
        if (image.planar != 0) {
            view->start[c] = own.data;
            view->pixelStep[c] = 1;
        } else {
            // A single channel is read and written without its offset.
            int32_t offset = channels == 1 ? 0 : image.channelOffset[c];
            if (offset < 0 || first.pixelStride < 1) return false;
            view->start[c] = first.data + offset;
            view->pixelStep[c] = first.pixelStride;
        }
        view->lineStep[c] = own.lineStride;
    }
    return true;
}

bool ViewImage8Pair(const ImageBufferDescriptor& source, const ImageBufferDescriptor& destination,
                    int channels, Image8Channels* in, Image8Channels* out) {
    if (!ViewImage8Channels(source, channels, in) ||
        !ViewImage8Channels(destination, channels, out))
        return false;
    return destination.regionWidth >= source.regionWidth &&
           destination.regionHeight >= source.regionHeight;
}

} // namespace kro
