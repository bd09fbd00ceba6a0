// The gamut warning of the four-input table, drawn from its warning plane (plane 4).
#include <cmath>
#include <limits>

#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/transform/fasttables/fast_table3.h"
#include "kro311/transform/fasttables/fast_table4.h"
#include "kro311/transform/fasttables/fast_table4_simplex.h"
#include "kro311/transform/fasttables/fast_table_errors.h"

namespace kro {

namespace {

using namespace color_space;

// Float parameters from the caller become integers by truncation; values beyond the integer
// range saturate and NaN becomes 0.
int32_t TruncateSaturating(double value) {
    // NaN must be caught first: it fails both comparisons below and would reach the cast, which is
    // undefined for it.
    if (std::isnan(value)) return 0;
    // Both integer limits are exact in a double, so these two tests leave the cast only values it
    // can represent.
    if (value >= static_cast<double>(std::numeric_limits<int32_t>::max()))
        return std::numeric_limits<int32_t>::max();
    if (value <= static_cast<double>(std::numeric_limits<int32_t>::min()))
        return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(value);
}

// Passed by value, so a row routine may advance its own pixel pointer while the caller's stays at
// the row start, ready for the line stride to be added.
struct RowSource {
    const uint8_t* pixel;
    const int32_t* offsets;
    int64_t stride;
};

// The offsets pick the bytes by channel, so the channel order in memory may differ from the axis
// order of the table.
simplex4::Simplex LocateInput(const FastTable4& table, const uint8_t* pixel,
                              const int32_t* offsets) {
    return simplex4::LocateIndices(table, pixel[offsets[0]], pixel[offsets[1]], pixel[offsets[2]],
                                   pixel[offsets[3]]);
}

// Interpolates the warning plane over the five simplex vertices; the weights sum to 16, hence the
// rounded division by 16. With weight 12 on nodes of 0 and weight 4 on nodes of 255 the sum is
// 1020, which gives 64.
uint8_t WarningValue(const FastTable4& table, const simplex4::Simplex& s, const uint8_t* plane) {
    return simplex4::RoundedByte(simplex4::SumBytePlane(table, s, plane));
}

// Tests only the node at the base corner of the cell, without interpolation, so the result changes
// at cell borders and not within a cell. A set bit means the node value is at or above t8.
void GamutWarningRowBits4(const FastTable4& table, RowSource in, uint8_t* out, const uint8_t* plane,
                          int64_t count, uint8_t t8) {
    static constexpr uint8_t kBitMasks[8] = {128, 64, 32, 16, 8, 4, 2, 1};
    for (int64_t j = 0; j < count; ++j) {
        // Each output byte is cleared when its first pixel is reached, since the bits are only
        // ever ORed in. For 10 pixels the second byte keeps its six low bits at 0.
        if (j % 8 == 0) out[j / 8] = 0;
        const uint32_t base = LocateInput(table, in.pixel, in.offsets).vertex[0];
        if (plane[base] >= t8) out[j / 8] |= kBitMasks[j % 8];
        in.pixel += in.stride;
    }
}

void GamutWarningRowGray4(const FastTable4& table, RowSource in, uint8_t* out, const uint8_t* plane,
                          int64_t count) {
    for (int64_t j = 0; j < count; ++j) {
        out[j] = WarningValue(table, LocateInput(table, in.pixel, in.offsets), plane);
        in.pixel += in.stride;
    }
}

// Per-image constants of the colour form in 8.8 fixed point, worked out once so that the pixel
// loop needs no floating point. The ramp pointers refer to arrays owned by the caller and must not
// outlive them.
struct ColorForm {
    uint32_t inverseOpacity;      // ā
    std::array<uint32_t, 3> tint; // k0, k1, k2
    int32_t threshold;            // t
    bool labInput;
    const std::array<uint8_t, 256>* ramp[3];
};

// The ramp image is written with the output's channel offsets and pixel stride, so it must share
// that pixel layout; only its line stride is its own. A null rampOut means no ramp is drawn.
void GamutWarningRowColor4(const FastTable4& table, RowSource in, uint8_t* out, uint8_t* rampOut,
                           const int32_t* outOffsets, int64_t outStride, const uint8_t* plane,
                           int64_t count, const ColorForm& form) {
    for (int64_t j = 0; j < count; ++j) {
        const uint8_t g = WarningValue(table, LocateInput(table, in.pixel, in.offsets), plane);
        if (out != nullptr) {
            // The grey comes from the last three bytes of the input pixel.
            const uint8_t* last = in.pixel + in.stride - 3;
            // The weights 2, 5 and 1 add up to 8, so the shift keeps the result within a byte:
            // 200, 100, 40 give 940 >> 3 = 117. Lab input takes the first of the three bytes as it
            // is.
            const uint32_t grey =
                form.labInput ? last[0] : (2u * last[0] + 5u * last[1] + last[2]) >> 3;
            for (int c = 0; c < 3; ++c) {
                // A value equal to the threshold still counts as in gamut here, whereas the bit
                // form marks equality as a warning.
                out[outOffsets[c]] =
                    g <= form.threshold
                        ? static_cast<uint8_t>(grey)
                        : static_cast<uint8_t>(
                              (form.tint[c] + ((grey * form.inverseOpacity) & 0xFFFF)) >> 8);
            }
            out += outStride;
        }
        if (rampOut != nullptr) {
            for (int c = 0; c < 3; ++c)
                rampOut[outOffsets[c]] = (*form.ramp[c])[g];
            rampOut += outStride;
        }
        in.pixel += in.stride;
    }
}

// Shared by the image and one-colour forms: a kind-4 table with a byte warning plane.
void CheckWarningTable(const FastTable4& table, LibraryContext* context) {
    // Kind 5 tables index their first two axes by ink differences, while the routines here pass
    // plain channel bytes.
    if (table.kind == 5 || table.source.responseColorSpace == kHexaChrome)
        RaiseError(kKroErrorLayoutUnsupported, context);
}

// -1 with kKroErrorProfileReader when the table has no warning plane: answered, not raised.
int32_t CheckWarningDimension(const FastTable4& table, LibraryContext* context) {
    return MinusOneOnRaise(context, [&] {
        // Five response dimensions mean four colour planes followed by the warning plane, the
        // layout behind the 4 * arrayLength offset used by both callers.
        if (table.responseDimension != 5) RaiseError(kKroErrorProfileReader, context);
        return 0;
    });
}

} // namespace

// Draws the warning as bits, grey or tinted colour, the last with an optional ramp image.
// Unsupported tables and layouts raise an error, while tables that cannot be built or lack a
// warning plane return -1. The node tables must exist before the plane address is taken.
int32_t RenderFastTable4GamutWarning(FastTable4& table, LibraryContext* context,
                                     const ImageBufferDescriptor& input,
                                     ImageBufferDescriptor& output,
                                     const ImageBufferDescriptor* ramp,
                                     const GamutWarningParameters& parameters) {
    CheckWarningTable(table, context);
    // The row routines read 8-bit interleaved pixels of at least four channels, and the grey
    // of the colour form reads the pixel's last three bytes.
    if (input.planar != 0 || input.channelCount < 4 || input.channel[0].bits != 8 ||
        input.channel[0].pixelStride < 3)
        RaiseError(kKroErrorLayoutUnsupported, context);
    if (table.indexTablesBuilt)
        FollowOutputLabEncoding(table, output);
    else
        EnsureFastTable4Index(table, context, output.colorSpace);
    if (!table.nodeTablesBuilt && BuildFastTable4Tables(table, context, &input) < 0) return -1;
    if (CheckWarningDimension(table, context) < 0) return -1;
    const int64_t h = input.regionHeight;
    // Comes after the checks, so an unsuitable table is reported even for an empty region.
    if (h < 1) return 0;
    const int64_t w = input.regionWidth;
    // The planes lie one after another, arrayLength bytes each; with 17^4 = 83521 nodes plane 4
    // starts at byte 334084. The product is formed in 64 bits.
    const uint8_t* plane = table.nodeData + 4 * int64_t{table.source.arrayLength};
    output.regionHeight = input.regionHeight;

    const ImageChannel& from = input.channel[0];
    const ImageChannel& to = output.channel[0];
    RowSource row{from.data, input.channelOffset, from.pixelStride};
    uint8_t* out = to.data;
    // This branch uses neither the ramp, the tint colour nor the opacity. One-bit output takes the
    // bit form whatever its channel count.
    if (to.bits == 1 || output.channelCount == 1) {
        // Percent to the byte scale, truncated: 50 becomes 127. Only the bit form uses it, as the
        // grey form writes the interpolated value itself.
        const auto t8 =
            static_cast<uint8_t>(TruncateSaturating(parameters.threshold * 255.0f / 100.0f));
        for (int64_t y = 0; y < h; ++y) {
            if (to.bits == 1)
                GamutWarningRowBits4(table, row, out, plane, w, t8);
            else
                GamutWarningRowGray4(table, row, out, plane, w);
            row.pixel += from.lineStride;
            out += to.lineStride;
        }
        return 0;
    }

    ColorForm form{};
    // Without a ramp these stay zero and are not read, because rampRow is then null.
    std::array<uint8_t, 256> red{}, green{}, blue{};
    if (ramp != nullptr)
        BuildGamutColorRamp(TruncateSaturating(parameters.lowLimit * 256.0f / 100.0f),
                            TruncateSaturating(parameters.highLimit * 256.0f / 100.0f),
                            parameters.firstHue, parameters.secondHue, red.data(), green.data(),
                            blue.data());
    form.ramp[0] = &red;
    form.ramp[1] = &green;
    form.ramp[2] = &blue;
    // An opacity of 0.25 gives 64 and an inverse of 192. A tint component of 200 over grey 100 is
    // then (12800 + 19200) >> 8 = 125.
    const auto opacity = static_cast<uint32_t>(TruncateSaturating(parameters.opacity * 256.0f));
    form.inverseOpacity =
        static_cast<uint32_t>(TruncateSaturating((1.0f - parameters.opacity) * 256.0f));
    for (int c = 0; c < 3; ++c)
        form.tint[c] = (opacity * parameters.color[c]) & 0xFFFF;
    // The scale is 256 here, so 100 percent gives 256, which no warning byte exceeds, and every
    // pixel stays grey.
    form.threshold =
        static_cast<int16_t>(TruncateSaturating(parameters.threshold * 256.0f / 100.0f));
    form.labInput = input.colorSpace == kLab || input.colorSpace == kLabPercent;
    uint8_t* rampRow = ramp != nullptr ? ramp->channel[0].data : nullptr;
    for (int64_t y = 0; y < h; ++y) {
        GamutWarningRowColor4(table, row, out, rampRow, output.channelOffset, to.pixelStride, plane,
                              w, form);
        row.pixel += from.lineStride;
        out += to.lineStride;
        // The pointer must stay null from row to row, as the row routine takes null to mean no
        // ramp.
        if (rampRow != nullptr) rampRow += ramp->channel[0].lineStride;
    }
    return 0;
}

// Gives the interpolated warning byte of a single colour, with no threshold applied. When it
// returns -1, *out is left unwritten.
int32_t GamutValueOfColorFastTable4(FastTable4& table, LibraryContext* context, uint8_t c1,
                                    uint8_t c2, uint8_t c3, uint8_t* out) {
    CheckWarningTable(table, context);
    EnsureFastTable4Index(table, context, kCMYK);
    if (!table.nodeTablesBuilt && BuildFastTable4Tables(table, context, nullptr) < 0) return -1;
    if (CheckWarningDimension(table, context) < 0) return -1;
    // The node data is read between lock and unlock. Both early returns come before the lock, so
    // neither leaves the table locked.
    LockFastTable4(table, context);
    // Three inputs for four axes: the colour is taken without black.
    const simplex4::Simplex s = simplex4::LocateIndices(table, c1, c2, c3, 0);
    *out = WarningValue(table, s, table.nodeData + 4 * int64_t{table.source.arrayLength});
    UnlockFastTable4(table, context);
    return 0;
}

} // namespace kro
