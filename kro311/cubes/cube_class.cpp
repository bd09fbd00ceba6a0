// The Cube class: its key table and the create, prepare, set and get slots.
#include <algorithm>
#include <cstddef>
#include <cstring>

#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/core/runtime/keys/attribute_table.h"
#include "kro311/core/runtime/object_handle.h"
#include "kro311/core/storage/color_info_keys.h"
#include "kro311/cubes/cube.h"
#include "kro311/objects/arrays/array_descriptor.h"

namespace kro {

namespace {

// Shape keys are taken into the description; data keys are kept and applied once the cube
// is built.
struct CubeCreation {
    // Scalar keys are written straight into it through the offsets in the key table. The array and
    // function fields are filled in by CubeCreateSlot.
    CubeDescription description;
    CountedArray sides;
    CountedArray sideSteps;
    // Stimulus minima and maxima, then response minima and maxima: the order RangeOf expects.
    CountedArray ranges[4];
    // One entry per stage in stage order, with the node records last, so the index matches
    // CubeArraysOf.
    CountedArray data[6];
    void* nodeFunction = nullptr;
    void* nodeFunctionData = nullptr;
};

// The count is the dimension itself, not the allocated length, which is at least 1. A dimension of
// 0 therefore copies nothing.
float* RangeOf(CubeData* d, int32_t which, int32_t* count) {
    *count = which < 2 ? d->stimulusDimension : d->responseDimension;
    float* arrays[4] = {d->stimulusMinima, d->stimulusMaxima, d->responseMinima, d->responseMaxima};
    return arrays[which];
}

// Copies n channels from the caller's pointers, never past the end of the stage's data.
bool CopyStageData(CubeData* d, int32_t which, const CountedArray& given) {
    ArrayDescriptor* a = CubeArraysOf(d, which);
    // A false answer tells the caller that no data was offered or there is no room for it, so the
    // stage must not be switched on.
    if (a->channelPointers == nullptr || given.elements == nullptr || a->channels == 0)
        return false;
    // Node records and auxiliary arrays have 4-byte elements whatever the cube's data type.
    const int64_t element = which >= kCubeStages ? 4 : CubeElementSize(*d);
    // The limit is taken from channel 0 because a stage's channels share one buffer, planar or
    // interleaved.
    auto* start = static_cast<uint8_t*>(a->channelPointers[0]);
    const uint8_t* end = start + int64_t{a->channels} * a->samples * element;
    const auto* sources = static_cast<void* const*>(given.elements);
    const int32_t n = given.Usable(a->channels);
    for (int32_t c = 0; c < n; ++c) {
        auto* to = static_cast<uint8_t*>(a->channelPointers[c]);
        // A null source leaves its channel as it is, and a channel given its own address needs no
        // copy.
        if (sources[c] == nullptr || sources[c] == to) continue;
        // An interleaved channel c starts c elements into the buffer, so its full stride would run
        // over the end. With 3 float channels of 10 samples the buffer has 120 bytes; channel 1
        // starts at byte 4 and is cut to 116. memmove allows the source to overlap the stage's own
        // data.
        const int64_t bytes =
            std::min<int64_t>(int64_t{a->samples} * a->stride * element, end - to);
        if (bytes > 0) std::memmove(to, sources[c], size_t(bytes));
    }
    return true;
}

// The stages' data keys are 0x1000 apart, so a key 0x2000 above the first gives 2, the grid. The
// node record key is tested separately and maps to the number after the stages.
int32_t DataIndex(uint32_t key) {
    return key == kCubeNodeRecordDataKey ? kCubeStages
                                         : int32_t((key - kCubeIRotationDataKey) >> 12);
}

bool RangesHook(KeyCall& call) {
    // At creation there is no block to copy into yet, so the default keeps the caller's array in
    // CubeCreation.
    if (call.phase == KeyPhase::Create) return TakeKeyDefault(call);
    auto* d = static_cast<CubeData*>(call.record);
    int32_t count = 0;
    // The key's position in its family counts from 1, RangeOf from 0.
    float* range = RangeOf(d, call.k - 1, &count);
    if (call.phase == KeyPhase::Get) {
        call.list->TakePointer(); // the count's slot of the pair
        // Answers with the pointer to the block's floats rather than filling a buffer of the
        // caller's.
        AnswerValue(call.list, range);
        return true;
    }
    CopyFloatsFrom(TakeCountedArray(call.list), range, count);
    return true;
}

bool DataHook(KeyCall& call) {
    if (call.phase == KeyPhase::Create) return TakeKeyDefault(call);
    auto* d = static_cast<CubeData*>(call.record);
    const int32_t which = DataIndex(call.key);
    ArrayDescriptor* a = CubeArraysOf(d, which);
    if (call.phase == KeyPhase::Get) {
        // The pair's first slot carries the caller's count n.
        const auto n = static_cast<int32_t>(reinterpret_cast<intptr_t>(call.list->TakePointer()));
        auto** out = static_cast<void**>(call.list->TakePointer());
        // Fills at most the caller's n entries and never more than the channels that exist;
        // further entries of the caller's array are left alone.
        for (int32_t c = 0; out != nullptr && c < std::min(n, a->channels); ++c)
            out[c] = a->channelPointers != nullptr ? a->channelPointers[c] : nullptr;
        return true;
    }
    // Node records have no stage word, and their index lies just past the stages array, so the
    // range test has to come before the word is touched.
    if (CopyStageData(d, which, TakeCountedArray(call.list)) && which < kCubeStages)
        d->stages[which].word |= kCubeStageOn;
    return true;
}

// Needs no branch for creation, because its table row is open only to set and get.
bool ArraysHook(KeyCall& call) {
    auto* d = static_cast<CubeData*>(call.record);
    const int32_t which = call.key == kCubeNodeRecordArraysKey
                              ? kCubeStages
                              : int32_t((call.key - kCubeIRotationArraysKey) >> 12);
    ArrayDescriptor* a = CubeArraysOf(d, which);
    if (call.phase == KeyPhase::Get) {
        AnswerValue(call.list, a);
        return true;
    }
    // The pointer is taken from the list before any test, so the list has moved past this value
    // even when it is refused.
    auto* source = static_cast<ArrayDescriptor*>(call.list->TakePointer());
    if (source == nullptr || a->channelPointers == nullptr) return false;
    CopyArrays(*source, a, call.object->context);
    if (which < kCubeStages) d->stages[which].word |= kCubeStageOn;
    return true;
}

// Set: 0x800 marks the stage; LutType -33 completes a lazy grid; other values are ignored.
bool StageWordHook(KeyCall& call) {
    if (call.phase != KeyPhase::Set) return TakeKeyDefault(call);
    auto* d = static_cast<CubeData*>(call.record);
    const auto value = call.list->TakeWord();
    const int32_t stage = call.key == kCubeItrcTypeKey  ? kCubeInputCurves
                          : call.key == kCubeLutTypeKey ? kCubeGrid
                                                        : kCubeOutputCurves;
    // Only a stage that was built with a word can be marked. One without it got no arrays in the
    // layout, and setting a word later would not make room for them.
    if (value == kCubeStageOn && d->stages[stage].word != 0)
        d->stages[stage].word |= kCubeStageOn;
    else if (stage == kCubeGrid && value == kCubeCompleteLazy)
        CompleteLazyCube(call.object);
    return true;
}

bool SidesHook(KeyCall& call) {
    if (call.phase != KeyPhase::Get) return TakeKeyDefault(call);
    call.list->TakePointer(); // the count's slot of the pair
    // For a cube without a grid this answers a null pointer, since the layout assigns sides only
    // when there is a grid.
    AnswerValue(call.list, static_cast<CubeData*>(call.record)->stages[kCubeGrid].sides);
    return true;
}

// Expands to a sum without parentheses, so it may only be used where it is added to something or
// stands alone.
#define KRO_MADE(field) offsetof(CubeCreation, description) + offsetof(CubeDescription, field)
// The index i is the stage's number. The creation offset steps through 4-byte words, so stage 2
// lies 8 bytes in. The held offset is the start of the CubeStage, which means that its word must
// remain the first member.
#define KRO_WORD_ROW(k, i, hookFn)                                                                 \
    {                                                                                              \
        .key = k, .value = KeyValue::Word, .places = kOnCreateSetGet,                              \
        .made = int32_t(KRO_MADE(words) + 4 * i),                                                  \
        .held = int32_t(offsetof(CubeData, stages) + sizeof(CubeStage) * i), .hook = hookFn        \
    }
// Lengths can be given at creation and read back but not set, because the block's layout is fixed
// by them.
#define KRO_LENGTH_ROW(k, i)                                                                       \
    {                                                                                              \
        .key = k, .value = KeyValue::Int, .places = kOnCreate | kOnGet,                            \
        .made = int32_t(KRO_MADE(lengths) + 4 * i),                                                \
        .held = int32_t(offsetof(CubeData, lengths) + 4 * i)                                       \
    }

// Takes the value off the list without using it: the word stays as it was, and the keys that
// follow are still read from the right place.
bool ReadOnlyWord(KeyCall& call) {
    if (call.phase == KeyPhase::Set) {
        call.list->TakeWord();
        return true;
    }
    return TakeKeyDefault(call);
}

// In each row, made is an offset into CubeCreation and held one into CubeData. Rows with several
// keys depend on the order of the ranges and data arrays and on the key arithmetic in the hooks,
// so these have to change together.
constexpr KeyRow kCubeRows[] = {
    {.key = kCubeStimulusDimensionKey,
     .value = KeyValue::Int,
     .places = kOnCreate | kOnGet,
     .made = int32_t(KRO_MADE(stimulusDimension)),
     .held = offsetof(CubeData, stimulusDimension)},
    {.key = kCubeResponseDimensionKey,
     .value = KeyValue::Int,
     .places = kOnCreate | kOnGet,
     .made = int32_t(KRO_MADE(responseDimension)),
     .held = offsetof(CubeData, responseDimension)},
    {.key = kCubeDataTypeKey,
     .value = KeyValue::Int,
     .places = kOnCreate,
     .made = int32_t(KRO_MADE(dataType))},
    KRO_WORD_ROW(kCubeIRotationTypeKey, 0, ReadOnlyWord),
    KRO_WORD_ROW(kCubeItrcTypeKey, 1, StageWordHook),
    KRO_WORD_ROW(kCubeLutTypeKey, 2, StageWordHook),
    KRO_WORD_ROW(kCubeOtrcTypeKey, 3, StageWordHook),
    KRO_WORD_ROW(kCubeORotationTypeKey, 4, ReadOnlyWord),
    KRO_LENGTH_ROW(kCubeIRotationLengthKey, 0),
    KRO_LENGTH_ROW(kCubeItrcLengthKey, 1),
    KRO_LENGTH_ROW(kCubeLutLengthKey, 2),
    KRO_LENGTH_ROW(kCubeOtrcLengthKey, 3),
    KRO_LENGTH_ROW(kCubeORotationDimKey, 4),
    {.key = kCubeSidesKey,
     .value = KeyValue::Counted,
     .places = kOnCreate | kOnGet,
     .made = offsetof(CubeCreation, sides),
     .hook = SidesHook},
    {.key = kCubeSideStepsKey,
     .value = KeyValue::Counted,
     .places = kOnCreate,
     .made = offsetof(CubeCreation, sideSteps)},
    {.key = kCubeNodeRecordCountKey,
     .value = KeyValue::Int,
     .places = kOnCreate,
     .made = int32_t(KRO_MADE(nodeRecordCount))},
    {.key = kCubeAuxChannelsKey,
     .value = KeyValue::Int,
     .places = kOnCreate,
     .made = int32_t(KRO_MADE(auxChannels))},
    {.key = kCubeStimulusMinimaKey,
     .value = KeyValue::Counted,
     .places = kOnCreateSetGet,
     .keys = 4,
     .step = kFamilyEach,
     .made = offsetof(CubeCreation, ranges),
     .hook = RangesHook},
    {.key = kCubeIRotationDataKey,
     .value = KeyValue::Counted,
     .places = kOnCreateSetGet,
     .keys = 5,
     .step = kFamilyEach,
     .made = offsetof(CubeCreation, data),
     .hook = DataHook},
    {.key = kCubeNodeRecordDataKey,
     .value = KeyValue::Counted,
     .places = kOnCreateSetGet,
     .made = offsetof(CubeCreation, data) + 5 * sizeof(CountedArray),
     .hook = DataHook},
    {.key = kCubeIRotationArraysKey,
     .value = KeyValue::Pointer,
     .places = kOnSet | kOnGet,
     .keys = 6,
     .step = kFamilyEach,
     .hook = ArraysHook},
    {.key = kCubeNodeFunctionKey,
     .value = KeyValue::Pointer,
     .places = kOnCreate,
     .made = offsetof(CubeCreation, nodeFunction)},
    {.key = kCubeNodeFunctionDataKey,
     .value = KeyValue::Pointer,
     .places = kOnCreate,
     .made = offsetof(CubeCreation, nodeFunctionData)},
};

#undef KRO_MADE
#undef KRO_WORD_ROW
#undef KRO_LENGTH_ROW

// The color info keys are shared with other classes through a group. Its creation offset is that
// of the description itself, so info has to stay the first member there.
constexpr KeyTable kCubeKeys{.rows = kCubeRows,
                             .group = &kColorInfoKeyGroup,
                             .groupMade = offsetof(CubeCreation, description),
                             .groupHeld = offsetof(CubeData, info)};

// Reads the keys, completes the description, builds the cube and only then copies ranges and data,
// since their destinations don't exist before the build. The arrays in creation point to the
// caller's memory and are used only during this call.
int32_t CubeCreateSlot(kroobject* cube, AttributeList* list) {
    CubeCreation creation;
    CreateWithKeys(kCubeKeys, cube, &creation, list);
    CubeDescription& desc = creation.description;
    desc.sides = static_cast<const int32_t*>(creation.sides.elements);
    desc.sidesCount = creation.sides.Usable(kCubeMaxGridInputs + 1);
    desc.sideSteps = static_cast<const int32_t*>(creation.sideSteps.elements);
    desc.sideStepsCount = creation.sideSteps.Usable(kCubeMaxGridInputs + 1);
    desc.nodeFunction = reinterpret_cast<CubeNodeFunction>(creation.nodeFunction);
    desc.nodeFunctionData = creation.nodeFunctionData;
    // A node function switches the grid on by itself. This must precede the build, which drops a
    // grid whose word is 0.
    if (desc.nodeFunction != nullptr) desc.words[kCubeGrid] |= kCubeStageOn;
    BuildCubeFromDescription(cube, desc);
    CubeData* d = CubeDataOf(cube);
    for (int32_t r = 0; r < 4; ++r) {
        int32_t count = 0;
        float* range = RangeOf(d, r, &count);
        CopyFloatsFrom(creation.ranges[r], range, count);
    }
    // The loop includes kCubeStages, which is the node records; only real stages have a word to
    // mark.
    for (int32_t s = 0; s <= kCubeStages; ++s)
        if (CopyStageData(d, s, creation.data[s]) && s < kCubeStages)
            d->stages[s].word |= kCubeStageOn;
    // Comes last, once the tables' data and the stage words are in place.
    ComputeCubeStageTables(cube);
    return 0;
}

// The stage tables are computed once after the whole list, so keys that change several stages cost
// one pass.
void CubeSetSlot(kroobject* cube, AttributeList* list) {
    SetWithKeys(kCubeKeys, cube, list);
    ComputeCubeStageTables(cube);
}

// Files record the real block: the cube has no 32-bit formula of its own.
int64_t CubeStoredSize(const kroobject* cube) {
    return cube->dataSize;
}

} // namespace

// Installs the general and float functions. They are defaults: BuildCubeFromDescription, reached
// through the create slot, replaces evaluateColor for integer cubes and evaluateBuffers for cubes
// of Bezier input curves alone.
void InitCubeClass(kroobject* cube) {
    cube->create = CubeCreateSlot;
    cube->prepare = LayoutCubeData;
    cube->set = CubeSetSlot;
    cube->get = GetWithKeysSlot<kCubeKeys>;
    cube->read = ReadCube;
    cube->write = WriteCube;
    cube->evaluateColor = EvaluateCubeColorFloat;
    cube->evaluateBuffers = ApplyCubeToArrays;
    cube->applyToImage = ApplyCubeToImage;
}

// Every pointer of the block is re-derived by prepare: a byte copy is a valid copy.
void RegisterCubeClass(kroobject* library) {
    RegisterObjectClass(library, kCubeTypeId, InitCubeClass, kClassDataIsFlat, nullptr,
                        CubeStoredSize);
}

} // namespace kro
