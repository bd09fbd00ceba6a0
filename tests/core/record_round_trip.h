// One value of every stored type and shape, written through RecordValue and read back through
// RecordRoom, for the round trips of the binary and the text form.
#ifndef KRO311_TESTS_CORE_RECORD_ROUND_TRIP_H
#define KRO311_TESTS_CORE_RECORD_ROUND_TRIP_H

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "kro311/core/runtime/keys/attribute_key.h"
#include "kro311/core/storage/record_values.h"

namespace kro::test {

// The values that are written; floats and doubles are chosen by the form under test.
struct RoundTripValues {
    uint8_t byte = 'Q';
    // Both ends of the range and zero, so that a lost sign or a narrowed value shows after the
    // round trip; the integers below do the same for 32 bits.
    int16_t shorts[3] = {-32768, 0, 32767};
    int32_t integers[4] = {INT32_MIN, -1, 0, INT32_MAX};
    // The last two have the top bit set and would change if they went through a signed or a
    // narrower type.
    uint32_t codes[5] = {0, 1, 0xc06003, 0x80000000u, 0xffffffffu};
    // Two pairs under one key: the count in the room is 2, although four integers are stored.
    int32_t pairs[4] = {3, 4, -5, 6};
    float floats[9] = {};
    double doubles[2] = {};
    const char* text = "a text longer than four, with\ttab";
    float typed[3] = {0.25f, 0.5f, 0.75f};
    float arrayA[5] = {1, 2, 3, 4, 5};
    int32_t pairArray[4] = {7, 8, 9, 10};
    uint8_t raw[3] = {'x', 'y', 'z'};
    // Both arrays read arrayA, the second only its first two elements, so the key carries arrays
    // of different lengths: 1 to 5, then 1 and 2.
    ConstArray floatArrays[2] = {{5, arrayA}, {2, arrayA}};
    ConstArray pairArrays[1] = {{2, pairArray}};
    ConstArray byteArrays[1] = {{3, raw}};

    // The records point into this object, so it must outlive them. The keys match those of
    // RoundTripRooms::rooms one for one; a key changed on one side only leaves its room not found.
    std::vector<RecordValue> Records() const {
        return {RecordValue::Plain(0x212021, &byte),
                RecordValue::Plain(0x211063, shorts),
                RecordValue::Plain(0x704084, integers),
                RecordValue::Plain(0x30c0a5, codes),
                RecordValue::Plain(0x2110c2, pairs),
                RecordValue::Plain(0x4020e9, floats),
                RecordValue::Plain(0x213102, doubles),
                RecordValue::Text(0x330041, text),
                RecordValue::Typed(0x214163, kValueFloat, typed),
                RecordValue::Arrays(0x50a0f2, floatArrays),
                RecordValue::Arrays(0x2150d1, pairArrays),
                RecordValue::Arrays(0x71c031, byteArrays)};
    }
};

// Room for every value. Counted arrays read the counts of the written ones (the text form
// takes them from here; the binary form overwrites them with what it found).
struct RoundTripRooms {
    uint8_t byte = 0;
    int16_t shorts[3] = {};
    int32_t integers[4] = {};
    uint32_t codes[5] = {};
    int32_t pairs[4] = {};
    float floats[9] = {};
    double doubles[2] = {};
    char text[128] = {};
    float typed[3] = {};
    float arrays[2][8] = {};
    int32_t pairArray[8] = {};
    uint8_t raw[8] = {};
    // Capacity, expected count, storage. The capacity is larger than the count, so ExpectEqual can
    // tell a count that was read too large.
    ArrayRoom floatRooms[2] = {{8, 5, arrays[0]}, {8, 2, arrays[1]}};
    ArrayRoom pairRooms[1] = {{4, 2, pairArray}};
    ArrayRoom byteRooms[1] = {{8, 3, raw}};
    // The rooms hold the addresses of the members above, so a copy of this struct would go on
    // filling and checking the original's values.
    std::vector<RecordRoom> rooms = {RecordRoom::Plain(0x212021, &byte, 1),
                                     RecordRoom::Plain(0x211063, shorts, 3),
                                     RecordRoom::Plain(0x704084, integers, 4),
                                     RecordRoom::Plain(0x30c0a5, codes, 5),
                                     RecordRoom::Plain(0x2110c2, pairs, 2),
                                     RecordRoom::Plain(0x4020e9, floats, 9),
                                     RecordRoom::Plain(0x213102, doubles, 2),
                                     RecordRoom::Text(0x330041, text, sizeof text),
                                     RecordRoom::Typed(0x214163, kValueFloat, typed, 3),
                                     RecordRoom::Arrays(0x50a0f2, floatRooms),
                                     RecordRoom::Arrays(0x2150d1, pairRooms),
                                     RecordRoom::Arrays(0x71c031, byteRooms)};

    // Every room found and equal to what was written; reals within `tolerance` relative.
    void ExpectEqual(const RoundTripValues& v, double tolerance) const {
        // Checked ahead of the values, with the key in hex, so a record that never arrived is
        // named and not just seen as a wrong value.
        for (const RecordRoom& room : rooms)
            EXPECT_TRUE(room.found) << std::hex << room.key;
        EXPECT_EQ(byte, v.byte);
        EXPECT_EQ(std::memcmp(shorts, v.shorts, sizeof shorts), 0);
        EXPECT_EQ(std::memcmp(integers, v.integers, sizeof integers), 0);
        EXPECT_EQ(std::memcmp(codes, v.codes, sizeof codes), 0);
        EXPECT_EQ(std::memcmp(pairs, v.pairs, sizeof pairs), 0);
        // Scaling by 1 + |value| makes the tolerance relative for large values and absolute near
        // zero: 1e-6 allows 1e-4 at 99 and still 1e-6 at 0, where a purely relative bound would
        // allow nothing.
        for (int i = 0; i < 9; ++i)
            EXPECT_NEAR(floats[i], v.floats[i], tolerance * (1 + std::fabs(v.floats[i]))) << i;
        for (int i = 0; i < 2; ++i)
            EXPECT_NEAR(doubles[i], v.doubles[i], tolerance * (1 + std::fabs(v.doubles[i]))) << i;
        EXPECT_STREQ(text, v.text);
        // Compared byte for byte: 0.25, 0.5 and 0.75 are exact in binary, and so are the small
        // whole numbers of arrayA.
        EXPECT_EQ(std::memcmp(typed, v.typed, sizeof typed), 0);
        EXPECT_EQ(floatRooms[0].count, 5);
        EXPECT_EQ(floatRooms[1].count, 2);
        EXPECT_EQ(std::memcmp(arrays[0], v.arrayA, sizeof v.arrayA), 0);
        EXPECT_EQ(std::memcmp(arrays[1], v.arrayA, 2 * sizeof(float)), 0);
        EXPECT_EQ(pairRooms[0].count, 2);
        // The size comes from the written side, since the room's array is twice as long and its
        // tail was never written.
        EXPECT_EQ(std::memcmp(pairArray, v.pairArray, sizeof v.pairArray), 0);
        EXPECT_EQ(byteRooms[0].count, 3);
        EXPECT_EQ(std::memcmp(raw, v.raw, sizeof v.raw), 0);
    }
};

} // namespace kro::test

#endif
