#include "kro311/filters/kind_state.h"

#include <algorithm>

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

void UnlockKindState(FilterRecord* record, LibraryContext* context) {
    if (record->prepared == 0 || record->kindBlock == nullptr) return;
    for (void* block : static_cast<KindBlocks*>(record->kindState)->handle)
        if (block != nullptr) UnlockMemory(block, context);
    UnlockMemory(record->kindBlock, context);
}

int32_t StartBlock(const ImageBufferDescriptor& input, ImageBufferDescriptor* output,
                   int32_t nextRow) {
    output->regionY = nextRow;
    output->regionHeight = 0;
    return input.channel[0].data == nullptr ? 0 : std::max(input.regionHeight, 0);
}

} // namespace kro
