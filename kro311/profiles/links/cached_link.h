// The CachedLink class's keys, its 64-bit chain keys with their 8.3 file names, and the
// in-memory cache of the most recent links that every library context keeps.
#ifndef KRO311_PROFILES_LINKS_CACHED_LINK_H
#define KRO311_PROFILES_LINKS_CACHED_LINK_H

#include <cstdint>

#include "kro311/core/runtime/object_handle.h"
#include "kro311/kro311.h"

namespace kro {

// Keys of create, named for hosts in kro311_names.h.
constexpr uint32_t kLinkSourcesKey = kKroKeyLinkSources;
constexpr uint32_t kLinkSourceKindsKey = kKroKeyLinkSourceKinds;
constexpr uint32_t kLinkIntentsKey = kKroKeyLinkIntents;
constexpr uint32_t kLinkTypeKey = kKroKeyLinkType;

// "tlinks" + separator + eight characters + "." + three, relative to the links folder.
constexpr char kCachedLinkFileTemplate[] = "tlinks/DISKNAME.XXX";

struct CachedLinkKey {
    uint32_t low;
    uint32_t high;
    char name[20];
};

enum LinkSlotState : uint32_t {
    kSlotKeyOnly = 0,  // the link is neither built nor loaded
    kSlotInMemory = 1, // the slot's handle holds the link
    kSlotOnDisk = 2,   // released from memory, its file remains
};

struct LinkCacheSlot {
    uint32_t state = kSlotKeyOnly;
    int32_t next = -1;     // the next less recently used slot
    int32_t previous = -1; // -1 at the head
    CachedLinkKey key{};
    kroobject link{};
};

constexpr int32_t kLinkCacheCapacity = 11;

struct LinkMemoryCache {
    int32_t keptInMemory = 1; // how many of the most recent slots keep their link in memory
    int32_t used = 0;
    int32_t mostRecent = -1;
    LinkCacheSlot slots[kLinkCacheCapacity];
};

// Writes the eleven name characters of the key into its name field: six bits of one word per
// character.
void MakeCachedLinkFileName(CachedLinkKey* key);
// The slot of the key, made the most recent (the cache is made on first use, the least recent
// slot is taken over when all are used); slots past the kept ones give their links up.
int32_t FindCacheSlot(kroobject* library, const CachedLinkKey& key);
// The context's cache, or null before the first CachedLink.
const LinkMemoryCache* LinkMemoryCacheOf(const LibraryContext* context);

// A link handle released when it goes out of scope.
struct OwnedLink {
    explicit OwnedLink(LibraryContext* context) : context(context) {}
    ~OwnedLink() { ReleaseObject(&handle, context); }
    OwnedLink(const OwnedLink&) = delete;
    OwnedLink& operator=(const OwnedLink&) = delete;
    kroobject handle{};
    LibraryContext* context;
};

} // namespace kro

#endif
