// Vector forms of the most used four-input kernels (CMYK to RGB or Lab, CMYK to CMYK) over
// packed pixels, 8-bit and wide, with the arithmetic of the portable kernels, eight pixels at a
// time.
#ifndef KRO311_TRANSFORM_FASTTABLES_FAST_TABLE4_VECTORS_H
#define KRO311_TRANSFORM_FASTTABLES_FAST_TABLE4_VECTORS_H

#include <cstdint>

#include "kro311/transform/fasttables/fast_table4.h"

namespace kro {

// Converts the leading multiple of eight of `count` packed four-byte pixels into packed pixels
// of `outputChannels` (3 or 4) bytes, running forwards; answers how many it converted. `labFlip` is
// exclusive-ored into the second and third output bytes. The AVX2 form; FastTable4Vectors hands out
// the one that runs.
int64_t Simplex4Avx2Row(const FastTable4& table, const uint8_t* in, uint8_t* out, int64_t count,
                        int32_t outputChannels, uint8_t labFlip);
// The same, sixteen pixels at a time (AVX-512 F, BW, DQ, VL), what is left of eights by the AVX2
// form.
int64_t Simplex4Avx512Row(const FastTable4& table, const uint8_t* in, uint8_t* out, int64_t count,
                          int32_t outputChannels, uint8_t labFlip);

// Converts the leading groups of eight of `count` pixels of four 9- to 16-bit samples (at
// `inOffsets` in pixels of `inPixel` bytes) into packed pixels of `outputChannels` (3 or 4)
// samples of the table's output depth, running forwards, as the portable wide kernel does; leaves
// at least the last pixel and answers how many it converted. The AVX2 form.
int64_t Simplex4WideAvx2Row(const FastTable4& table, const uint8_t* in, int64_t inPixel,
                            const int64_t inOffsets[4], uint8_t* out, int32_t outputChannels,
                            int64_t count);

} // namespace kro

#endif
