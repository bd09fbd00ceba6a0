// Point functions with parameters, in the calling forms of point_functions.h, that the separation
// and profile code runs over Lab or device data.
#include "kro311/transform/pointops/parameter_point_functions.h"

#include "kro311/transform/formulas/color_formulas.h"
#include "kro311/transform/formulas/tone_functions.h"

namespace kro {

namespace {

// The chroma of a = b = 127.5.
constexpr double kFullChroma = 180.312229;

} // namespace

void PointMapLightnessRange(float l, float a, float b, float, float* ol, float* oa, float* ob,
                            float*, float lo, float hi) {
    const float r = hi - lo;
    const double t = (double(l) - lo) / r;
    const double g = r * (lo * t + r) / (double(hi) * hi);
    *ol = static_cast<float>(100.0 * ApplyGamma(t, 1.0, g));
    double s = r / 100.0;
    if (s < 0.9) s = 0.9;
    *oa = static_cast<float>(a * s);
    *ob = static_cast<float>(b * s);
}

void PointRemapHueSector(float, float a, float b, float, float*, float* oa, float* ob, float*) {
    double c = 0.0, h = 0.0;
    LabToLch(a, b, &c, &h);
    if (!(h > 260.0 && h < 360.0)) {
        *oa = a;
        *ob = b;
        return;
    }
    // Both lines meet at 310 degrees; switching at 300 folds hues from 300 to 310 back a little.
    const double remapped = h <= 300.0 ? (26.0 * (310.0 - h) + 30.0 * (h - 260.0)) / 5.0
                                       : (36.0 * (310.0 - h) + 30.0 * (h - 360.0)) / -5.0;
    double na = 0.0, nb = 0.0;
    LchToLab(c, remapped, &na, &nb);
    *oa = static_cast<float>(na);
    *ob = static_cast<float>(nb);
}

void PointPercentOfRange(float v, float c2, float c3, float, float* o1, float* o2, float* o3,
                         float*, float lo, float hi) {
    if (v > hi)
        *o1 = 100.0f;
    else if (v >= lo)
        *o1 = static_cast<float>((double(v) - lo) * 100.0 / (double(hi) - lo));
    else
        *o1 = 0.0f;
    *o2 = c2;
    *o3 = c3;
}

void PointPercentToRange(float p, float c2, float c3, float, float* o1, float* o2, float* o3,
                         float*, float lo, float hi) {
    const auto t = static_cast<float>(p * 0.01);
    *o1 = static_cast<float>((1.0 - t) * lo + double(t) * hi);
    *o2 = c2;
    *o3 = c3;
}

void PointToneCurve(float c1, float c2, float c3, float, float* o1, float* o2, float* o3, float*,
                    float black, float white) {
    const double k = double(static_cast<float>(255.0 / (255.0 - black))) * 255.0;
    const float span = white - black;
    const float in[3] = {c1, c2, c3};
    float* out[3] = {o1, o2, o3};
    for (int i = 0; i < 3; ++i) {
        const double c = in[i];
        const double g = k / (255.0 - (1.0 - c / 255.0) * black);
        const double v = ApplyGamma(c, 255.0, g);
        double o = span * v / white + black;
        if (black > o) o = black;
        *out[i] = static_cast<float>(o);
    }
}

void PointChromaDependentLightness(float l, float a, float b, float, float* ol, float* oa,
                                   float* ob, float*, float p) {
    double chroma = 0.0, h = 0.0;
    LabToLch(a, b, &chroma, &h);
    const double c = chroma / kFullChroma;
    const double m = (200.0 - p) * c + 100.0 * (1.0 - c);
    const double x = l / m;
    const double e = (7.0 + 9.0 * x) * m / 8.0;
    const double g = (e - 100.0 * x) * m * 0.0001;
    *ol = static_cast<float>(100.0 * ApplyGamma(x, 1.0, g));
    *oa = a;
    *ob = b;
}

} // namespace kro
