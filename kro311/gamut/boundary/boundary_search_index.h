// A finished GamutBoundary prepared for the many searches a table build runs over it: each
// contour's segments copied into one array in walk order with the boxes of runs of segments, its
// points located by column (ContourLocator), and each slice's neutral contour found once. The
// searches of contour_geometry.h read it while a PreparedBoundarySearch for the boundary is
// alive and answer exactly as their walks over the chunked tables do: the hue crossings read
// the same segments in the same order, passing over only those the walk passes over too; the
// nearest point reads the nearest run first and keeps, of equally near segments, the first in
// walk order, which is the one the walk keeps. Without one they walk.
#ifndef KRO311_GAMUT_BOUNDARY_BOUNDARY_SEARCH_INDEX_H
#define KRO311_GAMUT_BOUNDARY_BOUNDARY_SEARCH_INDEX_H

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "kro311/gamut/boundary/contour_geometry.h"
#include "kro311/kro311.h"

namespace kro {

// Segments per box: a query reads a box's four numbers before any of its segments.
constexpr int32_t kSegmentsPerBox = 16;

// The a*, b* extent of a run of segments (both ends of each).
struct SegmentBox {
    double lowA, highA, lowB, highB;
};

// One contour as the walk meets it: segment s runs from values s * 2 d .. to s * 2 d + d, both
// points' every value (d = the point dimension), a* and b* last.
struct PreparedContour {
    int32_t first = kNoLink; // the contour's words when it was prepared
    int32_t count = 0;
    int32_t dimension = 0;
    bool finite = true; // every value finite; else the contour is walked
    std::vector<double> segmentEnds;
    std::vector<SegmentBox> boxes; // per kSegmentsPerBox segments
    std::unique_ptr<ContourLocator> locator;

    int32_t Segments() const { return count; }
    const double* From(int32_t s) const { return &segmentEnds[size_t(s) * 2 * size_t(dimension)]; }
    const double* To(int32_t s) const { return From(s) + dimension; }
};

class BoundarySearchIndex;

// While alive, the searches over this boundary read its prepared form, built as they first ask
// for each contour. The boundary must stay unchanged while the scope lives; a contour whose
// first point or count differs from what was prepared, or a boundary whose contour count or
// record moved, is walked as without the scope. Scopes nest; each belongs to its thread.
class PreparedBoundarySearch {
  public:
    explicit PreparedBoundarySearch(const kroobject* boundary);
    ~PreparedBoundarySearch();
    PreparedBoundarySearch(const PreparedBoundarySearch&) = delete;
    PreparedBoundarySearch& operator=(const PreparedBoundarySearch&) = delete;

  private:
    std::unique_ptr<BoundarySearchIndex> index_;
};

// The prepared contour of a boundary under a live scope, or null (walk it).
const PreparedContour* PreparedContourOf(const kroobject* boundary, int32_t contour);
// The slice's neutral contour through a live scope (found once a slice); false without one.
bool PreparedNeutralContour(const kroobject* boundary, int32_t slice, int32_t* contour);

// For tests and benches: false makes new scopes prepare nothing, so that every search walks
// (the plain form the prepared one must match bit for bit).
void AllowPreparedBoundarySearch(bool allowed);

} // namespace kro

#endif
