// The interface entry of the page analysis: the operation list's order (image, then
// parameters) onto the analysis, which runs in a frame of its own.
#include "kro311/analysis/scene/image_analysis.h"
#include "kro311/core/runtime/entries.h"

namespace kro::entry {

int32_t AnalyzeImage(kroobject* library, ImageBufferDescriptor* image,
                     ImageAnalysisParameters* parameters) {
    return kro::AnalyzeImageEntry(library, parameters, image);
}

} // namespace kro::entry
