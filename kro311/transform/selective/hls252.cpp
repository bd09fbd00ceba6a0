// The integer hue, saturation and lightness model of the colour corrections.
#include "kro311/transform/selective/hls252.h"

#include <algorithm>

namespace kro {

Hls252 RgbToHls252(int32_t r, int32_t g, int32_t b) {
    const int32_t hi = std::max({r, g, b});
    const int32_t lo = std::min({r, g, b});
    Hls252 out;
    out.saturation = hi - lo;
    out.lightness = (hi + lo) / 2;
    if (hi == lo) {
        out.hue = kHls252NoHue;
        return out;
    }
    // Ties are settled first: the general sector formulas disagree on a boundary (red would come
    // out as 0 from one side and 252 from the other).
    if (r == g)
        out.hue = r > b ? 42 : 168;
    else if (g == b)
        out.hue = g > r ? 126 : 0;
    else if (r == b)
        out.hue = r > g ? 210 : 84;
    else if (r > g && g > b)
        out.hue = 42 - (r - g) * 42 / (r - b);
    else if (g > r && r > b)
        out.hue = 42 + (g - r) * 42 / (g - b);
    else if (g > b && b > r)
        out.hue = 126 - (g - b) * 42 / (g - r);
    else if (b > g && g > r)
        out.hue = 126 + (b - g) * 42 / (b - r);
    else if (b > r && r > g)
        out.hue = 210 - (b - r) * 42 / (b - g);
    else // r > b > g
        out.hue = 210 + (r - b) * 42 / (r - g);
    return out;
}

Hls252 CmykToHls252(int32_t c, int32_t m, int32_t y, int32_t k) {
    return RgbToHls252(255 - (k + c) / 2, 255 - (k + m) / 2, 255 - (k + y) / 2);
}

Rgb8 Hls252ToRgb(int32_t hue, int32_t saturation, int32_t lightness) {
    if (saturation == 0 || hue == kHls252NoHue) return {lightness, lightness, lightness};
    const int32_t s = std::min(saturation, 2 * lightness);
    const int32_t hi = (s + 2 * lightness) / 2;
    const int32_t lo = 2 * lightness - hi;
    const auto f = [s](int32_t d) { return d * s / 42; };
    Rgb8 out;
    if (hue < 42)
        out = {hi, hi + f(hue - 42), lo};
    else if (hue < 84)
        out = {hi - f(hue - 42), hi, lo};
    else if (hue < 126)
        out = {lo, hi, hi + f(hue - 126)};
    else if (hue < 168)
        out = {lo, hi - f(hue - 126), hi};
    else if (hue < 210)
        out = {hi + f(hue - 210), lo, hi};
    else
        out = {hi, lo, hi - f(hue - 210)};
    // Hue bytes past the circle (253..255) overshoot below 0; bright colours overshoot above 255.
    const auto clamp = [](int32_t v) { return std::clamp(v, 0, 255); };
    return {clamp(out.r), clamp(out.g), clamp(out.b)};
}

} // namespace kro
