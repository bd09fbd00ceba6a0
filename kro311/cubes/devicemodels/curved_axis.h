// Curved axes: the grid coordinates of a model whose axes are curved are its device values at
// every level, bent inside each cell the way the single-channel ramp's colour moves there. The
// ramp's path length in CIELAB from the paper, over the levels, gives the lines of each cell;
// the monotone cubic through them (Fritsch-Carlson tangents) gives the bend. The cells' colours
// still interpolate linearly in grid coordinates, so every inversion and facet is unchanged and
// the results map back through the bend; what it adds is the curvature of the ramps between the
// chart's levels, which interpolation straight across a cell flattens.
#ifndef KRO311_CUBES_DEVICEMODELS_CURVED_AXIS_H
#define KRO311_CUBES_DEVICEMODELS_CURVED_AXIS_H

#include <cmath>
#include <cstdint>

namespace kro {

// The tangent at an end level: the one-sided three-point estimate, kept of the sign of the end
// cell's slope and at most three times it, so the end cell stays monotone.
inline double EndLevelTangent(double width, double nextWidth, double slope, double nextSlope) {
    const double m = ((2.0 * width + nextWidth) * slope - width * nextSlope) / (width + nextWidth);
    if (!(m * slope > 0.0)) return 0.0;
    if (!(slope * nextSlope > 0.0) && std::fabs(m) > 3.0 * std::fabs(slope)) return 3.0 * slope;
    return m;
}

// The tangent at level k of an axis of `cells` cells: the weighted harmonic mean of the slopes
// on either side, 0 where they differ in sign. `level(i)` reads level i, `slope(c)` cell c's slope.
template <class Level, class Slope>
inline double LevelTangent(const Level& level, const Slope& slope, int32_t cells, int32_t k) {
    if (cells == 1) return double(slope(0));
    if (k == 0)
        return EndLevelTangent(double(level(1)) - double(level(0)),
                               double(level(2)) - double(level(1)), slope(0), slope(1));
    if (k == cells)
        return EndLevelTangent(double(level(cells)) - double(level(cells - 1)),
                               double(level(cells - 1)) - double(level(cells - 2)),
                               slope(cells - 1), slope(cells - 2));
    const double before = slope(k - 1), after = slope(k);
    if (!(before * after > 0.0)) return 0.0;
    const double widthBefore = double(level(k)) - double(level(k - 1));
    const double widthAfter = double(level(k + 1)) - double(level(k));
    const double w1 = 2.0 * widthAfter + widthBefore, w2 = widthAfter + 2.0 * widthBefore;
    return (w1 + w2) / (w1 / before + w2 / after);
}

// One cell of a curved axis: its device range and the cubic's slope at its ends over the cell's
// line slope. Inside the cell the grid coordinate of a device value is its place along the
// cubic, carried back to the cell's device range: the fraction t across the cell becomes
// u(t) = t + t (1 - t) ((r0 - 1)(1 - t) - (r1 - 1) t), which is t where the ramp runs straight
// and 0 and 1 at the cell's ends, so the coordinates stay the device values at every level.
struct CellCurve {
    double start, width, startRatio, endRatio;
    double Fraction(double x) const { return (x - start) / width; }
    double Bent(double t) const {
        return t + t * (1.0 - t) * ((startRatio - 1.0) * (1.0 - t) - (endRatio - 1.0) * t);
    }
    double BentSlope(double t) const {
        return 1.0 + (startRatio - 1.0) * (1.0 - t) * (1.0 - 3.0 * t) -
               (endRatio - 1.0) * t * (2.0 - 3.0 * t);
    }
};

template <class Level, class Slope>
inline CellCurve CellCurveOf(const Level& level, const Slope& slope, int32_t cells, int32_t cell) {
    const double line = slope(cell);
    return {double(level(cell)), double(level(cell + 1)) - double(level(cell)),
            LevelTangent(level, slope, cells, cell) / line,
            LevelTangent(level, slope, cells, cell + 1) / line};
}

// The grid coordinate of device value x in `cell`: bent inside the cell, x itself at the levels
// and beyond the end levels.
template <class Level, class Slope>
inline double CurvedCoordinate(const Level& level, const Slope& slope, int32_t cells, int32_t cell,
                               double x) {
    const CellCurve curve = CellCurveOf(level, slope, cells, cell);
    const double t = curve.Fraction(x);
    if (!(t > 0.0 && t < 1.0)) return x;
    return curve.start + curve.width * curve.Bent(t);
}

} // namespace kro

#endif
