// Starting another program directly: no shell, no search of PATH, argv holding its path only.
#include "platform/process/process_start.h"

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

// Starts programs by absolute path with posix_spawn and keeps their process ids in running_ until
// waitpid has collected them. Start checks the path, builds the environment and records the child.
// AnyStillRunning and the destructor reap without waiting, so a child may outlive the starter.
extern char** environ;

namespace platform {
namespace {

constexpr const char kTemporaryVariable[] = "TMPDIR=";

// This process's environment with TMPDIR replaced.
std::vector<std::string> ChildEnvironment(const std::string& temporaryFolder) {
    std::vector<std::string> entries;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        // An inherited TMPDIR is left out so that the child sees just the one appended below; with
        // an empty folder the inherited value stays.
        if (!temporaryFolder.empty() &&
            std::strncmp(*entry, kTemporaryVariable, sizeof kTemporaryVariable - 1) == 0)
            continue;
        entries.emplace_back(*entry);
    }
    if (!temporaryFolder.empty()) entries.push_back(kTemporaryVariable + temporaryFolder);
    return entries;
}

} // namespace

SpawnProcessStarter::~SpawnProcessStarter() {
    ReapFinished();
}

bool SpawnProcessStarter::IsStartable(const std::string& path) {
    struct stat status {};
    return !path.empty() && path.front() == '/' && stat(path.c_str(), &status) == 0 &&
           S_ISREG(status.st_mode) && access(path.c_str(), X_OK) == 0;
}

bool SpawnProcessStarter::Start(const std::string& path, const std::string& temporaryFolder) {
    if (!IsStartable(path)) return false;
    std::vector<std::string> environment = ChildEnvironment(temporaryFolder);
    // These pointers reach into the strings of environment, so that vector must stay unchanged
    // until posix_spawn returns.
    std::vector<char*> environmentPointers;
    for (std::string& entry : environment)
        environmentPointers.push_back(entry.data());
    environmentPointers.push_back(nullptr);
    std::string program = path;
    char* arguments[] = {program.data(), nullptr};
    pid_t child = 0;
    if (posix_spawn(&child, path.c_str(), nullptr, nullptr, arguments,
                    environmentPointers.data()) != 0)
        return false;
    running_.push_back(child);
    return true;
}

void SpawnProcessStarter::ReapFinished() {
    std::erase_if(running_, [](pid_t child) {
        int status = 0;
        pid_t answer = waitpid(child, &status, WNOHANG);
        // Zero means still running and keeps the id; an error such as ECHILD means there is
        // nothing left to wait for, so the id goes too.
        return answer == child || answer < 0;
    });
}

bool SpawnProcessStarter::AnyStillRunning() {
    ReapFinished();
    return !running_.empty();
}

} // namespace platform
