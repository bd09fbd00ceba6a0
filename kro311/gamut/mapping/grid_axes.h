// The node values of the L*, a* and b* axes of a device table's Lab grid. The plain spacing puts
// the L* nodes on a power law and lets the a*, b* nodes grow geometrically away from the neutral
// axis; the anchored spacing puts the device's primaries, black and white on nodes and hands the
// remaining intervals to the widest gaps.
#ifndef KRO311_GAMUT_MAPPING_GRID_AXES_H
#define KRO311_GAMUT_MAPPING_GRID_AXES_H

#include <cstdint>

#include "kro311/core/runtime/context/library_hooks.h"
#include "kro311/kro311.h"

namespace kro {

// Intervals an axis may have (256 nodes of working room); the older integer form keeps 33 nodes.
constexpr uint32_t kMostGridIntervals = 255;
constexpr uint32_t kMostGridIntervals8Bit = 32;
// The anchored form needs this many L* intervals.
constexpr uint32_t kLeastAnchoredIntervals = 14;

// Fills counts[i] + 1 strictly increasing nodes per axis: L* from 0 to 100, a* and b* from -127.5
// to 127.5. kKroErrorBadArgument for a count above kMostGridIntervals or a missing axis. This is
// the gamut's filler of the computeLabGridAxes hook.
void ComputeLabGridAxes(const LabGridAxesRequest* request, LibraryContext* context);

// The older form on the 8-bit Lab scale: integer node positions, L* as 2.55 L + 0.5, a*, b* as
// v + 128.5, black and white always from the model's full and empty corners and the anchors from
// the sRGB primaries. kKroErrorBadArgument for a count above kMostGridIntervals8Bit.
void ComputeLabGridAxes8Bit(const uint32_t* counts, int32_t* lightness, int32_t* a, int32_t* b,
                            float gamma, kroobject* model, int32_t useAnchors,
                            LibraryContext* context);

// Fills the context's gamut hook slots.
void RegisterGamutHooks(kroobject* library);

} // namespace kro

#endif
