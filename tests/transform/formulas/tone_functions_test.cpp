/*
 * Pins the tone helpers to fixed numbers and to each other, so that a changed constant or
 * threshold shows up. The gamma tests compare the sloped variant with plain gamma, the density
 * test runs values forward and back through one parameter set, and the last test checks white
 * points against temperatures in both directions. The helpers are called with plain numbers, so
 * the tests can run in any order.
 */
#include <gtest/gtest.h>

#include "kro311/transform/formulas/tone_functions.h"

namespace kro {
namespace {

TEST(ToneFunctions, GammaAndEncodingEdges) {
    // The exact comparison needs a cutoff near zero, as the bare power would give a tiny positive
    // number.
    EXPECT_EQ(ApplyGamma(0.00005, 100, 2.2), 0.0);
    for (double g : {0.3, 1.0, 2.2})
        EXPECT_DOUBLE_EQ(ApplyGamma(100, 100, g), 100);
    for (double k : {-3.0, 0.5, 4.0}) {
        EXPECT_DOUBLE_EQ(ApplyGammaWithSlope(40, 255, 1, k), 40);
        EXPECT_DOUBLE_EQ(ApplyGammaWithSlope(40, 255, 2, k), ApplyGamma(40, 255, 2));
    }
    EXPECT_DOUBLE_EQ(ApplyGammaWithSlope(10, 255, 0.45, 0.5), ApplyGamma(10, 255, 0.45));
    // Without the limit the curve gives 255^0.55, about 21; slope 3 caps it at 3 x 1.
    EXPECT_DOUBLE_EQ(ApplyGammaWithSlope(1, 255, 0.45, 3), 3); // slope limit near black
    // The toe meets the curve at its threshold and stays below the slope limit for k < -1.
    const double t = 0.45 / 0.5 * 255 * 0.12;
    EXPECT_NEAR(ApplyGammaWithSlope(t - 1e-9, 255, 0.45, -0.5), ApplyGamma(t, 255, 0.45), 1e-6);
    EXPECT_LE(ApplyGammaWithSlope(2, 255, 0.45, -4), 3 * 4 - 1);
    // Both inputs lie on the linear part of the curve: 0.003 x 12.92 = 0.03876 and 0.7 x 12.92 =
    // 9.044.
    EXPECT_NEAR(ApplyEncodingCurve(0.003, 1, 1 / 2.4), 0.03876, 1e-12);
    EXPECT_NEAR(ApplyEncodingCurve(0.7, 255, 1 / 2.4), 9.044, 1e-12);
    EXPECT_NEAR(PowerOfTen(2), 100, 1e-12);
}

TEST(ToneFunctions, DensityRoundTrip) {
    const double dmin = 0.1, dmax = 2.8, gain = 1.2, g = 0.8;
    EXPECT_NEAR(DensityFromValue(0, dmin, dmax, gain, g), dmax, 1e-12);
    EXPECT_NEAR(DensityFromValue(255, dmin, dmax, gain, g), dmin, 1e-12);
    EXPECT_NEAR(ValueFromDensity(dmax, dmin, dmax, gain, g), 0, 1e-9);
    EXPECT_NEAR(ValueFromDensity(dmin, dmin, dmax, gain, g), 255, 1e-9);
    for (double v : {1.0, 50.0, 128.0, 200.0})
        EXPECT_NEAR(ValueFromDensity(DensityFromValue(v, dmin, dmax, gain, g), dmin, dmax, gain, g),
                    v, 1e-9);
}

TEST(ToneFunctions, WhitePointsAndTemperatures) {
    const struct {
        double t, x, z;
    } whites[] = {{5000, 0.96402, 0.82436},
                  {4000, 0.96808, 0.68347},
                  {11000, 0.95478, 1.47136},
                  {12000, 0.95478, 1.47136},
                  {5250, 0.960285, 0.87269}};
    for (const auto& w : whites) {
        double x, y, z;
        WhitePointForTemperature(w.t, &x, &y, &z);
        EXPECT_NEAR(x, w.x, 1e-12) << w.t;
        EXPECT_EQ(y, 1.0);
        EXPECT_NEAR(z, w.z, 1e-12) << w.t;
    }
    // The last case is halfway between two z values and must go to the upper one, 5500, not to an
    // interpolated 5250.
    const struct {
        double z;
        int32_t t;
    } temperatures[] = {
        {0.82436, 5000}, {0.70, 4800}, {1.7, 12000}, {(0.82436 + 0.92102) / 2, 5500}};
    for (const auto& c : temperatures)
        EXPECT_EQ(TemperatureForWhitePoint(0.96, 1, c.z), c.t) << c.z;
}

} // namespace
} // namespace kro
