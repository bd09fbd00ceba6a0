// Entries of the interface that load saved filters and run a filter over image blocks: prepare,
// apply (in bands of rows, with progress and cancel), describe the output, release, each with
// the filter locked.
#include <algorithm>
#include <cstdint>

#include "kro311/core/image/image_bands.h"
#include "kro311/core/image/image_buffer.h"
#include "kro311/core/image/image_pair.h"
#include "kro311/core/runtime/entries.h"
#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/core/runtime/errors/refusal.h"
#include "kro311/core/runtime/keys/attribute_list.h"
#include "kro311/core/runtime/object_handle.h"
#include "kro311/core/storage/object_load_save.h"
#include "kro311/filters/engine/filter_engine.h"
#include "kro311/filters/filter.h"
#include "kro311/filters/filter_kinds.h"

namespace kro::entry {
namespace {

// Runs one filter operation on the locked filter; the filter is unlocked on every way out. A
// negative answer keeps the code the kind raised; a kind that refused without one answers
// `refusal` (prepare: the kind does not serve that image; apply and describe: the block or the
// record does not fit what the filter was prepared for).
template <class Operation>
int32_t RunLocked(kroobject* filter, Operation&& operation,
                  int32_t refusal = kKroErrorBadArgument) {
    return RunEntryOn(filter, [&](LibraryContext* context) {
        if (filter->typeId != kFilterTypeId || filter->data == nullptr)
            RaiseError(kKroErrorWrongClass, context, Refusal::kHandleNotTheClass);
        LockObject(filter);
        int32_t result = 0;
        RunWithCleanup(
            context, [&] { result = operation(); }, [&] { UnlockObject(filter); });
        UnlockObject(filter);
        if (result < 0) {
            const int32_t code = ContextErrorCode(context);
            RaiseError(code != 0 ? code : refusal, context);
        }
    });
}

} // namespace

int32_t LoadFilter(kroobject* library, const char* name, kroobject* filter) {
    if (filter != nullptr) *filter = kroobject{};
    return RunEntryOn(library, [&](LibraryContext* context) {
        if (filter == nullptr || name == nullptr)
            RaiseError(kKroErrorBadArgument, context, Refusal::kNoOutHandle);
        AttributeArguments keys;
        keys.Word(kKroKeyObjectName).Text(name);
        keys.Word(kKroKeyObjectKind).Int(kKroKindFilters);
        keys.Word(kKroKeyFileForm).Int(kKroFormBinary);
        AttributeList list = keys.List();
        LoadObjectInto(library, filter, &list);
        if (filter->typeId != kFilterTypeId) {
            ReleaseObject(filter, context);
            RaiseError(kKroErrorWrongClass, context, Refusal::kHandleNotTheClass);
        }
    });
}

int32_t PrepareFilter(kroobject* filter, ImageBufferDescriptor* image) {
    return RunLocked(
        filter,
        [&] {
            // The window is sized from the record: its lines must hold its rows. The data may
            // come later, with the first block.
            if (image == nullptr)
                RaiseError(kKroErrorBadArgument, filter->context, Refusal::kNoImageRecord);
            CheckImageLayout(*image, filter->context);
            return kro::PrepareFilter(filter, image);
        },
        kKroErrorLayoutUnsupported);
}

int32_t ReleaseFilter(kroobject* filter) {
    return RunLocked(filter, [&] {
        kro::ReleaseFilter(filter);
        return 0;
    });
}

namespace {

// The bits of a region's row, so that a bilevel output described as bytes of 8-bit samples
// compares with its mapped one-bit pixels.
int64_t RowBits(const ImageBufferDescriptor& image) {
    const int32_t bits = image.channel[0].bits;
    const int64_t pixelBits = bits == 1 ? 1 : int64_t{image.channelCount} * 8 * SampleBytes(bits);
    return int64_t{image.regionWidth} * pixelBits;
}

// The output a filter writes: rows as wide and deep, and as many channels, as its geometry maps
// the input to (the input's, for a kind that keeps sizes), and at most as many of them as the
// mapped block holds or the whole mapped image has, whichever is fewer. The destination's region
// holds all of that, checked here once for every kind and chain: the kinds write row after row
// by the destination's line stride and do not each bound their rows by its height.
void CheckFilterImages(kroobject* filter, const ImageBufferDescriptor* input,
                       const ImageBufferDescriptor* output) {
    LibraryContext* context = filter->context;
    if (input == nullptr || output == nullptr)
        RaiseError(kKroErrorBadArgument, context, Refusal::kNoImageRecord);
    ImageBufferDescriptor from = *input;
    ImageBufferDescriptor mapped = *input;
    FilterBufferPair pair{&from, &mapped, 0, 0};
    if (MapFilterGeometry(filter, &pair, kMapForward) != 0)
        RaiseError(ContextErrorCode(context) != 0 ? ContextErrorCode(context)
                                                  : kKroErrorBadArgument,
                   context);
    // Windows and geometry read neighbouring pixels and rows: the output shares no byte with
    // the input. It is of the depth the kind writes.
    ImagePairRule rule{kAnyChannels, mapped.channelCount, DestinationSize::Given,
                       mapped.regionWidth, mapped.channel[0].bits};
    rule.shared = SharedBytes::Refused;
    rule.empty = EmptyRegion::NoRows; // blocks of no rows: the input ended, or nothing yet
    CheckImagePair(*input, *output, rule, context);
    const int32_t rows = std::min(mapped.regionHeight, mapped.fullHeight);
    if (RowBits(*output) < RowBits(mapped) || output->regionHeight < rows)
        RaiseError(kKroErrorBadArgument, context, Refusal::kFilterDestinationSmaller);
}

// The block in bands of rows, each through the kind as a block of its own (the kinds stream
// any block size to the same image), the output of each band after the rows the bands before
// put out: progress and a cancel poll once a band, so that a cancel stops a large block part
// way. The output record is the one the kind wrote for the first band that put out rows (the
// bands before it had the caller's record), with the rows of all bands; after a cancel it says
// what the bands applied put out, and the filter stands where those bands as blocks leave it.
int32_t ApplyFilterInBands(kroobject* filter, ImageBufferDescriptor* input,
                           ImageBufferDescriptor* output) {
    LibraryContext* context = filter->context;
    const ImageBufferDescriptor given = *output;
    ImageBufferDescriptor answer = given;
    const int32_t capacity = given.regionHeight;
    int32_t produced = 0;
    auto answerOutput = [&] {
        *output = answer;
        output->regionHeight = produced;
    };
    RunWithCleanup(
        context,
        [&] {
            RunInCancelBands(input->regionHeight, input->regionWidth, context,
                             [&](int64_t first, int64_t count) {
                                 ImageBufferDescriptor from = RowBandOf(*input, first, count);
                                 ImageBufferDescriptor to =
                                     RowBandOf(given, produced, capacity - produced);
                                 if (kro::ApplyFilter(filter, &from, &to) < 0) {
                                     const int32_t code = ContextErrorCode(context);
                                     RaiseError(code != 0 ? code : kKroErrorBadArgument, context);
                                 }
                                 if (produced == 0) answer = to;
                                 produced += std::clamp(to.regionHeight, 0, capacity - produced);
                             });
        },
        answerOutput);
    answerOutput();
    return 0;
}

} // namespace

int32_t ApplyFilter(kroobject* filter, ImageBufferDescriptor* input,
                    ImageBufferDescriptor* output) {
    return RunLocked(filter, [&] {
        CheckFilterImages(filter, input, output);
        return ApplyFilterInBands(filter, input, output);
    });
}

int32_t DescribeFilterOutput(kroobject* filter, FilterBufferPair* pair, int32_t direction) {
    return RunLocked(filter, [&] { return MapFilterGeometry(filter, pair, direction); });
}

} // namespace kro::entry
