// A program's per-user folder for state it keeps between runs: $XDG_STATE_HOME/<name>, else
// ~/.local/state/<name>, made (with its parents) when missing, the last level private (0700).
#include "platform/state_directory.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>

namespace platform {

std::string UserStateDirectory(const std::string& name) {
    std::filesystem::path base;
    const char* state = std::getenv("XDG_STATE_HOME");
    if (state != nullptr && state[0] == '/') {
        base = state;
    } else {
        const char* home = std::getenv("HOME");
        if (home == nullptr || home[0] != '/') return {};
        base = std::filesystem::path(home) / ".local" / "state";
    }
    std::error_code error;
    std::filesystem::create_directories(base, error);
    std::filesystem::path folder = base / name;
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return {};
    struct stat info {};
    // A planted link or a file in its place is not the folder.
    if (lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return {};
    return folder.string() + "/";
}

} // namespace platform
