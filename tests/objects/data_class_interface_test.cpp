// Each data class through the interface alone: created with keys, saved in both forms, loaded
// back, copied and destroyed. A loaded object saved again gives the bytes of the first save.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "kro311/core/runtime/library_keys.h"
#include "kro311/core/storage/color_info_keys.h"
#include "kro311/core/storage/object_file.h"
#include "kro311/core/storage/object_io.h"
#include "kro311/objects/matrix/matrix3x3.h"
#include "kro311/objects/namedcolors/named_colors.h"
#include "kro311/objects/table4d/table4d.h"
#include "kro311/objects/table4d/table4d_keys.h"
#include "kro311/objects/tables/table.h"
#include "kro311/objects/tables/table_keys.h"
#include "library_fixture.h"
#include "tests/core/file_contents.h"

namespace kro {
namespace {

using test::FileBytes;

// Checks that an object of a data class survives storage and copying with no byte changed. A table
// of cases supplies a creation function per class variant, and one parameterized test runs each of
// them through the same steps. The binary file of the fresh object is the reference. The loaded
// object, from the binary or the text file, and a copy of it are saved as binary again and
// compared with that reference. The fixture first points the library at its temporary root, since
// the saves go by name into a folder below it.
void GridNodes(float i1, float i2, float i3, float, float* o1, float* o2, float* o3, float* o4) {
    *o1 = i1;
    *o2 = 0.5f * i2 + 10;
    *o3 = i3;
    *o4 = i1 + i2;
}

struct ClassCase {
    // Becomes part of the test's name once blanks are replaced, so it has to stay unique and hold
    // nothing but letters, digits, blanks and underscores.
    const char* name;
    uint32_t typeId;
    int32_t (*create)(KROInstance* kro, kroobject* object);
};

const float kStimulusMaxima[1] = {255};
// Four entries to match the arraylength of 4 given to the table, evenly spaced: 255 / 3 = 85.
const float kStimulus[4] = {0, 85, 170, 255};
const float kResponse[4] = {0.25f, 0.5f, 0.75f, 1};

// Three 64-byte names, NUL-padded.
const std::vector<char> kColorNames = [] {
    // The zero fill has to come first, because strcpy writes the letters and one NUL: "red" sets 4
    // bytes, and the other 60 of its slot keep the fill.
    std::vector<char> names(3 * kNamedColorNameSize, 0);
    std::strcpy(&names[0], "red");
    std::strcpy(&names[kNamedColorNameSize], "green");
    std::strcpy(&names[2 * kNamedColorNameSize], "blue");
    return names;
}();
const float kColorMaxima[3] = {255, 255, 255};

const ClassCase kCases[] = {
    {"Matrix3x3", kMatrix3x3TypeId,
     [](KROInstance* kro, kroobject* object) {
         // The nine elements follow their key as plain doubles, with no count or pointer, unlike
         // the arrays of the table case.
         return kro311::Create(*kro, kMatrix3x3TypeId, object, kMatrixElementsKey, 0.4124, 0.3576,
                               0.1805, 0.2126, 0.7152, 0.0722, 0.0193, 0.1192, 0.9505, kInfoKey,
                               "sRGB to XYZ", kDateCodeKey, 926467200);
     }},
    {"Table", kTableTypeId,
     [](KROInstance* kro, kroobject* object) {
         // Arrays go in as a count and a pointer. Both counts of 4 agree with
         // kTableArraylengthKey, and the single maximum belongs to the one stimulus dimension.
         return kro311::Create(*kro, kTableTypeId, object, kTableStimulusDimensionKey, 1,
                               kTableResponseDimensionKey, 1, kTableArraylengthKey, 4,
                               kTableStimulusMaximaKey, 1, kStimulusMaxima, 0x5090f1, 4, kStimulus,
                               0x50d0f1, 4, kResponse, kInfoKey, "a tone curve");
     }},
    {"NamedColors with stimulus", kNamedColorsClassId,
     [](KROInstance* kro, kroobject* object) {
         const int32_t result = kro311::Create(
             *kro, kNamedColorsClassId, object, kNamedColorCountKey, 3,
             kNamedColorStimulusChannelsKey, 2, kNamedColorNamesKey, 3 * kNamedColorNameSize,
             kColorNames.data(), kNamedColorPrefixKey, "PX", kNamedColorSuffixKey, "CV", 0x5080f1,
             3, kColorMaxima, kInfoKey, "book");
         // After a failed creation there are no arrays to fill; the code goes back to the test,
         // which reports it.
         if (result != 0) return result;
         NamedColorsData* d = NamedColorsDataOf(object);
         // The loops below write past the first channel through its pointer, so they rely on the
         // channels lying one after another in memory.
         auto* values = static_cast<float*>(d->values.channelPointers[0]);
         auto* stimulus = static_cast<float*>(d->stimulus.channelPointers[0]);
         // Three colors of three channels make 9 values, 0 to 84 in steps of 10.5, all different
         // so that a swapped pair changes the saved bytes.
         for (int i = 0; i < 9; ++i)
             values[i] = 10.5f * float(i);
         // Three colors of two stimulus channels make 6 values, down to -1.25. The first product
         // is negative zero, whose bytes differ from those of plain zero.
         for (int i = 0; i < 6; ++i)
             stimulus[i] = -0.25f * float(i);
         return 0;
     }},
    {"Table4d packed", kTable4dTypeId,
     [](KROInstance* kro, kroobject* object) {
         // Three stimulus dimensions of 5, 4 and 3 nodes give 60 nodes with four responses each.
         // The fourth node number is a filler of 1, and GridNodes ignores its fourth input.
         return kro311::Create(*kro, kTable4dTypeId, object, kTable4dStimulusDimensionKey, 3,
                               kTable4dResponseDimensionKey, 4, kTable4dStimuliNumbersKey, 5, 4, 3,
                               1, kTable4dNodeFunctionKey, GridNodes, kCommentKey, "grid");
     }},
};

class DataClassInterfaceTest : public test::LibraryTest,
                               public ::testing::WithParamInterface<ClassCase> {
  protected:
    // The base SetUp has to run first, as it creates kro_. The null object addresses the library
    // itself.
    void SetUp() override {
        test::LibraryTest::SetUp();
        ASSERT_EQ(kro311::SetAttributes(*kro_, nullptr, kKroKeyRootPath, root_.Path().c_str()), 0);
    }
    // Hides the fixture's Save, which writes to a memory buffer; this one goes through the
    // interface to a named file.
    int32_t Save(test::Handle& h, const char* name, int32_t form) {
        return kro311::SaveObject(*kro_, &h.object, kObjectNameKey, name, kObjectKindKey,
                                  kKindLinks, kFileFormKey, form);
    }
    int32_t Load(test::Handle& h, const char* name, int32_t form) {
        return kro311::LoadObject(*kro_, &h.object, kObjectNameKey, name, kObjectKindKey,
                                  kKindLinks, kFileFormKey, form);
    }
    std::string Links() { return root_ / "clinks/"; }
};

TEST_P(DataClassInterfaceTest, SavedInBothFormsLoadsBackEqualCopiesAndDestroys) {
    const ClassCase& c = GetParam();
    test::Handle original(kro_.get());
    ASSERT_EQ(c.create(kro_.get(), &original.object), 0) << LastError();
    ASSERT_EQ(original.object.typeId, c.typeId);
    ASSERT_EQ(Save(original, "first.bin", kFormBinary), 0) << LastError();
    ASSERT_EQ(Save(original, "first.txt", kFormText), 0) << LastError();
    // Read once, before the loop, so that both passes compare with the same bytes.
    const std::vector<uint8_t> firstBinary = FileBytes(Links() + "first.bin");

    for (int32_t form : {kFormBinary, kFormText}) {
        SCOPED_TRACE(form);
        test::Handle loaded(kro_.get());
        ASSERT_EQ(Load(loaded, form == kFormBinary ? "first.bin" : "first.txt", form), 0)
            << LastError();
        EXPECT_EQ(loaded.object.typeId, c.typeId);
        // Both start zeroed, so a field that GetColorInfo leaves alone compares equal.
        ColorInfo a{}, b{};
        ASSERT_EQ(kro_->GetColorInfo(&original.object, 8, &a), 0);
        ASSERT_EQ(kro_->GetColorInfo(&loaded.object, 8, &b), 0);
        EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0);
        // Saved again, the loaded object gives the first file byte for byte.
        ASSERT_EQ(Save(loaded, "again.bin", kFormBinary), 0) << LastError();
        // The text pass compares binary bytes too, so a digit lost in the text form shows here. It
        // also reuses the name again.bin, which the save must replace and not extend.
        EXPECT_EQ(FileBytes(Links() + "again.bin"), firstBinary);

        test::Handle copy(kro_.get());
        ASSERT_EQ(kro_->CopyObject(&loaded.object, &copy.object), 0) << LastError();
        ASSERT_EQ(Save(copy, "copy.bin", kFormBinary), 0) << LastError();
        EXPECT_EQ(FileBytes(Links() + "copy.bin"), firstBinary);
        EXPECT_EQ(kro_->DestroyObject(&copy.object), 0);
        // A typeId of 0 also keeps the Handle's destructor from destroying the copy a second time.
        EXPECT_EQ(copy.object.typeId, 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(Classes, DataClassInterfaceTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) {
                             std::string name = info.param.name;
                             // GoogleTest accepts no blanks in a parameter name: "Table4d packed"
                             // becomes "Table4d_packed".
                             for (char& ch : name)
                                 if (ch == ' ') ch = '_';
                             return name;
                         });

} // namespace
} // namespace kro
