// The PhotofinishingAnalysis class: its one key, and the create, destroy and set slots. The
// record lives in memory only: the class has no get, copy, clear, read, write or evaluate slot.
#include <cstring>

#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/core/runtime/errors/refusal.h"
#include "kro311/core/runtime/keys/attribute_table.h"
#include "kro311/core/runtime/object_handle.h"
#include "kro311/photofinishing/film/photofinishing_state.h"
#include "kro311/photofinishing/photofinishing_analysis.h"

namespace kro {

namespace {

// Values 0-3 belong to channel 1, 4-7 to channel 2, 8-11 to channel 3.
bool ReferenceDensitiesHook(KeyCall& call) {
    const auto* values = static_cast<const int32_t*>(call.list->TakePointer());
    if (values == nullptr) return true;
    auto& state = *static_cast<PhotofinishingState*>(call.record);
    std::memcpy(state.refPointCh1, values, sizeof state.refPointCh1);
    std::memcpy(state.refPointCh2, values + kReferencePoints, sizeof state.refPointCh2);
    std::memcpy(state.refPointCh3, values + 2 * kReferencePoints, sizeof state.refPointCh3);
    return true;
}

// Create and set take the record itself; keys of other classes are stepped over.
constexpr KeyRow kPhotofinishingRows[] = {
    {.key = kReferenceDensitiesKey,
     .value = KeyValue::Pointer,
     .places = kOnCreate | kOnSet,
     .hook = ReferenceDensitiesHook},
};

void* StateOfHandle(kroobject* analysis) {
    return analysis->data;
}

constexpr KeyTable kPhotofinishingKeys{.rows = kPhotofinishingRows, .data = StateOfHandle};

int32_t PhotofinishingCreateSlot(kroobject* analysis, AttributeList* list) {
    analysis->dataSize = sizeof(PhotofinishingState);
    analysis->flags = 0;
    AllocObjectData(analysis, analysis->context);
    // Cleared first: fields a run does not reach (the results of pictures it did not compute)
    // read 0 rather than whatever the block held.
    auto* state = static_cast<PhotofinishingState*>(analysis->data);
    std::memset(static_cast<void*>(state), 0, sizeof *state);
    InitPhotofinishingDefaults(*state);
    state->context = analysis->context;
    CreateWithKeys(kPhotofinishingKeys, analysis, state, list);
    return 0;
}

void PhotofinishingDestroySlot(kroobject*) {}

} // namespace

void InitPhotofinishingAnalysisClass(kroobject* analysis) {
    analysis->create = PhotofinishingCreateSlot;
    analysis->destroy = PhotofinishingDestroySlot;
    analysis->set = SetWithKeysSlot<kPhotofinishingKeys>;
    analysis->prepare = nullptr;
    analysis->unprepare = nullptr;
    analysis->get = nullptr;
    analysis->read = nullptr;
    analysis->write = nullptr;
}

void RegisterPhotofinishingAnalysisClass(kroobject* library) {
    RegisterObjectClass(library, kPhotofinishingAnalysisTypeId, InitPhotofinishingAnalysisClass);
}

PhotofinishingState& PhotofinishingStateOf(kroobject* analysis, LibraryContext* context) {
    if (analysis == nullptr || analysis->typeId != kPhotofinishingAnalysisTypeId ||
        analysis->data == nullptr)
        RaiseError(kKroErrorBadArgument, context, Refusal::kHandleNotTheClass);
    return *static_cast<PhotofinishingState*>(analysis->data);
}

} // namespace kro
