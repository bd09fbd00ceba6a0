/*
 * Fits polynomials to stimulus and response arrays through the fit key of SetAttributes and checks
 * the coefficients written back. The coefficients have two roles: before a fit 1 marks a term to
 * solve for, 0 leaves it out and another value such as 0.5 holds it fixed; afterwards they are the
 * result. An object must therefore have its marks refilled before it is fitted again. A fit that
 * is cancelled or does not converge returns 1 and must leave the marks as they were.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "kro311/objects/polynomials/polynom.h"
#include "tests/objects/table4d/grid_fixture.h"

namespace kro {
namespace {

using test::CancelAfter;
using test::FloatArrays;

// MakeLine sets up the marks, Fit runs on them and Coefficients reads what is left in the object.
class PolynomFitTest : public test::GridTest {
  protected:
    // A degree-1 polynomial on input 1 with the coefficients of each output.
    void MakeLine(kroobject* p, std::vector<std::vector<float>> coefficients) {
        // The number of inner vectors becomes the output dimension. A line has two terms, so an
        // inner vector longer than two would be copied past the end of its coefficient array.
        const auto outputs = int32_t(coefficients.size());
        ASSERT_EQ(kro311::Create(*kro_, kPolynomTypeId, p, kPolynomDegree1Key, 1,
                                 kPolynomDimensionKey, outputs),
                  0);
        for (int32_t o = 0; o < outputs; ++o)
            std::copy(coefficients[size_t(o)].begin(), coefficients[size_t(o)].end(),
                      PolynomDataOf(p)->coefficients[o]);
    }
    // Gives 0 on success and 1 on failure, with the reason then in LastError.
    int32_t Fit(kroobject* p, const ArrayDescriptor& stimuli, const ArrayDescriptor& responses) {
        return kro311::SetAttributes(*kro_, p, kPolynomFitSamplesKey, &stimuli, &responses,
                                     nullptr);
    }
    // Returns a copy, so the values stay as they were when the object is fitted again.
    static std::vector<float> Coefficients(kroobject* p, int32_t o) {
        const PolynomData* d = PolynomDataOf(p);
        return {d->coefficients[o], d->coefficients[o] + d->terms};
    }
};

// The three points lie exactly on 1 + 2x.
TEST_F(PolynomFitTest, TheThreeLineExamples) {
    FloatArrays x(1, 3), y(1, 3, 0, 10);
    x.channels[0] = {0, 0.5f, 1};
    y.channels[0] = {1, 2, 3};
    test::Handle both(kro_.get());
    MakeLine(&both.object, {{1, 1}});
    ASSERT_EQ(Fit(&both.object, x.d, y.d), 0) << LastError();
    EXPECT_NEAR(Coefficients(&both.object, 0)[0], 1.0f, 1e-6);
    EXPECT_NEAR(Coefficients(&both.object, 0)[1], 2.0f, 1e-6);
    // Only the constant marked: the mean; x keeps its 0.
    test::Handle constant(kro_.get());
    // With x left out, the best constant for 1, 2 and 3 is 2.
    MakeLine(&constant.object, {{1, 0}});
    ASSERT_EQ(Fit(&constant.object, x.d, y.d), 0);
    EXPECT_NEAR(Coefficients(&constant.object, 0)[0], 2.0f, 1e-6);
    EXPECT_EQ(Coefficients(&constant.object, 0)[1], 0.0f);
    // Every sample at x = 0.5: rank one, the minimum-norm solution.
    FloatArrays same(1, 4), two(1, 4);
    for (int i = 0; i < 4; ++i) {
        same.at(0, i) = 0.5f;
        two.at(0, i) = 2.0f;
    }
    test::Handle degenerate(kro_.get());
    MakeLine(&degenerate.object, {{1, 1}});
    ASSERT_EQ(Fit(&degenerate.object, same.d, two.d), 0);
    // Each row is (1, 0.5) with target 2, so any c0 + 0.5 c1 = 2 fits. The shortest such vector is
    // (1, 0.5) * 2 / 1.25 = (1.6, 0.8).
    EXPECT_NEAR(Coefficients(&degenerate.object, 0)[0], 1.6f, 1e-6);
    EXPECT_NEAR(Coefficients(&degenerate.object, 0)[1], 0.8f, 1e-6);
}

TEST_F(PolynomFitTest, SharedAndPerOutputPaths) {
    // Three outputs of 1 + 2x + 3y + 4xy, 5 - x, 2y on a 4 x 4 grid of samples.
    FloatArrays x(2, 16), y(3, 16, 0, 10);
    for (int i = 0; i < 16; ++i) {
        // Integer remainder and quotient walk the grid: sample 5 is column 1, row 1, so u = v =
        // 1/3.
        const float u = float(i % 4) / 3, v = float(i / 4) / 3;
        x.at(0, i) = u;
        x.at(1, i) = v;
        y.at(0, i) = 1 + 2 * u + 3 * v + 4 * u * v;
        y.at(1, i) = 5 - u;
        y.at(2, i) = 2 * v;
    }
    test::Handle p(kro_.get());
    ASSERT_EQ(kro311::Create(*kro_, kPolynomTypeId, &p.object, kPolynomDegreesKey, 1, 1, 0, 0,
                             kPolynomDimensionKey, 3),
              0);
    PolynomData* d = PolynomDataOf(&p.object);
    for (int o = 0; o < 3; ++o)
        std::fill(d->coefficients[o], d->coefficients[o] + 4, 1.0f);
    ASSERT_EQ(Fit(&p.object, x.d, y.d), 0);
    // Coefficients in term order: constant, x, y, xy.
    const std::vector<std::vector<float>> shared = {{1, 2, 3, 4}, {5, -1, 0, 0}, {0, 0, 2, 0}};
    for (int o = 0; o < 3; ++o)
        for (int t = 0; t < 4; ++t)
            EXPECT_NEAR(d->coefficients[o][t], shared[size_t(o)][size_t(t)], 2e-5);
    // Output 2 leaves the xy term out: each output decomposes alone, that term stays 0.
    for (int o = 0; o < 3; ++o)
        std::fill(d->coefficients[o], d->coefficients[o] + 4, 1.0f);
    // The refill above is needed because the first fit left its results in place of the marks.
    // Index 1 is the second output.
    d->coefficients[1][3] = 0.0f;
    // Both outputs now have the same targets, so they differ only by the missing xy term.
    y.channels[1] = y.channels[0];
    ASSERT_EQ(Fit(&p.object, x.d, y.d), 0);
    EXPECT_EQ(d->coefficients[1][3], 0.0f);
    EXPECT_NEAR(d->coefficients[0][3], 4.0f, 2e-5);
    // The best plane to 1 + 2u + 3v + 4uv on the grid: 4uv ~ 4(u/2 + v/2 - 1/4).
    EXPECT_NEAR(d->coefficients[1][0], 0.0f, 2e-5);
    // 4uv equals 2u + 2v - 1 plus 4(u - 1/2)(v - 1/2), and that last product is orthogonal to
    // every plane on this symmetric grid. So the constant becomes 1 - 1 = 0 and the slopes 2 + 2 =
    // 4 and 3 + 2 = 5.
    EXPECT_NEAR(d->coefficients[1][1], 4.0f, 2e-5);
    EXPECT_NEAR(d->coefficients[1][2], 5.0f, 2e-5);
}

TEST_F(PolynomFitTest, FixedTermsComeOffTheTargetsAndStridesAreHonoured) {
    // Interleaved samples (stride 2) of y = 0.5 + 3x with the constant held at 0.5.
    std::vector<float> xs(8), ys(8);
    // The odd slots hold values far off the line, so a fit that ignored the stride would miss the
    // slope.
    for (int i = 0; i < 4; ++i) {
        xs[size_t(2 * i)] = float(i);
        xs[size_t(2 * i + 1)] = 99;
        ys[size_t(2 * i)] = 0.5f + 3.0f * float(i);
        ys[size_t(2 * i + 1)] = -99;
    }
    float lo = 0, hi = 1;
    void* xp[1] = {xs.data()};
    void* yp[1] = {ys.data()};
    // One channel of 4 samples at stride 2. The descriptor only points at xs, lo and hi, which
    // must outlive the fits; the altered copies below share them.
    ArrayDescriptor x{1, 4, 2, 0, 0, &lo, &hi, xp, 0, nullptr, nullptr, nullptr};
    ArrayDescriptor y{1, 4, 2, 0, 0, &lo, &hi, yp, 0, nullptr, nullptr, nullptr};
    test::Handle p(kro_.get());
    // 0.5 is neither 0 nor 1, so the constant is held: the targets less 0.5 are 3x, and the slope
    // alone is solved for.
    MakeLine(&p.object, {{0.5f, 1}});
    ASSERT_EQ(Fit(&p.object, x, y), 0);
    EXPECT_EQ(Coefficients(&p.object, 0)[0], 0.5f);
    EXPECT_NEAR(Coefficients(&p.object, 0)[1], 3.0f, 1e-6);
    // Wrong types, too few response channels or samples are refused.
    ArrayDescriptor bytes = x;
    bytes.sampleType = 1;
    EXPECT_EQ(Fit(&p.object, bytes, y), 1);
    EXPECT_EQ(LastError(), kKroErrorBadArgument);
    ArrayDescriptor shorter = y;
    // Three responses cannot pair with four stimuli.
    shorter.samples = 3;
    EXPECT_EQ(Fit(&p.object, x, shorter), 1);
    test::Handle pair(kro_.get());
    // Two outputs, but y has a single response channel.
    MakeLine(&pair.object, {{1, 1}, {1, 1}});
    EXPECT_EQ(Fit(&pair.object, x, y), 1);
    EXPECT_EQ(LastError(), kKroErrorBadArgument);
}

TEST_F(PolynomFitTest, FewerSamplesThanTermsAndCancelling) {
    // Two samples, four terms: any exact fit will do; the minimum-norm one reproduces them.
    FloatArrays x(2, 2), y(1, 2, 0, 10);
    x.channels[0] = {0.2f, 0.9f};
    x.channels[1] = {0.4f, 0.1f};
    y.channels[0] = {1, 3};
    test::Handle p(kro_.get());
    ASSERT_EQ(kro311::Create(*kro_, kPolynomTypeId, &p.object, kPolynomDegreesKey, 1, 1, 0, 0), 0);
    PolynomData* d = PolynomDataOf(&p.object);
    std::fill(d->coefficients[0], d->coefficients[0] + 4, 1.0f);
    ASSERT_EQ(Fit(&p.object, x.d, y.d), 0) << LastError();
    // The coefficients are not unique here, so only the values at the two samples are checked.
    for (int i = 0; i < 2; ++i) {
        float in[2] = {x.at(0, i), x.at(1, i)}, out = 0;
        EvaluateObjectColor(&p.object, 0, 2, intptr_t(in), 1, intptr_t(&out));
        EXPECT_NEAR(out, y.at(0, i), 1e-5);
    }
    // A cancel at any poll of the fit leaves every coefficient as it was.
    std::mt19937 random(2);
    FloatArrays many(2, 40), targets(1, 40, 0, 10);
    for (int i = 0; i < 40; ++i) {
        many.at(0, i) = float(random() % 100) / 100;
        many.at(1, i) = float(random() % 100) / 100;
        targets.at(0, i) = many.at(0, i) * 2 - many.at(1, i);
    }
    // Each budget must run out before the fit ends. If a change makes the fit poll less often, the
    // larger ones may let it finish and the expectations below fail.
    for (int64_t allowed : {0, 5, 30, 41, 50, 56}) {
        std::fill(d->coefficients[0], d->coefficients[0] + 4, 1.0f);
        // The xy term is unmarked, so the unchanged state to look for is 1, 1, 1, 0.
        d->coefficients[0][3] = 0.0f;
        CancelAfter cancel;
        CancelAfterPolls(&cancel, allowed);
        EXPECT_EQ(Fit(&p.object, many.d, targets.d), 1) << allowed << " polls " << cancel.polls;
        EXPECT_EQ(LastError(), kKroErrorCancelled);
        // Lifted in each round, because CancelAfterPolls was given the address of a local that
        // ends with the loop body.
        CancelNever();
        EXPECT_EQ(Coefficients(&p.object, 0), (std::vector<float>{1, 1, 1, 0})) << allowed;
    }
    // No refill is needed: the cancelled fits left the marks in place. The targets are 2 * x1 -
    // x2, hence the 2 below.
    ASSERT_EQ(Fit(&p.object, many.d, targets.d), 0);
    EXPECT_NEAR(Coefficients(&p.object, 0)[1], 2.0f, 1e-5);
}

TEST_F(PolynomFitTest, ADecompositionThatDoesNotConvergeChangesNothing) {
    // A NaN sample keeps every QR step from converging: after 30 iterations the fit gives up.
    FloatArrays x(1, 4), y(1, 4, 0, 10);
    // Comparisons with NaN are false, so a convergence test on such values cannot succeed.
    x.channels[0] = {0, 0.25f, std::nanf(""), 1};
    y.channels[0] = {1, 2, 3, 4};
    test::Handle p(kro_.get());
    MakeLine(&p.object, {{1, 1}});
    EXPECT_EQ(Fit(&p.object, x.d, y.d), 1);
    EXPECT_EQ(LastError(), kKroErrorSingularMatrix);
    EXPECT_EQ(Coefficients(&p.object, 0), (std::vector<float>{1, 1}));
}

} // namespace
} // namespace kro
