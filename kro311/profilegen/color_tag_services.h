// Profile generation's services that the ColorTag reaches through hooks: converting transform
// sets to Cubes and thinning them, drawing the measurement target, and the separation ink
// curves. Cubes are converted and thinned by cubeconversion/, the target image is drawn by
// layouts/target_image.h and the ink curves are filled by separation/separation.h.
#ifndef KRO311_PROFILEGEN_COLOR_TAG_SERVICES_H
#define KRO311_PROFILEGEN_COLOR_TAG_SERVICES_H

#include <cstdint>

#include "kro311/kro311.h"

namespace kro {

void ConvertToCube(kroobject* source, kroobject* cube);
void RebuildCube(kroobject* cube, float tolerance, int32_t count);
void RenderTargetImage(kroobject* targetList, int32_t sheet, ImageBufferDescriptor* device,
                       ImageBufferDescriptor* lab);
void BuildSeparationInkCurves(kroobject* tag);

// Fills the context's hooks of these services.
void RegisterColorTagServiceHooks(kroobject* library);

} // namespace kro

#endif
