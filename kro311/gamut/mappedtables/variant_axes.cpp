// The axis curves of a variant Cube, from which the Cube-grid builders read a node's colour.
#include "kro311/gamut/mappedtables/variant_axes.h"

#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/core/runtime/separation_rows.h"
#include "kro311/cubes/cube.h"
#include "kro311/objects/arrays/array_descriptor.h"

namespace kro {

// The result points into the Cube's own curves and copies nothing, so it must not be used after
// the Cube's data are released or moved.
VariantAxes VariantAxesOf(kroobject* cube, const MappedGrid& grid, AxisChannels channels,
                          LibraryContext* context) {
    const auto first = static_cast<int32_t>(channels);
    const bool present =
        cube != nullptr && cube->typeId == kCubeTypeId && cube->lockedData != nullptr;
    // The data are looked at only once the object is known to be a Cube with locked data; anything
    // else leaves a null that the next check refuses.
    const ArrayDescriptor* curves =
        present ? &CubeDataOf(cube)->stages[kCubeInputCurves].arrays : nullptr;
    // Three consecutive channels are needed from `first`: node values need at least 3 channels in
    // the curves, positions at least 6.
    if (curves == nullptr || curves->sampleType != kArrayFloat || curves->stride < 1 ||
        curves->channels < first + 3 || curves->channelPointers == nullptr)
        RaiseError(kKroErrorBadArgument, context);
    VariantAxes axes;
    axes.stride = curves->stride;
    for (int32_t k = 0; k < 3; ++k) {
        // The last sample an index of the axis reads must lie within the curve.
        if (curves->channelPointers[first + k] == nullptr || grid.counts[k] > curves->samples)
            RaiseError(kKroErrorBadArgument, context);
        axes.axis[k] = static_cast<const float*>(curves->channelPointers[first + k]);
    }
    return axes;
}

std::optional<VariantAxes> SourceAxesOf(PrinterTagObjects* objects, PrinterTagVariant variant,
                                        const MappedGrid& grid) {
    // An empty result tells SourceColour to read the colour from the nodes themselves.
    if (objects->parameters.Code(separation_entry::kSeparationMethod) != kVariantSource)
        return std::nullopt;
    // kNodeValues selects channels 0 to 2, the real L*, a*, b* of the axes, not their evenly
    // spaced positions.
    return VariantAxesOf(objects->RequireVariant(variant), grid, AxisChannels::kNodeValues,
                         objects->context);
}

} // namespace kro
