// Natural cubic spline second derivatives on uneven x against LAPACK's tridiagonal solver.
#include <gtest/gtest.h>
#include <lapacke.h>

#include <cmath>
#include <random>
#include <vector>

#include "kro311/cubes/cube.h"
#include "tests/objects/object_fixture.h"

namespace kro {
namespace {

using SplineOracleTest = test::ObjectTest;

TEST_F(SplineOracleTest, SecondDerivativesMatchDgtsv) {
    std::mt19937 random(13);
    std::uniform_real_distribution<double> step(0.05, 1.5);
    // The smallest size, 3, has a single interior unknown and so no off-diagonal terms.
    for (int32_t n : {3, 4, 7, 20, 64}) {
        std::vector<float> x(static_cast<size_t>(n)), y(static_cast<size_t>(n)),
            y2(static_cast<size_t>(n));
        double at = -1.0;
        for (int32_t i = 0; i < n; ++i) {
            x[size_t(i)] = float(at);
            y[size_t(i)] = float(std::sin(at) + 0.1 * at * at);
            // Steps are positive, which keeps x strictly increasing and the divisions by h0 and h1
            // below well defined.
            at += step(random);
        }
        ASSERT_EQ(Run([&] {
                      ComputeSplineSecondDerivatives(context(), x.data(), y.data(), n, y2.data());
                  }),
                  0);
        // Interior unknowns 1 .. n-2; both ends are 0.
        const int32_t m = n - 2;
        // Off-diagonals have m - 1 entries. For n = 3 that is none, and one unused entry keeps the
        // vectors from being empty.
        std::vector<double> lower(size_t(std::max(m - 1, 1))), diagonal(static_cast<size_t>(m)),
            upper(size_t(std::max(m - 1, 1))), rhs(static_cast<size_t>(m));
        for (int32_t i = 1; i <= m; ++i) {
            // Widths come from the rounded float x that the tested function received, so both
            // sides solve the same problem.
            const double h0 = double(x[size_t(i)]) - x[size_t(i - 1)];
            const double h1 = double(x[size_t(i + 1)]) - x[size_t(i)];
            diagonal[size_t(i - 1)] = (h0 + h1) / 3;
            // Row i couples to its neighbours with h0 / 6 and h1 / 6. The first and last rows lose
            // one term, because the second derivative at that end is 0.
            if (i > 1) lower[size_t(i - 2)] = h0 / 6;
            if (i < m) upper[size_t(i - 1)] = h1 / 6;
            rhs[size_t(i - 1)] = (double(y[size_t(i + 1)]) - y[size_t(i)]) / h1 -
                                 (double(y[size_t(i)]) - y[size_t(i - 1)]) / h0;
        }
        // The solution replaces `rhs`, which the comparison below reads.
        ASSERT_EQ(LAPACKE_dgtsv(LAPACK_COL_MAJOR, m, 1, lower.data(), diagonal.data(), upper.data(),
                                rhs.data(), m),
                  0);
        EXPECT_EQ(y2[0], 0.0f);
        EXPECT_EQ(y2[size_t(n - 1)], 0.0f);
        for (int32_t i = 1; i <= m; ++i)
            EXPECT_NEAR(y2[size_t(i)], rhs[size_t(i - 1)],
                        1e-4 * (1 + std::abs(rhs[size_t(i - 1)])))
                << n << " " << i;
    }
}

} // namespace
} // namespace kro
