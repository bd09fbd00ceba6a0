// Table4d in binary object files: the records of its write slot and its two-pass read.
#include <vector>

#include "kro311/core/error_frame.h"
#include "kro311/core/object_file_binary.h"
#include "kro311/objects/data_file.h"
#include "kro311/objects/table4d.h"
#include "kro311/objects/table4d_keys.h"

namespace kro {

namespace {

// The DataArrays key for r outputs.
uint32_t DataArraysKey(int32_t outputs) {
    // The writer and the reader both take their key from here, so a table goes out and comes back
    // under the same one. The largest output count has a key outside the ArraysKey series.
    return outputs == kTable4dMaxOutputs ? kTable4dDataArrays5Key
                                         : ArraysKey(kTable4dDataArrays1Key, outputs);
}

} // namespace

// Gathers pointers into the table's block and small local descriptors, then writes them all in one
// call at the end. The descriptors are locals of the whole function, so they still exist when that
// call runs.
void WriteTable4dBinary(kroobject* table, ObjectIo* io) {
    Table4dData* data = Table4dDataOf(table);
    const int32_t s = data->stimulusDimension;
    const int32_t r = data->responseDimension;
    std::vector<RecordValue> records = {
        RecordValue::Info(&data->info),
        RecordValue::Plain(kTable4dStimulusDimensionKey, &data->stimulusDimension),
        RecordValue::Plain(kTable4dResponseDimensionKey, &data->responseDimension),
        RecordValue::Plain(kTable4dStimuliNumbersKey, data->stimuliNumbers),
        RecordValue::Plain(kTable4dArrayLengthKey, &data->arrayLength)};
    ConstArray index[kTable4dMaxAxes];
    for (int k = 0; k < kTable4dMaxAxes; ++k)
        index[k] = {data->stimuliNumbers[k], data->indexArrays[k]};
    // index also has entries for axes the table lacks, so just the first s are passed on.
    records.push_back(
        RecordValue::Arrays(ArraysKey(kTable4dIndexArrays1Key, s), std::span(index, s)));
    const ConstArray ranges[2] = {{r, data->responseMinima}, {r, data->responseMaxima}};
    records.push_back(RecordValue::Arrays(kTable4dResponseMinimaKey, std::span(&ranges[0], 1)));
    records.push_back(RecordValue::Arrays(kTable4dResponseMaximaKey, std::span(&ranges[1], 1)));
    const ConstArray packed = {data->arrayLength * r, data->packedData};
    ConstArray nodes[kTable4dMaxOutputs];
    for (int o = 0; o < kTable4dMaxOutputs; ++o)
        nodes[o] = {data->arrayLength, data->dataArrays[o]};
    // A table of length 0 gets no node record. Otherwise packed data goes out as one run and float
    // data as r arrays: with arrayLength 100 and r 3, that is one array of 300 or three of 100.
    if (data->arrayLength > 0) {
        if (data->packedData != nullptr)
            records.push_back(
                RecordValue::Arrays(kTable4dDataCompressedKey, std::span(&packed, 1)));
        else
            records.push_back(RecordValue::Arrays(DataArraysKey(r), std::span(nodes, r)));
    }
    WriteObjectRecords(io, records, table->context);
}

// The first pass reads the shape and color info, because the block cannot be sized without them.
// The second starts again at the same position and reads the arrays straight into the new block.
// The storage mode comes from table->flags, not from a record.
void ReadTable4dBinary(kroobject* table, ObjectIo* io) {
    LibraryContext* context = table->context;
    BinaryObjectReader reader(io, context);
    const int64_t start = reader.Tell();
    Table4dShape shape;
    ColorInfo info{};
    // Node counts can arrive as one record of four or as one record per axis, with keys 0x1000
    // apart; both forms fill shape.stimuliNumbers.
    RecordRoom dimensions[] = {
        RecordRoom::Info(&info),
        RecordRoom::Plain(kTable4dStimulusDimensionKey, &shape.stimulusDimension, 1),
        RecordRoom::Plain(kTable4dResponseDimensionKey, &shape.responseDimension, 1),
        RecordRoom::Plain(kTable4dStimuliNumbersKey, shape.stimuliNumbers, 4),
        RecordRoom::Plain(kTable4dStimuliNumber1Key, &shape.stimuliNumbers[0], 1),
        RecordRoom::Plain(kTable4dStimuliNumber1Key + 0x1000, &shape.stimuliNumbers[1], 1),
        RecordRoom::Plain(kTable4dStimuliNumber1Key + 0x2000, &shape.stimuliNumbers[2], 1),
        RecordRoom::Plain(kTable4dStimuliNumber1Key + 0x3000, &shape.stimuliNumbers[3], 1),
        RecordRoom::Plain(kTable4dArrayLengthKey, &shape.arrayLength, 1)};
    reader.ReadObject(dimensions);
    // Counts of absent axes are not checked against the file: they are one node by definition.
    CompleteTable4dShape(&shape, table->flags);
    // Has to come before the allocation, which takes its sizes from this shape.
    if (!Table4dShapeIsValid(shape, table->flags)) RaiseError(kKroErrorBadArgument, context);
    AllocateTable4dBlock(table, shape, context);
    Table4dData* data = Table4dDataOf(table);
    data->info = info;
    const int32_t s = shape.stimulusDimension;
    const int32_t r = shape.responseDimension;
    ExpectedArrays expected;
    // One family of arrays per key: the index arrays have a count per axis, so each axis is
    // checked after reading instead.
    ArrayRoom indexRooms[kTable4dMaxAxes];
    // The count starts at -1, which is no node count, so an axis the read leaves untouched fails
    // the comparison after it.
    for (int k = 0; k < s; ++k)
        indexRooms[k] = {shape.stimuliNumbers[k], -1, data->indexArrays[k]};
    RecordRoom indexRoom =
        RecordRoom::Arrays(ArraysKey(kTable4dIndexArrays1Key, s), std::span(indexRooms, s));
    expected.Add(kTable4dResponseMinimaKey, r, data->responseMinima);
    expected.Add(kTable4dResponseMaximaKey, r, data->responseMaxima);
    if (data->packedData != nullptr) {
        expected.Add(kTable4dDataCompressedKey, data->arrayLength * r, data->packedData);
    } else {
        void* nodes[kTable4dMaxOutputs];
        for (int o = 0; o < kTable4dMaxOutputs; ++o)
            nodes[o] = data->dataArrays[o];
        expected.AddFamily(DataArraysKey(r), r, data->arrayLength, nodes);
    }
    reader.Seek(start);
    expected.Read(reader, std::span(&indexRoom, 1));
    // Without an index record there are no counts to compare, but the order check below still runs
    // on what the block holds.
    if (indexRoom.found)
        for (int k = 0; k < s; ++k)
            if (indexRooms[k].count != shape.stimuliNumbers[k])
                RaiseError(kKroErrorBadArgument, context);
    if (!Table4dIndexArraysIncrease(*data)) RaiseError(kKroErrorBadArgument, context);
}

} // namespace kro
