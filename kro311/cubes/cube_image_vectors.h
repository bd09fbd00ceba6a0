// The vector family of a Cube's 8-bit image path (see vector_levels.h): what the three-input
// forms need of one call, the record of its kernels and the AVX2 form. The plain loop and the
// portable form are in cube_image.cpp.
#ifndef KRO311_CUBES_CUBE_IMAGE_VECTORS_H
#define KRO311_CUBES_CUBE_IMAGE_VECTORS_H

#include <cstdint>

#include "kro311/transform/vector/vector_levels.h"

namespace kro {

constexpr int32_t kCubeImageFastOutputs = 4;
// Byte offsets into the grid and the axis steps share a word with an 8-bit fraction.
constexpr uint32_t kCubeImageOffsetMask = 0xFFFFFF;

// What the three-input forms need of one call. Every fraction of the image tables is a multiple
// of 2^(16 - shift), so the sums run with fractions and weights divided by it: weights of at
// most 2^shift <= 256, sums below 2^16, the result the sum >> shift, exactly the plain loop's
// (P - N) >> 16.
struct CubeImageSetup {
    // Per input byte (after the input curves): the cell's byte offset into the grid's node
    // bytes (bits 0-23) and its reduced fraction (bits 24-31).
    uint32_t cells[3][256];
    uint32_t steps[3]; // byte step to the next node along each axis
    const uint8_t* channels[kCubeImageFastOutputs];
    int32_t outputs;
    int32_t shift;
    // Interleaved nodes whose four-byte reads (channels 0-3 of a node) stay inside the cube's
    // block: the vector form reads a node's channels at once.
    bool wordReads;
};

// One line of `count` pixels: source pixels `inPixel` bytes apart with the three input bytes
// at inOffsets, destination pixels `outPixel` apart with outputs bytes at outOffsets. Answers
// how many leading pixels it did (the caller's portable form does the rest).
using CubeImageRow = int64_t (*)(const CubeImageSetup& setup, const uint8_t* in, int64_t inPixel,
                                 const int32_t* inOffsets, uint8_t* out, int64_t outPixel,
                                 const int32_t* outOffsets, int64_t count);

struct CubeImageVectorKernels {
    CubeImageRow threeInputs; // null: the portable form does the whole line
};
VectorSelection<CubeImageVectorKernels>& CubeImageVectors();

int64_t CubeImageThreeInputsAvx2(const CubeImageSetup& setup, const uint8_t* in, int64_t inPixel,
                                 const int32_t* inOffsets, uint8_t* out, int64_t outPixel,
                                 const int32_t* outOffsets, int64_t count);

} // namespace kro

#endif
