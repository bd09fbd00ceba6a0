// Table in object files: the records of its write slot, in binary and text form, and its
// reads: the dimensions first, then the arrays into the block they size.
#include <vector>

#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/core/runtime/errors/refusal.h"
#include "kro311/core/storage/declared_values.h"
#include "kro311/core/storage/object_file_binary.h"
#include "kro311/objects/data_file.h"
#include "kro311/objects/tables/table.h"
#include "kro311/objects/tables/table_keys.h"

namespace kro {

namespace {

// Writes a Table as a list of keyed records and reads it back, in binary or text form. For
// writing, TableRecords describes the block's values and both forms share that one list. For
// reading, TableReading first gathers the colour info and dimensions, then Allocate checks them,
// makes the block and registers where each array belongs. The arrays can only be read after that,
// so the binary reader passes over the object twice, while the text reader gets the two steps as
// callbacks.
struct TableRecords {
    // In key order: stimulus minima and maxima, then response minima and maxima. The keys lie
    // 0x1000 apart, so index 2 gives 0x5050f1 + 0x2000 = 0x5070f1, the response minima.
    ConstArray ranges[4];
    ConstArray packed;
    ConstArray stimulus[kTableMaxChannels];
    ConstArray response[kTableMaxChannels];
    // Spans over the array members above go into these records, so those members are filled before
    // the record that refers to them is added.
    std::vector<RecordValue> records;

    explicit TableRecords(kroobject* table) {
        TableData* data = TableDataOf(table);
        const int32_t s = data->stimulusDimension;
        const int32_t r = data->responseDimension;
        const int32_t length = data->arraylength;
        records = {RecordValue::Info(&data->info),
                   RecordValue::Plain(kTableStimulusDimensionKey, &data->stimulusDimension),
                   RecordValue::Plain(kTableResponseDimensionKey, &data->responseDimension),
                   RecordValue::Plain(kTableArraylengthKey, &data->arraylength)};
        ranges[0] = {s, data->stimulusMinima};
        ranges[1] = {s, data->stimulusMaxima};
        ranges[2] = {r, data->responseMinima};
        ranges[3] = {r, data->responseMaxima};
        // Records of a side without channels would hold no values: they are left out.
        for (int i = 0; i < 4; ++i)
            if (ranges[i].count > 0)
                records.push_back(RecordValue::Arrays(kTableStimulusMinimaKey + 0x1000 * i,
                                                      std::span(&ranges[i], 1)));
        // One run covers all channels, stimulus first: 3 + 3 channels of 256 entries make 1536
        // values.
        packed = {(s + r) * length, data->packedEntries};
        if (TableIsPacked(table->flags)) {
            if (packed.count > 0)
                records.push_back(
                    RecordValue::Arrays(kTablePackedSamplesKey, std::span(&packed, 1)));
            // The per-channel float addresses are null in a packed table, so no family records
            // follow.
            return;
        }
        // Without entries the file holds just the info, the dimensions and any ranges.
        if (length == 0) return;
        for (int c = 0; c < kTableMaxChannels; ++c) {
            stimulus[c] = {length, data->stimulusArrays[c]};
            response[c] = {length, data->responseArrays[c]};
        }
        // The key carries the number of arrays, so three stimulus channels are written under
        // 0x50b0f3. A count of 0 has no key in the family, hence the test.
        if (s > 0)
            records.push_back(RecordValue::Arrays(ArraysKey(kTableStimulusArrays1Key, s),
                                                  std::span(stimulus, s)));
        if (r > 0)
            records.push_back(RecordValue::Arrays(ArraysKey(kTableResponseArrays1Key, r),
                                                  std::span(response, r)));
    }
};

// What a read gathers before the block exists, and the arrays it expects afterwards.
struct TableReading {
    TableShape shape;
    ColorInfo info{};
    // These rooms point at the members of shape in this same object, so reading them fills the
    // shape directly.
    RecordRoom dimensions[3] = {
        RecordRoom::Plain(kTableStimulusDimensionKey, &shape.stimulusDimension, 1),
        RecordRoom::Plain(kTableResponseDimensionKey, &shape.responseDimension, 1),
        RecordRoom::Plain(kTableArraylengthKey, &shape.arraylength, 1)};
    // Stays empty until Allocate, because its addresses lie in the block.
    ExpectedArrays expected;

    // Needs the dimensions read and the table's flags set. The block is made only after the shape
    // and the file's value counts have been checked.
    void Allocate(kroobject* table, const ObjectIo* io) {
        LibraryContext* context = table->context;
        // The flags are tested first, as the size test in TableShapeIsValid depends on them.
        if (table->flags < kTableFloat || table->flags > kTableBytesTruncated ||
            !TableShapeIsValid(shape, table->flags))
            RaiseError(kKroErrorBadArgument, context, Refusal::kTableShapeRefused);
        const int64_t channels = int64_t{shape.stimulusDimension} + shape.responseDimension;
        const uint32_t entries =
            TableIsPacked(table->flags) ? kTablePackedSamplesKey : kTableStimulusArrays1Key;
        // The counts follow from the dimensions: 3 + 3 channels of 256 entries need 12 range
        // values and 1536 entries.
        RequireValuesInFile(
            io, {{2 * channels, kTableStimulusMinimaKey}, {channels * shape.arraylength, entries}},
            context);
        AllocateTableBlock(table, shape, context);
        TableData* data = TableDataOf(table);
        // The info was read before there was a block to hold it.
        data->info = info;
        const int32_t s = shape.stimulusDimension;
        const int32_t r = shape.responseDimension;
        const int32_t length = shape.arraylength;
        // This only registers targets; the values arrive when the caller reads the expected
        // arrays.
        expected.Add(kTableStimulusMinimaKey, s, data->stimulusMinima);
        expected.Add(kTableStimulusMaximaKey, s, data->stimulusMaxima);
        expected.Add(kTableResponseMinimaKey, r, data->responseMinima);
        expected.Add(kTableResponseMaximaKey, r, data->responseMaxima);
        if (TableIsPacked(table->flags)) {
            expected.Add(kTablePackedSamplesKey, (s + r) * length, data->packedEntries);
            return;
        }
        void* stimulus[kTableMaxChannels];
        void* response[kTableMaxChannels];
        for (int c = 0; c < kTableMaxChannels; ++c) {
            stimulus[c] = data->stimulusArrays[c];
            response[c] = data->responseArrays[c];
        }
        expected.AddFamily(ArraysKey(kTableStimulusArrays1Key, s), s, length, stimulus);
        expected.AddFamily(ArraysKey(kTableResponseArrays1Key, r), r, length, response);
    }
};

} // namespace

// A form that is neither binary nor text writes nothing.
void WriteTableFile(kroobject* table, ObjectIo* io) {
    const TableRecords records(table);
    if (IsBinaryForm(io))
        WriteObjectRecords(io, records.records, table->context);
    else if (IsTextForm(io))
        WriteRecordsText(io, kTableTypeId, records.records, table->context);
}

void ReadTableFile(kroobject* table, ObjectIo* io) {
    TableReading reading;
    if (IsTextForm(io)) {
        ReadRecordsText(
            io, kTableTypeId, &reading.info, reading.dimensions,
            [&] { reading.Allocate(table, io); }, [&] { return reading.expected.Rooms(); },
            table->context);
        return;
    }
    if (!IsBinaryForm(io)) return;
    BinaryObjectReader reader(io, table->context);
    // Remembered because the arrays are read in a second pass from the same place.
    const int64_t start = reader.Tell();
    RecordRoom header[4] = {RecordRoom::Info(&reading.info), reading.dimensions[0],
                            reading.dimensions[1], reading.dimensions[2]};
    reader.ReadObject(header);
    reading.Allocate(table, io);
    // The first pass took only the info and dimensions. Now that Allocate has supplied the
    // targets, the object is read again for its arrays.
    reader.Seek(start);
    reading.expected.Read(reader);
}

} // namespace kro
