#include "platform/temporary_files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "platform/folder_scan.h"

namespace platform {

std::string TemporaryFolder() {
    const char* fromEnvironment = std::getenv("TMPDIR");
    std::string folder =
        fromEnvironment != nullptr && fromEnvironment[0] != '\0' ? fromEnvironment : "/tmp";
    if (!FolderExists(folder.c_str())) return {};
    if (folder.back() != '/') folder += '/';
    return folder;
}

std::string CreateTemporaryFile(const std::string& folder, const char* prefix) {
    std::string pattern = NativePath(folder.c_str());
    if (!pattern.empty() && pattern.back() != '/') pattern += '/';
    pattern += prefix;
    pattern += "XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    int descriptor = mkstemp(name.data());
    if (descriptor < 0) return {};
    close(descriptor);
    return std::string(name.data());
}

bool RenamePath(const char* from, const char* to) {
    return std::rename(NativePath(from).c_str(), NativePath(to).c_str()) == 0;
}

bool RemoveFile(const char* path) {
    return std::remove(NativePath(path).c_str()) == 0;
}

} // namespace platform
