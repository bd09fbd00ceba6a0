// The parameter fields of every filter kind: which keys each kind stores, in file order, the
// objects it owns, and the checks its creation makes.
#include <algorithm>
#include <cmath>

#include "kro311/core/runtime/error_frame.h"
#include "kro311/filters/filter.h"

namespace kro {

namespace {

using F = FilterFieldForm;

// Each field is reached by its byte offset inside FilterParameters, so the member may also be one
// array element, such as usmValues[2]. The form and count tell how to read the bytes at that
// offset, so both must change together with the member's type or array length.
#define KRO_FIELD(name, key, fileKey, form, count, member)                                         \
    constexpr FilterField name{key, fileKey, form, count,                                          \
                               int32_t(offsetof(FilterParameters, member))};

// The lookup key and the file key are usually the same; usmTones, the two usm rows and crop give a
// separate file key. Two fields may share one member, as kSampleResolutions with
// kRotateResolutions and kEdgeWidth with kSmoothWidth do, because no kind lists both of a pair.
KRO_FIELD(kWidth, kFilterWidthKey, kFilterWidthKey, F::Int, 1, width)
KRO_FIELD(kHeight, kFilterHeightKey, kFilterHeightKey, F::Int, 1, height)
KRO_FIELD(kAverageWidth, kFilterAverageWidthKey, kFilterAverageWidthKey, F::Int, 1, averageWidth)
KRO_FIELD(kAverageHeight, kFilterAverageHeightKey, kFilterAverageHeightKey, F::Int, 1,
          averageHeight)
KRO_FIELD(kSigma, kFilterSigmaKey, kFilterSigmaKey, F::Floats, 3, sigma)
KRO_FIELD(kStrength, kFilterStrengthKey, kFilterStrengthKey, F::Float, 1, strength)
KRO_FIELD(kSampleType, kFilterSampleTypeKey, kFilterSampleTypeKey, F::Int, 1, sampleType)
KRO_FIELD(kSampleResolutions, kFilterSampleResolutionsKey, kFilterSampleResolutionsKey, F::Floats,
          4, resolutions)
KRO_FIELD(kRotateResolutions, kFilterRotateResolutionsKey, kFilterRotateResolutionsKey, F::Floats,
          4, resolutions)
KRO_FIELD(kUsmComponent, kFilterUsmComponentKey, kFilterUsmComponentKey, F::Int, 1, usmComponent)
KRO_FIELD(kAdaptCutOff, kFilterAdaptCutOffKey, kFilterAdaptCutOffKey, F::Floats, 2, adaptCutOff)
KRO_FIELD(kChainCount, kFilterChainCountKey, kFilterChainCountKey, F::Int, 1, chainCount)
KRO_FIELD(kUsmThreshold, kFilterUsmThresholdKey, kFilterUsmThresholdKey, F::Floats, 2, usmThreshold)
KRO_FIELD(kQuantType, kFilterQuantTypeKey, kFilterQuantTypeKey, F::Int, 1, quantType)
KRO_FIELD(kQuantThreshold, kFilterQuantThresholdKey, kFilterQuantThresholdKey, F::Float, 1,
          quantThreshold)
KRO_FIELD(kQuantWeights, kFilterQuantWeightsKey, kFilterQuantWeightsKey, F::Floats, 3, quantWeights)
KRO_FIELD(kQuantParameter, kFilterQuantParameterKey, kFilterQuantParameterKey, F::Float, 1,
          quantParameter)
KRO_FIELD(kQuantSubtype, kFilterQuantSubtypeKey, kFilterQuantSubtypeKey, F::Int, 1, quantSubtype)
KRO_FIELD(kRotateType, kFilterRotateTypeKey, kFilterRotateTypeKey, F::Int, 1, rotateType)
KRO_FIELD(kRotateSource, kFilterRotateSourceKey, kFilterRotateSourceKey, F::Floats, 4, rotateSource)
KRO_FIELD(kRotateAngle, kFilterRotateAngleKey, kFilterRotateAngleKey, F::Float, 1, rotateAngle)
KRO_FIELD(kUsmValue1, 0xf1b0a1, 0xf1b0a1, F::Int, 1, usmValues[0])
KRO_FIELD(kUsmValue2, 0xf1c0a1, 0xf1c0a1, F::Int, 1, usmValues[1])
KRO_FIELD(kUsmValue3, 0xf1d0a1, 0xf1d0a1, F::Int, 1, usmValues[2])
KRO_FIELD(kUsmValue4, 0xf1e0a1, 0xf1e0a1, F::Int, 1, usmValues[3])
KRO_FIELD(kUsmValue5, kFilterUsmValue5Key, kFilterUsmValue5Key, F::Int, 1, usmValue5)
KRO_FIELD(kUsmTones, kFilterUsmTonesKey, 0xf1f0f1, F::Floats, 5, usmTones)
KRO_FIELD(kUsmRowA, kFilterUsmRowAKey, 0xf290f1, F::Floats, 8, usmRowA)
KRO_FIELD(kUsmRowB, kFilterUsmRowBKey, 0xf280f1, F::Floats, 8, usmRowB)
KRO_FIELD(kPlanes, kFilterPlanesKey, kFilterPlanesKey, F::Int, 1, planes)
KRO_FIELD(kOrientation1, 0xf220a1, 0xf220a1, F::Int, 1, orientation[0])
KRO_FIELD(kOrientation2, 0xf230a1, 0xf230a1, F::Int, 1, orientation[1])
KRO_FIELD(kOrientation3, 0xf240a1, 0xf240a1, F::Int, 1, orientation[2])
KRO_FIELD(kOrientation4, 0xf250a1, 0xf250a1, F::Int, 1, orientation[3])
KRO_FIELD(kOrientation5, 0xf260a1, 0xf260a1, F::Int, 1, orientation[4])
KRO_FIELD(kQuantByte, kFilterQuantByteKey, kFilterQuantByteKey, F::Int, 1, quantByte)
// The list's count travels in files under a word key of the list's attribute.
KRO_FIELD(kQuantListCount, 0, 0xf2a0a1, F::Int, 1, quantListCount)
KRO_FIELD(kQuantListA, kFilterQuantListAKey, kFilterQuantListAKey, F::ListA, 0, quantListA)
KRO_FIELD(kQuantListB, kFilterQuantListBKey, kFilterQuantListBKey, F::ListB, 0, quantListB)
KRO_FIELD(kCfaValue1, 0xf2c071, 0xf2c071, F::Short, 1, cfaValues[0])
KRO_FIELD(kCfaValue2, 0xf2d071, 0xf2d071, F::Short, 1, cfaValues[1])
KRO_FIELD(kCfaValue3, 0xf2e071, 0xf2e071, F::Short, 1, cfaValues[2])
KRO_FIELD(kCfaFloats3, kFilterCfaFloats3Key, kFilterCfaFloats3Key, F::Floats, 3, cfaFloats3)
KRO_FIELD(kCfaFloats2, kFilterCfaFloats2Key, kFilterCfaFloats2Key, F::Floats, 2, cfaFloats2)
KRO_FIELD(kEdgeWidth, kFilterEdgeWidthKey, kFilterEdgeWidthKey, F::Code, 1, edgeWidth)
KRO_FIELD(kSmoothWidth, kFilterSmoothWidthKey, kFilterSmoothWidthKey, F::Code, 1, edgeWidth)
KRO_FIELD(kEdgeValue1, 0xf330b1, 0xf330b1, F::Code, 1, edgeValues[0])
KRO_FIELD(kEdgeValue2, 0xf340b1, 0xf340b1, F::Code, 1, edgeValues[1])
KRO_FIELD(kEdgeValue3, 0xf350b1, 0xf350b1, F::Code, 1, edgeValues[2])
KRO_FIELD(kEdgeValue4, 0xf360b1, 0xf360b1, F::Code, 1, edgeValues[3])
KRO_FIELD(kQuantWords, kFilterQuantWordsKey, kFilterQuantWordsKey, F::Words, 3, quantWords)
KRO_FIELD(kQuantValue, kFilterQuantValueKey, kFilterQuantValueKey, F::Int, 1, quantValue)
KRO_FIELD(kQuantWindow, kFilterQuantWindowKey, kFilterQuantWindowKey, F::Int, 1, quantWindow)
KRO_FIELD(kCrop, kFilterCropKey, 0xf3d0b1, F::Words, 4, crop)
#undef KRO_FIELD

constexpr const FilterField* kNoFields[] = {nullptr};
constexpr const FilterField* kBoxFields[] = {&kWidth, &kHeight};
// Shared by kinds 3, 9 and 11, the same three that take a curve, so a field added here reaches all
// of them.
constexpr const FilterField* kUsmFields[] = {&kWidth, &kHeight, &kUsmComponent, &kUsmThreshold};
constexpr const FilterField* kAverageFields[] = {
    &kWidth, &kHeight, &kSigma, &kStrength, &kAverageWidth, &kAverageHeight, &kAdaptCutOff};
constexpr const FilterField* kResampleFields[] = {&kSampleType, &kSampleResolutions,
                                                  &kQuantThreshold};
// Only the count is a parameter. The members are nested filters, and a chain read from a file is
// refused unless their number equals this count after capping.
constexpr const FilterField* kChainFields[] = {&kChainCount};
// Every quantiser type's fields; those of other types stay at their defaults.
constexpr const FilterField* kQuantFields[] = {&kQuantType,      &kQuantThreshold, &kQuantWeights,
                                               &kQuantParameter, &kQuantSubtype,   &kQuantByte,
                                               &kQuantListCount, &kQuantListA,     &kQuantListB,
                                               &kQuantWords,     &kQuantValue,     &kQuantWindow};
constexpr const FilterField* kRotateFields[] = {&kRotateType, &kRotateResolutions, &kRotateAngle,
                                                &kRotateSource};
// Order matters here: kUsmValue4 stands after the tones, and sorting the values by number would
// change the file order. Height is not among this kind's fields.
constexpr const FilterField* kUsmDescreenFields[] = {
    &kWidth,    &kUsmComponent, &kUsmValue1, &kUsmValue2, &kUsmValue3, &kUsmValue5,
    &kUsmTones, &kUsmValue4,    &kUsmRowA,   &kUsmRowB,   &kStrength};
constexpr const FilterField* kInterleaveFields[] = {&kPlanes};
constexpr const FilterField* kOrientationFields[] = {&kOrientation1, &kOrientation2, &kOrientation3,
                                                     &kOrientation4, &kOrientation5};
constexpr const FilterField* kCfaFields[] = {&kCfaValue1, &kCfaValue2, &kCfaValue3, &kCfaFloats2,
                                             &kCfaFloats3};
constexpr const FilterField* kNoiseFields[] = {&kEdgeWidth, &kEdgeValue1, &kEdgeValue2,
                                               &kEdgeValue3, &kEdgeValue4};
// Differs from kNoiseFields only in the key of the first entry; both keys lead to the same
// edgeWidth member.
constexpr const FilterField* kSmoothFields[] = {&kSmoothWidth, &kEdgeValue1, &kEdgeValue2,
                                                &kEdgeValue3, &kEdgeValue4};
constexpr const FilterField* kCropFields[] = {&kCrop};

// Takes the count from the array's length, so kBoxFields gives 2. An array cannot be empty in C++,
// so kNoFields holds a single null, which is turned into a count of 0 here. The result points into
// the array, which therefore has to be a namespace constant.
template <size_t N> constexpr FilterKindFields Fields(const FilterField* const (&fields)[N]) {
    return {fields, fields[0] == nullptr ? 0 : int32_t(N)};
}

// The filter type is the index, so a row's position is its meaning: inserting or removing one
// shifts every kind after it. Kinds without parameters still need a row.
constexpr FilterKindFields kKindFields[kFilterKindCount + 1] = {
    Fields(kNoFields),          // 0: no kind
    Fields(kNoFields),          // 1 convolution: its kernel only
    Fields(kBoxFields),         // 2 box
    Fields(kUsmFields),         // 3 unsharp mask
    Fields(kNoFields),          // 4 refused
    Fields(kAverageFields),     // 5 adaptive average
    Fields(kResampleFields),    // 6 resample
    Fields(kChainFields),       // 7 chain
    Fields(kQuantFields),       // 8 quantise
    Fields(kUsmFields),         // 9
    Fields(kNoFields),          // 10 separable convolution
    Fields(kUsmFields),         // 11
    Fields(kRotateFields),      // 12 rotate and scale
    Fields(kBoxFields),         // 13 vertical mean
    Fields(kUsmDescreenFields), // 14
    Fields(kInterleaveFields),  // 15
    Fields(kOrientationFields), // 16
    Fields(kCfaFields),         // 17
    Fields(kNoFields),          // 18 deblock
    Fields(kNoiseFields),       // 19
    Fields(kSmoothFields),      // 20
    Fields(kCropFields),        // 21
};

// Kind 14's 0..255 floats as percentages; values outside the scale are taken at its ends.
int32_t Percent(float value) {
    // NaN has to be caught first, since clamping does not remove it and converting it to an
    // integer is undefined.
    if (std::isnan(value)) return 0;
    // Multiplies before dividing and drops the fraction: 128 gives 50.19 and so 50, 254 gives 99,
    // and only 255 or more reaches 100.
    return int32_t(std::trunc(std::clamp(double(value), 0.0, 255.0) * 100.0 / 255.0));
}

} // namespace

// An unknown type gets the empty row 0 and not an out-of-range read, so callers can loop over the
// result without testing the type first.
FilterKindFields FieldsOfFilterKind(int32_t type) {
    return IsFilterKind(type) ? kKindFields[type] : kKindFields[0];
}

// For kinds 6 and 8 the answer depends on the parameters, so sampleType and quantType must be
// filled in before the call.
bool FilterKindTakesConvolution(int32_t type, const FilterParameters& parameters) {
    switch (type) {
    case 1:
    case 9:
    case 10:
    case 11:
        return true;
    case 6:
        return parameters.sampleType == 4;
    case 8:
        return parameters.quantType == 4;
    default:
        return false;
    }
}

// For every kind but 9, a kernel that may be given must be given. The file reader uses both
// functions: it refuses a kernel that is not taken and a missing one that is required, so kind 9
// passes either way.
bool FilterKindRequiresConvolution(int32_t type, const FilterParameters& parameters) {
    // Kind 9's kernel is optional; kind 11 blurs with its kernel and cannot go without.
    return type != 9 && FilterKindTakesConvolution(type, parameters);
}

// Here taking means needing: the file reader compares this answer with the curve's presence and
// refuses both a missing and a surplus curve.
bool FilterKindTakesCurve(int32_t type) {
    return type == 3 || type == 9 || type == 11;
}

// Runs before CheckFilterParameters, which tests the values completed here. It changes the
// parameters in place, and running it again on its own result changes nothing.
void DeriveFilterParameters(int32_t type, FilterParameters* p) {
    // Kinds 19 and 20 do not store a width or height, so their fixed window is set here.
    if (type == 19) p->width = p->height = 9;
    if (type == 20) p->width = p->height = 5;
    if (type == 8 && p->quantType == 10) {
        // Zero counts as not given, so a stored 0 also becomes 33.
        if (p->quantValue == 0) p->quantValue = 33;
        // Without this default a window left at 0 would fail the 3 to 11 check.
        if (p->quantWindow == 0) p->quantWindow = 5;
    }
    // Too large a count is lowered silently, not refused. Counts that are too small are left for
    // the check to refuse.
    if (type == 7 && p->chainCount > kFilterChainLimit) p->chainCount = kFilterChainLimit;
    // The percentages are not stored under any key; they are worked out again from the floats each
    // time. The loop bounds 5 and 8 must match the counts of kUsmTones, kUsmRowA and kUsmRowB.
    if (type == 14) {
        for (int32_t i = 0; i < 5; ++i)
            p->usmTonePercent[i] = Percent(p->usmTones[i]);
        for (int32_t i = 0; i < 8; ++i) {
            p->usmRowPercent[0][i] = Percent(p->usmRowA[i]);
            p->usmRowPercent[1][i] = Percent(p->usmRowB[i]);
        }
    }
}

// Changes nothing and raises a bad argument error on the first broken rule. Kinds without a case,
// such as 6, 12 and 14, only have their type checked.
void CheckFilterParameters(int32_t type, const FilterParameters& p, LibraryContext* context) {
    auto refuse = [context] { RaiseError(kKroErrorBadArgument, context); };
    if (!IsFilterKind(type)) refuse();
    // Kind 11 shares its fields with 3 and 9 but is absent from the window test, as its blur comes
    // from the kernel and not from width and height.
    switch (type) {
    case 2:
    case 3:
    case 5:
    case 9:
    case 13:
        // A window of 1 .. 18 lines; the engine refuses windows it cannot hold.
        if (p.width < 1 || p.height < 1) refuse();
        break;
    case 7:
        // With the cap already applied, an accepted count lies between 2 and kFilterChainLimit; a
        // chain of one is refused.
        if (p.chainCount < 2) refuse();
        break;
    // For types 8 and 9 each of the three words needs at least 1 bit: 5, 6 and 5 add up to 16 and
    // pass, while 6, 6 and 5 make 17 and are refused.
    case 8:
        // Cube indices are 16-bit: at most 16 bits in all.
        if ((p.quantType == 8 || p.quantType == 9) &&
            (p.quantWords[0] < 1 || p.quantWords[1] < 1 || p.quantWords[2] < 1 ||
             p.quantWords[0] + p.quantWords[1] + p.quantWords[2] > 16))
            refuse();
        // Written as a negated comparison so that NaN is refused too; testing for <= 0 would let
        // it through.
        if (p.quantType == 3 && !(p.quantParameter > 0.0f)) refuse();
        // Leaves the odd windows 3, 5, 7, 9 and 11.
        if (p.quantType == 10 &&
            (p.quantWindow < 3 || p.quantWindow > 11 || p.quantWindow % 2 == 0))
            refuse();
        // Tested whatever the quantType, because kind 8 stores the list count for all of its
        // types.
        if (p.quantListCount < 0 || p.quantListCount > kFilterQuantListLimit) refuse();
        break;
    case 15:
        if (p.planes < 1 || p.planes > 16) refuse();
        break;
    case 17:
        // The values are signed shorts, so the lower bounds are needed as well. The middle one has
        // two settings, 0 and 1; the outer ones have four, 0 to 3.
        if (p.cfaValues[0] < 0 || p.cfaValues[0] > 3 || p.cfaValues[1] < 0 || p.cfaValues[1] > 1 ||
            p.cfaValues[2] < 0 || p.cfaValues[2] > 3)
            refuse();
        break;
    case 21:
        // -1 is accepted as the lowest first word, and -2 is refused.
        if (p.crop[0] < -1) refuse();
        break;
    default:
        break;
    }
}

} // namespace kro
