// Gamut slices of linear-kind models under ink limits: each face cell taken whole when it lies
// inside the per-channel limits, its two triangles clipped by the ink-sum band, the straight
// level pieces chained per face with the band lines as borders; four channels add the level
// lines on the ink-limit surfaces.
#include <cmath>

#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/cubes/cube.h"
#include "kro311/cubes/devicemodels/device_model_levels.h"
#include "kro311/gamut/boundary/gamut_boundary.h"
#include "kro311/gamut/slices/gamut_slices.h"
#include "kro311/gamut/slices/linear_cuts.h"
#include "kro311/gamut/slices/slice_work.h"

namespace kro {

namespace {

// Interpolates position, lightness, a* and b* at one common t, in double with a final rounding to
// float. t is not clamped, so a caller has to keep it within 0 to 1 or the vertex leaves the edge.
// With p.x = 0.2, q.x = 0.6 and t = 0.25 the result has x = 0.3.
LevelVertex Between(const LevelVertex& p, const LevelVertex& q, double t) {
    auto lerp = [t](float u, float v) { return float(double(u) + (double(v) - u) * t); };
    return {lerp(p.x, q.x), lerp(p.y, q.y), lerp(p.l, q.l), lerp(p.a, q.a), lerp(p.b, q.b)};
}

// A triangle clipped by the band: from the diagonal's start S to its end E.
struct BandPiece {
    // Five places are enough for a full piece: S, a point on the low band line, the triangle's
    // off-diagonal corner, a point on the high band line, and E. Add drops a further vertex
    // without notice.
    LevelVertex v[5];
    int32_t n = 0;
    void Add(const LevelVertex& vertex) {
        if (n < 5) v[n++] = vertex;
    }
};

// Collects the result of one cell. Lightness is dropped because the points lie on the level, and
// points past the capacity are ignored.
struct LevelPoints {
    float p[kMostCellCrossings][4]; // x, y, a*, b*
    int32_t n = 0;
    void Add(const LevelVertex& v) {
        if (n >= kMostCellCrossings) return;
        p[n][0] = v.x;
        p[n][1] = v.y;
        p[n][2] = v.a;
        p[n][3] = v.b;
        ++n;
    }
    // Doubles the last point so that a lone touching point fills a pair. AppendLinearSegments
    // splits four points two and two, so an unpaired one would be joined to the other triangle's
    // line. An empty list stays empty.
    void Repeat() {
        if (n > 0 && n < kMostCellCrossings) {
            for (int32_t k = 0; k < 4; ++k)
                p[n][k] = p[n - 1][k];
            ++n;
        }
    }
};

// The equality is exact on purpose of pairing with Crosses: a vertex is either on the level or
// strictly to one side, so the same point is not found once as a vertex and again as an edge
// crossing.
bool OnLevel(const LevelVertex& v, float level) {
    return v.l == level;
}
// Strict on both ends: an edge that starts, ends or lies on the level does not cross it.
bool Crosses(const LevelVertex& p, const LevelVertex& q, float level) {
    const double l = level;
    return (p.l < l && l < q.l) || (q.l < l && l < p.l);
}
// Call this after Crosses has held for the same edge; the lightnesses then differ and the divisor
// is not zero. From lightness 4 to 6 at level 5, t is 0.5.
LevelVertex CrossingOf(const LevelVertex& p, const LevelVertex& q, float level) {
    return Between(p, q, (double(level) - p.l) / (double(q.l) - p.l));
}

// The level points of a piece walked forwards from the vertex after S (up to `last`, the index
// of the last vertex taken), each a vertex on the level or else the crossing of the edge that
// reaches it; at most `most` of them.
int32_t WalkForward(const BandPiece& piece, int32_t last, float level, int32_t most,
                    LevelVertex* found) {
    int32_t n = 0;
    // S itself is left to the caller, but the edge leaving it is tested at k = 1.
    for (int32_t k = 1; k <= last && n < most; ++k) {
        if (OnLevel(piece.v[k], level))
            found[n++] = piece.v[k];
        else if (Crosses(piece.v[k - 1], piece.v[k], level))
            found[n++] = CrossingOf(piece.v[k - 1], piece.v[k], level);
    }
    return n;
}

// The first level point from the vertex before E back towards S.
bool WalkBackward(const BandPiece& piece, float level, LevelVertex* found) {
    // Used when E is on the level: E is already known, and the edge reaching it cannot cross
    // strictly, so the walk begins one vertex earlier and ends with the edge from S to the first
    // vertex.
    for (int32_t k = piece.n - 2; k >= 1; --k) {
        if (OnLevel(piece.v[k], level)) {
            *found = piece.v[k];
            return true;
        }
        if (Crosses(piece.v[k - 1], piece.v[k], level)) {
            *found = CrossingOf(piece.v[k - 1], piece.v[k], level);
            return true;
        }
    }
    return false;
}

// The first level point from the vertex after S up to the vertex before E, a vertex on the
// level or the crossing of the edge to the next vertex.
bool WalkInner(const BandPiece& piece, float level, LevelVertex* found) {
    // Used when S is on the level, so the edge leaving S needs no test. The last edge tested is
    // the one into E.
    for (int32_t k = 1; k <= piece.n - 2; ++k) {
        if (OnLevel(piece.v[k], level)) {
            *found = piece.v[k];
            return true;
        }
        if (Crosses(piece.v[k], piece.v[k + 1], level)) {
            *found = CrossingOf(piece.v[k], piece.v[k + 1], level);
            return true;
        }
    }
    return false;
}

// The two triangles of a cell, (00, 10, 11) and (00, 01, 11), clipped by lowF <= x + y <= highF.
void ClipTrianglesToBand(const LevelVertex* c, double lowF, double highF, BandPiece* pa,
                         BandPiece* pb) {
    // The cell must have positive width on both axes and overlap the band. For the unit cell with
    // a band of 0.5 to 1.5, S is (0.25, 0.25) and E is (0.75, 0.75); pa gains (0.5, 0), (1, 0) and
    // (1, 0.5), and pb gains the mirrored points.
    const double lx = c[0].x, ly = c[0].y, hx = c[3].x, hy = c[3].y;
    const double lowSum = lx + ly, highSum = hx + hy;
    bool keep10 = true, keep01 = true;
    LevelVertex start = c[0];
    // The low line cuts off corner 00, so S slides along the diagonal. Low points are added before
    // corners and high points, which keeps the vertices in order from S to E.
    if (lowSum < lowF) {
        start = Between(c[0], c[3], (lowF - lowSum) / (highSum - lowSum));
        // Corner 10 lies below the band too: the low line now meets the edge 10 to 11, and the
        // corner must not be added later.
        if (hx + ly < lowF) {
            pa->Add(Between(c[1], c[3], (lowF - hx - ly) / (hy - ly)));
            keep10 = false;
        } else if (hx + ly != lowF) {
            // Skipped when corner 10 lies exactly on the low line, since the corner itself is
            // added below and would otherwise appear twice.
            pa->Add(Between(c[0], c[1], (lowF - lowSum) / (hx - lx)));
        }
        // Equality is handled here by the cut instead: t is 0, which yields corner 01 itself, and
        // clearing keep01 stops a second copy.
        if (lx + hy <= lowF) {
            pb->Add(Between(c[2], c[3], (lowF - lx - hy) / (hx - lx)));
            keep01 = false;
        } else {
            pb->Add(Between(c[0], c[2], (lowF - lowSum) / (hy - ly)));
        }
    }
    LevelVertex end = c[3];
    if (highSum <= highF) {
        if (keep10) pa->Add(c[1]);
        if (keep01) pb->Add(c[2]);
    } else {
        // With corner 10 on or above the high line, the line meets the edge 00 to 10 and the
        // corner is replaced by that point. Otherwise the corner stays, unless the low line
        // removed it, and the cut falls on the edge 10 to 11.
        if (hx + ly >= highF) {
            pa->Add(Between(c[0], c[1], (highF - lowSum) / (hx - lx)));
        } else {
            if (keep10) pa->Add(c[1]);
            pa->Add(Between(c[1], c[3], (highF - hx - ly) / (hy - ly)));
        }
        if (lx + hy >= highF) {
            pb->Add(Between(c[0], c[2], (highF - lowSum) / (hy - ly)));
        } else {
            if (keep01) pb->Add(c[2]);
            pb->Add(Between(c[2], c[3], (highF - lx - hy) / (hx - lx)));
        }
        end = Between(c[0], c[3], (highF - lowSum) / (highSum - lowSum));
    }
    // Each piece runs S, its added vertices, E.
    for (BandPiece* piece : {pa, pb}) {
        // Until here pa and pb hold just their inner vertices. S and E are known only after both
        // cuts, so the piece is rebuilt in a copy; the two pieces end up sharing the same S and E.
        BandPiece ordered;
        ordered.Add(start);
        for (int32_t k = 0; k < piece->n; ++k)
            ordered.Add(piece->v[k]);
        ordered.Add(end);
        *piece = ordered;
    }
}

} // namespace

int32_t CutCellLevelLinear(const LevelVertex* corners, float level, double lowF, double highF,
                           float (*out)[4]) {
    BandPiece pa, pb;
    ClipTrianglesToBand(corners, lowF, highF, &pa, &pb);
    for (BandPiece* piece : {&pa, &pb})
        for (int32_t k = 0; k < piece->n; ++k) {
            // Scaled after clipping and on the pieces' own copies, so the corners passed in stay
            // reduced. Lightness is left reduced because level is reduced as well.
            piece->v[k].a *= 10.0f;
            piece->v[k].b *= 10.0f;
        }
    // Either piece would serve for S and E, as both were given the same two points. How these two
    // lie to the level selects the case below.
    const LevelVertex& s = pa.v[0];
    const LevelVertex& e = pa.v[pa.n - 1];
    const bool sOn = OnLevel(s, level), eOn = OnLevel(e, level);
    LevelPoints points;
    LevelVertex found[2];
    // Lightness is linear within a triangle, so with both ends on the level the whole clipped
    // diagonal is the level line.
    if (sOn && eOn) {
        points.Add(s);
        points.Add(e);
    } else if (!sOn && !eOn && Crosses(s, e, level)) {
        // The level crosses the diagonal: one line through it.
        if (WalkForward(pa, pa.n - 1, level, 1, found) == 1) points.Add(found[0]);
        // The diagonal's point has to stand between the points of the two triangles, so that three
        // points read as one line running from one triangle into the other.
        points.Add(CrossingOf(s, e, level));
        if (WalkForward(pb, pb.n - 1, level, 1, found) == 1) points.Add(found[0]);
    } else if (!sOn && !eOn) {
        // Both ends of the diagonal are on the same side of the level, so the line may cut a
        // corner off either triangle without touching the diagonal. The triangles are handled
        // separately and can give two lines.
        const int32_t fromA = WalkForward(pa, pa.n - 1, level, 2, found);
        for (int32_t k = 0; k < fromA; ++k)
            points.Add(found[k]);
        // One point means that the triangle merely touches the level at a vertex. Doubling it
        // keeps the pair of the second triangle apart: 1 and 2 points become 4, which are two
        // contours, not 3 in one.
        if (fromA == 1) points.Repeat();
        const int32_t fromB = WalkForward(pb, pb.n - 1, level, 2, found);
        for (int32_t k = 0; k < fromB; ++k)
            points.Add(found[k]);
        if (fromB == 1 && points.n % 2 == 1) points.Repeat();
    } else if (eOn) {
        const bool fromA = WalkBackward(pa, level, &found[0]);
        if (fromA) {
            points.Add(found[0]);
            points.Add(e);
        }
        // When both triangles have a level point, E is stored once between them and the three
        // points form one line.
        if (WalkBackward(pb, level, &found[1])) {
            if (!fromA) points.Add(e);
            points.Add(found[1]);
        } else {
            points.Add(e);
            points.Add(e);
        }
    } else {
        // S alone is on the level. The points are ordered as for E, with S as the joint between
        // the triangles; if neither has a further level point, the cell gives nothing.
        const bool fromA = WalkInner(pa, level, &found[0]);
        if (fromA) {
            points.Add(found[0]);
            points.Add(s);
        }
        if (WalkInner(pb, level, &found[1])) {
            if (!fromA) points.Add(s);
            points.Add(found[1]);
        }
    }
    for (int32_t k = 0; k < points.n; ++k)
        for (int32_t i = 0; i < 4; ++i)
            out[k][i] = points.p[k][i];
    return points.n;
}

namespace {

// Three points or fewer are one contour; four are two.
void AppendLinearSegments(kroobject* work, const FacePoint& point, const float (*points)[4],
                          int32_t count, int32_t* faceContours) {
    LibraryContext* context = work->context;
    GamutBoundaryRecord* record = GamutBoundaryOf(work);
    // Half-open index ranges. A count of 3 gives 0 to 3 and an empty second run; a count of 4
    // gives 0 to 2 and 2 to 4.
    const int32_t runs[2][2] = {{0, count == 4 ? 2 : count}, {2, count == 4 ? 4 : 2}};
    for (const auto& run : runs) {
        if (run[1] <= run[0]) continue;
        const int32_t contour = AppendContour(record, 0, context);
        ContourWordsOf(record, contour, context)[kContourClosure] = 1;
        for (int32_t k = run[0]; k < run[1]; ++k) {
            float values[kGamutMaxPointDimension];
            // Copies the pinned channels; the entries of the two free axes are overwritten just
            // below. a* and b* follow the channels, matching the channels + 2 dimension that
            // RunSlice gives the working boundary.
            for (int32_t c = 0; c < point.channels; ++c)
                values[c] = point.device[c];
            values[point.free[0]] = points[k][0];
            values[point.free[1]] = points[k][1];
            values[point.channels] = points[k][2];
            values[point.channels + 1] = points[k][3];
            AppendContourPoint(record, contour, values, context);
        }
        ++*faceContours;
    }
}

void TraceLinearFace(kroobject* face, const FacePoint& point, float pinnedSum, float level,
                     const InkLimits& limits, kroobject* work) {
    using F = LinearFaceRecord;
    LibraryContext* context = work->context;
    const CellTable cells = FaceCellsOf(face, 2, F::kEntries, context);
    const int32_t x = point.free[0], y = point.free[1];
    // The band limits the sum over all channels, so the pinned part is taken off first. With an
    // upper total of 3 and pinned channels adding up to 1, the free pair may reach 2.
    const float lowF = limits.lowerTotal - pinnedSum, highF = limits.upperTotal - pinnedSum;
    int32_t faceContours = 0;
    for (int32_t r = 0; r < cells.records; ++r) {
        // The channel limits need the whole cell inside, while the totals need no more than an
        // overlap, because the cut trims the cell to the band afterwards.
        const float lx = cells.At(F::kPositions, r), hx = cells.At(F::kPositions + 1, r);
        const float ly = cells.At(F::kPositions + 2, r), hy = cells.At(F::kPositions + 3, r);
        // Cells are taken whole: one that reaches past a limit is left out.
        if (!(limits.lower[x] <= lx && hx <= limits.upper[x] && limits.lower[y] <= ly &&
              hy <= limits.upper[y] && lowF <= hx + hy && lx + ly <= highF))
            continue;
        LevelVertex corners[4];
        // Corner order 00, 10, 01, 11, as the clipping expects. The table holds four lightnesses,
        // then four a*, then four b*, so corner 2 has its b* at kCorners + 10.
        const float cornerX[4] = {lx, hx, lx, hx}, cornerY[4] = {ly, ly, hy, hy};
        for (int32_t m = 0; m < 4; ++m)
            corners[m] = {cornerX[m], cornerY[m], cells.At(F::kCorners + m, r),
                          cells.At(F::kCorners + 4 + m, r), cells.At(F::kCorners + 8 + m, r)};
        float points[kMostCellCrossings][4];
        const int32_t count = CutCellLevelLinear(corners, level, lowF, highF, points);
        if (count > 0) AppendLinearSegments(work, point, points, count, &faceContours);
    }
    // Chaining waits until the face's cells are done and gets the number of contours they
    // appended. The border carries the same box and band that selected and clipped the cells.
    FaceBorder border{};
    border.minimum[0] = limits.lower[x];
    border.minimum[1] = limits.lower[y];
    border.maximum[0] = limits.upper[x];
    border.maximum[1] = limits.upper[y];
    border.band = true;
    border.low = lowF;
    border.high = highF;
    ChainFaceContours(work, point.free, border, faceContours);
}

void TraceFaceLevelLinesLinear(DeviceModelRecord* model, float level, const InkLimits& limits,
                               kroobject* work) {
    const int32_t channels = int32_t(model->channels);
    // Three channels leave two free axes after pinning one; four need two pinned, hence the other
    // face set.
    kroobject* faces = channels == 3 ? model->faces : model->squareFaces;
    const int32_t count = channels == 3 ? 6 : kDeviceModelSquareFaces;
    for (int32_t f = 0; f < count; ++f) {
        FacePoint point;
        const float pinned = PinFace(channels, f, limits.lower, limits.upper, &point);
        TraceLinearFace(&faces[f], point, pinned, level, limits, work);
    }
}

void SliceLinear(kroobject* parent, kroobject* model, uint32_t channels, float level,
                 const InkLimits& limits, kroobject* out) {
    DeviceModelRecord* record =
        CheckedSliceModel(model, kDeviceModelLinear, channels,
                          channels == 3 ? kNeedFaces : kNeedFaces | kNeedSquareFaces);
    CheckSliceLimits(limits, *record, parent->context);
    // Tracing compares against tabulated lightness in tenths, so L* 50 is traced at 5. RunSlice
    // still gets the full level, which it passes on to the outline.
    const auto reduced = float(double(level) / 10.0);
    RunSlice(parent, int32_t(channels), level, out, [&](kroobject* work) {
        TraceFaceLevelLinesLinear(record, reduced, limits, work);
        // Follows the faces into the same working boundary, so the outline sees both sets of
        // lines.
        if (channels == 4) TraceInkLimitLevelLines4(record, reduced, limits, work);
    });
}

void BuildLinearSlices(kroobject* parent, kroobject* model, uint32_t channels, kroobject* out,
                       int32_t levelCount, const float* levels, const InkLimits& limits,
                       int32_t keepDeviceValues) {
    // SliceLinear repeats these checks for each level. Making them here first refuses a wrong
    // model or limits before BuildLevelSlices creates the target, and also when the list is empty.
    const DeviceModelRecord* record =
        CheckedSliceModel(model, kDeviceModelLinear, channels,
                          channels == 3 ? kNeedFaces : kNeedFaces | kNeedSquareFaces);
    CheckSliceLimits(limits, *record, parent->context);
    BuildLevelSlices(
        parent, out, int32_t(channels), levelCount, levels, keepDeviceValues, levelCount,
        [&](int32_t k) { SliceLinear(parent, model, channels, levels[k], limits, out); });
}

} // namespace

// The fixed channel count is what CheckedSliceModel compares with the model, so a four-channel
// model is refused here.
void SliceGamutLinear3(kroobject* parent, kroobject* model, float level, const InkLimits& limits,
                       kroobject* out) {
    SliceLinear(parent, model, 3, level, limits, out);
}

void SliceGamutLinear4(kroobject* parent, kroobject* model, float level, const InkLimits& limits,
                       kroobject* out) {
    SliceLinear(parent, model, 4, level, limits, out);
}

// The whole list is traced, the last level included, since levelCount is also passed as the number
// of levels to slice.
void BuildGamutSlicesLinear3(kroobject* parent, kroobject* model, kroobject* out,
                             int32_t levelCount, const float* levels, const InkLimits& limits,
                             int32_t keepDeviceValues) {
    BuildLinearSlices(parent, model, 3, out, levelCount, levels, limits, keepDeviceValues);
}

void BuildGamutSlicesLinear4(kroobject* parent, kroobject* model, kroobject* out,
                             int32_t levelCount, const float* levels, const InkLimits& limits,
                             int32_t keepDeviceValues) {
    BuildLinearSlices(parent, model, 4, out, levelCount, levels, limits, keepDeviceValues);
}

} // namespace kro
