// Reading an ICC profile from a stream into an ICCProfile: the header, the tag table, and each
// wanted element decoded by its type. Every count, offset and size from the file is checked in
// 64-bit arithmetic against its element and the profile before it sizes anything.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <initializer_list>

#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/core/runtime/keys/attribute_key.h"
#include "kro311/core/runtime/library_context.h"
#include "kro311/core/runtime/memory.h"
#include "kro311/core/runtime/object_handle.h"
#include "kro311/core/storage/stream_arrays.h"
#include "kro311/profiles/colortag/color_tag.h"
#include "kro311/profiles/icc/icc_elements.h"
#include "kro311/profiles/icc/icc_profile.h"

namespace kro {

namespace {

using icc_tables::S;

struct ExpectedType {
    uint32_t tag;
    uint32_t type;
};

constexpr ExpectedType kExpectedTypes[] = {
    {S("A2B0"), S("mft2")},
    {S("A2B1"), S("mft2")},
    {S("A2B2"), S("mft2")},
    {S("B2A0"), S("mft2")},
    {S("B2A1"), S("mft2")},
    {S("B2A2"), S("mft2")},
    {S("pre0"), S("mft2")},
    {S("pre1"), S("mft2")},
    {S("pre2"), S("mft2")},
    {S("gamt"), S("mft2")},
    {S("rTRC"), S("curv")},
    {S("gTRC"), S("curv")},
    {S("bTRC"), S("curv")},
    {S("kTRC"), S("curv")},
    {S("rXYZ"), S("XYZ ")},
    {S("gXYZ"), S("XYZ ")},
    {S("bXYZ"), S("XYZ ")},
    {S("wtpt"), S("XYZ ")},
    {S("bkpt"), S("XYZ ")},
    {S("lumi"), S("XYZ ")},
    {S("cprt"), S("text")},
    {S("targ"), S("text")},
    {S("desc"), S("desc")},
    {S("dmnd"), S("desc")},
    {S("dmdd"), S("desc")},
    {S("scrd"), S("desc")},
    {S("vued"), S("desc")},
    {S("calt"), S("dtim")},
    {S("ncl2"), S("ncl2")},
    {S("ncol"), S("ncl2")},
    {S("meas"), S("meas")},
    {S("scrn"), S("scrn")},
    {S("view"), S("view")},
    {S("tech"), S("sig ")},
    {S("ps2s"), S("data")},
    {S("ps2i"), S("data")},
    {S("psd0"), S("data")},
    {S("psd1"), S("data")},
    {S("psd2"), S("data")},
    {S("psd3"), S("data")},
    {kIccPrivateSignature, kIccPrivateSignature},
};

struct NativeSize {
    uint32_t type;
    int64_t bytes;
};

constexpr NativeSize kNativeSizes[] = {
    {S("XYZ "), 12}, {S("curv"), 8},  {S("text"), 1},  {S("desc"), 8},  {S("dtim"), 12},
    {S("sig "), 4},  {S("ui32"), 4},  {S("sf32"), 4},  {S("ui16"), 2},  {S("ui64"), 8},
    {S("ui08"), 1},  {S("uf32"), 4},  {S("meas"), 28}, {S("view"), 28}, {S("scrn"), 8},
    {S("mft1"), 44}, {S("mft2"), 48}, {S("ncl2"), 76}, {S("data"), 8},
};

constexpr uint32_t kMatrixTrcTags[] = {S("rTRC"), S("gTRC"), S("bTRC"), S("rXYZ"),
                                       S("gXYZ"), S("bXYZ"), S("kTRC")};

// Whether count items of `each` bytes fit into `room` bytes, without overflowing.
bool Fits(uint64_t count, uint64_t each, int64_t room) {
    if (room < 0) return false;
    return count == 0 || each <= uint64_t(room) / count;
}

struct Reader {
    ObjectIo* io;
    kroobject* profile; // null for the summary read
    IccProfileData* d;  // the directory the filter looks at
    LibraryContext* context;
    int64_t base;        // stream position of the profile's first byte
    int64_t profileSize; // the header's size
    // Bytes the stream holds from the profile's start: nothing past them is sized, so a header
    // that claims more than the stream has fails as a short stream before any allocation.
    int64_t available = INT64_MAX;

    [[noreturn]] void Damaged() const { RaiseError(kIccNotProfile, context); }
    void Available(int64_t end) const {
        if (end > available) RaiseError(kKroErrorReadPastEnd, context);
    }
    void MeasureStream() {
        const int64_t length = StreamLength(io->stream);
        if (length >= 0) available = std::max<int64_t>(length - base, 0);
    }
    void Require(bool good) const {
        if (!good) Damaged();
    }
    uint32_t Word() const {
        uint32_t w = 0;
        ReadArray(io->stream, &w, kValueCode, 1, context);
        return w;
    }
    void Words(void* into, int64_t count) const {
        ReadArray(io->stream, into, kValueCode, count, context);
    }
    void Shorts(void* into, int64_t count) const {
        ReadArray(io->stream, into, kValueInt16, count, context);
    }
    void Bytes(void* into, int64_t count) const {
        ReadArray(io->stream, into, kValueByte, count, context);
    }
    void SeekTo(int64_t offset) const {
        SeekStreamOrRaise(io->stream, base + offset, kSeekFromStart, context);
    }
    // Entries must lie inside the profile; an empty entry has no element.
    void CheckEntries(const IccTagEntry* entries, uint32_t count) const {
        for (uint32_t i = 0; i < count; ++i) {
            const IccTagEntry& e = entries[i];
            if (e.size == 0) continue;
            Require(e.size >= 8 && int64_t(e.offset) + int64_t(e.size) <= profileSize);
            Available(int64_t(e.offset) + int64_t(e.size));
        }
    }

    void ReadHeader(uint32_t* h) const;
    void ReadTag(const IccTagEntry& entry, IccTagData* data, int depth);
    void ReadList(const IccTagEntry* entries, IccTagData* data, uint32_t count, int depth);
    void ReadBody(uint32_t type, IccTagEntry& entry, IccTagData* data);
    void ReadDesc(IccTagEntry& entry, IccTagData* data);
    void ReadLut(uint32_t type, int64_t size, uint8_t* record);
    void ReadTable(IccTagEntry& entry, IccTagData* data, int depth);
    void ReadCarriedTag(const IccTagEntry& entry, IccTagData* data);
};

void Reader::ReadHeader(uint32_t* h) const {
    Words(h, 6);
    Shorts(IccHeaderDate(h), 6);
    h[kIccHeaderMagic] = Word();
    if (h[kIccHeaderMagic] != kIccMagic) Damaged();
    Words(h + kIccHeaderPlatform, kIccHeaderReserved - kIccHeaderPlatform);
    Bytes(h + kIccHeaderReserved, 4 * (kIccHeaderWords - kIccHeaderReserved));
}

// An earlier entry of the same element (same offset and size) that holds a record.
bool ShareIccTagData(uint32_t index, const IccTagEntry* directory, IccTagData* data) {
    for (uint32_t j = 0; j < index; ++j) {
        if (directory[j].offset != directory[index].offset ||
            directory[j].size != directory[index].size || data[j].record == nullptr)
            continue;
        data[index] = IccTagData{nullptr, data[j].type, data[j].reserved, data[j].record};
        return true;
    }
    return false;
}

void Reader::ReadList(const IccTagEntry* entries, IccTagData* data, uint32_t count, int depth) {
    for (uint32_t i = 0; i < count; ++i) {
        if (ShareIccTagData(i, entries, data)) continue;
        if (entries[i].size == 0) continue;
        ReadTag(entries[i], &data[i], depth);
    }
}

bool CanReadCarriedTag(const kroobject* profile) {
    if (profile == nullptr) return false;
    kroobject probe{};
    InitObject(profile, &probe, kColorTagClassId);
    return probe.read != nullptr;
}

void Reader::ReadTag(const IccTagEntry& given, IccTagData* data, int depth) {
    if (!IsIccTagWanted(io, d, given.signature)) {
        *data = IccTagData{nullptr, kIccRawType, 0, nullptr};
        return;
    }
    // The directory entry of this element; a 'desc' resizes it.
    auto& entry = const_cast<IccTagEntry&>(given);
    SeekTo(entry.offset);
    const uint32_t elementType = Word();
    uint32_t expected = 0;
    const bool inTable = ExpectedTagType(entry.signature, &expected) != 0;
    uint32_t type = kIccRawType;
    if (elementType == kIccTagTableSignature) {
        type = kIccTagTableSignature;
    } else if (entry.signature == kIccPrivateSignature) {
        // The carried tag needs the ColorTag reader; without one the element stays raw.
        if (CanReadCarriedTag(profile)) type = kIccPrivateSignature;
    } else if (inTable && (elementType == expected || IsKnownElementType(elementType))) {
        type = elementType == S("ncol") ? S("ncl2") : elementType;
        // Known but without a body rule, and 'data' elements, whose meaning is their owner's:
        // kept as the bytes they are, so a profile written again carries them unchanged.
        if (type == S("ui08") || type == S("uf32") || type == S("data")) type = kIccRawType;
    }
    if (type == kIccRawType) {
        AllocIccTagData(entry.size, data, context);
        auto* record = static_cast<uint8_t*>(data->record);
        const uint32_t bigEndian = elementType;
        SwapToFileOrder(&bigEndian, record, kValueCode, 1);
        Bytes(record + 4, int64_t(entry.size) - 4);
        return;
    }
    if (type == kIccTagTableSignature) {
        ReadTable(entry, data, depth);
        return;
    }
    if (type == kIccPrivateSignature) {
        ReadCarriedTag(entry, data);
        return;
    }
    AllocIccTagData(NativeRecordSize(type) + entry.size, data, context);
    data->type = type;
    data->reserved = Word();
    ReadBody(type, entry, data);
}

void Reader::ReadTable(IccTagEntry& entry, IccTagData* data, int depth) {
    // A table inside a table is no profile this library writes or reads.
    Require(depth == 0);
    const int64_t size = entry.size;
    Require(size >= 12);
    Word(); // reserved
    const uint32_t count = Word();
    Require(Fits(count, sizeof(IccTagEntry), size - 12));
    AllocIccTagData(IccTagTableRecordBytes(count), data, context);
    auto* table = static_cast<IccTagTable*>(data->record);
    PlaceIccTagTable(table, count);
    data->type = kIccTagTableSignature;
    Words(table->entries, int64_t(count) * 3);
    CheckEntries(table->entries, count);
    ReadList(table->entries, table->data, count, depth + 1);
}

void Reader::ReadCarriedTag(const IccTagEntry& entry, IccTagData* data) {
    AllocIccTagData(int64_t(sizeof(kroobject)), data, context);
    data->type = kIccPrivateSignature;
    auto* tag = static_cast<kroobject*>(data->record);
    InitObject(profile, tag, kColorTagClassId);
    if (io->kind != kIccCarriedTagKind && io->kind != kIccCarriedTagKindNested) return;
    data->reserved = Word();
    const int64_t size = entry.size;
    Require(size >= 16);
    // A 'data' flag, then B and A; or, written before the flag was kept, A and B.
    const uint32_t first = Word();
    const bool flagged = first == kIccDataAsciiFlag || first == kIccDataBinaryFlag;
    if (flagged) Require(size >= 20);
    const uint32_t second = Word();
    const uint32_t a = flagged ? Word() : first;
    const uint32_t b = second;
    // A tag without members is carried as the position words alone.
    if (b == 0) return;
    Require(size >= (flagged ? 22 : 18));
    int64_t start = base + int64_t(entry.offset);
    if (context->releaseSourceTags != 0) {
        // The recorded positions count from the element's type signature.
        Require(a >= 8);
        start = int64_t(a) - 8;
        io->stream->origin = start;
    }
    Require(int64_t(b) >= start + 16 && int64_t(b) + 2 <= start + size);
    // The tag's member list reads its own record count at b, whatever form the profile was
    // opened in.
    SeekStreamOrRaise(io->stream, b, kSeekFromStart, context);
    struct Restore {
        ObjectIo* io;
        int32_t form;
        int32_t wholeFile;
        int32_t element;
        ~Restore() {
            io->form = form;
            io->wholeFile = wholeFile;
            io->profileElement = element;
        }
    } restore{io, io->form, io->wholeFile, io->profileElement};
    io->form = kFormBinary;
    io->wholeFile = 0;
    io->profileElement = 1;
    tag->read(tag, io);
}

void Reader::ReadDesc(IccTagEntry& entry, IccTagData* data) {
    const int64_t size = entry.size;
    Require(size >= 12);
    const uint32_t stored = Word();
    Require(int64_t(stored) <= size - 12);
    int64_t count = stored;
    if (size > 96) count = std::max<int64_t>(count, size - 96);
    // The record holds the count, the text and its NUL, and the answer's room.
    const uint32_t reserved = data->reserved;
    FreeTagData(data, context);
    AllocIccTagData(NativeRecordSize(kIccDescType) + count + 96, data, context);
    data->type = kIccDescType;
    data->reserved = reserved;
    auto* record = static_cast<uint8_t*>(data->record);
    const auto counted = uint32_t(count);
    std::memcpy(record, &counted, 4);
    Bytes(record + 4, count);
    record[4 + count] = 0;
    entry.size = uint32_t(count + 96);
}

int64_t GridBytes(uint32_t inputs, uint32_t outputs, uint32_t grid, int64_t room) {
    // g^i x o, stopped as soon as it exceeds the room.
    int64_t cells = outputs;
    for (uint32_t k = 0; k < inputs && cells <= room; ++k)
        cells *= grid;
    return cells;
}

void Reader::ReadLut(uint32_t type, int64_t size, uint8_t* record) {
    const bool wide = type == S("mft2");
    const int64_t fixed = wide ? kMft2TablesOffset : kMft1TablesOffset;
    Require(size >= 8 + fixed);
    Bytes(record, 4);
    const uint32_t i = record[0];
    const uint32_t o = record[1];
    const uint32_t g = record[2];
    Require(i >= 1 && i <= 15 && o >= 1 && o <= 15 && g >= 2);
    Words(record + 4, 9);
    const int64_t room = size - 8 - fixed;
    if (!wide) {
        const int64_t grid = GridBytes(i, o, g, room);
        const int64_t tables = grid + int64_t(i + o) * 256;
        Require(grid <= room && tables <= room);
        Bytes(record + fixed, tables);
        return;
    }
    uint16_t entries[2];
    Shorts(entries, 2);
    std::memcpy(record + 40, entries, 4);
    const int64_t m = entries[0];
    const int64_t p = entries[1];
    const int64_t values = room / 2;
    const int64_t grid = GridBytes(i, o, g, values);
    const int64_t tables = grid + p * o + m * i;
    Require(grid <= values && tables <= values);
    Shorts(record + fixed, tables);
}

void Reader::ReadBody(uint32_t type, IccTagEntry& entry, IccTagData* data) {
    const int64_t size = entry.size;
    auto* record = static_cast<uint8_t*>(data->record);
    // Fixed bodies: their words or shorts after the type header.
    if (const IccFixedBody* fixed = FindIccFixedBody(type)) {
        Require(size >= 8 + fixed->Bytes());
        Words(record, fixed->words);
        Shorts(record, fixed->shorts);
        return;
    }
    switch (type) {
    case S("curv"): {
        Require(size >= 12);
        const uint32_t count = Word();
        Require(Fits(count, 2, size - 12));
        std::memcpy(record, &count, 4);
        Shorts(record + 4, count);
        return;
    }
    case S("text"):
        Require(size >= 8);
        Bytes(record, size - 8);
        return;
    case S("data"):
        Require(size >= 12);
        Word(); // ASCII or binary: not kept
        Bytes(record, size - 12);
        return;
    case S("desc"):
        ReadDesc(entry, data);
        return;
    case S("scrn"): {
        Require(size >= 16);
        Words(record, 2);
        uint32_t channels = 0;
        std::memcpy(&channels, record + 4, 4);
        Require(Fits(channels, 12, size - 16));
        Words(record + 8, int64_t(channels) * 3);
        return;
    }
    case S("mft1"):
    case S("mft2"):
        ReadLut(type, size, record);
        return;
    case S("ncl2"): {
        Require(size >= 8 + kNamedColorHeaderBytes);
        Words(record, 3);
        Bytes(record + 12, 64);
        uint32_t count = 0;
        uint32_t device = 0;
        std::memcpy(&count, record + 4, 4);
        std::memcpy(&device, record + 8, 4);
        const uint64_t each = kNamedColorNameBytes + 2 * (3 + uint64_t(device));
        Require(Fits(count, each, size - 8 - kNamedColorHeaderBytes));
        uint8_t* at = record + kNamedColorHeaderBytes;
        for (uint32_t k = 0; k < count; ++k) {
            Bytes(at, kNamedColorNameBytes);
            Shorts(at + kNamedColorNameBytes, 3 + int64_t(device));
            at += each;
        }
        return;
    }
    default:
        Damaged();
    }
}

// The tag count and directory after the header, into a block of room for them.
void ReadDirectory(Reader& r, IccProfileData* d) {
    r.Require(r.profileSize >= kIccMinimumProfileSize);
    const uint32_t count = r.Word();
    r.Require(int64_t(count) <= (r.profileSize - kIccMinimumProfileSize) / 12);
    r.Available(kIccMinimumProfileSize + 12 * int64_t(count));
    AllocIccTagBlock(d, (count / kIccTagStep + 1) * kIccTagStep, r.context);
    r.Words(d->tagDirectory, int64_t(count) * 3);
    // An element that starts inside the header or the tag table is none: its bytes are the
    // header's, and written back as an element they would be a tag no reader can take. The
    // entry goes, as other readers pass it over.
    const int64_t firstElement = kIccMinimumProfileSize + 12 * int64_t(count);
    uint32_t kept = 0;
    for (uint32_t i = 0; i < count; ++i) {
        const IccTagEntry e = d->tagDirectory[i];
        if (e.size != 0 && int64_t(e.offset) < firstElement) continue;
        d->tagDirectory[kept++] = e;
    }
    d->tagCount = kept;
    r.CheckEntries(d->tagDirectory, kept);
}

} // namespace

int64_t NativeRecordSize(uint32_t type) {
    for (const NativeSize& n : kNativeSizes)
        if (n.type == type) return n.bytes;
    return 0;
}

int32_t ExpectedTagType(uint32_t signature, uint32_t* type) {
    for (const ExpectedType& e : kExpectedTypes)
        if (e.tag == signature) {
            *type = e.type;
            return 1;
        }
    *type = kIccRawType;
    return 0;
}

bool IsKnownElementType(uint32_t type) {
    switch (type) {
    case S("curv"):
    case S("XYZ "):
    case S("desc"):
    case S("data"):
    case S("meas"):
    case S("dtim"):
    case S("ncl2"):
    case S("ncol"):
    case S("mft1"):
    case S("mft2"):
    case S("sf32"):
    case S("scrn"):
    case S("uf32"):
    case S("sig "):
    case S("ui16"):
    case S("ui08"):
    case S("ui32"):
    case S("ui64"):
    case S("view"):
        return true;
    default:
        return false;
    }
}

namespace {

// PCS to PCS: the intent's own 'pre' table; without one, the device round trip of the intent's
// two lut tags. A profile that lacks one of them (a matrix and curves display, say) goes round
// through what each device direction of that intent reads, so a profile in the middle of a
// chain still simulates its device instead of reading nothing.
bool IsRoundTripTagWanted(const ObjectIo* io, const IccProfileData* d, uint32_t signature) {
    const uint32_t selector = io->readCode;
    const uint32_t variant = (selector >> 12) & 0xF;
    const uint32_t intent = variant >= 1 && variant <= 3 ? variant - 1 : 1;
    const uint32_t pre[3] = {S("pre0"), S("pre1"), S("pre2")};
    const uint32_t a2b[3] = {S("A2B0"), S("A2B1"), S("A2B2")};
    const uint32_t b2a[3] = {S("B2A0"), S("B2A1"), S("B2A2")};
    uint32_t index = 0;
    auto present = [&](uint32_t tag) {
        return FindIccTagIndex(&index, d->tagCount, tag, d->tagDirectory) != 0;
    };
    if (present(pre[intent])) return signature == pre[intent];
    if (present(a2b[intent]) && present(b2a[intent]))
        return signature == a2b[intent] || signature == b2a[intent];
    ObjectIo side = *io;
    for (uint32_t direction : {2u, 3u}) {
        side.readCode = (selector & ~0xFu) | direction;
        if (IsIccTagWanted(&side, d, signature)) return true;
    }
    return false;
}

} // namespace

bool IsIccTagWanted(const ObjectIo* io, const IccProfileData* d, uint32_t signature) {
    uint32_t selector = io->readCode;
    if (selector == icc_selector::kAll) return true;
    if (signature == S("bkpt") || signature == S("wtpt")) return true;
    uint32_t index = 0;
    auto present = [&](uint32_t tag) {
        return FindIccTagIndex(&index, d->tagCount, tag, d->tagDirectory) != 0;
    };
    if (present(kIccPrivateSignature)) return signature == kIccPrivateSignature;
    if (signature == S("gamt")) return true;
    // Towards the device without a gamut table, the way back of the same intent comes along:
    // the gamut warning is then the round trip through both.
    if ((selector & 0xFu) == 3 && !present(S("gamt"))) {
        ObjectIo back = *io;
        back.readCode = (selector & ~0xFu) | 2;
        if (IsIccTagWanted(&back, d, signature)) return true;
    }
    auto isMatrixTrc = [&] {
        return std::find(std::begin(kMatrixTrcTags), std::end(kMatrixTrcTags), signature) !=
               std::end(kMatrixTrcTags);
    };
    // Each rule falls back to the next intent's, the last to the matrix and curves.
    for (;;) {
        switch (selector) {
        case 0x1002:
            if (present(S("A2B0"))) return signature == S("A2B0");
            selector = 0x2002;
            continue;
        case 0x2002:
        case 0x4002:
            if (present(S("A2B1"))) return signature == S("A2B1");
            selector = 0x3002;
            continue;
        case 0x3002:
            if (present(S("A2B2"))) return signature == S("A2B2");
            return isMatrixTrc();
        case 0x1003:
            if (present(S("B2A0"))) return signature == S("B2A0");
            selector = 0x2003;
            continue;
        case 0x2003:
        case 0x4003:
            if (present(S("B2A1"))) return signature == S("B2A1");
            selector = 0x3003;
            continue;
        case 0x3003:
            if (present(S("B2A2"))) return signature == S("B2A2");
            return isMatrixTrc();
        case 0x1004:
        case 0x2004:
        case 0x3004:
        case 0x4004:
            return IsRoundTripTagWanted(io, d, signature);
        default:
            return true;
        }
    }
}

void ReadIccProfile(kroobject* profile, ObjectIo* io) {
    if (io->form != kFormBinary && io->form != kFormClassBinary) return;
    LibraryContext* context = profile->context;
    IccProfileData made{};
    MakeIccHeaderTemplate(&made);
    Reader r{io, profile, nullptr, context, TellStream(io->stream), 0};
    if (r.base < 0) r.base = 0;
    r.MeasureStream();
    r.ReadHeader(made.header);
    r.profileSize = made.header[kIccHeaderSize];
    InitIccProfileData(profile, made, context);
    IccProfileData* d = IccProfileDataOf(profile);
    r.d = d;
    RunWithCleanup(
        context,
        [&] {
            ReadDirectory(r, d);
            r.ReadList(d->tagDirectory, d->tagData, d->tagCount, 0);
            const IccTagData* carried = FindIccTagData(d, kIccPrivateSignature);
            if (carried == nullptr || carried->type != kIccPrivateSignature) return;
            auto* tag = static_cast<kroobject*>(carried->record);
            const uint32_t intent = d->header[kIccHeaderIntent];
            if (tag->data != nullptr && intent <= 3)
                ColorTagDataOf(tag)->renderStyle = 0x1000 * (intent + 1);
        },
        [&] { ReleaseIccProfileTags(d, context); });
}

void ReadIccSummaryTags(const char* path, IccProfileData* header, ColorInfo* info,
                        LibraryContext* context) {
    StreamPtr stream(OpenFileStream(path, kOpenRead, context, true), StreamCloser(context));
    ObjectIo io{stream.get(), path, kFormClassBinary, 0, 0, 0, icc_selector::kAll, 0, 0};
    IccProfileData d{};
    MakeIccHeaderTemplate(&d);
    Reader r{&io, nullptr, &d, context, 0, 0};
    r.MeasureStream();
    r.ReadHeader(d.header);
    r.profileSize = d.header[kIccHeaderSize];
    RunWithCleanup(
        context,
        [&] {
            ReadDirectory(r, &d);
            uint32_t index = 0;
            if (FindIccTagIndex(&index, d.tagCount, kIccDescType, d.tagDirectory) != 0 &&
                d.tagDirectory[index].size != 0) {
                IccTagEntry entry = d.tagDirectory[index];
                IccTagData data{};
                r.ReadTag(entry, &data, 0);
                if (data.type == kIccDescType) {
                    const auto* text = static_cast<const char*>(data.record) + 4;
                    const size_t n = strnlen(text, kColorInfoTextSize - 1);
                    std::memcpy(info->responseName, text, n);
                    info->responseName[n] = 0;
                }
                FreeTagData(&data, context);
            }
            if (FindIccTagIndex(&index, d.tagCount, S("tech"), d.tagDirectory) != 0 &&
                d.tagDirectory[index].size != 0) {
                IccTagEntry entry = d.tagDirectory[index];
                IccTagData data{};
                r.ReadTag(entry, &data, 0);
                uint32_t technology = 0;
                if (data.type == S("sig ")) std::memcpy(&technology, data.record, 4);
                FreeTagData(&data, context);
                if (technology == S("dcam") || technology == 0x06463616)
                    info->responseCodes[kColorInfoClassCode] = device_class::kCamera;
                else if (technology == S("KPCD"))
                    info->responseCodes[kColorInfoClassCode] = device_class::kPhotoCD;
            }
        },
        [&] { ReleaseIccProfileTags(&d, context); });
    const uint32_t count = d.tagCount;
    ReleaseIccProfileTags(&d, context);
    std::memcpy(header->header, d.header, sizeof d.header);
    header->tagCount = count;
    header->tagBlock = nullptr;
    header->tagDirectory = nullptr;
    header->tagData = nullptr;
}

} // namespace kro
