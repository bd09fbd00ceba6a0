// The ICCProfile class: the header template, the tag list (append, replace, remove, copy,
// free), and the create, set, get, copy and destroy slots.
#include <algorithm>
#include <cstring>
#include <ctime>

#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/core/runtime/keys/attribute_table.h"
#include "kro311/core/runtime/library_context.h"
#include "kro311/core/runtime/memory.h"
#include "kro311/core/runtime/object_handle.h"
#include "kro311/core/storage/color_info_block.h"
#include "kro311/core/storage/record_values.h"
#include "kro311/profiles/colortag/color_tag.h"
#include "kro311/profiles/icc/icc_build.h"
#include "kro311/profiles/icc/icc_elements.h"
#include "kro311/profiles/icc/icc_import.h"
#include "kro311/profiles/icc/icc_profile.h"
#include "kro311/profiles/icc/icc_writer.h"

namespace kro {

namespace {

// Keeps an ICC profile in memory as a header of words plus two parallel arrays, a tag directory
// and the tag records, which share one block. Create gathers its keys, fills a header template,
// allocates the block and then builds the requested lut tags; later changes go through the set
// keys to PutTagData, which replaces, appends or removes an entry. An entry with a non-null handle
// owns its record, while one with a record but no handle borrows it from another entry or from a
// live tag. Replacing, removing, copying and freeing all depend on that distinction, and a
// borrowed record has to be detached before its owner is freed.
constexpr int32_t kIccProfileInfoCode = 8;
constexpr uint32_t kClearBuiltMarkCommand = 2;
// The header's PCS illuminant as ICC.1 fixes it: 0.9642, 1.0, 0.8249 rounded to s15Fixed16
// (which the truncating conversion would miss by one), and readers compare it exactly. The
// library's own conversions keep their D50 white 0.96402, 1, 0.82436.
constexpr uint32_t kIccPcsIlluminant[3] = {0xf6d6, 0x10000, 0xd32d};

// Every record block starts with the bytes it holds for its entry, so that copies and answers
// never read past a record whatever the directory says later.
constexpr size_t kRecordPrefix = 16;

// The handle has to be a block made by AllocIccTagData, whose first eight bytes hold the capacity;
// a record pointer would read tag contents instead.
int64_t RecordCapacity(const void* handle) {
    return *static_cast<const int64_t*>(handle);
}

// The owner of a shared entry's record among the list, or null.
const IccTagData* OwnerOf(const IccTagData* data, uint32_t count, const void* record) {
    // A null handle rules an entry out, so a sharer is never returned as the owner even though its
    // record pointer matches.
    for (uint32_t i = 0; i < count; ++i)
        if (data[i].handle != nullptr && data[i].record == record) return &data[i];
    return nullptr;
}

// The bytes an entry's record can give: its own block's, or its owner's.
int64_t RecordBytesOf(const IccProfileData* d, const IccTagData& entry) {
    // A borrowed record has no capacity of its own at hand, so the answer comes from the owner's
    // block; with no owner in the list it is 0 and nothing may be read.
    if (entry.record == nullptr) return 0;
    const IccTagData* owner =
        entry.handle != nullptr ? &entry : OwnerOf(d->tagData, d->tagCount, entry.record);
    return owner != nullptr ? RecordCapacity(owner->handle) : 0;
}

// Entries that shared a record about to go carry no data any more.
void DropSharers(IccProfileData* d, const IccTagData& going) {
    // Only an owner's record is about to vanish. Replacing or removing an entry that merely
    // borrows leaves the owner and the other sharers as they are.
    if (going.handle == nullptr || going.record == nullptr) return;
    for (uint32_t i = 0; i < d->tagCount; ++i)
        if (d->tagData[i].handle == nullptr && d->tagData[i].record == going.record)
            d->tagData[i] = IccTagData{nullptr, kIccRawType, 0, nullptr};
}

// The record of one element given in native form (the caller's bytes).
void StoreElement(IccProfileData* d, uint32_t index, uint32_t type, uint32_t size, const void* data,
                  LibraryContext* context) {
    // The new record is complete before the slot changes, so an allocation that raises leaves the
    // old element in place.
    IccTagEntry& entry = d->tagDirectory[index];
    IccTagData& slot = d->tagData[index];
    IccTagData fresh{};
    if (type == kIccPrivateSignature) {
        // The profile refers to the live tag; it owns nothing of it.
        fresh = IccTagData{nullptr, type, 0, const_cast<void*>(data)};
        // Directory sizes count the eight bytes that precede an element's data in a file, so 12
        // bytes of data are listed as 20.
        entry.size = size + 8;
    } else if (type == kIccDescType) {
        // The count carries the NUL, as the reader's records do.
        const int64_t count = int64_t(size) + 1;
        // For five characters the count is 6 and the directory size 102. The record holds the
        // count in its first four bytes, then the text; the zeroed block supplies the closing NUL.
        AllocIccTagData(count + 96 + NativeRecordSize(type), &fresh, context);
        auto* record = static_cast<uint8_t*>(fresh.record);
        const uint32_t counted = uint32_t(count);
        std::memcpy(record, &counted, 4);
        if (data != nullptr && size > 0) std::memcpy(record + 4, data, size);
        entry.size = uint32_t(count + 96);
    } else {
        // NativeRecordSize adds room beyond the caller's bytes. With null data the record stays
        // all zero but keeps its full size.
        AllocIccTagData(int64_t(size) + 8 + NativeRecordSize(type), &fresh, context);
        if (data != nullptr && size > 0) std::memcpy(fresh.record, data, size);
        entry.size = size + 8;
    }
    // AllocIccTagData marks a record as raw, so the real type has to be set after it.
    fresh.type = type;
    IccTagData old = slot;
    slot = fresh;
    // The slot already holds the fresh record here, so the sharer scan cannot clear it. Sharers
    // are detached before the free, otherwise they would point into released memory. Freeing last
    // also lets the data come from the old record itself.
    DropSharers(d, old);
    FreeTagData(&old, context);
}

// Works on a copy of the struct, so if the allocation raises, the profile still points at its old
// block.
void GrowTagBlock(IccProfileData* d, LibraryContext* context) {
    IccProfileData grown = *d;
    AllocIccTagBlock(&grown, d->tagCount + kIccTagStep, context);
    // The entries move bitwise and ownership of their records moves with them; that is why only
    // the old block is freed below and not the records.
    if (d->tagCount > 0) {
        std::memcpy(grown.tagDirectory, d->tagDirectory, sizeof(IccTagEntry) * d->tagCount);
        std::memcpy(grown.tagData, d->tagData, sizeof(IccTagData) * d->tagCount);
    }
    FreeRecordBlock(d->tagBlock, context);
    d->tagBlock = grown.tagBlock;
    d->tagDirectory = grown.tagDirectory;
    d->tagData = grown.tagData;
}

// The caller has already made sure that the signature is absent; no check for duplicates is made
// here.
void AppendTag(IccProfileData* d, uint32_t signature, uint32_t type, uint32_t size,
               const void* data, LibraryContext* context) {
    // The capacity is not stored but follows from the count: a count that is a multiple of the
    // step means the block may be full. This holds at count 0 too, where a fresh one-step block
    // replaces the current one.
    if (d->tagCount % kIccTagStep == 0) GrowTagBlock(d, context);
    const uint32_t index = d->tagCount;
    d->tagDirectory[index] = IccTagEntry{signature, 0, 0};
    // The slot may still hold the stale copy that RemoveTag leaves behind the last entry. Without
    // this reset StoreElement would take it for the old element and free a record that another
    // entry owns.
    d->tagData[index] = IccTagData{};
    StoreElement(d, index, type, size, data, context);
    // Counted only once stored, so an error in StoreElement leaves the list as it was.
    ++d->tagCount;
}

// The index must be below the count. Later entries move down by one, which keeps their order but
// makes indexes found earlier invalid.
void RemoveTag(IccProfileData* d, uint32_t index, LibraryContext* context) {
    DropSharers(d, d->tagData[index]);
    FreeTagData(&d->tagData[index], context);
    for (uint32_t i = index + 1; i < d->tagCount; ++i) {
        d->tagDirectory[i - 1] = d->tagDirectory[i];
        d->tagData[i - 1] = d->tagData[i];
    }
    --d->tagCount;
}

// ---- keys ----

struct IccLutRequest {
    // The object is the caller's and is only pointed to, so it has to stay alive until create has
    // built its lut tag.
    uint32_t signature;
    kroobject* object;
};

// Holds what the create keys ask for, because the hooks run before the profile has any data to
// write to. The given flags tell a key that was passed with value 0 from one that was not passed.
struct IccProfileCreation {
    bool deviceGiven;
    uint32_t device;
    bool signalGiven;
    uint32_t signal[2];
    // Lut tags asked for at create are built once the profile exists.
    int32_t lutCount;
    IccLutRequest luts[8];
};

IccProfileData* ProfileOf(KeyCall& call) {
    return IccProfileDataOf(call.object);
}

bool DeviceHook(KeyCall& call) {
    auto* c = static_cast<IccProfileCreation*>(call.record);
    c->device = call.list->TakeWord();
    c->deviceGiven = true;
    return true;
}

bool SignalHook(KeyCall& call) {
    auto* c = static_cast<IccProfileCreation*>(call.record);
    // The key carries two words, first the colour space and then the PCS. Taking them in separate
    // statements fixes that order.
    c->signal[0] = call.list->TakeWord();
    c->signal[1] = call.list->TakeWord();
    c->signalGiven = true;
    return true;
}

// A lut tag from a caller's Table4d: at create the request waits for the profile's data.
bool LutTagHook(KeyCall& call) {
    // Both values are taken before any check, in the order in which the caller lists them.
    const uint32_t signature = call.list->TakeWord();
    auto* object = static_cast<kroobject*>(call.list->TakePointer());
    if (object == nullptr) RaiseError(kKroErrorBadArgument, call.object->context);
    if (call.phase == KeyPhase::Create) {
        auto* c = static_cast<IccProfileCreation*>(call.record);
        // The request array has eight places; a ninth lut key at create raises instead of writing
        // past it.
        if (c->lutCount >= int32_t(std::size(c->luts)))
            RaiseError(kKroErrorBadArgument, call.object->context);
        c->luts[c->lutCount++] = IccLutRequest{signature, object};
        return true;
    }
    // On set the profile already has its header and tag block, so the tag can be built at once.
    BuildLutTagFromTable4d(object, signature, call.object);
    return true;
}

// The size of the profile as the writer lays it out.
bool ProfileSizeHook(KeyCall& call) {
    // The header's size word is current only after the profile has been laid out, so this query
    // runs the writer before it reads the word.
    SerializeIccProfile(call.object);
    AnswerValue(call.list, ProfileOf(call)->header[kIccHeaderSize]);
    return true;
}

// The summary of this profile's header into the record the caller's reference names.
bool ColorInfoHook(KeyCall& call) {
    // The caller passes the address of its record pointer, so both that address and the pointer
    // stored there are checked for null.
    auto* reference = static_cast<ColorInfo**>(call.list->TakePointer());
    ColorInfo* out = reference != nullptr ? *reference : nullptr;
    if (out == nullptr) RaiseError(kKroErrorBadArgument, call.object->context);
    FillColorInfoFromIccHeader(call.object, nullptr, out, call.object->context);
    return true;
}

// A new ColorTag imported from a copy of this profile, into the caller's handle.
bool ColorTagHook(KeyCall& call) {
    LibraryContext* context = call.object->context;
    auto* tag = static_cast<kroobject*>(call.list->TakePointer());
    if (tag == nullptr) RaiseError(kKroErrorBadArgument, context);
    // The cleanup runs only on failure. On success the caller's handle keeps the new tag, and
    // releasing it becomes the caller's task.
    RunWithCleanup(
        context,
        [&] {
            InitObject(call.object, tag, kColorTagClassId);
            if (tag->create == nullptr) RaiseError(kKroErrorNotSupported, context);
            tag->create(tag, nullptr);
            CopyObject(call.object, &ColorTagDataOf(tag)->profile);
            ImportIccTags(tag, 0);
        },
        [&] { ReleaseObject(tag, context); });
    return true;
}

bool InfoCodeHook(KeyCall& call) {
    AnswerValue(call.list, kIccProfileInfoCode);
    return true;
}

bool DateCodeHook(KeyCall& call) {
    // Takes a time in seconds, as the template does with the current time, and overwrites only the
    // date words of the header.
    const IccDate date = TimeToIccDate(call.list->TakeInt());
    std::memcpy(IccHeaderDate(ProfileOf(call)->header), date.words, sizeof date.words);
    return true;
}

bool CommandHook(KeyCall& call) {
    // Clears the header's magic word. Any other command is taken from the list and has no effect.
    if (call.list->TakeWord() == kClearBuiltMarkCommand)
        ProfileOf(call)->header[kIccHeaderMagic] = 0;
    return true;
}

bool TagCountHook(KeyCall& call) {
    AnswerValue(call.list, ProfileOf(call)->tagCount);
    return true;
}

// Copies the native record of entry index, at most what the record holds.
void CopyRecordOut(const IccProfileData* d, uint32_t index, void* destination) {
    // The destination's size is not known here; the caller must provide room for the whole answer.
    const IccTagData& entry = d->tagData[index];
    if (destination == nullptr || entry.record == nullptr) return;
    if (entry.type == kIccPrivateSignature) {
        // The record is a handle: its whole bytes (a view, not an owner).
        std::memcpy(destination, entry.record, sizeof(kroobject));
        return;
    }
    // This answer takes four bytes plus one directory entry for each nested tag, whatever size the
    // outer directory lists.
    if (entry.type == kIccTagTableSignature) {
        // Nested tables answer their count and entries, as a file carries them.
        const auto* table = static_cast<const IccTagTable*>(entry.record);
        std::memcpy(destination, &table->count, 4);
        std::memcpy(static_cast<uint8_t*>(destination) + 4, table->entries,
                    sizeof(IccTagEntry) * table->count);
        return;
    }
    // Undoes the eight bytes added on storing: a listed size of 20 gives 12 bytes. The signed type
    // matters, since a size of 4 gives -4 and copies nothing instead of wrapping to a huge length.
    const int64_t want = int64_t(d->tagDirectory[index].size) - 8;
    // The directory can be overwritten through the tag table signature, so its size is limited by
    // what the record really holds.
    const int64_t bytes = std::min(want, RecordBytesOf(d, entry));
    if (bytes > 0) std::memcpy(destination, entry.record, size_t(bytes));
}

bool TagDataHook(KeyCall& call) {
    IccProfileData* d = ProfileOf(call);
    LibraryContext* context = call.object->context;
    // Set takes four values and get only two, so the phase has to be known before anything is read
    // from the list.
    if (call.phase == KeyPhase::Set) {
        const uint32_t signature = call.list->TakeWord();
        const uint32_t type = call.list->TakeWord();
        const uint32_t size = call.list->TakeWord();
        const void* data = call.list->TakePointer();
        PutTagData(call.object, signature, type, size, data, context);
        return true;
    }
    const uint32_t signature = call.list->TakeWord();
    void* destination = call.list->TakePointer();
    // Two signatures name no tag: the magic answers the header and the tag table signature answers
    // the directory. A null destination is accepted and copies nothing.
    if (signature == kIccMagic) {
        if (destination != nullptr) std::memcpy(destination, d->header, kIccHeaderBytes);
        return true;
    }
    if (signature == kIccTagTableSignature) {
        if (destination != nullptr && d->tagCount > 0)
            std::memcpy(destination, d->tagDirectory, sizeof(IccTagEntry) * d->tagCount);
        return true;
    }
    uint32_t index = 0;
    // An absent signature raises here, whereas the size key answers 0 for it; a caller unsure of a
    // tag can ask for its size first.
    if (FindIccTagIndex(&index, d->tagCount, signature, d->tagDirectory) == 0)
        RaiseError(kKroErrorBadArgument, context);
    CopyRecordOut(d, index, destination);
    return true;
}

bool TagDataByIndexHook(KeyCall& call) {
    const IccProfileData* d = ProfileOf(call);
    const uint32_t index = call.list->TakeWord();
    void* destination = call.list->TakePointer();
    // An index past the end is no error: the destination stays untouched and the key still
    // succeeds.
    if (index < d->tagCount) CopyRecordOut(d, index, destination);
    return true;
}

bool TagSizeHook(KeyCall& call) {
    const IccProfileData* d = ProfileOf(call);
    const uint32_t signature = call.list->TakeWord();
    uint32_t index = 0;
    const bool present = FindIccTagIndex(&index, d->tagCount, signature, d->tagDirectory) != 0;
    AnswerValue(call.list, present ? d->tagDirectory[index].size : uint32_t{0});
    return true;
}

// clang-format off
constexpr KeyRow kIccProfileRows[] = {
    {.key = kIccDeviceKey, .value = KeyValue::Word, .places = kOnCreate, .hook = DeviceHook},
    {.key = kIccSignalKey, .value = KeyValue::Word, .places = kOnCreate, .hook = SignalHook},
    {.key = kIccLutTagFromObjectKey, .value = KeyValue::Pointer, .places = kOnCreate | kOnSet,
     .hook = LutTagHook},
    {.key = kIccTagDataKey, .value = KeyValue::Word, .places = kOnSet | kOnGet,
     .hook = TagDataHook},
    {.key = kDateCodeKey, .value = KeyValue::Int, .places = kOnSet, .hook = DateCodeHook},
    {.key = kColorTagCommandKey, .value = KeyValue::Word, .places = kOnSet, .hook = CommandHook},
    {.key = kInfoCodeKey, .value = KeyValue::Int, .places = kOnGet, .hook = InfoCodeHook},
    {.key = kColorInfoKey, .value = KeyValue::Pointer, .places = kOnGet,
     .hook = ColorInfoHook},
    {.key = kIccTagCountKey, .value = KeyValue::Word, .places = kOnGet, .hook = TagCountHook},
    {.key = kIccTagDataByIndexKey, .value = KeyValue::Word, .places = kOnGet,
     .hook = TagDataByIndexHook},
    {.key = kIccTagSizeKey, .value = KeyValue::Word, .places = kOnGet, .hook = TagSizeHook},
    {.key = kIccProfileSizeKey, .value = KeyValue::Word, .places = kOnGet,
     .hook = ProfileSizeHook},
    {.key = kColorTagClassId, .value = KeyValue::Pointer, .places = kOnGet,
     .hook = ColorTagHook},
};
// clang-format on

constexpr KeyTable kIccProfileKeys{.rows = kIccProfileRows};

// ---- slots ----

int32_t IccProfileCreateSlot(kroobject* profile, AttributeList* list) {
    // The order matters: keys first, since they decide the header; then the object's data; then
    // the tag block; and the lut tags last, because building them adds to a profile that must
    // already exist.
    LibraryContext* context = profile->context;
    IccProfileCreation creation{};
    if (list != nullptr) CreateWithKeys(kIccProfileKeys, profile, &creation, list);
    IccProfileData made{};
    MakeIccHeaderTemplate(&made);
    if (creation.deviceGiven) made.header[kIccHeaderDeviceClass] = creation.device;
    if (creation.signalGiven) {
        made.header[kIccHeaderColorSpace] = creation.signal[0];
        made.header[kIccHeaderPcs] = creation.signal[1];
    }
    InitIccProfileData(profile, made, context);
    AllocIccTagBlock(IccProfileDataOf(profile), kIccTagStep, context);
    for (int32_t i = 0; i < creation.lutCount; ++i)
        BuildLutTagFromTable4d(creation.luts[i].object, creation.luts[i].signature, profile);
    return 0;
}

void IccProfileDestroySlot(kroobject* profile) {
    // A profile whose create failed before its data was allocated has no tags to free.
    if (profile->data == nullptr) return;
    ReleaseIccProfileTags(IccProfileDataOf(profile), profile->context);
}

void IccProfileCopySlot(kroobject* source, kroobject* target) {
    LibraryContext* context = source->context;
    const IccProfileData* from = IccProfileDataOf(source);
    // The target's data must already be allocated; only its contents are filled here.
    auto* to = static_cast<IccProfileData*>(target->lockedData);
    std::memcpy(to->header, from->header, sizeof to->header);
    // The tag fields are emptied before the first allocation, so a failure there leaves no pointer
    // to the source's block in the target.
    to->tagBlock = nullptr;
    to->tagDirectory = nullptr;
    to->tagData = nullptr;
    to->tagCount = 0;
    // The capacity is the count rounded up to whole steps, and at least one step. This keeps the
    // rule AppendTag relies on: a count that is not a multiple of the step has a free slot.
    const uint32_t count = from->tagCount;
    const uint32_t capacity =
        std::max(kIccTagStep, (count + kIccTagStep - 1) / kIccTagStep * kIccTagStep);
    AllocIccTagBlock(to, capacity, context);
    // A failed copy is discarded without its destroy slot: the block goes here.
    RunWithCleanup(
        context,
        [&] {
            CopyIccTagList(from->tagDirectory, from->tagData, count, to->tagDirectory, to->tagData,
                           context);
        },
        [&] { ReleaseIccProfileTags(to, context); });
    // Set only after the copy succeeded. CopyIccTagList frees its own records when it fails, so
    // with the count still 0 the cleanup above frees just the block.
    to->tagCount = count;
}

// Set and get are driven by the key table, so a new key needs only a row and a hook; reading and
// writing go straight to the importer and the writer.
void InitIccProfileClass(kroobject* profile) {
    profile->create = IccProfileCreateSlot;
    profile->destroy = IccProfileDestroySlot;
    profile->copy = IccProfileCopySlot;
    profile->set = SetWithKeysSlot<kIccProfileKeys>;
    profile->get = GetWithKeysSlot<kIccProfileKeys>;
    profile->read = ReadIccProfile;
    profile->write = WriteIccProfile;
}

int64_t IccProfileStoredSize(const kroobject*) {
    return kIccProfileStoredSize;
}

} // namespace

void MakeIccHeaderTemplate(IccProfileData* record) {
    // Zeroes the whole struct, tag pointers and count included, so the result describes a profile
    // without tags until AllocIccTagBlock is called.
    std::memset(static_cast<void*>(record), 0, sizeof *record);
    uint32_t* h = record->header;
    h[kIccHeaderSize] = uint32_t(kIccMinimumProfileSize);
    h[kIccHeaderCmm] = IccSignature("ZOVT");
    // The major version sits in the top byte, so this is version 2.0.
    h[kIccHeaderVersion] = 0x02000000;
    h[kIccHeaderDeviceClass] = IccSignature("scnr");
    h[kIccHeaderColorSpace] = IccSignature("RGB ");
    h[kIccHeaderPcs] = IccSignature("Lab ");
    const IccDate now = TimeToIccDate(int64_t(std::time(nullptr)));
    std::memcpy(IccHeaderDate(h), now.words, sizeof now.words);
    h[kIccHeaderMagic] = kIccMagic;
    h[kIccHeaderPlatform] = IccSignature("MSFT");
    // No flag: the profiles the library builds stand on their own; flag bit 1 would tell a
    // reader to use them only embedded in the data they came with.
    h[kIccHeaderFlags] = 0;
    h[kIccHeaderManufacturer] = IccSignature("kelm");
    h[kIccHeaderModel] = IccSignature("none");
    for (int i = 0; i < 3; ++i)
        h[kIccHeaderIlluminant + i] = kIccPcsIlluminant[i];
    h[kIccHeaderCreator] = IccSignature("kelm");
}

// The copy is bitwise: tag pointers in the source are taken over, not duplicated, so only one of
// the two may free them.
void InitIccProfileData(kroobject* profile, const IccProfileData& from, LibraryContext* context) {
    // AllocObjectData is given only the object, so the size has to be in place first.
    profile->dataSize = int32_t(sizeof(IccProfileData));
    AllocObjectData(profile, context);
    std::memcpy(profile->lockedData, &from, sizeof from);
}

// One block holds the directory followed by the record array. The second array's start depends on
// the capacity, so growing means a new block and moving both arrays. Any earlier block is not
// freed here.
void AllocIccTagBlock(IccProfileData* d, uint32_t capacity, LibraryContext* context) {
    const size_t bytes = size_t(capacity) * size_t(kIccTagSlotBytes);
    // A capacity of 0 still allocates one byte, so the block is a real allocation in every case.
    void* block = AllocMemory(std::max<size_t>(bytes, 1), context);
    std::memset(block, 0, std::max<size_t>(bytes, 1));
    d->tagBlock = block;
    d->tagDirectory = static_cast<IccTagEntry*>(block);
    d->tagData = reinterpret_cast<IccTagData*>(static_cast<uint8_t*>(block) +
                                               sizeof(IccTagEntry) * capacity);
}

// Overwrites the entry without freeing what it held, so the caller must pass an empty entry or
// have saved the old one.
void AllocIccTagData(int64_t size, IccTagData* entry, LibraryContext* context) {
    if (size < 0) RaiseError(kKroErrorBadArgument, context);
    // A size of 20 gives a capacity of 24 and a block of 40 bytes, with the record starting at
    // byte 16. The stored capacity therefore includes the four extra bytes, which CopyIccTagList
    // takes off again.
    const int64_t bytes = size + 4;
    void* block = AllocMemory(size_t(bytes) + kRecordPrefix, context);
    std::memset(block, 0, size_t(bytes) + kRecordPrefix);
    *static_cast<int64_t*>(block) = bytes;
    entry->handle = block;
    entry->record = static_cast<uint8_t*>(block) + kRecordPrefix;
    entry->type = kIccRawType;
    entry->reserved = 0;
}

void FreeTagData(IccTagData* entry, LibraryContext* context) {
    // Without a handle the entry only borrows its record, so nothing is freed and the entry is
    // just reset. That reset also makes a second call on the same entry harmless.
    if (entry->handle != nullptr) {
        // What the record itself owns goes before its block: nested entries one by one, or the tag
        // whose handle is stored in the record.
        if (entry->type == kIccTagTableSignature) {
            auto* table = static_cast<IccTagTable*>(entry->record);
            for (uint32_t i = 0; i < table->count; ++i)
                FreeTagData(&table->data[i], context);
        } else if (entry->type == kIccPrivateSignature) {
            ReleaseObject(static_cast<kroobject*>(entry->record), context);
        }
        FreeRecordBlock(entry->handle, context);
    }
    *entry = IccTagData{nullptr, kIccRawType, 0, nullptr};
}

void ReleaseIccProfileTags(IccProfileData* d, LibraryContext* context) {
    // The records go before the block, because the array that names them lies inside it.
    if (d->tagData != nullptr)
        for (uint32_t i = 0; i < d->tagCount; ++i)
            FreeTagData(&d->tagData[i], context);
    FreeRecordBlock(d->tagBlock, context);
    d->tagCount = 0;
    d->tagDirectory = nullptr;
    d->tagData = nullptr;
}

int32_t FindIccTagIndex(uint32_t* index, uint32_t count, uint32_t signature,
                        const IccTagEntry* directory) {
    // The first match wins. On a miss the index is set to 0, which is also a valid index, so
    // callers have to test the return value.
    for (uint32_t i = 0; i < count; ++i)
        if (directory[i].signature == signature) {
            *index = i;
            return 1;
        }
    *index = 0;
    return 0;
}

IccTagData* FindIccTagData(IccProfileData* d, uint32_t signature) {
    // Unlike FindIccTagIndex, this passes over entries without a record, so a match always has
    // data to read; null means that no such entry exists.
    for (uint32_t i = 0; i < d->tagCount; ++i)
        if (d->tagDirectory[i].signature == signature && d->tagData[i].record != nullptr)
            return &d->tagData[i];
    return nullptr;
}

void PutTagData(kroobject* profile, uint32_t signature, uint32_t type, uint32_t size,
                const void* data, LibraryContext* context) {
    IccProfileData* d = IccProfileDataOf(profile);
    if (signature == kIccMagic) {
        if (data == nullptr) RaiseError(kKroErrorBadArgument, context);
        // Replaces the whole header, so the data must hold at least kIccHeaderBytes bytes.
        std::memcpy(d->header, data, kIccHeaderBytes);
        return;
    }
    if (signature == kIccTagTableSignature) {
        if (data == nullptr) RaiseError(kKroErrorBadArgument, context);
        // Takes as many entries as the profile has now and leaves count and records unchanged. The
        // caller's entries must follow the current order, since each one is paired with its record
        // by index.
        if (d->tagCount > 0) std::memcpy(d->tagDirectory, data, sizeof(IccTagEntry) * d->tagCount);
        return;
    }
    // A nested table is made only by the reader, never from a caller's bytes.
    if (type == kIccTagTableSignature) RaiseError(kKroErrorBadArgument, context);
    uint32_t index = 0;
    const bool present = FindIccTagIndex(&index, d->tagCount, signature, d->tagDirectory) != 0;
    // Type 0 asks for removal; removing a tag that is not there does nothing.
    if (type == 0) {
        if (present) RemoveTag(d, index, context);
        return;
    }
    if (present)
        StoreElement(d, index, type, size, data, context);
    else
        AppendTag(d, signature, type, size, data, context);
}

void CopyIccTagList(const IccTagEntry* fromDirectory, const IccTagData* fromData, uint32_t count,
                    IccTagEntry* toDirectory, IccTagData* toData, LibraryContext* context) {
    // Both target arrays must have room for count entries; anything the target entries held is
    // overwritten, not freed.
    if (count == 0) return;
    std::memcpy(toDirectory, fromDirectory, sizeof(IccTagEntry) * count);
    // Every target entry starts without handle or record, so the cleanup can walk the whole list
    // even if the copying stops halfway.
    for (uint32_t i = 0; i < count; ++i)
        toData[i] = IccTagData{nullptr, fromData[i].type, fromData[i].reserved, nullptr};
    RunWithCleanup(
        context,
        [&] {
            for (uint32_t i = 0; i < count; ++i) {
                const IccTagData& from = fromData[i];
                IccTagData& to = toData[i];
                if (from.type == kIccPrivateSignature && from.record != nullptr) {
                    // An element that owns the tag it read gives the copy a tag of its own; one
                    // that refers to the tag carrying the profile starts empty, and the tag
                    // that owns the copy sets it.
                    AllocIccTagData(int64_t(sizeof(kroobject)), &to, context);
                    // The allocation has just set the raw type. The private type must be back
                    // before CopyObject, so that a failure there makes FreeTagData release the
                    // held object as well.
                    to.type = from.type;
                    auto* held = static_cast<kroobject*>(from.record);
                    if (from.handle != nullptr && held->typeId != 0 && held->data != nullptr)
                        CopyObject(held, static_cast<kroobject*>(to.record));
                    continue;
                }
                // Sharers wait for the second pass, since their owner may come later in the list
                // and have no copy yet.
                if (from.handle == nullptr) continue;
                if (from.type == kIccTagTableSignature) {
                    const auto* table = static_cast<const IccTagTable*>(from.record);
                    AllocIccTagData(IccTagTableRecordBytes(table->count), &to, context);
                    auto* copy = static_cast<IccTagTable*>(to.record);
                    PlaceIccTagTable(copy, table->count);
                    // While the nested list is copied its count stays 0. If that copy fails it
                    // frees its own entries, and the outer cleanup then finds none to walk.
                    copy->count = 0;
                    to.type = from.type;
                    CopyIccTagList(table->entries, table->data, table->count, copy->entries,
                                   copy->data, context);
                    copy->count = table->count;
                } else {
                    const int64_t bytes = RecordCapacity(from.handle);
                    // AllocIccTagData adds four bytes, so passing four fewer gives the copy the
                    // same capacity: 24 asks for 20 and gets 24 again.
                    AllocIccTagData(bytes - 4, &to, context);
                    std::memcpy(to.record, from.record, size_t(bytes));
                }
                to.type = from.type;
                to.reserved = from.reserved;
            }
            // Shared entries follow their owner into the copy.
            for (uint32_t i = 0; i < count; ++i) {
                if (fromData[i].handle != nullptr || fromData[i].record == nullptr ||
                    fromData[i].type == kIccPrivateSignature)
                    continue;
                // If entry 0 owns a record and entry 2 shares it, the copy's entry 2 ends up
                // pointing at the record of the copy's entry 0, never at the source's.
                for (uint32_t j = 0; j < count; ++j)
                    if (fromData[j].handle != nullptr && fromData[j].record == fromData[i].record)
                        toData[i].record = toData[j].record;
                // A sharer whose owner is not in this list becomes an empty raw entry.
                if (toData[i].record == nullptr) toData[i].type = kIccRawType;
            }
        },
        [&] {
            for (uint32_t i = 0; i < count; ++i)
                FreeTagData(&toData[i], context);
        });
}

// Rounds the struct and its entries up to a multiple of eight so that the record array is aligned:
// 84 bytes become 88. PlaceIccTagTable repeats the same sum, and the two must change together.
int64_t IccTagTableRecordBytes(uint32_t count) {
    const int64_t entries = int64_t(sizeof(IccTagTable)) + int64_t(sizeof(IccTagEntry)) * count;
    return (entries + 7) / 8 * 8 + int64_t(sizeof(IccTagData)) * count;
}

void PlaceIccTagTable(IccTagTable* table, uint32_t count) {
    // Only sets the count and the two pointers into the table's own block, which must have at
    // least IccTagTableRecordBytes(count) bytes; the arrays themselves are not cleared. The
    // pointers are absolute, so a table copied bytewise has to be placed again.
    auto* base = reinterpret_cast<uint8_t*>(table);
    table->count = count;
    table->entries = reinterpret_cast<IccTagEntry*>(base + sizeof(IccTagTable));
    const int64_t entries = int64_t(sizeof(IccTagTable)) + int64_t(sizeof(IccTagEntry)) * count;
    table->data = reinterpret_cast<IccTagData*>(base + (entries + 7) / 8 * 8);
}

void RegisterIccProfileClass(kroobject* library) {
    RegisterObjectClass(library, kIccProfileClassId, InitIccProfileClass, kClassTraitsNone, nullptr,
                        IccProfileStoredSize);
}

} // namespace kro
