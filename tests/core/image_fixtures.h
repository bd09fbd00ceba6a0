// Small image records over buffers the tests own.
#ifndef KRO311_TESTS_CORE_IMAGE_FIXTURES_H
#define KRO311_TESTS_CORE_IMAGE_FIXTURES_H

#include <cstdint>
#include <memory>
#include <vector>

#include "kro311/core/image/color_space.h"
#include "kro311/kro311.h"

namespace kro::test {

// The size, channel count and colour space of a record whose layout the caller fills in.
inline ImageBufferDescriptor SizedImage(int32_t width, int32_t height, int32_t channels,
                                        uint32_t colorSpace) {
    ImageBufferDescriptor image{};
    image.fullWidth = image.regionWidth = width;
    image.fullHeight = image.regionHeight = height;
    image.channelCount = channels;
    image.colorSpace = colorSpace;
    return image;
}

// An interleaved record of tightly packed pixels (line stride = width x pixel bytes + padding).
inline ImageBufferDescriptor Interleaved(std::vector<uint8_t>& buffer, int32_t width,
                                         int32_t height, int32_t channels, int32_t bits,
                                         uint32_t colorSpace, int32_t padding = 0) {
    ImageBufferDescriptor image = SizedImage(width, height, channels, colorSpace);
    int32_t sampleBytes = (bits + 7) / 8;
    int32_t lineStride =
        bits == 1 ? (width + 7) / 8 + padding : width * channels * sampleBytes + padding;
    buffer.assign(size_t(lineStride) * size_t(height), 0);
    image.channel[0] = {nullptr, buffer.data(), bits, bits == 1 ? 0 : channels * sampleBytes,
                        lineStride};
    for (int32_t c = 0; c < channels; ++c)
        image.channelOffset[c] = c * sampleBytes;
    image.xResolution = image.yResolution = 72.0f;
    return image;
}

// A planar record, one buffer per channel.
inline ImageBufferDescriptor Planar(std::vector<std::vector<uint8_t>>& planes, int32_t width,
                                    int32_t height, int32_t channels, int32_t bits,
                                    uint32_t colorSpace, int32_t padding = 0) {
    ImageBufferDescriptor image = SizedImage(width, height, channels, colorSpace);
    int32_t sampleBytes = (bits + 7) / 8;
    image.planar = 1;
    planes.assign(size_t(channels), {});
    for (int32_t c = 0; c < channels; ++c) {
        int32_t lineStride = width * sampleBytes + padding;
        planes[size_t(c)].assign(size_t(lineStride) * size_t(height), 0);
        image.channel[c] = {nullptr, planes[size_t(c)].data(), bits, sampleBytes, lineStride};
    }
    return image;
}

} // namespace kro::test

#endif
