// One interleaved 8-bit image in host memory, described for the library: what the example
// programs read files into and hand to the library's image operations.
#ifndef KRO311_EXAMPLES_HOST_IMAGE_H
#define KRO311_EXAMPLES_HOST_IMAGE_H

#include <cstdint>
#include <vector>

#include <kro311/kro311.h>

namespace host {

struct Image {
    std::vector<uint8_t> pixels;
    ImageBufferDescriptor descriptor{};

    Image(int width, int height, int channels, uint32_t space) {
        pixels.resize(size_t(width) * size_t(height) * size_t(channels));
        ImageBufferDescriptor& d = descriptor;
        d.fullWidth = d.regionWidth = width;
        d.fullHeight = d.regionHeight = height;
        d.channelCount = channels;
        d.colorSpace = space;
        d.subtractive = space == kKroSpaceCMYK ? 1 : 0;
        d.xResolution = d.yResolution = 72;
        d.channel[0].data = pixels.data();
        d.channel[0].bits = 8;
        d.channel[0].pixelStride = channels;
        d.channel[0].lineStride = width * channels;
        for (int c = 0; c < channels; ++c)
            d.channelOffset[c] = c;
    }
};

} // namespace host

#endif
