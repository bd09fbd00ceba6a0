// Access modes of files that replace others: a file made as a private temporary file takes the
// mode the file it replaces had, or the mode a newly created file would get.
#ifndef KRO311_PLATFORM_FILE_MODE_H
#define KRO311_PLATFORM_FILE_MODE_H

namespace platform {

// Gives `file` the permission bits of `model` when that exists, else those of a new file
// (0666 without the process's umask). False when the mode cannot be changed.
bool TakeFileMode(const char* file, const char* model);

} // namespace platform

#endif
