// Every row of the operation list names the file of its entry, and the source tree agrees: a
// Built entry is defined in its home and nowhere else, a Pending one nowhere yet, an Intrinsic
// operation is a member defined in its home.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "kro311/kro311.h"
#include "tests/test_paths.h"

namespace {

namespace fs = std::filesystem;

struct HomeRow {
    int position;
    std::string name;
    std::string status;
    std::string home;
};

std::vector<HomeRow> HomeRows() {
    std::vector<HomeRow> rows;
#define KRO_DESTRUCTOR(position, name)
#define KRO_OPERATION(position, name, handle, status, home, ret, params, args)                     \
    rows.push_back({position, #name, #status, home});
#include "kro311/kro311_operations.h"
#undef KRO_OPERATION
#undef KRO_DESTRUCTOR
    return rows;
}

const fs::path kLibrary = fs::path(KRO_TEST_SOURCE_DIR) / "kro311";

std::vector<std::string> Lines(const fs::path& path) {
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// The functions a formatted source file defines: a definition starts in the first column.
std::set<std::string> DefinedFunctions(const fs::path& path) {
    const std::regex head(R"(^[A-Za-z_][^;(]*[ *&]((?:\w+::)*\w+)\()");
    std::set<std::string> names;
    std::ifstream in(path);
    std::smatch match;
    for (std::string line; std::getline(in, line);)
        if (std::regex_search(line, match, head)) names.insert(match[1]);
    return names;
}

// The functions of every *_entries.cpp of the library, by the file's path under kro311/.
std::map<std::string, std::set<std::string>> EntriesFiles() {
    std::map<std::string, std::set<std::string>> files;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(kLibrary)) {
        const std::string name = entry.path().filename().string();
        if (!entry.is_regular_file() || !name.ends_with("_entries.cpp")) continue;
        files[entry.path().lexically_relative(kLibrary).generic_string()] =
            DefinedFunctions(entry.path());
    }
    return files;
}

TEST(OperationHome, EveryRowNamesAFileByTheRule) {
    // <subsystem>/[<concept folder>/]<subsystem or family>_entries.cpp, the core's folders
    // counting as subsystems (they have no concept folders of their own).
    const std::regex rule(
        "(core/runtime/|core/storage/|core/image/|(objects|transform|filters|cubes|"
        "gamut|profiles|imagefile|profilegen|analysis|photofinishing)/"
        "([a-z][a-z0-9]*/)?)[a-z][a-z0-9_]*_entries\\.cpp");
    for (const HomeRow& row : HomeRows()) {
        if (row.status == "Intrinsic")
            EXPECT_EQ(row.home, "core/runtime/interface.cpp") << row.position << " " << row.name;
        else
            EXPECT_TRUE(std::regex_match(row.home, rule))
                << row.position << " " << row.name << ": " << row.home;
        EXPECT_TRUE(row.status == "Built" || row.status == "Pending" || row.status == "Intrinsic")
            << row.name << ": " << row.status;
    }
}

TEST(OperationHome, EntriesAreDefinedWhereTheirRowsSay) {
    const std::map<std::string, std::set<std::string>> files = EntriesFiles();
    ASSERT_FALSE(files.empty()) << kLibrary;
    for (const HomeRow& row : HomeRows()) {
        std::set<std::string> definers;
        for (const auto& [path, functions] : files)
            if (functions.contains(row.name)) definers.insert(path);
        const std::string where = std::to_string(row.position) + " " + row.name;
        if (row.status == "Built") {
            EXPECT_EQ(definers, std::set<std::string>{row.home}) << where;
        } else if (row.status == "Pending") {
            // An entry that exists makes its row Built.
            EXPECT_TRUE(definers.empty()) << where << " has an entry: make the row Built";
        } else {
            EXPECT_TRUE(definers.empty()) << where;
            EXPECT_TRUE(DefinedFunctions(kLibrary / row.home).contains("KROInstance::" + row.name))
                << where;
        }
    }
}

TEST(OperationHome, EveryEntriesFileHoldsABuiltEntry) {
    std::set<std::string> homes;
    for (const HomeRow& row : HomeRows())
        if (row.status == "Built") homes.insert(row.home);
    for (const auto& file : EntriesFiles())
        EXPECT_TRUE(homes.contains(file.first)) << file.first << " is no Built row's home";
}

// The public list states the real types of what is built: no Built row, nor the comment lines
// just above it, carries a guess.
TEST(OperationHome, BuiltRowsCarryNoGuessedTypes) {
    const std::vector<std::string> lines = Lines(kLibrary / "kro311_operations.h");
    ASSERT_FALSE(lines.empty());
    const std::regex built(R"(^KRO_OPERATION\(\d+, (\w+), \w+, Built,)");
    size_t builtRows = 0;
    for (size_t i = 0; i < lines.size(); ++i) {
        std::smatch match;
        if (!std::regex_search(lines[i], match, built)) continue;
        ++builtRows;
        for (size_t j = i + 1; j-- > 0;) {
            if (j < i && !lines[j].starts_with("//")) break;
            std::string lower = lines[j];
            std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
            EXPECT_EQ(lower.find("guess"), std::string::npos) << match[1] << ": " << lines[j];
        }
    }
    size_t expected = 0;
    for (const HomeRow& row : HomeRows())
        expected += row.status == "Built" ? 1 : 0;
    EXPECT_EQ(builtRows, expected);
}

} // namespace
