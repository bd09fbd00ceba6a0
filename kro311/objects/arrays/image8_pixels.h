// Walking the pixels of 8-bit image buffers for the per-pixel converters of the data classes
// (matrix and table lookups). Interleaved images are read at their channel offsets (a single
// channel at offset 0) and stepped by channel 0's pixel and line strides; planar images hold one
// plane per channel with consecutive samples, each plane stepped by its own line stride.
#ifndef KRO311_OBJECTS_ARRAYS_IMAGE8_PIXELS_H
#define KRO311_OBJECTS_ARRAYS_IMAGE8_PIXELS_H

#include <cstdint>

#include "kro311/kro311.h"

namespace kro {

constexpr int kImage8MaxChannels = 3;

struct Image8Channels {
    uint8_t* start[kImage8MaxChannels];
    int64_t pixelStep[kImage8MaxChannels];
    int64_t lineStep[kImage8MaxChannels];
};

// Fills the view of the first `channels` channels. False when the image does not have exactly
// that many channels, a used channel is not 8-bit or has no samples, or the count is out of
// 1..3.
bool ViewImage8Channels(const ImageBufferDescriptor& image, int channels, Image8Channels* view);

// Checks a source and destination pair of `channels`-channel 8-bit images whose destination
// region can hold the source region, and fills both views.
bool ViewImage8Pair(const ImageBufferDescriptor& source, const ImageBufferDescriptor& destination,
                    int channels, Image8Channels* in, Image8Channels* out);

// Runs convert(const uint8_t* samplesIn, uint8_t* samplesOut) over width x height pixels.
template <class Convert>
void ForEachPixel8(const Image8Channels& in, const Image8Channels& out, int channels, int32_t width,
                   int32_t height, Convert&& convert) {
    uint8_t samplesIn[kImage8MaxChannels] = {};
    uint8_t samplesOut[kImage8MaxChannels] = {};
    for (int64_t y = 0; y < height; ++y) {
        const uint8_t* source[kImage8MaxChannels] = {};
        uint8_t* target[kImage8MaxChannels] = {};
        for (int c = 0; c < channels; ++c) {
            source[c] = in.start[c] + y * in.lineStep[c];
            target[c] = out.start[c] + y * out.lineStep[c];
        }
        for (int64_t x = 0; x < width; ++x) {
            for (int c = 0; c < channels; ++c)
                samplesIn[c] = source[c][x * in.pixelStep[c]];
            convert(samplesIn, samplesOut);
            for (int c = 0; c < channels; ++c)
                target[c][x * out.pixelStep[c]] = samplesOut[c];
        }
    }
}

} // namespace kro

#endif
