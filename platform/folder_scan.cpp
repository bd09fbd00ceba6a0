// Folder scans and folder creation.
#include "platform/folder_scan.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <memory>

namespace platform {

// Walks folders through a heap record that holds the open directory stream, and answers questions
// about paths with stat. Path arguments first go through NativePath; an empty or null one means
// the current folder, except in CreateFolder, where it counts as done. A scan runs from
// OpenDirectoryScan through NextDirectoryEntry until null, then needs CloseDirectoryScan, which
// frees both stream and record.
struct DirectoryScan {
    DIR* directory = nullptr;
};

std::string NativePath(const char* path) {
    if (path == nullptr) return {};
    std::string native(path);
    std::replace(native.begin(), native.end(), '\\', '/');
    return native;
}

DirectoryScan* OpenDirectoryScan(const char* folder) {
    std::string native = NativePath(folder);
    // The record first: nothing that can raise comes after the directory is open.
    auto scan = std::make_unique<DirectoryScan>();
    scan->directory = opendir(native.empty() ? "." : native.c_str());
    if (scan->directory == nullptr) return nullptr;
    return scan.release();
}

const char* NextDirectoryEntry(DirectoryScan* scan) {
    if (scan == nullptr || scan->directory == nullptr) return nullptr;
    // Null stands for the end and for a read error alike; the name lies in the stream's storage,
    // so closing the scan ends it too.
    dirent* entry = readdir(scan->directory);
    return entry != nullptr ? entry->d_name : nullptr;
}

const char* NextDirectoryEntry(DirectoryScan* scan, EntryKind* kind) {
    *kind = EntryKind::Unknown;
    if (scan == nullptr || scan->directory == nullptr) return nullptr;
    dirent* entry = readdir(scan->directory);
    if (entry == nullptr) return nullptr;
    switch (entry->d_type) {
    case DT_REG:
        *kind = EntryKind::File;
        break;
    case DT_DIR:
        *kind = EntryKind::Folder;
        break;
    case DT_UNKNOWN:
        break;
    // Symbolic links land here, even those that point to a folder, because d_type describes the
    // entry itself.
    default:
        *kind = EntryKind::Other;
    }
    return entry->d_name;
}

void CloseDirectoryScan(DirectoryScan* scan) {
    std::unique_ptr<DirectoryScan> owned(scan);
    if (owned && owned->directory != nullptr) closedir(owned->directory);
}

bool IsOpenFolder(std::FILE* file) noexcept {
    struct stat status {};
    return file != nullptr && fstat(fileno(file), &status) == 0 && S_ISDIR(status.st_mode);
}

bool FolderExists(const char* folder) {
    std::string native = NativePath(folder);
    struct stat status {};
    return stat(native.empty() ? "." : native.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

FolderState InspectFolder(const char* folder) {
    std::string native = NativePath(folder);
    struct stat status {};
    if (stat(native.empty() ? "." : native.c_str(), &status) == 0)
        return S_ISDIR(status.st_mode) ? FolderState::Folder : FolderState::NotAFolder;
    switch (errno) {
    case ENOENT:
        return FolderState::Missing;
    // A component before the last is no folder, as in a.txt/sub where a.txt is a regular file.
    case ENOTDIR:
        return FolderState::NotAFolder;
    case ELOOP:
        return FolderState::LinkLoop;
    case ENAMETOOLONG:
        return FolderState::NameTooLong;
    default:
        return FolderState::Unreadable;
    }
}

bool CreateFolder(const char* folder) {
    std::string native = NativePath(folder);
    if (native.empty()) return true;
    if (mkdir(native.c_str(), 0777) == 0) return true;
    // EEXIST also comes when a file has the name, so the path must prove to be a folder; a missing
    // parent gives ENOENT and false.
    return errno == EEXIST && FolderExists(folder);
}

} // namespace platform
