// Device values for a target colour on an affine CMYK device (one linear-kind box, exact), against
// the closed form: the black range is the interval of black that keeps every colour ink within
// 0..1, black goes to the fraction, the colour inks follow from the 3 x 3 solve.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>

#include "kro311/cubes/devicemodels/inversion/device_values.h"
#include "kro311/cubes/devicemodels/inversion/simplex_inversion.h"
#include "tests/cubes/devicemodels/device_model_fixture.h"

namespace kro {
namespace {

using Ink = std::array<double, 4>;

// Colour (CIELAB / 10) = constant + slope x device values.
constexpr double kConstant[3] = {9.5, 0.0, 0.0};
constexpr double kSlope[3][4] = {
    {-1.8, -2.2, -2.0, -3.5}, {-2.0, 3.5, -0.3, -2.6}, {-3.0, -0.4, 4.5, 0.3}};
constexpr float kMinima[4] = {0, 0, 0, 0}, kMaxima[4] = {1, 1, 1, 1};
constexpr int32_t kOthers[3] = {0, 1, 2};

// The colour inks that give colour t (CIELAB) at black k: alpha + beta k per ink.
struct ClosedForm {
    double alpha[3], beta[3];
    explicit ClosedForm(const float* target) {
        double m[3][3], r[3], s[3];
        for (int32_t j = 0; j < 3; ++j) {
            for (int32_t a = 0; a < 3; ++a)
                m[j][a] = kSlope[j][a];
            r[j] = target[j] / 10.0 - kConstant[j];
            s[j] = -kSlope[j][3];
        }
        Solve(m, r, alpha);
        Solve(m, s, beta);
    }
    static void Solve(const double (&m)[3][3], const double* r, double* x) {
        auto det = [](const double(&c)[3][3]) {
            return c[0][0] * (c[1][1] * c[2][2] - c[1][2] * c[2][1]) -
                   c[0][1] * (c[1][0] * c[2][2] - c[1][2] * c[2][0]) +
                   c[0][2] * (c[1][0] * c[2][1] - c[1][1] * c[2][0]);
        };
        const double d = det(m);
        for (int32_t i = 0; i < 3; ++i) {
            double c[3][3];
            for (int32_t j = 0; j < 3; ++j)
                for (int32_t a = 0; a < 3; ++a)
                    c[j][a] = a == i ? r[j] : m[j][a];
            x[i] = det(c) / d;
        }
    }
    Ink At(double k) const {
        return {alpha[0] + beta[0] * k, alpha[1] + beta[1] * k, alpha[2] + beta[2] * k, k};
    }
    // The black interval that keeps every colour ink within 0..1.
    void Range(double* low, double* high) const {
        *low = 0.0, *high = 1.0;
        for (int32_t c = 0; c < 3; ++c) {
            if (beta[c] == 0.0) continue;
            const double k0 = (0.0 - alpha[c]) / beta[c], k1 = (1.0 - alpha[c]) / beta[c];
            *low = std::max(*low, std::min(k0, k1));
            *high = std::min(*high, std::max(k0, k1));
        }
    }
};

std::array<float, 3> ColourOf(const Ink& p) {
    std::array<float, 3> lab{};
    for (int32_t j = 0; j < 3; ++j) {
        double v = kConstant[j];
        for (int32_t a = 0; a < 4; ++a)
            v += kSlope[j][a] * p[size_t(a)];
        lab[size_t(j)] = float(10.0 * v);
    }
    return lab;
}

class DeviceValuesTest : public test::DeviceModelTest {
  protected:
    void SetUp() override {
        test::DeviceModelTest::SetUp();
        model_.kro = kro_.get();
        MakeAffineModel(&model_.object, kConstant, kSlope);
        ASSERT_FALSE(HasFatalFailure());
        // The colour box of the record, as the cell filler writes it.
        kroobject* cube = &DeviceModelOf(&model_.object)->cube;
        for (int32_t j = 0; j < 3; ++j) {
            float low = 1e9f, high = -1e9f;
            for (int32_t v = 0; v < 16; ++v) {
                low = std::min(low, test::CubeEntry(cube, 16 + 16 * j + v, 0));
                high = std::max(high, test::CubeEntry(cube, 16 + 16 * j + v, 0));
            }
            test::CubeEntry(cube, 64 + 2 * j, 0) = low;
            test::CubeEntry(cube, 65 + 2 * j, 0) = high;
        }
    }
    int32_t Find(bool alt, const std::array<float, 3>& target, float fraction, float* out,
                 float highestSum = 4.0f, float lowestSum = 0.0f) {
        int32_t result = -1;
        EXPECT_EQ(CodeOf([&] {
                      result = (alt ? FindDeviceValuesInCubeAlt : FindDeviceValuesInCube)(
                          &model_.object, kMinima, kMaxima, lowestSum, highestSum, fraction, 3,
                          kOthers, target.data(), out);
                  }),
                  0);
        return result;
    }
    test::Handle model_{nullptr};
};

TEST_F(DeviceValuesTest, BlackAtTheFractionOfTheClosedFormRange) {
    const Ink point = {0.3, 0.4, 0.35, 0.3};
    const std::array<float, 3> target = ColourOf(point);
    const ClosedForm form(target.data());
    double low, high;
    form.Range(&low, &high);
    ASSERT_LT(low + 0.05, high);
    for (bool alt : {false, true})
        for (float fraction : {0.0f, 0.25f, 0.5f, 1.0f}) {
            float out[4] = {-1, -1, -1, -1};
            EXPECT_EQ(Find(alt, target, fraction, out), kAllDeviceValues);
            const Ink expected = form.At(low + double(fraction) * (high - low));
            for (size_t c = 0; c < 4; ++c)
                EXPECT_NEAR(out[c], expected[c], 2e-4) << "alt " << alt << " f " << fraction;
        }
}

TEST_F(DeviceValuesTest, TheFractionIsComparedInDoublePrecision) {
    const std::array<float, 3> target = ColourOf({0.3, 0.4, 0.35, 0.3});
    const ClosedForm form(target.data());
    double low, high;
    form.Range(&low, &high);
    // 0.995f is above the double 0.995: the highest-black end, not the fraction.
    float out[4];
    EXPECT_EQ(Find(false, target, 0.995f, out), kAllDeviceValues);
    EXPECT_NEAR(out[3], high, 2e-4);
    EXPECT_EQ(Find(false, target, 0.004f, out), kAllDeviceValues);
    EXPECT_NEAR(out[3], low, 2e-4);
}

TEST_F(DeviceValuesTest, OutsideTheGamutNothingIsWritten) {
    float out[4] = {-1, -1, -1, -1};
    EXPECT_EQ(Find(false, {150.0f, 0.0f, 0.0f}, 0.5f, out), kNoDeviceValues);
    EXPECT_EQ(Find(true, {20.0f, 90.0f, 0.0f}, 0.5f, out), kNoDeviceValues);
    EXPECT_EQ(out[0], -1.0f);
}

TEST_F(DeviceValuesTest, TheInkLimitWalkStopsAtTheFirstStepThatMeetsIt) {
    const std::array<float, 3> target = ColourOf({0.5, 0.6, 0.55, 0.2});
    const ClosedForm form(target.data());
    double low, high;
    form.Range(&low, &high);
    auto sum = [](const Ink& p) { return p[0] + p[1] + p[2] + p[3]; };
    // The end of larger ink sum walks: black rises from it until the sum is within the limit.
    const bool lowEndHeavier = sum(form.At(low)) > sum(form.At(high));
    ASSERT_TRUE(lowEndHeavier);
    const float limit = float(0.5 * (sum(form.At(low)) + sum(form.At(high))));
    float k = float(low);
    while (sum(form.At(k)) > limit)
        k += 0.001f;
    float out[4];
    for (bool alt : {false, true}) {
        EXPECT_EQ(Find(alt, target, 0.0f, out, limit), kAllDeviceValues);
        EXPECT_NEAR(out[3], k, 2e-4);
        EXPECT_LE(out[0] + out[1] + out[2] + out[3], limit + 1e-4f);
    }
    // A limit below every solution's sum cannot be met.
    EXPECT_EQ(Find(false, target, 0.5f, out, float(sum(form.At(high))) - 0.1f), kNoDeviceValues);
}

TEST_F(DeviceValuesTest, AnEndWithAColourInkAtItsMinimumSeparatesTheTwins) {
    const ClosedForm probe(ColourOf({0.4, 0.4, 0.4, 0.0}).data());
    // The ink that rises with black: it reaches 0 when black falls to the end of the range.
    int32_t rising = 0;
    for (int32_t c = 1; c < 3; ++c)
        if (probe.beta[c] > probe.beta[rising]) rising = c;
    ASSERT_GT(probe.beta[rising], 0.0);
    // Far enough from black 0 that the facet there holds no point within its tolerance.
    Ink point = {0.4, 0.4, 0.4, 0.05};
    point[size_t(rising)] = 0.0;
    const std::array<float, 3> target = ColourOf(point);
    float out[4];
    // The twin keeps the exact end at black 0.05; the other takes the nearest approach on the
    // facet of black 0, which is not exact.
    EXPECT_EQ(Find(true, target, 0.0f, out), kAllDeviceValues);
    EXPECT_NEAR(out[3], 0.05, 2e-4);
    EXPECT_NEAR(out[rising], 0.0, 2e-4);
    EXPECT_EQ(Find(false, target, 0.0f, out), kAllDeviceValues);
    EXPECT_EQ(out[3], 0.0f);
    // Black placed near that approach is below the range: no cell reproduces it.
    out[0] = out[1] = out[2] = -1.0f;
    EXPECT_EQ(Find(false, target, 0.006f, out), kBlackOnly);
    EXPECT_EQ(out[0], -1.0f);
}

TEST_F(DeviceValuesTest, BlackOtherThanChannelThreeIsRefused) {
    const std::array<float, 3> target = ColourOf({0.3, 0.4, 0.35, 0.3});
    const int32_t others[3] = {1, 2, 3};
    float out[4];
    EXPECT_EQ(CodeOf([&] {
                  FindDeviceValuesInCube(&model_.object, kMinima, kMaxima, 0.0f, 4.0f, 0.5f, 0,
                                         others, target.data(), out);
              }),
              kKroErrorBadArgument);
}

// The 24-simplex solver on the same box: one solution per black value, the fixed channel held,
// and nothing outside the cell's colour hull.
TEST_F(DeviceValuesTest, SimplexSolverGivesTheClosedFormInks) {
    float cornerL[16], cornerA[16], cornerB[16];
    for (int32_t v = 0; v < 16; ++v) {
        Ink corner{};
        for (int32_t a = 0; a < 4; ++a)
            corner[size_t(a)] = (v & (1 << a)) != 0 ? 1.0 : 0.0;
        const std::array<float, 3> lab = ColourOf(corner);
        cornerL[v] = lab[0] / 10, cornerA[v] = lab[1] / 10, cornerB[v] = lab[2] / 10;
    }
    const float lower[4] = {0, 0, 0, 0}, upper[4] = {1, 1, 1, 1};
    const SimplexCell cell{cornerL, cornerA, cornerB, lower, upper};
    const std::array<float, 3> target = ColourOf({0.3, 0.4, 0.35, 0.3});
    const float t[3] = {target[0] / 10, target[1] / 10, target[2] / 10};
    const ClosedForm form(target.data());
    for (float k : {0.1f, 0.3f, 0.45f}) {
        SimplexSolutions solutions;
        InvertCellTetrahedra(t, cell, 3, kOthers, k, &solutions);
        ASSERT_EQ(solutions.count, 1) << k;
        const Ink expected = form.At(k);
        for (size_t c = 0; c < 4; ++c)
            EXPECT_NEAR(solutions.points[0][c], expected[c], 1e-4);
    }
    const float outside[3] = {20.0f, 0.0f, 0.0f};
    SimplexSolutions none;
    InvertCellTetrahedra(outside, cell, 3, kOthers, 0.5f, &none);
    EXPECT_EQ(none.count, 0);
}

} // namespace
} // namespace kro
