#include "platform/temporary_files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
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

// Whether another open of the file can take its lock: false while its maker holds it.
bool Lockable(const std::string& path) {
    const int descriptor = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0) return false;
    const bool free = flock(descriptor, LOCK_EX | LOCK_NB) == 0;
    close(descriptor);
    return free;
}

size_t OpenDescriptors() {
    size_t count = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        (void)entry;
        ++count;
    }
    return count;
}

// The maker holds each temporary file locked until it renames or removes it, under any spelling
// of its path, and keeps no descriptor after that.
TEST(TemporaryFiles, TheMakerHoldsItsFileUntilItsRenameOrRemoval) {
    const std::string folder = TemporaryFolder();
    const size_t before = OpenDescriptors();
    const std::string moved = CreateTemporaryFile(folder, "krotemp");
    const std::string removed = CreateTemporaryFile(folder, "krotemp");
    const std::string destination = folder + "kro311-renamed-" + std::to_string(getpid());
    EXPECT_FALSE(Lockable(moved));
    EXPECT_FALSE(Lockable(removed));
    EXPECT_TRUE(RenamePath(moved.c_str(), destination.c_str()));
    EXPECT_TRUE(Lockable(destination));
    // Another spelling of the same file.
    const std::string doubled = folder + "/" + removed.substr(folder.size());
    EXPECT_TRUE(RemoveFile(doubled.c_str()));
    EXPECT_EQ(OpenDescriptors(), before);
    EXPECT_TRUE(RemoveFile(destination.c_str()));
}

} // namespace
} // namespace platform
