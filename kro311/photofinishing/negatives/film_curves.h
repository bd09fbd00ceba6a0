// A film channel's characteristic curve as an evaluate/invert pair of one shape, so that the
// negative correction holds a linear or an S-shaped model as two function pointers, and two
// point functions between 8-bit values and optical densities. Pure functions: no state, no
// allocation, no raise.
#ifndef KRO311_PHOTOFINISHING_NEGATIVES_FILM_CURVES_H
#define KRO311_PHOTOFINISHING_NEGATIVES_FILM_CURVES_H

namespace kro {

// Writes the curve's value at x into *result and returns result; both members of a pair read
// the same parameter block.
using CurveFunction = double* (*)(double x, double* result, const double* parameters);

struct CurvePair {
    CurveFunction evaluate;
    CurveFunction invert;
};

// Linear model: p[0] offset, p[1] slope; nothing after them is read. A zero slope inverts to 0.
double* EvaluateLinearCurve(double x, double* result, const double* parameters);
double* InvertLinearCurve(double y, double* result, const double* parameters);

// Sigmoid model: p[1], p[2] lower and upper level above the base p[5], p[3] the exponent's slope,
// p[4] its shift; p[0] is not read. The inverse answers the fixed edges 0.0 at or below the
// lower level and 100.0 at or above the upper one (and 0.0 for a zero slope).
double* EvaluateSigmoidCurve(double x, double* result, const double* parameters);
double* InvertSigmoidCurve(double y, double* result, const double* parameters);

constexpr CurvePair kLinearCurve{EvaluateLinearCurve, InvertLinearCurve};
constexpr CurvePair kSigmoidCurve{EvaluateSigmoidCurve, InvertSigmoidCurve};

// Parameters x0, x1, y0, y1: out1 = c1; out2 = y0 below x0, y1 from x1 on, the straight ramp
// between (y0 when x0 = x1).
void ClampedRampPointFunction(float c1, float c2, float* out1, float* out2, const float* ramp);

// Parameters dmin, dmax, gain, gamma of the density curve, the kept range dlow, dhigh, the
// decade step scale and mode: the density of c1, kept in range, encoded linearly (mode > 0:
// dlow 255, dhigh 0) or exponentially (dhigh 255). A zero range or scale gives 255.
void DensityRescalePointFunction(float c1, float c2, float c3, float* out, const float* rescale);

} // namespace kro

#endif
