// Folder scans and folder creation. Paths may use '\' as the original did; they are
// taken as
// '/' separators here.
#ifndef KRO311_PLATFORM_FOLDER_SCAN_H
#define KRO311_PLATFORM_FOLDER_SCAN_H

#include <string>

namespace platform {

struct DirectoryScan;

// The path with every '\' turned into '/'.
std::string NativePath(const char* path);

// Null when the folder cannot be scanned. Entries come in the system's order, "." and ".."
// included; the answered name stays valid until the next call.
DirectoryScan* OpenDirectoryScan(const char* folder);
const char* NextDirectoryEntry(DirectoryScan* scan);
void CloseDirectoryScan(DirectoryScan* scan);

bool FolderExists(const char* folder);
// Creates one level; true when the folder exists afterwards.
bool CreateFolder(const char* folder);

} // namespace platform

#endif
