// The singular value decomposition of Golub and Reinsch (Householder bidiagonalisation, then
// implicitly shifted QR steps) in its classic 1-based layout, and the least-squares solution it
// gives. Matrices are row-major arrays of (rows + 1) x (cols + 1) doubles whose row 0 and column 0
// are not used.
#ifndef KRO311_OBJECTS_POLYNOMIALS_SINGULAR_VALUES_H
#define KRO311_OBJECTS_POLYNOMIALS_SINGULAR_VALUES_H

#include <cstdint>

struct LibraryContext;

namespace kro {

// sqrt(a^2 + b^2) without overflow or underflow on the way.
double HypotSafe(double a, double b);

// A = U diag(W) V^T for the rows x cols matrix A held in u: u becomes U (rows x cols), w[1..cols]
// the singular values (not negative, in no particular order) and v V (cols x cols, orthogonal).
// Any shape, wide ones included (then at least cols - rows singular values are 0). Polls the
// cancel callback once per step of the reduction, of each accumulation and per QR iteration
// (kKroErrorCancelled). kKroErrorSingularMatrix when a singular value does not converge in 30
// iterations.
void DecomposeSingularValues(double* u, int32_t rows, int32_t cols, double* w, double* v,
                             LibraryContext* context);

// x[1..cols] := V diag(1/W) U^T b for b[1..rows], with 1/0 taken as 0; `work` holds cols + 1
// doubles. The products with b sum in single precision. Polls the cancel callback once.
void SolveFromDecomposition(const double* u, const double* w, const double* v, int32_t rows,
                            int32_t cols, const float* b, double* x, double* work,
                            LibraryContext* context);

} // namespace kro

#endif
