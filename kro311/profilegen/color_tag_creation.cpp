// Reading a ColorTag's creation keys: which form the list has, the device class it names, the
// file it is loaded from or saved to, and the finishing steps every built or rebuilt tag takes
// (model set-up, embedded profile, time stamp, save).
#include <cstring>
#include <ctime>

#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/core/runtime/library_context.h"
#include "kro311/core/runtime/library_keys.h"
#include "kro311/core/runtime/object_handle.h"
#include "kro311/core/runtime/progress.h"
#include "kro311/core/runtime/text/date_text.h"
#include "kro311/core/storage/color_info.h"
#include "kro311/core/storage/color_info_block.h"
#include "kro311/core/storage/object_file.h"
#include "kro311/core/storage/object_io.h"
#include "kro311/core/storage/object_load_save.h"
#include "kro311/objects/tables/table.h"
#include "kro311/objects/tables/table_keys.h"
#include "kro311/profilegen/color_tag_class_steps.h"
#include "kro311/profilegen/color_tag_setup.h"
#include "kro311/profilegen/object_exchange.h"
#include "kro311/profiles/colortag/color_tag.h"

namespace kro {

namespace {

// Bits 12-19 of a plain list's class word may carry a value part; the class is the rest.
constexpr uint32_t kClassValueBits = 0xff000;
// Progress of one set-up: the builder or rebuild, the model set-up, the profile.
constexpr int32_t kSetupProgressSteps = 3;

// What the head of the list says.
struct CreationKeys {
    uint32_t deviceClass = 0;
    bool fresh = true;
    bool skipLoad = false;
    uint32_t fileKey = kObjectNameKey;
    const char* fileValue = nullptr;
};

// The device-class-key form looks at the keys after the class without taking them, so that the
// builder still sees every one: a file to save to, a rebuild request and a setup object.
void LookAheadOfClassKey(kroobject* tag, AttributeList ahead, CreationKeys* keys) {
    while (ahead.HasMore()) {
        const uint32_t key = ahead.TakeWord();
        if (key == kObjectNameKey || key == kFileNameKey) {
            keys->fileKey = key;
            keys->fileValue = ahead.TakeText();
        } else if (key == kColorTagCommandKey) {
            if (ahead.TakeInt() == kColorTagRebuildWithCurrentSettings)
                keys->deviceClass = device_class::kDevice;
        } else if (key == kTagUseNameKey) {
            const char* name = ahead.TakeText();
            // Only a tag that is rebuilt takes its setup object from here: the builders read
            // the name themselves.
            if (keys->deviceClass == device_class::kDevice && name != nullptr)
                LoadSetupObjectByName(tag, &ColorTagDataOf(tag)->parameterList, name);
        } else {
            SkipKeyValue(key, &ahead);
        }
    }
}

// The setup-name form: the named setup object becomes the parameter list and an empty Table,
// whose UseName carries the name, describes the tag. No builder runs.
void SetupFromSetupName(kroobject* tag, const char* name) {
    LibraryContext* context = tag->context;
    ColorTagData* d = ColorTagDataOf(tag);
    LoadSetupObjectByName(tag, &d->parameterList, name);
    CreateObjectKeys(9, tag, kTableTypeId, &d->buildParameters, kTableStimulusDimensionKey, 0,
                     kTableResponseDimensionKey, 0, kTableArraylengthKey, 0);
    ColorInfo* info = nullptr;
    GetObjectAttributes(3, &d->buildParameters, kKroKeyColorInfo, &info);
    if (info == nullptr) RaiseError(kKroErrorNoDataBlock, context);
    d->tagInfo = info;
    CopyFieldText(info->useName, kColorInfoTextSize, name);
}

} // namespace

// The stored tag replaces the record the caller's handle holds: it is loaded into a handle of
// its own, and only when that succeeded the two records change places, so a failed load leaves
// the tag as it was. The old record goes with the temporary handle.
void RebuildStoredColorTag(kroobject* tag, const char* path) {
    LibraryContext* context = tag->context;
    if (path == nullptr) RaiseError(kKroErrorBadArgument, context);
    kroobject loaded{};
    InitObject(tag, &loaded, kColorTagClassId);
    // The class's own form reads a tag stored either way: as one ColorTag record, or with its
    // members as the file's objects, the layout the save below writes.
    LoadObjectKeys(10, tag, &loaded, kObjectNameKey, path, kFileFormKey, int32_t{kFormClassBinary},
                   kObjectKindKey, int32_t{kKindTags}, kByteEntriesKey, 0);
    if (loaded.typeId != kColorTagClassId) {
        ReleaseObject(&loaded, context);
        RaiseError(kKroErrorWrongClass, context);
    }
    ExchangeObjectData(tag, &loaded);
    ColorTagDataOf(tag)->owner = tag;
    ReleaseObject(&loaded, context);
    RebuildColorTagSetup(tag);
}

namespace {

void BuildByClass(kroobject* tag, const CreationKeys& keys, AttributeList* list,
                  CreationKeys* finish) {
    LibraryContext* context = tag->context;
    if (keys.deviceClass == device_class::kDevice) {
        if (keys.skipLoad) {
            RebuildColorTagSetup(tag);
            return;
        }
        RebuildStoredColorTag(tag, keys.fileValue);
        finish->fileKey = kObjectNameKey;
        return;
    }
    const ColorTagClassSteps* steps = FindColorTagClassSteps(keys.deviceClass);
    if (steps == nullptr || !steps->generated || steps->builder == nullptr)
        RaiseError(kKroErrorLayoutUnsupported, context);
    steps->builder(tag, keys.fresh, keys.deviceClass, list);
}

// The steps every built or rebuilt tag ends with; the time stamp needs a describing member.
void FinishTag(kroobject* tag) {
    SetUpColorTagModel(tag);
    StepProgress(tag->context);
    RefreshColorTagProfile(tag);
    StepProgress(tag->context);
    if (ColorTagDataOf(tag)->tagInfo != nullptr)
        SetObjectAttributes(3, tag, kDateCodeKey, ToDateCode(std::time(nullptr)));
}

void SaveFinishedTag(kroobject* tag, const CreationKeys& keys) {
    SaveObjectKeys(11, tag, keys.fileKey, keys.fileValue, kFileFormKey, int32_t{kFormBinary},
                   kObjectKindKey, int32_t{kKindTags}, kWholeFileKey, 1, kByteEntriesKey, 0);
}

} // namespace

void LoadSetupObjectByName(kroobject* owner, kroobject* target, const char* name) {
    LibraryContext* context = owner->context;
    // The name stays inside the setup folder: no folder part, no way up.
    if (name == nullptr || name[0] == '\0' || std::strpbrk(name, "/\\:") != nullptr ||
        std::strcmp(name, "..") == 0 || std::strcmp(name, ".") == 0)
        RaiseError(kKroErrorBadArgument, context);
    LoadObjectKeys(8, owner, target, kObjectNameKey, name, kFileFormKey, int32_t{kFormBinary},
                   kObjectKindKey, int32_t{kKindSetup});
}

void SetupColorTagByClass(kroobject* tag, AttributeList* list) {
    LibraryContext* context = tag->context;
    CreationKeys keys;
    const uint32_t first = list->TakeWord();
    if (first == kKroTypeId) {
        keys.skipLoad = true;
        list->TakePointer();
        keys.deviceClass = list->TakeWord() & ~kClassValueBits;
        keys.fileValue = list->TakeText();
    } else if (first == kDeviceClassKey) {
        keys.fresh = false;
        keys.skipLoad = true;
        keys.deviceClass = list->TakeWord();
        LookAheadOfClassKey(tag, *list, &keys);
    } else if (first == kSetupNameKey) {
        SetupFromSetupName(tag, list->TakeText());
        return;
    } else {
        keys.deviceClass = first & ~kClassValueBits;
        keys.fileValue = list->TakeText();
    }
    ProgressPhase phase;
    BeginProgress(&phase, kSetupProgressSteps, context);
    CreationKeys finish = keys;
    BuildByClass(tag, keys, list, &finish);
    FinishTag(tag);
    if (finish.fileValue != nullptr) SaveFinishedTag(tag, finish);
    EndProgress(&phase, context);
}

} // namespace kro
