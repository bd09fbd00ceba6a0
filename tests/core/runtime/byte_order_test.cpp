// File byte order: known bytes in both orders, stores that loads read back, high bits dropped.
#include "kro311/core/runtime/byte_order.h"

#include <gtest/gtest.h>

#include <array>

namespace kro {
namespace {

// The four bytes all differ, so a swapped or skipped byte changes the result. Big order puts the
// first byte highest: 0x12, 0x34 gives 0x1234, and little order gives 0x3412.
TEST(ByteOrder, KnownBytesInBothOrders) {
    const uint8_t bytes[4] = {0x12, 0x34, 0xAB, 0xCD};
    EXPECT_EQ(LoadBig16(bytes), 0x1234);
    EXPECT_EQ(LoadLittle16(bytes), 0x3412);
    EXPECT_EQ(LoadBig32(bytes), 0x1234ABCDu);
    EXPECT_EQ(LoadLittle32(bytes), 0xCDAB3412u);
    EXPECT_EQ(Load16(bytes, true), LoadBig16(bytes));
    EXPECT_EQ(Load16(bytes, false), LoadLittle16(bytes));
    EXPECT_EQ(Load32(bytes, true), LoadBig32(bytes));
    EXPECT_EQ(Load32(bytes, false), LoadLittle32(bytes));
}

TEST(ByteOrder, StoresRoundTripAndKeepTheirWidth) {
    for (const uint32_t value : {0u, 1u, 0x80u, 0xFF00u, 0x89ABCDEFu, 0xFFFFFFFFu}) {
        // Storing four bytes at offset 1 of six leaves bytes 0 and 5 as guards, which have to stay
        // 0.
        std::array<uint8_t, 6> big{}, little{};
        StoreBig32(big.data() + 1, value);
        StoreLittle32(little.data() + 1, value);
        EXPECT_EQ(LoadBig32(big.data() + 1), value);
        EXPECT_EQ(LoadLittle32(little.data() + 1), value);
        EXPECT_EQ(big[0] | big[5] | little[0] | little[5], 0) << "nothing written outside";
        std::array<uint8_t, 3> big16{}, little16{};
        // The 16-bit stores take the low half: 0x89ABCDEF is stored as 0xCDEF.
        StoreBig16(big16.data(), value);
        StoreLittle16(little16.data(), value);
        EXPECT_EQ(LoadBig16(big16.data()), value & 0xFFFF);
        EXPECT_EQ(LoadLittle16(little16.data()), value & 0xFFFF);
        EXPECT_EQ(big16[2] | little16[2], 0);
    }
    // A load and a store that swapped bytes alike would still round-trip, so the stored bytes are
    // also looked at directly.
    uint8_t word[4] = {};
    StoreBig32(word, 0x01020304u);
    EXPECT_EQ(word[0], 1);
    EXPECT_EQ(word[3], 4);
    StoreLittle32(word, 0x01020304u);
    EXPECT_EQ(word[0], 4);
    EXPECT_EQ(word[3], 1);
}

} // namespace
} // namespace kro
