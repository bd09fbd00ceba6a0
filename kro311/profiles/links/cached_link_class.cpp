// The CachedLink class: a create-only class whose handle comes back as an Evaluator over the
// link of a chain of sources, each with its own rendering intent. The most recent links stay
// in a small cache of the library context; every link is also kept as a file of the cache
// folder under an 8.3 name made from a 64-bit key of the chain.
#include <cstring>
#include <memory>
#include <vector>

#include "kro311/core/image/color_space.h"
#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/core/runtime/errors/refusal.h"
#include "kro311/core/runtime/keys/attribute_list.h"
#include "kro311/core/runtime/library_context.h"
#include "kro311/core/runtime/object_handle.h"
#include "kro311/core/runtime/progress.h"
#include "kro311/core/storage/object_file.h"
#include "kro311/core/storage/object_file_binary.h"
#include "kro311/core/storage/sha256.h"
#include "kro311/profiles/colortag/color_tag.h"
#include "kro311/profiles/colortag/color_tag_sampling.h"
#include "kro311/profiles/links/cached_link.h"
#include "kro311/profiles/links/link_cache.h"
#include "kro311/transform/evaluator.h"

namespace kro {

namespace {

constexpr char kNameAlphabet[] = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ-+";
constexpr int32_t kDefaultLinkType = 2;
constexpr int32_t kNeutralLinkType = 3;
constexpr int32_t kInkAxisLinkType = 4;

struct SourceEntry {
    const void* source = nullptr;
    int32_t kind = kLinkSourceProfile;
    uint32_t intent = 0;
    uint32_t stamp = 0;
};

// What create read from its key list, and the keys of the chain and of its prefixes.
struct CachedLinkRecord {
    int32_t linkType = kDefaultLinkType;
    int32_t intentsGiven = 0;
    std::vector<CachedLinkKey> keys;
    std::vector<SourceEntry> sources;
};

LinkMemoryCache* CacheOf(LibraryContext* context) {
    return static_cast<LinkMemoryCache*>(context->linkCache);
}

void ReleaseLinkMemoryCacheOf(LibraryContext* context) {
    std::unique_ptr<LinkMemoryCache> cache(CacheOf(context));
    context->linkCache = nullptr;
    if (cache == nullptr) return;
    for (LinkCacheSlot& slot : cache->slots)
        ReleaseObject(&slot.link, context);
}

// A host's intent word: one of the four intents, or a rendering style standing for its intent.
// Anything else would select no transform set of a tag (the selector would be a bare position)
// and sample a link that stops at the PCS, so it is refused here.
uint32_t IntentOfLinkWord(uint32_t word, LibraryContext* context) {
    switch (word) {
    case kIntentPhotoGraphic:
    case kIntentRelative:
    case kIntentSaturation:
    case kIntentColoriMetric:
        return word;
    case kPhotoGraphicStyle:
        return kIntentPhotoGraphic;
    case kRelativeStyle:
        return kIntentRelative;
    case kSaturationStyle:
        return kIntentSaturation;
    case kColoriMetricStyle:
        return kIntentColoriMetric;
    default:
        RaiseError(kKroErrorOutOfRange, context, Refusal::kLinkKeysUnknownIntent);
    }
}

// The list: LinkSources first, then its three companions in any order; other keys are passed
// over without a value.
CachedLinkRecord ReadCachedLinkKeys(AttributeList* list, LibraryContext* context) {
    CachedLinkRecord record;
    bool haveSources = false;
    while (list != nullptr && list->HasMore()) {
        const uint32_t key = list->TakeWord();
        if (key != kLinkSourcesKey && key != kLinkSourceKindsKey && key != kLinkIntentsKey &&
            key != kLinkTypeKey)
            continue;
        if (key != kLinkSourcesKey && !haveSources)
            RaiseError(kKroErrorBadArgument, context, Refusal::kLinkKeysBeforeSources);
        if (key == kLinkTypeKey) {
            record.linkType = list->TakeInt();
            continue;
        }
        const int32_t count = list->TakeInt();
        const void* values = list->TakePointer();
        if (count < 0) RaiseError(kKroErrorBadArgument, context, Refusal::kLinkKeysNegativeCount);
        if (count > 0 && values == nullptr)
            RaiseError(kKroErrorBadArgument, context, Refusal::kLinkKeysNoValues);

        if (key == kLinkSourcesKey) {
            // A chain without sources has no link to answer with.
            if (count == 0) RaiseError(kKroErrorBadArgument, context, Refusal::kLinkKeysNoSource);
            const auto* words = static_cast<const void* const*>(values);
            record.sources.assign(size_t(count), SourceEntry{});
            record.keys.assign(size_t(count), CachedLinkKey{});
            for (int32_t i = 0; i < count; ++i)
                record.sources[size_t(i)].source = words[i];
            record.sources[0].intent = kIntentPhotoGraphic;
            record.intentsGiven = 0;
            haveSources = true;
            continue;
        }
        const int32_t n = int32_t(record.sources.size());
        const int32_t given = count < n ? count : n;
        const auto* words = static_cast<const int32_t*>(values);
        if (key == kLinkSourceKindsKey) {
            for (int32_t i = 0; i < n && given > 0; ++i)
                record.sources[size_t(i)].kind = words[i < given ? i : given - 1];
        } else {
            for (int32_t i = 0; i < given; ++i)
                record.sources[size_t(i)].intent = IntentOfLinkWord(uint32_t(words[i]), context);
            record.intentsGiven = given;
        }
    }
    if (!haveSources) RaiseError(kKroErrorBadArgument, context, Refusal::kLinkKeysNoSources);
    return record;
}

void AddShifted(CachedLinkKey* key, uint32_t v, uint32_t s) {
    key->low += (v & (0xFFFFFFFFu >> s)) << s;
    if (s > 0) key->high += v >> (32 - s);
}

void ComputeCachedLinkKeys(kroobject* library, CachedLinkRecord* record) {
    const int32_t n = int32_t(record->sources.size());
    CachedLinkKey key{};
    AddShifted(&key, (uint32_t(record->linkType) >> 12) & 0xFF, 0);
    for (int32_t i = 0; i < n; ++i) {
        SourceEntry& entry = record->sources[size_t(i)];
        ColorInfo info{};
        ReadLinkSourceColorInfo(library, LinkSource{entry.source, entry.kind}, &info);
        entry.stamp = SourceStamp(info);
        const uint32_t v = entry.stamp + ((entry.intent >> 12) & 0xFF);
        AddShifted(&key, v, uint32_t(2 * (i + 1)) % 32);
        MakeCachedLinkFileName(&key);
        record->keys[size_t(i)] = key;
        if (i + 1 < n && i + 1 >= record->intentsGiven)
            record->sources[size_t(i + 1)].intent = IntentOfColorInfo(info, kIntentRelative);
    }
}

// Unlinks the slot from the recency list.
void Unlink(LinkMemoryCache* cache, int32_t index) {
    LinkCacheSlot& slot = cache->slots[size_t(index)];
    if (slot.previous >= 0) cache->slots[size_t(slot.previous)].next = slot.next;
    if (slot.next >= 0) cache->slots[size_t(slot.next)].previous = slot.previous;
    if (cache->mostRecent == index) cache->mostRecent = slot.next;
    slot.next = slot.previous = -1;
}

void PushFront(LinkMemoryCache* cache, int32_t index) {
    LinkCacheSlot& slot = cache->slots[size_t(index)];
    slot.previous = -1;
    slot.next = cache->mostRecent;
    if (cache->mostRecent >= 0) cache->slots[size_t(cache->mostRecent)].previous = index;
    cache->mostRecent = index;
}

int32_t LeastRecent(const LinkMemoryCache* cache) {
    int32_t index = cache->mostRecent;
    while (index >= 0 && cache->slots[size_t(index)].next >= 0)
        index = cache->slots[size_t(index)].next;
    return index;
}

// A key's file name comes from the sources' stamps, which say nothing of damage inside the
// link's data: the link carries a digest of its own record, keyed by its name, stamped when it
// is stored and checked whenever the file is loaded again.
Sha256Digest DigestOfCachedLinkKey(const CachedLinkKey& key) {
    Sha256 hash;
    hash.Update(key.name, std::strlen(key.name));
    return hash.Finish();
}

bool LoadSlotLink(kroobject* library, LinkCacheSlot* slot) {
    ReleaseObject(&slot->link, library->context);
    if (!LoadMatchingLinkFile(library, slot->key.name, DigestOfCachedLinkKey(slot->key),
                              &slot->link))
        return false;
    slot->state = kSlotInMemory;
    return true;
}

// A link that cannot be stored is still used: the cache is only a cache.
void SaveUnderKey(kroobject* library, const CachedLinkKey& key, kroobject* link) {
    TryLinkCacheStep(library, [&] {
        StampLinkDigest(link, DigestOfCachedLinkKey(key));
        SaveCachedLinkFile(library, key.name, link);
    });
}

// Samples the chain into the slot's link: the first source into a target made for its device
// space and the link type, the others on through PCS to PCS and finally back to the device.
void BuildSlotLink(kroobject* library, const CachedLinkRecord& record, LinkCacheSlot* slot) {
    LibraryContext* context = library->context;
    const int32_t n = int32_t(record.sources.size());
    kroobject* link = &slot->link;
    ReleaseObject(link, context);
    ProgressPhase phase{};
    BeginProgress(&phase, 2 * n + 1, context);
    SamplingRequest request{};
    const SourceEntry& first = record.sources[0];
    const uint32_t firstSelector = SelectTagTransform(first.intent, n, n);
    WithLinkSourceTag(library, LinkSource{first.source, first.kind}, firstSelector,
                      [&](kroobject* tag) {
                          StepProgress(context);
                          const ColorTagData* d = ColorTagDataOf(tag);
                          CreateSamplingTarget(library, d->signalSpace, record.linkType, link);
                          request.directionCode = firstSelector;
                          SampleColorTag(link, tag, &request);
                          if (record.linkType == kNeutralLinkType) NeutralizeTableStimulus(link);
                          // A scanner's own link is cached too, under the first key.
                          if (d->deviceClass == device_class::kScanner) {
                              OwnedLink copy(context);
                              CopyObject(link, &copy.handle);
                              SetObjectAttributes(3, &copy.handle, kByteEntriesKey, kLinkBytes);
                              SaveUnderKey(library, record.keys[0], &copy.handle);
                          }
                      });
    StepProgress(context);
    for (int32_t j = 1; j < n; ++j) {
        const SourceEntry& entry = record.sources[size_t(j)];
        const uint32_t selector = SelectTagTransform(entry.intent, n - j, n);
        WithLinkSourceTag(library, LinkSource{entry.source, entry.kind}, selector,
                          [&](kroobject* tag) {
                              StepProgress(context);
                              request.directionCode = selector;
                              SampleColorTag(link, tag, &request);
                          });
        StepProgress(context);
    }
    EndProgress(&phase, context);
    if (record.linkType == kNeutralLinkType) NeutralizeTableStimulus(link);
    if (record.linkType == kInkAxisLinkType) ScaleInkAxisToPercent(link);
    SetLinkByteEntries(link);
    SaveUnderKey(library, record.keys[size_t(n - 1)], link);
    slot->state = kSlotInMemory;
}

void CreateEvaluatorOver(kroobject* library, kroobject* source, kroobject* evaluator) {
    AttributeArguments keys;
    keys.Word(kEvaluatorSourceKey).Pointer(source);
    AttributeList list = keys.List();
    CreateObject(library, kEvaluatorTypeId, evaluator, &list);
}

void BuildOrFindCachedLink(kroobject* library, const CachedLinkRecord& record,
                           kroobject* evaluator) {
    LibraryContext* context = library->context;
    const int32_t n = int32_t(record.sources.size());
    OwnedLink working(context);
    if (n == 1 && record.sources[0].kind == kKindLinks) {
        // A link file named directly: no slot is used.
        if (record.sources[0].source == nullptr)
            RaiseError(kKroErrorBadArgument, context, Refusal::kLinkKeysNoFileName);
        const auto* name = static_cast<const char*>(record.sources[0].source);
        if (!LoadCachedLinkFile(library, name, &working.handle))
            RaiseError(kKroErrorFileOpen, context);
    } else {
        // The cache is made by the first search, so the slot is looked up first.
        const int32_t index = FindCacheSlot(library, record.keys[size_t(n - 1)]);
        LinkCacheSlot* slot = &CacheOf(context)->slots[size_t(index)];
        if (slot->state != kSlotInMemory && !LoadSlotLink(library, slot)) {
            // A failed build leaves the slot with its key only: the next request builds again.
            RunWithCleanup(
                context, [&] { BuildSlotLink(library, record, slot); },
                [&] {
                    ReleaseObject(&slot->link, context);
                    slot->state = kSlotKeyOnly;
                });
        }
        CopyObject(&slot->link, &working.handle);
    }
    CreateEvaluatorOver(library, &working.handle, evaluator);
}

int32_t CachedLinkCreateSlot(kroobject* handle, AttributeList* list) {
    LibraryContext* context = handle->context;
    handle->typeId = kEvaluatorTypeId;
    handle->lockCount = 0;
    kroobject library{};
    library.context = context;
    CachedLinkRecord record = ReadCachedLinkKeys(list, context);
    ComputeCachedLinkKeys(&library, &record);
    BuildOrFindCachedLink(&library, record, handle);
    return 0;
}

void InitCachedLinkClass(kroobject* handle) {
    handle->create = CachedLinkCreateSlot;
}

} // namespace

void MakeCachedLinkFileName(CachedLinkKey* key) {
    static_assert(sizeof kCachedLinkFileTemplate == sizeof key->name);
    std::memcpy(key->name, kCachedLinkFileTemplate, sizeof key->name);
    const uint32_t words[2] = {key->low, key->high};
    char* base = key->name + 7;       // after "tlinks/"
    char* extension = key->name + 16; // after the point
    for (int j = 0; j <= 10; ++j) {
        const uint32_t group = (words[(6 * j) / 32] >> ((6 * j) % 32)) & 63;
        char* at = j < 8 ? base + j : extension + (j - 8);
        *at = kNameAlphabet[group];
    }
}

int32_t FindCacheSlot(kroobject* library, const CachedLinkKey& key) {
    LibraryContext* context = library->context;
    if (context->linkCache == nullptr) {
        EnsureLinkCacheFolder(library);
        auto cache = std::make_unique<LinkMemoryCache>();
        for (LinkCacheSlot& slot : cache->slots)
            InitObject(library, &slot.link, 0);
        context->linkCache = cache.release();
        context->linkCacheRelease = ReleaseLinkMemoryCacheOf;
    }
    LinkMemoryCache* cache = CacheOf(context);
    int32_t index = -1;
    for (int32_t i = 0; i < cache->used && index < 0; ++i)
        if (cache->slots[size_t(i)].key.low == key.low &&
            cache->slots[size_t(i)].key.high == key.high)
            index = i;
    if (index < 0) {
        if (cache->used < kLinkCacheCapacity) {
            index = cache->used++;
            PushFront(cache, index);
        } else {
            index = LeastRecent(cache);
            ReleaseObject(&cache->slots[size_t(index)].link, context);
        }
        cache->slots[size_t(index)].key = key;
        cache->slots[size_t(index)].state = kSlotKeyOnly;
    }
    if (cache->mostRecent != index) {
        Unlink(cache, index);
        PushFront(cache, index);
    }
    // Only the most recent links keep their objects in memory; the others have their files.
    int32_t walk = cache->mostRecent;
    for (int32_t skipped = 0; walk >= 0; walk = cache->slots[size_t(walk)].next) {
        if (skipped < cache->keptInMemory) {
            ++skipped;
            continue;
        }
        LinkCacheSlot& slot = cache->slots[size_t(walk)];
        if (slot.state == kSlotInMemory) {
            ReleaseObject(&slot.link, context);
            slot.state = kSlotOnDisk;
        }
    }
    return index;
}

const LinkMemoryCache* LinkMemoryCacheOf(const LibraryContext* context) {
    return static_cast<const LinkMemoryCache*>(context->linkCache);
}

void RegisterCachedLinkClass(kroobject* library) {
    RegisterObjectClass(library, kCachedLinkTypeId, InitCachedLinkClass);
}

} // namespace kro
