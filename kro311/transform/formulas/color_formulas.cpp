// Conversions of single colours between XYZ and the colorimetric spaces, in double precision.
#include "kro311/transform/formulas/color_formulas.h"

#include <bit>
#include <cmath>

#include "kro311/core/image/color_space.h"

namespace kro {

namespace {

constexpr double kLinearLimit = 0.008856451679035631; // (6/29)^3
constexpr double kFourOver29 = 0.13793103448275862;
constexpr double kSixOver29 = 0.20689655172413793;
constexpr double kInverseSlope = 0.12841854934601665; // 108/841
constexpr double kPi = 3.141592653589793;

// Cube roots go through the power function; a negative argument is brought to the odd
// extension so the formulas answer a number instead of NaN.
double CubeRoot(double v) {
    return v < 0 ? -std::pow(-v, 1.0 / 3.0) : std::pow(v, 1.0 / 3.0);
}

double SrgbExpand(double c) {
    return c - 10.015584 >= 0 ? std::pow((c + 14.025) / 269.025, 2.4) : c / 3294.6;
}

// Small and negative values take the linear segment, so the power never sees a negative base;
// results outside 0..255 are kept, not clipped.
double SrgbCompress(double c) {
    return c - 0.00304 >= 0 ? std::pow(c, 0.41667) * 269.025 - 14.025 : 3294.6 * c;
}

} // namespace

double LabForwardF(double t) {
    if (t >= 0) return t <= kLinearLimit ? kFourOver29 + t * 841.0 / 108.0 : std::pow(t, 1.0 / 3.0);
    return t >= -kLinearLimit ? t * 841.0 / 108.0 - kFourOver29 : -std::pow(-t, 1.0 / 3.0);
}

double LabInverseF(double u) {
    if (u >= 0) return u <= kSixOver29 ? (u - kFourOver29) * kInverseSlope : u * u * u;
    return u >= -kSixOver29 ? (u + kFourOver29) * kInverseSlope : u * u * u;
}

void XyzToLab(double x, double y, double z, double xw, double yw, double zw, double* l, double* a,
              double* b) {
    const double fx = LabForwardF(x / xw);
    const double fy = LabForwardF(y / yw);
    const double fz = LabForwardF(z / zw);
    *l = 116 * fy - 16;
    *a = 500 * (fx - fy);
    *b = 200 * (fy - fz);
}

namespace {

// The range of normalised coordinates whose cube roots the Halley steps take: from the end of
// the linear segment to 64, where the power function's exponent (1/3 rounded down to a double)
// moves its result less than half a unit in the last place from the true cube root.
constexpr double kNearRootLimit = 64.0;
// A bound on the relative difference of NearCubeRoot from std::pow(t, 1.0 / 3.0) on that range
// and of the roundings the Lab formulas add: both are a few units in the last place (2^-52 =
// 2.2e-16), this is some fifty of them.
constexpr double kNearRootError = 1e-14;

// Cube roots of m 2^r at the 257 knots m = 1 + k / 256 and r = 0, 1, 2: between two knots the
// straight line through their roots is within 4.2e-7 of the root (the second derivative's
// bound over 8 times the step squared).
struct CubeRootKnots {
    double root[3][257];
    CubeRootKnots() {
        for (int r = 0; r < 3; ++r)
            for (int k = 0; k <= 256; ++k)
                root[r][k] = std::cbrt((1 + k / 256.0) * double(1 << r));
    }
};

// The cube root of t in (kLinearLimit, kNearRootLimit]: the line between the knots about t's
// mantissa for its exponent's remainder by 3, scaled by 2 to the exponent's third, then one
// Halley step, which takes the relative error e to about 2/3 e^3 (here 5e-20, below the
// roundings).
[[gnu::always_inline]] inline double NearCubeRoot(double t) {
    static const CubeRootKnots knots;
    const auto bits = std::bit_cast<uint64_t>(t);
    // Biased by a multiple of 3 so that the division rounds towards minus infinity.
    const int exponent = int(bits >> 52 & 0x7ff) - 1023 + 3 * 1023;
    const int third = exponent / 3;
    const int remainder = exponent - 3 * third;
    const double scale = std::bit_cast<double>(uint64_t(third) << 52); // 2^(third - 1023)
    const double* around = &knots.root[remainder][bits >> 44 & 255];
    const double along = double(bits & ((uint64_t{1} << 44) - 1)) * 0x1p-44;
    const double y = (around[0] + along * (around[1] - around[0])) * scale;
    const double cube = y * y * y;
    return y * (cube + 2 * t) / (2 * cube + t);
}

// LabForwardF, the cube root by NearCubeRoot where it serves; `near` is set when it did.
[[gnu::always_inline]] inline double NearLabForwardF(double t, bool* near) {
    if (t > kLinearLimit && t <= kNearRootLimit) {
        *near = true;
        return NearCubeRoot(t);
    }
    return LabForwardF(t);
}

// Whether every value within `bound` of `v` rounds to the float `v` rounds to.
bool RoundsAlike(double v, double bound) {
    return static_cast<float>(v - bound) == static_cast<float>(v + bound);
}

} // namespace

void XyzToLabFloats(float x, float y, float z, double xw, double yw, double zw, float lab[3]) {
    bool near = false;
    const double fx = NearLabForwardF(double(x) / xw, &near);
    const double fy = NearLabForwardF(double(y) / yw, &near);
    const double fz = NearLabForwardF(double(z) / zw, &near);
    const double l = 116 * fy - 16;
    const double a = 500 * (fx - fy);
    const double b = 200 * (fy - fz);
    // What the exact roots give lies within the bounds: each function value within
    // kNearRootError of its own (relative), scaled by the formula's factors, plus the formula's
    // own roundings, taken in the same relative bound of the terms' sizes.
    if (near && !(RoundsAlike(l, 2 * kNearRootError * (116 * std::fabs(fy) + 16)) &&
                  RoundsAlike(a, 2 * kNearRootError * 500 * (std::fabs(fx) + std::fabs(fy))) &&
                  RoundsAlike(b, 2 * kNearRootError * 200 * (std::fabs(fy) + std::fabs(fz))))) {
        double exact[3];
        XyzToLab(x, y, z, xw, yw, zw, &exact[0], &exact[1], &exact[2]);
        for (int k = 0; k < 3; ++k)
            lab[k] = static_cast<float>(exact[k]);
        return;
    }
    lab[0] = static_cast<float>(l);
    lab[1] = static_cast<float>(a);
    lab[2] = static_cast<float>(b);
}

void LabToXyz(double l, double a, double b, double xw, double yw, double zw, double* x, double* y,
              double* z) {
    const double fy = (l + 16) / 116;
    *x = LabInverseF(fy + a / 500) * xw;
    *y = LabInverseF(fy) * yw;
    *z = LabInverseF(fy - b / 200) * zw;
}

void XyzToLuv(double x, double y, double z, double xw, double yw, double zw, double* l, double* u,
              double* v) {
    *l = 116 * LabForwardF(y / yw) - 16;
    const double d = x + 15 * y + 3 * z;
    if (std::fabs(d) <= 0.0001) {
        *u = 0;
        *v = 0;
        return;
    }
    const double dw = xw + 15 * yw + 3 * zw;
    const double k = 11 * *l / (d * dw);
    *u = 4 * k * (dw * x - d * xw);
    *v = 9 * k * (dw * y - d * yw);
}

void LuvToXyz(double l, double u, double v, double xw, double yw, double zw, double* x, double* y,
              double* z) {
    const double dw = xw + 15 * yw + 3 * zw;
    const double uw = 4 * xw / dw;
    const double vw = 9 * yw / dw;
    double up = uw;
    double vp = vw;
    if (l > 0.0001) {
        up = u / (11 * l) + uw;
        vp = v / (11 * l) + vw;
    }
    *y = LabInverseF((l + 16) / 116) * yw;
    // A chromaticity with v' = 0 has no finite X and Z: answer black at that luminance.
    if (vp == 0) {
        *x = 0;
        *z = 0;
        return;
    }
    *x = 9 * *y * up / (4 * vp);
    *z = *y * (12 - 3 * up - 20 * vp) / (4 * vp);
    if (*z < 0) *z = 0;
}

void RepeatedColorMean::AddXyz(const double (&xyz)[3]) {
    for (int32_t c = 0; c < 3; ++c)
        sum[c] += xyz[c];
    ++count;
}

void RepeatedColorMean::AddD50Lab(const double (&lab)[3]) {
    const double* w = kD50White;
    double xyz[3];
    LabToXyz(lab[0], lab[1], lab[2], w[0], w[1], w[2], &xyz[0], &xyz[1], &xyz[2]);
    AddXyz(xyz);
}

void RepeatedColorMean::MeanXyz(double (&xyz)[3]) const {
    for (int32_t c = 0; c < 3; ++c)
        xyz[c] = count > 0 ? sum[c] / count : 0;
}

void RepeatedColorMean::MeanD50Lab(double (&lab)[3]) const {
    const double* w = kD50White;
    double xyz[3];
    MeanXyz(xyz);
    XyzToLab(xyz[0], xyz[1], xyz[2], w[0], w[1], w[2], &lab[0], &lab[1], &lab[2]);
}

void LchToLab(double c, double h, double* a, double* b) {
    *a = c * std::cos(h * kPi / 180);
    *b = c * std::sin(h * kPi / 180);
}

void LabToLch(double a, double b, double* c, double* h) {
    if (a == 0 && b == 0) {
        *c = 0;
        *h = 0;
        return;
    }
    *c = std::sqrt(a * a + b * b);
    *h = std::atan2(b, a) * 180 / kPi;
    if (*h < 0) *h += 360;
}

void XyzToLabHnu(double x, double y, double z, double xw, double yw, double zw, double* l,
                 double* a, double* b) {
    const double yr = y / yw;
    const double s = y / 6;
    *l = 116 * LabForwardF(yr) - 16;
    *a = 125 * (CubeRoot(x + s) - CubeRoot(yr * xw + s));
    *b = (125.0 / 3.0) * (CubeRoot(yr * zw + s) - CubeRoot(z + s));
}

void LabHnuToXyz(double l, double a, double b, double xw, double yw, double zw, double* x,
                 double* y, double* z) {
    const double yr = l >= 0 ? LabInverseF((l + 16) / 116) : 0;
    *y = yr * yw;
    const double s = *y / 6;
    const double cx = CubeRoot(yr * xw + s) + a / 125;
    const double cz = CubeRoot(yr * zw + s) - 3 * b / 125;
    *x = cx * cx * cx - s;
    *z = cz * cz * cz - s;
}

void XyzToAtd(double x, double y, double z, double xw, double yw, double zw, double* a, double* t,
              double* d) {
    const double xr = 0.9486 * x / xw;
    const double yr = y / yw;
    const double zr = 1.08885 * z / zw;
    const double p = -1.709 * xr + 3.878 * yr + 0.271 * zr;
    const double q = 4.271 * xr - 0.963 * yr - 0.5 * zr;
    const double r = 0.314 * xr - 0.189 * yr + 2.243 * zr;
    *a = 116 * LabForwardF((q + 3 * p) / 10.2) - 16;
    const double s = r + 1.5 * p + q;
    if (s == 0) { // black: no opponent signal
        *t = 0;
        *d = 0;
        return;
    }
    *t = 200 * (q - p) / s;
    *d = 200 * (p + q - 2 * r) / (2 * s);
}

void AtdToXyz(double a, double t, double d, double xw, double yw, double zw, double* x, double* y,
              double* z) {
    const double w = 255 * LabInverseF((a + 16) / 116);
    const double tt = 0.005 * t;
    const double dd = 0.005 * d;
    const double denominator = 4 * dd + 4 - 2.5 * tt;
    if (denominator == 0) { // no finite colour has these opponent values
        *x = 0;
        *y = 0;
        *z = 0;
        return;
    }
    const double k = 14 / denominator;
    const double m = k * tt;
    const double p = (1 + 0.75 * m) * w;
    const double q = (1 - 0.25 * m) * w;
    const double r = (1 + 0.25 * m - k * dd) * w;
    *x = (0.066 * q + 0.257 * p + 0.049 * r) * xw * 0.01 / 0.9486;
    *y = (0.286 * q + 0.115 * p - 0.009 * r) * yw * 0.01;
    *z = (0.015 * q - 0.026 * p + 0.438 * r) * zw * 0.01 / 1.08885;
}

void SrgbToXyz(double r, double g, double b, double xw, double yw, double zw, double* x, double* y,
               double* z) {
    const double rl = SrgbExpand(r);
    const double gl = SrgbExpand(g);
    const double bl = SrgbExpand(b);
    *x = (0.4339 * rl + 0.3762 * gl + 0.1899 * bl) * xw;
    *y = (0.2126 * rl + 0.7152 * gl + 0.0722 * bl) * yw;
    *z = (0.0176 * rl + 0.1093 * gl + 0.8731 * bl) * zw;
}

void XyzToSrgb(double x, double y, double z, double xw, double yw, double zw, double* r, double* g,
               double* b) {
    const double xr = x / xw;
    const double yr = y / yw;
    const double zr = z / zw;
    *r = SrgbCompress(3.0798 * xr - 1.5372 * yr - 0.5426 * zr);
    *g = SrgbCompress(-0.9211 * xr + 1.8759 * yr + 0.0452 * zr);
    *b = SrgbCompress(0.0531 * xr - 0.2037 * yr + 1.1506 * zr);
}

int32_t HueToValue8(int32_t m1, int32_t m2, int32_t hue) {
    if (hue < 0) {
        hue += 360;
    } else if (hue > 360) {
        hue -= 360;
    }
    if (hue < 60) return m1 + (m2 - m1) * hue / 60;
    if (hue < 180) return m2;
    if (hue < 240) return m1 + (m2 - m1) * (240 - hue) / 60;
    return m1;
}

void HlsToRgb8(int32_t hue, int32_t saturation, int32_t lightness, int32_t* r, int32_t* g,
               int32_t* b) {
    const int32_t m2 = lightness < 128 ? lightness * (255 + saturation) / 255
                                       : lightness + saturation - lightness * saturation / 255;
    const int32_t m1 = 2 * lightness - m2;
    if (saturation == 0) {
        *r = *g = *b = lightness;
        return;
    }
    *r = HueToValue8(m1, m2, hue + 120);
    *g = HueToValue8(m1, m2, hue);
    *b = HueToValue8(m1, m2, hue - 120);
}

} // namespace kro
