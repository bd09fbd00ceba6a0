// The Lab grid axes of a printer's lut tags come from the gamut subsystem, which chooses them
// from the device model; the profile builder asks for them here.
#ifndef KRO311_PROFILES_ICC_LAB_GRID_AXES_H
#define KRO311_PROFILES_ICC_LAB_GRID_AXES_H

#include "kro311/core/runtime/library_hooks.h"
#include "kro311/kro311.h"

namespace kro {

// What the request answers while the gamut subsystem is not in the library.
constexpr int32_t kLabGridAxesMissing = kKroErrorNotSupported;

// Fills the three axes of the request through the gamut subsystem's hook; raises
// kLabGridAxesMissing when no subsystem filled it, kKroErrorBadArgument for a count above 255
// or an axis without room.
void ComputeLabGridAxes(LibraryContext* context, const LabGridAxesRequest& request);

} // namespace kro

#endif
