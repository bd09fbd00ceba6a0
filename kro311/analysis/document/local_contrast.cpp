// The binarisation of a document page by local contrast: a running 3 x 3 sum of the values and
// of their squares gives each pixel's mean and variance; the threshold table, a polynomial of
// the mean mirrored about mid-grey, asks most of middle greys and little of black and white.
#include <cmath>
#include <cstring>

#include "kro311/analysis/document/ink_regions.h"
#include "kro311/analysis/scene/image_analysis.h"

namespace kro {

namespace {

// The table outside the polynomial's span, and where the span starts and how long it is.
constexpr uint8_t kBaseThreshold = 6;
constexpr int32_t kFirstShapedMean = 45, kShapedMeans = 84;
// Means 129 .. 211 mirror 128 .. 46 about this sum.
constexpr int32_t kMirrorSum = 257, kLastMirroredMean = 211;
// A variance / 32 of this or more is ink whatever the mean.
constexpr int32_t kAlwaysInk = 256;

double ThresholdPolynomial(double i) {
    return 0.02271912935 * i + 0.0003962323281 * i * i + 0.001438356759 * i * i * i -
           2.99289167e-5 * i * i * i * i + 1.582925659e-7 * i * i * i * i * i;
}

} // namespace

std::array<uint8_t, 256> BuildContrastThresholds() {
    std::array<uint8_t, 256> table;
    table.fill(kBaseThreshold);
    for (int32_t i = 0; i < kShapedMeans; ++i)
        table[size_t(kFirstShapedMean + i)] =
            uint8_t(kBaseThreshold + int32_t(std::trunc(ThresholdPolynomial(i) + 0.5)));
    for (int32_t e = kFirstShapedMean + kShapedMeans; e <= kLastMirroredMean; ++e)
        table[size_t(e)] = table[size_t(kMirrorSum - e)];
    return table;
}

void MakeInkImage(const ImageBufferDescriptor& page, InkImage* ink) {
    const int32_t w = page.regionWidth, h = page.regionHeight;
    ink->pixels.assign(size_t(w) * size_t(h), 0);
    ink->image = Interleaved8BitLike(page, w, h, 1, ink->pixels.data());
}

void BinarizeLocalContrast(const ImageBufferDescriptor& page, ImageBufferDescriptor& ink,
                           int32_t window) {
    const std::array<uint8_t, 256> table = BuildContrastThresholds();
    const int32_t w = page.regionWidth, h = page.regionHeight;
    const int32_t mx = w / 40 + window / 2, my = h / 40 + window / 2;
    const int64_t step = ChannelStep(page, 0);
    for (int32_t y = my; y < h - my; ++y) {
        const uint8_t* rows[3] = {ChannelRow(page, 0, y - 1), ChannelRow(page, 0, y),
                                  ChannelRow(page, 0, y + 1)};
        uint8_t* out = ink.channel[0].data + int64_t(y) * ink.channel[0].lineStride;
        const int64_t inkStep = ink.channel[0].pixelStride;
        // One column of three values and of their squares.
        auto column = [&](int32_t x, int32_t* squares) {
            const int32_t a = rows[0][x * step], b = rows[1][x * step], c = rows[2][x * step];
            *squares = a * a + b * b + c * c;
            return a + b + c;
        };
        int32_t sum = 0, sumSquares = 0;
        for (int32_t x = mx - 1; x <= mx; ++x) {
            int32_t q = 0;
            sum += column(x, &q);
            sumSquares += q;
        }
        for (int32_t x = mx; x < w - mx; ++x) {
            int32_t qIn = 0, qOut = 0;
            sum += column(x + 1, &qIn);
            sumSquares += qIn;
            const float mean = float(sum) / 9.0f;
            const float variance = float(sumSquares) / 9.0f - mean * mean;
            const int32_t s = variance > 0.0f ? int32_t(variance) >> 5 : 0;
            const int32_t level = mean < 255.0f ? int32_t(mean) : 255;
            out[x * inkStep] = s >= kAlwaysInk || table[size_t(level)] < s ? kInk : 0;
            sum -= column(x - 1, &qOut);
            sumSquares -= qOut;
        }
    }
}

} // namespace kro
