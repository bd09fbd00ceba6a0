// Checked access to the entries of a chart's target list.
#include "kro311/profilegen/layouts/target_list.h"

#include <cstring>

#include "kro311/core/image/color_space.h"
#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/core/runtime/keys/attribute_list.h"
#include "kro311/core/runtime/library_context.h"
#include "kro311/core/runtime/object_handle.h"
#include "kro311/core/storage/object_file.h"
#include "kro311/core/storage/object_io.h"
#include "kro311/core/storage/object_load_save.h"
#include "kro311/objects/arrays/array_descriptor.h"
#include "kro311/transform/correction_grid.h"

namespace kro {

// Gives access to a target list, a VarList whose entries are looked up by code. A list is made by
// LoadSetupList or MakeTargetList; the caller then locks it, takes its record from TargetListData
// and gets an entry through FindListEntry or RequireListEntry. Those two check channels, samples
// and storage, while the sample accessors below rely on that having been done and on indices
// inside the entry. The channel rule of TargetEntryChannels serves both loading and lookup, so the
// two cannot disagree.
bool IsTargetDeviceSpace(uint32_t code) {
    namespace cs = color_space;
    switch (code) {
    case cs::kBW:
    case cs::kGray:
    case cs::kRGB:
    case cs::kRGBGray:
    case cs::kDensGray:
    case kSignalSpace8:
    case cs::kCMY:
    case cs::kCMYK:
    case cs::kHexaChrome:
        return true;
    default:
        return false;
    }
}

bool IsSubtractiveSpace(uint32_t code) {
    return code == color_space::kCMY || code == color_space::kCMYK ||
           code == color_space::kHexaChrome;
}

// Both bounds are inclusive. A code without a case, such as gray, passes with 0 to 16 channels, so
// its users depend on the minimum they hand to FindListEntry.
EntryChannels TargetEntryChannels(uint32_t code) {
    namespace cs = color_space;
    switch (code) {
    case kLocationCode: // sheet, column, row and, for the IT8.7 reader, the page it fills next
        return {3, 4};
    case kPatchMarkCode:
    case cs::kParameterModel:
        return {1, 1};
    case cs::kLab:
    case cs::kXYZ:
    case cs::kRGB:
    case cs::kCMY:
        return {3, 3};
    case cs::kCMYK:
        return {4, 4};
    case cs::kHexaChrome:
        return {6, 6};
    default:
        return {0, kMaxListEntryChannels};
    }
}

namespace {

// Looks at the channel count alone, so it can run before the entry's pointers are known to be
// usable. A CMYK entry of 3 channels raises, a Location entry of 3 or 4 passes.
void RequireEntryChannels(uint32_t code, const ArrayDescriptor& entry, LibraryContext* context) {
    const EntryChannels allowed = TargetEntryChannels(code);
    if (entry.channels < allowed.least || entry.channels > allowed.most)
        RaiseError(kKroErrorBadArgument, context, Refusal::kTargetEntryChannelCount);
}

} // namespace

// An empty list passes. The second bound keeps a count above kVarListEntries from indexing past
// the list's keys and arrays.
void RequireTargetListShapes(const VarListData& list, LibraryContext* context) {
    for (int32_t i = 0; i < list.count && i < kVarListEntries; ++i)
        RequireEntryChannels(list.keys[i], list.arrays[i], context);
}

ArrayDescriptor* FindListEntry(VarListData* list, uint32_t code, int32_t channels, int32_t samples,
                               LibraryContext* context) {
    const int32_t index = FindVarListEntry(*list, code);
    if (index < 0) return nullptr;
    ArrayDescriptor& entry = list->arrays[index];
    RequireEntryChannels(code, entry, context);
    // The code's own rule has passed by now; this is the caller's need. A Location entry of 3
    // channels is valid, yet raises here when 4 are asked for.
    if (entry.channels < channels || entry.samples < samples)
        RaiseError(kKroErrorBadArgument, context, Refusal::kTargetEntryTooSmall);
    // The pointer table must exist before the loop below reads through it. An entry without
    // samples may lack it, but the ranges are required even then. Records are refused because
    // ListSample has no number for them.
    if (entry.sampleType == kArrayRecord ||
        (entry.samples > 0 && entry.channelPointers == nullptr) ||
        (entry.channels > 0 && (entry.minima == nullptr || entry.maxima == nullptr)))
        RaiseError(kKroErrorBadArgument, context, Refusal::kTargetEntryNoData);
    for (int32_t c = 0; c < entry.channels && entry.samples > 0; ++c)
        if (entry.channelPointers[c] == nullptr)
            RaiseError(kKroErrorBadArgument, context, Refusal::kTargetEntryNoData);
    return &entry;
}

ArrayDescriptor* RequireListEntry(VarListData* list, uint32_t code, int32_t channels,
                                  int32_t samples, LibraryContext* context) {
    ArrayDescriptor* entry = FindListEntry(list, code, channels, samples, context);
    if (entry == nullptr) RaiseError(kKroErrorBadArgument, context);
    return entry;
}

// The null test comes first because class and context are read through the handle; for a null list
// the error is raised without a context.
VarListData* TargetListData(kroobject* list) {
    if (list == nullptr || list->typeId != kVarListClassId || list->lockedData == nullptr)
        RaiseError(kKroErrorBadArgument, list != nullptr ? list->context : nullptr);
    return VarListDataOf(list);
}

// Uses only the entry's sample count and none of the checks of FindListEntry, so a positive count
// does not promise that the patch data can be read.
int32_t TargetPatchCount(const VarListData& list) {
    const int32_t index = FindVarListEntry(list, kLocationCode);
    return index < 0 ? 0 : list.arrays[index].samples;
}

// The memcpy reads need no alignment of the sample address. A 32-bit word above 2^24 is rounded to
// a float here, while ListWord returns it exactly.
float ListSample(const ArrayDescriptor& entry, int32_t channel, int32_t sample) {
    const uint8_t* at = detail::ArraySampleAddress(entry, channel, sample);
    switch (entry.sampleType) {
    case kArrayFloat: {
        float value;
        std::memcpy(&value, at, sizeof value);
        return value;
    }
    case kArrayUInt8:
        return float(*at);
    case kArrayUInt16: {
        uint16_t value;
        std::memcpy(&value, at, sizeof value);
        return float(value);
    }
    case kArrayUInt32: {
        uint32_t value;
        std::memcpy(&value, at, sizeof value);
        return float(value);
    }
    default:
        return 0;
    }
}

void SetListSample(const ArrayDescriptor& entry, int32_t channel, int32_t sample, float value) {
    // Integer entries drop the fraction and take 0 for negative values and NaN: 3.7 is stored as
    // 3, -2 as 0.
    if (entry.sampleType != kArrayFloat) {
        SetListWord(entry, channel, sample, value > 0 ? uint32_t(value) : 0);
        return;
    }
    std::memcpy(detail::ArraySampleAddress(entry, channel, sample), &value, sizeof value);
}

uint32_t ListWord(const ArrayDescriptor& entry, int32_t channel, int32_t sample) {
    if (entry.sampleType != kArrayUInt32) {
        const float value = ListSample(entry, channel, sample);
        // Converting a float outside the range of uint32_t is undefined, so negative values, NaN
        // and values from 4e9 up give 0 instead.
        return value >= 0 && value < 4e9f ? uint32_t(value) : 0;
    }
    uint32_t word;
    std::memcpy(&word, detail::ArraySampleAddress(entry, channel, sample), sizeof word);
    return word;
}

// Narrow entries keep the low bits: 300 becomes 44 in an 8-bit entry. A float entry is exact up to
// 2^24 = 16777216, which covers marks such as kDarkPatch, 0xc000a6 = 12583078.
void SetListWord(const ArrayDescriptor& entry, int32_t channel, int32_t sample, uint32_t word) {
    uint8_t* at = detail::ArraySampleAddress(entry, channel, sample);
    switch (entry.sampleType) {
    case kArrayFloat: {
        const auto value = float(word);
        std::memcpy(at, &value, sizeof value);
        break;
    }
    case kArrayUInt8:
        *at = uint8_t(word);
        break;
    case kArrayUInt16: {
        const auto value = uint16_t(word);
        std::memcpy(at, &value, sizeof value);
        break;
    }
    case kArrayUInt32:
        std::memcpy(at, &word, sizeof word);
        break;
    default:
        break;
    }
}

void LoadSetupList(kroobject* parent, kroobject* into, const char* name) {
    AttributeArguments keys;
    keys.Word(kObjectNameKey).Text(name).Word(kObjectKindKey).Int(kKroKindSetup);
    keys.Word(kFileFormKey).Int(kFormBinary);
    AttributeList list = keys.List();
    LoadObjectInto(parent, into, &list);
    // The class is settled before the handle is read as a VarList. Here, as in
    // RequireLoadedTargetList, the handle is released before the error leaves, so the caller has
    // nothing to free.
    if (into->typeId != kVarListClassId) {
        ReleaseObject(into, parent->context);
        RaiseError(kKroErrorWrongClass, parent->context);
    }
    RequireLoadedTargetList(into);
}

void RequireLoadedTargetList(kroobject* list) {
    // Taken before the check, because the cleanup releases the list and still needs the context.
    LibraryContext* context = list->context;
    RunWithCleanup(
        context,
        [&] {
            // TargetListData refuses a list without locked data, so the lock has to come first. It
            // ends with this block.
            ScopedObjectLock lock(list);
            RequireTargetListShapes(*TargetListData(list), context);
        },
        [&] { ReleaseObject(list, context); });
}

void MakeTargetList(kroobject* parent, kroobject* list, const VarListData& header) {
    // The strides are set in a copy, so the caller's header stays as it was.
    VarListData laidOut = header;
    for (int32_t i = 0; i < laidOut.count && i < kVarListEntries; ++i)
        laidOut.arrays[i].stride = 1;
    InitObject(parent, list, kVarListClassId);
    // InitObject has already set up the handle, so a failed allocation must discard it before the
    // error goes on.
    RunWithCleanup(
        parent->context, [&] { AllocateVarList(list, laidOut, parent->context); },
        [&] { DiscardFailedObject(list); });
}

} // namespace kro
