#include "kro311/profiles/icc/lab_grid_axes.h"

#include "kro311/core/runtime/error_frame.h"
#include "kro311/core/runtime/library_context.h"

namespace kro {

namespace {

// The gamut code keeps 256 nodes of working room per axis.
constexpr uint32_t kMostAxisIntervals = 255;

} // namespace

void ComputeLabGridAxes(LibraryContext* context, const LabGridAxesRequest& request) {
    for (int axis = 0; axis < 3; ++axis)
        if (request.counts[axis] > kMostAxisIntervals || request.axes[axis] == nullptr)
            RaiseError(kKroErrorBadArgument, context);
    if (context->hooks.computeLabGridAxes == nullptr) RaiseError(kLabGridAxesMissing, context);
    context->hooks.computeLabGridAxes(&request, context);
}

} // namespace kro
