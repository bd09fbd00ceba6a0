// A temporary file a filter keeps its pixels in between prepare and release: made with a unique
// name by the library's temporary-file service, written, reopened for reading, and deleted.
#ifndef KRO311_FILTERS_FILTER_TEMP_FILE_H
#define KRO311_FILTERS_FILTER_TEMP_FILE_H

#include <cstdint>

#include "kro311/kro311.h"

struct PathName;

namespace kro {

struct Stream;

struct FilterTempFile {
    PathName* path;
    Stream* stream;
};

// A new empty file, opened for writing.
void OpenFilterTempFile(FilterTempFile* file, LibraryContext* context);
// Closes the written file and opens it for reading.
void ReopenFilterTempFile(FilterTempFile* file, LibraryContext* context);
void WriteFilterTempFile(FilterTempFile* file, const void* bytes, int64_t count,
                         LibraryContext* context);
void ReadFilterTempFile(FilterTempFile* file, int64_t offset, void* bytes, int64_t count,
                        LibraryContext* context);
// Closes and deletes the file; a file never made does nothing.
void DeleteFilterTempFile(FilterTempFile* file, LibraryContext* context);

} // namespace kro

#endif
