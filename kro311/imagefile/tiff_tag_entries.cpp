// Entries of the TIFF tag operations of an open input file.
#include "kro311/core/runtime/entries.h"
#include "kro311/imagefile/imagefile_entry.h"
#include "kro311/imagefile/tiff_reader.h"
#include "kro311/imagefile/tiff_state.h"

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

} // namespace kro::entry
