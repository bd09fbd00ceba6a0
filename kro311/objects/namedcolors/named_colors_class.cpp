// The NamedColors class: its keys, the create, prepare, set and get slots, and the change of
// sample type that rebuilds the block in the same handle.
#include <algorithm>
#include <cstddef>
#include <cstring>
#include <vector>

#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/core/runtime/keys/attribute_table.h"
#include "kro311/core/runtime/memory.h"
#include "kro311/core/runtime/object_handle.h"
#include "kro311/core/storage/color_info_keys.h"
#include "kro311/core/storage/object_file_binary.h"
#include "kro311/objects/arrays/array_descriptor.h"
#include "kro311/objects/data_block.h"
#include "kro311/objects/namedcolors/named_colors.h"
#include "kro311/objects/table4d/table4d_keys.h"
#include "kro311/objects/tables/table_keys.h"

namespace kro {

namespace {

// Builds and edits a list of named colours whose names, values and optional stimulus samples share
// one block. Creation collects the key values in a temporary record, because the block can be
// sized only once the counts and sample type are known, and then copies them in. Hooks handle the
// keys that a plain field copy cannot serve: name lookups, the count, ranges and the sample type.
// Changing the type converts the samples through float into a new block, which replaces the old
// one only when it is complete.
struct NamedColorsCreation {
    NamedColorsShape shape;
    int32_t flags = 0;
    ColorInfo info{};
    CountedArray names;
    CountedArray ranges[4]; // stimulus minima, maxima, response minima, maxima
    // One byte longer than the block's field. Only the first 32 bytes are copied into the block,
    // so an affix of exactly 32 characters is kept whole and has no NUL there.
    char prefix[kNamedColorAffixSize + 1] = {};
    char suffix[kNamedColorAffixSize + 1] = {};
};

// Valid only where the record is the finished block. The hooks that also serve creation return
// through TakeKeyDefault before they come here, and the others belong to keys open on get only.
NamedColorsData* NamedColorsRecordOf(const KeyCall& call) {
    return static_cast<NamedColorsData*>(call.record);
}

// A null target means there is no range array to fill, and the given values are ignored.
void CopyRange(const CountedArray& from, float* to, int32_t channels) {
    if (to != nullptr) CopyFloatsFrom(from, to, channels);
}

// A float copy of an array, in memory the caller owns.
struct FloatArray {
    // The descriptor points into buffer after the layout call, so a copied FloatArray would still
    // refer to the buffer of the first one.
    ArrayDescriptor descriptor{};
    // Words of 64 bits keep the storage aligned to eight bytes.
    std::vector<uint64_t> buffer;

    FloatArray(const ArrayDescriptor& from, LibraryContext* context) {
        // The geometry and sample type come first because the buffer size is computed from them.
        // The stride equals the channel count, so samples are interleaved whatever the source's
        // layout.
        descriptor.channels = from.channels;
        descriptor.samples = from.samples;
        descriptor.stride = from.channels;
        descriptor.sampleType = kArrayFloat;
        // Rounds the byte size up to whole words: 20 bytes give (20 + 7) / 8 = 3 words, or 24
        // bytes.
        buffer.assign((RequireArrayBufferSize(descriptor, context) + 7) / 8, 0);
        LayoutArrayBuffer(&descriptor, buffer.data());
        // The ranges are in place before the samples are copied or scaled.
        std::copy_n(from.minima, from.channels, descriptor.minima);
        std::copy_n(from.maxima, from.channels, descriptor.maxima);
        if (from.sampleType == kArrayFloat)
            CopyArrays(from, &descriptor, context);
        else
            CopyArraysScaled(from, &descriptor, kArrayFloat, 0, context);
    }
};

// Converts one array into another of the same geometry through float, so that any two sample
// types convert; the ranges go along.
void ConvertArray(const ArrayDescriptor& from, ArrayDescriptor* to, LibraryContext* context) {
    // With no samples there is nothing to convert, but the ranges of an empty list still have to
    // survive a type change. With no channels the copies move nothing.
    if (from.channels == 0 || from.samples == 0) {
        std::copy_n(from.minima, from.channels, to->minima);
        std::copy_n(from.maxima, from.channels, to->maxima);
        return;
    }
    FloatArray floats(from, context);
    std::copy_n(from.minima, from.channels, to->minima);
    std::copy_n(from.maxima, from.channels, to->maxima);
    // A float target takes the intermediate samples directly; other types are scaled to the
    // target's own sample type and bits.
    if (to->sampleType == kArrayFloat)
        CopyArrays(floats.descriptor, to, context);
    else
        CopyArraysScaled(floats.descriptor, to, to->sampleType, to->bits, context);
}

// ByteEntries on set: a new block of the new sample type with everything else carried over;
// on failure the old block stays.
void ChangeSampleType(kroobject* object, int32_t flags) {
    LibraryContext* context = object->context;
    // Count and channels come from the old block; only the sample type and bits are replaced, by
    // the call below.
    NamedColorsShape shape = NamedColorsShapeOf(*NamedColorsDataOf(object));
    // Flags equal to the current ones, or flags that name no sample type, leave both the block and
    // object->flags unchanged.
    if (flags == object->flags || !NamedColorsTypeOfFlags(flags, &shape.sampleType, &shape.bits))
        return;
    kroobject made{};
    made.context = context;
    AllocateNamedColorsBlock(&made, shape, context);
    // A failure during the copy frees the new block, which nothing else owns yet. On success the
    // cleanup must not run, because made.data is handed to the object below.
    RunWithCleanup(
        context,
        [&] {
            const NamedColorsData* old = NamedColorsDataOf(object);
            NamedColorsData* d = NamedColorsDataOf(&made);
            d->info = old->info;
            std::memcpy(d->prefix, old->prefix, sizeof d->prefix);
            std::memcpy(d->suffix, old->suffix, sizeof d->suffix);
            // Each name takes a fixed 64 bytes, so three names are 192 bytes, copied with whatever
            // padding they hold.
            std::memcpy(d->names, old->names, size_t{kNamedColorNameSize} * size_t(shape.count));
            ConvertArray(old->values, &d->values, context);
            if (shape.stimulusChannels > 0) ConvertArray(old->stimulus, &d->stimulus, context);
        },
        [&] { FreeMemory(made.data, context); });
    TakeOverBlock(object, made.data, made.dataSize, context);
    // Set last, so that after a failed conversion the flags still describe the old block.
    object->flags = flags;
}

// On create the value is only recorded, since there is no block to convert yet;
// NamedColorsCreateSlot derives the sample type from it.
bool ByteEntriesHook(KeyCall& call) {
    if (call.phase != KeyPhase::Set) return TakeKeyDefault(call);
    ChangeSampleType(call.object, call.list->TakeInt());
    return true;
}

// Set of the value array's range (either class's key): as many values as it has channels.
bool ResponseRangeHook(KeyCall& call) {
    if (call.phase == KeyPhase::Create) return TakeKeyDefault(call);
    NamedColorsData* d = NamedColorsRecordOf(call);
    const CountedArray array = TakeCountedArray(call.list);
    // The first key of the pair sets the minima and the second the maxima. The length comes from
    // the block's channel count, not from the caller's array.
    CopyFloatsFrom(array, call.k == 1 ? d->values.minima : d->values.maxima, d->values.channels);
    return true;
}

// Get (index, out address of the name).
bool NameHook(KeyCall& call) {
    NamedColorsData* d = NamedColorsRecordOf(call);
    const int32_t index = call.list->TakeInt();
    auto** out = static_cast<const char**>(call.list->TakePointer());
    // Valid indexes run from 0 to samples - 1: a list of three colours accepts 0 to 2 and raises
    // for 3.
    if (index < 0 || index >= d->values.samples)
        RaiseError(kKroErrorBadArgument, call.object->context);
    // The caller gets an address inside the block, not a copy: index 2 lies 128 bytes past the
    // first name. It must not be used after a set of ByteEntries has replaced the block. The
    // product is taken in 64 bits.
    if (out != nullptr) *out = d->names + int64_t{kNamedColorNameSize} * index;
    return true;
}

// Get (out index, name): the out word is left as it is for a name not in the list.
bool NamedColorsIndexHook(KeyCall& call) {
    auto* out = static_cast<int32_t*>(call.list->TakePointer());
    const char* name = call.list->TakeText();
    // Both arguments are already off the list here, so a null name still leaves the list at the
    // next key.
    if (name == nullptr) return true;
    const int32_t index = NamedColorIndexOf(*NamedColorsRecordOf(call), name);
    if (index >= 0 && out != nullptr) *out = index;
    return true;
}

bool NamedColorsCountHook(KeyCall& call) {
    if (call.phase == KeyPhase::Create) return TakeKeyDefault(call);
    // The count has no field of its own in the block; the number of samples in the value array
    // stands for it.
    AnswerValue(call.list, NamedColorsRecordOf(call)->values.samples);
    return true;
}

// A count inside this range can still be refused later, when the whole block would pass the 32-bit
// size field.
constexpr KeyRange kCountRange{true, 0, INT32_MAX};
constexpr KeyRange kChannelRange{true, 1, 16};
constexpr KeyRange kStimulusRange{true, 0, 16};

// clang-format off
constexpr KeyRow kNamedColorsRows[] = {
    {.key = kNamedColorCountKey, .value = KeyValue::Int, .places = kOnCreate | kOnGet,
     .made = offsetof(NamedColorsCreation, shape.count), .range = kCountRange, .hook = NamedColorsCountHook},
    {.key = kNamedColorChannelsKey, .value = KeyValue::Int, .places = kOnCreate,
     .made = offsetof(NamedColorsCreation, shape.channels), .range = kChannelRange},
    {.key = kNamedColorStimulusChannelsKey, .value = KeyValue::Int, .places = kOnCreate,
     .made = offsetof(NamedColorsCreation, shape.stimulusChannels), .range = kStimulusRange},
    {.key = kNamedColorNamesKey, .value = KeyValue::Counted, .places = kOnCreate,
     .made = offsetof(NamedColorsCreation, names)},
    {.key = kNamedColorPrefixKey, .value = KeyValue::Chars, .places = kOnCreate,
     .made = offsetof(NamedColorsCreation, prefix), .extent = kNamedColorAffixSize + 1},
    {.key = kNamedColorSuffixKey, .value = KeyValue::Chars, .places = kOnCreate,
     .made = offsetof(NamedColorsCreation, suffix), .extent = kNamedColorAffixSize + 1},
    {.key = kNamedColorNameKey, .value = KeyValue::Pointer, .places = kOnGet, .hook = NameHook},
    {.key = kNamedColorIndexKey, .value = KeyValue::Pointer, .places = kOnGet, .hook = NamedColorsIndexHook},
    {.key = kByteEntriesKey, .value = KeyValue::Int, .places = kOnCreate | kOnSet,
     .made = offsetof(NamedColorsCreation, flags), .hook = ByteEntriesHook},
    // StimulusMinima, StimulusMaxima.
    {.key = kTableStimulusMinimaKey, .value = KeyValue::Counted, .places = kOnCreate, .keys = 2,
     .step = kFamilyEach, .made = offsetof(NamedColorsCreation, ranges)},
    // ResponseMinima, ResponseMaxima of Table and of Table4d.
    {.key = kTableResponseMinimaKey, .value = KeyValue::Counted, .places = kOnCreate | kOnSet,
     .keys = 2, .step = kFamilyEach, .made = offsetof(NamedColorsCreation, ranges[2]),
     .hook = ResponseRangeHook},
    {.key = kTable4dResponseMinimaKey, .value = KeyValue::Counted, .places = kOnCreate | kOnSet,
     .keys = 2, .step = kFamilyEach, .made = offsetof(NamedColorsCreation, ranges[2]),
     .hook = ResponseRangeHook},
};
// clang-format on

constexpr KeyTable kNamedColorsKeys{.rows = kNamedColorsRows,
                                    .group = &kColorInfoKeyGroup,
                                    .groupMade = offsetof(NamedColorsCreation, info),
                                    .groupHeld = offsetof(NamedColorsData, info)};

int32_t NamedColorsCreateSlot(kroobject* object, AttributeList* list) {
    LibraryContext* context = object->context;
    NamedColorsCreation c;
    // Preset from the handle, so a list without ByteEntries keeps the flags the object already
    // has.
    c.flags = object->flags;
    CreateWithKeys(kNamedColorsKeys, object, &c, list);
    // Flags that name no sample type fall back to the type that flags 0 give. The flags stored in
    // the object below are still the ones requested.
    if (!NamedColorsTypeOfFlags(c.flags, &c.shape.sampleType, &c.shape.bits))
        NamedColorsTypeOfFlags(0, &c.shape.sampleType, &c.shape.bits);
    // The block starts zero-filled, so names missing from the list stay empty. Its array pointers
    // are set here, which is why the ranges can be copied only afterwards.
    AllocateNamedColorsBlock(object, c.shape, context);
    object->flags = c.flags;
    NamedColorsData* d = NamedColorsDataOf(object);
    d->info = c.info;
    std::memcpy(d->prefix, c.prefix, kNamedColorAffixSize);
    std::memcpy(d->suffix, c.suffix, kNamedColorAffixSize);
    CopyRange(c.ranges[0], d->stimulus.minima, d->stimulus.channels);
    CopyRange(c.ranges[1], d->stimulus.maxima, d->stimulus.channels);
    // The Table and Table4d response keys share ranges[2] and ranges[3], so either pair of keys
    // ends up here.
    CopyRange(c.ranges[2], d->values.minima, d->values.channels);
    CopyRange(c.ranges[3], d->values.maxima, d->values.channels);
    // At most the names of the list, and no more than the block's count word says it holds.
    const int64_t names = int64_t{kNamedColorNameSize} * c.shape.count;
    // The limit is 64 bytes for each colour: a count of 2 takes at most 128 bytes, even from a
    // longer array. It is computed in 64 bits and capped because 40 million names would already
    // pass INT32_MAX.
    const int32_t n = c.names.Usable(int32_t(std::min<int64_t>(names, INT32_MAX)));
    if (n > 0) std::memcpy(d->names, c.names.elements, size_t(n));
    return 0;
}

// Sets the block's inner pointers for its present address, which a byte copy of the block needs
// before use.
void NamedColorsPrepareSlot(kroobject* object) {
    PrepareNamedColorsData(NamedColorsDataOf(object));
}

void InitNamedColorsClass(kroobject* object) {
    object->create = NamedColorsCreateSlot;
    object->prepare = NamedColorsPrepareSlot;
    object->set = SetWithKeysSlot<kNamedColorsKeys>;
    object->get = GetWithKeysSlot<kNamedColorsKeys>;
    object->read = ReadNamedColorsFile;
    object->write = WriteNamedColorsFile;
}

int64_t NamedColorsDataSize(const kroobject* object) {
    return object->dataSize;
}

// Computed from the shape and not from dataSize, because files record the 32-bit layout, whose
// pointers are smaller. It reads lockedData, so the object must be locked.
int64_t NamedColorsStoredDataSize(const kroobject* object) {
    return NamedColorsStoredSize(
        NamedColorsShapeOf(*static_cast<const NamedColorsData*>(object->lockedData)));
}

} // namespace

// Everything lives inside the block: a byte copy and a prepare make a valid copy.
void RegisterNamedColorsClass(kroobject* library) {
    RegisterObjectClass(library, kNamedColorsClassId, InitNamedColorsClass, kClassDataIsFlat,
                        NamedColorsDataSize, NamedColorsStoredDataSize);
}

} // namespace kro
