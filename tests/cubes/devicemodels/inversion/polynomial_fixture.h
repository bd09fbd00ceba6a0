// Polynomials made from their roots for the tests of the root finder.
#ifndef KRO311_TESTS_CUBES_DEVICEMODELS_INVERSION_POLYNOMIAL_FIXTURE_H
#define KRO311_TESTS_CUBES_DEVICEMODELS_INVERSION_POLYNOMIAL_FIXTURE_H

#include <complex>
#include <vector>

namespace kro::test {

// The coefficients, constant first, of the monic polynomial with the given roots.
inline std::vector<std::complex<double>>
PolynomialOfRoots(const std::vector<std::complex<double>>& roots) {
    std::vector<std::complex<double>> c = {1.0};
    for (const auto& r : roots) {
        std::vector<std::complex<double>> next(c.size() + 1, 0.0);
        for (size_t i = 0; i < c.size(); ++i) {
            next[i + 1] += c[i];
            next[i] -= r * c[i];
        }
        c = next;
    }
    return c;
}

} // namespace kro::test

#endif
