// NamedColors in object files. Binary: the header records size the block, then ranges, names
// and samples fill it; the second samples record is the stimulus array's. Text: the names in
// the Row lines of a DataArray block, then each array as an array block; a Row line may also
// carry the colour's values after its name.
#include <algorithm>
#include <cstring>
#include <vector>

#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/core/runtime/keys/attribute_key.h"
#include "kro311/core/storage/color_info_block.h"
#include "kro311/core/storage/declared_values.h"
#include "kro311/core/storage/object_file_binary.h"
#include "kro311/core/storage/object_file_text.h"
#include "kro311/objects/arrays/array_descriptor.h"
#include "kro311/objects/data_file.h"
#include "kro311/objects/namedcolors/named_colors.h"
#include "kro311/objects/table4d/table4d_keys.h"
#include "kro311/objects/tables/table_keys.h"

namespace kro {

namespace {

// Moves a named colour object to and from its binary and text forms. Both readers collect the
// header fields in a Reading first and allocate the block at the first key that is not one of
// them, since the room for names, ranges and samples depends on the shape. After that the order of
// the data matters: values and stimulus share their keys and are told apart by which comes first,
// so the writers put the values ahead of the stimulus.
constexpr uint32_t kNamedDimensionKey = 0x80a081;
constexpr uint32_t kNamedArrayLengthKey = 0x709081;
constexpr uint32_t kNamedDataArrayKey = 0x5190e1;
constexpr uint32_t kOneFloatKey = kTableStimulus1Key;

// Holds an affix with one byte more than the object's field, so the text ends in a zero even when
// the field is full.
struct Affix {
    char text[kNamedColorAffixSize + 1] = {};
    explicit Affix(const char* field) { std::memcpy(text, field, kNamedColorAffixSize); }
    Affix() = default;
};

int64_t SampleBytes(const ArrayDescriptor& a) {
    return ArrayElementSize(a.sampleType, a.bits) * a.channels * a.samples;
}

// The key depends on the sample type alone, so the values and the stimulus array of one object get
// the same key and only their order separates them.
uint32_t SamplesKey(const ArrayDescriptor& a) {
    return a.sampleType == kArrayFloat ? kNamedColorValuesKey : kTablePackedSamplesKey;
}

// Element count of a samples record: floats for NamedColorValues, bytes for PackedSamples.
int32_t NamedSamplesCount(const ArrayDescriptor& a) {
    return a.sampleType == kArrayFloat ? a.channels * a.samples : int32_t(SampleBytes(a));
}

// What is known of the object before its block exists. The sample type is not among the header
// records; Build takes it from the object's flags.
struct Reading {
    ColorInfo info{};
    NamedColorsShape shape;
    Affix prefix, suffix;

    // A binary file holds every colour's name and values; a text file at least a Row line per
    // colour.
    void RequireShapeInFile(const ObjectIo* io, LibraryContext* context) const {
        if (io->form == kFormText) {
            RequireValuesInFile(io, {{shape.count, kNamedColorNamesKey}}, context);
            return;
        }
        // A negative channel count is taken as 0 here so that the product stays usable;
        // AllocateNamedColorsBlock then refuses the shape.
        const int64_t values = int64_t{shape.count} * std::max(shape.channels, 0);
        // Floats are counted as elements and packed samples as bytes, as NamedSamplesCount does:
        // 100 colours of 3 channels need 300 floats, or 600 bytes with two-byte elements.
        const bool floats = shape.sampleType == kArrayFloat;
        // A count no file can hold becomes -1, which the rule refuses.
        const int64_t valueBytes = values > (int64_t{1} << 48)
                                       ? -1
                                       : values * ArrayElementSize(shape.sampleType, shape.bits);
        RequireValuesInFile(io,
                            {{int64_t{kNamedColorNameSize} * shape.count, kNamedColorNamesKey},
                             {floats ? values : valueBytes,
                              floats ? kNamedColorValuesKey : kTablePackedSamplesKey}},
                            context);
    }

    void Build(kroobject* object, const ObjectIo* io, LibraryContext* context) {
        // Flags that name no known sample type fall back to floats, so the type and width are set
        // in either case.
        if (!NamedColorsTypeOfFlags(object->flags, &shape.sampleType, &shape.bits))
            NamedColorsTypeOfFlags(0, &shape.sampleType, &shape.bits);
        if (shape.count < 0) RaiseError(kKroErrorBadArgument, context);
        // The claimed count is held against the file before memory is asked for, so a header with
        // a huge count fails here and not in the allocation.
        RequireShapeInFile(io, context);
        AllocateNamedColorsBlock(object, shape, context);
        NamedColorsData* d = NamedColorsDataOf(object);
        // The header goes in only now because allocation supplies a fresh zeroed block.
        d->info = info;
        // Only the field's own size is copied; the extra closing zero of the Affix stays behind.
        std::memcpy(d->prefix, prefix.text, kNamedColorAffixSize);
        std::memcpy(d->suffix, suffix.text, kNamedColorAffixSize);
    }
};

void NamedColorsWriteBinary(kroobject* object, ObjectIo* io) {
    NamedColorsData* d = NamedColorsDataOf(object);
    const ArrayDescriptor& v = d->values;
    const ArrayDescriptor& s = d->stimulus;
    const Affix prefix(d->prefix), suffix(d->suffix);
    const ConstArray names[] = {{kNamedColorNameSize * v.samples, d->names}};
    const ConstArray ranges[] = {{v.channels, v.minima},
                                 {v.channels, v.maxima},
                                 {s.channels, s.minima},
                                 {s.channels, s.maxima}};
    // Each array goes out as one run from its first channel's pointer, which relies on the samples
    // being interleaved with a stride equal to the channel count. Two colours of 3 channels make
    // one run of 6 floats.
    const ConstArray samples[] = {
        {NamedSamplesCount(v), v.channelPointers[0]},
        {NamedSamplesCount(s), s.channels > 0 ? s.channelPointers[0] : nullptr}};
    std::vector<RecordValue> records = {
        RecordValue::Info(&d->info),
        RecordValue::Plain(kNamedColorCountKey, &v.samples),
        RecordValue::Plain(kNamedColorChannelsKey, &v.channels),
        RecordValue::Plain(kNamedColorStimulusChannelsKey, &s.channels),
        RecordValue::Arrays(kNamedColorNamesKey, std::span(&names[0], 1)),
        RecordValue::Arrays(kTableResponseMinimaKey, std::span(&ranges[0], 1)),
        RecordValue::Arrays(kTableResponseMaximaKey, std::span(&ranges[1], 1)),
        RecordValue::Arrays(SamplesKey(v), std::span(&samples[0], 1))};
    // An empty affix gets no record, and the reader's zeroed Affix then gives the same empty text
    // back.
    if (prefix.text[0] != 0)
        records.push_back(RecordValue::Text(kNamedColorPrefixKey, prefix.text));
    if (suffix.text[0] != 0)
        records.push_back(RecordValue::Text(kNamedColorSuffixKey, suffix.text));
    // The stimulus samples must stay behind the value samples, since the reader assigns the two
    // records by position.
    if (s.channels > 0) {
        records.push_back(RecordValue::Arrays(kTableStimulusMinimaKey, std::span(&ranges[2], 1)));
        records.push_back(RecordValue::Arrays(kTableStimulusMaximaKey, std::span(&ranges[3], 1)));
        records.push_back(RecordValue::Arrays(SamplesKey(s), std::span(&samples[1], 1)));
    }
    WriteObjectRecords(io, records, object->context);
}

void NamedColorsReadBinary(kroobject* object, ObjectIo* io) {
    LibraryContext* context = object->context;
    BinaryObjectReader reader(io, context);
    Reading r;
    RecordRoom header[] = {
        RecordRoom::Info(&r.info),
        RecordRoom::Plain(kNamedColorCountKey, &r.shape.count, 1),
        RecordRoom::Plain(kNamedColorChannelsKey, &r.shape.channels, 1),
        RecordRoom::Plain(kNamedColorStimulusChannelsKey, &r.shape.stimulusChannels, 1),
        RecordRoom::Text(kNamedColorPrefixKey, r.prefix.text, kNamedColorAffixSize + 1),
        RecordRoom::Text(kNamedColorSuffixKey, r.suffix.text, kNamedColorAffixSize + 1)};
    bool built = false;
    int32_t samplesRead = 0;
    int64_t walked = 0;
    // Each pass reads one block of records, and the link word after it leads to the next block; a
    // link of 0 ends the object.
    for (;;) {
        const uint16_t count = reader.ReadBlockCount(&walked);
        for (uint16_t i = 0; i < count; ++i) {
            const uint32_t key = reader.ReadKey();
            // A zero key ends the block before its count is used up, and the link is read next.
            if (key == 0) break;
            RecordRoom* room = nullptr;
            for (RecordRoom& h : header)
                if (h.key == key) room = &h;
            // Until the block exists, header records may come in any order, and a repeated one is
            // simply read again into the same room.
            if (room != nullptr && !built) {
                reader.ReadRecord(key, *room);
                continue;
            }
            if (room != nullptr && (key == kNamedColorPrefixKey || key == kNamedColorSuffixKey)) {
                // The affixes follow the samples: they go straight into the built object.
                Affix affix;
                RecordRoom text = RecordRoom::Text(key, affix.text, kNamedColorAffixSize + 1);
                reader.ReadRecord(key, text);
                NamedColorsData* d = NamedColorsDataOf(object);
                std::memcpy(key == kNamedColorPrefixKey ? d->prefix : d->suffix, affix.text,
                            kNamedColorAffixSize);
                continue;
            }
            if (room != nullptr) { // the shape cannot change once the block exists
                reader.SkipRecord();
                continue;
            }
            // The first key outside the header fixes the shape, even a key that the switch below
            // skips. Count and channels therefore have to come before it.
            if (!built) {
                r.Build(object, io, context);
                built = true;
            }
            NamedColorsData* d = NamedColorsDataOf(object);
            ArrayDescriptor& v = d->values;
            ArrayDescriptor& s = d->stimulus;
            // A capacity of 0 means there is nowhere to put the record, and it is skipped after
            // the switch.
            ArrayRoom array{0, 0, nullptr};
            switch (key) {
            case kTableResponseMinimaKey:
            case kTable4dResponseMinimaKey:
                array = {v.channels, 0, v.minima};
                break;
            case kTableResponseMaximaKey:
            case kTable4dResponseMaximaKey:
                array = {v.channels, 0, v.maxima};
                break;
            case kTableStimulusMinimaKey:
                array = {s.channels, 0, s.minima};
                break;
            case kTableStimulusMaximaKey:
                array = {s.channels, 0, s.maxima};
                break;
            case kNamedColorNamesKey:
                array = {kNamedColorNameSize * v.samples, 0, d->names};
                break;
            case kNamedColorValuesKey:
            case kTablePackedSamplesKey: {
                // The first samples record is the values', the second the stimulus array's;
                // each must be of the object's sample type and fit its array exactly.
                ArrayDescriptor* target = samplesRead == 0 ? &v : samplesRead == 1 ? &s : nullptr;
                ++samplesRead;
                // The counter has already moved on, so a record skipped here still uses up its
                // place. If the first samples record has the wrong key, the next one is taken for
                // the stimulus array, not for the values.
                if (target == nullptr || target->channels == 0 || SamplesKey(*target) != key) {
                    reader.SkipRecord();
                    continue;
                }
                array = {NamedSamplesCount(*target), 0, target->channelPointers[0]};
                ArrayRoom rooms[] = {array};
                RecordRoom samples = RecordRoom::Arrays(key, rooms);
                reader.ReadRecord(key, samples);
                // With 100 float colours of 3 channels the capacity is 300, and a record that
                // yields 299 raises.
                if (rooms[0].count != rooms[0].capacity) RaiseError(kKroErrorBadArgument, context);
                continue;
            }
            default:
                reader.SkipRecord();
                continue;
            }
            // Reached by stimulus ranges in an object without stimulus channels, or by names when
            // the count is 0. The record must still be skipped so that the reader stands at the
            // next key.
            if (array.capacity == 0) {
                reader.SkipRecord();
                continue;
            }
            ArrayRoom rooms[] = {array};
            RecordRoom values = RecordRoom::Arrays(key, rooms);
            reader.ReadRecord(key, values);
        }
        const uint32_t link = reader.ReadWord();
        if (link == 0) break;
        reader.FollowLink(link);
    }
    // A file with nothing but header records has not triggered the build in the loop, yet the
    // object still needs its block.
    if (!built) r.Build(object, io, context);
}

void NamedColorsWriteText(kroobject* object, ObjectIo* io) {
    LibraryContext* context = object->context;
    NamedColorsData* d = NamedColorsDataOf(object);
    TextObjectWriter writer(io->stream, context, LibraryKeywords());
    const Affix prefix(d->prefix), suffix(d->suffix);
    writer.WriteKey(kNamedColorsClassId, false);
    std::vector<RecordValue> lines = {RecordValue::Info(&d->info),
                                      RecordValue::Plain(kNamedDimensionKey, &d->values.channels),
                                      RecordValue::Plain(kNamedArrayLengthKey, &d->values.samples)};
    // Lines this form needs to come back whole: the stimulus width and the affixes.
    if (d->stimulus.channels > 0)
        lines.push_back(RecordValue::Plain(kNamedColorStimulusChannelsKey, &d->stimulus.channels));
    if (prefix.text[0] != 0) lines.push_back(RecordValue::Text(kNamedColorPrefixKey, prefix.text));
    if (suffix.text[0] != 0) lines.push_back(RecordValue::Text(kNamedColorSuffixKey, suffix.text));
    writer.WriteKeyLines(lines);
    // The names block must come before both arrays, because the reader takes the first block under
    // this key for the names.
    writer.WriteKey(kNamedDataArrayKey, false);
    for (int32_t i = 0; i < d->values.samples; ++i) {
        // The stored name may fill its field without a closing zero, so it is copied into a buffer
        // one byte longer.
        char name[kNamedColorNameSize + 1] = {};
        std::memcpy(name, d->names + int64_t{kNamedColorNameSize} * i, kNamedColorNameSize);
        writer.WriteKey(kRowKey, true);
        // The prefix key serves only to form a text value here; the keyword of the line is the Row
        // key written just before.
        writer.WriteValues(RecordValue::Text(kNamedColorPrefixKey, name));
        writer.WriteRaw("\n");
    }
    writer.WriteEnd();
    writer.WriteArrayDesc(kNamedDataArrayKey, d->values);
    if (d->stimulus.channels > 0) writer.WriteArrayDesc(kNamedDataArrayKey, d->stimulus);
}

// The names block: a quoted name per Row line, optionally followed by the colour's values
// (read as floats and converted into the value array afterwards).
void ReadNamesBlock(TextObjectReader& reader, NamedColorsData* d, LibraryContext* context) {
    ArrayDescriptor& v = d->values;
    std::vector<float> floats;
    bool withValues = false;
    int32_t row = 0;
    for (;;) {
        const uint32_t key = reader.ReadKey();
        if (key == kEndKey) break;
        if (key != kRowKey || row >= v.samples) RaiseError(kKroErrorSyntax, context);
        char name[kNamedColorNameSize + 1] = {};
        reader.ReadQuotedText(name, sizeof name);
        std::memcpy(d->names + int64_t{kNamedColorNameSize} * row, name, kNamedColorNameSize);
        // Each row decides for itself whether values follow. The buffer is made at the first row
        // that has some, sized for all colours, so rows without values count as 0.0.
        if (!reader.AtLineEnd()) {
            if (!withValues) floats.assign(size_t(v.samples) * size_t(v.channels), 0.0f);
            withValues = true;
            for (int32_t c = 0; c < v.channels; ++c) {
                RecordRoom room =
                    RecordRoom::Plain(kOneFloatKey, &floats[size_t(row) * v.channels + c], 1);
                reader.ReadValues(kOneFloatKey, room);
            }
        }
        ++row;
    }
    // Without inline values the value array is left alone, to be filled by the array block that
    // follows.
    if (!withValues) return;
    // The copy keeps the count, channels, stride and ranges of the target; only the type and the
    // storage are switched to the float buffer. The stride of v equals its channel count, which is
    // how the buffer is laid out.
    ArrayDescriptor from = v;
    std::vector<void*> pointers(size_t(v.channels));
    for (int32_t c = 0; c < v.channels; ++c)
        pointers[size_t(c)] = floats.data() + c;
    from.sampleType = kArrayFloat;
    from.bits = 0;
    from.channelPointers = pointers.data();
    // The copied links belong to the target, so they are cleared and the source stands as a single
    // array.
    from.next = from.previous = nullptr;
    // Packed samples cannot take floats directly, so they go through the scaling copy with the
    // target's own type and width.
    if (v.sampleType == kArrayFloat)
        CopyArrays(from, &v, context);
    else
        CopyArraysScaled(from, &v, v.sampleType, v.bits, context);
}

// Header lines are read until some other key builds the block, and that same key is then handled
// in the same pass. Unlike the binary reader, which skips unknown records, this one raises a
// syntax error on them.
void NamedColorsReadText(kroobject* object, ObjectIo* io) {
    LibraryContext* context = object->context;
    TextObjectReader reader(io->stream, context, LibraryKeywords());
    Reading r;
    RecordRoom header[] = {
        RecordRoom::Plain(kNamedDimensionKey, &r.shape.channels, 1),
        RecordRoom::Plain(kNamedArrayLengthKey, &r.shape.count, 1),
        RecordRoom::Plain(kNamedColorStimulusChannelsKey, &r.shape.stimulusChannels, 1),
        RecordRoom::Text(kNamedColorPrefixKey, r.prefix.text, kNamedColorAffixSize + 1),
        RecordRoom::Text(kNamedColorSuffixKey, r.suffix.text, kNamedColorAffixSize + 1)};
    bool built = false;
    bool namesRead = false;
    int32_t arraysRead = 0;
    for (;;) {
        const uint32_t key = reader.ReadKey();
        if (!built) {
            RecordRoom field;
            if (RoomForColorInfoField(r.info, key, &field)) {
                reader.ReadValues(key, field);
                continue;
            }
            RecordRoom* room = nullptr;
            for (RecordRoom& h : header)
                if (h.key == key) room = &h;
            if (room != nullptr) {
                reader.ReadValues(key, *room);
                continue;
            }
            // The end key also gets here, so a text with only header lines still yields an object
            // with a block.
            r.Build(object, io, context);
            built = true;
        }
        NamedColorsData* d = NamedColorsDataOf(object);
        ArrayDescriptor* arrays[] = {&d->values, d->stimulus.channels > 0 ? &d->stimulus : nullptr};
        // The array due next: the values at 0, the stimulus at 1 if the object has one, otherwise
        // null. Values given in the Row lines do not advance the counter, so a following array
        // block is still read into the values.
        ArrayDescriptor* current = arraysRead < 2 ? arrays[arraysRead] : nullptr;
        if (key == kEndKey) return;
        if (key == kTableResponseMinimaKey || key == kTableResponseMaximaKey ||
            key == kTable4dResponseMinimaKey || key == kTable4dResponseMaximaKey) {
            const bool minima = key == kTableResponseMinimaKey || key == kTable4dResponseMinimaKey;
            // The count is preset to the full channel number here, where the binary reader starts
            // from 0.
            ArrayRoom rooms[] = {{d->values.channels, d->values.channels,
                                  minima ? d->values.minima : d->values.maxima}};
            RecordRoom room = RecordRoom::Arrays(key, rooms);
            reader.ReadValues(key, room);
        } else if (key == kTableStimulusMinimaKey || key == kTableStimulusMaximaKey) {
            // These ranges go to the array due next: before the first array block that is the
            // values, after it the stimulus. With no array left to come they are a syntax error.
            if (current == nullptr) RaiseError(kKroErrorSyntax, context);
            ArrayRoom rooms[] = {
                {current->channels, current->channels,
                 key == kTableStimulusMinimaKey ? current->minima : current->maxima}};
            RecordRoom room = RecordRoom::Arrays(key, rooms);
            reader.ReadValues(key, room);
        } else if (key == kNamedDataArrayKey && !namesRead) {
            ReadNamesBlock(reader, d, context);
            namesRead = true;
        } else if (key == kNamedDataArrayKey) {
            // After the names, one array block is accepted for the values and a second only if the
            // object has stimulus channels.
            if (current == nullptr) RaiseError(kKroErrorSyntax, context);
            reader.ReadArrayDesc(*current);
            ++arraysRead;
        } else {
            RaiseError(kKroErrorSyntax, context);
        }
    }
}

} // namespace

// Nothing is written when the stream is in neither form.
void WriteNamedColorsFile(kroobject* object, ObjectIo* io) {
    if (IsBinaryForm(io))
        NamedColorsWriteBinary(object, io);
    else if (IsTextForm(io))
        NamedColorsWriteText(object, io);
}

// The object receives its data block from the reader chosen here; in neither form it is left as it
// was.
void ReadNamedColorsFile(kroobject* object, ObjectIo* io) {
    if (IsBinaryForm(io))
        NamedColorsReadBinary(object, io);
    else if (IsTextForm(io))
        NamedColorsReadText(object, io);
}

} // namespace kro
