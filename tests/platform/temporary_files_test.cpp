#include "platform/temporary_files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/folder_scan.h"
#include "tests/core/file_contents.h"
#include "tests/core/temp_folder.h"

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

// A file moved over a temporary file the process holds takes its place and stays held, and the
// sweep removes only files no one holds: its own unlocked one too, whatever pid it names.
TEST(TemporaryFiles, TheSweepGoesByTheLockAndARenameOntoAHeldFileKeepsItHeld) {
    kro::test::TempFolder folder;
    const std::string staged = CreateTemporaryFile(folder.Path(), "krotemp");
    const std::string written = CreateTemporaryFile(folder.Path(), "krotemp");
    const std::string abandoned = folder / ("krotemp" + std::to_string(getpid()) + "-aBc123");
    std::ofstream(abandoned) << "left";
    const std::string container = folder / "krotemp1-dEf456";
    std::ofstream(container) << "left";
    EXPECT_TRUE(RenamePath(written.c_str(), staged.c_str()));
    EXPECT_FALSE(Lockable(staged));
    EXPECT_EQ(RemoveStaleTemporaryFiles(folder.Path(), "krotemp", 0), 2);
    EXPECT_TRUE(std::filesystem::exists(staged));
    EXPECT_FALSE(std::filesystem::exists(abandoned));
    EXPECT_FALSE(std::filesystem::exists(container));
    EXPECT_TRUE(RemoveFile(staged.c_str()));
}

// Only regular files open, and nothing waits: a FIFO without a writer, a device and a folder are
// refused at once; "w" truncates a regular file and creates a missing one.
TEST(RegularFileStream, OpensOnlyRegularFilesWithoutWaiting) {
    kro::test::TempFolder folder;
    const std::string fifo = folder / "fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    for (const char* mode : {"rb", "wb", "rb+", "ab", "ab+"}) {
        for (const std::string& path : {fifo, std::string("/dev/null"), folder.Path()}) {
            bool notRegular = false;
            EXPECT_EQ(OpenRegularFileStream(path.c_str(), mode, &notRegular), nullptr)
                << path << " " << mode;
            EXPECT_TRUE(notRegular) << path << " " << mode;
        }
    }
    const std::string file = folder / "file";
    std::ofstream(file) << "old text";
    bool notRegular = true;
    std::FILE* opened = OpenRegularFileStream(file.c_str(), "wb", &notRegular);
    ASSERT_NE(opened, nullptr);
    EXPECT_FALSE(notRegular);
    std::fputs("new", opened);
    std::fclose(opened);
    EXPECT_EQ(FileText(file), "new");
    opened = OpenRegularFileStream((folder / "missing").c_str(), "rb", &notRegular);
    EXPECT_EQ(opened, nullptr);
    EXPECT_FALSE(notRegular);
    EXPECT_EQ(errno, ENOENT);
    opened = OpenRegularFileStream(file.c_str(), "wb+x", &notRegular);
    EXPECT_EQ(opened, nullptr);
    EXPECT_EQ(errno, EEXIST);
}

} // namespace
} // namespace platform
