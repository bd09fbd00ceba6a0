// The working state of a kind that keeps it outside the line window: a struct in its own memory
// block (the record's kindBlock), which begins with the handles of the kind's further blocks.
// Prepare, release and the lock hooks are the same for every such kind; the kind says how its
// state is filled and how the addresses inside it are found again after a relock.
#ifndef KRO311_FILTERS_KIND_STATE_H
#define KRO311_FILTERS_KIND_STATE_H

#include <cstdint>
#include <cstring>

#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/core/runtime/memory.h"
#include "kro311/filters/filter.h"

namespace kro {

constexpr int32_t kKindBlockLimit = 3;

// The first member of every such state: the blocks and their addresses while locked.
struct KindBlocks {
    void* handle[kKindBlockLimit];
    void* address[kKindBlockLimit];
};

template <class State> State* KindStateOf(const FilterRecord* record) {
    return static_cast<State*>(record->kindState);
}

// Allocates and locks block `i` of the state; answers its address.
void* AllocKindBlock(KindBlocks& blocks, int32_t i, size_t bytes, LibraryContext* context);
// Frees the state's blocks and the state.
void FreeKindState(FilterRecord* record, LibraryContext* context);
// The release and unlock routines of every such kind.
int32_t ReleaseKindFilter(FilterRecord* record, LibraryContext* context);
int32_t UnlockKindFilter(kroobject* filter, LibraryContext* context);

// Sets the prepared flag, makes the zeroed state and lets `fill` set it up inside an error
// frame; a raise frees what was made and clears the flag: -1.
template <class State, class Fill>
int32_t PrepareKindState(FilterRecord* record, LibraryContext* context, Fill&& fill) {
    static_assert(offsetof(State, blocks) == 0, "the state begins with its blocks");
    record->prepared = 1;
    const bool done = RunInFrame(context, [&] {
        SetContextErrorCode(context, 0);
        record->kindBlock = AllocMemory(sizeof(State), context);
        record->kindState = LockMemory(record->kindBlock, context);
        std::memset(record->kindState, 0, sizeof(State));
        fill(*KindStateOf<State>(record));
    });
    if (done) return 0;
    FreeKindState(record, context);
    record->prepared = 0;
    return -1;
}

// The lock hook: when prepared, re-locks the state and its blocks and lets `place` find the
// addresses inside them again; -1 after a raise.
template <class State, class Place>
int32_t LockKindState(kroobject* filter, LibraryContext* context, Place&& place) {
    FilterRecord* record = FilterRecordOf(filter);
    if (record->prepared == 0 || record->kindBlock == nullptr) return 0;
    const bool done = RunInFrame(context, [&] {
        record->kindState = LockMemory(record->kindBlock, context);
        State& state = *KindStateOf<State>(record);
        for (int32_t i = 0; i < kKindBlockLimit; ++i)
            if (state.blocks.handle[i] != nullptr)
                state.blocks.address[i] = LockMemory(state.blocks.handle[i], context);
        place(state);
    });
    return done ? 0 : -1;
}

// The start of an apply: the output's rows begin at `nextRow` and none are written yet.
// Answers the block's lines, 0 for a block without any (which the kinds refuse with -1).
int32_t StartBlock(const ImageBufferDescriptor& input, ImageBufferDescriptor* output,
                   int32_t nextRow);

// A resolution the geometry may divide by.
inline float UsableResolution(float resolution) {
    return resolution < 0.001f ? 1.0f : resolution;
}

// The backward geometry's common part: the input description a copy of the output's, its
// resolutions scaled from target to source (source x, source y, target x, target y); answers
// the source extent of the output's width and height.
struct SourceExtent {
    int32_t width, height;
};
SourceExtent ScaleBackToSource(const float* resolutions, const ImageBufferDescriptor& output,
                               ImageBufferDescriptor* input);

// The most a resolution pair may multiply a size by (source x, source y, target x, target y, as
// the geometry divides them): past it one output pixel moves the sampling position by less than
// the 1/16384 pixel of the kinds' fixed-point steps, so a larger factor only asks for memory.
constexpr float kFilterScaleLimit = 16384.0f;
// Raises kKroErrorBadArgument for a negative resolution, and when either axis's factor, target
// over source for the forward direction and source over target for the other, is above
// kFilterScaleLimit or not a number.
void CheckScaleFactors(const float* resolutions, bool forward, LibraryContext* context);

} // namespace kro

#endif
