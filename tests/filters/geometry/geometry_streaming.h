// Running a filter that changes the image's geometry (resampling, rotation) block by block:
// the output rows of every apply continue the previous ones, never exceed what the forward
// geometry of one block allows, and are each written completely and once.
#ifndef KRO311_TESTS_FILTERS_GEOMETRY_GEOMETRY_STREAMING_H
#define KRO311_TESTS_FILTERS_GEOMETRY_GEOMETRY_STREAMING_H

#include <cstdint>
#include <string>
#include <vector>

#include "tests/filters/filter_streaming.h"

namespace kro::test {

// The output as bytes, `lineBytes` a row, and the whole output's size from the geometry.
struct GeometryOutput {
    int32_t width = 0;
    int32_t height = 0; // the forward geometry's, for the whole image
    int32_t rows = 0;   // produced
    int32_t lineBytes = 0;
    std::vector<uint8_t> bytes;
    bool operator==(const GeometryOutput&) const = default;

    const uint8_t* Row(int32_t y) const { return bytes.data() + size_t(y) * size_t(lineBytes); }
    int32_t Sample(int32_t x, int32_t y, int32_t c, int32_t channels, int32_t bits) const;
};

struct ImageTraits {
    int32_t subtractive = 0;
    uint32_t colorSpace = 0;
    bool emptyRefused = true; // an apply without lines answers -1 (a chain's answers 0)
};

// One run; `canary` fills the output buffers before every apply.
GeometryOutput RunGeometryFilter(kroobject* filter, const Raster& input, int32_t blockLines,
                                 bool relock, uint8_t canary, const ImageTraits& traits,
                                 const std::string& label);

// Blocks of 1, 2, 5 and all lines, relocked or not, and two canaries give the same output
// with the geometry's row count; answers the one-block output.
GeometryOutput ExpectGeometryStreaming(kroobject* filter, const Raster& input,
                                       const ImageTraits& traits, const std::string& label);

} // namespace kro::test

#endif
