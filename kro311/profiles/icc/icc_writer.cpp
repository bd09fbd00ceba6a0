// The ICC profile writer. Every element body follows the native record the reader makes
// (icc_elements.h), field by field the other way; a record never gives more bytes than its
// block holds, whatever the directory says.
#include "kro311/profiles/icc/icc_writer.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>

#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/core/runtime/keys/attribute_key.h"
#include "kro311/core/runtime/library_context.h"
#include "kro311/core/runtime/memory.h"
#include "kro311/core/runtime/object_handle.h"
#include "kro311/core/storage/object_file.h"
#include "kro311/core/storage/object_load_save.h"
#include "kro311/core/storage/stream_arrays.h"
#include "kro311/profiles/colortag/color_tag.h"
#include "kro311/profiles/icc/icc_build.h"
#include "kro311/profiles/icc/icc_elements.h"

namespace kro {

namespace {

// Where ICC's 'data' type carries its flag word, the private element carries the position of
// its body: the reader re-bases the nested object records on it.
constexpr uint32_t kDataType = IccSignature("data");
constexpr int64_t kDescTailBytes = 84;

using icc_tables::S;

// The bytes a record block holds (its capacity, as AllocIccTagData recorded it).
int64_t RecordCapacityOf(const IccProfileData* d, const IccTagData& entry) {
    const void* handle = entry.handle;
    if (handle == nullptr)
        for (uint32_t i = 0; i < d->tagCount && handle == nullptr; ++i)
            if (d->tagData[i].handle != nullptr && d->tagData[i].record == entry.record)
                handle = d->tagData[i].handle;
    if (handle == nullptr) return 0;
    return *static_cast<const int64_t*>(handle);
}

struct Writer {
    ObjectIo* io;
    LibraryContext* context;
    const IccProfileData* profile; // for the capacity of shared records
    int64_t start;                 // the profile's first byte
    int64_t position;              // the running position

    void Transfer(const void* from, uint32_t type, int64_t count, int64_t each) {
        if (count <= 0) return;
        WriteArray(io->stream, from, type, count, context);
        position += count * each;
    }
    void Words(const void* from, int64_t count) { Transfer(from, kValueCode, count, 4); }
    void Shorts(const void* from, int64_t count) { Transfer(from, kValueInt16, count, 2); }
    void Bytes(const void* from, int64_t count) { Transfer(from, kValueByte, count, 1); }
    void Word(uint32_t w) { Words(&w, 1); }
    void Zeros(int64_t count) {
        static constexpr uint8_t kZero[128] = {};
        while (count > 0) {
            const int64_t n = std::min<int64_t>(count, sizeof kZero);
            Bytes(kZero, n);
            count -= n;
        }
    }
    void SeekTo(int64_t at) const { SeekStreamOrRaise(io->stream, at, kSeekFromStart, context); }
    // The record must hold `bytes`; a directory or a count that claims more is refused.
    void Need(const IccTagData& entry, int64_t bytes) const {
        if (bytes < 0 || bytes > RecordCapacityOf(profile, entry))
            RaiseError(kKroErrorBadArgument, context);
    }
    uint32_t Offset() const {
        const int64_t at = position - start;
        if (at < 0 || at > int64_t(UINT32_MAX)) RaiseError(kKroErrorWriteFailed, context);
        return uint32_t(at);
    }

    void Header(const uint32_t* h);
    void TagTable(IccTagEntry* directory, IccTagData* data, uint32_t count);
    void Tag(IccTagEntry& dir, IccTagData& entry);
    void Body(uint32_t type, IccTagEntry& dir, IccTagData& entry);
    void LutBody(bool wide, const IccTagData& entry);
    void NamedColorBody(const IccTagData& entry);
    void CarriedTag(const IccTagData& entry);
};

void Writer::Header(const uint32_t* h) {
    Words(h, kIccHeaderDate);
    Shorts(h + kIccHeaderDate, 6);
    Words(h + kIccHeaderMagic, kIccHeaderReserved - kIccHeaderMagic);
    Bytes(h + kIccHeaderReserved, 4 * (kIccHeaderWords - kIccHeaderReserved));
}

// The owner of a shared record among the list, or null.
const IccTagEntry* OwnerEntryOf(const IccTagEntry* directory, const IccTagData* data,
                                uint32_t count, const void* record) {
    for (uint32_t j = 0; j < count; ++j)
        if (data[j].handle != nullptr && data[j].record == record) return &directory[j];
    return nullptr;
}

bool IsPrivate(const IccTagEntry& dir, const IccTagData& entry) {
    return entry.type == kIccPrivateSignature ||
           (dir.signature == kIccPrivateSignature && entry.type != kIccRawType);
}

void Writer::TagTable(IccTagEntry* directory, IccTagData* data, uint32_t count) {
    const int64_t table = position;
    Word(count);
    Zeros(int64_t(count) * 12);
    // Owners first, so that every shared entry finds its element's place whatever the order.
    for (uint32_t i = 0; i < count; ++i) {
        if (data[i].handle == nullptr && !IsPrivate(directory[i], data[i])) continue;
        Tag(directory[i], data[i]);
    }
    for (uint32_t i = 0; i < count; ++i) {
        if (data[i].handle != nullptr || IsPrivate(directory[i], data[i])) continue;
        const IccTagEntry* owner = data[i].record != nullptr
                                       ? OwnerEntryOf(directory, data, count, data[i].record)
                                       : nullptr;
        if (owner != nullptr) {
            directory[i].offset = owner->offset;
            directory[i].size = owner->size;
        } else {
            // An entry without an element (not read under a selector): an empty entry.
            directory[i].offset = 0;
            directory[i].size = 0;
        }
    }
    const int64_t end = position;
    SeekTo(table);
    position = table;
    Word(count);
    Words(directory, int64_t(count) * 3);
    SeekTo(end);
    position = end;
}

void Writer::Tag(IccTagEntry& dir, IccTagData& entry) {
    if (const int64_t pad = (4 - (position - start) % 4) % 4; pad != 0) Zeros(pad);
    dir.offset = Offset();
    if (entry.type == kIccRawType) {
        Need(entry, dir.size);
        if (dir.size < 8) RaiseError(kKroErrorBadArgument, context);
        Bytes(entry.record, dir.size);
        return;
    }
    const bool carried = IsPrivate(dir, entry);
    Word(carried ? kDataType : entry.type);
    Word(entry.reserved);
    Body(carried ? kIccPrivateSignature : entry.type, dir, entry);
    // The element is what was written: a size kept from the file read may count padding or
    // bytes that no field holds, and the next element starts right after what was written.
    dir.size = Offset() - dir.offset;
}

void Writer::CarriedTag(const IccTagData& entry) {
    // The flag word says binary, as readers of 'data' elements expect; B, filled in below,
    // comes next, where readers before the flag looked for it.
    const int64_t a = position;
    if (a > int64_t(UINT32_MAX)) RaiseError(kKroErrorWriteFailed, context);
    Word(kIccDataBinaryFlag);
    Word(0);
    Word(uint32_t(a));
    auto* tag = static_cast<kroobject*>(entry.record);
    if (io->kind != kIccCarriedTagKind && io->kind != kIccCarriedTagKindNested) return;
    if (tag == nullptr || tag->typeId != kColorTagClassId || tag->data == nullptr ||
        tag->write == nullptr)
        return;
    // A tag without members (a colour-space profile's) has nothing to carry: the readers then
    // take the profile's own tags.
    bool members = false;
    ColorTagData* d = ColorTagDataOf(tag);
    ForEachColorTagHandle(d, [&](kroobject& h) {
        if (&h != &d->profile && h.typeId != 0) members = true;
    });
    if (!members) return;
    ObjectIo nested{io->stream, nullptr, kFormBinary, io->kind, position, 0, 0, 0, 0};
    tag->write(tag, &nested);
    position = nested.position;
    if (nested.blockPosition < 0 || nested.blockPosition > int64_t(UINT32_MAX))
        RaiseError(kKroErrorWriteFailed, context);
    const int64_t end = position;
    SeekTo(a + 4);
    position = a + 4;
    Word(uint32_t(nested.blockPosition));
    SeekTo(end);
    position = end;
}

int64_t LutCells(int64_t inputs, int64_t outputs, int64_t grid, int64_t limit) {
    int64_t cells = outputs;
    for (int64_t k = 0; k < inputs && cells <= limit; ++k)
        cells *= grid;
    return cells;
}

void Writer::Body(uint32_t type, IccTagEntry& dir, IccTagData& entry) {
    const auto* record = static_cast<const uint8_t*>(entry.record);
    auto word = [&](int64_t at) {
        uint32_t w = 0;
        std::memcpy(&w, record + at, 4);
        return w;
    };
    if (record == nullptr && type != kIccPrivateSignature)
        RaiseError(kKroErrorBadArgument, context);
    if (const IccFixedBody* fixed = FindIccFixedBody(type)) {
        Need(entry, fixed->Bytes());
        Words(record, fixed->words);
        Shorts(record, fixed->shorts);
        return;
    }
    switch (type) {
    case kIccPrivateSignature:
        CarriedTag(entry);
        return;
    case S("curv"): {
        Need(entry, 4);
        const uint32_t count = word(0);
        Need(entry, 4 + 2 * int64_t(count));
        Word(count);
        Shorts(record + 4, count);
        return;
    }
    case S("text"): {
        const int64_t room = RecordCapacityOf(profile, entry);
        const int64_t n = int64_t(strnlen(reinterpret_cast<const char*>(record), size_t(room)));
        Bytes(record, n);
        Zeros(1);
        return;
    }
    case kIccDescType: {
        // The count says what follows: the text as far as its NUL, and the NUL.
        const int64_t room = RecordCapacityOf(profile, entry) - 4;
        if (room < 0) RaiseError(kKroErrorBadArgument, context);
        const auto* text = reinterpret_cast<const char*>(record + 4);
        const int64_t n = int64_t(strnlen(text, size_t(room)));
        Word(uint32_t(n + 1));
        Bytes(text, n);
        Zeros(1 + kDescTailBytes);
        return;
    }
    case kDataType: {
        // The native record is the bytes after the flag word.
        const int64_t bytes = int64_t(dir.size) - 12;
        Need(entry, bytes);
        Word(0);
        Bytes(record, bytes);
        return;
    }
    case S("scrn"): {
        Need(entry, 8);
        const uint32_t channels = word(4);
        Need(entry, 8 + 12 * int64_t(channels));
        Words(record, 2 + 3 * int64_t(channels));
        return;
    }
    case S("mft1"):
    case S("mft2"):
        LutBody(type == S("mft2"), entry);
        return;
    case S("ncl2"):
        NamedColorBody(entry);
        return;
    case kIccTagTableSignature: {
        auto* table = reinterpret_cast<IccTagTable*>(entry.record);
        TagTable(table->entries, table->data, table->count);
        return;
    }
    default:
        RaiseError(kKroErrorBadArgument, context);
    }
}

// A lut element: its fixed part, then the input tables, the grid and the output tables (bytes
// for mft1, big-endian shorts for mft2), as many as its counts and the record hold.
void Writer::LutBody(bool wide, const IccTagData& entry) {
    const auto* record = static_cast<const uint8_t*>(entry.record);
    const int64_t fixed = wide ? kMft2TablesOffset : kMft1TablesOffset;
    Need(entry, fixed);
    const int64_t i = record[0], o = record[1], g = record[2];
    const int64_t limit = RecordCapacityOf(profile, entry);
    Bytes(record, 4);
    Words(record + 4, 9);
    if (!wide) {
        const int64_t values = LutCells(i, o, g, limit) + (i + o) * 256;
        Need(entry, fixed + values);
        Bytes(record + fixed, values);
        return;
    }
    uint16_t entries[2];
    std::memcpy(entries, record + 40, 4);
    Shorts(entries, 2);
    const int64_t values =
        LutCells(i, o, g, limit) + int64_t(entries[1]) * o + int64_t(entries[0]) * i;
    Need(entry, fixed + 2 * values);
    Shorts(record + fixed, values);
}

// A named-colour element: its header words and prefix texts, then each colour's name, PCS and
// device values.
void Writer::NamedColorBody(const IccTagData& entry) {
    const auto* record = static_cast<const uint8_t*>(entry.record);
    Need(entry, kNamedColorHeaderBytes);
    uint32_t count = 0, device = 0;
    std::memcpy(&count, record + 4, 4);
    std::memcpy(&device, record + 8, 4);
    const int64_t each = kNamedColorNameBytes + 2 * (3 + int64_t(device));
    if (device > 15 || int64_t(count) > (RecordCapacityOf(profile, entry)) / each)
        RaiseError(kKroErrorBadArgument, context);
    Need(entry, kNamedColorHeaderBytes + each * int64_t(count));
    Words(record, 3);
    Bytes(record + 12, 64);
    const uint8_t* at = record + kNamedColorHeaderBytes;
    for (uint32_t k = 0; k < count; ++k, at += each) {
        Bytes(at, kNamedColorNameBytes);
        Shorts(at + kNamedColorNameBytes, 3 + int64_t(device));
    }
}

// The colorant and curve tags of an RGB profile, and the curve of a grey one.
constexpr uint32_t kRgbOnlyTags[] = {S("rXYZ"), S("gXYZ"), S("bXYZ"),
                                     S("rTRC"), S("gTRC"), S("bTRC")};
constexpr uint32_t kGreyOnlyTag = S("kTRC");

bool HasTagWithData(const IccProfileData* d, uint32_t signature) {
    for (uint32_t i = 0; i < d->tagCount; ++i)
        if (d->tagDirectory[i].signature == signature && d->tagData[i].record != nullptr)
            return true;
    return false;
}

void RequireTagsOfItsSpace(const IccProfileData* d, LibraryContext* context) {
    const uint32_t space = d->header[kIccHeaderColorSpace];
    if (space == S("GRAY")) {
        for (uint32_t signature : kRgbOnlyTags)
            if (HasTagWithData(d, signature)) RaiseError(kIccTagsOfOtherSpace, context);
    } else if (space == S("RGB ") && HasTagWithData(d, kGreyOnlyTag)) {
        RaiseError(kIccTagsOfOtherSpace, context);
    }
}

// A host is told that a profile converts nothing rather than handed an empty one.
void RequireConvertingProfile(const IccProfileData* d, LibraryContext* context) {
    if (!IccProfileDescribesColours(d)) RaiseError(kKroErrorNotEvaluable, context);
}

} // namespace

bool IccProfileDescribesColours(const IccProfileData* d) {
    auto holds = [&](uint32_t signature, std::initializer_list<uint32_t> types) {
        for (uint32_t i = 0; i < d->tagCount; ++i)
            if (d->tagDirectory[i].signature == signature && d->tagData[i].record != nullptr &&
                std::find(types.begin(), types.end(), d->tagData[i].type) != types.end())
                return true;
        return false;
    };
    for (uint32_t signature : {S("A2B0"), S("A2B1"), S("A2B2"), S("B2A0"), S("B2A1"), S("B2A2")})
        if (holds(signature, {S("mft1"), S("mft2")})) return true;
    if (holds(S("rTRC"), {S("curv")}) || holds(S("kTRC"), {S("curv")}) ||
        holds(S("ncl2"), {S("ncl2")}))
        return true;
    // A colour-space profile may name its space alone: it converts by formula from its white.
    return d->header[kIccHeaderDeviceClass] == S("spac") && holds(S("wtpt"), {S("XYZ ")});
}

kroobject* BuildIccProfileToWrite(kroobject* tag) {
    LibraryContext* context = tag->context;
    RequireIccProfileCarriesTag(tag);
    kroobject* profile = BuildIccProfile(tag);
    if (profile == nullptr || IccProfileDataOf(profile) == nullptr)
        RaiseError(kKroErrorNoDataBlock, context);
    RequireConvertingProfile(IccProfileDataOf(profile), context);
    return profile;
}

void WriteIccProfile(kroobject* profile, ObjectIo* io) {
    if (io->form != kFormBinary && io->form != kFormClassBinary) return;
    LibraryContext* context = profile->context;
    IccProfileData* d = IccProfileDataOf(profile);
    if (d == nullptr) RaiseError(kKroErrorNoDataBlock, context);
    RequireTagsOfItsSpace(d, context);
    int64_t start = TellStream(io->stream);
    if (start < 0) start = io->position;
    Writer w{io, context, d, start, start};
    w.Header(d->header);
    w.TagTable(d->tagDirectory, d->tagData, d->tagCount);
    const int64_t end = w.position;
    if (end - start > int64_t(UINT32_MAX)) RaiseError(kKroErrorWriteFailed, context);
    d->header[kIccHeaderSize] = uint32_t(end - start);
    w.SeekTo(start);
    w.position = start;
    w.Header(d->header);
    w.SeekTo(end);
    io->position = end;
    io->blockPosition = start;
}

void SerializeIccProfile(kroobject* profile) {
    LibraryContext* context = profile->context;
    StreamPtr counting(NewCountingStream(context), StreamCloser(context));
    ObjectIo io{counting.get(), nullptr, kFormClassBinary, kIccCarriedTagKind, 0, 0, 0, 0, 0};
    // The write itself lays the size into the header: the stream starts at 0.
    WriteIccProfile(profile, &io);
}

void SaveColorTagAsIcc(kroobject* tag, const char* path) {
    LibraryContext* context = tag->context;
    if (path == nullptr) RaiseError(kKroErrorBadArgument, context);
    kroobject* profile = BuildIccProfileToWrite(tag);
    SaveObjectKeys(7, profile, kObjectNameKey, path, kFileFormKey, int32_t(kFormClassBinary),
                   kObjectKindKey, int32_t(kIccCarriedTagKind));
}

void SerializeColorTagProfile(kroobject* parent, kroobject* tag, kroobject* block) {
    LibraryContext* context = parent->context;
    if (tag == nullptr || block == nullptr || tag->typeId != kColorTagClassId ||
        tag->data == nullptr)
        RaiseError(kKroErrorBadArgument, context);
    kroobject* profile = &ColorTagDataOf(tag)->profile;
    if (profile->typeId != kIccProfileClassId || IccProfileDataOf(profile) == nullptr)
        RaiseError(kKroErrorBadArgument, context);
    RequireConvertingProfile(IccProfileDataOf(profile), context);
    RequireIccProfileCarriesTag(tag);
    *block = kroobject{};
    RunWithCleanup(
        context,
        [&] {
            SerializeIccProfile(profile);
            const uint32_t size = IccProfileDataOf(profile)->header[kIccHeaderSize];
            if (size > uint32_t(INT32_MAX)) RaiseError(kKroErrorNoMemory, context);
            InitObject(parent, block, kIccBlockClassId);
            if (block->typeId != kIccBlockClassId) RaiseError(kKroErrorNotSupported, context);
            block->dataSize = int32_t(size);
            AllocObjectData(block, context);
            StreamPtr stream(NewBufferStream(block->lockedData, size, context),
                             StreamCloser(context));
            ObjectIo io{stream.get(), nullptr, kFormBinary, kIccCarriedTagKind, 0, 0, 0, 0, 0};
            WriteIccProfile(profile, &io);
            if (io.position != int64_t(size)) RaiseError(kKroErrorWriteFailed, context);
        },
        [&] { ReleaseObject(block, context); });
}

} // namespace kro
