// A synthetic RGB scanner for the scanner and camera tests: its truth (per-channel gammas, a
// small crosstalk and the sRGB primaries adapted to D50), the 264 patches of its chart (a 6^3
// grid, greys and random colours), the chart's IT8.7 reference file and a raw scan of it.
#ifndef KRO311_TESTS_PROFILEGEN_DEVICES_SCANNER_PROFILE_FIXTURE_H
#define KRO311_TESTS_PROFILEGEN_DEVICES_SCANNER_PROFILE_FIXTURE_H

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace kro::test::scanner {

using Rgb = std::array<double, 3>; // 0..255
using Xyz = std::array<double, 3>; // white Y = 1

constexpr double kGammas[3] = {1.8, 2.2, 2.2};
constexpr double kCrosstalk[3][3] = {{0.92, 0.06, 0.02}, {0.04, 0.92, 0.04}, {0.02, 0.06, 0.92}};
// sRGB's primaries adapted to D50 (Bradford), columns R, G, B.
constexpr double kPrimaries[3][3] = {
    {0.4361, 0.3851, 0.1431}, {0.2225, 0.7169, 0.0606}, {0.0139, 0.0971, 0.7141}};
constexpr int kColumns = 22;
constexpr int kRows = 12;
constexpr int kPatches = kColumns * kRows;
constexpr int kPatchPixels = 6;

inline Xyz Truth(const Rgb& rgb) {
    double linear[3], mixed[3];
    for (int c = 0; c < 3; ++c)
        linear[c] = std::pow(rgb[c] / 255.0, kGammas[c]);
    for (int r = 0; r < 3; ++r)
        mixed[r] = kCrosstalk[r][0] * linear[0] + kCrosstalk[r][1] * linear[1] +
                   kCrosstalk[r][2] * linear[2];
    Xyz xyz{};
    for (int r = 0; r < 3; ++r)
        xyz[r] =
            kPrimaries[r][0] * mixed[0] + kPrimaries[r][1] * mixed[1] + kPrimaries[r][2] * mixed[2];
    return xyz;
}

inline std::array<double, 3> LabOf(const Xyz& xyz) {
    constexpr double kWhite[3] = {0.9642, 1.0, 0.8249};
    auto f = [](double t) {
        return t > 216.0 / 24389.0 ? std::cbrt(t) : (24389.0 / 27.0 * t + 16) / 116;
    };
    const double fx = f(xyz[0] / kWhite[0]), fy = f(xyz[1] / kWhite[1]), fz = f(xyz[2] / kWhite[2]);
    return {116 * fy - 16, 500 * (fx - fy), 200 * (fy - fz)};
}

// L*u*v* of a colour against the D50 white as this system defines it: CIE 1976's u', v'
// chromaticities, scaled by 11 L* where CIE scales by 13 L*.
inline std::array<double, 3> LuvOf(const Xyz& xyz) {
    constexpr double kWhite[3] = {0.9642, 1.0, 0.8249};
    auto uv = [](const double* c, double* u, double* v) {
        const double d = c[0] + 15 * c[1] + 3 * c[2];
        *u = d > 0 ? 4 * c[0] / d : 0;
        *v = d > 0 ? 9 * c[1] / d : 0;
    };
    double u = 0, v = 0, un = 0, vn = 0;
    uv(xyz.data(), &u, &v);
    uv(kWhite, &un, &vn);
    const double y = xyz[1] / kWhite[1];
    const double l = y > 216.0 / 24389.0 ? 116 * std::cbrt(y) - 16 : 24389.0 / 27.0 * y;
    return {l, 11 * l * (u - un), 11 * l * (v - vn)};
}

// The chart's device colours: the 6^3 grid (black first: a raw scan may not start as a TIFF)
// with patch 103 dark grey, 24 greys and 24 random colours.
inline std::vector<Rgb> ChartColors() {
    std::vector<Rgb> colors;
    for (int b = 0; b < 6; ++b)
        for (int g = 0; g < 6; ++g)
            for (int r = 0; r < 6; ++r)
                colors.push_back({r * 51.0, g * 51.0, b * 51.0});
    for (int k = 0; k < 24; ++k) {
        const double v = std::round(255.0 * (k + 0.5) / 24);
        colors.push_back({v, v, v});
    }
    // Patch 103 is a transparency's gamma patch: a dark grey, as on film targets, so that its
    // luminance against the white gives a gamma above 1.
    colors[102] = {64, 64, 64};
    std::mt19937 random(7);
    std::uniform_int_distribution<int> value(0, 255);
    while (int(colors.size()) < kPatches)
        colors.push_back({double(value(random)), double(value(random)), double(value(random))});
    return colors;
}

// Held-out colours of the same truth.
inline std::vector<Rgb> HeldOutColors(int n) {
    std::mt19937 random(11);
    std::uniform_real_distribution<double> value(0, 255);
    std::vector<Rgb> colors;
    for (int k = 0; k < n; ++k)
        colors.push_back({value(random), value(random), value(random)});
    return colors;
}

inline std::string PatchName(int n) {
    // One formatted text: g++ 12 warns of false overlaps in chains of string sums.
    char name[16];
    std::snprintf(name, sizeof name, "%c%d", char('A' + n / kColumns), n % kColumns + 1);
    return name;
}

// The IT8.7 reference file of the colours' XYZ (x 100); "IT8.7/1" names a transparency,
// "IT8.7/2" a print.
inline void WriteReferenceXyz(const std::filesystem::path& path, const std::vector<Xyz>& xyzs,
                              bool transparent) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path);
    out << (transparent ? "IT8.7/1" : "IT8.7/2") << "\nORIGINATOR \"tests\"\n"
        << "MATERIAL \"synthetic\"\nINSTRUMENTATION \"model\"\n"
        << "NUMBER_OF_FIELDS 4\nBEGIN_DATA_FORMAT\nSAMPLE_ID XYZ_X XYZ_Y XYZ_Z\n"
        << "END_DATA_FORMAT\nNUMBER_OF_SETS " << xyzs.size() << "\nBEGIN_DATA\n";
    for (size_t n = 0; n < xyzs.size(); ++n) {
        const Xyz& xyz = xyzs[n];
        char line[128];
        std::snprintf(line, sizeof line, "%s %.4f %.4f %.4f\n", PatchName(int(n)).c_str(),
                      xyz[0] * 100, xyz[1] * 100, xyz[2] * 100);
        out << line;
    }
    out << "END_DATA\n";
}

inline void WriteReference(const std::filesystem::path& path, const std::vector<Rgb>& colors,
                           bool transparent) {
    std::vector<Xyz> xyzs;
    for (const Rgb& c : colors)
        xyzs.push_back(Truth(c));
    WriteReferenceXyz(path, xyzs, transparent);
}

// The scan's pixels: patches of kPatchPixels square, row by row, 8-bit RGB.
inline std::vector<uint8_t> ScanPixels(const std::vector<Rgb>& colors) {
    std::vector<uint8_t> pixels;
    for (int y = 0; y < kRows * kPatchPixels; ++y)
        for (int x = 0; x < kColumns * kPatchPixels; ++x) {
            const Rgb& c = colors[size_t((y / kPatchPixels) * kColumns + x / kPatchPixels)];
            for (double v : c)
                pixels.push_back(uint8_t(std::lround(v)));
        }
    return pixels;
}

// A headerless raw RGB scan.
inline void WriteRawScan(const std::filesystem::path& path, const std::vector<Rgb>& colors) {
    const std::vector<uint8_t> pixels = ScanPixels(colors);
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(pixels.data()), std::streamsize(pixels.size()));
}

// The same scan as a baseline TIFF: one uncompressed strip of 8-bit RGB, little-endian.
inline void WriteTiffScan(const std::filesystem::path& path, const std::vector<Rgb>& colors) {
    const std::vector<uint8_t> pixels = ScanPixels(colors);
    const uint32_t width = kColumns * kPatchPixels, height = kRows * kPatchPixels;
    std::vector<uint8_t> file;
    auto u16 = [&](uint32_t v) {
        file.push_back(uint8_t(v));
        file.push_back(uint8_t(v >> 8));
    };
    auto u32 = [&](uint32_t v) {
        u16(v & 0xffff);
        u16(v >> 16);
    };
    constexpr uint32_t kEntries = 10;
    constexpr uint32_t kDirectory = 8;
    const uint32_t bits = kDirectory + 2 + kEntries * 12 + 4;
    const uint32_t data = bits + 6;
    file.reserve(data + pixels.size());
    for (char c : {'I', 'I'})
        file.push_back(uint8_t(c));
    u16(42);
    u32(kDirectory);
    u16(kEntries);
    auto entry = [&](uint32_t tag, uint32_t type, uint32_t count, uint32_t value) {
        u16(tag);
        u16(type);
        u32(count);
        if (type == 3 && count == 1) {
            u16(value);
            u16(0);
        } else {
            u32(value);
        }
    };
    entry(256, 4, 1, width);
    entry(257, 4, 1, height);
    entry(258, 3, 3, bits);
    entry(259, 3, 1, 1);
    entry(262, 3, 1, 2);
    entry(273, 4, 1, data);
    entry(277, 3, 1, 3);
    entry(278, 4, 1, height);
    entry(279, 4, 1, uint32_t(pixels.size()));
    entry(284, 3, 1, 1);
    u32(0);
    for (int k = 0; k < 3; ++k)
        u16(8);
    // Byte by byte into the reserved room: g++ 12 warns of an overflow in a ranged insert.
    for (uint8_t v : pixels)
        file.push_back(v);
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size()));
}

} // namespace kro::test::scanner

#endif
