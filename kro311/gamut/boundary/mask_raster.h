// The byte raster that turns loose contour pieces into clean outlines: one a*/b* unit a pixel,
// rows b*, columns a*. Segments are drawn with 255, the outer outline of each figure is followed
// from pixel to pixel over its 8 neighbours, and the region a traced outline encloses is erased.
// Pixels outside the raster count as blank and are never drawn.
#ifndef KRO311_GAMUT_BOUNDARY_MASK_RASTER_H
#define KRO311_GAMUT_BOUNDARY_MASK_RASTER_H

#include <cstdint>

#include "kro311/kro311.h"

namespace kro {

constexpr uint8_t kMaskDrawn = 255;
// A raster side is a few hundred a*/b* units; larger boxes come from broken pieces.
constexpr int32_t kMostMaskSide = 8192;
// The extra channels a boundary may carry beside a*, b*.
constexpr int32_t kMostExtraRasters = 6;

// The tracer's directions as (row, column) steps: 0 (+1, 0), 1 (+1, +1), 2 (0, +1), 3 (-1, +1),
// 4 (-1, 0), 5 (-1, -1), 6 (0, -1), 7 (+1, -1).
constexpr int32_t kMaskDirections = 8;

// An 8-bit grey raster of one interleaved channel, line stride = width; no buffer yet.
void InitMaskImage(ImageBufferDescriptor* mask, int32_t height, int32_t width);

uint8_t MaskPixel(const ImageBufferDescriptor& mask, int32_t row, int32_t column);
void SetMaskPixel(ImageBufferDescriptor* mask, int32_t row, int32_t column, uint8_t value);

// The pixels of a straight segment, one per step along the longer axis (rows on a tie).
void DrawMaskSegment(ImageBufferDescriptor* mask, int32_t row0, int32_t column0, int32_t row1,
                     int32_t column1, uint8_t value);
// The same pixels, each with the value interpolated from value0 at the first end to value1.
void DrawMaskSegmentShaded(ImageBufferDescriptor* mask, int32_t row0, int32_t column0, int32_t row1,
                           int32_t column1, int32_t value0, int32_t value1);
// The first neighbour of value 255 in cyclic order from the start direction, with its
// direction; a lone pixel answers itself and the start direction.
void TraceMaskBoundaryStep(const ImageBufferDescriptor& mask, int32_t row, int32_t column,
                           int32_t startDirection, int32_t* outRow, int32_t* outColumn,
                           int32_t* outDirection);

// Span ends of a contour point P with its previous R and next N (x, y pairs): where a row's run
// inside the contour starts and ends.
bool IsLeftSpanEnd(const int32_t* r, const int32_t* p, const int32_t* n);
bool IsRightSpanEnd(const int32_t* r, const int32_t* p, const int32_t* n);

// Calls visit(y, x) for every span end of the contour (a point that ends a span on both sides
// comes twice; a one-point contour is its own span).
template <class Visit>
void ForEachSpanEnd(const kroobject* boundary, int32_t contour, Visit&& visit);

// Removes and answers the first smallest value of a contour of one-value integer points; 0 for
// an empty contour.
int32_t PopLeftmostPoint(kroobject* boundary, int32_t contour, int32_t* outValue);
// Clears, from the mask, the region the target's last contour encloses (x offset, y offset:
// the point of pixel (0, 0)).
void EraseTracedRegion(ImageBufferDescriptor* mask, kroobject* target, const int32_t* offsets);

// Draws every contour of the pieces (open polylines; a ring's closing segment is not drawn) and
// appends the traced outline of each figure to the target (integer points; extra channels from
// the pieces' extra values), slice word floor(0.5 + 100 level). Pieces with no finite points
// draw nothing. A failure frees the rasters and raises the code again; the target keeps the
// contours completed so far.
void BuildGamutBoundaryFromPoints(kroobject* pieces, kroobject* target, float level);

// One contour of the pieces drawn alone (its closing segment not drawn) into a raster of its
// own, and the outline of the first figure in scan order appended to the target with the slice
// word; a contour without finite points draws nothing.
void OutlineContourAlone(const kroobject* pieces, int32_t contour, kroobject* target,
                         int32_t slice);

// The device gamut of the printer path: each reference contour that holds the neutral point,
// shrunk towards the neutral axis in the dark slices by the model's corner lightnesses, traced
// into one outline of the new boundary (`target`, created here at the reference's levels). The
// reference's device values (its extra channels) go with the outlines only when the factor moves
// no point (within 0.0001 of 1); a shrinking boundary carries none, since the reference's inks do
// not print the shrunk colours. kKroErrorBadArgument for a factor outside 0..1 or a limit that is
// not finite.
void BuildDeviceGamutBoundary(kroobject* model, kroobject* reference, kroobject* target,
                              float darkLimit, float lightLimit, float darkChromaFactor,
                              const float* cornerShifts);
// The lightness of the six corners' sectors at a hue (degrees), linear between corner hues; a
// hue on a corner takes that corner's value.
float InterpolateCornerLightness(float hue, const float* cornerHues, const float* values);

} // namespace kro

#include "kro311/gamut/boundary/mask_span_ends.h"

#endif
