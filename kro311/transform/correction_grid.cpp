// The grid a colour correction is baked into.
#include "kro311/transform/correction_grid.h"

#include <algorithm>
#include <ctime>

#include "kro311/core/image/image_bands.h"
#include "kro311/core/image/image_buffer.h"
#include "kro311/core/image/image_pair.h"
#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/core/runtime/keys/attribute_list.h"
#include "kro311/core/runtime/object_handle.h"
#include "kro311/core/storage/color_info_block.h"
#include "kro311/core/storage/color_info_keys.h"
#include "kro311/core/storage/object_file_binary.h"
#include "kro311/objects/table4d/table4d.h"
#include "kro311/objects/table4d/table4d_keys.h"
#include "kro311/transform/evaluator.h"
#include "kro311/transform/fasttables/fast_table.h"

namespace kro {

namespace {
constexpr uint32_t kSystemCode = 0xc00081;
}

// The caller sets inputs, nodes and levels in `grid` first, since the attribute list is sized from
// them; here only the planes are written. The object is created from one list of key and value
// words, then asked for the addresses of its data.
void CreateCorrectionGrid(kroobject* parent, kroobject* table, ColorSpaceCode space,
                          CorrectionGrid* grid) {
    const float minima[kCorrectionOutputs] = {0, 0, 0, 0, 0};
    const float maxima[kCorrectionOutputs] = {255, 255, 255, 255, 255};
    AttributeArguments keys;
    keys.Word(kTable4dTypeId).Pointer(table);
    keys.Word(kTable4dStimulusDimensionKey).Int(grid->inputs);
    keys.Word(kTable4dResponseDimensionKey).Int(kCorrectionOutputs);
    // This key takes a count for each possible axis, so axes past the inputs are given as 1. With
    // three inputs of 33 nodes the counts start 33, 33, 33 and any after them are 1.
    keys.Word(kTable4dStimuliNumbersKey);
    for (int32_t axis = 0; axis < kTable4dMaxAxes; ++axis)
        keys.Int(axis < grid->inputs ? grid->nodes : 1);
    // The index array key moves by 0x1001 per further input, so three inputs use the base key plus
    // 0x2002. Inputs must be at least 1, or the unsigned product wraps.
    keys.Word(kTable4dIndexArrays1Key + static_cast<uint32_t>(grid->inputs - 1) * 0x1001);
    // The axes share one levels array, so it needs grid->nodes entries.
    for (int32_t axis = 0; axis < grid->inputs; ++axis)
        keys.Int(grid->nodes).Pointer(grid->levels);
    keys.Word(kTable4dArrayLengthKey).Int(-1);
    keys.Word(kTable4dResponseMinimaKey).Int(kCorrectionOutputs).Pointer(minima);
    keys.Word(kTable4dResponseMaximaKey).Int(kCorrectionOutputs).Pointer(maxima);
    keys.Word(kObjectVersionKey).Text("2.0");
    keys.Word(kCreatorKey).Text("Kelm KRO");
    keys.Word(kStimulusCodesKey).Word(kSystemCode).Word(0).Word(0).Word(0).Word(space);
    keys.Word(kResponseCodesKey).Word(kSystemCode).Word(0).Word(0).Word(0).Word(space);
    keys.Word(kDateCodeKey).Int(static_cast<int32_t>(std::time(nullptr)));
    AttributeList list = keys.List();
    CreateObjectFromList(parent, &list);
    // The leading count takes in the object itself: table, key and five pairs of words make 12.
    GetObjectAttributes(12, table, kTable4dDataArrays5Key, 0, &grid->planes[0], 0, &grid->planes[1],
                        0, &grid->planes[2], 0, &grid->planes[3], 0, &grid->planes[4]);
    // A missing plane raises here, so a caller that gets control back can fill all five without
    // testing them.
    for (float* plane : grid->planes)
        if (plane == nullptr) RaiseError(kKroErrorNoDataBlock, parent->context);
}

// The float planes have to be filled before this call, because the table is switched to byte
// entries before the evaluator is created over it.
void WrapCorrectionGrid(kroobject* parent, kroobject* table, kroobject* evaluator) {
    SetObjectAttributes(3, table, kByteEntriesKey, kTable4dBytes);
    AttributeArguments keys;
    keys.Word(kEvaluatorTypeId).Pointer(evaluator);
    keys.Word(kEvaluatorSourceKey).Pointer(table);
    AttributeList list = keys.List();
    CreateObjectFromList(parent, &list);
}

ScopedObjectLock::ScopedObjectLock(kroobject* object) : object_(object) {
    LockObject(object_);
}

ScopedObjectLock::~ScopedObjectLock() {
    UnlockObject(object_);
}

namespace {

// This relies on the caller having set the context's code to 0 before the kernel ran; otherwise an
// older code would be raised as the kernel's own.
[[noreturn]] void RaiseKernelRefusal(LibraryContext* context) {
    const int32_t code = ContextErrorCode(context);
    RaiseError(code != 0 ? code : kKroErrorBadArgument, context);
}

// Whether the planes of an image step by the same line stride, so a band of its rows is the
// same rows in each plane however the kernels address them (they step a planar output's planes
// by the first one's stride).
bool PlanesStepTogether(const ImageBufferDescriptor& image) {
    if (!IsPlanar(image)) return true;
    // The clamp keeps the loop inside the channel array whatever count the descriptor carries; a
    // count of 0 is treated as 1, which compares nothing.
    const int32_t records = std::clamp(image.channelCount, 1, int32_t{kImageMaxChannels});
    // Planes without data are skipped, so their strides do not matter.
    for (int32_t c = 1; c < records; ++c)
        if (image.channel[c].data != nullptr &&
            image.channel[c].lineStride != image.channel[0].lineStride)
            return false;
    return true;
}

// A planar output is written front to back whatever the pair's overlap, so its bands may run one
// after the other in that order as the whole image would, polling the host's cancel between
// them; they only may not run at once.
bool BandsRunInOrder(const ImageBufferDescriptor& input, const ImageBufferDescriptor& output) {
    return IsPlanar(output) && input.regionWidth >= 1 && input.regionHeight >= 1 &&
           PlanesStepTogether(input) && PlanesStepTogether(output);
}

} // namespace

// The pair is checked first, then the image goes through the fast table either in row bands or in
// one call, depending on whether the rows can be split.
void RunEvaluatorOnImage(kroobject* evaluator, ImageBufferDescriptor* input,
                         ImageBufferDescriptor* output, LibraryContext* context) {
    FastTable* table = FastTableOfEvaluator(evaluator);
    if (table == nullptr || input == nullptr || output == nullptr)
        RaiseError(kKroErrorBadArgument, context);
    const FastTableChannels channels = FastTableImageChannels(*table);
    CheckImagePair(*input, *output, {channels.input, channels.output}, context);
    // The earlier code is put aside and cleared so that a non-zero code after a refusal must come
    // from this run. It is put back only on success; a refusal raises instead.
    const int32_t code = ContextErrorCode(context);
    SetContextErrorCode(context, 0);
    int32_t result = 0;
    // The evaluator is locked for each call rather than for the whole image, so with bands it is
    // released between one band and the next.
    const auto run = [&](ImageBufferDescriptor* from, ImageBufferDescriptor* to) {
        ScopedObjectLock lock(evaluator);
        result = ApplyFastTableToImage(table, context, from, to);
        if (result < 0) RaiseKernelRefusal(context);
    };
    if (RowsConvertApart(*input, *output) || BandsRunInOrder(*input, *output)) {
        // Band by band, polling the host's cancel between them, as ApplyKernelToImage does.
        RunInCancelBands(input->regionHeight, input->regionWidth, context,
                         [&](int64_t first, int64_t count) {
                             // The bands are separate descriptors, so whatever the kernel changes
                             // in them does not reach the caller's.
                             ImageBufferDescriptor from = RowBandOf(*input, first, count);
                             ImageBufferDescriptor to = RowBandOf(*output, first, count);
                             run(&from, &to);
                         });
        // The kernel only saw band descriptors, so the full height has to be set on the caller's
        // output here.
        output->regionHeight = input->regionHeight;
    } else {
        run(input, output);
    }
    SetContextErrorCode(context, code);
}

FastTableSource ByteTable4dView(kroobject* target, LibraryContext* context) {
    FastTableSource view{};
    // The order matters: type, lock and byte form are tested before the view is filled. An
    // unlocked target has no lockedData and is refused, so callers lock it first.
    if (target == nullptr || target->typeId != kTable4dTypeId || target->lockedData == nullptr ||
        Table4dKindOf(target->flags) != kTable4dBytes || !FillFastTableSource(target, &view))
        RaiseError(kKroErrorBadArgument, context);
    return view;
}

void RunEvaluatorOnTable4d(kroobject* evaluator, kroobject* target, LibraryContext* context) {
    FastTable* table = FastTableOfEvaluator(evaluator);
    if (table == nullptr) RaiseError(kKroErrorBadArgument, context);
    // The target is locked before its view is taken and stays locked until the function ends,
    // because the view is used by the kernel below.
    ScopedObjectLock targetLock(target);
    FastTableSource view = ByteTable4dView(target, context);
    const int32_t code = ContextErrorCode(context);
    SetContextErrorCode(context, 0);
    int32_t result = 0;
    {
        // The inner scope releases the evaluator before the result is examined.
        ScopedObjectLock lock(evaluator);
        result = ApplyFastTableToTable4d(table, context, &view);
    }
    if (result < 0) RaiseKernelRefusal(context);
    SetContextErrorCode(context, code);
}

} // namespace kro
