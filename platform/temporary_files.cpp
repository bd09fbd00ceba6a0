// Temporary files and renaming.
#include "platform/temporary_files.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <utility>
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

// A file as the file system knows it, whatever path names it: its device and inode.
using FileIdentity = std::pair<dev_t, ino_t>;

std::optional<FileIdentity> IdentityOf(const std::string& path) {
    struct stat status {};
    if (lstat(path.c_str(), &status) != 0) return std::nullopt;
    return FileIdentity{status.st_dev, status.st_ino};
}

std::optional<FileIdentity> IdentityOfOpen(int descriptor) {
    struct stat status {};
    if (fstat(descriptor, &status) != 0) return std::nullopt;
    return FileIdentity{status.st_dev, status.st_ino};
}

// A writer holds an exclusive lock on each temporary file it made until it renames or removes
// it: the lock, not the process id in the name, tells a sweep that the file is in use, and it
// holds across pid namespaces and on shared folders, where a process id means nothing.
class HeldTemporaryFiles {
  public:
    // Keeps the descriptor in a free slot. The slots are fixed, so keeping takes no memory a
    // failed allocation could deny; with every slot taken the file goes unlocked, as files of a
    // writer that takes no lock, and the sweep then goes by its maker.
    void Keep(int descriptor) {
        std::lock_guard<std::mutex> guard(mutex_);
        for (int& slot : held_) {
            if (slot >= 0) continue;
            slot = descriptor;
            return;
        }
        close(descriptor);
    }
    // Closes the descriptor kept for the file `identity` names (found by its device and inode,
    // so any spelling of its path finds it), which drops its lock.
    void Release(const std::optional<FileIdentity>& identity) {
        if (!identity) return;
        std::lock_guard<std::mutex> guard(mutex_);
        for (int& slot : held_) {
            if (slot < 0 || IdentityOfOpen(slot) != identity) continue;
            close(slot);
            slot = -1;
            return;
        }
    }

  private:
    // More than any process keeps under way at once: saves and the image writers' spill files.
    static constexpr size_t kSlots = 256;
    std::mutex mutex_;
    std::array<int, kSlots> held_ = MakeFreeSlots();
    static std::array<int, kSlots> MakeFreeSlots() {
        std::array<int, kSlots> slots{};
        slots.fill(-1);
        return slots;
    }
};

HeldTemporaryFiles& Held() {
    static HeldTemporaryFiles held;
    return held;
}

// Whether a writer holds the file's lock; a file that cannot be opened counts as held.
bool HeldByWriter(const std::string& path) {
    const int descriptor = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (descriptor < 0) return true;
    const bool held = flock(descriptor, LOCK_EX | LOCK_NB) != 0;
    close(descriptor);
    return held;
}

// Whether the path still names the file open at descriptor.
bool StillNamed(const std::string& path, int descriptor) {
    const std::optional<FileIdentity> named = IdentityOf(path);
    return named && named == IdentityOfOpen(descriptor);
}

constexpr int kCreateAttempts = 8;

} // namespace

std::string CreateTemporaryFile(const std::string& folder, const char* prefix) {
    const std::string named = std::string(prefix) + std::to_string(getpid()) + "-";
    const std::vector<char> pattern = UniqueNamePattern(folder, named);
    // The answer's memory is taken before the file exists, so no allocation can fail after it.
    std::string name(pattern.data());
    for (int attempt = 0; attempt < kCreateAttempts; ++attempt) {
        std::copy(pattern.begin(), pattern.end() - 1, name.begin());
        const int descriptor = mkostemp(name.data(), O_CLOEXEC);
        if (descriptor < 0) return {};
        // Locked, and still ours: a sweep that came between the two removed it, so try again.
        if (flock(descriptor, LOCK_EX | LOCK_NB) == 0 && StillNamed(name, descriptor)) {
            Held().Keep(descriptor);
            return name;
        }
        close(descriptor);
    }
    return {};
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
        // A file whose writer holds its lock is in use, however old and whatever its name says;
        // one without a lock is left while its named maker runs (a writer of an older version
        // takes none) and is young.
        if (HeldByWriter(path)) continue;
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
    const std::string source = NativePath(from), destination = NativePath(to);
    const auto moved = IdentityOf(source), replaced = IdentityOf(destination);
    if (std::rename(source.c_str(), destination.c_str()) != 0) return false;
    // The file has its place: its writer is done with it, and a temporary file it replaced is
    // gone.
    Held().Release(moved);
    if (replaced != moved) Held().Release(replaced);
    return true;
}

bool RemoveFile(const char* path) {
    const std::string native = NativePath(path);
    const auto removed = IdentityOf(native);
    if (std::remove(native.c_str()) != 0) return false;
    Held().Release(removed);
    return true;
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
