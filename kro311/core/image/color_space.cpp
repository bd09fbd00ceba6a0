// Colour-space codes: keyword codes of class 0xc, kind 3 (`Signal`), and the few facts the library
// keeps about each space.
#include "kro311/core/image/color_space.h"

#include <algorithm>
#include <array>
#include <optional>

namespace kro {

namespace {

using namespace color_space;

// White and black of one space. Only the first `count` floats reach a caller; the rest are zero
// filler, so a gray caller needs room for just one float.
struct Extremes {
    int32_t count; // floats written
    std::array<float, 4> white;
    std::array<float, 4> black;
};

std::optional<Extremes> ExtremesOf(ColorSpaceCode code) {
    switch (code) {
    // Gray runs the ink way, 0 for white and 100 for black, the reverse of RGB below.
    case kGray:
        return Extremes{1, {0}, {100}};
    case kRGB:
    case kSRGB:
        return Extremes{3, {255, 255, 255}, {0, 0, 0}};
    case kCMY:
        return Extremes{3, {0, 0, 0}, {100, 100, 100}};
    case kCMYK:
    // HexaChrome has six channels by GetChannelCountOfColorSpace, but these arrays hold four, so a
    // caller with six floats must set the last two itself.
    case kHexaChrome:
        return Extremes{4, {0, 0, 0, 0}, {100, 100, 100, 100}};
    case kXYZ:
        return Extremes{3,
                        {static_cast<float>(kD50White[0]), static_cast<float>(kD50White[1]),
                         static_cast<float>(kD50White[2])},
                        {0, 0, 0}};
    // White is full lightness with both other components 0. LabPercent must not join this group:
    // its neutral is 50, so {100, 0, 0} would be a strong colour there.
    case kLab:
    case kLch:
    case kLuv:
    case kLabHNU:
        return Extremes{3, {100, 0, 0}, {0, 0, 0}};
    default:
        return std::nullopt;
    }
}

// One default range for each of five slots. Three-channel rows leave the fourth slot at 0..0 and
// still give the fifth 0..100.
struct RangeRow {
    std::array<float, 5> minima;
    std::array<float, 5> maxima;
};

constexpr RangeRow kGrayRange{{0, 0, 0, 0, 0}, {100, 0, 0, 0, 100}};
constexpr RangeRow kPercentRange{{0, 0, 0, 0, 0}, {100, 100, 100, 0, 100}};
constexpr RangeRow kCmykRange{{0, 0, 0, 0, 0}, {100, 100, 100, 100, 100}};
constexpr RangeRow kXyzRange{{0, 0, 0, 0, 0}, {2, 2, 2, 0, 100}};
constexpr RangeRow kLabRange{{0, -128, -128, 0, 0}, {100, 127, 127, 0, 100}};
constexpr RangeRow kLchRange{{0, 0, 0, 0, 0}, {100, 128, 360, 0, 100}};
constexpr RangeRow kHexaResponseRange{{-100, -100, 0, 0, 0}, {100, 100, 100, 100, 100}};
constexpr RangeRow kHexaStimulusRange{{-100, -100, -100, -100, -100}, {100, 100, 100, 100, 100}};

std::optional<RangeRow> RangeOf(ColorSpaceCode code, RangeSide side) {
    switch (code) {
    case kGray:
        return kGrayRange;
    // RGB ranges end at 100 although ExtremesOf puts RGB white at 255, so the two results are on
    // different scales.
    case kRGB:
    case kCMY:
        return kPercentRange;
    case kSRGB:
    case kLabPercent:
        if (side == RangeSide::TableStimulus) return std::nullopt;
        return kPercentRange;
    case kCMYK:
        return kCmykRange;
    case kXYZ:
        return kXyzRange;
    case kLab:
    case kLuv:
    case kLabHNU:
    case kAtd:
        return kLabRange;
    case kLch:
        return kLchRange;
    case kHexaChrome:
        // The sides differ in the third to fifth minima: 0 for the response, -100 for the
        // stimulus.
        return side == RangeSide::Response ? kHexaResponseRange : kHexaStimulusRange;
    default:
        return std::nullopt;
    }
}

} // namespace

int32_t GetChannelCountOfColorSpace(ColorSpaceCode code) {
    switch (code) {
    case kBW:
    case kGray:
        return 1;
    case kCMYK:
        return 4;
    case kHexaChrome:
        return 6;
    default:
        return 3;
    }
}

bool GetWhiteOfColorSpace(ColorSpaceCode code, float* out) {
    const auto extremes = ExtremesOf(code);
    if (!extremes) return false;
    std::copy_n(extremes->white.begin(), extremes->count, out);
    return true;
}

bool GetBlackOfColorSpace(ColorSpaceCode code, float* out) {
    const auto extremes = ExtremesOf(code);
    if (!extremes) return false;
    std::copy_n(extremes->black.begin(), extremes->count, out);
    return true;
}

bool GetDefaultRanges(ColorSpaceCode code, RangeSide side, float minima[5], float maxima[5]) {
    const auto row = RangeOf(code, side);
    if (!row) return false;
    // All five slots are overwritten, even for gray, and both arrays change together or, without a
    // row, not at all.
    std::copy(row->minima.begin(), row->minima.end(), minima);
    std::copy(row->maxima.begin(), row->maxima.end(), maxima);
    return true;
}

} // namespace kro
