// The stages that are not in the library yet (document segmentation): it
// refuses with kKroErrorNotSupported, so an analysis that needs one fails with that code
// instead of answering an empty result.
#include "kro311/analysis/scene/scene_stages.h"

#include "kro311/core/runtime/error_frame.h"

namespace kro {

void SegmentScene(kroobject* library, const ImageBufferDescriptor&, ImageAnalysisParameters*) {
    RaiseError(kKroErrorNotSupported, library->context);
}

} // namespace kro
