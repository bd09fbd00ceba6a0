// The seams of profile generation's ColorTag services: each hands the caller's request to its
// builder.
#include "kro311/profilegen/color_tag_services.h"

#include "kro311/core/runtime/context/library_hooks.h"
#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/core/runtime/library_context.h"
#include "kro311/profilegen/color_tag_setup.h"
#include "kro311/profilegen/cubeconversion/cube_conversion.h"
#include "kro311/profilegen/layouts/target_image.h"
#include "kro311/profilegen/separation/separation.h"

namespace kro {

// The call returns nothing, and ConvertObjectToCube leaves the cube handle untouched for a null
// source, one without loaded data, a type it has no case for, or a transform set whose space is 0.
// A caller has to look at the cube to learn whether anything was made.
void ConvertToCube(kroobject* source, kroobject* cube) {
    ConvertObjectToCube(source, cube);
}

void RebuildCube(kroobject* cube, float tolerance, int32_t count) {
    ThinCube(cube, tolerance, count);
}

void RenderTargetImage(kroobject* targetList, int32_t sheet, ImageBufferDescriptor* device,
                       ImageBufferDescriptor* lab) {
    DrawTargetImages(targetList, sheet, device, lab);
}

void BuildSeparationInkCurves(kroobject* tag) {
    FillSeparationInkCurves(tag);
}

// Hooks belong to one context, so each library context needs its own call. A null library or one
// without a context is passed over without an error.
void RegisterColorTagServiceHooks(kroobject* library) {
    LibraryContext* context = library != nullptr ? library->context : nullptr;
    if (context == nullptr) return;
    context->hooks.convertToCube = ConvertToCube;
    context->hooks.rebuildCube = RebuildCube;
    context->hooks.renderTargetImage = RenderTargetImage;
    context->hooks.buildSeparationInkCurves = BuildSeparationInkCurves;
}

} // namespace kro
