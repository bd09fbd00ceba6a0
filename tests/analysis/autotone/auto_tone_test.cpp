// AutoTone: the class's defaults and when it recomputes and applies, the reduced copy, the
// statistics of synthetic images, the tone curve and nodes, and the application of the
// corrections against the returned LUT set and transforms run by hand.
#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <memory>
#include <numeric>
#include <vector>

#include "kro311/analysis/autotone/auto_tone.h"
#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/core/runtime/object_handle.h"
#include "kro311/transform/luts/lut_set.h"
#include "kro311/transform/selective/hls252.h"
#include "kro311/transform/transform.h"
#include "kro311/transform/transform_dispatch.h"
#include "tests/analysis/analysis_fixture.h"

namespace kro::test {
namespace {

// Drives AutoTone objects through the library's attribute calls and checks the analysis, curves,
// nodes and pixels that result. Make creates an object from a list of keys and files its handle
// for TearDown; setting a source image makes the object measure it, and setting a target applies
// the corrections. Record and Curve then look inside the object, past the public keys. The images
// are computed from channel and coordinates, so the expected numbers can be worked out by hand.
// The plain TEST cases call the copy, node and cluster functions directly and need no library
// instance.
class AutoToneTest : public AnalysisTest {
  protected:
    void TearDown() override {
        for (kroobject& h : made_)
            kro_->DestroyObject(&h);
    }

    // The handle joins made_ before the creation, so TearDown also meets handles whose creation
    // failed. On failure the answer is null and code_ holds the library's error, which the
    // assertions print. Keys are handled in the order given, so a source belongs behind the
    // settings it should be measured with.
    template <class... Keys> kroobject* Make(Keys... keys) {
        made_.emplace_back();
        kroobject* h = &made_.back();
        const int32_t failed = kro311::Create(*kro_, kAutoToneTypeId, h, keys...);
        code_ = failed != 0 ? kro_->GetLastError() : 0;
        return failed != 0 ? nullptr : h;
    }

    static AutoToneRecord& Record(kroobject* h) { return RequireAutoTone(h); }

    // Copies the points out of the LUT set, so that a curve taken earlier can still be compared
    // after the source has been set again. The caller must not ask for more points than the
    // channel's curve has.
    static std::vector<float> Curve(kroobject* lut, int32_t channel, int32_t points) {
        const LutSet& set = TransformDataOf(lut)->lut;
        return {set.response[channel], set.response[channel] + points};
    }

    // A deque, because adding at its end leaves the existing elements where they are. Make hands
    // out pointers to them, and a vector would invalidate those when it grows.
    std::deque<kroobject> made_;
    int32_t code_ = 0;
};

TestImage Rgb(int32_t w, int32_t h, const TestImage::Sample& sample) {
    return TestImage(w, h, 3, 8, kRgbSpace, {"interleaved"}, sample);
}

// A gradient with texture: a tone curve that is not the identity.
uint32_t Gradient(int32_t c, int32_t x, int32_t y) {
    // The highest value on a 96 x 64 image is 20 + 47 + 15 + 6 + 7 = 95, at the far corner of the
    // last channel, and on 256 x 256 it is 199. The limit of 255 is thus not reached at the sizes
    // used here, and the small images stay dark.
    return uint32_t(std::min(255, 20 + x / 2 + int32_t(Scatter(c, x, y, 15)) + c * 3 + y / 8));
}

TEST_F(AutoToneTest, CreateWithoutKeysAnswersTheDefaults) {
    kroobject* h = Make();
    ASSERT_NE(h, nullptr) << code_;
    float gamma = 0, share = 0, shadowGamma = 0, highDensity = 0, shadowDensity = 0;
    // The levels start at -1 and the handles below at h, values that differ from the expected 0
    // and null. A key that GetAttributes failed to write would therefore show up.
    int32_t options = 0, maxSide = 0, shadow = -1, highlight = -1;
    kroobject *lut = h, *scc = h, *adjustment = h;
    ASSERT_EQ(kro311::GetAttributes(*kro_, h, kAutoToneGammaKey, &gamma, kAutoToneOptionsKey,
                                    &options, kAutoToneShadowShareKey, &share,
                                    kAutoToneShadowGammaKey, &shadowGamma, kAutoToneMaxSideKey,
                                    &maxSide, kAutoToneToneLutKey, &lut, kAutoToneSelectiveColorKey,
                                    &scc, kAutoToneAdjustmentKey, &adjustment,
                                    kAutoToneShadowLevelKey, &shadow, kAutoToneHighlightLevelKey,
                                    &highlight, kAutoToneHighlightDensityKey, &highDensity,
                                    kAutoToneShadowDensityKey, &shadowDensity),
              0);
    EXPECT_FLOAT_EQ(gamma, 1.8f);
    EXPECT_EQ(options, 7);
    EXPECT_FLOAT_EQ(share, 0.05f);
    EXPECT_FLOAT_EQ(shadowGamma, -1.0f);
    EXPECT_EQ(maxSide, 512);
    EXPECT_EQ(lut, nullptr);
    EXPECT_EQ(scc, nullptr);
    EXPECT_EQ(adjustment, nullptr);
    EXPECT_EQ(shadow, 0);
    EXPECT_EQ(highlight, 0);
    EXPECT_FLOAT_EQ(highDensity, 255.0f);
    EXPECT_FLOAT_EQ(shadowDensity, 255.0f);
}

// Unknown keys are stepped over; a gamma or shadow share at or below 0 would divide by zero in
// the curve, and an empty source is refused with its corrections released.
TEST_F(AutoToneTest, UnknownKeysAreSkippedAndAGammaOfZeroIsRefused) {
    const float zero = 0.0f, two = 2.0f;
    EXPECT_EQ(Make(kAutoToneGammaKey, &zero), nullptr);
    EXPECT_EQ(code_, kKroErrorBadArgument);
    // The unknown key brings a value of its own, 5. The gamma behind it arrives only if key and
    // value are both stepped over; otherwise the 5 would be read as the next key.
    kroobject* h = Make(0x1c7f0a1u, 5, kAutoToneGammaKey, &two, kAutoToneStoredValue1Key, 3.0);
    ASSERT_NE(h, nullptr) << code_;
    EXPECT_FLOAT_EQ(Record(h).gamma, 2.0f);
    EXPECT_FLOAT_EQ(Record(h).storedValue1, 0.0f); // accepted by set only
    ASSERT_EQ(kro311::SetAttributes(*kro_, h, kAutoToneStoredValue1Key, 3.0,
                                    kAutoToneStoredValue2Key, -1.5),
              0);
    float stored = 0;
    kro311::GetAttributes(*kro_, h, kAutoToneStoredValue2Key, &stored);
    EXPECT_FLOAT_EQ(Record(h).storedValue1, 3.0f);
    EXPECT_FLOAT_EQ(stored, -1.5f);
    // A refused value must leave the earlier one in force: the gamma stays at the 2.0 given at
    // creation, the shadow share at its default.
    EXPECT_NE(kro311::SetAttributes(*kro_, h, kAutoToneGammaKey, &zero), 0);
    EXPECT_FLOAT_EQ(Record(h).gamma, 2.0f);
    EXPECT_NE(kro311::SetAttributes(*kro_, h, kAutoToneShadowShareKey, &zero), 0);
    EXPECT_FLOAT_EQ(Record(h).shadowShare, 0.05f);
    // An empty source has nothing to measure.
    TestImage empty = Rgb(0, 4, Gradient);
    EXPECT_NE(kro311::SetAttributes(*kro_, h, kAutoToneSourceImageKey, empty.descriptor()), 0);
    EXPECT_EQ(kro_->GetLastError(), kKroErrorBadArgument);
    EXPECT_EQ(Record(h).toneLut.present, 0);
}

// Of the options 15 = 1 + 2 + 4 + 8 only the 1 survives a one-channel source. The stored options
// themselves change, so the attribute answers 1 afterwards, and no node is built.
TEST_F(AutoToneTest, AGreySourceClearsTheColourOptions) {
    TestImage grey(64, 48, 1, 8, kGraySpace, {"grey"}, Gradient);
    kroobject* h = Make(kAutoToneOptionsKey, 15, kAutoToneSourceImageKey, grey.descriptor());
    ASSERT_NE(h, nullptr) << code_;
    int32_t options = 0;
    kro311::GetAttributes(*kro_, h, kAutoToneOptionsKey, &options);
    EXPECT_EQ(options, 1);
    EXPECT_EQ(Record(h).nodes.count, 0);
}

// Options given after the source wait for the next source.
TEST_F(AutoToneTest, OptionsTakeEffectWhenTheSourceIsSetAgain) {
    TestImage source = Rgb(96, 64, Gradient);
    const float gamma = 1.0f;
    // The source comes last because it is measured as soon as its key is reached; options and
    // gamma behind it would come too late for this curve.
    kroobject* h = Make(kAutoToneOptionsKey, 0x1001, kAutoToneGammaKey, &gamma,
                        kAutoToneSourceImageKey, source.descriptor());
    ASSERT_NE(h, nullptr) << code_;
    kroobject* lut = Record(h).toneLut.present ? &Record(h).toneLut.handle : nullptr;
    ASSERT_NE(lut, nullptr);
    const std::vector<float> built = Curve(lut, 0, kToneCurvePoints);
    std::vector<float> identity(kToneCurvePoints);
    // The identity curve rises by 255/16 per point: point 8 is 127.5 and point 16 is 255. These
    // values are exact in a float, so the vectors can be compared with ==.
    for (int32_t k = 0; k < kToneCurvePoints; ++k)
        identity[size_t(k)] = float(k * 255.0 / 16.0);
    // If the first curve were the identity already, the last comparison could not tell a
    // recomputed curve from an old one.
    ASSERT_NE(built, identity);
    ASSERT_EQ(kro311::SetAttributes(*kro_, h, kAutoToneOptionsKey, 0), 0);
    EXPECT_EQ(Curve(&Record(h).toneLut.handle, 0, kToneCurvePoints), built);
    // The same image is enough: setting the source measures again even though the descriptor has
    // not changed.
    ASSERT_EQ(kro311::SetAttributes(*kro_, h, kAutoToneSourceImageKey, source.descriptor()), 0);
    EXPECT_EQ(Curve(&Record(h).toneLut.handle, 0, kToneCurvePoints), identity);
}

// Setting the target succeeds although there is nothing to apply yet. The target is not remembered
// either: the source that follows builds the tone LUT but leaves the earlier target's pixels
// alone.
TEST_F(AutoToneTest, ATargetBeforeAnySourceAppliesNothing) {
    TestImage source = Rgb(64, 64, Gradient);
    TestImage target = Rgb(64, 64, [](int32_t, int32_t x, int32_t) { return uint32_t(x * 3); });
    TestImage untouched = Rgb(64, 64, [](int32_t, int32_t x, int32_t) { return uint32_t(x * 3); });
    kroobject* h = Make();
    ASSERT_NE(h, nullptr);
    // The images have no padding or border, so the 64 * 64 * 3 bytes from the first sample are the
    // whole picture.
    auto same = [&] {
        return std::memcmp(target.descriptor()->channel[0].data,
                           untouched.descriptor()->channel[0].data, 64 * 64 * 3) == 0;
    };
    ASSERT_EQ(kro311::SetAttributes(*kro_, h, kAutoToneTargetImageKey, target.descriptor()), 0);
    EXPECT_TRUE(same());
    ASSERT_EQ(kro311::SetAttributes(*kro_, h, kAutoToneSourceImageKey, source.descriptor()), 0);
    EXPECT_TRUE(same());
    EXPECT_EQ(Record(h).toneLut.present, 1);
}

// Targets that do not fit the source are refused with 13 and left as they were: another
// colour space of the same size among them.
TEST_F(AutoToneTest, UnfitTargetsAreRefusedUntouched) {
    TestImage source = Rgb(64, 64, Gradient);
    const auto fill = [](int32_t c, int32_t x, int32_t y) { return Scatter(c, x, y, 0xff); };
    struct Case {
        const char* name;
        int32_t w, h, channels, bits;
        uint32_t space;
    };
    // The first three cases keep the source's width and height and differ in channels, depth or
    // colour space; only the last differs in size. A check of the dimensions alone would let the
    // first three through.
    const Case cases[] = {{"CMYK of the same size", 64, 64, 4, 8, kCmykSpace},
                          {"RGB, 16-bit", 64, 64, 3, 16, kRgbSpace},
                          {"Gray", 64, 64, 1, 8, kGraySpace},
                          {"RGB, smaller", 32, 64, 3, 8, kRgbSpace}};
    for (const Case& c : cases) {
        TestImage target(c.w, c.h, c.channels, c.bits, c.space, {"t"}, fill);
        TestImage untouched(c.w, c.h, c.channels, c.bits, c.space, {"t"}, fill);
        // A new object for each case, so that no refusal can be the after-effect of an earlier
        // one.
        kroobject* h = Make(kAutoToneSourceImageKey, source.descriptor());
        ASSERT_NE(h, nullptr) << code_;
        EXPECT_EQ(kro311::SetAttributes(*kro_, h, kAutoToneTargetImageKey, target.descriptor()), 1)
            << c.name;
        EXPECT_EQ(kro_->GetLastError(), 13) << c.name;
        // Each case compares its full picture: CMYK has 64 * 64 * 4 = 16384 bytes, 16-bit RGB 64 *
        // 64 * 3 * 2 = 24576.
        const size_t bytes = size_t(c.w) * size_t(c.h) * size_t(c.channels) * size_t(c.bits / 8);
        EXPECT_EQ(std::memcmp(target.descriptor()->channel[0].data,
                              untouched.descriptor()->channel[0].data, bytes),
                  0)
            << c.name;
    }
}

TEST(AutoToneCopy, SidesHalveWhileTheWidthThenTheHeightIsTooLarge) {
    struct Case {
        int32_t w, h, maxSide, wantW, wantH;
    };
    // Both sides halve together, first until the width fits, then until the height does. 600 x
    // 3000 becomes 300 x 1500 for the width, then 150 x 750 and 75 x 375 for the height, so the
    // width can end far below the limit.
    const Case cases[] = {{2000, 1000, 512, 500, 250},
                          {600, 3000, 512, 75, 375},
                          {300, 200, 512, 300, 200},
                          {2000, 1000, 4, 500, 250}}; // below 8: the default
    for (const Case& c : cases) {
        const CopySize size = AutoToneCopySize(c.w, c.h, c.maxSide);
        EXPECT_EQ(size.width, c.wantW) << c.w << " x " << c.h;
        EXPECT_EQ(size.height, c.wantH) << c.w << " x " << c.h;
    }
}

// The accumulator as the rule states it, walked item by item.
std::vector<int64_t> AccumulatorPicks(int64_t s, int64_t t) {
    std::vector<int64_t> picks;
    // Starting full makes item 0 the first pick. For 250 to 75 the first pick empties the
    // accumulator; it then grows by 75 per item and reaches 300 at item 4, the next pick, which is
    // ceil(250 / 75). The 50 left over carry on, and item 7 follows. The rule gives t picks only
    // while t is not above s.
    int64_t acc = s;
    for (int64_t i = 0; i < s; ++i) {
        if (acc >= s) {
            picks.push_back(i);
            acc -= s;
        }
        acc += t;
    }
    return picks;
}

// Each copy pixel holds the coordinates of the source pixel it was taken from.
TEST(AutoToneCopy, TheAccumulatorTakesSourceItemCeilOfKTimesSOverT) {
    // Exactly t picks must come out, also when nothing is reduced (40 to 40). The loop below
    // relies on it when it indexes picks up to t - 1.
    for (auto [s, t] : {std::pair{200, 50}, {250, 75}, {97, 31}, {40, 40}})
        ASSERT_EQ(AccumulatorPicks(s, t).size(), size_t(t)) << s;
    for (auto [s, t] : {std::pair{200, 50}, {250, 75}, {97, 31}}) {
        const std::vector<int64_t> picks = AccumulatorPicks(s, t);
        for (int64_t k = 0; k < t; ++k)
            EXPECT_EQ(ReducedSourceItem(k, s, t), picks[size_t(k)]) << s << " -> " << t;
    }
    // Two border pixels and 6 padding bytes per line surround the region. A reduction that started
    // at the buffer's first byte or got the line length wrong would pick up the 0xA5 filler or a
    // shifted pixel.
    TestImage source(250, 97, 3, 16, kRgbSpace, {"padded", false, 6, 2},
                     [](int32_t c, int32_t x, int32_t y) {
                         // The coordinate sits in the upper byte of the 16-bit sample and must
                         // arrive unchanged in the 8-bit copy. The largest, 249 and 96, fit into a
                         // byte.
                         return uint32_t((c == 0 ? x : c == 1 ? y : 7) << 8);
                     });
    ImageBufferDescriptor copy{};
    std::vector<uint8_t> bytes(75 * 31 * 3);
    copy.regionWidth = copy.fullWidth = 75;
    copy.regionHeight = copy.fullHeight = 31;
    copy.channelCount = 3;
    copy.channel[0] = {nullptr, bytes.data(), 8, 3, 75 * 3};
    ReduceImage(*source.descriptor(), copy);
    const std::vector<int64_t> columns = AccumulatorPicks(250, 75), rows = AccumulatorPicks(97, 31);
    for (int32_t y = 0; y < 31; ++y)
        for (int32_t x = 0; x < 75; ++x) {
            ASSERT_EQ(bytes[size_t(3 * (y * 75 + x))], columns[size_t(x)]) << x << "," << y;
            ASSERT_EQ(bytes[size_t(3 * (y * 75 + x) + 1)], rows[size_t(y)]) << x << "," << y;
            ASSERT_EQ(bytes[size_t(3 * (y * 75 + x) + 2)], 7);
        }
}

// A pixel of exactly this hue, chroma and lightness, found among the colours whose largest
// and smallest channels give that chroma and lightness.
Rgb8 PixelOfHue(int32_t hue, int32_t chroma, int32_t lightness) {
    // For chroma 42 and lightness 200 the largest channel is 221 and the smallest 179. An odd
    // chroma puts its extra step below the lightness, since the half is rounded down.
    const int32_t top = lightness + chroma / 2, bottom = top - chroma;
    // With the two extremes fixed, only the middle channel and the order of the channels can
    // change the hue. The six orders cover the whole colour circle, and each trial is converted
    // back, because rounding may miss the wanted hue.
    for (int32_t mid = bottom; mid <= top; ++mid)
        for (const Rgb8& rgb :
             {Rgb8{top, mid, bottom}, Rgb8{mid, top, bottom}, Rgb8{bottom, top, mid},
              Rgb8{bottom, mid, top}, Rgb8{mid, bottom, top}, Rgb8{top, bottom, mid}}) {
            const Hls252 hls = RgbToHls252(rgb.r, rgb.g, rgb.b);
            if (hls.hue == hue && hls.saturation == chroma && hls.lightness == lightness)
                return rgb;
        }
    // Marks the test as failed but lets it run on with a default pixel, since a function that
    // returns a value cannot use the ASSERT macros.
    ADD_FAILURE() << "no pixel of hue " << hue;
    return {};
}

uint32_t Channel(const Rgb8& rgb, int32_t c) {
    return uint32_t(c == 0 ? rgb.r : c == 1 ? rgb.g : rgb.b);
}

TEST_F(AutoToneTest, StatisticsOfSyntheticImages) {
    {
        TestImage flat = Rgb(64, 64, [](int32_t, int32_t, int32_t) { return 128u; });
        kroobject* h = Make(kAutoToneSourceImageKey, flat.descriptor());
        ASSERT_NE(h, nullptr) << code_;
        const ToneAnalysis& a = Record(h).analysis;
        // Level 128 belongs to sixteenth 128 / 16 = 8. The shares are in thousandths, so this one
        // holds all 1000.
        EXPECT_EQ(a.sixteenthShare[8], 1000);
        EXPECT_EQ(std::accumulate(a.sixteenthShare, a.sixteenthShare + 16, 0), 1000);
        EXPECT_EQ(a.castStrength, 0); // neutral highlights
    }
    struct Cast {
        int32_t brightHue, darkHue;
        bool strong;
    };
    // Hues lie on a circle of 252 steps. 1 and 251 are only 2 steps apart across zero, so
    // highlights and shadows share a cast; a plain difference of 250 would miss that. 0 and 126
    // are opposite each other, and no cast may be reported.
    for (const Cast& cast : {Cast{1, 251, true}, Cast{0, 126, false}}) {
        const Rgb8 bright = PixelOfHue(cast.brightHue, 42, 200);
        const Rgb8 dark = PixelOfHue(cast.darkHue, 42, 60);
        // The upper half is bright and the lower half dark, in equal numbers of pixels.
        TestImage image = Rgb(64, 64, [&](int32_t c, int32_t, int32_t y) {
            return Channel(y < 32 ? bright : dark, c);
        });
        kroobject* h = Make(kAutoToneSourceImageKey, image.descriptor());
        ASSERT_NE(h, nullptr) << code_;
        if (cast.strong)
            EXPECT_GE(Record(h).analysis.castStrength, 50) << cast.brightHue;
        else
            EXPECT_EQ(Record(h).analysis.castStrength, 0) << cast.brightHue;
    }
    // Narrow copies have uniform texture; a grey one weights its darkest sixteenth by 1.5.
    TestImage narrow = Rgb(20, 40, Gradient);
    TestImage narrowGrey(20, 40, 1, 8, kGraySpace, {"grey"}, Gradient);
    kroobject* colour = Make(kAutoToneSourceImageKey, narrow.descriptor());
    kroobject* grey = Make(kAutoToneSourceImageKey, narrowGrey.descriptor());
    ASSERT_TRUE(colour != nullptr && grey != nullptr);
    for (int32_t k = 0; k < 16; ++k) {
        EXPECT_EQ(Record(colour).analysis.sixteenthDetail[k], 160) << k;
        EXPECT_EQ(Record(grey).analysis.sixteenthDetail[k], k == 0 ? 240 : 160) << k;
    }
}

// Increments sum to 1, and step 22 bends them by the gamma relative to 1.8.
TEST_F(AutoToneTest, ToneIncrementsSumToOneAndBendWithTheGamma) {
    TestImage source = Rgb(96, 64, Gradient);
    kroobject* h = Make(kAutoToneSourceImageKey, source.descriptor());
    ASSERT_NE(h, nullptr) << code_;
    AutoToneRecord& record = Record(h);
    // ComputeToneParameters writes its results into the analysis. The second run must start from
    // the same measurements as the first, so they are put back in between.
    const ToneAnalysis saved = record.analysis;
    // The gamma is passed in thousandths. 1800 is the reference itself and leaves the increments
    // unbent, which makes them the base for the comparison.
    ComputeToneParameters(record, 1800, false);
    double base[16];
    std::copy(record.analysis.toneIncrements, record.analysis.toneIncrements + 16, base);
    EXPECT_NEAR(std::accumulate(base, base + 16, 0.0), 1.0, 1e-12);
    record.analysis = saved;
    ComputeToneParameters(record, 3600, false);
    double expected[16], sum = 0.0;
    // 3600 is twice the reference. Each increment is divided by twice the middle of its sixteenth:
    // 8/256 for k = 0, a factor of 16, and 248/256 for k = 15, a factor of about 0.52. The dark
    // end gains, and dividing by the sum afterwards brings the total back to 1.
    for (int32_t k = 0; k < 16; ++k)
        sum += expected[k] = base[k] / (2.0 * ((8.0 + 16.0 * k) / 256.0));
    for (int32_t k = 0; k < 16; ++k)
        EXPECT_NEAR(record.analysis.toneIncrements[k], expected[k] / sum, 1e-12) << k;
}

TEST_F(AutoToneTest, OptionsZeroGiveIdentityCurvesAndNoNodes) {
    TestImage source = Rgb(96, 64, Gradient);
    kroobject* h = Make(kAutoToneOptionsKey, 0, kAutoToneSourceImageKey, source.descriptor());
    ASSERT_NE(h, nullptr) << code_;
    AutoToneRecord& record = Record(h);
    for (int32_t k = 0; k < kToneCurvePoints; ++k)
        EXPECT_FLOAT_EQ(Curve(&record.toneLut.handle, 0, 17)[size_t(k)], float(k * 255.0 / 16));
    // The other three channels are checked by two points, 0 and 255: a straight line needs no
    // more.
    for (int32_t c = 1; c < 4; ++c)
        EXPECT_EQ(Curve(&record.toneLut.handle, c, 2), (std::vector<float>{0.0f, 255.0f}));
    EXPECT_EQ(record.nodes.count, 0);
    EXPECT_EQ(record.adjustmentPresent, 0);
}

// The default options on RGB: a tone curve (in the LUT set or the adjustment) and no skin node.
TEST_F(AutoToneTest, DefaultOptionsBuildTheToneCurveWithoutASkinNode) {
    TestImage source = Rgb(96, 64, Gradient);
    kroobject* h = Make(kAutoToneSourceImageKey, source.descriptor());
    ASSERT_NE(h, nullptr) << code_;
    AutoToneRecord& record = Record(h);
    const double sum =
        std::accumulate(record.analysis.toneIncrements, record.analysis.toneIncrements + 16, 0.0);
    EXPECT_NEAR(sum, 1.0, 1e-9);
    const int32_t skinWidth = 80 * 252 / 360;
    for (int32_t n = 0; n < record.nodes.count; ++n)
        EXPECT_NE(record.nodes.parameters[0][8 * n], float(skinWidth));
    // Two balance nodes and six hue nodes are the most that can come together without the skin
    // node.
    EXPECT_LE(record.nodes.count, 8);
}

// A source of six bright near-neutral hues, a skin patch with a lightness ramp in the centre of
// the grid, and dark grey around it: both balance nodes, six hue nodes and the skin node.
TestImage SkinAndHues(int32_t firstCell) {
    return Rgb(256, 256, [firstCell](int32_t c, int32_t x, int32_t y) {
        const int32_t cx = x / 8, cy = y / 8;
        if (cx >= firstCell && cx < firstCell + 6 && cy >= 13 && cy < 19) {
            const double f = 0.55 + 0.45 * (y - 104) / 47.0;
            const int32_t skin[3] = {220, 170, 140};
            return uint32_t(skin[c] * f);
        }
        if (y < 64) {
            // Six bands of about 43 pixels, 42 hue steps apart: x = 42 still gives sector 0, x =
            // 43 gives sector 1.
            const int32_t sector = x * 6 / 256;
            return Channel(Hls252ToRgb(42 * sector, 20, 205), c);
        }
        return 90u; // dark enough not to count as a bright neutral
    });
}

TEST_F(AutoToneTest, AllNodeKindsTogetherGiveNineNodes) {
    TestImage source = SkinAndHues(13);
    kroobject* h = Make(kAutoToneOptionsKey, 15, kAutoToneSourceImageKey, source.descriptor());
    ASSERT_NE(h, nullptr) << code_;
    AutoToneRecord& record = Record(h);
    EXPECT_GE(record.analysis.castStrength, 11);
    EXPECT_GT(record.analysis.skinWeight, 0);
    // The hues found must be those painted into the six bands, 0, 42 and so on up to 210, in the
    // same order.
    for (int32_t i = 0; i < kHueSectors; ++i)
        EXPECT_EQ(record.analysis.hueNodes[i].hue, 42 * i);
    EXPECT_EQ(record.nodes.count, 9);
    // Turns the skin's lightness into an index of the curve: 150 gives (150 - 8) / 16 = 8. The
    // lower bound of 0 keeps very dark skin inside the array.
    const int32_t j = std::max((record.analysis.skinLightness - 8) / 16, 0);
    EXPECT_GE(record.analysis.skinCurve[j], 0.8 / 16);
    kroobject* scc = nullptr;
    kro311::GetAttributes(*kro_, h, kAutoToneSelectiveColorKey, &scc);
    // The attribute answers the address of the record's own sub-object, not of a copy, so the
    // handle belongs to the AutoTone object and the test does not destroy it.
    EXPECT_EQ(scc, &record.selectiveColor);
}

// The object's corrections equal its returned sub-objects run over a copy of the target.
TEST_F(AutoToneTest, ApplyingEqualsRunningTheReturnedObjects) {
    for (int32_t options : {7, 15, 0x1007, 33}) {
        TestImage source = SkinAndHues(13);
        // target and byHand start out with the same pixels; one is corrected by the object, the
        // other step by step below.
        TestImage target = Rgb(256, 256, Gradient);
        TestImage byHand = Rgb(256, 256, Gradient);
        kroobject* h =
            Make(kAutoToneOptionsKey, options, kAutoToneSourceImageKey, source.descriptor());
        ASSERT_NE(h, nullptr) << code_;
        ASSERT_EQ(kro311::SetAttributes(*kro_, h, kAutoToneTargetImageKey, target.descriptor()), 0);
        kroobject *lut = nullptr, *scc = nullptr, *adjustment = nullptr;
        kro311::GetAttributes(*kro_, h, kAutoToneToneLutKey, &lut, kAutoToneSelectiveColorKey, &scc,
                              kAutoToneAdjustmentKey, &adjustment);
        ASSERT_NE(lut, nullptr);
        ASSERT_TRUE(RunInFrame(context(), [&] {
            // The tone LUT comes first, then the adjustment, then the selective colour, the later
            // steps working in place on what byHand already holds. The comparison is byte for
            // byte, so another order or one more rounding step could make it fail.
            ApplyLutSet(lut, source.descriptor(), byHand.descriptor());
            // Having an adjustment handle is not enough: the object applies it only when the
            // analysis has enabled it, and the run by hand must follow that.
            if (adjustment != nullptr && Record(h).analysis.adjustmentEnable != 0)
                ExecuteTransform(adjustment, byHand.descriptor(), byHand.descriptor());
            if (scc != nullptr) ExecuteTransform(scc, byHand.descriptor(), byHand.descriptor());
        }));
        EXPECT_EQ(std::memcmp(target.descriptor()->channel[0].data,
                              byHand.descriptor()->channel[0].data, 256 * 256 * 3),
                  0)
            << options;
    }
}

// A node is stored with its colours x 255 and its parameter records; a 21st only prints.
TEST(AutoToneNodes, NodesAreStoredUpToTwentyAndThenOnlyReported) {
    auto record = std::make_unique<AutoToneRecord>();
    const double source[3] = {0.5, 0.25, 1.0}, target[3] = {0.8, 0.8, 0.8};
    // Colours are stored per channel and then per node: source[1][0] is 0.25 * 255 = 63.75 and
    // target[2][0] is 0.8 * 255 = 204. The hue of -90 wraps to 270 degrees, and 270 * 252 / 360 =
    // 189.
    UpdateSCCNode(*record, source, target, -90.0, 30.0, 100.0);
    EXPECT_EQ(record->nodes.count, 1);
    EXPECT_FLOAT_EQ(record->nodes.source[1][0], 63.75f);
    EXPECT_FLOAT_EQ(record->nodes.target[2][0], 204.0f);
    EXPECT_FLOAT_EQ(record->nodes.parameters[0][0], 189.0f); // 270 degrees on the 252 circle
    EXPECT_FLOAT_EQ(record->nodes.parameters[6][0], 100.0f);
    EXPECT_FLOAT_EQ(record->nodes.parameters[5][5], 0.75f);
    EXPECT_FLOAT_EQ(record->nodes.parameters[3][0], 0.0f);
    // Setting the count directly makes the table full without adding the other nodes; the next
    // call must print its message and leave the count alone.
    record->nodes.count = kAutoToneMaxNodes;
    testing::internal::CaptureStdout();
    UpdateSCCNode(*record, source, target, 30.0, 30.0, 100.0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "/!Index out of range. (UpdateSCCNode)");
    EXPECT_EQ(record->nodes.count, kAutoToneMaxNodes);
}

// Cells of the grid filled as a test needs them.
struct Grid {
    CellRecord cells[kToneCells] = {};
    Grid() {
        for (CellRecord& cell : cells)
            ClearCellStatistics(cell);
    }
    // Makes one cell entirely skin: all 64 pixels of an 8 x 8 cell count, with lightness 150
    // inside a range from 100 to 200. Cells without this call keep the cleared statistics from the
    // constructor.
    void Skin(int32_t index) {
        CellRecord& cell = cells[index];
        cell.total = 64;
        cell.skinCount = 64;
        cell.skinPercent = 100;
        cell.skinScore = 100;
        cell.skinLightness = 150;
        cell.skinMinLightness = 100;
        cell.skinMaxLightness = 200;
        cell.skinHue = 15;
    }
};

// Checks the building blocks one after another: judging a single corner cell, sorted insertion, a
// full cluster, the conversion between index and place, and the limits of the cluster list.
TEST(ToneClusters, ThePartsCases) {
    Grid grid;
    Cluster corner;
    InitCluster(corner, grid.cells, 32);
    grid.Skin(0);
    AppendClusterElement(corner, 0);
    EXPECT_FALSE(EvaluateCluster(corner));
    EXPECT_EQ(corner.statistics.score, 13);

    Cluster sorted;
    InitCluster(sorted, grid.cells, 32);
    for (int32_t v : {3, 1, 2})
        InsertClusterElementSorted(sorted, v);
    EXPECT_EQ(std::vector<int32_t>(sorted.elements, sorted.elements + 3),
              (std::vector<int32_t>{1, 2, 3}));
    Cluster full;
    InitCluster(full, grid.cells, 32);
    // The values arrive in falling order, so each one has to go in front of all the earlier ones.
    // That the first element ends up as 0 shows that the shifting held up to the last free place.
    for (int32_t i = 0; i < kToneCells; ++i)
        ASSERT_EQ(InsertClusterElementSorted(full, kToneCells - 1 - i), 0);
    testing::internal::CaptureStdout();
    EXPECT_EQ(InsertClusterElementSorted(full, 5), -1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "\n!!!!! add cluster : nr elements = MAX !!!!\n");
    EXPECT_EQ(full.count, kToneCells);
    EXPECT_EQ(full.elements[0], 0);

    CellPlace place{};
    // With 32 cells to a row, index 33 is 1 * 32 + 1, so column 1 and row 1; CalcXY has to lead
    // back to the same index.
    ASSERT_TRUE(CellPosition(sorted, 33, &place));
    EXPECT_EQ(place.column, 1);
    EXPECT_EQ(place.row, 1);
    EXPECT_EQ(CalcXY(sorted, 1, 1), 33);

    ClusterList list;
    for (int32_t i = 0; i < kClusterListCapacity; ++i)
        ASSERT_TRUE(list.Append(CreateCluster(grid.cells, 32)));
    EXPECT_FALSE(list.Append(CreateCluster(grid.cells, 32)));
    // Entry answers null for the two numbers just outside 1 to the capacity.
    EXPECT_EQ(list.Entry(0), nullptr);
    EXPECT_EQ(list.Entry(kClusterListCapacity + 1), nullptr);
    // Two entries from the last one on would reach past the end; the call is refused as a whole
    // instead of removing the one that exists.
    EXPECT_FALSE(list.Remove(kClusterListCapacity, 2));
}

// Cells of column 0 do not see the row above's last cell as their left neighbour: a strip
// there with a strong rise to the right has no side borders.
TEST(ToneClusters, TheBorderTestDoesNotWrapAroundTheGrid) {
    Grid grid;
    Cluster strip;
    InitCluster(strip, grid.cells, 32);
    for (int32_t row = 5; row <= 10; ++row) {
        grid.Skin(row * 32);
        // Only quadrants 1 and 3 get skin; 0 and 2 stay cleared, which gives the cell its rise
        // from left to right.
        grid.cells[row * 32].quadrantSkin[1] = grid.cells[row * 32].quadrantSkin[3] = 100;
        InsertClusterElementSorted(strip, row * 32);
        // This is the cell whose index is one lower: for row 5 it is 159 beside 160, though it
        // lies at the far right of row 4. Looking for the left neighbour by index - 1 alone would
        // find it, so these cells are skin and in the cluster too.
        grid.Skin((row - 1) * 32 + 31);
        InsertClusterElementSorted(strip, (row - 1) * 32 + 31);
    }
    EvaluateCluster(strip);
    EXPECT_EQ(strip.statistics.edgeScore, 100);
}

TEST_F(AutoToneTest, SkinPatchesInTheCentreAndAtTheEdge) {
    // The three channels are equal everywhere, with values from 40 to 199, so there are many
    // lightness levels but no colour that could pass for skin.
    TestImage neutral =
        Rgb(128, 128, [](int32_t, int32_t x, int32_t y) { return uint32_t(40 + (x + y) % 160); });
    // Option 8 alone is enough for the skin search, so the other corrections stay out of this
    // test.
    kroobject* none = Make(kAutoToneOptionsKey, 8, kAutoToneSourceImageKey, neutral.descriptor());
    ASSERT_NE(none, nullptr) << code_;
    EXPECT_EQ(Record(none).analysis.skinWeight, 0);
    for (double v : Record(none).analysis.skinCurve)
        EXPECT_EQ(v, 0.0);

    TestImage centre = SkinAndHues(13);
    kroobject* h = Make(kAutoToneOptionsKey, 8, kAutoToneSourceImageKey, centre.descriptor());
    ASSERT_NE(h, nullptr) << code_;
    const ToneAnalysis& a = Record(h).analysis;
    EXPECT_GT(a.skinWeight, 0);
    const int32_t j = std::max((a.skinLightness - 8) / 16, 0);
    EXPECT_GT(a.skinCurve[j], 0.0);

    // At the left edge six edge cells make the patch a frame part: rejected, not wrapped into
    // the right side's cells.
    TestImage edge = SkinAndHues(0);
    kroobject* e = Make(kAutoToneOptionsKey, 8, kAutoToneSourceImageKey, edge.descriptor());
    ASSERT_NE(e, nullptr) << code_;
    EXPECT_EQ(Record(e).analysis.skinWeight, 0);
}

} // namespace
} // namespace kro::test
