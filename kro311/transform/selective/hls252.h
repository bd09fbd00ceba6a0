// The integer hue, saturation and lightness model of the colour corrections: hue on a circle of
// 252 steps (red 0, yellow 42, green 84, cyan 126, blue 168, magenta 210; 252 is "no hue"),
// saturation max - min (0..255, not normalised) and lightness (max + min) / 2. All arithmetic
// is integer and every division truncates, so callers get the same bytes on every platform.
#ifndef KRO311_TRANSFORM_SELECTIVE_HLS252_H
#define KRO311_TRANSFORM_SELECTIVE_HLS252_H

#include <cstdint>

namespace kro {

constexpr int32_t kHls252NoHue = 252;

struct Hls252 {
    int32_t hue = kHls252NoHue;
    int32_t saturation = 0;
    int32_t lightness = 0;
};

struct Rgb8 {
    int32_t r = 0;
    int32_t g = 0;
    int32_t b = 0;
};

// Channels 0..255.
Hls252 RgbToHls252(int32_t r, int32_t g, int32_t b);

// The CMYK colour seen as RGB with black spread half over each ink.
Hls252 CmykToHls252(int32_t c, int32_t m, int32_t y, int32_t k);

// Each result lies in 0..255 for any hue, saturation and lightness bytes.
Rgb8 Hls252ToRgb(int32_t hue, int32_t saturation, int32_t lightness);

// The HLS of a device colour: four CMYK values or three RGB values.
inline Hls252 Hls252OfDevice(bool cmyk, const int32_t* values) {
    return cmyk ? CmykToHls252(values[0], values[1], values[2], values[3])
                : RgbToHls252(values[0], values[1], values[2]);
}

} // namespace kro

#endif
