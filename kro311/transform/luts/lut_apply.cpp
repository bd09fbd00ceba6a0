// Running a rendered LUT set over interleaved image lines and over Table4d node planes. The
// loop is chosen once per call by sample sizes, channel count and dithering, so that the inner
// loop is table reads only.
#include <algorithm>
#include <cstring>

#include "kro311/core/image/image_bands.h"
#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/objects/table4d/table4d.h"
#include "kro311/transform/luts/lut_set.h"

namespace kro {

namespace {

// Each channel goes through its own table pointer. Sample types, channel count and dithering are
// template arguments, so the tests on them are settled at compile time and not per sample.
template <class In, class Out, int Channels, bool Dither> void LutRows(const LutApplyJob& job) {
    const LutApplyTables& t = job.tables;
    // Keeps the table index below 2^inBits whatever the unused high bits of a sample hold: for 12
    // bits the mask is 4095.
    const auto mask = static_cast<int32_t>((1u << t.inBits) - 1);
    const Out* table[Channels];
    const int32_t* amplitude[Channels];
    int64_t inOffset[Channels];
    int64_t outOffset[Channels];
    for (int k = 0; k < Channels; ++k) {
        table[k] = static_cast<const Out*>(t.tables[k]);
        amplitude[k] = t.amplitudes[k];
        inOffset[k] = job.source.offsets[k];
        outOffset[k] = job.destination.offsets[k];
    }
    const int64_t inStep = job.source.pixelStride;
    const int64_t outStep = job.destination.pixelStride;
    // Packed means that both sides have the channels in order and exactly one pixel's width apart;
    // padding at the line ends is still allowed, as the line strides are applied separately.
    bool packed = inStep == Channels && outStep == Channels;
    for (int k = 0; k < Channels; ++k)
        packed = packed && inOffset[k] == k && outOffset[k] == k;
    const auto* inLine = reinterpret_cast<const In*>(job.source.data);
    auto* outLine = reinterpret_cast<Out*>(job.destination.data);
    for (int32_t y = 0; y < job.height; ++y) {
        const In* in = inLine;
        Out* out = outLine;
        if constexpr (Dither) {
            // One run per line. The cursor is advanced through a pointer, so the next line, or the
            // next band of the same image, goes on with another run.
            const int16_t* noise = NextNoiseRun(job.noiseCursor, job.noise, job.noiseCapacity);
            for (int32_t x = 0; x < job.width; ++x) {
                // The increment comes first, so a line reads noise[1] to noise[width]. The run
                // starts below capacity in a table of 2 x capacity values, so this stays inside as
                // long as width is at most capacity. One value serves all channels of the pixel,
                // which then differ only by their amplitudes.
                const int32_t r = *++noise;
                for (int k = 0; k < Channels; ++k) {
                    const int32_t v = in[inOffset[k]] & mask;
                    // The dithered value is used as the index without another mask, so
                    // DitherSample has to stay within the 2^inBits entries.
                    out[outOffset[k]] = table[k][DitherSample(v, r, amplitude[k], t.inBits)];
                }
                in += inStep;
                out += outStep;
            }
        } else if (packed) {
            // Samples in order with no gaps: constant strides let the loop run unrolled.
            for (int32_t x = 0; x < job.width; ++x)
                for (int k = 0; k < Channels; ++k)
                    out[Channels * x + k] = table[k][in[Channels * x + k] & mask];
        } else {
            for (int32_t x = 0; x < job.width; ++x) {
                for (int k = 0; k < Channels; ++k)
                    out[outOffset[k]] = table[k][in[inOffset[k]] & mask];
                in += inStep;
                out += outStep;
            }
        }
        inLine += job.source.lineStride;
        outLine += job.destination.lineStride;
    }
}

// Three channels scaled by the master's value of their weighted lightness.
template <class In, class Out> void LuminanceRows(const LutApplyJob& job) {
    // Only table 0 is read. Multiplying the three samples by the same level / lightness keeps
    // their ratios, up to truncation and the clamp at top.
    const LutApplyTables& t = job.tables;
    const auto mask = static_cast<uint32_t>((1u << t.inBits) - 1);
    const auto top = static_cast<uint32_t>((1u << t.outBits) - 1);
    const auto* table = static_cast<const Out*>(t.tables[0]);
    const int64_t* inOffset = job.source.offsets;
    const int64_t* outOffset = job.destination.offsets;
    const auto* inLine = reinterpret_cast<const In*>(job.source.data);
    auto* outLine = reinterpret_cast<Out*>(job.destination.data);
    for (int32_t y = 0; y < job.height; ++y) {
        const In* in = inLine;
        Out* out = outLine;
        for (int32_t x = 0; x < job.width; ++x) {
            // Level x sample stays below 2^32 for 16-bit samples and levels.
            const uint32_t a = in[inOffset[0]] & mask;
            const uint32_t b = in[inOffset[1]] & mask;
            const uint32_t c = in[inOffset[2]] & mask;
            // Samples 100, 200, 60 give (100 + 400 + 60) / 4 = 140; if the table holds 70 there,
            // the outputs are 50, 100, 30.
            uint32_t lightness = (a + 2 * b + c) / 4;
            const uint32_t level = table[lightness];
            // Avoids a division by zero, which not only black would cause: 3, 0, 0 also truncates
            // to 0. It follows the look-up so that such pixels still take their level from entry
            // 0.
            if (lightness == 0) lightness = 1;
            // The clamp is needed because one sample can be about four times the lightness: 255,
            // 0, 0 has lightness 63, and a level of 200 would give 809.
            out[outOffset[0]] = static_cast<Out>(std::min(level * a / lightness, top));
            out[outOffset[1]] = static_cast<Out>(std::min(level * b / lightness, top));
            out[outOffset[2]] = static_cast<Out>(std::min(level * c / lightness, top));
            in += job.source.pixelStride;
            out += job.destination.pixelStride;
        }
        inLine += job.source.lineStride;
        outLine += job.destination.lineStride;
    }
}

using RowsFunction = void (*)(const LutApplyJob&);

// The index is channels - 1 with no check here; RunLutApply turns away counts outside 1 to 4
// beforehand.
template <class In, class Out> RowsFunction ChooseRows(int32_t channels, bool dither) {
    constexpr RowsFunction plain[4] = {LutRows<In, Out, 1, false>, LutRows<In, Out, 2, false>,
                                       LutRows<In, Out, 3, false>, LutRows<In, Out, 4, false>};
    constexpr RowsFunction dithered[4] = {LutRows<In, Out, 1, true>, LutRows<In, Out, 2, true>,
                                          LutRows<In, Out, 3, true>, LutRows<In, Out, 4, true>};
    return (dither ? dithered : plain)[channels - 1];
}

template <class In, class Out> RowsFunction ChooseFor(const LutApplyJob& job) {
    // Luminance wins over dithering: a three-channel job of a luminance set ignores its noise.
    // With other channel counts such a set runs channel by channel.
    if (job.tables.luminance && job.channels == 3) return LuminanceRows<In, Out>;
    return ChooseRows<In, Out>(job.channels, job.noise != nullptr);
}

// Turns the descriptor's byte strides and offsets into element counts, while data stays a byte
// pointer. Strides and depth are taken from channel 0 for all channels; only the offsets differ.
// For 16-bit samples they must be even, or the division loses a byte.
LutApplyImage ViewOf(const ImageBufferDescriptor& image, int32_t channels) {
    const ImageChannel& first = image.channel[0];
    // 16-bit samples are addressed in elements of two bytes.
    const int64_t unit = first.bits > 8 ? 2 : 1;
    LutApplyImage view;
    view.data = first.data;
    view.pixelStride = first.pixelStride / unit;
    view.lineStride = first.lineStride / unit;
    for (int32_t k = 0; k < channels; ++k)
        view.offsets[k] = image.channelOffset[k] / unit;
    return view;
}

// 8-bit input with wider output is refused because RunLutApply has no loop for it: it would take
// the byte-to-byte one and read the 16-bit tables as bytes.
bool DepthsServed(int32_t inBits, int32_t outBits) {
    const auto inRange = [](int32_t bits) { return bits >= kLutMinBits && bits <= kLutMaxBits; };
    return inRange(inBits) && inRange(outBits) && !(inBits == 8 && outBits > 8);
}

// The rendered table (and amplitude table) serving image channel k.
int32_t TableFor(const LutSet& lut, int32_t k) {
    // With highest = 3, channels 0 to 2 use their own tables and channel 3 uses table 0; with
    // highest = 0 all of them share table 0.
    return lut.highest > k ? k : 0;
}

} // namespace

// Runs the job as it stands, doing nothing for an empty size or an unsupported channel count. It
// does not check depths or pointers; PrepareLutApply does that.
void RunLutApply(const LutApplyJob& job) {
    if (job.channels < 1 || job.channels > 4 || job.width <= 0 || job.height <= 0) return;
    const bool wideIn = job.tables.inBits > 8;
    const bool wideOut = job.tables.outBits > 8;
    RowsFunction rows = !wideIn   ? ChooseFor<uint8_t, uint8_t>(job)
                        : wideOut ? ChooseFor<uint16_t, uint16_t>(job)
                                  : ChooseFor<uint16_t, uint8_t>(job);
    rows(job);
}

// Returns false, with the job untouched, only when the colour spaces differ; arguments that cannot
// be served raise an error. The job borrows the set's tables, noise and cursor, so it has to be
// run before the set is rendered again or released.
bool PrepareLutApply(kroobject* set, const ImageBufferDescriptor* source,
                     const ImageBufferDescriptor* destination, LutApplyJob* job) {
    LibraryContext* context = set->context;
    TransformData* d = TransformDataOf(set);
    if (d == nullptr || d->flavor != kFlavorLut || source == nullptr || destination == nullptr)
        RaiseError(kKroErrorBadArgument, context);
    if (source->colorSpace != destination->colorSpace) return false;
    const int32_t inBits = source->channel[0].bits;
    const int32_t outBits = destination->channel[0].bits;
    const int32_t channels = source->channelCount;
    // Whatever this cannot serve is refused before a sample is written, rather than run
    // through stale tables or left unwritten behind a success.
    if (!DepthsServed(inBits, outBits) || channels < 1 || channels > 4 ||
        source->channel[0].data == nullptr || destination->channel[0].data == nullptr ||
        source->regionWidth < 0 || source->regionHeight < 0 ||
        destination->regionWidth < source->regionWidth ||
        destination->regionHeight < source->regionHeight)
        RaiseError(kKroErrorBadArgument, context);
    // Has to come before the pointers are taken, since they lead into the tables this call leaves
    // in lut.rendering.
    RenderLutSet(set, inBits, outBits, source->regionWidth);
    LutSet& lut = d->lut;
    LutRendering& r = *lut.rendering;
    *job = LutApplyJob{};
    job->tables.inBits = inBits;
    job->tables.outBits = outBits;
    job->tables.luminance = lut.luminance != 0;
    // The tables lie one after another with 2^inBits entries each: at 12 bits, table 2 starts at
    // entry 8192.
    const size_t entries = size_t(1) << inBits;
    // Without both a strength and amplitudes, the job's noise stays null, which is what makes
    // ChooseFor pick the undithered loop.
    const bool dither = lut.ditherStrength != 0 && !r.amplitudes.empty();
    for (int32_t k = 0; k < channels; ++k) {
        const auto t = static_cast<size_t>(TableFor(lut, k));
        job->tables.tables[k] = outBits == 8 ? static_cast<const void*>(&r.bytes[t * entries])
                                             : static_cast<const void*>(&r.words[t * entries]);
        if (dither) job->tables.amplitudes[k] = &r.amplitudes[t * kDitherSlopeEntries];
    }
    job->source = ViewOf(*source, channels);
    job->destination = ViewOf(*destination, channels);
    job->channels = channels;
    // The source's region sets the size; a larger destination keeps its remaining pixels.
    job->width = source->regionWidth;
    job->height = source->regionHeight;
    if (dither) {
        job->noise = r.noise.values.data();
        job->noiseCapacity = r.noise.capacity;
        job->noiseCursor = &r.noise.cursor;
    }
    return true;
}

void ApplyLutSet(kroobject* set, const ImageBufferDescriptor* source,
                 const ImageBufferDescriptor* destination) {
    LutApplyJob job;
    // Different colour spaces end the call with nothing written and no error.
    if (!PrepareLutApply(set, source, destination, &job)) return;
    // Band by band, in the rows' order (the dither's line cursor goes on from band to band), so
    // that a host's cancel stops a large image part way: the bands converted stay.
    const int64_t inUnit = source->channel[0].bits > 8 ? 2 : 1;
    const int64_t outUnit = destination->channel[0].bits > 8 ? 2 : 1;
    RunInCancelBands(job.height, job.width, set->context, [&](int64_t first, int64_t count) {
        // The copy has its own height and data pointers but shares the noise cursor, which is why
        // bands must run one after another.
        LutApplyJob band = job;
        band.height = static_cast<int32_t>(count);
        band.source.data += first * job.source.lineStride * inUnit;
        band.destination.data += first * job.destination.lineStride * outUnit;
        RunLutApply(band);
    });
}

void ApplyLutSetToTable4d(kroobject* set, kroobject* target) {
    LibraryContext* context = set->context;
    TransformData* d = TransformDataOf(set);
    if (d == nullptr || d->flavor != kFlavorLut || target == nullptr ||
        target->typeId != kTable4dTypeId || target->lockedData == nullptr ||
        Table4dKindOf(target->flags) != kTable4dBytes)
        RaiseError(kKroErrorBadArgument, context);
    // Node entries are bytes, hence 8 bits on both sides and 256 entries per table. The nodes are
    // mapped by plain look-up, without dither.
    RenderLutSet(set, 8, 8, 1024);
    Table4dData* table = Table4dDataOf(target);
    const LutSet& lut = d->lut;
    const uint8_t* rendered = lut.rendering->bytes.data();
    // Planes past the response dimension hold no node data.
    const int32_t planes = std::min(table->stimulusDimension, table->responseDimension);
    for (int32_t c = 0; c < planes; ++c) {
        // Unlike TableFor, this sends every plane through table 0 when highest is below 3.
        const int32_t t = lut.highest >= 3 && c < lut.highest ? c : 0;
        const uint8_t* map = rendered + size_t(t) * 256;
        auto* plane = reinterpret_cast<uint8_t*>(table->dataArrays[c]);
        if (plane == nullptr) continue;
        for (int32_t i = 0; i < table->arrayLength; ++i)
            plane[i] = map[plane[i]];
    }
}

} // namespace kro
