/*
 * Exercises the binary object file at the level of bytes: the header, records, blocks and the
 * links between them. An object's larger values are written first, then its block of records, and
 * last a top-level block that names the object; the header links to the first top-level block and
 * each of those to the next. SaveObjects lays files out in this order with FakeTable as the object
 * class, and the reading tests walk the same links back. Writers and readers raise errors through
 * the context, which RaisedCode turns into a code to compare.
 */
#include "kro311/core/storage/object_file_binary.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

#include "kro311/core/runtime/keys/attribute_key.h"
#include "kro311/core/storage/color_info_block.h"
#include "tests/core/record_round_trip.h"
#include "tests/core/stream_test_support.h"

namespace kro {
namespace {

using Bytes = std::vector<uint8_t>;

// Also the key of a top-level record, since an object is stored under its class word.
constexpr uint32_t kTableClass = 0x500000;
constexpr uint32_t kMatrixClass = 0x400000;
constexpr uint32_t kElementsKey = 0x4020e9;
// The size a Table's record states in files (its 32-bit layout).
constexpr int32_t kTableFileDataSize = 2000;

Bytes Be32(uint32_t v) {
    return {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
}
Bytes Join(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}
// The casts come before the shifts because a byte widens to a signed int, where a value of 128 or
// more moved up by 24 bits would not fit. Four bytes from the given position on must exist.
uint32_t WordAt(const Bytes& bytes, size_t at) {
    return uint32_t(bytes[at]) << 24 | uint32_t(bytes[at + 1]) << 16 |
           uint32_t(bytes[at + 2]) << 8 | bytes[at + 3];
}

// The info text tells records apart and firstCode numbers them, which the chain test compares with
// the order found. The text is copied without a length check, so it has to be shorter than the
// field. The code 0xffffffff covers a word with all bits set.
ColorInfo SampleInfo(const char* info, uint32_t firstCode) {
    ColorInfo record{};
    std::strcpy(record.objectVersion, "3.11");
    std::strcpy(record.info, info);
    std::strcpy(record.creator, "KELM Quillmark");
    std::strcpy(record.comment, "a comment of some length");
    std::strcpy(record.useName, "use");
    record.infoCode = 0xc03003;
    record.dateCode = 1700000000;
    record.generalCodes[0] = firstCode;
    record.useCodes[4] = 0xffffffff;
    return record;
}

// A stand-in class whose data is a ColorInfo and nine floats, written through the record API.
struct FakeTable {
    ColorInfo info;
    float elements[9];
};

// Runs when the writer stores an object's data. The records point into that data, and the reading
// side looks for the same keys in its rooms.
void FakeTableWrite(kroobject* object, ObjectIo* io) {
    auto* data = static_cast<FakeTable*>(object->data);
    const RecordValue records[] = {RecordValue::Info(&data->info),
                                   RecordValue::Plain(kElementsKey, data->elements)};
    WriteObjectRecords(io, records, object->context);
}

void FakeTableRead(kroobject* object, ObjectIo* io) {
    auto* data = static_cast<FakeTable*>(object->data);
    RecordRoom rooms[] = {RecordRoom::Info(&data->info),
                          RecordRoom::Plain(kElementsKey, data->elements, 9)};
    ReadObjectRecords(io, rooms, object->context);
    // The reader marks the rooms it fills. A record that is absent leaves its mark unset, and a
    // half-loaded table is answered as an error.
    if (!rooms[0].found || !rooms[1].found) RaiseError(kKroErrorReadPastEnd, object->context);
}

// The handle borrows data, which must outlive it. Fields not set here stay zero; the two function
// pointers are how the record code reaches FakeTableWrite and FakeTableRead.
kroobject FakeTableHandle(FakeTable* data, LibraryContext* context) {
    kroobject object{};
    object.typeId = kTableClass;
    object.data = data;
    object.context = context;
    object.write = FakeTableWrite;
    object.read = FakeTableRead;
    return object;
}

// Saves objects as a save does: each object, then its top-level block; the first patches the
// header, each further one the link of the block before it. Answers the top-level blocks.
std::vector<uint32_t> SaveObjects(Stream* stream, std::span<kroobject> objects,
                                  std::span<const uint32_t> flagWords, LibraryContext* c) {
    BinaryObjectWriter writer(stream, c);
    writer.WriteHeader(kBinaryFormWord);
    // Position of the word that has to name the next top-level block: in the header at first,
    // later the link of the block just written.
    int64_t link = kHeaderLinkPosition;
    std::vector<uint32_t> blocks;
    for (size_t i = 0; i < objects.size(); ++i) {
        // The object's data goes out before the block that refers to it, since the position
        // answered here is what the record below stores.
        const uint32_t objectBlock =
            writer.WriteValueData(RecordValue::Object(&objects[i], kTableFileDataSize));
        // Taken before the count is written, because links lead to the count and not to the first
        // record.
        const uint32_t top = writer.FilePosition();
        const bool flagged = flagWords[i] != 0;
        writer.WriteShort(flagged ? 2 : 1);
        // With a flag word the count is 2 and this record comes before the object, so a reader has
        // to step over it to reach the object.
        if (flagged) writer.WriteRecord(RecordValue::Plain(kByteEntriesKey, &flagWords[i]), 0);
        writer.WriteRecord(RecordValue::Object(&objects[i], kTableFileDataSize), objectBlock);
        // Zero until a further object is saved; the last block keeps the zero, which ends the
        // chain.
        const int64_t nextLink = writer.WriteLinkPlaceholder();
        writer.PatchWord(link, top);
        link = nextLink;
        blocks.push_back(top);
    }
    return blocks;
}

// The ColorInfo block at `block` of the bytes, read back.
ColorInfo ReadColorInfoAt(Bytes& bytes, uint32_t block, LibraryContext* c) {
    ColorInfo back;
    // Filled with a pattern so that a field the reader fails to set shows up; fields absent from
    // the file must come back as zero.
    std::memset(&back, 0x55, sizeof back);
    StreamPtr in(NewBufferStream(bytes.data(), static_cast<int64_t>(bytes.size()), c),
                 StreamCloser(c));
    BinaryObjectReader reader(in.get(), c);
    EXPECT_EQ(test::RaisedCode(c,
                               [&] {
                                   reader.Seek(block);
                                   reader.ReadColorInfo(back);
                               }),
              0);
    return back;
}

TEST(BinaryObjectFile, NewFileIsTheTwentyByteHeader) {
    auto context = test::MakeBareContext();
    LibraryContext* c = context.get();
    Bytes bytes = test::Capture(c, [&](Stream* s) {
        BinaryObjectWriter writer(s, c);
        EXPECT_EQ(writer.WriteHeader(kBinaryFormWord), 20);
    });
    // The last four bytes are the link to the first top-level block, zero while there is none.
    // Bytes 10 and 11 are the form word, which the header test changes to 0.
    const Bytes expected = {'C', 'M', 'D', '-', 'K', 'e', 'l', 'm', 0, 110,
                            0,   1,   0,   110, 0,   100, 0,   0,   0, 0};
    EXPECT_EQ(bytes, expected);
}

TEST(BinaryObjectFile, InlineRecordsHaveTheirExactSizes) {
    auto context = test::MakeBareContext();
    LibraryContext* c = context.get();
    const uint32_t five = 5;
    const int16_t shortValue = -2;
    const uint8_t byte = 0x41;
    // Key, size in bytes, then the value itself, high byte first and without padding: the short -2
    // takes 2 bytes, ff fe, so its record has 10 bytes. An empty text gives no record.
    const struct {
        RecordValue value;
        Bytes expected;
    } cases[] = {
        {RecordValue::Plain(0x30a0a1, &five), {0, 0x30, 0xa0, 0xa1, 0, 0, 0, 4, 0, 0, 0, 5}},
        {RecordValue::Text(0x330041, "ab"), {0, 0x33, 0, 0x41, 0, 0, 0, 2, 'a', 'b'}},
        {RecordValue::Plain(0x211061, &shortValue), {0, 0x21, 0x10, 0x61, 0, 0, 0, 2, 0xff, 0xfe}},
        {RecordValue::Plain(0x212021, &byte), {0, 0x21, 0x20, 0x21, 0, 0, 0, 1, 0x41}},
        {RecordValue::Text(0x330041, ""), {}},
    };
    for (const auto& test : cases) {
        Bytes bytes = test::Capture(c, [&](Stream* s) {
            BinaryObjectWriter writer(s, c);
            // A value kept inside its record has no data of its own, so nothing goes out here and
            // the position is 0.
            EXPECT_EQ(writer.WriteValueData(test.value), 0u);
            writer.WriteRecord(test.value, 0);
        });
        EXPECT_EQ(bytes, test.expected) << std::hex << test.value.key;
    }
}

TEST(BinaryObjectFile, SavedObjectEndsWithItsTopLevelBlockAndPatchesTheHeader) {
    auto context = test::MakeBareContext();
    LibraryContext* c = context.get();
    FakeTable table{SampleInfo("scanner", 1), {1, 0, 0, 0, 1, 0, 0, 0, 1}};
    kroobject object = FakeTableHandle(&table, c);
    const uint32_t noFlag = 0;
    std::vector<uint32_t> tops;
    Bytes bytes = test::Capture(c, [&](Stream* s) {
        tops = SaveObjects(s, std::span(&object, 1), std::span(&noFlag, 1), c);
    });
    ASSERT_EQ(tops.size(), 1u);
    const uint32_t top = tops[0];
    // Count, one record of three words and the link: 18 bytes, with nothing after them.
    ASSERT_EQ(bytes.size(), top + 2 + 12 + 4);
    EXPECT_EQ(WordAt(bytes, 16), top);
    // The object's own block comes right before: 2 records and its link of 0.
    const uint32_t objectBlock = top - (2 + 2 * 12 + 4);
    const Bytes tail(bytes.begin() + top, bytes.end());
    EXPECT_EQ(
        tail,
        Join({{0, 1}, Be32(kTableClass), Be32(kTableFileDataSize), Be32(objectBlock), Be32(0)}));
    // Skips the count and the ColorInfo record, 14 bytes, so the four words left are the key, size
    // and position of the floats and then the link.
    const Bytes objectTail(bytes.begin() + objectBlock + 2 + 12, bytes.begin() + top);
    EXPECT_EQ(WordAt(objectTail, 0), kElementsKey);
    EXPECT_EQ(WordAt(objectTail, 4), 36u);
    EXPECT_EQ(WordAt(objectTail, 12), 0u); // link
    // The nine floats sit at the position the record names, big-endian.
    const uint32_t elements = WordAt(objectTail, 8);
    EXPECT_EQ(Bytes(bytes.begin() + elements, bytes.begin() + elements + 4),
              (Bytes{0x3f, 0x80, 0, 0}));
}

TEST(BinaryObjectFile, ColorInfoBlockCountsAMissingObjectVersion) {
    auto context = test::MakeBareContext();
    LibraryContext* c = context.get();
    ColorInfo info{};
    std::strcpy(info.info, "abc");
    uint32_t block = 0;
    Bytes bytes = test::Capture(c, [&](Stream* s) {
        BinaryObjectWriter writer(s, c);
        block = writer.WriteColorInfo(info);
    });
    // Six code groups of 20 bytes, then the block: 8 counted, 7 present, a link of 0.
    ASSERT_EQ(block, 120u);
    EXPECT_EQ(bytes[block], 0);
    EXPECT_EQ(bytes[block + 1], 8);
    EXPECT_EQ(Bytes(bytes.begin() + block + 2, bytes.begin() + block + 13),
              Join({Be32(0x302041), Be32(3), {'a', 'b', 'c'}}));
    // The text record is 4 + 4 + 3 = 11 bytes and the six group records are 12 each, so the block
    // ends at 120 + 89 = 209.
    EXPECT_EQ(bytes.size(), block + 2 + 11 + 6 * 12 + 4u);

    const ColorInfo back = ReadColorInfoAt(bytes, block, c);
    EXPECT_EQ(std::memcmp(&back, &info, sizeof info), 0);
}

TEST(BinaryObjectFile, EveryValueTypeRoundTrips) {
    auto context = test::MakeBareContext();
    LibraryContext* c = context.get();
    test::RoundTripValues values;
    // Values that a detour through decimal text or a plain comparison could lose: 0.1 has no exact
    // binary form, one is near the largest float, and -0.0 differs from 0 in its sign bit alone.
    const float floats[9] = {0.1f, -1e-30f, 3.4e38f, 0, -0.0f, 1, 2, 3, 4};
    std::memcpy(values.floats, floats, sizeof floats);
    values.doubles[0] = 1.0 / 3.0;
    values.doubles[1] = -1e300;
    const ColorInfo info = SampleInfo("round trip", 42);
    std::vector<RecordValue> written = values.Records();
    written.insert(written.begin(), RecordValue::Info(&info)); // data of classes starts with it
    uint32_t block = 0;
    Bytes bytes = test::Capture(c, [&](Stream* s) {
        BinaryObjectWriter writer(s, c);
        // WriteObject puts out the values, then the block, and answers the block's position, where
        // the reader must be set before ReadObject.
        block = writer.WriteObject(written);
    });
    ASSERT_FALSE(bytes.empty());

    test::RoundTripRooms back;
    for (ArrayRoom& room : back.floatRooms)
        room.count = -1; // the reader tells the counts
    ColorInfo infoBack{};
    back.rooms.insert(back.rooms.begin(), RecordRoom::Info(&infoBack));
    StreamPtr in(NewBufferStream(bytes.data(), static_cast<int64_t>(bytes.size()), c),
                 StreamCloser(c));
    BinaryObjectReader reader(in.get(), c);
    int32_t read = 0;
    ASSERT_EQ(test::RaisedCode(c,
                               [&] {
                                   reader.Seek(block);
                                   read = reader.ReadObject(back.rooms);
                               }),
              0);
    // The ColorInfo counts as one record, although it has a block of its own.
    EXPECT_EQ(read, static_cast<int32_t>(written.size()));
    EXPECT_EQ(std::memcmp(&infoBack, &info, sizeof info), 0);
    back.ExpectEqual(values, 0); // exact: the binary form keeps every bit
}

TEST(BinaryObjectFile, SizesFollowTheFileFormulas) {
    const float floats[3] = {};
    const ConstArray arrays[2] = {{3, floats}, {0, nullptr}};
    const ColorInfo info{};
    kroobject object{};
    object.typeId = kTableClass;
    EXPECT_EQ(SizeOfValue(RecordValue::Text(0x330041, "abcdef")), 6);
    // The last digit of these keys matches the number of elements: 5 words make 20 bytes, and 2
    // doubles make 16.
    EXPECT_EQ(SizeOfValue(RecordValue::Plain(0x30c0a5, floats)), 20);
    EXPECT_EQ(SizeOfValue(RecordValue::Plain(0x2110c2, floats)), 16);
    // Each array is a word for its count and then its floats: 3 floats take 16 bytes, the empty
    // array 4.
    EXPECT_EQ(SizeOfValue(RecordValue::Arrays(0x50a0f2, arrays)), 4 + 12 + 4);
    EXPECT_EQ(SizeOfValue(RecordValue::Typed(0x214162, kValueDouble, floats)), 4 + 16);
    EXPECT_EQ(SizeOfValue(RecordValue::Info(&info)), 1288);
    EXPECT_EQ(SizeOfValue(RecordValue::Object(&object, 2000)), 2000);
    EXPECT_EQ(SizeOfValue(RecordValue::Plain(0x210141, floats)), -1); // pointers are not stored
}

TEST(BinaryObjectFile, ACountedRecordMayHoldFewerArraysThanItsKeyNames) {
    auto context = test::MakeBareContext();
    LibraryContext* c = context.get();
    const float values[4] = {1, 2, 3, 4};
    const ConstArray two[2] = {{4, values}, {2, values + 2}};
    RecordValue record = RecordValue::Arrays(0x8100f4, two); // the key names four arrays
    // Lets the two arrays stand under a key for four, without filling up the rest: 20 bytes for
    // the first and 12 for the second.
    record.arraysAsGiven = true;
    EXPECT_EQ(SizeOfValue(record), 4 + 16 + 4 + 8);
    uint32_t block = 0;
    Bytes bytes = test::Capture(c, [&](Stream* s) {
        BinaryObjectWriter writer(s, c);
        block = writer.WriteObject(std::span(&record, 1));
    });
    float back[4][4] = {};
    ArrayRoom arrays[4] = {{4, -1, back[0]}, {4, -1, back[1]}, {4, -1, back[2]}, {4, -1, back[3]}};
    RecordRoom room = RecordRoom::Arrays(0x8100f4, arrays);
    // Opens the bytes anew for each call, so the refused attempt leaves nothing behind for the
    // second.
    auto read = [&] {
        StreamPtr in(NewBufferStream(bytes.data(), static_cast<int64_t>(bytes.size()), c),
                     StreamCloser(c));
        BinaryObjectReader reader(in.get(), c);
        reader.Seek(block);
        reader.ReadObject(std::span(&room, 1));
    };
    // A reader that expects every array refuses the short record; one that allows it reads
    // the arrays there are and empties the others.
    EXPECT_EQ(test::RaisedCode(c, read), kKroErrorBadArgument);
    room.arraysMayEnd = true;
    ASSERT_EQ(test::RaisedCode(c, read), 0);
    EXPECT_EQ(arrays[0].count, 4);
    EXPECT_EQ(arrays[1].count, 2);
    EXPECT_EQ(arrays[2].count, 0);
    EXPECT_EQ(arrays[3].count, 0);
    // The second array began at values + 2, so it holds 3 and 4.
    EXPECT_EQ(back[1][1], 4.0f);
}

TEST(BinaryObjectFile, KeyListsHoldAtMost128Entries) {
    auto context = test::MakeBareContext();
    LibraryContext* c = context.get();
    const uint32_t value = 1;
    std::vector<RecordValue> entries(129, RecordValue::Plain(0x30a0a1, &value));
    StreamPtr counter(NewCountingStream(c), StreamCloser(c));
    ObjectIo io{counter.get(), nullptr, kFormBinary, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(test::RaisedCode(c, [&] { WriteKeyList(&io, entries, c); }), kKroErrorBadArgument);
    entries.pop_back();
    // The same io is used again after the refusal and must still count from position 0.
    EXPECT_EQ(test::RaisedCode(c, [&] { WriteKeyList(&io, entries, c); }), 0);
    EXPECT_EQ(io.blockPosition, 0);
    // The integers lie inside their records, so the whole list is 2 + 1536 + 4 = 1542 bytes.
    EXPECT_EQ(io.position, 2 + 128 * 12 + 4); // all inline
}

TEST(BinaryObjectFile, HeaderChecksMagicAndForm) {
    auto context = test::MakeBareContext();
    LibraryContext* c = context.get();
    const Bytes good = {'C', 'M', 'D', '-', 'K', 'e', 'l', 'm', 0, 110,
                        0,   1,   0,   110, 0,   100, 0,   0,   0, 0};
    Bytes formZero = good;
    // The low byte of the form word, whose expected value is 1.
    formZero[11] = 0;
    Bytes otherMagic = good;
    otherMagic[7] = 'M';
    const struct {
        Bytes bytes;
        int32_t code;
    } cases[] = {{good, 0}, {formZero, kKroErrorNotSuitable}, {otherMagic, kKroErrorNotObjectFile}};
    for (const auto& test : cases) {
        Bytes bytes = test.bytes;
        StreamPtr in(NewBufferStream(bytes.data(), static_cast<int64_t>(bytes.size()), c),
                     StreamCloser(c));
        BinaryObjectReader reader(in.get(), c);
        // Starts at a value the header does not hold, so the 0 checked below must come from
        // ReadHeader.
        uint32_t first = 99;
        EXPECT_EQ(test::RaisedCode(c, [&] { first = reader.ReadHeader(kBinaryFormWord); }),
                  test.code);
        if (test.code == 0) {
            EXPECT_EQ(first, 0u);
            EXPECT_EQ(reader.Tell(), 20);
        }
    }
}

TEST(BinaryObjectFile, ChainsOfObjectsAreFoundByTheirColorInfo) {
    auto context = test::MakeBareContext();
    LibraryContext* c = context.get();
    // Texts, first codes and first elements follow the saving order, so a block read twice or
    // skipped shows in the results.
    FakeTable tables[3] = {{SampleInfo("first", 1), {1}},
                           {SampleInfo("second", 2), {2}},
                           {SampleInfo("third", 3), {3}}};
    kroobject objects[3] = {FakeTableHandle(&tables[0], c), FakeTableHandle(&tables[1], c),
                            FakeTableHandle(&tables[2], c)};
    // The middle object has the additional flag record, so the search and the loading below both
    // meet it.
    const uint32_t flags[3] = {0, 1, 0};
    Bytes bytes = test::Capture(c, [&](Stream* s) { SaveObjects(s, objects, flags, c); });
    ASSERT_FALSE(bytes.empty());

    StreamPtr in(NewBufferStream(bytes.data(), static_cast<int64_t>(bytes.size()), c),
                 StreamCloser(c));
    BinaryObjectReader reader(in.get(), c);
    std::vector<std::string> found;
    std::vector<float> firstElements;
    ASSERT_EQ(test::RaisedCode(c,
                               [&] {
                                   // Since the header has a link, this also moves the stream to
                                   // the first top-level block; without one it stays behind the
                                   // header at 20.
                                   reader.ReadHeader(kBinaryFormWord);
                                   int64_t visited = 0;
                                   for (;;) {
                                       int32_t left = reader.ReadBlockCount(&visited);
                                       const int32_t count = left;
                                       ColorInfo info;
                                       // Reaches the ColorInfo through the object's own block,
                                       // fills info and answers the class.
                                       ASSERT_EQ(FindColorInfoInFile(reader, info, &left),
                                                 kTableClass);
                                       EXPECT_EQ(left, count); // back at the object's first record
                                       found.emplace_back(info.info);
                                       EXPECT_EQ(info.generalCodes[0], found.size());
                                       // Load the object from where the search left the stream.
                                       uint32_t key = reader.ReadKey();
                                       if (key == kByteEntriesKey) {
                                           reader.SkipRecord();
                                           key = reader.ReadKey();
                                       }
                                       FakeTable loaded{};
                                       kroobject target = FakeTableHandle(&loaded, c);
                                       RecordRoom room = RecordRoom::Object(kTableClass, &target);
                                       // Goes to the object's data through FakeTableRead and must
                                       // come back to the end of this record, where the link is
                                       // read next.
                                       reader.ReadRecord(key, room);
                                       firstElements.push_back(loaded.elements[0]);
                                       const uint32_t link = reader.ReadWord();
                                       if (link == 0) break;
                                       reader.FollowLink(link);
                                   }
                               }),
              0);
    EXPECT_EQ(found, (std::vector<std::string>{"first", "second", "third"}));
    EXPECT_EQ(firstElements, (std::vector<float>{1, 2, 3}));
}

TEST(BinaryObjectFile, NestedObjectOfAnotherClassIsRefused) {
    auto context = test::MakeBareContext();
    LibraryContext* c = context.get();
    FakeTable table{SampleInfo("x", 1), {}};
    kroobject object = FakeTableHandle(&table, c);
    const uint32_t noFlag = 0;
    std::vector<uint32_t> tops;
    Bytes bytes = test::Capture(c, [&](Stream* s) {
        tops = SaveObjects(s, std::span(&object, 1), std::span(&noFlag, 1), c);
    });
    StreamPtr in(NewBufferStream(bytes.data(), static_cast<int64_t>(bytes.size()), c),
                 StreamCloser(c));
    BinaryObjectReader reader(in.get(), c);
    FakeTable loaded{};
    kroobject target = FakeTableHandle(&loaded, c);
    // The room asks for a matrix while the record's key is the table class, so the read stops with
    // an error even though the handle itself fits.
    RecordRoom matrixRoom = RecordRoom::Object(kMatrixClass, &target);
    EXPECT_EQ(test::RaisedCode(c,
                               [&] {
                                   reader.Seek(tops[0] + 2);
                                   reader.ReadRecord(reader.ReadKey(), matrixRoom);
                               }),
              kKroErrorWrongClass);
    // Without an initialiser, an empty handle cannot become the file's class either.
    kroobject empty{};
    RecordRoom anyRoom = RecordRoom::Object(0, &empty);
    EXPECT_EQ(test::RaisedCode(c,
                               [&] {
                                   reader.Seek(tops[0] + 2);
                                   reader.ReadRecord(reader.ReadKey(), anyRoom);
                               }),
              kKroErrorWrongClass);
}

TEST(BinaryObjectFile, UpdateReplacesTheColorInfoOfAnObjectInPlace) {
    auto context = test::MakeBareContext();
    LibraryContext* c = context.get();
    FakeTable tables[2] = {{SampleInfo("old one", 1), {5}}, {SampleInfo("old two", 2), {6}}};
    kroobject objects[2] = {FakeTableHandle(&tables[0], c), FakeTableHandle(&tables[1], c)};
    // The updated object has the flag record in front, so the update has to find the object behind
    // it.
    const uint32_t flags[2] = {1, 0};
    const std::string path = test::ScratchPath("update_color_info.bin");
    std::vector<uint32_t> tops;
    {
        // The inner scope closes the stream, so the file is complete before its size is taken.
        StreamPtr out(OpenFileStream(path.c_str(), kOpenWrite, c, true), StreamCloser(c));
        ASSERT_EQ(test::RaisedCode(c, [&] { tops = SaveObjects(out.get(), objects, flags, c); }),
                  0);
    }
    const auto sizeBefore = std::filesystem::file_size(path);
    const ColorInfo replacement = SampleInfo("new one", 9);
    {
        StreamPtr io(OpenFileStream(path.c_str(), kOpenUpdate, c, true), StreamCloser(c));
        BinaryObjectReader reader(io.get(), c);
        ASSERT_EQ(test::RaisedCode(c,
                                   [&] {
                                       reader.ReadHeader(kBinaryFormWord);
                                       // The update takes the stream just behind the count and
                                       // needs the number of records from the caller.
                                       const int32_t left = reader.ReadShort();
                                       const int64_t start = reader.Tell();
                                       EXPECT_EQ(UpdateColorInfoInFile(reader, replacement, left),
                                                 kTableClass);
                                       EXPECT_EQ(reader.Tell(), start);
                                   }),
                  0);
    }
    // The new record's data is added to the file and not fitted into the old one's place.
    EXPECT_GT(std::filesystem::file_size(path), sizeBefore);
    {
        StreamPtr in(OpenFileStream(path.c_str(), kOpenRead, c, true), StreamCloser(c));
        BinaryObjectReader reader(in.get(), c);
        std::vector<std::string> found;
        ASSERT_EQ(test::RaisedCode(
                      c,
                      [&] {
                          reader.ReadHeader(kBinaryFormWord);
                          // Positions from the first save still hold, since the update leaves the
                          // top-level blocks where they are.
                          for (uint32_t top : tops) {
                              reader.Seek(top);
                              int32_t left = reader.ReadShort();
                              ColorInfo info;
                              FindColorInfoInFile(reader, info, &left);
                              found.emplace_back(info.info);
                              if (found.size() == 1) {
                                  EXPECT_EQ(std::memcmp(&info, &replacement, sizeof info), 0);
                              }
                          }
                      }),
                  0);
        // The second text shows that the neighbouring object was left alone.
        EXPECT_EQ(found, (std::vector<std::string>{"new one", "old two"}));
    }
}

TEST(BinaryObjectFile, TextsThatFillTheirFieldAreStoredWithoutOverrun) {
    auto context = test::MakeBareContext();
    LibraryContext* c = context.get();
    ColorInfo info{};
    std::memset(info.info, 'i', sizeof info.info); // no terminator at all
    std::memset(info.objectVersion, 'v', sizeof info.objectVersion);
    uint32_t block = 0;
    Bytes bytes = test::Capture(c, [&](Stream* s) {
        BinaryObjectWriter writer(s, c);
        block = writer.WriteColorInfo(info);
    });
    const ColorInfo back = ReadColorInfoAt(bytes, block, c);
    // A full field comes back one character shorter, as its last byte is needed for the
    // terminator: 127 of 128 and 7 of 8.
    EXPECT_EQ(std::string(back.info), std::string(127, 'i'));
    EXPECT_EQ(std::string(back.objectVersion), std::string(7, 'v'));
}

} // namespace
} // namespace kro
