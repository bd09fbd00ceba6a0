// ReplaceFile in both durabilities: the temporary file takes the destination's place and its
// permissions and is gone; a missing path raises kKroErrorBadArgument and changes nothing.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/core/storage/object_file.h"
#include "tests/core/temp_folder.h"
#include "tests/core/test_context.h"

namespace kro {
namespace {

// The unnamed stream is destroyed at the end of its statement, so the text is on file before the
// mode changes. An explicit chmod gives the exact mode, whatever the umask.
void WriteText(const std::string& path, const std::string& text, mode_t mode) {
    std::ofstream(path, std::ios::binary) << text;
    ::chmod(path.c_str(), mode);
}

// A file that cannot be opened reads as an empty string, which differs from the contents expected
// below.
std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(ReplaceFile, BothDurabilitiesPutTheNewFileInPlaceWithTheOldPermissions) {
    for (FileDurability durability : {FileDurability::kSynced, FileDurability::kUnsynced}) {
        // A new folder per round keeps the first durability's result from standing in for the
        // second's.
        test::TempFolder folder;
        const std::string destination = folder / "file.obj";
        const std::string temporary = folder / "krotemp-new";
        WriteText(destination, "old", 0640);
        // The mode differs from the destination's 0640, so the later check can tell whose
        // permissions were kept.
        WriteText(temporary, "new contents", 0600);
        auto context = test::MakeBareContext();
        ASSERT_EQ(RunEntry(context.get(),
                           [&] {
                               ReplaceFile(temporary.c_str(), destination.c_str(), context.get(),
                                           durability);
                           }),
                  0);
        EXPECT_EQ(ReadText(destination), "new contents");
        EXPECT_FALSE(std::filesystem::exists(temporary));
        struct stat facts {};
        ASSERT_EQ(::stat(destination.c_str(), &facts), 0);
        // The mask drops the file type bits that st_mode also carries.
        EXPECT_EQ(facts.st_mode & 0777, 0640u);
        // Runs after the successful replacement, so "new contents" must still be there once the
        // null path has been refused.
        EXPECT_EQ(
            RunEntry(context.get(),
                     [&] { ReplaceFile(nullptr, destination.c_str(), context.get(), durability); }),
            1);
        EXPECT_EQ(ContextErrorCode(context.get()), kKroErrorBadArgument);
        EXPECT_EQ(ReadText(destination), "new contents");
    }
}

} // namespace
} // namespace kro
