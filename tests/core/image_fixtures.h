// Small image records over buffers the tests own.
#ifndef KRO311_TESTS_CORE_IMAGE_FIXTURES_H
#define KRO311_TESTS_CORE_IMAGE_FIXTURES_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "kro311/core/image/color_space.h"
#include "kro311/core/image/image_buffer.h"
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

// An interleaved image of `bits` a sample in a buffer of exactly its lines (at least one line of
// one pixel), then guard bytes: the lines hold a ramp of colours, not one flat value, the guard
// kGuard, so that a write past the lines, or a refusal that wrote anyway, shows. Every channel
// slot has its offset, so that a record given more channels than it was made with stays inside
// its pixels. A copy owns its bytes and points its record at them.
struct GuardedImage {
    static constexpr size_t kGuardBytes = 64;
    static constexpr uint8_t kGuard = 0xa5;
    ImageBufferDescriptor record{};
    std::vector<uint8_t> bytes;

    GuardedImage() = default;
    GuardedImage(int32_t width, int32_t height, int32_t channels, uint32_t space, int32_t bits = 8,
                 float resolution = 72.0f) {
        record = SizedImage(width, height, channels, space);
        record.subtractive = space == color_space::kCMYK ? 1 : 0;
        const int32_t sample = SampleBytes(bits);
        const int32_t line = std::max(width, 1) * channels * sample;
        bytes.assign(size_t(line) * size_t(std::max(height, 1)) + kGuardBytes, kGuard);
        for (size_t i = 0; i + kGuardBytes < bytes.size(); ++i)
            bytes[i] = uint8_t(i * 37 + 11);
        record.channel[0] = {nullptr, bytes.data(), bits, channels * sample, line};
        for (int32_t c = 0; c < kImageMaxChannels; ++c)
            record.channelOffset[c] = c * sample;
        record.xResolution = record.yResolution = resolution;
    }
    GuardedImage(const GuardedImage& other) : record(other.record), bytes(other.bytes) {
        record.channel[0].data = bytes.data();
    }
    GuardedImage& operator=(const GuardedImage&) = delete;

    // The guard as it stands now, to compare with after a call.
    std::vector<uint8_t> Guard() const {
        return std::vector<uint8_t>(bytes.end() - kGuardBytes, bytes.end());
    }
};

} // namespace kro::test

#endif
