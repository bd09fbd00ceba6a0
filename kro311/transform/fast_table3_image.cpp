// The 8-bit image kernels of the three-input table.
#include <algorithm>

#include "kro311/transform/fast_table3.h"
#include "kro311/transform/fast_table3_image.h"
#include "kro311/transform/fast_table3_kernel.h"

namespace kro {

namespace {

// Runs of equal colours (flat areas, smooth gradients) reuse the last result.
struct Kernel8 {
    // Each node is a 64-bit word with planes 0..3 in its 16-bit lanes, so one multiply and add in
    // Blend serves all four planes at once.
    const uint64_t* nodes;
    const uint64_t* const* steps;
    int64_t in0, in1, in2; // input channel offsets
    uint32_t lastColor = 0xffffffff; // no 24-bit colour
    uint64_t lastSum = 0;

    uint64_t operator()(const uint8_t* pixel) {
        const uint8_t c0 = pixel[in0];
        const uint8_t c1 = pixel[in1];
        const uint8_t c2 = pixel[in2];
        const uint32_t color = uint32_t{c0} | uint32_t{c1} << 8 | uint32_t{c2} << 16;
        // A colour leaves bits 24..31 clear, so the start value of lastColor cannot match and the
        // first pixel has to fill lastSum. The two members must change together, or the next equal
        // pixel would get the sum of another colour.
        if (color != lastColor) {
            lastColor = color;
            lastSum = fast3::Blend(nodes, fast3::Locate8(steps, c0, c1, c2));
        }
        return lastSum;
    }
};

// The weights add up to 32, which the shift by 5 divides out: a flat cell of node value 200 gives
// (32 x 200 + 16) >> 5 = 200. The cast drops the higher planes, and with them any part of this
// plane above 255.
inline uint8_t Plane8(uint64_t sum, int plane) {
    return static_cast<uint8_t>(sum >> (16 * plane + 5));
}

// A HexaChrome pair axis v (0..511, 255.5 neutral) as the amounts of its first and second ink.
inline uint8_t FirstInk(uint32_t v) { return v >= 256 ? std::min<uint32_t>(v - 255, 255) : 0; }
// At most one ink of a pair is above 0: v = 255 gives 0 and 0, v = 256 gives 1 and 0, v = 0 gives
// 0 and 255. FirstInk needs its clamp for v = 511, where 511 - 255 = 256 would wrap to 0 in a
// byte.
inline uint8_t SecondInk(uint32_t v) { return v < 256 ? static_cast<uint8_t>(255 - v) : 0; }

// The six HexaChrome channels C, M, Y, K, O, G from the four planes.
inline void HexaChannels(uint64_t sum, uint8_t channels[6]) {
    // The pair axes take nine bits, so they are read with Lane; Plane8 would cut them to a byte.
    const uint32_t pair0 = fast3::Lane(sum, 0) >> 5;
    const uint32_t pair1 = fast3::Lane(sum, 1) >> 5;
    channels[0] = FirstInk(pair0);
    channels[4] = SecondInk(pair0);
    channels[1] = FirstInk(pair1);
    channels[5] = SecondInk(pair1);
    // One more bit of shift halves the 0..511 scale to a byte: a node value of 511 gives (32 x 511
    // + 16) >> 6 = 255.
    channels[2] = static_cast<uint8_t>(fast3::Lane(sum, 2) >> 6);
    channels[3] = static_cast<uint8_t>(fast3::Lane(sum, 3) >> 6);
}

// The pixel address comes from channel 0 alone, and the other channels are reached by their byte
// offsets inside the pixel. The kernel is taken by reference, so its last colour carries over from
// row to row.
template <int Channels, class Store>
void RunInterleaved(Kernel8& kernel, const ImageBufferDescriptor& input,
                    const ImageBufferDescriptor& output, Store store) {
    uint8_t* base = output.channel[0].data;
    const int64_t pixelStride = output.channel[0].pixelStride;
    const int64_t lineStride = output.channel[0].lineStride;
    int64_t offsets[Channels];
    for (int k = 0; k < Channels; ++k)
        offsets[k] = output.channelOffset[k];
    // The remembered colour only saves work and does not change a result, so the walk may go in
    // either direction. kernel(pixel) is complete before store writes, so a pixel's input is read
    // before its own output is written.
    WalkPixels(input, WalkBackward(input, output),
               [&](const uint8_t* pixel, int64_t y, int64_t x) {
                   uint8_t* out = base + y * lineStride + x * pixelStride;
                   store(out, offsets, kernel(pixel));
               });
}

// Samples of a plane are adjacent bytes, and channel 0's line stride serves all planes, so one
// index fits each of them. Null planes are handed on as they are; store has to test for them.
template <int Channels, class Store>
void RunPlanar(Kernel8& kernel, const ImageBufferDescriptor& input,
               const ImageBufferDescriptor& output, Store store) {
    uint8_t* planes[Channels];
    for (int k = 0; k < Channels; ++k)
        planes[k] = output.channel[k].data;
    const int64_t lineStride = output.channel[0].lineStride;
    WalkPixels(input, false, [&](const uint8_t* pixel, int64_t y, int64_t x) {
        store(planes, y * lineStride + x, kernel(pixel));
    });
}

} // namespace

// Clears the descriptor first, so no earlier setting survives. Both strides equal the channel
// count because the single pixel is also the whole line. `data` stays the caller's memory.
void DescribeOnePixel(ImageBufferDescriptor* pixel, ColorSpaceCode space, int32_t channels,
                      uint8_t* data) {
    *pixel = ImageBufferDescriptor{};
    pixel->fullWidth = pixel->regionWidth = 1;
    pixel->fullHeight = pixel->regionHeight = 1;
    pixel->channelCount = channels;
    pixel->colorSpace = space;
    pixel->channel[0].data = data;
    pixel->channel[0].bits = 8;
    pixel->channel[0].pixelStride = channels;
    pixel->channel[0].lineStride = channels;
    // Offsets stop at kImageMaxChannels even when `channels` is larger.
    for (int k = 0; k < channels && k < kImageMaxChannels; ++k)
        pixel->channelOffset[k] = k;
}

// Returns 0 when done or when the region has no rows, and -1 for an interleaved output without
// data. regionHeight of the output is set before that test, so it holds the row count after a -1
// as well.
int32_t RunFastTable3Kernel8(const FastTable& table, int32_t choice,
                             const ImageBufferDescriptor& input, ImageBufferDescriptor& output) {
    const int32_t height = input.regionHeight;
    if (height < 1) {
        output.regionHeight = 0;
        return 0;
    }
    output.regionHeight = height;
    const bool interleaved = choice == kKernel3Interleaved || choice == kKernel4Interleaved ||
                             choice == kKernelHexaInterleaved;
    if (interleaved && output.channel[0].data == nullptr) return -1;
    Kernel8 kernel{table.packedNodes, table.axisSteps, input.channelOffset[0],
                         input.channelOffset[1], input.channelOffset[2]};
    // Applied by XOR to planes 1 and 2 but not to plane 0, and only in the three-channel kernels;
    // 0 leaves the bytes unchanged.
    const uint8_t abSwitch =
        table.outputColorSpace != table.sourceCopy.responseColorSpace ? kLabSwitch8 : 0;

    switch (choice) {
    case kKernel3Interleaved:
        RunInterleaved<3>(kernel, input, output,
                          [abSwitch](uint8_t* out, const int64_t* offsets, uint64_t sum) {
                              out[offsets[0]] = Plane8(sum, 0);
                              out[offsets[1]] = Plane8(sum, 1) ^ abSwitch;
                              out[offsets[2]] = Plane8(sum, 2) ^ abSwitch;
                          });
        break;
    case kKernel4Interleaved:
        RunInterleaved<4>(kernel, input, output,
                          [](uint8_t* out, const int64_t* offsets, uint64_t sum) {
                              for (int k = 0; k < 4; ++k)
                                  out[offsets[k]] = Plane8(sum, k);
                          });
        break;
    case kKernelHexaInterleaved:
        RunInterleaved<6>(kernel, input, output,
                          [](uint8_t* out, const int64_t* offsets, uint64_t sum) {
                              uint8_t channels[6];
                              HexaChannels(sum, channels);
                              for (int k = 0; k < 6; ++k)
                                  out[offsets[k]] = channels[k];
                          });
        break;
    case kKernel3Planar:
        RunPlanar<3>(kernel, input, output,
                     [abSwitch](uint8_t* const* planes, int64_t at, uint64_t sum) {
                         for (int k = 0; k < 3; ++k) {
                             // A null plane is skipped while the others are still written, which
                             // is why the data test above covers the interleaved choices only.
                             if (planes[k] != nullptr)
                                 planes[k][at] = Plane8(sum, k) ^ (k > 0 ? abSwitch : 0);
                         }
                     });
        break;
    case kKernel4Planar:
        RunPlanar<4>(kernel, input, output,
                     [](uint8_t* const* planes, int64_t at, uint64_t sum) {
                         for (int k = 0; k < 4; ++k) {
                             if (planes[k] != nullptr) planes[k][at] = Plane8(sum, k);
                         }
                     });
        break;
    case kKernelHexaPlanar:
        RunPlanar<6>(kernel, input, output,
                     [](uint8_t* const* planes, int64_t at, uint64_t sum) {
                         uint8_t channels[6];
                         HexaChannels(sum, channels);
                         for (int k = 0; k < 6; ++k) {
                             if (planes[k] != nullptr) planes[k][at] = channels[k];
                         }
                     });
        break;
    default:
        break;
    }
    return 0;
}

} // namespace kro
