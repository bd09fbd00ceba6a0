// Film curves: the sigmoid pair round trip, what each pair reads, the fixed edges of the
// sigmoid inverse, the ramp's ends and the density encodings, with finite answers for zero
// divisors.
#include <gtest/gtest.h>

#include <cmath>

#include "kro311/photofinishing/negatives/film_curves.h"
#include "kro311/transform/formulas/tone_functions.h"

namespace kro {
namespace {

// p0 unused, levels 0.25 and 2.5 above the base 0.25 (sums exact in binary), slope 1.3, shift 2.
const double kSigmoid[8] = {9.0, 0.25, 2.5, 1.3, 2.0, 0.25, 0.0, 0.0};

double Eval(CurveFunction function, double x, const double* parameters) {
    double result = -1.0;
    EXPECT_EQ(function(x, &result, parameters), &result);
    return result;
}

TEST(FilmCurvesTest, SigmoidInvertedGivesBackXInsideItsRange) {
    for (double x = -2.0; x <= 5.0; x += 0.25) {
        const double y = Eval(EvaluateSigmoidCurve, x, kSigmoid);
        ASSERT_GT(y, 0.25 + 0.25);
        ASSERT_LT(y, 0.25 + 2.5);
        EXPECT_NEAR(Eval(InvertSigmoidCurve, y, kSigmoid), x, 1e-9) << x;
    }
    // The middle of the two levels at x = p4 / p3.
    EXPECT_NEAR(Eval(EvaluateSigmoidCurve, 2.0 / 1.3, kSigmoid), 0.25 + 1.375, 1e-12);
}

TEST(FilmCurvesTest, SigmoidInverseEdgesAreFixedAndFinite) {
    struct Case {
        double y;
        double x;
    } const cases[] = {
        {0.25 + 2.5, 100.0}, // at the upper level
        {5.0, 100.0},        // above it
        {0.25 + 0.25, 0.0},  // at the lower level: no logarithm of zero
        {0.0, 0.0},          // below it
    };
    for (const Case& c : cases)
        EXPECT_EQ(Eval(InvertSigmoidCurve, c.y, kSigmoid), c.x) << c.y;
    double flat[8] = {0.0, 0.2, 2.6, 0.0, 2.0, 0.1, 0.0, 0.0};
    EXPECT_EQ(Eval(InvertSigmoidCurve, 1.0, flat), 0.0);
}

TEST(FilmCurvesTest, EachPairReadsOnlyItsOwnParameters) {
    double linearA[8] = {0.3, 0.6, 1, 2, 3, 4, 5, 6};
    double linearB[8] = {0.3, 0.6, -7, 8, NAN, -9, 10, 11};
    for (double x : {-1.0, 0.0, 2.5}) {
        EXPECT_EQ(Eval(EvaluateLinearCurve, x, linearA), 0.3 + 0.6 * x);
        EXPECT_EQ(Eval(EvaluateLinearCurve, x, linearB), Eval(EvaluateLinearCurve, x, linearA));
        EXPECT_EQ(Eval(InvertLinearCurve, x, linearB), (x - 0.3) / 0.6);
        double other[8];
        std::copy(kSigmoid, kSigmoid + 8, other);
        other[0] = -123.0;
        EXPECT_EQ(Eval(EvaluateSigmoidCurve, x, other), Eval(EvaluateSigmoidCurve, x, kSigmoid));
    }
    double flat[2] = {0.3, 0.0};
    EXPECT_EQ(Eval(InvertLinearCurve, 1.0, flat), 0.0);
}

TEST(FilmCurvesTest, RampEnds) {
    const float ramp[4] = {10.0F, 50.0F, 0.2F, 1.8F};
    struct Case {
        float c2, out2;
    } const cases[] = {{-5.0F, 0.2F}, {10.0F, 0.2F}, {30.0F, 1.0F}, {50.0F, 1.8F}, {90.0F, 1.8F}};
    for (const Case& c : cases) {
        float out1 = 0.0F, out2 = 0.0F;
        ClampedRampPointFunction(7.0F, c.c2, &out1, &out2, ramp);
        EXPECT_EQ(out1, 7.0F);
        EXPECT_FLOAT_EQ(out2, c.out2) << c.c2;
    }
    const float step[4] = {10.0F, 10.0F, 0.2F, 1.8F};
    float out1 = 0.0F, out2 = 0.0F;
    ClampedRampPointFunction(0.0F, 10.0F, &out1, &out2, step);
    EXPECT_EQ(out2, 1.8F);
}

TEST(FilmCurvesTest, DensityRescaleEncodings) {
    // dmin 0.1, dmax 2.5, gain 1, gamma 1; kept 0.3 .. 2.0; 0.6 per decade.
    float rescale[8] = {0.1F, 2.5F, 1.0F, 1.0F, 0.3F, 2.0F, 0.6F, 0.0F};
    float out = -1.0F;
    DensityRescalePointFunction(0.0F, 9.0F, 9.0F, &out, rescale); // dmax above dhigh
    EXPECT_EQ(out, 255.0F);
    rescale[7] = 1.0F;
    DensityRescalePointFunction(0.0F, 9.0F, 9.0F, &out, rescale);
    EXPECT_EQ(out, 0.0F);
    // Inside the range, each encoding against its formula.
    const float value = 128.0F;
    const float d = float(DensityFromValue(value, 0.1, 2.5, 1.0, 1.0));
    ASSERT_GT(d, 0.3F);
    ASSERT_LT(d, 2.0F);
    DensityRescalePointFunction(value, 0.0F, 0.0F, &out, rescale);
    EXPECT_FLOAT_EQ(out, (2.0F - d) * 255.0F / 1.7F);
    rescale[7] = 0.0F;
    DensityRescalePointFunction(value, 0.0F, 0.0F, &out, rescale);
    EXPECT_NEAR(out, 255.0 * std::pow(10.0, (d - 2.0) / 0.6), 1e-3);
    // Zero divisors stay finite.
    float flat[8] = {0.1F, 2.5F, 1.0F, 1.0F, 1.0F, 1.0F, 0.0F, 1.0F};
    for (float mode : {0.0F, 1.0F}) {
        flat[7] = mode;
        DensityRescalePointFunction(value, 0.0F, 0.0F, &out, flat);
        EXPECT_EQ(out, 255.0F) << mode;
    }
}

} // namespace
} // namespace kro
