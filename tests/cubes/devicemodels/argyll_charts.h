// Charts measured through ArgyllCMS for the oracle tests and the benchmark of forward models:
// .ti1 writing, .ti3 reading, a profile's forward colours through xicclu, and CIELAB in the
// white frame of the measured Cube. Argyll runs as an outside program only.
#ifndef KRO311_TESTS_CUBES_DEVICEMODELS_ARGYLL_CHARTS_H
#define KRO311_TESTS_CUBES_DEVICEMODELS_ARGYLL_CHARTS_H

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace kro::test {

// The D50 white the measurement conversion is relative to.
constexpr double kD50[3] = {0.9642, 1.0, 0.8249};

inline double XyzToLabPart(double t) {
    return t > 216.0 / 24389.0 ? std::cbrt(t) : (24389.0 / 27.0 * t + 16.0) / 116.0;
}
// CIELAB of an XYZ colour relative to `white` (D50 when not given).
inline void XyzToLab(const double* xyz, double* lab, const double* white = kD50) {
    const double fx = XyzToLabPart(xyz[0] / white[0]), fy = XyzToLabPart(xyz[1] / white[1]);
    const double fz = XyzToLabPart(xyz[2] / white[2]);
    lab[0] = 116.0 * fy - 16.0;
    lab[1] = 500.0 * (fx - fy);
    lab[2] = 200.0 * (fy - fz);
}

constexpr const char* kArgyllSrgbProfile = "/usr/share/color/argyll/ref/sRGB.icm";
constexpr const char* kCmykProfile = "/usr/share/color/icc/ghostscript/default_cmyk.icc";

// Whether fakeread, colprof, xicclu and the reference profiles are there; in CI (CI=true) their
// absence is a failure, elsewhere the caller skips.
inline bool ArgyllToolsPresent() {
    for (const char* tool : {"fakeread", "colprof", "xicclu"}) {
        const std::string probe = std::string("command -v ") + tool + " >/dev/null 2>&1";
        if (std::system(probe.c_str()) != 0) return false;
    }
    std::ifstream srgb(kArgyllSrgbProfile), cmyk(kCmykProfile);
    return srgb.good() && cmyk.good();
}
inline bool ArgyllToolsRequired() {
    const char* ci = std::getenv("CI");
    return ci != nullptr && std::string(ci) == "true";
}

struct Ti3 {
    std::vector<std::vector<float>> device; // fractions
    std::vector<std::array<double, 3>> xyz; // 0..1
};

inline void WriteTi1(const std::string& path, const std::vector<std::vector<float>>& patches) {
    const bool cmyk = patches[0].size() == 4;
    std::ofstream out(path);
    out << "CTI1\n\nDESCRIPTOR \"chart\"\nORIGINATOR \"kro311 tests\"\nCOLOR_REP \""
        << (cmyk ? "CMYK" : "RGB") << "\"\n\nNUMBER_OF_FIELDS " << patches[0].size() + 1
        << "\nBEGIN_DATA_FORMAT\nSAMPLE_ID "
        << (cmyk ? "CMYK_C CMYK_M CMYK_Y CMYK_K" : "RGB_R RGB_G RGB_B")
        << "\nEND_DATA_FORMAT\n\nNUMBER_OF_SETS " << patches.size() << "\nBEGIN_DATA\n";
    for (size_t i = 0; i < patches.size(); ++i) {
        out << i + 1;
        for (float v : patches[i])
            out << ' ' << 100.0 * double(v);
        out << '\n';
    }
    out << "END_DATA\n";
}

// The data lines of a .ti3 whose fields are the sample id, the device values and X, Y, Z.
inline Ti3 ReadTi3(const std::string& path, size_t channels) {
    std::ifstream in(path);
    std::string line;
    Ti3 ti3;
    bool data = false;
    while (std::getline(in, line)) {
        if (line.rfind("BEGIN_DATA", 0) == 0 && line.rfind("BEGIN_DATA_FORMAT", 0) != 0) {
            data = true;
            continue;
        }
        if (line.rfind("END_DATA", 0) == 0 && line.rfind("END_DATA_FORMAT", 0) != 0) break;
        if (!data) continue;
        std::istringstream fields(line);
        double id = 0;
        fields >> id;
        std::vector<float> device(channels);
        for (float& v : device) {
            double percent = 0;
            fields >> percent;
            v = float(percent / 100.0);
        }
        std::array<double, 3> xyz{};
        for (double& v : xyz) {
            fields >> v;
            v /= 100.0;
        }
        ti3.device.push_back(device);
        ti3.xyz.push_back(xyz);
    }
    return ti3;
}

// The chart's .ti3 as fakeread measures it through the profile (base.ti1 in, base.ti3 out).
inline bool MeasureChart(const std::string& base, const std::string& profile,
                         const std::vector<std::vector<float>>& chart, Ti3* ti3) {
    WriteTi1(base + ".ti1", chart);
    const std::string command = "fakeread '" + profile + "' '" + base + "' >/dev/null";
    if (std::system(command.c_str()) != 0) return false;
    *ti3 = ReadTi3(base + ".ti3", chart[0].size());
    return ti3->device.size() == chart.size();
}

// The forward colours of a profile (absolute XYZ) at the device values; empty on failure.
inline std::vector<std::array<double, 3>>
ProfileXyz(const std::string& folder, const std::string& icc,
           const std::vector<std::vector<double>>& device) {
    const std::string in = folder + "/points.txt", out = folder + "/colours.txt";
    {
        std::ofstream points(in);
        for (const auto& p : device) {
            for (double v : p)
                points << v << ' ';
            points << '\n';
        }
    }
    const std::string command =
        "xicclu -v0 -s1 -ff -ia -px '" + icc + "' < '" + in + "' > '" + out + "' 2>/dev/null";
    std::vector<std::array<double, 3>> xyz;
    if (std::system(command.c_str()) != 0) return xyz;
    std::ifstream colours(out);
    std::array<double, 3> c{};
    while (colours >> c[0] >> c[1] >> c[2])
        xyz.push_back(c);
    return xyz;
}

// CIELAB in the measured Cube's frame: the white patch's chromaticity at luminance 1.
inline std::array<double, 3> InWhiteFrame(const std::array<double, 3>& xyz,
                                          const std::array<double, 3>& white) {
    const double scaled[3] = {xyz[0] * kD50[0] / (white[0] / white[1]), xyz[1],
                              xyz[2] * kD50[2] / (white[2] / white[1])};
    std::array<double, 3> lab{};
    XyzToLab(scaled, lab.data());
    return lab;
}

// The median and 95th percentile of a list of colour differences.
struct Spread {
    double median, p95;
};
inline Spread SpreadOf(std::vector<double> errors) {
    std::sort(errors.begin(), errors.end());
    return {errors[errors.size() / 2], errors[errors.size() * 95 / 100]};
}

inline double DeltaE(const std::array<double, 3>& a, const std::array<double, 3>& b) {
    return std::sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) +
                     (a[2] - b[2]) * (a[2] - b[2]));
}

} // namespace kro::test

#endif
