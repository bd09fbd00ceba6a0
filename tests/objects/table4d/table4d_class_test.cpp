/*
 * Drives Table4d objects through the attribute interface (Create, SetAttributes, GetAttributes)
 * and then reads the Table4dData block directly to see what was stored. Most tests start from one
 * 3 x 4 x 5 grid whose node values follow from the node's position, so expected entries can be
 * worked out by hand. From there they cover cursor writes, packed storage, refused creation lists,
 * copying and saving, damaged input and the view handed to the fast table. A block pointer is
 * fetched again after a call that changes the layout, such as lowering the outputs or switching
 * the storage mode.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "kro311/core/storage/color_info_keys.h"
#include "kro311/objects/data_classes.h"
#include "kro311/objects/table4d/table4d.h"
#include "kro311/objects/table4d/table4d_keys.h"
#include "kro311/transform/fasttables/fast_table.h"
#include "tests/objects/library_fixture.h"

namespace kro {
namespace {

using Table4dClassTest = test::LibraryTest;

// Gives every output a different mix of the inputs, so swapped axes or outputs show up as wrong
// numbers. The inputs are grid positions, not index array values: node (2, 3, 4) gets 2, 30 and 9,
// although axis 1 holds 255 at position 2. The fourth input and output stay unused because the
// grid has three of each.
void NodeSum(float i1, float i2, float i3, float, float* out1, float* out2, float* out3, float*) {
    *out1 = i1;
    *out2 = i2 * 10;
    *out3 = i1 + i2 + i3;
}

// Makes 3 x 4 x 5 x 1 = 60 nodes with three outputs. Only axis 1 gets an explicit index array.
// `mode` sets the node storage: 0 keeps floats, and the value is later found in the object's
// flags. The result code is returned for the caller to check.
int32_t CreateGrid(KROInstance* kro, kroobject* table, int32_t mode = 0) {
    static const int32_t axis1[3] = {0, 128, 255};
    return kro311::Create(*kro, kTable4dTypeId, table, kTable4dStimulusDimensionKey, 3,
                          kTable4dResponseDimensionKey, 3, kTable4dStimuliNumbersKey, 3, 4, 5, 1,
                          0x70a091, 3, axis1, kTable4dNodeFunctionKey, NodeSum, kByteEntriesKey,
                          mode, kCommentKey, "grid");
}

TEST_F(Table4dClassTest, CreateFillsNodesAndAnswersEveryKey) {
    test::Handle table(kro_.get());
    ASSERT_EQ(CreateGrid(kro_.get(), &table.object), 0) << LastError();
    Table4dData* data = Table4dDataOf(&table.object);
    EXPECT_EQ(data->arrayLength, 60);
    // The 13 is 3 + 4 + 5 + 1 index entries of four bytes, so the unused fourth axis still counts
    // one. Each output adds 240 bytes for 60 floats, plus 8 more.
    EXPECT_EQ(StoredDataClassSize(&table.object), 1364 + 4 * 13 + 3 * (8 + 240));
    int32_t s = 0, r = 0, length = 0, numbers[4] = {}, n2 = 0;
    int32_t* index[3] = {};
    float* nodes[3] = {};
    float* maxima = nullptr;
    const char* comment = nullptr;
    // Array keys take a 0 and the address of a pointer for each array, and the call hands back
    // where the values lie. Scalar keys write straight into the variable.
    ASSERT_EQ(kro311::GetAttributes(*kro_, &table.object, kTable4dStimulusDimensionKey, &s,
                                    kTable4dResponseDimensionKey, &r, kTable4dArrayLengthKey,
                                    &length, kTable4dStimuliNumbersKey, &numbers[0], &numbers[1],
                                    &numbers[2], &numbers[3], kTable4dStimuliNumber1Key + 0x1000,
                                    &n2, 0x70c093, 0, &index[0], 0, &index[1], 0, &index[2],
                                    0x7100f3, 0, &nodes[0], 0, &nodes[1], 0, &nodes[2],
                                    kTable4dResponseMaximaKey, 0, &maxima, kCommentKey, &comment),
              0);
    EXPECT_EQ(s, 3);
    EXPECT_EQ(r, 3);
    EXPECT_EQ(length, 60);
    EXPECT_EQ(std::vector<int>(numbers, numbers + 4), (std::vector<int>{3, 4, 5, 1}));
    // Adding 0x1000 to the key of axis 1 selects axis 2.
    EXPECT_EQ(n2, 4);
    EXPECT_EQ(index[0][1], 128);
    // Axis 3 was given no index array, so each position holds its own number.
    EXPECT_EQ(index[2][4], 4);
    // No response range was passed to Create, so this is the default maximum. Packed storage
    // scales by it.
    EXPECT_EQ(maxima[2], 100.0f);
    EXPECT_STREQ(comment, "grid");
    // Node (2, 3, 4): entry 2 + 3 x (3 + 4 x 4).
    EXPECT_EQ(nodes[0][59], 2.0f);
    EXPECT_EQ(nodes[1][59], 30.0f);
    EXPECT_EQ(nodes[2][59], 9.0f);
    // At3 with a negative position counts back from the end of its axis.
    float a = 0, b = 0, c = 0;
    ASSERT_EQ(kro311::GetAttributes(*kro_, &table.object, kAt4Key - 0x1001, -1, 0, 0, 0x7160e3, &a,
                                    &b, &c),
              0);
    // On axis 1 with three positions, -1 becomes 2, so node (2, 0, 0) is read: output 1 is 2 and
    // output 3 is 2 + 0 + 0.
    EXPECT_EQ(a, 2.0f);
    EXPECT_EQ(c, 2.0f);
}

TEST_F(Table4dClassTest, SetWritesNodesAndIndicesAtTheCursor) {
    test::Handle table(kro_.get());
    ASSERT_EQ(kro311::Create(*kro_, kTable4dTypeId, &table.object, kTable4dStimulusDimensionKey, 2,
                             kTable4dResponseDimensionKey, 3, kTable4dStimuliNumbersKey, 6, 6, 1,
                             1),
              0);
    // A node write moves the cursor on by one: the first triple lands in node 5 and the second in
    // node 6 without another At key. The two-axis cursor (3, 3) then sends 0 to axis 1 and 128 to
    // axis 2, both at position 3.
    ASSERT_EQ(kro311::SetAttributes(*kro_, &table.object, kAt1Key, 5, 0x7160e3, 1.0, 2.0, 3.0,
                                    0x7160e3, 4.0, 5.0, 6.0, kAt1Key + 0x1001, 3, 3, 0x719082, 0,
                                    128),
              0);
    Table4dData* data = Table4dDataOf(&table.object);
    EXPECT_EQ(data->dataArrays[0][5], 1.0f);
    EXPECT_EQ(data->dataArrays[2][6], 6.0f);
    EXPECT_EQ(data->indexArrays[0][3], 0);
    EXPECT_EQ(data->indexArrays[1][3], 128);
    // Positions and nodes outside the grid are passed over.
    ASSERT_EQ(kro311::SetAttributes(*kro_, &table.object, kAt1Key, 36, 0x7140e1, 9.0,
                                    kAt1Key + 0x1001, -7, 0, 0x719082, 1, 1),
              0);
    // Index arrays must increase; a lower ArrayLength is not taken; dimensions are fixed.
    const int32_t falling[6] = {5, 4, 3, 2, 1, 0};
    // Values that cannot be taken are skipped and the call still returns 0, so a caller learns of
    // it only by reading back. Create, in contrast, refuses a falling index array with 1.
    ASSERT_EQ(kro311::SetAttributes(*kro_, &table.object, 0x70a091, 6, falling,
                                    kTable4dArrayLengthKey, 10, kTable4dStimulusDimensionKey, 1,
                                    kTable4dArrayLengthKey, -1),
              0);
    EXPECT_EQ(data->indexArrays[0][0], 0);
    EXPECT_EQ(data->arrayLength, 36);
    EXPECT_EQ(data->stimulusDimension, 2);
    // Lowering the outputs keeps the first ones and their ranges in place.
    data->responseMaxima[1] = 55;
    ASSERT_EQ(kro311::SetAttributes(*kro_, &table.object, kTable4dResponseDimensionKey, 2), 0);
    // Dropping an output changes the block's layout, so the old pointer must not be used past this
    // point.
    data = Table4dDataOf(&table.object);
    EXPECT_EQ(data->responseDimension, 2);
    EXPECT_EQ(data->responseMaxima[1], 55.0f);
    EXPECT_EQ(data->dataArrays[0][5], 1.0f);
    EXPECT_EQ(data->dataArrays[2], nullptr);
    EXPECT_EQ(table.object.dataSize, Table4dDataSize(&table.object));
}

// Covers byte storage, where float writes and reads at a node return 0 but have no effect, and
// bytes go in only as whole planes.
TEST_F(Table4dClassTest, PackedTablesRefuseFloatWritesAndKeepPlanesContiguous) {
    test::Handle table(kro_.get());
    ASSERT_EQ(CreateGrid(kro_.get(), &table.object, 1), 0);
    Table4dData* data = Table4dDataOf(&table.object);
    EXPECT_EQ(table.object.flags, 1);
    EXPECT_EQ(data->arrayLength, 60);
    // Each output is a plane of 60 bytes, so the third starts at 2 x 60 = 120. Values are scaled
    // from their range to 0..255: 30 x 255 / 100 = 76.5, stored as 77.
    EXPECT_EQ(reinterpret_cast<uint8_t*>(data->dataArrays[2]) - data->packedData, 120);
    // Node (2, 3, 4) of output 2: 30 of 0..100 packed to 77.
    EXPECT_EQ(data->packedData[60 + 59], 77);
    std::vector<uint8_t> before(data->packedData, data->packedData + 180);
    // The marker shows that the float read below leaves its target untouched even though it
    // returns 0.
    float out = -1;
    ASSERT_EQ(kro311::SetAttributes(*kro_, &table.object, kAt1Key, 0, 0x7140e1, 1000.0), 0);
    EXPECT_EQ(std::vector<uint8_t>(data->packedData, data->packedData + 180), before);
    ASSERT_EQ(kro311::GetAttributes(*kro_, &table.object, kAt1Key, 0, 0x7140e1, &out), 0);
    EXPECT_EQ(out, -1.0f);
    // DataCompressed fills one plane or all of them; other counts are refused.
    std::vector<uint8_t> all(180, 7);
    ASSERT_EQ(
        kro311::SetAttributes(*kro_, &table.object, kTable4dDataCompressedKey, 180, all.data()), 0);
    EXPECT_EQ(data->packedData[179], 7);
    // With 60 nodes and three outputs only 60 or 180 bytes fit. A count of 61 returns 0 and leaves
    // the earlier sevens in place.
    std::vector<uint8_t> odd(61, 1);
    ASSERT_EQ(
        kro311::SetAttributes(*kro_, &table.object, kTable4dDataCompressedKey, 61, odd.data()), 0);
    EXPECT_EQ(data->packedData[0], 7);
    // Create with packed bytes and no mode sizes a packed block of mode 1.
    test::Handle compressed(kro_.get());
    ASSERT_EQ(kro311::Create(*kro_, kTable4dTypeId, &compressed.object,
                             kTable4dStimulusDimensionKey, 1, kTable4dResponseDimensionKey, 3,
                             kTable4dStimuliNumber1Key, 60, kTable4dDataCompressedKey, 180,
                             all.data()),
              0);
    EXPECT_EQ(compressed.object.flags, 1);
    EXPECT_EQ(Table4dDataOf(&compressed.object)->packedData[179], 7);
    EXPECT_EQ(compressed.object.dataSize, Table4dDataSize(&compressed.object));
}

TEST_F(Table4dClassTest, BadCreationListsAreRefused) {
    const int32_t falling[3] = {2, 1, 0};
    kroobject h{};
    EXPECT_EQ(kro311::Create(*kro_, kTable4dTypeId, &h, kTable4dStimulusDimensionKey, 5), 1);
    EXPECT_EQ(kro311::Create(*kro_, kTable4dTypeId, &h, kTable4dResponseDimensionKey, 6), 1);
    // The product would be 8,000,000,000 nodes, beyond what a 32-bit length can hold.
    EXPECT_EQ(
        kro311::Create(*kro_, kTable4dTypeId, &h, kTable4dStimuliNumbersKey, 2000, 2000, 2000, 1),
        1);
    EXPECT_EQ(kro311::Create(*kro_, kTable4dTypeId, &h, kTable4dStimuliNumbersKey, 3, 0, 1, 1), 1);
    EXPECT_EQ(kro311::Create(*kro_, kTable4dTypeId, &h, kTable4dArrayLengthKey, 2), 1);
    EXPECT_EQ(kro311::Create(*kro_, kTable4dTypeId, &h, kByteEntriesKey, 6), 1);
    EXPECT_EQ(kro311::Create(*kro_, kTable4dTypeId, &h, kTable4dStimulusDimensionKey, 1,
                             kTable4dStimuliNumber1Key, 3, 0x70a091, 3, falling),
              1);
    EXPECT_EQ(LastError(), kKroErrorBadArgument);
    // The same plain object went through every refused call above and is still empty, so there is
    // nothing to release.
    EXPECT_EQ(h.typeId, 0u);
    // An unknown key is passed over with its values.
    test::Handle ok(kro_.get());
    // The key after the unknown one must still be read from the right place. If its two values
    // were not stepped over exactly, the output count would not come out as 2.
    ASSERT_EQ(kro311::Create(*kro_, kTable4dTypeId, &ok.object, 0x7990e2, 1.0, 2.0,
                             kTable4dResponseDimensionKey, 2),
              0);
    EXPECT_EQ(Table4dDataOf(&ok.object)->responseDimension, 2);
    EXPECT_EQ(Table4dDataOf(&ok.object)->arrayLength, 1);
}

// Runs each storage mode through both file forms and compares the copy and the reloaded object
// with the source byte for byte. In the text form, stored floats must therefore survive exactly,
// not just closely.
TEST_F(Table4dClassTest, CopySaveAndLoadKeepEverything) {
    for (int32_t mode : {0, 1, 2, 0xa04, 0x1005}) {
        for (int32_t form : {kFormBinary, kFormText}) {
            test::Handle table(kro_.get());
            ASSERT_EQ(CreateGrid(kro_.get(), &table.object, mode), 0) << mode;
            test::Handle copy(kro_.get());
            ASSERT_EQ(kro_->CopyObject(&table.object, &copy.object), 0);
            std::vector<uint8_t> file;
            const int64_t block = Save(&table.object, &file, form);
            test::Handle loaded(kro_.get());
            ASSERT_EQ(Load(kTable4dTypeId, mode, file, block, &loaded.object, form), 0) << mode;
            for (kroobject* other : {&copy.object, &loaded.object}) {
                Table4dData* a = Table4dDataOf(&table.object);
                Table4dData* b = Table4dDataOf(other);
                EXPECT_EQ(other->flags, mode);
                EXPECT_EQ(std::memcmp(&a->info, &b->info, sizeof a->info), 0);
                // The structure is compared in pieces because it also holds pointers, such as
                // dataArrays, which can differ between equal objects. The next check covers
                // everything stored behind the structure.
                EXPECT_EQ(std::memcmp(&a->stimulusDimension, &b->stimulusDimension, 28), 0);
                EXPECT_EQ(std::memcmp(a + 1, b + 1, Table4dDataSize(&table.object) - sizeof *a), 0)
                    << mode;
                EXPECT_EQ(other->dataSize, Table4dDataSize(other));
            }
        }
    }
}

TEST_F(Table4dClassTest, CorruptedFilesGiveCodesAndNoCrash) {
    test::Handle table(kro_.get());
    ASSERT_EQ(CreateGrid(kro_.get(), &table.object), 0);
    std::vector<uint8_t> file;
    const int64_t block = Save(&table.object, &file);
    // Changes one byte at a time, from offset 20 to the end, to three values in turn. A load may
    // still succeed, for instance when the byte already had that value, and then the recorded size
    // must match the shape.
    for (size_t at = 20; at < file.size(); ++at) {
        for (uint8_t value : {uint8_t(0xff), uint8_t(0x03), uint8_t(0x80)}) {
            std::vector<uint8_t> broken = file;
            broken[at] = value;
            kroobject loaded{};
            const int32_t code = Load(kTable4dTypeId, 0, broken, block, &loaded);
            if (code != 0)
                // A byte that makes a stored real NaN or infinite is a fault of the file: 15.
                EXPECT_TRUE(code == 6 || code == 9 || code == 13 ||
                            (code == 15 && LastCause() == Refusal::kRecordRealNotFinite))
                    << at << ": " << code;
            else
                EXPECT_EQ(loaded.dataSize, Table4dDataSize(&loaded));
            // Tests the object rather than the code, so whatever a load left behind is released
            // before the next round.
            if (loaded.typeId != 0) ReleaseObject(&loaded, context());
        }
    }
}

TEST_F(Table4dClassTest, FastTableViewOfAPackedTable) {
    test::Handle table(kro_.get());
    ASSERT_EQ(kro311::Create(*kro_, kTable4dTypeId, &table.object, kTable4dStimulusDimensionKey, 3,
                             kTable4dResponseDimensionKey, 4, kTable4dStimuliNumbersKey, 33, 33, 33,
                             1, 0x3170a1, 0xc03003, 0x3230a1, 0xc0b003),
              0);
    FastTableSource source{};
    EXPECT_FALSE(FillFastTableSource(&table.object, &source)); // float node data
    // Converts the existing float nodes to bytes, after which the same object is accepted as a
    // source.
    ASSERT_EQ(kro311::SetAttributes(*kro_, &table.object, kByteEntriesKey, kStorageBytes), 0);
    ASSERT_TRUE(FillFastTableSource(&table.object, &source));
    Table4dData* data = Table4dDataOf(&table.object);
    EXPECT_EQ(source.arrayLength, 35937);
    EXPECT_EQ(source.stimuliNumbers[2], 33);
    EXPECT_EQ(source.storageMode, 1);
    EXPECT_EQ(source.stimulusColorSpace, 0xc03003u);
    EXPECT_EQ(source.responseColorSpace, 0xc0b003u);
    // The view points into the table's own bytes instead of copying them, so the table must
    // outlive it and keep its layout meanwhile.
    EXPECT_EQ(source.nodeData, data->packedData);
    // The fast table steps from plane to plane by the node count, 33 x 33 x 33 = 35937, so the
    // planes must lie back to back.
    EXPECT_EQ(source.nodeData + 2 * 35937, reinterpret_cast<uint8_t*>(data->dataArrays[2]));
    EXPECT_EQ(source.indexArrays[1][32], 32);
    // The fast table accepts the view (three inputs, four planes of bytes).
    FastTable fast{};
    EXPECT_EQ(CreateFastTable(source, 0, &fast), 0);
    EXPECT_EQ(fast.kind, 3);
    FreeFastTable(&fast, context());
}

// A text object that ends before any array line (a fuzz finding): the grid comes back with its
// shape and zero nodes.
// The object's shape declares index, range and node values that the file does not hold: it is
// refused at its end, before a block is made for them.
TEST_F(Table4dClassTest, TextObjectWithoutItsArrayLinesIsRefused) {
    // The object ends right after its dimension line, with no array lines at all.
    const std::string text = "*CMD-Kelm:\t1.1\n*FormatVersion:\t1.1\n*FileVersion:\t1.0\n\n"
                             "*Table4d\n*StimulusDimension:\t1\n*End\n";
    std::vector<uint8_t> file(text.begin(), text.end());
    test::Handle grid(kro_.get());
    const int32_t code = Load(kTable4dTypeId, 0, file, 0, &grid.object, kFormText);
    // Cleanup depends on the code alone and comes before the check. Should the load succeed, the
    // handle keeps the object and the check below fails.
    if (code != 0) DiscardFailedObject(&grid.object);
    EXPECT_EQ(code, kKroErrorReadPastEnd);
}

} // namespace
} // namespace kro
