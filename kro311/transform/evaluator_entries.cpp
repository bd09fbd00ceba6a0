// Entries of the operations that run an Evaluator: over image lines, one 8-bit colour, one
// 9- to 16-bit pixel, the gamut warning of an image and the gamut value of one colour. Each
// locks the evaluator for the run and unlocks it on every way out.
#include <array>

#include "kro311/core/image/image_buffer.h"
#include "kro311/core/image/image_interleave.h"
#include "kro311/core/runtime/entries.h"
#include "kro311/core/runtime/error_frame.h"
#include "kro311/core/runtime/object_handle.h"
#include "kro311/core/runtime/progress.h"
#include "kro311/objects/matrix/matrix3x3.h"
#include "kro311/objects/tables/table_utilities.h"
#include "kro311/transform/correction_grid.h"
#include "kro311/transform/evaluator.h"
#include "kro311/transform/fasttables/fast_table.h"

namespace kro::entry {
namespace {

constexpr uint32_t kMatrix3x3TypeId = 0x400000;

void RequireEvaluator(kroobject* evaluator, LibraryContext* context) {
    if (evaluator->typeId != kEvaluatorTypeId || evaluator->data == nullptr)
        RaiseError(kKroErrorBadArgument, context);
}

[[noreturn]] void RaiseKernelFailure(LibraryContext* context) {
    const int32_t code = ContextErrorCode(context);
    RaiseError(code != 0 ? code : kKroErrorLayoutUnsupported, context);
}

// A planar image worked through an interleaved copy with line buffers of its own: the source's
// planes are packed into it before the run, the destination's unpacked from it afterwards.
class InterleavedView {
  public:
    InterleavedView(ImageBufferDescriptor* image, bool isSource, LibraryContext* context)
        : image_(image), context_(context) {
        if (!IsPlanar(*image)) return;
        copy_ = *image;
        copy_.planar = 0;
        const int32_t channels = image->channelCount;
        const int64_t pixelStride = int64_t(image->channel[0].pixelStride) * channels;
        const int64_t lineStride = int64_t(image->channel[0].lineStride) * channels;
        if (channels < 1 || channels > kImageMaxChannels || pixelStride > INT32_MAX ||
            lineStride > INT32_MAX)
            RaiseError(kKroErrorBadArgument, context);
        copy_.channel[0].pixelStride = int32_t(pixelStride);
        copy_.channel[0].lineStride = int32_t(lineStride);
        for (int32_t c = 0; c < channels; ++c)
            copy_.channelOffset[c] = SampleBytes(image->channel[0].bits) * c;
        for (int32_t c = 0; c < kImageMaxChannels; ++c)
            copy_.channel[c].block = copy_.channel[c].data = nullptr;
        AllocLineBuffers(&copy_, context);
        active_ = true;
        if (isSource) InterleavePlanes(&copy_, image_, context);
    }
    ~InterleavedView() {
        if (active_) FreeLineBuffers(&copy_, context_);
    }
    InterleavedView(const InterleavedView&) = delete;
    InterleavedView& operator=(const InterleavedView&) = delete;

    ImageBufferDescriptor* view() { return active_ ? &copy_ : image_; }
    void Unpack() {
        if (active_) DeinterleavePlanes(&copy_, image_, context_);
    }

  private:
    ImageBufferDescriptor* image_;
    LibraryContext* context_;
    ImageBufferDescriptor copy_{};
    bool active_ = false;
};

} // namespace

int32_t ApplyKernelToImage(kroobject* evaluator, ImageBufferDescriptor* source,
                           ImageBufferDescriptor* destination) {
    return RunEntryOn(evaluator, [&](LibraryContext* context) {
        RequireEvaluator(evaluator, context);
        if (source == nullptr || destination == nullptr) RaiseError(kKroErrorBadArgument, context);
        CheckImageDescriptor(*source, context);
        CheckImageDescriptor(*destination, context);
        FastTable* table = FastTableOfEvaluator(evaluator);
        kroobject* held = SourceOfEvaluator(evaluator);
        // A colour list has no image operation: it converts names, not pixels.
        if (table == nullptr && held->typeId == kNamedColorsTypeId)
            RaiseError(kKroErrorNotEvaluable, context);
        if (table == nullptr) RequireObjectSlot(evaluator, ObjectSlot::ApplyToImage, context);
        InterleavedView in(source, true, context);
        InterleavedView out(destination, false, context);
        {
            ScopedObjectLock lock(evaluator);
            const int32_t result =
                table != nullptr
                    ? ApplyFastTableToImage(table, context, in.view(), out.view())
                    : evaluator->applyToImage(evaluator, reinterpret_cast<intptr_t>(in.view()),
                                              reinterpret_cast<intptr_t>(out.view()), 0);
            if (result < 0) RaiseKernelFailure(context);
        }
        out.Unpack();
        // The lines are converted already when the host cancels.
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
    bool refused = false;
    const int32_t result = RunEntryOn(evaluator, [&](LibraryContext* context) {
        RequireEvaluator(evaluator, context);
        FastTable* table = FastTableOfEvaluator(evaluator);
        if (table == nullptr) return;
        if (input == nullptr || output == nullptr || warningColor == nullptr)
            RaiseError(kKroErrorBadArgument, context);
        CheckImageDescriptor(*input, context);
        CheckImageDescriptor(*output, context);
        if (ramp != nullptr) CheckImageDescriptor(*ramp, context);
        ScopedObjectLock lock(evaluator);
        const uint8_t color[3] = {warningColor[0], warningColor[1], warningColor[2]};
        refused =
            RenderFastTableGamutWarning(table, context, input, output, ramp, threshold, opacity,
                                        color, lowLimit, highLimit, firstHue, secondHue) < 0;
    });
    return result != 0 || refused ? 1 : 0;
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
