// Access modes of files that replace others: a file made as a private temporary file takes the mode
// the file it replaces had, or the mode a newly created file would get.
#include "platform/file_mode.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstring>

#include "platform/folder_scan.h"

namespace platform {
namespace {

// The umask without changing it (umask() itself sets it, which would race with other threads
// of the host): read from the process status, 022 when it is not there.
mode_t CurrentUmask() {
    mode_t mask = 022;
    if (std::FILE* status = std::fopen("/proc/self/status", "r")) {
        char line[256];
        while (std::fgets(line, sizeof line, status) != nullptr) {
            unsigned value = 0;
            if (std::sscanf(line, "Umask: %o", &value) == 1) {
                mask = static_cast<mode_t>(value);
                break;
            }
        }
        std::fclose(status);
    }
    return mask;
}

} // namespace

bool TakeFileMode(const char* file, const char* model) {
    struct stat existing {};
    mode_t mode = 0666 & ~CurrentUmask();
    if (stat(NativePath(model).c_str(), &existing) == 0) mode = existing.st_mode & 07777;
    return chmod(NativePath(file).c_str(), mode) == 0;
}

} // namespace platform
