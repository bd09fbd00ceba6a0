// The Table4d class: create, prepare, copy, set and get slots.
#include <cstring>

#include "kro311/core/runtime/error_frame.h"
#include "kro311/core/storage/color_info_keys.h"
#include "kro311/objects/data_file.h"
#include "kro311/objects/list_values.h"
#include "kro311/objects/table4d.h"
#include "kro311/objects/table4d_keys.h"
#include "kro311/objects/table_class.h"

namespace kro {

namespace {

// Creates Table4d objects and serves their set and get calls from tagged attribute lists. Creation
// first gathers the whole list into a Table4dCreation, then checks the shape, allocates the block,
// fills it and packs it if the mode asks for that. Set and get walk their list key by key and
// share a NodeCursor between the keys of one call, so a position key steers the node and index
// keys after it. A change of storage mode replaces the data block, which is why pointers into it
// are fetched anew. Each key must take exactly its own values from the list, even when they are
// not used.
bool IsPacked(const kroobject* table) {
    return Table4dKindOf(table->flags) != kTable4dFloat;
}

// Copies an index array when it has a value for every node of the axis and increases.
bool CopyIndexArray(const CountedArray& array, int32_t* to, int32_t nodes) {
    // A longer array is accepted and its surplus ignored. Both tests come before the copy, so a
    // refused array leaves the axis as it was.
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
    // The function gets node positions, not the values of the index arrays. With counts 3, 2, 1, 1
    // the positions (2, 1, 0, 0) are node 5, the last one. An unused axis has to count 1, since a
    // count of 0 on any axis would mean no call at all.
    for (int32_t i4 = 0; i4 < n[3]; ++i4)
        for (int32_t i3 = 0; i3 < n[2]; ++i3)
            for (int32_t i2 = 0; i2 < n[1]; ++i2)
                for (int32_t i1 = 0; i1 < n[0]; ++i1, ++node) {
                    float* out[4];
                    // The function writes through all four addresses whatever the output count, so
                    // with two outputs the third and fourth have to point at scratch rather than
                    // past the planes.
                    for (int o = 0; o < 4; ++o)
                        out[o] =
                            o < data->responseDimension ? data->dataArrays[o] + node : &scratch[o];
                    function(static_cast<float>(i1), static_cast<float>(i2), static_cast<float>(i3),
                             static_cast<float>(i4), out[0], out[1], out[2], out[3]);
                    if (data->responseDimension == 5) data->dataArrays[4][node] = 0.0f;
                }
}

// What a creation list asks for, held until the list has been read to its end. Keys come in any
// order and the block size depends on several of them, so arrays are kept as counts and pointers
// and copied once the block exists.
struct Table4dCreation {
    Table4dShape shape;
    int32_t flags = 0;
    ColorInfo info{};
    CountedArray index[kTable4dMaxAxes];
    CountedArray data[kTable4dMaxOutputs];
    CountedArray minima;
    CountedArray maxima;
    CountedArray compressed;
    Table4dNodeFunction function = nullptr;
    // Tells CreateTable4d to lay the table out as floats first, even when the final mode is
    // packed.
    bool anyFloatData = false;
};

void ReadCreationList(Table4dCreation* creation, AttributeList* list) {
    Table4dShape& shape = creation->shape;
    while (list->HasMore()) {
        const uint32_t key = list->TakeWord();
        if (key == kTable4dStimulusDimensionKey) {
            shape.stimulusDimension = list->TakeInt();
        } else if (key == kTable4dResponseDimensionKey) {
            shape.responseDimension = list->TakeInt();
        } else if (key == kTable4dStimuliNumbersKey) {
            for (int32_t& n : shape.stimuliNumbers)
                n = list->TakeInt();
        } else if (int32_t axis = StimuliNumberAxis(key); axis > 0) {
            // The axis is counted from 1: key 0x706081 is one step of 0x1000 above the first,
            // gives axis 2 and sets stimuliNumbers[1].
            shape.stimuliNumbers[axis - 1] = list->TakeInt();
        } else if (key == kTable4dArrayLengthKey) {
            shape.arrayLength = list->TakeInt();
        } else if (int32_t k = ArraysCount(key, kTable4dIndexArrays1Key); k > 0) {
            for (int32_t i = 0; i < k; ++i)
                creation->index[i] = TakeCountedArray(list);
        } else if (int32_t k = DataArraysCount(key); k > 0) {
            // All k arrays are taken here without regard to the output count, which may come later
            // in the list; CreateTable4d copies just those the shape has room for.
            for (int32_t i = 0; i < k; ++i)
                creation->data[i] = TakeCountedArray(list);
            creation->anyFloatData = true;
        } else if (key == kTable4dResponseMinimaKey) {
            creation->minima = TakeCountedArray(list);
        } else if (key == kTable4dResponseMaximaKey) {
            creation->maxima = TakeCountedArray(list);
        } else if (key == kTable4dDataCompressedKey) {
            creation->compressed = TakeCountedArray(list);
        } else if (key == kTable4dNodeFunctionKey) {
            creation->function = reinterpret_cast<Table4dNodeFunction>(list->TakePointer());
            creation->anyFloatData = creation->function != nullptr;
        } else if (key == kByteEntriesKey) {
            creation->flags = list->TakeInt();
        } else if (!SetColorInfoAttribute(&creation->info, key, list)) {
            // A key of no use here is passed over with its values, so that they are not taken
            // for keys.
            SkipKeyValue(key, list);
        }
    }
}

int32_t CreateTable4d(kroobject* table, AttributeList* list) {
    LibraryContext* context = table->context;
    Table4dCreation creation;
    // The flags the table already carries are the default mode, which an entry in the list
    // replaces.
    creation.flags = table->flags;
    ReadCreationList(&creation, list);
    // Packed bytes make a packed table: the mode is settled before the block is sized.
    if (creation.compressed.elements != nullptr && creation.flags == kTable4dFloat)
        creation.flags = kTable4dBytes;
    const int32_t mode = creation.flags;
    if (!Table4dModeIsValid(mode)) RaiseError(kKroErrorBadArgument, context);
    // Float data for a packed table are filled as floats and packed afterwards.
    table->flags = creation.anyFloatData ? kTable4dFloat : mode;
    Table4dShape shape = creation.shape;
    CompleteTable4dShape(&shape, mode);
    // The shape is judged in the final mode, before anything is allocated, even if the table is
    // first built as floats.
    if (!Table4dShapeIsValid(shape, mode)) RaiseError(kKroErrorBadArgument, context);
    if (table->flags != mode) {
        // The length just completed belongs to the packed mode. Setting it to -1 has it worked out
        // again for the float layout that is allocated first; ConvertTable4dStorage later turns it
        // back into the packed length.
        shape.arrayLength = -1;
        CompleteTable4dShape(&shape, table->flags);
    }
    AllocateTable4dBlock(table, shape, context);
    Table4dData* data = Table4dDataOf(table);
    data->info = creation.info;
    // An axis without an array keeps what the allocation put there, but an array that is given and
    // is too short or does not increase fails the creation. A set call passes over such an array
    // instead.
    for (int k = 0; k < shape.stimulusDimension; ++k)
        if (creation.index[k].elements != nullptr &&
            !CopyIndexArray(creation.index[k], data->indexArrays[k], shape.stimuliNumbers[k]))
            RaiseError(kKroErrorBadArgument, context);
    // The ranges have to be in place before the conversion below, which scales the node values by
    // them.
    CopyFloatsFrom(creation.minima, data->responseMinima, shape.responseDimension);
    CopyFloatsFrom(creation.maxima, data->responseMaxima, shape.responseDimension);
    if (!IsPacked(table)) {
        for (int o = 0; o < shape.responseDimension; ++o)
            CopyFloatsFrom(creation.data[o], data->dataArrays[o], data->arrayLength);
        // The function runs after the arrays have been copied, so where both are given its values
        // are the ones that stay.
        if (creation.function != nullptr) RunNodeFunction(data, creation.function);
    }
    // Does nothing when the table was laid out in its final mode from the start.
    ConvertTable4dStorage(table, mode, context);
    // The conversion may have replaced the block, so the earlier pointer must not be used past
    // this point.
    data = Table4dDataOf(table);
    if (data->packedData != nullptr) {
        const int64_t bytes = int64_t{data->arrayLength} * data->responseDimension;
        const int32_t n = creation.compressed.Usable(static_cast<int32_t>(bytes));
        // Ready-packed bytes are copied last and so overwrite whatever the conversion packed from
        // float data.
        if (n > 0) std::memcpy(data->packedData, creation.compressed.elements, n);
    }
    return 0;
}

void PrepareTable4d(kroobject* table) {
    // Works out the block's inner pointers from its header and mode, the same step that follows
    // whenever ConvertTable4dStorage or LowerTable4dOutputs lays the data out anew.
    PrepareTable4dData(Table4dDataOf(table), table->flags);
}

// Keeps the first `outputs` outputs: the maxima and node planes move down to their places for
// the smaller count; the declared size follows.
void LowerTable4dOutputs(kroobject* table, int32_t outputs) {
    Table4dData* data = Table4dDataOf(table);
    const int32_t old = data->responseDimension;
    // Outputs can only be dropped, not added, as the block has no room for more; zero, negative or
    // larger counts change nothing.
    if (outputs < 1 || outputs >= old) return;
    const size_t planeBytes = static_cast<size_t>(data->arrayLength) * (IsPacked(table) ? 1 : 4);
    // The maxima must move before the planes, whose new place can overlap the old maxima. Going
    // from 4 outputs to 2, the maxima go from float 4 to float 2 after the start of the minima,
    // and the planes then begin at float 4. Source and target may overlap, hence memmove.
    std::memmove(data->responseMinima + outputs, data->responseMaxima, sizeof(float) * outputs);
    auto* nodes = reinterpret_cast<uint8_t*>(data->responseMinima + 2 * outputs);
    std::memmove(nodes, data->dataArrays[0], planeBytes * outputs);
    data->responseDimension = outputs;
    // The pointers still describe the larger count until this call, so the new count has to be
    // stored first and the size taken last.
    PrepareTable4dData(data, table->flags);
    table->dataSize = static_cast<int32_t>(Table4dDataSize(table));
}

// The walk state of one set or get call: the current node and each axis's position.
struct NodeCursor {
    int64_t node = 0;
    int32_t positions[kTable4dMaxAxes] = {};
};

// At1 .. At4: k axis positions (negative ones count back from the axis's end), and the node.
void TakeAxisPositions(const Table4dData& data, int32_t k, NodeCursor* cursor,
                       AttributeList* list) {
    for (int32_t i = 0; i < k; ++i) {
        int32_t position = list->TakeInt();
        // On an axis of 5 nodes, -1 becomes 4. A value such as -7 stays negative and is caught
        // later by NodeInside or PositionInside.
        if (position < 0) position += data.stimuliNumbers[i];
        cursor->positions[i] = position;
    }
    for (int32_t i = k; i < kTable4dMaxAxes; ++i)
        cursor->positions[i] = 0;
    // A single position is taken as the node number itself and may run past the first axis: with
    // counts 3 and 2, position 4 is the node at (1, 1). A negative one still counts back from the
    // end of the first axis alone.
    cursor->node = k == 1 ? cursor->positions[0] : Table4dNodeIndex(data, cursor->positions);
}

bool NodeInside(const kroobject* table, const Table4dData& data, int64_t node) {
    // In a packed table the planes hold integer codes, so float access by node is refused there
    // whatever the node.
    return !IsPacked(table) && node >= 0 && node < data.arrayLength;
}

bool PositionInside(const Table4dData& data, int32_t axis, int32_t position) {
    return axis < data.stimulusDimension && position >= 0 && position < data.stimuliNumbers[axis];
}

void SetTable4d(kroobject* table, AttributeList* list) {
    LibraryContext* context = table->context;
    NodeCursor cursor;
    while (list->HasMore()) {
        // Fetched again for every key, because a storage key earlier in the list may have moved
        // the data to a new block.
        Table4dData* data = Table4dDataOf(table);
        const uint32_t key = list->TakeWord();
        if (key == kTable4dStimulusDimensionKey || key == kTable4dStimuliNumbersKey ||
            StimuliNumberAxis(key) > 0) {
            SkipKeyValue(key, list); // the grid is fixed once made
        } else if (key == kTable4dResponseDimensionKey) {
            LowerTable4dOutputs(table, list->TakeInt());
        } else if (key == kTable4dArrayLengthKey) {
            // The node arrays follow one another at the node count: a negative value asks for
            // it, any other differing value is not taken.
            list->TakeInt();
        } else if (key == kByteEntriesKey) {
            ConvertTable4dStorage(table, list->TakeInt(), context);
        } else if (int32_t k = ArraysCount(key, kTable4dIndexArrays1Key); k > 0) {
            for (int32_t i = 0; i < k; ++i) {
                const CountedArray array = TakeCountedArray(list);
                // The array is taken from the list before this test, so one for an axis the table
                // lacks still uses up its words. Unlike creation, a set call wants the count to
                // match exactly.
                if (i < data->stimulusDimension && array.count == data->stimuliNumbers[i])
                    CopyIndexArray(array, data->indexArrays[i], data->stimuliNumbers[i]);
            }
        } else if (int32_t k = DataArraysCount(key); k > 0) {
            for (int32_t i = 0; i < k; ++i) {
                const CountedArray array = TakeCountedArray(list);
                if (!IsPacked(table) && i < data->responseDimension &&
                    array.count == data->arrayLength)
                    CopyFloatsFrom(array, data->dataArrays[i], data->arrayLength);
            }
        } else if (key == kTable4dResponseMinimaKey || key == kTable4dResponseMaximaKey) {
            CopyFloatsFrom(TakeCountedArray(list),
                           key == kTable4dResponseMinimaKey ? data->responseMinima
                                                            : data->responseMaxima,
                           data->responseDimension);
        } else if (key == kTable4dDataCompressedKey) {
            // One plane (the first output) or all planes at once.
            const CountedArray bytes = TakeCountedArray(list);
            // For a plane length of 8 and 3 outputs, just 8 or 24 bytes are accepted; any other
            // count leaves the planes as they were.
            const int64_t all = int64_t{data->arrayLength} * data->responseDimension;
            if (data->packedData != nullptr && bytes.elements != nullptr &&
                (bytes.count == data->arrayLength || bytes.count == all))
                std::memcpy(data->packedData, bytes.elements, static_cast<size_t>(bytes.count));
        } else if (key == kTable4dNodeFunctionKey) {
            auto function = reinterpret_cast<Table4dNodeFunction>(list->TakePointer());
            if (function != nullptr && !IsPacked(table)) RunNodeFunction(data, function);
        } else if (int32_t k = ArraysCount(key, kAt1Key); k > 0) {
            TakeAxisPositions(*data, k, &cursor, list);
        } else if (int32_t k = DataCount(key); k > 0) {
            // Decided once, as all k values belong to the same node. Values outside the grid or
            // beyond the output count are still taken from the list but dropped.
            const bool inside = NodeInside(table, *data, cursor.node);
            for (int32_t i = 0; i < k; ++i) {
                const float value = static_cast<float>(list->TakeDouble());
                if (inside && i < data->responseDimension) data->dataArrays[i][cursor.node] = value;
            }
            // Moves on even when the node was outside, so a run of data keys keeps its step. Only
            // the node advances, not the axis positions the index keys use.
            ++cursor.node;
        } else if (int32_t k = ArraysCount(key, kTable4dIndex1Key); k > 0) {
            for (int32_t i = 0; i < k; ++i) {
                const int32_t value = list->TakeInt();
                if (PositionInside(*data, i, cursor.positions[i]))
                    data->indexArrays[i][cursor.positions[i]] = value;
                // Each axis named by the key steps on by itself, independently of the node, so a
                // run of index keys fills an array from the last position set.
                ++cursor.positions[i];
            }
        } else if (!SetColorInfoAttribute(&data->info, key, list)) {
            SkipKeyValue(key, list);
        }
    }
}

template <class T> void Answer(AttributeList* list, T value) {
    // A null address skips the answer but is still taken from the list, which keeps the following
    // keys in step.
    if (auto* out = static_cast<T*>(list->TakePointer())) *out = value;
}

// Counted-array pairs of a query list: the count word, then where the pointer goes.
template <class T> void AnswerArrayPointer(AttributeList* list, T* pointer) {
    list->TakeInt();
    Answer(list, pointer);
}

bool GetTable4dKey(kroobject* table, uint32_t key, NodeCursor* cursor, AttributeList* list) {
    Table4dData* data = Table4dDataOf(table);
    if (key == kTable4dStimulusDimensionKey) {
        Answer(list, data->stimulusDimension);
    } else if (key == kTable4dResponseDimensionKey) {
        Answer(list, data->responseDimension);
    } else if (key == kTable4dStimuliNumbersKey) {
        for (int32_t n : data->stimuliNumbers)
            Answer(list, n);
    } else if (int32_t axis = StimuliNumberAxis(key); axis > 0) {
        Answer(list, data->stimuliNumbers[axis - 1]);
    } else if (key == kTable4dArrayLengthKey) {
        Answer(list, data->arrayLength);
    } else if (int32_t k = ArraysCount(key, kTable4dIndexArrays1Key); k > 0) {
        // The addresses given out lie in the table's present block, so they no longer belong to
        // the table after a change of storage mode.
        for (int32_t i = 0; i < k; ++i)
            AnswerArrayPointer(list, i < data->stimulusDimension ? data->indexArrays[i] : nullptr);
    } else if (int32_t k = DataArraysCount(key); k > 0) {
        for (int32_t i = 0; i < k; ++i)
            AnswerArrayPointer(list, data->dataArrays[i]);
    } else if (key == kTable4dResponseMinimaKey) {
        AnswerArrayPointer(list, data->responseMinima);
    } else if (key == kTable4dResponseMaximaKey) {
        AnswerArrayPointer(list, data->responseMaxima);
    } else if (key == kTable4dDataCompressedKey) {
        AnswerArrayPointer(list, data->packedData);
    } else if (int32_t k = ArraysCount(key, kAt1Key); k > 0) {
        TakeAxisPositions(*data, k, cursor, list);
    } else if (int32_t k = DataCount(key); k > 0) {
        // Float node values only: a packed table has none to answer.
        if (!NodeInside(table, *data, cursor->node) || k > data->responseDimension) return false;
        // Unlike set, which drops surplus values, a query for more outputs than the table has was
        // refused above, before any address was taken or the cursor moved.
        for (int32_t i = 0; i < k; ++i)
            Answer(list, data->dataArrays[i][cursor->node]);
        ++cursor->node;
    } else if (int32_t k = ArraysCount(key, kTable4dIndex1Key); k > 0) {
        // All positions are checked before the first answer, so a refused key writes nothing and
        // leaves every position where it was.
        for (int32_t i = 0; i < k; ++i)
            if (!PositionInside(*data, i, cursor->positions[i])) return false;
        for (int32_t i = 0; i < k; ++i)
            Answer(list, data->indexArrays[i][cursor->positions[i]++]);
    } else {
        return GetColorInfoAttribute(&data->info, key, list);
    }
    return true;
}

uint32_t GetTable4d(kroobject* table, uint32_t* currentKey, AttributeList* list) {
    // Starts at node 0 in every call and lives across its keys: a position key followed by two
    // data keys reads that node and the next one.
    NodeCursor cursor;
    return AnswerKeys(currentKey, list,
                      [&](uint32_t key) { return GetTable4dKey(table, key, &cursor, list); });
}

} // namespace

// Only fills in the slots and allocates nothing; the data block that set and get work on comes
// later, for instance from CreateTable4d.
void InitTable4dClass(kroobject* table) {
    table->create = CreateTable4d;
    table->prepare = PrepareTable4d;
    table->set = SetTable4d;
    table->get = GetTable4d;
    table->read = ReadTable4dFile;
    table->write = WriteTable4dFile;
}

} // namespace kro
