// The link cache: device links between colour tags, sampled once and kept as object files in
// the "tlinks" folder of the links folder. A chain of sources (ICC profile files, ColorTag
// handles or object files) is named by a key made from the sources' headers; the file under
// that name also carries a digest of the sources' data and of its own, so a file is used only
// for the sources it was built from and only while whole; a damaged or foreign one is built
// again and replaced. The cache is only a cache: a link that cannot be stored is still handed
// back.
#ifndef KRO311_PROFILES_LINKS_LINK_CACHE_H
#define KRO311_PROFILES_LINKS_LINK_CACHE_H

#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "kro311/core/runtime/library_keys.h"
#include "kro311/core/storage/sha256.h"
#include "kro311/kro311.h"

namespace kro {

constexpr uint32_t kCachedLinkTypeId = class_id::kCachedLink;

// Source kinds besides the object kinds of the folders.
constexpr int32_t kLinkSourceProfile = 7; // an ICC profile file
constexpr int32_t kLinkSourceHandle = 8;  // a ColorTag handle in memory

// Rendering intents in bits 12-15, and the directions a selector adds.
constexpr uint32_t kIntentPhotoGraphic = 0x1000;
constexpr uint32_t kIntentRelative = 0x2000;
constexpr uint32_t kIntentSaturation = 0x3000;
constexpr uint32_t kIntentColoriMetric = 0x4000;
constexpr uint32_t kDirectionToPcs = 2;
constexpr uint32_t kDirectionFromPcs = 3;
constexpr uint32_t kDirectionPcsToPcs = 4;

// Storage modes a finished link is saved with.
constexpr int32_t kLinkBytes = 1;
constexpr int32_t kLinkHexaChromeWords = 2308; // 16-bit samples with 9 significant bits

struct LinkCacheKey {
    uint32_t hash;
    uint32_t intent;
};

// "tlinks" + separator + eight digits + ".I" + two digits, relative to the links folder. The
// separator is this system's.
constexpr char kLinkFileTemplate[] = "tlinks/XXXXXXXX.IXX";
constexpr int32_t kLinkFileNameSize = sizeof kLinkFileTemplate;

// One source of a chain: for kind 8 a ColorTag handle, else a NUL-terminated name.
struct LinkSource {
    const void* source;
    int32_t kind;
};

// Makes sure the cache folder exists (kKroErrorFolder when it cannot be made).
void EnsureLinkCacheFolder(kroobject* library);
// The header of one source as the catalogue reads it; a ColorTag handle answers its own.
void ReadLinkSourceColorInfo(kroobject* library, const LinkSource& source, ColorInfo* out);
// DateCode plus the fifth UseCodes entry, with 32-bit wrap.
uint32_t SourceStamp(const ColorInfo& info);
// The rendering intent a header asks for: `missing` when its first GeneralCodes entry is 0,
// else by its fifth entry (ColoriMetric 0x4000, Relative 0x2000, Saturation 0x3000, others
// 0x1000).
uint32_t IntentOfColorInfo(const ColorInfo& info, uint32_t missing);
LinkCacheKey ComputeLinkKey(kroobject* library, std::span<const LinkSource> sources);
// Writes the key's digits into a copy of the template.
void FormatLinkFileName(const LinkCacheKey& key, char name[kLinkFileNameSize]);
// The selector of the source at `position` (n for the first, 1 for the last): towards the
// PCS, from the PCS, or PCS to PCS in between. An intent outside the four answers the position.
uint32_t SelectTagTransform(uint32_t intent, int32_t position, int32_t n);

// The digest of the sources' data: kind, header and content (a file's bytes; a handle's
// codes and transform sets) of each source in order.
Sha256Digest DigestLinkSources(kroobject* library, std::span<const LinkSource> sources);
// The digest a cached link carries in its header's Comment: of the sources' digest and of the
// link's own record (its Comment taken as empty), so that a change anywhere in the file's
// data, as well as other sources, fails the check. Stamping writes it; the check of every hit
// computes it again from the link as loaded.
Sha256Digest DigestCachedLink(kroobject* link, const Sha256Digest& sources);
void StampLinkDigest(kroobject* link, const Sha256Digest& sources);
bool LinkCarriesDigest(kroobject* link, const Sha256Digest& sources);
// Loads a cached link file when it is whole and carries this digest; a missing, damaged or
// foreign file answers false with the handle empty (out of memory and a cancel still raise).
bool LoadMatchingLinkFile(kroobject* library, const char* name, const Sha256Digest& digest,
                          kroobject* link);

// Loads the link file of that name (binary form, links folder) into the link handle: true when
// loaded, false when there is no such file or folder; other errors are raised.
bool LoadCachedLinkFile(kroobject* library, const char* name, kroobject* link);
// Saves the link under that name through a temporary file in the cache folder, renamed without
// the disk syncs: every load checks the digest the link carries of its own record.
void SaveCachedLinkFile(kroobject* library, const char* name, kroobject* link);
// Runs a step of keeping the cache (its folder, a save) that may fail without failing the
// request: false when it failed, with the code cleared. Running out of memory and cancelling
// still raise.
bool TryLinkCacheStep(kroobject* library, const std::function<void()>& step);

// A ColorTag for sampling: kind 8 is the caller's own handle (answered), any other kind is
// loaded into `loaded` reading only the transform set the selector names.
kroobject* LoadLinkSourceTag(kroobject* library, const LinkSource& source, uint32_t selector,
                             kroobject* loaded);
// After sampling: a loaded tag is released; a caller's handle only when the library's
// ReleaseSourceTags is set, and then the caller's handle is emptied as well.
void ReleaseLinkSourceTag(kroobject* library, const LinkSource& source, kroobject* tag);
// Makes one source's tag available (LoadLinkSourceTag), runs work on it and releases it
// (ReleaseLinkSourceTag), also when work raises. Read errors 4, 6 and 8 of the source's tag
// count as sampling errors: they are raised as 19.
void WithLinkSourceTag(kroobject* library, const LinkSource& source, uint32_t selector,
                       const std::function<void(kroobject* tag)>& work);

// The storage mode of a finished link by its response space: 2308 for HexaChrome, else 1.
void SetLinkByteEntries(kroobject* link);

// Finds or builds the link of the chain into the (empty) link handle. One source: a name is a
// link file of the links folder, a handle is sampled towards the PCS and nothing is stored.
void GetCachedLinkInto(kroobject* library, std::span<const LinkSource> sources, kroobject* link);

// The CachedLink class (cached_link_class.cpp).
void RegisterCachedLinkClass(kroobject* library);

} // namespace kro

#endif
