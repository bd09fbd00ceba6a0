// The Lab grid axes of a printer's lut tags come from the gamut subsystem, which chooses them
// from the device model; the profile builder asks for them here, and turns a printer's grid
// axes into the Lab input curves of its lut tags.
#ifndef KRO311_PROFILES_ICC_LAB_GRID_AXES_H
#define KRO311_PROFILES_ICC_LAB_GRID_AXES_H

#include <vector>

#include "kro311/core/runtime/context/library_hooks.h"
#include "kro311/kro311.h"
#include "kro311/profiles/colortag/color_tag.h"

namespace kro {

// What the request answers while the gamut subsystem is not in the library.
constexpr int32_t kLabGridAxesMissing = kKroErrorNotSupported;

// Fills the three axes of the request through the gamut subsystem's hook; raises
// kLabGridAxesMissing when no subsystem filled it, kKroErrorBadArgument for a count above 255
// or an axis without room.
void ComputeLabGridAxes(LibraryContext* context, const LabGridAxesRequest& request);

// The intervals per axis of the grid axes a printer gets without stored input curves: the
// 17-node grid its lut tags are sampled on.
constexpr uint32_t kLabCurveIntervals = 16;

// The node values of a printer's Lab grid, L*, a* and b*, each strictly increasing.
struct LabGridNodes {
    std::vector<float> axes[3];
};

// The grid whose positions the Lab input curves give: the stimulus nodes of the tag's stored
// PCS2Signal input curves when they make one (three finite, strictly increasing arrays of 2 to
// 256 values), else the plain axes of the gamut subsystem (kLabCurveIntervals each, the L*
// exponent of the separation parameters).
LabGridNodes BuildLabInputCurves(ColorTagData* d, LibraryContext* context);

// The place of a value among the nodes, 0 at the first and 1 at the last, linear within each
// segment and clamped at the ends; NodeValueAt is its inverse.
double NodePlace(const std::vector<float>& nodes, double value);
double NodeValueAt(const std::vector<float>& nodes, double place);

} // namespace kro

#endif
