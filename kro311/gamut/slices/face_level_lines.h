// The steps the gamut slicers share: where the level surface L*/10 = L crosses the edges of one
// cell of a two-axis face, the segments of those crossings stored as open contours of the
// slicer's working boundary, and the chaining of one face's segments into lines. A working
// boundary holds float points: the device value array (every model channel) followed by a*, b*.
#ifndef KRO311_GAMUT_SLICES_FACE_LEVEL_LINES_H
#define KRO311_GAMUT_SLICES_FACE_LEVEL_LINES_H

#include <cstdint>

#include "kro311/kro311.h"

namespace kro {

struct GamutBoundaryRecord;

// The bilinear forms of one cell in the absolute device values x, y of its face:
// L/10 = e[0] + e[1] x + e[2] y + e[3] x y, then a*/10 at e[4..7] and b*/10 at e[8..11].
constexpr int32_t kFaceFormCoefficients = 12;
// A cell's bounds as lo_x, hi_x, lo_y, hi_y.
enum CellBound : int32_t { kLowX = 0, kHighX, kLowY, kHighY };
// A cell gives at most two segments.
constexpr int32_t kMostCellCrossings = 4;

// The step of the traced hyperbola inside a cell, in device units.
constexpr float kLevelTraceStep = 0.01f;

// The points (x, y) where L crosses the cell's edges (strictly between two corner values),
// with a corner exactly on the level where the count is odd, and the diagonal of two opposite
// corners on the level when the saddle lies outside the cell; four crossings are paired by the
// saddle. corners: L/10 at (lo_x, lo_y), (hi_x, lo_y), (lo_x, hi_y), (hi_x, hi_y). Answers the
// count (0 to 4); pairs (0, 1) and (2, 3) are the segments.
int32_t FindCellLevelCrossings(const float* bounds, const float* coefficients, const float* corners,
                               float level, float (*points)[2]);
// Reorders four crossings so that each pair lies on one side of the saddle abscissa sx.
void PairSaddleCrossings(float (*points)[2], float saddle);

// The device value array of a face point: pinned channels set by the tracer, the free ones
// written per point.
struct FacePoint {
    float device[4] = {};
    int32_t channels = 3;
    int32_t free[2] = {0, 1};
};

// Each pair of crossings as one open contour of the working boundary, following the level
// hyperbola of the L form in steps of kLevelTraceStep along the longer axis (y on a tie); a*, b*
// come from their own forms. A stepped point whose solved coordinate is not finite is left out.
// Adds the contours to *faceContours.
void AppendLevelSegments(kroobject* work, const float* coefficients, FacePoint* point, float level,
                         const float (*points)[2], int32_t count, int32_t* faceContours);

// The border lines of a face for chaining: its domain, and for the linear kind the two lines
// where the channel sum meets a total ink limit.
struct FaceBorder {
    double minimum[2];
    double maximum[2];
    bool band = false;
    float low = 0.0f;  // x + y at the lower total
    float high = 0.0f; // x + y at the upper total
};

// Joins the last `count` contours of the working boundary (one face's segments) into chains:
// first those that reach the border, walked from the border on; then those inside the face,
// until they close. An end point takes the contour that starts or ends exactly on it, else the
// nearest end within reach; a chain with nothing left to take ends open where it is. Emptied
// contours are removed.
void ChainFaceContours(kroobject* work, const int32_t* free, const FaceBorder& border,
                       int32_t count);

// Points of a working boundary: the first and last values of a contour.
const float* FirstPointOf(GamutBoundaryRecord* record, int32_t contour, LibraryContext* context);
const float* LastPointOf(GamutBoundaryRecord* record, int32_t contour, LibraryContext* context);

} // namespace kro

#endif
