// The stream a driver opens: the named file in binary form, or the record's CallerStream.
#ifndef KRO311_IMAGEFILE_IMAGE_STREAM_H
#define KRO311_IMAGEFILE_IMAGE_STREAM_H

#include <cstdint>
#include <utility>

#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/core/storage/stream.h"
#include "kro311/kro311.h"

namespace kro {

// Raises 13 without a name and without a CallerStream, 4 when the file cannot be opened.
Stream* OpenImageStream(const char* fileName, ImageFile* file, int32_t mode,
                        LibraryContext* context);

// A reader's open: the state takes the caller's stream before anything can raise, so that
// `release` closes a handed-over stream on failure too; then the stream is opened (the name is
// kept for the reader's later messages) and `read` takes the file's header.
template <class State, class Read, class Release>
void OpenStreamForReading(State& state, const char* fileName, ImageFile* file,
                          LibraryContext* context, Read&& read, Release&& release) {
    if (fileName == nullptr) state.stream = static_cast<Stream*>(file->callerStream);
    RunWithCleanup(
        context,
        [&] {
            state.stream = OpenImageStream(fileName, file, kOpenRead, context);
            if (fileName != nullptr) state.path = fileName;
            read();
        },
        std::forward<Release>(release));
}

} // namespace kro

#endif
