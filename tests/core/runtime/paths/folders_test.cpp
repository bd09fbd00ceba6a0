/*
 * Runs folder scans, file deletion, the registry store and the profile folder lookup against a
 * temporary folder and an isolated platform. Calls that may raise go through RunEntry, which
 * answers 0 when the work completes and 1 when it raises, with the code left in the context's
 * errorCode. Path records are made before that entry and freed after it, so a raise inside does
 * not lose them.
 */
#include "kro311/core/runtime/paths/folders.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/core/runtime/paths/path_name.h"
#include "platform/registry_store.h"
#include "tests/core/temp_folder.h"
#include "tests/core/test_context.h"

namespace kro {
namespace {

class FoldersTest : public ::testing::Test {
  protected:
    // Gathers the names into a set because a folder lists its entries in no fixed order. The
    // expected result of 0 is part of the check: a scan that raises fails the test here and
    // answers an empty set.
    std::set<std::string> Scan(const std::string& folder, bool create) {
        std::set<std::string> names;
        PathName* record = NewPathName(folder.c_str(), c);
        EXPECT_EQ(RunEntry(c,
                           [&] {
                               FolderScan* scan = OpenFolderScan(record, create, c);
                               while (const char* name = NextFolderEntry(scan))
                                   names.insert(name);
                               CloseFolderScan(scan, c);
                           }),
                  0);
        FreePathName(record, c);
        return names;
    }

    // Members are built in this order and destroyed in reverse, so the isolation is in place
    // before the folder and the context exist and outlasts both. c takes its value from context
    // and has to stay below it.
    test::IsolatedPlatform platform;
    test::TempFolder root;
    std::unique_ptr<LibraryContext> context = test::MakeBareContext();
    LibraryContext* c = context.get();
};

TEST_F(FoldersTest, ScanOfAnEmptyFolderAnswersTheDotEntriesOnly) {
    EXPECT_EQ(Scan(root.Path(), false), (std::set<std::string>{".", ".."}));
    std::ofstream(root / "a.ctg") << "x";
    std::filesystem::create_directory(root / "sub");
    EXPECT_EQ(Scan(root.Path(), false), (std::set<std::string>{".", "..", "a.ctg", "sub"}));
}

TEST_F(FoldersTest, ScanOfAMissingFolderWithoutCreateAnswersNothing) {
    // Scan also expects no raise, so a missing folder counts as an ordinary empty result, without
    // even the dot entries.
    EXPECT_TRUE(Scan(root / "missing", false).empty());
    EXPECT_FALSE(std::filesystem::exists(root / "missing"));
}

TEST_F(FoldersTest, ScanWithCreateMakesTheFolderWithOrWithoutATrailingSeparator) {
    for (const std::string name : {"one", "two/", "three\\"}) {
        EXPECT_EQ(Scan(root / name, true), (std::set<std::string>{".", ".."})) << name;
        // Cuts the name at its first separator of either sort: "three\\" must have made the folder
        // "three", not one with a backslash in its name.
        std::string made = name.substr(0, name.find_first_of("/\\"));
        EXPECT_TRUE(std::filesystem::is_directory(root / made)) << name;
    }
}

TEST_F(FoldersTest, ScanThatCannotCreateRaises22) {
    // The parents "no" and "no/such" are missing too, and create does not build the whole chain.
    PathName* record = NewPathName((root / "no/such/deep").c_str(), c);
    EXPECT_EQ(RunEntry(c, [&] { OpenFolderScan(record, true, c); }), 1);
    EXPECT_EQ(c->errorCode, kKroErrorFolder);
    // Without a context there is nothing to raise through, so the failure comes back as a null
    // scan and needs no entry.
    EXPECT_EQ(OpenFolderScan(record, true, nullptr), nullptr);
    EXPECT_EQ(RunEntry(c, [&] { OpenFolderScan(nullptr, false, c); }), 1);
    EXPECT_EQ(c->errorCode, kKroErrorBadArgument);
    FreePathName(record, c);
}

TEST_F(FoldersTest, DeletePathFileRemovesTheFileOrRaises4) {
    std::ofstream(root / "gone.dat") << "x";
    PathName* record = NewPathName((root / "gone.dat").c_str(), c);
    EXPECT_EQ(RunEntry(c, [&] { DeletePathFile(record, c); }), 0);
    EXPECT_FALSE(std::filesystem::exists(root / "gone.dat"));
    // The second deletion finds no file, which is an error and not a quiet success.
    EXPECT_EQ(RunEntry(c, [&] { DeletePathFile(record, c); }), 1);
    EXPECT_EQ(c->errorCode, kKroErrorFileOpen);
    FreePathName(record, c);
}

TEST_F(FoldersTest, RegistryStoreReadsWritesAndReplacesValues) {
    EXPECT_EQ(ReadRegistryRootPath(), ""); // no file: no key
    // The same value name under another key must not answer for the library's own key.
    ASSERT_TRUE(platform::WriteRegistryValue("Software\\Other", "root_path", "/elsewhere/"));
    EXPECT_EQ(ReadRegistryRootPath(), "");
    ASSERT_TRUE(platform::WriteRegistryValue(kRegistryKey, kRegistryRootPath, "/first/"));
    ASSERT_TRUE(platform::WriteRegistryValue(kRegistryKey, kRegistryProfilePath, "/icc/"));
    // Writing the same key and name again replaces "/first/", while the profile path stored in
    // between has to survive.
    ASSERT_TRUE(platform::WriteRegistryValue(kRegistryKey, kRegistryRootPath, "/second/"));
    EXPECT_EQ(ReadRegistryRootPath(), "/second/");
    // Names compare without regard to case, as registry names do.
    EXPECT_EQ(platform::ReadRegistryValue("software\\kelm\\BRINDLEX", "PROFILE_PATH"), "/icc/");
    EXPECT_EQ(platform::ReadRegistryValue("Software\\Other", "root_path"), "/elsewhere/");
    EXPECT_EQ(platform::ReadRegistryValue(kRegistryKey, "missing"), std::nullopt);
}

TEST_F(FoldersTest, ProfileFolderFallsThroughItsSources) {
    // With neither the variable nor a stored value, the built-in folder is the answer.
    EXPECT_EQ(FindProfileFolder(), "/usr/share/color/icc/");
    ASSERT_TRUE(platform::WriteRegistryValue(kRegistryKey, kRegistryProfilePath, "/stored/icc"));
    EXPECT_EQ(FindProfileFolder(), "/stored/icc");
    // The variable goes ahead of the stored value as long as it names an existing folder; a
    // missing one is passed over for the stored value.
    setenv("KRO311_COLOR_DIRECTORY", root.Path().c_str(), 1);
    EXPECT_EQ(FindProfileFolder(), root.Path());
    setenv("KRO311_COLOR_DIRECTORY", (root / "missing").c_str(), 1);
    EXPECT_EQ(FindProfileFolder(), "/stored/icc");
}

} // namespace
} // namespace kro
