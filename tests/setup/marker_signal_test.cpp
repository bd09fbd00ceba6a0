// The marker file when the stub is ended by a signal: every ending signal it can catch removes
// the marker, and its folder unless the folder was lent to an installer that may still run; the
// stub still ends by that signal.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "setup/marker_file.h"

namespace setup::test {
namespace {

struct Ending {
    int signal;
    bool lent;
};
// GoogleTest prints a case by its fields; its fallback prints the bytes, padding never written.
void PrintTo(const Ending& c, std::ostream* os) {
    *os << "signal " << c.signal << (c.lent ? ", lent" : "");
}

class MarkerSignal : public ::testing::TestWithParam<Ending> {};

TEST_P(MarkerSignal, EndingSignalsRemoveTheMarker) {
    const Ending ending = GetParam();
    const std::string parent =
        (std::filesystem::temp_directory_path() / ("marker-signal-" + std::to_string(getpid())))
            .string();
    std::filesystem::create_directories(parent);
    const std::string made = parent + "/made";
    const pid_t stub = fork();
    ASSERT_GE(stub, 0);
    if (stub == 0) {
        MarkerFile marker;
        if (!marker.Create(parent)) _exit(2);
        if (ending.lent) marker.LendFolder();
        // The marker's path for the test, then the signal as a user's kill would send it.
        if (std::FILE* note = std::fopen(made.c_str(), "w")) {
            std::fputs(marker.Path().c_str(), note);
            std::fclose(note);
        }
        kill(getpid(), ending.signal);
        _exit(3); // not reached: the signal ends the process
    }
    int status = 0;
    ASSERT_EQ(waitpid(stub, &status, 0), stub);
    EXPECT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(WIFSIGNALED(status) ? WTERMSIG(status) : 0, ending.signal);
    std::string path(256, '\0');
    std::FILE* note = std::fopen(made.c_str(), "r");
    ASSERT_NE(note, nullptr);
    path.resize(std::fread(path.data(), 1, path.size(), note));
    std::fclose(note);
    ASSERT_FALSE(path.empty());
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_EQ(std::filesystem::exists(std::filesystem::path(path).parent_path()), ending.lent);
    std::filesystem::remove_all(parent);
}

INSTANTIATE_TEST_SUITE_P(Signals, MarkerSignal,
                         ::testing::Values(Ending{SIGTERM, false}, Ending{SIGTERM, true},
                                           Ending{SIGINT, false}, Ending{SIGHUP, true}),
                         [](const ::testing::TestParamInfo<Ending>& info) {
                             return std::string(sigabbrev_np(info.param.signal)) +
                                    (info.param.lent ? "Lent" : "Kept");
                         });

} // namespace
} // namespace setup::test
