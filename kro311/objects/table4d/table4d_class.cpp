// The Table4d class: its attribute table and hooks, and the create and prepare slots.
#include <cstddef>
#include <cstring>

#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/core/runtime/keys/attribute_table.h"
#include "kro311/core/storage/color_info_keys.h"
#include "kro311/objects/arrays/array_appliers.h"
#include "kro311/objects/data_file.h"
#include "kro311/objects/table4d/table4d.h"
#include "kro311/objects/table4d/table4d_evaluate.h"
#include "kro311/objects/table4d/table4d_keys.h"
#include "kro311/objects/table_class.h"

namespace kro {

namespace {

bool IsPacked(const kroobject* table) {
    return Table4dKindOf(table->flags) != kTable4dFloat;
}

// Copies an index array when it has a value for every node of the axis and increases.
bool CopyIndexArray(const CountedArray& array, int32_t* to, int32_t nodes) {
    if (array.elements == nullptr || array.count < nodes) return false;
    const auto* values = static_cast<const int32_t*>(array.elements);
    if (!IndexArrayIncreases(values, nodes)) return false;
    std::memcpy(to, values, sizeof(int32_t) * static_cast<size_t>(nodes));
    return true;
}

// Calls the node function for every node, first axis fastest; outputs past the table's land
// in a scratch word, a fifth output is set to 0.
void RunNodeFunction(Table4dData* data, Table4dNodeFunction function) {
    const int32_t* n = data->stimuliNumbers;
    float scratch[4] = {};
    int64_t node = 0;
    for (int32_t i4 = 0; i4 < n[3]; ++i4)
        for (int32_t i3 = 0; i3 < n[2]; ++i3)
            for (int32_t i2 = 0; i2 < n[1]; ++i2)
                for (int32_t i1 = 0; i1 < n[0]; ++i1, ++node) {
                    float* out[4];
                    for (int o = 0; o < 4; ++o)
                        out[o] =
                            o < data->responseDimension ? data->dataArrays[o] + node : &scratch[o];
                    function(static_cast<float>(i1), static_cast<float>(i2), static_cast<float>(i3),
                             static_cast<float>(i4), out[0], out[1], out[2], out[3]);
                    if (data->responseDimension == 5) data->dataArrays[4][node] = 0.0f;
                }
}

struct Table4dCreation {
    Table4dShape shape;
    int32_t flags = 0;
    ColorInfo info{};
    CountedArray index[kTable4dMaxAxes];
    CountedArray data[kTable4dMaxOutputs];
    CountedArray ranges[2]; // response minima, maxima
    CountedArray compressed;
    Table4dNodeFunction function = nullptr;
    bool anyFloatData = false;
};

// Keeps the first `outputs` outputs: the maxima and node planes move down to their places for
// the smaller count; the declared size follows.
void LowerTable4dOutputs(kroobject* table, int32_t outputs) {
    Table4dData* data = Table4dDataOf(table);
    const int32_t old = data->responseDimension;
    if (outputs < 1 || outputs >= old) return;
    const size_t planeBytes = static_cast<size_t>(data->arrayLength) * (IsPacked(table) ? 1 : 4);
    std::memmove(data->responseMinima + outputs, data->responseMaxima, sizeof(float) * outputs);
    auto* nodes = reinterpret_cast<uint8_t*>(data->responseMinima + 2 * outputs);
    std::memmove(nodes, data->dataArrays[0], planeBytes * outputs);
    data->responseDimension = outputs;
    PrepareTable4dData(data, table->flags);
    table->dataSize = static_cast<int32_t>(Table4dDataSize(table));
}

Table4dData* Table4dRecordOf(const KeyCall& call) {
    return static_cast<Table4dData*>(call.record);
}

bool NodeInside(const KeyCall& call) {
    return !IsPacked(call.object) && call.cursor->index >= 0 &&
           call.cursor->index < Table4dRecordOf(call)->arrayLength;
}

bool PositionInside(const Table4dData& data, int32_t axis, int32_t position) {
    return axis < data.stimulusDimension && position >= 0 && position < data.stimuliNumbers[axis];
}

bool Table4dOutputsHook(KeyCall& call) {
    if (call.phase != KeyPhase::Set) return TakeKeyDefault(call);
    LowerTable4dOutputs(call.object, call.list->TakeInt());
    return true;
}

bool Table4dByteEntriesHook(KeyCall& call) {
    if (call.phase != KeyPhase::Set) return TakeKeyDefault(call);
    ConvertTable4dStorage(call.object, call.list->TakeInt(), call.object->context);
    return true;
}

// Index arrays 1..k: set takes an increasing array of the axis's node count; get answers no
// array for an absent axis.
bool Table4dIndexArraysHook(KeyCall& call) {
    if (call.phase == KeyPhase::Create) return TakeKeyDefault(call);
    Table4dData* data = Table4dRecordOf(call);
    for (int32_t i = 0; i < call.values; ++i) {
        if (call.phase == KeyPhase::Get) {
            call.list->TakeInt(); // the count word of the pair
            AnswerValue(call.list, i < data->stimulusDimension ? data->indexArrays[i] : nullptr);
            continue;
        }
        const CountedArray array = TakeCountedArray(call.list);
        if (i < data->stimulusDimension && array.count == data->stimuliNumbers[i])
            CopyIndexArray(array, data->indexArrays[i], data->stimuliNumbers[i]);
    }
    return true;
}

// Data arrays 1..k (and 5): float data for a packed table are filled as floats and packed
// afterwards; set takes an array only at the node count and in float mode.
bool Table4dDataArraysHook(KeyCall& call) {
    if (call.phase == KeyPhase::Create) {
        static_cast<Table4dCreation*>(call.record)->anyFloatData = true;
        return TakeKeyDefault(call);
    }
    if (call.phase == KeyPhase::Get) return TakeKeyDefault(call);
    Table4dData* data = Table4dRecordOf(call);
    for (int32_t i = 0; i < call.values; ++i) {
        const CountedArray array = TakeCountedArray(call.list);
        if (!IsPacked(call.object) && i < data->responseDimension &&
            array.count == data->arrayLength)
            CopyFloatsFrom(array, data->dataArrays[i], data->arrayLength);
    }
    return true;
}

bool Table4dRangeHook(KeyCall& call) {
    if (call.phase != KeyPhase::Set) return TakeKeyDefault(call);
    Table4dData* data = Table4dRecordOf(call);
    CopyFloatsFrom(TakeCountedArray(call.list),
                   call.k == 1 ? data->responseMinima : data->responseMaxima,
                   data->responseDimension);
    return true;
}

// One plane (the first output) or all planes at once.
bool Table4dCompressedHook(KeyCall& call) {
    if (call.phase != KeyPhase::Set) return TakeKeyDefault(call);
    Table4dData* data = Table4dRecordOf(call);
    const CountedArray bytes = TakeCountedArray(call.list);
    const int64_t all = int64_t{data->arrayLength} * data->responseDimension;
    if (data->packedData != nullptr && bytes.elements != nullptr &&
        (bytes.count == data->arrayLength || bytes.count == all))
        std::memcpy(data->packedData, bytes.elements, static_cast<size_t>(bytes.count));
    return true;
}

bool Table4dNodeFunctionHook(KeyCall& call) {
    auto function = reinterpret_cast<Table4dNodeFunction>(call.list->TakePointer());
    if (call.phase == KeyPhase::Create) {
        auto* creation = static_cast<Table4dCreation*>(call.record);
        creation->function = function;
        creation->anyFloatData = function != nullptr;
    } else if (function != nullptr && !IsPacked(call.object)) {
        RunNodeFunction(Table4dRecordOf(call), function);
    }
    return true;
}

// At1 .. At4: k axis positions (negative ones count back from the axis's end), and the node.
bool Table4dAtHook(KeyCall& call) {
    const Table4dData& data = *Table4dRecordOf(call);
    KeyCursor* cursor = call.cursor;
    for (int32_t i = 0; i < call.values; ++i) {
        int32_t position = call.list->TakeInt();
        if (position < 0) position += data.stimuliNumbers[i];
        cursor->positions[i] = position;
    }
    for (int32_t i = call.values; i < kTable4dMaxAxes; ++i)
        cursor->positions[i] = 0;
    cursor->index =
        call.values == 1 ? cursor->positions[0] : Table4dNodeIndex(data, cursor->positions);
    return true;
}

// Data1 .. Data5: the outputs of the node at the cursor, which then advances. Float node
// values only: a packed table stores none and has none to answer.
bool Table4dNodeHook(KeyCall& call) {
    Table4dData* data = Table4dRecordOf(call);
    const bool inside = NodeInside(call);
    const auto node = static_cast<size_t>(call.cursor->index);
    if (call.phase == KeyPhase::Get) {
        if (!inside || call.values > data->responseDimension) return false;
        for (int32_t i = 0; i < call.values; ++i)
            AnswerValue(call.list, data->dataArrays[i][node]);
    } else {
        for (int32_t i = 0; i < call.values; ++i) {
            const auto value = static_cast<float>(call.list->TakeDouble());
            if (inside && i < data->responseDimension) data->dataArrays[i][node] = value;
        }
    }
    ++call.cursor->index;
    return true;
}

// Index1 .. Index4: the index values at each axis's cursor position, which then advance.
bool Table4dIndexHook(KeyCall& call) {
    Table4dData* data = Table4dRecordOf(call);
    int32_t* positions = call.cursor->positions;
    if (call.phase == KeyPhase::Get) {
        for (int32_t i = 0; i < call.values; ++i)
            if (!PositionInside(*data, i, positions[i])) return false;
        for (int32_t i = 0; i < call.values; ++i)
            AnswerValue(call.list, data->indexArrays[i][positions[i]++]);
        return true;
    }
    for (int32_t i = 0; i < call.values; ++i) {
        const int32_t value = call.list->TakeInt();
        if (PositionInside(*data, i, positions[i])) data->indexArrays[i][positions[i]] = value;
        ++positions[i];
    }
    return true;
}

// The grid (dimension, node counts) is fixed once made: those keys are skipped on set. The
// node arrays follow one another at the node count, so ArrayLength is not taken on set either.

// clang-format off
constexpr KeyRow kTable4dRows[] = {
    {.key = kTable4dStimulusDimensionKey, .value = KeyValue::Int, .places = kOnCreateGet,
     .made = offsetof(Table4dCreation, shape.stimulusDimension),
     .held = offsetof(Table4dData, stimulusDimension)},
    {.key = kTable4dResponseDimensionKey, .value = KeyValue::Int, .places = kOnCreateSetGet,
     .made = offsetof(Table4dCreation, shape.responseDimension),
     .held = offsetof(Table4dData, responseDimension), .hook = Table4dOutputsHook},
    {.key = kTable4dStimuliNumbersKey, .value = KeyValue::Int, .places = kOnCreateGet,
     .made = offsetof(Table4dCreation, shape.stimuliNumbers),
     .held = offsetof(Table4dData, stimuliNumbers)},
    {.key = kTable4dStimuliNumber1Key, .value = KeyValue::Int, .places = kOnCreateGet, .keys = 4,
     .step = kFamilyEach, .made = offsetof(Table4dCreation, shape.stimuliNumbers),
     .held = offsetof(Table4dData, stimuliNumbers)},
    {.key = kTable4dArrayLengthKey, .value = KeyValue::Int, .places = kOnCreateGet,
     .made = offsetof(Table4dCreation, shape.arrayLength),
     .held = offsetof(Table4dData, arrayLength)},
    {.key = kTable4dIndexArrays1Key, .value = KeyValue::Counted, .places = kOnCreateSetGet,
     .keys = 4, .made = offsetof(Table4dCreation, index), .hook = Table4dIndexArraysHook},
    {.key = kTable4dDataArrays1Key, .value = KeyValue::Counted, .places = kOnCreateSetGet,
     .keys = 4, .made = offsetof(Table4dCreation, data),
     .held = offsetof(Table4dData, dataArrays), .hook = Table4dDataArraysHook},
    {.key = kTable4dDataArrays5Key, .value = KeyValue::Counted, .places = kOnCreateSetGet,
     .made = offsetof(Table4dCreation, data), .held = offsetof(Table4dData, dataArrays),
     .hook = Table4dDataArraysHook},
    // ResponseMinima, ResponseMaxima.
    {.key = kTable4dResponseMinimaKey, .value = KeyValue::Counted, .places = kOnCreateSetGet,
     .keys = 2, .step = kFamilyEach, .made = offsetof(Table4dCreation, ranges),
     .held = offsetof(Table4dData, responseMinima), .hook = Table4dRangeHook},
    {.key = kTable4dDataCompressedKey, .value = KeyValue::Counted, .places = kOnCreateSetGet,
     .made = offsetof(Table4dCreation, compressed), .held = offsetof(Table4dData, packedData),
     .hook = Table4dCompressedHook},
    {.key = kTable4dNodeFunctionKey, .value = KeyValue::Pointer, .places = kOnCreate | kOnSet,
     .hook = Table4dNodeFunctionHook},
    {.key = kByteEntriesKey, .value = KeyValue::Int, .places = kOnCreate | kOnSet,
     .made = offsetof(Table4dCreation, flags), .hook = Table4dByteEntriesHook},
    {.key = kAt1Key, .value = KeyValue::Int, .places = kOnSetGet, .keys = 4,
     .hook = Table4dAtHook},
    {.key = kTable4dData1Key, .value = KeyValue::Float, .places = kOnSetGet, .keys = 4,
     .hook = Table4dNodeHook},
    {.key = kTable4dData5Key, .value = KeyValue::Float, .places = kOnSetGet,
     .hook = Table4dNodeHook},
    {.key = kTable4dIndex1Key, .value = KeyValue::Int, .places = kOnSetGet, .keys = 4,
     .hook = Table4dIndexHook},
};
// clang-format on

// A key of no use here is passed over with its values, so that they are not taken for keys.
constexpr KeyTable kTable4dKeys{.rows = kTable4dRows,
                                .group = &kColorInfoKeyGroup,
                                .groupMade = offsetof(Table4dCreation, info),
                                .groupHeld = offsetof(Table4dData, info)};

int32_t Table4dCreateSlot(kroobject* table, AttributeList* list) {
    LibraryContext* context = table->context;
    Table4dCreation creation;
    creation.flags = table->flags;
    CreateWithKeys(kTable4dKeys, table, &creation, list);
    // Packed bytes make a packed table: the mode is settled before the block is sized.
    if (creation.compressed.elements != nullptr && creation.flags == kTable4dFloat)
        creation.flags = kTable4dBytes;
    const int32_t mode = creation.flags;
    if (!Table4dModeIsValid(mode)) RaiseError(kKroErrorBadArgument, context);
    // Float data for a packed table are filled as floats and packed afterwards.
    table->flags = creation.anyFloatData ? kTable4dFloat : mode;
    Table4dShape shape = creation.shape;
    CompleteTable4dShape(&shape, mode);
    if (!Table4dShapeIsValid(shape, mode)) RaiseError(kKroErrorBadArgument, context);
    if (table->flags != mode) {
        shape.arrayLength = -1;
        CompleteTable4dShape(&shape, table->flags);
    }
    AllocateTable4dBlock(table, shape, context);
    Table4dData* data = Table4dDataOf(table);
    data->info = creation.info;
    for (int k = 0; k < shape.stimulusDimension; ++k)
        if (creation.index[k].elements != nullptr &&
            !CopyIndexArray(creation.index[k], data->indexArrays[k], shape.stimuliNumbers[k]))
            RaiseError(kKroErrorBadArgument, context);
    CopyFloatsFrom(creation.ranges[0], data->responseMinima, shape.responseDimension);
    CopyFloatsFrom(creation.ranges[1], data->responseMaxima, shape.responseDimension);
    if (!IsPacked(table)) {
        for (int o = 0; o < shape.responseDimension; ++o)
            CopyFloatsFrom(creation.data[o], data->dataArrays[o], data->arrayLength);
        if (creation.function != nullptr) RunNodeFunction(data, creation.function);
    }
    ConvertTable4dStorage(table, mode, context);
    data = Table4dDataOf(table);
    if (data->packedData != nullptr) {
        const int64_t bytes = int64_t{data->arrayLength} * data->responseDimension;
        const int32_t n = creation.compressed.Usable(static_cast<int32_t>(bytes));
        if (n > 0) std::memcpy(data->packedData, creation.compressed.elements, n);
    }
    return 0;
}

void Table4dPrepareSlot(kroobject* table) {
    PrepareTable4dData(Table4dDataOf(table), table->flags);
}

} // namespace

void InitTable4dClass(kroobject* table) {
    table->create = Table4dCreateSlot;
    table->prepare = Table4dPrepareSlot;
    table->set = SetWithKeysSlot<kTable4dKeys>;
    table->get = GetWithKeysSlot<kTable4dKeys>;
    table->read = ReadTable4dFile;
    table->write = WriteTable4dFile;
    table->evaluateColor = EvaluateTable4dColor;
    table->evaluateBuffers = ApplyTable4dToArrays;
}

} // namespace kro
