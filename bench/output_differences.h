// How far an engine's output is from another's or from a plain reference: the mean and the
// largest absolute difference of the samples, printed beside a benchmark's ratio so that a fast
// but wrong result shows.
#ifndef KRO311_BENCH_OUTPUT_DIFFERENCES_H
#define KRO311_BENCH_OUTPUT_DIFFERENCES_H

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

namespace bench {

struct Difference {
    double mean = 0.0;
    double max = 0.0;
    int64_t samples = 0;

    void Add(double d) {
        d = std::abs(d);
        mean += d;
        max = std::max(max, d);
        ++samples;
    }
    Difference& Finish() {
        if (samples > 0) mean /= double(samples);
        return *this;
    }
    // " (vs libvips: mean 0.41, max 12)"
    std::string Text(const char* against) const {
        char text[128];
        std::snprintf(text, sizeof text, "%s mean %.3g max %.3g", against, mean, max);
        return text;
    }
};

// Two images of `channels` 8-bit samples a pixel, over the rows and columns both have; every
// `rowStep`-th row.
inline Difference CompareBytes(const uint8_t* a, int64_t aStride, const uint8_t* b, int64_t bStride,
                               int32_t width, int32_t height, int32_t channels,
                               int32_t rowStep = 1) {
    Difference d;
    for (int32_t y = 0; y < height; y += rowStep)
        for (int64_t i = 0; i < int64_t{width} * channels; ++i)
            d.Add(double(a[y * aStride + i]) - double(b[y * bStride + i]));
    return d.Finish();
}

// Two images of `channels` 8-bit samples a pixel and `stride` bytes a row, the samples whose
// window lies inside the image (at least `marginX` columns and `marginY` rows from every edge)
// apart from the rest, where each side's edge rule decides.
struct InteriorAndBorder {
    Difference interior, border;

    std::string Text(const char* against) const {
        return interior.Text((std::string(against) + " interior").c_str()) + ", " +
               border.Text("border (edge rule)");
    }
};

inline InteriorAndBorder CompareInteriorAndBorder(const uint8_t* a, const uint8_t* b,
                                                  int64_t stride, int32_t width, int32_t height,
                                                  int32_t channels, int32_t marginX,
                                                  int32_t marginY) {
    InteriorAndBorder d;
    for (int32_t y = 0; y < height; ++y) {
        const bool edgeRow = y < marginY || y >= height - marginY;
        for (int32_t x = 0; x < width; ++x) {
            Difference& to = edgeRow || x < marginX || x >= width - marginX ? d.border : d.interior;
            for (int32_t c = 0; c < channels; ++c) {
                const int64_t i = y * stride + int64_t{x} * channels + c;
                to.Add(double(a[i]) - double(b[i]));
            }
        }
    }
    d.interior.Finish();
    d.border.Finish();
    return d;
}

// An image of 8-bit samples against a reference value per sample (x, y, channel).
inline Difference CompareToReference(const uint8_t* a, int64_t stride, int32_t width,
                                     int32_t height, int32_t channels,
                                     const std::function<double(int32_t, int32_t, int32_t)>& ref,
                                     int32_t rowStep = 1) {
    Difference d;
    for (int32_t y = 0; y < height; y += rowStep)
        for (int32_t x = 0; x < width; ++x)
            for (int32_t c = 0; c < channels; ++c)
                d.Add(double(a[y * stride + int64_t{x} * channels + c]) - ref(x, y, c));
    return d.Finish();
}

} // namespace bench

#endif
