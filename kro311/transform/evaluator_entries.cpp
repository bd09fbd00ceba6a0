// Entries of the operations that run an Evaluator: over image lines, one 8-bit colour, one
// 9- to 16-bit pixel, the gamut warning of an image and the gamut value of one colour. Each
// locks the evaluator for the run and unlocks it on every way out.
#include <algorithm>
#include <array>

#include "kro311/core/image/image_bands.h"
#include "kro311/core/image/image_buffer.h"
#include "kro311/core/image/image_interleave.h"
#include "kro311/core/image/image_pair.h"
#include "kro311/core/runtime/entries.h"
#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/core/runtime/errors/refusal.h"
#include "kro311/core/runtime/finite_arguments.h"
#include "kro311/core/runtime/object_handle.h"
#include "kro311/core/runtime/progress.h"
#include "kro311/core/runtime/threads/row_threads.h"
#include "kro311/objects/matrix/matrix3x3.h"
#include "kro311/objects/tables/table_utilities.h"
#include "kro311/transform/correction_grid.h"
#include "kro311/transform/evaluator.h"
#include "kro311/transform/fasttables/fast_table.h"

namespace kro::entry {
namespace {

void RequireEvaluator(kroobject* evaluator, LibraryContext* context) {
    if (evaluator->typeId != kEvaluatorTypeId || evaluator->data == nullptr)
        RaiseError(kKroErrorBadArgument, context, Refusal::kHandleNotTheClass);
}

[[noreturn]] void RaiseKernelFailure(LibraryContext* context) {
    const int32_t code = ContextErrorCode(context);
    RaiseError(code != 0 ? code : kKroErrorLayoutUnsupported, context);
}

// Planar images are worked through strips of their interleaved form: a strip buffer small
// enough to stay in the cache between its packing and the kernel's read (or the kernel's write
// and its unpacking), refilled strip after strip, never a copy of the whole image.
constexpr int64_t kStripBytes = 256 * 1024;

// One side of a run. An interleaved record is read or written where it lies; a planar one through
// a strip buffer laid out as the interleaved record the kernels expect (the first channel's
// strides times the channel count, the samples at consecutive offsets).
class StripSide {
  public:
    // `width`: the source's region width, the pixels of a row the kernels read and write.
    StripSide(ImageBufferDescriptor* image, int32_t width, LibraryContext* context)
        : image_(image), context_(context), form_(*image), width_(width) {
        if (!IsPlanar(*image)) return;
        planar_ = true;
        form_.planar = 0;
        const int32_t channels = image->channelCount;
        const int64_t pixelStride = int64_t(image->channel[0].pixelStride) * channels;
        const int64_t lineStride = int64_t(image->channel[0].lineStride) * channels;
        if (channels < 1 || channels > kImageMaxChannels || pixelStride > INT32_MAX ||
            lineStride > INT32_MAX)
            RaiseError(kKroErrorBadArgument, context);
        form_.channel[0].pixelStride = int32_t(pixelStride);
        form_.channel[0].lineStride = int32_t(lineStride);
        for (int32_t c = 0; c < channels; ++c)
            form_.channelOffset[c] = SampleBytes(image->channel[0].bits) * c;
        for (int32_t c = 0; c < kImageMaxChannels; ++c)
            form_.channel[c].block = form_.channel[c].data = nullptr;
    }
    ~StripSide() {
        if (form_.channel[0].block != nullptr) FreeLineBuffers(&form_, context_);
    }
    StripSide(const StripSide&) = delete;
    StripSide& operator=(const StripSide&) = delete;

    bool planar() const { return planar_; }
    int64_t lineBytes() const { return form_.channel[0].lineStride; }
    // The strip buffer, of `rows` lines; the kernels overwrite or the packing fills all of it.
    void Allocate(int32_t rows) {
        if (!planar_) return;
        form_.regionHeight = rows;
        AllocLineBuffers(&form_, context_, LineBufferFill::Unfilled);
    }

    // The kernel's view of lines y .. y + rows - 1.
    ImageBufferDescriptor* View(int32_t y, int32_t rows) {
        view_ = planar_ ? form_ : *image_;
        view_.regionWidth = width_;
        view_.regionY = image_->regionY + y;
        view_.regionHeight = rows;
        if (!planar_) view_.channel[0].data += int64_t{y} * image_->channel[0].lineStride;
        return &view_;
    }
    // Source side: the planes' lines into the strip buffer (the view's sizes).
    void Pack(int32_t y) {
        if (!planar_ || width_ == 0) return; // an empty region may have no planes at all
        ImageBufferDescriptor planes = PlaneLines(y, view_.regionHeight);
        InterleavePlanes(&view_, &planes, context_);
    }
    // Destination side: the strip buffer, as the kernel left it, into the planes' lines.
    void Unpack(int32_t y) {
        if (!planar_ || width_ == 0) return;
        ImageBufferDescriptor planes = PlaneLines(y, view_.regionHeight);
        DeinterleavePlanes(&view_, &planes, context_);
    }

  private:
    ImageBufferDescriptor PlaneLines(int32_t y, int32_t rows) const {
        ImageBufferDescriptor planes = *image_;
        for (int32_t c = 0; c < planes.channelCount; ++c)
            planes.channel[c].data += int64_t{y} * planes.channel[c].lineStride;
        planes.regionWidth = width_;
        planes.regionY += y;
        planes.regionHeight = rows;
        return planes;
    }

    ImageBufferDescriptor* image_;
    LibraryContext* context_;
    ImageBufferDescriptor form_;
    ImageBufferDescriptor view_{};
    int32_t width_;
    bool planar_ = false;
};

// Runs the evaluator over the source's lines, strip by strip when a side is planar (in one call
// otherwise). The destination takes the region height the strips report, as it would from one
// call: a fast table reports the lines it converted; another source that reports nothing leaves
// it as it was.
void RunInStrips(kroobject* evaluator, FastTable* table, ImageBufferDescriptor* source,
                 ImageBufferDescriptor* destination, LibraryContext* context) {
    auto run = [&](ImageBufferDescriptor* in, ImageBufferDescriptor* out) {
        ScopedObjectLock lock(evaluator);
        const int32_t result =
            table != nullptr ? ApplyFastTableToImage(table, context, in, out)
                             : evaluator->applyToImage(evaluator, reinterpret_cast<intptr_t>(in),
                                                       reinterpret_cast<intptr_t>(out), 0);
        if (result < 0) RaiseKernelFailure(context);
    };
    StripSide in(source, source->regionWidth, context);
    StripSide out(destination, source->regionWidth, context);
    if (!in.planar() && !out.planar()) {
        run(source, destination);
        return;
    }
    const int32_t height = std::max(source->regionHeight, 0);
    const int64_t lineBytes = std::max<int64_t>(
        {in.planar() ? in.lineBytes() : 0, out.planar() ? out.lineBytes() : 0, 1});
    // Where the kernel's rows go to several threads, a strip holds each thread's share: the
    // packing stays on this thread, the kernel runs on all of them.
    const int32_t threads = ImageThreadCount(source->regionWidth, height);
    const int64_t stripBytes =
        threads > 1 ? std::max(kStripBytes, threads * kPixelsPerImageThread *
                                                (lineBytes / std::max(source->regionWidth, 1)))
                    : kStripBytes;
    const auto stripRows =
        int32_t(std::clamp<int64_t>(stripBytes / lineBytes, 1, std::max(height, 1)));
    in.Allocate(stripRows);
    out.Allocate(stripRows);
    int64_t reported = 0;
    bool resized = table != nullptr;
    int32_t y = 0;
    // A strip is a step: the host's cancel stops the image part way.
    ProgressPhase phase{};
    BeginProgress(&phase, std::max((height + stripRows - 1) / stripRows, 1), context);
    do { // once at least: an empty region still prepares the table and reports its height
        const int32_t rows = std::min(stripRows, height - y);
        ImageBufferDescriptor* from = in.View(y, rows);
        ImageBufferDescriptor* to = out.View(y, rows);
        in.Pack(y);
        run(from, to);
        reported += to->regionHeight;
        resized |= to->regionHeight != rows;
        out.Unpack(y);
        y += rows;
        StepProgress(context);
    } while (y < height);
    EndProgress(&phase, context);
    if (resized) destination->regionHeight = int32_t(std::min<int64_t>(reported, INT32_MAX));
}

// What an image through the evaluator must be: the fast table's channels, a matrix's three on
// each side; other sources take the channels they are given. The destination holds at least the
// source's region, since the kernels write as many pixels and rows as the source has.
// Samples are bytes or 16-bit words of 9 to 16 bits on both sides (bytes into bytes only); an
// image converted in place
// (one record for both) equals the separate result, pixel by pixel.
ImagePairRule KernelImageRule(kroobject* evaluator, FastTable* table) {
    ImagePairRule rule;
    rule.sourceDepths = rule.destinationDepths = kKernelDepths;
    rule.bytesWriteBytes = true;
    if (table != nullptr) {
        const FastTableChannels channels = FastTableImageChannels(*table);
        rule.sourceChannels = channels.input;
        rule.destinationChannels = channels.output;
    } else if (SourceOfEvaluator(evaluator)->typeId == kMatrix3x3TypeId) {
        rule.sourceChannels = rule.destinationChannels = 3;
    }
    return rule;
}

// The warning is drawn as one value per pixel (one channel, or a one-bit mask) or as an RGB
// preview into the first three samples of interleaved pixels; the ramp takes the preview's
// layout.
void CheckGamutImages(const FastTable& table, const ImageBufferDescriptor& input,
                      const ImageBufferDescriptor& output, const ImageBufferDescriptor* ramp,
                      LibraryContext* context) {
    const int32_t shown = output.channel[0].bits == 1 || output.channelCount == 1 ? 1 : 3;
    ImagePairRule rule{FastTableImageChannels(table).input, shown};
    // The kernels write bytes or a one-bit mask (they refuse a source other than bytes with
    // kKroErrorLayoutUnsupported themselves); the preview drawn over its own input is the
    // separate result.
    rule.destinationDepths = kByteDepth | DepthRange(1, 1);
    CheckImagePair(input, output, rule, context);
    // The warning kernels walk one interleaved buffer on each side, by its channel offsets.
    for (const ImageBufferDescriptor* image : {&input, &output})
        if (IsPlanar(*image) && image->channelCount > 1)
            RaiseError(kKroErrorLayoutUnsupported, context);
    if (ramp == nullptr) return;
    rule.shared = SharedBytes::Refused;
    CheckImagePair(input, *ramp, rule, context);
    if (ImageBytesMeet(output, *ramp))
        RaiseError(kKroErrorBadArgument, context, Refusal::kImageOverlap);
    bool same = ramp->planar == output.planar &&
                ramp->channel[0].pixelStride == output.channel[0].pixelStride;
    for (int32_t c = 0; c < shown; ++c)
        same = same && ramp->channelOffset[c] == output.channelOffset[c];
    if (!same) RaiseError(kKroErrorBadArgument, context);
}

} // namespace

int32_t ApplyKernelToImage(kroobject* evaluator, ImageBufferDescriptor* source,
                           ImageBufferDescriptor* destination) {
    return RunEntryOn(evaluator, [&](LibraryContext* context) {
        RequireEvaluator(evaluator, context);
        if (source == nullptr || destination == nullptr)
            RaiseError(kKroErrorBadArgument, context, Refusal::kAddressMissing);
        FastTable* table = FastTableOfEvaluator(evaluator);
        CheckImagePair(*source, *destination, KernelImageRule(evaluator, table), context);
        kroobject* held = SourceOfEvaluator(evaluator);
        // A colour list has no image operation: it converts names, not pixels.
        if (table == nullptr && held->typeId == kNamedColorsTypeId)
            RaiseError(kKroErrorNotEvaluable, context);
        if (table == nullptr) RequireObjectSlot(evaluator, ObjectSlot::ApplyToImage, context);
        if (table != nullptr && RowsConvertApart(*source, *destination)) {
            // Band by band, so that a host's cancel stops a large image part way: the bands
            // converted stay, the others are not touched.
            RunInCancelBands(source->regionHeight, source->regionWidth, context,
                             [&](int64_t first, int64_t count) {
                                 ImageBufferDescriptor from = RowBandOf(*source, first, count);
                                 ImageBufferDescriptor to = RowBandOf(*destination, first, count);
                                 RunInStrips(evaluator, table, &from, &to, context);
                             });
            // As one call over the whole region gives.
            destination->regionHeight = source->regionHeight;
            return;
        }
        // Planar sides poll once a strip; the rest converts in one call, and the lines are
        // converted already when the host cancels.
        RunInStrips(evaluator, table, source, destination, context);
        PollCancel(context);
    });
}

int32_t ConvertColor8(kroobject* evaluator, const uint8_t* input, uint8_t* output) {
    return RunEntryOn(evaluator, [&](LibraryContext* context) {
        RequireEvaluator(evaluator, context);
        if (input == nullptr || output == nullptr) RaiseError(kKroErrorBadArgument, context);
        ScopedObjectLock lock(evaluator);
        if (FastTable* table = FastTableOfEvaluator(evaluator)) {
            const uint8_t in[4] = {input[0], input[1], input[2],
                                   table->kind == 3 ? uint8_t(0) : input[3]};
            uint8_t* out[4] = {output, output + 1, output + 2, output + 3};
            if (ConvertColorThroughFastTable(table, context, in, out) < 0)
                RaiseKernelFailure(context);
            return;
        }
        kroobject* held = SourceOfEvaluator(evaluator);
        if (held->typeId == kMatrix3x3TypeId) {
            ApplyMatrix3x3ToColor8(held, input[0], input[1], input[2], &output[0], &output[1],
                                   &output[2]);
        } else if (held->typeId == kNamedColorsTypeId) {
            // The input of a colour list is the colour's name.
            LookupNamedColor(held, reinterpret_cast<const char*>(input), output);
        } else {
            RaiseError(kKroErrorNotEvaluable, context);
        }
    });
}

int32_t ConvertPixel16(kroobject* evaluator, const uint16_t* input, uint16_t* output,
                       int32_t bits) {
    return RunEntryOn(evaluator, [&](LibraryContext* context) {
        RequireEvaluator(evaluator, context);
        FastTable* table = FastTableOfEvaluator(evaluator);
        if (table == nullptr) return;
        if (input == nullptr || output == nullptr) RaiseError(kKroErrorBadArgument, context);
        ScopedObjectLock lock(evaluator);
        if (TransformPixels16ThroughFastTable(table, context, bits, input, output) < 0)
            RaiseKernelFailure(context);
    });
}

int32_t DrawGamutWarning(kroobject* evaluator, ImageBufferDescriptor* input,
                         ImageBufferDescriptor* output, ImageBufferDescriptor* ramp,
                         float threshold, float opacity, const uint8_t* warningColor,
                         float lowLimit, float highLimit, int32_t firstHue, int32_t secondHue) {
    return RunEntryOn(evaluator, [&](LibraryContext* context) {
        RequireEvaluator(evaluator, context);
        RequireFinite({threshold, opacity, lowLimit, highLimit}, context);
        if (!(opacity >= 0.0f && opacity <= 1.0f))
            RaiseError(kKroErrorOutOfRange, context, Refusal::kGamutWarningOpacityOutOfRange);
        FastTable* table = FastTableOfEvaluator(evaluator);
        if (table == nullptr) return;
        if (input == nullptr || output == nullptr || warningColor == nullptr)
            RaiseError(kKroErrorBadArgument, context, Refusal::kAddressMissing);
        CheckGamutImages(*table, *input, *output, ramp, context);
        ScopedObjectLock lock(evaluator);
        const uint8_t color[3] = {warningColor[0], warningColor[1], warningColor[2]};
        const auto draw = [&](ImageBufferDescriptor* in, ImageBufferDescriptor* out,
                              ImageBufferDescriptor* preview) {
            if (RenderFastTableGamutWarning(table, context, in, out, preview, threshold, opacity,
                                            color, lowLimit, highLimit, firstHue, secondHue) < 0)
                RaiseKernelFailure(context);
        };
        // Rows that convert apart go band by band, polling the host's cancel between them (a
        // one-bit mask's rows are its own bytes: apart when no byte meets the input's); a
        // preview over a ramp is drawn in one call.
        const bool apart = output->channel[0].bits == 1
                               ? !IsPlanar(*input) && !ImageBytesMeet(*input, *output)
                               : RowsConvertApart(*input, *output);
        if (ramp != nullptr || !apart || input->regionHeight < 1) {
            draw(input, output, ramp);
            PollCancel(context);
            return;
        }
        RunInCancelBands(input->regionHeight, input->regionWidth, context,
                         [&](int64_t first, int64_t count) {
                             ImageBufferDescriptor from = RowBandOf(*input, first, count);
                             ImageBufferDescriptor to = RowBandOf(*output, first, count);
                             draw(&from, &to, nullptr);
                         });
        output->regionHeight = input->regionHeight;
    });
}

int32_t GetColorGamutValue(kroobject* evaluator, const uint8_t* input, uint8_t* value) {
    return RunEntryOn(evaluator, [&](LibraryContext* context) {
        RequireEvaluator(evaluator, context);
        FastTable* table = FastTableOfEvaluator(evaluator);
        if (table == nullptr) return;
        if (input == nullptr || value == nullptr) RaiseError(kKroErrorBadArgument, context);
        ScopedObjectLock lock(evaluator);
        const uint8_t in[3] = {input[0], input[1], input[2]};
        if (GetGamutValueOfColor(table, context, in, value) < 0) RaiseKernelFailure(context);
    });
}

} // namespace kro::entry
