// The 8-bit image kernels of the three-input table.
#include <algorithm>
#include <cstring>
#include <type_traits>

#include "kro311/core/image/image_bands.h"
#include "kro311/transform/fasttables/fast_table3.h"
#include "kro311/transform/fasttables/fast_table3_image.h"
#include "kro311/transform/fasttables/fast_table3_kernel.h"
#include "kro311/transform/fasttables/fast_table3_vectors.h"

namespace kro {

namespace {

inline uint8_t FirstInk(uint32_t v) {
    return v >= 256 ? std::min<uint32_t>(v - 255, 255) : 0;
}
inline uint8_t SecondInk(uint32_t v) {
    return v < 256 ? static_cast<uint8_t>(255 - v) : 0;
}

// Output samples of one pixel packed into bytes, channel k in byte k.
struct PackBytes {
    uint64_t abSwitch; // Lab a and b from one encoding into the other, in bytes 1 and 2

    uint64_t operator()(uint64_t sum) const {
        uint64_t x = (sum >> 5) & 0x00ff00ff00ff00ff;
        x = (x | x >> 8) & 0x0000ffff0000ffff;
        x = (x | x >> 16) & 0xffffffff;
        return x ^ abSwitch;
    }
};

// The six HexaChrome channels C, M, Y, K, O, G from the four planes: planes 0 and 1 are the
// signed axes C-O and M-G (0..511, 255.5 neutral), planes 2 and 3 give Y and K at half weight.
struct PackHexa {
    uint64_t operator()(uint64_t sum) const {
        const uint32_t pair0 = fast3::Lane(sum, 0) >> 5;
        const uint32_t pair1 = fast3::Lane(sum, 1) >> 5;
        const uint64_t yellow = fast3::Lane(sum, 2) >> 6;
        const uint64_t black = fast3::Lane(sum, 3) >> 6;
        return uint64_t{FirstInk(pair0)} | uint64_t{FirstInk(pair1)} << 8 | yellow << 16 |
               black << 24 | uint64_t{SecondInk(pair0)} << 32 | uint64_t{SecondInk(pair1)} << 40;
    }
};

// One pixel's packed output; runs of equal colours (flat areas, smooth gradients) reuse the
// last result.
template <class Pack> struct Kernel8 {
    const uint64_t* nodes;
    const uint32_t* byteNodes;                // the vector kernels' form of the nodes, if any
    const FastTable3VectorSteps* vectorSteps; // the vector kernels' form of the steps
    const uint64_t* const* steps;
    int64_t in0, in1, in2; // input channel offsets
    Pack pack;
    uint32_t lastColor = 0xffffffff; // no 24-bit colour
    uint64_t lastPacked = 0;

    uint64_t operator()(const uint8_t* pixel) {
        const uint8_t c0 = pixel[in0];
        const uint8_t c1 = pixel[in1];
        const uint8_t c2 = pixel[in2];
        const uint32_t color = uint32_t{c0} | uint32_t{c1} << 8 | uint32_t{c2} << 16;
        if (color != lastColor) {
            lastColor = color;
            lastPacked = pack(fast3::Blend(nodes, fast3::Locate8(steps, c0, c1, c2)));
        }
        return lastPacked;
    }
};

// Whether rows may run eight pixels at a time: forwards, byte outputs in consecutive bytes, and
// each pixel's output clear of the input of every later pixel of its row, so that reading eight
// pixels before writing them gives what the pixel-by-pixel walk gives.
template <int Channels, bool Backward, class Pack>
bool VectorRowsServe(const Kernel8<Pack>& kernel, FastTable3ByteRow row,
                     const ImageBufferDescriptor& input, const ImageBufferDescriptor& output) {
    if constexpr (Backward || !std::is_same_v<Pack, PackBytes> || (Channels != 3 && Channels != 4))
        return false;
    if (input.regionWidth < 16 || row == nullptr || kernel.vectorSteps == nullptr) return false;
    const int64_t inPixel = input.channel[0].pixelStride;
    const int64_t outPixel = output.channel[0].pixelStride;
    if (outPixel != Channels || kernel.in0 < 0 || kernel.in1 < 0 || kernel.in2 < 0) return false;
    if (RegionsApart(input, output)) return true;
    // In place: a row's output pixels, no wider than its input pixels, end before the input of
    // the next pixel starts; rows are walked one at a time.
    return input.channel[0].data == output.channel[0].data && outPixel <= inPixel &&
           input.channel[0].lineStride == output.channel[0].lineStride;
}

// The hot loop: every table address and stride is a local, so that the byte stores (which may
// alias anything) do not force them to be reloaded for each pixel.
template <int Channels, bool Backward, class Pack>
void RunRowsInOrder(const Kernel8<Pack>& kernel, const ImageBufferDescriptor& input,
                    const ImageBufferDescriptor& output) {
    const uint64_t* const nodes = kernel.nodes;
    const uint64_t* const steps[3] = {kernel.steps[0], kernel.steps[1], kernel.steps[2]};
    const Pack pack = kernel.pack;
    const int64_t in0 = kernel.in0, in1 = kernel.in1, in2 = kernel.in2;
    const int64_t width = input.regionWidth;
    const int64_t height = input.regionHeight;
    const int64_t inPixel = input.channel[0].pixelStride;
    const int64_t inLine = input.channel[0].lineStride;
    const int64_t outPixel = output.channel[0].pixelStride;
    const int64_t outLine = output.channel[0].lineStride;
    const uint8_t* const inBase = input.channel[0].data;
    uint8_t* const outBase = output.channel[0].data;
    uint32_t lastColor = 0xffffffff;
    uint64_t lastPacked = 0;
    // The vector form of the level in use, taken once for the image.
    const FastTable3ByteRow vectorRow = FastTable3Vectors().Selected().byteRow;
    const bool vector = VectorRowsServe<Channels, Backward, Pack>(kernel, vectorRow, input, output);
    const int64_t inOffsets[3] = {in0, in1, in2};
    for (int64_t row = 0; row < height; ++row) {
        const int64_t y = Backward ? height - 1 - row : row;
        const uint8_t* inRow = inBase + y * inLine;
        uint8_t* outRow = outBase + y * outLine;
        int64_t start = 0;
        if constexpr (!Backward && std::is_same_v<Pack, PackBytes>) {
            if (vector)
                start = vectorRow(*kernel.vectorSteps, kernel.byteNodes, inRow, inPixel, inOffsets,
                                  outRow, Channels, static_cast<uint32_t>(pack.abSwitch), width);
        }
        for (int64_t column = start; column < width; ++column) {
            const int64_t x = Backward ? width - 1 - column : column;
            const uint8_t* pixel = inRow + x * inPixel;
            const uint8_t c0 = pixel[in0];
            const uint8_t c1 = pixel[in1];
            const uint8_t c2 = pixel[in2];
            const uint32_t color = uint32_t{c0} | uint32_t{c1} << 8 | uint32_t{c2} << 16;
            // Two separate stores, so that no pixel's result waits on the previous pixel's.
            if (color == lastColor) {
                std::memcpy(outRow + x * outPixel, &lastPacked, Channels);
                continue;
            }
            const uint64_t packed = pack(fast3::Blend(nodes, fast3::Locate8(steps, c0, c1, c2)));
            std::memcpy(outRow + x * outPixel, &packed, Channels);
            lastColor = color;
            lastPacked = packed;
        }
    }
}

template <int Channels, class Pack>
void RunInterleaved(Kernel8<Pack> kernel, const ImageBufferDescriptor& input,
                    const ImageBufferDescriptor& output) {
    uint8_t* base = output.channel[0].data;
    const int64_t pixelStride = output.channel[0].pixelStride;
    const int64_t lineStride = output.channel[0].lineStride;
    int64_t offsets[Channels];
    bool inOrder = true;
    for (int k = 0; k < Channels; ++k) {
        offsets[k] = output.channelOffset[k];
        inOrder = inOrder && offsets[k] == k;
    }
    const bool backward = WalkBackward(input, output);
    if (inOrder) {
        // Apart, the walk order does not matter: forwards serves the vector kernels.
        if (backward && !RegionsApart(input, output)) {
            RunRowsInOrder<Channels, true>(kernel, input, output);
        } else {
            RunRowsInOrder<Channels, false>(kernel, input, output);
        }
        return;
    }
    WalkPixels(input, backward, [&](const uint8_t* pixel, int64_t y, int64_t x) {
        const uint64_t packed = kernel(pixel);
        uint8_t* out = base + y * lineStride + x * pixelStride;
        for (int k = 0; k < Channels; ++k)
            out[offsets[k]] = static_cast<uint8_t>(packed >> (8 * k));
    });
}

// Planar output: the samples of a row are consecutive bytes in each channel's plane; a channel
// whose plane is not set is not written.
template <int Channels, class Pack>
void RunPlanar(Kernel8<Pack> kernel, const ImageBufferDescriptor& input,
               const ImageBufferDescriptor& output) {
    uint8_t* planes[Channels];
    for (int k = 0; k < Channels; ++k)
        planes[k] = output.channel[k].data;
    const int64_t lineStride = output.channel[0].lineStride;
    WalkPixels(input, false, [&](const uint8_t* pixel, int64_t y, int64_t x) {
        const uint64_t packed = kernel(pixel);
        for (int k = 0; k < Channels; ++k) {
            if (planes[k] != nullptr)
                planes[k][y * lineStride + x] = static_cast<uint8_t>(packed >> (8 * k));
        }
    });
}

} // namespace

bool RegionsApart(const ImageBufferDescriptor& input, const ImageBufferDescriptor& output) {
    // The kernels read and write three samples a pixel at least, whatever the records count.
    ImageBufferDescriptor in = input, out = output;
    in.channelCount = std::max(in.channelCount, 3);
    out.channelCount = std::max(out.channelCount, 3);
    return InterleavedRegionsApart(in, out);
}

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
    for (int k = 0; k < channels && k < kImageMaxChannels; ++k)
        pixel->channelOffset[k] = k;
}

namespace {

// One layout's kernel: every sample it writes must land inside its own pixel (a Gray or BW
// output read through the response's kernel, or offsets beyond the pixel stride, would write
// into the next pixel and past the end of the row).
template <int Channels, bool Planar>
int32_t Image8Kernel(const FastTable& table, const ImageBufferDescriptor& input,
                     ImageBufferDescriptor& output) {
    if constexpr (!Planar) {
        if (output.channel[0].data == nullptr) return -1;
        const int64_t pixelStride = output.channel[0].pixelStride;
        for (int k = 0; k < Channels; ++k) {
            const int64_t offset = output.channelOffset[k];
            if (offset < 0 || offset >= pixelStride) return -1;
        }
    }
    using Pack = std::conditional_t<Channels == 6, PackHexa, PackBytes>;
    Kernel8<Pack> kernel{.nodes = table.packedNodes,
                         .byteNodes = Channels == 6 ? nullptr : table.byteNodes,
                         .vectorSteps = table.vectorSteps,
                         .steps = table.axisSteps,
                         .in0 = input.channelOffset[0],
                         .in1 = input.channelOffset[1],
                         .in2 = input.channelOffset[2],
                         .pack = {}};
    if constexpr (Channels != 6) {
        kernel.pack.abSwitch =
            table.outputColorSpace != table.sourceCopy.responseColorSpace ? 0x808000 : 0;
    }
    if constexpr (Planar) {
        RunPlanar<Channels>(kernel, input, output);
    } else {
        RunInterleaved<Channels>(kernel, input, output);
    }
    return 0;
}

} // namespace

void SetFastTable3Kernel(FastTable* table, int32_t choice) {
    table->kernelChoice = choice;
    switch (choice) {
    case kKernel3Interleaved:
        table->kernel8 = &Image8Kernel<3, false>;
        break;
    case kKernel4Interleaved:
        table->kernel8 = &Image8Kernel<4, false>;
        break;
    case kKernelHexaInterleaved:
        table->kernel8 = &Image8Kernel<6, false>;
        break;
    case kKernel3Planar:
        table->kernel8 = &Image8Kernel<3, true>;
        break;
    case kKernel4Planar:
        table->kernel8 = &Image8Kernel<4, true>;
        break;
    case kKernelHexaPlanar:
        table->kernel8 = &Image8Kernel<6, true>;
        break;
    default:
        table->kernel8 = nullptr;
        break;
    }
}

int32_t RunFastTable3Kernel8(const FastTable& table, const ImageBufferDescriptor& input,
                             ImageBufferDescriptor& output) {
    const int32_t height = input.regionHeight;
    if (height < 1) {
        output.regionHeight = 0;
        return 0;
    }
    output.regionHeight = height;
    return table.kernel8 != nullptr ? table.kernel8(table, input, output) : 0;
}

} // namespace kro
