// The inversion solvers against independent numerical libraries: polynomial roots against GSL's
// companion-matrix solver, the trilinear cell solver against GSL's hybrid Newton solver started
// from a grid of points, the tetrahedral solvers against a brute-force 3 x 3 solve per simplex
// with LAPACK's dgesv and the barycentric test.
#include <gsl/gsl_errno.h>
#include <gsl/gsl_multiroots.h>
#include <gsl/gsl_poly.h>
#include <gtest/gtest.h>
#include <lapacke.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <random>
#include <vector>

#include "kro311/cubes/devicemodels/inversion/polynomial_roots.h"
#include "kro311/cubes/devicemodels/inversion/simplex_inversion.h"
#include "kro311/cubes/devicemodels/inversion/tetrahedra_inversion.h"
#include "kro311/cubes/devicemodels/inversion/trilinear_inversion.h"
#include "tests/cubes/devicemodels/cell_records_fixture.h"
#include "tests/cubes/devicemodels/inversion/polynomial_fixture.h"

namespace kro {
namespace {

// ---- Polynomial roots ----

std::vector<double> RealPolynomial(const std::vector<std::complex<double>>& roots) {
    std::vector<double> real;
    // Dropping the imaginary parts loses only rounding as long as the roots come in conjugate
    // pairs or are real, because the product then has real coefficients. A complex root without
    // its conjugate would give a different polynomial.
    for (const auto& v : test::PolynomialOfRoots(roots))
        real.push_back(v.real());
    return real;
}

// Coefficients run from the constant term up, and the last one must not be 0 because GSL divides
// by it.
std::vector<std::complex<double>> GslRoots(const std::vector<double>& a) {
    const size_t m = a.size() - 1;
    // GSL packs each root as a real and an imaginary part side by side, so degree m needs 2 m
    // doubles.
    std::vector<double> z(2 * m);
    gsl_poly_complex_workspace* w = gsl_poly_complex_workspace_alloc(a.size());
    EXPECT_EQ(gsl_poly_complex_solve(a.data(), a.size(), w, z.data()), GSL_SUCCESS);
    gsl_poly_complex_workspace_free(w);
    std::vector<std::complex<double>> roots;
    for (size_t i = 0; i < m; ++i)
        roots.emplace_back(z[2 * i], z[2 * i + 1]);
    return roots;
}

std::vector<std::complex<double>> OurRoots(const std::vector<double>& a) {
    std::vector<Complex> c;
    for (double v : a)
        c.push_back(MakeComplex(v, 0.0));
    const auto m = int32_t(a.size()) - 1;
    // The finder's roots are read from index 1 to m, so the array has one more entry than the
    // degree and entry 0 is ignored.
    std::vector<Complex> roots(size_t(m) + 1);
    FindPolynomialRoots(c.data(), m, roots.data(), kPolishRoots);
    std::vector<std::complex<double>> out;
    for (int32_t j = 1; j <= m; ++j)
        out.emplace_back(roots[size_t(j)].re, roots[size_t(j)].im);
    return out;
}

// Each of GSL's roots matched to a distinct one of ours within the relative tolerance.
void ExpectSameRootSet(const std::vector<std::complex<double>>& theirs,
                       const std::vector<std::complex<double>>& ours, double tolerance,
                       const char* name) {
    ASSERT_EQ(theirs.size(), ours.size());
    // Each of our roots can be taken once, so a double root needs two counterparts. With theirs
    // {0.5, 0.5} and ours {0.5, 2.0}, the second 0.5 is left with 2.0 at distance 1.5 and the
    // check fails.
    std::vector<bool> used(ours.size(), false);
    for (const auto& r : theirs) {
        size_t best = ours.size();
        double distance = 1e300;
        for (size_t i = 0; i < ours.size(); ++i)
            if (!used[i] && std::abs(ours[i] - r) < distance) {
                distance = std::abs(ours[i] - r);
                best = i;
            }
        // `best` is still ours.size() when no free root compares closer, which is also what
        // happens when ours are NaN.
        ASSERT_LT(best, ours.size());
        used[best] = true;
        // The tolerance is relative above magnitude 1 and absolute below it: 1e-9 allows 2e-9 at a
        // root of size 2 but stays 1e-9 at 0.5.
        EXPECT_LE(distance, tolerance * std::max(1.0, std::abs(r))) << name << " root " << r;
    }
}

struct GslRootCase {
    const char* name;
    std::vector<std::complex<double>> roots;
    double tolerance;
};

class PolynomialRootsAgainstGsl : public ::testing::TestWithParam<GslRootCase> {};

TEST_P(PolynomialRootsAgainstGsl, RootSetsMatch) {
    const GslRootCase& c = GetParam();
    const std::vector<double> a = RealPolynomial(c.roots);
    ExpectSameRootSet(GslRoots(a), OurRoots(a), c.tolerance, c.name);
}

// Random real and conjugate roots, spread apart so that each is well conditioned.
std::vector<std::complex<double>> SpreadRoots(int32_t degree, uint32_t seed) {
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> jitter(-0.1, 0.1);
    std::vector<std::complex<double>> roots;
    // No increment in the header, since a conjugate pair uses up two slots and a real root one.
    // The count of roots therefore comes out as exactly `degree`.
    for (int32_t i = 0; i < degree;) {
        // Slot centres divide -2..2 evenly before the jitter: degree 4 gives -1.5, -0.5, 0.5 and
        // 1.5.
        const double re = -2.0 + 4.0 * (i + 0.5) / degree + jitter(random);
        // A pair starts only where a second slot remains for the conjugate. Degree 3 gives one
        // real root and one pair, while degree 2 reaches i = 1 with no slot to spare and gets two
        // real roots.
        if (i + 1 < degree && i % 3 == 1) {
            roots.emplace_back(re, 0.5 + jitter(random));
            roots.emplace_back(std::conj(roots.back()));
            i += 2;
        } else {
            roots.emplace_back(re, 0.0);
            ++i;
        }
    }
    return roots;
}

std::vector<GslRootCase> GslCases() {
    std::vector<GslRootCase> cases;
    static const char* names[] = {"Degree1", "Degree2", "Degree3", "Degree4", "Degree5", "Degree6"};
    // The degree doubles as the seed, so each case has its own roots and repeats them on every
    // run.
    for (int32_t d = 1; d <= 6; ++d)
        cases.push_back({names[d - 1], SpreadRoots(d, uint32_t(d)), 1e-9});
    // Degree 20: real roots and conjugate pairs spread over -2..2; the two solvers differ by up
    // to some 6e-8 there, the conditioning of roots that close at that degree.
    cases.push_back({"Degree20", SpreadRoots(20, 20), 1e-7});
    cases.push_back({"ConjugatePairs", {{0.3, 1.0}, {0.3, -1.0}, {-1.0, 0.2}, {-1.0, -0.2}}, 1e-9});
    // What the stop test |p(x)| <= 1e-8 x (rounding bound) leaves of a cluster and a double root.
    cases.push_back({"Clustered", {{1.0, 0}, {1.05, 0}, {1.1, 0}, {-1.0, 0}}, 5e-5});
    // Near 0.5 the polynomial is about -3 (x - 0.5)^2, so a root that is off by 2e-4 changes its
    // value by only 1.2e-7. This is why a double root can't be held to the 1e-9 of the simple
    // ones.
    cases.push_back({"DoubleRoot", {{0.5, 0}, {0.5, 0}, {-1.5, 0}, {2.0, 0}}, 2e-4});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Polynomials, PolynomialRootsAgainstGsl, ::testing::ValuesIn(GslCases()),
                         [](const ::testing::TestParamInfo<GslRootCase>& info) {
                             // GoogleTest builds the test name from this string, so case names
                             // must be unique and made of letters, digits and underscores.
                             return info.param.name;
                         });

// ---- The trilinear cell solver against hybrid Newton ----

struct CellPolynomial {
    // One row per colour component, one column per monomial. The bits of the column index say
    // which variables take part: 1 is u, 2 is v, 4 is w, so column 5 belongs to u w.
    double coefficient[3][8];
    double t[3];
};

// GSL's callback for f(x) = polynomial(x) - t, which is zero where the cell takes the target
// colour. `data` is the pointer that HybridRoots puts into the function structure.
int CellResidual(const gsl_vector* x, void* data, gsl_vector* f) {
    const auto* cell = static_cast<const CellPolynomial*>(data);
    const double u = gsl_vector_get(x, 0), v = gsl_vector_get(x, 1), w = gsl_vector_get(x, 2);
    const double monomial[8] = {1, u, v, u * v, w, u * w, v * w, u * v * w};
    for (int32_t m = 0; m < 3; ++m) {
        double sum = -cell->t[m];
        for (int32_t k = 0; k < 8; ++k)
            sum += cell->coefficient[m][k] * monomial[k];
        gsl_vector_set(f, size_t(m), sum);
    }
    return GSL_SUCCESS;
}

// Row m is a colour component, and columns 0 to 2 are the derivatives by u, v and w. A derivative
// keeps just the monomials holding its variable, so the one by u uses coefficients 1, 3, 5 and 7.
// The order of monomials must stay that of CellResidual, or Newton steps go astray.
int CellJacobian(const gsl_vector* x, void* data, gsl_matrix* jacobian) {
    const auto* cell = static_cast<const CellPolynomial*>(data);
    const double u = gsl_vector_get(x, 0), v = gsl_vector_get(x, 1), w = gsl_vector_get(x, 2);
    for (int32_t m = 0; m < 3; ++m) {
        const double* c = cell->coefficient[m];
        gsl_matrix_set(jacobian, size_t(m), 0, c[1] + c[3] * v + c[5] * w + c[7] * v * w);
        gsl_matrix_set(jacobian, size_t(m), 1, c[2] + c[3] * u + c[6] * w + c[7] * u * w);
        gsl_matrix_set(jacobian, size_t(m), 2, c[4] + c[5] * u + c[6] * v + c[7] * u * v);
    }
    return GSL_SUCCESS;
}

int CellBoth(const gsl_vector* x, void* data, gsl_vector* f, gsl_matrix* jacobian) {
    CellResidual(x, data, f);
    return CellJacobian(x, data, jacobian);
}

// The roots GSL finds from a 5 x 5 x 5 grid of starts over the box widened by 0.1, kept when
// they lie in that widened box.
std::vector<std::array<double, 3>> HybridRoots(CellPolynomial& cell, const double* lower,
                                               const double* upper) {
    // The structure keeps a bare pointer to `cell`, which must stay alive and unchanged while the
    // solver iterates.
    gsl_multiroot_function_fdf function = {&CellResidual, &CellJacobian, &CellBoth, 3, &cell};
    gsl_multiroot_fdfsolver* solver =
        gsl_multiroot_fdfsolver_alloc(gsl_multiroot_fdfsolver_hybridsj, 3);
    gsl_vector* start = gsl_vector_alloc(3);
    std::vector<std::array<double, 3>> roots;
    for (int32_t n = 0; n < 125; ++n) {
        // The start number is read as three base-5 digits: n = 37 gives grid position (2, 2, 1).
        const int32_t at[3] = {n % 5, n / 5 % 5, n / 25};
        // For bounds 0.2 and 0.7 the five starts run from 0.1 to 0.8 in steps of 0.175, so the
        // outermost ones lie on the widened box itself.
        for (int32_t a = 0; a < 3; ++a)
            gsl_vector_set(start, size_t(a),
                           lower[a] - 0.1 + (upper[a] - lower[a] + 0.2) * at[a] / 4.0);
        gsl_multiroot_fdfsolver_set(solver, &function, start);
        int status = GSL_CONTINUE;
        for (int32_t i = 0; i < 100 && status == GSL_CONTINUE; ++i) {
            // Leaving the loop here keeps `status` at GSL_CONTINUE, so a start that gets stuck is
            // dropped below just like one that runs out of its 100 iterations.
            if (gsl_multiroot_fdfsolver_iterate(solver) != GSL_SUCCESS) break;
            // Converged means that the absolute residuals of the three components add up to less
            // than 1e-10.
            status = gsl_multiroot_test_residual(solver->f, 1e-10);
        }
        if (status != GSL_SUCCESS) continue;
        std::array<double, 3> root{};
        bool inside = true;
        for (int32_t a = 0; a < 3; ++a) {
            root[size_t(a)] = gsl_vector_get(solver->x, size_t(a));
            inside =
                inside && root[size_t(a)] >= lower[a] - 0.1 && root[size_t(a)] <= upper[a] + 0.1;
        }
        // Many starts end in the same root. Points that agree within 1e-6 on all three axes count
        // as one, so each root is checked against ours once.
        bool known = false;
        for (const auto& r : roots)
            known = known || (std::fabs(r[0] - root[0]) < 1e-6 &&
                              std::fabs(r[1] - root[1]) < 1e-6 && std::fabs(r[2] - root[2]) < 1e-6);
        if (inside && !known) roots.push_back(root);
    }
    gsl_vector_free(start);
    gsl_multiroot_fdfsolver_free(solver);
    return roots;
}

// Records of known devices; targets are the device's colour (CIELAB / 10) at random points.
class InversionOracleTest : public test::CellRecordsTest {
  protected:
    // The colour is rounded to float because the solvers take float targets; the reference
    // solutions below start from the same rounded values.
    std::array<float, 3> DeviceColour(const std::vector<double>& p) const {
        return {float(device_(0, p.data())), float(device_(1, p.data())),
                float(device_(2, p.data()))};
    }
};

using TrilinearAgainstGsl = InversionOracleTest;

TEST_F(TrilinearAgainstGsl, NoRootOfTheHybridSolverIsMissed) {
    // GSL's default handler aborts the process on an error. With it off, a failed iteration comes
    // back as a status, which HybridRoots relies on to move to its next start.
    gsl_set_error_handler_off();
    std::mt19937 random(31);
    int32_t compared = 0;
    // The full random device folds, so some cells hold several roots.
    Build(3, kDeviceModelNeugebauer, test::RandomDevice(3, false, 6), 1.0, 2);
    // A fatal assertion inside Build returns only from Build, so the test has to stop itself
    // before using the record.
    ASSERT_FALSE(HasFatalFailure());
    const CellTable cells = Cells(&record_->cube, 3, Neugebauer3Record::kEntries);
    {
        for (int32_t n = 0; n < 12; ++n) {
            const std::array<float, 3> t = DeviceColour(RandomPoint(random));
            for (int32_t r = 0; r < cells.records; ++r) {
                CellSolutions ours;
                InvertCellTrilinear(cells, r, t.data(), &ours);
                // Entries 145 to 150 are used as the low and high limits of the three colour
                // components in the cell. A target outside any of them leaves the cell out of the
                // comparison.
                if (!(cells.At(145, r) <= t[0] && t[0] <= cells.At(146, r) &&
                      cells.At(147, r) <= t[1] && t[1] <= cells.At(148, r) &&
                      cells.At(149, r) <= t[2] && t[2] <= cells.At(150, r)))
                    continue;
                CellPolynomial cell{};
                // The 24 coefficients sit in entries 12 to 35, eight per component: m = 1, k = 3
                // reads entry 23.
                for (int32_t m = 0; m < 3; ++m) {
                    cell.t[m] = t[m];
                    for (int32_t k = 0; k < 8; ++k)
                        cell.coefficient[m][k] = cells.At(12 + 8 * m + k, r);
                }
                double lower[3], upper[3];
                // Bounds come in pairs per axis from entry 6 on. They are in the units of u, v and
                // w themselves, so the roots are device values and need no rescaling before the
                // comparison with ours.
                for (int32_t a = 0; a < 3; ++a) {
                    lower[a] = cells.At(6 + 2 * a, r);
                    upper[a] = cells.At(7 + 2 * a, r);
                }
                // The check goes one way: each GSL root, including those up to 0.1 outside the
                // cell, must appear among ours within 1e-3 per axis. Ours may hold further points.
                for (const auto& root : HybridRoots(cell, lower, upper)) {
                    ++compared;
                    bool found = false;
                    for (int32_t q = 0; q < ours.count; ++q)
                        found = found || (std::fabs(ours.points[q][0] - root[0]) < 1e-3 &&
                                          std::fabs(ours.points[q][1] - root[1]) < 1e-3 &&
                                          std::fabs(ours.points[q][2] - root[2]) < 1e-3);
                    EXPECT_TRUE(found) << "record " << r << " root " << root[0] << ' ' << root[1]
                                       << ' ' << root[2];
                }
                // Covers our points that have no GSL counterpart too. The limit of 0.11 after the
                // factor 10 means a stored distance of at most 0.011.
                for (int32_t q = 0; q < ours.count; ++q)
                    EXPECT_LE(10.0 * ours.distances[q], 0.01 + 0.1);
            }
        }
    }
    // Without a minimum count the test would pass even if GSL had found no roots at all.
    EXPECT_GT(compared, 6);
}

// ---- Tetrahedral solvers against brute force ----

// x with M x = r by dgesv; false when M is singular.
bool SolveDgesv(const double (&m)[3][3], const double* r, double* x) {
    // dgesv overwrites the matrix with its LU factors and the right side with the solution, so
    // both work on copies.
    double a[9], b[3];
    for (int32_t i = 0; i < 3; ++i) {
        for (int32_t j = 0; j < 3; ++j)
            a[i * 3 + j] = m[i][j];
        b[i] = r[i];
    }
    lapack_int pivots[3];
    // A positive result means an exactly zero pivot. `x` is then left unwritten, so callers must
    // not read it after false. In row-major layout the leading dimension of a single right side is
    // 1.
    if (LAPACKE_dgesv(LAPACK_ROW_MAJOR, 3, 1, a, 3, pivots, b, 1) != 0) return false;
    std::copy(b, b + 3, x);
    return true;
}

using TetrahedraAgainstDgesv = InversionOracleTest;

TEST_F(TetrahedraAgainstDgesv, SixTetrahedraSolutionSetsAreEqual) {
    Build(3, kDeviceModelLinear, test::RandomDevice(3, false, 12), 1.0, 4);
    ASSERT_FALSE(HasFatalFailure());
    const CellTable cells = Cells(&record_->cube, 3, Linear3Record::kEntries);
    std::mt19937 random(3);
    int32_t compared = 0;
    for (int32_t n = 0; n < 30; ++n) {
        const std::array<float, 3> t = DeviceColour(RandomPoint(random));
        for (int32_t r = 0; r < cells.records; ++r) {
            CellSolutions ours;
            InvertCellSixTetrahedra(cells, r, t.data(), &ours);
            // Brute force from the stored corners: solve each tetrahedron, keep the points whose
            // barycentric coordinates are clearly inside, skip targets near a face.
            std::vector<std::array<double, 3>> theirs;
            bool nearFace = false;
            // Each tetrahedron is a walk along box edges. Column s of the matrix is the colour
            // change of step s, so x[s] is how far along that step the target lies.
            for (const BoxTetrahedron& tetrahedron : kBoxTetrahedra) {
                double m[3][3], rhs[3], x[3];
                for (int32_t j = 0; j < 3; ++j) {
                    auto at = [&](int32_t k) {
                        return double(cells.At(Linear3Record::kCorners + 8 * j + k, r));
                    };
                    for (int32_t s = 0; s < 3; ++s)
                        m[j][s] = at(tetrahedron.corners[s + 1]) - at(tetrahedron.corners[s]);
                    // The right side is measured from corner 0, which is correct only for walks
                    // that start there.
                    rhs[j] = t[j] - at(0);
                }
                if (!SolveDgesv(m, rhs, x)) continue;
                // The point is inside when 1 >= x[0] >= x[1] >= x[2] >= 0, which is the same as
                // all four weights being non-negative. For x = (0.7, 0.4, 0.1) they are 0.3, 0.3,
                // 0.3 and 0.1, adding up to 1.
                const double bary[4] = {1.0 - x[0], x[0] - x[1], x[1] - x[2], x[2]};
                const double least = *std::min_element(bary, bary + 4);
                // Close to a face, rounding decides whether one tetrahedron, its neighbour or both
                // claim the point, so the number of solutions can't be compared. One such
                // tetrahedron drops the cell for this target.
                if (std::fabs(least) < 2e-3) nearFace = true;
                if (least < 0) continue;
                std::array<double, 3> point{};
                // Step s moves along axis order[s], so its fraction belongs to that axis and not
                // to axis s. With bounds 0.25 and 0.5, a fraction of 0.4 becomes 0.35.
                for (int32_t s = 0; s < 3; ++s) {
                    const int32_t a = tetrahedron.order[s];
                    const double lo = cells.At(6 + 2 * a, r), hi = cells.At(7 + 2 * a, r);
                    point[size_t(a)] = lo + (hi - lo) * x[s];
                }
                theirs.push_back(point);
            }
            if (nearFace) continue;
            // Cells where neither side has a solution count as well, since an empty set is also a
            // result to agree on.
            ++compared;
            ASSERT_EQ(size_t(ours.count), theirs.size()) << "record " << r;
            // Points are paired by index, so the solver has to report its solutions in the order
            // of kBoxTetrahedra.
            for (size_t i = 0; i < theirs.size(); ++i)
                for (size_t a = 0; a < 3; ++a)
                    EXPECT_NEAR(ours.points[i][a], theirs[i][a], 2e-4);
        }
    }
    EXPECT_GT(compared, 100);
}

// A random four-channel cell: corner colours of a multilinear device plus noise, bounds 0.2..0.7.
struct RandomCell {
    // Bit a of the corner index is set where channel a is at its upper bound: corner 5 has
    // channels 0 and 2 high.
    float L[16], A[16], B[16];
    // The lower bounds differ from channel to channel, so a solution scaled with the wrong
    // channel's bounds shows up as a mismatch.
    float lower[4] = {0.2f, 0.1f, 0.3f, 0.25f}, upper[4] = {0.7f, 0.6f, 0.9f, 0.75f};
    explicit RandomCell(uint32_t seed) {
        const test::Multilinear device = test::RandomDevice(4, false, seed);
        std::mt19937 random(seed);
        std::uniform_real_distribution<double> noise(-0.05, 0.05);
        for (int32_t v = 0; v < 16; ++v) {
            double p[4];
            for (int32_t a = 0; a < 4; ++a)
                p[a] = (v & (1 << a)) != 0 ? 1.0 : 0.0;
            L[v] = float(device(0, p) + noise(random));
            A[v] = float(device(1, p) + noise(random));
            B[v] = float(device(2, p) + noise(random));
        }
    }
    SimplexCell View() const { return {L, A, B, lower, upper}; }
};

TEST(SimplicesAgainstDgesv, SolutionsWithBlackHeldAreEqual) {
    // With four channels and three colour components the equations leave one degree of freedom.
    // Holding channel 3 fixed leaves these three to solve for.
    constexpr int32_t kOthers[3] = {0, 1, 2};
    int32_t compared = 0;
    for (uint32_t seed = 1; seed <= 6; ++seed) {
        const RandomCell cell(seed);
        std::mt19937 random(seed * 7);
        std::uniform_real_distribution<double> unit(0.0, 1.0);
        for (int32_t n = 0; n < 10; ++n) {
            // A target inside the cell: the colour of a random simplex point.
            double local[4];
            for (double& v : local)
                v = unit(random);
            // Descending fractions along the walk are what places the point inside the simplex
            // chosen next.
            std::sort(local, local + 4, std::greater<double>());
            const std::array<int32_t, 4> order = SimplexOrder(int32_t(unit(random) * 24) % 24);
            float t[3] = {cell.L[0], cell.A[0], cell.B[0]};
            const float* channels[3] = {cell.L, cell.A, cell.B};
            int32_t corner = 0;
            // Walks from corner 0 to corner 15, raising one channel per step and adding that share
            // of the colour change. The order (2, 0, 3, 1) visits corners 0, 4, 5, 13 and 15.
            for (int32_t i = 0; i < 4; ++i) {
                const int32_t next = corner | (1 << order[size_t(i)]);
                for (int32_t j = 0; j < 3; ++j)
                    t[j] += float((channels[j][next] - channels[j][corner]) * local[i]);
                corner = next;
            }
            // Black is drawn separately from the target's own fourth fraction, so the cell may
            // have no solution at this black, and empty sets are compared too.
            const float black =
                float(cell.lower[3] + (cell.upper[3] - cell.lower[3]) * unit(random));
            SimplexSolutions ours;
            InvertCellTetrahedra(t, cell.View(), 3, kOthers, black, &ours);
            // Brute force: per simplex, the step of black is known; solve for the other three.
            std::vector<DevicePoint> theirs;
            bool nearFace = false;
            const double kLocal = (black - cell.lower[3]) / (cell.upper[3] - cell.lower[3]);
            for (int32_t s = 0; s < kCellSimplices; ++s) {
                const std::array<int32_t, 4> o = SimplexOrder(s);
                int32_t path[5] = {0};
                for (int32_t i = 0; i < 4; ++i)
                    path[i + 1] = path[i] | (1 << o[size_t(i)]);
                // Position of channel 3 in the walk: 2 for the order (2, 0, 3, 1). Its colour
                // change is known and moves to the right side, and the other steps close up into
                // the three matrix columns.
                const auto blackStep = size_t(std::find(o.begin(), o.end(), 3) - o.begin());
                double m[3][3], rhs[3];
                for (int32_t j = 0; j < 3; ++j) {
                    rhs[j] = t[j] - channels[j][0];
                    for (size_t i = 0, col = 0; i < 4; ++i) {
                        const double step = channels[j][path[i + 1]] - channels[j][path[i]];
                        if (i == blackStep)
                            rhs[j] -= step * kLocal;
                        else
                            m[j][col++] = step;
                    }
                }
                double x[3];
                if (!SolveDgesv(m, rhs, x)) continue;
                double steps[4];
                // Undoes that closing up: with black at step 2 the fractions are x[0], x[1],
                // kLocal, x[2]. The inside test needs all four in walk order.
                for (size_t i = 0, col = 0; i < 4; ++i)
                    steps[i] = i == blackStep ? kLocal : x[col++];
                // Five weights for the five corners. Fractions (0.8, 0.5, 0.4, 0.1) give 0.2, 0.3,
                // 0.1, 0.3 and 0.1.
                const double bary[5] = {1.0 - steps[0], steps[0] - steps[1], steps[1] - steps[2],
                                        steps[2] - steps[3], steps[3]};
                const double least = *std::min_element(bary, bary + 5);
                if (std::fabs(least) < 2e-3) nearFace = true;
                if (least < 0) continue;
                DevicePoint point{};
                for (size_t i = 0; i < 4; ++i) {
                    const int32_t a = o[i];
                    point[size_t(a)] =
                        float(cell.lower[a] + (cell.upper[a] - cell.lower[a]) * steps[i]);
                }
                theirs.push_back(point);
            }
            if (nearFace) continue;
            ++compared;
            ASSERT_EQ(size_t(ours.count), theirs.size()) << "seed " << seed << " n " << n;
            // Unlike the six-tetrahedra test, this one searches for each point, so the solver may
            // list its solutions in any order.
            for (const DevicePoint& q : theirs) {
                bool found = false;
                for (int32_t i = 0; i < ours.count; ++i) {
                    bool same = true;
                    for (size_t c = 0; c < 4; ++c)
                        same = same && std::fabs(ours.points[i][c] - q[c]) < 5e-4;
                    found = found || same;
                }
                EXPECT_TRUE(found);
            }
        }
    }
    // More than 20 of the 60 target and black pairs must survive the near-face skip.
    EXPECT_GT(compared, 20);
}

} // namespace
} // namespace kro
