// CIELAB and XYZ relative to the library's D50 white (0.96402, 1, 0.82436), worked out from the
// CIE formulas for the tests that judge the library's own conversions and means, and the Lab of
// the mean XYZ of several Lab colours (how repeated measurements are averaged).
#ifndef KRO311_TESTS_CORE_CIE_LAB_H
#define KRO311_TESTS_CORE_CIE_LAB_H

#include <array>
#include <cmath>
#include <vector>

namespace kro::test::cie {

using Triple = std::array<double, 3>;

inline constexpr double kWhite[3] = {0.96402, 1.0, 0.82436};

inline Triple LabToXyz(const Triple& lab) {
    const double fy = (lab[0] + 16) / 116;
    const double f[3] = {fy + lab[1] / 500, fy, fy - lab[2] / 200};
    Triple xyz{};
    for (size_t c = 0; c < 3; ++c)
        xyz[c] = kWhite[c] * (f[c] > 6.0 / 29 ? f[c] * f[c] * f[c]
                                              : 3 * (6.0 / 29) * (6.0 / 29) * (f[c] - 4.0 / 29));
    return xyz;
}

inline Triple XyzToLab(const Triple& xyz) {
    double f[3];
    for (size_t c = 0; c < 3; ++c) {
        const double t = xyz[c] / kWhite[c];
        f[c] = t > 216.0 / 24389 ? std::cbrt(t) : t / (3 * (6.0 / 29) * (6.0 / 29)) + 4.0 / 29;
    }
    return {116 * f[1] - 16, 500 * (f[0] - f[1]), 200 * (f[1] - f[2])};
}

// The Lab of the mean XYZ of the colours.
inline Triple MeanInXyz(const std::vector<Triple>& labs) {
    Triple sum{};
    for (const Triple& lab : labs) {
        const Triple xyz = LabToXyz(lab);
        for (size_t c = 0; c < 3; ++c)
            sum[c] += xyz[c] / double(labs.size());
    }
    return XyzToLab(sum);
}

} // namespace kro::test::cie

#endif
