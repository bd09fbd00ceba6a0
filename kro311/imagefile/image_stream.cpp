// The stream a driver opens: the named file in binary form, or the record's CallerStream.
#include "kro311/imagefile/image_stream.h"

#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/core/runtime/paths/path_name.h"

namespace kro {

Stream* OpenImageStream(const char* fileName, ImageFile* file, int32_t mode,
                        LibraryContext* context) {
    if (fileName == nullptr) {
        auto* stream = static_cast<Stream*>(file->callerStream);
        if (stream == nullptr) RaiseError(kKroErrorBadArgument, context);
        return stream;
    }
    PathName* path = NewPathName(fileName, context);
    Stream* stream = nullptr;
    RunWithCleanup(
        context, [&] { stream = OpenFileStream(path, mode, context, true); },
        [&] { FreePathName(path, context); });
    FreePathName(path, context);
    return stream;
}

} // namespace kro
