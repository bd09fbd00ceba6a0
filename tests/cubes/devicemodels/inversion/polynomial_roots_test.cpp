// Laguerre roots on polynomials with known roots: low degrees, real and complex roots, the sort,
// the real-root snap and the iteration bound.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <vector>

#include "kro311/cubes/devicemodels/inversion/polynomial_roots.h"
#include "tests/cubes/devicemodels/inversion/polynomial_fixture.h"

namespace kro {
namespace {

// The coefficients (constant first) of the monic polynomial with the given roots.
std::vector<Complex> FromRoots(const std::vector<std::complex<double>>& roots) {
    std::vector<Complex> out;
    for (const auto& v : test::PolynomialOfRoots(roots))
        out.push_back(MakeComplex(v.real(), v.imag()));
    return out;
}

TEST(PolynomialRootsTest, DegreeZeroWritesNothingAndDegreeOneIsTheLinearRoot) {
    Complex roots[3] = {{7, 7}, {7, 7}, {7, 7}};
    const Complex constant[1] = {{2.0, 0.0}};
    FindPolynomialRoots(constant, 0, roots, kPolishRoots);
    EXPECT_EQ(roots[0].re, 7.0);
    EXPECT_EQ(roots[1].re, 7.0);
    const Complex line[2] = {{3.0, 0.0}, {-4.0, 0.0}};
    FindPolynomialRoots(line, 1, roots, kPolishRoots);
    EXPECT_EQ(roots[0].re, 7.0); // element 0 is not used
    EXPECT_NEAR(roots[1].re, 0.75, 1e-15);
    EXPECT_EQ(roots[1].im, 0.0);
}

struct RootCase {
    const char* name;
    std::vector<std::complex<double>> roots; // ascending by real part
    double tolerance;
};

class PolynomialRootCases : public ::testing::TestWithParam<RootCase> {};

TEST_P(PolynomialRootCases, FindsEveryRootSortedByRealPart) {
    const RootCase& c = GetParam();
    const std::vector<Complex> a = FromRoots(c.roots);
    const auto m = int32_t(c.roots.size());
    std::vector<Complex> found(size_t(m) + 1);
    for (int32_t polish : {0, kPolishRoots}) {
        FindPolynomialRoots(a.data(), m, found.data(), polish);
        for (int32_t j = 2; j <= m; ++j)
            EXPECT_LE(found[size_t(j) - 1].re, found[size_t(j)].re);
        std::vector<bool> used(size_t(m), false);
        for (const auto& expected : c.roots) {
            bool matched = false;
            for (int32_t j = 1; j <= m && !matched; ++j) {
                const std::complex<double> z(found[size_t(j)].re, found[size_t(j)].im);
                if (!used[size_t(j) - 1] &&
                    std::abs(z - expected) <= c.tolerance * std::max(1.0, std::abs(expected))) {
                    used[size_t(j) - 1] = true;
                    matched = true;
                }
            }
            EXPECT_TRUE(matched) << c.name << " root " << expected << " polish " << polish;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Roots, PolynomialRootCases,
    ::testing::Values(
        RootCase{"Quadratic", {{-1.5, 0}, {2.0, 0}}, 1e-9},
        RootCase{"ConjugatePair", {{0.5, -2.0}, {0.5, 2.0}, {3.0, 0}}, 1e-9},
        RootCase{"Sextic", {{-3, 0}, {-1, 0}, {0.25, 0}, {0.5, 0}, {2, 0}, {4, 0}}, 1e-9},
        // The stop test |p(x)| <= 1e-8 x (its rounding bound) leaves roots of a cluster known to
        // about 1e-8 over the product of their distances to the others, and a double root to
        // about the square root of 1e-8; the pair's mean is far closer (below).
        RootCase{"Clustered", {{1.0, 0}, {1.05, 0}, {1.1, 0}, {5, 0}}, 5e-5},
        RootCase{"DoubleRoot", {{-2, 0}, {0.7, 0}, {0.7, 0}}, 2e-4}),
    [](const ::testing::TestParamInfo<RootCase>& info) { return info.param.name; });

TEST(PolynomialRootsTest, TheTwoRootsOfADoubleRootAverageToIt) {
    const std::vector<Complex> a = FromRoots({{-2, 0}, {0.7, 0}, {0.7, 0}});
    Complex roots[4];
    FindPolynomialRoots(a.data(), 3, roots, kPolishRoots);
    EXPECT_NEAR(0.5 * (roots[2].re + roots[3].re), 0.7, 1e-6);
}

TEST(PolynomialRootsTest, EqualRealPartsKeepTheOrderFoundAndRealRootsAreSnapped) {
    // x^2 + 1: the pair comes back with equal real parts in the order deflation found them.
    const Complex a[3] = {{1, 0}, {0, 0}, {1, 0}};
    Complex roots[3];
    FindPolynomialRoots(a, 2, roots, 0);
    EXPECT_NEAR(std::fabs(roots[1].im), 1.0, 1e-12);
    EXPECT_DOUBLE_EQ(roots[1].im, -roots[2].im);
    // Real roots from real coefficients have imaginary part exactly 0 before polishing.
    const std::vector<Complex> b = FromRoots({{-1, 0}, {2, 0}, {3, 0}});
    Complex real[4];
    FindPolynomialRoots(b.data(), 3, real, 0);
    for (int32_t j = 1; j <= 3; ++j)
        EXPECT_EQ(real[j].im, 0.0);
}

TEST(PolynomialRootsTest, IterationsStopAtTheBoundAndTheLastEstimateStands) {
    // A root of multiplicity 20 converges slowly; the count never passes the bound and the
    // estimate stays near the root.
    const std::vector<Complex> a = FromRoots(std::vector<std::complex<double>>(20, {1.0, 0.0}));
    Complex x = {0.0, 0.0};
    int32_t iterations = 0;
    FindLaguerreRoot(a.data(), 20, &x, &iterations);
    EXPECT_GE(iterations, 1);
    EXPECT_LE(iterations, kLaguerreIterations);
    EXPECT_NEAR(x.re, 1.0, 0.1);
    // A start exactly on a root converges at once and is left untouched.
    const std::vector<Complex> b = FromRoots({{2, 0}, {-1, 0}});
    Complex at = {2.0, 0.0};
    FindLaguerreRoot(b.data(), 2, &at, &iterations);
    EXPECT_EQ(iterations, 1);
    EXPECT_EQ(at.re, 2.0);
}

TEST(PolynomialRootsTest, ScaledDivisionAndSquareRoot) {
    const Complex q = ComplexDiv({1e300, 1e300}, {1e300, -1e300});
    EXPECT_NEAR(q.re, 0.0, 1e-15);
    EXPECT_NEAR(q.im, 1.0, 1e-15);
    const Complex r = ComplexSqrt({-4.0, 0.0});
    EXPECT_NEAR(r.re, 0.0, 1e-15);
    EXPECT_NEAR(r.im, 2.0, 1e-15);
    const Complex s = ComplexSqrt({-3.0, -4.0}); // principal root 1 - 2i
    EXPECT_NEAR(s.re, 1.0, 1e-15);
    EXPECT_NEAR(s.im, -2.0, 1e-15);
    const Complex z = ComplexSqrt({0.0, 0.0});
    EXPECT_EQ(z.re, 0.0);
    EXPECT_EQ(z.im, 0.0);
}

} // namespace
} // namespace kro
