// Further operations of the three-input table: mapping another table's nodes through it, the
// gamut warning of an image and the warning value of one colour.
#include <algorithm>

#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/transform/fasttables/fast_table3.h"
#include "kro311/transform/fasttables/fast_table3_image.h"
#include "kro311/transform/fasttables/fast_table3_kernel.h"
#include "kro311/transform/fasttables/fast_table_errors.h"
#include "kro311/transform/formulas/color_formulas.h"

namespace kro {

namespace {

using namespace color_space;

// Planes are counted from 0, so this is the fifth plane; it exists only when responseDimension is
// 5, as CheckWarningPlane requires.
constexpr int kWarningPlane = 4;

// Percent and opacity values become integers only inside a range where the conversion is
// defined.
int32_t TruncateBounded(float value) {
    // std::clamp would hand NaN through unchanged, and converting NaN to an integer is undefined,
    // so it becomes 0 first.
    if (value != value) return 0; // NaN
    // The cast drops the fraction towards zero: 127.5 gives 127. The bound of a million also keeps
    // a later product with a byte, at most 255 million, inside 32 bits.
    return static_cast<int32_t>(std::clamp(value, -1.0e6f, 1.0e6f));
}

// -1 with kKroErrorProfileReader when the table has no gamut-warning plane.
int32_t CheckWarningPlane(const FastTable& table, LibraryContext* context) {
    return MinusOneOnRaise(context, [&] {
        if (table.sourceCopy.responseDimension != 5) RaiseError(kKroErrorProfileReader, context);
        return 0;
    });
}

// Planes follow one another in nodeData, arrayLength bytes apart. The pointer is meaningful only
// once CheckWarningPlane has passed.
const uint8_t* WarningPlane(const FastTable& table) {
    return table.nodeData + size_t{kWarningPlane} * table.sourceCopy.arrayLength;
}

// Blends the warnings of the tetrahedron's nodes. RenderFastTable3GamutWarning indexes its
// 256-entry ramps with the result, so it has to stay within 0..255.
uint32_t WarningValue(const FastTable& table, const fast3::Tetrahedron& t) {
    return fast3::BlendPlane(WarningPlane(table), table.weightRows, t);
}

// The 8-bit tables for an interleaved input and any output; byte kernels only.
int32_t EnsureByteTables(FastTable* table, LibraryContext* context,
                         const ImageBufferDescriptor* input, const ImageBufferDescriptor* output) {
    // HexaChrome keeps signed axes of 0..511 in planes 0 and 1, which do not fit the byte results
    // used here.
    if (table->sourceCopy.responseColorSpace == kHexaChrome) return -1;
    if (!InterleavedInputServed(input) || input->channel[0].bits != 8 || output == nullptr)
        return -1;
    return MinusOneOnRaise(context,
                           [&] { return EnsureFastTable3Tables(table, context, input, output); });
}

} // namespace

// Maps the target in place: each node's three bytes are replaced by this table's blended response
// to them. The results stay in the response's own encoding, since the a/b switch of the image
// kernels is not applied.
int32_t ApplyFastTable3ToTable4d(FastTable* table, LibraryContext* context,
                                 FastTableSource* target) {
    // The target's planes 0..2 are the colours to map: they must be packed bytes, one per node.
    if (target == nullptr || target->nodeData == nullptr || target->storageMode != kStorageBytes ||
        target->responseDimension < 3 || target->arrayLength < 0)
        return -1;
    // The target's colours enter in the target's own Lab encoding.
    uint8_t scratch[4] = {};
    // The one-pixel descriptors only tell EnsureByteTables which encodings and layout to prepare
    // for; the loop below reads the target's planes directly.
    ImageBufferDescriptor input{};
    ImageBufferDescriptor output{};
    DescribeOnePixel(&input, target->responseColorSpace, 3, scratch);
    DescribeOnePixel(&output, kRGB, 3, scratch);
    if (EnsureByteTables(table, context, &input, &output) < 0) return -1;
    // No return lies between this lock and the unlock after the loop; an early exit added there
    // would have to unlock first.
    LockFastTable3(table, context);
    const size_t nodes = static_cast<size_t>(target->arrayLength);
    uint8_t* planes[4] = {target->nodeData, target->nodeData + nodes, target->nodeData + 2 * nodes,
                          nullptr};
    // A fourth plane is written only for a CMYK target that has one; otherwise the null entry
    // makes the loop drop the fourth sample.
    if (target->responseColorSpace == kCMYK && target->responseDimension >= 4)
        planes[3] = target->nodeData + 3 * nodes;
    // The sum is complete before the first store, because the planes being written are also the
    // ones being read.
    for (size_t n = 0; n < nodes; ++n) {
        const uint64_t sum =
            fast3::Blend(table->packedNodes, fast3::Locate8(table->axisSteps, planes[0][n],
                                                            planes[1][n], planes[2][n]));
        // Each plane has a 16-bit lane of the sum, scaled by 32 with 16 added for rounding. Four
        // nodes of 200 give 200 * 32 + 16 = 6416, and 6416 >> 5 is 200 again; plane 2 is reached
        // by a shift of 37.
        for (int k = 0; k < 4; ++k) {
            if (planes[k] != nullptr) planes[k][n] = static_cast<uint8_t>(sum >> (16 * k + 5));
        }
    }
    UnlockFastTable3(table, context);
    return 0;
}

// Fills one colour for each warning value: the first hue below the range, the second above it, and
// a linear run of hues between.
void BuildGamutColorRamp(int32_t low, int32_t high, int32_t firstHue, int32_t secondHue,
                         uint8_t red[256], uint8_t green[256], uint8_t blue[256]) {
    auto lo = static_cast<int16_t>(low);
    auto hi = static_cast<int16_t>(high);
    // Swapping reversed limits leaves the hues alone, so the lower end still gets firstHue. Equal
    // limits are widened by one to keep the divisor below from being zero.
    if (lo > hi) std::swap(lo, hi);
    if (lo == hi) hi = static_cast<int16_t>(lo + 1);
    int32_t first[3];
    int32_t second[3];
    HlsToRgb8(firstHue, 255, 128, &first[0], &first[1], &first[2]);
    HlsToRgb8(secondHue, 255, 128, &second[0], &second[1], &second[2]);
    for (int32_t w = 0; w < 256; ++w) {
        int32_t rgb[3];
        if (w < lo) {
            std::copy_n(first, 3, rgb);
        } else if (w > hi) {
            std::copy_n(second, 3, rgb);
        } else {
            // Multiplying before dividing keeps the integer steps fine. With limits 64 and 192 and
            // hues 0 and 120, w = 128 gives 64 * 120 / 128 = 60; the limits themselves give
            // exactly the two hues.
            const int32_t hue = (w - lo) * (secondHue - firstHue) / (hi - lo) + firstHue;
            HlsToRgb8(hue, 255, 128, &rgb[0], &rgb[1], &rgb[2]);
        }
        red[w] = static_cast<uint8_t>(rgb[0]);
        green[w] = static_cast<uint8_t>(rgb[1]);
        blue[w] = static_cast<uint8_t>(rgb[2]);
    }
}

// The output's form picks the result: a mask for 1-bit samples, the plain warning value for one
// channel, otherwise a grey image with the warning colour laid over it. The optional ramp image is
// filled only in the last case.
int32_t RenderFastTable3GamutWarning(FastTable* table, LibraryContext* context,
                                     const ImageBufferDescriptor* input,
                                     ImageBufferDescriptor* output,
                                     const ImageBufferDescriptor* ramp, float threshold,
                                     float opacity, const uint8_t color[3], float low, float high,
                                     int32_t firstHue, int32_t secondHue) {
    if (EnsureByteTables(table, context, input, output) < 0) return -1;
    if (CheckWarningPlane(*table, context) < 0) return -1;
    const int32_t height = input->regionHeight;
    if (height < 1) return 0;
    output->regionHeight = height;
    if (output->channel[0].data == nullptr) return -1;
    const int64_t in0 = input->channelOffset[0];
    const int64_t in1 = input->channelOffset[1];
    const int64_t in2 = input->channelOffset[2];
    uint8_t* outBase = output->channel[0].data;
    const int64_t outLine = output->channel[0].lineStride;
    const auto locate = [&](const uint8_t* pixel) {
        return fast3::Locate8(table->axisSteps, pixel[in0], pixel[in1], pixel[in2]);
    };

    if (output->channel[0].bits == 1) {
        // A mask: one bit per pixel, set where the warning at the cell's base node reaches t.
        const int32_t t = TruncateBounded(threshold * 255.0f / 100.0f);
        const uint8_t* warning = WarningPlane(*table);
        WalkPixels(*input, false, [&](const uint8_t* pixel, int64_t y, int64_t x) {
            uint8_t& byte = outBase[y * outLine + x / 8];
            // Clearing at the first pixel of each byte relies on a row being walked left to right.
            // Pixel 10 sets 0x20 in byte 1, and unused bits at the row's end stay 0.
            if (x % 8 == 0) byte = 0;
            if (warning[locate(pixel).base] >= t) byte |= static_cast<uint8_t>(0x80 >> (x % 8));
        });
        return 0;
    }
    if (output->channelCount == 1) {
        WalkPixels(*input, false, [&](const uint8_t* pixel, int64_t y, int64_t x) {
            outBase[y * outLine + x] = static_cast<uint8_t>(WarningValue(*table, locate(pixel)));
        });
        return 0;
    }

    // Opacity becomes a fraction of 256: 0.25 gives alpha 64 and beta 192. Both are truncated
    // separately, so they may add up to 255.
    const int32_t alpha = TruncateBounded(opacity * 256.0f);
    const int32_t beta = TruncateBounded((1.0f - opacity) * 256.0f);
    uint32_t warningColor[3];
    for (int k = 0; k < 3; ++k)
        warningColor[k] = static_cast<uint32_t>(color[k] * alpha) & 0xffff;
    uint8_t red[256];
    uint8_t green[256];
    uint8_t blue[256];
    if (ramp != nullptr) {
        BuildGamutColorRamp(TruncateBounded(low * 256.0f / 100.0f),
                            TruncateBounded(high * 256.0f / 100.0f), firstHue, secondHue, red,
                            green, blue);
        if (ramp->channel[0].data == nullptr) ramp = nullptr;
    }
    // The scale is 256 here and the comparison strict, unlike the mask's: at 100 percent t is 256
    // and no pixel is tinted, while the mask still sets those at 255.
    const int32_t t = TruncateBounded(threshold * 256.0f / 100.0f);
    const bool labInput = IsLabEncoding(input->colorSpace);
    const int64_t outPixel = output->channel[0].pixelStride;
    int64_t outOffset[3];
    for (int k = 0; k < 3; ++k)
        outOffset[k] = output->channelOffset[k];
    WalkPixels(*input, false, [&](const uint8_t* pixel, int64_t y, int64_t x) {
        const uint32_t w = WarningValue(*table, locate(pixel));
        // Lab input uses its first channel as grey. Otherwise the weights 2, 5 and 1 sum to 8:
        // (200, 100, 40) gives 940 >> 3 = 117.
        const uint32_t grey =
            labInput ? pixel[in0] : (2u * pixel[in0] + 5u * pixel[in1] + pixel[in2]) >> 3;
        uint8_t* out = outBase + y * outLine + x * outPixel;
        const uint32_t shaded = static_cast<uint32_t>(static_cast<int32_t>(grey) * beta) & 0xffff;
        for (int k = 0; k < 3; ++k) {
            // A colour byte of 255 at opacity 0.25 over grey 100 gives (16320 + 19200) >> 8 = 138.
            // Pixels not above the threshold turn grey too, rather than keeping their colour.
            out[outOffset[k]] = static_cast<uint8_t>(
                static_cast<int32_t>(w) > t ? (warningColor[k] + shaded) >> 8 : grey);
        }
        if (ramp != nullptr) {
            // The ramp image borrows the output's pixel stride and channel offsets, so its pixels
            // must be laid out alike; only its data and line stride are its own. It is written
            // whatever the threshold.
            uint8_t* mapped =
                ramp->channel[0].data + y * ramp->channel[0].lineStride + x * outPixel;
            mapped[outOffset[0]] = red[w];
            mapped[outOffset[1]] = green[w];
            mapped[outOffset[2]] = blue[w];
        }
    });
    return 0;
}

// Gives the value the one-channel image form would hold for this colour. On failure it returns -1
// and leaves *out untouched.
int32_t GetGamutValueOfColor3(FastTable* table, LibraryContext* context, uint8_t c0, uint8_t c1,
                              uint8_t c2, uint8_t* out) {
    if (CheckWarningPlane(*table, context) < 0) return -1;
    uint8_t scratch[4] = {};
    ImageBufferDescriptor input{};
    ImageBufferDescriptor output{};
    DescribeOnePixel(&input, table->sourceCopy.stimulusColorSpace, 3, scratch);
    DescribeOnePixel(&output, table->sourceCopy.responseColorSpace, 4, scratch);
    if (EnsureByteTables(table, context, &input, &output) < 0) return -1;
    LockFastTable3(table, context);
    const uint8_t colour[3] = {c0, c1, c2};
    *out = static_cast<uint8_t>(
        WarningValue(*table, fast3::Locate8(table->axisSteps, colour[0], colour[1], colour[2])));
    UnlockFastTable3(table, context);
    return 0;
}

} // namespace kro
