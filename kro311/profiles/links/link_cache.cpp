// The link cache of GetCachedLink: keys and file names of chains, the digest of the sources a
// link was built from, the cache files, and building a missing link by sampling each source.
#include "kro311/profiles/links/link_cache.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "kro311/core/image/color_space.h"
#include "kro311/core/runtime/byte_order.h"
#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/core/runtime/errors/refusal.h"
#include "kro311/core/runtime/keys/attribute_list.h"
#include "kro311/core/runtime/library_context.h"
#include "kro311/core/runtime/object_handle.h"
#include "kro311/core/runtime/paths/folders.h"
#include "kro311/core/runtime/progress.h"
#include "kro311/core/storage/catalogue.h"
#include "kro311/core/storage/color_info_block.h"
#include "kro311/core/storage/object_file.h"
#include "kro311/core/storage/object_file_binary.h"
#include "kro311/core/storage/object_load_save.h"
#include "kro311/core/storage/stream.h"
#include "kro311/objects/table4d/table4d.h"
#include "kro311/profiles/colortag/color_tag.h"
#include "kro311/profiles/colortag/color_tag_evaluate.h"
#include "kro311/profiles/colortag/color_tag_sampling.h"

namespace kro {

namespace {

constexpr char kHexDigits[] = "0123456789abcdef";
constexpr char kLinkFolderName[] = "tlinks";
// The Comment of a cached link: this prefix and the 64 hexadecimal digits of the digest of the
// sources' digest and the link's own record. Files of the older shape, whose digest covered the
// sources only ("sources sha256 "), never match it: they are built again and replaced.
constexpr char kDigestPrefix[] = "link sha256 ";

// A stream that keeps what is written in memory, with the seeks a binary writer makes to patch
// what it wrote before.
struct MemoryWriteStream {
    Stream stream{};
    std::vector<uint8_t> bytes;
    int64_t position = 0;

    MemoryWriteStream() {
        stream.handle = this;
        stream.read = [](void*, int64_t, void*, void*) -> int64_t { return 0; };
        stream.write = [](const void* buffer, int64_t count, void* handle, void*) -> int64_t {
            auto* self = static_cast<MemoryWriteStream*>(handle);
            if (count <= 0) return 0;
            const size_t end = size_t(self->position + count);
            if (end > self->bytes.size()) self->bytes.resize(end);
            std::memcpy(self->bytes.data() + self->position, buffer, size_t(count));
            self->position += count;
            return count;
        };
        stream.atEnd = [](void* handle, void*) -> int32_t {
            auto* self = static_cast<MemoryWriteStream*>(handle);
            return self->position >= int64_t(self->bytes.size()) ? 1 : 0;
        };
        stream.seek = [](void* handle, int64_t offset, int32_t origin, void*) -> int32_t {
            auto* self = static_cast<MemoryWriteStream*>(handle);
            const int64_t base = origin == kSeekFromStart     ? 0
                                 : origin == kSeekFromCurrent ? self->position
                                                              : int64_t(self->bytes.size());
            if (offset > INT64_MAX - base || base + offset < 0) return 1;
            self->position = base + offset;
            return 0;
        };
        stream.tell = [](void* handle, void*) -> int64_t {
            return static_cast<MemoryWriteStream*>(handle)->position;
        };
    }
    MemoryWriteStream(const MemoryWriteStream&) = delete;
    MemoryWriteStream& operator=(const MemoryWriteStream&) = delete;
};

void AddWord(Sha256& hash, uint32_t word) {
    uint8_t bytes[4];
    StoreLittle32(bytes, word);
    hash.Update(bytes, sizeof bytes);
}

// The keys naming a source's file: a file name is a tag file's; any other name is found in the
// folder of its kind. The digest and the loader must resolve a name alike.
void AddSourceNameKeys(AttributeArguments& keys, const LinkSource& source) {
    const char* name = static_cast<const char*>(source.source);
    if (source.kind == kKindFileName)
        keys.Word(kFileNameKey).Text(name).Word(kObjectKindKey).Int(kKindTags);
    else
        keys.Word(kObjectNameKey).Text(name).Word(kObjectKindKey).Int(source.kind);
}

// The bytes of the file a source names, as the loader resolves the name.
void AddFileBytes(Sha256& hash, const LinkSource& source, LibraryContext* context) {
    AttributeArguments keys;
    AddSourceNameKeys(keys, source);
    std::string path;
    {
        ResolvedObjectFile file(keys.List(), context);
        if (file.Path() == nullptr) RaiseError(kKroErrorBadArgument, context);
        path = file.Path();
    }
    StreamPtr stream(OpenFileStream(path.c_str(), kOpenRead, context, true), StreamCloser(context));
    std::vector<uint8_t> chunk(1 << 16);
    for (int64_t left = StreamLength(stream.get()); left > 0;) {
        const int64_t n = std::min<int64_t>(left, int64_t(chunk.size()));
        ReadStreamBytes(stream.get(), chunk.data(), n, context);
        hash.Update(chunk.data(), size_t(n));
        left -= n;
    }
}

// A member in its binary record form, which holds its data and none of its addresses.
void AddMember(Sha256& hash, kroobject* member, LibraryContext* context) {
    AddWord(hash, member->typeId);
    if (member->typeId == 0) return;
    AddWord(hash, uint32_t(member->flags));
    if (member->write == nullptr) RaiseError(kKroErrorNotSupported, context);
    MemoryWriteStream memory;
    ObjectIo io{&memory.stream, nullptr, kFormBinary, kKindTags, 0, 0, 0, 0, 0};
    member->write(member, &io);
    AddWord(hash, uint32_t(memory.bytes.size()));
    hash.Update(memory.bytes);
}

void AddTransformSet(Sha256& hash, TransformSet& set, LibraryContext* context) {
    AddWord(hash, set.space);
    AddWord(hash, uint32_t(set.inChannels));
    AddWord(hash, uint32_t(set.outChannels));
    for (kroobject* member : {&set.inputCurves, &set.matrix, &set.grid, &set.outputCurves})
        AddMember(hash, member, context);
}

// What a tag in memory converts by: its codes, points and the members of its transform sets.
void AddTagContent(Sha256& hash, kroobject* tag, LibraryContext* context) {
    ColorTagData* d = ColorTagDataOf(tag);
    if (d == nullptr) RaiseError(kKroErrorNoDataBlock, context);
    for (uint32_t word : {d->deviceClass, d->mode, d->signalSpace, d->pcsSpace, d->renderStyle})
        AddWord(hash, word);
    hash.Update(d->whitePoint, sizeof d->whitePoint);
    hash.Update(d->blackPoint, sizeof d->blackPoint);
    AddMember(hash, &d->measurements[0], context);
    AddMember(hash, &d->gamut, context);
    AddTransformSet(hash, d->pcs2Signal, context);
    AddTransformSet(hash, d->signal2Pcs, context);
    AddTransformSet(hash, d->pcs2Pcs, context);
    for (kroobject& variant : d->preVariants)
        AddMember(hash, &variant, context);
    for (kroobject& variant : d->postVariants)
        AddMember(hash, &variant, context);
}

kroobject* TagOfSource(const LinkSource& source) {
    return static_cast<kroobject*>(const_cast<void*>(source.source));
}

ColorInfo* LinkInfo(kroobject* link) {
    if (link->typeId == 0 || !CarriesColorInfoInFile(link->typeId) || link->lockedData == nullptr ||
        link->dataSize < kColorInfoSize)
        return nullptr;
    return static_cast<ColorInfo*>(link->lockedData);
}

std::string DigestText(const Sha256Digest& digest) {
    std::string text = kDigestPrefix;
    for (uint8_t b : digest) {
        text += kHexDigits[b >> 4];
        text += kHexDigits[b & 15];
    }
    return text;
}

AttributeArguments LinkFileKeys(const char* name) {
    AttributeArguments keys;
    keys.Word(kObjectNameKey).Text(name).Word(kFileFormKey).Int(kFormBinary);
    keys.Word(kObjectKindKey).Int(kKindLinks);
    return keys;
}

} // namespace

// The cached file when it is whole and was built from these sources; a missing, damaged or
// foreign file answers false with the link handle empty, so the link is built again.
bool LoadMatchingLinkFile(kroobject* library, const char* name, const Sha256Digest& digest,
                          kroobject* link) {
    LibraryContext* context = library->context;
    bool loaded = false;
    bool matches = false;
    // The check runs on every hit: a file damaged after it was written fails it like one built
    // from other sources (or a foreign object whose record cannot be digested).
    const bool checked = RunInFrame(context, [&] {
        loaded = LoadCachedLinkFile(library, name, link);
        matches = loaded && LinkCarriesDigest(link, digest);
    });
    if (!checked) {
        const int32_t code = ContextErrorCode(context);
        if (code == kKroErrorNoMemory || code == kKroErrorCancelled) RaiseError(code, context);
    } else if (matches) {
        return true;
    }
    ReleaseObject(link, context);
    SetContextErrorCode(context, 0);
    return false;
}

void EnsureLinkCacheFolder(kroobject* library) {
    LibraryContext* context = library->context;
    // The links folder itself may be missing in a fresh root; the scans make one level each.
    for (const char* name : {"", kLinkFolderName}) {
        AttributeArguments keys;
        keys.Word(kObjectNameKey).Text(name).Word(kObjectKindKey).Int(kKindLinks);
        ResolvedObjectFile folder(keys.List(), context);
        if (folder.Record() == nullptr) RaiseError(kKroErrorFolder, context);
        CloseFolderScan(OpenFolderScan(folder.Record(), true, context), context);
    }
}

void ReadLinkSourceColorInfo(kroobject* library, const LinkSource& source, ColorInfo* out) {
    LibraryContext* context = library->context;
    if (source.source == nullptr || out == nullptr) RaiseError(kKroErrorBadArgument, context);
    if (source.kind == kLinkSourceHandle && TagOfSource(source)->typeId == kColorTagClassId) {
        // A tag keeps its header in a member; a tag without one describes nothing.
        ColorInfo* info = nullptr;
        GetObjectAttributes(3, TagOfSource(source), kKroKeyColorInfo, &info);
        *out = info != nullptr ? *info : ColorInfo{};
        return;
    }
    ReadSourceColorInfo(static_cast<const char*>(source.source), source.kind, out, context);
}

uint32_t SourceStamp(const ColorInfo& info) {
    return uint32_t(info.dateCode) + info.useCodes[kColorInfoChecksumCode];
}

uint32_t IntentOfColorInfo(const ColorInfo& info, uint32_t missing) {
    if (info.generalCodes[kColorInfoGroupCode] == 0) return missing;
    switch (info.generalCodes[kColorInfoGroupValueCode]) {
    case kColoriMetricStyle:
        return kIntentColoriMetric;
    case kRelativeStyle:
        return kIntentRelative;
    case kSaturationStyle:
        return kIntentSaturation;
    default:
        return kIntentPhotoGraphic;
    }
}

LinkCacheKey ComputeLinkKey(kroobject* library, std::span<const LinkSource> sources) {
    LinkCacheKey key{0, kIntentPhotoGraphic};
    const int64_t n = int64_t(sources.size());
    for (int64_t i = 0; i < n; ++i) {
        ColorInfo info{};
        ReadLinkSourceColorInfo(library, sources[size_t(i)], &info);
        // A term shifted by 32 bits or more has no bits left in the sum.
        const int64_t shift = n - 1 - i;
        if (shift < 32) key.hash += SourceStamp(info) << shift;
        if (i == 0) key.intent = IntentOfColorInfo(info, kIntentPhotoGraphic);
    }
    return key;
}

void FormatLinkFileName(const LinkCacheKey& key, char name[kLinkFileNameSize]) {
    std::memcpy(name, kLinkFileTemplate, kLinkFileNameSize);
    char* digits = name + sizeof kLinkFolderName;
    for (int i = 0; i < 4; ++i) {
        const uint32_t byte = (key.hash >> (8 * i)) & 0xFF;
        digits[2 * i] = kHexDigits[byte >> 4];
        digits[2 * i + 1] = kHexDigits[byte & 15];
    }
    const uint32_t extension = (key.intent >> 12) & 0xFF;
    char* tail = name + kLinkFileNameSize - 3;
    tail[0] = kHexDigits[extension >> 4];
    tail[1] = kHexDigits[extension & 15];
}

uint32_t SelectTagTransform(uint32_t intent, int32_t position, int32_t n) {
    if (intent != kIntentPhotoGraphic && intent != kIntentRelative && intent != kIntentSaturation &&
        intent != kIntentColoriMetric)
        return uint32_t(position);
    if (position == n) return intent + kDirectionToPcs;
    if (position == 1) return intent + kDirectionFromPcs;
    return intent + kDirectionPcsToPcs;
}

Sha256Digest DigestLinkSources(kroobject* library, std::span<const LinkSource> sources) {
    LibraryContext* context = library->context;
    Sha256 hash;
    for (const LinkSource& source : sources) {
        ColorInfo info{};
        ReadLinkSourceColorInfo(library, source, &info);
        AddWord(hash, uint32_t(source.kind));
        hash.Update(&info, sizeof info);
        if (source.kind == kLinkSourceHandle) {
            kroobject* tag = TagOfSource(source);
            if (tag->typeId != kColorTagClassId) RaiseError(kKroErrorBadArgument, context);
            AddTagContent(hash, tag, context);
        } else {
            AddFileBytes(hash, source, context);
        }
    }
    return hash.Finish();
}

Sha256Digest DigestCachedLink(kroobject* link, const Sha256Digest& sources) {
    LibraryContext* context = link->context;
    ColorInfo* info = LinkInfo(link);
    if (info == nullptr) RaiseError(kKroErrorWrongClass, context);
    // The Comment is where the digest goes: it is digested empty, then given back.
    char comment[sizeof info->comment];
    std::memcpy(comment, info->comment, sizeof comment);
    std::memset(info->comment, 0, sizeof info->comment);
    Sha256 hash;
    hash.Update(sources.data(), sources.size());
    const bool digested = RunInFrame(context, [&] { AddMember(hash, link, context); });
    std::memcpy(info->comment, comment, sizeof comment);
    if (!digested) RaiseError(ContextErrorCode(context), context);
    return hash.Finish();
}

void StampLinkDigest(kroobject* link, const Sha256Digest& sources) {
    const std::string text = DigestText(DigestCachedLink(link, sources));
    ColorInfo* info = LinkInfo(link);
    std::memset(info->comment, 0, sizeof info->comment);
    std::memcpy(info->comment, text.data(), text.size());
}

bool LinkCarriesDigest(kroobject* link, const Sha256Digest& sources) {
    const ColorInfo* info = LinkInfo(link);
    if (info == nullptr) return false;
    const std::string text = DigestText(DigestCachedLink(link, sources));
    return std::strncmp(info->comment, text.c_str(), sizeof info->comment) == 0;
}

bool LoadCachedLinkFile(kroobject* library, const char* name, kroobject* link) {
    LibraryContext* context = library->context;
    const AttributeArguments keys = LinkFileKeys(name);
    bool absent = false;
    const bool loaded = RunInFrame(context, [&] {
        AttributeList list = keys.List();
        LoadObjectInto(library, link, &list);
    });
    if (!loaded) {
        const int32_t code = ContextErrorCode(context);
        absent = code == kKroErrorFileOpen || code == kKroErrorFolder;
        if (!absent) RaiseError(code, context);
        SetContextErrorCode(context, 0);
    }
    return !absent;
}

void SaveCachedLinkFile(kroobject* library, const char* name, kroobject* link) {
    (void)library;
    AttributeArguments keys = LinkFileKeys(name);
    AttributeList list = keys.List();
    // Unsynced: a file a crash tore fails to load or fails the digest of its own record on the
    // next request, and is sampled again and replaced; the syncs would cost more than the rest
    // of the save.
    SaveObject(link, &list, FileDurability::kUnsynced);
}

bool TryLinkCacheStep(kroobject* library, const std::function<void()>& step) {
    LibraryContext* context = library->context;
    if (RunInFrame(context, step)) return true;
    const int32_t code = ContextErrorCode(context);
    if (code == kKroErrorNoMemory || code == kKroErrorCancelled) RaiseError(code, context);
    SetContextErrorCode(context, 0);
    return false;
}

kroobject* LoadLinkSourceTag(kroobject* library, const LinkSource& source, uint32_t selector,
                             kroobject* loaded) {
    LibraryContext* context = library->context;
    if (source.source == nullptr) RaiseError(kKroErrorBadArgument, context);
    if (source.kind == kLinkSourceHandle) {
        // The caller's own tag is sampled where it stands.
        kroobject* tag = TagOfSource(source);
        if (tag->typeId != kColorTagClassId || tag->data == nullptr)
            RaiseError(kKroErrorBadArgument, context, Refusal::kHandleNotTheClass);
        RequireColorTagTables(tag);
        return tag;
    }
    InitObject(library, loaded, kColorTagClassId);
    AttributeArguments keys;
    AddSourceNameKeys(keys, source);
    keys.Word(kFileFormKey).Int(kFormClassBinary).Word(kReadCodeKey).Word(selector);
    AttributeList list = keys.List();
    LoadObjectInto(library, loaded, &list);
    RequireColorTagTables(loaded);
    return loaded;
}

void ReleaseLinkSourceTag(kroobject* library, const LinkSource& source, kroobject* tag) {
    LibraryContext* context = library->context;
    if (tag == nullptr) return;
    if (source.kind != kLinkSourceHandle) {
        ReleaseObject(tag, context);
        return;
    }
    // The tag is the caller's own handle: releasing it empties that handle too, so nothing is
    // left pointing at the freed data.
    if (context->releaseSourceTags != 0) ReleaseObject(tag, context);
}

void WithLinkSourceTag(kroobject* library, const LinkSource& source, uint32_t selector,
                       const std::function<void(kroobject* tag)>& work) {
    LibraryContext* context = library->context;
    kroobject loaded{};
    kroobject* tag = nullptr;
    const bool done = RunInFrame(context, [&] {
        tag = LoadLinkSourceTag(library, source, selector, &loaded);
        work(tag);
    });
    if (!done) {
        int32_t code = ContextErrorCode(context);
        if (code == kKroErrorFileOpen || code == kKroErrorReadPastEnd ||
            code == kKroErrorNotSuitable)
            code = kKroErrorSamplingData;
        if (source.kind != kLinkSourceHandle)
            ReleaseObject(&loaded, context);
        else
            ReleaseLinkSourceTag(library, source, tag);
        RaiseError(code, context);
    }
    ReleaseLinkSourceTag(library, source, tag);
}

void SetLinkByteEntries(kroobject* link) {
    const ColorInfo* info = LinkInfo(link);
    if (info == nullptr || link->typeId != kTable4dTypeId) return;
    const bool hexa = info->responseCodes[kColorInfoSpaceCode] == color_space::kHexaChrome;
    SetObjectAttributes(3, link, kByteEntriesKey, hexa ? kLinkHexaChromeWords : kLinkBytes);
}

void GetCachedLinkInto(kroobject* library, std::span<const LinkSource> sources, kroobject* link) {
    LibraryContext* context = library->context;
    if (sources.empty() || link == nullptr) RaiseError(kKroErrorBadArgument, context);
    InitObject(library, link, 0);
    const int32_t n = int32_t(sources.size());
    RunWithCleanup(
        context,
        [&] {
            if (n == 1) {
                const LinkSource& only = sources[0];
                if (only.source == nullptr)
                    RaiseError(kKroErrorBadArgument, context, Refusal::kAddressMissing);
                if (only.kind != kLinkSourceHandle) {
                    // One name is a link file of the links folder, whatever kind was given.
                    AttributeArguments keys = LinkFileKeys(static_cast<const char*>(only.source));
                    AttributeList list = keys.List();
                    LoadObjectInto(library, link, &list);
                    return;
                }
                const uint32_t selector = kIntentPhotoGraphic + kDirectionToPcs;
                WithLinkSourceTag(library, only, selector, [&](kroobject* tag) {
                    SamplingRequest request{};
                    request.directionCode = selector;
                    SampleColorTag(link, tag, &request);
                });
                SetLinkByteEntries(link);
                return;
            }
            // A cache that cannot be kept (a read-only root, a full disk) only costs the
            // sampling: the link is built and handed back all the same, and the next request
            // tries the cache again.
            const bool cacheFolder =
                TryLinkCacheStep(library, [&] { EnsureLinkCacheFolder(library); });
            const LinkCacheKey key = ComputeLinkKey(library, sources);
            char name[kLinkFileNameSize];
            FormatLinkFileName(key, name);
            const Sha256Digest digest = DigestLinkSources(library, sources);
            if (cacheFolder && LoadMatchingLinkFile(library, name, digest, link)) return;

            ProgressPhase phase{};
            BeginProgress(&phase, 2 * n, context);
            SamplingRequest request{};
            for (int32_t j = 0; j < n; ++j) {
                const uint32_t selector = SelectTagTransform(key.intent, n - j, n);
                WithLinkSourceTag(library, sources[size_t(j)], selector, [&](kroobject* tag) {
                    StepProgress(context);
                    request.directionCode = selector;
                    SampleColorTag(link, tag, &request);
                });
                StepProgress(context);
            }
            EndProgress(&phase, context);
            SetLinkByteEntries(link);
            StampLinkDigest(link, digest);
            if (cacheFolder)
                TryLinkCacheStep(library, [&] { SaveCachedLinkFile(library, name, link); });
        },
        [&] { ReleaseObject(link, context); });
}

} // namespace kro
