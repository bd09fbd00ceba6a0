// The straight-piece geometry of linear-kind models: the level line of one face cell whose two
// triangles are clipped by the ink-sum band, and the level lines on the band planes inside the
// facets of a four-channel model (where a total ink limit bounds the gamut).
#ifndef KRO311_GAMUT_SLICES_LINEAR_CUTS_H
#define KRO311_GAMUT_SLICES_LINEAR_CUTS_H

#include <cstdint>

#include "kro311/cubes/devicemodels/device_model.h"
#include "kro311/gamut/slices/gamut_slices.h"

namespace kro {

// A vertex of a piece: position on the face, reduced lightness, a*, b* (a cell's corners carry
// a*/10, b*/10 until the cut scales them).
struct LevelVertex {
    float x, y, l, a, b;
};

// The level points (x, y, a*, b*) of one face cell, corners at 00, 10, 01, 11, under the band
// lowF <= x + y <= highF: a piece starts at the diagonal's first point inside the band and ends
// at its last. At most four points: up to three are one line, four are two.
int32_t CutCellLevelLinear(const LevelVertex* corners, float level, double lowF, double highF,
                           float (*out)[4]);

// The level points (x, y, z, a*, b*) of one facet cell on the plane x + y + z = sum: the six
// tetrahedra around the cell's main diagonal cut into pieces, each giving a segment, a
// repeated point or nothing. bounds: lo_x, hi_x, lo_y, hi_y, lo_z, hi_z; corner k has axis a
// high for bit a of k. Answers the count; `out` holds kMostInkLimitPoints.
constexpr int32_t kMostInkLimitPoints = 36;
int32_t CutCellAtInkLimit(const float* bounds, const float* lightness, const float* a,
                          const float* b, float level, float sum, float (*out)[5]);

// Appends to the working boundary the level lines of the band planes inside the eight facets of
// a four-channel linear-kind model, as two-point open contours (not chained). level is reduced.
void TraceInkLimitLevelLines4(DeviceModelRecord* model, float level, const InkLimits& limits,
                              kroobject* work);

} // namespace kro

#endif
