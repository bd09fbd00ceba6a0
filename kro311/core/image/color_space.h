// Colour-space codes: keyword codes of class 0xc, kind 3 (`Signal`), and the few facts the
// library keeps about each space.
#ifndef KRO311_CORE_IMAGE_COLOR_SPACE_H
#define KRO311_CORE_IMAGE_COLOR_SPACE_H

#include <cstdint>

namespace kro {

using ColorSpaceCode = uint32_t;

namespace color_space {
constexpr ColorSpaceCode kBW = 0xc01003;
constexpr ColorSpaceCode kGray = 0xc02003;
constexpr ColorSpaceCode kRGB = 0xc03003;
constexpr ColorSpaceCode kRGBGray = 0xc04003;
constexpr ColorSpaceCode kCMY = 0xc05003;
constexpr ColorSpaceCode kCMYK = 0xc06003;
constexpr ColorSpaceCode kDensGray = 0xc07003;
constexpr ColorSpaceCode kXYZ = 0xc09003;
constexpr ColorSpaceCode kXYy = 0xc0a003;
// a and b as signed values: 8-bit samples are two's complement bytes, 0 is neutral.
constexpr ColorSpaceCode kLab = 0xc0b003;
constexpr ColorSpaceCode kLch = 0xc0c003;
constexpr ColorSpaceCode kLuv = 0xc0d003;
// a and b offset: 8-bit samples hold 128 for neutral, floats 50 on a 0..100 scale.
constexpr ColorSpaceCode kLabPercent = 0xc0e003;
constexpr ColorSpaceCode kDeltaE = 0xc0f003;
constexpr ColorSpaceCode kYCC = 0xc10003;
constexpr ColorSpaceCode kColorName = 0xc11003;
constexpr ColorSpaceCode kHexaChrome = 0xc12003;
constexpr ColorSpaceCode kLabHNU = 0xc13003;
constexpr ColorSpaceCode kAtd = 0xc15003;
constexpr ColorSpaceCode kLocation = 0xc16003;
constexpr ColorSpaceCode kSpectral10 = 0xc17403;
constexpr ColorSpaceCode kSRGB = 0xc18003;
constexpr ColorSpaceCode kParameterModel = 0xc19003;
} // namespace color_space

// The reference white of every XYZ-based conversion.
constexpr double kD50White[3] = {0.96402, 1.0, 0.82436};

// The two Lab encodings turn into each other by an exclusive or of a and b with these masks.
constexpr uint8_t kLabSwitch8 = 0x80;
constexpr uint16_t kLabSwitch16 = 0x8080;
// The same switch for samples of 9..16 significant bits (0x8080 scaled down with the sample).
constexpr uint32_t LabSwitchForBits(int32_t bits) {
    return bits <= 8 ? kLabSwitch8 : uint32_t{kLabSwitch16} >> (16 - bits);
}

constexpr bool IsLabEncoding(ColorSpaceCode code) {
    return code == color_space::kLab || code == color_space::kLabPercent;
}

// 1 for BW and Gray, 4 for CMYK, 6 for HexaChrome, 3 for every other code (unknown ones too).
int32_t GetChannelCountOfColorSpace(ColorSpaceCode code);
// Write the white (or black) of a space: 1, 3 or 4 floats (HexaChrome: the first four only).
// A space without a defined white or black leaves `out` untouched; the answer says whether
// anything was written.
bool GetWhiteOfColorSpace(ColorSpaceCode code, float* out);
bool GetBlackOfColorSpace(ColorSpaceCode code, float* out);

enum class RangeSide { Response, TableStimulus };
// The five default minima and maxima a table gets for a colour space on one side. The stimulus
// side of a `Table` takes the same rows except HexaChrome (all minima -100); sRGB and LabPercent
// have no stimulus row, and a space without a row answers false and writes nothing (the
// caller keeps the object's ranges).
bool GetDefaultRanges(ColorSpaceCode code, RangeSide side, float minima[5], float maxima[5]);

} // namespace kro

#endif
