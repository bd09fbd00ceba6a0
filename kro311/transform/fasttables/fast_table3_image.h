// Pieces the kind-3 paths share: encodings, table building on demand, the pixel walk and the
// 8-bit kernels.
#ifndef KRO311_TRANSFORM_FASTTABLES_FAST_TABLE3_IMAGE_H
#define KRO311_TRANSFORM_FASTTABLES_FAST_TABLE3_IMAGE_H

#include <cstdint>

#include "kro311/transform/fasttables/fast_table.h"

namespace kro {

// The encoding the positions serve for an input of this colour space: the input's own Lab
// encoding when both are Lab encodings, else the table's stimulus space.
ColorSpaceCode FastTable3InputEncoding(const FastTable& table, ColorSpaceCode inputSpace);
// The encoding results are written in: the output's Lab encoding when both are Lab encodings.
ColorSpaceCode FastTable3OutputEncoding(const FastTable& table, ColorSpaceCode outputSpace);

// Kind-3 inputs: interleaved, at least three channels of 8..16 bits, with an address.
inline bool InterleavedInputServed(const ImageBufferDescriptor* input) {
    return input != nullptr && input->planar == 0 && input->channelCount >= 3 &&
           input->channel[0].bits >= 8 && input->channel[0].bits <= 16 &&
           input->channel[0].data != nullptr && input->regionWidth >= 0;
}

// Forces the last node level of each axis to 255, as the position builders expect, and checks
// that the levels start at 0 and never fall or leave 0..255: only then does every sample value
// have exactly one position entry.
bool ForceFastTable3Levels(const FastTableSource& source);
// ForceFastTable3Levels, raising kKroErrorBadArgument when the levels do not serve.
void RequireFastTable3Levels(const FastTableSource& source, LibraryContext* context);

// Builds the index tables (when missing), the node tables (when missing) or the positions
// (when the input's Lab encoding changed) for these descriptors, and records the output
// encoding. The input must be a served interleaved input. Raises on failure (kKroErrorNoMemory,
// kKroErrorBadArgument for levels that do not serve); -1 without a code when the table holds no
// source.
int32_t EnsureFastTable3Tables(FastTable* table, LibraryContext* context,
                               const ImageBufferDescriptor* input,
                               const ImageBufferDescriptor* output);

// An interleaved one-pixel description of `channels` 8-bit samples at offsets 0, 1, 2, ...
void DescribeOnePixel(ImageBufferDescriptor* pixel, ColorSpaceCode space, int32_t channels,
                      uint8_t* data);

// Records the layout case and its 8-bit kernel, the one place a kind-3 kernel is chosen.
void SetFastTable3Kernel(FastTable* table, int32_t choice);
// Runs the recorded 8-bit kernel over the input region into the output and sets the output's
// region height; the tables must be built.
int32_t RunFastTable3Kernel8(const FastTable& table, const ImageBufferDescriptor& input,
                             ImageBufferDescriptor& output);

void LockFastTable3Wide(FastTable* table, LibraryContext* context);
void UnlockFastTable3Wide(FastTable* table, LibraryContext* context);
void FreeFastTable3Wide(FastTable* table, LibraryContext* context);

// Interleaved pixels are visited from last to first when the output pixels (or lines) are wider
// than the input's, so that a conversion in place never overwrites input it has not read.
inline bool WalkBackward(const ImageBufferDescriptor& input, const ImageBufferDescriptor& output) {
    const int64_t inPixel = input.channel[0].pixelStride;
    const int64_t outPixel = output.channel[0].pixelStride;
    return outPixel > inPixel ||
           (outPixel == inPixel && output.channel[0].lineStride > input.channel[0].lineStride);
}

// Whether the bytes the input and output regions span do not meet, so that the order of the walk
// does not change the result.
bool RegionsApart(const ImageBufferDescriptor& input, const ImageBufferDescriptor& output);

// Calls pixel(inputPixelAddress, y, x) for every pixel of the input region, rows and pixels in
// ascending or descending order.
template <class Pixel>
void WalkPixels(const ImageBufferDescriptor& input, bool backward, Pixel&& pixel) {
    const int64_t width = input.regionWidth;
    const int64_t height = input.regionHeight;
    const int64_t pixelStride = input.channel[0].pixelStride;
    const int64_t lineStride = input.channel[0].lineStride;
    const uint8_t* base = input.channel[0].data;
    if (backward) {
        for (int64_t y = height - 1; y >= 0; --y) {
            const uint8_t* row = base + y * lineStride;
            for (int64_t x = width - 1; x >= 0; --x)
                pixel(row + x * pixelStride, y, x);
        }
    } else {
        for (int64_t y = 0; y < height; ++y) {
            const uint8_t* row = base + y * lineStride;
            for (int64_t x = 0; x < width; ++x)
                pixel(row + x * pixelStride, y, x);
        }
    }
}

} // namespace kro

#endif
