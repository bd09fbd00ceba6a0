// Fitting the nodes of a measured Cube to every patch of a chart: the node colours that the
// model's own interpolation (its cells' multilinear weights, along curved or linearised axes)
// carries nearest to all the patches, in the least-squares sense, with a smoothness term across
// neighbouring nodes. Charts whose patches lie off the grid's levels are used whole this way;
// nodes that no patch reaches (beyond an ink limit, say) are carried by the smoothness.
#ifndef KRO311_CUBES_DEVICEMODELS_NODE_FIT_H
#define KRO311_CUBES_DEVICEMODELS_NODE_FIT_H

#include <cstdint>

#include "kro311/cubes/devicemodels/device_model.h"
#include "kro311/cubes/devicemodels/measured_cube.h"

namespace kro {

// Weight of the smoothness term beside one patch's squared error (colours in tenths of CIELAB,
// second differences over the mean level step of their axis).
constexpr double kNodeFitSmoothness = 0.002;
// The fewest patches a fitted chart needs: four per corner of the device cube.
constexpr int32_t kNodeFitFewestPatches = 64;
// The conjugate-gradient solve: relative residual it stops at, and the most steps it takes.
constexpr double kNodeFitTolerance = 1e-9;
constexpr int32_t kNodeFitMostSteps = 4000;

// How the fit went: the patches it used, its steps, and the largest and mean distance (CIELAB)
// from a patch to the fitted model's colour there.
struct NodeFitReport {
    int32_t patches = 0;
    int32_t steps = 0;
    double meanResidual = 0;
    double maxResidual = 0;
};

// Fits every node of `measured` (the model's grid, axis 0 fastest) to the patches of `table`,
// already converted to tenths of CIELAB by BuildMeasuredCube, through the cells of `record`
// (its levels and axis maps set up); every node is then marked measured. Refuses with
// kKroErrorTooFewPatches a chart of fewer than kNodeFitFewestPatches patches, one with no patch
// between two neighbouring levels of an axis, one whose patches leave a multilinear mode of the
// device cube free (no patch anywhere near a corner), and a solve that does not converge;
// kKroErrorBadArgument a measured Cube that is not the model's grid.
NodeFitReport FitNodesToPatches(kroobject* table, kroobject* measured,
                                const DeviceModelRecord& record, LibraryContext* context);

} // namespace kro

#endif
