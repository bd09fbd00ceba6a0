// The 24-simplex cell solver of four-channel models: the 36 inner-facet points computed once per
// call and shared by the two simplices of each facet, boundary facets only where a simplex has
// fewer than two inner points, the end a rounding left out of every facet sought again with a
// tolerance, and each simplex's segment cut at the held value.
#include "kro311/cubes/devicemodels/inversion/simplex_inversion.h"

#include <algorithm>
#include <cmath>

namespace kro {

namespace {

constexpr int32_t kLowerCorner = 0;
constexpr int32_t kUpperCorner = 15;
// Two points closer than this on the compared channels are one.
constexpr float kSamePoint = 0.0001f;
// The channel-0 value of a facet point not (yet) found, and the test that one was found.
constexpr float kNoPoint = -100.0f;
constexpr float kPointPresent = -1.0f;

using Vector3 = std::array<float, 3>;

// The 24 channel orders in lexicographic order, built once rather than permuted per call.
constexpr std::array<std::array<int32_t, 4>, kCellSimplices> kSimplexOrders = [] {
    std::array<std::array<int32_t, 4>, kCellSimplices> orders{};
    std::array<int32_t, 4> order = {0, 1, 2, 3};
    for (auto& o : orders) {
        o = order;
        std::next_permutation(order.begin(), order.end());
    }
    return orders;
}();

Vector3 ColourOf(const SimplexCell& cell, int32_t corner) {
    return {cell.cornerL[corner], cell.cornerA[corner], cell.cornerB[corner]};
}
Vector3 Minus(const Vector3& a, const Vector3& b) {
    return {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
}
Vector3 Cross(const Vector3& a, const Vector3& b) {
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
float Dot(const Vector3& a, const Vector3& b) {
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}
float Determinant(const Vector3& c0, const Vector3& c1, const Vector3& c2) {
    return Dot(c0, Cross(c1, c2));
}

// The face through `from` spanned by the edges e0, e1 passes the point when the point lies on
// the side of `towards` (the normal is turned to point there).
bool PassesFace(const Vector3& from, const Vector3& e0, const Vector3& e1, const Vector3& towards,
                const Vector3& point) {
    Vector3 normal = Cross(e0, e1);
    if (Dot(normal, Minus(towards, from)) < 0.0f) normal = {-normal[0], -normal[1], -normal[2]};
    return Dot(normal, Minus(point, from)) >= 0.0f;
}

// How far outside a facet's tetrahedron, in its barycentric coordinates, a point may lie and
// still end a segment that the exact facets left with one end: a curve that leaves a simplex
// through an edge or a face it shares with others may be judged outside every facet there.
constexpr float kEdgeTolerance = 0.0001f;

// The facet's point of the target, exactly inside its tetrahedron, or (near) within
// kEdgeTolerance of it and moved onto it.
int32_t SolveFacetPath(const float* target, const SimplexCell& cell, const int32_t* path, bool near,
                       DevicePoint* point) {
    float vertexL[4], vertexA[4], vertexB[4];
    Vector3 colour[4];
    for (int32_t i = 0; i < 4; ++i) {
        colour[i] = ColourOf(cell, path[i]);
        vertexL[i] = colour[i][0], vertexA[i] = colour[i][1], vertexB[i] = colour[i][2];
    }
    if (!near && PointInTetrahedron(target, vertexL, vertexA, vertexB) == 0) return 0;
    const Vector3 c1 = Minus(colour[1], colour[0]), c2 = Minus(colour[2], colour[1]),
                  c3 = Minus(colour[3], colour[2]);
    const Vector3 r = Minus({target[0], target[1], target[2]}, colour[0]);
    const float d = Determinant(c1, c2, c3);
    if (d == 0.0f) return 0; // a flat facet gives no point
    float t[4] = {0.0f, Determinant(r, c2, c3) / d, Determinant(c1, r, c3) / d,
                  Determinant(c1, c2, r) / d};
    if (near) {
        if (!(std::min({1.0f - t[1], t[1] - t[2], t[2] - t[3], t[3]}) >= -kEdgeTolerance)) return 0;
        t[1] = std::clamp(t[1], 0.0f, 1.0f);
        t[2] = std::clamp(t[2], 0.0f, t[1]);
        t[3] = std::clamp(t[3], 0.0f, t[2]);
    }
    for (int32_t c = 0; c < 4; ++c) {
        const int32_t bit = 1 << c;
        float& value = (*point)[size_t(c)];
        if ((path[0] & bit) != 0) {
            value = cell.upper[c];
        } else if ((path[3] & bit) == 0) {
            value = cell.lower[c];
        } else {
            int32_t step = 1;
            while ((path[step] & bit) == 0)
                ++step;
            value = cell.lower[c] + (cell.upper[c] - cell.lower[c]) * t[step];
        }
    }
    return 1;
}

bool FacetPointPresent(const DevicePoint& point) {
    return point[0] > kPointPresent;
}

bool SameOn(const DevicePoint& a, const DevicePoint& b, const int32_t* channels) {
    for (int32_t i = 0; i < 3; ++i)
        if (!(std::fabs(a[size_t(channels[i])] - b[size_t(channels[i])]) < kSamePoint))
            return false;
    return true;
}

// The segment ends of simplex s from its gathered inner points, completed by its boundary
// facets; false when it has no segment.
bool SegmentEnds(const float* target, const SimplexCell& cell, int32_t simplex,
                 const DevicePoint* inner, DevicePoint* a, DevicePoint* b) {
    static constexpr int32_t kFirstThree[3] = {0, 1, 2};
    DevicePoint gathered[3];
    int32_t count = 0;
    for (int32_t facet : kSimplexInnerFacets[simplex]) {
        const DevicePoint& p = inner[facet];
        if (!FacetPointPresent(p)) continue;
        bool seen = false;
        for (int32_t g = 0; g < count; ++g)
            seen = seen || SameOn(gathered[g], p, kFirstThree);
        if (!seen) gathered[count++] = p;
    }
    // Three distinct points come only from rounding: the first two are the ends.
    if (count >= 2) {
        *a = gathered[0];
        *b = gathered[1];
        return true;
    }
    DevicePoint upper{}, lower{};
    const FacetPath upperFacet = UpperBoundaryFacet(simplex),
                    lowerFacet = LowerBoundaryFacet(simplex);
    const bool hasUpper = SolveBoundaryFacet(target, cell, upperFacet, &upper);
    const bool hasLower = SolveBoundaryFacet(target, cell, lowerFacet, &lower);
    if (count == 1 && (hasUpper || hasLower)) {
        *a = gathered[0];
        *b = hasUpper ? upper : lower;
        return true;
    }
    if (count == 0 && hasUpper && hasLower) {
        *a = upper;
        *b = lower;
        return true;
    }
    if (count + int32_t(hasUpper) + int32_t(hasLower) != 1) return false;
    // One end only: the other lies on a facet's edge or face, where rounding put it outside.
    const DevicePoint found = count == 1 ? gathered[0] : hasUpper ? upper : lower;
    DevicePoint near = {kNoPoint, 0.0f, 0.0f, 0.0f};
    for (int32_t facet : kSimplexInnerFacets[simplex]) {
        const int32_t path[4] = {kLowerCorner, kInnerFacetCorners[facet][0],
                                 kInnerFacetCorners[facet][1], kUpperCorner};
        if (SolveFacetPath(target, cell, path, true, &near) != 0 &&
            !SameOn(near, found, kFirstThree))
            break;
        near[0] = kNoPoint;
    }
    for (const FacetPath* facet : {&upperFacet, &lowerFacet}) {
        if (FacetPointPresent(near)) break;
        if (SolveFacetPath(target, cell, facet->corners, true, &near) == 0 ||
            SameOn(near, found, kFirstThree))
            near[0] = kNoPoint;
    }
    if (!FacetPointPresent(near)) return false;
    *a = found;
    *b = near;
    return true;
}

} // namespace

std::array<int32_t, 4> SimplexOrder(int32_t simplex) {
    return kSimplexOrders[size_t(simplex)];
}

FacetPath UpperBoundaryFacet(int32_t simplex) {
    const std::array<int32_t, 4> order = SimplexOrder(simplex);
    FacetPath path{};
    int32_t corner = 1 << order[0];
    path.corners[0] = corner;
    for (int32_t i = 1; i < 4; ++i) {
        corner |= 1 << order[size_t(i)];
        path.corners[i] = corner;
    }
    return path;
}

FacetPath LowerBoundaryFacet(int32_t simplex) {
    const std::array<int32_t, 4> order = SimplexOrder(simplex);
    FacetPath path{};
    int32_t corner = kLowerCorner;
    path.corners[0] = corner;
    for (int32_t i = 1; i < 4; ++i) {
        corner |= 1 << order[size_t(i - 1)];
        path.corners[i] = corner;
    }
    return path;
}

int32_t PointInTetrahedron(const float* point, const float* vertexL, const float* vertexA,
                           const float* vertexB) {
    Vector3 v[4];
    for (int32_t i = 0; i < 4; ++i)
        v[i] = {vertexL[i], vertexA[i], vertexB[i]};
    const Vector3 t = {point[0], point[1], point[2]};
    const Vector3 e1 = Minus(v[1], v[0]), e2 = Minus(v[2], v[0]), e3 = Minus(v[3], v[0]);
    const bool inside = PassesFace(v[0], e1, e2, v[3], t) && PassesFace(v[0], e1, e3, v[2], t) &&
                        PassesFace(v[0], e2, e3, v[1], t) &&
                        PassesFace(v[2], Minus(v[1], v[2]), Minus(v[3], v[2]), v[0], t);
    return inside ? 1 : 0;
}

int32_t SolveInnerFacet(const float* target, const SimplexCell& cell, int32_t facet,
                        DevicePoint* point) {
    if (facet < 0 || facet >= kInnerFacets) return 0;
    const int32_t path[4] = {kLowerCorner, kInnerFacetCorners[facet][0],
                             kInnerFacetCorners[facet][1], kUpperCorner};
    return SolveFacetPath(target, cell, path, false, point);
}

int32_t SolveBoundaryFacet(const float* target, const SimplexCell& cell, const FacetPath& facet,
                           DevicePoint* point) {
    return SolveFacetPath(target, cell, facet.corners, false, point);
}

void FindCellSegments(const float* target, const SimplexCell& cell, CellSegments* segments) {
    segments->count = 0;
    DevicePoint inner[kInnerFacets];
    for (int32_t f = 0; f < kInnerFacets; ++f) {
        inner[f] = {kNoPoint, 0.0f, 0.0f, 0.0f};
        SolveInnerFacet(target, cell, f, &inner[f]);
    }
    for (int32_t s = 0; s < kCellSimplices; ++s) {
        DevicePoint* ends = segments->ends[segments->count];
        if (SegmentEnds(target, cell, s, inner, &ends[0], &ends[1])) ++segments->count;
    }
}

bool SegmentCutAt(const CellSegments& segments, int32_t s, int32_t fixed, float value) {
    const DevicePoint& a = segments.ends[s][0];
    const DevicePoint& b = segments.ends[s][1];
    const auto k = size_t(fixed);
    if (a[k] == b[k]) return std::fabs(a[k] - value) < kSegmentCutTolerance;
    return !(value < std::min(a[k], b[k]) - kSegmentCutTolerance ||
             value > std::max(a[k], b[k]) + kSegmentCutTolerance);
}

void CutCellSegments(const CellSegments& segments, int32_t fixed, const int32_t* others,
                     float value, SimplexSolutions* solutions) {
    solutions->count = 0;
    const auto k = size_t(fixed);
    for (int32_t s = 0; s < segments.count; ++s) {
        if (!SegmentCutAt(segments, s, fixed, value)) continue;
        const DevicePoint& a = segments.ends[s][0];
        const DevicePoint& b = segments.ends[s][1];
        DevicePoint solution;
        if (a[k] == b[k]) {
            solution = a;
        } else {
            const float t = (value - a[k]) / (b[k] - a[k]);
            for (size_t c = 0; c < 4; ++c)
                solution[c] = a[c] + t * (b[c] - a[c]);
            solution[k] = value;
        }
        bool seen = false;
        for (int32_t i = 0; i < solutions->count && !seen; ++i)
            seen = SameOn(solutions->points[i], solution, others);
        if (!seen) solutions->points[solutions->count++] = solution;
    }
}

void InvertCellTetrahedra(const float* target, const SimplexCell& cell, int32_t fixed,
                          const int32_t* others, float value, SimplexSolutions* solutions) {
    CellSegments segments;
    FindCellSegments(target, cell, &segments);
    CutCellSegments(segments, fixed, others, value, solutions);
}

} // namespace kro
