// The stream a driver opens: the named file in binary form, or the record's CallerStream.
#ifndef KRO311_IMAGEFILE_IMAGE_STREAM_H
#define KRO311_IMAGEFILE_IMAGE_STREAM_H

#include <cstdint>

#include "kro311/core/storage/stream.h"
#include "kro311/kro311.h"

namespace kro {

// Raises 13 without a name and without a CallerStream, 4 when the file cannot be opened.
Stream* OpenImageStream(const char* fileName, ImageFile* file, int32_t mode,
                        LibraryContext* context);

} // namespace kro

#endif
