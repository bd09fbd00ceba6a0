#include "platform/temporary_files.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <new>
#include <optional>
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

constexpr size_t kUniquePartLength = 6; // the XXXXXX of mkstemp and mkdtemp

// folder/prefixXXXXXX as a writable NUL-terminated buffer for mkstemp and mkdtemp.
std::vector<char> UniqueNamePattern(const std::string& folder, const std::string& prefix) {
    std::string pattern = NativePath(folder.c_str());
    if (!pattern.empty() && pattern.back() != '/') pattern += '/';
    pattern += prefix;
    pattern += "XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    return name;
}

// The maker's process id of a name prefix + digits + '-' + the unique part; nothing for any
// other name.
std::optional<pid_t> TemporaryFileMaker(const char* name, const char* prefix) {
    const size_t prefixLength = std::strlen(prefix);
    if (std::strncmp(name, prefix, prefixLength) != 0) return std::nullopt;
    const char* digits = name + prefixLength;
    int64_t id = 0;
    const char* end = digits;
    for (; *end >= '0' && *end <= '9' && end - digits < 10; ++end)
        id = id * 10 + (*end - '0');
    if (end == digits || *end != '-' || id <= 0 || id > INT32_MAX) return std::nullopt;
    const char* unique = end + 1;
    if (std::strlen(unique) != kUniquePartLength) return std::nullopt;
    for (const char* c = unique; *c != '\0'; ++c)
        if (std::isalnum(static_cast<unsigned char>(*c)) == 0) return std::nullopt;
    return static_cast<pid_t>(id);
}

bool ProcessRuns(pid_t id) {
    return kill(id, 0) == 0 || errno != ESRCH;
}

} // namespace

std::string CreateTemporaryFile(const std::string& folder, const char* prefix) {
    const std::string named = std::string(prefix) + std::to_string(getpid()) + "-";
    std::vector<char> pattern = UniqueNamePattern(folder, named);
    // The answer's memory is taken before the file exists, so no allocation can fail after it.
    std::string name(pattern.data());
    int descriptor = mkstemp(name.data());
    if (descriptor < 0) return {};
    close(descriptor);
    return name;
}

bool IsTemporaryFileName(const char* name, const char* prefix) {
    return name != nullptr && TemporaryFileMaker(name, prefix).has_value();
}

int RemoveStaleTemporaryFiles(const std::string& folder, const char* prefix, int64_t maxAgeSeconds,
                              int depth) {
    // Closed on every way out: a name that cannot be made raises inside the walk.
    std::unique_ptr<DirectoryScan, void (*)(DirectoryScan*)> owned(
        OpenDirectoryScan(folder.c_str()), CloseDirectoryScan);
    DirectoryScan* scan = owned.get();
    if (scan == nullptr) return 0;
    std::string base = NativePath(folder.c_str());
    if (!base.empty() && base.back() != '/') base += '/';
    const int64_t now = static_cast<int64_t>(std::time(nullptr));
    std::vector<std::string> subFolders;
    int removed = 0;
    EntryKind kind = EntryKind::Unknown;
    while (const char* entry = NextDirectoryEntry(scan, &kind)) {
        const std::optional<pid_t> maker = TemporaryFileMaker(entry, prefix);
        const bool mayDescend = depth > 0 &&
                                (kind == EntryKind::Folder || kind == EntryKind::Unknown) &&
                                std::strcmp(entry, ".") != 0 && std::strcmp(entry, "..") != 0;
        if (!maker && !mayDescend) continue;
        const std::string path = base + entry;
        struct stat status {};
        if (lstat(path.c_str(), &status) != 0) continue;
        if (!maker) {
            if (S_ISDIR(status.st_mode)) subFolders.push_back(path);
            continue;
        }
        if (!S_ISREG(status.st_mode) || status.st_uid != geteuid()) continue;
        const bool old = now - static_cast<int64_t>(status.st_mtime) > maxAgeSeconds;
        if ((old || !ProcessRuns(*maker)) && unlink(path.c_str()) == 0) ++removed;
    }
    owned.reset(); // before the sub-folders: one scan open at a time
    for (const std::string& sub : subFolders)
        removed += RemoveStaleTemporaryFiles(sub, prefix, maxAgeSeconds, depth - 1);
    return removed;
}

namespace {

bool SyncPath(const std::string& path, int flags) {
    const int descriptor = open(path.c_str(), flags | O_CLOEXEC);
    if (descriptor < 0) return false;
    const bool synced = fsync(descriptor) == 0;
    return close(descriptor) == 0 && synced;
}

} // namespace

bool SyncFile(const char* path) {
    return SyncPath(NativePath(path), O_RDONLY | O_NOFOLLOW);
}

bool SyncFolder(const char* path) noexcept {
    // Called after a save's rename, where nothing may raise: no memory for the name is a
    // folder not synced.
    try {
        const std::string native = NativePath(path);
        return SyncPath(native.empty() ? "." : native, O_RDONLY | O_DIRECTORY);
    } catch (const std::bad_alloc&) {
        return false;
    }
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
