// The four-input table's vector family (see vector_levels.h): forms of its most used kernels
// (CMYK to RGB or Lab, CMYK to CMYK) over packed pixels with the arithmetic of the portable
// kernels, 8-bit (fast_table4_kernels.cpp) and wide (fast_table4_wide.cpp).
#ifndef KRO311_TRANSFORM_FASTTABLES_FAST_TABLE4_VECTORS_H
#define KRO311_TRANSFORM_FASTTABLES_FAST_TABLE4_VECTORS_H

#include <cstdint>

#include "kro311/transform/fasttables/fast_table4.h"
#include "kro311/transform/vector/vector_levels.h"

namespace kro {

// A byte row converts the leading multiple of eight of `count` packed four-byte pixels into
// packed pixels of `outputChannels` (3 or 4) bytes, running forwards; answers how many it
// converted. `labFlip` is exclusive-ored into the second and third output bytes.
// FastTable4Vectors hands out the form that runs.
using FastTable4ByteRow = int64_t (*)(const FastTable4& table, const uint8_t* in, uint8_t* out,
                                      int64_t count, int32_t outputChannels, uint8_t labFlip);
int64_t FastTable4ByteRowAvx2(const FastTable4& table, const uint8_t* in, uint8_t* out,
                              int64_t count, int32_t outputChannels, uint8_t labFlip);
// Sixteen pixels at a time; what is left, eights through the AVX2 form.
int64_t FastTable4ByteRowAvx512(const FastTable4& table, const uint8_t* in, uint8_t* out,
                                int64_t count, int32_t outputChannels, uint8_t labFlip);

// A wide row converts the leading groups of eight of `count` pixels of four 9- to 16-bit samples
// (at `inOffsets` in pixels of `inPixel` bytes) into packed pixels of `outputChannels` (3 or 4)
// samples of the table's output depth, running forwards, as the portable wide kernel does;
// leaves at least the last pixel and answers how many it converted.
using FastTable4WideRow = int64_t (*)(const FastTable4& table, const uint8_t* in, int64_t inPixel,
                                      const int64_t inOffsets[4], uint8_t* out,
                                      int32_t outputChannels, int64_t count);
int64_t FastTable4WideRowAvx2(const FastTable4& table, const uint8_t* in, int64_t inPixel,
                              const int64_t inOffsets[4], uint8_t* out, int32_t outputChannels,
                              int64_t count);

struct FastTable4VectorKernels {
    FastTable4ByteRow byteRow;
    FastTable4WideRow wideRow;
};
VectorSelection<FastTable4VectorKernels>& FastTable4Vectors();

// The switches tests use.
bool FastTable4VectorKernelsInUse();
void UseFastTable4VectorKernels(bool use);

} // namespace kro

#endif
