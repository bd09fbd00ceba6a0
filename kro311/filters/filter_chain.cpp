// Filter chains: each block passes through the members in order, through intermediate
// descriptions whose line buffers the forward geometry of the prepared block sized.
#include "kro311/filters/filter_chain.h"

#include <algorithm>
#include <cstdint>

#include "kro311/core/image/image_buffer.h"
#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/core/runtime/object_handle.h"
#include "kro311/filters/engine/filter_window.h"

namespace kro {

namespace {

int32_t MemberCount(const FilterRecord* record) {
    return record->parameters.chainCount;
}

void FreeIntermediates(FilterRecord* record, LibraryContext* context) {
    for (ImageBufferDescriptor& description : record->intermediate)
        if (description.channel[0].block != nullptr) FreeLineBuffers(&description, context);
}

// Bytes of one line of the region in the channel's record: the caller's stride may be short of a
// line of the member's output.
int64_t LineBytes(const ImageBufferDescriptor& image, const ImageChannel& channel) {
    return channel.pixelStride > 0 ? int64_t{image.regionWidth} * channel.pixelStride
                                   : (int64_t{image.regionWidth} * channel.bits + 7) / 8;
}

// An intermediate block is what one member makes for the next to read. No member reads more than
// its window, at most kFilterWindowLimit lines, for each line it writes, so a block of more than
// that many times the pixels of both the chain's input block and its output block holds what no
// member needs for the output: an enlargement undone further on, which a geometry read from a file
// asks for, not the work. Pixels rather than lines and columns, so that a quarter turn and back
// passes.
constexpr int64_t kIntermediateGrowthLimit = kFilterWindowLimit;

int64_t BlockPixels(const ImageBufferDescriptor& image) {
    return int64_t{std::max(image.regionWidth, 1)} * std::max(image.regionHeight, 1);
}

// Raises kKroErrorBadArgument, before anything is allocated for it, for an intermediate block
// past the limit above or with a line of more than 2^31 - 1 bytes.
void CheckIntermediateSize(const ImageBufferDescriptor& input, const ImageBufferDescriptor& output,
                           const ImageBufferDescriptor& intermediate, LibraryContext* context) {
    const int64_t limit =
        kIntermediateGrowthLimit * std::max(BlockPixels(input), BlockPixels(output));
    if (BlockPixels(intermediate) > limit) RaiseError(kKroErrorBadArgument, context);
    for (const ImageChannel& channel : intermediate.channel)
        if (LineBytes(intermediate, channel) > INT32_MAX) RaiseError(kKroErrorBadArgument, context);
}

} // namespace

int32_t PrepareFilterChain(FilterRecord* record, const ImageBufferDescriptor* image,
                           LibraryContext* context) {
    const int32_t n = MemberCount(record);
    record->prepared = 1;
    const bool done = RunInFrame(context, [&] {
        SetContextErrorCode(context, 0);
        // The block the chain gives for the image's, which bounds what lies between members.
        ImageBufferDescriptor last{};
        FilterBufferPair whole{const_cast<ImageBufferDescriptor*>(image), &last, 0, 0};
        MapFilterChainGeometry(record, &whole, kMapForward, context);
        const ImageBufferDescriptor* input = image;
        for (int32_t i = 0; i < n; ++i) {
            kroobject* member = &record->members[i];
            if (i < n - 1) {
                ImageBufferDescriptor* output = &record->intermediate[i];
                FilterBufferPair pair{const_cast<ImageBufferDescriptor*>(input), output, 0, 0};
                if (MapFilterGeometry(member, &pair, kMapForward) < 0)
                    RaiseError(ContextErrorCode(context), context);
                CheckIntermediateSize(*image, last, *output, context);
                for (ImageChannel& channel : output->channel) {
                    channel.block = nullptr, channel.data = nullptr;
                    channel.lineStride =
                        std::max(channel.lineStride, int32_t(LineBytes(*output, channel)));
                }
                AllocLineBuffers(output, context);
                record->intermediateLines[i] = output->regionHeight;
            }
            PrepareFilterOrRaise(member, input, context);
            if (i < n - 1) input = &record->intermediate[i];
        }
        record->chainInputLines = image->regionHeight;
    });
    if (done) return 0;
    record->prepared = 0;
    FreeIntermediates(record, context);
    for (int32_t i = 0; i < n; ++i)
        ReleaseFilter(&record->members[i]);
    return -1;
}

int32_t ApplyFilterChain(FilterRecord* record, ImageBufferDescriptor* input,
                         ImageBufferDescriptor* output, LibraryContext*) {
    const int32_t n = MemberCount(record);
    // The intermediate buffers hold what the prepared block gives, no more.
    if (input->regionHeight > record->chainInputLines) return -1;
    ImageBufferDescriptor* in = input;
    for (int32_t i = 0; i < n; ++i) {
        ImageBufferDescriptor* out = i == n - 1 ? output : &record->intermediate[i];
        // A member's produced count replaced the capacity: restore it.
        if (i < n - 1) out->regionHeight = record->intermediateLines[i];
        // A member that held back all its lines leaves the next one an empty block, which
        // resampling and rotation refuse: that member then gives no lines, and the chain goes on.
        const bool empty = i > 0 && in->regionHeight <= 0;
        if (ApplyFilter(&record->members[i], in, out) < 0) {
            if (!empty) return -1;
            out->regionHeight = 0;
        }
        in = out;
    }
    return 0;
}

void MapFilterChainGeometry(FilterRecord* record, FilterBufferPair* pair, int32_t direction,
                            LibraryContext* context) {
    const int32_t n = MemberCount(record);
    ImageBufferDescriptor steps[2];
    const bool forward = direction == kMapForward;
    const ImageBufferDescriptor* from = forward ? pair->input : pair->output;
    for (int32_t k = 0; k < n; ++k) {
        const int32_t i = forward ? k : n - 1 - k;
        ImageBufferDescriptor* to = &steps[k % 2];
        FilterBufferPair step =
            forward ? FilterBufferPair{const_cast<ImageBufferDescriptor*>(from), to, 0, 0}
                    : FilterBufferPair{to, const_cast<ImageBufferDescriptor*>(from), 0, 0};
        if (MapFilterGeometry(&record->members[i], &step, direction) < 0)
            RaiseError(ContextErrorCode(context), context);
        from = to;
    }
    *(forward ? pair->output : pair->input) = *from;
}

int32_t ReleaseFilterChain(FilterRecord* record, LibraryContext* context) {
    const int32_t n = MemberCount(record);
    for (int32_t i = 0; i < n; ++i)
        ReleaseFilter(&record->members[i]);
    FreeIntermediates(record, context);
    record->prepared = 0;
    return 0;
}

int32_t LockFilterChain(kroobject* filter, LibraryContext*) {
    FilterRecord* record = FilterRecordOf(filter);
    for (int32_t i = 0; i < MemberCount(record); ++i)
        LockObject(&record->members[i]);
    return 0;
}

int32_t UnlockFilterChain(kroobject* filter, LibraryContext*) {
    FilterRecord* record = FilterRecordOf(filter);
    for (int32_t i = 0; i < MemberCount(record); ++i)
        UnlockObject(&record->members[i]);
    return 0;
}

} // namespace kro
