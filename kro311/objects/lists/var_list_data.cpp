// The VarList block: sizes, layout, search by key code and the layout queries.
#include <algorithm>
#include <cstring>
#include <limits>

#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/objects/arrays/array_descriptor.h"
#include "kro311/objects/data_block.h"
#include "kro311/objects/lists/var_list.h"

namespace kro {

namespace {

// A laid-out record array counts its stride in bytes; layouts start from elements.
void LayOut(ArrayDescriptor* d, uint8_t* at) {
    // A null channelPointers marks an array not laid out yet, whose stride is still in elements.
    // After a byte copy the old pointers serve only as that flag: four-byte records with stride 12
    // go back to 3 before the layout.
    if (d->sampleType == kArrayRecord && d->bits > 0 && d->channelPointers != nullptr)
        d->stride = int32_t(d->stride / int32_t(d->bits));
    LayoutArrayBuffer(d, at);
}

// The order of the tests matters: the buffer size is computed only once the counts, element size
// and stride have passed. Stride 1 means channel after channel, stride == channels means
// interleaved.
bool EntryIsValid(const ArrayDescriptor& d) {
    return d.channels >= 0 && d.samples >= 0 && ArrayElementSize(d.sampleType, d.bits) > 0 &&
           (d.stride == 1 || d.stride == d.channels) && GetArrayBufferSize(d) >= 0;
}

// Sample s of channel c as a whole number, whatever the entry's type.
int64_t SampleWord(const ArrayDescriptor& d, int32_t c, int32_t s) {
    const uint8_t* at = detail::ArraySampleAddress(d, c, s);
    switch (d.sampleType) {
    case kArrayFloat: {
        float f;
        std::memcpy(&f, at, sizeof f);
        // Fractions are cut toward zero, so 2.7 gives 2. NaN fails both comparisons and gives -1,
        // like a value out of range.
        return f >= -2e9f && f <= 2e9f ? int64_t(f) : -1;
    }
    case kArrayUInt16: {
        uint16_t v;
        std::memcpy(&v, at, sizeof v);
        return v;
    }
    case kArrayUInt32: {
        uint32_t v;
        std::memcpy(&v, at, sizeof v);
        return v;
    }
    default:
        return *at;
    }
}

const ArrayDescriptor& EntryOf(kroobject* list, uint32_t code, int32_t channels) {
    const VarListData& d = *VarListDataOf(list);
    const int32_t index = FindVarListEntry(d, code);
    // An entry with too few channels is refused like an absent one, so callers may index channels
    // 0 to channels - 1 unchecked.
    if (index < 0 || d.arrays[index].channels < channels)
        RaiseError(kKroErrorBadArgument, list->context);
    return d.arrays[index];
}

int32_t Truncated(float value, LibraryContext* context) {
    // The negated test also refuses NaN; converting such a float to int32_t would be undefined.
    if (!(value >= -2e9f && value <= 2e9f)) RaiseError(kKroErrorBadArgument, context);
    return int32_t(value);
}

} // namespace

int32_t FindVarListEntry(const VarListData& d, uint32_t keyCode) {
    for (int32_t i = 0; i < d.count && i < kVarListEntries; ++i)
        if (d.keys[i] == keyCode) return i;
    return -1;
}

void PrepareVarListData(VarListData* d) {
    // Every pointer is derived again from the block's present address, which is why this works on
    // a fresh block and on a byte copy alike.
    uint8_t* at = reinterpret_cast<uint8_t*>(d) + sizeof(VarListData);
    for (int32_t i = 0; i < d->count; ++i) {
        ArrayDescriptor& a = d->arrays[i];
        LayOut(&a, at);
        // GetArrayBufferSize wants the stride in elements, while a laid-out record entry holds
        // bytes. The copy is converted so that the entry keeps its byte stride.
        ArrayDescriptor plain = a;
        if (plain.sampleType == kArrayRecord && plain.bits > 0)
            plain.stride = int32_t(plain.stride / int32_t(plain.bits));
        at += GetArrayBufferSize(plain);
    }
}

void AllocateVarList(kroobject* list, const VarListData& header, LibraryContext* context) {
    if (header.count < 0 || header.count > kVarListEntries)
        RaiseError(kKroErrorBadArgument, context);
    int64_t size = sizeof(VarListData);
    for (int32_t i = 0; i < header.count; ++i) {
        const ArrayDescriptor& a = header.arrays[i];
        if (!EntryIsValid(a)) RaiseError(kKroErrorBadArgument, context);
        size += GetArrayBufferSize(a);
        // Tested after each addition, in 64 bits, so the sum cannot run far past the limit before
        // it is refused.
        if (size > std::numeric_limits<int32_t>::max()) RaiseError(kKroErrorBadArgument, context);
    }
    void* block = AllocZeroedBlock(size, context);
    auto* d = static_cast<VarListData*>(block);
    *d = header;
    // The header's pointers may come from a caller's descriptors. Clearing them keeps foreign
    // addresses out of the block, and the null channelPointers tells LayOut that strides are in
    // elements.
    for (ArrayDescriptor& a : d->arrays) {
        a.minima = a.maxima = nullptr;
        a.channelPointers = nullptr;
        a.next = a.previous = nullptr;
        a.nextBlock = nullptr;
    }
    PrepareVarListData(d);
    TakeOverBlock(list, block, size, context);
}

int64_t VarListStoredSize(const VarListData& d) {
    int64_t size = kVarListStoredHeaderSize;
    for (int32_t i = 0; i < d.count && i < kVarListEntries; ++i)
        size += StoredArrayBufferSize(d.arrays[i]);
    return size;
}

void GetColorTagIntTriple(kroobject* list, int32_t* pages, int32_t* columns, int32_t* rows) {
    const ArrayDescriptor& location = EntryOf(list, kLocationCode, 3);
    int32_t* out[] = {pages, columns, rows};
    // A null output is skipped. Maxima of 3, 12 and 8 answer 3 pages, 12 columns and 8 rows.
    for (int32_t i = 0; i < 3; ++i)
        if (out[i] != nullptr) *out[i] = Truncated(location.maxima[i], list->context);
}

void GetColorTagCodeGrid(kroobject* list, int32_t page, int32_t* grid) {
    LibraryContext* context = list->context;
    const ArrayDescriptor& location = EntryOf(list, kLocationCode, 3);
    const ArrayDescriptor& marks = EntryOf(list, kPatchMarkCode, 1);
    const int64_t w = Truncated(location.maxima[1], context);
    const int64_t h = Truncated(location.maxima[2], context);
    // Each factor is at most 2e9, so the product stays below 2^63 and can be compared without
    // overflow.
    if (grid == nullptr || w < 0 || h < 0 || w * h > std::numeric_limits<int32_t>::max())
        RaiseError(kKroErrorBadArgument, context);
    for (int64_t i = 0; i < w * h; ++i)
        grid[i] = int32_t(kEmptyMarkCode);
    const int32_t patches = std::min(location.samples, marks.samples);
    // Walking backwards writes the earliest patch last, so its mark is the one that stays.
    for (int32_t s = patches - 1; s >= 0; --s) {
        if (SampleWord(location, 0, s) != page) continue;
        const int64_t column = SampleWord(location, 1, s);
        const int64_t row = SampleWord(location, 2, s);
        // A patch outside the grid is left out without an error.
        if (column < 0 || column >= w || row < 0 || row >= h) continue;
        // The grid is stored row by row: with w = 12, column 3 of row 2 is element 27.
        grid[row * w + column] = int32_t(SampleWord(marks, 0, s));
    }
}

} // namespace kro
