// Scalar tone functions: power curves with a toe or slope limit, an encoding curve of the sRGB
// kind with a free exponent, optical densities, and colour temperatures as white points. All in
// double precision; values are levels on the scale of the maximum m (8-bit levels for densities).
#ifndef KRO311_TRANSFORM_FORMULAS_TONE_FUNCTIONS_H
#define KRO311_TRANSFORM_FORMULAS_TONE_FUNCTIONS_H

#include <cstdint>

namespace kro {

// m (x / m)^g; 0 when x < 0.0001.
double ApplyGamma(double x, double m, double g);
// The power curve for 0 < g < 1 shaped near black by k: k >= 1 limits the slope to k; k < 0 blends
// a straight toe into the curve below a threshold, and below -1 also limits it to
// (x + 1)(-k) - 1; 0 <= k < 1 and any other exponent give the plain curve.
double ApplyGammaWithSlope(double x, double m, double g, double k);
// (1.055 r^g - 0.055) m for r = x / m >= 0.00304, else 12.92 x.
double ApplyEncodingCurve(double x, double m, double g);
// exp(x ln 10).
double PowerOfTen(double x);
// The density of an 8-bit value (0 gives dmax, 255 gives dmin) and its inverse.
double DensityFromValue(double value, double dmin, double dmax, double gain, double g);
double ValueFromDensity(double density, double dmin, double dmax, double gain, double g);

// The white (Y = 1) of a temperature in kelvin, interpolated in the table of 4800 K to 12000 K;
// at or below 4800 K the first row, at or above 10000 K the 10000 K row.
void WhitePointForTemperature(double temperature, double* x, double* y, double* z);
// The tabulated temperature whose Z is nearest (by row midpoints; only Z is read).
int32_t TemperatureForWhitePoint(double x, double y, double z);

} // namespace kro

#endif
