// The VarList class: keys by entry index and by key code, values at a channel and sample, and
// the create, prepare, set and get slots.
#include <cstring>

#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/core/runtime/keys/attribute_table.h"
#include "kro311/core/runtime/object_handle.h"
#include "kro311/core/storage/color_info_keys.h"
#include "kro311/core/storage/record_values.h"
#include "kro311/objects/arrays/array_descriptor.h"
#include "kro311/objects/lists/var_list.h"

namespace kro {

namespace {

struct VarListCreation {
    VarListData header{};
    ArrayDescriptor given[kVarListEntries] = {}; // the caller's descriptors (VarArrays)
    bool hasGiven[kVarListEntries] = {};
};

VarListData* HeaderOf(const KeyCall& call) {
    return call.phase == KeyPhase::Create ? &static_cast<VarListCreation*>(call.record)->header
                                          : static_cast<VarListData*>(call.record);
}

int32_t TakeIndex(KeyCall& call) {
    const int32_t index = call.list->TakeInt();
    if (index < 0 || index >= kVarListEntries) RefuseKeyCall(call);
    return index;
}

bool VarListCountHook(KeyCall& call) {
    VarListData* h = HeaderOf(call);
    if (call.phase == KeyPhase::Get) {
        AnswerValue(call.list, h->count);
        return true;
    }
    const int32_t count = call.list->TakeInt();
    if (count < 0 || count > kVarListEntries) RefuseKeyCall(call);
    h->count = count;
    return true;
}

// VarSamples and VarSampleType: every entry on create; get answers entry 0's samples.
bool AllEntriesHook(KeyCall& call) {
    VarListData* h = HeaderOf(call);
    const bool samples = call.key == kVarSamplesKey;
    if (call.phase == KeyPhase::Get) {
        if (!samples) return false;
        AnswerValue(call.list, h->arrays[0].samples);
        return true;
    }
    const int32_t value = call.list->TakeInt();
    for (ArrayDescriptor& a : h->arrays)
        (samples ? a.samples : reinterpret_cast<int32_t&>(a.sampleType)) = value;
    return true;
}

// (index, value) on create and set, (index, variable) on get.
bool EntryFieldHook(KeyCall& call) {
    VarListData* h = HeaderOf(call);
    const int32_t index = TakeIndex(call);
    ArrayDescriptor& a = h->arrays[index];
    int32_t* fields[] = {reinterpret_cast<int32_t*>(&h->keys[index]), &a.channels, &a.samples,
                         reinterpret_cast<int32_t*>(&a.sampleType),
                         reinterpret_cast<int32_t*>(&a.bits)};
    const uint32_t which = (call.key - kVarKeyKey) >> 12;
    int32_t* field = fields[call.key == kVarBitsKey ? 4 : which];
    if (call.phase == KeyPhase::Get) {
        if (call.key == kVarBitsKey) return false;
        AnswerValue(call.list, *field);
        return true;
    }
    const int32_t value = call.list->TakeInt();
    // Only the key code may change once the buffers exist.
    if (call.phase == KeyPhase::Set && call.key != kVarKeyKey) return true;
    *field = value;
    return true;
}

bool ArraysHook(KeyCall& call) {
    const int32_t index = TakeIndex(call);
    if (call.phase == KeyPhase::Get) {
        AnswerValue(call.list, static_cast<void*>(&HeaderOf(call)->arrays[index]));
        return true;
    }
    const auto* given = static_cast<const ArrayDescriptor*>(call.list->TakePointer());
    if (call.phase != KeyPhase::Create || given == nullptr) return true;
    auto* c = static_cast<VarListCreation*>(call.record);
    ArrayDescriptor& entry = c->header.arrays[index];
    entry = *given;
    // The entry is a single array: the caller's chain stays the caller's.
    entry.next = entry.previous = nullptr;
    entry.nextBlock = nullptr;
    if (entry.sampleType == kArrayRecord && entry.bits > 0 && entry.channelPointers != nullptr)
        entry.stride = int32_t(entry.stride / int32_t(entry.bits));
    c->given[index] = entry;
    c->given[index].minima = given->minima;
    c->given[index].maxima = given->maxima;
    c->given[index].channelPointers = given->channelPointers;
    c->given[index].stride = given->stride;
    c->hasGiven[index] = given->channelPointers != nullptr;
    entry.channelPointers = nullptr;
    return true;
}

// Get by key code (key code, variable); nothing is answered for a code no entry has, except
// VarIndexOf, which answers -1.
bool ByCodeHook(KeyCall& call) {
    VarListData* h = HeaderOf(call);
    const uint32_t code = call.list->TakeWord();
    void* out = call.list->TakePointer();
    const int32_t index = FindVarListEntry(*h, code);
    if (call.key == kVarIndexOfKey) {
        if (out != nullptr) *static_cast<int32_t*>(out) = index;
        return true;
    }
    if (index < 0 || out == nullptr) return true;
    ArrayDescriptor& a = h->arrays[index];
    switch (call.key) {
    case kVarChannelsOfKey:
        *static_cast<int32_t*>(out) = a.channels;
        break;
    case kVarLengthOfKey:
        *static_cast<int32_t*>(out) = a.samples;
        break;
    case kVarTypeOfKey:
        *static_cast<uint32_t*>(out) = a.sampleType;
        break;
    default:
        *static_cast<ArrayDescriptor**>(out) = &a;
    }
    return true;
}

// The word a set value stands for in an entry of integer samples: the double's integer part,
// refused when no 32-bit word (signed or not) holds it.
uint32_t WordOfValue(KeyCall& call, double value) {
    if (!(value > -2147483649.0 && value < 4294967296.0)) RefuseKeyCall(call);
    return value < 0 ? static_cast<uint32_t>(static_cast<int32_t>(value))
                     : static_cast<uint32_t>(value);
}

// (key code, channel, sample, value) on set, (.., variable) on get. The value is a double for
// every entry: a variadic caller's list is read before the entry is known, and on x86-64 a double
// and a word travel apart, so one key takes one type. Float entries store it as a float, the
// others the word it stands for (its low byte or 16 bits for the narrower types).
bool ValueHook(KeyCall& call) {
    VarListData* h = HeaderOf(call);
    const uint32_t code = call.list->TakeWord();
    const int32_t channel = call.list->TakeInt();
    const int32_t sample = call.list->TakeInt();
    const int32_t index = FindVarListEntry(*h, code);
    if (index < 0) {
        // No entry: the value's slot is consumed all the same.
        if (call.phase == KeyPhase::Set)
            call.list->TakeDouble();
        else
            call.list->TakePointer();
        return true;
    }
    const ArrayDescriptor& a = h->arrays[index];
    if (channel < 0 || channel >= a.channels || sample < 0 || sample >= a.samples)
        RefuseKeyCall(call);
    uint8_t* at = detail::ArraySampleAddress(a, channel, sample);
    const bool isFloat = a.sampleType == kArrayFloat;
    if (call.phase == KeyPhase::Set) {
        if (isFloat) {
            const auto value = static_cast<float>(call.list->TakeDouble());
            std::memcpy(at, &value, sizeof value);
            return true;
        }
        const uint32_t word = WordOfValue(call, call.list->TakeDouble());
        if (a.sampleType == kArrayUInt16) {
            const auto v = static_cast<uint16_t>(word);
            std::memcpy(at, &v, sizeof v);
        } else if (a.sampleType == kArrayUInt32) {
            std::memcpy(at, &word, sizeof word);
        } else {
            *at = static_cast<uint8_t>(word);
        }
        return true;
    }
    void* out = call.list->TakePointer();
    if (out == nullptr) return true;
    if (isFloat || a.sampleType == kArrayUInt32)
        std::memcpy(out, at, 4);
    else if (a.sampleType == kArrayUInt16)
        std::memcpy(out, at, 2);
    else
        *static_cast<uint8_t*>(out) = *at;
    return true;
}

// The whole header: set copies it from the caller, get into the caller's 1288 bytes.
bool InfoHook(KeyCall& call) {
    VarListData* h = HeaderOf(call);
    void* pointer = call.list->TakePointer();
    if (pointer == nullptr) return true;
    if (call.phase == KeyPhase::Get)
        std::memcpy(pointer, &h->info, sizeof h->info);
    else
        std::memcpy(&h->info, pointer, sizeof h->info);
    return true;
}

// clang-format off
constexpr KeyRow kVarListRows[] = {
    {.key = kVarCountKey, .value = KeyValue::Int, .places = kOnCreateGet, .hook = VarListCountHook},
    {.key = kVarSamplesKey, .value = KeyValue::Int, .places = kOnCreateGet, .hook = AllEntriesHook},
    {.key = kVarSampleTypeKey, .value = KeyValue::Int, .places = kOnCreate,
     .hook = AllEntriesHook},
    {.key = kVarKeyKey, .value = KeyValue::Int, .places = kOnCreateSetGet, .hook = EntryFieldHook},
    {.key = kVarChannelsKey, .value = KeyValue::Int, .places = kOnCreateGet, .keys = 3,
     .step = kFamilyEach, .hook = EntryFieldHook},
    {.key = kVarBitsKey, .value = KeyValue::Int, .places = kOnCreate, .hook = EntryFieldHook},
    {.key = kVarArraysKey, .value = KeyValue::Pointer, .places = kOnCreateGet, .hook = ArraysHook},
    {.key = kVarChannelsOfKey, .value = KeyValue::Pointer, .places = kOnGet, .keys = 3,
     .step = kFamilyEach, .hook = ByCodeHook},
    {.key = kVarArraysOfKey, .value = KeyValue::Pointer, .places = kOnGet, .hook = ByCodeHook},
    {.key = kVarIndexOfKey, .value = KeyValue::Pointer, .places = kOnGet, .hook = ByCodeHook},
    {.key = kVarValueKey, .value = KeyValue::Pointer, .places = kOnSet | kOnGet,
     .hook = ValueHook},
    {.key = kColorInfoKey, .value = KeyValue::Pointer, .places = kOnSet | kOnGet,
     .hook = InfoHook},
};
// clang-format on

constexpr KeyTable kVarListKeys{.rows = kVarListRows,
                                .group = &kColorInfoKeyGroup,
                                .groupMade = offsetof(VarListCreation, header.info),
                                .groupHeld = offsetof(VarListData, info)};

int32_t VarListCreateSlot(kroobject* list, AttributeList* keys) {
    LibraryContext* context = list->context;
    VarListCreation c;
    for (ArrayDescriptor& a : c.header.arrays)
        a.stride = 1;
    CreateWithKeys(kVarListKeys, list, &c, keys);
    AllocateVarList(list, c.header, context);
    VarListData* d = VarListDataOf(list);
    for (int32_t i = 0; i < d->count; ++i)
        if (c.hasGiven[i]) CopyArrays(c.given[i], &d->arrays[i], context);
    return 0;
}

void VarListPrepareSlot(kroobject* list) {
    PrepareVarListData(VarListDataOf(list));
}

void InitVarListClass(kroobject* list) {
    list->create = VarListCreateSlot;
    list->prepare = VarListPrepareSlot;
    list->set = SetWithKeysSlot<kVarListKeys>;
    list->get = GetWithKeysSlot<kVarListKeys>;
    list->read = ReadVarListFile;
    list->write = WriteVarListFile;
}

int64_t VarListStoredDataSize(const kroobject* list) {
    return VarListStoredSize(*static_cast<const VarListData*>(list->lockedData));
}

} // namespace

// The buffers lie inside the block: a byte copy and a prepare make a valid copy.
void RegisterVarListClass(kroobject* library) {
    RegisterObjectClass(library, kVarListClassId, InitVarListClass, kClassDataIsFlat, nullptr,
                        VarListStoredDataSize);
}

} // namespace kro
