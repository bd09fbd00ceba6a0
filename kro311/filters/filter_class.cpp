// The Filter class: its keys (one row per key or key family: creation, set, get and the file
// records of every kind), and the create, destroy, prepare, unprepare, copy, set and get slots.
#include <cstddef>
#include <cstring>
#include <limits>
#include <memory>

#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/core/runtime/errors/refusal.h"
#include "kro311/core/runtime/keys/attribute_table.h"
#include "kro311/core/runtime/object_handle.h"
#include "kro311/core/storage/attribute_records.h"
#include "kro311/filters/convolution.h"
#include "kro311/filters/filter.h"
#include "kro311/filters/filter_kinds.h"
#include "kro311/objects/tables/table.h"

namespace kro {

namespace {

// Describes the Filter class to the object runtime: one key table states where each value is
// gathered at creation, where the finished record holds it and which kinds keep it, and the class
// slots work from that table. Creation gathers the list into a FilterCreation, reduces it to the
// kind's own parameters, checks them and the handles, and then allocates the FilterRecord and
// moves the given objects into it. From then on the record owns its convolution, curve and
// members: it locks and unlocks them with the filter, copies them with it and releases them at the
// end. Working state must go before the objects it may depend on.
struct FilterCreation {
    // Stays 0 when the list carries no type; the row lookup in FilterCreateSlot then decides
    // whether 0 is a kind.
    int32_t type = 0;
    // Starts at the creation defaults, so a key missing from the list needs no handling of its
    // own.
    FilterParameters p;
    // The three flags tell a given 0 from an absent key, which the fields cannot: width, height
    // and strength also start at 0.
    bool widthGiven = false;
    bool heightGiven = false;
    bool strengthGiven = false;
    // The caller's handle, borrowed while the checks run. TakeOver empties it once the record
    // exists.
    kroobject* convolution = nullptr;
    kroobject* curve = nullptr;
    CountedArray members;
    bool membersGiven = false;
};

// Offset of a parameter counted from the start of FilterCreation, for a row's `made`.
#define KRO_MADE(member) int32_t(offsetof(FilterCreation, p) + offsetof(FilterParameters, member))
// The same parameter counted from the start of FilterRecord, for a row's `held`. The two bases
// differ, so an offset of one sort used for the other would address an unrelated field.
#define KRO_HELD(member)                                                                           \
    int32_t(offsetof(FilterRecord, parameters) + offsetof(FilterParameters, member))

// Holds during creation only: on a set, call.record is the FilterRecord, as CfaFloatsHook and
// WholeSizeHook use it. The rows whose hooks come through here therefore do not carry kOnSet.
FilterCreation& CreationOf(KeyCall& call) {
    return *static_cast<FilterCreation*>(call.record);
}

// Keys that have no default: the kinds that need them refuse a creation without.
bool GivenHook(KeyCall& call) {
    // The ordinary store comes first, so a flag is raised only for a value that was really taken.
    if (!TakeKeyDefault(call)) return false;
    FilterCreation& creation = CreationOf(call);
    if (call.key == kFilterWidthKey) creation.widthGiven = true;
    if (call.key == kFilterHeightKey) creation.heightGiven = true;
    if (call.key == kFilterStrengthKey) creation.strengthGiven = true;
    return true;
}

// A counted float array of row.extent values: a short or missing array is refused.
bool CountedFloatsHook(KeyCall& call) {
    // The count may exceed the extent: five floats given for sigma, whose extent is 3, pass and
    // the first three are used. Two floats are refused.
    const CountedArray array = TakeCountedArray(call.list);
    const int32_t n = call.row->extent;
    if (array.elements == nullptr || array.count < n) return false;
    // Runs before the copy, so a value refused here never reaches the field.
    RequireKeyReals(call, static_cast<const float*>(array.elements), n);
    // Without a field the array is still taken from the list and checked, but nothing is stored.
    if (call.field != nullptr) std::memcpy(call.field, array.elements, sizeof(float) * size_t(n));
    return true;
}

// The integer twin of CountedFloatsHook, with the same rule for short and long arrays but no check
// of the values. A crop needs four words, the quantiser's words three.
bool CountedWordsHook(KeyCall& call) {
    const CountedArray array = TakeCountedArray(call.list);
    const int32_t n = call.row->extent;
    if (array.elements == nullptr || array.count < n) return false;
    if (call.field != nullptr) std::memcpy(call.field, array.elements, sizeof(int32_t) * size_t(n));
    return true;
}

// A pointer to row.extent floats.
bool PointerFloatsHook(KeyCall& call) {
    // No count travels with the pointer, so the caller must supply at least row.extent floats:
    // five for the tones, eight for either row. A shorter array would be read past its end.
    const void* floats = call.list->TakePointer();
    if (floats == nullptr) return false;
    RequireKeyReals(call, static_cast<const float*>(floats), call.row->extent);
    std::memcpy(call.field, floats, sizeof(float) * size_t(call.row->extent));
    return true;
}

// The quantiser's lists: at most eight words each, both of one count.
bool QuantListHook(KeyCall& call) {
    // Both list keys share quantListCount, so whichever comes second in the attribute list is
    // compared with the first. Three words for one list and four for the other refuse the
    // creation.
    const CountedArray array = TakeCountedArray(call.list);
    // This bound keeps the copy below inside the eight-word field, and the negative test keeps the
    // count from turning into a huge size_t.
    if (array.count < 0 || array.count > kFilterQuantListLimit) return false;
    if (array.count > 0 && array.elements == nullptr) return false;
    FilterParameters& p = CreationOf(call).p;
    if (p.quantListCount != 0 && p.quantListCount != array.count) return false;
    p.quantListCount = array.count;
    // memcpy needs valid pointers even for zero bytes. An empty list may come with null elements,
    // so a real array stands in as the source and nothing is copied.
    std::memcpy(call.field, array.elements == nullptr ? p.quantListA : array.elements,
                sizeof(int32_t) * size_t(array.count));
    return true;
}

// Kind 17's 16-bit values; 16384 given for the first counts as 0.
bool ShortHook(KeyCall& call) {
    // Taken as a full int so that the range test sees the value as given. 40000 is refused here;
    // narrowed first, it would have become -25536.
    int32_t value = call.list->TakeInt();
    if (call.key == kFilterCfaValue1Key && value == 16384) value = 0;
    if (value < INT16_MIN || value > INT16_MAX) return false;
    const auto stored = static_cast<int16_t>(value);
    // The family steps by 16-bit values, not by the 32-bit words the walker assumes.
    auto* field = static_cast<uint8_t*>(call.record) + call.row->made + 2 * (call.k - 1);
    // k counts from 1, so the third value lands 4 bytes after the first, in cfaValues[2]. A step
    // of 4 bytes would put it 8 bytes on, past the pad and into cfaFloats3[0].
    std::memcpy(field, &stored, sizeof stored);
    return true;
}

// Kind 17's floats may change after creation; on another kind they are refused with
// kKroErrorNotEvaluable.
bool CfaFloatsHook(KeyCall& call) {
    // The phase is tested first because only on a set is the record a FilterRecord with a
    // filterType to read. At creation a value given to another kind is not refused here;
    // KindParameters drops it later.
    if (call.phase == KeyPhase::Set &&
        static_cast<FilterRecord*>(call.record)->filterType != kKroFilterCfaInterpolation)
        RaiseError(kKroErrorNotEvaluable, call.object->context);
    return CountedFloatsHook(call);
}

bool WholeSizeHook(KeyCall& call) {
    // Taken before any decision, so that the list stands at the next key even where the value is
    // ignored.
    const int32_t value = call.list->TakeInt();
    if (call.phase == KeyPhase::Create) return true; // accepted and ignored
    auto* record = static_cast<FilterRecord*>(call.record);
    // A resample filter keeps the value itself.
    if (record->filterType == kKroFilterResample) {
        record->parameters.wholeSize = value;
        return true;
    }
    // A chain has no whole size of its own and hands the value to its resample members. Kinds
    // other than these two refuse the key.
    if (record->filterType != kKroFilterChain)
        RaiseError(kKroErrorNotEvaluable, call.object->context);
    // Every resample member gets the same value, and a chain without one accepts the key with no
    // effect. Members of other kinds are passed over, a nested chain included.
    for (int32_t i = 0; i < record->parameters.chainCount; ++i) {
        kroobject* member = &record->members[i];
        if (FilterRecordOf(member)->filterType != kKroFilterResample) continue;
        // Built anew for each member, since taking values moves through a list. The member then
        // goes through its own set slot and comes back to this hook as a plain resample filter.
        AttributeArguments arguments;
        arguments.Word(kFilterWholeSizeKey).Int(value);
        AttributeList memberList = arguments.List();
        SetObjectAttributes(member, &memberList);
    }
    return true;
}

bool QuantTableHook(KeyCall& call) {
    auto* record = static_cast<FilterRecord*>(call.record);
    // Only the quantiser answers: for other kinds kindState would be a different kind's working
    // state.
    if (record->filterType != kKroFilterQuantize)
        RaiseError(kKroErrorNotEvaluable, call.object->context);
    call.list->TakeInt(); // the count word of the pair
    // The answer is the filter's own working state, not a copy, so the filter keeps ownership.
    // Before a prepare, or after the working state is released, the caller gets null.
    AnswerValue(call.list, record->prepared != 0 ? record->kindState : nullptr);
    return true;
}

// Resolutions in pixels an inch divide one another: 0, a negative one or one past a million
// gives no size an image can have.
constexpr RealRange kResolutionRange =
    RealsBetween(double(std::numeric_limits<float>::min()), 1.0e6);

// The kinds whose files carry a key; rows are in file order, which is every kind's order. The
// window keys follow the kinds' rows; the other keys belong to the kinds named beside them.
constexpr uint32_t kWidthKinds =
    KindsWhere([](const FilterKindRow& row) { return (row.windowKeys & kWidthKey) != 0; });
// Equality, where the width test looks at one bit: a kind with both window keys is in both masks,
// a kind with the width alone only in kWidthKinds.
constexpr uint32_t kHeightKinds =
    KindsWhere([](const FilterKindRow& row) { return row.windowKeys == kWidthAndHeightKeys; });
constexpr uint32_t kUsmKinds =
    KindsOf({kKroFilterUnsharpMask, kKroFilterUnsharpMaskKernel, kKroFilterUnsharpMaskBlur});
constexpr uint32_t kDescreenKind = KindsOf({kKroFilterUsmDescreen});
constexpr uint32_t kAverageKind = KindsOf({kKroFilterAdaptiveAverage});
constexpr uint32_t kQuantKind = KindsOf({kKroFilterQuantize});
constexpr uint32_t kRotateKind = KindsOf({kKroFilterRotate});
constexpr uint32_t kCfaKind = KindsOf({kKroFilterCfaInterpolation});
constexpr uint32_t kResampleKind = KindsOf({kKroFilterResample});
// The places of an ordinary parameter: given at creation, then carried in files. It leaves out
// kOnSet, so a parameter that may change later has to add it, as the two float arrays of kind 17
// do.
constexpr uint8_t kMadeAndFiled = kOnCreate | kInFile;

// Keys whose records carry the array a pointer key points at, or a word key of the list
// attribute (the quantiser lists' count, which has no key of its own in lists).
constexpr uint32_t kUsmTonesFileKey = 0xf1f0f1;
constexpr uint32_t kUsmRowAFileKey = 0xf290f1;
constexpr uint32_t kUsmRowBFileKey = 0xf280f1;
constexpr uint32_t kQuantListCountFileKey = 0xf2a0a1;
constexpr uint32_t kCropFileKey = 0xf3d0b1;

// The order of the rows is part of the file format, which is why kind 14's value 4 stands apart
// from values 1 to 3. KindParameters also works from these rows, so a creation parameter without
// kInFile falls back to its default. Two rows may share a field: both convolution keys fill one
// handle, and the resample and rotate resolutions use one array because no filter is of both
// kinds.
constexpr KeyRow kFilterRows[] = {
    {.key = kFilterTypeKey,
     .value = KeyValue::Int,
     .places = kMadeAndFiled,
     .made = offsetof(FilterCreation, type),
     .held = offsetof(FilterRecord, filterType)},
    {.key = kFilterWidthKey,
     .value = KeyValue::Int,
     .places = kMadeAndFiled,
     .made = KRO_MADE(width),
     .held = KRO_HELD(width),
     .hook = GivenHook,
     .kinds = kWidthKinds},
    {.key = kFilterHeightKey,
     .value = KeyValue::Int,
     .places = kMadeAndFiled,
     .made = KRO_MADE(height),
     .held = KRO_HELD(height),
     .hook = GivenHook,
     .kinds = kHeightKinds},
    {.key = kFilterConvolutionKey,
     .value = KeyValue::Pointer,
     .places = kOnCreate,
     .made = offsetof(FilterCreation, convolution)},
    {.key = kConvolutionTypeId,
     .value = KeyValue::Pointer,
     .places = kOnCreate,
     .made = offsetof(FilterCreation, convolution)},
    {.key = kFilterCurveKey,
     .value = KeyValue::Pointer,
     .places = kOnCreate,
     .made = offsetof(FilterCreation, curve)},
    {.key = kFilterUsmComponentKey,
     .value = KeyValue::Int,
     .places = kMadeAndFiled,
     .made = KRO_MADE(usmComponent),
     .held = KRO_HELD(usmComponent),
     .kinds = kUsmKinds | kDescreenKind},
    {.key = kFilterUsmThresholdKey,
     .value = KeyValue::Counted,
     .places = kMadeAndFiled,
     .made = KRO_MADE(usmThreshold),
     .held = KRO_HELD(usmThreshold),
     .extent = 2,
     .hook = CountedFloatsHook,
     .kinds = kUsmKinds},
    {.key = kFilterSigmaKey,
     .value = KeyValue::Counted,
     .places = kMadeAndFiled,
     .made = KRO_MADE(sigma),
     .held = KRO_HELD(sigma),
     .extent = 3,
     .hook = CountedFloatsHook,
     .kinds = kAverageKind},
    // Kind 14's values 1 .. 3, then 5, its tones, and value 4.
    {.key = kFilterUsmValue1Key,
     .value = KeyValue::Int,
     .places = kMadeAndFiled,
     .keys = 3,
     .step = kFamilyEach,
     .made = KRO_MADE(usmValues),
     .held = KRO_HELD(usmValues),
     .kinds = kDescreenKind},
    {.key = kFilterUsmValue5Key,
     .value = KeyValue::Int,
     .places = kMadeAndFiled,
     .made = KRO_MADE(usmValue5),
     .held = KRO_HELD(usmValue5),
     .kinds = kDescreenKind},
    {.key = kFilterUsmTonesKey,
     .value = KeyValue::Pointer,
     .places = kMadeAndFiled,
     .made = KRO_MADE(usmTones),
     .held = KRO_HELD(usmTones),
     .extent = 5,
     .hook = PointerFloatsHook,
     .fileKey = kUsmTonesFileKey,
     .kinds = kDescreenKind},
    {.key = kFilterUsmValue1Key + 3 * kFamilyEach,
     .value = KeyValue::Int,
     .places = kMadeAndFiled,
     .made = KRO_MADE(usmValues[3]),
     .held = KRO_HELD(usmValues[3]),
     .kinds = kDescreenKind},
    {.key = kFilterUsmRowAKey,
     .value = KeyValue::Pointer,
     .places = kMadeAndFiled,
     .made = KRO_MADE(usmRowA),
     .held = KRO_HELD(usmRowA),
     .extent = 8,
     .hook = PointerFloatsHook,
     .fileKey = kUsmRowAFileKey,
     .kinds = kDescreenKind},
    {.key = kFilterUsmRowBKey,
     .value = KeyValue::Pointer,
     .places = kMadeAndFiled,
     .made = KRO_MADE(usmRowB),
     .held = KRO_HELD(usmRowB),
     .extent = 8,
     .hook = PointerFloatsHook,
     .fileKey = kUsmRowBFileKey,
     .kinds = kDescreenKind},
    {.key = kFilterStrengthKey,
     .value = KeyValue::Float,
     .places = kMadeAndFiled,
     .made = KRO_MADE(strength),
     .held = KRO_HELD(strength),
     .hook = GivenHook,
     .kinds = KindsWhere([](const FilterKindRow& row) { return row.strength; })},
    {.key = kFilterAverageWidthKey,
     .value = KeyValue::Int,
     .places = kMadeAndFiled,
     .keys = 2,
     .step = kFamilyEach,
     .made = KRO_MADE(averageWidth),
     .held = KRO_HELD(averageWidth),
     .kinds = kAverageKind},
    {.key = kFilterAdaptCutOffKey,
     .value = KeyValue::Counted,
     .places = kMadeAndFiled,
     .made = KRO_MADE(adaptCutOff),
     .held = KRO_HELD(adaptCutOff),
     .extent = 2,
     .hook = CountedFloatsHook,
     .kinds = kAverageKind},
    {.key = kFilterSampleTypeKey,
     .value = KeyValue::Int,
     .places = kMadeAndFiled,
     .made = KRO_MADE(sampleType),
     .held = KRO_HELD(sampleType),
     .kinds = kResampleKind},
    {.key = kFilterSampleResolutionsKey,
     .value = KeyValue::Counted,
     .places = kMadeAndFiled,
     .made = KRO_MADE(resolutions),
     .held = KRO_HELD(resolutions),
     .extent = 4,
     .reals = kResolutionRange,
     .hook = CountedFloatsHook,
     .kinds = kResampleKind},
    {.key = kFilterChainCountKey,
     .value = KeyValue::Int,
     .places = kMadeAndFiled,
     .made = KRO_MADE(chainCount),
     .held = KRO_HELD(chainCount),
     .kinds = KindsOf({kKroFilterChain})},
    {.key = kFilterChainFiltersKey,
     .value = KeyValue::Counted,
     .places = kOnCreate,
     .made = offsetof(FilterCreation, members)},
    {.key = kFilterQuantTypeKey,
     .value = KeyValue::Int,
     .places = kMadeAndFiled,
     .made = KRO_MADE(quantType),
     .held = KRO_HELD(quantType),
     .kinds = kQuantKind},
    // Resampling thresholds bilevel output with the quantiser's threshold.
    {.key = kFilterQuantThresholdKey,
     .value = KeyValue::Float,
     .places = kMadeAndFiled,
     .made = KRO_MADE(quantThreshold),
     .held = KRO_HELD(quantThreshold),
     .kinds = kResampleKind | kQuantKind},
    {.key = kFilterQuantWeightsKey,
     .value = KeyValue::Counted,
     .places = kMadeAndFiled,
     .made = KRO_MADE(quantWeights),
     .held = KRO_HELD(quantWeights),
     .extent = 3,
     .hook = CountedFloatsHook,
     .kinds = kQuantKind},
    {.key = kFilterQuantParameterKey,
     .value = KeyValue::Float,
     .places = kMadeAndFiled,
     .made = KRO_MADE(quantParameter),
     .held = KRO_HELD(quantParameter),
     .kinds = kQuantKind},
    {.key = kFilterQuantSubtypeKey,
     .value = KeyValue::Int,
     .places = kMadeAndFiled,
     .made = KRO_MADE(quantSubtype),
     .held = KRO_HELD(quantSubtype),
     .kinds = kQuantKind},
    {.key = kFilterQuantByteKey,
     .value = KeyValue::Int,
     .places = kMadeAndFiled,
     .made = KRO_MADE(quantByte),
     .held = KRO_HELD(quantByte),
     .kinds = kQuantKind},
    {.key = kQuantListCountFileKey,
     .value = KeyValue::Int,
     .places = kInFile,
     .held = KRO_HELD(quantListCount),
     .kinds = kQuantKind},
    {.key = kFilterQuantListAKey,
     .value = KeyValue::Counted,
     .places = kMadeAndFiled,
     .made = KRO_MADE(quantListA),
     .held = KRO_HELD(quantListA),
     .extent = kFilterQuantListLimit,
     .hook = QuantListHook,
     .kinds = kQuantKind,
     .countHeld = KRO_HELD(quantListCount)},
    {.key = kFilterQuantListBKey,
     .value = KeyValue::Counted,
     .places = kMadeAndFiled,
     .made = KRO_MADE(quantListB),
     .held = KRO_HELD(quantListB),
     .extent = kFilterQuantListLimit,
     .hook = QuantListHook,
     .kinds = kQuantKind,
     .countHeld = KRO_HELD(quantListCount)},
    {.key = kFilterQuantWordsKey,
     .value = KeyValue::Counted,
     .places = kMadeAndFiled,
     .made = KRO_MADE(quantWords),
     .held = KRO_HELD(quantWords),
     .extent = 3,
     .hook = CountedWordsHook,
     .kinds = kQuantKind},
    {.key = kFilterQuantValueKey,
     .value = KeyValue::Int,
     .places = kMadeAndFiled,
     .keys = 2,
     .step = kFamilyEach,
     .made = KRO_MADE(quantValue),
     .held = KRO_HELD(quantValue),
     .kinds = kQuantKind},
    {.key = kFilterRotateTypeKey,
     .value = KeyValue::Int,
     .places = kMadeAndFiled,
     .made = KRO_MADE(rotateType),
     .held = KRO_HELD(rotateType),
     .kinds = kRotateKind},
    {.key = kFilterRotateResolutionsKey,
     .value = KeyValue::Counted,
     .places = kMadeAndFiled,
     .made = KRO_MADE(resolutions),
     .held = KRO_HELD(resolutions),
     .extent = 4,
     .reals = kResolutionRange,
     .hook = CountedFloatsHook,
     .kinds = kRotateKind},
    {.key = kFilterRotateAngleKey,
     .value = KeyValue::Float,
     .places = kMadeAndFiled,
     .made = KRO_MADE(rotateAngle),
     .held = KRO_HELD(rotateAngle),
     .kinds = kRotateKind},
    {.key = kFilterRotateSourceKey,
     .value = KeyValue::Counted,
     .places = kMadeAndFiled,
     .made = KRO_MADE(rotateSource),
     .held = KRO_HELD(rotateSource),
     .extent = 4,
     .hook = CountedFloatsHook,
     .kinds = kRotateKind},
    {.key = kFilterPlanesKey,
     .value = KeyValue::Int,
     .places = kMadeAndFiled,
     .made = KRO_MADE(planes),
     .held = KRO_HELD(planes),
     .kinds = KindsOf({kKroFilterInterleave})},
    {.key = kFilterOrientation1Key,
     .value = KeyValue::Int,
     .places = kMadeAndFiled,
     .keys = 5,
     .step = kFamilyEach,
     .made = KRO_MADE(orientation),
     .held = KRO_HELD(orientation),
     .kinds = KindsOf({kKroFilterOrientation})},
    // 16-bit values: their records step by two bytes.
    {.key = kFilterCfaValue1Key,
     .value = KeyValue::Int,
     .places = kMadeAndFiled,
     .keys = 3,
     .step = kFamilyEach,
     .made = KRO_MADE(cfaValues),
     .held = KRO_HELD(cfaValues),
     .hook = ShortHook,
     .kinds = kCfaKind},
    {.key = kFilterCfaFloats2Key,
     .value = KeyValue::Counted,
     .places = kMadeAndFiled | kOnSet,
     .made = KRO_MADE(cfaFloats2),
     .held = KRO_HELD(cfaFloats2),
     .extent = 2,
     .hook = CfaFloatsHook,
     .kinds = kCfaKind},
    {.key = kFilterCfaFloats3Key,
     .value = KeyValue::Counted,
     .places = kMadeAndFiled | kOnSet,
     .made = KRO_MADE(cfaFloats3),
     .held = KRO_HELD(cfaFloats3),
     .extent = 3,
     .hook = CfaFloatsHook,
     .kinds = kCfaKind},
    // Kinds 19 and 20 keep their one parameter word in the same field.
    {.key = kFilterEdgeWidthKey,
     .value = KeyValue::Int,
     .places = kMadeAndFiled,
     .made = KRO_MADE(edgeWidth),
     .held = KRO_HELD(edgeWidth),
     .kinds = KindsOf({kKroFilterNoiseReduction})},
    {.key = kFilterSmoothWidthKey,
     .value = KeyValue::Int,
     .places = kMadeAndFiled,
     .made = KRO_MADE(edgeWidth),
     .held = KRO_HELD(edgeWidth),
     .kinds = KindsOf({kKroFilterHueSmoothing})},
    {.key = kFilterEdgeValue1Key,
     .value = KeyValue::Int,
     .places = kMadeAndFiled,
     .keys = 4,
     .step = kFamilyEach,
     .made = KRO_MADE(edgeValues),
     .held = KRO_HELD(edgeValues),
     .kinds = KindsOf({kKroFilterNoiseReduction, kKroFilterHueSmoothing})},
    {.key = kFilterQuantTableKey,
     .value = KeyValue::Counted,
     .places = kOnGet,
     .hook = QuantTableHook},
    {.key = kFilterWholeSizeKey,
     .value = KeyValue::Int,
     .places = kOnCreate | kOnSet,
     .hook = WholeSizeHook},
    {.key = kFilterCropKey,
     .value = KeyValue::Counted,
     .places = kMadeAndFiled,
     .made = KRO_MADE(crop),
     .held = KRO_HELD(crop),
     .extent = 4,
     .hook = CountedWordsHook,
     .fileKey = kCropFileKey,
     .kinds = KindsOf({kKroFilterCrop})},
};
#undef KRO_MADE
#undef KRO_HELD

// kindHeld says where a record keeps its kind, which the `kinds` masks of the rows are matched
// against. A key without a row is refused both at creation and on a set.
constexpr KeyTable kFilterKeys{.rows = kFilterRows,
                               .unknownOnCreate = UnknownKeys::Refuse,
                               .unknownOnSet = UnknownKeys::Refuse,
                               .kindHeld = offsetof(FilterRecord, filterType)};

// The type alone is not enough: a handle needs a data block too. One that TakeOver has emptied has
// neither, so handing it to a second creation is refused.
bool IsObjectOf(const kroobject* object, uint32_t typeId) {
    return object->typeId == typeId && object->data != nullptr;
}

// The handles a creation takes over: each of its class, none given twice.
void CheckOwnedHandles(const FilterCreation& c, int32_t type, const FilterParameters& p,
                       kroobject* filter) {
    // Nothing is moved in this function, so a refusal leaves the caller's handles as they were.
    LibraryContext* context = filter->context;
    // The code after each call relies on this not returning: the members' elements, for one, are
    // read right after the test for null.
    auto refuse = [context](Refusal cause) { RaiseError(kKroErrorBadArgument, context, cause); };
    const bool takesConvolution = FilterKindTakesConvolution(type, p);
    // Refuses a convolution for a kind that has no use for it, as well as a handle of another
    // class. A convolution silently left aside would stay with a caller who believes it was handed
    // over.
    if (c.convolution != nullptr &&
        (!takesConvolution || !IsObjectOf(c.convolution, kConvolutionTypeId)))
        refuse(Refusal::kFilterConvolutionNotTaken);
    // Separate from the test above because a kind may take a convolution without requiring one;
    // hasConvolution records which case it was.
    if (c.convolution == nullptr && FilterKindRequiresConvolution(type, p))
        refuse(Refusal::kFilterConvolutionMissing);
    if (c.curve != nullptr && (!FilterKindTakesCurve(type) || !IsObjectOf(c.curve, kTableTypeId)))
        refuse(Refusal::kFilterCurveNotTaken);
    if (c.curve == nullptr && FilterKindTakesCurve(type)) refuse(Refusal::kFilterCurveMissing);
    if (c.curve != nullptr && c.curve == c.convolution) refuse(Refusal::kFilterHandleTwice);
    // Outside chains no member may be given, so the rest concerns chains alone.
    if (type != kKroFilterChain) {
        if (c.membersGiven) refuse(Refusal::kFilterMembersNotTaken);
        return;
    }
    // More handles than chainCount are accepted: with a count of 3 and five handles the first
    // three are taken and the other two stay the caller's.
    if (c.members.elements == nullptr || c.members.count < p.chainCount)
        refuse(Refusal::kFilterChainShort);
    auto* const* members = static_cast<kroobject* const*>(c.members.elements);
    // Neither this loop nor the one that moves the members tests chainCount against
    // kFilterChainLimit, the size of the record's array. The count must be within it by now, which
    // is why CheckFilterParameters runs earlier.
    for (int32_t i = 0; i < p.chainCount; ++i) {
        kroobject* member = members[i];
        // The filter being created may not be its own member, since it would then own and release
        // itself.
        if (member == nullptr || member == filter || !IsObjectOf(member, kFilterTypeId))
            refuse(Refusal::kFilterMemberNotAFilter);
        // Compares each handle with those before it: for A, B, A the third meets the first at j =
        // 0. Let through, the first TakeOver would empty A and the third slot would receive a
        // blank handle.
        for (int32_t j = 0; j < i; ++j)
            if (members[j] == member) refuse(Refusal::kFilterHandleTwice);
    }
}

// Moves ownership by copying the handle and blanking the source, so that one owner is left to
// release the object. A null source leaves the slot as AllocateFilterRecord zeroed it, which is
// how an absent object is marked.
void TakeOver(kroobject* from, kroobject* into) {
    if (from == nullptr) return;
    *into = *from;
    *from = kroobject{};
}

// Keeps to one order: gather, check, allocate, move. Whatever raises an error does so before the
// first handle is moved, so after a failed creation the caller still owns every object it passed.
int32_t FilterCreateSlot(kroobject* filter, AttributeList* list) {
    LibraryContext* context = filter->context;
    FilterCreation c;
    // Mark whether the chain's members were given at all.
    CreateWithKeys(kFilterKeys, filter, &c, list);
    // Either part of the pair counts as given, so a null array with a nonzero count is still
    // refused on a kind that takes no members.
    c.membersGiven = c.members.elements != nullptr || c.members.count != 0;
    const int32_t type = c.type;
    const FilterKindRow* kind = FilterKindRowOf(type);
    // Must precede the tests below, which read the kind's row.
    if (kind == nullptr) RaiseError(kKroErrorBadArgument, context);
    // FilterWidth, FilterHeight and FilterStrength have no defaults: the kinds that use them
    // need them given.
    if (kind->window == FilterWindow::kGiven && (!c.widthGiven || !c.heightGiven))
        RaiseError(kKroErrorBadArgument, context);
    if (kind->strength && !c.strengthGiven) RaiseError(kKroErrorBadArgument, context);
    // A parameter of another kind is dropped, not refused: a sigma given to a rotate filter is
    // back at 3.0 after this call.
    FilterParameters p = KindParameters(type, c.p);
    // Follows KindParameters because no key row carries the percentages, so that call leaves them
    // at 0. A tone of 255 stands for 100 percent.
    DeriveFilterParameters(type, &p);
    CheckFilterParameters(type, p, context);
    // Uses the reduced parameters, since whether a convolution is taken or required may depend on
    // them as well as on the kind.
    CheckOwnedHandles(c, type, p, filter);

    // The convolution flag comes from the creation, as the record's own slot is still blank here.
    FilterRecord* record = AllocateFilterRecord(filter, type, p, c.convolution != nullptr);
    TakeOver(c.convolution, &record->convolution);
    TakeOver(c.curve, &record->curve);
    if (type == kKroFilterChain) {
        auto* const* members = static_cast<kroobject* const*>(c.members.elements);
        for (int32_t i = 0; i < p.chainCount; ++i)
            TakeOver(members[i], &record->members[i]);
    }
    return 0;
}

// The owned objects and working state go here; the record's block itself is not freed by this
// slot.
void FilterDestroySlot(kroobject* filter) {
    ReleaseFilterContents(FilterRecordOf(filter), filter->context);
}

// A type of 0 marks a slot that holds no object, as in a zeroed record, and there is nothing to
// lock.
void LockOwned(kroobject* object) {
    if (object->typeId != 0) LockObject(object);
}

void UnlockOwned(kroobject* object) {
    if (object->typeId != 0) UnlockObject(object);
}

// Preparing the handle means locking what it owns; it is not the preparation for an image that
// sets `prepared`. The convolution and curve are locked first, so their data can be reached by the
// time the kind's own lock runs.
void FilterPrepareSlot(kroobject* filter) {
    FilterRecord* record = FilterRecordOf(filter);
    LockOwned(&record->convolution);
    LockOwned(&record->curve);
    LockFilterKind(filter);
}

// The reverse order of FilterPrepareSlot, so the kind lets go while the convolution and curve are
// still locked.
void FilterUnprepareSlot(kroobject* filter) {
    FilterRecord* record = FilterRecordOf(filter);
    UnlockFilterKind(filter);
    UnlockOwned(&record->curve);
    UnlockOwned(&record->convolution);
}

// Parameters and owned objects, unprepared: the working state belongs to the source.
void FilterCopySlot(kroobject* source, kroobject* target) {
    // Both handles must be locked, and the target's block must already have the size of a
    // FilterRecord, because the whole record is written below.
    const FilterRecord* from = FilterRecordOf(source);
    FilterRecord* to = FilterRecordOf(target);
    // Clears `prepared`, the working state pointers and the owned slots before anything can fail.
    // The cleanup below depends on it, as it would otherwise release whatever the block held
    // before.
    std::memset(static_cast<void*>(to), 0, sizeof *to);
    to->filterType = from->filterType;
    to->parameters = from->parameters;
    to->hasConvolution = from->hasConvolution;
    LibraryContext* context = source->context;
    // If copying the third member raises, the convolution, curve and two members already made are
    // released again. `prepared` is 0 in the target, so the cleanup does not touch any working
    // state.
    RunWithCleanup(
        context,
        [&] {
            // Blank slots are skipped and stay zeroed. The cast is needed because CopyObject takes
            // a non-const source.
            auto copy = [](const kroobject& owned, kroobject* into) {
                if (owned.typeId != 0) CopyObject(const_cast<kroobject*>(&owned), into);
            };
            copy(from->convolution, &to->convolution);
            copy(from->curve, &to->curve);
            // Goes over the full array, not chainCount: unused slots are blank and cost only the
            // test, and a filter that is no chain needs no separate case.
            for (int32_t i = 0; i < kFilterChainLimit; ++i)
                copy(from->members[i], &to->members[i]);
        },
        [&] { ReleaseFilterContents(to, context); });
}

// Answers a constant instead of kFilterRecordSize, so a change to FilterRecord does not alter the
// size written to object files.
int64_t FilterStoredSize(const kroobject*) {
    return kFilterStoredDataSize;
}

} // namespace

const KeyTable& FilterKeys() {
    return kFilterKeys;
}

// Copies through two whole records because the rows' `held` offsets count from the start of a
// FilterRecord. `kept` begins at the defaults and receives just the fields filed for the kind: a
// quantiser given a threshold of 0.7 and a rotate angle of 30 keeps 0.7 and has the angle back at
// 0. The whole size and the derived percentages are not filed, so they return to their defaults
// too.
FilterParameters KindParameters(int32_t type, const FilterParameters& given) {
    // On the heap because a record is large: it holds the line window and nine intermediate
    // descriptions.
    auto from = std::make_unique<FilterRecord>();
    auto kept = std::make_unique<FilterRecord>();
    // Set in both records before the copy, as the table finds the kind through kindHeld.
    from->filterType = kept->filterType = type;
    from->parameters = given;
    CopyFileFields(kFilterKeys, from.get(), kept.get());
    return kept->parameters;
}

FilterRecord* AllocateFilterRecord(kroobject* filter, int32_t type, const FilterParameters& p,
                                   bool hasConvolution) {
    // AllocObjectData is given no size, so the handle must carry it before the call.
    filter->dataSize = kFilterRecordSize;
    AllocObjectData(filter, filter->context);
    FilterRecord* record = FilterRecordOf(filter);
    // Zeroes mean blank owned slots, null buffer pointers and an unprepared filter, the state that
    // locking, copying and releasing test for. It has to come before the fields are set, since it
    // also wipes the parameters.
    std::memset(static_cast<void*>(record), 0, sizeof *record);
    record->filterType = type;
    record->parameters = p;
    record->hasConvolution = hasConvolution ? 1 : 0;
    return record;
}

// Also serves as the cleanup of a half-made copy, so it must cope with a record in which some
// slots are still blank.
void ReleaseFilterContents(FilterRecord* record, LibraryContext* context) {
    // Goes first because releasing a prepared chain calls on its members, which must still exist.
    // The test leaves out a filter that has no working state.
    if (record->prepared != 0) ReleaseFilter(record, context);
    ReleaseObject(&record->convolution, context);
    ReleaseObject(&record->curve, context);
    // Visits all the slots whatever the chain count, so it needs no knowledge of the kind.
    for (kroobject& member : record->members)
        ReleaseObject(&member, context);
}

// Sets the operations of one handle; the record's block comes later, from creation, copying or
// reading.
void InitFilterClass(kroobject* filter) {
    filter->create = FilterCreateSlot;
    filter->destroy = FilterDestroySlot;
    filter->prepare = FilterPrepareSlot;
    filter->unprepare = FilterUnprepareSlot;
    filter->copy = FilterCopySlot;
    // Set and get have no code of their own: both are made from the key table, so a new settable
    // or readable key needs a row and, for special handling, a hook.
    filter->set = SetWithKeysSlot<kFilterKeys>;
    filter->get = GetWithKeysSlot<kFilterKeys>;
    filter->read = ReadFilterFile;
    filter->write = WriteFilterFile;
}

// Ties the type id to the slots above and to the stored size. Handles of this class depend on it
// having run for the library.
void RegisterFilterClass(kroobject* library) {
    RegisterObjectClass(library, kFilterTypeId, InitFilterClass, kClassTraitsNone, nullptr,
                        FilterStoredSize);
}

} // namespace kro
