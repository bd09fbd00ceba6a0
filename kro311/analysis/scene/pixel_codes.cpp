// Grey levels and colour codes of the page's pixels, and the hue band that mode 1 neutralises.
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "kro311/analysis/scene/image_analysis.h"

namespace kro {

namespace {

// Turns page pixels into two planes, a grey level and a colour code. ClassifyColorPixels runs
// ColorCodeOf over an RGB page and fills both in one pass, while CopyFirstChannel fills just the
// levels. NeutralizeHueBand edits both planes in place and tests the values the classification
// wrote, so it has to come after it.
constexpr double kColorCodePi = 3.1415926535978; // the value the codes were scaled with
constexpr double kColorCodeHalfPi = 1.570796326795;
constexpr double kCodesPerRadian = 28.488735;

} // namespace

// Divides by a sum led by the larger coordinate's square, so the quotient stays small; steep
// angles are measured back from pi/2, and the pi terms move the result into the right quadrant.
// (0, 0) would divide by 0, so it answers 0.
double ApproxAtan2(int32_t y, int32_t x) {
    const double fx = x, fy = y;
    if (x == 0 && y == 0) return 0.0;
    if (std::abs(y) >= std::abs(x)) {
        const double a = kColorCodeHalfPi - fx * fy / (0.28 * fx * fx + fy * fy);
        return y < 0 ? a - kColorCodePi : a;
    }
    const double a = fx * fy / (0.28 * fy * fy + fx * fx);
    if (x < 0) return y < 0 ? a - kColorCodePi : a + kColorCodePi;
    return a;
}

uint8_t ColorCodeOf(int32_t red, int32_t green, int32_t blue, bool narrow, uint8_t* luminance) {
    const int32_t lum = (2 * red + 5 * green + blue) >> 3;
    *luminance = uint8_t(lum);
    // The tolerance for calling a pixel neutral grows with brightness: 8 to 11 when narrow, 32 to
    // 63 otherwise.
    const int32_t t = narrow ? lum / 64 + 8 : lum / 8 + 32;
    if (std::abs(red - blue) <= t && std::abs(red - green) <= t && std::abs(green - blue) <= t)
        return uint8_t(lum * 5 / 17);
    // Pure red has luminance 510 >> 3 = 63, so the angle is that of y = 192, x = -63, about 1.89
    // rad; adding pi and scaling gives 143 steps above the first hue code.
    const double a = ApproxAtan2(red - lum, blue - lum);
    const auto code = int32_t(std::trunc((a + kColorCodePi) * kCodesPerRadian)) + kFirstHueCode;
    return uint8_t(std::clamp(code, kFirstHueCode, 255));
}

void ClassifyColorPixels(const ImageBufferDescriptor& image, ImageBufferDescriptor& codes,
                         ImageBufferDescriptor& levels, bool narrow) {
    const int64_t s0 = ChannelStep(image, 0), s1 = ChannelStep(image, 1),
                  s2 = ChannelStep(image, 2);
    for (int32_t y = 0; y < codes.regionHeight; ++y) {
        const uint8_t* r = ChannelRow(image, 0, y);
        const uint8_t* g = ChannelRow(image, 1, y);
        const uint8_t* b = ChannelRow(image, 2, y);
        uint8_t* code = codes.channel[0].data + int64_t(y) * codes.channel[0].lineStride;
        uint8_t* level = levels.channel[0].data + int64_t(y) * levels.channel[0].lineStride;
        for (int32_t x = 0; x < codes.regionWidth; ++x)
            code[x] = ColorCodeOf(r[x * s0], g[x * s1], b[x * s2], narrow, &level[x]);
    }
}

void CopyFirstChannel(const ImageBufferDescriptor& image, ImageBufferDescriptor& levels) {
    const int64_t step = ChannelStep(image, 0);
    for (int32_t y = 0; y < levels.regionHeight; ++y) {
        const uint8_t* from = ChannelRow(image, 0, y);
        uint8_t* to = levels.channel[0].data + int64_t(y) * levels.channel[0].lineStride;
        for (int32_t x = 0; x < levels.regionWidth; ++x)
            to[x] = from[x * step];
    }
}

// Level and code must both lie in their bands, ends included, and both are replaced together so
// the planes keep agreeing.
void NeutralizeHueBand(ImageBufferDescriptor& levels, ImageBufferDescriptor& codes) {
    for (int32_t y = 0; y < levels.regionHeight; ++y) {
        uint8_t* level = levels.channel[0].data + int64_t(y) * levels.channel[0].lineStride;
        uint8_t* code = codes.channel[0].data + int64_t(y) * codes.channel[0].lineStride;
        for (int32_t x = 0; x < levels.regionWidth; ++x)
            if (level[x] >= 71 && level[x] <= 99 && code[x] >= 108 && code[x] <= 151) {
                level[x] = 255;
                code[x] = kLastNeutralCode;
            }
    }
}

} // namespace kro
