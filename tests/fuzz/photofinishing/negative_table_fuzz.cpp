// Negative tables of any length and value, and correction records of any settings, through the
// colour-negative correction and the link name. Byte 0 picks the table length (0 .. 15), bytes
// 1-4 the record's flags (little-endian); the rest are little-endian floats: the table's four
// stimulus and four response arrays, then the record's input fields, repeated when short.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/core/runtime/interface.h"
#include "kro311/objects/tables/table.h"
#include "kro311/objects/tables/table_keys.h"
#include "kro311/photofinishing/negatives/negative_correction.h"
#include "kro311/photofinishing/negatives/negative_link.h"
#include "tests/fuzz/fuzz_session.h"

namespace {

constexpr size_t kHeaderBytes = 5;
// Used as a modulus, so the table length runs from 0 to 15 and an empty table is among the cases.
constexpr int32_t kMaxLength = 16;

struct FloatSource {
    const uint8_t* bytes;
    size_t count;
    size_t next = 0;
    // Hands out the input's floats in order and wraps to the first when they run out: with count 3
    // the fourth call reads float 0 again. The zero count is answered first because the modulo
    // below would divide by zero. Any bit pattern passes through, NaN and infinities included.
    float Next() {
        if (count == 0) return 0.0F;
        float value = 0.0F;
        const uint8_t* p = bytes + 4 * (next++ % count);
        const uint32_t bits =
            uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
        std::memcpy(&value, &bits, sizeof value);
        return value;
    }
};

// The order of the fields decides which input floats reach which of them, so reordering changes
// what an existing input exercises.
void FillRecord(NegativeCorrection& record, FloatSource& source) {
    float* fields[] = {record.gradation,         record.presetBaseDensity, record.lowDensity,
                       record.highDensity,       record.presetDensityMin,  record.presetDensityMax,
                       record.presetHighDensity, record.outputSlope,       record.midDensity,
                       record.channelWeight};
    for (float* field : fields)
        for (int c = 0; c < 3; ++c)
            field[c] = source.Next();
    record.kneeDensity = source.Next();
    record.kneeLevel = source.Next();
    for (float& node : record.toneNodes)
        node = source.Next();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace kro;
    // Guards the reads of data[0] to data[4] and keeps the unsigned size - kHeaderBytes below from
    // wrapping.
    if (size < kHeaderBytes) return 0;
    static fuzz::Session session("negative-table-fuzz");
    kroobject* library = InstanceLibraryHandle(session.kro);
    LibraryContext* context = library->context;
    const int32_t length = data[0] % kMaxLength;
    // Whole floats only: 10 bytes after the header give a count of 2, and the last two bytes go
    // unused.
    FloatSource source{data + kHeaderBytes, (size - kHeaderBytes) / 4};
    kroobject table{};
    if (kro311::Create(*session.kro, kTableTypeId, &table, kTableStimulusDimensionKey, 4,
                       kTableResponseDimensionKey, 4, kTableArraylengthKey, length) != 0)
        return 0;
    TableData& tableData = *TableDataOf(&table);
    // Stimulus and response values alternate in the input: at length 2, channel 0 takes floats 0
    // and 2 as stimuli, 1 and 3 as responses.
    for (int c = 0; c < 4; ++c)
        for (int32_t i = 0; i < length; ++i) {
            tableData.stimulusArrays[c][i] = source.Next();
            tableData.responseArrays[c][i] = source.Next();
        }
    // The same bit is also the lowest bit of the record's flags, so the two settings change
    // together.
    tableData.info.stimulusCodes[4] = (data[1] & 1) != 0 ? 0xc01003U : 0U;
    auto record = std::make_unique<NegativeCorrection>();
    // Fields that FillRecord leaves alone start at zero, so a run depends on its own input.
    std::memset(record.get(), 0, sizeof *record);
    record->flags = uint32_t(data[1]) | uint32_t(data[2]) << 8 | uint32_t(data[3]) << 16 |
                    uint32_t(data[4]) << 24;
    FillRecord(*record, source);
    RunEntry(context, [&] { ComputeNegativeCorrection(&table, record.get(), context); });
    char name[] = "tlinks/XXXXXXXX.X";
    // The number passed lies between 0 and 10 and shares its byte with bits 8 to 15 of the flags.
    RunEntry(context, [&] { MakeNegativeLinkName(&table, name, data[2] % 11, context); });
    CanNameNegativeLink(&table, context);
    // The session is static and outlives this call, so the table is released on each run that
    // created it.
    session.kro->DestroyObject(&table);
    return 0;
}
