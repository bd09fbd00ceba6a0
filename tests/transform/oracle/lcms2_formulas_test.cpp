// The Lab and LCh formulas against Little CMS 2 with the library's D50 white.
#include <gtest/gtest.h>
#include <lcms2.h>

#include <cmath>

#include "kro311/core/image/color_space.h"
#include "kro311/transform/formulas/color_formulas.h"

namespace kro {
namespace {

// Both sides share this white, so a difference can only come from the formulas.
constexpr cmsCIEXYZ kWhite{kD50White[0], kD50White[1], kD50White[2]};

// Colours over the whole non-negative range of ratios: dark (linear segment), mid and bright,
// out to twice the white.
template <class Visit> void ForXyzGrid(Visit visit) {
    // 0.96402 and 0.82436 lie close to the white's X and Z, for ratios near 1, and a Y of 0.00885
    // falls just below 216/24389 = 0.008856, where the cube root takes over from the linear
    // segment.
    for (double x : {0.0, 0.0005, 0.004, 0.0085, 0.02, 0.1, 0.3, 0.5, 0.9, 0.96402, 1.3, 1.9}) {
        for (double y : {0.0, 0.001, 0.00885, 0.05, 0.18, 0.5, 0.75, 1.0, 1.6}) {
            for (double z : {0.0, 0.003, 0.07, 0.4, 0.82436, 1.2})
                visit(x, y, z);
        }
    }
}

TEST(Lcms2Oracle, XyzToLabMatchesCmsXYZ2Lab) {
    ForXyzGrid([](double x, double y, double z) {
        double l, a, b;
        XyzToLab(x, y, z, kD50White[0], kD50White[1], kD50White[2], &l, &a, &b);
        const cmsCIEXYZ xyz{x, y, z};
        cmsCIELab lab;
        cmsXYZ2Lab(&kWhite, &lab, &xyz);
        EXPECT_NEAR(l, lab.L, 1e-9) << x << " " << y << " " << z;
        EXPECT_NEAR(a, lab.a, 1e-9);
        EXPECT_NEAR(b, lab.b, 1e-9);
    });
}

TEST(Lcms2Oracle, LabToXyzMatchesCmsLab2XYZ) {
    // 7.9 and 8 stand at the join of the two segments, which is at L = 8.
    for (double l : {0.0, 1.0, 7.9, 8.0, 25.0, 50.0, 75.0, 100.0}) {
        for (double a : {-128.0, -60.0, -5.0, 0.0, 3.0, 40.0, 127.0}) {
            for (double b : {-128.0, -20.0, 0.0, 10.0, 90.0, 127.0}) {
                // Only non-negative ratios: below zero the two extend the curve differently.
                const double fy = (l + 16) / 116;
                // The two sums are the companded X and Z. At l = 0, fy is 0.138, so a = -128 gives
                // -0.118 and is skipped, while a = -60 gives 0.018 and is compared.
                if (fy + a / 500 < 0 || fy - b / 200 < 0) continue;
                double x, y, z;
                LabToXyz(l, a, b, kD50White[0], kD50White[1], kD50White[2], &x, &y, &z);
                const cmsCIELab lab{l, a, b};
                cmsCIEXYZ xyz;
                cmsLab2XYZ(&kWhite, &xyz, &lab);
                EXPECT_NEAR(x, xyz.X, 1e-9) << l << " " << a << " " << b;
                EXPECT_NEAR(y, xyz.Y, 1e-9);
                EXPECT_NEAR(z, xyz.Z, 1e-9);
            }
        }
    }
}

TEST(Lcms2Oracle, LabToLchMatchesCmsLab2LCh) {
    for (double a : {-128.0, -60.0, -0.5, 0.0, 0.25, 40.0, 127.0}) {
        for (double b : {-128.0, -20.0, -1e-3, 0.0, 10.0, 127.0}) {
            double c, h;
            LabToLch(a, b, &c, &h);
            // The lightness of 50 is a filler, as hue and chroma depend on a and b alone.
            const cmsCIELab lab{50, a, b};
            cmsCIELCh lch;
            cmsLab2LCh(&lch, &lab);
            EXPECT_NEAR(c, lch.C, 1e-9) << a << " " << b;
            // A neutral colour has no hue to compare. The small b of -1e-3 still counts: with a =
            // 127 its hue lies just below 360, so a different wrap would show as a gap of about
            // 360.
            if (c > 0) {
                EXPECT_NEAR(h, lch.h, 1e-9) << a << " " << b;
            }
        }
    }
}

} // namespace
} // namespace kro
