/*
 * Moves typed arrays through streams and plain memory and compares the exact bytes, which are
 * big-endian whatever the element type. Most cases get their bytes from test::Capture, which runs
 * the writer twice, first into a counting stream and then into a buffer of the measured size, so a
 * writer lambda has to produce the same output on both passes. The captured bytes are then
 * compared with literals or read back through a buffer stream. Refusals show up as codes in the
 * context, which each test makes for itself.
 */
#include "kro311/core/storage/stream_arrays.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/core/runtime/keys/attribute_key.h"
#include "kro311/core/runtime/library_context.h"
#include "tests/core/stream_test_support.h"

namespace kro {
namespace {

// One size table serves the records and the array transfers: a pair is two 32-bit integers,
// and a type that cannot be stored has no size.
TEST(ArrayTransfer, ElementSizesByType) {
    // Size 0 marks a type that has no stored form, and the refusal and swap tests further down use
    // type 0 for the same reason.
    const struct {
        uint32_t type;
        int64_t size;
    } cases[] = {{kValueByte, 1}, {kValueText, 1},       {kValueInt16, 2}, {kValueInt32, 4},
                 {kValueCode, 4}, {kValuePair, 8},       {kValueFloat, 4}, {kValueDouble, 8},
                 {0, 0},          {kValueTypeFollows, 0}};
    for (const auto& c : cases)
        EXPECT_EQ(StoredValueSize(c.type), c.size) << c.type;
}

// The count is in pairs, not words: 2 pairs are 4 integers and 16 bytes. Each word is reversed by
// itself, so the first word of a pair stays first, and -1 shows that the sign bits survive the
// trip.
TEST(ArrayTransfer, PairsTravelAsTwoBigEndianWords) {
    auto context = test::MakeBareContext();
    LibraryContext* c = context.get();
    const int32_t pairs[4] = {0x01020304, 0x05060708, -1, 2};
    auto bytes = test::Capture(c, [&](Stream* s) { WriteArray(s, pairs, kValuePair, 2, c); });
    const std::vector<uint8_t> expected = {1,    2,    3,    4,    5, 6, 7, 8,
                                           0xff, 0xff, 0xff, 0xff, 0, 0, 0, 2};
    EXPECT_EQ(bytes, expected);
    int32_t back[4] = {};
    ReadArrayFromMemory(bytes.data(), back, kValuePair, 2, c);
    EXPECT_EQ(std::memcmp(back, pairs, sizeof pairs), 0);
}

// A type without a size must raise before anything is copied. The source starts with 1 and the
// target with 0, so even one byte moved would show in memory[0].
TEST(ArrayTransfer, TypesThatCannotBeStoredAreRefused) {
    auto context = test::MakeBareContext();
    LibraryContext* c = context.get();
    uint8_t memory[16] = {};
    const uint8_t source[16] = {1, 2, 3};
    for (uint32_t type : {uint32_t{0}, uint32_t{kValueTypeFollows}}) {
        EXPECT_EQ(RunEntry(c, [&] { WriteArrayToMemory(memory, source, type, 4, c); }), 1);
        EXPECT_EQ(c->errorCode, kKroErrorBadArgument) << type;
        EXPECT_EQ(memory[0], 0) << type;
    }
}

TEST(ArrayTransfer, ValuesAreWrittenMostSignificantByteFirst) {
    auto context = test::MakeBareContext();
    LibraryContext* c = context.get();
    // 4660 is 0x1234, hence the bytes 18 and 52. 1.0f has the bits 0x3f800000 and -2.0 starts with
    // 0xc0 followed by seven zero bytes, so the four writes give 2 + 4 + 4 + 8 = 18 bytes with no
    // padding between them.
    const int16_t shortValue = 4660;
    const uint32_t word = 0x01020304;
    const float one = 1.0f;
    const double minusTwo = -2.0;
    auto bytes = test::Capture(c, [&](Stream* s) {
        WriteArray(s, &shortValue, kValueInt16, 1, c);
        WriteArray(s, &word, kValueCode, 1, c);
        WriteArray(s, &one, kValueFloat, 1, c);
        WriteArray(s, &minusTwo, kValueDouble, 1, c);
    });
    const std::vector<uint8_t> expected = {18, 52,   1,    2, 3, 4, 0x3f, 0x80, 0,
                                           0,  0xc0, 0x00, 0, 0, 0, 0,    0,    0};
    EXPECT_EQ(bytes, expected);

    int16_t shortBack = 0;
    uint32_t wordBack = 0;
    float floatBack = 0;
    double doubleBack = 0;
    StreamPtr in(NewBufferStream(bytes.data(), static_cast<int64_t>(bytes.size()), c),
                 StreamCloser(c));
    // The stream holds no type marks, so the reads must repeat the types and the order of the
    // writes.
    ReadArray(in.get(), &shortBack, kValueInt16, 1, c);
    ReadArray(in.get(), &wordBack, kValueCode, 1, c);
    ReadArray(in.get(), &floatBack, kValueFloat, 1, c);
    ReadArray(in.get(), &doubleBack, kValueDouble, 1, c);
    EXPECT_EQ(shortBack, 4660);
    EXPECT_EQ(wordBack, word);
    EXPECT_EQ(floatBack, 1.0f);
    EXPECT_EQ(doubleBack, -2.0);
}

TEST(ArrayTransfer, TextIsWrittenWithItsTerminatorWhateverTheCount) {
    auto context = test::MakeBareContext();
    LibraryContext* c = context.get();
    // The literal has just three bytes, terminator included. Following the count of 17 would run
    // past its end, so the length has to come from the terminator.
    auto bytes = test::Capture(c, [&](Stream* s) { WriteArray(s, "ab", kValueText, 17, c); });
    EXPECT_EQ(bytes, (std::vector<uint8_t>{'a', 'b', 0}));
}

// Records the size of every write call.
struct WriteLog {
    std::vector<int64_t> sizes;
    std::vector<uint8_t> bytes;
};
// Stands in for a host's write function, with the log passed as the handle. It answers the full
// byte count because a smaller answer would be taken as a failed write.
int64_t LoggedWrite(const void* buffer, int64_t byteCount, void* handle, void*) {
    auto* log = static_cast<WriteLog*>(handle);
    log->sizes.push_back(byteCount);
    const auto* from = static_cast<const uint8_t*>(buffer);
    log->bytes.insert(log->bytes.end(), from, from + byteCount);
    return byteCount;
}

TEST(ArrayTransfer, LargeArraysMoveInChunksOfTheScratchBuffer) {
    auto context = test::MakeBareContext();
    LibraryContext* c = context.get();
    std::vector<double> values(10000);
    // Quarters are exact in binary floating point, so the arrays can be compared with plain
    // equality.
    for (size_t i = 0; i < values.size(); ++i)
        values[i] = static_cast<double>(i) * 0.25;
    WriteLog log;
    // The remaining operations stay null, as writing an array needs nothing but write.
    Stream host{};
    host.handle = &log;
    host.write = LoggedWrite;
    WriteArray(&host, values.data(), kValueDouble, 10000, c);
    // 10000 doubles are 80000 bytes: four chunks of 16384 (2048 doubles each) make 65536, and
    // 14464 are left for the last. Changing the scratch buffer's size changes this list.
    EXPECT_EQ(log.sizes, (std::vector<int64_t>{16384, 16384, 16384, 16384, 14464}));

    std::vector<double> back(10000);
    StreamPtr in(NewBufferStream(log.bytes.data(), static_cast<int64_t>(log.bytes.size()), c),
                 StreamCloser(c));
    ReadArray(in.get(), back.data(), kValueDouble, 10000, c);
    EXPECT_EQ(back, values);

    // The memory forms must agree byte for byte with what the stream received in chunks.
    std::vector<double> fromMemory(10000);
    ReadArrayFromMemory(log.bytes.data(), fromMemory.data(), kValueDouble, 10000, c);
    EXPECT_EQ(fromMemory, values);
    std::vector<uint8_t> toMemory(log.bytes.size());
    WriteArrayToMemory(toMemory.data(), values.data(), kValueDouble, 10000, c);
    EXPECT_EQ(toMemory, log.bytes);
}

TEST(ArrayTransfer, NothingHappensWithoutCountPointerOrOperation) {
    auto context = test::MakeBareContext();
    LibraryContext* c = context.get();
    Stream silent{}; // no operations at all
    int32_t value = 7;
    // One frame covers the five calls, and a raise in an early one would skip the rest, so the
    // result 0 means that each of them returned quietly.
    EXPECT_EQ(test::RaisedCode(c,
                               [&] {
                                   ReadArray(&silent, &value, kValueInt32, 1, c);
                                   WriteArray(&silent, &value, kValueInt32, 1, c);
                                   ReadArray(nullptr, &value, kValueInt32, 1, c);
                                   ReadArray(&silent, nullptr, kValueInt32, 1, c);
                                   WriteArray(nullptr, &value, kValueInt32, 1, c);
                               }),
              0);
    // A buffer of length 0 cannot deliver a single byte, so counts of 0 and -3 pass only if no
    // read is tried. The count of 1 at the end is the counter-check: the same stream then raises.
    uint8_t bytes[4] = {};
    StreamPtr empty(NewBufferStream(bytes, 0, c), StreamCloser(c));
    EXPECT_EQ(test::RaisedCode(c,
                               [&] {
                                   ReadArray(empty.get(), &value, kValueInt32, 0, c);
                                   ReadArray(empty.get(), &value, kValueInt32, -3, c);
                               }),
              0);
    EXPECT_EQ(value, 7);
    EXPECT_EQ(test::RaisedCode(c, [&] { ReadArray(empty.get(), &value, kValueInt32, 1, c); }),
              kKroErrorReadPastEnd);
}

// Source and target are the same memory, so each element must be loaded whole before it is stored.
// The expected values are those of a little-endian machine, where file order is the reverse of
// memory order.
TEST(ArrayTransfer, SwapsConvertInPlace) {
    uint16_t shorts[2] = {0x0102, 0x0304};
    SwapToFileOrder(shorts, shorts, kValueInt16, 2);
    EXPECT_EQ(shorts[0], 0x0201);
    EXPECT_EQ(shorts[1], 0x0403);
    uint64_t wide = 0x0102030405060708;
    SwapFromFileOrder(&wide, &wide, kValueDouble, 1);
    EXPECT_EQ(wide, 0x0807060504030201u);
    // A pair swaps as two separate words. Reversing its eight bytes as one value would also
    // exchange pair[0] and pair[1].
    uint32_t pair[2] = {0x01020304, 0x05060708};
    SwapToFileOrder(pair, pair, kValuePair, 1);
    EXPECT_EQ(pair[0], 0x04030201u);
    EXPECT_EQ(pair[1], 0x08070605u);
    uint32_t untouched = 0x01020304;
    // Type 0 has no size, so there is nothing to swap and the word stays as it was.
    SwapToFileOrder(&untouched, &untouched, 0, 1);
    EXPECT_EQ(untouched, 0x01020304u);
}

} // namespace
} // namespace kro
