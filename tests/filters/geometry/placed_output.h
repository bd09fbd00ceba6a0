// Running a filter whose output blocks name their own place in the output image (orientation,
// crop): every produced block is checked against its buffer's canary and copied to where its
// region says, and every output pixel must be written exactly once.
#ifndef KRO311_TESTS_FILTERS_GEOMETRY_PLACED_OUTPUT_H
#define KRO311_TESTS_FILTERS_GEOMETRY_PLACED_OUTPUT_H

#include <cstdint>
#include <string>
#include <vector>

#include "tests/filters/filter_streaming.h"

namespace kro::test {

struct PlacedOutput {
    int32_t width = 0, height = 0, pixelBytes = 0;
    std::vector<uint8_t> bytes;
    bool complete = false;        // every pixel written once
    int32_t firstOutputCall = -1; // the first apply that produced lines
    int32_t calls = 0;
};

struct PlacedRun {
    int32_t blockLines = 0;    // 0: the whole image in one block
    int32_t capacityLines = 0; // 0: what the forward geometry of one block gives
    bool relock = false;
};

// Describes, prepares on one block's description, applies the blocks and then empty blocks
// until nothing more comes, and releases, all through the interface.
PlacedOutput RunPlaced(KROInstance& kro, kroobject* filter, const Raster& input,
                       const PlacedRun& run, const std::string& label);

} // namespace kro::test

#endif
