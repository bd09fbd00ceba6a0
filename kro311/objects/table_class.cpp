// The Table class: create, prepare, copy, clear, set, get and apply-to-image slots.
#include <cstring>

#include "kro311/core/runtime/error_frame.h"
#include "kro311/core/storage/color_info_keys.h"
#include "kro311/objects/data_file.h"
#include "kro311/objects/list_values.h"
#include "kro311/objects/table.h"
#include "kro311/objects/table_class.h"
#include "kro311/objects/table_keys.h"

namespace kro {

namespace {

// Builds a table from an attribute list, then changes and answers it through further lists of keys
// and values. Creation gathers its whole list first, because sizes and storage mode may follow the
// arrays they apply to; it then allocates the block, copies the floats in and converts them to the
// wanted mode. Set and get work key by key in list order and share a cursor that picks the current
// entry within one call. Values sit in the list right behind their key, so a handled key must take
// all of its values, even ones it drops, or the next key is read from the wrong place.
float* StimulusRange(TableData* data, bool maxima) {
    return maxima ? data->stimulusMaxima : data->stimulusMinima;
}
float* ResponseRange(TableData* data, bool maxima) {
    return maxima ? data->responseMaxima : data->responseMinima;
}

// The range array a range key addresses, and its channel count.
float* RangeOfKey(TableData* data, uint32_t key, int32_t* channels) {
    switch (key) {
    case kTableStimulusMinimaKey:
    case kTableStimulusMaximaKey:
        *channels = data->stimulusDimension;
        return StimulusRange(data, key == kTableStimulusMaximaKey);
    case kTableResponseMinimaKey:
    case kTableResponseMaximaKey:
        *channels = data->responseDimension;
        return ResponseRange(data, key == kTableResponseMaximaKey);
    default:
        // Leaves channels untouched, so callers start it at 0. Null can also come back for a range
        // key whose side has no channels, which is why callers ask IsRangeKey as well.
        return nullptr;
    }
}

// Judges the key alone, whatever channels the table has. The bounds are not enough: a key between
// them that ends in 0x0f2 is turned down by the mask.
bool IsRangeKey(uint32_t key) {
    return key >= kTableStimulusMinimaKey && key <= kTableResponseMaximaKey &&
           (key & 0xfff) == 0x0f1;
}

// What a creation list gives, gathered before the block exists.
struct TableCreation {
    TableShape shape;
    int32_t flags = 0;
    ColorInfo info{};
    // Indexed by the key's attribute number minus 5, so attribute 5 lands in slot 0 and attribute
    // 8 in slot 3; the order here must match the order of the keys.
    CountedArray ranges[4];                   // stimulus min, max, response min, max
    CountedArray stimulus[kTableMaxChannels]; // float arrays
    CountedArray response[kTableMaxChannels];
    CountedArray packed;
    // Set as soon as a key for stimulus or response arrays appears, even if the pointers given
    // with it are null.
    bool anyFloatArray = false;
};

// Keys may come in any order, and a repeated key replaces what the earlier one gave. An unknown
// key is an error here, whereas SetTable skips it.
void ReadCreationList(TableCreation* creation, AttributeList* list, LibraryContext* context) {
    while (list->HasMore()) {
        const uint32_t key = list->TakeWord();
        if (key == kTableStimulusDimensionKey) {
            creation->shape.stimulusDimension = list->TakeInt();
        } else if (key == kTableResponseDimensionKey) {
            creation->shape.responseDimension = list->TakeInt();
        } else if (key == kTableArraylengthKey) {
            creation->shape.arraylength = list->TakeInt();
        } else if (key == kByteEntriesKey) {
            creation->flags = list->TakeInt();
        } else if (IsRangeKey(key)) {
            creation->ranges[KeyAttribute(key) - 5] = TakeCountedArray(list);
        } else if (int32_t k = ArraysCount(key, kTableStimulusArrays1Key); k > 0) {
            for (int32_t i = 0; i < k; ++i)
                creation->stimulus[i] = TakeCountedArray(list);
            creation->anyFloatArray = true;
        } else if (int32_t k = ArraysCount(key, kTableResponseArrays1Key); k > 0) {
            for (int32_t i = 0; i < k; ++i)
                creation->response[i] = TakeCountedArray(list);
            creation->anyFloatArray = true;
        } else if (key == kTablePackedSamplesKey) {
            creation->packed = TakeCountedArray(list);
        } else if (!SetColorInfoAttribute(&creation->info, key, list)) {
            RaiseError(kKroErrorBadArgument, context);
        }
    }
}

int32_t CreateTable(kroobject* table, AttributeList* list) {
    LibraryContext* context = table->context;
    TableCreation creation;
    // The handle's own mode is the default, used when the list has no kByteEntriesKey.
    creation.flags = table->flags;
    ReadCreationList(&creation, list, context);
    // Checked before table->flags or the block is touched, so a rejected list leaves both as they
    // were.
    if (creation.flags < kTableFloat || creation.flags > kTableBytesTruncated ||
        !TableShapeIsValid(creation.shape, creation.flags))
        RaiseError(kKroErrorBadArgument, context);
    // Float arrays given for an 8-bit table are filled as floats and then encoded.
    const int32_t mode = creation.flags;
    table->flags = creation.anyFloatArray ? kTableFloat : mode;
    AllocateTableBlock(table, creation.shape, context);
    TableData* data = TableDataOf(table);
    data->info = creation.info;
    const TableShape& shape = creation.shape;
    CopyFloatsFrom(creation.ranges[0], data->stimulusMinima, shape.stimulusDimension);
    CopyFloatsFrom(creation.ranges[1], data->stimulusMaxima, shape.stimulusDimension);
    CopyFloatsFrom(creation.ranges[2], data->responseMinima, shape.responseDimension);
    CopyFloatsFrom(creation.ranges[3], data->responseMaxima, shape.responseDimension);
    for (int c = 0; c < kTableMaxChannels; ++c) {
        // Arrays beyond the dimension are ignored: with three stimulus arrays and a stimulus
        // dimension of 2, the third is not copied.
        if (c < shape.stimulusDimension)
            CopyFloatsFrom(creation.stimulus[c], data->stimulusArrays[c], shape.arraylength);
        if (c < shape.responseDimension)
            CopyFloatsFrom(creation.response[c], data->responseArrays[c], shape.arraylength);
    }
    // Comes after the ranges and entries are filled in, since it works on what the block holds at
    // that moment. It may put another block in place, so data is fetched again before further use.
    ConvertTableStorage(table, mode, context);
    data = TableDataOf(table);
    if (data->packedEntries != nullptr) {
        // One byte per entry and channel: 3 stimulus and 3 response channels of length 256 make
        // 1536. Copying after the conversion lets these bytes replace what it encoded. The copy
        // takes as many bytes as Usable grants, while SetTable insists on the exact count.
        const int64_t bytes =
            (int64_t{shape.stimulusDimension} + shape.responseDimension) * shape.arraylength;
        const int32_t n = creation.packed.Usable(static_cast<int32_t>(bytes));
        if (n > 0) std::memcpy(data->packedEntries, creation.packed.elements, n);
    }
    return 0;
}

void PrepareTable(kroobject* table) {
    PrepareTableData(TableDataOf(table), table->flags);
}

void ClearTable(kroobject* table) {
    ClearTableEntries(table);
}

// The walk state of one set or get call: the current entry index starts at 0.
struct EntryCursor {
    // May hold an index outside the arrays, because the range is tested when an entry is used and
    // not when the index is set.
    int32_t index = 0;
};

// Stores or answers k values of stimulus or response arrays at the cursor and advances it.
// Indices outside the arrays and tables in an 8-bit mode store nothing.
void SetEntries(TableData* data, bool floatMode, float* const* arrays, int32_t channels, int32_t k,
                EntryCursor* cursor, AttributeList* list) {
    const bool inside = floatMode && cursor->index >= 0 && cursor->index < data->arraylength;
    for (int32_t i = 0; i < k; ++i) {
        // Taken even when it will not be stored, to keep the list in step. It is read as a double
        // because a float passed through variable arguments is promoted to one.
        const float value = static_cast<float>(list->TakeDouble());
        if (inside && i < channels) arrays[i][cursor->index] = value;
    }
    // Moves on even if nothing was stored. From index 254 in a table of length 256, three calls
    // write entries 254 and 255, drop the third and leave the cursor at 257.
    ++cursor->index;
}

void SetTable(kroobject* table, AttributeList* list) {
    LibraryContext* context = table->context;
    EntryCursor cursor;
    while (list->HasMore()) {
        // Fetched anew for each key, together with the mode, because an earlier key in the same
        // list may have shrunk or converted the table. Entries set ahead of a switch to an 8-bit
        // mode are therefore stored, and those after it are dropped.
        TableData* data = TableDataOf(table);
        const bool floatMode = !TableIsPacked(table->flags);
        // Starts as the current shape, so a key that changes one size passes the other two on
        // unchanged.
        TableShape lowered{data->stimulusDimension, data->responseDimension, data->arraylength};
        const uint32_t key = list->TakeWord();
        int32_t channels = 0;
        if (key == kTableStimulusDimensionKey) {
            lowered.stimulusDimension = list->TakeInt();
            ShrinkTable(table, lowered);
        } else if (key == kTableResponseDimensionKey) {
            lowered.responseDimension = list->TakeInt();
            ShrinkTable(table, lowered);
        } else if (key == kTableArraylengthKey) {
            lowered.arraylength = list->TakeInt();
            ShrinkTable(table, lowered);
        } else if (key == kByteEntriesKey) {
            ConvertTableStorage(table, list->TakeInt(), context);
        } else if (float* range = RangeOfKey(data, key, &channels)) {
            CopyFloatsFrom(TakeCountedArray(list), range, channels);
        } else if (IsRangeKey(key)) {
            TakeCountedArray(list); // a side without channels
        } else if (int32_t k = ArraysCount(key, kTableStimulusArrays1Key),
                   r = ArraysCount(key, kTableResponseArrays1Key);
                   k > 0 || r > 0) {
            // A key belongs to one of the two families, so either k or r is 0 and k + r is the
            // number of arrays that follow.
            float* const* arrays = k > 0 ? data->stimulusArrays : data->responseArrays;
            const int32_t dimension = k > 0 ? data->stimulusDimension : data->responseDimension;
            for (int32_t i = 0; i < k + r; ++i) {
                const CountedArray array = TakeCountedArray(list);
                // A channel is replaced as a whole or not at all: with arraylength 256, an array
                // of 255 values changes nothing.
                if (floatMode && i < dimension && array.elements != nullptr &&
                    array.count == data->arraylength)
                    CopyFloatsFrom(array, arrays[i], data->arraylength);
            }
        } else if (key == kAt1Key) {
            cursor.index = list->TakeInt();
        } else if (int32_t k = ArraysCount(key, kTableStimulus1Key); k > 0) {
            SetEntries(data, floatMode, data->stimulusArrays, data->stimulusDimension, k, &cursor,
                       list);
        } else if (int32_t k = ArraysCount(key, kTableResponse1Key); k > 0) {
            SetEntries(data, floatMode, data->responseArrays, data->responseDimension, k, &cursor,
                       list);
        } else if (key == kTableRowKey) {
            // A row holds the stimulus values followed by the response values: with 3 of each,
            // values[4] goes to response channel 1. An incomplete row stores nothing, and the
            // cursor stays put, unlike after SetEntries.
            const CountedArray row = TakeCountedArray(list);
            const int32_t s = data->stimulusDimension;
            const int32_t all = s + data->responseDimension;
            const auto* values = static_cast<const float*>(row.elements);
            if (floatMode && cursor.index >= 0 && cursor.index < data->arraylength &&
                row.Usable(all) == all)
                for (int32_t c = 0; c < all; ++c)
                    (c < s ? data->stimulusArrays[c] : data->responseArrays[c - s])[cursor.index] =
                        values[c];
        } else if (key == kTablePackedSamplesKey) {
            const CountedArray bytes = TakeCountedArray(list);
            const int64_t expected =
                (int64_t{data->stimulusDimension} + data->responseDimension) * data->arraylength;
            if (data->packedEntries != nullptr && bytes.elements != nullptr &&
                bytes.count == expected)
                std::memcpy(data->packedEntries, bytes.elements, static_cast<size_t>(expected));
        } else if (!SetColorInfoAttribute(&data->info, key, list)) {
            SkipKeyValue(key, list);
        }
    }
}

// Answers k entries at the cursor; false (nothing answered) outside the arrays or in an 8-bit
// mode.
bool GetEntries(TableData* data, bool floatMode, float* const* arrays, int32_t channels, int32_t k,
                EntryCursor* cursor, AttributeList* list) {
    // Refuses before anything is taken from the list or the cursor moves. Asking for more channels
    // than exist is refused too, where SetEntries just drops the surplus.
    if (!floatMode || k > channels || cursor->index < 0 || cursor->index >= data->arraylength)
        return false;
    // A null pointer skips its channel but still uses up its place in the list.
    for (int32_t i = 0; i < k; ++i)
        if (auto* out = static_cast<float*>(list->TakePointer())) *out = arrays[i][cursor->index];
    ++cursor->index;
    return true;
}

bool GetTableKey(kroobject* table, uint32_t key, EntryCursor* cursor, AttributeList* list) {
    TableData* data = TableDataOf(table);
    const bool floatMode = !TableIsPacked(table->flags);
    int32_t channels = 0;
    auto answerInt = [list](int32_t value) {
        if (auto* out = static_cast<int32_t*>(list->TakePointer())) *out = value;
    };
    if (key == kTableStimulusDimensionKey) {
        answerInt(data->stimulusDimension);
    } else if (key == kTableResponseDimensionKey) {
        answerInt(data->responseDimension);
    } else if (key == kTableArraylengthKey) {
        answerInt(data->arraylength);
    } else if (float* range = RangeOfKey(data, key, &channels);
               range != nullptr || IsRangeKey(key)) {
        // For a side without channels, range is null and channels is 0, so nothing is copied, yet
        // the pair is still taken.
        const CountedArray array = TakeCountedArray(list);
        const int32_t n = array.Usable(channels);
        std::copy_n(range, n, static_cast<float*>(array.elements));
    } else if (int32_t k = ArraysCount(key, kTableStimulusArrays1Key),
               r = ArraysCount(key, kTableResponseArrays1Key);
               k > 0 || r > 0) {
        float* const* arrays = k > 0 ? data->stimulusArrays : data->responseArrays;
        for (int32_t i = 0; i < k + r; ++i) {
            list->TakeInt(); // the count word of the pair
            // Hands out the table's own array pointer, not a copy of the values, so it must not be
            // used after a change that replaces the block.
            if (auto* out = static_cast<float**>(list->TakePointer())) *out = arrays[i];
        }
    } else if (key == kAt1Key) {
        cursor->index = list->TakeInt();
    } else if (int32_t k = ArraysCount(key, kTableStimulus1Key); k > 0) {
        return GetEntries(data, floatMode, data->stimulusArrays, data->stimulusDimension, k, cursor,
                          list);
    } else if (int32_t k = ArraysCount(key, kTableResponse1Key); k > 0) {
        return GetEntries(data, floatMode, data->responseArrays, data->responseDimension, k, cursor,
                          list);
    } else {
        return GetColorInfoAttribute(&data->info, key, list);
    }
    return true;
}

uint32_t GetTable(kroobject* table, uint32_t* currentKey, AttributeList* list) {
    // Captured by reference below, so an index set by kAt1Key holds for the later keys of this
    // call; the next call starts at 0 again.
    EntryCursor cursor;
    return AnswerKeys(currentKey, list,
                      [&](uint32_t key) { return GetTableKey(table, key, &cursor, list); });
}

int32_t ApplyTableToImage(kroobject* table, intptr_t source, intptr_t destination, intptr_t) {
    return ApplyTableLookup8(table, reinterpret_cast<const ImageBufferDescriptor*>(source),
                             reinterpret_cast<ImageBufferDescriptor*>(destination));
}

} // namespace

// Fills in function pointers and nothing else; mode, shape and block are left to CreateTable.
// Slots not assigned here keep the value they had.
void InitTableClass(kroobject* table) {
    table->create = CreateTable;
    table->prepare = PrepareTable;
    table->clear = ClearTable;
    table->set = SetTable;
    table->get = GetTable;
    table->read = ReadTableFile;
    table->write = WriteTableFile;
    table->applyToImage = ApplyTableToImage;
}

} // namespace kro
