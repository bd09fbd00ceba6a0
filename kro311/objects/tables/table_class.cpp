// The Table class: its attribute table and hooks, and the create, prepare, clear and
// apply-to-image slots.
#include <cstddef>
#include <cstring>

#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/core/runtime/keys/attribute_table.h"
#include "kro311/core/storage/color_info_keys.h"
#include "kro311/objects/arrays/array_appliers.h"
#include "kro311/objects/data_file.h"
#include "kro311/objects/table_class.h"
#include "kro311/objects/tables/table.h"
#include "kro311/objects/tables/table_keys.h"

namespace kro {

namespace {

// What a creation list gives, gathered before the block exists.
struct TableCreation {
    // Starts at four stimulus and four response channels with one entry each.
    TableShape shape;
    // TableCreateSlot overwrites this with the handle's flag word before it reads the list, so the
    // mode already on the handle is the starting value.
    int32_t flags = 0;
    ColorInfo info{};
    CountedArray ranges[4];                   // stimulus min, max, response min, max
    CountedArray stimulus[kTableMaxChannels]; // float arrays
    CountedArray response[kTableMaxChannels];
    // Used only when the finished table is in an 8-bit mode; TableCreateSlot copies it last, over
    // whatever the conversion produced.
    CountedArray packed;
    // Raised by TableArraysHook; it makes TableCreateSlot build the block as floats first,
    // whatever mode was asked for.
    bool anyFloatArray = false;
};

// Valid for set and get only. During creation call.record points to a TableCreation, so the hooks
// deal with that phase before they call this.
TableData* TableRecordOf(const KeyCall& call) {
    return static_cast<TableData*>(call.record);
}
bool FloatMode(const KeyCall& call) {
    return !TableIsPacked(call.object->flags);
}
// The row's key is the first of its family, so the test holds for any k. The array rows and the
// entry rows share it, which lets one hook serve both sides.
bool IsStimulus(const KeyCall& call) {
    return call.row->key == kTableStimulusArrays1Key || call.row->key == kTableStimulus1Key;
}

// Set: lowers one of the dimensions or the length in place.
bool TableShapeHook(KeyCall& call) {
    if (call.phase != KeyPhase::Set) return TakeKeyDefault(call);
    const TableData* data = TableRecordOf(call);
    // Starting from the current shape leaves the two parts that the key does not name unchanged.
    TableShape lowered{data->stimulusDimension, data->responseDimension, data->arraylength};
    // Indexed by the distance of the key's attribute from that of the stimulus dimension, so the
    // order here must match the order of the keys: 0 stimulus, 1 response, 2 length.
    int32_t* parts[] = {&lowered.stimulusDimension, &lowered.responseDimension,
                        &lowered.arraylength};
    *parts[KeyAttribute(call.key) - KeyAttribute(kTableStimulusDimensionKey)] =
        call.list->TakeInt();
    ShrinkTable(call.object, lowered);
    return true;
}

bool TableByteEntriesHook(KeyCall& call) {
    // At creation the mode is merely noted in TableCreation; the conversion has to wait until
    // TableCreateSlot has filled the entries.
    if (call.phase != KeyPhase::Set) return TakeKeyDefault(call);
    ConvertTableStorage(call.object, call.list->TakeInt(), call.object->context);
    return true;
}

// The range arrays: set copies into the object's range, get into the caller's array, as many
// values as the side has channels.
bool TableRangeHook(KeyCall& call) {
    if (call.phase == KeyPhase::Create) return TakeKeyDefault(call);
    TableData* data = TableRecordOf(call);
    // k counts from 1 within the family of four keys: 1 and 2 are the stimulus minima and maxima,
    // 3 and 4 those of the response. For k = 3 the hook picks responseMinima and responseDimension
    // values.
    const bool stimulus = call.k <= 2;
    const int32_t channels = stimulus ? data->stimulusDimension : data->responseDimension;
    float* ranges[] = {data->stimulusMinima, data->stimulusMaxima, data->responseMinima,
                       data->responseMaxima};
    float* range = ranges[call.k - 1];
    const CountedArray array = TakeCountedArray(call.list);
    if (call.phase == KeyPhase::Set)
        CopyFloatsFrom(array, range, channels);
    else
        std::copy_n(range, array.Usable(channels), static_cast<float*>(array.elements));
    return true;
}

// Stimulus and response arrays 1..k: float arrays given for an 8-bit table are filled as floats
// and then encoded; set takes an array only at the table's length.
bool TableArraysHook(KeyCall& call) {
    // The default handling stores the arrays in TableCreation; the flag is all that this hook
    // adds.
    if (call.phase == KeyPhase::Create) {
        static_cast<TableCreation*>(call.record)->anyFloatArray = true;
        return TakeKeyDefault(call);
    }
    if (call.phase == KeyPhase::Get) return TakeKeyDefault(call);
    TableData* data = TableRecordOf(call);
    float* const* arrays = IsStimulus(call) ? data->stimulusArrays : data->responseArrays;
    const int32_t dimension = IsStimulus(call) ? data->stimulusDimension : data->responseDimension;
    // Each array is taken from the list even when it is then ignored, since otherwise the next key
    // would be read from the wrong place. Four arrays given to a table with three channels fill
    // three, and the fourth is consumed and dropped.
    for (int32_t i = 0; i < call.values; ++i) {
        const CountedArray array = TakeCountedArray(call.list);
        // The mode test also protects the copy: in the 8-bit modes the float array pointers are
        // null.
        if (FloatMode(call) && i < dimension && array.elements != nullptr &&
            array.count == data->arraylength)
            CopyFloatsFrom(array, arrays[i], data->arraylength);
    }
    return true;
}

// Moves the cursor for the keys that follow in the same call. The index is stored unchecked;
// EntryInside tests it at each use.
bool TableAtHook(KeyCall& call) {
    call.cursor->index = call.list->TakeInt();
    return true;
}

bool EntryInside(const KeyCall& call) {
    return FloatMode(call) && call.cursor->index >= 0 &&
           call.cursor->index < TableRecordOf(call)->arraylength;
}

// Stimulus1..4 and Response1..4: k values of the entry at the cursor, which then advances.
// Indices outside the arrays and tables in an 8-bit mode store nothing and answer nothing.
bool TableEntriesHook(KeyCall& call) {
    TableData* data = TableRecordOf(call);
    float* const* arrays = IsStimulus(call) ? data->stimulusArrays : data->responseArrays;
    const int32_t channels = IsStimulus(call) ? data->stimulusDimension : data->responseDimension;
    const bool inside = EntryInside(call);
    // A negative cursor turns into a huge value here, so index may be used only where inside
    // holds.
    const auto index = static_cast<size_t>(call.cursor->index);
    if (call.phase == KeyPhase::Get) {
        // A refused get leaves the cursor where it was, because it returns before the increment.
        if (!inside || call.values > channels) return false;
        for (int32_t i = 0; i < call.values; ++i)
            AnswerValue(call.list, arrays[i][index]);
    } else {
        // Values are taken from the list whether or not they can be stored, which keeps the list
        // in step with its keys.
        for (int32_t i = 0; i < call.values; ++i) {
            const auto value = static_cast<float>(call.list->TakeDouble());
            if (inside && i < channels) arrays[i][index] = value;
        }
    }
    // A set advances even when nothing was stored, so consecutive entries stay aligned with their
    // indices. With the cursor at -1, the first set is dropped and the second lands in entry 0.
    ++call.cursor->index;
    return true;
}

// TableRow: every channel's entry at the cursor at once.
bool TableRowHook(KeyCall& call) {
    // The row holds the stimulus values first and the response values after them. With s = 3 and
    // one response channel, values[3] goes to responseArrays[0]. A row too short for all channels
    // stores nothing, and the cursor does not advance here, unlike in TableEntriesHook.
    TableData* data = TableRecordOf(call);
    const CountedArray row = TakeCountedArray(call.list);
    const int32_t s = data->stimulusDimension;
    const int32_t all = s + data->responseDimension;
    const auto* values = static_cast<const float*>(row.elements);
    const auto index = static_cast<size_t>(call.cursor->index);
    if (EntryInside(call) && row.Usable(all) == all)
        for (int32_t c = 0; c < all; ++c)
            (c < s ? data->stimulusArrays[c] : data->responseArrays[c - s])[index] = values[c];
    return true;
}

// The packed bytes: set takes them only whole.
bool TablePackedHook(KeyCall& call) {
    if (call.phase == KeyPhase::Create) return TakeKeyDefault(call);
    TableData* data = TableRecordOf(call);
    const CountedArray bytes = TakeCountedArray(call.list);
    // Widening the first operand makes the whole product 64-bit, so it cannot overflow before it
    // is compared with the caller's count.
    const int64_t expected =
        (int64_t{data->stimulusDimension} + data->responseDimension) * data->arraylength;
    // A partial block is ignored here, whereas TableCreateSlot accepts a shorter one and fills the
    // beginning.
    if (data->packedEntries != nullptr && bytes.elements != nullptr && bytes.count == expected)
        std::memcpy(data->packedEntries, bytes.elements, static_cast<size_t>(expected));
    return true;
}

// clang-format off
constexpr KeyRow kTableRows[] = {
    {.key = kTableStimulusDimensionKey, .value = KeyValue::Int, .places = kOnCreateSetGet,
     .made = offsetof(TableCreation, shape.stimulusDimension),
     .held = offsetof(TableData, stimulusDimension), .hook = TableShapeHook},
    {.key = kTableResponseDimensionKey, .value = KeyValue::Int, .places = kOnCreateSetGet,
     .made = offsetof(TableCreation, shape.responseDimension),
     .held = offsetof(TableData, responseDimension), .hook = TableShapeHook},
    {.key = kTableArraylengthKey, .value = KeyValue::Int, .places = kOnCreateSetGet,
     .made = offsetof(TableCreation, shape.arraylength),
     .held = offsetof(TableData, arraylength), .hook = TableShapeHook},
    {.key = kByteEntriesKey, .value = KeyValue::Int, .places = kOnCreate | kOnSet,
     .made = offsetof(TableCreation, flags), .hook = TableByteEntriesHook},
    // StimulusMinima, StimulusMaxima, ResponseMinima, ResponseMaxima.
    {.key = kTableStimulusMinimaKey, .value = KeyValue::Counted, .places = kOnCreateSetGet,
     .keys = 4, .step = kFamilyEach, .made = offsetof(TableCreation, ranges),
     .hook = TableRangeHook},
    {.key = kTableStimulusArrays1Key, .value = KeyValue::Counted, .places = kOnCreateSetGet,
     .keys = 4, .made = offsetof(TableCreation, stimulus),
     .held = offsetof(TableData, stimulusArrays), .hook = TableArraysHook},
    {.key = kTableResponseArrays1Key, .value = KeyValue::Counted, .places = kOnCreateSetGet,
     .keys = 4, .made = offsetof(TableCreation, response),
     .held = offsetof(TableData, responseArrays), .hook = TableArraysHook},
    {.key = kAt1Key, .value = KeyValue::Int, .places = kOnSetGet, .hook = TableAtHook},
    {.key = kTableStimulus1Key, .value = KeyValue::Float, .places = kOnSetGet, .keys = 4,
     .hook = TableEntriesHook},
    {.key = kTableResponse1Key, .value = KeyValue::Float, .places = kOnSetGet, .keys = 4,
     .hook = TableEntriesHook},
    {.key = kTableRowKey, .value = KeyValue::Counted, .places = kOnSet, .hook = TableRowHook},
    {.key = kTablePackedSamplesKey, .value = KeyValue::Counted, .places = kOnCreate | kOnSet,
     .made = offsetof(TableCreation, packed), .hook = TablePackedHook},
};
// clang-format on

// Table's create refuses a key it does not know.
constexpr KeyTable kTableKeys{.rows = kTableRows,
                              .unknownOnCreate = UnknownKeys::Refuse,
                              .group = &kColorInfoKeyGroup,
                              .groupMade = offsetof(TableCreation, info),
                              .groupHeld = offsetof(TableData, info)};

// Creation gathers the whole list first, because the block can be sized only when the shape and
// the mode are both known. It then allocates, fills the ranges and entries, converts to the
// requested mode and finally lays any packed bytes over the result.
int32_t TableCreateSlot(kroobject* table, AttributeList* list) {
    LibraryContext* context = table->context;
    TableCreation creation;
    // Set before the list is read, so that a ByteEntries key in the list overrides the handle's
    // mode.
    creation.flags = table->flags;
    CreateWithKeys(kTableKeys, table, &creation, list);
    if (creation.flags < kTableFloat || creation.flags > kTableBytesTruncated ||
        !TableShapeIsValid(creation.shape, creation.flags))
        RaiseError(kKroErrorBadArgument, context);
    // Float arrays given for an 8-bit table are filled as floats and then encoded.
    const int32_t mode = creation.flags;
    // With mode 1 and a float array in the list, the block starts as mode 0 and
    // ConvertTableStorage encodes it later. Without float arrays it is allocated in mode 1 at
    // once, and the later conversion does nothing because the mode is unchanged.
    table->flags = creation.anyFloatArray ? kTableFloat : mode;
    AllocateTableBlock(table, creation.shape, context);
    TableData* data = TableDataOf(table);
    data->info = creation.info;
    const TableShape& shape = creation.shape;
    // The ranges must be in place before the conversion, which encodes each entry against its
    // channel's range. With the range 0 to 100 that AllocateTableBlock sets, 50 in mode 1 gives
    // 127.5 + 0.499, truncated to 127.
    CopyFloatsFrom(creation.ranges[0], data->stimulusMinima, shape.stimulusDimension);
    CopyFloatsFrom(creation.ranges[1], data->stimulusMaxima, shape.stimulusDimension);
    CopyFloatsFrom(creation.ranges[2], data->responseMinima, shape.responseDimension);
    CopyFloatsFrom(creation.ranges[3], data->responseMaxima, shape.responseDimension);
    // If the block was allocated in an 8-bit mode, its float pointers are null, but then the list
    // held no float arrays either and the sources are empty.
    for (int c = 0; c < kTableMaxChannels; ++c) {
        if (c < shape.stimulusDimension)
            CopyFloatsFrom(creation.stimulus[c], data->stimulusArrays[c], shape.arraylength);
        if (c < shape.responseDimension)
            CopyFloatsFrom(creation.response[c], data->responseArrays[c], shape.arraylength);
    }
    ConvertTableStorage(table, mode, context);
    // Fetched again because the conversion may have replaced the block that data pointed to.
    data = TableDataOf(table);
    if (data->packedEntries != nullptr) {
        const int64_t bytes =
            (int64_t{shape.stimulusDimension} + shape.responseDimension) * shape.arraylength;
        const int32_t n = creation.packed.Usable(static_cast<int32_t>(bytes));
        if (n > 0) std::memcpy(data->packedEntries, creation.packed.elements, n);
    }
    return 0;
}

// The array pointers in TableData are absolute addresses into its own block, so they have to be
// computed anew whenever the block lies at another address.
void TablePrepareSlot(kroobject* table) {
    PrepareTableData(TableDataOf(table), table->flags);
}

void TableClearSlot(kroobject* table) {
    ClearTableEntries(table);
}

// The slot's signature carries the images as integers; both must be addresses of
// ImageBufferDescriptor records. The last argument is not used.
int32_t TableApplySlot(kroobject* table, intptr_t source, intptr_t destination, intptr_t) {
    return ApplyTableLookup8(table, reinterpret_cast<const ImageBufferDescriptor*>(source),
                             reinterpret_cast<ImageBufferDescriptor*>(destination));
}

} // namespace

// Set and get are instantiated over the same key table that TableCreateSlot reads, so a row added
// to kTableRows serves all three, limited by its places.
void InitTableClass(kroobject* table) {
    table->create = TableCreateSlot;
    table->prepare = TablePrepareSlot;
    table->clear = TableClearSlot;
    table->set = SetWithKeysSlot<kTableKeys>;
    table->get = GetWithKeysSlot<kTableKeys>;
    table->read = ReadTableFile;
    table->write = WriteTableFile;
    table->evaluateBuffers = ApplyTableToArrays;
    table->applyToImage = TableApplySlot;
}

} // namespace kro
