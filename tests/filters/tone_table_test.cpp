// Every filter kind that keeps the image's size and level scale, on a flat, a noisy mid-grey
// and a noise-free ramp image at 8 and 16 bits: a flat image comes out flat at its own level,
// and the interior's mean moves by no more than a twentieth of a level (kind 14 at 16 bits: an
// eighth of its 13-bit step). A division that truncates moves the mean by up to half a level
// and fails here. The resampling kinds keep a flat image flat.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "kro311/filters/convolution.h"
#include "kro311/filters/filter.h"
#include "kro311/objects/tables/table.h"
#include "tests/filters/filter_streaming.h"
#include "tests/filters/geometry/geometry_streaming.h"
#include "tests/filters/sharpen/unsharp_filters.h"
#include "tests/objects/library_fixture.h"

namespace kro {
namespace {

using ToneTable = test::LibraryTest;
using test::Raster;

constexpr int32_t kToneWidth = 96, kToneHeight = 64;
// Columns and lines of each side left out of the interior: past every kind's window and
// edge treatment, leaving 76 x 38 samples (whole tiles of the noise).
constexpr int32_t kToneMarginX = 10, kToneMarginY = 13;

enum class ToneScene { kFlat, kNoisy, kMirroredNoisy, kRamp };

// The noise repeats in tiles of kToneTile x kToneTile whose samples sum to zero, and the
// interior spans whole tiles: every window's shift of the interior holds each tile position
// equally often, so a mean-keeping filter's interior mean is the input's, not the input's plus
// the noise just outside it.
constexpr int32_t kToneTile = 19;

// Flat at a third of the range; mid-grey with tiled noise of up to +-12 levels of 8 bits (a
// sharpening kernel keeps it inside the range); a diagonal ramp of one 8-bit level a pixel. Each
// channel alike.
Raster ToneSceneImage(ToneScene scene, int32_t channels, int32_t bits) {
    Raster image = test::MakeRaster(kToneWidth, kToneHeight, channels, bits);
    const int32_t maximum = image.Maximum(), unit = bits > 8 ? 257 : 1;
    std::mt19937 random(11u);
    std::uniform_int_distribution<int32_t> noise(1, 12 * unit);
    std::vector<int32_t> tile(size_t(kToneTile * kToneTile), 0);
    for (size_t i = 0; i + 1 < tile.size(); i += 2) {
        tile[i] = noise(random);
        tile[i + 1] = -tile[i];
    }
    std::shuffle(tile.begin(), tile.end(), random);
    for (int32_t y = 0; y < kToneHeight; ++y)
        for (int32_t x = 0; x < kToneWidth; ++x) {
            int32_t value = maximum / 3;
            const int32_t n = tile[size_t((y % kToneTile) * kToneTile + x % kToneTile)];
            if (scene == ToneScene::kNoisy) value = (maximum + 1) / 2 + n;
            if (scene == ToneScene::kMirroredNoisy) value = (maximum + 1) / 2 - n;
            if (scene == ToneScene::kRamp) value = (64 + x + y) * unit;
            for (int32_t c = 0; c < channels; ++c)
                image.At(x, y, c) = uint16_t(value);
        }
    return image;
}

double ToneInteriorMean(const Raster& image) {
    double sum = 0.0;
    int64_t count = 0;
    for (int32_t y = kToneMarginY; y < image.height - kToneMarginY; ++y)
        for (int32_t x = kToneMarginX; x < image.width - kToneMarginX; ++x)
            for (int32_t c = 0; c < image.channels; ++c, ++count)
                sum += image.At(x, y, c);
    return sum / double(count);
}

bool ToneInteriorIsFlat(const Raster& image, uint16_t level) {
    for (int32_t y = kToneMarginY; y < image.height - kToneMarginY; ++y)
        for (int32_t x = kToneMarginX; x < image.width - kToneMarginX; ++x)
            for (int32_t c = 0; c < image.channels; ++c)
                if (image.At(x, y, c) != level) return false;
    return true;
}

// A curve-driven unsharp mask of `percent` strength everywhere: kind 3 on a `width` box, or
// kind 11 on the five-tap kernel 1 3 5 3 1.
test::Usm ToneCurveUsm(int32_t type, int32_t width, float percent) {
    test::Usm u;
    u.type = type;
    u.width = u.height = width;
    if (type != kKroFilterUnsharpMask) u.taps = {1, 3, 5, 3, 1};
    u.curve.assign(256, percent);
    return u;
}

struct ToneKindCase {
    const char* name;
    std::function<int32_t(KROInstance&, kroobject*, int32_t bits)> make;
    int32_t channels;
    bool deep; // runs at 16 bits too
    // The mean's bound at 16 bits, in 16-bit levels. Kind 14 works on 13-bit steps (eight
    // 16-bit levels) through its nonlinear texture gate: it holds to an eighth of a step.
    double bound16 = 0.05;
    bool writesEdges = true; // false: only the interior is the filter's
};

std::vector<ToneKindCase> ToneKindCases() {
    static const float gauss3[9] = {1, 2, 1, 2, 4, 2, 1, 2, 1};
    static const float sharpen3[9] = {0, -1, 0, -1, 5, -1, 0, -1, 0};
    auto chain = [](KROInstance& k, kroobject* f, int32_t) {
        kroobject a{}, b{};
        if (k.CreateBoxFilter(&a, 3) != 0 || k.CreateConvolutionFilter1D(&b, 5, 1.5f) != 0)
            return 1;
        kroobject* members[2] = {&a, &b};
        const int32_t result = k.CreateFilterChain(f, 2, members);
        for (kroobject* left : {&a, &b})
            if (left->typeId != 0) k.DestroyObject(left);
        return result;
    };
    auto usm = [](int32_t width, int32_t smoothing, float strength) {
        return [=](KROInstance& k, kroobject* f, int32_t) {
            return kro311::Create(k, kFilterTypeId, f, kFilterTypeKey, kKroFilterUsmDescreen,
                                  kFilterWidthKey, width, kFilterStrengthKey, double(strength),
                                  kFilterUsmComponentKey, 4, 0xf1b0a1, smoothing,
                                  kFilterUsmValue5Key, 300);
        };
    };
    return {
        {"1 gaussian 3x3",
         [](KROInstance& k, kroobject* f, int32_t) {
             return k.CreateConvolutionFilter(f, 3, 3, gauss3, 1);
         },
         1, true},
        {"1 sharpen 3x3",
         [](KROInstance& k, kroobject* f, int32_t) {
             return k.CreateConvolutionFilter(f, 3, 3, sharpen3, 0);
         },
         1, true},
        {"2 box 5", [](KROInstance& k, kroobject* f, int32_t) { return k.CreateBoxFilter(f, 5); },
         3, true},
        {"3 box unsharp 100%",
         [](KROInstance& k, kroobject* f, int32_t) {
             return test::MakeUsm(k, f, ToneCurveUsm(kKroFilterUnsharpMask, 5, 100.0f));
         },
         1, true},
        {"3 box unsharp 3x3 200%",
         [](KROInstance& k, kroobject* f, int32_t) {
             return test::MakeUsm(k, f, ToneCurveUsm(kKroFilterUnsharpMask, 3, 200.0f));
         },
         1, true},
        {"3 unsharp s 0.5",
         [](KROInstance& k, kroobject* f, int32_t) {
             return k.CreateUnsharpMaskFilter(f, 5, 0.5f, 0, 0, nullptr, 0.0f, 0.0f);
         },
         1, true},
        {"3 unsharp s 2",
         [](KROInstance& k, kroobject* f, int32_t) {
             return k.CreateUnsharpMaskFilter(f, 5, 2.0f, 0, 0, nullptr, 0.0f, 0.0f);
         },
         3, true},
        {"5 adaptive average",
         [](KROInstance& k, kroobject* f, int32_t bits) {
             const float d = bits > 8 ? 30.0f * 257 : 30.0f;
             return k.CreateAverageFilter(f, 5, 0, 1.0f, d, d, d, 1.0f, 1.0f);
         },
         1, true},
        {"5 adaptive average boxed",
         [](KROInstance& k, kroobject* f, int32_t bits) {
             const float d = bits > 8 ? 5.0f * 257 : 5.0f;
             return k.CreateAverageFilter(f, 7, 3, 2.0f, d, d, d, 1.0f, 1.0f);
         },
         3, true},
        {"7 chain box, separable", chain, 1, true},
        {"10 separable 7",
         [](KROInstance& k, kroobject* f, int32_t) {
             return k.CreateConvolutionFilter1D(f, 7, 2.0f);
         },
         3, true},
        {"11 unsharp radius s 0.5",
         [](KROInstance& k, kroobject* f, int32_t) {
             return k.CreateUnsharpMaskFilterRadius(f, 5, 0.5f, 0, 1.0f, 0, nullptr, 0.0f, 0.0f);
         },
         1, true},
        {"11 unsharp radius s 2",
         [](KROInstance& k, kroobject* f, int32_t) {
             return k.CreateUnsharpMaskFilterRadius(f, 5, 2.0f, 0, 1.0f, 0, nullptr, 0.0f, 0.0f);
         },
         3, true},
        {"11 kernel unsharp 100%",
         [](KROInstance& k, kroobject* f, int32_t) {
             return test::MakeUsm(k, f, ToneCurveUsm(kKroFilterUnsharpMaskBlur, 5, 100.0f));
         },
         1, true},
        {"13 vertical mean 5",
         [](KROInstance& k, kroobject* f, int32_t) {
             return kro311::Create(k, kFilterTypeId, f, kFilterTypeKey, kKroFilterVerticalMean,
                                   kFilterWidthKey, 1, kFilterHeightKey, 5);
         },
         1, true},
        // Kind 14 works on 13-bit steps: eight 16-bit levels.
        {"14 unsharp 5 smoothing 0", usm(5, 0, 2.0f), 1, true, 1.0},
        {"14 unsharp 7 smoothing 0", usm(7, 0, 1.0f), 1, true, 1.0},
        {"14 unsharp 5 smoothing 80", usm(5, 80, 2.0f), 3, true, 1.0},
        {"14 descreen 13", usm(13, 80, 1.0f), 1, true, 1.0},
        {"17 colour-filter array",
         [](KROInstance& k, kroobject* f, int32_t) { return k.CreateAdaptiveFilter(f, 0, 1, 1); },
         3, true, 0.05, false},
        {"18 deblocking",
         [](KROInstance& k, kroobject* f, int32_t) { return k.CreateDeblockingFilter(f); }, 1,
         false},
        {"19 noise reduction",
         [](KROInstance& k, kroobject* f, int32_t) { return k.CreateNoiseReductionFilter(f, 0); },
         1, false},
        {"19 noise reduction rgb",
         [](KROInstance& k, kroobject* f, int32_t) { return k.CreateNoiseReductionFilter(f, 0); },
         3, true},
        {"19 noise reduction flat areas",
         [](KROInstance& k, kroobject* f, int32_t) {
             return k.CreateNoiseReductionFilter(f, 0x10000);
         },
         3, true},
        {"19 noise reduction every flat pixel",
         [](KROInstance& k, kroobject* f, int32_t) { return k.CreateNoiseReductionFilter(f, 1); },
         3, true},
        {"20 hue smoothing",
         [](KROInstance& k, kroobject* f, int32_t) { return k.CreateHueSmoothingFilter(f, 0); }, 3,
         false},
    };
}

TEST_F(ToneTable, EveryKindKeepsFlatImagesAndTheMean) {
    for (const ToneKindCase& c : ToneKindCases())
        for (const int32_t bits : {8, 16}) {
            if (bits == 16 && !c.deep) continue;
            auto run = [&](ToneScene scene, const std::string& label) {
                test::Handle filter(kro_.get());
                EXPECT_EQ(c.make(*kro_, &filter.object, bits), 0) << label;
                const Raster input = ToneSceneImage(scene, c.channels, bits);
                const Raster out =
                    test::RunFilterInBlocks(*kro_, &filter.object, input, {16}, label);
                EXPECT_EQ(out.height, input.height) << label;
                return std::pair{input, out};
            };
            const std::string name = std::string(c.name) + ", " + std::to_string(bits) + " bits";
            const auto [flat, flatOut] = run(ToneScene::kFlat, name + ", flat");
            if (c.writesEdges)
                EXPECT_TRUE(flatOut == flat) << name << ", flat";
            else
                EXPECT_TRUE(ToneInteriorIsFlat(flatOut, flat.samples[0])) << name << ", flat";
            // The noise and its mirror image about mid-grey: a kind that rounds evenly moves
            // the two means by opposite amounts, however it treats the one pattern.
            const double bound = bits == 16 ? c.bound16 : 0.05;
            double drift = 0.0;
            for (const ToneScene scene : {ToneScene::kNoisy, ToneScene::kMirroredNoisy}) {
                const auto [input, out] = run(scene, name + ", noisy");
                drift += (ToneInteriorMean(out) - ToneInteriorMean(input)) / 2.0;
            }
            EXPECT_NEAR(drift, 0.0, bound) << name << ", noisy";
            const auto [ramp, rampOut] = run(ToneScene::kRamp, name + ", ramp");
            EXPECT_NEAR(ToneInteriorMean(rampOut) - ToneInteriorMean(ramp), 0.0, bound)
                << name << ", ramp";
        }
}

// The kinds that resample: a flat image comes out flat at its level, at 8 and 16 bits. (Their
// means on noisy images are held against a plain interpolation in tone_keeping_test.cpp; the
// crop, orientation and interleave kinds move samples without arithmetic, and the quantiser
// changes the levels by design.)
TEST_F(ToneTable, ResamplingKindsKeepFlatImagesFlat) {
    struct GeometryCase {
        const char* name;
        std::function<int32_t(KROInstance&, kroobject*)> make;
    };
    const GeometryCase cases[] = {
        {"6 bilinear x0.73",
         [](KROInstance& k, kroobject* f) {
             return k.CreateResampleFilter(f, 2, 100.0f, 100.0f, 73.0f, 73.0f);
         }},
        {"6 bicubic x1.6",
         [](KROInstance& k, kroobject* f) {
             return k.CreateResampleFilter(f, 3, 100.0f, 100.0f, 160.0f, 160.0f);
         }},
        {"12 bilinear rotation 3 degrees",
         [](KROInstance& k, kroobject* f) {
             return k.CreateRotateFilter(f, 3.0f, 2, 100, 100, 100, 100, 8, 8, 80, 48);
         }},
    };
    for (const GeometryCase& c : cases)
        for (const int32_t bits : {8, 16}) {
            const std::string label = std::string(c.name) + ", " + std::to_string(bits) + " bits";
            test::Handle filter(kro_.get());
            ASSERT_EQ(c.make(*kro_, &filter.object), 0) << label;
            const Raster input = ToneSceneImage(ToneScene::kFlat, 1, bits);
            const test::GeometryOutput out =
                test::RunGeometryFilter(&filter.object, input, 16, false, 0, {}, label);
            ASSERT_GT(out.rows, 0) << label;
            int64_t moved = 0;
            for (int32_t y = 0; y < out.rows; ++y)
                for (int32_t x = 0; x < out.width; ++x)
                    moved += out.Sample(x, y, 0, 1, bits) != input.samples[0] ? 1 : 0;
            EXPECT_EQ(moved, 0) << label;
        }
}

} // namespace
} // namespace kro
