// One-dimensional curve kernels over node arrays: natural or end-slope cubic splines, linear
// interpolation, uniform cubic B-splines and cubic Hermite curves. Nodes and results are
// floats; nothing here allocates except the spline's scratch row.
#ifndef KRO311_OBJECTS_CURVES_CURVE_KERNELS_H
#define KRO311_OBJECTS_CURVES_CURVE_KERNELS_H

#include <cstdint>

struct LibraryContext;

namespace kro {

// An end slope above this marks a natural end (second derivative 0).
constexpr float kNaturalEndThreshold = 9.9e29f;
// The end marker callers pass by default.
constexpr float kNaturalEnd = 1e30f;

// Second derivatives of the interpolating cubic spline through n nodes (x ascending). The
// recurrence's scratch row is n + 1 doubles of library memory (kKroErrorNoMemory). Fewer than
// two nodes give zero derivatives.
void SplineSecondDerivatives(LibraryContext* context, const float* x, const float* y, int32_t n,
                             float startSlope, float endSlope, float* y2);
// The spline at v; outside the nodes the end values (no extrapolation).
float SplineValueAt(const float* x, const float* y, const float* y2, int32_t n, float v);
// Piecewise linear. Without x the nodes sit at 0, 1, .., n - 1. Ascending x: below the first node
// y[0], above the last extrapolated along the last interval. Descending x is mirrored: above the
// first node y[0], below the last extrapolated. Intervals shorter than 0.00001 give their
// lower node's y.
float LinearValueAt(const float* x, const float* y, int32_t n, float v);
// LinearValueAt's two steps over x (n >= 1): the lower node of the interval its bisection ends
// in, and the value in the interval from node lo to hi (lo + 1, or lo itself when n is 1).
int32_t LinearIntervalOf(const float* x, int32_t n, float v);
inline float LinearValueInInterval(const float* x, const float* y, int32_t lo, int32_t hi,
                                   bool ascending, float v) {
    const float h = ascending ? x[hi] - x[lo] : x[lo] - x[hi];
    const float along = ascending ? v - x[lo] : x[lo] - v;
    if (h < 0.00001f || along < 0) return y[lo];
    return y[lo] + along * (y[hi] - y[lo]) / h;
}
// The curve's y where its x reaches v, found by sixteen bisection steps on the parameter
// (x must increase); n >= 2.
float BSplineValueAt(const float* x, const float* y, int32_t n, float v);
float HermiteValueAt(const float* x, const float* y, int32_t n, float v);

} // namespace kro

#endif
