// The library class: opening, re-opening, setting, getting, copying and destroying the library
// context.
#include "kro311/core/runtime/library_context.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <new>
#include <optional>
#include <string>

#include "kro311/core/runtime/attribute_list.h"
#include "kro311/core/runtime/folders.h"
#include "kro311/core/runtime/keyword_table.h"
#include "kro311/core/runtime/library_keys.h"
#include "kro311/core/runtime/memory.h"
#include "kro311/core/runtime/object_handle.h"
#include "kro311/core/runtime/path_name.h"

namespace kro {
namespace {

constexpr int kHostValueCount = 8;
constexpr size_t kHostTextLength = sizeof(LibraryContext::hostText) - 1;

// The folders joined to the root, in the order they are built, with their keys and default
// names. The profile folder has no default name: it comes from FindProfileFolder.
struct JoinedFolder {
    uint32_t key;
    FolderIndex index;
    const char* defaultName;
};
constexpr JoinedFolder kJoinedFolders[] = {
    {kTagPathKey, kFolderTags, kDefaultTagFolder},
    {kTransformPathKey, kFolderLinks, kDefaultLinkFolder},
    {kSetupPathKey, kFolderSetup, kDefaultSetupFolder},
    {kTargetPathKey, kFolderTargets, kDefaultTargetFolder},
    {kSelColCorrPathKey, kFolderColorCorrections, kDefaultColorCorrectionFolder},
    {kFilterPathKey, kFolderFilters, kDefaultFilterFolder},
    {kProfilePathKey, kFolderProfiles, nullptr},
    {kScriptPathKey, kFolderScripts, kDefaultScriptFolder},
};

const JoinedFolder* FindJoinedFolder(uint32_t key) {
    for (const JoinedFolder& folder : kJoinedFolders)
        if (folder.key == key) return &folder;
    return nullptr;
}

// The library keys of one list, each remembered only when given.
struct LibraryKeys {
    std::optional<std::string> root;
    std::optional<std::string> plugin;
    std::optional<std::string> folders[kFolderCount];
    std::optional<std::string> vendor;
    std::optional<std::string> identification;
    std::optional<std::string> hostText;
    std::optional<KROProgressCallback> progressCallback;
    std::optional<KROErrorCallback> errorCallback;
    std::optional<KROCancelCallback> cancelCallback;
    std::optional<void*> callbackData;
    std::optional<void*> hostPointer;
    std::optional<int32_t> hostValue7;
    std::optional<int32_t> hostValue8;
    std::optional<uint32_t> releaseSourceTags;
    std::optional<int32_t> hostValues[kHostValueCount];
    bool nullRoot = false;
};

std::optional<std::string> TakeOptionalText(AttributeList* list) {
    const char* text = list->TakeText();
    if (text == nullptr) return std::nullopt;
    return std::string(text);
}

template <class Function> Function TakeFunction(AttributeList* list) {
    return reinterpret_cast<Function>(list->TakePointer());
}

// Unknown keys are stepped over with their values: the slots were read by each key's type, so a
// value slot is never a key.
void ReadLibraryKeys(AttributeList* list, LibraryKeys& keys, bool forSet) {
    while (list->HasMore()) {
        uint32_t key = list->TakeWord();
        if (const JoinedFolder* folder = FindJoinedFolder(key)) {
            if (auto text = TakeOptionalText(list)) keys.folders[folder->index] = text;
            continue;
        }
        switch (key) {
        case kRootPathKey:
            keys.root = TakeOptionalText(list);
            // At open a null root is a root that cannot be made into a record.
            if (!keys.root && !forSet) keys.nullRoot = true;
            break;
        case kPluginPathKey:
            if (auto text = TakeOptionalText(list)) keys.plugin = text;
            break;
        case kVendorKey:
            if (auto text = TakeOptionalText(list)) keys.vendor = text;
            break;
        case kIdentificationKey:
            if (auto text = TakeOptionalText(list)) keys.identification = text;
            break;
        case kHostTextKey:
            if (auto text = TakeOptionalText(list))
                keys.hostText = text->substr(0, kHostTextLength);
            break;
        case kProgressCallbackKey:
            keys.progressCallback = TakeFunction<KROProgressCallback>(list);
            break;
        case kErrorCallbackKey:
            keys.errorCallback = TakeFunction<KROErrorCallback>(list);
            break;
        case kCancelCallbackKey:
            keys.cancelCallback = TakeFunction<KROCancelCallback>(list);
            break;
        case kCallbackDataKey:
            keys.callbackData = list->TakePointer();
            break;
        case kHostPointerKey:
            keys.hostPointer = list->TakePointer();
            break;
        case kHostValue7Key:
            keys.hostValue7 = list->TakeInt();
            break;
        case kHostValue8Key:
            keys.hostValue8 = list->TakeInt();
            break;
        case kHostValuesKey: {
            int32_t index = list->TakeInt();
            int32_t value = list->TakeInt();
            if (index >= 0 && index < kHostValueCount) keys.hostValues[index] = value;
            break;
        }
        case kReleaseSourceTagsKey: {
            uint32_t code = list->TakeWord();
            if (forSet) keys.releaseSourceTags = code; // given at open it has no effect
            break;
        }
        default:
            SkipKeyValue(key, list);
            break;
        }
    }
}

void PointTextsIntoStorage(LibraryContext* context) {
    context->versionText = context->versionStorage.c_str();
    context->vendor = context->vendorStorage.c_str();
    context->identification = context->identificationStorage.c_str();
    context->scratch = context->scratchBuffer;
    context->keywordTable = KeywordTableStart();
}

// The values a list sets at once, at open and by set alike.
void StoreValues(LibraryContext* context, const LibraryKeys& keys) {
    if (keys.progressCallback) context->progressCallback = *keys.progressCallback;
    if (keys.errorCallback) context->errorCallback = *keys.errorCallback;
    if (keys.cancelCallback) context->cancelCallback = *keys.cancelCallback;
    if (keys.callbackData) context->callbackData = *keys.callbackData;
    if (keys.hostPointer) context->hostPointer = *keys.hostPointer;
    if (keys.hostValue7) context->hostValue7 = *keys.hostValue7;
    if (keys.hostValue8) context->hostValue8 = *keys.hostValue8;
    if (keys.releaseSourceTags) context->releaseSourceTags = *keys.releaseSourceTags;
    for (int i = 0; i < kHostValueCount; ++i)
        if (keys.hostValues[i]) context->hostValues[i] = *keys.hostValues[i];
    if (keys.hostText) {
        std::memset(context->hostText, 0, sizeof context->hostText);
        std::memcpy(context->hostText, keys.hostText->data(), keys.hostText->size());
    }
    if (keys.vendor) context->vendorStorage = *keys.vendor;
    if (keys.identification) context->identificationStorage = *keys.identification;
    PointTextsIntoStorage(context);
}

void InitialiseDefaults(LibraryContext* context) {
    context->hostValue8 = 1;
    std::memcpy(context->hostText, kDefaultHostText, std::strlen(kDefaultHostText) + 1);
    context->versionStorage = kVersionText;
    context->vendorStorage = kDefaultVendor;
    context->identificationStorage = kDefaultIdentification;
    for (PluginModuleRecord& module : context->modules)
        module = PluginModuleRecord{};
    PointTextsIntoStorage(context);
}

void FreeFolders(PathName* (&folders)[kFolderCount], LibraryContext* context) {
    for (PathName*& folder : folders) {
        FreePathName(folder, context);
        folder = nullptr;
    }
}

// What a context holds outside its block. The catalogue search and the IT8.7 keyword list
// belong to their own layers, which release them before the context goes.
void ReleaseHoldings(LibraryContext* context) {
    FreeFolders(context->folders, context);
    if (context->linkCacheRelease != nullptr) context->linkCacheRelease(context);
    context->linkCache = nullptr;
    context->linkCacheRelease = nullptr;
}

enum class FolderBuild { Built, RootUnusable, TagsUnusable };

// Builds the folders of a fresh context; raises kKroErrorNoMemory through it when memory runs out.
FolderBuild BuildOpenFolders(LibraryContext* context, const LibraryKeys& keys,
                             const std::string& root, const std::string& profile) {
    PathName** folders = context->folders;
    folders[kFolderRoot] = NewPathName(root.c_str(), context);
    if (keys.root && !CanScanFolder(folders[kFolderRoot])) return FolderBuild::RootUnusable;
    for (const JoinedFolder& folder : kJoinedFolders) {
        const std::optional<std::string>& given = keys.folders[folder.index];
        std::string name = given ? *given : folder.defaultName ? folder.defaultName : profile;
        folders[folder.index] = JoinPath(folders[kFolderRoot], name.c_str(), context);
        if (folder.index == kFolderTags) {
            if (keys.root && folders[kFolderTags] == nullptr) return FolderBuild::TagsUnusable;
            if (keys.plugin) folders[kFolderPlugin] = NewPathName(keys.plugin->c_str(), context);
        }
    }
    return FolderBuild::Built;
}

void FillLibrarySlots(kroobject* handle) {
    handle->create = nullptr;
    handle->destroy = &DestroyLibraryContext;
    handle->prepare = &PrepareLibraryContext;
    handle->unprepare = nullptr;
    handle->copy = &CopyLibraryContext;
    handle->clear = nullptr;
    handle->set = &SetLibraryAttributes;
    handle->get = &GetLibraryAttributes;
    handle->read = nullptr;
    handle->write = nullptr;
}

LibraryContext* OpenContextOf(const kroobject* handle) {
    if (handle->typeId != kKroTypeId || handle->context == nullptr) return nullptr;
    return handle->context == handle->data ? handle->context : nullptr;
}

} // namespace

bool OpenLibraryContext(kroobject* handle, AttributeList* list) {
    LibraryKeys keys;
    ReadLibraryKeys(list, keys, false);
    LibraryContext* previous = OpenContextOf(handle);
    if (keys.nullRoot) {
        if (previous != nullptr) previous->errorCode = kKroErrorFolder;
        return false;
    }
    std::string root = keys.root ? *keys.root : ReadRegistryRootPath();
    std::string profile =
        keys.folders[kFolderProfiles] ? *keys.folders[kFolderProfiles] : FindProfileFolder();

    void* block = AllocMemory(sizeof(LibraryContext), nullptr);
    if (block == nullptr) {
        if (previous != nullptr) previous->errorCode = kKroErrorNoMemory;
        return false;
    }
    auto* fresh = new (block) LibraryContext{};
    InitialiseDefaults(fresh);
    StoreValues(fresh, keys);
    fresh->releaseSourceTags = 0;
    FolderBuild build = FolderBuild::Built;
    bool built = RunInFrame(fresh, [&] { build = BuildOpenFolders(fresh, keys, root, profile); });
    if (!built || build != FolderBuild::Built) {
        ReleaseHoldings(fresh);
        fresh->~LibraryContext();
        FreeMemory(block, nullptr);
        if (previous != nullptr) previous->errorCode = built ? kKroErrorFolder : kKroErrorNoMemory;
        return false;
    }

    LibraryContext* context = fresh;
    if (previous != nullptr) {
        // Re-open in place: objects created under the old context keep a valid pointer.
        fresh->innermostFrame = previous->innermostFrame;
        fresh->frameDepth = previous->frameDepth;
        ReleaseHoldings(previous);
        *previous = std::move(*fresh);
        PointTextsIntoStorage(previous);
        fresh->~LibraryContext();
        FreeMemory(block, nullptr);
        context = previous;
    } else {
        InitObject(nullptr, handle, 0);
        handle->typeId = kKroTypeId;
        handle->data = block;
        handle->dataSize = static_cast<int32_t>(sizeof(LibraryContext));
        handle->context = context;
        handle->lockCount = 1;
        handle->lockedData = block;
    }
    FillLibrarySlots(handle);
    context->errorCode = 0;
    RegisterInternalClasses(handle);
    return true;
}

void DestroyLibraryContext(kroobject* handle) {
    LibraryContext* context = OpenContextOf(handle);
    if (context == nullptr) return;
    ReleaseHoldings(context);
    context->~LibraryContext();
    handle->context = nullptr;
}

void PrepareLibraryContext(kroobject* handle) {
    auto* context = static_cast<LibraryContext*>(handle->lockedData);
    if (context == nullptr) return;
    handle->context = context;
    PointTextsIntoStorage(context);
}

void CopyLibraryContext(kroobject* source, kroobject* target) {
    LibraryContext* from = source->context;
    // Folder copies first, without raising, so a failure leaves nothing half-built.
    PathName* folders[kFolderCount] = {};
    bool complete = true;
    for (int i = 0; i < kFolderCount; ++i) {
        if (from->folders[i] == nullptr) continue;
        folders[i] = CopyPathName(from->folders[i], nullptr);
        complete = complete && folders[i] != nullptr;
    }
    if (!complete) {
        FreeFolders(folders, nullptr);
        RaiseError(kKroErrorNoMemory, from);
    }
    auto* to = new (target->lockedData) LibraryContext{};
    std::copy(std::begin(from->hostValues), std::end(from->hostValues), to->hostValues);
    to->hostValue7 = from->hostValue7;
    to->hostValue8 = from->hostValue8;
    to->progressCallback = from->progressCallback;
    to->errorCallback = from->errorCallback;
    to->cancelCallback = from->cancelCallback;
    to->hostPointer = from->hostPointer;
    to->classCount = from->classCount;
    std::copy(std::begin(from->classes), std::end(from->classes), to->classes);
    std::memcpy(to->hostText, from->hostText, sizeof to->hostText);
    to->callbackData = from->callbackData;
    to->releaseSourceTags = from->releaseSourceTags;
    std::copy(std::begin(folders), std::end(folders), to->folders);
    std::memcpy(to->lastPath, from->lastPath, sizeof to->lastPath);
    for (PluginModuleRecord& module : to->modules)
        module = PluginModuleRecord{};
    to->objectClassesRegistered = from->objectClassesRegistered;
    to->versionStorage = from->versionStorage;
    to->vendorStorage = from->vendorStorage;
    to->identificationStorage = from->identificationStorage;
    PointTextsIntoStorage(to);
    target->context = to;
}

void SetLibraryAttributes(kroobject* handle, AttributeList* list) {
    LibraryContext* context = handle->context;
    LibraryKeys keys;
    ReadLibraryKeys(list, keys, true);

    // New folder records are built before any old one goes, so a failure changes nothing.
    PathName* fresh[kFolderCount] = {};
    bool rootChanged = keys.root.has_value();
    RunWithCleanup(
        context,
        [&] {
            if (rootChanged) fresh[kFolderRoot] = NewPathName(keys.root->c_str(), context);
            PathName* root = rootChanged ? fresh[kFolderRoot] : context->folders[kFolderRoot];
            if (keys.plugin) fresh[kFolderPlugin] = NewPathName(keys.plugin->c_str(), context);
            for (const JoinedFolder& folder : kJoinedFolders) {
                const std::optional<std::string>& given = keys.folders[folder.index];
                bool rejoin = given || (rootChanged && folder.index != kFolderProfiles);
                if (!rejoin) continue;
                // A root change joins the default names again, not names given earlier.
                std::string name = given ? *given : folder.defaultName;
                fresh[folder.index] = JoinPath(root, name.c_str(), context);
            }
        },
        [&] { FreeFolders(fresh, context); });
    for (int i = 0; i < kFolderCount; ++i) {
        if (fresh[i] == nullptr) continue;
        FreePathName(context->folders[i], context);
        context->folders[i] = fresh[i];
    }
    StoreValues(context, keys);
}

uint32_t GetLibraryAttributes(kroobject* handle, uint32_t* currentKey, AttributeList* list) {
    LibraryContext* context = handle->context;
    auto folderText = [context](int index) -> const char* {
        PathName* folder = context->folders[index];
        return folder != nullptr ? folder->current : nullptr;
    };
    auto answer = [list](auto value) {
        auto* out = static_cast<decltype(value)*>(list->TakePointer());
        if (out != nullptr) *out = value;
    };
    uint32_t key = *currentKey;
    while (true) {
        if (const JoinedFolder* folder = FindJoinedFolder(key)) {
            answer(folderText(folder->index));
        } else {
            switch (key) {
            case kRootPathKey:
                answer(folderText(kFolderRoot));
                break;
            case kPluginPathKey:
                if (context->folders[kFolderPlugin] != nullptr)
                    answer(folderText(kFolderPlugin));
                else
                    list->TakePointer();
                break;
            case kVendorKey:
                answer(context->vendor);
                break;
            case kIdentificationKey:
                answer(context->identification);
                break;
            case kProgressCallbackKey:
                answer(context->progressCallback);
                break;
            case kErrorCallbackKey:
                answer(context->errorCallback);
                break;
            case kCancelCallbackKey:
                answer(context->cancelCallback);
                break;
            case kCallbackDataKey:
                answer(context->callbackData);
                break;
            case kHostPointerKey:
                answer(context->hostPointer);
                break;
            case kHostValue7Key:
                answer(context->hostValue7);
                break;
            case kHostValue8Key:
                answer(context->hostValue8);
                break;
            case kHostValuesKey: {
                int32_t index = list->TakeInt();
                if (index >= 0 && index < kHostValueCount)
                    answer(context->hostValues[index]);
                else
                    list->TakePointer();
                break;
            }
            case kReleaseSourceTagsKey:
                answer(context->releaseSourceTags);
                break;
            case kLastErrorKey:
                answer(context->errorCode);
                break;
            default:
                *currentKey = key;
                return key;
            }
        }
        if (!list->HasMore()) {
            *currentKey = 0;
            return 0;
        }
        key = list->TakeWord();
    }
}

} // namespace kro
