// Running a Transform by its flavour over images, single pixels and Table4d node data.
#include "kro311/transform/transform_dispatch.h"

#include "kro311/core/image/color_space.h"
#include "kro311/core/image/image_pair.h"
#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/core/runtime/errors/refusal.h"
#include "kro311/core/runtime/library_context.h"
#include "kro311/core/storage/color_info.h"
#include "kro311/objects/table4d/table4d.h"
#include "kro311/transform/adjustment_cube.h"
#include "kro311/transform/correction_grid.h"
#include "kro311/transform/evaluator.h"
#include "kro311/transform/luts/lut_set_handover.h"
#include "kro311/transform/selective/selective_color.h"
#include "kro311/transform/transform.h"

namespace kro {

namespace {

// The header that describes the transform's colour spaces, or null.
const ColorInfo* DescribingInfo(TransformData& d) {
    switch (d.flavor) {
    case kFlavorSelectiveColor:
        return InfoOfPart(&d.scc.object);
    case kFlavorLut: {
        // Identity channels (kind 1) and empty ones are passed over first, so with highest 2 and
        // kinds 1, 1, 0 it is channel 2's table that answers, if it has one. The second bound
        // keeps the index inside the arrays, and a highest of -1 skips the loop.
        for (int32_t ch = 0; ch <= d.lut.highest && ch < kLutChannels; ++ch)
            if (d.lut.kinds[ch] != 1 && d.lut.channels[ch].typeId != 0)
                return InfoOfPart(&d.lut.channels[ch]);
        // A set of identities still carries its space in its channel tables.
        for (kroobject& channel : d.lut.channels)
            if (channel.typeId != 0) return InfoOfPart(&channel);
        return nullptr;
    }
    case kFlavorTable4d:
        // The transform's own table handle counts only until the evaluator is built. From then on
        // the evaluator holds the table, so its header has to be reached through the evaluator.
        if (d.table4d.evaluatorBuilt == 0)
            return d.table4d.tablePresent != 0 ? InfoOfPart(&d.table4d.table) : nullptr;
        return InfoOfPart(SourceOfEvaluator(&d.table4d.evaluator));
    case kFlavorAdjustment:
        return d.adjust.evaluatorBuilt != 0 ? InfoOfPart(SourceOfEvaluator(&d.adjust.evaluator))
                                            : nullptr;
    default:
        return nullptr;
    }
}

// Only channel[0] receives an address; the other components are reached from it through
// channelOffset. The caller's memory must therefore hold the whole pixel, channelCount components
// in a row.
void DescribePixel(ImageBufferDescriptor* pixel, uint32_t space, void* data, int32_t bits) {
    *pixel = ImageBufferDescriptor{};
    pixel->fullWidth = pixel->fullHeight = 1;
    pixel->regionWidth = pixel->regionHeight = 1;
    pixel->channelCount = PixelChannelCount(space);
    pixel->colorSpace = space;
    pixel->channel[0].data = static_cast<uint8_t*>(data);
    pixel->channel[0].bits = bits;
    // Depths of 9 to 16 bits all occupy a 16-bit word. A 12-bit CMYK pixel gets offsets 0, 2, 4, 6
    // and strides of 8, while an 8-bit RGB pixel uses offsets 0, 1, 2 and strides of 3.
    const int32_t step = bits == 8 ? 1 : 2;
    for (int32_t c = 0; c < 4; ++c)
        pixel->channelOffset[c] = c * step;
    // The strides of a pixel packed alone: the image kernels refuse a stride of 0.
    pixel->channel[0].pixelStride = pixel->channelCount * step;
    pixel->channel[0].lineStride = pixel->channelCount * step;
}

} // namespace

int32_t PixelChannelCount(uint32_t colorSpace) {
    if (colorSpace == color_space::kGray) return 1;
    return colorSpace == color_space::kCMYK ? 4 : 3;
}

// A transform without data returns before the buffers are looked at, so even null buffers raise
// nothing in that case.
void ExecuteTransform(kroobject* transform, ImageBufferDescriptor* input,
                      ImageBufferDescriptor* output) {
    TransformData* d = TransformDataOf(transform);
    if (d == nullptr) return;
    LibraryContext* context = transform->context;
    if (input == nullptr || output == nullptr)
        RaiseError(kKroErrorBadArgument, context, Refusal::kAddressMissing);
    // Every flavour writes the input's region; a LUT set maps each channel onto itself. The
    // flavours that run a fast table check its channels as they reach it.
    // Bytes or 9- to 16-bit words; a list runs its second and later transforms over the output
    // in place, which equals the separate result.
    ImagePairRule rule;
    rule.sourceDepths = rule.destinationDepths = kKernelDepths;
    rule.bytesWriteBytes = true; // bytes into bytes only
    if (d->flavor == kFlavorLut) rule.destinationChannels = kSameChannels;
    // The pair is checked ahead of the switch, so a mismatched pair is refused even for a flavour
    // that would then do nothing.
    CheckImagePair(*input, *output, rule, context);
    switch (d->flavor) {
    case kFlavorSelectiveColor:
        ExecuteSelectiveColor(transform, input, output);
        break;
    case kFlavorLut:
        RunLutSetOnImage(transform, input, output);
        break;
    case kFlavorTable4d:
        ApplyTable4dTransformToImage(transform, input, output);
        break;
    case kFlavorAdjustment:
        ApplyAdjustmentCubeToImage(transform, input, output);
        break;
    default:
        break;
    }
}

// Builds two one-pixel images and sends them through ExecuteTransform, so a pixel meets the same
// checks and kernels as an image. Unlike there, a transform without data is an error here.
void TransformPixel(kroobject* transform, const void* source, void* destination, int32_t bits) {
    LibraryContext* context = transform->context;
    if (bits < 8 || bits > 16) RaiseError(kKroErrorBadArgument, context);
    TransformData* d = TransformDataOf(transform);
    if (d == nullptr) RaiseError(kKroErrorBadArgument, context);
    // CMYK stands for both sides when no header can be found, which makes the pixel four
    // components wide.
    uint32_t from = color_space::kCMYK, to = color_space::kCMYK;
    // An adjustment is described as RGB without asking for a header, since DescribingInfo has none
    // to give before its evaluator is built.
    if (d->flavor == kFlavorAdjustment) {
        from = to = color_space::kRGB;
    } else if (const ColorInfo* info = DescribingInfo(*d)) {
        from = info->stimulusCodes[kColorInfoSpaceCode];
        to = info->responseCodes[kColorInfoSpaceCode];
    }
    ImageBufferDescriptor in, out;
    // The descriptor has one non-const address type for both directions, hence the cast; the
    // source is only passed as the input side.
    DescribePixel(&in, from, const_cast<void*>(source), bits);
    DescribePixel(&out, to, destination, bits);
    ExecuteTransform(transform, &in, &out);
}

void TransformPixel8(kroobject* transform, const uint8_t* source, uint8_t* destination) {
    TransformPixel(transform, source, destination, 8);
}

void TransformPixelBits(kroobject* transform, const uint16_t* source, uint16_t* destination,
                        int32_t bits) {
    TransformPixel(transform, source, destination, bits);
}

void ApplyTransformToTable4d(kroobject* handle, kroobject* target, ColorInfo* info) {
    LibraryContext* context = handle->context;
    const char* identification = context != nullptr ? context->identification : nullptr;
    // The handle may be an evaluator rather than a transform, so its class is settled before its
    // data is read as TransformData.
    if (handle->typeId == kEvaluatorTypeId) {
        kroobject* source = SourceOfEvaluator(handle);
        if (source == nullptr || source->typeId != kTable4dTypeId) return;
        RunEvaluatorOnTable4d(handle, target, context);
        ColorInfo* own = InfoOfPart(target);
        const ColorInfo* second = InfoOfPart(source);
        // With info null, own is both the first header of the chain and the place the result goes.
        if (own != nullptr && second != nullptr)
            ChainColorInfo(own, second, info != nullptr ? info : own, identification);
        return;
    }
    TransformData* d = TransformDataOf(handle);
    if (d == nullptr) return;
    switch (d->flavor) {
    case kFlavorSelectiveColor:
        ApplySelectiveColorToTable4d(handle, target);
        break;
    case kFlavorLut:
        RunLutSetOnTable4d(handle, target);
        break;
    case kFlavorTable4d: {
        ApplyTable4dTransformToTable4d(handle, target);
        // The header is looked up after the run, so it comes from whichever holder, table handle
        // or evaluator, is current by then. Unlike the evaluator path, a null info leaves the
        // target's header unchained.
        const ColorInfo* held = DescribingInfo(*d);
        ColorInfo* own = InfoOfPart(target);
        if (info != nullptr && own != nullptr && held != nullptr)
            ChainColorInfo(own, held, info, identification);
        break;
    }
    case kFlavorAdjustment:
        ApplyAdjustmentCubeToTable4d(handle, target);
        break;
    default:
        break;
    }
}

} // namespace kro
