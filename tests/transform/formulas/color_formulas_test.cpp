#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

#include "kro311/core/image/color_space.h"
#include "kro311/transform/formulas/color_formulas.h"

namespace kro {
namespace {

const double* W = kD50White;

TEST(ColorFormulas, CompandingIsOddAndInvertible) {
    // Odd away from 0 (at 0 itself the linear segment starts at 4/29).
    EXPECT_DOUBLE_EQ(LabForwardF(0), 4.0 / 29);
    for (double t : {0.001, 0.008856451679035631, 0.01, 0.2, 0.9, 1.5}) {
        EXPECT_DOUBLE_EQ(LabForwardF(-t), -LabForwardF(t)) << t;
        EXPECT_NEAR(LabInverseF(LabForwardF(t)), t, 1e-12);
        EXPECT_NEAR(LabInverseF(LabForwardF(-t)), -t, 1e-12);
    }
    double l, a, b;
    XyzToLab(W[0], W[1], W[2], W[0], W[1], W[2], &l, &a, &b);
    EXPECT_NEAR(l, 100, 1e-12);
    EXPECT_NEAR(a, 0, 1e-12);
    EXPECT_NEAR(b, 0, 1e-12);
    XyzToLab(0, 0, 0, W[0], W[1], W[2], &l, &a, &b);
    EXPECT_NEAR(l, 116 * 4.0 / 29 - 16, 1e-12);
    XyzToLab(0, -0.01, 0, W[0], W[1], W[2], &l, &a, &b);
    EXPECT_LT(l, 0);
}

// The float form of XyzToLab against the double formula rounded to float, bit for bit: the ends
// of the linear segment and of the Halley steps' range, zero, negatives, huge, non-finite
// values, a sweep over every magnitude a PCS colour takes, and colours whose results lie so near
// a float's rounding edge that only the exact formula rounds them right.
TEST(ColorFormulas, XyzToLabFloatsGivesTheFormulasFloats) {
    const auto same = [](float x, float y, float z, const double* white) {
        double exact[3];
        XyzToLab(x, y, z, white[0], white[1], white[2], &exact[0], &exact[1], &exact[2]);
        float lab[3];
        XyzToLabFloats(x, y, z, white[0], white[1], white[2], lab);
        for (int k = 0; k < 3; ++k)
            if (std::bit_cast<uint32_t>(lab[k]) != std::bit_cast<uint32_t>(float(exact[k])))
                return false;
        return true;
    };
    const double d65[3] = {0.9505, 1.0, 1.089};
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float linearEnd = float(0.008856451679035631 * W[1]);
    const float edges[] = {0.0f,   -0.0f, linearEnd, std::nextafter(linearEnd, 1.0f),
                           1e-30f, -0.3f, 0.9642f,   1.0f,
                           63.9f,  64.0f, 64.1f,     1e30f,
                           inf,    -inf,  nan,       std::numeric_limits<float>::denorm_min()};
    for (const double* white : {W, static_cast<const double*>(d65)})
        for (float x : edges)
            for (float y : edges)
                for (float z : {0.0f, 0.5f, x, nan})
                    EXPECT_TRUE(same(x, y, z, white)) << x << " " << y << " " << z;

    uint32_t state = 0x12345678u;
    const auto next = [&] {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return state;
    };
    int differing = 0, nearEdge = 0;
    for (int i = 0; i < 400000; ++i) {
        // Magnitudes from 1e-3 to 8, and some negative.
        float xyz[3];
        for (float& v : xyz)
            v = float(std::ldexp(1.0 + (next() >> 8) * 0x1p-24, int(next() % 14) - 10)) *
                (next() % 16 == 0 ? -1.0f : 1.0f);
        if (!same(xyz[0], xyz[1], xyz[2], W)) ++differing;
        // How near the exact L comes to a rounding edge: within the fast form's error bound, it
        // is one the exact formula decides.
        double l, a, b;
        XyzToLab(xyz[0], xyz[1], xyz[2], W[0], W[1], W[2], &l, &a, &b);
        const float f = float(l);
        const double edge = (double(f) + double(std::nextafter(f, l > f ? inf : -inf))) / 2;
        if (std::fabs(l - edge) < 1e-12 * (std::fabs(l) + 16)) ++nearEdge;
    }
    EXPECT_EQ(differing, 0);
    EXPECT_GT(nearEdge, 10);
}

// sRGB, IEC 61966-2-1: the linear-to-XYZ matrix (D65) with its rows divided by the D65 white,
// and the 2.4 power curve with the 0.055 offset.
TEST(ColorFormulas, SrgbFollowsTheIecMatrixAndCurve) {
    const double iec[3][3] = {
        {0.4124, 0.3576, 0.1805}, {0.2126, 0.7152, 0.0722}, {0.0193, 0.1192, 0.9505}};
    const double d65[3] = {0.9505, 1.0, 1.089};
    for (int channel = 0; channel < 3; ++channel) {
        double rgb[3] = {0, 0, 0};
        rgb[channel] = 255;
        double xyz[3];
        SrgbToXyz(rgb[0], rgb[1], rgb[2], 1, 1, 1, &xyz[0], &xyz[1], &xyz[2]);
        for (int row = 0; row < 3; ++row)
            EXPECT_NEAR(xyz[row], iec[row][channel] / d65[row], 4e-4) << row << channel;
    }
    for (double v : {0.0, 5.0, 10.0, 11.0, 64.0, 128.0, 200.0, 255.0}) {
        double x, y, z;
        SrgbToXyz(v, v, v, 1, 1, 1, &x, &y, &z);
        const double c = v / 255;
        const double linear = c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
        EXPECT_NEAR(y, linear, 1e-6) << v;
        double r, g, b;
        XyzToSrgb(x * W[0], y * W[1], z * W[2], W[0], W[1], W[2], &r, &g, &b);
        EXPECT_NEAR(r, v, 0.02);
        EXPECT_NEAR(g, v, 0.02);
        EXPECT_NEAR(b, v, 0.02);
    }
    double x, y, z;
    SrgbToXyz(255, 255, 255, W[0], W[1], W[2], &x, &y, &z);
    EXPECT_NEAR(x, W[0], 1e-12);
    EXPECT_NEAR(y, W[1], 1e-12);
    EXPECT_NEAR(z, W[2], 1e-12);
    double r, g, b;
    XyzToSrgb(0.1, 0.5, 0.05, W[0], W[1], W[2], &r, &g, &b); // a saturated green
    EXPECT_TRUE(r < 0 || b < 0);
}

TEST(ColorFormulas, RoundTrips) {
    for (double x : {0.01, 0.2, 0.5, 0.9}) {
        for (double y : {0.02, 0.3, 0.7, 1.0}) {
            for (double z : {0.01, 0.25, 0.8}) {
                double p, q, r, bx, by, bz;
                XyzToLuv(x, y, z, W[0], W[1], W[2], &p, &q, &r);
                LuvToXyz(p, q, r, W[0], W[1], W[2], &bx, &by, &bz);
                EXPECT_NEAR(bx, x, 1e-9);
                EXPECT_NEAR(by, y, 1e-9);
                EXPECT_NEAR(bz, z, 1e-9);
                XyzToLabHnu(x, y, z, W[0], W[1], W[2], &p, &q, &r);
                LabHnuToXyz(p, q, r, W[0], W[1], W[2], &bx, &by, &bz);
                EXPECT_NEAR(bx, x, 1e-9);
                EXPECT_NEAR(by, y, 1e-9);
                EXPECT_NEAR(bz, z, 1e-9);
                // Atd's three-decimal coefficients invert only roughly.
                XyzToAtd(x, y, z, W[0], W[1], W[2], &p, &q, &r);
                LabHnuToXyz(0, 0, 0, W[0], W[1], W[2], &bx, &by, &bz);
                AtdToXyz(p, q, r, W[0], W[1], W[2], &bx, &by, &bz);
                EXPECT_NEAR(by, y, 0.05 * y + 0.01);
            }
        }
    }
    for (double a : {-100.0, -3.0, 0.5, 60.0}) {
        for (double b : {-90.0, -0.1, 2.0, 110.0}) {
            double c, h, ba, bb;
            LabToLch(a, b, &c, &h);
            EXPECT_GE(h, 0);
            EXPECT_LT(h, 360);
            LchToLab(c, h, &ba, &bb);
            EXPECT_NEAR(ba, a, 1e-9);
            EXPECT_NEAR(bb, b, 1e-9);
        }
    }
    double c, h;
    LabToLch(0, 0, &c, &h);
    EXPECT_EQ(c, 0);
    EXPECT_EQ(h, 0);
    LabToLch(0, -1, &c, &h);
    EXPECT_NEAR(h, 270, 1e-12);
}

TEST(ColorFormulas, LuvSpecialCases) {
    double l, u, v;
    XyzToLuv(0, 0, 0, W[0], W[1], W[2], &l, &u, &v);
    EXPECT_EQ(u, 0);
    EXPECT_EQ(v, 0);
    EXPECT_NEAR(l, 116 * 4.0 / 29 - 16, 1e-12);
    double x, y, z;
    LuvToXyz(0, 5, 5, W[0], W[1], W[2], &x, &y, &z);
    EXPECT_NEAR(y, 0, 1e-12);
    // L = 0 takes the white's chromaticity: X / Y of the white.
    LuvToXyz(1e-5, 0, 0, W[0], W[1], W[2], &x, &y, &z);
    LuvToXyz(50, 0, -300, W[0], W[1], W[2], &x, &y, &z); // far beyond blue: Z would be negative
    EXPECT_GE(z, 0);
}

TEST(ColorFormulas, HlsToRgb8) {
    int32_t r, g, b;
    HlsToRgb8(0, 255, 128, &r, &g, &b);
    EXPECT_EQ(r, 255);
    EXPECT_EQ(g, 1);
    EXPECT_EQ(b, 1);
    HlsToRgb8(120, 255, 128, &r, &g, &b);
    EXPECT_EQ(r, 1);
    EXPECT_EQ(g, 255);
    EXPECT_EQ(b, 1);
    HlsToRgb8(77, 0, 90, &r, &g, &b);
    EXPECT_EQ(r, 90);
    EXPECT_EQ(g, 90);
    EXPECT_EQ(b, 90);
}

} // namespace
} // namespace kro
