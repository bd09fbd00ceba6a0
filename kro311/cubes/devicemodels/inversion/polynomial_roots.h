// Complex roots of a polynomial with complex coefficients: Laguerre's method with deflation, an
// optional polishing pass on the undeflated polynomial, and the roots sorted by real part. The
// trilinear cell solver calls it with real coefficients of degree at most 6.
#ifndef KRO311_CUBES_DEVICEMODELS_INVERSION_POLYNOMIAL_ROOTS_H
#define KRO311_CUBES_DEVICEMODELS_INVERSION_POLYNOMIAL_ROOTS_H

#include <cstdint>

namespace kro {

// A complex number, real part first. The operations return new values; division and the square
// root use the scaled forms that avoid overflow of the intermediate squares.
struct Complex {
    double re;
    double im;
};

inline Complex MakeComplex(double re, double im) {
    return {re, im};
}
inline Complex ComplexAdd(Complex a, Complex b) {
    return {a.re + b.re, a.im + b.im};
}
inline Complex ComplexSub(Complex a, Complex b) {
    return {a.re - b.re, a.im - b.im};
}
inline Complex ComplexMul(Complex a, Complex b) {
    return {a.re * b.re - a.im * b.im, a.im * b.re + a.re * b.im};
}
inline Complex ComplexScale(double x, Complex a) {
    return {x * a.re, x * a.im};
}
inline Complex ComplexConjugate(Complex a) {
    return {a.re, -a.im};
}
Complex ComplexDiv(Complex a, Complex b);
Complex ComplexSqrt(Complex a);
double ComplexAbs(Complex a); // sqrt(re^2 + im^2), unscaled

// The most iterations of one root; the last estimate stands when they run out.
constexpr int32_t kLaguerreIterations = 81;

// Refines *x towards a root of a[0] + a[1] x + ... + a[m] x^m; *iterations receives the number
// of iterations run.
void FindLaguerreRoot(const Complex* a, int32_t m, Complex* x, int32_t* iterations);

// The polish flag value that refines every root on the undeflated polynomial.
constexpr int32_t kPolishRoots = 1;

// All m roots of a[0..m] into roots[1..m] (roots[0] is not written; the caller provides m + 1
// elements), sorted by real part with equal real parts in the order found. Polishes only when
// `polish` is exactly kPolishRoots. Degree 0 writes nothing.
void FindPolynomialRoots(const Complex* a, int32_t m, Complex* roots, int32_t polish);

} // namespace kro

#endif
