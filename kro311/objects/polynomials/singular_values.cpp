// Singular value decomposition and back-substitution. The decomposition is a port of the
// published Golub-Reinsch algorithm (Householder reduction to bidiagonal form, accumulation of the
// transformations, implicit-shift QR on the bidiagonal), in the 1-based form of the Numerical
// Recipes routine svdcmp; it keeps that form and its variable names, so that it can be checked
// line by line against the published text.
#include "kro311/objects/polynomials/singular_values.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/core/runtime/progress.h"
#include "kro311/kro311.h"

namespace kro {

namespace {

// Factors a dense matrix in place and solves least-squares systems from the factors. A
// decomposition runs three passes in a fixed order over shared arrays: reduction leaves its
// reflection vectors in the input matrix and the bidiagonal in w and rv1, accumulation turns those
// vectors into U and V, and diagonalisation rotates both while it drives rv1 to zero. Each pass
// needs exactly what the one before left behind. The solver only reads the finished factors, so
// one decomposition serves many right-hand sides.
constexpr int32_t kMaxIterations = 30;

// Zero counts as positive, so a nonzero a keeps its magnitude when b is 0.
double WithSignOf(double a, double b) {
    return b >= 0.0 ? std::fabs(a) : -std::fabs(a);
}

// Row-major 1-based views.
struct Matrix {
    double* values;
    int32_t width; // columns + 1
    // Widening i first keeps the product out of 32-bit range limits. The view owns nothing, so
    // even a const Matrix gives writable elements.
    double& operator()(int32_t i, int32_t j) const { return values[int64_t{i} * width + j]; }
};

} // namespace

// Factoring out the larger magnitude keeps the squared ratio at most 1. For 3 and 4, r = 0.75 and
// the result is 4 * sqrt(1.5625) = 5. Two zeros skip the division and give 0.
double HypotSafe(double a, double b) {
    const double x = std::fabs(a);
    const double y = std::fabs(b);
    if (x > y) {
        const double r = y / x;
        return x * std::sqrt(1.0 + r * r);
    }
    if (y != 0.0) {
        const double r = x / y;
        return y * std::sqrt(1.0 + r * r);
    }
    return 0.0;
}

namespace {

// Householder reduction to bidiagonal form: the diagonal goes to w, the superdiagonal to rv1.
// Answers the norm of the bidiagonal, the scale of the convergence tests.
double ReduceToBidiagonal(const Matrix& a, int32_t m, int32_t n, double* w,
                          std::vector<double>& rv1, LibraryContext* context) {
    double g = 0.0, scale = 0.0, anorm = 0.0;
    int32_t l = 1;
    for (int32_t i = 1; i <= n; ++i) {
        PollCancel(context);
        l = i + 1;
        // scale and g still hold the previous column's row step here, so this stores the
        // superdiagonal left of w[i]. On the first pass both are 0, which makes rv1[1] zero.
        rv1[i] = scale * g;
        g = 0.0;
        double s = 0.0;
        scale = 0.0;
        // In a wide matrix the columns past m have no rows left to reduce, and their w[i] becomes
        // 0.
        if (i <= m) {
            for (int32_t k = i; k <= m; ++k)
                scale += std::fabs(a(k, i));
            if (scale != 0.0) {
                for (int32_t k = i; k <= m; ++k) {
                    a(k, i) /= scale;
                    s += a(k, i) * a(k, i);
                }
                double f = a(i, i);
                // Giving g the sign opposite to f makes f - g add magnitudes, so nothing cancels.
                // For a column (3, 4), scale is 7, f = 3/7 and g = -5/7; w[i] becomes -5 and the
                // stored vector, once rescaled, is (8, 4).
                g = -WithSignOf(std::sqrt(s), f);
                const double h = f * g - s;
                a(i, i) = f - g;
                for (int32_t j = l; j <= n; ++j) {
                    s = 0.0;
                    for (int32_t k = i; k <= m; ++k)
                        s += a(k, i) * a(k, j);
                    f = s / h;
                    for (int32_t k = i; k <= m; ++k)
                        a(k, j) += f * a(k, i);
                }
                // The vector stays in column i, in the original scale, for
                // AccumulateTransformations to read.
                for (int32_t k = i; k <= m; ++k)
                    a(k, i) *= scale;
            }
        }
        w[i] = scale * g;
        g = 0.0;
        s = 0.0;
        scale = 0.0;
        if (i <= m && i != n) {
            for (int32_t k = l; k <= n; ++k)
                scale += std::fabs(a(i, k));
            if (scale != 0.0) {
                for (int32_t k = l; k <= n; ++k) {
                    a(i, k) /= scale;
                    s += a(i, k) * a(i, k);
                }
                const double f = a(i, l);
                g = -WithSignOf(std::sqrt(s), f);
                const double h = f * g - s;
                a(i, l) = f - g;
                // The part of rv1 beyond i is free as scratch here, because later passes overwrite
                // each of those entries with its superdiagonal value.
                for (int32_t k = l; k <= n; ++k)
                    rv1[k] = a(i, k) / h;
                for (int32_t j = l; j <= m; ++j) {
                    s = 0.0;
                    for (int32_t k = l; k <= n; ++k)
                        s += a(j, k) * a(i, k);
                    for (int32_t k = l; k <= n; ++k)
                        a(j, k) += s * rv1[k];
                }
                for (int32_t k = l; k <= n; ++k)
                    a(i, k) *= scale;
            }
        }
        anorm = std::max(anorm, std::fabs(w[i]) + std::fabs(rv1[i]));
    }
    return anorm;
}

// Accumulation of the right-hand transformations into v, then of the left-hand ones into a.
void AccumulateTransformations(const Matrix& a, const Matrix& v, int32_t m, int32_t n,
                               const double* w, const std::vector<double>& rv1,
                               LibraryContext* context) {
    double g = 0.0;
    int32_t l = n + 1;
    // Accumulation of the right-hand transformations.
    for (int32_t i = n; i >= 1; --i) {
        PollCancel(context);
        if (i < n) {
            // g is rv1[i + 1], kept from the previous pass. Zero means that the row step was
            // skipped, so there is no reflection to apply.
            if (g != 0.0) {
                // Double division avoids a possible underflow.
                for (int32_t j = l; j <= n; ++j)
                    v(j, i) = (a(i, j) / a(i, l)) / g;
                // Column i of v holds the scaled reflection vector only during this loop; it is
                // cleared right after, before the diagonal 1 is set.
                for (int32_t j = l; j <= n; ++j) {
                    double s = 0.0;
                    for (int32_t k = l; k <= n; ++k)
                        s += a(i, k) * v(k, j);
                    for (int32_t k = l; k <= n; ++k)
                        v(k, j) += s * v(k, i);
                }
            }
            for (int32_t j = l; j <= n; ++j)
                v(i, j) = v(j, i) = 0.0;
        }
        v(i, i) = 1.0;
        g = rv1[i];
        l = i;
    }
    // Accumulation of the left-hand transformations.
    for (int32_t i = std::min(m, n); i >= 1; --i) {
        PollCancel(context);
        l = i + 1;
        g = w[i];
        // Row i still held its right-hand reflection vector, so it may be cleared only after the
        // pass that builds v.
        for (int32_t j = l; j <= n; ++j)
            a(i, j) = 0.0;
        if (g != 0.0) {
            g = 1.0 / g;
            for (int32_t j = l; j <= n; ++j) {
                double s = 0.0;
                for (int32_t k = l; k <= m; ++k)
                    s += a(k, i) * a(k, j);
                // The stored a(i, i) times w[i] equals the reflection's divisor h in the original
                // scale, so h need not be saved.
                const double f = (s / a(i, i)) * g;
                for (int32_t k = i; k <= m; ++k)
                    a(k, j) += f * a(k, i);
            }
            for (int32_t j = i; j <= m; ++j)
                a(j, i) *= g;
        } else {
            for (int32_t j = i; j <= m; ++j)
                a(j, i) = 0.0;
        }
        // Adds the identity's part of the reflection. The vector (8, 4) with w[i] = -5 was scaled
        // to (-1.6, -0.8) and now becomes (-0.6, -0.8), which times -5 gives back the column (3,
        // 4).
        ++a(i, i);
    }
}

// Diagonalisation of the bidiagonal form: each singular value in turn, QR steps.
void DiagonaliseBidiagonal(const Matrix& a, const Matrix& v, int32_t m, int32_t n, double* w,
                           std::vector<double>& rv1, double anorm, LibraryContext* context) {
    double g = 0.0;
    int32_t l = 1;
    for (int32_t k = n; k >= 1; --k) {
        for (int32_t its = 1;; ++its) {
            PollCancel(context);
            bool split = true;
            int32_t nm = 0;
            // Looks upwards for the start l of the block that ends at k. A value is negligible
            // when adding it to anorm changes nothing: with anorm = 1, 1e-17 passes and 1e-15 does
            // not.
            for (l = k; l >= 1; --l) {
                nm = l - 1;
                // rv1[1] is always 0, so the test ends at l = 1 at the latest.
                if (std::fabs(rv1[l]) + anorm == anorm) {
                    split = false;
                    break;
                }
                // A negligible w[nm] with rv1[l] still present leaves split true, so rv1[l] has to
                // be rotated away before the block stands alone.
                if (std::fabs(w[nm]) + anorm == anorm) break;
            }
            if (split) {
                // Cancellation of rv1[l] when l > 1.
                double c = 0.0, s = 1.0;
                for (int32_t i = l; i <= k; ++i) {
                    // On the first pass c = 0 and s = 1, so f takes all of rv1[l] and the entry
                    // becomes 0. Later passes push the remainder along the block until it is
                    // negligible.
                    const double f = s * rv1[i];
                    rv1[i] = c * rv1[i];
                    if (std::fabs(f) + anorm == anorm) break;
                    g = w[i];
                    double h = HypotSafe(f, g);
                    w[i] = h;
                    h = 1.0 / h;
                    c = g * h;
                    s = -f * h;
                    // These rotations act from the left, so only U changes and v stays as it is.
                    for (int32_t j = 1; j <= m; ++j) {
                        const double y = a(j, nm);
                        const double z = a(j, i);
                        a(j, nm) = y * c + z * s;
                        a(j, i) = z * c - y * s;
                    }
                }
            }
            double z = w[k];
            if (l == k) {
                // Converged: the singular value is made non-negative.
                if (z < 0.0) {
                    w[k] = -z;
                    for (int32_t j = 1; j <= n; ++j)
                        v(j, k) = -v(j, k);
                }
                break;
            }
            // The count restarts for each k, and convergence is tested first, so at most 29 QR
            // steps run before the error.
            if (its == kMaxIterations) RaiseError(kKroErrorSingularMatrix, context);
            // Shift from the bottom 2 x 2 minor.
            double x = w[l];
            nm = k - 1;
            double y = w[nm];
            g = rv1[nm];
            double h = rv1[k];
            // The scan found rv1[k], w[nm] and w[l] not negligible, which is what lets the shift
            // divide by h, y and x. The factored differences avoid subtracting two large squares.
            double f = ((y - z) * (y + z) + (g - h) * (g + h)) / (2.0 * h * y);
            g = HypotSafe(f, 1.0);
            f = ((x - z) * (x + z) + h * ((y / (f + WithSignOf(g, f))) - h)) / x;
            // The next QR transformation.
            double c = 1.0, s = 1.0;
            // Each pass makes two rotations: the first goes into V and creates an entry below the
            // diagonal, the second removes that entry and goes into U. x, y and z are reused as
            // scratch inside the column loops.
            for (int32_t j = l; j <= nm; ++j) {
                const int32_t i = j + 1;
                g = rv1[i];
                y = w[i];
                h = s * g;
                g = c * g;
                z = HypotSafe(f, h);
                rv1[j] = z;
                c = f / z;
                s = h / z;
                f = x * c + g * s;
                g = g * c - x * s;
                h = y * s;
                y *= c;
                for (int32_t jj = 1; jj <= n; ++jj) {
                    x = v(jj, j);
                    z = v(jj, i);
                    v(jj, j) = x * c + z * s;
                    v(jj, i) = z * c - x * s;
                }
                z = HypotSafe(f, h);
                w[j] = z;
                // The rotation may be arbitrary when z = 0.
                if (z != 0.0) {
                    z = 1.0 / z;
                    c = f * z;
                    s = h * z;
                }
                // f and x carry the unfinished superdiagonal and diagonal entries into the next
                // pass; after the last one they become rv1[k] and w[k].
                f = c * g + s * y;
                x = c * y - s * g;
                for (int32_t jj = 1; jj <= m; ++jj) {
                    y = a(jj, j);
                    z = a(jj, i);
                    a(jj, j) = y * c + z * s;
                    a(jj, i) = z * c - y * s;
                }
            }
            // The first pass wrote the shift's starting value into rv1[l], which lies outside the
            // block and must be 0 again.
            rv1[l] = 0.0;
            rv1[k] = f;
            w[k] = x;
        }
    }
}

} // namespace

// The input is overwritten from the first step, so a cancellation or a failed convergence leaves
// u, w and v partly processed. Empty dimensions return with all three untouched.
void DecomposeSingularValues(double* uValues, int32_t m, int32_t n, double* w, double* vValues,
                             LibraryContext* context) {
    if (m < 1 || n < 1) return;
    const Matrix a{uValues, n + 1};
    const Matrix v{vValues, n + 1};
    std::vector<double> rv1(size_t(n) + 1, 0.0);
    const double anorm = ReduceToBidiagonal(a, m, n, w, rv1, context);
    AccumulateTransformations(a, v, m, n, w, rv1, context);
    DiagonaliseBidiagonal(a, v, m, n, w, rv1, anorm, context);
}

// Computes U^T b divided by w into work, then multiplies by V. The second loop reads all of work
// for each x[j], so the two arrays must not overlap.
void SolveFromDecomposition(const double* uValues, const double* w, const double* vValues,
                            int32_t m, int32_t n, const float* b, double* x, double* work,
                            LibraryContext* context) {
    const Matrix u{const_cast<double*>(uValues), n + 1};
    const Matrix v{const_cast<double*>(vValues), n + 1};
    for (int32_t j = 1; j <= n; ++j) {
        double t = 0.0;
        // Only an exact 0 is dropped. A value such as 1e-12 still multiplies its component by
        // 1e12, so a caller that wants small ones ignored has to zero them in w first.
        if (w[j] != 0.0) {
            // Each product is formed in double, but the running sum is rounded to float after
            // every addition; a double sum would change the results.
            float s = 0.0f;
            for (int32_t i = 1; i <= m; ++i)
                s = static_cast<float>(s + u(i, j) * b[i]);
            t = s / w[j];
        }
        work[j] = t;
    }
    for (int32_t j = 1; j <= n; ++j) {
        double s = 0.0;
        for (int32_t k = 1; k <= n; ++k)
            s += v(j, k) * work[k];
        x[j] = s;
    }
    PollCancel(context);
}

} // namespace kro
