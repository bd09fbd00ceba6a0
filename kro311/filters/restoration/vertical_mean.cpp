// The vertical mean (FilterType 13): each line becomes the rounded mean of the five lines
// centred on it, mirrored at the top and bottom by the engine. Samples are averaged as
// samples: bytes at 8 bits, 16-bit words at 9..16.
#include <cstring>

#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/core/runtime/errors/refusal.h"
#include "kro311/core/runtime/memory.h"
#include "kro311/filters/engine/filter_engine.h"
#include "kro311/filters/engine/window_kind_hooks.h"
#include "kro311/filters/engine/window_samples.h"

namespace kro {

namespace {

int32_t* SumsOf(FilterRecord& record) {
    return static_cast<int32_t*>(record.kindState);
}

template <class T> void AddLine(FilterRecord& record, const uint8_t* line, int32_t sign) {
    const FilterLineWindow& w = record.window;
    int32_t* sums = SumsOf(record);
    const int64_t ps = w.pixelStride;
    for (int32_t x = 0; x < w.regionWidth; ++x)
        for (int32_t c = 0; c < w.channels; ++c)
            sums[x * w.channels + c] += sign * SampleAt<T>(line, x * ps + c * int64_t(sizeof(T)));
}

// The four lines around the centre that are in the window when it is first complete.
template <class T>
void StartVerticalMeanSums(FilterRecord& record, uint8_t* const* slots, uint8_t*) {
    const int32_t c = record.window.height / 2;
    std::memset(SumsOf(record), 0, sizeof(int32_t) * size_t(record.window.samples));
    for (int32_t i = c - 1; i <= c + 2; ++i)
        AddLine<T>(record, slots[i], 1);
}

template <class T> void AddVerticalMeanRow(FilterRecord& record, uint8_t* const* slots, uint8_t*) {
    AddLine<T>(record, slots[record.window.height / 2 + 2], 1);
}

template <class T>
void EmitVerticalMeanRow(FilterRecord& record, uint8_t* const* slots, uint8_t* out) {
    const FilterLineWindow& w = record.window;
    const int32_t* sums = SumsOf(record);
    const int64_t ops = w.outPixelStride;
    for (int32_t x = 0; x < w.regionWidth; ++x)
        for (int32_t c = 0; c < w.channels; ++c)
            PutSample<T>(out, x * ops + c * int64_t(sizeof(T)), (sums[x * w.channels + c] + 2) / 5);
    AddLine<T>(record, slots[w.height / 2 - 2], -1);
}

template <class T> void SetSteps(FilterLineWindow& w) {
    w.startStep = StartVerticalMeanSums<T>;
    w.slotRowStep = AddVerticalMeanRow<T>;
    w.outputStep = EmitVerticalMeanRow<T>;
}

} // namespace

int32_t PrepareVerticalMeanFilter(FilterRecord* record, const ImageBufferDescriptor*,
                                  LibraryContext* context) {
    FilterLineWindow& w = record->window;
    // The five lines must lie in the window: a shorter one would read slots it does not have.
    if (w.height < 5)
        RaiseError(kKroErrorLayoutUnsupported, context, Refusal::kFilterVerticalMeanShort);
    if (w.bits > 8)
        SetSteps<uint16_t>(w);
    else
        SetSteps<uint8_t>(w);
    const size_t bytes = sizeof(int32_t) * size_t(w.samples);
    record->kindBlock = AllocMemory(bytes, context);
    record->kindState = LockMemory(record->kindBlock, context);
    std::memset(record->kindState, 0, bytes);
    return 0;
}

void ReleaseVerticalMeanFilter(FilterRecord* record, LibraryContext* context) {
    FreeRecordBlock(record->kindBlock, context);
    record->kindState = nullptr;
}

void LockVerticalMeanFilter(FilterRecord* record, LibraryContext* context) {
    if (record->kindBlock != nullptr) record->kindState = LockMemory(record->kindBlock, context);
}

void UnlockVerticalMeanFilter(FilterRecord* record, LibraryContext* context) {
    if (record->kindBlock != nullptr) UnlockMemory(record->kindBlock, context);
    record->kindState = nullptr;
}

} // namespace kro
