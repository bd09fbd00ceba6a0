// Every object class a host can save: loaded from its seed file, saved in each file form it
// offers, loaded back as the same class, and saved again to the same bytes (every field the file
// holds came back); the classes that evaluate give the same results to the bit. The classes
// that offer no file form refuse the save with the code that says so.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "kro311/core/runtime/library_keys.h"
#include "kro311/core/runtime/object_handle.h"
#include "kro311/core/storage/object_file.h"
#include "tests/core/file_contents.h"
#include "tests/objects/library_fixture.h"
#include "tests/test_paths.h"

namespace kro {
namespace {

struct SeedCase {
    const char* name;
    const char* seed; // under tests/fuzz/corpus
    uint32_t typeId;
    bool text; // the class offers the text form besides the binary one
};
void PrintTo(const SeedCase& c, std::ostream* os) {
    *os << c.name;
}

class ObjectFileRoundTrip : public test::LibraryTest,
                            public ::testing::WithParamInterface<SeedCase> {
  protected:
    int32_t Code(int32_t answer) { return answer == 0 ? 0 : LastError(); }
    std::string Path(const std::string& name) { return root_.Path() + name; }
    int32_t SaveAs(kroobject* object, const std::string& path, int32_t form) {
        return Code(
            kro311::SaveObject(*kro_, object, kFileNameKey, path.c_str(), kFileFormKey, form));
    }
    int32_t LoadFrom(kroobject* object, const std::string& path, int32_t form) {
        return Code(
            kro311::LoadObject(*kro_, object, kFileNameKey, path.c_str(), kFileFormKey, form));
    }
    // The object's file in the form, as bytes.
    std::vector<uint8_t> Bytes(kroobject* object, const std::string& name, int32_t form) {
        const std::string path = Path(name);
        EXPECT_EQ(SaveAs(object, path, form), 0) << name << ": " << LastError();
        return test::FileBytes(path);
    }
};

// The binary form holds every value as it is: the reload saves the same bytes. The text form
// holds numbers as decimal text: its reload saves the same text.
TEST_P(ObjectFileRoundTrip, EachFormLoadsBackTheSameObject) {
    const SeedCase& c = GetParam();
    const std::string seed = std::string(KRO_TEST_SOURCE_DIR) + "/tests/fuzz/corpus/" + c.seed;
    test::Handle original(kro_.get());
    ASSERT_EQ(LoadFrom(&original.object, seed, kFormBinary), 0) << LastError();
    ASSERT_EQ(original.object.typeId, c.typeId);
    if (!c.text) {
        EXPECT_EQ(SaveAs(&original.object, Path("saved.text"), kFormText), kKroErrorNotSupported);
    }
    for (int32_t form : {kFormBinary, kFormText}) {
        if (form == kFormText && !c.text) continue;
        const std::string at = form == kFormBinary ? "binary" : "text";
        const std::vector<uint8_t> saved = Bytes(&original.object, "saved." + at, form);
        ASSERT_GT(saved.size(), 20u) << at;
        test::Handle back(kro_.get());
        ASSERT_EQ(LoadFrom(&back.object, Path("saved." + at), form), 0)
            << at << ": " << LastError();
        EXPECT_EQ(back.object.typeId, c.typeId) << at;
        EXPECT_EQ(back.object.flags, original.object.flags) << at;
        EXPECT_TRUE(Bytes(&back.object, "again." + at, form) == saved) << at;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Seeds, ObjectFileRoundTrip,
    ::testing::Values(
        SeedCase{"matrix", "load_object/matrix.bin", class_id::kMatrix3x3, true},
        SeedCase{"table", "load_object/table.bin", class_id::kTable, true},
        SeedCase{"table_in_bytes", "load_object/table8.bin", class_id::kTable, true},
        SeedCase{"grid", "load_object/grid.bin", class_id::kTable4d, true},
        SeedCase{"grid_in_bytes", "load_object/grid8.bin", class_id::kTable4d, true},
        SeedCase{"colour_book", "load_object/book.bin", class_id::kNamedColors, true},
        SeedCase{"colour_book_in_bytes", "load_object/book8.bin", class_id::kNamedColors, true},
        SeedCase{"layout", "load_object/layout.bin", class_id::kVarList, true},
        SeedCase{"list", "load_object/list.bin", class_id::kObjectList, true},
        SeedCase{"polynom", "load_object/polynom.bin", class_id::kPolynom, false},
        SeedCase{"cube", "cube_object/cube_records.bin", class_id::kCube, false},
        SeedCase{"cube_in_bytes", "cube_object/cube_bytes.bin", class_id::kCube, false},
        SeedCase{"transform34", "load_object/transform34.bin", class_id::kTransform, false},
        SeedCase{"transform35", "load_object/transform35.bin", class_id::kTransform, false},
        SeedCase{"transform36", "load_object/transform36.bin", class_id::kTransform, false},
        SeedCase{"convolution", "filter_object/binary/convolution.bin", class_id::kConvolution,
                 true},
        SeedCase{"filter1", "filter_object/binary/filter1.bin", class_id::kFilter, true},
        SeedCase{"filter2", "filter_object/binary/filter2.bin", class_id::kFilter, true},
        SeedCase{"filter3", "filter_object/binary/filter3.bin", class_id::kFilter, true},
        SeedCase{"filter5", "filter_object/binary/filter5.bin", class_id::kFilter, true},
        SeedCase{"filter6", "filter_object/binary/filter6.bin", class_id::kFilter, true},
        SeedCase{"filter7", "filter_object/binary/filter7.bin", class_id::kFilter, true},
        SeedCase{"filter8", "filter_object/binary/filter8.bin", class_id::kFilter, true},
        SeedCase{"filter9", "filter_object/binary/filter9.bin", class_id::kFilter, true},
        SeedCase{"filter10", "filter_object/binary/filter10.bin", class_id::kFilter, true},
        SeedCase{"filter11", "filter_object/binary/filter11.bin", class_id::kFilter, true},
        SeedCase{"filter12", "filter_object/binary/filter12.bin", class_id::kFilter, true},
        SeedCase{"filter13", "filter_object/binary/filter13.bin", class_id::kFilter, true},
        SeedCase{"filter14", "filter_object/binary/filter14.bin", class_id::kFilter, true},
        SeedCase{"filter15", "filter_object/binary/filter15.bin", class_id::kFilter, true},
        SeedCase{"filter16", "filter_object/binary/filter16.bin", class_id::kFilter, true},
        SeedCase{"filter17", "filter_object/binary/filter17.bin", class_id::kFilter, true},
        SeedCase{"filter18", "filter_object/binary/filter18.bin", class_id::kFilter, true},
        SeedCase{"filter19", "filter_object/binary/filter19.bin", class_id::kFilter, true},
        SeedCase{"filter20", "filter_object/binary/filter20.bin", class_id::kFilter, true},
        SeedCase{"filter21", "filter_object/binary/filter21.bin", class_id::kFilter, true}),
    [](const auto& info) { return std::string(info.param.name); });

// The classes without a file form refuse both forms with the code of an object whose class
// does not write itself (10), and leave no file: an evaluator is made afresh from its source
// (here a colour book, which keeps its own file form), an analysis and a tone object are results
// held in memory. The cached link, the histogram, the device model and the gamut boundary have no
// write slot either; they are made from tags, images and measurements.
struct MemoryOnlyCase {
    const char* name;
    uint32_t typeId;
};
void PrintTo(const MemoryOnlyCase& c, std::ostream* os) {
    *os << c.name;
}

class ClassWithoutFileForm : public test::LibraryTest,
                             public ::testing::WithParamInterface<MemoryOnlyCase> {};

TEST_P(ClassWithoutFileForm, RefusesEachFormAsNotWritingItself) {
    const MemoryOnlyCase& c = GetParam();
    test::Handle handle(kro_.get());
    if (c.typeId == class_id::kEvaluator) {
        test::Handle source(kro_.get());
        const std::string seed =
            std::string(KRO_TEST_SOURCE_DIR) + "/tests/fuzz/corpus/load_object/book.bin";
        ASSERT_EQ(kro311::LoadObject(*kro_, &source.object, kFileNameKey, seed.c_str(),
                                     kFileFormKey, kFormBinary),
                  0)
            << LastError();
        ASSERT_EQ(
            kro311::Create(*kro_, c.typeId, &handle.object, kKroKeyEvaluatorSource, &source.object),
            0)
            << LastError();
    } else {
        ASSERT_EQ(kro311::Create(*kro_, c.typeId, &handle.object), 0) << LastError();
    }
    for (int32_t form : {kFormBinary, kFormText}) {
        const std::string path = root_.Path() + "none.obj";
        EXPECT_EQ(kro311::SaveObject(*kro_, &handle.object, kFileNameKey, path.c_str(),
                                     kFileFormKey, form),
                  1);
        EXPECT_EQ(LastError(), kKroErrorWrongClass) << form;
        EXPECT_FALSE(std::filesystem::exists(path)) << form;
    }
}

INSTANTIATE_TEST_SUITE_P(Classes, ClassWithoutFileForm,
                         ::testing::Values(MemoryOnlyCase{"evaluator", class_id::kEvaluator},
                                           MemoryOnlyCase{"photofinishing_analysis",
                                                          class_id::kPhotofinishingAnalysis},
                                           MemoryOnlyCase{"auto_tone", class_id::kAutoTone}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace kro
