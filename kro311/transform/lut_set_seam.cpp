/*
 * Each of these three LUT set entry points raises kKroErrorNotSupported through the library
 * context of its first argument; the images, table and nodes passed along are not read.
 */
#include "kro311/transform/lut_set_seam.h"

#include "kro311/core/runtime/error_frame.h"

namespace kro {

void RunLutSetOnImage(kroobject* transform, ImageBufferDescriptor*, ImageBufferDescriptor*) {
    RaiseError(kKroErrorNotSupported, transform->context);
}

void RunLutSetOnTable4d(kroobject* transform, kroobject*) {
    RaiseError(kKroErrorNotSupported, transform->context);
}

void CreateLutSetFromNodes(kroobject* library, kroobject*, const LutSetNodes&) {
    RaiseError(kKroErrorNotSupported, library->context);
}

} // namespace kro
