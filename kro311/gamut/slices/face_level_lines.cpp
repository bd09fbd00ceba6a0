// Level lines of the two-axis faces of a device model: cell crossings, the traced hyperbola of a
// cell's bilinear lightness, and the chaining of a face's segments.
#include "kro311/gamut/slices/face_level_lines.h"

#include <cmath>
#include <utility>

#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/gamut/boundary/gamut_boundary.h"

namespace kro {

namespace {

// An end on the border or on another end: device units.
constexpr double kBorderTolerance = 1e-6;
// The test in Coincide is strict and made per axis, while the border test accepts a difference
// equal to its tolerance.
constexpr double kCoincidence = 1e-6;
// Squared device distance beyond which no end is taken as the nearest.
constexpr float kFarthestEnd = 1000.0f;
// A chain of contours is marked as taken through its slice word while a face is chained.
constexpr int32_t kChained = 1;
constexpr int32_t kOpenContour = 1;

// Equal ends give false, so the interpolations guarded by this test never divide by zero. A corner
// exactly on the level counts for neither of its edges and has to be picked up separately.
bool StrictlyBetween(double level, double a, double b) {
    return (a < level && level < b) || (b < level && level < a);
}

// The free coordinates are read back from the device array, so both must be set before the call.
// The a* and b* forms yield a tenth of the value, hence the factor 10. The row needs room for
// channels + 2 floats.
void StoreFacePoint(GamutBoundaryRecord* record, int32_t contour, const float* coefficients,
                    const FacePoint& point, LibraryContext* context) {
    float values[kGamutMaxPointDimension];
    for (int32_t c = 0; c < point.channels; ++c)
        values[c] = point.device[c];
    const double x = point.device[point.free[0]], y = point.device[point.free[1]];
    const float* a = coefficients + 4;
    const float* b = coefficients + 8;
    values[point.channels] = float(10.0 * (a[0] + a[1] * x + a[2] * y + a[3] * x * y));
    values[point.channels + 1] = float(10.0 * (b[0] + b[1] * x + b[2] * y + b[3] * x * y));
    AppendContourPoint(record, contour, values, context);
}

// The coordinate that puts the point on the level, the other one given.
double SolveOnLevel(const float* e, double level, bool alongX, double t) {
    // Solving e0 + e1 x + e2 y + e3 x y = level for one variable: with alongX, t is x and the
    // result is y, otherwise the reverse. A vanishing denominator gives an infinity or NaN, which
    // the tracing loop has to filter out.
    return alongX ? (level - e[0] - e[1] * t) / (e[2] + e[3] * t)
                  : (level - e[0] - e[2] * t) / (e[1] + e[3] * t);
}

// Works on the contours first to end - 1 of the record, one face's segments. A contour joined into
// a chain is left without points but keeps its index until packing, so loops over the range stay
// valid during joins. The border and the free axes are only referred to and must outlive the
// object.
struct FaceChains {
    GamutBoundaryRecord* record;
    LibraryContext* context;
    const int32_t* free;
    const FaceBorder& border;
    int32_t first;
    int32_t end;

    int32_t Points(int32_t contour) const {
        return ContourWordsOf(record, contour, context)[kContourPoints];
    }
    int32_t& Slice(int32_t contour) const {
        return ContourWordsOf(record, contour, context)[kContourSlice];
    }
    // Leaves out the chain itself, contours already used up, and chains already started, so a
    // finished chain is never swallowed by a later one.
    bool Candidate(int32_t j, int32_t chain) const {
        return j != chain && Points(j) > 0 && Slice(j) != kChained;
    }
    std::pair<double, double> XY(const float* p) const { return {p[free[0]], p[free[1]]}; }
    // Either coordinate lying on one of the four side lines is enough. With a band, the sum of the
    // two free channels is also held against both ink totals, so a line ending at an ink limit
    // counts as finished.
    bool OnBorder(const float* p) const {
        const auto [x, y] = XY(p);
        if (std::fabs(x - border.minimum[0]) <= kBorderTolerance ||
            std::fabs(x - border.maximum[0]) <= kBorderTolerance ||
            std::fabs(y - border.minimum[1]) <= kBorderTolerance ||
            std::fabs(y - border.maximum[1]) <= kBorderTolerance)
            return true;
        if (!border.band) return false;
        const float sum = p[free[0]] + p[free[1]];
        return std::fabs(double(sum) - border.low) <= kBorderTolerance ||
               std::fabs(double(sum) - border.high) <= kBorderTolerance;
    }
    bool Coincide(const float* p, const float* q) const {
        return std::fabs(double(p[free[0]]) - q[free[0]]) < kCoincidence &&
               std::fabs(double(p[free[1]]) - q[free[1]]) < kCoincidence;
    }
    float Distance(const float* p, const float* q) const {
        const float dx = p[free[0]] - q[free[0]], dy = p[free[1]] - q[free[1]];
        return dx * dx + dy * dy;
    }
    // A reversed candidate touches the chain with its last point. Turning its links round first
    // makes that point its start, so the join continues from the chain's end.
    void Take(int32_t chain, int32_t j, bool reversed) const {
        if (reversed) ReverseContourLinks(record, j, context);
        JoinContourPair(record, chain, j, context);
    }
    // The contour that continues the chain's end exactly, joined; false when there is none.
    bool ExtendExactly(int32_t chain) const {
        // This pointer describes the end before any join, so the method returns straight after
        // Take and callers fetch the end again.
        const float* e = LastPointOf(record, chain, context);
        // The lowest index wins, and a contour's start is tried before its end, so the result
        // depends on the order in which segments were appended.
        for (int32_t j = first; j < end; ++j) {
            if (!Candidate(j, chain)) continue;
            if (Coincide(FirstPointOf(record, j, context), e)) {
                Take(chain, j, false);
                return true;
            }
            if (Coincide(LastPointOf(record, j, context), e)) {
                Take(chain, j, true);
                return true;
            }
        }
        return false;
    }
    // The candidate with the nearest end, or -1; *best its squared distance.
    int32_t Nearest(int32_t chain, bool* reversed, float* best) const {
        // The limit of 1000 is a squared distance, about 31.6 device units. Comparisons are
        // strict, so on a tie the end found first stays. When the answer is -1, *reversed is
        // untouched and *best still holds the limit.
        const float* e = LastPointOf(record, chain, context);
        *best = kFarthestEnd;
        int32_t taken = -1;
        for (int32_t j = first; j < end; ++j) {
            if (!Candidate(j, chain)) continue;
            float d = Distance(e, FirstPointOf(record, j, context));
            if (d < *best) {
                *best = d;
                taken = j;
                *reversed = false;
            }
            d = Distance(e, LastPointOf(record, j, context));
            if (d < *best) {
                *best = d;
                taken = j;
                *reversed = true;
            }
        }
        return taken;
    }
};

} // namespace

// The cast holds only for boundaries with float points; an integer boundary would be misread here.
const float* FirstPointOf(GamutBoundaryRecord* record, int32_t contour, LibraryContext* context) {
    return static_cast<const float*>(
        PointOf(record, ContourEndsOf(record, contour, context)[kContourFirst]));
}

const float* LastPointOf(GamutBoundaryRecord* record, int32_t contour, LibraryContext* context) {
    return static_cast<const float*>(
        PointOf(record, ContourEndsOf(record, contour, context)[kContourLast]));
}

// Only the first three points are examined. With the saddle at 0.5 and abscissas 0.2, 0.7, 0, 1,
// the first and third lie left, so points 1 and 2 change places and the pairs become (0.2, 0) and
// (0.7, 1). A NaN saddle fails every comparison and leaves the order alone.
void PairSaddleCrossings(float (*points)[2], float saddle) {
    const float x0 = points[0][0], x1 = points[1][0], x2 = points[2][0];
    const bool opposite = (x0 < saddle && x1 > saddle) || (x0 > saddle && x1 < saddle);
    if (!opposite) return;
    const bool sameAsFirst = (x0 < saddle && x2 < saddle) || (x0 > saddle && x2 > saddle);
    if (sameAsFirst)
        std::swap(points[1], points[2]);
    else
        std::swap(points[0], points[2]);
}

int32_t FindCellLevelCrossings(const float* bounds, const float* coefficients, const float* corners,
                               float level, float (*points)[2]) {
    const double lx = bounds[kLowX], hx = bounds[kHighX], ly = bounds[kLowY], hy = bounds[kHighY];
    const double l = level;
    const double c00 = corners[0], c10 = corners[1], c01 = corners[2], c11 = corners[3];
    int32_t n = 0;
    auto add = [&](double x, double y) {
        points[n][0] = float(x);
        points[n][1] = float(y);
        ++n;
    };
    // Each edge adds at most one point, in the order low y, high y, low x, high x. For corner
    // values 4 and 6 at x = 0 and 0.5, level 5 gives x = 0.25.
    if (StrictlyBetween(l, c00, c10)) add(lx + (hx - lx) * (l - c00) / (c10 - c00), ly);
    if (StrictlyBetween(l, c01, c11)) add(lx + (hx - lx) * (l - c01) / (c11 - c01), hy);
    if (StrictlyBetween(l, c00, c01)) add(lx, ly + (hy - ly) * (l - c00) / (c01 - c00));
    if (StrictlyBetween(l, c10, c11)) add(hx, ly + (hy - ly) * (l - c10) / (c11 - c10));
    // At this x the factor of y in the L form, e2 + e3 x, is zero. Without a mixed term the
    // quotient is infinite, or NaN when e2 is zero too.
    const float saddle = -coefficients[2] / coefficients[3];
    // Going round the cell, strict crossings come in even numbers unless a corner sits on the
    // level. Corners 5, 6, 4, 3 at level 5 cross only the high x edge; adding the first corner
    // supplies the other end of the segment.
    if (n % 2 == 1) {
        const double cornerX[4] = {lx, hx, lx, hx}, cornerY[4] = {ly, ly, hy, hy};
        for (int32_t k = 0; k < 4; ++k)
            if (double(corners[k]) == l) {
                add(cornerX[k], cornerY[k]);
                break;
            }
    } else if (n == 0) {
        // Two opposite corners on the level: their diagonal is the line unless the saddle sits
        // inside the cell, where the level lines cross.
        const bool inside = std::isnan(saddle) || (lx <= saddle && saddle <= hx);
        // On a unit cell, corners 5, 6, 4, 5 at level 5 have an infinite saddle and give the
        // diagonal. Corners 5, 6, 6, 5 put the saddle at 0.5 and give nothing, as the level only
        // touches two corners. A cell wholly on the level has a NaN saddle, treated as inside, and
        // also gives nothing.
        if (c00 == l && c11 == l) {
            if (!inside) {
                add(lx, ly);
                add(hx, hy);
            }
        } else if (c10 == l && c01 == l && !inside) {
            add(lx, hy);
            add(hx, ly);
        }
    }
    if (n == kMostCellCrossings) PairSaddleCrossings(points, saddle);
    return n;
}

void AppendLevelSegments(kroobject* work, const float* coefficients, FacePoint* point, float level,
                         const float (*points)[2], int32_t count, int32_t* faceContours) {
    LibraryContext* context = work->context;
    GamutBoundaryRecord* record = GamutBoundaryOf(work);
    for (int32_t k = 0; k + 1 < count; k += 2) {
        const float x0 = points[k][0], y0 = points[k][1];
        const float x1 = points[k + 1][0], y1 = points[k + 1][1];
        const int32_t contour = AppendContour(record, 0, context);
        ContourWordsOf(record, contour, context)[kContourClosure] = kOpenContour;
        // Stepping along the longer extent keeps the solved coordinate's change per step moderate.
        const bool alongX = std::fabs(x1 - x0) > std::fabs(y1 - y0);
        // Both references point into the device array, so the start assignments below also set t,
        // and each later write moves the point that gets stored.
        float& t = point->device[point->free[alongX ? 0 : 1]];
        float& solved = point->device[point->free[alongX ? 1 : 0]];
        point->device[point->free[0]] = x0;
        point->device[point->free[1]] = y0;
        StoreFacePoint(record, contour, coefficients, *point, context);
        const float t1 = alongX ? x1 : y1;
        const bool rising = t <= t1;
        // The float steps are bounded by the span they cover (two more for rounding).
        const double span = std::fabs(double(t1) - t) / kLevelTraceStep;
        // A span that is huge or NaN gives zero steps, which also protects the integer conversion;
        // the segment then has just its two ends.
        const int64_t mostSteps = span < 1e7 ? int64_t(span) + 2 : 0;
        for (int64_t step = 0; step < mostSteps; ++step) {
            // From 0.1 to 0.125 this stores 0.11 and 0.12 and stops at 0.13, so the segment has
            // four points with its ends.
            t = rising ? t + kLevelTraceStep : t - kLevelTraceStep;
            if (rising ? !(t <= t1) : !(t >= t1)) break;
            const double other = SolveOnLevel(coefficients, level, alongX, t);
            if (!std::isfinite(other)) continue;
            solved = float(other);
            StoreFacePoint(record, contour, coefficients, *point, context);
        }
        // The crossing itself is stored rather than a stepped value, so that the end can meet the
        // neighbouring cell's segment within kCoincidence.
        point->device[point->free[0]] = x1;
        point->device[point->free[1]] = y1;
        StoreFacePoint(record, contour, coefficients, *point, context);
        ++*faceContours;
    }
}

void ChainFaceContours(kroobject* work, const int32_t* free, const FaceBorder& border,
                       int32_t count) {
    GamutBoundaryRecord* record = GamutBoundaryOf(work);
    // The face's segments must be the last contours of the record, and the range is fixed before
    // any join.
    const int32_t end = record->contourCount;
    const FaceChains chains{record, work->context, free, border, end - count, end};
    LibraryContext* context = work->context;
    // Pass 1: chains that reach the border, walked from it until they reach it again.
    for (int32_t i = chains.first; i < end; ++i) {
        if (chains.Points(i) == 0) continue;
        const bool firstOn = chains.OnBorder(FirstPointOf(record, i, context));
        if (!firstOn && !chains.OnBorder(LastPointOf(record, i, context))) continue;
        // A contour touching the border only with its last point is turned round, so that the walk
        // starts at the border and grows inward.
        if (!firstOn) ReverseContourLinks(record, i, context);
        chains.Slice(i) = kChained;
        // A segment with both ends on the border is complete at once. Otherwise each turn uses up
        // one candidate or stops, so the loop ends.
        while (!chains.OnBorder(LastPointOf(record, i, context))) {
            if (chains.ExtendExactly(i)) continue;
            bool reversed = false;
            float best = 0.0f;
            const int32_t j = chains.Nearest(i, &reversed, &best);
            if (j < 0) break; // nothing left within reach: the chain stays open
            chains.Take(i, j, reversed);
        }
    }
    // Pass 2: chains inside the face, until they close or their own gap is the nearest end.
    for (int32_t i = chains.first; i < end; ++i) {
        // What is left unmarked here has no end on the border, since the first pass started from
        // or absorbed every such contour.
        if (chains.Points(i) == 0 || chains.Slice(i) == kChained) continue;
        chains.Slice(i) = kChained;
        for (;;) {
            const float* f = FirstPointOf(record, i, context);
            const float* e = LastPointOf(record, i, context);
            if (chains.Coincide(e, f)) break;
            if (chains.ExtendExactly(i)) continue;
            bool reversed = false;
            float best = 0.0f;
            const int32_t j = chains.Nearest(i, &reversed, &best);
            // The chain stops when its own start is nearer than any other end: a gap of 0.02
            // (squared 0.0004) beats a candidate at 0.03 (0.0009). The gap itself is not filled.
            if (j < 0 || chains.Distance(e, f) < best) break;
            chains.Take(i, j, reversed);
        }
    }
    // Packing may renumber contours, so it has to wait until both passes are done with their
    // indices.
    PackEmptyContours(record, context);
}

} // namespace kro
