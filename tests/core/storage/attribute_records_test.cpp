// The record walker of attribute tables: the records a table describes for an object's kind (file
// keys of their own, kind masks, fixed and held array counts, 16-bit families), copies of a
// kind's fields, and the readers of both forms: nested objects, the first record of a key, lines
// no row names, and array counts checked once every record is in.
#include "kro311/core/storage/attribute_records.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/core/runtime/keys/attribute_key.h"
#include "kro311/core/runtime/object_handle.h"
#include "kro311/core/storage/object_file_binary.h"
#include "kro311/core/storage/object_file_text.h"
#include "kro311/core/storage/object_load_save.h"
#include "tests/core/stream_test_support.h"

namespace kro {
namespace {

using Bytes = std::vector<uint8_t>;

// Dial: a class of two kinds, its records described by its table alone, which may hold one
// nested Dial.
constexpr uint32_t kDialTypeId = 0x2200000;
constexpr uint32_t kDialKindKey = 0x22010a1;
constexpr uint32_t kDialSpanKey = 0x22020a1;   // kinds 1, 2
constexpr uint32_t kDialGainsKey = 0x22030f1;  // kind 1: three floats
// The family's keys step by 0x1000, so this row also takes 0x2205071 and 0x2206071, and the next
// key that is free for another row is 0x22070a1.
constexpr uint32_t kDialPhase1Key = 0x2204071; // kind 2: three 16-bit values, one key each
constexpr uint32_t kDialCountKey = 0x22070a1;  // kind 2: in files only, the list's count
constexpr uint32_t kDialListKey = 0x22080b1;   // kind 2: up to four words
constexpr uint32_t kDialLabelKey = 0x2209041;  // every kind
constexpr uint32_t kDialLevelKey = 0x220a0e1;  // every kind; files carry it under its own key
constexpr uint32_t kDialLevelFileKey = 0x220b0e1;
// No row of the table has this key; the reader tests use it as a record that nothing reads.
constexpr uint32_t kDialUnknownKey = 0x22ff0a1;

// The defaults of -1 make a field that was never read stand out from one read as 0. ExpectReadBack
// compares the bytes from kind to level in one go, so the fields are laid out without gaps: pad
// fills the two bytes after the three 16-bit phases. A new field belongs before level if that
// comparison is to cover it.
struct DialData {
    int32_t kind = 0;
    int32_t span = -1;
    float gains[3] = {-1, -1, -1};
    int16_t phases[3] = {-1, -1, -1};
    int16_t pad = 0;
    int32_t count = 0;
    int32_t list[4] = {};
    char label[8] = {};
    float level = -1;
    // A typeId of 0 means that no dial is nested.
    kroobject inner{};
};

// The table also has one row with only kInFile and one with only kOnCreate, so that each flag is
// seen to work alone.
constexpr uint8_t kFiled = kOnCreate | kInFile;

// clang-format off
constexpr KeyRow kDialRows[] = {
    {.key = kDialKindKey, .value = KeyValue::Int, .places = kFiled,
     .held = offsetof(DialData, kind)},
    {.key = kDialSpanKey, .value = KeyValue::Int, .places = kFiled,
     .held = offsetof(DialData, span), .kinds = KindsOf({1, 2})},
    {.key = kDialGainsKey, .value = KeyValue::Counted, .places = kFiled,
     .held = offsetof(DialData, gains), .extent = 3, .kinds = KindsOf({1})},
    {.key = kDialPhase1Key, .value = KeyValue::Int, .places = kFiled, .keys = 3,
     .step = kFamilyEach, .held = offsetof(DialData, phases), .kinds = KindsOf({2})},
    {.key = kDialCountKey, .value = KeyValue::Int, .places = kInFile,
     .held = offsetof(DialData, count), .kinds = KindsOf({2})},
    {.key = kDialListKey, .value = KeyValue::Counted, .places = kFiled,
     .held = offsetof(DialData, list), .extent = 4, .kinds = KindsOf({2}),
     .countHeld = offsetof(DialData, count)},
    {.key = kDialLabelKey, .value = KeyValue::Chars, .places = kFiled,
     .held = offsetof(DialData, label), .extent = 8},
    {.key = kDialLevelKey, .value = KeyValue::Float, .places = kFiled,
     .held = offsetof(DialData, level), .fileKey = kDialLevelFileKey},
    // Not in files.
    {.key = 0x220c0a1, .value = KeyValue::Int, .places = kOnCreate,
     .held = offsetof(DialData, pad)},
};
// clang-format on

constexpr KeyTable kDialKeys{.rows = kDialRows, .kindHeld = offsetof(DialData, kind)};

// Answers null for a dial whose data is not allocated yet, so callers need lockedData set before
// they use the result.
DialData* DialOf(kroobject* dial) {
    return static_cast<DialData*>(dial->lockedData);
}

// The table describes the plain fields, and the nested dial is added by hand as the last record.
// The binary form writes that whole list in one call; the text form writes the described lines and
// lets the nested dial write itself through its class.
void DialWrite(kroobject* dial, ObjectIo* io) {
    AttributeRecords records;
    DescribeAttributeRecords(kDialKeys, DialOf(dial), &records, dial->context);
    // Counted before the nested dial is added, because WriteKeyLines must get the plain values
    // alone.
    const size_t valueCount = records.values.size();
    kroobject& inner = DialOf(dial)->inner;
    if (inner.typeId != 0) records.values.push_back(RecordValue::Object(&inner, sizeof(DialData)));
    if (io->form == kFormBinary) {
        WriteObjectRecords(io, records.values, dial->context);
        return;
    }
    TextObjectWriter writer(io->stream, dial->context, LibraryKeywords());
    writer.WriteKey(kDialTypeId, false);
    writer.WriteKeyLines(std::span(records.values.data(), valueCount));
    if (inner.typeId != 0) WriteObjectText(io->stream, &inner);
}

void DialRead(kroobject* dial, ObjectIo* io) {
    // A nested dial arrives here without data and gets its own, set to the defaults. The handles
    // made by the fixture already point at a DialData and skip this.
    if (dial->lockedData == nullptr) {
        dial->dataSize = sizeof(DialData);
        AllocObjectData(dial, dial->context);
        *DialOf(dial) = DialData{};
    }
    DialData* data = DialOf(dial);
    // The callback offers room for a nested object: the inner field, if the class is a dial and
    // none is held yet. On null the binary reader passes the object over and the text reader
    // raises a syntax error.
    ReadAttributeRecords(kDialKeys, data, io, dial->context, [data](uint32_t typeId) {
        return typeId == kDialTypeId && data->inner.typeId == 0 ? &data->inner : nullptr;
    });
}

// Given to RegisterObjectClass as the initializer of the class, so dials set up with InitObject,
// nested ones included, read and write through the two functions above.
void InitDial(kroobject* dial) {
    dial->read = DialRead;
    dial->write = DialWrite;
}

class AttributeRecordsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The library object needs its context before the class is registered on it.
        library_.context = c;
        RegisterObjectClass(&library_, kDialTypeId, InitDial);
    }
    // Frees the nested dials, whose data was allocated from the context. Tests that nest nothing
    // come through here too, with inner still zero.
    void TearDown() override {
        for (DialData* data : {&written, &read})
            ReleaseObject(&data->inner, c);
    }

    // A handle on data the test holds.
    kroobject Handle(DialData* data) {
        // The handle only borrows the data: written and read belong to the fixture, so the handle
        // is not released.
        kroobject dial{};
        InitObject(&library_, &dial, kDialTypeId);
        dial.data = dial.lockedData = data;
        dial.dataSize = sizeof(DialData);
        return dial;
    }
    // Puts a dial into written.inner. The span of 77 is what ExpectReadBack looks for, and the
    // label may have at most seven characters. Any dial already there must be released first,
    // since its handle is overwritten.
    void Nest(int32_t kind, const char* label) {
        InitObject(&library_, &written.inner, kDialTypeId);
        written.inner.dataSize = sizeof(DialData);
        AllocObjectData(&written.inner, c);
        DialData* inner = DialOf(&written.inner);
        *inner = DialData{};
        inner->kind = kind;
        inner->span = 77;
        std::strcpy(inner->label, label);
    }

    // The dial saved in the form: binary as its data then block (block answers the block's
    // position), text as its lines and End line.
    Bytes Save(int32_t form, int64_t* block) {
        // The text branch leaves block alone. For binary the position must be taken from the
        // writer's answer, because the dial's data comes before its block.
        kroobject dial = Handle(&written);
        return test::Capture(c, [&](Stream* s) {
            if (form == kFormText) {
                WriteObjectText(s, &dial);
                return;
            }
            BinaryObjectWriter writer(s, c);
            writer.WriteHeader(kBinaryFormWord);
            // The write starts at the position just after the header.
            ObjectIo io{s, nullptr, kFormBinary, 0, writer.position(), 0, 0, 0, 0};
            dial.write(&dial, &io);
            *block = io.blockPosition;
        });
    }
    // 0, or the code reading the bytes into `read` raised.
    int32_t Load(Bytes& bytes, int32_t form, int64_t block) {
        kroobject dial = Handle(&read);
        // Reading runs under RaisedCode, so a refused file comes back as its error code and the
        // test can go on with the next case.
        return test::RaisedCode(c, [&] {
            StreamPtr in(NewBufferStream(bytes.data(), int64_t(bytes.size()), c), StreamCloser(c));
            if (form == kFormText) {
                TextObjectReader reader(in.get(), c, LibraryKeywords());
                // DialRead expects to start behind the line that names the class, so that line is
                // consumed here. A binary read starts at the block instead.
                if (reader.ReadKey() != kDialTypeId) RaiseError(kKroErrorWrongClass, c);
            } else {
                SeekStreamOrRaise(in.get(), block, kSeekFromStart, c);
            }
            ObjectIo io{in.get(), nullptr, form, 0, 0, 0, 0, 0, 0};
            dial.read(&dial, &io);
        });
    }
    // Text lines of the records (a nested object's lines by its class), then End.
    Bytes TextOf(const std::vector<RecordValue>& records) {
        // Builds the lines by hand instead of through DialWrite, so a test can store repeated
        // keys, unknown keys and wrong counts that the table would not produce.
        return test::Capture(c, [&](Stream* s) {
            TextObjectWriter writer(s, c, LibraryKeywords());
            writer.WriteKey(kDialTypeId, false);
            for (const RecordValue& value : records) {
                if (value.kind == ValueKind::Object)
                    WriteObjectText(s, static_cast<kroobject*>(const_cast<void*>(value.values)));
                else
                    writer.WriteKeyLine(value);
            }
            // WriteObjectText is not used for the outer dial here, so the End line has to be
            // written explicitly.
            writer.WriteEnd();
        });
    }
    // One binary block of the records; block answers its position.
    Bytes BlockOf(const std::vector<RecordValue>& records, int64_t* block) {
        return test::Capture(c, [&](Stream* s) {
            BinaryObjectWriter writer(s, c);
            writer.WriteHeader(kBinaryFormWord);
            *block = writer.WriteObject(records);
        });
    }

    std::unique_ptr<LibraryContext> context_ = test::MakeBareContext();
    LibraryContext* c = context_.get();
    kroobject library_{};
    // Tests fill written and save it; Load reads into read. Keeping them apart lets the two be
    // compared afterwards.
    DialData written;
    DialData read;
};

DialData KindOne() {
    DialData d;
    d.kind = 1;
    d.span = 12;
    d.gains[0] = 0.5f, d.gains[1] = 1.5f, d.gains[2] = 2.5f;
    std::strcpy(d.label, "one");
    d.level = 0.25f;
    // Fields of the other kind stay out of its files.
    d.phases[0] = 9, d.count = 2, d.list[0] = 8;
    return d;
}

// The values probe the widths: -300 and 32767 need signed 16-bit phases, and 65536 needs a list
// word wider than 16 bits. gains belongs to kind 1 and must not turn up in the file.
DialData KindTwo() {
    DialData d;
    d.kind = 2;
    d.span = -40;
    d.phases[0] = -300, d.phases[1] = 2, d.phases[2] = 32767;
    d.count = 3;
    d.list[0] = 7, d.list[1] = -1, d.list[2] = 65536;
    d.list[3] = 99; // beyond the count: not carried
    std::strcpy(d.label, "two");
    d.level = 8.0f;
    d.gains[1] = 4.0f;
    return d;
}

TEST_F(AttributeRecordsTest, RecordsFollowTheRowsOfTheKindInRowOrder) {
    struct Case {
        DialData data;
        std::vector<uint32_t> keys;
    } cases[] = {
        {KindOne(), {kDialKindKey, kDialSpanKey, kDialGainsKey, kDialLabelKey, kDialLevelFileKey}},
        {KindTwo(),
         {kDialKindKey, kDialSpanKey, kDialPhase1Key, kDialPhase1Key + 0x1000,
          kDialPhase1Key + 0x2000, kDialCountKey, kDialListKey, kDialLabelKey, kDialLevelFileKey}},
        {DialData{}, {kDialKindKey, kDialLabelKey, kDialLevelFileKey}}, // a kind no row names
    };
    // Kind 0 is in no row's kinds, so just the rows without a kind mask are left. The level
    // appears under its file key, and the row kept out of files does not appear at all.
    for (Case& k : cases) {
        AttributeRecords records;
        DescribeAttributeRecords(kDialKeys, &k.data, &records, c);
        std::vector<uint32_t> keys;
        for (const RecordValue& value : records.values)
            keys.push_back(value.key);
        EXPECT_EQ(keys, k.keys) << "kind " << k.data.kind;
        if (k.data.kind != 2) continue;
        // The 16-bit family steps by two bytes; the list carries the count the data holds.
        EXPECT_EQ(records.values[3].arrays[0].elements, &k.data.phases[1]);
        // Record 6 is the list: kind, span, three phases and the count take 0 to 5. Its count is
        // the 3 held in the data, not the room for 4.
        EXPECT_EQ(records.values[6].arrays[0].count, 3);
    }
    DialData outOfRoom = KindTwo();
    // Five words do not fit the room for four, so describing must raise instead of handing out
    // elements beyond the array.
    outOfRoom.count = 5;
    AttributeRecords records;
    EXPECT_EQ(
        test::RaisedCode(c, [&] { DescribeAttributeRecords(kDialKeys, &outOfRoom, &records, c); }),
        kKroErrorBadArgument);
}

TEST_F(AttributeRecordsTest, CopyTakesTheFieldsOfTheKindOnly) {
    const DialData from = KindOne();
    DialData to;
    // KindOne also sets phases, count and list, which belong to kind 2. The target must keep its
    // own defaults of -1, 0 and 0 there.
    CopyFileFields(kDialKeys, &from, &to);
    EXPECT_EQ(to.kind, 1);
    EXPECT_EQ(to.span, 12);
    EXPECT_EQ(to.gains[2], 2.5f);
    EXPECT_STREQ(to.label, "one");
    EXPECT_EQ(to.level, 0.25f);
    EXPECT_EQ(to.phases[0], -1);
    EXPECT_EQ(to.count, 0);
    EXPECT_EQ(to.list[0], 0);
}

// Every field of the kind back as written, the other kind's fields at their defaults, the
// nested dial read through its class.
void ExpectReadBack(const DialData& w, const DialData& r, int32_t form) {
    const DialData defaults;
    // Starts from the defaults and takes over just the fields of the kind, which is what a reader
    // should end up with.
    DialData expected = defaults;
    CopyFileFields(kDialKeys, &w, &expected);
    // The file carries count words, three here, so the one after them must read back as 0 and not
    // as the 99 held in the source.
    if (w.kind == 2) std::memset(expected.list + w.count, 0, sizeof(int32_t) * (4 - w.count));
    // Stops after level, because inner holds pointers that differ between the two dials.
    EXPECT_EQ(std::memcmp(&expected, &r, offsetof(DialData, level) + sizeof r.level), 0)
        << "kind " << w.kind << " form " << form;
    // Stops the check before lockedData is used if no nested dial was read.
    ASSERT_EQ(r.inner.typeId, kDialTypeId);
    const auto* inner = static_cast<const DialData*>(r.inner.lockedData);
    EXPECT_EQ(inner->span, 77);
    EXPECT_STREQ(inner->label, "in");
}

class AttributeRecordsFormTest : public AttributeRecordsTest,
                                 public ::testing::WithParamInterface<int32_t> {};

TEST_P(AttributeRecordsFormTest, EveryKindRoundTripsWithItsNestedObject) {
    const int32_t form = GetParam();
    for (const DialData& data : {KindOne(), KindTwo()}) {
        // Releases the dials nested by the previous pass, before the assignments below overwrite
        // the handles to them.
        TearDown();
        written = data;
        read = DialData{};
        // Has to come after written is assigned, which clears its inner field.
        Nest(data.kind, "in");
        int64_t block = 0;
        Bytes bytes = Save(form, &block);
        ASSERT_EQ(Load(bytes, form, block), 0) << "kind " << data.kind << " form " << form;
        ExpectReadBack(written, read, form);
    }
}

INSTANTIATE_TEST_SUITE_P(Forms, AttributeRecordsFormTest,
                         ::testing::Values(int32_t{kFormBinary}, int32_t{kFormText}));

TEST_F(AttributeRecordsTest, BinaryKeepsTheFirstRecordOfAKeyAndStepsOverTheRest) {
    const int32_t two = 2, five = 5, nine = 9, three = 3;
    // The second nested dial keeps an empty label, so finding "in" after the load proves that the
    // first one was kept.
    DialData nested;
    kroobject extra = Handle(&nested);
    Nest(1, "in");
    int64_t block = 0;
    // The repeated span and the unknown key stand before the nested dials, so reading those shows
    // that the skipped records were stepped over by their right length.
    Bytes bytes = BlockOf(
        {RecordValue::Plain(kDialKindKey, &two), RecordValue::Plain(kDialSpanKey, &five),
         RecordValue::Plain(kDialSpanKey, &nine), RecordValue::Plain(kDialUnknownKey, &three),
         RecordValue::Object(&written.inner, sizeof(DialData)),
         RecordValue::Object(&extra, sizeof(DialData))},
        &block);
    ASSERT_EQ(Load(bytes, kFormBinary, block), 0);
    EXPECT_EQ(read.kind, 2);
    EXPECT_EQ(read.span, 5);
    ASSERT_EQ(read.inner.typeId, kDialTypeId);
    EXPECT_STREQ(DialOf(&read.inner)->label, "in"); // the second has no room and is passed over
}

TEST_F(AttributeRecordsTest, ReadersRefuseWhatNoRowReadsAndArraysOfAnotherCount) {
    const int32_t one = 1, two = 2, five = 5, three = 3;
    const float twoGains[2] = {1, 2};
    const int32_t words[3] = {1, 2, 3};
    const ConstArray shortGains[1] = {{2, twoGains}};
    const ConstArray threeWords[1] = {{3, words}};
    // A list of no words agrees with the count while that is still 0. The later count line of 2
    // breaks the agreement, which is noticed only by a check made after all records are in.
    const ConstArray noWords[1] = {{0, words}};
    DialData nested;
    kroobject extra = Handle(&nested);
    Nest(1, "in");
    // code is the error the load must raise, or 0 for records that must be accepted. The last case
    // is the counterpart of the one before it: the same three words pass once the count says 3.
    struct Case {
        const char* name;
        int32_t form;
        std::vector<RecordValue> records;
        int32_t code;
    } cases[] = {
        {"a line no row names",
         kFormText,
         {RecordValue::Plain(kDialKindKey, &one), RecordValue::Plain(kDialUnknownKey, &one)},
         kKroErrorSyntax},
        {"a repeated line",
         kFormText,
         {RecordValue::Plain(kDialSpanKey, &one), RecordValue::Plain(kDialSpanKey, &two)},
         kKroErrorSyntax},
        {"a nested object without room",
         kFormText,
         {RecordValue::Object(&written.inner, 0), RecordValue::Object(&extra, 0)},
         kKroErrorSyntax},
        {"a list longer than its room",
         kFormText,
         {RecordValue::Plain(kDialCountKey, &five), RecordValue::Arrays(kDialListKey, threeWords)},
         kKroErrorBadArgument},
        {"a count changed after its list",
         kFormText,
         {RecordValue::Arrays(kDialListKey, noWords), RecordValue::Plain(kDialCountKey, &two)},
         kKroErrorBadArgument},
        {"a fixed array too short",
         kFormBinary,
         {RecordValue::Arrays(kDialGainsKey, shortGains)},
         kKroErrorBadArgument},
        {"a list of another count",
         kFormBinary,
         {RecordValue::Plain(kDialCountKey, &two), RecordValue::Arrays(kDialListKey, threeWords)},
         kKroErrorBadArgument},
        {"a list matching its count",
         kFormBinary,
         {RecordValue::Plain(kDialCountKey, &three), RecordValue::Arrays(kDialListKey, threeWords)},
         0},
    };
    for (Case& k : cases) {
        // An earlier case may have read a nested dial before it was refused, so that one is
        // released before read is reset.
        ReleaseObject(&read.inner, c);
        read = DialData{};
        int64_t block = 0;
        Bytes bytes = k.form == kFormText ? TextOf(k.records) : BlockOf(k.records, &block);
        EXPECT_EQ(Load(bytes, k.form, block), k.code) << k.name;
    }
}

} // namespace
} // namespace kro
