// Entries of the TIFF tag operations: reading a tag of an open file, setting one and copying one
// from one open file to another before the output's directory is written.
#include "kro311/core/runtime/entries.h"
#include "kro311/imagefile/image_file.h"
#include "kro311/imagefile/imagefile_entry.h"
#include "kro311/imagefile/tiff/tiff_reader.h"
#include "kro311/imagefile/tiff/tiff_state.h"

namespace kro::entry {

// Succeeds with null values for a tag outside the table (26 in the error word) or one without
// values (27).
int32_t GetTiffTag(kroobject* library, ImageFile* file, int32_t tag, const void** values,
                   int32_t* count, int32_t* type) {
    return RunImageFileEntry(library, [&](LibraryContext* context) {
        if (values == nullptr) RaiseError(kKroErrorBadArgument, context);
        // The answers are written once the file gave them: a refusal leaves the caller's.
        int32_t found = 0, kind = 0;
        TiffState* state = TiffStateOf(file, context);
        const void* tagValues = GetTiffTagValues(state, uint32_t(tag), &found, &kind, context);
        *values = tagValues;
        if (count != nullptr) *count = found;
        if (type != nullptr) *type = kind;
    });
}

// Null values change the single value of a tag (Compression before the first row).
int32_t SetTiffTag(kroobject* library, ImageFile* file, int32_t tag, const void* values,
                   int32_t count) {
    return RunImageFileEntry(library, [&](LibraryContext* context) {
        RequireOpenImageFile(file, FileOpening::Writing, context);
        SetTiffTagValues(TiffStateOf(file, context), uint32_t(tag), values, count, context);
    });
}

int32_t CopyTiffTag(kroobject* library, ImageFile* source, ImageFile* target, int32_t tag) {
    return RunImageFileEntry(library, [&](LibraryContext* context) {
        RequireOpenImageFile(source, FileOpening::Reading, context);
        RequireOpenImageFile(target, FileOpening::Writing, context);
        CopyTiffTagBetweenFiles(TiffStateOf(source, context), TiffStateOf(target, context),
                                uint32_t(tag), context);
    });
}

} // namespace kro::entry
