// Walking one contour of a GamutBoundary along its next links, for the readers of the folder.
#ifndef KRO311_GAMUT_BOUNDARY_CONTOUR_WALK_H
#define KRO311_GAMUT_BOUNDARY_CONTOUR_WALK_H

#include <cstdint>

#include "kro311/gamut/boundary/gamut_boundary.h"

namespace kro {

// A contour as its readers see it; count 0 for an index outside the boundary.
struct ContourPoints {
    const GamutBoundaryRecord* record = nullptr;
    int32_t count = 0;
    int32_t first = kNoLink;
    int32_t slice = 0;
    int32_t closure = 0;
};

ContourPoints PointsOfContour(const kroobject* boundary, int32_t contour);

inline int32_t NextEntry(const ContourPoints& points, int32_t entry) {
    return LinkOf(points.record, entry)[kLinkNext];
}
inline int32_t PreviousEntry(const ContourPoints& points, int32_t entry) {
    return LinkOf(points.record, entry)[kLinkPrevious];
}

// Every value of a point as doubles (dimension values).
void LoadPoint(const GamutBoundaryRecord& record, int32_t entry, double* values);

// Calls visit(entry, next) for each of the count segments of the contour, the last one closing
// the ring back to the first point.
template <class Visit> void ForEachSegment(const ContourPoints& points, Visit&& visit) {
    int32_t entry = points.first;
    for (int32_t k = 0; k < points.count; ++k) {
        int32_t next = k + 1 < points.count ? NextEntry(points, entry) : points.first;
        if (next == kNoLink) next = points.first;
        visit(entry, next);
        entry = next;
    }
}

// Calls visit(previous, entry, next) for each point; an open end takes the point itself.
template <class Visit> void ForEachPointWithNeighbours(const ContourPoints& points, Visit&& visit) {
    int32_t entry = points.first;
    for (int32_t k = 0; k < points.count && entry != kNoLink; ++k) {
        int32_t previous = PreviousEntry(points, entry);
        int32_t next = NextEntry(points, entry);
        visit(previous == kNoLink ? entry : previous, entry, next == kNoLink ? entry : next);
        entry = next;
    }
}

} // namespace kro

#endif
