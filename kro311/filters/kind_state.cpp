// The working state of a kind that keeps it outside the line window: a struct in its own memory
// block (the record's kindBlock), which begins with the handles of the kind's further blocks.
#include "kro311/filters/kind_state.h"

#include <algorithm>

#include "kro311/filters/filter_numbers.h"

namespace kro {

void* AllocKindBlock(KindBlocks& blocks, int32_t i, size_t bytes, LibraryContext* context) {
    blocks.handle[i] = AllocMemory(bytes, context);
    blocks.address[i] = LockMemory(blocks.handle[i], context);
    return blocks.address[i];
}

void FreeKindState(FilterRecord* record, LibraryContext* context) {
    if (auto* blocks = static_cast<KindBlocks*>(record->kindState); blocks != nullptr)
        for (void*& block : blocks->handle)
            FreeRecordBlock(block, context);
    FreeRecordBlock(record->kindBlock, context);
    record->kindState = nullptr;
}

int32_t ReleaseKindFilter(FilterRecord* record, LibraryContext* context) {
    FreeKindState(record, context);
    return 0;
}

int32_t UnlockKindFilter(kroobject* filter, LibraryContext* context) {
    FilterRecord* record = FilterRecordOf(filter);
    if (record->prepared == 0 || record->kindBlock == nullptr) return 0;
    for (void* block : static_cast<KindBlocks*>(record->kindState)->handle)
        if (block != nullptr) UnlockMemory(block, context);
    UnlockMemory(record->kindBlock, context);
    return 0;
}

SourceExtent ScaleBackToSource(const float* resolutions, const ImageBufferDescriptor& output,
                               ImageBufferDescriptor* input) {
    *input = output;
    const float tx = UsableResolution(resolutions[2]), ty = UsableResolution(resolutions[3]);
    const float fx = resolutions[0] / tx, fy = resolutions[1] / ty;
    input->xResolution = output.xResolution * fx;
    input->yResolution = output.yResolution * fy;
    return {TruncInt(float(output.fullWidth - 1) * fx + 1.0f),
            TruncInt(float(output.fullHeight - 1) * fy + 1.0f)};
}

void CheckScaleFactors(const float* resolutions, bool forward, LibraryContext* context) {
    for (int32_t axis = 0; axis < 2; ++axis) {
        const float source = resolutions[axis], target = resolutions[axis + 2];
        // A negative resolution (a stored filter the creators would refuse) maps to a negative
        // size; 0 stands for 1 dpi, as stored filters have always had it.
        if (!(source >= 0.0f) || !(target >= 0.0f)) RaiseError(kKroErrorBadArgument, context);
        const float factor =
            forward ? target / UsableResolution(source) : source / UsableResolution(target);
        if (!(factor <= kFilterScaleLimit)) RaiseError(kKroErrorBadArgument, context);
    }
}

int32_t StartBlock(const ImageBufferDescriptor& input, ImageBufferDescriptor* output,
                   int32_t nextRow) {
    output->regionY = nextRow;
    output->regionHeight = 0;
    return input.channel[0].data == nullptr ? 0 : std::max(input.regionHeight, 0);
}

} // namespace kro
