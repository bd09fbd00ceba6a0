// The entry that imports Photoshop curve, map and levels files.
#include "kro311/core/runtime/entries.h"
#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/transform/curves/photoshop_curves.h"

namespace kro::entry {

// Runs one of three readers inside RunEntryOn, chosen by fileType: 1 for curves, 2 for maps, 3 for
// levels. The range check must precede the table lookup, which uses fileType - 1; mode and
// colorSpace pass through unchecked.
int32_t ImportPhotoshopCurves(kroobject* library, const char* fileName, kroobject* target,
                              int32_t fileType, int32_t mode, uint32_t colorSpace) {
    using Reader = void (*)(kroobject*, kroobject*, const char*, int32_t, uint32_t);
    static constexpr Reader kReaders[] = {ImportAcvCurves, ImportAmpCurves, ImportAlvCurves};
    return RunEntryOn(library, [&](LibraryContext* context) {
        if (fileType < 1 || fileType > 3) RaiseError(kKroErrorBadArgument, context);
        kReaders[fileType - 1](library, target, fileName, mode, colorSpace);
    });
}

} // namespace kro::entry
