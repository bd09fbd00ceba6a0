// The library class: opening, re-opening, setting, getting, copying and destroying the library
// context.
#include "kro311/core/runtime/library_context.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>
#include <new>
#include <string>

#include "kro311/core/runtime/class_registry.h"
#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/core/runtime/errors/refusal.h"
#include "kro311/core/runtime/keys/attribute_list.h"
#include "kro311/core/runtime/keys/attribute_table.h"
#include "kro311/core/runtime/keys/keyword_table.h"
#include "kro311/core/runtime/library_keys.h"
#include "kro311/core/runtime/memory.h"
#include "kro311/core/runtime/paths/folders.h"
#include "kro311/core/runtime/paths/path_name.h"

namespace kro {
namespace {

// Opens the library context from a list of keys and later sets, reads, copies and destroys it
// through the slots of its handle. Open and set gather the list into a LibraryKeys, build the
// folder records, and only then change a context already in use. Get reads the context directly
// through the same key rows. A re-open moves the new context into the old block, so its address
// stays the same. The context's text pointers aim into its own strings, so PointTextsIntoStorage
// must follow each move, copy or change of them.
constexpr int kHostValueCount = 8;
// One byte less than the field, so that a text cut to this length still ends in a NUL.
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

// Null for a key outside the table. FolderHook uses the result without a test, so each row with
// that hook needs its entry in kJoinedFolders.
const JoinedFolder* FindJoinedFolder(uint32_t key) {
    for (const JoinedFolder& folder : kJoinedFolders)
        if (folder.key == key) return &folder;
    return nullptr;
}

// Shared by the fresh context and the gathered keys. If the two differed, StoreValues would
// replace the context's default with the other at open.
constexpr int32_t kDefaultHostValue8 = 1;

// The library keys of one list. Texts are the caller's, null when not given; the other values
// start as the context's (at open: its defaults), so storing them all changes only the given.
struct LibraryKeys {
    const char* root = nullptr;
    const char* plugin = nullptr;
    // Indexed by FolderIndex. The root and plugin entries stay null, since those two texts have
    // members of their own.
    const char* folders[kFolderCount] = {};
    const char* vendor = nullptr;
    const char* identification = nullptr;
    const char* hostText = nullptr;
    KROProgressCallback progressCallback = nullptr;
    KROErrorCallback errorCallback = nullptr;
    KROCancelCallback cancelCallback = nullptr;
    void* callbackData = nullptr;
    void* hostPointer = nullptr;
    int32_t hostValue7 = 0;
    int32_t hostValue8 = kDefaultHostValue8;
    uint32_t releaseSourceTags = 0; // given at open it has no effect
    int32_t hostValues[kHostValueCount] = {};
    bool forSet = false;
    // Never cleared once set: a null root followed by a second root key with a text still refuses
    // the open.
    bool nullRoot = false;
};

// The texts and folders are left null on purpose, because null means not given and keeps what the
// context has. A plain value that StoreValues writes must be copied here too, or each set that
// does not name it would put it back to its default.
LibraryKeys KeysFrom(const LibraryContext& context) {
    LibraryKeys keys;
    keys.forSet = true;
    keys.progressCallback = context.progressCallback;
    keys.errorCallback = context.errorCallback;
    keys.cancelCallback = context.cancelCallback;
    keys.callbackData = context.callbackData;
    keys.hostPointer = context.hostPointer;
    keys.hostValue7 = context.hostValue7;
    keys.hostValue8 = context.hostValue8;
    keys.releaseSourceTags = context.releaseSourceTags;
    std::copy(std::begin(context.hostValues), std::end(context.hostValues), keys.hostValues);
    return keys;
}

// The walker hands this pointer on as an untyped record, which the hooks and MemberOf cast back to
// LibraryContext, so it must point at exactly that type.
void* ContextOf(kroobject* handle) {
    return handle->context;
}

// Null when the folder has no record. No copy is made, so the text lasts no longer than the record
// it comes from, which a later set may free.
const char* FolderText(const LibraryContext* context, int index) {
    const PathName* folder = context->folders[index];
    return folder != nullptr ? folder->current : nullptr;
}

// A null root given at open is a root that cannot be made into a record; given to set it
// takes back a root given before it in the list.
bool RootHook(KeyCall& call) {
    if (call.phase == KeyPhase::Get) {
        AnswerValue(call.list, FolderText(static_cast<LibraryContext*>(call.record), kFolderRoot));
        return true;
    }
    auto* keys = static_cast<LibraryKeys*>(call.record);
    // The last root key of a list wins, as each one overwrites the text before it.
    keys->root = call.list->TakeText();
    if (keys->root == nullptr && !keys->forSet) keys->nullRoot = true;
    return true;
}

bool PluginHook(KeyCall& call) {
    // Outside get the text goes to the row's made offset in LibraryKeys; the folder record itself
    // is built later by the open or set.
    if (call.phase != KeyPhase::Get) return TakeKeyDefault(call);
    const auto* context = static_cast<LibraryContext*>(call.record);
    // Without a plugin folder the out pointer is taken, to keep the list in step, but the caller's
    // variable is left as it was. FolderHook differs: it writes a null for a missing folder.
    if (context->folders[kFolderPlugin] != nullptr)
        AnswerValue(call.list, FolderText(context, kFolderPlugin));
    else
        call.list->TakePointer();
    return true;
}

bool FolderHook(KeyCall& call) {
    if (call.phase != KeyPhase::Get) return TakeKeyDefault(call);
    AnswerValue(call.list, FolderText(static_cast<LibraryContext*>(call.record),
                                      FindJoinedFolder(call.key)->index));
    return true;
}

// An index 0..7, then the value (get: the out pointer); other indices take nothing.
bool HostValuesHook(KeyCall& call) {
    const int32_t index = call.list->TakeInt();
    const bool inside = index >= 0 && index < kHostValueCount;
    if (call.phase == KeyPhase::Get) {
        if (inside)
            AnswerValue(call.list, static_cast<LibraryContext*>(call.record)->hostValues[index]);
        else
            call.list->TakePointer();
        return true;
    }
    // The value is taken before the index decides anything. With index 9 and value 5 the 5 is
    // dropped and the list stands on the next key; left in place, it would be read as a key.
    const int32_t value = call.list->TakeInt();
    if (inside) static_cast<LibraryKeys*>(call.record)->hostValues[index] = value;
    return true;
}

// The library's open and set both gather the keys (create rows); get answers from the context.

constexpr int32_t FolderKeyOffset(FolderIndex index) {
    // Gives the place of one folders entry as an offset the row can hold: with 8-byte pointers,
    // index 2 lies 16 bytes past the start of the array.
    return static_cast<int32_t>(offsetof(LibraryKeys, folders) + sizeof(const char*) * index);
}

// clang-format off
constexpr KeyRow kLibraryRows[] = {
    {.key = kRootPathKey, .value = KeyValue::Text, .places = kOnCreateGet, .hook = RootHook},
    {.key = kPluginPathKey, .value = KeyValue::Text, .places = kOnCreateGet,
     .made = offsetof(LibraryKeys, plugin), .hook = PluginHook},
    {.key = kTagPathKey, .value = KeyValue::Text, .places = kOnCreateGet,
     .made = FolderKeyOffset(kFolderTags), .hook = FolderHook},
    {.key = kTransformPathKey, .value = KeyValue::Text, .places = kOnCreateGet,
     .made = FolderKeyOffset(kFolderLinks), .hook = FolderHook},
    {.key = kSetupPathKey, .value = KeyValue::Text, .places = kOnCreateGet,
     .made = FolderKeyOffset(kFolderSetup), .hook = FolderHook},
    {.key = kTargetPathKey, .value = KeyValue::Text, .places = kOnCreateGet,
     .made = FolderKeyOffset(kFolderTargets), .hook = FolderHook},
    {.key = kSelColCorrPathKey, .value = KeyValue::Text, .places = kOnCreateGet,
     .made = FolderKeyOffset(kFolderColorCorrections), .hook = FolderHook},
    {.key = kFilterPathKey, .value = KeyValue::Text, .places = kOnCreateGet,
     .made = FolderKeyOffset(kFolderFilters), .hook = FolderHook},
    {.key = kProfilePathKey, .value = KeyValue::Text, .places = kOnCreateGet,
     .made = FolderKeyOffset(kFolderProfiles), .hook = FolderHook},
    {.key = kScriptPathKey, .value = KeyValue::Text, .places = kOnCreateGet,
     .made = FolderKeyOffset(kFolderScripts), .hook = FolderHook},
    {.key = kVendorKey, .value = KeyValue::Text, .places = kOnCreateGet,
     .made = offsetof(LibraryKeys, vendor),
     .heldAt = MemberOf<LibraryContext, &LibraryContext::vendor>},
    {.key = kIdentificationKey, .value = KeyValue::Text, .places = kOnCreateGet,
     .made = offsetof(LibraryKeys, identification),
     .heldAt = MemberOf<LibraryContext, &LibraryContext::identification>},
    {.key = kHostTextKey, .value = KeyValue::Text, .places = kOnCreate,
     .made = offsetof(LibraryKeys, hostText)},
    {.key = kProgressCallbackKey, .value = KeyValue::Pointer, .places = kOnCreateGet,
     .made = offsetof(LibraryKeys, progressCallback),
     .heldAt = MemberOf<LibraryContext, &LibraryContext::progressCallback>},
    {.key = kErrorCallbackKey, .value = KeyValue::Pointer, .places = kOnCreateGet,
     .made = offsetof(LibraryKeys, errorCallback),
     .heldAt = MemberOf<LibraryContext, &LibraryContext::errorCallback>},
    {.key = kCancelCallbackKey, .value = KeyValue::Pointer, .places = kOnCreateGet,
     .made = offsetof(LibraryKeys, cancelCallback),
     .heldAt = MemberOf<LibraryContext, &LibraryContext::cancelCallback>},
    {.key = kCallbackDataKey, .value = KeyValue::Pointer, .places = kOnCreateGet,
     .made = offsetof(LibraryKeys, callbackData),
     .heldAt = MemberOf<LibraryContext, &LibraryContext::callbackData>},
    {.key = kHostPointerKey, .value = KeyValue::Pointer, .places = kOnCreateGet,
     .made = offsetof(LibraryKeys, hostPointer),
     .heldAt = MemberOf<LibraryContext, &LibraryContext::hostPointer>},
    {.key = kHostValue7Key, .value = KeyValue::Int, .places = kOnCreateGet,
     .made = offsetof(LibraryKeys, hostValue7),
     .heldAt = MemberOf<LibraryContext, &LibraryContext::hostValue7>},
    {.key = kHostValue8Key, .value = KeyValue::Int, .places = kOnCreateGet,
     .made = offsetof(LibraryKeys, hostValue8),
     .heldAt = MemberOf<LibraryContext, &LibraryContext::hostValue8>},
    {.key = kHostValuesKey, .value = KeyValue::Int, .places = kOnCreateGet,
     .hook = HostValuesHook},
    {.key = kReleaseSourceTagsKey, .value = KeyValue::Word, .places = kOnCreateGet,
     .made = offsetof(LibraryKeys, releaseSourceTags),
     .heldAt = MemberOf<LibraryContext, &LibraryContext::releaseSourceTags>},
    {.key = kLastErrorKey, .value = KeyValue::Int, .places = kOnGet,
     .heldAt = MemberOf<LibraryContext, &LibraryContext::errorCode>},
};
// clang-format on

// Unknown keys are stepped over with their values: the slots were read by each key's type, so
// a value slot is never a key.
constexpr KeyTable kLibraryKeys{.rows = kLibraryRows, .data = ContextOf};

// These pointers aim into the context itself, and a short string may keep its characters inside
// the string object. They go stale when a storage string is assigned or the context lands at
// another address, so each such step must end with this call.
void PointTextsIntoStorage(LibraryContext* context) {
    context->versionText = context->versionStorage.c_str();
    context->vendor = context->vendorStorage.c_str();
    context->identification = context->identificationStorage.c_str();
    context->scratch = context->scratchBuffer;
    context->keywordTable = KeywordTableStart();
}

// The values a list sets at once, at open and by set alike.
void StoreValues(LibraryContext* context, const LibraryKeys& keys) {
    context->progressCallback = keys.progressCallback;
    context->errorCallback = keys.errorCallback;
    context->cancelCallback = keys.cancelCallback;
    context->callbackData = keys.callbackData;
    context->hostPointer = keys.hostPointer;
    context->hostValue7 = keys.hostValue7;
    context->hostValue8 = keys.hostValue8;
    context->releaseSourceTags = keys.releaseSourceTags;
    std::copy(std::begin(keys.hostValues), std::end(keys.hostValues), context->hostValues);
    if (keys.hostText != nullptr) {
        // The whole field is cleared first, so a shorter text leaves no tail of the old one and
        // the last byte stays 0.
        std::memset(context->hostText, 0, sizeof context->hostText);
        std::memcpy(context->hostText, keys.hostText, strnlen(keys.hostText, kHostTextLength));
    }
    // The text is copied into the context, so the caller's own may go after the call. Null keeps
    // the present one, which at open is the default.
    if (keys.vendor != nullptr) context->vendorStorage = keys.vendor;
    if (keys.identification != nullptr) context->identificationStorage = keys.identification;
    PointTextsIntoStorage(context);
}

void InitialiseDefaults(LibraryContext* context) {
    context->hostValue8 = kDefaultHostValue8;
    // No length is checked here, so kDefaultHostText must fit the field together with its NUL.
    std::memcpy(context->hostText, kDefaultHostText, std::strlen(kDefaultHostText) + 1);
    context->versionStorage = kVersionText;
    context->vendorStorage = kDefaultVendor;
    context->identificationStorage = kDefaultIdentification;
    for (FormatModuleSlot& slot : context->modules)
        slot = FormatModuleSlot{};
    PointTextsIntoStorage(context);
}

// Each slot is set to null after it is freed, so a second pass over the same array does not free a
// record twice. Empty slots are handed to FreePathName as well.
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
    if (context->hooks.releaseIt8Keywords != nullptr) context->hooks.releaseIt8Keywords(context);
    // The release function gets the context, so linkCache has to be still set during the call.
    // Both members are cleared afterwards, so another release does nothing here.
    if (context->linkCacheRelease != nullptr) context->linkCacheRelease(context);
    context->linkCache = nullptr;
    context->linkCacheRelease = nullptr;
}

// Builds the folders of a fresh context; answers 0, or the code of a root or tag folder given
// by the host that cannot serve. Raises kKroErrorNoMemory through it when memory runs out.
int32_t BuildOpenFolders(LibraryContext* context, const LibraryKeys& keys, const std::string& root,
                         const std::string& profile) {
    PathName** folders = context->folders;
    // The root comes first, because every join below starts from it.
    folders[kFolderRoot] = NewPathName(root.c_str(), context);
    // Only a root given by the host is tested. One that came from ReadRegistryRootPath is recorded
    // as it is and does not fail the open by its code.
    if (keys.root != nullptr) {
        const int32_t unusable = UnusableRootCode(folders[kFolderRoot]);
        if (unusable != 0) return unusable;
    }
    for (const JoinedFolder& folder : kJoinedFolders) {
        const char* given = keys.folders[folder.index];
        // A given name wins over the default one. Only the profile folder has no default and falls
        // back to the profile path the caller looked up.
        std::string name = given != nullptr     ? given
                           : folder.defaultName ? folder.defaultName
                                                : profile;
        folders[folder.index] = JoinPath(folders[kFolderRoot], name.c_str(), context);
        if (folder.index == kFolderTags) {
            // A null from JoinPath refuses the open only for the tag folder under a given root;
            // any other folder just keeps an empty slot.
            if (keys.root != nullptr && folders[kFolderTags] == nullptr) return kKroErrorFolder;
            // The plugin folder is not joined to the root, and without a plugin key its slot stays
            // null, which PluginHook tests for.
            if (keys.plugin != nullptr) folders[kFolderPlugin] = NewPathName(keys.plugin, context);
        }
    }
    return 0;
}

// Used by a first open and a re-open alike. On a first open it must come after the handle is
// cleared, or the slots would be wiped.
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

// Reads the handle's fields, so the handle must be initialised even before a first open. The
// library handle is the one whose data block is the context itself. After DestroyLibraryContext
// the context is null, so the handle counts as not open.
LibraryContext* OpenContextOf(const kroobject* handle) {
    if (handle->typeId != kKroTypeId || handle->context == nullptr) return nullptr;
    return handle->context == handle->data ? handle->context : nullptr;
}

} // namespace

namespace {

// A root that cannot serve answers without a raise (the open may be the instance's own, with no
// frame yet): the code, its cause and the trace line are left as a raise would leave them.
void StoreOpenRefusal(LibraryContext* previous, int32_t code) {
    // A first open has no context to keep the code in, so its caller learns no more than the false
    // that OpenLibraryContext returns.
    if (previous == nullptr) return;
    Refusal cause = Refusal::kUnnamed;
    // The cause is worked out from the code alone: kKroErrorOutOfRange, for one, becomes
    // kRootNameTooLong. A code without a case here is stored with kUnnamed.
    switch (code) {
    case kKroErrorBadArgument:
        cause = Refusal::kRootEmpty;
        break;
    case kKroErrorOutOfRange:
        cause = Refusal::kRootNameTooLong;
        break;
    case kKroErrorNotSuitable:
        cause = Refusal::kRootIsAFile;
        break;
    case kKroErrorFolder:
        cause = Refusal::kRootNotScannable;
        break;
    case kKroErrorNoMemory:
        cause = Refusal::kRootNotRecorded;
        break;
    default:
        break;
    }
    previous->errorCode = code;
    previous->refusal = cause;
    if (RefusalTraceOn()) detail::TraceRefusal(code, cause, previous->lastPath);
}

} // namespace

bool OpenLibraryContext(kroobject* handle, AttributeList* list) {
    LibraryKeys keys;
    // On a first open the handle has no context to raise in, so no row may refuse a value in this
    // walk: the rows have no ranges and their hooks return true. A new row with a check would
    // break that.
    CreateWithKeys(kLibraryKeys, handle, &keys, list);
    // Null on a first open. This one result decides below whether the new context is moved into
    // the old block or set up in the handle.
    LibraryContext* previous = OpenContextOf(handle);
    if (keys.nullRoot) {
        StoreOpenRefusal(previous, kKroErrorFolder);
        return false;
    }
    std::string root = keys.root != nullptr ? keys.root : ReadRegistryRootPath();
    const char* givenProfile = keys.folders[kFolderProfiles];
    // The profile folder is searched for only when the list gives none.
    std::string profile = givenProfile != nullptr ? givenProfile : FindProfileFolder();

    // There is no context of its own to allocate from yet, so null is passed here and again when
    // the block is freed. Failure shows as a null block.
    void* block = AllocMemory(sizeof(LibraryContext), nullptr);
    if (block == nullptr) {
        StoreOpenRefusal(previous, kKroErrorNoMemory);
        return false;
    }
    auto* fresh = new (block) LibraryContext{};
    // The defaults go in first, so StoreValues can lay the given values over them and leave the
    // texts not given at their defaults.
    InitialiseDefaults(fresh);
    StoreValues(fresh, keys);
    // StoreValues has just copied the list's value, so only clearing it afterwards keeps the key
    // without effect at open.
    fresh->releaseSourceTags = 0;
    int32_t unusable = 0;
    // There are two ways to fail: a raise while building gives false here and is reported as
    // kKroErrorNoMemory, while a root or tag folder that cannot serve leaves its code in unusable.
    bool built =
        RunInFrame(fresh, [&] { unusable = BuildOpenFolders(fresh, keys, root, profile); });
    if (!built || unusable != 0) {
        // The previous context has not been changed so far, so a failed re-open leaves it working
        // and only records the refusal in it. The holdings go before the destructor, because
        // releasing them reads the context.
        ReleaseHoldings(fresh);
        fresh->~LibraryContext();
        FreeMemory(block, nullptr);
        StoreOpenRefusal(previous, built ? unusable : kKroErrorNoMemory);
        return false;
    }

    LibraryContext* context = fresh;
    if (previous != nullptr) {
        // Re-open in place: objects created under the old context keep a valid pointer.
        fresh->innermostFrame = previous->innermostFrame;
        // A re-open may run inside frames already entered on the old context. Their chain and
        // depth must be carried over, or the assignment below would replace them with the fresh
        // context's empty ones.
        fresh->frameDepth = previous->frameDepth;
        // Moved across for the same reason: the assignment would otherwise drop the outcomes held
        // so far.
        fresh->threadOutcomes = std::move(previous->threadOutcomes);
        // The folder records hang on plain pointers that the assignment overwrites, so they have
        // to be released before it.
        ReleaseHoldings(previous);
        *previous = std::move(*fresh);
        // The pointers that came over with the move still aim into the fresh block, which is freed
        // just below.
        PointTextsIntoStorage(previous);
        // Only the destructor runs here, without ReleaseHoldings: the folder pointers were copied
        // by the move and the records now belong to the previous context.
        fresh->~LibraryContext();
        FreeMemory(block, nullptr);
        context = previous;
    } else {
        // The library handle is the first object: a cleared handle, no class to initialise.
        std::memset(static_cast<void*>(handle), 0, sizeof *handle);
        handle->typeId = kKroTypeId;
        // The data, context and lockedData of the handle all name this one block. OpenContextOf
        // knows an open library handle by data and context being equal.
        handle->data = block;
        handle->dataSize = static_cast<int32_t>(sizeof(LibraryContext));
        handle->context = context;
        handle->lockCount = 1;
        handle->lockedData = block;
    }
    FillLibrarySlots(handle);
    context->errorCode = 0;
    // Needed after a re-open too, since the move has replaced the old context's class list with
    // that of the fresh one.
    RegisterInternalClasses(handle);
    RemoveStaleTemporaryFiles(context);
    return true;
}

void DestroyLibraryContext(kroobject* handle) {
    LibraryContext* context = OpenContextOf(handle);
    // A second destroy ends here, as the first one set the handle's context to null.
    if (context == nullptr) return;
    ReleaseHoldings(context);
    // Ends the context's members but does not free the block, which stays in the handle's data.
    context->~LibraryContext();
    handle->context = nullptr;
}

void PrepareLibraryContext(kroobject* handle) {
    // The locked block may lie at another address than before, so the handle's context and the
    // pointers into the context's own strings are both set again.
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
        // A folder the source does not have is no failure; its slot stays null in the copy.
        if (from->folders[i] == nullptr) continue;
        // With no context given, a failed copy comes back as null. The loop goes on, and the test
        // after it decides once for all folders.
        folders[i] = CopyPathName(from->folders[i], nullptr);
        complete = complete && folders[i] != nullptr;
    }
    if (!complete) {
        // The records must be freed before the raise, because control does not come back from it
        // and nothing else knows of them.
        FreeFolders(folders, nullptr);
        RaiseError(kKroErrorNoMemory, from);
    }
    // The target's locked block must already have room for a whole LibraryContext. Members not
    // copied below keep their fresh values, among them the frames, the error code and the link
    // cache with its release function, so the two contexts never release the same cache.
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
    // From here the copy owns these records. The source keeps its own, so either context can be
    // destroyed without the other.
    std::copy(std::begin(folders), std::end(folders), to->folders);
    std::memcpy(to->lastPath, from->lastPath, sizeof to->lastPath);
    for (FormatModuleSlot& slot : to->modules)
        slot = FormatModuleSlot{};
    to->objectClassesRegistered = from->objectClassesRegistered;
    to->hooks = from->hooks;
    to->versionStorage = from->versionStorage;
    to->vendorStorage = from->vendorStorage;
    to->identificationStorage = from->identificationStorage;
    // The pointers must aim at the copy's own strings, not at those of the source, which may be
    // destroyed first.
    PointTextsIntoStorage(to);
    target->context = to;
}

void SetLibraryAttributes(kroobject* handle, AttributeList* list) {
    LibraryContext* context = handle->context;
    // The keys start from the context's present values, so storing all of them at the end leaves a
    // key not in the list unchanged.
    LibraryKeys keys = KeysFrom(*context);
    CreateWithKeys(kLibraryKeys, handle, &keys, list);

    // New folder records are built before any old one goes, so a failure changes nothing.
    PathName* fresh[kFolderCount] = {};
    bool rootChanged = keys.root != nullptr;
    // An empty root would put the folders into whatever the working folder is.
    if (rootChanged && keys.root[0] == '\0')
        RaiseError(kKroErrorBadArgument, context, Refusal::kRootEmpty);
    // If a folder raises, the cleanup frees what was built so far. After a success the records
    // must stay in `fresh`, because the loop below hands them to the context.
    RunWithCleanup(
        context,
        [&] {
            if (rootChanged) fresh[kFolderRoot] = NewPathName(keys.root, context);
            // The new root is not in the context yet, so the joins have to take it from `fresh`.
            PathName* root = rootChanged ? fresh[kFolderRoot] : context->folders[kFolderRoot];
            if (keys.plugin != nullptr) fresh[kFolderPlugin] = NewPathName(keys.plugin, context);
            for (const JoinedFolder& folder : kJoinedFolders) {
                const char* given = keys.folders[folder.index];
                // A new root alone rejoins the seven folders with default names and keeps the
                // profile folder; a filter path alone rejoins just that one. The profile folder,
                // which has no default name, gets past this test only with a given name, so the
                // string below is never made from null.
                bool rejoin = given != nullptr || (rootChanged && folder.index != kFolderProfiles);
                if (!rejoin) continue;
                // A root change joins the default names again, not names given earlier.
                std::string name = given != nullptr ? given : folder.defaultName;
                fresh[folder.index] = JoinPath(root, name.c_str(), context);
            }
        },
        [&] { FreeFolders(fresh, context); });
    for (int i = 0; i < kFolderCount; ++i) {
        // A null entry is a folder this set did not build, and the context keeps the one it has.
        if (fresh[i] == nullptr) continue;
        // The old record is freed before its pointer is overwritten, and the context then owns the
        // new one.
        FreePathName(context->folders[i], context);
        context->folders[i] = fresh[i];
    }
    // Comes last, so that a raise while building the folders leaves the callbacks, host values and
    // texts as they were.
    StoreValues(context, keys);
}

uint32_t GetLibraryAttributes(kroobject* handle, uint32_t* currentKey, AttributeList* list) {
    // A key whose row does not accept get, such as kHostTextKey, ends the walk and is returned as
    // the first one unanswered.
    return GetWithKeys(kLibraryKeys, handle, currentKey, list);
}

} // namespace kro
