/*
 * Checks how a table shape turns into array lengths and block sizes, which shapes are refused with
 * -1, and how node values survive packing. The plain tests ask the size functions about a shape
 * without allocating anything. The fixture tests allocate a block in one handle, write floats into
 * its planes and convert the storage there and back. The storage mode is kept in the handle's
 * flags, so shape, flags and block have to agree at each step.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "kro311/objects/table4d/table4d.h"
#include "tests/objects/object_fixture.h"

namespace kro {
namespace {

// The counts go in before completion, which sets absent axes to one node and derives arrayLength
// from the node product and the flags. Nothing is asserted here, so the refusal tests can build
// shapes with 0 or 5 axes.
Table4dShape Shape(int32_t axes, int32_t outputs, std::vector<int32_t> counts, int32_t flags = 0) {
    Table4dShape shape;
    shape.stimulusDimension = axes;
    shape.responseDimension = outputs;
    for (size_t k = 0; k < counts.size(); ++k)
        shape.stimuliNumbers[k] = counts[k];
    CompleteTable4dShape(&shape, flags);
    return shape;
}

class Table4dDataTest : public test::ObjectTest {
  protected:
    // The mode goes into the handle before the allocation, which has no flags argument of its own.
    // A failed assertion returns from Make alone, not from the test that called it.
    void Make(const Table4dShape& shape, int32_t flags = 0) {
        table_.flags = flags;
        ASSERT_EQ(Run([&] { AllocateTable4dBlock(&table_, shape, context()); }), 0);
    }
    // Tests that free the handle themselves still end here, so FreeHandle has to accept a handle
    // it has already released.
    void TearDown() override { FreeHandle(&table_); }
    Table4dData& data() { return *Table4dDataOf(&table_); }
    kroobject table_{};
};

TEST(Table4dShapes, LengthsAndSizesFollowTheNodeProduct) {
    const Table4dShape cube = Shape(3, 3, {33, 33, 33, 7});
    EXPECT_EQ(cube.arrayLength, 35937);
    EXPECT_EQ(cube.stimuliNumbers[3], 1); // absent axes have one node
    // The index arrays hold 33 + 33 + 33 + 1 = 100 integers of 4 bytes, the last one for the
    // absent axis. Each output then adds 8 bytes and a plane of 35937 floats.
    EXPECT_EQ(Table4dBlockSize(cube, 0), kTable4dRecordSize + 4 * 100 + 3 * (8 + 35937 * 4));
    EXPECT_EQ(Table4dStoredDataSize(cube, 0), 1364 + 4 * 100 + 3 * (8 + 35937 * 4));
    EXPECT_EQ(Shape(3, 3, {33, 33, 33}, 1).arrayLength, 35937);
    EXPECT_EQ(Shape(3, 3, {33, 33, 33}, 2).arrayLength, 71874);
    EXPECT_EQ(Table4dStoredDataSize(Shape(3, 3, {33, 33, 33}, 1), 1),
              1364 + 4 * 100 + 3 * (8 + 35937));
}

TEST(Table4dShapes, InvalidShapesAreRefused) {
    EXPECT_EQ(Table4dNodeProduct(Shape(3, 3, {2000, 2000, 2000})), -1);  // passes 32 bits
    // 1290 cubed is 2146689000, which still fits a signed 32-bit integer; with four bytes per node
    // it no longer does.
    EXPECT_EQ(Table4dBlockSize(Shape(3, 1, {1290, 1290, 1290}), 0), -1); // block too large
    EXPECT_EQ(Table4dBlockSize(Shape(0, 3, {}), 0), -1);
    EXPECT_EQ(Table4dBlockSize(Shape(5, 3, {}), 0), -1);
    EXPECT_EQ(Table4dBlockSize(Shape(1, 6, {2}), 0), -1);
    EXPECT_EQ(Table4dBlockSize(Shape(1, 0, {2}), 0), -1);
    EXPECT_EQ(Table4dBlockSize(Shape(2, 1, {2, 0}), 0), -1);
    Table4dShape shorter = Shape(2, 1, {4, 4});
    shorter.arrayLength = 15; // arrays would overlap
    EXPECT_EQ(Table4dBlockSize(shorter, 0), -1);
    Table4dShape strayAxis = Shape(1, 1, {4});
    strayAxis.stimuliNumbers[2] = 3;
    EXPECT_EQ(Table4dBlockSize(strayAxis, 0), -1);
    // The low four bits of the flags are the kind, the bits from 8 up a bit count: 0x903 is kind 3
    // with 9 bits, 0xc05 is kind 5 with 12.
    EXPECT_EQ(Table4dBlockSize(Shape(1, 1, {4}, 6), 6), -1);         // kinds 6-15 are invalid
    EXPECT_EQ(Table4dBlockSize(Shape(1, 1, {4}, 3), 3), -1);         // kind 3 needs a bit count
    EXPECT_EQ(Table4dBlockSize(Shape(1, 1, {4}, 0x903), 0x903), -1); // 9 bits in a byte
    EXPECT_GT(Table4dBlockSize(Shape(1, 1, {4}, 0x603), 0x603), 0);
    EXPECT_GT(Table4dBlockSize(Shape(1, 1, {4}, 0xc05), 0xc05), 0);
}

TEST_F(Table4dDataTest, NewBlockHasRampIndexArraysAndContiguousPlanes) {
    Make(Shape(3, 3, {17, 9, 5}));
    for (int i = 0; i < 17; ++i)
        EXPECT_EQ(data().indexArrays[0][i], i);
    EXPECT_EQ(data().indexArrays[2][4], 4);
    EXPECT_EQ(data().indexArrays[3][0], 0);
    EXPECT_EQ(data().responseMaxima[2], 100.0f);
    EXPECT_EQ(data().dataArrays[1] - data().dataArrays[0], 17 * 9 * 5);
    EXPECT_EQ(data().dataArrays[3], nullptr);
    EXPECT_EQ(data().packedData, nullptr);
    EXPECT_TRUE(Table4dIndexArraysIncrease(data()));
    // Equal neighbours already break the order, since index values must rise strictly.
    data().indexArrays[1][3] = data().indexArrays[1][2];
    EXPECT_FALSE(Table4dIndexArraysIncrease(data()));
    const int32_t positions[4] = {16, 0, 0, 0};
    EXPECT_EQ(Table4dNodeIndex(data(), positions), 16);
    // Axis 0 runs fastest: 1 + 17 * (2 + 9 * 3) = 494.
    const int32_t corner[4] = {1, 2, 3, 0};
    EXPECT_EQ(Table4dNodeIndex(data(), corner), 1 + 17 * (2 + 9 * 3));
}

TEST(Table4dEncoding, EdgeValues) {
    EXPECT_EQ(EncodeTable4dValue(127.4f, 0, 255, 1), 127u);
    EXPECT_EQ(EncodeTable4dValue(127.5f, 0, 255, 1), 128u);
    EXPECT_EQ(EncodeTable4dValue(300, 0, 255, 1), 255u);
    EXPECT_EQ(EncodeTable4dValue(-3, 0, 255, 1), 0u);
    EXPECT_EQ(EncodeTable4dValue(NAN, 0, 255, 1), 0u);
    EXPECT_EQ(EncodeTable4dValue(4, 4, 4.0005f, 2), 0u);
    EXPECT_EQ(EncodeTable4dValue(100, 0, 100, 2), 65535u);
    EXPECT_EQ(DecodeTable4dValue(128, 0, 255, 1), 128.0f);
    EXPECT_EQ(DecodeTable4dValue(65535, -50, 50, 2), 50.0f);
}

// Packing and unpacking every mode: edge values come back within half a step.
TEST_F(Table4dDataTest, EveryModeRoundTripsWithinHalfAStep) {
    struct Mode {
        int32_t flags;
        float steps; // full scale
    };
    // Where a bit count is given, the steps follow from it: 2^6 - 1 = 63 for 0x603 and 2^10 - 1 =
    // 1023 for 0xa04.
    const Mode modes[] = {{1, 255},        {2, 65535},      {0x801, 255},
                          {0x603, 63},     {0x1002, 65535}, {0xa04, 1023},
                          {0x1004, 65535}, {0x1005, 65535}, {0x805, 255}};
    const float values[] = {-10, 0, 0.1f, 49.9f, 50, 77.7f, 99.99f, 100, 1000};
    for (const Mode& mode : modes) {
        Make(Shape(1, 2, {9}));
        // Output 0 keeps its range of 0 to 100 and clips -10 and 1000. Output 1 gets a signed
        // range, where only 1000 - 50 = 950 is clipped.
        data().responseMinima[1] = -100;
        data().responseMaxima[1] = 100;
        for (int i = 0; i < 9; ++i) {
            data().dataArrays[0][i] = values[i];
            data().dataArrays[1][i] = values[i] - 50;
        }
        ASSERT_EQ(Run([&] { ConvertTable4dStorage(&table_, mode.flags, context()); }), 0);
        ASSERT_EQ(table_.flags, mode.flags);
        const int32_t element = Table4dElementSize(mode.flags);
        // arrayLength counts bytes while the table is packed and nodes once it is back in floats.
        EXPECT_EQ(data().arrayLength, 9 * element);
        EXPECT_EQ(reinterpret_cast<uint8_t*>(data().dataArrays[1]) - data().packedData,
                  9 * element);
        ASSERT_EQ(Run([&] { ConvertTable4dStorage(&table_, 0, context()); }), 0);
        ASSERT_EQ(table_.flags, 0);
        EXPECT_EQ(data().arrayLength, 9);
        for (int o = 0; o < 2; ++o) {
            const float minimum = o == 0 ? 0 : -100;
            const float maximum = o == 0 ? 100 : 100;
            // 16-bit planes of a signed range lose one step of the scale.
            const float scale = mode.steps - (o == 1 && element == 2 && mode.flags != 2 ? 1 : 0);
            // For flags 1 and output 0 this is 0.5 * 100 / 255 * 1.001, about 0.196.
            const float halfStep = 0.5f * (maximum - minimum) / scale * 1.001f;
            for (int i = 0; i < 9; ++i) {
                const float x = std::fmin(std::fmax(values[i] - 50 * o, minimum), maximum);
                EXPECT_NEAR(data().dataArrays[o][i], x, halfStep)
                    << "mode " << mode.flags << " output " << o << " value " << values[i];
            }
        }
        // The next round allocates into the same handle.
        FreeHandle(&table_);
    }
}

TEST_F(Table4dDataTest, ModeChangesBetweenPackedModesDoNothing) {
    Make(Shape(3, 3, {33, 33, 33}));
    ASSERT_EQ(Run([&] { ConvertTable4dStorage(&table_, 2, context()); }), 0);
    EXPECT_EQ(data().arrayLength, 71874);
    EXPECT_EQ(table_.dataSize, Table4dBlockSize(Table4dShapeOf(data()), 2));
    const void* block = table_.data;
    // A packed table ignores a request for another packed mode. The call still returns 0 and
    // leaves the block alone, so a caller has to look at flags to learn what happened.
    for (int32_t mode : {1, 2, 3, 0x805, 7}) {
        ASSERT_EQ(Run([&] { ConvertTable4dStorage(&table_, mode, context()); }), 0);
        EXPECT_EQ(table_.flags, 2);
        EXPECT_EQ(table_.data, block);
    }
    FreeHandle(&table_);
    Make(Shape(1, 1, {4}));
    ASSERT_EQ(Run([&] { ConvertTable4dStorage(&table_, 6, context()); }), 0);
    EXPECT_EQ(table_.flags, 0);
}

} // namespace
} // namespace kro
