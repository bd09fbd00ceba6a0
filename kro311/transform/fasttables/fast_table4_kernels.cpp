// The 8-bit routines of the four-input table: the fourteen image kernels, one colour, and the
// mapping of another table's node data.
#include <cstring>

#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/transform/fasttables/fast_table4.h"
#include "kro311/transform/fasttables/fast_table4_simplex.h"
#include "kro311/transform/fasttables/fast_table4_vectors.h"

namespace kro {

// Where a kernel writes: interleaved pixels through channel offsets, or one plane per channel.
struct Simplex4Destination {
    uint8_t* pixel = nullptr;
    const int32_t* offsets = nullptr;
    int64_t stride = 0;
    std::array<uint8_t*, 6> planes{};
};

namespace {

using namespace color_space;
using simplex4::Field;
using simplex4::LocateIndices;
using simplex4::RoundedByte;
using simplex4::SumPlanes;

enum class InputForm { Four, Hexa };             // C, M, Y, K or C, M, Y, K, O, G
enum class OutputForm { Three, Four, Six, One }; // RGB or Lab, CMYK, HexaChrome, grey

constexpr int32_t OutputChannels(OutputForm form) {
    switch (form) {
    case OutputForm::Three:
        return 3;
    case OutputForm::Four:
        return 4;
    case OutputForm::Six:
        return 6;
    case OutputForm::One:
        return 1;
    }
    return 0;
}

template <InputForm In>
inline simplex4::Simplex LocatePixel(const FastTable4& table, const uint8_t* pixel,
                                     const int32_t* offsets) {
    if constexpr (In == InputForm::Four) {
        return LocateIndices(table, pixel[offsets[0]], pixel[offsets[1]], pixel[offsets[2]],
                             pixel[offsets[3]]);
    } else {
        const int32_t cyanOrange = pixel[offsets[0]] - pixel[offsets[4]] + 255;
        const int32_t magentaGreen = pixel[offsets[1]] - pixel[offsets[5]] + 255;
        return LocateIndices(table, static_cast<uint32_t>(cyanOrange),
                             static_cast<uint32_t>(magentaGreen), pixel[offsets[2]],
                             pixel[offsets[3]]);
    }
}

// One signed plane of a HexaChrome response as its two opposite inks.
inline void InkPair(uint32_t sum, uint8_t& first, uint8_t& second) {
    const uint32_t v = (sum + 8) >> 4;
    if (v <= 255) {
        first = 0;
        second = static_cast<uint8_t>(255 - v);
    } else {
        first = static_cast<uint8_t>(std::min<uint32_t>(v - 255, 255));
        second = 0;
    }
}

// The output values of one pixel in channel order.
template <OutputForm Out>
inline void OutputValues(uint64_t sums, uint8_t labFlip, uint8_t* values) {
    if constexpr (Out == OutputForm::Six) {
        InkPair(Field(sums, 0), values[0], values[4]);
        InkPair(Field(sums, 1), values[1], values[5]);
        values[2] = static_cast<uint8_t>((Field(sums, 2) + 8) >> 5);
        values[3] = static_cast<uint8_t>((Field(sums, 3) + 8) >> 5);
    } else {
        values[0] = RoundedByte(Field(sums, 0));
        if constexpr (Out != OutputForm::One) {
            values[1] = RoundedByte(Field(sums, 1));
            values[2] = RoundedByte(Field(sums, 2));
        }
        if constexpr (Out == OutputForm::Three) {
            values[1] ^= labFlip;
            values[2] ^= labFlip;
        }
        if constexpr (Out == OutputForm::Four) values[3] = RoundedByte(Field(sums, 3));
    }
}

uint8_t LabFlip(const FastTable4& table) {
    return table.outputColorSpace == kLabPercent ? 0x80 : 0;
}

template <InputForm In, OutputForm Out, bool PlanarOut>
void Simplex4Kernel(const FastTable4& table, const uint8_t* in, const int32_t* inOffsets,
                    int64_t inStride, Simplex4Destination out, int64_t count) {
    constexpr int32_t channels = OutputChannels(Out);
    const uint8_t flip = Out == OutputForm::Three ? LabFlip(table) : 0;
    uint8_t values[6];
    for (int64_t i = 0; i < count; ++i) {
        OutputValues<Out>(SumPlanes(table, LocatePixel<In>(table, in, inOffsets)), flip, values);
        if constexpr (PlanarOut) {
            for (int32_t c = 0; c < channels; ++c)
                if (out.planes[c] != nullptr) out.planes[c][i] = values[c];
        } else {
            for (int32_t c = 0; c < channels; ++c)
                out.pixel[out.offsets[c]] = values[c];
            out.pixel += out.stride;
        }
        in += inStride;
    }
}

} // namespace

// The kernels' own type lives outside the anonymous namespace: the entry record that holds one
// is declared in fast_table4.h.
using Simplex4KernelFunction = void (*)(const FastTable4&, const uint8_t*, const int32_t*, int64_t,
                                        Simplex4Destination, int64_t);

struct Simplex4KernelEntry {
    int32_t choice;
    Simplex4KernelFunction kernel;
    bool planar;
    int32_t outputChannels;
    bool vectorForm; // four-channel input to three or four bytes: has a vector form
};

namespace {

template <InputForm In, OutputForm Out, bool PlanarOut>
constexpr Simplex4KernelEntry Entry(int32_t choice) {
    return {choice, &Simplex4Kernel<In, Out, PlanarOut>, PlanarOut, OutputChannels(Out),
            In == InputForm::Four && !PlanarOut &&
                (Out == OutputForm::Three || Out == OutputForm::Four)};
}

bool IsPacked(const int32_t* offsets, int64_t stride, int32_t channels) {
    if (stride != channels) return false;
    for (int32_t c = 0; c < channels; ++c)
        if (offsets[c] != c) return false;
    return true;
}

// The kernels by choice (Simplex4Rgb, Simplex4Cmyk, ... Simplex4GrayPlanar).
constexpr Simplex4KernelEntry kKernels[] = {
    Entry<InputForm::Four, OutputForm::Three, false>(kSimplex4Rgb),
    Entry<InputForm::Four, OutputForm::Four, false>(kSimplex4Cmyk),
    Entry<InputForm::Four, OutputForm::Three, true>(kSimplex4RgbPlanar),
    Entry<InputForm::Four, OutputForm::Four, true>(kSimplex4CmykPlanar),
    Entry<InputForm::Four, OutputForm::Six, false>(kSimplex4Hexa),
    Entry<InputForm::Four, OutputForm::Six, true>(kSimplex4HexaPlanar),
    Entry<InputForm::Hexa, OutputForm::Three, false>(kSimplex4HexaRgb),
    Entry<InputForm::Hexa, OutputForm::Three, true>(kSimplex4HexaRgbPlanar),
    Entry<InputForm::Hexa, OutputForm::Four, false>(kSimplex4HexaCmyk),
    Entry<InputForm::Hexa, OutputForm::Four, true>(kSimplex4HexaCmykPlanar),
    Entry<InputForm::Hexa, OutputForm::Six, false>(kSimplex4HexaHexa),
    Entry<InputForm::Hexa, OutputForm::Six, true>(kSimplex4HexaHexaPlanar),
    Entry<InputForm::Four, OutputForm::One, false>(kSimplex4Gray),
    Entry<InputForm::Four, OutputForm::One, true>(kSimplex4GrayPlanar),
};

} // namespace

const Simplex4KernelEntry* FindSimplex4Kernel(int32_t choice) {
    for (const Simplex4KernelEntry& entry : kKernels)
        if (entry.choice == choice) return &entry;
    return nullptr;
}

namespace {

// One interleaved kernel call; backwards from the last pixel when given. `vectorRow` is the
// vector form in use (null: none).
void RunInterleaved(const Simplex4KernelEntry& entry, FastTable4ByteRow vectorRow,
                    const FastTable4& table, const uint8_t* in, const int32_t* inOffsets,
                    int64_t inStride, uint8_t* out, const int32_t* outOffsets, int64_t outStride,
                    int64_t count, bool backwards) {
    if (!backwards && vectorRow != nullptr && entry.vectorForm &&
        IsPacked(inOffsets, inStride, 4) && IsPacked(outOffsets, outStride, entry.outputChannels)) {
        const int64_t done = vectorRow(table, in, out, count, entry.outputChannels,
                                       entry.outputChannels == 3 ? LabFlip(table) : 0);
        in += done * inStride;
        out += done * outStride;
        count -= done;
        if (count == 0) return;
    }
    if (backwards) {
        in += (count - 1) * inStride;
        out += (count - 1) * outStride;
        inStride = -inStride;
        outStride = -outStride;
    }
    Simplex4Destination destination;
    destination.pixel = out;
    destination.offsets = outOffsets;
    destination.stride = outStride;
    entry.kernel(table, in, inOffsets, inStride, destination, count);
}

// A one-pixel interleaved 8-bit image description of `channels` channels.
ImageBufferDescriptor OnePixel(int32_t channels, uint32_t colorSpace) {
    ImageBufferDescriptor d{};
    d.fullWidth = d.fullHeight = d.regionWidth = d.regionHeight = 1;
    d.channelCount = channels;
    d.channel[0].bits = 8;
    d.channel[0].pixelStride = channels;
    d.channel[0].lineStride = channels;
    for (int32_t c = 0; c < channels; ++c)
        d.channelOffset[c] = c;
    d.colorSpace = colorSpace;
    return d;
}

// Index, position and weight tables for the operations that take colours in the table's own
// four-channel encoding. -1 when the building has no source.
int32_t EnsureTablesForColors(FastTable4& table, LibraryContext* context) {
    const ImageBufferDescriptor d =
        OnePixel(table.kind == 5 ? 6 : 4, table.kind == 5 ? kHexaChrome : kCMYK);
    EnsureFastTable4Index(table, context, d.colorSpace);
    if (!table.nodeTablesBuilt && BuildFastTable4Tables(table, context, &d) < 0) return -1;
    return 0;
}

// The position index of a signed half-difference c of an ink pair: 255 + 2c, c read as a
// signed byte (so 128 is the most negative value, not a neighbour of 0); -128 falls one short
// of the table and takes its first entry.
uint32_t HalfDifferenceIndex(uint8_t c) {
    const int32_t index = 255 + 2 * static_cast<int8_t>(c);
    return static_cast<uint32_t>(std::max(index, 0));
}

} // namespace

int32_t PrepareFastTable4Image8(FastTable4& table, LibraryContext* context,
                                const ImageBufferDescriptor& input, ImageBufferDescriptor& output) {
    if (table.kind == 5)
        PrepareFastTable5(table, context, input, output);
    else
        PrepareFastTable4(table, context, input, output);
    if (!table.nodeTablesBuilt && BuildFastTable4Tables(table, context, &input) < 0) return -1;
    return 0;
}

int32_t ApplyFastTable4ToImage8(FastTable4& table, LibraryContext* context,
                                const ImageBufferDescriptor& input, ImageBufferDescriptor& output) {
    const int32_t prepared = PrepareFastTable4Image8(table, context, input, output);
    return prepared != 0 ? prepared : RunFastTable4Image8(table, input, output);
}

int32_t RunFastTable4Image8(const FastTable4& table, const ImageBufferDescriptor& input,
                            ImageBufferDescriptor& output) {
    const int64_t h = input.regionHeight;
    if (h < 1) {
        output.regionHeight = 0;
        return 0;
    }
    const int64_t w = input.regionWidth;
    output.regionHeight = input.regionHeight;
    const Simplex4KernelEntry* entry = table.kernel;
    if (entry == nullptr || w < 1) return 0;

    const ImageChannel& from = input.channel[0];
    const ImageChannel& to = output.channel[0];
    const int64_t inStride = from.pixelStride;
    const int64_t inLine = from.lineStride;
    if (entry->planar) {
        Simplex4Destination destination;
        for (int32_t c = 0; c < entry->outputChannels && c < output.channelCount; ++c)
            destination.planes[c] = output.channel[c].data;
        const uint8_t* row = from.data;
        for (int64_t y = 0; y < h; ++y) {
            entry->kernel(table, row, input.channelOffset, inStride, destination, w);
            row += inLine;
            for (uint8_t*& plane : destination.planes)
                if (plane != nullptr) plane += to.lineStride;
        }
        return 0;
    }

    const int64_t outStride = to.pixelStride;
    const int64_t outLine = to.lineStride;
    // The vector form of the level in use, taken once for the image.
    const FastTable4ByteRow vectorRow = FastTable4Vectors().Selected().byteRow;
    // An output that grows per pixel or per line may share the input's buffer only when it
    // is filled from the end.
    const bool pixelsBackwards = outStride > inStride;
    if (inLine == w * inStride && outLine == w * outStride) {
        RunInterleaved(*entry, vectorRow, table, from.data, input.channelOffset, inStride, to.data,
                       output.channelOffset, outStride, w * h, pixelsBackwards);
    } else {
        const bool rowsBackwards = outLine > inLine;
        for (int64_t i = 0; i < h; ++i) {
            const int64_t y = rowsBackwards ? h - 1 - i : i;
            RunInterleaved(*entry, vectorRow, table, from.data + y * inLine, input.channelOffset,
                           inStride, to.data + y * outLine, output.channelOffset, outStride, w,
                           pixelsBackwards);
        }
    }
    return 0;
}

int32_t ConvertColorThroughFastTable4(FastTable4& table, LibraryContext* context,
                                      const std::array<uint8_t, 4>& in,
                                      const std::array<uint8_t*, 4>& out) {
    // Four bytes cannot carry the six inks of a HexaChrome response.
    if (table.source.responseColorSpace == kHexaChrome)
        RaiseError(kKroErrorLayoutUnsupported, context);
    if (EnsureTablesForColors(table, context) < 0) return -1;
    LockFastTable4(table, context);
    const simplex4::Simplex s = table.kind == 5
                                    ? LocateIndices(table, HalfDifferenceIndex(in[0]),
                                                    HalfDifferenceIndex(in[1]), in[2], in[3])
                                    : LocateIndices(table, in[0], in[1], in[2], in[3]);
    uint8_t values[4];
    OutputValues<OutputForm::Four>(SumPlanes(table, s), 0, values);
    values[1] ^= LabFlip(table);
    values[2] ^= LabFlip(table);
    for (size_t c = 0; c < out.size(); ++c)
        if (out[c] != nullptr) *out[c] = values[c];
    UnlockFastTable4(table, context);
    return 0;
}

int32_t ApplyFastTable4ToTable4d(FastTable4& table, LibraryContext* context,
                                 const FastTableSource& target) {
    if (table.kind == 5 || table.source.responseColorSpace == kHexaChrome)
        RaiseError(kKroErrorLayoutUnsupported, context);
    // The target's first four byte planes are the colours mapped in place.
    const int64_t n = target.arrayLength;
    if (target.storageMode != kStorageBytes || target.responseDimension < 4 || n < 0 ||
        target.nodeData == nullptr)
        RaiseError(kKroErrorLayoutUnsupported, context);
    if (EnsureTablesForColors(table, context) < 0) return -1;
    LockFastTable4(table, context);
    const bool mapsBlack = target.responseColorSpace == kCMYK;
    uint8_t* planes[4] = {target.nodeData, target.nodeData + n, target.nodeData + 2 * n,
                          target.nodeData + 3 * n};
    for (int64_t i = 0; i < n; ++i) {
        const simplex4::Simplex s =
            LocateIndices(table, planes[0][i], planes[1][i], planes[2][i], planes[3][i]);
        uint8_t values[4];
        OutputValues<OutputForm::Four>(SumPlanes(table, s), 0, values);
        for (int32_t k = 0; k < (mapsBlack ? 4 : 3); ++k)
            planes[k][i] = values[k];
    }
    UnlockFastTable4(table, context);
    return 0;
}

} // namespace kro
