// The record of the library context: the private block of the library handle, shared by every
// object created under it, and the types of its members. Members keep the order of the original
// record; the C++ members after them hold the texts. It stands below the rest of the runtime
// (error frames, paths and keys read and write its fields), so it includes none of it: the
// frame and the cause of a refusal are named here only by declaration.
#ifndef KRO311_CORE_RUNTIME_CONTEXT_LIBRARY_CONTEXT_RECORD_H
#define KRO311_CORE_RUNTIME_CONTEXT_LIBRARY_CONTEXT_RECORD_H

#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "kro311/core/runtime/context/library_hooks.h"
#include "kro311/kro311.h"
#include "platform/module_loader.h"

struct PathName;
struct ProgressPhase;
struct CatalogueSearch;
struct KeywordEntry;

namespace kro {

struct ErrorFrame;             // errors/error_frame.h
enum class Refusal : uint16_t; // errors/refusal.h

using ClassInitializer = void (*)(kroobject* object);
// The bytes of an object's data that a byte copy must carry, for classes whose real data is
// shorter than the block they declare.
using ObjectDataSizeFunction = int64_t (*)(const kroobject* object);

// What a class declares about its data when it registers.
enum ClassTraits : uint32_t {
    kClassTraitsNone = 0,
    // The data block owns nothing outside itself: a byte copy followed by prepare is a valid
    // copy, so the class needs no copy slot.
    kClassDataIsFlat = 1,
};

struct ClassRegistryEntry {
    uint32_t typeId;
    ClassInitializer initialize;
    uint32_t traits;
    ObjectDataSizeFunction realDataSize; // null: the handle's data size
    // The private data size an object record carries in object files, from the 32-bit layout's
    // formulas rather than the block in memory; null: the handle's data size.
    ObjectDataSizeFunction storedDataSize;
};

constexpr int kClassRegistryCapacity = 32;
constexpr int kModuleTableSize = 32;
constexpr int kScratchBufferSize = 16384;
constexpr int kLastPathSize = 256;
constexpr int kFolderCount = 10;

// Folder records of the context, in their stored order.
enum FolderIndex : int {
    kFolderRoot = 0,
    kFolderPlugin,
    kFolderTags,
    kFolderLinks,
    kFolderSetup,
    kFolderTargets,
    kFolderColorCorrections,
    kFolderFilters,
    kFolderProfiles,
    kFolderScripts,
};

constexpr int kModuleNameSize = 20;

// One plug-in format module of the context's table: free (format -1), named (format and name,
// count 0, not loaded) or loaded (count 1 or more). The image file layer fills and reads it.
struct FormatModuleSlot {
    int32_t format = -1;
    char name[kModuleNameSize] = {};
    int32_t referenceCount = 0;
    std::unique_ptr<platform::LoadedModule> module;
    const FormatModuleOps* operations = nullptr;
};

using LinkCacheRelease = void (*)(LibraryContext* context);

// The last error code of each thread that called operations of the instance, which its
// GetLastError answers (kept by the interface layer, under the interface lock).
constexpr size_t kThreadOutcomesKept = 256;
struct ThreadOutcomes {
    std::vector<std::pair<std::thread::id, int32_t>> codes;
    std::thread::id lastThread; // the thread whose outcome the context's code is
    int32_t depth = 0;          // operations of the instance running on the lock's holder, nested
};

} // namespace kro

struct LibraryContext {
    int32_t hostValues[8];
    int32_t errorCode;
    kro::ErrorFrame* innermostFrame;
    char lastPath[kro::kLastPathSize];
    int32_t hostValue7;
    int32_t hostValue8;
    KROProgressCallback progressCallback;
    KROErrorCallback errorCallback;
    KROCancelCallback cancelCallback;
    void* hostPointer;
    ProgressPhase* progressStack;
    uint16_t classCount;
    kro::ClassRegistryEntry classes[kro::kClassRegistryCapacity];
    char hostText[4];
    void* callbackData;
    const char* versionText;
    const char* vendor;
    const char* identification;
    uint32_t releaseSourceTags;
    PathName* folders[kro::kFolderCount];
    const KeywordEntry* keywordTable;
    uint8_t* scratch;
    CatalogueSearch* search;
    void* it87Keywords;
    int32_t it87KeywordCount;
    kro::FormatModuleSlot modules[kro::kModuleTableSize];
    void* linkCache;
    kro::LinkCacheRelease linkCacheRelease;
    uint8_t scratchBuffer[kro::kScratchBufferSize];

    // Not part of the stored record: how many frames are on the chain. A raise at depth 0 has
    // nowhere to go and ends the process.
    int32_t frameDepth;
    // Why the last raise since the entry began refused (refusal.h), beside errorCode.
    kro::Refusal refusal{}; // kUnnamed
    // The object classes of the library were registered on this context.
    bool objectClassesRegistered;
    // What the higher subsystems registered for the lower layers to call.
    kro::LibraryHooks hooks;
    // Each calling thread's last error code; a re-open in place keeps it.
    kro::ThreadOutcomes threadOutcomes;
    // The texts versionText, vendor and identification point into, each sized to its text.
    std::string versionStorage;
    std::string vendorStorage;
    std::string identificationStorage;
};

#endif
