// The 8-bit image path of a Cube. The plain loop serves every grid and is the reference; grids
// of three inputs and at most four outputs run a branch-free form of the same sums, portable or
// AVX2 (chosen once per call through the family of cube_image_vectors.h), equal to the plain
// loop bit for bit.
#ifndef KRO311_CUBES_CUBE_IMAGE_H
#define KRO311_CUBES_CUBE_IMAGE_H

#include <cstdint>

#include "kro311/cubes/cube_image_vectors.h"
#include "kro311/kro311.h"

namespace kro {

int64_t CubeImagePortableRow(const CubeImageSetup& setup, const uint8_t* in, int64_t inPixel,
                             const int32_t* inOffsets, uint8_t* out, int64_t outPixel,
                             const int32_t* outOffsets, int64_t count);

// The plain loop over any 8-bit grid (the same checks as ApplyCubeToImage).
int32_t ApplyCubeToImagePlain(kroobject* cube, intptr_t mode, intptr_t source,
                              intptr_t destination);

} // namespace kro

#endif
