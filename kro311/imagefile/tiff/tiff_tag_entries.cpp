// Entries of the TIFF tag operations: reading a tag of an open file, setting one and copying one
// from one open file to another before the output's directory is written.
#include "kro311/core/runtime/entries.h"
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
        *values = nullptr;
        TiffState* state = TiffStateOf(file, context);
        *values = GetTiffTagValues(state, uint32_t(tag), count, type, context);
    });
}

// Null values change the single value of a tag (Compression before the first row).
int32_t SetTiffTag(kroobject* library, ImageFile* file, int32_t tag, const void* values,
                   int32_t count) {
    return RunImageFileEntry(library, [&](LibraryContext* context) {
        SetTiffTagValues(TiffStateOf(file, context), uint32_t(tag), values, count, context);
    });
}

int32_t CopyTiffTag(kroobject* library, ImageFile* source, ImageFile* target, int32_t tag) {
    return RunImageFileEntry(library, [&](LibraryContext* context) {
        CopyTiffTagBetweenFiles(TiffStateOf(source, context), TiffStateOf(target, context),
                                uint32_t(tag), context);
    });
}

} // namespace kro::entry
