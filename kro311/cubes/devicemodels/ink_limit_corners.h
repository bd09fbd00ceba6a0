// Charts printed under a total-ink limit: a press run at 300 % never prints the corners of the
// device cube past it, nor always those on it (the 400 % patch, and a 300 % chart's three-ink
// corners). The node filling brackets every missing node between measured ones and ends every
// walk on the grid's corners, so the corners the chart does not print are given a colour first,
// from the corners it printed; the fill then carries the nodes between them as on any chart.
#ifndef KRO311_CUBES_DEVICEMODELS_INK_LIMIT_CORNERS_H
#define KRO311_CUBES_DEVICEMODELS_INK_LIMIT_CORNERS_H

#include <cstdint>

#include "kro311/cubes/devicemodels/device_model.h"
#include "kro311/cubes/devicemodels/measured_cube.h"

namespace kro {

// A corner lies at or past the chart's limit when its ink sum is no more than this below it
// (fractions of full ink: half a percent).
constexpr double kPastInkLimitBy = 0.005;

// The chart's total-ink limit: the largest ink sum of its patches, in fractions of full ink
// (4 for a chart that prints the 400 % corner). An additive (RGB) chart has no ink limit: its
// channel count. The refusals are ReadMeasurementPatches'.
double ChartTotalInk(kroobject* table, int32_t channels, LibraryContext* context);

// Whether the grid corner of `inks` (bit a: axis a at its last level, else its first) may be
// missing from a chart of `limit`: it lies at or past the limit and holds two inks or more (a
// single full ink is every chart's to print). The largest ink sum of a chart that prints every
// corner is the 400 % corner's own, so such a chart's corners are all asked for.
bool CornerPastInkLimit(const LevelGrid& grid, uint32_t inks, double limit);

// Gives each unmeasured corner of the measured Cube that lies past the chart's limit a colour,
// marked measured: the density (log XYZ) each ink adds on top of the other inks of the corner is
// taken from the corners printed with one ink fewer, reduced by the saturation the chart shows
// where the same step was printed on both (a dark ink adds less on a dark ground). Corners are
// estimated fewest inks first, so each can build on the last. Nothing changes on a chart that
// prints all its corners. `grid` holds the device levels of the Cube's axes.
void CarryCornersPastInkLimit(kroobject* measured, const DeviceModelRecord& model,
                              const LevelGrid& grid, double limit, LibraryContext* context);

} // namespace kro

#endif
