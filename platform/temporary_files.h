// Temporary files and renaming. Temporary files are created by the system with a unique name
// (mkstemp), never a guessable one.
#ifndef KRO311_PLATFORM_TEMPORARY_FILES_H
#define KRO311_PLATFORM_TEMPORARY_FILES_H

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

namespace platform {

// The system's temporary folder ($TMPDIR, else /tmp), with a trailing '/'; empty when none
// exists.
std::string TemporaryFolder();

// Creates a new empty file named prefix + this process's id + '-' + a unique part in folder (a
// trailing '/' optional) and answers its full path; empty when it cannot be created. The process
// holds an exclusive lock (flock) on the file until RenamePath moves it or RemoveFile removes
// it: that is how a sweep in any process, any pid namespace or on another machine sharing the
// folder tells a file in use from an abandoned one. Empty too when the process already holds as
// many files as it can keep locked.
std::string CreateTemporaryFile(const std::string& folder, const char* prefix);
// Whether a folder entry's name has that form for the prefix.
bool IsTemporaryFileName(const char* name, const char* prefix);
// Removes the regular files of that form in folder, and in its sub-folders down to `depth`
// levels (links not followed), that no writer holds locked, whatever process id their name
// gives; the number removed. Another user's files and files that cannot be removed are left.
int RemoveStaleTemporaryFiles(const std::string& folder, const char* prefix, int depth);

// Writes a file's data through to the disk (fsync); false when that fails (a write error the
// disk reports only now, or the file cannot be opened).
bool SyncFile(const char* path);
// Writes a folder's entries through to the disk, so that a rename in it survives a power loss.
bool SyncFolder(const char* path) noexcept;

// One rename: replaces the destination atomically, or changes nothing. Renaming or removing a
// temporary file drops its maker's lock.
bool RenamePath(const char* from, const char* to);
bool RemoveFile(const char* path);

// A new folder only this user may enter (mode 0700), named prefix + a unique part, in parent;
// its full path without a trailing '/', empty when it cannot be made.
std::string CreatePrivateFolder(const std::string& parent, const char* prefix);
// Creates a file that must not exist yet (no link followed), mode 0600, holding data. False when
// it exists, is a link, or cannot be written in full (a part-written file is removed).
bool CreateExclusiveFile(const std::string& path, const std::string& data);
// The length of a regular file, opened without following a link; nothing when it cannot be.
std::optional<int64_t> RegularFileLength(const std::string& path);
// Opens a regular file for reading in binary mode without following a link at its last
// component; null when it is missing, a link or not a regular file.
std::FILE* OpenRegularFileForReading(const std::string& path);
// Opens a file by name as std::fopen does with `mode` ("r", "w", "r+", "a", "a+", "w+x", each
// with or without 'b'), but only a regular file: a FIFO, a device or a socket is never waited on
// (the open does not block, and is closed again at once), and a file "w" would truncate is
// truncated only once it is known to be regular. Null with errno set when it fails; *notRegular
// is then true for a name that exists as something other than a regular file (errno EISDIR for a
// folder).
std::FILE* OpenRegularFileStream(const char* path, const char* mode, bool* notRegular);
// Removes an empty folder.
bool RemoveFolder(const std::string& path);

} // namespace platform

#endif
