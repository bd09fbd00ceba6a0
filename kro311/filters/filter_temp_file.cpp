// A temporary file a filter keeps its pixels in between prepare and release: made with a unique
// name by the library's temporary-file service, written, reopened for reading, and deleted.
#include "kro311/filters/filter_temp_file.h"

#include <cstdio>

#include "kro311/core/runtime/paths/path_name.h"
#include "kro311/core/storage/object_file.h"
#include "kro311/core/storage/stream.h"
#include "platform/temporary_files.h"

namespace kro {

void OpenFilterTempFile(FilterTempFile* file, LibraryContext* context) {
    file->path = NewTempPathName(context);
    file->stream = OpenFileStream(file->path, kOpenWrite, context, true);
}

void ReopenFilterTempFile(FilterTempFile* file, LibraryContext* context) {
    Stream* written = file->stream;
    file->stream = nullptr;
    CloseStream(written, context);
    file->stream = OpenFileStream(file->path, kOpenRead, context, true);
}

void WriteFilterTempFile(FilterTempFile* file, const void* bytes, int64_t count,
                         LibraryContext* context) {
    WriteStreamBytes(file->stream, bytes, count, context);
}

void ReadFilterTempFile(FilterTempFile* file, int64_t offset, void* bytes, int64_t count,
                        LibraryContext* context) {
    SeekStreamOrRaise(file->stream, offset, SEEK_SET, context);
    ReadStreamBytes(file->stream, bytes, count, context);
}

void DeleteFilterTempFile(FilterTempFile* file, LibraryContext* context) {
    Stream* stream = file->stream;
    file->stream = nullptr;
    CloseStream(stream, context);
    if (file->path != nullptr) {
        if (file->path->current != nullptr) platform::RemoveFile(file->path->current);
        FreePathName(file->path, context);
        file->path = nullptr;
    }
}

} // namespace kro
