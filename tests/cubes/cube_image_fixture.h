// Interleaved 8-bit image descriptors for the cube image tests.
#ifndef KRO311_TESTS_CUBES_CUBE_IMAGE_FIXTURE_H
#define KRO311_TESTS_CUBES_CUBE_IMAGE_FIXTURE_H

#include <cstdint>
#include <vector>

#include "kro311/kro311.h"
#include "tests/address_sanitizer.h"

namespace kro::test {

// Sweeps over every RGB input compare every kInputStep-th input with the one-colour slot in
// instrumented builds (all three bytes still take every value; the image path still runs over
// every pixel), every input otherwise.
#if defined(KRO_TEST_UNDER_ASAN)
inline constexpr uint32_t kInputStep = 61;
#else
inline constexpr uint32_t kInputStep = 1;
#endif

// `width` x `height` pixels `pixel` bytes apart, lines `line` apart, channel c at offsets[c]
// of its pixel (in order when offsets is empty).
inline ImageBufferDescriptor ByteImage(uint8_t* data, int32_t width, int32_t height,
                                       int32_t channels, int32_t pixel, int32_t line,
                                       const std::vector<int32_t>& offsets = {}) {
    ImageBufferDescriptor image{};
    image.fullWidth = image.regionWidth = width;
    image.fullHeight = image.regionHeight = height;
    image.channelCount = channels;
    for (int32_t c = 0; c < channels; ++c) {
        image.channel[c].data = data;
        image.channel[c].bits = 8;
        image.channel[c].pixelStride = pixel;
        image.channel[c].lineStride = line;
        image.channelOffset[c] = offsets.empty() ? c : offsets[size_t(c)];
    }
    return image;
}

} // namespace kro::test

#endif
