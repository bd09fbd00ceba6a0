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

// Creates a new empty file named prefix + a unique part in folder (a trailing '/' optional)
// and answers its full path; empty when it cannot be created.
std::string CreateTemporaryFile(const std::string& folder, const char* prefix);

// One rename: replaces the destination atomically, or changes nothing.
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
// Removes an empty folder.
bool RemoveFolder(const std::string& path);

} // namespace platform

#endif
