// The probes, side fits, angle clusters and inscribed corners of a region.
#include "kro311/analysis/document/region_skew.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace kro {

namespace {

constexpr int32_t kProbeEighths[6] = {1, 2, 3, 5, 6, 7};
// A fit slopes only when its hits spread over 2 pixels across the side or 30 along it.
constexpr int32_t kLeastCrossSpread = 2, kLeastAlongSpread = 30;
// Clusters whose means differ by more than this (degrees) do not average.
constexpr float kMostClusterGap = 5.0f;
constexpr double kRadiansPerDegree = 0.01745329251994;
// tan(angle) this close to 1 is a square tilted by 45 degrees: the inscribed-rectangle solve
// divides by t^2 - u^2, which vanishes there.
constexpr double kSquareTiltTolerance = 1e-4;

bool IsMark(const ProbeArea& area, int32_t column, int32_t row) {
    const int32_t x = area.x + column, y = area.y + row;
    if (x < 0 || y < 0 || x >= area.imageWidth || y >= area.imageHeight) return false;
    return area.data[int64_t(y) * area.stride + x] == 254;
}

// members is 0 until a fit opens or joins a cluster. Only the opener gathers votes, so sorting by
// votes brings the openers forward.
struct Candidate {
    float angle;
    int32_t votes;
    int32_t members;
    int32_t side;
};

// The leading and runner-up vote totals of the clusters and how many clusters share each.
struct VoteTally {
    int32_t best = 0, bestCount = 0, bestCluster = -1;
    int32_t second = 0, secondCount = 0;

    // Takes a cluster's running total after each join. When the leader rises from 3 to 6 only best
    // changes, so it does not become its own runner-up; if another cluster then reports 9, the 6
    // moves to second.
    void Update(int32_t cluster, int32_t votes) {
        if (votes == best) {
            ++bestCount;
        } else if (votes > best) {
            if (bestCluster != cluster) {
                bestCluster = cluster;
                second = best;
                secondCount = bestCount;
                bestCount = 1;
            }
            best = votes;
        } else if (votes == second) {
            ++secondCount;
        } else if (votes > second) {
            second = votes;
            secondCount = 1;
        }
    }
};

float MeanAngle(const Candidate* first, int32_t count) {
    float sum = 0.0f;
    for (int32_t i = 0; i < count; ++i)
        sum += first[i].angle;
    return count > 0 ? sum / float(count) : 0.0f;
}

int32_t RoundCoordinate(double v, int32_t low, int32_t high) {
    const double rounded = std::trunc(v + 0.5);
    if (!(rounded >= double(low))) return low; // NaN too
    return rounded > double(high) ? high : int32_t(rounded);
}

void SetUprightCorners(SceneRegion& region) {
    const int32_t corners[8] = {region.left,  region.top,    region.right, region.top,
                                region.right, region.bottom, region.left,  region.bottom};
    std::copy(corners, corners + 8, region.corners);
}

} // namespace

// Walks inward from the side along one column or row to the first marked pixel. Without a hit the
// coordinate along the walk stays 0, so found must be checked first.
OutlineProbe ProbeOutlineEdge(int32_t side, int32_t eighth, const ProbeArea& area) {
    const int32_t w = area.width, h = area.height;
    OutlineProbe probe;
    if (side % 2 == 0) {
        probe.x = (eighth * w) >> 3;
        const bool top = side == 0;
        for (int32_t row = top ? 0 : h; top ? row <= h - 2 : row >= 1; row += top ? 1 : -1)
            if (IsMark(area, probe.x, row)) {
                probe.y = row;
                probe.found = true;
                break;
            }
    } else {
        probe.y = (eighth * h) >> 3;
        const bool left = side == 3;
        for (int32_t column = left ? 0 : w; left ? column <= w - 2 : column >= 1;
             column += left ? 1 : -1)
            if (IsMark(area, column, probe.y)) {
                probe.x = column;
                probe.found = true;
                break;
            }
    }
    return probe;
}

bool ProbesCollinear(const OutlineProbe& p1, const OutlineProbe& p2, const OutlineProbe& p3) {
    if (!p1.found || !p2.found || !p3.found) return false;
    // The middle hit may be 1 pixel off the midpoint per axis: rows 4, 6, 9 pass, as 13 >> 1 = 6;
    // rows 4, 6, 12 fail with midpoint 8.
    return std::abs(((p1.x + p3.x) >> 1) - p2.x) < 2 && std::abs(((p1.y + p3.y) >> 1) - p2.y) < 2;
}

void FitSideLines(RegionSides& sides, int32_t side) {
    SideProbes& s = sides[size_t(side)];
    for (int32_t f = 0; f < 2; ++f) {
        const OutlineProbe* p = &s.probes[size_t(3 * f)];
        SideLineFit& fit = s.fits[f];
        fit = {};
        fit.valid = ProbesCollinear(p[0], p[1], p[2]);
        if (!fit.valid) continue;
        int64_t sx = 0, sy = 0, sxy = 0, sxx = 0, syy = 0;
        for (int32_t i = 0; i < 3; ++i) {
            sx += p[i].x;
            sy += p[i].y;
            sxy += int64_t(p[i].x) * p[i].y;
            sxx += int64_t(p[i].x) * p[i].x;
            syy += int64_t(p[i].y) * p[i].y;
        }
        const int32_t dx = std::max({p[0].x, p[1].x, p[2].x}) - std::min({p[0].x, p[1].x, p[2].x});
        const int32_t dy = std::max({p[0].y, p[1].y, p[2].y}) - std::min({p[0].y, p[1].y, p[2].y});
        const int64_t crossed = 3 * sxy - sx * sy;
        const bool across = side % 2 == 0;
        // Half the least-squares denominator: for three points 3 sxx - sx * sx is twice this
        // value, hence 2 * spread below. Hits (25,4), (50,5), (75,6) give crossed 150, spread 1875
        // and slope 150 / 3750 = 0.04, about 2.3 degrees.
        const int64_t spread = across ? sxx - int64_t(p[0].x) * p[1].x - int64_t(p[0].x) * p[2].x -
                                            int64_t(p[1].x) * p[2].x
                                      : syy - int64_t(p[0].y) * p[1].y - int64_t(p[0].y) * p[2].y -
                                            int64_t(p[1].y) * p[2].y;
        // Without enough spread the fit stays valid with slope 0 and so speaks for an upright
        // region. Hits at columns 5, 10, 15 and rows 4, 4, 5 would otherwise read as 5.7 degrees
        // from one pixel step.
        const bool slopes = across ? (dy >= kLeastCrossSpread || dx >= kLeastAlongSpread)
                                   : (dx >= kLeastCrossSpread || dy >= kLeastAlongSpread);
        if (slopes && spread == 0) { // probes on one line position: no direction to fit
            fit.valid = false;
            continue;
        }
        if (slopes) {
            const float slope = float(crossed) / float(2 * spread);
            // A clockwise turn makes the top line fall to the right but the side lines drift left
            // going down; the minus gives both the same sign.
            fit.slope = across ? slope : -slope;
        }
        fit.angle = float(std::atan(double(fit.slope)) * kDegreesPerRadian);
    }
}

void CombineSkewAngles(SceneRegion& region, const RegionSides& sides, float tolerance) {
    Candidate candidates[8];
    int32_t n = 0, positives = 0, negatives = 0;
    for (int32_t s = 0; s < 4; ++s)
        for (const SideLineFit& fit : sides[size_t(s)].fits) {
            if (!fit.valid) continue;
            candidates[n++] = {fit.angle, 0, 0, s};
            positives += fit.angle > tolerance ? 1 : 0;
            negatives += fit.angle < -tolerance ? 1 : 0;
        }
    // Fits of the neighbouring sides read 90 degrees off: turn them to the majority's sign.
    const float sign = positives < negatives ? -1.0f : 1.0f;
    // A tie counts as positive. When most fits are positive, one at -88 degrees becomes 2.
    for (int32_t i = 0; i < n; ++i)
        if (candidates[i].angle * sign < 0.0f) candidates[i].angle += sign * 90.0f;
    VoteTally tally;
    for (int32_t i = 0; i < n; ++i) {
        // Each free fit opens a cluster and takes later free fits within tolerance of its own
        // angle; the mean replaces that angle only after the scan.
        Candidate& open = candidates[i];
        if (open.members != 0) continue;
        float sum = open.angle;
        open.members = 1;
        open.votes = 0;
        for (int32_t j = i + 1; j < n; ++j) {
            Candidate& other = candidates[j];
            if (other.members != 0 || !(std::fabs(open.angle - other.angle) < tolerance)) continue;
            other.members = 1;
            other.votes = 0;
            open.members += 1;
            sum += other.angle;
            // The opener's side sets the weight, tripled for its own second fit: with weight 2
            // that one adds 6 and a fit of another side 2. A fit that nobody joins keeps 0 votes
            // and never reaches the tally.
            open.votes += sides[size_t(open.side)].weight * (other.side == open.side ? 3 : 1);
            tally.Update(i, open.votes);
        }
        open.angle = sum / float(open.members);
        // Snapped to exactly 0, because ComputeRegionCorners tests for 0 to keep the upright box.
        if (std::fabs(open.angle) < tolerance) open.angle = 0.0f;
    }
    // Largest votes first; equal votes keep their order.
    for (int32_t pass = 0; pass < n - 1; ++pass)
        for (int32_t j = n - 1; j > pass; --j)
            if (candidates[j - 1].votes < candidates[j].votes)
                std::swap(candidates[j - 1], candidates[j]);
    float angle = 0.0f;
    if (tally.best != 0) {
        const int32_t bestCount = std::clamp(tally.bestCount, 1, n);
        const float mean1 = MeanAngle(candidates, bestCount);
        angle = mean1;
        // The runner-up counts only above half the leader's votes, and the means are weighted by
        // votes: 8 votes at 2 degrees and 6 at 3 give 8/14 * 2 + 6/14 * 3, about 2.43.
        if (tally.second > tally.best / 2) {
            const int32_t secondCount = std::clamp(tally.secondCount, 0, n - bestCount);
            float mean2 = MeanAngle(candidates + bestCount, secondCount);
            if (secondCount == 0 || std::fabs(mean2 - mean1) > kMostClusterGap) mean2 = mean1;
            const float total = float(tally.best + tally.second);
            angle = float(tally.best) / total * mean1 + float(tally.second) / total * mean2;
        }
    }
    // Folds by a quarter turn into -45 to 45 degrees: 88 becomes -2.
    if (std::fabs(angle) > 45.0f) angle += angle > 0.0f ? -90.0f : 90.0f;
    region.angle = angle;
}

void ComputeRegionCorners(SceneRegion& region) {
    if (region.angle == 0.0f) {
        SetUprightCorners(region);
        return;
    }
    const double r = double(region.angle) * kRadiansPerDegree;
    // t is positive for either sign, so one set of equations serves both: -10 degrees gives about
    // 5.67, the tangent of 80. An angle of 0 has returned above, since it would divide by zero
    // here.
    const float t = region.angle > 0.0f ? float(std::tan(r)) : float(-1.0 / std::tan(r));
    const float u = -1.0f / t;
    const int32_t x0 = region.left + 2, y0 = region.top + 2;
    const int32_t x1 = region.right - 2, y1 = region.bottom - 2;
    const int32_t lowX = std::min(region.left, region.right),
                  highX = std::max(region.left, region.right);
    const int32_t lowY = std::min(region.top, region.bottom),
                  highY = std::max(region.top, region.bottom);
    if (std::fabs(double(t) - 1.0) < kSquareTiltTolerance) {
        // A rectangle tilted by 45 degrees touches all four sides only in a square box. Other
        // boxes give up the angle; square ones get their side midpoints as corners.
        if (std::abs((x1 - x0) - (y1 - y0)) >= 2) {
            region.angle = 0.0f;
            SetUprightCorners(region);
            return;
        }
        const int32_t midX = x0 + ((x1 - x0) >> 1), midY = y0 + ((y1 - y0) >> 1);
        const int32_t corners[8] = {midX, y0, x1, midY, midX, y1, x0, midY};
        std::copy(corners, corners + 8, region.corners);
        return;
    }
    const double tt = t, uu = u;
    // Corners are (a, y0), (x1, b), (c, y1) and (x0, d). The edges top to right and left to bottom
    // have slope t, the other two u. With x0 = y0 = 0, x1 = y1 = 100 and t = 0.5, c = -250 / -3.75
    // = 66.7, b = 33.3, a = 33.3 and d = 66.7.
    const double b1 = tt * x1 + y0, b2 = uu * x1 + y1, b3 = uu * x0 + y0, b4 = tt * x0 + y1;
    const double c = ((b4 - b3) * tt + (b1 - b2) * uu) / (tt * tt - uu * uu);
    const double b = b2 - uu * c;
    const double a = (b1 - b) / tt;
    const double d = b4 - tt * c;
    // The corners stay on the box even where the solve runs away.
    const int32_t corners[8] = {
        RoundCoordinate(a, lowX, highX), y0, x1, RoundCoordinate(b, lowY, highY),
        RoundCoordinate(c, lowX, highX), y1, x0, RoundCoordinate(d, lowY, highY)};
    std::copy(corners, corners + 8, region.corners);
}

void EstimateRegionSkew(SceneRegion& region, const ImageBufferDescriptor& mask, int32_t ex,
                        int32_t ey) {
    ProbeArea area;
    area.data = mask.channel[0].data;
    area.stride = mask.channel[0].lineStride;
    area.imageWidth = mask.regionWidth;
    area.imageHeight = mask.regionHeight;
    area.x = region.left - 1;
    area.y = region.top - 1;
    area.width = region.right - region.left + 2;
    area.height = region.bottom - region.top + 2;
    // Widens the box to ex columns beyond the region on both sides: left 20, right 119 and ex 4
    // give x 16 and width 108, columns 16 to 123. Nearer the mask's left edge the narrow margin
    // stays.
    if (area.x > 3) {
        area.x -= ex - 1;
        area.width = region.right - region.left + 1 + 2 * ex;
    }
    if (area.y > 3) {
        area.y -= ey - 1;
        area.height = region.bottom - region.top + 1 + 2 * ey;
    }
    const int32_t w = std::max(area.width, 1), h = std::max(area.height, 1);
    const float aspect = float(w) / float(h);
    RegionSides sides;
    for (int32_t s = 0; s < 4; ++s)
        for (int32_t k = 0; k < 6; ++k)
            sides[size_t(s)].probes[size_t(k)] = ProbeOutlineEdge(s, kProbeEighths[k], area);
    const auto weightOf = [](float ratio) { return uint8_t(std::min(std::ceil(ratio), 255.0f)); };
    // The longer sides weigh more, by the aspect rounded up: 300 x 200 gives 2 for top and bottom
    // and 1 for the others. The cap at 255 fits uint8_t.
    sides[0].weight = sides[2].weight = aspect > 1.0f ? weightOf(aspect) : 1;
    sides[1].weight = sides[3].weight = aspect < 1.0f ? weightOf(1.0f / aspect) : 1;
    for (int32_t s = 0; s < 4; ++s)
        FitSideLines(sides, s);
    // Half the angle that one pixel spans over the longer side: for 200 pixels, 0.286 / 2 = 0.143
    // degrees.
    const float tolerance =
        float(std::atan(1.0 / double(std::max(w, h))) * kDegreesPerRadian) / 2.0f;
    // Must come before the corners, which are computed from region.angle.
    CombineSkewAngles(region, sides, tolerance);
    ComputeRegionCorners(region);
}

} // namespace kro
