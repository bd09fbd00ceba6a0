// Frame sampling: an image of one film frame becomes a FilmFrame, a grid of 31 columns by 16 rows
// per channel (element 16 x column + row), each point the 3 x 3 mean of the image around it
// turned into an optical density x 1000 through the density curve of the sampling parameters.
#ifndef KRO311_PHOTOFINISHING_FILM_FRAME_SAMPLING_H
#define KRO311_PHOTOFINISHING_FILM_FRAME_SAMPLING_H

#include <cstdint>

#include "kro311/kro311.h"

namespace kro {

constexpr int32_t kFrameColumns = 31;
constexpr int32_t kFrameRows = 16;
// The boxes of the last column and row reach one pixel past their sample: the smallest frame
// whose boxes all lie inside it.
constexpr int32_t kMinFrameWidth = 33;
constexpr int32_t kMinFrameHeight = 18;
constexpr int32_t kSampleBox = 3;
// Flag bit of the sampling parameters: Gradation is the curve's gamma (else its gain).
constexpr uint32_t kGradationIsGamma = 0x40000;

// Whether the frame is sampled in three channels (an RGB image) or one.
bool IsThreeChannelFrame(const ImageBufferDescriptor& image);

// Raises kKroErrorBadArgument for a frame the sampling cannot read: neither Gray nor RGB,
// smaller than 33 x 18 pixels, a sampled channel without data, of 0 or more than 16 bits, with
// strides or offsets that leave a sample outside its line (16-bit samples: odd strides), or a
// density curve without a positive gain and gamma or with dmin or dmax not finite.
void RequireSamplableFrame(const NegativeCorrection& sampling, const ImageBufferDescriptor& image,
                           LibraryContext* context);

// Samples the frame into out1 (and out2, out3 for an RGB image; they may be null otherwise),
// 496 values each. Interleaved images are read through channel 0's record at each channel's
// offset, planar ones through each channel's own record. Refuses what RequireSamplableFrame
// refuses, before anything is written.
void SampleFrameDensities(const NegativeCorrection& sampling, const ImageBufferDescriptor& image,
                          int16_t* out1, int16_t* out2, int16_t* out3, LibraryContext* context);

// The integer mean of a width x height box centred on a sample (the address of its first byte),
// the strides in bytes; the sum is unsigned and truncated by the division.
uint32_t BoxMean8(const uint8_t* centre, int64_t pixelStride, int64_t lineStride, int32_t width,
                  int32_t height);
uint32_t BoxMean16(const uint8_t* centre, int64_t pixelStride, int64_t lineStride, int32_t width,
                   int32_t height);

// The sum of n values divided by n, truncated toward zero; 0 for n below 1.
int32_t ComputeSampleMean(const int16_t* values, int32_t n);

} // namespace kro

#endif
