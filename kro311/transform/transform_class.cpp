// The Transform class: its attribute tables and the create, destroy, prepare, unprepare, set
// and get slots.
#include <algorithm>
#include <cstring>
#include <ctime>
#include <new>

#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/core/runtime/keys/attribute_table.h"
#include "kro311/core/runtime/object_handle.h"
#include "kro311/core/runtime/text/date_text.h"
#include "kro311/core/storage/color_info_keys.h"
#include "kro311/objects/table4d/table4d.h"
#include "kro311/objects/tables/table.h"
#include "kro311/transform/evaluator.h"
#include "kro311/transform/selective/selective_color.h"
#include "kro311/transform/transform.h"

namespace kro {

namespace {

// Gives a Transform its life cycle through key tables and slots. Creation first collects the keys
// in a TransformCreation on the stack, checking the parts as they come, and only then allocates
// the data block and moves the parts into it, leaving the caller's handles empty. Later sets and
// gets work on that block, whose union must be read according to the flavour. A changed adjustment
// parameter only clears tableValid; nothing is rebuilt on the spot. Release follows the flavour as
// well and leaves the block empty as flavour 33.
constexpr uint32_t kTransformSystemCode = 0xc00081;

[[noreturn]] void Refuse(LibraryContext* context) {
    RaiseError(kKroErrorBadArgument, context);
}

// A part handed over with TransformFlavor must be a live object of the expected class.
void CheckPart(const kroobject* part, uint32_t typeId, LibraryContext* context) {
    if (part->typeId != typeId || part->data == nullptr) Refuse(context);
}

// The pointers are borrowed, so an error during creation can drop this record and leave the parts
// with the caller. The initial values are the ones a transform gets when a key is not given.
struct TransformCreation {
    int32_t flavor = kFlavorUndefined;
    bool flavorSeen = false;
    ColorInfo* info = nullptr; // the main header of the part given, once known
    kroobject* scc = nullptr;
    uint32_t stimulusSpace = 0;
    uint32_t responseSpace = 0;
    int32_t highest = -1;
    kroobject* placed[kLutChannels] = {};
    uint32_t kinds[kLutChannels] = {1, 1, 1, 1, 1};
    kroobject* table4d = nullptr;
    float saturation = 128.0f;
    float gamma = 50.0f;
    float contrast = 50.0f;
    const float* points = nullptr;
    int32_t pointCount = 0;
    uint32_t userValue = 0;
    int32_t ditherStrength = 0;
};

TransformCreation& CreationOf(const KeyCall& call) {
    return *static_cast<TransformCreation*>(call.record);
}

// Places the tables of a LUT set by the channel code in each one's header (5 for the master;
// a code outside 0..n means the table's own position). Two tables for one channel would leave
// one of them owned twice or by nobody: refused.
void PlaceLutTables(TransformCreation& c, int32_t n, kroobject* const* tables,
                    LibraryContext* context) {
    // The number is the highest channel index and not a count: 4 is the largest allowed, and it
    // reads five pointers.
    if (n < 0 || n >= kLutChannels || tables == nullptr) Refuse(context);
    c.highest = n;
    for (int32_t i = 0; i <= n; ++i) {
        kroobject* table = tables[i];
        if (table == nullptr) continue;
        CheckPart(table, kTableTypeId, context);
        const ColorInfo* info = InfoOfPart(table);
        if (info == nullptr) Refuse(context);
        const auto code = static_cast<int32_t>(info->generalCodes[0]);
        // With n = 3, code 5 goes to channel 0 and code 2 to channel 2, while code 4 is above n
        // and falls back to the position i.
        const int32_t channel = code == 5 ? 0 : (code < 0 || code > n ? i : code);
        // The same handle given twice can land on two channels when its code falls back to the
        // position, so the handle itself is searched for as well as the channel.
        for (kroobject* other : c.placed)
            if (other == table) Refuse(context);
        if (c.placed[channel] != nullptr) Refuse(context);
        c.placed[channel] = table;
        c.kinds[channel] = info->generalCodes[1];
    }
    // MainColorInfo makes the same choice on a live transform, so ColorInfo keys reach the same
    // header during creation and afterwards.
    for (int32_t ch = 0; ch < kLutChannels && c.info == nullptr; ++ch)
        if (c.placed[ch] != nullptr && c.kinds[ch] != 1) c.info = InfoOfPart(c.placed[ch]);
}

// The flavour and the words that follow it; a value outside 34..37 leaves flavour 33 and takes
// nothing more.
bool FlavorCreateHook(KeyCall& call) {
    TransformCreation& c = CreationOf(call);
    LibraryContext* context = call.object->context;
    if (c.flavorSeen) Refuse(context); // a second part would overwrite the first
    c.flavorSeen = true;
    const int32_t flavor = call.list->TakeInt();
    // How many values follow depends on the flavour: one pointer for 34 and 36, a number and a
    // pointer for 35, none for 37. Each case must take exactly its own, or the list is read out of
    // step from there on.
    switch (flavor) {
    case kFlavorSelectiveColor:
        c.scc = static_cast<kroobject*>(call.list->TakePointer());
        // A null Table is accepted and gives a transform with an empty object handle, which is why
        // the slots below test its type before using it.
        if (c.scc != nullptr) {
            CheckPart(c.scc, kTableTypeId, context);
            c.info = InfoOfPart(c.scc);
        }
        break;
    case kFlavorLut: {
        const int32_t n = call.list->TakeInt();
        PlaceLutTables(c, n, static_cast<kroobject* const*>(call.list->TakePointer()), context);
        break;
    }
    case kFlavorTable4d:
        c.table4d = static_cast<kroobject*>(call.list->TakePointer());
        if (c.table4d != nullptr) {
            CheckPart(c.table4d, kTable4dTypeId, context);
            c.info = InfoOfPart(c.table4d);
        }
        break;
    case kFlavorAdjustment:
        break;
    default:
        return true;
    }
    c.flavor = flavor;
    return true;
}

// Takes nothing from the list, because the key carries no value.
bool NoValueHook(KeyCall&) {
    return true;
}

// Float parameters travel as pointers to the value.
bool FloatCreateHook(KeyCall& call) {
    const auto* value = static_cast<const float*>(call.list->TakePointer());
    // A null pointer leaves the default of the creation record in place.
    if (value != nullptr) *static_cast<float*>(call.field) = *value;
    return true;
}

// ColorInfo keys at create go to the main header of the part given before them; one given
// before any part is stepped over with its values.
bool CreationInfoSet(void* group, uint32_t key, AttributeList* list) {
    if (!IsColorInfoKey(key)) return false;
    auto* c = static_cast<TransformCreation*>(group);
    // The skip also covers a key the header does not accept: its values have to be stepped over,
    // or they would be read as the next key.
    if (c->info == nullptr || !SetColorInfoAttribute(c->info, key, list)) SkipKeyValue(key, list);
    return true;
}

// Creation only takes values in, so there is nothing to answer.
bool CreationInfoGet(void*, uint32_t, AttributeList*) {
    return false;
}

constexpr KeyGroup kCreationInfoGroup{.set = CreationInfoSet, .get = CreationInfoGet};

// The saturation, gamma and contrast rows name their field by offset, so that one hook can serve
// all three.
constexpr KeyRow kCreateRows[] = {
    {.key = kTransformFlavorKey,
     .value = KeyValue::Word,
     .places = kOnCreate,
     .hook = FlavorCreateHook},
    {.key = kTransformPassedKey, .value = KeyValue::Word, .places = kOnCreate, .hook = NoValueHook},
    {.key = kFifthStimulusCodeKey,
     .value = KeyValue::Word,
     .places = kOnCreate,
     .made = offsetof(TransformCreation, stimulusSpace)},
    {.key = kFifthResponseCodeKey,
     .value = KeyValue::Word,
     .places = kOnCreate,
     .made = offsetof(TransformCreation, responseSpace)},
    {.key = kAdjustSaturationKey,
     .value = KeyValue::Pointer,
     .places = kOnCreate,
     .made = offsetof(TransformCreation, saturation),
     .hook = FloatCreateHook},
    {.key = kAdjustGammaKey,
     .value = KeyValue::Pointer,
     .places = kOnCreate,
     .made = offsetof(TransformCreation, gamma),
     .hook = FloatCreateHook},
    {.key = kAdjustContrastKey,
     .value = KeyValue::Pointer,
     .places = kOnCreate,
     .made = offsetof(TransformCreation, contrast),
     .hook = FloatCreateHook},
    {.key = kLutDitherStrengthKey,
     .value = KeyValue::Int,
     .places = kOnCreate,
     .made = offsetof(TransformCreation, ditherStrength)},
    {.key = kAdjustCurvePointsKey,
     .value = KeyValue::Pointer,
     .places = kOnCreate,
     .made = offsetof(TransformCreation, points)},
    {.key = kAdjustUserValueKey,
     .value = KeyValue::Word,
     .places = kOnCreate,
     .made = offsetof(TransformCreation, userValue)},
    {.key = kAdjustCurveCountKey,
     .value = KeyValue::Int,
     .places = kOnCreate,
     .made = offsetof(TransformCreation, pointCount)},
};

// The offset 0 hands the group the start of the record, which CreationInfoSet casts back to
// TransformCreation.
constexpr KeyTable kCreateKeys{.rows = kCreateRows,
                               .unknownOnCreate = UnknownKeys::Skip,
                               .group = &kCreationInfoGroup,
                               .groupMade = 0};

// Does not check the class, so it is meant for handles already known to be transforms;
// TransformDataOf does the check for others.
TransformData* LiveData(kroobject* transform) {
    return static_cast<TransformData*>(transform->data);
}

TransformData& TransformRecordOf(const KeyCall& call) {
    return *static_cast<TransformData*>(call.record);
}

// Answers the flavour and then a handle, in the order creation takes them. The handle is the
// transform's own and not a copy. A LUT set answers channel 0 only, and an adjustment answers
// null.
bool FlavorGetHook(KeyCall& call) {
    TransformData& d = TransformRecordOf(call);
    kroobject* main = nullptr;
    if (d.flavor == kFlavorSelectiveColor) main = &d.scc.object;
    if (d.flavor == kFlavorLut) main = &d.lut.channels[0];
    // Once the evaluator is built it holds the Table4d, so the table has to be asked for there.
    if (d.flavor == kFlavorTable4d && d.table4d.tablePresent != 0)
        main = d.table4d.evaluatorBuilt != 0 ? SourceOfEvaluator(&d.table4d.evaluator)
                                             : &d.table4d.table;
    AnswerValue(call.list, d.flavor);
    AnswerValue(call.list, main);
    return true;
}

uint32_t EvaluatorBits(kroobject* evaluator, uint32_t built, uint32_t key) {
    // Before the evaluator exists there is nothing to ask, and the answer is 0 bits.
    if (built == 0) return 0;
    uint32_t bits = 0;
    GetObjectAttributes(3, evaluator, key, &bits);
    return bits;
}

bool BitsGetHook(KeyCall& call) {
    TransformData& d = TransformRecordOf(call);
    // One row serves two keys, with k telling them apart. Only the LUT case needs the distinction,
    // since it keeps both depths itself; the other flavours pass the key on to their evaluator.
    const bool input = call.k == 1;
    uint32_t bits = 0;
    switch (d.flavor) {
    case kFlavorSelectiveColor:
        bits = EvaluatorBits(&d.scc.evaluator, d.scc.evaluatorBuilt, call.key);
        break;
    case kFlavorLut:
        if (d.lut.rendered != 0)
            bits =
                static_cast<uint32_t>(input ? d.lut.renderedInputBits : d.lut.renderedOutputBits);
        break;
    case kFlavorTable4d:
        bits = EvaluatorBits(&d.table4d.evaluator, d.table4d.evaluatorBuilt, call.key);
        break;
    case kFlavorAdjustment:
        bits = EvaluatorBits(&d.adjust.evaluator, d.adjust.evaluatorBuilt, call.key);
        break;
    default:
        break;
    }
    AnswerValue(call.list, bits);
    return true;
}

// AdjustSaturation, AdjustGamma and AdjustContrast: a pointer to the value on set, which
// replaces a different stored value above 0 (saturation) or at 0 or more (the others) and
// invalidates the adjustment table; get answers -1.0 for other flavours.
bool AdjustFloatHook(KeyCall& call) {
    TransformData& d = TransformRecordOf(call);
    // Only an address is formed here. For another flavour these bytes belong to a different union
    // member, so they must not be read before the flavour test.
    float* stored = call.key == kAdjustSaturationKey ? &d.adjust.saturation
                    : call.key == kAdjustGammaKey    ? &d.adjust.gamma
                                                     : &d.adjust.contrast;
    const bool adjustment = d.flavor == kFlavorAdjustment;
    if (call.phase == KeyPhase::Get) {
        AnswerValue(call.list, adjustment ? *stored : -1.0f);
        return true;
    }
    // The pointer is taken before the flavour is looked at, so that the list stays in step on
    // transforms that ignore the value.
    const auto* value = static_cast<const float*>(call.list->TakePointer());
    if (value != nullptr) RequireKeyReals(call, value, 1);
    if (!adjustment || value == nullptr) return true;
    const bool allowed = call.key == kAdjustSaturationKey ? *value > 0 : *value >= 0;
    // A value out of range is ignored without an error: gamma 0 is taken, saturation 0 is not.
    // Setting the stored value again keeps the table valid and so avoids a needless rebuild.
    if (allowed && *value != *stored) {
        *stored = *value;
        d.adjust.tableValid = 0;
    }
    return true;
}

// The answer -1 sets other flavours apart from a LUT set with strength 0; a negative strength on
// set is ignored.
bool DitherHook(KeyCall& call) {
    TransformData& d = TransformRecordOf(call);
    if (call.phase == KeyPhase::Get) {
        AnswerValue(call.list, d.flavor == kFlavorLut ? d.lut.ditherStrength : -1);
        return true;
    }
    const int32_t strength = call.list->TakeInt();
    if (d.flavor == kFlavorLut && strength >= 0) d.lut.ditherStrength = strength;
    return true;
}

// A set only notes the pointer, and TransformSetSlot copies the points after the whole list is
// read, so they must stay in place until then. A get answers the address of the stored array,
// which ends with the transform.
bool CurvePointsHook(KeyCall& call) {
    TransformData& d = TransformRecordOf(call);
    if (call.phase == KeyPhase::Get) {
        // Other flavours keep other data where the points would be.
        AnswerValue(call.list, d.flavor == kFlavorAdjustment ? d.adjust.points : nullptr);
        return true;
    }
    const auto* points = static_cast<const float*>(call.list->TakePointer());
    if (d.flavor == kFlavorAdjustment) d.adjust.pendingPoints = points;
    return true;
}

// The count waits like the points, because the two may come in either order; a count given alone
// changes nothing.
bool CurveCountHook(KeyCall& call) {
    TransformData& d = TransformRecordOf(call);
    if (call.phase == KeyPhase::Get) {
        AnswerValue(call.list, d.flavor == kFlavorAdjustment ? d.adjust.pointCount : 0);
        return true;
    }
    const int32_t count = call.list->TakeInt();
    if (d.flavor == kFlavorAdjustment) d.adjust.pendingCount = count;
    return true;
}

bool UserValueHook(KeyCall& call) {
    TransformData& d = TransformRecordOf(call);
    if (call.phase == KeyPhase::Get) {
        AnswerValue(call.list, d.flavor == kFlavorAdjustment ? d.adjust.userValue : 0u);
        return true;
    }
    // The value is read as signed, so a word above 0x7fffffff counts as negative and is ignored.
    // Unlike the float parameters, an equal value invalidates the table too.
    const int32_t value = call.list->TakeInt();
    if (d.flavor == kFlavorAdjustment && value >= 0) {
        d.adjust.userValue = static_cast<uint32_t>(value);
        d.adjust.tableValid = 0;
    }
    return true;
}

bool LiveInfoSet(void* group, uint32_t key, AttributeList* list) {
    if (!IsColorInfoKey(key)) return false;
    // The header is looked up afresh on each call, because the handle that leads to it changes
    // when an evaluator is built.
    ColorInfo* info = MainColorInfo(*static_cast<TransformData*>(group));
    if (info == nullptr || !SetColorInfoAttribute(info, key, list)) SkipKeyValue(key, list);
    return true;
}

bool LiveInfoGet(void* group, uint32_t key, AttributeList* list) {
    if (!IsColorInfoKey(key)) return false;
    ColorInfo* info = MainColorInfo(*static_cast<TransformData*>(group));
    // Without a header a get returns false and leaves the key unanswered, whereas a set steps over
    // the values and counts the key as handled.
    return info != nullptr && GetColorInfoAttribute(info, key, list);
}

constexpr KeyGroup kLiveInfoGroup{.set = LiveInfoSet, .get = LiveInfoGet};

// The flavour and the bit depths can only be read: the flavour decides which union member is live,
// so it must not change through a key.
constexpr KeyRow kLiveRows[] = {
    {.key = kTransformFlavorKey, .value = KeyValue::Word, .places = kOnGet, .hook = FlavorGetHook},
    {.key = kTransformInputBitsKey,
     .value = KeyValue::Word,
     .places = kOnGet,
     .keys = 2,
     .step = kFamilyEach,
     .hook = BitsGetHook},
    {.key = kAdjustSaturationKey,
     .value = KeyValue::Pointer,
     .places = kOnSet | kOnGet,
     .hook = AdjustFloatHook},
    {.key = kAdjustGammaKey,
     .value = KeyValue::Pointer,
     .places = kOnSet | kOnGet,
     .hook = AdjustFloatHook},
    {.key = kAdjustContrastKey,
     .value = KeyValue::Pointer,
     .places = kOnSet | kOnGet,
     .hook = AdjustFloatHook},
    {.key = kLutDitherStrengthKey,
     .value = KeyValue::Int,
     .places = kOnSet | kOnGet,
     .hook = DitherHook},
    {.key = kAdjustCurvePointsKey,
     .value = KeyValue::Pointer,
     .places = kOnSet | kOnGet,
     .hook = CurvePointsHook},
    {.key = kAdjustUserValueKey,
     .value = KeyValue::Int,
     .places = kOnSet | kOnGet,
     .hook = UserValueHook},
    {.key = kAdjustCurveCountKey,
     .value = KeyValue::Int,
     .places = kOnSet | kOnGet,
     .hook = CurveCountHook},
};

// The record handed to the hooks is the data block itself, which is what TransformRecordOf and the
// live group functions cast it to.
constexpr KeyTable kLiveKeys{.rows = kLiveRows,
                             .unknownOnSet = UnknownKeys::Skip,
                             .group = &kLiveInfoGroup,
                             .groupHeld = 0,
                             .data = [](kroobject* t) -> void* { return t->data; }};

void StoreCurve(AdjustmentPart& a, int32_t count, const float* points) {
    // The cap comes before the copy because the array holds 256 points: of 300 given, the first
    // 256 are kept. Fewer than two points, or none given, store a count of 0.
    count = std::min(count, kAdjustCurveMax);
    if (count < 2 || points == nullptr) {
        a.pointCount = 0;
        return;
    }
    std::copy(points, points + count, a.points);
    a.pointCount = count;
}

// Takes a part over: the transform holds the handle, the caller's handle is left empty so that
// releasing it does nothing.
void TakeOver(kroobject* transform, kroobject* part, kroobject* into) {
    *into = *part;
    // Between the copy and this line two handles name the same data, so nothing that can raise an
    // error may come between them.
    InitObject(transform, part, 0);
}

void FillSelectiveColor(kroobject* transform, TransformData& d, const TransformCreation& c) {
    // All nodes start as changed, so that the first preparation builds each weight table.
    std::fill(std::begin(d.scc.changed), std::end(d.scc.changed), uint8_t{1});
    InitObject(transform, &d.scc.evaluator, 0);
    if (c.scc == nullptr) return;
    if (ColorInfo* info = InfoOfPart(c.scc)) {
        std::strcpy(info->creator, "KRO");
        std::strcpy(info->generalName, "Selective Color Object");
        info->dateCode = ToDateCode(std::time(nullptr));
        // The codes replace those the Table was created with, and a space not given to the
        // transform is written as 0. That is why CreateSelectiveColorTransform passes both spaces
        // to the Table and again to the Transform.
        const uint32_t stimulus[kColorInfoCodeCount] = {kTransformSystemCode, 0, 0, 0,
                                                        c.stimulusSpace};
        const uint32_t response[kColorInfoCodeCount] = {kTransformSystemCode, 0, 0, 0,
                                                        c.responseSpace};
        std::copy(std::begin(stimulus), std::end(stimulus), info->stimulusCodes);
        std::copy(std::begin(response), std::end(response), info->responseCodes);
        // The names are derived from the codes, so they are rebuilt after the codes are in place.
        RebuildColorInfoNames(info, kStimulusNameKey);
        RebuildColorInfoNames(info, kResponseNameKey);
    }
    // The hand-over comes last, because it empties the handle through which the header was found.
    TakeOver(transform, c.scc, &d.scc.object);
}

void FillLutSet(kroobject* transform, TransformData& d, const TransformCreation& c) {
    LutSet& lut = d.lut;
    lut.highest = c.highest;
    for (int32_t ch = 0; ch < kLutChannels; ++ch) {
        lut.kinds[ch] = c.placed[ch] != nullptr ? c.kinds[ch] : 1;
        // All five channels are set up, including those above the highest index, because release
        // walks over all five.
        InitObject(transform, &lut.channels[ch], 0);
        InitObject(transform, &lut.splines[ch], 0);
        if (c.placed[ch] != nullptr) TakeOver(transform, c.placed[ch], &lut.channels[ch]);
    }
    lut.slopeStrength = -1;
    lut.ditherStrength = c.ditherStrength;
    // This has to follow the take-over, since the addresses are those of the arrays in the channel
    // tables.
    RefreshLutSetAddresses(lut);
}

int32_t TransformCreateSlot(kroobject* transform, AttributeList* list) {
    LibraryContext* context = transform->context;
    TransformCreation c;
    // An error raised while the keys are read leaves before the data block is allocated, with the
    // parts still in the caller's hands.
    CreateWithKeys(kCreateKeys, transform, &c, list);
    transform->lockCount = 0;
    transform->flags = 0;
    // The size is set before the allocation, which is given only the handle.
    transform->dataSize = kTransformDataSize;
    AllocObjectData(transform, context);
    auto* d = new (transform->data) TransformData{};
    d->flavor = c.flavor;
    // Every check is behind us: from here on the parts change hands.
    switch (c.flavor) {
    case kFlavorSelectiveColor:
        FillSelectiveColor(transform, *d, c);
        break;
    case kFlavorLut:
        FillLutSet(transform, *d, c);
        break;
    case kFlavorTable4d:
        // Both handles are initialised even without a Table4d, so later code finds empty handles
        // and not stray bytes.
        InitObject(transform, &d->table4d.table, 0);
        InitObject(transform, &d->table4d.evaluator, 0);
        if (c.table4d != nullptr) {
            d->table4d.tablePresent = 1;
            TakeOver(transform, c.table4d, &d->table4d.table);
        }
        break;
    case kFlavorAdjustment:
        d->adjust.saturation = c.saturation;
        d->adjust.gamma = c.gamma;
        d->adjust.contrast = c.contrast;
        d->adjust.userValue = c.userValue;
        // Going through StoreCurve gives creation the same limits as a later set: at most 256
        // points, and no curve for fewer than two.
        StoreCurve(d->adjust, c.pointCount, c.points);
        InitObject(transform, &d->adjust.table, 0);
        InitObject(transform, &d->adjust.evaluator, 0);
        break;
    default:
        break;
    }
    // The header pointer was fetched before the hand-over and still holds, because taking a part
    // over copies only its handle.
    if (c.info != nullptr) c.info->infoCode = static_cast<uint32_t>(c.flavor);
    return 0;
}

void TransformDestroySlot(kroobject* transform) {
    if (TransformData* d = LiveData(transform)) ReleaseTransformParts(*d, transform->context);
}

// Locks the node Table of a selective-colour transform; the other flavours lock nothing. Unprepare
// tests the same two conditions, which keeps locks and unlocks in balance.
void TransformPrepareSlot(kroobject* transform) {
    TransformData* d = LiveData(transform);
    if (d->flavor == kFlavorSelectiveColor && d->scc.object.typeId != 0) LockObject(&d->scc.object);
}

void TransformUnprepareSlot(kroobject* transform) {
    TransformData* d = LiveData(transform);
    if (d->flavor == kFlavorSelectiveColor && d->scc.object.typeId != 0)
        UnlockObject(&d->scc.object);
}

void TransformSetSlot(kroobject* transform, AttributeList* list) {
    TransformData* d = LiveData(transform);
    // For other flavours the pending fields overlap data of another union member, so they are
    // neither reset nor read.
    if (d->flavor != kFlavorAdjustment) {
        SetWithKeys(kLiveKeys, transform, list);
        return;
    }
    // Cleared before each set, so that a count or pointer left from an earlier call cannot pair
    // with a new one.
    d->adjust.pendingCount = -1;
    d->adjust.pendingPoints = nullptr;
    SetWithKeys(kLiveKeys, transform, list);
    // Both must come in the same call. A count below 2 or missing points keep the old curve, so a
    // set can replace a curve but not remove it.
    if (d->adjust.pendingCount >= 2 && d->adjust.pendingPoints != nullptr) {
        StoreCurve(d->adjust, d->adjust.pendingCount, d->adjust.pendingPoints);
        d->adjust.tableValid = 0;
    }
}

// The get slot is bound to the live key table directly, while set has its own function because a
// curve's count and points must be joined after the keys are read.
void InitTransformClass(kroobject* transform) {
    transform->create = TransformCreateSlot;
    transform->destroy = TransformDestroySlot;
    transform->prepare = TransformPrepareSlot;
    transform->unprepare = TransformUnprepareSlot;
    transform->set = TransformSetSlot;
    transform->get = GetWithKeysSlot<kLiveKeys>;
    transform->read = ReadTransformFile;
    transform->write = WriteTransformFile;
}

} // namespace

void RegisterTransformClass(kroobject* library) {
    RegisterObjectClass(library, kTransformTypeId, InitTransformClass);
}

ColorInfo* InfoOfPart(kroobject* part) {
    if (part == nullptr || part->typeId == 0 || part->data == nullptr) return nullptr;
    // The pointer stays null if the part does not answer the key, so callers see the same result
    // as for an empty handle.
    ColorInfo* info = nullptr;
    GetObjectAttributes(3, part, kKroKeyColorInfo, &info);
    return info;
}

TransformData* TransformDataOf(kroobject* transform) {
    // The class is checked first, because the data of another class must not be read as
    // TransformData.
    if (transform == nullptr || transform->typeId != kTransformTypeId) return nullptr;
    return LiveData(transform);
}

ColorInfo* MainColorInfo(TransformData& d) {
    switch (d.flavor) {
    case kFlavorSelectiveColor:
        return InfoOfPart(&d.scc.object);
    case kFlavorLut:
        // Channels of kind 1 are passed over even when they hold a table, so a set made up of them
        // alone has no main header.
        for (int32_t ch = 0; ch < kLutChannels; ++ch)
            if (d.lut.kinds[ch] != 1 && d.lut.channels[ch].typeId != 0)
                return InfoOfPart(&d.lut.channels[ch]);
        return nullptr;
    case kFlavorTable4d:
        if (d.table4d.evaluatorBuilt != 0)
            return InfoOfPart(SourceOfEvaluator(&d.table4d.evaluator));
        return d.table4d.tablePresent != 0 ? InfoOfPart(&d.table4d.table) : nullptr;
    case kFlavorAdjustment:
        if (d.adjust.evaluatorBuilt != 0) return InfoOfPart(SourceOfEvaluator(&d.adjust.evaluator));
        // Before its evaluator is built, the adjustment table can be reached only while building
        // is set.
        return d.adjust.building != 0 ? InfoOfPart(&d.adjust.table) : nullptr;
    default:
        return nullptr;
    }
}

void ReleaseTransformParts(TransformData& d, LibraryContext* context) {
    switch (d.flavor) {
    case kFlavorSelectiveColor:
        FreeSelectiveColorWork(d.scc, context);
        if (d.scc.evaluatorBuilt != 0) ReleaseObject(&d.scc.evaluator, context);
        ReleaseObject(&d.scc.object, context);
        break;
    case kFlavorLut:
        for (int32_t ch = 0; ch < kLutChannels; ++ch) {
            ReleaseObject(&d.lut.channels[ch], context);
            ReleaseObject(&d.lut.splines[ch], context);
        }
        FreeLutRendering(d.lut);
        break;
    case kFlavorTable4d:
        // The evaluator holds the table once it is built, so just one of the two is released.
        if (d.table4d.evaluatorBuilt != 0)
            ReleaseObject(&d.table4d.evaluator, context);
        else if (d.table4d.tablePresent != 0)
            ReleaseObject(&d.table4d.table, context);
        break;
    case kFlavorAdjustment:
        if (d.adjust.evaluatorBuilt != 0) ReleaseObject(&d.adjust.evaluator, context);
        ReleaseObject(&d.adjust.table, context);
        break;
    default:
        break;
    }
    // With the handles and flags cleared and no case above for flavour 33, a second call frees
    // nothing.
    d = TransformData{};
    d.flavor = kFlavorUndefined;
}

} // namespace kro
