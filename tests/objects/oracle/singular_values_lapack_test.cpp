// The singular value decomposition against LAPACK's dgesvd, and Polynom fits against dgelss with
// the same relative threshold, on random, rank-deficient and wide problems.
#include <gtest/gtest.h>
#include <lapacke.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "kro311/objects/polynomials/polynom.h"
#include "kro311/objects/polynomials/singular_values.h"
#include "tests/objects/object_fixture.h"
#include "tests/objects/table4d/grid_fixture.h"

namespace kro {
namespace {

using SvdOracleTest = test::ObjectTest;

// A rank above min(rows, cols) is harmless, because RandomMatrix clamps it.
struct Shape {
    const char* name;
    int32_t rows, cols, rank; // rank below min(rows, cols): columns mixed from fewer
};

// Multiplies a random rows x rank factor by a rank x cols one, so the product cannot have a higher
// rank than asked: {20, 6, 3} is a 20 x 3 times a 3 x 6 matrix. The result is row-major and
// 0-based. Each call advances the shared generator, so inserting a shape changes the matrices of
// the shapes after it.
std::vector<double> RandomMatrix(const Shape& s, std::mt19937& random) {
    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    const int32_t rank = std::min({s.rank, s.rows, s.cols});
    std::vector<double> a(size_t(s.rows) * size_t(s.cols));
    std::vector<double> left(size_t(s.rows) * size_t(rank)), right(size_t(rank) * size_t(s.cols));
    for (double& v : left)
        v = unit(random);
    for (double& v : right)
        v = unit(random);
    for (int32_t i = 0; i < s.rows; ++i)
        for (int32_t j = 0; j < s.cols; ++j) {
            double sum = 0;
            for (int32_t k = 0; k < rank; ++k)
                sum += left[size_t(i * rank + k)] * right[size_t(k * s.cols + j)];
            a[size_t(i * s.cols + j)] = sum;
        }
    return a;
}

// The singular vectors are not compared with LAPACK's, since they are unique only up to sign at
// best. They are checked by what they must satisfy: they rebuild A and are orthonormal.
TEST_F(SvdOracleTest, DecompositionMatchesDgesvd) {
    const Shape shapes[] = {{"random", 30, 8, 8},         {"square", 6, 6, 6},
                            {"rank deficient", 20, 6, 3}, {"wide", 4, 9, 4},
                            {"wide deficient", 5, 12, 2}, {"one column", 7, 1, 1}};
    std::mt19937 random(21);
    for (const Shape& s : shapes) {
        const std::vector<double> a = RandomMatrix(s, random);
        // DecomposeSingularValues works on 1-based arrays: row 0 and column 0 are padding, which
        // makes every row n + 1 wide. For the 4 x 9 shape w1 is 10, u has 50 entries and a[0] goes
        // to u[11].
        const int32_t m = s.rows, n = s.cols, w1 = n + 1;
        std::vector<double> u((size_t(m) + 1) * size_t(w1), 0.0), v(size_t(w1) * size_t(w1), 0.0),
            w(size_t(w1), 0.0);
        for (int32_t i = 0; i < m; ++i)
            for (int32_t j = 0; j < n; ++j)
                u[size_t((i + 1) * w1 + j + 1)] = a[size_t(i * n + j)];
        // u holds A on entry and U afterwards, so the checks below compare against the untouched
        // a.
        ASSERT_EQ(
            Run([&] { DecomposeSingularValues(u.data(), m, n, w.data(), v.data(), context()); }), 0)
            << s.name;
        // LAPACK's singular values, largest first.
        std::vector<double> copy = a, sv(size_t(std::min(m, n))), lu(size_t(m) * size_t(m)),
                            lvt(size_t(n) * size_t(n)), superb(size_t(std::min(m, n)));
        // dgesvd overwrites its input, hence the copy. 'A' asks for the full square U and V^T,
        // which is why lu is m x m and lvt n x n.
        ASSERT_EQ(LAPACKE_dgesvd(LAPACK_ROW_MAJOR, 'A', 'A', m, n, copy.data(), n, sv.data(),
                                 lu.data(), m, lvt.data(), n, superb.data()),
                  0);
        // w[0] is padding. The decomposition's own order of values is not relied on, so they are
        // sorted downwards through reverse iterators to line up with LAPACK's.
        std::vector<double> ours(w.begin() + 1, w.end());
        std::sort(ours.rbegin(), ours.rend());
        // The tolerances on values and on the rebuilt matrix scale with this.
        const double largest = sv[0];
        for (size_t k = 0; k < ours.size(); ++k) {
            // We get n values and LAPACK min(m, n). For 4 x 9 the last five of ours have no
            // partner and must be zero within the tolerance.
            const double theirs = k < sv.size() ? sv[k] : 0.0;
            EXPECT_NEAR(ours[k], theirs, 1e-12 * largest) << s.name << " value " << k;
            EXPECT_GE(ours[k], 0.0);
        }
        // U W V^T gives A back.
        for (int32_t i = 1; i <= m; ++i)
            for (int32_t j = 1; j <= n; ++j) {
                double sum = 0;
                for (int32_t k = 1; k <= n; ++k)
                    sum += u[size_t(i * w1 + k)] * w[size_t(k)] * v[size_t(j * w1 + k)];
                // The bound grows with n because n products are added up for each element.
                EXPECT_NEAR(sum, a[size_t((i - 1) * n + j - 1)], 1e-12 * largest * n)
                    << s.name << " at " << i << ", " << j;
            }
        // V is orthogonal; the columns of U that carry a singular value are orthonormal.
        for (int32_t p = 1; p <= n; ++p)
            for (int32_t q = 1; q <= n; ++q) {
                double vv = 0, uu = 0;
                for (int32_t k = 1; k <= n; ++k)
                    vv += v[size_t(k * w1 + p)] * v[size_t(k * w1 + q)];
                for (int32_t k = 1; k <= m; ++k)
                    uu += u[size_t(k * w1 + p)] * u[size_t(k * w1 + q)];
                EXPECT_NEAR(vv, p == q ? 1.0 : 0.0, 1e-12) << s.name;
                // Columns of U with a vanishing singular value are left out. In the wide 4 x 9
                // case nine columns of length 4 could not all be orthonormal. The cut at 1e-10
                // lies well above the 1e-12 rounding allowed for a zero value.
                if (w[size_t(p)] > 1e-10 * largest && w[size_t(q)] > 1e-10 * largest) {
                    EXPECT_NEAR(uu, p == q ? 1.0 : 0.0, 1e-12) << s.name;
                }
            }
    }
}

// Squaring 1e300 overflows a double and squaring 1e-300 underflows to 0, so a plain sqrt(a * a + b
// * b) would fail the last two checks. Their tolerances are both about 1e-14 relative.
TEST_F(SvdOracleTest, HypotSafeKeepsItsRange) {
    EXPECT_EQ(HypotSafe(3, -4), 5.0);
    EXPECT_EQ(HypotSafe(0, 0), 0.0);
    EXPECT_NEAR(HypotSafe(1e300, 1e300), std::sqrt(2.0) * 1e300, 1e286);
    EXPECT_NEAR(HypotSafe(1e-300, 1e-300), std::sqrt(2.0) * 1e-300, 1e-314);
}

// The power or Chebyshev basis of one input, as the test writes it.
double Basis(bool chebyshev, int32_t order, double x) {
    // Uses T_n(cos t) = cos(n t) after mapping x from 0..1 to -1..1. The clamp keeps rounding from
    // handing acos a value outside its domain, which would give NaN. Order 2 at x = 0.5 gives
    // cos(pi) = -1.
    if (chebyshev) return std::cos(order * std::acos(std::clamp(2 * x - 1, -1.0, 1.0)));
    // Order 0 gives 1 even at x = 0, so the constant term holds for each sample.
    return std::pow(x, order);
}

class FitOracleTest : public test::GridTest {};

// Least squares for output o through dgelss over the columns it marks, rcond 1e-10.
std::vector<double> Dgelss(const std::vector<std::vector<double>>& rows,
                           const std::vector<int32_t>& columns, const std::vector<float>& b) {
    const auto m = int32_t(rows.size()), n = int32_t(columns.size());
    // dgelss takes the m targets and returns the n unknowns in the same array, so it must fit the
    // longer of the two. With 5 samples and 9 terms, rhs has 9 entries and the first 5 carry
    // targets.
    const int32_t height = std::max(m, n);
    std::vector<double> a(size_t(m) * size_t(n)), rhs(size_t(height), 0.0),
        s(size_t(std::min(m, n)));
    for (int32_t i = 0; i < m; ++i) {
        for (int32_t j = 0; j < n; ++j)
            a[size_t(i * n + j)] = rows[size_t(i)][size_t(columns[size_t(j)])];
        rhs[size_t(i)] = b[size_t(i)];
    }
    lapack_int rank = 0;
    // EXPECT rather than ASSERT, because a fatal assertion needs a function returning void.
    EXPECT_EQ(LAPACKE_dgelss(LAPACK_ROW_MAJOR, m, n, 1, a.data(), n, rhs.data(), 1, s.data(), 1e-10,
                             &rank),
              0);
    // With more samples than terms, only the first n entries are the solution.
    rhs.resize(size_t(n));
    return rhs;
}

// Outputs that mark the same terms can share one decomposition; perOutput gives them different
// marks, so that each needs its own.
TEST_F(FitOracleTest, BothPathsMatchDgelss) {
    struct Case {
        const char* name;
        int32_t samples;
        int32_t termFunction;
        bool perOutput;
    } cases[] = {{"shared power", 60, 0, false},
                 {"shared Chebyshev", 60, 1, false},
                 {"per output", 60, 0, true},
                 {"fewer samples than terms, shared", 5, 0, false},
                 {"fewer samples than terms, per output", 6, 1, true}};
    std::mt19937 random(8);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    for (const Case& c : cases) {
        test::Handle p(kro_.get());
        // Degrees 2 and 2 give 3 x 3 = 9 terms per output.
        ASSERT_EQ(kro311::Create(*kro_, kPolynomTypeId, &p.object, kPolynomDegreesKey, 2, 2, 0, 0,
                                 kPolynomDimensionKey, 2, kPolynomTermFunctionKey, c.termFunction),
                  0);
        PolynomData* d = PolynomDataOf(&p.object);
        // A coefficient of 1 marks its term as one to be fitted. The fit then replaces the marks
        // with its results.
        for (int o = 0; o < 2; ++o)
            std::fill(d->coefficients[o], d->coefficients[o] + 9, 1.0f);
        if (c.perOutput) {
            // Terms 4 and 8 are the (1, 1) and (2, 2) products, as 1 + 3 * 1 and 2 + 3 * 2.
            d->coefficients[1][4] = 0.0f;
            d->coefficients[1][8] = 0.0f;
        }
        test::FloatArrays x(2, c.samples), y(2, c.samples, 0, 10);
        std::vector<std::vector<double>> rows;
        for (int32_t i = 0; i < c.samples; ++i) {
            x.at(0, i) = unit(random);
            x.at(1, i) = unit(random);
            y.at(0, i) = std::sin(3 * x.at(0, i)) + x.at(1, i) * x.at(1, i);
            y.at(1, i) = std::exp(x.at(0, i) * x.at(1, i));
            std::vector<double> row(9);
            // Input 1 runs fastest, which must match the order of the object's coefficients, since
            // columns are compared by index.
            for (int32_t i2 = 0; i2 < 3; ++i2)
                for (int32_t i1 = 0; i1 < 3; ++i1)
                    row[size_t(i1 + 3 * i2)] = Basis(c.termFunction == 1, i1, x.at(0, i)) *
                                               Basis(c.termFunction == 1, i2, x.at(1, i));
            rows.push_back(row);
        }
        ASSERT_EQ(
            kro311::SetAttributes(*kro_, &p.object, kPolynomFitSamplesKey, &x.d, &y.d, nullptr), 0)
            << c.name << ": " << LastError();
        for (int32_t o = 0; o < 2; ++o) {
            // dgelss sees only the marked columns, so expected[j] belongs to term columns[j], not
            // to term j.
            std::vector<int32_t> columns;
            for (int32_t t = 0; t < 9; ++t)
                if (!(c.perOutput && o == 1 && (t == 4 || t == 8))) columns.push_back(t);
            const std::vector<double> expected = Dgelss(rows, columns, y.channels[size_t(o)]);
            // Relative for large coefficients and absolute near zero; the samples and the stored
            // results are floats.
            for (size_t j = 0; j < columns.size(); ++j)
                EXPECT_NEAR(d->coefficients[o][columns[j]], expected[j],
                            2e-4 * (1 + std::fabs(expected[j])))
                    << c.name << " output " << o << " term " << columns[j];
            if (c.perOutput && o == 1) {
                EXPECT_EQ(d->coefficients[1][4], 0.0f);
                EXPECT_EQ(d->coefficients[1][8], 0.0f);
            }
        }
    }
}

} // namespace
} // namespace kro
