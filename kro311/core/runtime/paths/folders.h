// Where the library's folders come from when the host does not name them (the registry store and
// the system's colour folder), and the folder scans that walk them.
#ifndef KRO311_CORE_RUNTIME_PATHS_FOLDERS_H
#define KRO311_CORE_RUNTIME_PATHS_FOLDERS_H

#include <cstdint>
#include <string>

struct LibraryContext;
struct PathName;

namespace kro {

// The registry key of the library and its two values.
constexpr const char* kRegistryKey = "Software\\KELM\\Brindlex";
constexpr const char* kRegistryRootPath = "root_path";
constexpr const char* kRegistryProfilePath = "profile_path";

// The value "root_path", or an empty text when the key or the value is missing.
std::string ReadRegistryRootPath();
// The profile folder: the system's colour folder, else the value "profile_path", else the
// conventional system profile folder. Ends with '/' except for a registry value as stored.
std::string FindProfileFolder();

struct FolderScan;

// A scan of the record's folder. With create, a missing folder is made (one level; a trailing
// separator is allowed) and a failure raises kKroErrorFolder, or answers null without a context. A
// null record raises kKroErrorBadArgument with a context. The folder itself is opened by the first
// NextFolderEntry.
FolderScan* OpenFolderScan(const PathName* folder, bool create, LibraryContext* context);
// The next entry name ("." and ".." and sub-folders included), valid until the next call; null
// at the end, and on the first call when the folder cannot be read.
const char* NextFolderEntry(FolderScan* scan);
void CloseFolderScan(FolderScan* scan, LibraryContext* context);
// Whether the folder can be read at all: a scan that answers at least one entry.
bool CanScanFolder(const PathName* folder);
// Why a root folder given by a host cannot serve, as the code the open answers; 0 when it can.
// An empty text is refused (13) rather than taken for the working folder; a name longer than
// the system takes answers 16, something other than a folder 8, and a folder that cannot be
// scanned (missing, a loop of links, no permission) 22.
int32_t UnusableRootCode(const PathName* root);

// The library's temporary files begin with this prefix, then their process's id (platform
// temporary_files). Folder scans never answer them.
constexpr const char* kTempFilePrefix = "krotemp";
// How deep below a folder the sweep looks: the root holds the kinds' folders and the link
// cache lies one level further down; a folder named apart from the root holds its own one.
constexpr int kStaleSweepDepthBelowRoot = 2;
constexpr int kStaleSweepDepth = 1;
// Removes the stale temporary files in the folders of an opened context (those named by a full
// path), left by saves and link writes that did not finish.
void RemoveStaleTemporaryFiles(const LibraryContext* context);

// Deletes the file the record names; failure raises kKroErrorFileOpen (kKroErrorBadArgument for a
// null record).
void DeletePathFile(const PathName* file, LibraryContext* context);

} // namespace kro

#endif
