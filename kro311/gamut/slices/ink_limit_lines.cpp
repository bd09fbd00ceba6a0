// Level lines on the ink-limit surfaces of four-channel linear-kind models: inside each facet
// the planes where the channel sum meets a total limit cut every cell's six tetrahedra into
// flat pieces, and the level line of each piece is a straight segment.
#include <array>
#include <cmath>

#include "kro311/cubes/devicemodels/face_cubes.h"
#include "kro311/gamut/boundary/gamut_boundary.h"
#include "kro311/gamut/slices/linear_cuts.h"
#include "kro311/gamut/slices/slice_work.h"

namespace kro {

namespace {

// A piece vertex: x, y, z, reduced L, a*, b*.
using PieceVertex = std::array<float, 6>;
// Lightness stays in the reduced scale of the level it is compared with, while a* and b* are
// already at full scale in a vertex.
constexpr int32_t kVertexL = 3;
// A plane cuts a tetrahedron in a triangle or a quadrilateral.
constexpr int32_t kMostPieceVertices = 4;
constexpr int32_t kTetrahedra = 6;
// The axis orders of the six tetrahedra around the main diagonal.
constexpr int32_t kAxisOrders[kTetrahedra][3] = {{0, 1, 2}, {0, 2, 1}, {1, 0, 2},
                                                 {1, 2, 0}, {2, 0, 1}, {2, 1, 0}};

// One fraction moves position and colour together, so colour is linear along an edge. A fraction
// of 0 returns p exactly, which the removal of repeated vertices relies on.
PieceVertex Interpolated(const PieceVertex& p, const PieceVertex& q, double t) {
    PieceVertex v{};
    for (size_t i = 0; i < v.size(); ++i)
        v[i] = float(double(p[i]) + (double(q[i]) - p[i]) * t);
    return v;
}

// Writes into the caller's array, which must have kMostInkLimitPoints rows; points beyond that are
// dropped. A stored row is x, y, z, a*, b*: the lightness is left out, being the level itself.
struct LevelPointList {
    float (*points)[5];
    int32_t count = 0;
    void Add(const PieceVertex& v) {
        if (count >= kMostInkLimitPoints) return;
        const float values[5] = {v[0], v[1], v[2], v[4], v[5]};
        for (int32_t i = 0; i < 5; ++i)
            points[count][i] = values[i];
        ++count;
    }
    // The two lightnesses must lie strictly on either side of the level, which keeps the divisor
    // from zero. Lightnesses 4 and 6 with level 4.5 give a quarter of the way from p to q.
    void AddBetween(const PieceVertex& p, const PieceVertex& q, float level) {
        // The fraction is rounded to single precision before it is used.
        const auto t = float((double(level) - p[kVertexL]) / (double(q[kVertexL]) - p[kVertexL]));
        Add(Interpolated(p, q, t));
    }
    void RepeatLast() {
        if (count == 0 || count >= kMostInkLimitPoints) return;
        for (int32_t i = 0; i < 5; ++i)
            points[count][i] = points[count - 1][i];
        ++count;
    }
};

// Equality fails on both sides, so a vertex on the level is not also reported as a crossing of its
// edges.
bool StrictlyBetweenLevels(float level, float p, float q) {
    return (p < level && level < q) || (q < level && level < p);
}

// The level points of one piece, the closing edge first; the running count of the cell is kept
// even by repeating its last point.
void FindPieceLevelSegment(float level, const PieceVertex* v, int32_t m, LevelPointList* list) {
    const float last = v[m - 1][kVertexL];
    if (last != level) {
        if (StrictlyBetweenLevels(level, v[0][kVertexL], last))
            list->AddBetween(v[0], v[m - 1], level);
        // For lightnesses 4, 6, 6 at level 5, the closing edge has already given one midpoint and
        // the first edge here gives the other. A vertex on the level is added in its own turn
        // only.
        for (int32_t k = 0; k + 1 < m; ++k) {
            if (v[k][kVertexL] == level)
                list->Add(v[k]);
            else if (StrictlyBetweenLevels(level, v[k][kVertexL], v[k + 1][kVertexL]))
                list->AddBetween(v[k], v[k + 1], level);
        }
    } else if (v[0][kVertexL] == level) {
        list->Add(v[0]);
    } else {
        for (int32_t k = 0; k + 2 < m; ++k) {
            if (v[k + 1][kVertexL] == level) {
                list->Add(v[k + 1]);
                break;
            }
            if (StrictlyBetweenLevels(level, v[k][kVertexL], v[k + 1][kVertexL])) {
                list->AddBetween(v[k], v[k + 1], level);
                break;
            }
        }
    }
    // Callers read the list in pairs, so an odd count would shift the pairing of all later pieces;
    // the repeated point makes a segment of no length instead.
    if (list->count % 2 == 1) list->RepeatLast();
}

// The piece of a tetrahedron P0 P1 P2 P3 (ascending channel sums) on the plane, its vertices
// running around it; a corner on the plane is one vertex.
int32_t TetrahedronPiece(const PieceVertex* p, const double* sums, double plane,
                         PieceVertex* piece) {
    // The channel sum is linear along an edge, so this is the fraction at which it reaches the
    // plane.
    auto edge = [&](int32_t i, int32_t j) {
        return Interpolated(p[i], p[j], (plane - sums[i]) / (sums[j] - sums[i]));
    };
    int32_t n = 0;
    // Below the second sum the plane separates P0 alone, and above the third it separates P3
    // alone; either way the three edges of that corner are cut.
    if (plane < sums[1]) {
        piece[n++] = edge(0, 1);
        piece[n++] = edge(0, 2);
        piece[n++] = edge(0, 3);
    } else if (plane > sums[2]) {
        piece[n++] = edge(0, 3);
        piece[n++] = edge(1, 3);
        piece[n++] = edge(2, 3);
    } else {
        // Two corners lie on each side. Successive edges share a corner, which keeps the vertices
        // in order round the piece. With sums 0, 1, 2, 3 and the plane at 1.5, the fractions are
        // 0.75, 0.5, 0.25 and 0.5.
        piece[n++] = edge(0, 2);
        piece[n++] = edge(1, 2);
        piece[n++] = edge(1, 3);
        piece[n++] = edge(0, 3);
    }
    // A plane through P1 or P2 meets two edges there: the corner stays once.
    int32_t kept = 0;
    // With sums 0, 1, 2, 3 and the plane at 1, the edges 1-2 and 1-3 both give P1, and the
    // quadrilateral becomes a triangle. Repeats are neighbours in the order above, so comparing
    // with the last kept vertex finds them.
    for (int32_t k = 0; k < n; ++k)
        if (kept == 0 || piece[k] != piece[kept - 1]) piece[kept++] = piece[k];
    if (kept > 1 && piece[kept - 1] == piece[0]) --kept;
    return kept;
}

} // namespace

int32_t CutCellAtInkLimit(const float* bounds, const float* lightness, const float* a,
                          const float* b, float level, float sum, float (*out)[5]) {
    // Bit 0, 1 or 2 of a corner's index selects the high bound on that axis: corner 5 is high on
    // the first and third axes and low on the second. The lightness, a and b arrays must use the
    // same numbering.
    PieceVertex corner[8];
    double sums[8];
    for (int32_t k = 0; k < 8; ++k) {
        for (int32_t axis = 0; axis < 3; ++axis)
            corner[k][size_t(axis)] = bounds[2 * axis + ((k >> axis) & 1)];
        corner[k][3] = lightness[k];
        corner[k][4] = 10.0f * a[k];
        corner[k][5] = 10.0f * b[k];
        sums[k] = double(corner[k][0]) + corner[k][1] + corner[k][2];
    }
    // All six tetrahedra share this list, so the even count has to be kept from piece to piece.
    LevelPointList list{out};
    for (const auto& order : kAxisOrders) {
        // Each step raises one more axis to its high bound. The order 1, 0, 2 visits corners 0, 2,
        // 3, 7, so the channel sums ascend as TetrahedronPiece requires.
        const int32_t path[4] = {0, 1 << order[0], (1 << order[0]) | (1 << order[1]), 7};
        const PieceVertex p[4] = {corner[path[0]], corner[path[1]], corner[path[2]],
                                  corner[path[3]]};
        const double s[4] = {sums[path[0]], sums[path[1]], sums[path[2]], sums[path[3]]};
        PieceVertex piece[kMostPieceVertices];
        const int32_t m = TetrahedronPiece(p, s, sum, piece);
        // A piece reduced to a single vertex has no edge to cross.
        if (m >= 2) FindPieceLevelSegment(level, piece, m, &list);
    }
    return list.count;
}

void TraceInkLimitLevelLines4(DeviceModelRecord* model, float level, const InkLimits& limits,
                              kroobject* work) {
    using F = LinearFacetRecord;
    LibraryContext* context = work->context;
    GamutBoundaryRecord* record = GamutBoundaryOf(work);
    for (int32_t f = 0; f < kDeviceModelFaces; ++f) {
        const int32_t p = f / 2;
        float device[4] = {};
        // Facets come in pairs per channel, the odd one at the upper limit: facet 5 pins channel 2
        // at its upper limit.
        device[p] = f % 2 == 1 ? limits.upper[p] : limits.lower[p];
        int32_t free[3];
        FreeAxesOf(4, 1 << p, free);
        // The pinned channel already uses part of the total, so the free three must meet the
        // remainder: a total of 3 with 1 pinned leaves the plane at 2.
        const float lowF = limits.lowerTotal - device[p];
        const float highF = limits.upperTotal - device[p];
        const CellTable cells = FaceCellsOf(&model->faces[f], 3, F::kEntries, context);
        for (int32_t r = 0; r < cells.records; ++r) {
            float bounds[6];
            bool inside = true;
            for (int32_t i = 0; i < 6; ++i)
                bounds[i] = cells.At(F::kPositions + i, r);
            // A cell reaching even partly beyond a channel limit is skipped whole, not clipped.
            for (int32_t i = 0; i < 3; ++i)
                inside = inside && limits.lower[free[i]] <= bounds[2 * i] &&
                         bounds[2 * i + 1] <= limits.upper[free[i]];
            const float minSum = bounds[0] + bounds[2] + bounds[4];
            const float maxSum = bounds[1] + bounds[3] + bounds[5];
            if (!inside) continue;
            float corners[3][8];
            for (int32_t j = 0; j < 3; ++j)
                for (int32_t k = 0; k < 8; ++k)
                    corners[j][k] = cells.At(F::kCorners + 8 * j + k, r);
            for (const float plane : {lowF, highF}) {
                // The test is strict, so a plane that merely touches the cell's lowest or highest
                // corner is skipped. Both planes may cut the same cell, each giving its own
                // points.
                if (!(minSum < plane && plane < maxSum)) continue;
                float points[kMostInkLimitPoints][5];
                const int32_t count = CutCellAtInkLimit(bounds, corners[0], corners[1], corners[2],
                                                        level, plane, points);
                for (int32_t k = 0; k + 1 < count; k += 2) {
                    const int32_t contour = AppendContour(record, 0, context);
                    // The same value that the face tracer names kOpenContour: each pair stays a
                    // separate two-point line.
                    ContourWordsOf(record, contour, context)[kContourClosure] = 1;
                    for (int32_t q = k; q < k + 2; ++q) {
                        float values[6];
                        for (int32_t c = 0; c < 4; ++c)
                            values[c] = device[c];
                        // Axis i of the cell is device channel free[i]. These writes follow the
                        // copy of all four channels, so the pinned one keeps its limit value.
                        for (int32_t i = 0; i < 3; ++i)
                            values[free[i]] = points[q][i];
                        values[4] = points[q][3];
                        values[5] = points[q][4];
                        AppendContourPoint(record, contour, values, context);
                    }
                }
            }
        }
    }
}

} // namespace kro
