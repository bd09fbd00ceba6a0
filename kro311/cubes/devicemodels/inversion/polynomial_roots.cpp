// Laguerre's method with deflation and polishing.
#include "kro311/cubes/devicemodels/inversion/polynomial_roots.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace kro {

namespace {

// A root counts as converged when the polynomial's value is this small against the bound of its
// rounding error.
constexpr double kConvergence = 1e-8;
// An imaginary part this small against the real part is rounding of a real root.
constexpr double kRealRoot = 4e-16;
// How far every tenth step goes, by iteration / 10: uneven fractions break limit cycles.
constexpr double kCycleFractions[9] = {0.0, 0.5, 0.25, 0.75, 0.13, 0.38, 0.62, 0.88, 1.0};

// Degrees up to this are solved without a heap copy.
constexpr int32_t kSmallDegree = 20;

} // namespace

Complex ComplexDiv(Complex a, Complex b) {
    if (std::fabs(b.re) >= std::fabs(b.im)) {
        const double r = b.im / b.re, den = b.re + r * b.im;
        return {(a.re + r * a.im) / den, (a.im - r * a.re) / den};
    }
    const double r = b.re / b.im, den = b.im + r * b.re;
    return {(r * a.re + a.im) / den, (r * a.im - a.re) / den};
}

Complex ComplexSqrt(Complex a) {
    if (a.re == 0.0 && a.im == 0.0) return {0.0, 0.0};
    const double x = std::fabs(a.re), y = std::fabs(a.im);
    double w;
    if (x >= y) {
        const double r = y / x;
        w = std::sqrt(x) * std::sqrt(0.5 * (1.0 + std::sqrt(1.0 + r * r)));
    } else {
        const double r = x / y;
        w = std::sqrt(y) * std::sqrt(0.5 * (r + std::sqrt(1.0 + r * r)));
    }
    if (a.re >= 0.0) return {w, a.im / (2.0 * w)};
    const double signedW = a.im >= 0.0 ? w : -w;
    return {a.im / (2.0 * signedW), signedW};
}

double ComplexAbs(Complex a) {
    return std::sqrt(a.re * a.re + a.im * a.im);
}

void FindLaguerreRoot(const Complex* a, int32_t m, Complex* x, int32_t* iterations) {
    const double degree = m;
    for (int32_t i = 1; i <= kLaguerreIterations; ++i) {
        *iterations = i;
        Complex b = a[m], d = {0.0, 0.0}, f = {0.0, 0.0};
        double err = ComplexAbs(b);
        const double abx = ComplexAbs(*x);
        for (int32_t j = m - 1; j >= 0; --j) {
            f = ComplexAdd(ComplexMul(*x, f), d);
            d = ComplexAdd(ComplexMul(*x, d), b);
            b = ComplexAdd(ComplexMul(*x, b), a[j]);
            err = ComplexAbs(b) + abx * err;
        }
        if (ComplexAbs(b) <= kConvergence * err) return;
        const Complex g = ComplexDiv(d, b);
        const Complex g2 = ComplexMul(g, g);
        const Complex h = ComplexSub(g2, ComplexScale(2.0, ComplexDiv(f, b)));
        const Complex sq =
            ComplexSqrt(ComplexScale(degree - 1.0, ComplexSub(ComplexScale(degree, h), g2)));
        Complex gp = ComplexAdd(g, sq);
        const Complex gm = ComplexSub(g, sq);
        const double abp = ComplexAbs(gp), abm = ComplexAbs(gm);
        if (abp < abm) gp = gm;
        const Complex dx =
            std::fmax(abp, abm) > 0.0
                ? ComplexDiv(MakeComplex(degree, 0.0), gp)
                : ComplexScale(1.0 + abx, MakeComplex(std::cos(double(i)), std::sin(double(i))));
        const Complex x1 = ComplexSub(*x, dx);
        if (x->re == x1.re && x->im == x1.im) return;
        if (i % 10 != 0)
            *x = x1;
        else
            *x = ComplexSub(*x, ComplexScale(kCycleFractions[i / 10], dx));
    }
}

void FindPolynomialRoots(const Complex* a, int32_t m, Complex* roots, int32_t polish) {
    if (m < 1) return;
    // The working copy is as long as the polynomial, whatever its degree; the cell solvers'
    // polynomials fit on the stack.
    Complex small[kSmallDegree + 1];
    std::vector<Complex> large;
    Complex* work = small;
    if (m > kSmallDegree) {
        large.assign(a, a + m + 1);
        work = large.data();
    } else {
        std::copy(a, a + m + 1, small);
    }
    for (int32_t j = m; j >= 1; --j) {
        Complex x = {0.0, 0.0};
        int32_t iterations = 0;
        FindLaguerreRoot(work, j, &x, &iterations);
        if (double(float(std::fabs(x.im))) <= kRealRoot * double(float(std::fabs(x.re))))
            x.im = 0.0;
        roots[j] = x;
        Complex b = work[j];
        for (int32_t k = j - 1; k >= 0; --k) {
            const Complex c = work[k];
            work[k] = b;
            b = ComplexAdd(ComplexMul(x, b), c);
        }
    }
    if (polish == kPolishRoots)
        for (int32_t j = 1; j <= m; ++j) {
            int32_t iterations = 0;
            FindLaguerreRoot(a, m, &roots[j], &iterations);
        }
    for (int32_t j = 2; j <= m; ++j) {
        const Complex x = roots[j];
        int32_t i = j - 1;
        for (; i >= 1 && roots[i].re > x.re; --i)
            roots[i + 1] = roots[i];
        roots[i + 1] = x;
    }
}

} // namespace kro
