// Temporary files and renaming. Temporary files are created by the system with a unique name
// (mkstemp), never a guessable one.
#ifndef KRO311_PLATFORM_TEMPORARY_FILES_H
#define KRO311_PLATFORM_TEMPORARY_FILES_H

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

} // namespace platform

#endif
