// Photoshop tone-correction files as Adobe's published file formats lay them out: curves (.acv:
// version, curve count, then per curve a point count and (output, input) pairs), arbitrary maps
// (.amp: 256 bytes per map) and levels (.alv: version, then records of input black, input white,
// output black, output white, gamma x 100), all numbers 16-bit big-endian.
#ifndef KRO311_TESTS_TRANSFORM_CURVES_PHOTOSHOP_FILES_H
#define KRO311_TESTS_TRANSFORM_CURVES_PHOTOSHOP_FILES_H

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace kro::test {

inline void PutWord(std::vector<uint8_t>& out, int32_t v) {
    out.push_back(uint8_t(uint16_t(v) >> 8));
    out.push_back(uint8_t(v));
}

// Each curve: (output, input) points.
using AcvPoints = std::vector<std::pair<int32_t, int32_t>>;

inline std::vector<uint8_t> AcvFile(const std::vector<AcvPoints>& curves, int32_t version = 1) {
    std::vector<uint8_t> out;
    PutWord(out, version);
    PutWord(out, int32_t(curves.size()));
    for (const AcvPoints& curve : curves) {
        PutWord(out, int32_t(curve.size()));
        for (const auto& [output, input] : curve) {
            PutWord(out, output);
            PutWord(out, input);
        }
    }
    return out;
}

// Map m: entry i is (i + 10 m) mod 256, so every map differs.
inline std::vector<uint8_t> AmpFile(int32_t maps, int32_t extraBytes = 0) {
    std::vector<uint8_t> out;
    for (int32_t m = 0; m < maps; ++m)
        for (int32_t i = 0; i < 256; ++i)
            out.push_back(uint8_t(i + 10 * m));
    out.insert(out.end(), size_t(extraBytes), uint8_t{7});
    return out;
}

using LevelsRecord = std::vector<int32_t>; // five values

inline std::vector<uint8_t> AlvFile(const std::vector<LevelsRecord>& records, int32_t version = 2) {
    std::vector<uint8_t> out;
    PutWord(out, version);
    for (const LevelsRecord& record : records)
        for (int32_t v : record)
            PutWord(out, v);
    return out;
}

// Five curves: composite and four channels of different shapes.
inline std::vector<AcvPoints> FiveCurves() {
    return {{{0, 0}, {255, 255}},
            {{200, 50}, {255, 255}},
            {{10, 0}, {128, 100}, {240, 255}},
            {{0, 0}, {60, 128}, {255, 255}},
            {{30, 0}, {225, 255}}};
}

inline std::vector<LevelsRecord> FiveLevels() {
    return {{0, 255, 0, 255, 100},
            {10, 240, 0, 255, 150},
            {0, 255, 20, 235, 80},
            {5, 250, 5, 250, 222},
            {0, 128, 0, 255, 100}};
}

} // namespace kro::test

#endif
