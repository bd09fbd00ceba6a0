// One-dimensional curve kernels over node arrays: natural or end-slope cubic splines, linear
// interpolation, uniform cubic B-splines and cubic Hermite curves.
#include "kro311/objects/curves/curve_kernels.h"

#include <algorithm>
#include <cmath>

#include "kro311/core/runtime/memory.h"

namespace kro {

// Solves the spline's tridiagonal system in two passes. The forward sweep keeps its elimination
// factors in y2 and the reduced right-hand sides in u; the backward pass then turns y2 into the
// second derivatives. x must be strictly ascending, since neighbouring differences are divisors.
// Nodes (0,0), (1,1), (2,0) with natural ends give sig 0.5, p 2 and u[1] = -3, and so derivatives
// 0, -3, 0.
void SplineSecondDerivatives(LibraryContext* context, const float* x, const float* y, int32_t n,
                             float startSlope, float endSlope, float* y2) {
    if (n < 2) {
        std::fill_n(y2, std::max(n, 0), 0.0f);
        return;
    }
    OwnedBlock scratch((static_cast<size_t>(n) + 1) * sizeof(double), context);
    auto* u = scratch.As<double>();
    if (startSlope > kNaturalEndThreshold) {
        y2[0] = 0;
        u[0] = 0;
    } else {
        // A given start slope becomes the first equation: the right-hand side is the gap between
        // the first chord's slope and the wanted slope.
        const double h = double{x[1]} - x[0];
        y2[0] = -0.5f;
        u[0] = (3 / h) * ((double{y[1]} - y[0]) / h - startSlope);
    }
    for (int32_t i = 1; i < n - 1; ++i) {
        const double sig = (double{x[i]} - x[i - 1]) / (double{x[i + 1]} - x[i - 1]);
        const double p = sig * y2[i - 1] + 2;
        y2[i] = static_cast<float>((sig - 1) / p);
        const double slopes = (double{y[i + 1]} - y[i]) / (double{x[i + 1]} - x[i]) -
                              (double{y[i]} - y[i - 1]) / (double{x[i]} - x[i - 1]);
        u[i] = (6 * slopes / (double{x[i + 1]} - x[i - 1]) - sig * u[i - 1]) / p;
    }
    // With both left at 0, the last equation below reduces to 0 / 1, the natural end.
    double qn = 0;
    double un = 0;
    if (!(endSlope > kNaturalEndThreshold)) {
        const double h = double{x[n - 1]} - x[n - 2];
        qn = 0.5;
        un = (3 / h) * (endSlope - (double{y[n - 1]} - y[n - 2]) / h);
    }
    y2[n - 1] = static_cast<float>((un - qn * u[n - 2]) / (qn * y2[n - 2] + 1));
    // The order must be downward: y2[k] still holds its sweep factor while y2[k + 1] is already
    // final.
    for (int32_t k = n - 2; k >= 0; --k)
        y2[k] = static_cast<float>(double{y2[k]} * y2[k + 1] + u[k]);
}

// Needs n >= 1. With the nodes (0,0), (1,1), (2,0) and derivatives 0, -3, 0, v = 0.5 gives a = b =
// 0.5: the chord's 0.5 plus (-0.375 * -3) / 6 = 0.1875, so 0.6875.
float SplineValueAt(const float* x, const float* y, const float* y2, int32_t n, float v) {
    int32_t lo = 0;
    int32_t hi = n - 1;
    while (hi - lo > 1) {
        const int32_t k = (hi + lo) / 2;
        if (x[k] > v)
            hi = k;
        else
            lo = k;
    }
    // These two tests hold the result at the end values and also answer a single node, where lo
    // equals hi. Past them x[lo] <= v < x[hi] for ascending nodes, so h is positive.
    if (hi == n - 1 && x[n - 1] <= v) return y[n - 1];
    if (lo == 0 && v <= x[0]) return y[0];
    const float h = x[hi] - x[lo];
    const float a = (x[hi] - v) / h;
    const float b = (v - x[lo]) / h;
    return a * y[lo] + b * y[hi] +
           ((a * a * a - a) * y2[lo] + (b * b * b - b) * y2[hi]) * h * h / 6;
}

namespace {

float UnitSpacedValueAt(const float* y, int32_t n, float v) {
    if (!(v > -1.0f)) return y[0]; // truncation toward zero keeps (-1, 0) on the first interval
    // Answered before the cast, because converting a float beyond the int32_t range is undefined.
    // The last value is held here, whereas curves with explicit nodes extrapolate past their last
    // node.
    if (v >= static_cast<float>(n - 1)) return y[n - 1];
    const auto i = static_cast<int32_t>(v);
    return y[i] + (v - static_cast<float>(i)) * (y[i + 1] - y[i]);
}

} // namespace

// Equal end nodes count as ascending. The end nodes are not compared with v, so a v outside the
// curve lands in the first or last interval: nodes 0, 10, 20, 30 give 2 for v = 35 and 0 for v =
// -5. A v equal to an inner node belongs to the interval starting there.
int32_t LinearIntervalOf(const float* x, int32_t n, float v) {
    const bool ascending = x[0] <= x[n - 1];
    int32_t lo = 0;
    int32_t hi = n - 1;
    while (hi - lo > 1) {
        const int32_t k = (hi + lo) / 2;
        if (ascending ? x[k] <= v : x[k] >= v)
            lo = k;
        else
            hi = k;
    }
    return lo;
}

float LinearValueAt(const float* x, const float* y, int32_t n, float v) {
    if (n < 1) return 0;
    if (x == nullptr) return UnitSpacedValueAt(y, n, v);
    const int32_t lo = LinearIntervalOf(x, n, v);
    // A single node makes hi equal lo, and the zero width then returns its y. The direction test
    // must match the one in LinearIntervalOf.
    return LinearValueInInterval(x, y, lo, std::min(lo + 1, n - 1), x[0] <= x[n - 1], v);
}

namespace {

// Node i of a polygon extended by one phantom point at each end, so that the curves start at
// node 0 and end at node n - 1.
double NodeOf(const float* p, int32_t n, int32_t i) {
    // The phantom point mirrors the neighbour through the end node: 1, 3 is extended by -1. This
    // needs two nodes, and callers reach at most one step past either end.
    if (i < 0) return 2.0 * p[0] - p[1];
    if (i >= n) return 2.0 * p[n - 1] - p[n - 2];
    return p[i];
}

// The segment of parameter u in [0, n - 1] and the position t in it; the end parameter is the
// end of the last segment.
void SegmentOf(double u, int32_t n, int32_t* i, double* t) {
    *i = std::clamp(static_cast<int32_t>(u), 0, n - 2);
    *t = u - *i;
}

// The four weights sum to 1, and the curve generally passes near inner nodes, not through them:
// nodes 0, 3, 0 at u = 1 give weights 1/6, 2/3, 1/6, 0 and so 2.
double BSplineAt(const float* p, int32_t n, double u) {
    int32_t i;
    double t;
    SegmentOf(u, n, &i, &t);
    const double t2 = t * t;
    const double t3 = t2 * t;
    const double b0 = (1 - t) * (1 - t) * (1 - t) / 6;
    const double b1 = t3 / 2 - t2 + 2.0 / 3;
    const double b2 = -t3 / 2 + t2 / 2 + t / 2 + 1.0 / 6;
    const double b3 = t3 / 6;
    return b0 * NodeOf(p, n, i - 1) + b1 * NodeOf(p, n, i) + b2 * NodeOf(p, n, i + 1) +
           b3 * NodeOf(p, n, i + 2);
}

struct HermitePoint {
    double x;
    double y;
};

// Passes through every node. The tangents take their direction from the central differences at
// both segment ends, but their length from the segment itself.
HermitePoint HermiteAt(const float* x, const float* y, int32_t n, double u) {
    int32_t i;
    double t;
    SegmentOf(u, n, &i, &t);
    const HermitePoint d0{NodeOf(x, n, i + 1) - NodeOf(x, n, i - 1),
                          NodeOf(y, n, i + 1) - NodeOf(y, n, i - 1)};
    const HermitePoint d1{NodeOf(x, n, i + 2) - NodeOf(x, n, i),
                          NodeOf(y, n, i + 2) - NodeOf(y, n, i)};
    // Twice the smaller side of the segment, so a level or upright segment has no tangents and
    // stays straight. Sides 10 and 4 give 8; a difference of (6, 8) is then scaled by 0.8 to (4.8,
    // 6.4).
    const double length =
        2 * std::min(std::fabs(double{x[i + 1]} - x[i]), std::fabs(double{y[i + 1]} - y[i]));
    // A zero central difference has no direction: its tangent is left out.
    const double n0 = std::hypot(d0.x, d0.y);
    const double n1 = std::hypot(d1.x, d1.y);
    const double s0 = n0 > 0 ? length / n0 : 0;
    const double s1 = n1 > 0 ? length / n1 : 0;
    const double t2 = t * t;
    const double t3 = t2 * t;
    const double h00 = 2 * t3 - 3 * t2 + 1;
    const double h01 = 3 * t2 - 2 * t3;
    const double h10 = (t3 - 2 * t2 + t) * s0;
    const double h11 = (t3 - t2) * s1;
    return {h00 * x[i] + h01 * x[i + 1] + h10 * d0.x + h11 * d1.x,
            h00 * y[i] + h01 * y[i + 1] + h10 * d0.y + h11 * d1.y};
}

constexpr int kBisectionSteps = 16;

// The parameter of the sixteenth bisection step towards x-curve(u) = v.
template <class CurveX> double BisectParameter(int32_t n, float v, CurveX curveX) {
    double lo = 0;
    double hi = n - 1;
    double u = 0;
    // Each step halves the bracket, leaving (n - 1) / 65536 of it. The result is the last midpoint
    // tried, so it never equals 0 or n - 1: a v beyond the curve gives a point just inside the
    // end.
    for (int step = 0; step < kBisectionSteps; ++step) {
        u = (lo + hi) / 2;
        if (v < static_cast<float>(curveX(u)))
            hi = u;
        else
            lo = u;
    }
    return u;
}

} // namespace

float BSplineValueAt(const float* x, const float* y, int32_t n, float v) {
    const double u = BisectParameter(n, v, [&](double p) { return BSplineAt(x, n, p); });
    return static_cast<float>(BSplineAt(y, n, u));
}

float HermiteValueAt(const float* x, const float* y, int32_t n, float v) {
    // Both coordinates are needed even to search on x, because the tangent length depends on x and
    // y together.
    const double u = BisectParameter(n, v, [&](double p) { return HermiteAt(x, y, n, p).x; });
    return static_cast<float>(HermiteAt(x, y, n, u).y);
}

} // namespace kro
