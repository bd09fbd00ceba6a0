// The DeviceModel class: its key table, the block's layout, and the create, destroy, copy, set
// and get slots.
#include <algorithm>
#include <cstring>

#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/core/runtime/keys/attribute_table.h"
#include "kro311/core/runtime/object_handle.h"
#include "kro311/cubes/devicemodels/device_model.h"
#include "kro311/objects/arrays/array_descriptor.h"

namespace kro {

namespace {

// Keeps a device model in one block: the record, its grid counts, then ten float tables, with the
// Cube handles inside the record owned by the model. Create shapes a temporary record from the
// keys, sizes the block from those shapes, copies the record in and lays the block out. Pointers
// inside the block are absolute, so the layout must run again after the block's bytes are copied
// elsewhere. The present flags tell destroy and copy which Cube handles are filled.
struct DeviceModelCreation {
    uint32_t kind = kDeviceModelNeugebauer;
    CountedArray grid;
};

// Get answers where a table or the cell Cube handle lives in the block, so that builders fill
// them in place.
bool AddressHook(KeyCall& call) {
    if (call.phase != KeyPhase::Get) return false;
    AnswerValue(call.list, call.field);
    return true;
}

#define KRO_ADDRESS_ROW(k, member)                                                                 \
    {                                                                                              \
        .key = k, .value = KeyValue::Pointer, .places = kOnGet,                                    \
        .held = int32_t(offsetof(DeviceModelRecord, member)), .hook = AddressHook                  \
    }

// No row accepts set: a set list is stepped over whole and changes nothing.
constexpr KeyRow kDeviceModelRows[] = {
    {.key = kDeviceModelKindKey,
     .value = KeyValue::Word,
     .places = kOnCreateGet,
     .made = offsetof(DeviceModelCreation, kind),
     .held = offsetof(DeviceModelRecord, kind)},
    {.key = kDeviceModelGridKey,
     .value = KeyValue::Counted,
     .places = kOnCreateGet,
     .made = offsetof(DeviceModelCreation, grid),
     .held = offsetof(DeviceModelRecord, gridCounts)},
    {.key = kDeviceModelChannelsKey,
     .value = KeyValue::Word,
     .places = kOnGet,
     .held = offsetof(DeviceModelRecord, channels)},
    {.key = kDeviceModelLinearisedKey,
     .value = KeyValue::Word,
     .places = kOnGet,
     .held = offsetof(DeviceModelRecord, linearised)},
    KRO_ADDRESS_ROW(kDeviceModelLevelsKey, levels),
    KRO_ADDRESS_ROW(kDeviceModelResponseLevelsKey, responseLevels),
    KRO_ADDRESS_ROW(kDeviceModelOffsetsKey, offsets),
    KRO_ADDRESS_ROW(kDeviceModelSlopesKey, slopes),
    KRO_ADDRESS_ROW(kDeviceModelInverseOffsetsKey, inverseOffsets),
    KRO_ADDRESS_ROW(kDeviceModelInverseSlopesKey, inverseSlopes),
    KRO_ADDRESS_ROW(kDeviceModelCubeKey, cube),
    KRO_ADDRESS_ROW(kDeviceModelCubeAliasKey, cube),
};

#undef KRO_ADDRESS_ROW

constexpr KeyTable kDeviceModelKeys{.rows = kDeviceModelRows};

// The tables in block order, after the grid counts.
constexpr int32_t kBlockTables = 10;
// The one place that fixes the block order. GetDeviceModelSize and LayoutDeviceModel both walk it,
// so the bytes counted and the addresses handed out agree.
ArrayDescriptor* TableInBlockOrder(DeviceModelRecord* record, int32_t i) {
    ArrayDescriptor* tables[kBlockTables] = {
        &record->pairTable, &record->levels,         &record->responseLevels, &record->offsets,
        &record->slopes,    &record->inverseOffsets, &record->inverseSlopes,  &record->rampKnots,
        &record->rampAlong, &record->rampTangents};
    return tables[i];
}

// The count words, padded so that the tables after them stay aligned for their pointers.
int64_t CountWordsBytes(uint32_t channels) {
    const int64_t bytes = int64_t{channels} * 4;
    // Rounds up to a whole multiple of the alignment: if that were 16, the 12 bytes of three
    // counts would take 16.
    return (bytes + kArrayBufferAlignment - 1) / kArrayBufferAlignment * kArrayBufferAlignment;
}

// Gives a table its shape but no storage: the channel pointers stay null until LayoutArrayBuffer
// sets them. With the stride equal to the channel count, the samples of one channel lie that many
// floats apart.
void SetTableShape(ArrayDescriptor* table, int32_t channels, int32_t samples) {
    std::memset(static_cast<void*>(table), 0, sizeof *table);
    table->channels = channels;
    table->samples = samples;
    table->stride = channels;
    table->sampleType = kArrayFloat;
    table->bits = 32;
}

// Overwrites the handles without releasing them, so it may run only on handles that own nothing or
// on byte copies whose Cubes belong to another record.
void EmptyCubeHandles(DeviceModelRecord* record) {
    InitObject(nullptr, &record->cube, 0);
    for (kroobject& face : record->faces)
        InitObject(nullptr, &face, 0);
    for (kroobject& face : record->squareFaces)
        InitObject(nullptr, &face, 0);
}

int32_t FacesOf(const DeviceModelRecord& record) {
    // Two faces per axis: 2 x 3 = 6 for three channels and 2 x 4 = 8 for four.
    return record.channels == 3 ? 6 : kDeviceModelFaces;
}

// Releases every Cube the record owns; with everyHandle, also those whose flag is not yet set
// (a copy that failed half-way: empty handles release nothing).
void ReleaseOwnedCubes(DeviceModelRecord* record, bool everyHandle) {
    if (everyHandle || record->cubePresent == 1) ReleaseObject(&record->cube, record->cube.context);
    if (everyHandle || record->facesPresent == 1)
        for (int32_t i = 0; i < FacesOf(*record); ++i)
            ReleaseObject(&record->faces[i], record->faces[i].context);
    if (record->channels == 4 && (everyHandle || record->squareFacesPresent == 1))
        for (kroobject& face : record->squareFaces)
            ReleaseObject(&face, face.context);
}

int32_t DeviceModelCreateSlot(kroobject* model, AttributeList* list) {
    LibraryContext* context = model->context;
    DeviceModelCreation creation;
    CreateWithKeys(kDeviceModelKeys, model, &creation, list);
    if (creation.grid.elements == nullptr || creation.grid.count < 3 || creation.grid.count > 4)
        RaiseError(kKroErrorBadArgument, context);
    // Built on the stack first, because the size of the block depends on table shapes that are
    // known only once the counts have been checked.
    DeviceModelRecord record;
    std::memset(static_cast<void*>(&record), 0, sizeof record);
    record.kind = creation.kind;
    record.channels = static_cast<uint32_t>(creation.grid.count);
    // Borrowed from the create list until the counts are copied into the block below.
    record.gridCounts = static_cast<uint32_t*>(creation.grid.elements);
    InitDeviceModelRecord(&record, context);
    const int64_t size = GetDeviceModelSize(record);
    if (size < 0 || size > INT32_MAX) RaiseError(kKroErrorBadArgument, context);
    model->dataSize = static_cast<int32_t>(size);
    AllocObjectData(model, context);
    auto* block = static_cast<uint8_t*>(model->lockedData);
    // Table entries that no builder has filled therefore read as 0.
    std::memset(block, 0, size_t(size));
    std::memcpy(block, &record, sizeof record);
    // Until this call the block's gridCounts still points at the caller's array; afterwards it
    // points at the zeroed count words in the block. The copy below therefore has to follow it,
    // and reads through the stack record, which still holds the caller's pointer.
    LayoutDeviceModel(model);
    std::copy_n(record.gridCounts, record.channels, DeviceModelOf(model)->gridCounts);
    return 0;
}

void DeviceModelDestroySlot(kroobject* model) {
    // Releases by flag, so code that fills a Cube handle must also set its present flag to 1, or
    // the Cube is not released here. A handle without a block owns nothing.
    if (DeviceModelRecord* record = DeviceModelOf(model)) ReleaseOwnedCubes(record, false);
}

// The block is copied whole; the Cube handles it duplicated are emptied before anything can
// fail, then each present set is copied into handles of the target's own.
void DeviceModelCopySlot(kroobject* source, kroobject* target) {
    const DeviceModelRecord* from = DeviceModelOf(source);
    target->dataSize = source->dataSize;
    // The target's block must already be allocated with room for the source's size. The copied
    // descriptors still point into the source's block until the layout below redirects them.
    std::memcpy(target->lockedData, from, size_t(source->dataSize));
    LayoutDeviceModel(target);
    DeviceModelRecord* to = DeviceModelOf(target);
    // The byte copy left handles that name the source's Cubes; releasing those through the target
    // would take them from the source.
    EmptyCubeHandles(to);
    to->facesPresent = 0;
    to->squareFacesPresent = 0;
    const uint32_t cubePresent = to->cubePresent;
    to->cubePresent = 0;
    RunWithCleanup(
        source->context,
        [&] {
            auto* sourceRecord = const_cast<DeviceModelRecord*>(from);
            if (cubePresent == 1) CopyObject(&sourceRecord->cube, &to->cube);
            to->cubePresent = cubePresent;
            // A flag is set only after its whole set is copied. If the fourth face fails, faces 0
            // to 2 are filled while facesPresent is still 0, which is why the cleanup goes by
            // handle and not by flag.
            if (from->facesPresent == 1)
                for (int32_t i = 0; i < FacesOf(*from); ++i)
                    CopyObject(&sourceRecord->faces[i], &to->faces[i]);
            to->facesPresent = from->facesPresent;
            if (from->channels == 4 && from->squareFacesPresent == 1)
                for (int32_t i = 0; i < kDeviceModelSquareFaces; ++i)
                    CopyObject(&sourceRecord->squareFaces[i], &to->squareFaces[i]);
            if (from->channels == 4) to->squareFacesPresent = from->squareFacesPresent;
        },
        [&] { ReleaseOwnedCubes(to, true); });
}

} // namespace

void InitDeviceModelRecord(DeviceModelRecord* record, LibraryContext* context) {
    if ((record->channels != 3 && record->channels != 4) || record->gridCounts == nullptr)
        RaiseError(kKroErrorBadArgument, context);
    uint32_t widest = 0;
    int64_t cells = 1;
    for (uint32_t a = 0; a < record->channels; ++a) {
        const uint32_t n = record->gridCounts[a];
        if (n == 0 || n >= INT32_MAX) RaiseError(kKroErrorBadArgument, context);
        widest = std::max(widest, n);
        cells *= n;
        // Tested after each axis, so the 64-bit product cannot overflow before it is refused.
        // Counts of 2000, 2000, 2000 pass at 4,000,000 and are refused at 8,000,000,000.
        if (cells > INT32_MAX) RaiseError(kKroErrorBadArgument, context);
    }
    const auto axes = static_cast<int32_t>(record->channels);
    record->linearised = 0;
    record->cubePresent = 0;
    record->facesPresent = 0;
    record->squareFacesPresent = 0;
    SetTableShape(&record->pairTable, 2, axes);
    // Every axis gets room for the widest one. Counts of 4, 6 and 5 give 7 level channels, of
    // which axis 0 uses channels 0 to 4; the line tables below get 6, one per cell.
    SetTableShape(&record->levels, int32_t(widest) + 1, axes);
    SetTableShape(&record->responseLevels, int32_t(widest) + 1, axes);
    for (ArrayDescriptor* line :
         {&record->offsets, &record->slopes, &record->inverseOffsets, &record->inverseSlopes})
        SetTableShape(line, int32_t(widest), axes);
    // Reserved even when the axes are not curved, so a builder can switch to kAxesCurved without a
    // larger block. In the example above that is 7 + 32 = 39 knots per axis.
    for (ArrayDescriptor* ramp : {&record->rampKnots, &record->rampAlong, &record->rampTangents})
        SetTableShape(ramp, int32_t(widest) + 1 + kExtraRampKnots, axes);
    std::fill(std::begin(record->rampKnotCounts), std::end(record->rampKnotCounts), 0u);
    EmptyCubeHandles(record);
}

int64_t GetDeviceModelSize(const DeviceModelRecord& record) {
    int64_t size = int64_t{sizeof(DeviceModelRecord)} + CountWordsBytes(record.channels);
    auto& shaped = const_cast<DeviceModelRecord&>(record);
    for (int32_t i = 0; i < kBlockTables; ++i) {
        const int64_t bytes = GetArrayBufferSize(*TableInBlockOrder(&shaped, i));
        // A negative size means the table could not be sized. The sum is compared with the room
        // left before adding, so it cannot overflow.
        if (bytes < 0 || size > INT64_MAX - bytes) return -1;
        size += bytes;
    }
    return size;
}

// Derives each pointer from the block's address, the channel count and the table shapes, which
// must already be in the record. It can be repeated at will, and it moves pointers only, never the
// counts or table values.
void LayoutDeviceModel(kroobject* model) {
    DeviceModelRecord* record = DeviceModelOf(model);
    if (record == nullptr) return;
    auto* at = reinterpret_cast<uint8_t*>(record) + sizeof(DeviceModelRecord);
    record->gridCounts = reinterpret_cast<uint32_t*>(at);
    at += CountWordsBytes(record->channels);
    for (int32_t i = 0; i < kBlockTables; ++i) {
        ArrayDescriptor* table = TableInBlockOrder(record, i);
        LayoutArrayBuffer(table, at);
        at += GetArrayBufferSize(*table);
    }
}

void InitDeviceModelClass(kroobject* model) {
    model->create = DeviceModelCreateSlot;
    model->destroy = DeviceModelDestroySlot;
    model->prepare = LayoutDeviceModel;
    model->copy = DeviceModelCopySlot;
    model->set = SetWithKeysSlot<kDeviceModelKeys>;
    model->get = GetWithKeysSlot<kDeviceModelKeys>;
}

void RegisterDeviceModelClass(kroobject* library) {
    RegisterObjectClass(library, kDeviceModelTypeId, InitDeviceModelClass);
}

} // namespace kro
