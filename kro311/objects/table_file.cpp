// Table in binary object files: the records of its write slot and its two-pass read (the
// dimensions first, then the arrays into the block they size).
#include <vector>

#include "kro311/core/error_frame.h"
#include "kro311/core/object_file_binary.h"
#include "kro311/objects/data_file.h"
#include "kro311/objects/table.h"
#include "kro311/objects/table_keys.h"

namespace kro {

// Gathers one list of records from the locked data block and hands it over in a single call at the
// end. The three dimension records are written even when they are zero, because ReadTableBinary
// sizes its block from them before it can place any array.
void WriteTableBinary(kroobject* table, ObjectIo* io) {
    TableData* data = TableDataOf(table);
    const int32_t s = data->stimulusDimension;
    const int32_t r = data->responseDimension;
    const int32_t length = data->arraylength;
    std::vector<RecordValue> records = {
        RecordValue::Info(&data->info),
        RecordValue::Plain(kTableStimulusDimensionKey, &data->stimulusDimension),
        RecordValue::Plain(kTableResponseDimensionKey, &data->responseDimension),
        RecordValue::Plain(kTableArraylengthKey, &data->arraylength)};
    // The order is that of the keys: the loop below derives each key from the index in steps of
    // 0x1000, so swapping two rows would store a range under another range's key.
    const ConstArray ranges[4] = {{s, data->stimulusMinima},
                                  {s, data->stimulusMaxima},
                                  {r, data->responseMinima},
                                  {r, data->responseMaxima}};
    // Records of a side without channels would hold no values: they are left out.
    for (int i = 0; i < 4; ++i)
        if (ranges[i].count > 0)
            records.push_back(RecordValue::Arrays(kTableStimulusMinimaKey + 0x1000 * i,
                                                  std::span(&ranges[i], 1)));
    // One run of bytes covers both sides, stimulus tables first. Three stimulus and three response
    // channels of 256 entries give (3 + 3) * 256 = 1536.
    const ConstArray packed = {(s + r) * length, data->packedEntries};
    // The spans put into the records do not own their elements, so both arrays live at function
    // scope until WriteObjectRecords has run.
    ConstArray stimulus[kTableMaxChannels] = {};
    ConstArray response[kTableMaxChannels] = {};
    if (TableIsPacked(table->flags)) {
        if (packed.count > 0)
            records.push_back(RecordValue::Arrays(kTablePackedSamplesKey, std::span(&packed, 1)));
    } else if (length > 0) {
        for (int c = 0; c < kTableMaxChannels; ++c) {
            stimulus[c] = {length, data->stimulusArrays[c]};
            response[c] = {length, data->responseArrays[c]};
        }
        // The key depends on the channel count as well as on the side, so the reader has to form
        // it from the same count.
        if (s > 0)
            records.push_back(RecordValue::Arrays(ArraysKey(kTableStimulusArrays1Key, s),
                                                  std::span(stimulus, s)));
        if (r > 0)
            records.push_back(RecordValue::Arrays(ArraysKey(kTableResponseArrays1Key, r),
                                                  std::span(response, r)));
    }
    WriteObjectRecords(io, records, table->context);
}

// The first pass fills only locals, so an invalid shape raises before the handle's block is
// replaced. The second pass reads the arrays straight into the new block.
void ReadTableBinary(kroobject* table, ObjectIo* io) {
    LibraryContext* context = table->context;
    BinaryObjectReader reader(io, context);
    const int64_t start = reader.Tell();
    TableShape shape;
    ColorInfo info{};
    RecordRoom dimensions[] = {
        RecordRoom::Info(&info),
        RecordRoom::Plain(kTableStimulusDimensionKey, &shape.stimulusDimension, 1),
        RecordRoom::Plain(kTableResponseDimensionKey, &shape.responseDimension, 1),
        RecordRoom::Plain(kTableArraylengthKey, &shape.arraylength, 1)};
    reader.ReadObject(dimensions);
    // The storage mode is checked along with the shape because it decides both the block size and
    // which array records are expected below.
    if (table->flags < kTableFloat || table->flags > kTableBytesTruncated ||
        !TableShapeIsValid(shape, table->flags))
        RaiseError(kKroErrorBadArgument, context);
    AllocateTableBlock(table, shape, context);
    TableData* data = TableDataOf(table);
    // This has to follow AllocateTableBlock, which installs a new zero-filled block.
    data->info = info;
    const int32_t s = shape.stimulusDimension;
    const int32_t r = shape.responseDimension;
    const int32_t length = shape.arraylength;
    ExpectedArrays expected;
    expected.Add(kTableStimulusMinimaKey, s, data->stimulusMinima);
    expected.Add(kTableStimulusMaximaKey, s, data->stimulusMaxima);
    expected.Add(kTableResponseMinimaKey, r, data->responseMinima);
    expected.Add(kTableResponseMaximaKey, r, data->responseMaxima);
    if (TableIsPacked(table->flags)) {
        expected.Add(kTablePackedSamplesKey, (s + r) * length, data->packedEntries);
    } else {
        void* stimulus[kTableMaxChannels];
        void* response[kTableMaxChannels];
        for (int c = 0; c < kTableMaxChannels; ++c) {
            stimulus[c] = data->stimulusArrays[c];
            response[c] = data->responseArrays[c];
        }
        expected.AddFamily(ArraysKey(kTableStimulusArrays1Key, s), s, length, stimulus);
        expected.AddFamily(ArraysKey(kTableResponseArrays1Key, r), r, length, response);
    }
    // The array records lie among those the first pass walked, so the second pass starts again
    // from the object's first record.
    reader.Seek(start);
    expected.Read(reader);
}

} // namespace kro
