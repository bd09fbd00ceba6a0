#include "kro311/core/runtime/keys/attribute_list.h"

#include <gtest/gtest.h>

#include <cstdarg>

#include "kro311/core/runtime/entries.h"
#include "kro311/core/runtime/errors/error_frame.h"
#include "tests/core/test_context.h"

namespace kro {
namespace {

AttributeArguments Read(ListKind kind, int32_t count, ...) {
    std::va_list arguments;
    va_start(arguments, count);
    AttributeArguments read(kind);
    EXPECT_TRUE(ReadAttributeArguments(count, &arguments, kind, &read));
    va_end(arguments);
    return read;
}

struct KeyCase {
    uint32_t key;
    uint32_t classNumber;
    uint32_t attribute;
    uint32_t type;
    bool countedArray;
    uint32_t count;
};

TEST(AttributeKeys, DecodeIntoTheirFields) {
    const KeyCase cases[] = {
        {0x330041, 3, 0x30, kValueText, false, 1},          // Comment: one text
        {0x704084, 7, 4, kValueInt32, false, 4},            // StimuliNumbers: four integers
        {0x4020e9, 4, 2, kValueFloat, false, 9},            // Elements: nine floats
        {0x5050f1, 5, 5, kValueFloat, true, 1},             // StimulusMinima: a counted float array
        {0x71c031, 7, 0x1c, kValueByte, true, 1},           // DataCompressed: a counted byte array
        {0x30c0a5, 3, 0xc, kValueCode, false, 5},           // GeneralCodes: five codes
        {0x115141, 1, 0x15, kValuePointerSized2, false, 1}, // HostValues
        {0x1400000, 0x14, 0, kValuePointer, false, 0},      // the Cube class id
    };
    for (const KeyCase& c : cases) {
        EXPECT_EQ(KeyClass(c.key), c.classNumber) << std::hex << c.key;
        EXPECT_EQ(KeyAttribute(c.key), c.attribute) << std::hex << c.key;
        EXPECT_EQ(KeyValueTypeOf(c.key), c.type) << std::hex << c.key;
        EXPECT_EQ(KeyIsCountedArray(c.key), c.countedArray) << std::hex << c.key;
        EXPECT_EQ(KeyCount(c.key), c.count) << std::hex << c.key;
    }
    EXPECT_TRUE(IsTypeId(0x1400000));
    EXPECT_FALSE(IsTypeId(0x101041));
}

AttributeArguments ReadLeading(LeadingTypeId leading, int32_t count, ...) {
    std::va_list arguments;
    va_start(arguments, count);
    AttributeArguments read;
    EXPECT_TRUE(ReadAttributeArguments(count, &arguments, ListKind::Values, leading, &read));
    va_end(arguments);
    return read;
}

TEST(AttributeListReader, LibraryPrefixCarriesAHandleOnlyWhereTheListSaysSo) {
    kroobject handle{};
    const char* root = "/tmp/root/";
    // A creation list that takes the prefix: the handle after it arrives whole.
    AttributeArguments carried =
        ReadLeading(LeadingTypeId::CarriesHandle, 4, 0x100000, &handle, 0xb020a1, 0xc00021);
    AttributeList list = carried.List();
    EXPECT_EQ(list.TakeWord(), 0x100000u);
    EXPECT_EQ(list.TakePointer(), &handle);
    EXPECT_EQ(list.TakeWord(), 0xb020a1u);
    EXPECT_EQ(list.TakeInt(), 0xc00021);
    // A library's list: the prefix has no values and RootPath's text follows as its own key.
    AttributeArguments opened =
        ReadLeading(LeadingTypeId::OpensLibrary, 3, 0x100000, 0x101041, root);
    list = opened.List();
    EXPECT_EQ(list.TakeWord(), 0x100000u);
    EXPECT_EQ(list.TakeWord(), 0x101041u);
    EXPECT_STREQ(list.TakeText(), root);
    // Later in a list the prefix is an ordinary word.
    AttributeArguments later =
        ReadLeading(LeadingTypeId::CarriesHandle, 3, 0xb020a1, 0xc00021, 0x100000);
    EXPECT_EQ(later.List().left, 3);
}

int32_t SomeCallback(void*, int32_t, int32_t) {
    return 0;
}

TEST(AttributeListReader, ReadsEachValueByItsKeysType) {
    const char* root = "/tmp/root/";
    float minima[3] = {};
    AttributeArguments read =
        Read(ListKind::Values, 22, 0x101041, root, 0x107081, -7, 0x4020e9, 1.0, 2.0, 3.0, 4.0, 5.0,
             6.0, 7.0, 8.0, 9.5, 0x5050f1, 3, minima, 0x109141, &SomeCallback, 0x115141, 6, 42);
    ASSERT_EQ(read.Count(), 22);
    AttributeList list = read.List();
    EXPECT_EQ(list.TakeWord(), 0x101041u);
    EXPECT_STREQ(list.TakeText(), root);
    EXPECT_EQ(list.TakeWord(), 0x107081u);
    EXPECT_EQ(list.TakeInt(), -7);
    EXPECT_EQ(list.TakeWord(), 0x4020e9u);
    for (int i = 1; i <= 8; ++i)
        EXPECT_EQ(list.TakeDouble(), double(i));
    EXPECT_EQ(list.TakeDouble(), 9.5);
    EXPECT_EQ(list.TakeWord(), 0x5050f1u);
    EXPECT_EQ(list.TakeInt(), 3);
    EXPECT_EQ(list.TakePointer(), minima);
    EXPECT_EQ(list.TakeWord(), 0x109141u);
    EXPECT_EQ(list.TakePointer(), reinterpret_cast<void*>(&SomeCallback));
    EXPECT_EQ(list.TakeWord(), 0x115141u);
    EXPECT_EQ(list.TakeInt(), 6);
    EXPECT_EQ(list.TakeInt(), 42);
    EXPECT_FALSE(list.HasMore());
    // Past the end: nothing moves.
    EXPECT_EQ(list.TakeInt(), 0);
    EXPECT_EQ(list.TakePointer(), nullptr);
    EXPECT_EQ(list.left, 0);
}

TEST(AttributeListReader, QueryListsCarryOutPointers) {
    float row[3];
    int32_t value = 0;
    uint8_t locks = 0;
    AttributeArguments read = Read(ListKind::Queries, 10, 0x4030e3, &row[0], &row[1], &row[2],
                                   0x115141, 3, &value, 0x205021, &locks, 0x330041);
    AttributeList list = read.List();
    EXPECT_EQ(list.kind, ListKind::Queries);
    EXPECT_EQ(list.TakeWord(), 0x4030e3u);
    for (float& out : row)
        EXPECT_EQ(list.TakePointer(), &out);
    EXPECT_EQ(list.TakeWord(), 0x115141u);
    EXPECT_EQ(list.TakeInt(), 3);
    EXPECT_EQ(list.TakePointer(), &value);
    EXPECT_EQ(list.TakeWord(), 0x205021u);
    EXPECT_EQ(list.TakePointer(), &locks);
    // A last key whose out pointer the caller did not count.
    EXPECT_EQ(list.TakeWord(), 0x330041u);
    EXPECT_EQ(list.left, 0);
}

TEST(AttributeListReader, StopsAtTheCountInsideAKeysValues) {
    AttributeArguments read = Read(ListKind::Values, 4, 0x4020e9, 1.5, 2.5, 3.5);
    AttributeList list = read.List();
    EXPECT_EQ(list.left, 4);
    list.TakeWord();
    EXPECT_EQ(list.TakeDouble(), 1.5);
    EXPECT_EQ(list.TakeDouble(), 2.5);
    EXPECT_EQ(list.TakeDouble(), 3.5);
    EXPECT_FALSE(list.HasMore());
}

TEST(AttributeListReader, TypeFollowsReadsTheTypeWordThenItsValues) {
    // Type 352 with two values: the type word says doubles.
    AttributeArguments read = Read(ListKind::Values, 4, 0x123162, int32_t(kValueDouble), 0.25, 0.5);
    AttributeList list = read.List();
    list.TakeWord();
    EXPECT_EQ(list.TakeWord(), kValueDouble);
    EXPECT_EQ(list.TakeDouble(), 0.25);
    EXPECT_EQ(list.TakeDouble(), 0.5);
}

TEST(AttributeListReader, CreationListOfAClassIdTakesTheHandle) {
    kroobject handle{};
    AttributeArguments read = Read(ListKind::Values, 4, 0x500000, &handle, 0x330041, "note");
    AttributeList list = read.List();
    EXPECT_EQ(list.TakeWord(), 0x500000u);
    EXPECT_EQ(list.TakePointer(), &handle);
    EXPECT_EQ(list.TakeWord(), 0x330041u);
    EXPECT_STREQ(list.TakeText(), "note");
}

TEST(AttributeListReader, NegativeAndOversizedCounts) {
    AttributeArguments negative = Read(ListKind::Values, -3);
    EXPECT_EQ(negative.List().left, -3);
    AttributeArguments empty = Read(ListKind::Values, 0);
    EXPECT_EQ(empty.List().left, 0);

    auto context = test::MakeBareContext();
    LibraryContext* c = context.get();
    auto readTooMany = [c](int32_t count, ...) {
        std::va_list arguments;
        va_start(arguments, count);
        int32_t result =
            RunEntry(c, [&] { ReadAttributeArguments(count, &arguments, ListKind::Values, c); });
        va_end(arguments);
        return result;
    };
    EXPECT_EQ(readTooMany(kMaxListArguments + 1, 0x101041, "x"), 1);
    EXPECT_EQ(c->errorCode, kKroErrorBadArgument);
}

struct SkipCase {
    uint32_t key;
    int32_t slotsSkipped;
};

TEST(SkipKeyValue, StepsOverTheValuesOfEachType) {
    const SkipCase cases[] = {
        {0x5050f1, 2}, // one counted array: count and pointer
        {0x5060f2, 4}, // two counted arrays
        {0x1230e3, 3}, // three floats, one slot each
        {0x123103, 3}, // three doubles
        {0x30c0a5, 5}, // five codes
        {0x1230c2, 4}, // two pairs
        {0x123040, 0}, // a text key with count 0
        {0x123001, 1}, // a pointer
        {0x500000, 1}, // a class id and its handle
        {0x115141, 2}, // HostValues: index and value
        {0x90a160, 0}, // CountingStream: nothing
        {0x90b0a2, 2}, // BufferStream: base and size
        {0x123181, 1}, // a type value without a rule: one word
    };
    for (const SkipCase& c : cases) {
        AttributeArguments arguments;
        for (int i = 0; i < 8; ++i)
            arguments.Int(i);
        AttributeList list = arguments.List();
        SkipKeyValue(c.key, &list);
        EXPECT_EQ(list.left, 8 - c.slotsSkipped) << std::hex << c.key;
        EXPECT_EQ(list.TakeInt(), c.slotsSkipped) << std::hex << c.key;
    }
}

struct ClassSkipCase {
    uint32_t listClass;
    uint32_t key;
    int32_t slotsSkipped;
};

// The enumerated-value words some classes take as keys step by their list's class.
TEST(SkipKeyValue, StepsOverAKeyByTheWidthOfItsListsClass) {
    const ClassSkipCase cases[] = {
        {0xa00000, 0xc00003, 2}, // ICCProfile: the colour space and the PCS
        {0xb00000, 0xc00003, 1}, // ColorTag: one signal space
        {0xb00000, 0xc0200c, 1}, // ColorTag: a separation maximum, one double
        {0xa00000, 0xc00001, 1}, // ICCProfile: the device class signature
        {0x500000, 0xc00003, 1}, // a class that does not know the key: its word alone
        {0, 0xc00003, 1},        // no class: by its bits
    };
    for (const ClassSkipCase& c : cases) {
        AttributeArguments arguments;
        arguments.ForClass(c.listClass);
        for (int i = 0; i < 8; ++i)
            arguments.Int(i);
        AttributeList list = arguments.List();
        SkipKeyValue(c.key, &list);
        EXPECT_EQ(list.TakeInt(), c.slotsSkipped) << std::hex << c.listClass << " " << c.key;
    }
}

TEST(SkipKeyValue, TypeFollowsTakesTheTypeWordFirst) {
    AttributeArguments arguments;
    arguments.Word(kValueInt32).Int(1).Int(2).Int(99);
    AttributeList list = arguments.List();
    SkipKeyValue(0x123162, &list); // two values of the type in the next word
    EXPECT_EQ(list.TakeInt(), 99);
}

TEST(SkipKeyValue, NeverRunsPastTheEnd) {
    AttributeArguments arguments;
    arguments.Int(1);
    AttributeList list = arguments.List();
    SkipKeyValue(0x30c0a5, &list);
    EXPECT_EQ(list.left, 0);
    EXPECT_FALSE(list.HasMore());
}

AttributeArguments ReadFor(uint32_t typeId, ListKind kind, int32_t count, ...) {
    std::va_list arguments;
    va_start(arguments, count);
    AttributeArguments read(kind);
    EXPECT_TRUE(ReadHandleArguments(typeId, count, &arguments, kind, &read));
    va_end(arguments);
    return read;
}

// An address whose upper half a 32-bit read would lose.
void* const kHighAddress = reinterpret_cast<void*>(uintptr_t(0x7ffe12345678ULL));

TEST(PositionalLists, ReadEachWordByItsPlace) {
    ASSERT_TRUE(HasPositionalLists(kPixelCacheTypeId));
    AttributeArguments set =
        ReadFor(kPixelCacheTypeId, ListKind::Values, 7, kHighAddress, 1, -2, 3, 4, 5, 99);
    AttributeList list = set.List();
    EXPECT_EQ(list.left, 7);
    EXPECT_EQ(list.TakePointer(), kHighAddress);
    for (int32_t want : {1, -2, 3, 4, 5, 99}) // words past the shape are 32-bit integers
        EXPECT_EQ(list.TakeInt(), want);
    EXPECT_FALSE(list.HasMore());

    AttributeArguments get = ReadFor(kPixelCacheTypeId, ListKind::Queries, 3, 7, 8, kHighAddress);
    list = get.List();
    EXPECT_EQ(list.TakeInt(), 7);
    EXPECT_EQ(list.TakeInt(), 8);
    EXPECT_EQ(list.TakePointer(), kHighAddress);

    // A short list reads only what was counted.
    AttributeArguments shortList = ReadFor(kPixelCacheTypeId, ListKind::Values, 2, kHighAddress, 4);
    EXPECT_EQ(shortList.Count(), 2);
    // Counts of 0 and below keep their count, as keyed lists do; too long a list is refused.
    EXPECT_EQ(ReadFor(kPixelCacheTypeId, ListKind::Values, -3).List().left, -3);
    std::va_list none{};
    AttributeArguments refused;
    EXPECT_FALSE(ReadHandleArguments(kPixelCacheTypeId, kMaxListArguments + 1, &none,
                                     ListKind::Values, &refused));
}

TEST(PositionalLists, OtherTypesReadThroughTheirKeys) {
    const char* root = "/tmp/root/";
    // Without a shape the first word is a key: a text key's value arrives as the address.
    EXPECT_FALSE(HasPositionalLists(0x1400000));
    EXPECT_FALSE(HasPositionalLists(0));
    AttributeArguments keyed =
        ReadFor(0x1400000, ListKind::Values, 4, 0x330041, root, 0x107081, -7);
    AttributeList list = keyed.List();
    EXPECT_EQ(list.TakeWord(), 0x330041u);
    EXPECT_EQ(list.TakeText(), root);
    EXPECT_EQ(list.TakeWord(), 0x107081u);
    EXPECT_EQ(list.TakeInt(), -7);
}

// The interface's set and get entries read a positional handle's lists by place and give the
// get slot the whole list.
struct SeenWords {
    void* address = nullptr;
    int32_t numbers[5] = {};
    int32_t getCalls = 0;
};
SeenWords seen;

void RecordSet(kroobject*, AttributeList* list) {
    seen.address = list->TakePointer();
    for (int32_t& n : seen.numbers)
        n = list->TakeInt();
}

uint32_t RecordGet(kroobject*, uint32_t*, AttributeList* list) {
    ++seen.getCalls;
    seen.numbers[0] = list->TakeInt();
    seen.numbers[1] = list->TakeInt();
    seen.address = list->TakePointer();
    return 0;
}

using ListEntry = int32_t (*)(kroobject*, int32_t, std::va_list*);

int32_t Through(ListEntry entryPoint, kroobject* handle, int32_t count, ...) {
    std::va_list arguments;
    va_start(arguments, count);
    int32_t result = entryPoint(handle, count, &arguments);
    va_end(arguments);
    return result;
}

TEST(PositionalLists, EntriesHandTheSlotsWholeAddresses) {
    auto context = test::MakeBareContext();
    kroobject handle{};
    handle.typeId = kPixelCacheTypeId;
    handle.context = context.get();
    handle.set = &RecordSet;
    handle.get = &RecordGet;
    seen = {};
    EXPECT_EQ(Through(&entry::SetAttributes, &handle, 6, kHighAddress, 10, 20, 30, 40, 2), 0);
    EXPECT_EQ(seen.address, kHighAddress);
    EXPECT_EQ(seen.numbers[0], 10);
    EXPECT_EQ(seen.numbers[4], 2);
    seen = {};
    EXPECT_EQ(Through(&entry::GetAttributes, &handle, 3, 5, 6, kHighAddress), 0);
    EXPECT_EQ(seen.getCalls, 1);
    EXPECT_EQ(seen.numbers[0], 5);
    EXPECT_EQ(seen.numbers[1], 6);
    EXPECT_EQ(seen.address, kHighAddress);
}

} // namespace
} // namespace kro
