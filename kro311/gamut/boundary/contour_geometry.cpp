// Hue angles, the point-in-contour test, nearest points and hue-line crossings, and the gamut
// test of a Lab colour.
#include "kro311/gamut/boundary/contour_geometry.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "kro311/gamut/boundary/boundary_search_index.h"
#include "kro311/gamut/boundary/contour_walk.h"

namespace kro {

namespace {

// Candidates straight above the query kept for the judgement; more at the same distance are
// reported and dropped.
constexpr int32_t kMostCandidates = 4;
constexpr double kNearUnits = 1.001;
// Extra channels of a segment end below this count as unset: the foot point then carries none.
constexpr double kSetExtra = 0.0001;
constexpr float kSameHue = 0.001f;
constexpr double kOnHueLine = 0.001;
// A segment end is clearly off a hue line beyond this share of its coordinates' size; lines
// steeper than kSidedSlopeAtMost skip that test.
constexpr double kOffHueLine = 1e-4;
constexpr float kSidedSlopeAtMost = 1e4f;

struct PlanePoint {
    double x;
    double y;
};

PlanePoint PlaneOf(const ContourPoints& points, int32_t entry) {
    double ab[2];
    PointValuesOf(*points.record, entry, PointDimensionOf(*points.record) - 2, 2, ab);
    return {ab[0], ab[1]};
}

bool SamePlace(const PlanePoint& p, const PlanePoint& q) {
    return p.x == q.x && p.y == q.y;
}

// The side of the contour's crossing at P, straight above the query, from the directions to its
// neighbours R (previous) and N (next): 1 when the query lies inside.
int32_t CrossingSideAtPoint(const PlanePoint& query, const PlanePoint& r, const PlanePoint& p,
                            const PlanePoint& n) {
    if (SamePlace(p, query)) return 1;
    if (SamePlace(n, r)) return 0; // a spike
    if (n.x < p.x) return r.x <= n.x && r.y <= n.y ? 1 : 0;
    if (n.x == p.x) return r.x <= n.x ? 1 : 0;
    return r.x < n.x || r.y > n.y ? 1 : 0;
}

// The nearest points straight above a query, gathered in walk order: a strictly nearer one
// restarts the list, one as near joins it (at most kMostCandidates; each further one is reported
// and dropped).
struct ColumnCandidates {
    int32_t entries[kMostCandidates];
    int32_t kept = 0;
    double best = 100000.0;
    bool quiet = false; // counts what it drops rather than reporting it
    int32_t dropped = 0;
    // False when p is the query itself, which ends the search.
    bool Offer(const PlanePoint& query, const PlanePoint& p, int32_t entry) {
        if (SamePlace(p, query)) return false;
        if (p.x != query.x || !(p.y > query.y)) return true;
        const double distance = p.y - query.y;
        if (kept == 0 || distance < best) {
            best = distance;
            entries[0] = entry;
            kept = 1;
        } else if (distance == best) {
            if (kept < kMostCandidates)
                entries[kept++] = entry;
            else if (++dropped, !quiet)
                std::fputs(" pos too large \n", stdout);
        }
        return true;
    }
};

bool IsNear(const PlanePoint& query, const PlanePoint& p) {
    return std::fabs(query.x - p.x) < kNearUnits && std::fabs(query.y - p.y) < kNearUnits;
}

// The answer from the candidates: each judged in the order found until one says outside.
int32_t JudgeCandidates(const ContourPoints& points, const PlanePoint& query,
                        const ColumnCandidates& candidates, bool near, int32_t nearValue) {
    if (candidates.kept == 0) return near ? nearValue : 0;
    int32_t judgement = 1;
    for (int32_t i = 0; i < candidates.kept && judgement != 0; ++i) {
        const int32_t c = candidates.entries[i];
        int32_t previous = PreviousEntry(points, c);
        int32_t next = NextEntry(points, c);
        if (previous == kNoLink) previous = c;
        if (next == kNoLink) next = c;
        judgement = CrossingSideAtPoint(query, PlaneOf(points, previous), PlaneOf(points, c),
                                        PlaneOf(points, next));
    }
    return judgement == 0 && near ? nearValue : judgement;
}

int32_t LocateSnapped(const ContourPoints& points, const PlanePoint& query, int32_t onValue,
                      int32_t nearValue) {
    if (points.count <= 0) return 0;
    bool near = false;
    ColumnCandidates candidates;
    int32_t entry = points.first;
    for (int32_t k = 0; k < points.count && entry != kNoLink; ++k) {
        const PlanePoint p = PlaneOf(points, entry);
        near = near || IsNear(query, p);
        if (!candidates.Offer(query, p, entry)) return onValue;
        entry = NextEntry(points, entry);
    }
    return JudgeCandidates(points, query, candidates, near, nearValue);
}

PlanePoint SnappedQuery(const float* ab) {
    return {std::floor(double(ab[0]) + 0.5), std::floor(double(ab[1]) + 0.5)};
}

// Extras of a point on P0-P1 at t: interpolated when both ends carry some, else 0.
void InterpolateExtras(const double* p0, const double* p1, int32_t dimension, double t,
                       float* out) {
    if (out == nullptr) return;
    const int32_t extras = dimension - 2;
    bool set0 = false, set1 = false;
    for (int32_t k = 0; k < extras; ++k) {
        set0 = set0 || p0[k] > kSetExtra;
        set1 = set1 || p1[k] > kSetExtra;
    }
    for (int32_t k = 0; k < extras; ++k)
        out[k] = set0 && set1 ? float(p0[k] + t * (p1[k] - p0[k])) : 0.0f;
}

// A prepared contour holds at most this many columns; a wider one is walked whole.
constexpr int64_t kMostLocatorColumns = int64_t{1} << 16;
constexpr double kLargestLocatorCoordinate = double(int64_t{1} << 30);
// Queries below this (whole units) lie at exact distances from every indexed point.
constexpr double kLargestLocatorQuery = double(int64_t{1} << 52);

bool OnWholeUnits(const PlanePoint& p) {
    return std::fabs(p.x) <= kLargestLocatorCoordinate &&
           std::fabs(p.y) <= kLargestLocatorCoordinate && p.x == std::floor(p.x) &&
           p.y == std::floor(p.y);
}

} // namespace

ContourLocator::ContourLocator(const kroobject* boundary, int32_t contour)
    : points_(PointsOfContour(boundary, contour)) {
    if (points_.count <= 0) return;
    struct Raw {
        int64_t column;
        Visit visit;
    };
    std::vector<Raw> raw;
    raw.reserve(size_t(points_.count));
    int64_t lowX = 0, highX = 0, lowY = 0, highY = 0;
    int32_t entry = points_.first;
    for (int32_t k = 0; k < points_.count && entry != kNoLink; ++k) {
        const PlanePoint p = PlaneOf(points_, entry);
        if (!OnWholeUnits(p)) return; // walked whole, as LocatePointInContours does
        const auto column = int64_t(p.x), row = int64_t(p.y);
        lowX = raw.empty() ? column : std::min(lowX, column);
        highX = raw.empty() ? column : std::max(highX, column);
        lowY = raw.empty() ? row : std::min(lowY, row);
        highY = raw.empty() ? row : std::max(highY, row);
        raw.push_back({column, {p.y, entry}});
        entry = NextEntry(points_, entry);
    }
    if (raw.empty() || highX - lowX >= kMostLocatorColumns) return;
    // Columns in a* order, each in walk order: what a query's candidates are met in.
    std::stable_sort(raw.begin(), raw.end(),
                     [](const Raw& l, const Raw& r) { return l.column < r.column; });
    firstColumn_ = lowX;
    columnStarts_.assign(size_t(highX - lowX + 2), 0);
    for (const Raw& r : raw)
        ++columnStarts_[size_t(r.column - lowX + 1)];
    for (size_t c = 1; c < columnStarts_.size(); ++c)
        columnStarts_[c] += columnStarts_[c - 1];
    visits_.reserve(raw.size());
    for (const Raw& r : raw)
        visits_.push_back(r.visit);
    // A query more than a unit left, right or above every point meets no candidate and is near
    // none. One more than a unit below every point is near none, and its candidates are the
    // lowest points of its column: when every column judges those outside (quietly), so is it.
    reach_ = {lowX - 1, highX + 1, lowY - 1, highY + 1, false};
    for (int64_t column = lowX; column <= highX; ++column) {
        const std::span<const Visit> visits = ColumnVisits(column);
        if (visits.empty()) continue;
        const PlanePoint below{double(column), double(lowY - 2)};
        ColumnCandidates candidates;
        candidates.quiet = true;
        for (const Visit& v : visits)
            candidates.Offer(below, {double(column), v.y}, v.entry);
        if (candidates.dropped != 0 || JudgeCandidates(points_, below, candidates, false, 0) != 0)
            reach_.unboundedBelow = true;
    }
    indexed_ = true;
}

std::span<const ContourLocator::Visit> ContourLocator::ColumnVisits(int64_t column) const {
    const int64_t c = column - firstColumn_;
    if (c < 0 || c + 1 >= int64_t(columnStarts_.size())) return {};
    return std::span<const Visit>(visits_).subspan(
        size_t(columnStarts_[size_t(c)]),
        size_t(columnStarts_[size_t(c + 1)] - columnStarts_[size_t(c)]));
}

bool ContourLocator::Reaches(double x, double y) const {
    return x >= double(reach_.lowX) && x <= double(reach_.highX) &&
           (reach_.unboundedBelow || y >= double(reach_.lowY)) && y <= double(reach_.highY);
}

bool ContourLocator::Indexes(const float* ab) {
    // Distances to points this far off round: ties the walk meets would not be the index's.
    const PlanePoint q = SnappedQuery(ab);
    return std::fabs(q.x) < kLargestLocatorQuery && std::fabs(q.y) < kLargestLocatorQuery;
}

bool ContourLocator::MayHold(const float* ab) const {
    if (points_.count <= 0) return false;
    const PlanePoint q = SnappedQuery(ab);
    if (std::isnan(q.x) || std::isnan(q.y)) return false; // no point is near or above it
    if (!indexed_ || !ContourLocator::Indexes(ab)) return true;
    return Reaches(q.x, q.y);
}

int32_t ContourLocator::Locate(const float* ab, int32_t onValue, int32_t nearValue) const {
    if (points_.count <= 0) return 0;
    const PlanePoint q = SnappedQuery(ab);
    if (!indexed_ || !ContourLocator::Indexes(ab))
        return LocateSnapped(points_, q, onValue, nearValue);
    if (!Reaches(q.x, q.y)) return 0; // also for NaN
    const auto column = int64_t(q.x);
    bool near = false;
    for (int64_t c = column - 1; c <= column + 1 && !near; ++c)
        for (const Visit& v : ColumnVisits(c))
            near = near || IsNear(q, {double(c), v.y});
    ColumnCandidates candidates;
    for (const Visit& v : ColumnVisits(column))
        if (!candidates.Offer(q, {q.x, v.y}, v.entry)) return onValue;
    return JudgeCandidates(points_, q, candidates, near, nearValue);
}

ContourPoints PointsOfContour(const kroobject* boundary, int32_t contour) {
    ContourPoints points;
    const GamutBoundaryRecord* record = GamutBoundaryOf(boundary);
    if (record == nullptr || contour < 0 || contour >= record->contourCount) return points;
    auto* writable = const_cast<GamutBoundaryRecord*>(record);
    const int32_t* words = ContourWordsOf(writable, contour, nullptr);
    points.record = record;
    points.count = words[kContourPoints];
    points.first = ContourEndsOf(writable, contour, nullptr)[kContourFirst];
    points.slice = words[kContourSlice];
    points.closure = words[kContourClosure];
    return points;
}

void LoadPoint(const GamutBoundaryRecord& record, int32_t entry, double* values) {
    PointValuesOf(record, entry, 0, PointDimensionOf(record), values);
}

float HueAngle(float a, float b) {
    float hue;
    if (a != 0.0f)
        hue = float(std::atan(double(b) / double(a)));
    else
        hue = b < 0.0f ? -kHalfPi : kHalfPi;
    if (a < 0.0f)
        hue += kPi;
    else if (b < 0.0f)
        hue += kTwoPi;
    return hue;
}

float HueSlope(float a, float b) {
    if (a != 0.0f) return b / a;
    return b > 0.0f ? 1e10f : -1e10f;
}

float HueAngleInt(int32_t a, int32_t b) {
    float hue;
    if (a != 0)
        hue = float(std::atan(double(b / a)));
    else
        hue = b < 0 ? -kHalfPi : kHalfPi;
    if (a < 0)
        hue += kPi;
    else if (b < 0)
        hue += kTwoPi;
    return hue;
}

float HueSlopeInt(int32_t a, int32_t b) {
    if (a != 0) return float(b / a);
    return b > 0 ? 1e10f : -1e10f;
}

float HueAngleDegrees(float a, float b) {
    return HueAngle(a, b) / kPiForDegrees * 180.0f;
}

int32_t LocatePointInContours(const kroobject* boundary, int32_t contour, const float* ab,
                              int32_t onValue, int32_t nearValue) {
    if (const PreparedContour* prepared = PreparedContourOf(boundary, contour))
        return prepared->locator->Locate(ab, onValue, nearValue);
    return LocateSnapped(PointsOfContour(boundary, contour), SnappedQuery(ab), onValue, nearValue);
}

int32_t LocateIntPointInContour(const kroobject* boundary, int32_t contour, const int32_t* ab,
                                int32_t onValue, int32_t nearValue) {
    return LocateSnapped(PointsOfContour(boundary, contour), {double(ab[0]), double(ab[1])},
                         onValue, nearValue);
}

float NearestPointOnSegment(const float* query, const double* p0, const double* p1,
                            int32_t dimension, float* outAb, float* outExtras) {
    const int32_t ax = dimension - 2, by = dimension - 1;
    const double qx = query[0], qy = query[1];
    double fx, fy, t;
    if (p0[ax] == p1[ax] && p0[by] == p1[by]) {
        fx = p0[ax];
        fy = p0[by];
        t = 0;
    } else if (p0[ax] == p1[ax]) {
        fx = p0[ax];
        fy = qy;
        t = (qy - p0[by]) / (p1[by] - p0[by]);
    } else if (p0[by] == p1[by]) {
        fx = qx;
        fy = p1[by];
        t = (qx - p0[ax]) / (p1[ax] - p0[ax]);
    } else {
        const float m = float(p1[by] - p0[by]) / float(p1[ax] - p0[ax]);
        fx = (m * p0[ax] + qy - p0[by] + qx / m) / (m + 1.0 / m);
        fy = (fx - p0[ax]) * m + p0[by];
        t = (fx - p0[ax]) / (p1[ax] - p0[ax]);
    }
    if (t >= 0 && t <= 1) {
        outAb[0] = float(fx);
        outAb[1] = float(fy);
        InterpolateExtras(p0, p1, dimension, t, outExtras);
        return float(std::hypot(qx - fx, qy - fy));
    }
    const double d0 = std::hypot(qx - p0[ax], qy - p0[by]);
    const double d1 = std::hypot(qx - p1[ax], qy - p1[by]);
    const double* end = d1 <= d0 ? p1 : p0;
    outAb[0] = float(end[ax]);
    outAb[1] = float(end[by]);
    if (outExtras != nullptr)
        for (int32_t k = 0; k < dimension - 2; ++k)
            outExtras[k] = float(end[k]);
    return float(std::min(d0, d1));
}

bool IntersectHueLineWithSegment(const float* query, float hue, float slope, const double* p0,
                                 const double* p1, int32_t dimension, float* outAb,
                                 float* outExtras, float* squaredDistance) {
    const int32_t ax = dimension - 2, by = dimension - 1;
    const double s = slope;
    double x, y, t;
    if (p0[ax] == p1[ax] && p0[by] == p1[by]) {
        if (std::fabs(p0[by] - s * p0[ax]) >= kOnHueLine) return false;
        x = p0[ax];
        y = p0[by];
        t = 0;
    } else if (p0[ax] == p1[ax]) {
        x = p0[ax];
        y = s * p0[ax];
        t = (s * p0[ax] - p0[by]) / (p1[by] - p0[by]);
    } else if (p0[by] == p1[by]) {
        if (s == 0) return false;
        x = p0[by] / s;
        y = p0[by];
        t = (x - p0[ax]) / (p1[ax] - p0[ax]);
    } else {
        const float m = float(p1[by] - p0[by]) / float(p1[ax] - p0[ax]);
        if (double(m) == s) return false; // parallel
        x = (p0[by] - m * p0[ax]) / (s - m);
        y = s * x;
        t = (x - p0[ax]) / (p1[ax] - p0[ax]);
    }
    if (!(t >= 0 && t <= 1)) return false;
    if (!(std::fabs(HueAngle(float(x), float(y)) - hue) < kSameHue)) return false;
    outAb[0] = float(x);
    outAb[1] = float(y);
    InterpolateExtras(p0, p1, dimension, t, outExtras);
    const double dx = query[0] - x, dy = query[1] - y;
    *squaredDistance = float(dx * dx + dy * dy);
    return true;
}

// A box's distance, computed without hypot, is shrunk by this before it may skip a segment, so
// that rounding never skips one the exact test would take.
constexpr double kBoxBoundMargin = 1.0 - 1e-9;

namespace {

// The nearest-point search over one contour's segments in walk order. A box (a segment's ends,
// or a prepared run of segments) no nearer than the best point so far holds no nearer point:
// its a*, b* alone decide that. A run's box lies within each of its segments' boxes' distance,
// so a run it passes over holds only segments the test passes over one by one.
struct NearestSegmentSearch {
    const float* ab;
    int32_t dimension;
    float best;
    float* outAb;
    float* outExtras;
    bool any = false;

    bool Skips(double lowA, double highA, double lowB, double highB) const {
        const double dx = std::max({0.0, lowA - ab[0], double(ab[0]) - highA});
        const double dy = std::max({0.0, lowB - ab[1], double(ab[1]) - highB});
        return std::sqrt(dx * dx + dy * dy) * kBoxBoundMargin >= best;
    }
    bool SkipsSegment(const double* ends) const {
        return Skips(std::min(ends[0], ends[2]), std::max(ends[0], ends[2]),
                     std::min(ends[1], ends[3]), std::max(ends[1], ends[3]));
    }
    void Offer(const double* p0, const double* p1) {
        float found[2], extras[kGamutMaxPointDimension];
        const float distance = NearestPointOnSegment(ab, p0, p1, dimension, found, extras);
        if (!(distance < best)) return;
        best = distance;
        any = true;
        outAb[0] = found[0];
        outAb[1] = found[1];
        if (outExtras != nullptr)
            for (int32_t k = 0; k < dimension - 2; ++k)
                outExtras[k] = extras[k];
    }
};

// The nearest hue-line crossing over one contour's segments in walk order. A segment whose ends
// lie on one side of the line, each clearly off it, cannot cross it; a prepared run whose box
// lies clearly off the line by the largest margin any point of the box asks holds only such
// segments. A steep line is left to the full test.
struct HueCrossingSearch {
    const float* ab;
    int32_t dimension;
    float hue;
    float slope;
    bool sided;
    float* outAb;
    float* outExtras;
    float best = kNoDistance;
    int32_t found = 0;

    double Margin(double absB, double absSlopeA) const {
        return kOffHueLine * (1.0 + absB + absSlopeA);
    }
    int32_t Side(const double* end) const {
        const double off = end[1] - double(slope) * end[0];
        const double margin = Margin(std::fabs(end[1]), std::fabs(slope * end[0]));
        return off > margin ? 1 : off < -margin ? -1 : 0;
    }
    bool SkipsSegment(const double* ends) const {
        if (!sided) return false;
        const int32_t s0 = Side(ends), s1 = Side(ends + 2);
        return s0 != 0 && s0 == s1;
    }
    bool SkipsBox(const SegmentBox& box) const {
        if (!sided) return false;
        const double s = slope;
        // The least and most of b - s a over the box, and the largest margin of its points.
        const double lowOff = box.lowB - s * (s >= 0 ? box.highA : box.lowA);
        const double highOff = box.highB - s * (s >= 0 ? box.lowA : box.highA);
        const double margin =
            Margin(std::max(std::fabs(box.lowB), std::fabs(box.highB)),
                   std::max(std::fabs(slope * box.lowA), std::fabs(slope * box.highA)));
        return lowOff > margin || highOff < -margin;
    }
    void Offer(const double* p0, const double* p1) {
        float crossing[2], extras[kGamutMaxPointDimension], squared = 0;
        if (!IntersectHueLineWithSegment(ab, hue, slope, p0, p1, dimension, crossing, extras,
                                         &squared) ||
            !(squared < best))
            return;
        best = squared;
        found = 1;
        outAb[0] = crossing[0];
        outAb[1] = crossing[1];
        if (outExtras != nullptr)
            for (int32_t k = 0; k < dimension - 2; ++k)
                outExtras[k] = extras[k];
    }
};

// Runs a search over the contour's segments: through its prepared runs when a scope prepared
// it, else along the links, reading a segment's a*, b* before its whole points.
template <class Search, class SkipsRun>
void SearchSegments(const kroobject* boundary, int32_t contour, const ContourPoints& points,
                    Search* search, SkipsRun&& skipsRun) {
    const int32_t d = PointDimensionOf(*points.record);
    if (const PreparedContour* prepared = PreparedContourOf(boundary, contour)) {
        for (int32_t first = 0; first < prepared->Segments(); first += kSegmentsPerBox) {
            if (skipsRun(prepared->boxes[size_t(first / kSegmentsPerBox)])) continue;
            const int32_t end = std::min(prepared->Segments(), first + kSegmentsPerBox);
            for (int32_t s = first; s < end; ++s) {
                const double* p0 = prepared->From(s);
                const double* p1 = prepared->To(s);
                const double ends[4] = {p0[d - 2], p0[d - 1], p1[d - 2], p1[d - 1]};
                if (!search->SkipsSegment(ends)) search->Offer(p0, p1);
            }
        }
        return;
    }
    double p0[kGamutMaxPointDimension], p1[kGamutMaxPointDimension];
    ForEachSegment(points, [&](int32_t from, int32_t to) {
        double ends[4];
        PointValuesOf(*points.record, from, d - 2, 2, ends);
        PointValuesOf(*points.record, to, d - 2, 2, ends + 2);
        if (search->SkipsSegment(ends)) return;
        LoadPoint(*points.record, from, p0);
        LoadPoint(*points.record, to, p1);
        search->Offer(p0, p1);
    });
}

// The nearest-point search over a prepared contour's runs, the nearest run first: its segments
// give a near best at once, which passes most other runs over by their boxes. The runs then
// come in walk order, so a segment as near as the best so far replaces it when it comes earlier
// in walk order (the walk keeps the first of equally near ones), and a box passes a run or a
// segment over only when it lies farther than the best. Distances to boxes are compared
// squared. False, with nothing done, for a contour of more runs than it holds room for.
constexpr int32_t kMostNearestFirstRuns = 512;
// A segment as near as the best may come later and still be the one kept, so a box passes one
// over only when it lies clearly farther: by this share and these units more than the best, past
// the rounding of a distance to float and of a foot point found along a float slope.
constexpr double kTieShare = 1e-6;
constexpr double kTieSlack = 1e-5;
bool NearestRunFirst(const PreparedContour& prepared, const float* ab, float within, float* outAb,
                     float* outExtras, bool* answered) {
    const auto runs = int32_t(prepared.boxes.size());
    *answered = runs <= kMostNearestFirstRuns;
    if (!*answered) return false;
    const auto apartFrom = [&](double lowA, double highA, double lowB, double highB) {
        const double dx = std::max({0.0, lowA - ab[0], double(ab[0]) - highA});
        const double dy = std::max({0.0, lowB - ab[1], double(ab[1]) - highB});
        return dx * dx + dy * dy;
    };
    double apart[kMostNearestFirstRuns];
    int32_t nearestRun = 0;
    for (int32_t r = 0; r < runs; ++r) {
        const SegmentBox& box = prepared.boxes[size_t(r)];
        apart[r] = apartFrom(box.lowA, box.highA, box.lowB, box.highB);
        if (apart[r] < apart[nearestRun]) nearestRun = r;
    }
    const int32_t d = prepared.dimension;
    float best = within;
    int32_t bestSegment = -1;
    float found[2], extras[kGamutMaxPointDimension] = {};
    float bestAb[2] = {}, bestExtras[kGamutMaxPointDimension] = {};
    const auto farther = [&](double squared) {
        const double bound = (double(best) + kTieSlack) * (1.0 + kTieShare);
        return squared > bound * bound;
    };
    const auto searchRun = [&](int32_t r) {
        const int32_t end = std::min(prepared.Segments(), (r + 1) * kSegmentsPerBox);
        for (int32_t s = r * kSegmentsPerBox; s < end; ++s) {
            const double* p0 = prepared.From(s);
            const double* p1 = prepared.To(s);
            if (farther(apartFrom(std::min(p0[d - 2], p1[d - 2]), std::max(p0[d - 2], p1[d - 2]),
                                  std::min(p0[d - 1], p1[d - 1]), std::max(p0[d - 1], p1[d - 1]))))
                continue;
            const float distance = NearestPointOnSegment(ab, p0, p1, d, found, extras);
            if (!(distance < best || (distance == best && bestSegment >= 0 && s < bestSegment)))
                continue;
            best = distance;
            bestSegment = s;
            bestAb[0] = found[0];
            bestAb[1] = found[1];
            std::copy(extras, extras + (d - 2), bestExtras);
        }
    };
    if (runs > 0 && !farther(apart[nearestRun])) searchRun(nearestRun);
    for (int32_t r = 0; r < runs; ++r)
        if (r != nearestRun && !farther(apart[r])) searchRun(r);
    if (bestSegment < 0) return false;
    outAb[0] = bestAb[0];
    outAb[1] = bestAb[1];
    if (outExtras != nullptr) std::copy(bestExtras, bestExtras + (d - 2), outExtras);
    return true;
}

} // namespace

void NearestContourPoint(const kroobject* boundary, int32_t contour, const float* ab, float* outAb,
                         float* outExtras) {
    NearestContourPointWithin(boundary, contour, ab, kNoDistance, outAb, outExtras);
}

bool NearestContourPointWithin(const kroobject* boundary, int32_t contour, const float* ab,
                               float within, float* outAb, float* outExtras) {
    const ContourPoints points = PointsOfContour(boundary, contour);
    if (points.count <= 0) return false;
    if (const PreparedContour* prepared = PreparedContourOf(boundary, contour);
        prepared != nullptr && std::isfinite(ab[0]) && std::isfinite(ab[1])) {
        bool answered = false;
        const bool near = NearestRunFirst(*prepared, ab, within, outAb, outExtras, &answered);
        if (answered) return near;
    }
    NearestSegmentSearch search{ab, PointDimensionOf(*points.record), within, outAb, outExtras};
    SearchSegments(boundary, contour, points, &search, [&](const SegmentBox& box) {
        return search.Skips(box.lowA, box.highA, box.lowB, box.highB);
    });
    return search.any;
}

int32_t NearestContourPointOnHue(const kroobject* boundary, int32_t contour, const float* ab,
                                 float* outAb, float* outExtras) {
    const ContourPoints points = PointsOfContour(boundary, contour);
    if (points.count <= 0) return 0;
    const float slope = HueSlope(ab[0], ab[1]);
    HueCrossingSearch search{ab,
                             PointDimensionOf(*points.record),
                             HueAngle(ab[0], ab[1]),
                             slope,
                             std::isfinite(slope) && std::fabs(slope) < kSidedSlopeAtMost,
                             outAb,
                             outExtras};
    SearchSegments(boundary, contour, points, &search,
                   [&](const SegmentBox& box) { return search.SkipsBox(box); });
    return search.found;
}

void ClipPointToContour(const kroobject* boundary, int32_t contour, float* ab, float* outExtras) {
    float crossing[2];
    if (NearestContourPointOnHue(boundary, contour, ab, crossing, outExtras) != 0) {
        ab[0] = crossing[0];
        ab[1] = crossing[1];
        return;
    }
    float nearest[2] = {ab[0], ab[1]};
    NearestContourPoint(boundary, contour, ab, nearest, outExtras);
    ab[0] = nearest[0];
    ab[1] = nearest[1];
}

int32_t SliceOfLightness(const kroobject* boundary, float lightness) {
    const GamutBoundaryRecord* record = GamutBoundaryOf(boundary);
    const int32_t n = record->sliceCount;
    const auto* levels = static_cast<const float*>(record->levels.channelPointers[0]);
    for (int32_t i = 0; i + 1 < n; ++i)
        if (lightness <= levels[i] + (levels[i + 1] - levels[i]) / 2) return i;
    return n - 1;
}

int32_t FindNeutralContour(const kroobject* boundary, int32_t slice) {
    int32_t prepared = -1;
    if (PreparedNeutralContour(boundary, slice, &prepared)) return prepared;
    const GamutBoundaryRecord* record = GamutBoundaryOf(boundary);
    const float neutral[2] = {0.0f, 0.0f};
    for (int32_t i = 0; i < record->contourCount; ++i)
        if (PointsOfContour(boundary, i).slice == slice &&
            LocatePointInContours(boundary, i, neutral, 1, 0) != 0)
            return i;
    return -1;
}

int32_t IsColorInGamut(const kroobject* boundary, float* lab) {
    const GamutBoundaryRecord* record = GamutBoundaryOf(boundary);
    if (record->sliceCount <= 0) return 1;
    const int32_t slice = SliceOfLightness(boundary, lab[0]);
    if (slice == 0 || slice == record->sliceCount - 1) {
        lab[1] = 0.0f;
        lab[2] = 0.0f;
        return 1;
    }
    const int32_t contour = FindNeutralContour(boundary, slice);
    if (contour < 0) return 1;
    return LocatePointInContours(boundary, contour, lab + 1, 1, 0);
}

} // namespace kro
