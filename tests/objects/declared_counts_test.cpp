// Counts, dimensions and sizes that a file declares size memory only when the file can hold
// them. Each class's valid file (the fuzz seeds, made by kro_make_fuzz_seeds) loads; the same file
// with the count behind its first array raised past the file's end is refused with the form's
// code, and files once found to allocate gigabytes from a few kilobytes answer it too.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "kro311/core/runtime/interface.h"
#include "kro311/cubes/cube.h"
#include "kro311/filters/convolution.h"
#include "kro311/objects/lists/var_list.h"
#include "kro311/objects/matrix/matrix3x3.h"
#include "kro311/objects/namedcolors/named_colors.h"
#include "kro311/objects/polynomials/polynom.h"
#include "kro311/objects/table4d/table4d_keys.h"
#include "kro311/objects/tables/table_keys.h"
#include "kro311/profiles/colortag/color_tag.h"
#include "kro311/profiles/links/link_cache.h"
#include "tests/objects/library_fixture.h"
#include "tests/test_paths.h"

namespace kro {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes ReadInputFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string FuzzInputPath(const std::string& relative) {
    return std::string(KRO_TEST_SOURCE_DIR) + "/tests/fuzz/" + relative;
}

uint32_t BigEndianWordAt(const Bytes& b, size_t at) {
    return uint32_t(b[at]) << 24 | uint32_t(b[at + 1]) << 16 | uint32_t(b[at + 2]) << 8 | b[at + 3];
}

void PutBigEndianWord(Bytes* b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        (*b)[at + size_t(i)] = uint8_t(v >> (24 - 8 * i));
}

// One raised value: the first record of `key` in a binary file (value `index` of its data, or
// its size word), or the `index`-th number after the first "*name:" of a text file.
struct RaisedCount {
    uint32_t key;
    const char* name;
    int32_t index;
    uint32_t value;
    bool sizeWord = false;
};

bool RaiseInBinaryFile(Bytes* file, const RaisedCount& r) {
    for (size_t at = 20; at + 12 <= file->size(); ++at) {
        if (BigEndianWordAt(*file, at) != r.key) continue;
        const uint32_t size = BigEndianWordAt(*file, at + 4);
        if (size == 0 || size > file->size()) continue;
        if (r.sizeWord) {
            PutBigEndianWord(file, at + 4, r.value);
            return true;
        }
        size_t value = at + 8;
        if (size > 4) value = BigEndianWordAt(*file, at + 8) + 4 * size_t(r.index);
        if (value + 4 > file->size()) continue;
        PutBigEndianWord(file, value, r.value);
        return true;
    }
    return false;
}

bool RaiseInTextFile(Bytes* file, const RaisedCount& r) {
    std::string text(file->begin(), file->end());
    size_t at = text.find(std::string("\n*") + r.name + ":");
    if (at == std::string::npos) return false;
    at = text.find(':', at) + 1;
    for (int32_t i = 0;; ++i) {
        at = text.find_first_of("-0123456789", at);
        if (at == std::string::npos) return false;
        const size_t end = text.find_first_not_of("-0123456789", at);
        if (i == r.index) {
            text.replace(at, end - at, std::to_string(r.value));
            break;
        }
        at = end;
    }
    file->assign(text.begin(), text.end());
    return true;
}

struct ClassFileCase {
    const char* what;
    const char* seed;     // under tests/fuzz/corpus/
    uint32_t handleClass; // 0: the file's class
    int32_t form;
    std::vector<RaisedCount> raises;
    int32_t code;
};

std::vector<ClassFileCase> ClassFileCases() {
    const RaisedCount tableLength{kTableArraylengthKey, "Arraylength", 0, 1000000};
    const std::vector<RaisedCount> gridNodes = {
        {kTable4dStimuliNumbersKey, "StimuliNumbers", 0, 100000},
        {kTable4dArrayLengthKey, "ArrayLength", 0, 900000}};
    const RaisedCount kernelWidth{kConvWidthKey, "ConvWidth", 0, 16};
    return {
        {"Table", "load_object/table.bin", 0, kFormBinary, {tableLength}, kKroErrorReadPastEnd},
        {"Table", "load_object/table.txt", 0, kFormText, {tableLength}, kKroErrorReadPastEnd},
        {"Table4d", "load_object/grid.bin", 0, kFormBinary, gridNodes, kKroErrorReadPastEnd},
        {"Table4d", "load_object/grid.txt", 0, kFormText, gridNodes, kKroErrorReadPastEnd},
        // Nine fixed elements: the record's size is what the file declares.
        {"Matrix3x3",
         "load_object/matrix.bin",
         0,
         kFormBinary,
         {{kMatrixElementsKey, "", 0, 0x7fffff00, true}},
         kKroErrorReadPastEnd},
        {"Polynom",
         "load_object/polynom.bin",
         0,
         kFormBinary,
         {{kPolynomDegreesKey, "", 0, 100000}},
         kKroErrorReadPastEnd},
        {"NamedColors",
         "load_object/book.bin",
         0,
         kFormBinary,
         {{kNamedColorCountKey, "", 0, 1000000}},
         kKroErrorReadPastEnd},
        {"NamedColors",
         "load_object/book.txt",
         0,
         kFormText,
         {{0, "ArrayLength", 0, 1000000}},
         kKroErrorReadPastEnd},
        {"VarList",
         "load_object/layout.bin",
         0,
         kFormBinary,
         {{kVarLengthKey, "", 1, 1000000}},
         kKroErrorReadPastEnd},
        {"VarList",
         "load_object/layout.txt",
         0,
         kFormText,
         {{0, "ArrayLength", 0, 1000000}},
         kKroErrorReadPastEnd},
        {"ObjectList", "load_object/list.bin", 0, kFormBinary, {tableLength}, kKroErrorReadPastEnd},
        {"ObjectList", "load_object/list.txt", 0, kFormText, {tableLength}, kKroErrorReadPastEnd},
        {"Cube",
         "load_object/cube_words.bin",
         0,
         kFormBinary,
         {{kCubeOtrcLengthKey, "", 0, 65537}},
         kKroErrorReadPastEnd},
        // Weights have a fixed room: a kernel declared wider than its weights is refused as a
        // corrupted one (binary), or meets the End line where weights should be (text).
        {"Convolution",
         "filter_object/binary/convolution.bin",
         0,
         kFormBinary,
         {kernelWidth},
         kKroErrorBadArgument},
        {"Convolution",
         "filter_object/text/convolution.txt",
         0,
         kFormText,
         {kernelWidth},
         kKroErrorSyntax},
        {"Filter",
         "filter_object/binary/filter1.bin",
         0,
         kFormBinary,
         {kernelWidth},
         kKroErrorBadArgument},
        {"Filter", "filter_object/text/filter1.txt", 0, kFormText, {kernelWidth}, kKroErrorSyntax},
        {"ColorTag",
         "color_tag_file/tag.bin",
         kColorTagClassId,
         kFormBinary,
         {tableLength},
         kKroErrorReadPastEnd},
        {"ColorTag",
         "color_tag_file/tag.txt",
         kColorTagClassId,
         kFormText,
         {tableLength},
         kKroErrorReadPastEnd},
        // A Table4d link of 2 x 2 x 2 byte nodes, and a LUT set of Tables.
        {"Transform",
         "load_object/transform36.bin",
         0,
         kFormBinary,
         {{kTable4dStimuliNumbersKey, "", 0, 100000}, {kTable4dArrayLengthKey, "", 0, 400000}},
         kKroErrorReadPastEnd},
        {"Transform",
         "load_object/transform35.bin",
         0,
         kFormBinary,
         {tableLength},
         kKroErrorReadPastEnd},
    };
}

class DeclaredCountsTest : public test::LibraryTest {
  protected:
    // Loads the file into a handle of the class (or of the file's class); answers the code.
    int32_t LoadFile(const Bytes& file, uint32_t handleClass, int32_t form) {
        const std::string path = root_.Path() + "declared";
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size()));
        kroobject loaded{};
        if (handleClass != 0) InitObject(library_, &loaded, handleClass);
        const int32_t result = kro311::LoadObject(*kro_, &loaded, kKroKeyFileName, path.c_str(),
                                                  kKroKeyFileForm, form);
        const int32_t code = result == 0 ? 0 : LastError();
        if (result != 0) {
            EXPECT_EQ(loaded.data, nullptr);
        }
        if (loaded.typeId != 0) kro_->DestroyObject(&loaded);
        return code;
    }
};

TEST_F(DeclaredCountsTest, ACountRaisedPastTheFileIsRefused) {
    for (const ClassFileCase& c : ClassFileCases()) {
        SCOPED_TRACE(std::string(c.what) + " " + c.seed);
        Bytes file = ReadInputFile(FuzzInputPath(std::string("corpus/") + c.seed));
        ASSERT_FALSE(file.empty());
        ASSERT_EQ(LoadFile(file, c.handleClass, c.form), 0) << LastError();
        for (const RaisedCount& r : c.raises)
            ASSERT_TRUE(c.form == kFormText ? RaiseInTextFile(&file, r)
                                            : RaiseInBinaryFile(&file, r));
        EXPECT_EQ(LoadFile(file, c.handleClass, c.form), c.code);
    }
}

// A dimension far below zero is refused at once, not walked up to the first axis.
TEST_F(DeclaredCountsTest, ADimensionFarBelowZeroIsRefusedAtOnce) {
    const RaisedCount negative{kTable4dStimulusDimensionKey, "StimulusDimension", 0, 0x80000000u};
    for (const auto& [seed, form] : {std::pair{"grid.bin", kFormBinary}, {"grid.txt", kFormText}}) {
        Bytes file = ReadInputFile(FuzzInputPath(std::string("corpus/load_object/") + seed));
        ASSERT_TRUE(form == kFormText ? RaiseInTextFile(&file, negative)
                                      : RaiseInBinaryFile(&file, negative))
            << seed;
        EXPECT_EQ(LoadFile(file, 0, form), kKroErrorBadArgument) << seed;
    }
}

// A cached link is a Table4d file in the cache folder, loaded as the link.
TEST_F(DeclaredCountsTest, ALinkFileWithNodesPastItsEndIsRefused) {
    Bytes file = ReadInputFile(FuzzInputPath("corpus/load_object/grid.bin"));
    ASSERT_EQ(RaiseInBinaryFile(&file, {kTable4dStimuliNumbersKey, "", 0, 100000}), true);
    ASSERT_EQ(RaiseInBinaryFile(&file, {kTable4dArrayLengthKey, "", 0, 900000}), true);
    ASSERT_EQ(RunEntry(context(), [&] { EnsureLinkCacheFolder(library_); }), 0);
    const std::string name = "tlinks/00000000.I01";
    const std::filesystem::path path = std::filesystem::path(root_.Path()) / "clinks" / name;
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size()));
    ASSERT_TRUE(std::filesystem::exists(path));
    kroobject link{};
    EXPECT_NE(RunEntry(context(), [&] { LoadCachedLinkFile(library_, name.c_str(), &link); }), 0);
    EXPECT_EQ(LastErrorOfContext(), kKroErrorReadPastEnd);
    EXPECT_EQ(link.data, nullptr);
}

// Inputs that once loaded as blocks of 1 to 1.6 GB: each is refused before its block is made.
TEST_F(DeclaredCountsTest, OversizedInputsAreRefusedBeforeTheirBlock) {
    const struct {
        const char* input;
        uint32_t handleClass;
        int32_t form;
    } inputs[] = {
        {"crashes/cube_object/grid_of_1400_mb_from_2242_bytes.bin", 0, kFormBinary},
        {"crashes/cube_object/grid_of_1600_mb_from_2242_bytes.bin", 0, kFormBinary},
        // Its members are the file's top-level objects: a tag reads it in the whole-file form.
        {"crashes/color_tag_file/table_arraylength_beyond_the_file.bin", kColorTagClassId,
         kFormClassBinary}};
    for (const auto& input : inputs) {
        const Bytes file = ReadInputFile(FuzzInputPath(input.input));
        ASSERT_FALSE(file.empty()) << input.input;
        EXPECT_EQ(LoadFile(file, input.handleClass, input.form), kKroErrorReadPastEnd)
            << input.input;
    }
}

} // namespace
} // namespace kro
