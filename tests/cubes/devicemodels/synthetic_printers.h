// Synthetic printers with known answers: multilinear and affine devices (in CIELAB, paper white
// L* 100), a smooth analytic CMY/CMYK printer whose paper white is the D50 white, their patches on
// grids and on the IT8.7/3 chart, and a .ti3 writer for the peer tools. Free of the test
// framework, so that the benchmarks share them.
#ifndef KRO311_TESTS_CUBES_DEVICEMODELS_SYNTHETIC_PRINTERS_H
#define KRO311_TESTS_CUBES_DEVICEMODELS_SYNTHETIC_PRINTERS_H

#include <array>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "kro311/cubes/devicemodels/device_model_levels.h"
#include "kro311/cubes/devicemodels/measured_cube.h"
#include "tests/cubes/devicemodels/argyll_charts.h"

namespace kro::test {

// A device: device values (fractions, one per channel) to CIELAB.
using DeviceColor = std::function<void(const double* device, double* lab)>;

inline double LabToXyzPart(double f) {
    return f > 6.0 / 29.0 ? f * f * f : 3.0 * (6.0 / 29.0) * (6.0 / 29.0) * (f - 4.0 / 29.0);
}
inline void LabToXyz(const double* lab, double* xyz) {
    const double fy = (lab[0] + 16.0) / 116.0;
    xyz[0] = kD50[0] * LabToXyzPart(fy + lab[1] / 500.0);
    xyz[1] = kD50[1] * LabToXyzPart(fy);
    xyz[2] = kD50[2] * LabToXyzPart(fy - lab[2] / 200.0);
}
// A subtractive device multilinear in CIELAB: per channel a coefficient per monomial (bit a of
// the monomial's number = axis a), the constant term the paper white (96, 0, 0: the D50 white at
// luminance 0.9). `affine` keeps the terms of degree 1 only. L* falls along every axis and
// stays above 10; every colour has non-negative XYZ.
inline DeviceColor MultilinearPrinter(int32_t channels, bool affine) {
    std::vector<double> coef(size_t(3 << channels), 0.0);
    auto at = [&coef, channels](int32_t c, int32_t k) -> double& {
        return coef[size_t((c << channels) + k)];
    };
    at(0, 0) = 96.0;
    const double lightness[4] = {-18.0, -22.0, -20.0, -24.0};
    const double a[4] = {-20.0, 35.0, -3.0, 1.0}, b[4] = {-30.0, -4.0, 45.0, 1.0};
    for (int32_t axis = 0; axis < channels; ++axis) {
        at(0, 1 << axis) = lightness[axis];
        at(1, 1 << axis) = a[axis];
        at(2, 1 << axis) = b[axis];
    }
    if (!affine)
        for (int32_t k = 3; k < (1 << channels); ++k)
            if ((k & (k - 1)) != 0)
                for (int32_t c = 0; c < 3; ++c)
                    at(c, k) = (c == 0 ? 1.5 : -1.5 + c) * (1.0 + 0.25 * (k % 5));
    return [coef, channels](const double* device, double* lab) {
        for (int32_t c = 0; c < 3; ++c) {
            double sum = 0.0;
            for (int32_t k = 0; k < (1 << channels); ++k) {
                double term = coef[size_t((c << channels) + k)];
                for (int32_t axis = 0; axis < channels; ++axis)
                    if (k & (1 << axis)) term *= device[axis];
                sum += term;
            }
            lab[c] = sum;
        }
    };
}

// A smooth CMY (CMYK) printer: each ink takes a share of three bands with dot gain, the bands
// are mixed to XYZ by a matrix whose columns sum to the D50 white, so no ink is paper white.
inline DeviceColor AnalyticPrinter(int32_t channels) {
    return [channels](const double* device, double* lab) {
        static constexpr double kAbsorb[4][3] = {
            {0.85, 0.25, 0.05}, {0.10, 0.80, 0.20}, {0.02, 0.10, 0.85}, {0.90, 0.90, 0.90}};
        static constexpr double kBands[3][3] = {{0.4360747, 0.3850649, 0.1430804},
                                                {0.2225045, 0.7168786, 0.0606169},
                                                {0.0139322, 0.0971045, 0.7141733}};
        double band[3] = {1.0, 1.0, 1.0};
        for (int32_t i = 0; i < channels; ++i) {
            const double coverage = (1.0 - std::exp(-2.0 * device[i])) / (1.0 - std::exp(-2.0));
            for (int32_t k = 0; k < 3; ++k)
                band[k] *= 1.0 - kAbsorb[i][k] * coverage;
        }
        double xyz[3];
        for (int32_t r = 0; r < 3; ++r)
            xyz[r] = kBands[r][0] * band[0] + kBands[r][1] * band[1] + kBands[r][2] * band[2];
        XyzToLab(xyz, lab);
    };
}

// Every node of a grid given by its level lists, axis 0 fastest.
inline std::vector<std::vector<float>> GridPatches(const std::vector<std::vector<float>>& axes) {
    std::vector<std::vector<float>> patches;
    size_t nodes = 1;
    for (const auto& axis : axes)
        nodes *= axis.size();
    for (size_t n = 0; n < nodes; ++n) {
        std::vector<float> p;
        size_t rest = n;
        for (const auto& axis : axes) {
            p.push_back(axis[rest % axis.size()]);
            rest /= axis.size();
        }
        patches.push_back(p);
    }
    return patches;
}

inline std::vector<float> EvenLevels(int32_t count) {
    std::vector<float> levels;
    for (int32_t l = 0; l < count; ++l)
        levels.push_back(float(l) / float(count - 1));
    return levels;
}

// The IT8.7/3 levels of an axis (the colour inks', or black's on axis 3).
inline std::vector<float> It873AxisLevels(int32_t axis) {
    const float* from = axis < 3 ? kIt873ColorLevels : kIt873BlackLevels;
    return {from, from + kIt873Levels};
}

// A 928-patch chart on the IT8.7/3 levels: every node at black 0 and 0.2; at the higher black
// levels the colour levels 0, 0.2, 0.4, 0.7, 1 without the centre node. The paper white is
// patch 182; all 16 corners are on it.
inline std::vector<std::vector<float>> It873Chart() {
    std::vector<std::vector<float>> chart;
    const std::vector<float> sparse = {0.0f, 0.2f, 0.4f, 0.7f, 1.0f};
    for (const auto& p :
         GridPatches({It873AxisLevels(0), It873AxisLevels(1), It873AxisLevels(2), {0.0f}}))
        chart.push_back(p);
    for (const auto& p :
         GridPatches({It873AxisLevels(0), It873AxisLevels(1), It873AxisLevels(2), {0.2f}}))
        chart.push_back(p);
    for (float black : {0.4f, 0.6f, 0.8f, 1.0f})
        for (const auto& p : GridPatches({sparse, sparse, sparse, {black}}))
            if (!(p[0] == 0.4f && p[1] == 0.4f && p[2] == 0.4f)) chart.push_back(p);
    std::swap(chart[0], chart[size_t(kIt873WhitePatch)]);
    return chart;
}

// The XYZ of every patch as the device prints it.
inline std::vector<std::array<double, 3>>
MeasurePatches(const std::vector<std::vector<float>>& patches, const DeviceColor& device) {
    std::vector<std::array<double, 3>> xyz;
    for (const auto& p : patches) {
        double d[4] = {}, lab[3];
        for (size_t a = 0; a < p.size(); ++a)
            d[a] = p[a];
        device(d, lab);
        std::array<double, 3> x{};
        LabToXyz(lab, x.data());
        xyz.push_back(x);
    }
    return xyz;
}

// A .ti3 of the patches in percent with their XYZ (0..100), for the peer tools. The printers
// are subtractive: three channels are CMY (as RGB, a peer would take full ink for the white).
inline void WriteTi3(const std::string& path, const std::vector<std::vector<float>>& patches,
                     const std::vector<std::array<double, 3>>& xyz) {
    const size_t channels = patches[0].size();
    const char* names[4] = {"CMYK_C", "CMYK_M", "CMYK_Y", "CMYK_K"};
    const char* cmyNames[3] = {"CMY_C", "CMY_M", "CMY_Y"};
    const bool cmyk = channels == 4;
    std::ofstream out(path);
    out << "CTI3\n\nDESCRIPTOR \"synthetic printer\"\nORIGINATOR \"kro311 tests\"\n"
        << "DEVICE_CLASS \"OUTPUT\"\nCOLOR_REP \"" << (cmyk ? "CMYK_XYZ" : "CMY_XYZ") << "\"\n\n"
        << "NUMBER_OF_FIELDS " << channels + 4 << "\nBEGIN_DATA_FORMAT\nSAMPLE_ID ";
    for (size_t c = 0; c < channels; ++c)
        out << (cmyk ? names[c] : cmyNames[c]) << ' ';
    out << "XYZ_X XYZ_Y XYZ_Z\nEND_DATA_FORMAT\n\nNUMBER_OF_SETS " << patches.size()
        << "\nBEGIN_DATA\n";
    for (size_t i = 0; i < patches.size(); ++i) {
        out << i + 1;
        for (float v : patches[i])
            out << ' ' << 100.0 * v;
        for (double v : xyz[i])
            out << ' ' << 100.0 * v;
        out << '\n';
    }
    out << "END_DATA\n";
}

} // namespace kro::test

#endif
