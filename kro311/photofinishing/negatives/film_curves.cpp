// Film curves and the density point functions. Divisors that a parameter set can make zero
// give finite edge values, so a caller's odd film description never produces NaN or infinity.
#include "kro311/photofinishing/negatives/film_curves.h"

#include <cmath>

#include "kro311/transform/formulas/tone_functions.h"

namespace kro {

namespace {

// Value of the sigmoid inverse below its lower level (and for a flat exponent).
constexpr double kSigmoidLowerEdge = 0.0;
// Value of the sigmoid inverse at or above its upper level.
constexpr double kSigmoidUpperEdge = 100.0;
// What the density encodings answer when their range or decade step is zero.
constexpr float kRescaleDegenerateValue = 255.0F;

} // namespace

double* EvaluateLinearCurve(double x, double* result, const double* parameters) {
    *result = parameters[0] + parameters[1] * x;
    return result;
}

double* InvertLinearCurve(double y, double* result, const double* parameters) {
    *result = parameters[1] != 0.0 ? (y - parameters[0]) / parameters[1] : 0.0;
    return result;
}

double* EvaluateSigmoidCurve(double x, double* result, const double* parameters) {
    const double e = PowerOfTen(parameters[3] * x - parameters[4]);
    *result = parameters[5] + (parameters[2] * e + parameters[1]) / (e + 1.0);
    return result;
}

double* InvertSigmoidCurve(double y, double* result, const double* parameters) {
    const double lower = parameters[1];
    const double upper = parameters[2];
    const double shifted = y - parameters[5];
    if (shifted >= upper)
        *result = kSigmoidUpperEdge;
    else if (shifted <= lower || parameters[3] == 0.0)
        // At the lower level itself the logarithm would be of zero.
        *result = kSigmoidLowerEdge;
    else
        *result =
            (std::log10((lower - shifted) / (shifted - upper)) + parameters[4]) / parameters[3];
    return result;
}

void ClampedRampPointFunction(float c1, float c2, float* out1, float* out2, const float* ramp) {
    const float x0 = ramp[0], x1 = ramp[1], y0 = ramp[2], y1 = ramp[3];
    *out1 = c1;
    if (c2 < x0)
        *out2 = y0;
    else if (!(c2 < x1))
        *out2 = y1;
    else
        *out2 = y0 + (c2 - x0) * (y1 - y0) / (x1 - x0); // x0 < c2 < x1: no zero divisor
}

void DensityRescalePointFunction(float c1, float, float, float* out, const float* rescale) {
    const float dlow = rescale[4], dhigh = rescale[5], scale = rescale[6], mode = rescale[7];
    float density = float(DensityFromValue(c1, rescale[0], rescale[1], rescale[2], rescale[3]));
    if (density < dlow) density = dlow;
    if (density > dhigh) density = dhigh;
    if (mode > 0.0F) {
        *out =
            dhigh != dlow ? (dhigh - density) * 255.0F / (dhigh - dlow) : kRescaleDegenerateValue;
    } else {
        *out = scale != 0.0F ? float(255.0 * PowerOfTen((density - dhigh) / scale))
                             : kRescaleDegenerateValue;
    }
}

} // namespace kro
