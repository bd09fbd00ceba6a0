// The loaders of ICC profiles: a profile file into an ICCProfile object, a file, a stream or bytes
// imported into a ColorTag, and the check that a profile imports at all.
#include <cstdint>

#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/core/runtime/library_context.h"
#include "kro311/core/runtime/object_handle.h"
#include "kro311/core/storage/object_io.h"
#include "kro311/core/storage/stream.h"
#include "kro311/profiles/icc/icc_elements.h"
#include "kro311/profiles/icc/icc_import.h"

namespace kro {

namespace {

// A fresh, empty ColorTag in the handle.
void CreateEmptyColorTag(kroobject* parent, kroobject* tag, LibraryContext* context) {
    InitObject(parent, tag, kColorTagClassId);
    if (tag->create == nullptr) RaiseError(kKroErrorNotSupported, context);
    tag->create(tag, nullptr);
    if (tag->data == nullptr) RaiseError(kKroErrorBadArgument, context);
}

// Reads the profile through the open io, as kind 7 so that a carried tag is read as well.
void ReadProfileInto(kroobject* parent, kroobject* profile, ObjectIo io, LibraryContext* context) {
    InitObject(parent, profile, kIccProfileClassId);
    io.kind = kIccCarriedTagKind;
    RunWithCleanup(
        context, [&] { profile->read(profile, &io); }, [&] { DiscardFailedObject(profile); });
}

} // namespace

void LoadIccProfileObject(kroobject* parent, kroobject* profile, const char* path) {
    LibraryContext* context = parent->context;
    if (path == nullptr) RaiseError(kKroErrorBadArgument, context);
    StreamPtr stream(OpenFileStream(path, kOpenRead, context, true), StreamCloser(context));
    ReadProfileInto(parent, profile,
                    ObjectIo{stream.get(), nullptr, kFormClassBinary, kIccCarriedTagKind, 0, 1,
                             icc_selector::kAll, 0, 0},
                    context);
}

void ImportIccProfileFile(kroobject* parent, kroobject* tag, const char* path) {
    LibraryContext* context = parent->context;
    RunWithCleanup(
        context,
        [&] {
            CreateEmptyColorTag(parent, tag, context);
            LoadIccProfileObject(tag, &ColorTagDataOf(tag)->profile, path);
            ImportIccTags(tag, 0);
        },
        [&] { ReleaseObject(tag, context); });
}

void RequireImportableProfile(kroobject* parent, kroobject* profile) {
    LibraryContext* context = parent->context;
    kroobject scratch{};
    RunWithCleanup(
        context,
        [&] {
            CreateEmptyColorTag(parent, &scratch, context);
            CopyObject(profile, &ColorTagDataOf(&scratch)->profile);
            // Any selector but 0 leaves the class's set-up out: only the import is asked.
            ImportIccTags(&scratch, icc_selector::kAll);
        },
        [&] { ReleaseObject(&scratch, context); });
    ReleaseObject(&scratch, context);
}

void DeserializeColorTagProfile(kroobject* parent, const uint8_t* bytes, int64_t size,
                                kroobject* tag) {
    LibraryContext* context = parent->context;
    if (bytes == nullptr || size < 0) RaiseError(kKroErrorBadArgument, context);
    RunWithCleanup(
        context,
        [&] {
            CreateEmptyColorTag(parent, tag, context);
            StreamPtr stream(NewBufferStream(const_cast<uint8_t*>(bytes), size, context),
                             StreamCloser(context));
            ReadProfileInto(tag, &ColorTagDataOf(tag)->profile,
                            ObjectIo{stream.get(), nullptr, kFormBinary, kIccCarriedTagKind, 0, 0,
                                     icc_selector::kAll, 0, 0},
                            context);
            ImportIccTags(tag, 0);
        },
        [&] { ReleaseObject(tag, context); });
}

void ImportIccProfileStream(kroobject* tag, ObjectIo* io) {
    LibraryContext* context = tag->context;
    if (io->form == kFormClassBinary) SeekStreamOrRaise(io->stream, 0, kSeekFromStart, context);
    ReadProfileInto(tag, &ColorTagDataOf(tag)->profile, *io, context);
    ImportIccTags(tag, io->readCode);
}

} // namespace kro
