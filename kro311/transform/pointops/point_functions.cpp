// Point functions: one colour of up to four float channels in, one out, independent of every other
// colour.
#include "kro311/transform/pointops/point_functions.h"

#include "kro311/core/image/color_space.h"
#include "kro311/transform/formulas/color_formulas.h"
#include "kro311/transform/formulas/tone_functions.h"

namespace kro {

namespace {

using HubFormula = void (*)(double, double, double, double, double, double, double*, double*,
                            double*);

// A formula of the hub with the D50 white, its results rounded to float.
template <HubFormula formula>
void WithD50(float c1, float c2, float c3, float* o1, float* o2, float* o3) {
    double r1, r2, r3;
    formula(c1, c2, c3, kD50White[0], kD50White[1], kD50White[2], &r1, &r2, &r3);
    *o1 = static_cast<float>(r1);
    *o2 = static_cast<float>(r2);
    *o3 = static_cast<float>(r3);
}

float PercentOf(float v) {
    if (v < -127.5f) return 0;
    if (v > 127.5f) return 100;
    return static_cast<float>(50 + v / 2.55);
}

} // namespace

#define KRO_HUB_POINT_FUNCTION(name, formula)                                                      \
    void name(float c1, float c2, float c3, float, float* o1, float* o2, float* o3, float*) {      \
        WithD50<formula>(c1, c2, c3, o1, o2, o3);                                                  \
    }

// Grids sampled towards a Lab device table convert every node here: the float form of the
// formula gives XyzToLab's floats at a third of its cost.
void PointXyzToLab(float c1, float c2, float c3, float, float* o1, float* o2, float* o3, float*) {
    float lab[3];
    XyzToLabFloats(c1, c2, c3, kD50White[0], kD50White[1], kD50White[2], lab);
    *o1 = lab[0];
    *o2 = lab[1];
    *o3 = lab[2];
}
KRO_HUB_POINT_FUNCTION(PointLabToXyz, LabToXyz)
KRO_HUB_POINT_FUNCTION(PointXyzToLuv, XyzToLuv)
KRO_HUB_POINT_FUNCTION(PointLuvToXyz, LuvToXyz)
KRO_HUB_POINT_FUNCTION(PointXyzToLabHnu, XyzToLabHnu)
KRO_HUB_POINT_FUNCTION(PointLabHnuToXyz, LabHnuToXyz)
KRO_HUB_POINT_FUNCTION(PointXyzToAtd, XyzToAtd)
KRO_HUB_POINT_FUNCTION(PointAtdToXyz, AtdToXyz)
KRO_HUB_POINT_FUNCTION(PointXyzToSrgb, XyzToSrgb)
KRO_HUB_POINT_FUNCTION(PointSrgbToXyz, SrgbToXyz)

#undef KRO_HUB_POINT_FUNCTION

void PointLabToLch(float c1, float c2, float c3, float, float* o1, float* o2, float* o3, float*) {
    double c, h;
    LabToLch(c2, c3, &c, &h);
    *o1 = c1;
    *o2 = static_cast<float>(c);
    *o3 = static_cast<float>(h);
}

void PointLchToLab(float c1, float c2, float c3, float, float* o1, float* o2, float* o3, float*) {
    double a, b;
    LchToLab(c2, c3, &a, &b);
    *o1 = c1;
    *o2 = static_cast<float>(a);
    *o3 = static_cast<float>(b);
}

void PointLabToPercentAb(float c1, float c2, float c3, float, float* o1, float* o2, float* o3,
                         float*) {
    *o1 = c1;
    *o2 = PercentOf(c2);
    *o3 = PercentOf(c3);
}

void PointPowerCurve(float c1, float c2, float c3, float c4, float* o1, float* o2, float* o3,
                     float* o4, float maximum, float exponent) {
    *o1 = static_cast<float>(ApplyGamma(c1, maximum, exponent));
    *o2 = static_cast<float>(ApplyGamma(c2, maximum, exponent));
    *o3 = static_cast<float>(ApplyGamma(c3, maximum, exponent));
    *o4 = static_cast<float>(ApplyGamma(c4, maximum, exponent));
}

} // namespace kro
