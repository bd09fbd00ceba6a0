#include "platform/temporary_files.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "platform/folder_scan.h"
#include "tests/core/file_contents.h"

namespace platform {
namespace {

using kro::test::FileText;

TEST(TemporaryFiles, EachFileIsNewEmptyAndUnique) {
    std::string folder = TemporaryFolder();
    ASSERT_FALSE(folder.empty());
    EXPECT_EQ(folder.back(), '/');
    std::string a = CreateTemporaryFile(folder, "krotemp");
    std::string b = CreateTemporaryFile(folder, "krotemp");
    ASSERT_FALSE(a.empty());
    ASSERT_FALSE(b.empty());
    EXPECT_NE(a, b);
    EXPECT_EQ(a.rfind(folder + "krotemp", 0), 0u);
    EXPECT_EQ(FileText(a), "");
    EXPECT_TRUE(RemoveFile(a.c_str()));
    EXPECT_TRUE(RemoveFile(b.c_str()));
}

TEST(TemporaryFiles, MissingFolderGivesNoFile) {
    EXPECT_EQ(CreateTemporaryFile("/nonexistent/kro311/", "krotemp"), "");
}

TEST(TemporaryFiles, RenameReplacesTheDestinationOrChangesNothing) {
    std::string folder = TemporaryFolder();
    std::string from = CreateTemporaryFile(folder, "krotemp");
    std::string to = CreateTemporaryFile(folder, "krotemp");
    std::ofstream(from) << "new";
    std::ofstream(to) << "old";
    EXPECT_TRUE(RenamePath(from.c_str(), to.c_str()));
    EXPECT_EQ(FileText(to), "new");
    // A failing rename leaves the destination as it was.
    EXPECT_FALSE(RenamePath((folder + "no-such-file-kro311").c_str(), to.c_str()));
    EXPECT_EQ(FileText(to), "new");
    EXPECT_TRUE(RemoveFile(to.c_str()));
    EXPECT_FALSE(RemoveFile(to.c_str()));
}

} // namespace
} // namespace platform
