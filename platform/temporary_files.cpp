#include "platform/temporary_files.h"

#include <fcntl.h>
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

namespace {

// folder/prefixXXXXXX as a writable NUL-terminated buffer for mkstemp and mkdtemp.
std::vector<char> UniqueNamePattern(const std::string& folder, const char* prefix) {
    std::string pattern = NativePath(folder.c_str());
    if (!pattern.empty() && pattern.back() != '/') pattern += '/';
    pattern += prefix;
    pattern += "XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    return name;
}

} // namespace

std::string CreateTemporaryFile(const std::string& folder, const char* prefix) {
    std::vector<char> name = UniqueNamePattern(folder, prefix);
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

std::string CreatePrivateFolder(const std::string& parent, const char* prefix) {
    std::vector<char> name = UniqueNamePattern(parent, prefix);
    if (mkdtemp(name.data()) == nullptr) return {};
    return std::string(name.data());
}

bool CreateExclusiveFile(const std::string& path, const std::string& data) {
    int descriptor = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (descriptor < 0) return false;
    size_t written = 0;
    while (written < data.size()) {
        ssize_t step = write(descriptor, data.data() + written, data.size() - written);
        if (step <= 0) break;
        written += static_cast<size_t>(step);
    }
    bool complete = written == data.size();
    if (close(descriptor) != 0) complete = false;
    if (!complete) unlink(path.c_str());
    return complete;
}

namespace {

// A descriptor of a regular file opened for reading without following a link (nor waiting on a
// FIFO), its status in *status; -1 when it cannot be.
int OpenRegularFile(const std::string& path, struct stat* status) {
    int descriptor = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (descriptor < 0) return -1;
    if (fstat(descriptor, status) != 0 || !S_ISREG(status->st_mode)) {
        close(descriptor);
        return -1;
    }
    return descriptor;
}

} // namespace

std::optional<int64_t> RegularFileLength(const std::string& path) {
    struct stat status {};
    int descriptor = OpenRegularFile(path, &status);
    if (descriptor < 0) return std::nullopt;
    close(descriptor);
    return static_cast<int64_t>(status.st_size);
}

std::FILE* OpenRegularFileForReading(const std::string& path) {
    struct stat status {};
    int descriptor = OpenRegularFile(path, &status);
    if (descriptor < 0) return nullptr;
    std::FILE* file = fdopen(descriptor, "rb");
    if (file == nullptr) close(descriptor);
    return file;
}

bool RemoveFolder(const std::string& path) {
    return rmdir(path.c_str()) == 0;
}

} // namespace platform
