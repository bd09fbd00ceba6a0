// Table4d in object files: the records of its write slot, in binary and text form, and its
// reads: dimensions and node counts first, then the arrays into the block they size.
#include <vector>

#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/core/runtime/errors/refusal.h"
#include "kro311/core/storage/declared_values.h"
#include "kro311/core/storage/object_file_binary.h"
#include "kro311/objects/data_file.h"
#include "kro311/objects/table4d/table4d.h"
#include "kro311/objects/table4d/table4d_keys.h"

namespace kro {

namespace {

// The DataArrays key for r outputs.
uint32_t DataArraysKey(int32_t outputs) {
    // Five outputs have a key of their own, and smaller counts derive theirs from the key for one
    // array.
    return outputs == kTable4dMaxOutputs ? kTable4dDataArrays5Key
                                         : ArraysKey(kTable4dDataArrays1Key, outputs);
}

// Describes a locked table as a list of records for writing. The records refer to the table's
// block and to the arrays in this struct, so both must stay in place until writing is done.
struct Table4dRecords {
    ConstArray index[kTable4dMaxAxes];
    ConstArray ranges[2];
    ConstArray packed;
    ConstArray nodes[kTable4dMaxOutputs];
    std::vector<RecordValue> records;

    // Dimensions and counts go ahead of the arrays because a reader has to size the block before
    // it can place array values.
    explicit Table4dRecords(kroobject* table) {
        Table4dData* data = Table4dDataOf(table);
        const int32_t s = data->stimulusDimension;
        const int32_t r = data->responseDimension;
        records = {RecordValue::Info(&data->info),
                   RecordValue::Plain(kTable4dStimulusDimensionKey, &data->stimulusDimension),
                   RecordValue::Plain(kTable4dResponseDimensionKey, &data->responseDimension),
                   RecordValue::Plain(kTable4dStimuliNumbersKey, data->stimuliNumbers),
                   RecordValue::Plain(kTable4dArrayLengthKey, &data->arrayLength)};
        // All four axes are described here, but the record spans just the first StimulusDimension
        // of them, so the single index of an absent axis is not written.
        for (int k = 0; k < kTable4dMaxAxes; ++k)
            index[k] = {data->stimuliNumbers[k], data->indexArrays[k]};
        records.push_back(
            RecordValue::Arrays(ArraysKey(kTable4dIndexArrays1Key, s), std::span(index, s)));
        ranges[0] = {r, data->responseMinima};
        ranges[1] = {r, data->responseMaxima};
        records.push_back(RecordValue::Arrays(kTable4dResponseMinimaKey, std::span(&ranges[0], 1)));
        records.push_back(RecordValue::Arrays(kTable4dResponseMaximaKey, std::span(&ranges[1], 1)));
        // With no node storage the list ends after the ranges.
        if (data->arrayLength == 0) return;
        // Packed data is one array over all outputs, counted in bytes: a length of 12 with 2
        // outputs gives 24.
        packed = {data->arrayLength * r, data->packedData};
        for (int o = 0; o < kTable4dMaxOutputs; ++o)
            nodes[o] = {data->arrayLength, data->dataArrays[o]};
        // A float table instead writes a family of ResponseDimension arrays, each ArrayLength
        // long.
        if (data->packedData != nullptr)
            records.push_back(
                RecordValue::Arrays(kTable4dDataCompressedKey, std::span(&packed, 1)));
        else
            records.push_back(RecordValue::Arrays(DataArraysKey(r), std::span(nodes, r)));
    }
};

// Holds the state of one read. The dimension rooms are filled first, then Allocate builds the
// block and the rooms for its arrays, the arrays are read into them, and Check runs last. The
// dimension rooms point into this object's own shape, so it must not be copied or moved during the
// read.
struct Table4dReading {
    Table4dShape shape;
    ColorInfo info{};
    // Node counts can arrive as one record of four values or as four single records. Both land in
    // the same stimuliNumbers fields.
    RecordRoom dimensions[8] = {
        RecordRoom::Plain(kTable4dStimulusDimensionKey, &shape.stimulusDimension, 1),
        RecordRoom::Plain(kTable4dResponseDimensionKey, &shape.responseDimension, 1),
        RecordRoom::Plain(kTable4dStimuliNumbersKey, shape.stimuliNumbers, 4),
        RecordRoom::Plain(kTable4dStimuliNumber1Key, &shape.stimuliNumbers[0], 1),
        RecordRoom::Plain(kTable4dStimuliNumber1Key + 0x1000, &shape.stimuliNumbers[1], 1),
        RecordRoom::Plain(kTable4dStimuliNumber1Key + 0x2000, &shape.stimuliNumbers[2], 1),
        RecordRoom::Plain(kTable4dStimuliNumber1Key + 0x3000, &shape.stimuliNumbers[3], 1),
        RecordRoom::Plain(kTable4dArrayLengthKey, &shape.arrayLength, 1)};
    ExpectedArrays expected;

    void Allocate(kroobject* table, const ObjectIo* io) {
        LibraryContext* context = table->context;
        // Counts of absent axes are not taken from the file: they are one node by definition.
        CompleteTable4dShape(&shape, table->flags);
        // The shape is judged before its counts are used for sums, memory or pointers.
        if (!Table4dShapeIsValid(shape, table->flags))
            RaiseError(kKroErrorBadArgument, context, Refusal::kTableShapeRefused);
        // Runs before the allocation so that counts declared in a short file are held against what
        // the file carries before a large block is requested.
        RequireShapeInFile(table, io);
        AllocateTable4dBlock(table, shape, context);
        Table4dData* data = Table4dDataOf(table);
        // The new block replaces whatever the table held, so the info read earlier is stored only
        // now.
        data->info = info;
        const int32_t r = shape.responseDimension;
        // Index arrays differ in length: each axis is a family of its own under one key, so
        // the key is read into the rooms of all axes at once by IndexRooms.
        expected.Add(kTable4dResponseMinimaKey, r, data->responseMinima);
        expected.Add(kTable4dResponseMaximaKey, r, data->responseMaxima);
        // The block's own pointer decides the form, so the expected record follows the storage
        // mode in the table's flags.
        if (data->packedData != nullptr) {
            expected.Add(kTable4dDataCompressedKey, data->arrayLength * r, data->packedData);
        } else {
            // An array of float pointers does not convert to an array of void pointers, so the
            // addresses are copied one by one.
            void* nodes[kTable4dMaxOutputs];
            for (int o = 0; o < kTable4dMaxOutputs; ++o)
                nodes[o] = data->dataArrays[o];
            expected.AddFamily(DataArraysKey(r), r, data->arrayLength, nodes);
        }
        // Rooms are made for the present axes alone; an absent axis keeps the index 0 that
        // AllocateTable4dBlock gave it.
        for (int k = 0; k < shape.stimulusDimension; ++k)
            indexRooms[k] = {shape.stimuliNumbers[k], shape.stimuliNumbers[k],
                             data->indexArrays[k]};
        indexRoom = RecordRoom::Arrays(ArraysKey(kTable4dIndexArrays1Key, shape.stimulusDimension),
                                       std::span(indexRooms, shape.stimulusDimension));
    }

    // The index arrays, the ranges and the nodes a valid file carries for the shape.
    void RequireShapeInFile(kroobject* table, const ObjectIo* io) const {
        // The totals are 64-bit, since their sums and products could pass the range of an int32. A
        // 3 x 2 float table with 2 outputs needs 5 index values, 4 range values and 12 node
        // values.
        int64_t indices = 0;
        for (int k = 0; k < shape.stimulusDimension; ++k)
            indices += shape.stimuliNumbers[k];
        const int64_t r = shape.responseDimension;
        // The key goes with the unit of ArrayLength, which is bytes for packed data and floats
        // otherwise.
        const uint32_t nodes = Table4dKindOf(table->flags) != kTable4dFloat
                                   ? kTable4dDataCompressedKey
                                   : kTable4dDataArrays1Key;
        RequireValuesInFile(io,
                            {{indices, kTable4dIndexArrays1Key},
                             {2 * r, kTable4dResponseMinimaKey},
                             {r * shape.arrayLength, nodes}},
                            table->context);
    }

    // The index arrays must have a value per node and increase.
    void Check(kroobject* table) {
        // A file without index arrays is accepted and keeps the default values 0, 1, 2 and so on.
        // If they are present, each axis needs exactly its node count.
        if (indexRoom.found)
            for (int k = 0; k < shape.stimulusDimension; ++k)
                if (indexRooms[k].count != shape.stimuliNumbers[k])
                    RaiseError(kKroErrorBadArgument, table->context);
        // Cell lookup during interpolation depends on rising index values, so a repeated or
        // falling value refuses the table.
        if (!Table4dIndexArraysIncrease(*Table4dDataOf(table)))
            RaiseError(kKroErrorBadArgument, table->context, Refusal::kTableIndexNotRising);
    }

    // indexRoom spans these entries, so the counts that Check compares are seen through the same
    // storage.
    ArrayRoom indexRooms[kTable4dMaxAxes] = {};
    RecordRoom indexRoom;
    // Stays empty until the text reader asks for the array rooms.
    std::vector<RecordRoom> textRooms;
};

} // namespace

// The records are the same for both forms; for any other form nothing is written.
void WriteTable4dFile(kroobject* table, ObjectIo* io) {
    const Table4dRecords records(table);
    if (IsBinaryForm(io))
        WriteObjectRecords(io, records.records, table->context);
    else if (IsTextForm(io))
        WriteRecordsText(io, kTable4dTypeId, records.records, table->context);
}

// Text is read in one pass, with the block allocated partway through by a callback. Binary is read
// in two passes over the same object, first for the dimensions and then for the arrays.
void ReadTable4dFile(kroobject* table, ObjectIo* io) {
    Table4dReading reading;
    if (IsTextForm(io)) {
        ReadRecordsText(
            io, kTable4dTypeId, &reading.info, reading.dimensions,
            [&] { reading.Allocate(table, io); },
            [&] {
                // Valid only after Allocate has filled the expected arrays. The text reader takes
                // one contiguous span, so the rooms are copied into one list, with the index room
                // last where its found flag can be fetched afterwards.
                const std::span<RecordRoom> arrays = reading.expected.Rooms();
                reading.textRooms.assign(arrays.begin(), arrays.end());
                reading.textRooms.push_back(reading.indexRoom);
                return std::span<RecordRoom>(reading.textRooms);
            },
            table->context);
        // An object that ends before its first array line never asked for the rooms.
        if (!reading.textRooms.empty()) reading.indexRoom.found = reading.textRooms.back().found;
        reading.Check(table);
        return;
    }
    // Any other form leaves the table unchanged.
    if (!IsBinaryForm(io)) return;
    BinaryObjectReader reader(io, table->context);
    // Remembered because the arrays are read by going through the object a second time.
    const int64_t start = reader.Tell();
    // The list is a copy so that the info room can be added. Its rooms still point at the shape,
    // so values arrive there directly, but the found flags are set in the copy and have to be
    // carried back.
    std::vector<RecordRoom> header(std::begin(reading.dimensions), std::end(reading.dimensions));
    header.push_back(RecordRoom::Info(&reading.info));
    reader.ReadObject(header);
    for (size_t i = 0; i < std::size(reading.dimensions); ++i)
        reading.dimensions[i].found = header[i].found;
    reading.Allocate(table, io);
    // Returns to the start of the object now that the block exists and the array rooms have
    // addresses.
    reader.Seek(start);
    reading.expected.Read(reader, std::span(&reading.indexRoom, 1));
    reading.Check(table);
}

} // namespace kro
