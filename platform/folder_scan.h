// Folder scans and folder creation. Paths may use '\' as the original did; they are
// taken as
// '/' separators here.
#ifndef KRO311_PLATFORM_FOLDER_SCAN_H
#define KRO311_PLATFORM_FOLDER_SCAN_H

#include <cstdio>
#include <string>

namespace platform {

struct DirectoryScan;

// The path with every '\' turned into '/'.
std::string NativePath(const char* path);

// Null when the folder cannot be scanned. Entries come in the system's order, "." and ".."
// included; the answered name stays valid until the next call.
DirectoryScan* OpenDirectoryScan(const char* folder);
const char* NextDirectoryEntry(DirectoryScan* scan);
// What an entry is, as the folder tells without following a link; Unknown where the file
// system does not say (lstat then tells).
enum class EntryKind { File, Folder, Other, Unknown };
// The next entry as above, with its kind.
const char* NextDirectoryEntry(DirectoryScan* scan, EntryKind* kind);
void CloseDirectoryScan(DirectoryScan* scan);

bool FolderExists(const char* folder);
// Whether an open file is a folder (which opens for reading here); takes no memory.
bool IsOpenFolder(std::FILE* file) noexcept;
// What stands at a path that should be a folder, links followed: a folder, nothing, something
// else, a loop of links, a name longer than the system takes, or a place that cannot be looked
// at (no permission).
enum class FolderState { Folder, Missing, NotAFolder, LinkLoop, NameTooLong, Unreadable };
FolderState InspectFolder(const char* folder);
// Creates one level; true when the folder exists afterwards.
bool CreateFolder(const char* folder);

} // namespace platform

#endif
