// Temporary files and renaming.
#include "platform/temporary_files.h"

#include <fcntl.h>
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
    // Keeps the descriptor in a free slot; false with every slot taken. The slots are fixed, so
    // keeping takes no memory a failed allocation could deny.
    bool Keep(int descriptor) {
        std::lock_guard<std::mutex> guard(mutex_);
        for (int& slot : held_) {
            if (slot >= 0) continue;
            slot = descriptor;
            return true;
        }
        return false;
    }
    // Closes the descriptor kept for the file `identity` names (found by its device and inode,
    // so any spelling of its path finds it), which drops its lock.
    // False when no descriptor of the file was kept.
    bool Release(const std::optional<FileIdentity>& identity) {
        if (!identity) return false;
        std::lock_guard<std::mutex> guard(mutex_);
        for (int& slot : held_) {
            if (slot < 0 || IdentityOfOpen(slot) != identity) continue;
            close(slot);
            slot = -1;
            return true;
        }
        return false;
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

// Removes the file at path when no writer holds its lock: the lock is taken first and held
// through the unlink, so a writer that made the file meanwhile either holds it already (the
// lock is refused) or finds its name gone once it has the lock, and makes another. A file that
// cannot be opened, or that the path no longer names, is left.
bool RemoveUnheld(const std::string& path) {
    const int descriptor = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (descriptor < 0) return false;
    bool removed = false;
    if (flock(descriptor, LOCK_EX | LOCK_NB) == 0 && IdentityOf(path) == IdentityOfOpen(descriptor))
        removed = unlink(path.c_str()) == 0;
    close(descriptor);
    return removed;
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
            if (Held().Keep(descriptor)) return name;
            // No slot to hold its lock: an unlocked file would be swept as abandoned.
            unlink(name.c_str());
            close(descriptor);
            return {};
        }
        close(descriptor);
    }
    return {};
}

bool IsTemporaryFileName(const char* name, const char* prefix) {
    return name != nullptr && TemporaryFileMaker(name, prefix).has_value();
}

int RemoveStaleTemporaryFiles(const std::string& folder, const char* prefix, int depth) {
    // Closed on every way out: a name that cannot be made raises inside the walk.
    std::unique_ptr<DirectoryScan, void (*)(DirectoryScan*)> owned(
        OpenDirectoryScan(folder.c_str()), CloseDirectoryScan);
    DirectoryScan* scan = owned.get();
    if (scan == nullptr) return 0;
    std::string base = NativePath(folder.c_str());
    if (!base.empty() && base.back() != '/') base += '/';
    std::vector<std::string> subFolders;
    int removed = 0;
    EntryKind kind = EntryKind::Unknown;
    while (const char* entry = NextDirectoryEntry(scan, &kind)) {
        const bool temporary = TemporaryFileMaker(entry, prefix).has_value();
        const bool mayDescend = depth > 0 &&
                                (kind == EntryKind::Folder || kind == EntryKind::Unknown) &&
                                std::strcmp(entry, ".") != 0 && std::strcmp(entry, "..") != 0;
        if (!temporary && !mayDescend) continue;
        const std::string path = base + entry;
        struct stat status {};
        if (lstat(path.c_str(), &status) != 0) continue;
        if (!temporary) {
            if (S_ISDIR(status.st_mode)) subFolders.push_back(path);
            continue;
        }
        if (!S_ISREG(status.st_mode) || status.st_uid != geteuid()) continue;
        // The lock alone tells a file in use: a writer holds it from the file's making to its
        // rename, and the system drops it when the writer dies. The process id in the name
        // means nothing across pid namespaces (a writer killed in a container was pid 1, which
        // runs here) or once it is reused.
        if (RemoveUnheld(path)) ++removed;
    }
    owned.reset(); // before the sub-folders: one scan open at a time
    for (const std::string& sub : subFolders)
        removed += RemoveStaleTemporaryFiles(sub, prefix, depth - 1);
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
    // gone. A file moved over a temporary file this process holds (a save appended to a file
    // staged beside its target) takes that one's place and stays held: unlocked, the next sweep
    // would take it for abandoned.
    const bool replacedHeld = replaced != moved && Held().Release(replaced);
    if (!replacedHeld) Held().Release(moved);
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

namespace {

// The open(2) flags of an fopen mode; -1 for a mode it does not know.
int OpenFlagsOf(const char* mode) {
    const bool update = std::strchr(mode, '+') != nullptr;
    const bool exclusive = std::strchr(mode, 'x') != nullptr;
    int flags = -1;
    switch (mode[0]) {
    case 'r':
        flags = update ? O_RDWR : O_RDONLY;
        break;
    case 'w':
        flags = (update ? O_RDWR : O_WRONLY) | O_CREAT;
        break;
    case 'a':
        flags = (update ? O_RDWR : O_WRONLY) | O_CREAT | O_APPEND;
        break;
    default:
        return -1;
    }
    return exclusive ? flags | O_EXCL : flags;
}

} // namespace

std::FILE* OpenRegularFileStream(const char* path, const char* mode, bool* notRegular) {
    *notRegular = false;
    const int flags = OpenFlagsOf(mode);
    if (path == nullptr || flags < 0) {
        errno = EINVAL;
        return nullptr;
    }
    // Not blocking: a FIFO without its other end would hold the open for ever. O_NONBLOCK is
    // dropped again once the file is known to be regular, where it changes nothing.
    const int descriptor = open(path, flags | O_NONBLOCK | O_CLOEXEC, 0666);
    if (descriptor < 0) {
        // A FIFO opened for writing without a reader answers ENXIO, a folder opened for writing
        // EISDIR: neither is a regular file.
        if (errno == ENXIO || errno == EISDIR) *notRegular = true;
        return nullptr;
    }
    struct stat status {};
    if (fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode)) {
        const bool folder = S_ISDIR(status.st_mode);
        close(descriptor);
        *notRegular = true;
        errno = folder ? EISDIR : ENXIO;
        return nullptr;
    }
    const int blocking = fcntl(descriptor, F_GETFL);
    const bool truncate = mode[0] == 'w' && (flags & O_EXCL) == 0;
    if (blocking < 0 || fcntl(descriptor, F_SETFL, blocking & ~O_NONBLOCK) != 0 ||
        (truncate && ftruncate(descriptor, 0) != 0)) {
        const int why = errno;
        close(descriptor);
        errno = why;
        return nullptr;
    }
    std::FILE* file = fdopen(descriptor, mode);
    if (file == nullptr) {
        const int why = errno;
        close(descriptor);
        errno = why;
    }
    return file;
}

bool RemoveFolder(const std::string& path) {
    return rmdir(path.c_str()) == 0;
}

} // namespace platform
