// Cube in object files: a key list (binary form only). Integer stage data go under the stage's
// key with their width as value type; node records and patterns are 32-bit words under float
// keys, copied as words.
#include <vector>

#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/core/runtime/errors/refusal.h"
#include "kro311/core/runtime/keys/attribute_key.h"
#include "kro311/core/storage/object_file_binary.h"
#include "kro311/core/storage/object_file_text.h"
#include "kro311/cubes/cube.h"
#include "kro311/objects/data_file.h"

namespace kro {

namespace {

// Stores a cube as one key list and rebuilds it from one. The writer collects the shape, the value
// ranges and the raw stage data as entries and emits them together. The reader goes over the same
// records twice: first for the shape, from which the cube is built, then from the remembered
// stream position for ranges and data, read straight into the cube's arrays. Both directions pick
// the data blocks and their keys through the same two helpers, so a change to either helper alters
// what is written and what is expected alike.
constexpr uint32_t kShapeKeys[] = {kCubeStimulusDimensionKey, kCubeResponseDimensionKey,
                                   kCubeDataTypeKey};

// Stage data of an integer cube replace bits 5 to 11 of the key by the byte or 16-bit value type;
// float cubes, node records and patterns keep the key as listed. The index runs over the stages,
// then node records, then patterns.
uint32_t DataFileKey(const CubeData& d, int32_t which) {
    const uint32_t key = which < kCubeStages    ? kCubeStageFileKeys[which]
                         : which == kCubeStages ? kCubeNodeRecordFileKey
                                                : kCubeAuxFileKey;
    if (which >= kCubeStages || d.dataType == kCubeFloat) return key;
    return (key & ~uint32_t{0xfe0}) | (d.dataType == kCubeUInt8 ? kValueByte : kValueInt16);
}

// A stage counts as stored only with both a type word and a length. Node records and patterns
// count once they have channel pointers and samples, so a cube without them gets neither block.
bool Present(const CubeData& d, int32_t which) {
    if (which < kCubeStages) return d.stages[which].word != 0 && d.lengths[which] != 0;
    const ArrayDescriptor& a = which == kCubeStages ? d.nodeRecords : d.aux;
    return a.channelPointers != nullptr && a.samples != 0;
}

// Text gets a refusal cause of its own; the binary test then catches the remaining forms. Both
// callers run this before they read or write a record.
void RefuseOtherForms(ObjectIo* io, LibraryContext* context) {
    if (IsTextForm(io)) RaiseError(kKroErrorNotSupported, context, Refusal::kCubeNoTextForm);
    if (!IsBinaryForm(io)) RaiseError(kKroErrorNotSupported, context, Refusal::kCubeFormUnknown);
}

} // namespace

void WriteCube(kroobject* cube, ObjectIo* io) {
    LibraryContext* context = cube->context;
    RefuseOtherForms(io, context);
    const CubeData& d = *CubeDataOf(cube);
    // The entries are given addresses of the cube's fields and spans of local arrays, so those
    // arrays are declared at function level and outlive the call to WriteKeyList.
    std::vector<RecordValue> entries;
    entries.push_back(RecordValue::Plain(kCubeStimulusDimensionKey, &d.stimulusDimension));
    entries.push_back(RecordValue::Plain(kCubeResponseDimensionKey, &d.responseDimension));
    entries.push_back(RecordValue::Plain(kCubeDataTypeKey, &d.dataType));
    // Both key tables are in stage order, because the loop below indexes them by stage number;
    // ReadCube pairs the same keys with words and lengths 0 to 4.
    constexpr uint32_t kWordKeys[] = {kCubeIRotationTypeKey, kCubeItrcTypeKey, kCubeLutTypeKey,
                                      kCubeOtrcTypeKey, kCubeORotationTypeKey};
    constexpr uint32_t kLengthKeys[] = {kCubeIRotationLengthKey, kCubeItrcLengthKey,
                                        kCubeLutLengthKey, kCubeOtrcLengthKey,
                                        kCubeORotationDimKey};
    for (int32_t s = 0; s < kCubeStages; ++s) {
        if (d.lengths[s] == 0) continue;
        entries.push_back(RecordValue::Plain(kWordKeys[s], &d.stages[s].word));
        entries.push_back(RecordValue::Plain(kLengthKeys[s], &d.lengths[s]));
    }
    const CubeStage& grid = d.stages[kCubeGrid];
    const ConstArray sides{grid.inputs, grid.sides};
    const ConstArray steps{grid.inputs, grid.sideSteps};
    if (d.lengths[kCubeGrid] != 0) {
        entries.push_back(RecordValue::Arrays(kCubeSidesKey, std::span(&sides, 1)));
        entries.push_back(RecordValue::Arrays(kCubeSideStepsKey, std::span(&steps, 1)));
    }
    if (d.nodeRecordCount != 0)
        entries.push_back(RecordValue::Plain(kCubeNodeRecordCountKey, &d.nodeRecordCount));
    if (d.auxChannels != 0)
        entries.push_back(RecordValue::Plain(kCubeAuxChannelsKey, &d.auxChannels));
    entries.push_back(RecordValue::Info(&d.info));
    const ConstArray ranges[4] = {{d.stimulusDimension, d.stimulusMinima},
                                  {d.stimulusDimension, d.stimulusMaxima},
                                  {d.responseDimension, d.responseMinima},
                                  {d.responseDimension, d.responseMaxima}};
    // The four range keys lie 0x1000 apart in the order of this array, so the response maxima come
    // 0x3000 after the stimulus minima. ReadCube derives them the same way.
    for (int32_t r = 0; r < 4; ++r)
        entries.push_back(RecordValue::Arrays(kCubeStimulusMinimaKey + 0x1000u * uint32_t(r),
                                              std::span(&ranges[r], 1)));
    ConstArray data[kCubeStages + 2];
    for (int32_t w = 0; w < kCubeStages + 2; ++w) {
        if (!Present(d, w)) continue;
        const ArrayDescriptor& a = *CubeArraysOf(const_cast<CubeData*>(&d), w);
        // All channels go out as one run from the first channel's pointer: three channels of 256
        // samples make 768 elements. This needs the channels to follow one another without gaps.
        data[w] = {a.channels * a.samples, a.channelPointers[0]};
        entries.push_back(RecordValue::Arrays(DataFileKey(d, w), std::span(&data[w], 1)));
    }
    WriteKeyList(io, entries, context);
}

void ReadCube(kroobject* cube, ObjectIo* io) {
    LibraryContext* context = cube->context;
    RefuseOtherForms(io, context);
    // The position is kept because the first pass moves the stream past records that the second
    // pass needs.
    const int64_t start = TellStream(io->stream);
    CubeDescription desc;
    int32_t sides[kCubeMaxGridInputs + 1] = {};
    int32_t steps[kCubeMaxGridInputs + 1] = {};
    ArrayRoom sideRoom{kCubeMaxGridInputs + 1, 0, sides};
    ArrayRoom stepRoom{kCubeMaxGridInputs + 1, 0, steps};
    std::vector<RecordRoom> shape = {
        RecordRoom::Plain(kShapeKeys[0], &desc.stimulusDimension, 1),
        RecordRoom::Plain(kShapeKeys[1], &desc.responseDimension, 1),
        RecordRoom::Plain(kShapeKeys[2], &desc.dataType, 1),
        RecordRoom::Plain(kCubeIRotationTypeKey, &desc.words[0], 1),
        RecordRoom::Plain(kCubeItrcTypeKey, &desc.words[1], 1),
        RecordRoom::Plain(kCubeLutTypeKey, &desc.words[2], 1),
        RecordRoom::Plain(kCubeOtrcTypeKey, &desc.words[3], 1),
        RecordRoom::Plain(kCubeORotationTypeKey, &desc.words[4], 1),
        RecordRoom::Plain(kCubeIRotationLengthKey, &desc.lengths[0], 1),
        RecordRoom::Plain(kCubeItrcLengthKey, &desc.lengths[1], 1),
        RecordRoom::Plain(kCubeLutLengthKey, &desc.lengths[2], 1),
        RecordRoom::Plain(kCubeOtrcLengthKey, &desc.lengths[3], 1),
        RecordRoom::Plain(kCubeORotationDimKey, &desc.lengths[4], 1),
        RecordRoom::Plain(kCubeNodeRecordCountKey, &desc.nodeRecordCount, 1),
        RecordRoom::Plain(kCubeAuxChannelsKey, &desc.auxChannels, 1),
        RecordRoom::Arrays(kCubeSidesKey, std::span(&sideRoom, 1)),
        RecordRoom::Arrays(kCubeSideStepsKey, std::span(&stepRoom, 1)),
        RecordRoom::Info(&desc.info),
    };
    ReadObjectRecords(io, shape, context);
    // Sides are sized by the record's own count; the build checks it against the inputs.
    desc.sides = sides;
    desc.sidesCount = sideRoom.count;
    desc.sideSteps = steps;
    desc.sideStepsCount = stepRoom.count;
    // A file's stage words carry their 0x800 bits; the data below then fill the stages.
    desc.file = io;
    // The build must come between the passes: the helpers below depend on the stages and data type
    // it sets, and the rooms point into the cube's own arrays.
    BuildCubeFromDescription(cube, desc);
    CubeData* d = CubeDataOf(cube);
    ArrayRoom rangeRooms[4] = {{d->stimulusDimension, 0, d->stimulusMinima},
                               {d->stimulusDimension, 0, d->stimulusMaxima},
                               {d->responseDimension, 0, d->responseMinima},
                               {d->responseDimension, 0, d->responseMaxima}};
    std::vector<RecordRoom> rooms;
    for (int32_t r = 0; r < 4; ++r)
        rooms.push_back(RecordRoom::Arrays(kCubeStimulusMinimaKey + 0x1000u * uint32_t(r),
                                           std::span(&rangeRooms[r], 1)));
    ArrayRoom dataRooms[kCubeStages + 2];
    // Zero marks a block the shape does not call for; the check after reading skips it.
    int32_t expected[kCubeStages + 2] = {};
    for (int32_t w = 0; w < kCubeStages + 2; ++w) {
        if (!Present(*d, w)) continue;
        ArrayDescriptor& a = *CubeArraysOf(d, w);
        expected[w] = a.channels * a.samples;
        dataRooms[w] = {expected[w], 0, a.channelPointers[0]};
        rooms.push_back(RecordRoom::Arrays(DataFileKey(*d, w), std::span(&dataRooms[w], 1)));
    }
    SeekStreamOrRaise(io->stream, start, kSeekFromStart, context);
    ReadObjectRecords(io, rooms, context);
    // The data of every stage the shape enables are in the file, each of its full size; a
    // range found is one value per channel.
    for (int32_t w = 0; w < kCubeStages + 2; ++w)
        if (expected[w] != 0 && dataRooms[w].count != expected[w])
            RaiseError(kKroErrorBadArgument, context);
    // A range may be absent, but one that is found must be complete. The index works because the
    // four range rooms were added before any data room.
    for (int32_t r = 0; r < 4; ++r)
        if (rooms[size_t(r)].found && rangeRooms[r].count != rangeRooms[r].capacity)
            RaiseError(kKroErrorBadArgument, context);
    // Runs last, once ranges and stage data have been read and their counts checked.
    ComputeCubeStageTables(cube);
}

} // namespace kro
