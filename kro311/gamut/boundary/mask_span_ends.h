// The span-end walk of a contour, shared by the region eraser and the pixel area.
#ifndef KRO311_GAMUT_BOUNDARY_MASK_SPAN_ENDS_H
#define KRO311_GAMUT_BOUNDARY_MASK_SPAN_ENDS_H

#include "kro311/gamut/boundary/contour_walk.h"
#include "kro311/gamut/boundary/mask_raster.h"

namespace kro {

// Walks a contour once, hands each point with its two neighbours to the span-end tests and reports
// the hits in outline order, so a caller that needs a row's ends from left to right must sort
// them.
template <class Visit>
void ForEachSpanEnd(const kroobject* boundary, int32_t contour, Visit&& visit) {
    const ContourPoints points = PointsOfContour(boundary, contour);
    if (points.count <= 0) return;
    auto planeOf = [&](int32_t entry, int32_t* xy) {
        xy[0] = int32_t(PointAOf(*points.record, entry));
        xy[1] = int32_t(PointBOf(*points.record, entry));
    };
    if (points.count == 1) {
        int32_t p[2];
        planeOf(points.first, p);
        visit(p[1], p[0]);
        visit(p[1], p[0]);
        return;
    }
    ForEachPointWithNeighbours(points, [&](int32_t previous, int32_t entry, int32_t next) {
        int32_t r[2], p[2], n[2];
        planeOf(previous, r);
        planeOf(entry, p);
        planeOf(next, n);
        // Both tests run, since a tip such as (0, 1), (0, 0), (0, 1) is its row's left and right
        // end; reporting it twice keeps the ends in pairs.
        if (IsLeftSpanEnd(r, p, n)) visit(p[1], p[0]);
        if (IsRightSpanEnd(r, p, n)) visit(p[1], p[0]);
    });
}

} // namespace kro

#endif
