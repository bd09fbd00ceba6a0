// What a file handed over as a profile holds: the library's own object file, an ICC profile, or
// neither (an image, a measurement file).
#include "kro311/profiles/icc/tag_source_kind.h"

#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/core/runtime/library_context.h"
#include "kro311/core/storage/object_file_binary.h"
#include "kro311/core/storage/stream.h"
#include "kro311/profiles/icc/icc_elements.h"
#include "kro311/profiles/icc/icc_profile.h"

namespace kro {
namespace {

// Runs a look at the stream's first bytes; the one code the look may give means "no".
template <class Look> bool Sees(LibraryContext* context, int32_t answerNo, Look look) {
    bool seen = false;
    if (!RunInFrame(context, [&] { seen = look(); })) {
        if (ContextErrorCode(context) != answerNo) RaiseError(ContextErrorCode(context), context);
        SetContextErrorCode(context, 0);
    }
    return seen;
}

} // namespace

bool IsObjectFileStream(ObjectIo* io, LibraryContext* context) {
    return Sees(context, kKroErrorNotObjectFile, [&] {
        BinaryObjectReader reader(io, context);
        reader.Seek(0);
        reader.ReadHeader(kBinaryFormWord);
        return true;
    });
}

bool HasIccMagic(ObjectIo* io, LibraryContext* context) {
    return Sees(context, kKroErrorReadPastEnd, [&] {
        BinaryObjectReader reader(io, context);
        reader.Seek(kIccHeaderMagic * 4);
        return reader.ReadWord() == kIccMagic;
    });
}

bool IsProfileOrObjectFile(const char* path, LibraryContext* context) {
    StreamPtr stream(OpenFileStream(path, kOpenRead, context, true), StreamCloser(context));
    ObjectIo io{stream.get(), nullptr, kFormClassBinary, kIccCarriedTagKind, 0, 1, 0, 0, 0};
    return IsObjectFileStream(&io, context) || HasIccMagic(&io, context);
}

int32_t ProfileReadCode(int32_t code, const char* path, LibraryContext* context) {
    if (code != kIccNotProfile && code != kKroErrorReadPastEnd) return code;
    return IsProfileOrObjectFile(path, context) ? code : kKroErrorNotObjectFile;
}

} // namespace kro
