// The text filter files of the fuzz corpus, as a host would keep them: each saved again in the
// text form is a fixed point (save, load, save: the same bytes), and each with any one of its
// reals made NaN or infinite is refused when it is loaded, naming why.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "kro311/filters/filter.h"
#include "tests/core/file_contents.h"
#include "tests/objects/library_fixture.h"
#include "tests/test_paths.h"

namespace kro {
namespace {

namespace fs = std::filesystem;

class FilterSeedFilesTest : public test::LibraryTest {
  protected:
    static std::vector<fs::path> Seeds() {
        std::vector<fs::path> seeds;
        const fs::path folder =
            fs::path(KRO_TEST_SOURCE_DIR) / "tests/fuzz/corpus/filter_object/text";
        for (const fs::directory_entry& entry : fs::directory_iterator(folder))
            if (entry.is_regular_file()) seeds.push_back(entry.path());
        std::sort(seeds.begin(), seeds.end());
        return seeds;
    }
    std::string Path(const char* name) const { return (fs::path(root_.Path()) / name).string(); }
    int32_t Load(const std::string& path, kroobject* into) {
        return kro311::LoadObject(*kro_, into, kKroKeyFileName, path.c_str(), kKroKeyFileForm,
                                  int32_t{kKroFormText});
    }
    int32_t SaveText(kroobject* object, const std::string& path) {
        return kro311::SaveObject(*kro_, object, kKroKeyFileName, path.c_str(), kKroKeyFileForm,
                                  int32_t{kKroFormText}, kKroKeyAppendToFile, 0);
    }
    static void Write(const std::string& path, const std::string& text) {
        test::WriteFileBytes(path, {text.begin(), text.end()});
    }
};

TEST_F(FilterSeedFilesTest, TextSaveLoadSaveIsAFixedPointToTheByte) {
    const std::vector<fs::path> seeds = Seeds();
    ASSERT_GE(seeds.size(), 20u);
    for (const fs::path& seed : seeds) {
        SCOPED_TRACE(seed.filename().string());
        test::Handle first(kro_.get()), second(kro_.get());
        ASSERT_EQ(Load(seed.string(), &first.object), 0) << LastError();
        ASSERT_EQ(SaveText(&first.object, Path("once.txt")), 0) << LastError();
        ASSERT_EQ(Load(Path("once.txt"), &second.object), 0) << LastError();
        ASSERT_EQ(SaveText(&second.object, Path("twice.txt")), 0) << LastError();
        EXPECT_EQ(test::FileText(Path("twice.txt")), test::FileText(Path("once.txt")));
    }
}

TEST_F(FilterSeedFilesTest, EveryRealMadeNaNOrInfiniteIsRefusedAtLoad) {
    // A value with a decimal point or an exponent: the reals of the files.
    const std::regex real(R"([-+]?[0-9]+\.[0-9]+(e[-+]?[0-9]+)?|[-+]?[0-9]+e[-+]?[0-9]+)");
    int32_t files = 0;
    for (const fs::path& seed : Seeds()) {
        const std::string text = test::FileText(seed.string());
        // The header's versions are no values of the object.
        const size_t body = text.find("\n\n");
        ASSERT_NE(body, std::string::npos) << seed;
        for (auto it = std::sregex_iterator(text.begin() + long(body), text.end(), real);
             it != std::sregex_iterator(); ++it) {
            for (const char* word : {"nan", "inf", "-inf"}) {
                std::string broken = text;
                broken.replace(size_t(it->position()) + body, size_t(it->length()), word);
                Write(Path("broken.txt"), broken);
                test::Handle loaded(kro_.get());
                const std::string name = seed.filename().string() + " at " +
                                         std::to_string(it->position() + long(body)) + " " + word;
                EXPECT_EQ(Load(Path("broken.txt"), &loaded.object), 1) << name;
                EXPECT_EQ(LastError(), kKroErrorSyntax) << name;
                EXPECT_EQ(LastCause(), Refusal::kRecordRealNotFinite) << name;
                EXPECT_EQ(loaded.object.typeId, 0u) << name;
                ++files;
            }
        }
    }
    EXPECT_GT(files, 90);
    RecordProperty("files", files);
}

} // namespace
} // namespace kro
