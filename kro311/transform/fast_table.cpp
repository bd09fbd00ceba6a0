/*
 * Chooses between two fast-table implementations, one for three inputs and one for four, and
 * passes later calls on by the kind stored in the table. CreateFastTable sets that kind from the
 * source's dimensions, grid and colour space; kinds 4 and 5 share the implementation that works on
 * the table's four member. Creation comes first, locking and conversion follow, and freeing comes
 * last. A single 16-bit pixel takes no separate route: it is wrapped as a one-pixel image and sent
 * through the image path.
 */
#include "kro311/transform/fast_table.h"

#include <algorithm>
#include <cstring>

#include "kro311/core/runtime/error_frame.h"
#include "kro311/transform/fast_table3.h"
#include "kro311/transform/fast_table4.h"

namespace kro {

namespace {

using namespace color_space;

constexpr int32_t kGrid4Nodes = 17;

// A source fits the four-input kinds with 4 inputs, 4 or 5 outputs and exactly 17 nodes on each
// input axis; a 17 x 17 x 17 x 16 grid is turned down. The dimension is tested first, so the four
// counts are read only for a 4-input source.
bool IsFourInputSource(const FastTableSource& source) {
    if (source.stimulusDimension != 4) return false;
    if (source.responseDimension != 4 && source.responseDimension != 5) return false;
    return std::all_of(source.stimuliNumbers, source.stimuliNumbers + 4,
                       [](int32_t n) { return n == kGrid4Nodes; });
}

} // namespace

// Answers -1 when no kind serves the source, else what the chosen init answers. The table keeps
// the source's data block, so the evaluator holds the source locked for as long as the table views
// it.
int32_t CreateFastTable(const FastTableSource& source, int32_t flag, FastTable* table) {
    table->sourceData = source.dataBlock;
    // A nonzero flag records the data block and reports success, leaving the kind untouched and
    // building nothing.
    if (flag != 0) return 0;
    if (IsFastTable3Source(source)) {
        // The kind is set before the init runs, so after a failed init a caller can still hand the
        // table to FreeFastTable and reach the matching release code.
        table->kind = 3;
        return InitFastTable3(table, nullptr, source);
    }
    if (IsFourInputSource(source)) {
        table->kind = source.stimulusColorSpace == kHexaChrome ? 5 : 4;
        table->sourceCopy = source;
        return InitFastTable4(table->four, nullptr, source);
    }
    return -1;
}

// Answers 1 when the kind has an implementation to release and 0 otherwise, so cleaning up after a
// source that no kind served does nothing.
int32_t FreeFastTable(FastTable* table, LibraryContext* context) {
    switch (table->kind) {
    case 3:
        FreeFastTable3(table, context);
        return 1;
    case 4:
    case 5:
        FreeFastTable4(table->four, context);
        return 1;
    default:
        return 0;
    }
}

void LockFastTable(FastTable* table, LibraryContext* context) {
    if (table->kind == 3) LockFastTable3(table, context);
    if (table->kind == 4 || table->kind == 5) LockFastTable4(table->four, context);
}

void UnlockFastTable(FastTable* table, LibraryContext* context) {
    if (table->kind == 3) UnlockFastTable3(table, context);
    if (table->kind == 4 || table->kind == 5) UnlockFastTable4(table->four, context);
}

int32_t ApplyFastTableToImage(FastTable* table, LibraryContext* context,
                              ImageBufferDescriptor* input, ImageBufferDescriptor* output) {
    if (input == nullptr || output == nullptr) return -1;
    const int32_t bits = input->channel[0].bits;
    // The input's first channel picks the kernels: 8 bits go to the byte ones, 9 to 16 to the word
    // ones. The output's depth is not looked at here.
    if (bits < 8 || bits > 16) return -1;
    switch (table->kind) {
    case 3:
        return bits == 8 ? ApplyFastTable3ToImage8(table, context, input, output)
                         : ApplyFastTable3ToImage16(table, context, input, output);
    case 4:
    case 5:
        return bits == 8 ? ApplyFastTable4ToImage8(table->four, context, *input, *output)
                         : ApplyFastTable4ToImage16(table->four, context, *input, *output);
    default:
        return -1;
    }
}

int32_t ApplyFastTableToTable4d(FastTable* table, LibraryContext* context,
                                FastTableSource* target) {
    switch (table->kind) {
    case 3:
        return ApplyFastTable3ToTable4d(table, context, target);
    case 4:
    case 5:
        // The four-input code takes a reference, so a null target is refused here; the three-input
        // code receives the pointer as it is.
        return target == nullptr ? -1 : ApplyFastTable4ToTable4d(table->four, context, *target);
    default:
        return 0;
    }
}

int32_t RenderFastTableGamutWarning(FastTable* table, LibraryContext* context,
                                    ImageBufferDescriptor* input, ImageBufferDescriptor* output,
                                    ImageBufferDescriptor* ramp, float threshold, float opacity,
                                    const uint8_t color[3], float low, float high, int32_t firstHue,
                                    int32_t secondHue) {
    switch (table->kind) {
    case 3:
        return RenderFastTable3GamutWarning(table, context, input, output, ramp, threshold, opacity,
                                            color, low, high, firstHue, secondHue);
    case 4:
    case 5:
        // Both images are dereferenced below, so null is refused first. The ramp stays a pointer
        // because a warning may be drawn without one.
        if (input == nullptr || output == nullptr) return -1;
        return RenderFastTable4GamutWarning(
            table->four, context, *input, *output, ramp,
            {threshold, opacity, {color[0], color[1], color[2]}, low, high, firstHue, secondHue});
    default:
        return 0;
    }
}

int32_t ConvertColorThroughFastTable(FastTable* table, LibraryContext* context, const uint8_t in[4],
                                     uint8_t* out[4]) {
    switch (table->kind) {
    case 3:
        // The fourth input byte is not read for this kind.
        return ConvertColorThroughFastTable3(table, context, in[0], in[1], in[2], out);
    case 4:
    case 5:
        return ConvertColorThroughFastTable4(table->four, context, {in[0], in[1], in[2], in[3]},
                                             {out[0], out[1], out[2], out[3]});
    default:
        return 0;
    }
}

int32_t GetGamutValueOfColor(FastTable* table, LibraryContext* context, const uint8_t in[3],
                             uint8_t* out) {
    switch (table->kind) {
    case 3:
        return GetGamutValueOfColor3(table, context, in[0], in[1], in[2], out);
    case 4:
    case 5:
        return GamutValueOfColorFastTable4(table->four, context, in[0], in[1], in[2], out);
    default:
        return 0;
    }
}

int32_t TransformPixels16ThroughFastTable(FastTable* table, LibraryContext* context, int32_t bits,
                                          const uint16_t* in, uint16_t* out) {
    if (bits < 8 || bits > 16 || in == nullptr || out == nullptr) return -1;
    const FastTableSource& source = table->sourceCopy;
    // Lab words arrive offset-encoded (neutral a and b at the middle of the range); the table
    // switches to its own encoding itself.
    const ColorSpaceCode inSpace =
        source.stimulusColorSpace == kLab ? kLabPercent : source.stimulusColorSpace;
    const ColorSpaceCode outSpace = source.responseColorSpace;
    const int32_t inChannels = GetChannelCountOfColorSpace(inSpace);
    const int32_t outChannels = GetChannelCountOfColorSpace(outSpace);
    const bool hexa = inChannels > 4 || outChannels > 4;
    // Samples of 9..16 bits travel as 16-bit words, otherwise (8 bits, or any HexaChrome side)
    // as bytes.
    const bool words = !hexa && bits > 8;
    const int32_t step = words ? 2 : 1;
    // This depth goes into both descriptors and so decides which kernels ApplyFastTableToImage
    // picks.
    const int32_t sampleBits = words ? bits : 8;

    uint8_t inPixel[2 * kImageMaxChannels] = {};
    uint8_t outPixel[2 * kImageMaxChannels] = {};
    for (int32_t k = 0; k < inChannels; ++k) {
        if (words) {
            std::memcpy(inPixel + 2 * k, in + k, 2);
        } else {
            // Keeps the top eight of the caller's bits: at 12 bits 0xABC >> 4 gives 0xAB, and at 8
            // bits nothing is shifted.
            inPixel[k] = static_cast<uint8_t>(in[k] >> (bits - 8));
        }
    }
    ImageBufferDescriptor input{};
    ImageBufferDescriptor output{};
    // Describes one interleaved pixel whose strides equal its own size: three word channels give
    // strides of 6 and offsets 0, 2 and 4.
    const auto describe = [&](ImageBufferDescriptor& pixel, ColorSpaceCode space, int32_t channels,
                              uint8_t* data) {
        pixel.fullWidth = pixel.regionWidth = 1;
        pixel.fullHeight = pixel.regionHeight = 1;
        pixel.channelCount = channels;
        pixel.colorSpace = space;
        pixel.channel[0].data = data;
        pixel.channel[0].bits = sampleBits;
        pixel.channel[0].pixelStride = channels * step;
        pixel.channel[0].lineStride = channels * step;
        for (int32_t k = 0; k < channels; ++k)
            pixel.channelOffset[k] = k * step;
    };
    describe(input, inSpace, inChannels, inPixel);
    describe(output, outSpace, outChannels, outPixel);
    const int32_t result = ApplyFastTableToImage(table, context, &input, &output);
    // Byte results keep full scale when widened: at 12 bits 255 becomes 65535 >> 4 = 4095, and at
    // 8 bits the value comes back unchanged. The copy runs whatever the result, so a caller checks
    // the result before using the pixel.
    for (int32_t k = 0; k < outChannels; ++k) {
        if (words) {
            std::memcpy(out + k, outPixel + 2 * k, 2);
        } else {
            // Bytes widen to the caller's depth: 257 b scaled to `bits`.
            out[k] = static_cast<uint16_t>((257u * outPixel[k]) >> (16 - bits));
        }
    }
    return result;
}

} // namespace kro
