/*
 * Checks the memory block behind a table: its size, its layout in float and 8-bit storage, and the
 * operations that rewrite it. The fixture owns one table object; Make sets the storage flags and
 * allocates the block, and the tests then fill the arrays through pointers kept in the block
 * itself. Conversion and shrinking change the layout, so those pointers have to be read again
 * afterwards. The byte encoding is tested on its own first, and conversion then relies on it. The
 * lookup tests run packed tables over small interleaved images.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "kro311/objects/tables/table.h"
#include "tests/objects/object_fixture.h"

namespace kro {
namespace {

class TableDataTest : public test::ObjectTest {
  protected:
    void Make(TableShape shape, int32_t flags = 0) {
        // The flags must be set before the allocation, which reads the storage mode from the
        // object and lays out the block accordingly.
        table_.flags = flags;
        ASSERT_EQ(Run([&] { AllocateTableBlock(&table_, shape, context()); }), 0);
    }
    void TearDown() override { FreeHandle(&table_); }
    // The record is looked up at each call rather than kept, so the tests still read the right
    // block after a conversion has changed its size.
    TableData& data() { return *TableDataOf(&table_); }
    kroobject table_{};
};

TEST(TableSizes, FollowTheBlockRule) {
    const TableShape shape{3, 3, 256};
    // Three stimulus and three response channels make six arrays. Each costs 8 bytes for its
    // minimum and maximum, plus 256 entries of 4 bytes in float storage or 1 byte in the packed
    // modes.
    EXPECT_EQ(TableBlockSize(shape, 0), kTableRecordSize + 6 * (8 + 1024));
    EXPECT_EQ(TableBlockSize(shape, 1), kTableRecordSize + 6 * (8 + 256));
    EXPECT_EQ(TableStoredDataSize(shape, 0), 1352 + 6 * (8 + 1024));
    EXPECT_EQ(TableStoredDataSize(shape, 2), 1352 + 6 * (8 + 256));
    // A dimension above 4 or a negative count gives -1 instead of a size, so callers must test the
    // result before they allocate.
    EXPECT_EQ(TableBlockSize({5, 1, 1}, 0), -1);
    EXPECT_EQ(TableBlockSize({1, -1, 1}, 0), -1);
    EXPECT_EQ(TableBlockSize({1, 1, -1}, 0), -1);
    // Eight arrays of 0x7fffffff floats need about 68.7 billion bytes, which would wrap around if
    // computed in 32 bits.
    EXPECT_EQ(TableBlockSize({4, 4, 0x7fffffff}, 0), -1); // past the 32-bit size field
    // An empty shape is valid and needs the bare record.
    EXPECT_EQ(TableBlockSize({0, 0, 0}, 0), kTableRecordSize);
}

TEST_F(TableDataTest, NewBlockHasDefaultRangesAndZeroEntries) {
    Make({4, 4, 1});
    for (int c = 0; c < 4; ++c) {
        EXPECT_EQ(data().stimulusMinima[c], 0.0f);
        EXPECT_EQ(data().stimulusMaxima[c], 100.0f);
        EXPECT_EQ(data().responseMaxima[c], 100.0f);
        EXPECT_EQ(data().stimulusArrays[c][0], 0.0f);
        EXPECT_EQ(data().responseArrays[c][0], 0.0f);
    }
    EXPECT_EQ(data().packedEntries, nullptr);
    EXPECT_EQ(table_.dataSize, TableBlockSize({4, 4, 1}, 0));
    // A new block arrives locked once, so its data can be used without a further lock.
    EXPECT_EQ(table_.lockCount, 1);
}

TEST_F(TableDataTest, PackedLayoutHasOnlyTheByteArea) {
    Make({1, 3, 256}, kTableBytesRounded);
    EXPECT_EQ(data().stimulusArrays[0], nullptr);
    EXPECT_EQ(data().responseArrays[0], nullptr);
    ASSERT_NE(data().packedEntries, nullptr);
    // The ranges come before the entries, and the byte area starts right behind the last response
    // maximum with no padding.
    EXPECT_EQ(reinterpret_cast<uint8_t*>(data().responseMaxima + 3), data().packedEntries);
    // Byte channels are counted across both sides, stimuli first. With one stimulus channel, index
    // 2 is the second response table, and it starts after two arrays of 256 bytes.
    EXPECT_EQ(TableByteChannel(&data(), 2) - data().packedEntries, 512);
}

TEST(TableEncoding, EdgeValuesOfBothModes) {
    struct Case {
        float x, minimum, maximum;
        int32_t mode;
        int expected;
    };
    // Mode 1 rounds and an exact half goes down, so 127.5 gives 127 and 127.6 gives 128. Mode 2
    // truncates after scaling to 255.3 steps: 254.9 becomes about 255.2 and gives 255. Values
    // outside the range are clamped, and NaN gives 0. In mode 2 an empty range gives 0 at the
    // minimum and 255 above it.
    const Case cases[] = {
        {127.5f, 0, 255, 1, 127}, {127.6f, 0, 255, 1, 128}, {300, 0, 255, 1, 255},
        {-5, 0, 255, 1, 0},       {255, 0, 255, 1, 255},    {0, 0, 255, 1, 0},
        {5, 5, 5.0005f, 1, 0},    {NAN, 0, 255, 1, 0},      {127.5f, 0, 255, 2, 127},
        {255, 0, 255, 2, 255},    {254.9f, 0, 255, 2, 255}, {7, 7, 7, 2, 0},
        {7.5f, 7, 7, 2, 255},     {1, 0, 1e-40f, 2, 255},   {0, 0, 1e-40f, 2, 0},
        {NAN, 0, 255, 2, 0},      {3, 9, 1, 2, 0}, // reversed range: below the minimum
    };
    for (const Case& c : cases)
        EXPECT_EQ(EncodeTableByte(c.x, c.minimum, c.maximum, c.mode), c.expected)
            << c.x << " " << c.minimum << ".." << c.maximum << " mode " << c.mode;
}

TEST(TableEncoding, DecodingUsesTheStoredScale) {
    // Decoding divides by 255.3, not 255, so the top byte does not return the maximum: 255 * 100 /
    // 255.3 = 99.8825.
    EXPECT_NEAR(DecodeTableByte(255, 0, 100), 99.882492f, 1e-4);
    EXPECT_EQ(DecodeTableByte(0, 0, 100), 0.0f);
    EXPECT_EQ(DecodeTableByte(255, 10, 10), 10.0f);
    // Both modes decode with 255.3 steps: mode 1 comes back within 0.8 of a step, mode 2
    // (truncated) within one step below the value.
    for (float x = 0; x <= 255; x += 0.37f) {
        const float back1 = DecodeTableByte(EncodeTableByte(x, 0, 255, 1), 0, 255);
        const float back2 = DecodeTableByte(EncodeTableByte(x, 0, 255, 2), 0, 255);
        // Rounding loses at most 0.5, and the decoding scale takes off up to 0.3 more near 255,
        // where byte 255 comes back as 254.7. Together they make the bound of 0.8.
        ASSERT_GT(back1 - x, -0.8f) << x;
        ASSERT_LE(back1 - x, 0.5f) << x;
        ASSERT_GT(back2 - x, -1.0f) << x;
        // Truncation never rounds up; the small allowance covers float arithmetic.
        ASSERT_LE(back2 - x, 1e-4f) << x;
    }
}

TEST_F(TableDataTest, StorageModesConvertBothWays) {
    Make({1, 2, 3});
    data().stimulusMaxima[0] = 255;
    data().responseMinima[1] = -1;
    data().responseMaxima[1] = 1;
    // 300 lies above the stimulus maximum of 255, so it shows that the conversion clamps.
    const float stimulus[3] = {0, 127.6f, 300};
    const float response[3] = {-1, 0, 1};
    for (int i = 0; i < 3; ++i) {
        data().stimulusArrays[0][i] = stimulus[i];
        data().responseArrays[1][i] = response[i];
    }
    ASSERT_EQ(Run([&] { ConvertTableStorage(&table_, kTableBytesRounded, context()); }), 0);
    EXPECT_EQ(table_.flags, 1);
    EXPECT_EQ(table_.dataSize, TableBlockSize({1, 2, 3}, 1));
    const uint8_t* bytes = data().packedEntries;
    // The bytes hold the stimulus channel, then both response channels. The first response channel
    // was never filled and encodes to 0. In the second, 0 lies in the middle of -1 to 1, which is
    // 127.5 steps and rounds down to 127.
    EXPECT_EQ(std::vector<int>(bytes, bytes + 9),
              (std::vector<int>{0, 128, 255, 0, 0, 0, 0, 127, 255}));
    EXPECT_EQ(data().responseMinima[1], -1.0f);
    // Asking for the other 8-bit mode changes nothing.
    ASSERT_EQ(Run([&] { ConvertTableStorage(&table_, kTableBytesTruncated, context()); }), 0);
    EXPECT_EQ(table_.flags, 1);
    ASSERT_EQ(Run([&] { ConvertTableStorage(&table_, kTableFloat, context()); }), 0);
    EXPECT_EQ(table_.flags, 0);
    EXPECT_EQ(data().packedEntries, nullptr);
    // Packing loses precision for good: 127.6 was stored as 128 and comes back as about 127.85,
    // and the clamped 300 comes back as about 254.7.
    EXPECT_NEAR(data().stimulusArrays[0][1], 128 * 255 / 255.3f, 1e-4);
    EXPECT_EQ(data().stimulusArrays[0][2], 255 * (255 / 255.3f));
    EXPECT_NEAR(data().responseArrays[1][1], 127 * (2 / 255.3f) - 1, 1e-5);
}

TEST_F(TableDataTest, ShrinkingKeepsLeadingEntriesOfEveryArray) {
    Make({2, 2, 10});
    for (int c = 0; c < 2; ++c) {
        data().stimulusMinima[c] = static_cast<float>(c + 1);
        data().responseMaxima[c] = static_cast<float>(50 + c);
        for (int i = 0; i < 10; ++i) {
            // Each value encodes its side, channel and index, so an entry moved to the wrong place
            // is noticed: 1104 can only be response channel 2, entry 4.
            data().stimulusArrays[c][i] = static_cast<float>(100 * c + i);
            data().responseArrays[c][i] = static_cast<float>(1000 + 100 * c + i);
        }
    }
    // Dropping a stimulus channel and halving the length moves the arrays that remain towards the
    // front of the block, so they have to be copied without overwriting entries still to be moved.
    ShrinkTable(&table_, {1, 2, 5});
    EXPECT_EQ(table_.dataSize, TableBlockSize({1, 2, 5}, 0));
    EXPECT_EQ(data().stimulusArrays[1], nullptr);
    EXPECT_EQ(data().stimulusMinima[0], 1.0f);
    EXPECT_EQ(data().responseMaxima[1], 51.0f);
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(data().stimulusArrays[0][i], i);
        EXPECT_EQ(data().responseArrays[0][i], 1000 + i);
        EXPECT_EQ(data().responseArrays[1][i], 1100 + i);
    }
    // Growing is refused.
    ShrinkTable(&table_, {1, 2, 6});
    EXPECT_EQ(data().arraylength, 5);
    // The block is valid again after a fresh prepare.
    PrepareTableData(&data(), table_.flags);
    // The entry pointers are rebuilt from the dimensions and flags, so the last kept entry must
    // still be found where the shrink put it.
    EXPECT_EQ(data().responseArrays[1][4], 1104);
}

TEST_F(TableDataTest, ClearZeroesEntriesOnly) {
    Make({1, 1, 4}, kTableBytesTruncated);
    // One stimulus and one response channel of 4 entries make 8 bytes, the whole packed area.
    std::fill_n(data().packedEntries, 8, 9);
    ClearTableEntries(&table_);
    EXPECT_EQ(data().packedEntries[7], 0);
    EXPECT_EQ(data().stimulusMaxima[0], 100.0f);
}

// An 8-bit image with interleaved channels and no row padding. The descriptor points into the
// object's own vector, so a copy would still refer to the original's pixels; pass it by reference
// or pointer.
struct LookupImage {
    std::vector<uint8_t> bytes;
    ImageBufferDescriptor descriptor{};
    LookupImage(int channels, int width, int height) {
        bytes.assign(static_cast<size_t>(width) * height * channels, 0);
        descriptor.regionWidth = width;
        descriptor.regionHeight = height;
        descriptor.channelCount = channels;
        descriptor.channel[0] = {nullptr, bytes.data(), 8, channels, width * channels};
        for (int c = 0; c < channels; ++c)
            descriptor.channelOffset[c] = c;
    }
};

TEST_F(TableDataTest, LookupUsesResponseTables) {
    Make({1, 3, 256}, kTableBytesRounded);
    // The stimulus table holds the constant 7, so a lookup that used it would show at once.
    // Response table c flips the bits of c * 16, which gives each channel its own recognizable
    // result: 16, 32 and 48.
    for (int c = 0; c < 4; ++c)
        for (int i = 0; i < 256; ++i)
            TableByteChannel(&data(), c)[i] = static_cast<uint8_t>(c == 0 ? 7 : i ^ (c * 16));
    LookupImage source(3, 5, 2);
    for (size_t i = 0; i < source.bytes.size(); ++i)
        source.bytes[i] = static_cast<uint8_t>(i * 13);
    LookupImage target(3, 5, 2);
    ASSERT_EQ(ApplyTableLookup8(&table_, &source.descriptor, &target.descriptor), 0);
    for (size_t i = 0; i < source.bytes.size(); ++i)
        ASSERT_EQ(target.bytes[i], source.bytes[i] ^ ((i % 3 + 1) * 16));
    // One channel: the second response table.
    LookupImage gray(1, 4, 3);
    for (size_t i = 0; i < gray.bytes.size(); ++i)
        gray.bytes[i] = static_cast<uint8_t>(i * 20);
    LookupImage grayOut(1, 4, 3);
    ASSERT_EQ(ApplyTableLookup8(&table_, &gray.descriptor, &grayOut.descriptor), 0);
    for (size_t i = 0; i < gray.bytes.size(); ++i)
        ASSERT_EQ(grayOut.bytes[i], gray.bytes[i] ^ 32);
}

TEST_F(TableDataTest, LookupRefusesTablesAndImagesItCannotServe) {
    LookupImage source(3, 2, 2);
    LookupImage target(3, 2, 2);
    LookupImage gray(1, 2, 2);
    LookupImage four(4, 2, 2);
    struct Case {
        TableShape shape;
        int32_t flags;
        LookupImage* in;
        LookupImage* out;
    };
    // Each row breaks one condition and keeps the others. The four-channel row, for example, has
    // four response tables, so only its channel count can be the cause.
    const Case cases[] = {
        {{0, 3, 256}, kTableFloat, &source, &target},        // no byte tables
        {{0, 3, 255}, kTableBytesRounded, &source, &target}, // too short
        {{0, 2, 256}, kTableBytesRounded, &source, &target}, // too few response tables
        {{0, 1, 256}, kTableBytesRounded, &gray, &gray},     // no second response table
        {{0, 3, 256}, kTableBytesRounded, &source, &gray},   // channel counts differ
        {{0, 4, 256}, kTableBytesRounded, &four, &four},     // four channels
    };
    for (const Case& c : cases) {
        Make(c.shape, c.flags);
        // The refusal comes back as a plain -1 from the call itself, so no error scope is needed
        // around it.
        EXPECT_EQ(ApplyTableLookup8(&table_, &c.in->descriptor, &c.out->descriptor), -1)
            << c.shape.responseDimension << " " << c.shape.arraylength;
    }
}

} // namespace
} // namespace kro
