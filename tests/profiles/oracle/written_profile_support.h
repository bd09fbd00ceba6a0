// What the oracle tests of written profiles share: the file's bytes and tag table, the grid
// nodes a lut16's own input tables reach, the table-value decoding, statistics, the folder the
// profiles are kept in and running the outside tools.
#ifndef KRO311_TESTS_PROFILES_ORACLE_WRITTEN_PROFILE_SUPPORT_H
#define KRO311_TESTS_PROFILES_ORACLE_WRITTEN_PROFILE_SUPPORT_H

#include <lcms2.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include <sys/wait.h>

#include "kro311/core/image/color_space.h"
#include "kro311/profiles/icc/icc_import.h"
#include "kro311/profiles/icc/icc_numbers.h"
#include "tests/core/ci_run.h"
#include "tests/profiles/icc/icc_test_profiles.h"
#include "tests/test_paths.h"

namespace kro::test::written {

namespace cs = color_space;
using E = IccSideEncoding;

inline std::string Name(uint32_t s) {
    std::string n(4, ' ');
    for (int k = 0; k < 4; ++k)
        n[size_t(k)] = char(s >> (24 - 8 * k));
    return n;
}

// Little CMS's pixel type of floats in one of our spaces (bytes 4 floats, 0 doubles) and the
// factor from our units to its: RGB and grey 0..1, CMYK 0..100, Lab as ours; 0 for a space
// without one.
inline cmsUInt32Number LcmsPixelType(uint32_t space, double* scale, int bytes = 4) {
    *scale = space == cs::kRGB || space == cs::kGray ? 0.01 : 1.0;
    const auto type = [&](int model, int channels) {
        return cmsUInt32Number(FLOAT_SH(1) | COLORSPACE_SH(model) | CHANNELS_SH(channels) |
                               BYTES_SH(bytes));
    };
    switch (space) {
    case cs::kRGB:
        return type(PT_RGB, 3);
    case cs::kGray:
        return type(PT_GRAY, 1);
    case cs::kCMYK:
        return type(PT_CMYK, 4);
    case cs::kLab:
        return type(PT_Lab, 3);
    default:
        *scale = 0;
        return 0;
    }
}

struct Stats {
    double sum = 0, max = 0;
    int64_t n = 0;
    void Add(double e) {
        sum += e;
        max = std::max(max, e);
        ++n;
    }
    double Mean() const { return n > 0 ? sum / double(n) : 0; }
};

// The bytes of the written file and its tags.
struct Written {
    std::vector<uint8_t> bytes;
    std::map<uint32_t, std::pair<uint32_t, uint32_t>> tags;
    uint32_t Word(size_t at) const {
        return uint32_t(bytes[at]) << 24 | uint32_t(bytes[at + 1]) << 16 |
               uint32_t(bytes[at + 2]) << 8 | bytes[at + 3];
    }
    uint16_t Short(size_t at) const { return uint16_t(bytes[at] << 8 | bytes[at + 1]); }
    explicit Written(const std::string& path) {
        std::ifstream f(path, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
        const uint32_t count = Word(128);
        for (uint32_t i = 0; i < count; ++i)
            tags[Word(132 + 12 * i)] = {Word(136 + 12 * i), Word(140 + 12 * i)};
    }
};

// The encoded input (0 .. 1) at which input table k of a lut16 reaches grid node j.
inline double NodeInput(const Written& w, uint32_t lut, int32_t k, int32_t j) {
    const uint32_t at = w.tags.at(lut).first;
    const int32_t g = w.bytes[at + 10];
    const int32_t m = w.Short(at + 48);
    const size_t table = at + 52 + size_t(2 * m * k);
    const double target = double(j) / double(g - 1) * 65535.0;
    double previous = w.Short(table);
    if (target <= previous) return 0;
    for (int32_t x = 1; x < m; ++x) {
        const double v = w.Short(table + 2 * size_t(x));
        if (v >= target) {
            const double f = v > previous ? (target - previous) / (v - previous) : 0;
            return (double(x - 1) + f) / double(m - 1);
        }
        previous = v;
    }
    return 1;
}

inline cmsCIELab LabOf(const float* v) {
    return cmsCIELab{v[0], v[1], v[2]};
}

inline double Decode(E e, int32_t channel, double unit) {
    return DecodeIccTableValue16(e, channel,
                                 uint16_t(std::lround(std::clamp(unit, 0.0, 1.0) * 65535)));
}

inline uint32_t SpaceOf(uint32_t signature) {
    if (signature == Sig("Lab ")) return cs::kLab;
    if (signature == Sig("XYZ ")) return cs::kXYZ;
    return MapIccColorSpace(signature);
}

inline std::string WrittenFolder() {
    const std::string folder = std::string(KRO_TEST_BINARY_DIR) + "/tests/profiles/written";
    std::filesystem::create_directories(folder);
    return folder;
}

// The output of a command and its exit status.
inline int RunTool(const std::string& command, std::string* output) {
    FILE* p = popen((command + " 2>&1").c_str(), "r");
    if (p == nullptr) return -1;
    char buffer[4096];
    size_t n = 0;
    while ((n = fread(buffer, 1, sizeof buffer, p)) > 0)
        output->append(buffer, n);
    const int status = pclose(p);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

inline bool HaveTool(const char* tool) {
    std::string out;
    return RunTool(std::string("command -v ") + tool, &out) == 0;
}

} // namespace kro::test::written

#endif
