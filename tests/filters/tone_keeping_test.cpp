// Filters that sharpen, blur or resample keep the tone: a noisy mid-grey image comes out with the
// mean it went in with, to a small fraction of a level, at 8 and 16 bits. Rounding that always
// goes one way (a plain shift) moves the mean by up to half a level and fails here.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <random>
#include <string>

#include "kro311/filters/convolution.h"
#include "kro311/filters/filter.h"
#include "kro311/filters/filter_kinds.h"
#include "tests/filters/filter_streaming.h"
#include "tests/filters/geometry/geometry_streaming.h"
#include "tests/filters/window_filters.h"
#include "tests/objects/library_fixture.h"

namespace kro {
namespace {

using ToneKeeping = test::LibraryTest;
using test::Raster;

// Mid-grey with uniform noise of +-amplitude levels of the image's depth.
Raster NoisyGrey(int32_t width, int32_t height, int32_t bits, int32_t amplitude, uint32_t seed) {
    Raster image = test::MakeRaster(width, height, 1, bits);
    std::mt19937 random(seed);
    std::uniform_int_distribution<int32_t> noise(-amplitude, amplitude);
    const int32_t mid = (image.Maximum() + 1) / 2;
    for (uint16_t& s : image.samples)
        s = uint16_t(mid + noise(random));
    return image;
}

double MeanOf(const test::GeometryOutput& out, int32_t bits) {
    double sum = 0.0;
    for (int32_t y = 0; y < out.rows; ++y)
        for (int32_t x = 0; x < out.width; ++x)
            sum += out.Sample(x, y, 0, 1, bits);
    return out.rows * out.width > 0 ? sum / (double(out.rows) * out.width) : 0.0;
}

double MeanOf(const Raster& image) {
    double sum = 0.0;
    for (const uint16_t s : image.samples)
        sum += s;
    return sum / double(image.samples.size());
}

int32_t MakeUsm(KROInstance& kro, kroobject* filter, int32_t width) {
    return kro311::Create(kro, kFilterTypeId, filter, kFilterTypeKey, kKroFilterUsmDescreen,
                          kFilterWidthKey, width, kFilterStrengthKey, 2.0, kFilterUsmComponentKey,
                          4, kFilterUsmValue5Key, 300);
}

int32_t MakeResample(KROInstance& kro, kroobject* filter, int32_t type, float target) {
    float res[4] = {100.0f, 100.0f, target, target};
    return kro311::Create(kro, kFilterTypeId, filter, kFilterTypeKey, kKroFilterResample,
                          kFilterSampleTypeKey, type, kFilterSampleResolutionsKey, 4, res);
}

// The mean of the plain interpolation, in double precision, at every output sample's source
// position (k / s, y / s), edges repeated: bilinear, or cubic convolution with parameter -1.
// Against it the output's mean differs only by its rounding, not by which samples it mixed.
double PlainMean(const Raster& in, int32_t type, double scale, int32_t width, int32_t rows) {
    auto at = [&](int32_t x, int32_t y) {
        return double(in.At(std::clamp(x, 0, in.width - 1), std::clamp(y, 0, in.height - 1), 0));
    };
    auto cubic = [](double t) {
        t = std::abs(t);
        return t <= 1.0 ? t * t * t - 2.0 * t * t + 1.0 : -t * t * t + 5.0 * t * t - 8.0 * t + 4.0;
    };
    double sum = 0.0;
    for (int32_t y = 0; y < rows; ++y)
        for (int32_t x = 0; x < width; ++x) {
            const double px = std::min(x / scale, in.width - 1.0);
            const double py = std::min(y / scale, in.height - 1.0);
            const auto ix = int32_t(px), iy = int32_t(py);
            const double fx = px - ix, fy = py - iy;
            double v = 0.0;
            if (type == 2) {
                v = (1 - fy) * ((1 - fx) * at(ix, iy) + fx * at(ix + 1, iy)) +
                    fy * ((1 - fx) * at(ix, iy + 1) + fx * at(ix + 1, iy + 1));
            } else {
                for (int32_t j = -1; j <= 2; ++j)
                    for (int32_t i = -1; i <= 2; ++i)
                        v += cubic(i - fx) * cubic(j - fy) * at(ix + i, iy + j);
            }
            sum += v;
        }
    return sum / (double(width) * rows);
}

// Bilinear rotation of the middle of the 96 x 64 image, at its own resolution.
int32_t MakeRotate(KROInstance& kro, kroobject* filter, double degrees) {
    const float rect[4] = {8, 8, 88, 56}, res[4] = {100, 100, 100, 100};
    return kro311::Create(kro, kFilterTypeId, filter, kFilterTypeKey, kKroFilterRotate,
                          kFilterRotateTypeKey, 2, kFilterRotateAngleKey,
                          double(float(3.14159265358979323846 * degrees / 180.0)),
                          kFilterRotateSourceKey, 4, rect, kFilterRotateResolutionsKey, 4, res);
}

struct ToneCase {
    const char* name;
    std::function<int32_t(KROInstance&, kroobject*)> make;
    int32_t sampleType; // resampling: 2 or 3, at `scale`; 0 the window kinds; -1 rotation
    double scale;
};

TEST_F(ToneKeeping, NoisyMidGreyKeepsItsMean) {
    const ToneCase cases[] = {
        {"unsharp K 5", [](KROInstance& k, kroobject* f) { return MakeUsm(k, f, 5); }, 0, 1},
        {"unsharp K 9", [](KROInstance& k, kroobject* f) { return MakeUsm(k, f, 9); }, 0, 1},
        {"bilinear x0.73",
         [](KROInstance& k, kroobject* f) { return MakeResample(k, f, 2, 73.0f); }, 2, 0.73},
        {"bilinear x1.6",
         [](KROInstance& k, kroobject* f) { return MakeResample(k, f, 2, 160.0f); }, 2, 1.6},
        {"bicubic x0.73", [](KROInstance& k, kroobject* f) { return MakeResample(k, f, 3, 73.0f); },
         3, 0.73},
        {"bicubic x1.6", [](KROInstance& k, kroobject* f) { return MakeResample(k, f, 3, 160.0f); },
         3, 1.6},
        // Rotation's bilinear blend rounds (a floored one darkens by half a level); against the
        // input's mean, as the noise is the same everywhere.
        {"bilinear rotation 3 deg",
         [](KROInstance& k, kroobject* f) { return MakeRotate(k, f, 3.0); }, -1, 1},
    };
    for (const ToneCase& c : cases)
        for (const int32_t bits : {8, 16}) {
            const std::string label = std::string(c.name) + " bits " + std::to_string(bits);
            test::Handle filter(kro_.get());
            ASSERT_EQ(c.make(*kro_, &filter.object), 0) << label;
            const Raster input = NoisyGrey(96, 64, bits, 40, 7u);
            double drift = 0.0;
            // The unsharp mask works on 13-bit steps (8 levels at 16 bits): its mean holds to
            // an eighth of a step there; everything else to a twentieth of a level.
            const bool usm = std::string(c.name).starts_with("unsharp");
            double tolerance = 0.05;
            if (c.sampleType < 0) {
                const auto out =
                    test::RunGeometryFilter(&filter.object, input, 16, false, 0, {}, label);
                drift = MeanOf(out, bits) - MeanOf(input);
            } else if (c.sampleType != 0) {
                const auto out =
                    test::RunGeometryFilter(&filter.object, input, 16, false, 0, {}, label);
                drift = MeanOf(out, bits) -
                        PlainMean(input, c.sampleType, c.scale, out.width, out.rows);
            } else {
                const Raster out =
                    test::RunFilterInBlocks(*kro_, &filter.object, input, {16}, label);
                drift = MeanOf(out) - MeanOf(input);
                if (bits == 16 && usm) tolerance = 1.0;
            }
            EXPECT_NEAR(drift, 0.0, tolerance) << label;
        }
}

struct WindowCase {
    const char* name;
    int32_t type; // 2 box, 1 convolution, 10 separable
    int32_t width;
    int32_t height;
    std::vector<float> weights;
    bool normalize;
};

// The box and the convolutions round their sums: against the exact weighted sums (double
// precision, clamped to the sample range) their interior holds its mean to a twentieth of a
// level, where truncation darkens by half a level (a whole one for the separable kind's two
// passes), and a flat image stays flat.
TEST_F(ToneKeeping, WindowFiltersRoundTheirSums) {
    const WindowCase cases[] = {
        {"box 5x5", 2, 5, 5, {}, false},
        {"box 4x4", 2, 4, 4, {}, false},
        {"gaussian 3x3", 1, 3, 3, {1, 2, 1, 2, 4, 2, 1, 2, 1}, true},
        {"sharpen 3x3", 1, 3, 3, {0, -1, 0, -1, 5, -1, 0, -1, 0}, false},
        {"separable 7", 10, 7, 1, {1, 6, 15, 20, 15, 6, 1}, true},
    };
    for (const WindowCase& c : cases)
        for (const int32_t bits : {8, 16}) {
            const std::string label = std::string(c.name) + " bits " + std::to_string(bits);
            test::Handle filter(kro_.get());
            ASSERT_EQ(c.type == 2 ? test::MakeBoxFilter(*kro_, &filter.object, c.width, c.height)
                                  : test::MakeKernelFilter(*kro_, &filter.object, c.type, c.width,
                                                           c.height, c.weights, c.normalize),
                      0)
                << label;
            // The weights of the whole window, in double precision.
            const int32_t kw = c.width, kh = c.type == 10 ? c.width : c.height;
            std::vector<double> weights(size_t(kw * kh), 1.0 / (kw * kh));
            if (c.type != 2) {
                int32_t q[kConvMaxElements] = {};
                ConvolutionFactors(*ConvolutionDataOf(&FilterRecordOf(&filter.object)->convolution),
                                   q);
                for (int32_t i = 0; i < kh; ++i)
                    for (int32_t t = 0; t < kw; ++t)
                        weights[size_t(i * kw + t)] =
                            c.type == 10 ? q[i] * q[t] / 65536.0 : q[i * kw + t] / 256.0;
            }
            const Raster input = NoisyGrey(96, 64, bits, 40, 7u);
            const Raster out = test::RunFilterInBlocks(*kro_, &filter.object, input, {16}, label);
            double drift = 0.0;
            int32_t count = 0;
            for (int32_t y = kh / 2; y < input.height - kh / 2; ++y)
                for (int32_t x = kw / 2; x < input.width - kw / 2; ++x) {
                    double exact = 0.0;
                    for (int32_t i = 0; i < kh; ++i)
                        for (int32_t t = 0; t < kw; ++t)
                            exact += weights[size_t(i * kw + t)] *
                                     input.At(x - kw / 2 + t, y - kh / 2 + i, 0);
                    drift += out.At(x, y, 0) - std::clamp(exact, 0.0, double(input.Maximum()));
                    ++count;
                }
            EXPECT_NEAR(drift / count, 0.0, 0.05) << label;
            Raster flat = input;
            std::fill(flat.samples.begin(), flat.samples.end(), uint16_t(input.Maximum() / 3));
            EXPECT_TRUE(test::RunFilterInBlocks(*kro_, &filter.object, flat, {16}, label) == flat)
                << label;
        }
}

// A 60 | 180 step edge: with smoothing 0 kind 14 sharpens it (the two samples beside the edge
// move apart, 55 | 185); at its default smoothing of 80 the kernel is a low-pass screen
// filter with a mild sharpening ring, and those two move together (64 | 176).
TEST_F(ToneKeeping, OnlyUnsmoothedUnsharpMaskingSharpensAStep) {
    for (const int32_t smoothing : {0, 80}) {
        test::Handle filter(kro_.get());
        ASSERT_EQ(kro311::Create(*kro_, kFilterTypeId, &filter.object, kFilterTypeKey,
                                 kKroFilterUsmDescreen, kFilterWidthKey, 5, kFilterStrengthKey, 1.0,
                                 kFilterUsmComponentKey, 4, 0xf1b0a1, smoothing,
                                 kFilterUsmValue5Key, 300),
                  0);
        Raster step = test::MakeRaster(24, 9, 1, 8);
        for (int32_t y = 0; y < 9; ++y)
            for (int32_t x = 0; x < 24; ++x)
                step.At(x, y, 0) = x < 12 ? 60 : 180;
        const Raster out = test::RunFilterInBlocks(*kro_, &filter.object, step, {4}, "step");
        const int32_t dark = out.At(11, 4, 0), light = out.At(12, 4, 0);
        if (smoothing == 0) {
            EXPECT_LT(dark, 60);
            EXPECT_GT(light, 180);
        } else {
            EXPECT_GT(dark, 60);
            EXPECT_LT(light, 180);
        }
    }
}

} // namespace
} // namespace kro
