// Curved axes: the grid coordinates of a model whose axes are curved are its device values at
// every level, bent inside each cell the way the single-channel ramp's colour moves there. Each
// axis keeps its ramp's knots: the levels and the measured single-channel patches between them,
// with the ramp's path length in CIELAB from the origin at each. The monotone cubic through them
// (Fritsch-Carlson tangents) gives the path length at any device value, and a value inside a cell
// takes the place in the cell that its path length takes between the cell's levels. The cells'
// colours still interpolate linearly in grid coordinates, so every inversion and facet is
// unchanged and results map back through the bend; what it adds is the curvature of the ramps
// between the chart's levels, which interpolation straight across a cell flattens.
#ifndef KRO311_CUBES_DEVICEMODELS_CURVED_AXIS_H
#define KRO311_CUBES_DEVICEMODELS_CURVED_AXIS_H

#include <cmath>
#include <cstdint>

namespace kro {

// The tangent at an end knot: the one-sided three-point estimate, kept of the sign of the end
// interval's slope and at most three times it, so the end interval stays monotone.
inline double EndKnotTangent(double width, double nextWidth, double slope, double nextSlope) {
    const double m = ((2.0 * width + nextWidth) * slope - width * nextSlope) / (width + nextWidth);
    if (!(m * slope > 0.0)) return 0.0;
    if (!(slope * nextSlope > 0.0) && std::fabs(m) > 3.0 * std::fabs(slope)) return 3.0 * slope;
    return m;
}

// The tangent at knot k of `count` knots: the weighted harmonic mean of the slopes on either
// side, 0 where they differ in sign. `knot(i)` and `along(i)` read knot i's position and value.
template <class Knot, class Along>
inline double KnotTangent(const Knot& knot, const Along& along, int32_t count, int32_t k) {
    const auto width = [&](int32_t i) { return double(knot(i + 1)) - double(knot(i)); };
    const auto slope = [&](int32_t i) {
        return (double(along(i + 1)) - double(along(i))) / width(i);
    };
    const int32_t last = count - 1;
    if (last == 1) return slope(0);
    if (k == 0) return EndKnotTangent(width(0), width(1), slope(0), slope(1));
    if (k == last)
        return EndKnotTangent(width(last - 1), width(last - 2), slope(last - 1), slope(last - 2));
    const double before = slope(k - 1), after = slope(k);
    if (!(before * after > 0.0)) return 0.0;
    const double w1 = 2.0 * width(k) + width(k - 1), w2 = width(k) + 2.0 * width(k - 1);
    return (w1 + w2) / (w1 / before + w2 / after);
}

// The cubic over one knot interval, in the fraction t across it.
struct KnotSpan {
    double start, width, low, high, lowTangent, highTangent;
    double Fraction(double x) const { return (x - start) / width; }
    double At(double t) const {
        const double rise = high - low;
        return low + rise * t +
               t * (1.0 - t) *
                   ((lowTangent * width - rise) * (1.0 - t) - (highTangent * width - rise) * t);
    }
    double Slope(double t) const { // d At / d t
        const double rise = high - low;
        return rise + (lowTangent * width - rise) * (1.0 - t) * (1.0 - 3.0 * t) -
               (highTangent * width - rise) * t * (2.0 - 3.0 * t);
    }
};

// One axis's knots as the evaluations read them: `count` knots, their positions, path lengths
// and tangents through accessors of the knot index.
template <class Knot, class Along, class Tangent> struct RampKnots {
    Knot knot;
    Along along;
    Tangent tangent;
    int32_t count;

    // The first knot at or above x (the last when none is).
    int32_t FirstNotBelow(double x, int32_t from) const {
        int32_t k = from;
        while (k < count - 1 && double(knot(k)) < x)
            ++k;
        return k;
    }
    KnotSpan Span(int32_t k) const {
        return {double(knot(k)),    double(knot(k + 1)) - double(knot(k)),
                double(along(k)),   double(along(k + 1)),
                double(tangent(k)), double(tangent(k + 1))};
    }
};

// Steps of the inverse of a knot span: Newton's, kept inside the bracket that the span's
// monotony gives, bisecting where a step would leave it; 60 bound every case.
constexpr int32_t kSpanInverseSteps = 60;

// The fraction t of the span whose value is `value` (a value within the span's ends).
inline double InvertKnotSpan(const KnotSpan& span, double value) {
    double low = 0.0, high = 1.0;
    double t = (value - span.low) / (span.high - span.low);
    for (int32_t step = 0; step < kSpanInverseSteps && high - low > 1e-15; ++step) {
        const double error = span.At(t) - value;
        if (error == 0.0) break;
        (error < 0.0 ? low : high) = t;
        const double slope = span.Slope(t);
        double next = slope > 0.0 ? t - error / slope : -1.0;
        if (!(next > low && next < high)) next = 0.5 * (low + high);
        t = next;
    }
    return t;
}

// The grid coordinate of device value x inside the cell from level x0 to level x1 (both knots):
// x0 plus the cell's width times the share of the cell's path length reached at x. Outside the
// cell (beyond the end levels) x itself.
template <class Knots>
inline double CurvedCoordinate(const Knots& knots, double x0, double x1, double x) {
    if (!(x > x0 && x < x1)) return x;
    const int32_t first = knots.FirstNotBelow(x0, 0);
    const int32_t span = knots.FirstNotBelow(x, first) - 1;
    const int32_t last = knots.FirstNotBelow(x1, span + 1);
    const KnotSpan s = knots.Span(span);
    const double start = knots.along(first), end = knots.along(last);
    const double share = (s.At(s.Fraction(x)) - start) / (end - start);
    return x0 + (x1 - x0) * share;
}

// The device value whose curved coordinate inside the cell from x0 to x1 is `coordinate`.
template <class Knots>
inline double CurvedDeviceValue(const Knots& knots, double x0, double x1, double coordinate) {
    if (!(coordinate > x0 && coordinate < x1)) return coordinate;
    const int32_t first = knots.FirstNotBelow(x0, 0);
    const int32_t last = knots.FirstNotBelow(x1, first + 1);
    const double start = knots.along(first), end = knots.along(last);
    const double value = start + (end - start) * (coordinate - x0) / (x1 - x0);
    int32_t span = first;
    while (span + 1 < last && double(knots.along(span + 1)) < value)
        ++span;
    const KnotSpan s = knots.Span(span);
    return s.start + s.width * InvertKnotSpan(s, value);
}

} // namespace kro

#endif
