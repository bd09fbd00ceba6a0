/*
 * Checks the memory layer: allocation, locking, byte loops and the in-place keyword parser.
 * Allocation and locking take an optional context that decides how a failure shows. Without one
 * the caller gets null; with one the error is raised, so the call sits inside RunEntry, which
 * answers 1 and leaves the code in errorCode. The byte and keyword functions take no context and
 * are checked by the buffers they leave behind.
 */
#include "kro311/core/runtime/memory.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <string>

#include "kro311/core/runtime/errors/error_frame.h"
#include "tests/core/test_context.h"

namespace kro {
namespace {

// Half the range, so a few bytes added on top cannot wrap it round to a small size that would
// succeed.
constexpr size_t kImpossibleSize = std::numeric_limits<size_t>::max() / 2;

TEST(MemoryBlocks, AllocationFailureWithoutContextAnswersNull) {
    EXPECT_EQ(AllocMemory(kImpossibleSize, nullptr), nullptr);
}

TEST(MemoryBlocks, AllocationFailureWithContextRaisesThree) {
    auto context = test::MakeBareContext();
    LibraryContext* c = context.get();
    EXPECT_EQ(RunEntry(c, [c] { AllocMemory(kImpossibleSize, c); }), 1);
    EXPECT_EQ(c->errorCode, kKroErrorNoMemory);
}

TEST(MemoryBlocks, LockOfMissingBlockRaisesFiveOnlyWithContext) {
    EXPECT_EQ(LockMemory(nullptr, nullptr), nullptr);
    auto context = test::MakeBareContext();
    LibraryContext* c = context.get();
    EXPECT_EQ(RunEntry(c, [c] { LockMemory(nullptr, c); }), 1);
    EXPECT_EQ(c->errorCode, kKroErrorNoDataBlock);
}

TEST(MemoryBlocks, LockAnswersTheBlockItself) {
    auto context = test::MakeBareContext();
    void* block = AllocMemory(16, context.get());
    EXPECT_EQ(LockMemory(block, context.get()), block);
    UnlockMemory(block, context.get());
    FreeMemory(block, context.get());
}

TEST(MemoryBlocks, ArrayHasFourSpareBytesAndRefusesOverflow) {
    auto context = test::MakeBareContext();
    LibraryContext* c = context.get();
    auto* block = static_cast<uint8_t*>(AllocArray(10, 3, c));
    std::memset(block, 0xab, 34); // 10 x 3 + 4 bytes are usable (checked by ASan)
    FreeMemory(block, c);

    // Unchecked, this would wrap to nothing: with 64 bits, (2^63 - 1) x 4 becomes 2^64 - 4, and
    // the four spare bytes bring it to 0.
    EXPECT_EQ(AllocArray(std::numeric_limits<size_t>::max() / 2, 4, nullptr), nullptr);
    // The product fits here and only the spare bytes overflow, so the addition needs a check of
    // its own.
    EXPECT_EQ(AllocArray(std::numeric_limits<size_t>::max() - 1, 1, nullptr), nullptr);
    EXPECT_EQ(RunEntry(c, [c] { AllocArray(std::numeric_limits<size_t>::max() / 2, 4, c); }), 1);
    EXPECT_EQ(c->errorCode, kKroErrorNoMemory);
}

TEST(ByteOperations, CopyRunsForwardsOneByteAtATime) {
    // Destination before the source: an ordinary shift left.
    char left[] = "abcdef";
    CopyBytes(left, left + 2, 4);
    EXPECT_STREQ(left, "cdefef");
    // Destination after the source within it: the forward copy repeats the leading bytes.
    char right[] = "abcdef";
    // Index 0 is copied to 1, then 1 to 2, and so on, so 'a' spreads to the end. memmove would
    // give "aabcde" and cannot stand in for CopyBytes.
    CopyBytes(right + 1, right, 5);
    EXPECT_STREQ(right, "aaaaaa");
    char disjoint[4] = {};
    CopyBytes(disjoint, "xyz", 4);
    EXPECT_STREQ(disjoint, "xyz");
}

TEST(ByteOperations, FillAndSwap) {
    uint8_t bytes[11];
    FillBytes(bytes, 0x5a, sizeof bytes);
    for (uint8_t b : bytes)
        EXPECT_EQ(b, 0x5a);
    char a[] = "12345";
    char b[] = "abcde";
    SwapBytes(a, b, 5);
    EXPECT_STREQ(a, "abcde");
    EXPECT_STREQ(b, "12345");
}

struct KeywordCase {
    const char* line;
    const char* keyword;
    bool matches;
    // The whole line after the call: the value replaces it in place, and a line that does not
    // match stays as it was.
    const char* expected;
};

TEST(ExtractKeywordValue, Cases) {
    const KeywordCase cases[] = {
        {"KEY\t  first   second\r\n", "KEY", true, "first second"},
        {"KEYvalue", "KEY", true, "value"},
        {"KEY", "KEY", true, ""},
        {"KEY \t a\tb\nrest", "KEY", true, "a b"},
        {"OTHER value", "KEY", false, "OTHER value"},
        {"KE", "KEY", false, "KE"},
        {"KEY value", "", false, "KEY value"},
    };
    for (const KeywordCase& c : cases) {
        // A fresh writable copy, since the function edits its argument.
        std::string line = c.line;
        EXPECT_EQ(ExtractKeywordValue(line.data(), c.keyword), c.matches) << c.line;
        EXPECT_STREQ(line.c_str(), c.expected) << c.line;
    }
}

} // namespace
} // namespace kro
