// Plane geometry for the gamut-slice tests: convex hulls, distances to polygons and polylines,
// areas, and the exact cut of an affine device's (ink-limited) hypercube at a lightness.
#ifndef KRO311_TESTS_GAMUT_SLICES_SLICE_GEOMETRY_H
#define KRO311_TESTS_GAMUT_SLICES_SLICE_GEOMETRY_H

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "tests/cubes/devicemodels/forward_model_fixture.h"

namespace kro::test {

struct PlanePoint {
    double a, b;
};

inline double Cross(const PlanePoint& o, const PlanePoint& p, const PlanePoint& q) {
    return (p.a - o.a) * (q.b - o.b) - (p.b - o.b) * (q.a - o.a);
}

// Andrew's monotone chain; counter-clockwise, no repeated point.
inline std::vector<PlanePoint> ConvexHull(std::vector<PlanePoint> points) {
    std::sort(points.begin(), points.end(), [](const PlanePoint& p, const PlanePoint& q) {
        return p.a < q.a || (p.a == q.a && p.b < q.b);
    });
    if (points.size() < 3) return points;
    std::vector<PlanePoint> hull(2 * points.size());
    size_t k = 0;
    for (size_t i = 0; i < points.size(); ++i) {
        while (k >= 2 && Cross(hull[k - 2], hull[k - 1], points[i]) <= 0)
            --k;
        hull[k++] = points[i];
    }
    for (size_t i = points.size() - 1, t = k + 1; i > 0; --i) {
        while (k >= t && Cross(hull[k - 2], hull[k - 1], points[i - 1]) <= 0)
            --k;
        hull[k++] = points[i - 1];
    }
    hull.resize(k - 1);
    return hull;
}

inline double SegmentDistance(const PlanePoint& p, const PlanePoint& u, const PlanePoint& v) {
    const double da = v.a - u.a, db = v.b - u.b, len = da * da + db * db;
    double t = len > 0 ? ((p.a - u.a) * da + (p.b - u.b) * db) / len : 0.0;
    t = std::clamp(t, 0.0, 1.0);
    return std::hypot(p.a - (u.a + t * da), p.b - (u.b + t * db));
}

// Distance from p to the closed ring through the points.
inline double RingDistance(const PlanePoint& p, const std::vector<PlanePoint>& ring) {
    double best = 1e300;
    for (size_t i = 0; i < ring.size(); ++i)
        best = std::min(best, SegmentDistance(p, ring[i], ring[(i + 1) % ring.size()]));
    return best;
}

inline double RingPerimeter(const std::vector<PlanePoint>& ring) {
    double length = 0.0;
    for (size_t i = 0; i < ring.size(); ++i) {
        const PlanePoint& p = ring[i];
        const PlanePoint& q = ring[(i + 1) % ring.size()];
        length += std::hypot(q.a - p.a, q.b - p.b);
    }
    return length;
}

inline double RingArea(const std::vector<PlanePoint>& ring) {
    double twice = 0.0;
    for (size_t i = 0; i < ring.size(); ++i) {
        const PlanePoint& p = ring[i];
        const PlanePoint& q = ring[(i + 1) % ring.size()];
        twice += p.a * q.b - q.a * p.b;
    }
    return std::fabs(twice) / 2.0;
}

// Inside the closed ring by the even-odd rule.
inline bool InsideRing(const PlanePoint& p, const std::vector<PlanePoint>& ring) {
    bool inside = false;
    for (size_t i = 0, j = ring.size() - 1; i < ring.size(); j = i++) {
        const PlanePoint& u = ring[i];
        const PlanePoint& v = ring[j];
        if ((u.b > p.b) != (v.b > p.b) && p.a < (v.a - u.a) * (p.b - u.b) / (v.b - u.b) + u.a)
            inside = !inside;
    }
    return inside;
}

// The a*b* polygon where the lightness plane cuts the device's hypercube limited to a channel
// sum of at most sumLimit; the device must be affine, so the colours of the limited cube are the
// hull of its vertices' colours. lightnessRaise is added to every L* (the model's own shift).
inline std::vector<PlanePoint> AffineCut(const DeviceColor& device, int32_t channels,
                                         double sumLimit, double level, double lightnessRaise) {
    std::vector<std::vector<double>> vertices;
    auto sumOf = [](const std::vector<double>& d) {
        double s = 0;
        for (double v : d)
            s += v;
        return s;
    };
    for (int32_t v = 0; v < (1 << channels); ++v) {
        std::vector<double> d(static_cast<size_t>(channels));
        for (int32_t a = 0; a < channels; ++a)
            d[size_t(a)] = (v >> a) & 1;
        if (sumOf(d) <= sumLimit) vertices.push_back(d);
        for (int32_t a = 0; a < channels; ++a) {
            if ((v >> a) & 1) continue;
            std::vector<double> e = d;
            e[size_t(a)] = 1.0;
            const double s0 = sumOf(d), s1 = sumOf(e);
            if (s0 < sumLimit && sumLimit < s1) {
                e[size_t(a)] = sumLimit - s0;
                vertices.push_back(e);
            }
        }
    }
    std::vector<std::array<double, 3>> labs;
    for (const auto& d : vertices) {
        double padded[4] = {}, lab[3];
        std::copy(d.begin(), d.end(), padded);
        device(padded, lab);
        lab[0] += lightnessRaise;
        labs.push_back({lab[0], lab[1], lab[2]});
    }
    std::vector<PlanePoint> cut;
    for (size_t i = 0; i < labs.size(); ++i) {
        if (labs[i][0] == level) cut.push_back({labs[i][1], labs[i][2]});
        for (size_t j = i + 1; j < labs.size(); ++j) {
            const double li = labs[i][0] - level, lj = labs[j][0] - level;
            if (li * lj >= 0) continue;
            const double t = li / (li - lj);
            cut.push_back({labs[i][1] + t * (labs[j][1] - labs[i][1]),
                           labs[i][2] + t * (labs[j][2] - labs[i][2])});
        }
    }
    return ConvexHull(cut);
}

} // namespace kro::test

#endif
