// The tool cache the oracle tests share: an output is made once per key (the input's bytes, the
// arguments with the bytes of the files they name, the tool) and fetched after; a failed run is
// not kept; a process that asks for a key another holds waits for it, one that asks for another
// key does not.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "tests/core/file_contents.h"
#include "tests/core/temp_folder.h"
#include "tests/profilegen/oracle/tool_output_cache.h"

namespace kro::test {
namespace {

// Points the cache at a folder of the test's own for its lifetime.
class ToolCacheTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (const char* old = std::getenv("KRO_TOOL_CACHE")) earlier_ = old;
        setenv("KRO_TOOL_CACHE", (folder_ / "cache").c_str(), 1);
    }
    void TearDown() override {
        if (earlier_)
            setenv("KRO_TOOL_CACHE", earlier_->c_str(), 1);
        else
            unsetenv("KRO_TOOL_CACHE");
    }
    void Write(const std::string& path, const std::string& text) {
        std::ofstream(path, std::ios::binary) << text;
    }
    // Runs "sh" through the cache on `input` into `output`: the run writes `made`, answers
    // `status` and counts itself in runs_.
    int Make(const std::string& input, const std::string& output, const std::string& made,
             int status = 0, const std::string& arguments = "-c copy") {
        return tool_cache::FetchOrRun("sh", arguments, input, output, [&] {
            ++runs_;
            Write(output, made);
            return status;
        });
    }
    TempFolder folder_;
    std::optional<std::string> earlier_;
    int runs_ = 0;
};

TEST_F(ToolCacheTest, EachOutputIsMadeOncePerInputAndAFailedRunIsNotKept) {
    const std::string input = folder_ / "chart.ti3";
    Write(input, "patches 1");
    ASSERT_EQ(Make(input, folder_ / "a.icc", "profile 1"), 0);
    ASSERT_EQ(Make(input, folder_ / "b.icc", "another"), 0);
    EXPECT_EQ(runs_, 1);
    EXPECT_EQ(FileText(folder_ / "b.icc"), "profile 1");

    Write(input, "patches 2"); // other bytes, another key
    ASSERT_EQ(Make(input, folder_ / "c.icc", "profile 2"), 0);
    EXPECT_EQ(runs_, 2);
    EXPECT_EQ(FileText(folder_ / "c.icc"), "profile 2");

    Write(input, "patches 3");
    EXPECT_EQ(Make(input, folder_ / "d.icc", "half", 3), 3);
    ASSERT_EQ(Make(input, folder_ / "e.icc", "profile 3"), 0);
    EXPECT_EQ(runs_, 4);
    EXPECT_EQ(FileText(folder_ / "e.icc"), "profile 3");
}

// A file the arguments name (colprof -S's source profile) keys by its bytes: the same path with
// other bytes misses, the first bytes again hit, whichever quoting names it.
TEST_F(ToolCacheTest, AFileTheArgumentsNameIsKeyedByItsBytes) {
    const std::string input = folder_ / "chart.ti3";
    Write(input, "patches");
    const std::string plain = folder_ / "source.icm";
    const std::string spaced = folder_ / "source gamut.icm";
    const struct {
        const char* spelling;
        std::string source, arguments;
    } cases[] = {
        {"bare", plain, "-qm -S " + plain},
        {"single quotes", spaced, "-qm -S '" + spaced + "'"},
        {"double quotes", spaced, "-qm -S \"" + spaced + "\" -l 300"},
        {"escaped blank", spaced, "-qm -S " + folder_.Path() + "source\\ gamut.icm"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.spelling);
        const std::vector<std::string> words = tool_cache::ArgumentWords(c.arguments);
        EXPECT_NE(std::find(words.begin(), words.end(), c.source), words.end());
        runs_ = 0;
        Write(c.source, std::string("gamut 1 ") + c.spelling);
        ASSERT_EQ(Make(input, folder_ / "a.icc", "from 1", 0, c.arguments), 0);
        ASSERT_EQ(Make(input, folder_ / "b.icc", "again", 0, c.arguments), 0);
        EXPECT_EQ(runs_, 1);
        EXPECT_EQ(FileText(folder_ / "b.icc"), "from 1");
        Write(c.source, std::string("gamut 2 ") + c.spelling); // same path, other bytes
        ASSERT_EQ(Make(input, folder_ / "c.icc", "from 2", 0, c.arguments), 0);
        EXPECT_EQ(runs_, 2);
        EXPECT_EQ(FileText(folder_ / "c.icc"), "from 2");
        Write(c.source, std::string("gamut 1 ") + c.spelling);
        ASSERT_EQ(Make(input, folder_ / "d.icc", "not run", 0, c.arguments), 0);
        EXPECT_EQ(runs_, 2);
        EXPECT_EQ(FileText(folder_ / "d.icc"), "from 1");
    }
}

// A child process that asks for `theirs` while this one holds "mine": whether it held its key
// (and wrote a byte) within `wait` milliseconds, and whether it got it once "mine" was let go.
// The child is made before "mine" is held and told to start after: a child made while it is held
// would share the lock.
struct ChildHold {
    bool whileHeld = false;
    bool afterwards = false;
};
ChildHold ChildAsksFor(const std::string& theirs, int wait) {
    ChildHold seen;
    int go[2], done[2];
    if (pipe(go) != 0) return seen;
    if (pipe(done) != 0) {
        close(go[0]);
        close(go[1]);
        return seen;
    }
    const pid_t child = fork();
    if (child < 0) {
        for (const int end : {go[0], go[1], done[0], done[1]})
            close(end);
        return seen;
    }
    if (child == 0) {
        close(go[1]);
        close(done[0]);
        char start = 0;
        if (read(go[0], &start, 1) != 1) _exit(2);
        const tool_cache::Hold held(theirs);
        const char byte = 1;
        _exit(write(done[1], &byte, 1) == 1 ? 0 : 1);
    }
    close(go[0]);
    close(done[1]);
    std::optional<tool_cache::Hold> mine(std::in_place, "mine");
    const char start = 1;
    const bool told = write(go[1], &start, 1) == 1;
    close(go[1]);
    pollfd looked{done[0], POLLIN, 0};
    seen.whileHeld = told && poll(&looked, 1, wait) == 1;
    mine.reset();
    char byte = 0;
    const bool wrote = told && read(done[0], &byte, 1) == 1;
    close(done[0]);
    int status = 0;
    seen.afterwards = waitpid(child, &status, 0) == child && wrote && WIFEXITED(status) &&
                      WEXITSTATUS(status) == 0;
    return seen;
}

TEST_F(ToolCacheTest, AHeldKeyMakesAnotherProcessWaitAndOtherKeysDoNot) {
    const ChildHold same = ChildAsksFor("mine", 300);
    EXPECT_FALSE(same.whileHeld);
    EXPECT_TRUE(same.afterwards);
    const ChildHold other = ChildAsksFor("theirs", 30000);
    EXPECT_TRUE(other.whileHeld);
    EXPECT_TRUE(other.afterwards);
}

} // namespace
} // namespace kro::test
