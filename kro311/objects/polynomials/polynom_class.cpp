// The Polynom class: its attribute table and hooks, the create slot and the registration.
#include <cstddef>
#include <cstring>

#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/core/runtime/keys/attribute_table.h"
#include "kro311/core/runtime/object_handle.h"
#include "kro311/core/storage/color_info_keys.h"
#include "kro311/objects/arrays/array_appliers.h"
#include "kro311/objects/polynomials/polynom.h"

namespace kro {

namespace {

struct PolynomCreation {
    int32_t degrees[kPolynomMaxInputs] = {};
    int32_t dimension = 1;
    int32_t termFunction = 0;
    ColorInfo info{};
    CountedArray arrays[kPolynomMaxOutputs];
};

PolynomData* PolynomRecordOf(const KeyCall& call) {
    return static_cast<PolynomData*>(call.record);
}

// Degrees and Degree1 .. Degree4: kept on create; get answers the degrees of the terms.
bool PolynomDegreesHook(KeyCall& call) {
    if (call.phase != KeyPhase::Get) return TakeKeyDefault(call);
    const PolynomData& d = *PolynomRecordOf(call);
    const int32_t first = call.values == 1 ? call.k - 1 : 0;
    for (int32_t i = 0; i < call.values; ++i)
        AnswerValue(call.list, d.termCounts[first + i] - 1);
    return true;
}

// Coefficients, Coefficients2 .. Coefficients4: arrays of outputs 1 .. k. Create keeps them;
// set copies an array given with one value per term; get answers the arrays' addresses.
bool PolynomCoefficientsHook(KeyCall& call) {
    if (call.phase == KeyPhase::Create) {
        auto* creation = static_cast<PolynomCreation*>(call.record);
        for (int32_t i = 0; i < call.values; ++i)
            creation->arrays[i] = TakeCountedArray(call.list);
        return true;
    }
    PolynomData& d = *PolynomRecordOf(call);
    for (int32_t i = 0; i < call.values; ++i) {
        if (call.phase == KeyPhase::Get) {
            call.list->TakeInt(); // the count word of the pair
            AnswerValue(call.list, i < d.dimension ? d.coefficients[i] : nullptr);
            continue;
        }
        const CountedArray array = TakeCountedArray(call.list);
        if (i < d.dimension && array.elements != nullptr && array.count == d.terms)
            std::memcpy(d.coefficients[i], array.elements, sizeof(float) * size_t(d.terms));
    }
    return true;
}

// At4: the current term from four exponents, input 1 fastest; it must name a term.
bool PolynomAtHook(KeyCall& call) {
    const PolynomData& d = *PolynomRecordOf(call);
    int64_t at[kPolynomMaxInputs];
    for (int32_t i = 0; i < kPolynomMaxInputs; ++i)
        at[i] = call.list->TakeInt();
    const int32_t* t = d.termCounts;
    for (int32_t i = 0; i < kPolynomMaxInputs; ++i)
        if (at[i] < 0 || at[i] >= t[i]) RefuseKeyCall(call);
    call.cursor->index = at[0] + t[0] * (at[1] + t[1] * (at[2] + t[2] * at[3]));
    return true;
}

// Coefficient, Coefficient2 .. Coefficient4: outputs 1 .. k at the current term, which then
// advances.
bool PolynomCoefficientHook(KeyCall& call) {
    PolynomData& d = *PolynomRecordOf(call);
    const int64_t at = call.cursor->index;
    if (at < 0 || at >= d.terms || call.values > d.dimension) RefuseKeyCall(call);
    for (int32_t i = 0; i < call.values; ++i) {
        if (call.phase == KeyPhase::Get)
            AnswerValue(call.list, d.coefficients[i][at]);
        else
            d.coefficients[i][at] = static_cast<float>(call.list->TakeDouble());
    }
    ++call.cursor->index;
    return true;
}

// FitSamples: the stimulus and response descriptors and a third word; fits the marked terms.
bool PolynomFitHook(KeyCall& call) {
    const auto* stimuli = static_cast<const ArrayDescriptor*>(call.list->TakePointer());
    const auto* responses = static_cast<const ArrayDescriptor*>(call.list->TakePointer());
    const void* third = call.list->TakePointer();
    FitPolynom(call.object, stimuli, responses, third);
    return true;
}

// clang-format off
constexpr KeyRow kPolynomRows[] = {
    {.key = kPolynomDegreesKey, .value = KeyValue::Int, .places = kOnCreateGet,
     .made = offsetof(PolynomCreation, degrees), .hook = PolynomDegreesHook},
    {.key = kPolynomDegree1Key, .value = KeyValue::Int, .places = kOnCreateGet, .keys = 4,
     .step = kFamilyEach, .made = offsetof(PolynomCreation, degrees), .hook = PolynomDegreesHook},
    {.key = kPolynomDimensionKey, .value = KeyValue::Int, .places = kOnCreateGet,
     .made = offsetof(PolynomCreation, dimension), .held = offsetof(PolynomData, dimension),
     .range = {true, 1, kPolynomMaxOutputs}},
    {.key = kPolynomTermFunctionKey, .value = KeyValue::Int, .places = kOnCreateSetGet,
     .made = offsetof(PolynomCreation, termFunction), .held = offsetof(PolynomData, termFunction)},
    {.key = kPolynomCoefficientsKey, .value = KeyValue::Counted, .places = kOnCreateSetGet,
     .hook = PolynomCoefficientsHook},
    {.key = kPolynomCoefficients2Key, .value = KeyValue::Counted, .places = kOnCreateSetGet,
     .keys = 3, .hook = PolynomCoefficientsHook},
    {.key = kPolynomAt4Key, .value = KeyValue::Int, .places = kOnSetGet, .hook = PolynomAtHook},
    {.key = kPolynomCoefficientKey, .value = KeyValue::Float, .places = kOnSetGet,
     .hook = PolynomCoefficientHook},
    {.key = kPolynomCoefficient2Key, .value = KeyValue::Float, .places = kOnSetGet, .keys = 3,
     .hook = PolynomCoefficientHook},
    {.key = kPolynomFitSamplesKey, .value = KeyValue::Pointer, .places = kOnSet,
     .hook = PolynomFitHook},
};
// clang-format on

constexpr KeyTable kPolynomKeys{.rows = kPolynomRows,
                                .group = &kColorInfoKeyGroup,
                                .groupMade = offsetof(PolynomCreation, info),
                                .groupHeld = offsetof(PolynomData, info)};

int32_t PolynomCreateSlot(kroobject* polynom, AttributeList* list) {
    LibraryContext* context = polynom->context;
    polynom->lockCount = 0;
    polynom->flags = 0;
    PolynomCreation creation;
    CreateWithKeys(kPolynomKeys, polynom, &creation, list);
    const int64_t terms = PolynomTermCount(creation.degrees);
    if (terms < 1) RaiseError(kKroErrorBadArgument, context);
    // Each array brings its own count, at most one value per term.
    for (int32_t o = 0; o < creation.dimension; ++o)
        if (creation.arrays[o].elements != nullptr && creation.arrays[o].count > terms)
            RaiseError(kKroErrorBadArgument, context);
    AllocatePolynomBlock(polynom, creation.degrees, creation.dimension, creation.termFunction,
                         creation.info);
    PolynomData* d = PolynomDataOf(polynom);
    for (int32_t o = 0; o < d->dimension; ++o)
        CopyFloatsFrom(creation.arrays[o], d->coefficients[o], d->terms);
    return 0;
}

int64_t PolynomDataSize(const kroobject* polynom) {
    const auto& d = *static_cast<const PolynomData*>(polynom->lockedData);
    return PolynomBlockSize(d.dimension, d.terms);
}

} // namespace

void InitPolynomClass(kroobject* polynom) {
    polynom->create = PolynomCreateSlot;
    polynom->prepare = LayoutPolynomData;
    polynom->set = SetWithKeysSlot<kPolynomKeys>;
    polynom->get = GetWithKeysSlot<kPolynomKeys>;
    polynom->read = ReadPolynom;
    polynom->write = WritePolynom;
    polynom->evaluateColor = EvaluatePolynomColor;
    polynom->evaluateBuffers = ApplyPolynomToArrays;
}

// The coefficients live inside the block: a byte copy and a prepare make a valid copy.
void RegisterPolynomClass(kroobject* library) {
    RegisterObjectClass(library, kPolynomTypeId, InitPolynomClass, kClassDataIsFlat,
                        PolynomDataSize, PolynomStoredDataSize);
}

} // namespace kro
