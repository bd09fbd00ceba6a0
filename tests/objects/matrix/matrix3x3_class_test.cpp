/*
 * Checks the matrix object through the library's general object calls: create with keys, query,
 * set, evaluate, copy, save and load. The nine elements are fixed at creation and a table of
 * multiples is built from each, so the tests look at elements and tables together. Objects that
 * arrive by copy or from a file must hold the same numbers and have table pointers into their own
 * storage. The last test damages a saved file byte by byte and limits which codes a load may give.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "kro311/core/storage/color_info_keys.h"
#include "kro311/objects/data_classes.h"
#include "kro311/objects/matrix/matrix3x3.h"
#include "tests/objects/library_fixture.h"

namespace kro {
namespace {

using MatrixClassTest = test::LibraryTest;

// The row key follows the nine elements and replaces 4, 5, 6 with 0, 1, 0. In the opposite order
// the full set would overwrite the row.
TEST_F(MatrixClassTest, CreateAppliesKeysInListOrder) {
    test::Handle matrix(kro_.get());
    ASSERT_EQ(kro311::Create(*kro_, kMatrix3x3TypeId, &matrix.object, kMatrixElementsKey, 1.0, 2.0,
                             3.0, 4.0, 5.0, 6.0, 7.0, 8.0, 9.0, kMatrixRow2Key, 0.0, 1.0, 0.0,
                             kInfoKey, "monitor"),
              0);
    const Matrix3x3Data* data = Matrix3x3DataOf(&matrix.object);
    EXPECT_EQ(std::vector<float>(data->elements, data->elements + 9),
              (std::vector<float>{1, 2, 3, 0, 1, 0, 7, 8, 9}));
    // A table entry is element times index, here 9 * 255 = 2295.
    EXPECT_EQ(data->tables[8][255], 9 * 255);
    EXPECT_EQ(matrix.object.dataSize, kMatrix3x3DataSize);
    EXPECT_EQ(StoredDataClassSize(&matrix.object), 5972);
    const char* info = nullptr;
    ColorInfo* header = nullptr;
    ASSERT_EQ(kro311::GetAttributes(*kro_, &matrix.object, kInfoKey, &info, kColorInfoKey, &header),
              0);
    EXPECT_STREQ(info, "monitor");
    // The header query gives the address of the object's own header, not of a copy.
    EXPECT_EQ(header, &Matrix3x3DataOf(&matrix.object)->info);
    // Set changes the header only; the elements are fixed.
    ASSERT_EQ(
        kro311::SetAttributes(*kro_, &matrix.object, kMatrixRow1Key, 9.0, 9.0, 9.0, kCommentKey),
        0);
    EXPECT_EQ(data->elements[0], 1.0f);
    // Evaluating one colour needs three inputs and three outputs.
    float in[3] = {1, 1, 1}, out[3] = {-1, -1, -1};
    // With two inputs the call returns 0 all the same and leaves out at its -1, so the code alone
    // does not tell that a colour was computed.
    EXPECT_EQ(EvaluateObjectColor(&matrix.object, 0, 2, intptr_t(in), 3, intptr_t(out)), 0);
    EXPECT_EQ(out[0], -1.0f);
    EXPECT_EQ(EvaluateObjectColor(&matrix.object, 0, 3, intptr_t(in), 3, intptr_t(out)), 0);
    // With all inputs 1 the outputs are the row sums: 1 + 2 + 3, 0 + 1 + 0 and 7 + 8 + 9.
    EXPECT_EQ(std::vector<float>(out, out + 3), (std::vector<float>{6, 1, 24}));
}

TEST_F(MatrixClassTest, CopySaveAndLoadKeepElementsAndTables) {
    test::Handle matrix(kro_.get());
    ASSERT_EQ(kro311::Create(*kro_, kMatrix3x3TypeId, &matrix.object, kMatrixElementsKey, 0.4124,
                             0.3576, 0.1805, 0.2126, 0.7152, 0.0722, 0.0193, 0.1192, 60.0),
              0);
    test::Handle copy(kro_.get());
    ASSERT_EQ(kro_->CopyObject(&matrix.object, &copy.object), 0);
    std::vector<uint8_t> file, text;
    const int64_t block = Save(&matrix.object, &file);
    test::Handle loaded(kro_.get());
    ASSERT_EQ(Load(kMatrix3x3TypeId, 0, file, block, &loaded.object), 0);
    Save(&matrix.object, &text, kFormText);
    test::Handle fromText(kro_.get());
    ASSERT_EQ(Load(kMatrix3x3TypeId, 0, text, 0, &fromText.object, kFormText), 0);
    for (kroobject* other : {&copy.object, &loaded.object, &fromText.object}) {
        const Matrix3x3Data* a = Matrix3x3DataOf(&matrix.object);
        const Matrix3x3Data* b = Matrix3x3DataOf(other);
        // Bytes are compared, so the text form too must bring each float back exactly.
        EXPECT_EQ(std::memcmp(a->elements, b->elements, sizeof a->elements), 0);
        EXPECT_EQ(std::memcmp(a->tableEntries, b->tableEntries, sizeof a->tableEntries), 0);
        // The pointer must lead into b's own entries. One carried over from the source object
        // would dangle once that object is released.
        EXPECT_EQ(b->tables[8], b->tableEntries[8]);
        // 60 x 255 passes the 16-bit range of the old tables.
        EXPECT_EQ(b->tables[8][255], 15300);
    }
}

TEST_F(MatrixClassTest, CorruptedFilesGiveCodesAndNoCrash) {
    test::Handle matrix(kro_.get());
    ASSERT_EQ(kro311::Create(*kro_, kMatrix3x3TypeId, &matrix.object), 0);
    std::vector<uint8_t> file;
    const int64_t block = Save(&matrix.object, &file);
    // The first 20 bytes stay intact, so the damage begins past them.
    for (size_t at = 20; at < file.size(); ++at) {
        std::vector<uint8_t> broken = file;
        broken[at] ^= 0xa5;
        // Zeroed so that a typeId still 0 after the load means there is nothing to release.
        kroobject loaded{};
        const int32_t code = Load(kMatrix3x3TypeId, 0, broken, block, &loaded);
        if (code != 0) {
            // A byte that makes a stored real NaN or infinite is a fault of the file: 15.
            EXPECT_TRUE(code == 6 || code == 9 || code == 13 ||
                        (code == 15 && LastCause() == Refusal::kRecordRealNotFinite))
                << at << ": " << code;
        }
        // Independent of the code: a load that fails can still leave an object behind, and it has
        // to be released too.
        if (loaded.typeId != 0) ReleaseObject(&loaded, context());
    }
}

} // namespace
} // namespace kro
