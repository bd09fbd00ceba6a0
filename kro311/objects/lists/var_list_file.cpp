// VarList in object files. Binary: the count, the header and five records per entry size the
// block; then each entry's minima, maxima and samples in entry order. Text: the count, the
// header, a group of shape lines per entry, then each entry's array block.
#include <algorithm>
#include <cstring>
#include <vector>

#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/core/runtime/errors/refusal.h"
#include "kro311/core/runtime/keys/attribute_key.h"
#include "kro311/core/storage/color_info_block.h"
#include "kro311/core/storage/declared_values.h"
#include "kro311/core/storage/object_file_binary.h"
#include "kro311/core/storage/object_file_text.h"
#include "kro311/objects/arrays/array_descriptor.h"
#include "kro311/objects/data_file.h"
#include "kro311/objects/lists/var_list.h"

namespace kro {

namespace {

// The six keys from here to kDataArrayKey name lines of the text form only; the minima and maxima
// keys serve both forms.
constexpr uint32_t kListSizeKey = 0x601061;
constexpr uint32_t kDimensionKey = 0x80a081;
constexpr uint32_t kDataTypeKey = 0x140d081;
constexpr uint32_t kConvWidthKey = 0xd010a1;
constexpr uint32_t kArrayLengthKey = 0x709081;
constexpr uint32_t kDataArrayKey = 0x5190e1;
constexpr uint32_t kMinimaKey = 0x5050f1;
constexpr uint32_t kMaximaKey = 0x5060f1;

// The samples record's key by sample type: floats, bytes (8-bit samples and records), 16-bit
// and 32-bit values.
uint32_t SamplesKey(uint32_t sampleType) {
    switch (sampleType) {
    case kArrayFloat:
        return 0xf1;
    case kArrayUInt16:
        return 0x71;
    case kArrayUInt32:
        return 0xb1;
    // Byte samples and records share this key, so the key alone does not tell them apart; the
    // entry's type record does.
    default:
        return 0x31;
    }
}

// Elements of the samples record: bytes for records.
int64_t SamplesCount(const ArrayDescriptor& a) {
    // For records, bits is the size of one record in bytes: 3 channels of 10 four-byte records
    // count 120 elements. The product is taken in 64 bits because two int32_t counts can exceed
    // 32.
    const int64_t n = int64_t{a.channels} * a.samples;
    return a.sampleType == kArrayRecord ? n * a.bits : n;
}

void* SamplesStart(const ArrayDescriptor& a) {
    // Without channels there is no first pointer to read, so the start is null and goes with a
    // count of zero.
    return a.channels > 0 ? a.channelPointers[0] : nullptr;
}

void WriteVarListBinary(kroobject* list, ObjectIo* io) {
    VarListData* d = VarListDataOf(list);
    const int32_t n = d->count;
    struct Pair {
        int32_t index, value;
    };
    // The records hold pointers into pairs and arrays. Both are sized in full here and must not
    // grow before WriteObjectRecords has run, or those pointers would dangle.
    std::vector<Pair> pairs(size_t(n) * 5);
    std::vector<ConstArray> arrays(size_t(n) * 3);
    std::vector<RecordValue> records = {RecordValue::Plain(kVarCountKey, &d->count),
                                        RecordValue::Info(&d->info)};
    // The order of these keys must match the order of values in the loop below, since both are
    // indexed by k.
    const uint32_t keys[] = {kVarKeyKey, kVarChannelsKey, kVarLengthKey, kVarTypeKey, kVarBitsKey};
    for (int32_t i = 0; i < n; ++i) {
        const ArrayDescriptor& a = d->arrays[i];
        const int32_t values[] = {int32_t(d->keys[i]), a.channels, a.samples, int32_t(a.sampleType),
                                  int32_t(a.bits)};
        // Each field becomes a pair of entry index and value. The sample count of entry 2 is k =
        // 2, so it sits in pairs[12] as {2, samples}.
        for (int32_t k = 0; k < 5; ++k) {
            Pair& p = pairs[size_t(i * 5 + k)];
            p = {i, values[k]};
            records.push_back(RecordValue::Plain(keys[k], &p));
        }
    }
    // Files hold each entry channel after channel: interleaved entries are written gathered.
    std::vector<std::vector<uint8_t>> gathered{size_t(n)};
    for (int32_t i = 0; i < n; ++i) {
        const ArrayDescriptor& a = d->arrays[i];
        // The array record takes its count as an int32_t, so a larger count is refused before the
        // cast below.
        if (SamplesCount(a) > INT32_MAX) RaiseError(kKroErrorBadArgument, list->context);
        const void* samples = SamplesStart(a);
        // Stride 1 or a single channel is already one contiguous run and is written straight from
        // the block. Two interleaved channels a0 b0 a1 b1 are copied out as a0 a1 b0 b1.
        if (a.stride != 1 && a.channels > 1) {
            const auto element = size_t(ArrayElementSize(a.sampleType, a.bits));
            std::vector<uint8_t>& run = gathered[size_t(i)];
            run.resize(size_t(a.channels) * size_t(a.samples) * element);
            for (int32_t c = 0; c < a.channels; ++c)
                for (int32_t s = 0; s < a.samples; ++s)
                    std::memcpy(&run[(size_t(c) * size_t(a.samples) + size_t(s)) * element],
                                detail::ArraySampleAddress(a, c, s), element);
            // The run belongs to gathered, which outlives this loop, so the pointer is still good
            // when the records are written.
            samples = run.data();
        }
        ConstArray* at = &arrays[size_t(i) * 3];
        at[0] = {a.channels, a.minima};
        at[1] = {a.channels, a.maxima};
        at[2] = {int32_t(SamplesCount(a)), samples};
        // ReadVarListBinary expects exactly this order within an entry: minima, maxima, samples.
        records.push_back(RecordValue::Arrays(kMinimaKey, std::span(&at[0], 1)));
        records.push_back(RecordValue::Arrays(kMaximaKey, std::span(&at[1], 1)));
        records.push_back(RecordValue::Arrays(SamplesKey(a.sampleType), std::span(&at[2], 1)));
    }
    // Sixteen entries make 130 records: the block's 16-bit count holds them.
    WriteObjectRecords(io, records, list->context);
}

// The entry field a per-entry record sets.
int32_t* EntryField(VarListData& h, uint32_t key, int32_t index) {
    // The reference is taken before the key is looked at, so index must be within 0..15 even when
    // the answer is null. The binary reader passes 0 just to ask whether a key is a per-entry one.
    ArrayDescriptor& a = h.arrays[index];
    switch (key) {
    case kVarKeyKey:
        return reinterpret_cast<int32_t*>(&h.keys[index]);
    case kVarChannelsKey:
        return &a.channels;
    case kVarLengthKey:
        return &a.samples;
    case kVarTypeKey:
        return reinterpret_cast<int32_t*>(&a.sampleType);
    case kVarBitsKey:
        return reinterpret_cast<int32_t*>(&a.bits);
    default:
        return nullptr;
    }
}

constexpr int64_t kBeyondAnyFile = int64_t{1} << 50;

// Refuses an entry of a shape no list holds, then a list whose entries the file cannot hold:
// a binary file carries every entry's ranges and samples, a text file a value for each.
void CheckAgainstFile(const VarListData& h, const ObjectIo* io, LibraryContext* context) {
    // The totals are kept by record type, because the file's content is compared with them type by
    // type. This runs before AllocateVarList, so a short file that declares huge counts is refused
    // before its block is allocated.
    int64_t ranges = 0, floats = 0, halves = 0, words = 0, bytes = 0;
    for (int32_t i = 0; i < h.count; ++i) {
        const ArrayDescriptor& a = h.arrays[i];
        const int64_t element = ArrayElementSize(a.sampleType, a.bits);
        if (a.channels < 0 || a.samples < 0 || element <= 0)
            RaiseError(kKroErrorBadArgument, context);
        // Minima and maxima hold one value per channel each, hence the factor 2.
        ranges += 2 * int64_t{a.channels};
        // Counts are capped where no file reaches, so sixteen of them sum without overflow.
        int64_t n = std::min(int64_t{a.channels} * a.samples, kBeyondAnyFile);
        // Dividing first avoids overflow: n may be 2^50 and element up to 31 bits. Records count
        // in bytes here, as in SamplesCount.
        if (a.sampleType == kArrayRecord && io->form != kFormText)
            n = n > kBeyondAnyFile / element ? kBeyondAnyFile : n * element;
        // In text the sample type does not matter for the total: each sample, a whole record
        // included, adds one.
        if (io->form == kFormText) {
            bytes += n;
            continue;
        }
        switch (SamplesKey(a.sampleType)) {
        case 0xf1:
            floats += n;
            break;
        case 0x71:
            halves += n;
            break;
        case 0xb1:
            words += n;
            break;
        default:
            bytes += n;
        }
    }
    RequireValuesInFile(
        io, {{ranges, kMinimaKey}, {floats, 0xf1}, {halves, 0x71}, {words, 0xb1}, {bytes, 0x31}},
        context);
}

VarListData FreshHeader() {
    VarListData h{};
    // No shape record carries a stride. 1 suits the channel-after-channel order of the files, and
    // a stride left at 0 would be refused for an entry with channels.
    for (ArrayDescriptor& a : h.arrays)
        a.stride = 1;
    return h;
}

void ReadVarListBinary(kroobject* list, ObjectIo* io) {
    LibraryContext* context = list->context;
    BinaryObjectReader reader(io, context);
    // Reading has two stages. Shape records collect in h until the first key that is not one of
    // them; then the block is built and the remaining records fill its buffers directly.
    VarListData h = FreshHeader();
    bool built = false;
    int32_t entry = 0, part = 0; // the entry being filled and its record: minima, maxima, samples
    int64_t walked = 0;
    auto build = [&] {
        // The check has to come first, because AllocateVarList trusts the declared counts for the
        // size of the block.
        CheckAgainstFile(h, io, context);
        AllocateVarList(list, h, context);
        built = true;
    };
    for (;;) {
        const uint16_t count = reader.ReadBlockCount(&walked);
        for (uint16_t r = 0; r < count; ++r) {
            const uint32_t key = reader.ReadKey();
            // A zero key ends the records of this block only; the link after them is still read
            // and may lead to another block.
            if (key == 0) break;
            if (!built) {
                if (key == kVarCountKey) {
                    RecordRoom room = RecordRoom::Plain(key, &h.count, 1);
                    reader.ReadRecord(key, room);
                    // Checked at once, since later loops use the count to index the sixteen
                    // entries.
                    if (h.count < 0 || h.count > kVarListEntries)
                        RaiseError(kKroErrorBadArgument, context);
                    continue;
                }
                if (key == kColorInfoKey) {
                    RecordRoom room = RecordRoom::Info(&h.info);
                    reader.ReadRecord(key, room);
                    continue;
                }
                int32_t pair[2] = {};
                if (EntryField(h, key, 0) != nullptr) {
                    RecordRoom room = RecordRoom::Plain(key, pair, 2);
                    reader.ReadRecord(key, room);
                    // The index comes from the file and must be checked before EntryField uses it
                    // to address an entry.
                    if (pair[0] < 0 || pair[0] >= kVarListEntries)
                        RaiseError(kKroErrorBadArgument, context, Refusal::kVarListEntryOutOfRange);
                    *EntryField(h, key, pair[0]) = pair[1];
                    continue;
                }
                // The key that ends the shape stage is not consumed here: control goes on and
                // handles it as the first data record.
                build();
            }
            VarListData* d = VarListDataOf(list);
            // Once each counted entry is filled, what remains is stepped over, so extra records do
            // no harm to the reading position.
            if (entry >= d->count) {
                reader.SkipRecord();
                continue;
            }
            ArrayDescriptor& a = d->arrays[entry];
            const uint32_t expected = part == 0   ? kMinimaKey
                                      : part == 1 ? kMaximaKey
                                                  : SamplesKey(a.sampleType);
            // An unknown or misplaced record is skipped without moving part on, so the reader
            // keeps waiting for the record it expects. Shape records that come after the build end
            // here too and change nothing.
            if (key != expected) {
                reader.SkipRecord();
                continue;
            }
            const int32_t capacity = part < 2 ? a.channels : int32_t(SamplesCount(a));
            void* into = part == 0   ? static_cast<void*>(a.minima)
                         : part == 1 ? static_cast<void*>(a.maxima)
                                     : SamplesStart(a);
            ArrayRoom rooms[] = {{capacity, 0, into}};
            RecordRoom room = RecordRoom::Arrays(key, rooms);
            reader.ReadRecord(key, room);
            // A record must fill its buffer exactly; one with fewer values than the shape declares
            // is refused.
            if (rooms[0].count != capacity) RaiseError(kKroErrorBadArgument, context);
            // After the samples the next record expected is the minima of the following entry.
            if (++part == 3) part = 0, ++entry;
        }
        const uint32_t link = reader.ReadWord();
        if (link == 0) break;
        reader.FollowLink(link);
    }
    // A list without data records, such as an empty one, never reaches the build in the loop but
    // still needs its block.
    if (!built) build();
}

void WriteVarListText(kroobject* list, ObjectIo* io) {
    LibraryContext* context = list->context;
    VarListData* d = VarListDataOf(list);
    TextObjectWriter writer(io->stream, context, LibraryKeywords());
    writer.WriteKey(kVarListClassId, false);
    const RecordValue head[] = {RecordValue::Plain(kListSizeKey, &d->count),
                                RecordValue::Info(&d->info)};
    writer.WriteKeyLines(head);
    // All shape groups come before the first array block, because the reader must know every shape
    // before it can size the block.
    for (int32_t i = 0; i < d->count; ++i) {
        const ArrayDescriptor& a = d->arrays[i];
        // The key code is written as a key line without values; the reader recognises it by just
        // that.
        writer.WriteKey(d->keys[i], false);
        const RecordValue shape[] = {RecordValue::Plain(kDimensionKey, &a.channels),
                                     RecordValue::Plain(kDataTypeKey, &a.sampleType),
                                     RecordValue::Plain(kConvWidthKey, &a.bits),
                                     RecordValue::Plain(kArrayLengthKey, &a.samples)};
        writer.WriteKeyLines(shape);
        writer.WriteRaw("\n");
    }
    for (int32_t i = 0; i < d->count; ++i) {
        writer.WriteArrayDesc(kDataArrayKey, d->arrays[i]);
        writer.WriteRaw("\n");
    }
}

void ReadVarListText(kroobject* list, ObjectIo* io) {
    LibraryContext* context = list->context;
    TextObjectReader reader(io->stream, context, LibraryKeywords());
    VarListData h = FreshHeader();
    int32_t listSize = 0;
    int32_t entry = 0;
    bool built = false;
    // Guards the shape stage against a seventeenth group, which would write past the header's
    // arrays.
    auto current = [&]() -> int32_t {
        if (entry >= kVarListEntries) RaiseError(kKroErrorSyntax, context);
        return entry;
    };
    for (;;) {
        const uint32_t key = reader.ReadKey();
        // The end key counts as an array key, so that a list with no arrays is still built before
        // the reader returns.
        const bool arrayKey =
            key == kMinimaKey || key == kMaximaKey || key == kDataArrayKey || key == kEndKey;
        if (!built && !arrayKey) {
            RecordRoom field;
            // The header's own fields are tried first; only keys it does not know are taken as
            // list or entry lines.
            if (RoomForColorInfoField(h.info, key, &field)) {
                reader.ReadValues(key, field);
                continue;
            }
            int32_t* into = nullptr;
            switch (key) {
            case kListSizeKey:
                into = &listSize;
                break;
            case kDimensionKey:
                into = &h.arrays[current()].channels;
                break;
            case kDataTypeKey:
                into = reinterpret_cast<int32_t*>(&h.arrays[current()].sampleType);
                break;
            case kConvWidthKey:
                into = reinterpret_cast<int32_t*>(&h.arrays[current()].bits);
                break;
            case kArrayLengthKey:
                into = &h.arrays[current()].samples;
                break;
            default:
                // Any other key line names the current entry's key code.
                if (reader.KeyHasValues())
                    RaiseError(kKroErrorSyntax, context, Refusal::kRecordKeyNotTaken);
                h.keys[current()] = key;
                continue;
            }
            RecordRoom room = RecordRoom::Plain(key, into, 1);
            reader.ReadValues(key, room);
            // The length line closes the group, so a key code or type line after it belongs to the
            // next entry.
            if (key == kArrayLengthKey) ++entry;
            continue;
        }
        if (!built) {
            // The size is judged only now, so its line may stand anywhere before the first array.
            // Groups beyond it are not counted and get no buffer.
            if (listSize < 0 || listSize > kVarListEntries) RaiseError(kKroErrorSyntax, context);
            h.count = listSize;
            CheckAgainstFile(h, io, context);
            AllocateVarList(list, h, context);
            built = true;
            // From here on entry counts the array blocks read, no longer the shape groups.
            entry = 0;
        }
        VarListData* d = VarListDataOf(list);
        if (key == kEndKey) return;
        // After the build the shapes are fixed, so a header or shape line is refused, as is an
        // array beyond the list's count.
        if (!arrayKey || entry >= d->count)
            RaiseError(kKroErrorSyntax, context, Refusal::kRecordKeyNotTaken);
        ArrayDescriptor& a = d->arrays[entry];
        // Only the data array moves on to the next entry. Minima and maxima lines therefore apply
        // to the entry whose data array has not been read yet.
        if (key == kDataArrayKey) {
            reader.ReadArrayDesc(a);
            ++entry;
            continue;
        }
        ArrayRoom rooms[] = {{a.channels, a.channels, key == kMinimaKey ? a.minima : a.maxima}};
        RecordRoom room = RecordRoom::Arrays(key, rooms);
        reader.ReadValues(key, room);
    }
}

} // namespace

void WriteVarListFile(kroobject* list, ObjectIo* io) {
    // A form that is neither binary nor text writes nothing and raises no error here.
    if (IsBinaryForm(io))
        WriteVarListBinary(list, io);
    else if (IsTextForm(io))
        WriteVarListText(list, io);
}

void ReadVarListFile(kroobject* list, ObjectIo* io) {
    // Both readers allocate the list's block themselves; for any other form the list is left as it
    // was.
    if (IsBinaryForm(io))
        ReadVarListBinary(list, io);
    else if (IsTextForm(io))
        ReadVarListText(list, io);
}

} // namespace kro
