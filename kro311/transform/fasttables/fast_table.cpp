// The fast table: the prepared form of a sampled colour link (a packed Table4d on a regular grid)
// that converts colours and image lines with integer arithmetic only.
#include "kro311/transform/fasttables/fast_table.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "kro311/core/image/image_bands.h"
#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/transform/fasttables/fast_table3.h"
#include "kro311/transform/fasttables/fast_table3_image.h"
#include "kro311/transform/fasttables/fast_table4.h"

namespace kro {

// An image call in two steps. prepare builds what the descriptors need on the calling thread
// (it may allocate and raise): -1 refused, 1 nothing left to convert, 0 run the rows. run then
// converts rows with the prepared tables alone, and may run on several bands at once; -1 when
// the output cannot take the samples (the same answer for every band, before any is written).
struct FastTableImagePath {
    // Takes the table as mutable because this is the step that may build or replace its tables; it
    // has to finish before the first run.
    int32_t (*prepare)(FastTable*, LibraryContext*, ImageBufferDescriptor*, ImageBufferDescriptor*);
    // The const table is what lets several bands share it without locking.
    int32_t (*run)(const FastTable&, const ImageBufferDescriptor&, ImageBufferDescriptor&);
};

// What each entry below answers for a table of no kind (operations null) is its default.
struct FastTableOperations {
    // All entries take the whole FastTable, so callers need not know which kind they hold; the
    // four-input functions pick out its nested record themselves.
    void (*free)(FastTable*, LibraryContext*);
    void (*lock)(FastTable*, LibraryContext*);
    void (*unlock)(FastTable*, LibraryContext*);
    FastTableImagePath image8;
    FastTableImagePath image16;
    int32_t (*table4d)(FastTable*, LibraryContext*, FastTableSource*);
    int32_t (*gamutWarning)(FastTable*, LibraryContext*, ImageBufferDescriptor*,
                            ImageBufferDescriptor*, ImageBufferDescriptor*,
                            const GamutWarningParameters&);
    // The input is a plain byte pointer whose length depends on the kind: three-input tables read
    // three bytes, four-input tables four.
    int32_t (*convertColor)(FastTable*, LibraryContext*, const uint8_t*, uint8_t* const*);
    int32_t (*gamutValue)(FastTable*, LibraryContext*, const uint8_t*, uint8_t*);
};

namespace {

using namespace color_space;

constexpr int32_t kGrid4Nodes = 17;

// Accepts four inputs with four or five outputs, and only when all four axes have exactly 17
// nodes. Any other grid is refused here and CreateFastTable returns -1.
bool IsFourInputSource(const FastTableSource& source) {
    if (source.stimulusDimension != 4) return false;
    if (source.responseDimension != 4 && source.responseDimension != 5) return false;
    return std::all_of(source.stimuliNumbers, source.stimuliNumbers + 4,
                       [](int32_t n) { return n == kGrid4Nodes; });
}

// Lambdas without captures convert to plain function pointers, so the whole set is a compile-time
// constant. They stand where a function's own signature differs from the one in
// FastTableOperations; functions that already match are named directly.
constexpr FastTableOperations kThreeInput = {
    &FreeFastTable3,
    &LockFastTable3,
    &UnlockFastTable3,
    {[](FastTable* t, LibraryContext* c, ImageBufferDescriptor* in, ImageBufferDescriptor* out) {
         return PrepareFastTable3Image8(t, c, in, out);
     },
     &RunFastTable3Kernel8},
    {[](FastTable* t, LibraryContext* c, ImageBufferDescriptor* in, ImageBufferDescriptor* out) {
         return PrepareFastTable3Image16(t, c, in, out);
     },
     &RunFastTable3Image16},
    &ApplyFastTable3ToTable4d,
    [](FastTable* t, LibraryContext* c, ImageBufferDescriptor* in, ImageBufferDescriptor* out,
       ImageBufferDescriptor* ramp, const GamutWarningParameters& p) {
        // The three-input renderer takes its parameters one by one, so the structure is spread out
        // here, in the order of that function's arguments.
        return RenderFastTable3GamutWarning(t, c, in, out, ramp, p.threshold, p.opacity,
                                            p.color.data(), p.lowLimit, p.highLimit, p.firstHue,
                                            p.secondHue);
    },
    [](FastTable* t, LibraryContext* c, const uint8_t* in, uint8_t* const* out) {
        return ConvertColorThroughFastTable3(t, c, in[0], in[1], in[2], out);
    },
    [](FastTable* t, LibraryContext* c, const uint8_t* in, uint8_t* out) {
        return GetGamutValueOfColor3(t, c, in[0], in[1], in[2], out);
    },
};

// The same set for four inputs. Each entry works on t->four and turns descriptor pointers into
// references, so null has to be ruled out before the call: for images ApplyFastTableToImage does
// that, while the Table4d and gamut warning entries test it themselves.
constexpr FastTableOperations kFourInput = {
    [](FastTable* t, LibraryContext* c) { FreeFastTable4(t->four, c); },
    [](FastTable* t, LibraryContext* c) { LockFastTable4(t->four, c); },
    [](FastTable* t, LibraryContext* c) { UnlockFastTable4(t->four, c); },
    {[](FastTable* t, LibraryContext* c, ImageBufferDescriptor* in, ImageBufferDescriptor* out) {
         return PrepareFastTable4Image8(t->four, c, *in, *out);
     },
     [](const FastTable& t, const ImageBufferDescriptor& in, ImageBufferDescriptor& out) {
         return RunFastTable4Image8(t.four, in, out);
     }},
    {[](FastTable* t, LibraryContext* c, ImageBufferDescriptor* in, ImageBufferDescriptor* out) {
         return PrepareFastTable4Image16(t->four, c, *in, *out);
     },
     [](const FastTable& t, const ImageBufferDescriptor& in, ImageBufferDescriptor& out) {
         return RunFastTable4Image16(t.four, in, out);
     }},
    [](FastTable* t, LibraryContext* c, FastTableSource* target) {
        return target == nullptr ? -1 : ApplyFastTable4ToTable4d(t->four, c, *target);
    },
    [](FastTable* t, LibraryContext* c, ImageBufferDescriptor* in, ImageBufferDescriptor* out,
       ImageBufferDescriptor* ramp, const GamutWarningParameters& p) {
        if (in == nullptr || out == nullptr) return -1;
        return RenderFastTable4GamutWarning(t->four, c, *in, *out, ramp, p);
    },
    [](FastTable* t, LibraryContext* c, const uint8_t* in, uint8_t* const* out) {
        // Reads four input bytes and four output pointers, so both arrays must have four elements
        // even if the caller wants fewer results.
        return ConvertColorThroughFastTable4(t->four, c, {in[0], in[1], in[2], in[3]},
                                             {out[0], out[1], out[2], out[3]});
    },
    [](FastTable* t, LibraryContext* c, const uint8_t* in, uint8_t* out) {
        // Only three components are passed even for a four-input table, in line with the
        // three-byte input of GetGamutValueOfColor.
        return GamutValueOfColorFastTable4(t->four, c, in[0], in[1], in[2], out);
    },
};

} // namespace

// Chooses the kind from the shape of the source and hands it to the matching initialiser. A source
// that fits neither kind gives -1 with operations not set here, so the entries below then fall
// back to their defaults.
int32_t CreateFastTable(const FastTableSource& source, int32_t flag, FastTable* table) {
    table->sourceData = source.dataBlock;
    // A nonzero flag records the source data and stops there: the call succeeds, but no kind is
    // chosen and no tables are prepared.
    if (flag != 0) return 0;
    if (IsFastTable3Source(source)) {
        table->kind = 3;
        // Set before the initialiser runs, so the release function is already known if
        // initialisation fails partway.
        table->operations = &kThreeInput;
        return InitFastTable3(table, nullptr, source);
    }
    if (IsFourInputSource(source)) {
        // Both kinds share the four-input operations; 5 only marks a HexaChrome stimulus space.
        table->kind = source.stimulusColorSpace == kHexaChrome ? 5 : 4;
        table->operations = &kFourInput;
        // FastTableImageChannels and TransformPixels16ThroughFastTable read the colour spaces from
        // this copy, so it has to be filled for four-input tables as well.
        table->sourceCopy = source;
        return InitFastTable4(table->four, nullptr, source);
    }
    return -1;
}

// Returns 1 when a release function ran and 0 for a table of no kind, which owns nothing to free.
int32_t FreeFastTable(FastTable* table, LibraryContext* context) {
    if (table->operations == nullptr) return 0;
    table->operations->free(table, context);
    return 1;
}

void LockFastTable(FastTable* table, LibraryContext* context) {
    if (table->operations != nullptr) table->operations->lock(table, context);
}

void UnlockFastTable(FastTable* table, LibraryContext* context) {
    if (table->operations != nullptr) table->operations->unlock(table, context);
}

// Checks the call, lets prepare build on the calling thread, then spreads the rows over bands.
// Unlike most entries here, a table of no kind is answered with -1, not 0, so a caller cannot take
// an unconverted image for a finished one.
int32_t ApplyFastTableToImage(FastTable* table, LibraryContext* context,
                              ImageBufferDescriptor* input, ImageBufferDescriptor* output) {
    if (input == nullptr || output == nullptr || table->operations == nullptr) return -1;
    const int32_t bits = input->channel[0].bits;
    if (bits < 8 || bits > 16) return -1;
    // The input depth alone selects the path: exactly 8 bits takes image8, and 9 to 16 take
    // image16 whatever the output depth is.
    const FastTableImagePath& path =
        bits == 8 ? table->operations->image8 : table->operations->image16;
    const int32_t prepared = path.prepare(table, context, input, output);
    // A positive answer means that prepare left nothing to convert, for instance no rows, and is
    // reported as success.
    if (prepared != 0) return prepared < 0 ? prepared : 0;
    // The prepared tables are only read from here on: a large image's rows run on every core.
    std::atomic<bool> refused{false};
    ConvertInRowBands(*input, *output,
                      [&](const ImageBufferDescriptor& in, ImageBufferDescriptor& out) {
                          // Several bands may store here at once, hence the atomic. They all store
                          // the same value and pass no other data through it, so relaxed order is
                          // enough.
                          if (path.run(*table, in, out) < 0)
                              refused.store(true, std::memory_order_relaxed);
                      });
    return refused.load() ? -1 : 0;
}

int32_t ApplyFastTableToTable4d(FastTable* table, LibraryContext* context,
                                FastTableSource* target) {
    if (table->operations == nullptr) return 0;
    // The target is passed on unchecked; the four-input entry refuses null itself.
    return table->operations->table4d(table, context, target);
}

int32_t RenderFastTableGamutWarning(FastTable* table, LibraryContext* context,
                                    ImageBufferDescriptor* input, ImageBufferDescriptor* output,
                                    ImageBufferDescriptor* ramp, float threshold, float opacity,
                                    const uint8_t color[3], float low, float high, int32_t firstHue,
                                    int32_t secondHue) {
    if (table->operations == nullptr) return 0;
    // The braces fill GamutWarningParameters by position. Neighbouring fields share a type, such
    // as low and high or the two hues, so a swapped pair would compile without complaint.
    return table->operations->gamutWarning(
        table, context, input, output, ramp,
        {threshold, opacity, {color[0], color[1], color[2]}, low, high, firstHue, secondHue});
}

int32_t ConvertColorThroughFastTable(FastTable* table, LibraryContext* context, const uint8_t in[4],
                                     uint8_t* out[4]) {
    if (table->operations == nullptr) return 0;
    return table->operations->convertColor(table, context, in, out);
}

// Reads the colour spaces of the source copy and not the grid dimensions, so the counts are those
// of image pixels.
FastTableChannels FastTableImageChannels(const FastTable& table) {
    return {GetChannelCountOfColorSpace(table.sourceCopy.stimulusColorSpace),
            GetChannelCountOfColorSpace(table.sourceCopy.responseColorSpace)};
}

int32_t GetGamutValueOfColor(FastTable* table, LibraryContext* context, const uint8_t in[3],
                             uint8_t* out) {
    if (table->operations == nullptr) return 0;
    return table->operations->gamutValue(table, context, in, out);
}
// Converts one pixel by describing it as an image of one row and one column and sending it through
// ApplyFastTableToImage, so it gets the same arithmetic and the same refusals as a full image.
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
    // More than four channels on either side forces bytes on both sides, because the 16-bit path
    // does not write HexaChrome output.
    const bool hexa = inChannels > 4 || outChannels > 4;
    // Samples of 9..16 bits travel as 16-bit words, otherwise (8 bits, or any HexaChrome side)
    // as bytes.
    const bool words = !hexa && bits > 8;
    const int32_t step = words ? 2 : 1;
    const int32_t sampleBits = words ? bits : 8;

    // Two bytes for each possible channel, enough for either sample width. The output buffer
    // starts as zeros because it is copied to the caller even when the conversion is refused.
    uint8_t inPixel[2 * kImageMaxChannels] = {};
    uint8_t outPixel[2 * kImageMaxChannels] = {};
    for (int32_t k = 0; k < inChannels; ++k) {
        if (words) {
            std::memcpy(inPixel + 2 * k, in + k, 2);
        } else {
            // Keeps the top eight bits: 1023 at 10 bits becomes 1023 >> 2 = 255, and at 8 bits the
            // shift is 0.
            inPixel[k] = static_cast<uint8_t>(in[k] >> (bits - 8));
        }
    }
    ImageBufferDescriptor input{};
    ImageBufferDescriptor output{};
    // Builds an interleaved descriptor without padding. Three channels of words get a pixel stride
    // of 6 and offsets 0, 2 and 4; as bytes they get a stride of 3 and offsets 0, 1 and 2.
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
    // sampleBits, not bits, decides the path: with a HexaChrome side the image is 8 bits deep even
    // if the caller's samples are deeper.
    const int32_t result = ApplyFastTableToImage(table, context, &input, &output);
    for (int32_t k = 0; k < outChannels; ++k) {
        // For a 10-bit caller byte 128 widens to 32896 >> 6 = 514 and byte 255 to 1023, so full
        // scale stays full scale. At 8 bits the shift by 8 gives the byte back unchanged.
        if (words) {
            std::memcpy(out + k, outPixel + 2 * k, 2);
        } else {
            // Bytes widen to the caller's depth: 257 b scaled to `bits`.
            out[k] = static_cast<uint16_t>((257u * outPixel[k]) >> (16 - bits));
        }
    }
    // The status of the image call; the caller has to test it before using the samples in out.
    return result;
}

} // namespace kro
