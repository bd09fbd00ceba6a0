// The smooth device response the link benchmarks sample into their grids, so that every engine
// samples the same colours: RGB in 0..1 to three RGB-like outputs, or to four CMYK outputs with a
// black taken from the three, each in 0..255.
#ifndef KRO311_BENCH_SYNTHETIC_DEVICE_H
#define KRO311_BENCH_SYNTHETIC_DEVICE_H

#include <algorithm>
#include <cmath>

// `out` takes four values; the fourth is 0 for three outputs.
inline void SyntheticDeviceColor(double r, double g, double b, int outputs, double out[4]) {
    if (outputs == 3) {
        out[0] = 255 * std::pow(0.8 * r + 0.15 * g + 0.05 * b, 0.9);
        out[1] = 255 * std::pow(0.1 * r + 0.8 * g + 0.1 * b, 1.1);
        out[2] = 255 * std::sqrt(0.05 * r + 0.15 * g + 0.8 * b);
        out[3] = 0;
        return;
    }
    const double c = 1 - r, m = 1 - g, y = 1 - b;
    const double k = std::min({c, m, y}) * 0.8;
    out[0] = 255 * (c - k);
    out[1] = 255 * std::pow(m - k, 0.9);
    out[2] = 255 * (y - k) * 0.95;
    out[3] = 255 * k;
}

#endif
