// The AutoTone class: its key table, the create, destroy, set and get slots, and registration.
// A source image given through the keys recomputes the corrections at once; a target image
// given with a source present has them applied; the other keys take effect at the next
// recomputation.
#include <cmath>
#include <cstddef>
#include <cstring>

#include "kro311/analysis/autotone/auto_tone.h"
#include "kro311/core/image/color_space.h"
#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/core/runtime/keys/attribute_table.h"
#include "kro311/core/runtime/object_handle.h"
#include "kro311/transform/luts/lut_set.h"
#include "kro311/transform/transform.h"

namespace kro {

namespace {

// Exposes the analysis and correction as a keyed object whose whole state is one AutoToneRecord.
// Create zeroes the record, fills the defaults, reads the keys and only then computes, whereas set
// calls act through the hooks as each image arrives. The record owns its sub-objects, each marked
// by a present flag or, for the selective colour transform, by a node count above 0. Those marks
// decide what the get hooks answer and what ReleaseAutoToneObjects frees, whether it is called on
// destruction, after a failed create or after a failed recomputation.
constexpr uint32_t kLutCurveKind = 2;
// The density answered for a level of 0 or less.
constexpr float kNoLevelDensity = 255.0f;

AutoToneRecord& AutoToneRecordOf(const KeyCall& call) {
    return *static_cast<AutoToneRecord*>(call.record);
}

// Create stores the image; set recomputes at once.
bool SourceImageHook(KeyCall& call) {
    AutoToneRecord& record = AutoToneRecordOf(call);
    if (call.phase == KeyPhase::Get) {
        AnswerValue(call.list, record.sourceImage);
        return true;
    }
    // Only the pointer is kept, and applying a correction later reads the source through it again,
    // so the descriptor must outlive its use here. A null pointer clears the source but leaves the
    // existing corrections in place.
    record.sourceImage = static_cast<ImageBufferDescriptor*>(call.list->TakePointer());
    // During create the computation waits for AutoToneCreateSlot, which runs it after all keys
    // have been read, so options and gamma from the same list count.
    if (call.phase == KeyPhase::Set && record.sourceImage != nullptr)
        ComputeAutoToneCorrection(call.object);
    return true;
}

// Stores the target and, on set, applies the corrections at once if there is a source. Without a
// source it is only remembered. Setting a new source later recomputes but does not rewrite a
// stored target; the target has to be set again for that.
bool TargetImageHook(KeyCall& call) {
    AutoToneRecord& record = AutoToneRecordOf(call);
    if (call.phase == KeyPhase::Get) {
        AnswerValue(call.list, record.targetImage);
        return true;
    }
    record.targetImage = static_cast<ImageBufferDescriptor*>(call.list->TakePointer());
    if (call.phase == KeyPhase::Set && record.targetImage != nullptr &&
        record.sourceImage != nullptr)
        ApplyAutoToneCorrection(call.object);
    return true;
}

// Floats travel as pointers to the value; a null pointer changes nothing. The gamma divides
// the tone curve's last step and the shadow share its darkest increment, so both must be above
// 0 (a share of 0 turns a dark-free image's curve into NaN).
bool FloatPointerHook(KeyCall& call) {
    // One hook serves gamma, shadow share and shadow gamma; the row's offsets decide which member
    // the field points to.
    auto* field = static_cast<float*>(call.field);
    if (call.phase == KeyPhase::Get) {
        AnswerValue(call.list, *field);
        return true;
    }
    const auto* value = static_cast<const float*>(call.list->TakePointer());
    if (value == nullptr) return true;
    const bool divides = call.key == kAutoToneGammaKey || call.key == kAutoToneShadowShareKey;
    // Written as "not above 0" so that NaN is refused along with zero and negative values; "<= 0"
    // would let NaN through.
    if (divides && !(*value > 0.0f)) RefuseKeyCall(call);
    *field = *value;
    return true;
}

// The handles are embedded in the record, so their addresses are never null and cannot show
// whether an object exists; the flag has to. A handle answered here is borrowed, and the next
// recomputation releases the object behind it.
kroobject* PresentOrNull(kroobject* handle, bool present) {
    return present ? handle : nullptr;
}

bool ToneLutHook(KeyCall& call) {
    AutoToneRecord& record = AutoToneRecordOf(call);
    AnswerValue(call.list, PresentOrNull(&record.toneLut.handle, record.toneLut.present != 0));
    return true;
}

// There is no separate flag for this transform: a node count above 0 means it was made. The count
// therefore must return to 0 whenever the transform is released or could not be created.
bool SelectiveColorHook(KeyCall& call) {
    AutoToneRecord& record = AutoToneRecordOf(call);
    AnswerValue(call.list, PresentOrNull(&record.selectiveColor, record.nodes.count > 0));
    return true;
}

// Answers null unless the last computation put the tone curve into an adjustment transform instead
// of the tone LUT.
bool AdjustmentHook(KeyCall& call) {
    AutoToneRecord& record = AutoToneRecordOf(call);
    AnswerValue(call.list, PresentOrNull(&record.adjustment, record.adjustmentPresent != 0));
    return true;
}

// Optical density, the negative base-10 logarithm of the level's share of the maximum. The full
// level gives 0, and 26 of 255 gives about 0.99. Levels of 0 or less are caught first, as the
// logarithm has no finite value there.
float LevelDensity(int32_t level, int32_t maxValue) {
    if (level <= 0 || maxValue <= 0) return kNoLevelDensity;
    return float(-std::log10(double(level) / double(maxValue)));
}

bool DensityHook(KeyCall& call) {
    const AutoToneRecord& record = AutoToneRecordOf(call);
    const ToneStatistics& levels = record.toneStatistics;
    // Only the two density rows lead here, so a key other than the highlight one is the shadow
    // key.
    const int32_t level =
        call.key == kAutoToneHighlightDensityKey ? levels.highlightAnswered : levels.shadowAnswered;
    AnswerValue(call.list, LevelDensity(level, record.maxValue));
    return true;
}

// The level keys have no hook and are read straight from the record by offset. The field sits in a
// nested structure, so its offset is the sum of both steps.
constexpr int32_t kShadowAnsweredAt =
    int32_t(offsetof(AutoToneRecord, toneStatistics) + offsetof(ToneStatistics, shadowAnswered));
constexpr int32_t kHighlightAnsweredAt =
    int32_t(offsetof(AutoToneRecord, toneStatistics) + offsetof(ToneStatistics, highlightAnswered));

// The object's record is its own creation record: create fills the defaults first.
// clang-format off
constexpr KeyRow kAutoToneRows[] = {
    {.key = kAutoToneSourceImageKey, .value = KeyValue::Pointer, .places = kOnCreateSetGet,
     .hook = SourceImageHook},
    {.key = kAutoToneTargetImageKey, .value = KeyValue::Pointer, .places = kOnCreateSetGet,
     .hook = TargetImageHook},
    {.key = kAutoToneToneLutKey, .value = KeyValue::Pointer, .places = kOnGet, .hook = ToneLutHook},
    {.key = kAutoToneSelectiveColorKey, .value = KeyValue::Pointer, .places = kOnGet,
     .hook = SelectiveColorHook},
    {.key = kAutoToneOptionsKey, .value = KeyValue::Int, .places = kOnCreateSetGet,
     .made = offsetof(AutoToneRecord, options), .held = offsetof(AutoToneRecord, options)},
    {.key = kAutoToneGammaKey, .value = KeyValue::Pointer, .places = kOnCreateSetGet,
     .made = offsetof(AutoToneRecord, gamma), .held = offsetof(AutoToneRecord, gamma),
     .hook = FloatPointerHook},
    {.key = kAutoToneStoredValue1Key, .value = KeyValue::Float, .places = kOnSetGet,
     .held = offsetof(AutoToneRecord, storedValue1)},
    {.key = kAutoToneStoredValue2Key, .value = KeyValue::Float, .places = kOnSetGet,
     .held = offsetof(AutoToneRecord, storedValue2)},
    {.key = kAutoToneHighlightDensityKey, .value = KeyValue::Float, .places = kOnGet,
     .hook = DensityHook},
    {.key = kAutoToneShadowDensityKey, .value = KeyValue::Float, .places = kOnGet,
     .hook = DensityHook},
    {.key = kAutoToneShadowLevelKey, .value = KeyValue::Int, .places = kOnGet,
     .held = kShadowAnsweredAt},
    {.key = kAutoToneHighlightLevelKey, .value = KeyValue::Int, .places = kOnGet,
     .held = kHighlightAnsweredAt},
    {.key = kAutoToneMaxSideKey, .value = KeyValue::Int, .places = kOnCreateSetGet,
     .made = offsetof(AutoToneRecord, maxSide), .held = offsetof(AutoToneRecord, maxSide)},
    {.key = kAutoToneAdjustmentKey, .value = KeyValue::Pointer, .places = kOnGet,
     .hook = AdjustmentHook},
    {.key = kAutoToneShadowShareKey, .value = KeyValue::Pointer, .places = kOnCreateSetGet,
     .made = offsetof(AutoToneRecord, shadowShare), .held = offsetof(AutoToneRecord, shadowShare),
     .hook = FloatPointerHook},
    {.key = kAutoToneShadowGammaKey, .value = KeyValue::Pointer, .places = kOnCreateSetGet,
     .made = offsetof(AutoToneRecord, shadowGamma), .held = offsetof(AutoToneRecord, shadowGamma),
     .hook = FloatPointerHook},
};
// clang-format on

constexpr KeyTable kAutoToneKeys{.rows = kAutoToneRows};

void SetAutoToneDefaults(AutoToneRecord& record) {
    // Zeroing clears every present flag and the node count, which lets ReleaseAutoToneObjects run
    // after a failure at any later point of creation. The defaults below must follow it, and the
    // keys must follow the defaults.
    std::memset(static_cast<void*>(&record), 0, sizeof record);
    record.gamma = kAutoToneDefaultGamma;
    record.options = kAutoToneDefaultOptions;
    record.shadowShare = kAutoToneDefaultShadowShare;
    record.shadowGamma = kAutoToneDefaultShadowGamma;
    record.maxSide = kAutoToneDefaultMaxSide;
    InitAutoToneAnalysis(record);
}

int32_t AutoToneCreateSlot(kroobject* autoTone, AttributeList* list) {
    LibraryContext* context = autoTone->context;
    // The allocation call takes no size of its own, so the size has to be in the object
    // beforehand.
    autoTone->dataSize = int32_t(sizeof(AutoToneRecord));
    AllocObjectData(autoTone, context);
    auto& record = *static_cast<AutoToneRecord*>(autoTone->lockedData);
    SetAutoToneDefaults(record);
    // The creation frame frees the block alone; the sub-objects go here.
    RunWithCleanup(
        context,
        [&] {
            CreateWithKeys(kAutoToneKeys, autoTone, &record, list);
            CreateDensityLut(autoTone, record);
            // An object without a source is complete at this point: it holds defaults and an
            // identity density set, and corrections come when a source is set.
            if (record.sourceImage == nullptr) return;
            ComputeAutoToneCorrection(autoTone);
            if (record.targetImage != nullptr) ApplyAutoToneCorrection(autoTone);
        },
        [&] { ReleaseAutoToneObjects(record, context); });
    return 0;
}

void AutoToneDestroySlot(kroobject* autoTone) {
    // The record is reached through the locked pointer if there is one, otherwise through the
    // plain data pointer. Both are null if creation failed before the block was allocated, and
    // then there is nothing to release.
    auto* record = static_cast<AutoToneRecord*>(
        autoTone->lockedData != nullptr ? autoTone->lockedData : autoTone->data);
    if (record != nullptr) ReleaseAutoToneObjects(*record, autoTone->context);
}

// Preparing needs no work for this class, so the same empty function fills the prepare and
// unprepare slots.
void AutoTonePrepareSlot(kroobject*) {}

void InitAutoToneClass(kroobject* autoTone) {
    autoTone->create = AutoToneCreateSlot;
    autoTone->destroy = AutoToneDestroySlot;
    autoTone->prepare = AutoTonePrepareSlot;
    autoTone->unprepare = AutoTonePrepareSlot;
    autoTone->set = SetWithKeysSlot<kAutoToneKeys>;
    autoTone->get = GetWithKeysSlot<kAutoToneKeys>;
}

} // namespace

// The one-channel set the stretch of the analysed copy runs through, the identity to start.
void CreateDensityLut(kroobject* autoTone, AutoToneRecord& record) {
    const uint32_t kinds[1] = {kLutCurveKind};
    const int32_t counts[1] = {2};
    AutoToneLut& lut = record.densityLut;
    LutSetAddresses addresses;
    // Creation hands back, through these addresses, where the set keeps its points and changed
    // marks. That is why the points are written only after it succeeds, and why they must not be
    // touched once the set has been released.
    addresses.stimulus = &lut.stimulus;
    addresses.response = &lut.response;
    addresses.changed = &lut.changed;
    if (CreateLutSet(autoTone, &lut.handle, color_space::kRGB, 0, kinds, counts, addresses,
                     "dmin dmax lut", "dmin dmax corr") != 0)
        RaiseError(kKroErrorNoMemory, autoTone->context);
    // Marks the set as owned by the record, so that a later failure or the destroy slot releases
    // it.
    lut.present = 1;
    lut.stimulus[0][0] = lut.response[0][0] = 0.0f;
    lut.stimulus[0][1] = lut.response[0][1] = 255.0f;
    lut.changed[0] = 1;
}

AutoToneRecord& RequireAutoTone(kroobject* autoTone) {
    // Turns a handle into its record, raising for a null handle, another type or a record that is
    // not locked. Without an object there is no context to name, so null is passed in its place.
    if (autoTone == nullptr || autoTone->typeId != kAutoToneTypeId ||
        autoTone->lockedData == nullptr)
        RaiseError(kKroErrorBadArgument, autoTone != nullptr ? autoTone->context : nullptr);
    return *static_cast<AutoToneRecord*>(autoTone->lockedData);
}

// Releases each sub-object that is present and clears its flag.
void ReleaseAutoToneObjects(AutoToneRecord& record, LibraryContext* context) {
    // Clearing each mark after its release makes a second call harmless, which matters because a
    // failed recomputation releases everything and the destroy slot comes here again later.
    for (AutoToneLut* lut : {&record.toneLut, &record.densityLut})
        if (lut->present != 0) {
            ReleaseObject(&lut->handle, context);
            lut->present = 0;
        }
    // The count stands for the transform itself. Nodes that were collected but never turned into a
    // transform must be reset to 0 by the caller first, or a handle that was never created would
    // be released.
    if (record.nodes.count > 0) {
        ReleaseObject(&record.selectiveColor, context);
        record.nodes.count = 0;
    }
    if (record.histogramPresent != 0) {
        ReleaseObject(&record.histogram, context);
        record.histogramPresent = 0;
    }
    if (record.adjustmentPresent != 0) {
        ReleaseObject(&record.adjustment, context);
        record.adjustmentPresent = 0;
    }
}

// The record holds handles and pointers into its sub-objects: a byte copy would share them.
void RegisterAutoToneClass(kroobject* library) {
    RegisterObjectClass(library, kAutoToneTypeId, InitAutoToneClass);
}

} // namespace kro
