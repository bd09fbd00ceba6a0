// The 8-bit image path of a Cube. The plain loop serves every grid and is the reference; grids
// of three inputs and at most four outputs run a branch-free form of the same sums, portable or
// AVX2 (chosen once per call through the vector family below), equal to the plain loop bit for
// bit.
#ifndef KRO311_CUBES_CUBE_IMAGE_H
#define KRO311_CUBES_CUBE_IMAGE_H

#include <cstdint>

#include "kro311/kro311.h"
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

struct CubeImageKernels {
    CubeImageRow threeInputs; // null: the portable form does the whole line
};
VectorSelection<CubeImageKernels>& CubeImageVectors();

int64_t CubeImagePortableRow(const CubeImageSetup& setup, const uint8_t* in, int64_t inPixel,
                             const int32_t* inOffsets, uint8_t* out, int64_t outPixel,
                             const int32_t* outOffsets, int64_t count);
int64_t CubeImageAvx2Row(const CubeImageSetup& setup, const uint8_t* in, int64_t inPixel,
                         const int32_t* inOffsets, uint8_t* out, int64_t outPixel,
                         const int32_t* outOffsets, int64_t count);

// The plain loop over any 8-bit grid (the same checks as ApplyCubeToImage).
int32_t ApplyCubeToImagePlain(kroobject* cube, intptr_t mode, intptr_t source,
                              intptr_t destination);

} // namespace kro

#endif
