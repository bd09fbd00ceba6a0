// The library context: the private block of the library handle, shared by every object created
// under it. Members keep the order of the original record.
#ifndef KRO311_CORE_LIBRARY_CONTEXT_H
#define KRO311_CORE_LIBRARY_CONTEXT_H

#include <cstdint>

#include "kro311/core/error_frame.h"
#include "kro311/kro311.h"

struct PathName;
struct ProgressPhase;
struct CatalogueSearch;
struct KeywordEntry;

namespace kro {

using ClassInitializer = void (*)(kroobject* object);

struct ClassRegistryEntry {
    uint32_t typeId;
    ClassInitializer initialize;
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

// One loaded image-format module; formatCode -1 marks a free record.
struct PluginModuleRecord {
    int32_t formatCode = -1;
    int32_t users = 0;
    void* module = nullptr;
    void* entryPoint = nullptr;
    void* shutdown = nullptr;
};

using LinkCacheRelease = void (*)(LibraryContext* context);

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
    kro::PluginModuleRecord modules[kro::kModuleTableSize];
    void* linkCache;
    kro::LinkCacheRelease linkCacheRelease;
    uint8_t scratchBuffer[kro::kScratchBufferSize];

    // Not part of the stored record: how many frames are on the chain. A raise at depth 0 has
    // nowhere to go and ends the process.
    int32_t frameDepth;
};

#endif
