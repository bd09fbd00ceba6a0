// Histogram2: creation and its refusals, counting over layouts and depths against a plain
// reference, the bin maps, clip levels and ranges, thresholds, and the interface rows.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <deque>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "kro311/analysis/histograms/histogram2.h"
#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/core/runtime/object_handle.h"
#include "tests/analysis/analysis_fixture.h"
#include "tests/host_callbacks.h"

namespace kro::test {
namespace {

// Fixture that owns each handle made through Make and keeps the last creation's error code. A test
// gets a plain pointer to a handle and must not destroy it itself, since TearDown goes through the
// whole list.
class Histogram2Test : public AnalysisTest {
  protected:
    // Entries whose creation failed are still in made_, so DestroyObject also meets handles that
    // never became an object.
    void TearDown() override {
        for (kroobject& h : made_)
            kro_->DestroyObject(&h);
    }

    // Creates through the interface; answers the handle, or null with the code in code_.
    template <class... Keys> kroobject* Make(ImageBufferDescriptor* image, Keys... keys) {
        // The slot is added before Create runs because the object is written into it in place. A
        // failed creation leaves its slot behind, and the next call takes a new one, so no handle
        // is reused within a test.
        made_.emplace_back();
        kroobject* h = &made_.back();
        const int32_t failed =
            kro311::Create(*kro_, kHistogram2TypeId, h, kHistogramImageKey, image, keys...);
        // Read at once, before another interface call can replace the last error. Success stores
        // 0, so a code from an earlier refusal does not linger.
        code_ = failed != 0 ? kro_->GetLastError() : 0;
        return failed != 0 ? nullptr : h;
    }

    // Copies the counts out, so a later accumulation can't alter a result already taken. Array
    // numbers start at 1. The caller vouches for `bins`: the copy reads that many floats from the
    // pointer without checking the length. A null answer gives an empty vector, which then fails
    // the caller's comparison instead of crashing.
    std::vector<float> Array(kroobject* h, int32_t index, int32_t bins) {
        float* counts = nullptr;
        EXPECT_EQ(kro311::GetAttributes(*kro_, h, kHistogramArrayKey, index, &counts), 0);
        if (counts == nullptr) return {};
        return {counts, counts + bins};
    }

    // The call's result is ignored on purpose of the start value: if the key is not answered, -1
    // comes back, which no expected count equals.
    int32_t ArrayCount(kroobject* h) {
        int32_t count = -1;
        kro311::GetAttributes(*kro_, h, kHistogramArrayCountKey, &count);
        return count;
    }

    // A deque, because adding at the end leaves references to existing elements valid. With a
    // vector, a second Make could move the handles and leave the pointers already given out
    // dangling.
    std::deque<kroobject> made_;
    int32_t code_ = 0;
};

// Every layout counts alike: the reference histogram of the samples, and the weighted grey
// (R + 5G + 2B) / 8 as the fourth array when it is asked for.
TEST_F(Histogram2Test, EveryLayoutCountsTheSameSamples) {
    // Fields left out of a row take their defaults, so each row departs from the plain interleaved
    // layout in a few respects and a failure points to one of them.
    const ImageLayout layouts[] = {
        {"interleaved"},
        {"planar", true},
        {"padded", false, 5},
        {"region", false, 3, 4},
        {"gapped pixels", false, 0, 0, 1},
        {"planar padded region", true, 2, 3},
    };
    for (int32_t bits : {8, 16}) {
        // For 8 bits the mask is 0xff and n is 256; for 16 bits they are 0xffff and 65536. Scatter
        // gets the mask so that a sample stays a valid index into the n reference bins.
        const uint32_t mask = (1u << bits) - 1u;
        const int32_t w = 7, h = 5, n = 1 << bits;
        // Float counts can be compared for equality because they are small whole numbers, which a
        // float holds exactly.
        std::vector<std::vector<float>> expected(4, std::vector<float>(size_t(n), 0.0f));
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x) {
                uint32_t s[3];
                for (int32_t c = 0; c < 3; ++c) {
                    s[c] = Scatter(c, x, y, mask);
                    expected[size_t(c)][s[c]] += 1.0f;
                }
                // The weights 1 + 5 + 2 add up to 8, so the shift by 3 brings the sum back into
                // the sample range: three samples of 255 give 2040 >> 3 = 255. For (8, 16, 4) the
                // sum is 8 + 80 + 8 = 96, which lands in bin 12.
                expected[3][(s[0] + 5 * s[1] + 2 * s[2]) >> 3] += 1.0f;
            }
        // With and without the grey channel (8-bit interleaved RGB takes its own loop for each).
        for (const ImageLayout& layout : layouts)
            for (const int32_t grey : {1, 0}) {
                SCOPED_TRACE(std::string(layout.name) + " " + std::to_string(bits) + " bits" +
                             (grey != 0 ? " with grey" : ""));
                TestImage image(
                    w, h, 3, bits, kRgbSpace, layout,
                    [&](int32_t c, int32_t x, int32_t y) { return Scatter(c, x, y, mask); });
                kroobject* hist = Make(image.descriptor(), kHistogramGreyChannelKey, grey);
                ASSERT_NE(hist, nullptr) << code_;
                ASSERT_EQ(kro_->AccumulateImageHistograms(hist, image.descriptor()), 0);
                // Without grey the fourth reference array is still filled but not compared, and
                // the array count shows that the histogram has no fourth array.
                const int32_t arrays = grey != 0 ? 4 : 3;
                ASSERT_EQ(ArrayCount(hist), arrays);
                for (int32_t k = 0; k < arrays; ++k)
                    EXPECT_EQ(Array(hist, k + 1, n), expected[size_t(k)]) << "array " << k + 1;
            }
    }
}

// CMYK counts reversed (sample v in bin N - 1 - v); its grey max - K/2 - min(C, M, Y)/2 is the
// first response array.
TEST_F(Histogram2Test, CmykCountsReversedWithGreyAfterTheInks) {
    for (bool planar : {false, true}) {
        TestImage image(5, 3, 4, 8, kCmykSpace, {"cmyk", planar},
                        [](int32_t c, int32_t x, int32_t y) { return Scatter(c, x, y, 0xff); });
        kroobject* hist = Make(image.descriptor(), kHistogramGreyChannelKey, 1);
        ASSERT_NE(hist, nullptr);
        ASSERT_EQ(kro_->AccumulateImageHistograms(hist, image.descriptor()), 0);
        ASSERT_EQ(ArrayCount(hist), 5);
        std::vector<std::vector<float>> expected(5, std::vector<float>(256, 0.0f));
        for (int32_t y = 0; y < 3; ++y)
            for (int32_t x = 0; x < 5; ++x) {
                uint32_t s[4];
                for (int32_t c = 0; c < 4; ++c) {
                    s[c] = Scatter(c, x, y, 0xff);
                    // Reversed by hand here, since the reference must not rely on the library's
                    // own bin map: ink 0 counts in bin 255, full ink in bin 0.
                    expected[size_t(c)][255 - s[c]] += 1.0f;
                }
                // With C, M, Y, K = 100, 60, 80, 50 the grey is 255 - 25 - 30 = 200, counted in
                // bin 55. Each half is cut to a whole number before subtracting. The two halves
                // are at most 127 each, so the unsigned result is never below 1 and can't wrap.
                const uint32_t grey = 255 - (s[3] >> 1) - (std::min({s[0], s[1], s[2]}) >> 1);
                expected[4][255 - grey] += 1.0f;
            }
        for (int32_t k = 0; k < 5; ++k)
            EXPECT_EQ(Array(hist, k + 1, 256), expected[size_t(k)]) << planar << " array " << k;
    }
}

// A grey channel needs the three or four channels its mix reads; without them none is counted.
TEST_F(Histogram2Test, GreyChannelOnlyWithTheSpacesChannels) {
    struct Case {
        uint32_t space;
        int32_t channels, arrays;
    };
    // The channel count must match exactly: RGB with five channels goes without grey just as RGB
    // with two does. Three grey-space channels get none either, so the colour space decides as
    // well as the number. The last row is the one that gains an array, 4 + 1 = 5.
    for (const Case& c : {Case{kCmykSpace, 3, 3}, Case{kRgbSpace, 2, 2}, Case{kRgbSpace, 5, 5},
                          Case{kGraySpace, 3, 3}, Case{kCmykSpace, 4, 5}}) {
        TestImage image(3, 2, c.channels, 8, c.space, {"few"},
                        [](int32_t k, int32_t x, int32_t y) { return Scatter(k, x, y, 0xff); });
        kroobject* hist = Make(image.descriptor(), kHistogramGreyChannelKey, 1);
        // Asking for a grey channel that can't be mixed is no error: creation succeeds and the
        // request is dropped.
        ASSERT_NE(hist, nullptr);
        EXPECT_EQ(ArrayCount(hist), c.arrays) << c.channels;
        EXPECT_EQ(kro_->AccumulateImageHistograms(hist, image.descriptor()), 0);
    }
}

// Samples of fewer bits than their byte are masked: a 4-bit image counts in 16 bins whatever
// its upper bits hold.
TEST_F(Histogram2Test, NarrowSamplesAreMasked) {
    // Column x holds 0xf0 | x, so column 3 is 0xf3 and must count as 3. Two rows make that two
    // counts for each of bins 0 to 3.
    TestImage image(4, 2, 1, 4, kGraySpace, {"gray"},
                    [](int32_t, int32_t x, int32_t) { return uint32_t(0xf0 | x); });
    kroobject* hist = Make(image.descriptor());
    ASSERT_NE(hist, nullptr);
    ASSERT_EQ(kro_->AccumulateImageHistograms(hist, image.descriptor()), 0);
    const std::vector<float> counts = Array(hist, 1, 16);
    EXPECT_EQ(counts[0], 2.0f);
    EXPECT_EQ(counts[3], 2.0f);
    // Bin 15 would fill if values above the range were clamped to the top bin instead of masked.
    EXPECT_EQ(counts[15], 0.0f);
}

// Accumulating adds to the counts already there and does not start afresh, which lets several
// images share one histogram.
TEST_F(Histogram2Test, AccumulatingTwiceDoublesEveryCount) {
    TestImage image(6, 4, 3, 8, kRgbSpace, {"rgb"},
                    [](int32_t c, int32_t x, int32_t y) { return Scatter(c, x, y, 0xff); });
    kroobject* hist = Make(image.descriptor(), kHistogramGreyChannelKey, 1);
    ASSERT_NE(hist, nullptr);
    ASSERT_EQ(kro_->AccumulateImageHistograms(hist, image.descriptor()), 0);
    std::vector<std::vector<float>> once;
    for (int32_t k = 1; k <= 4; ++k)
        once.push_back(Array(hist, k, 256));
    ASSERT_EQ(kro_->AccumulateImageHistograms(hist, image.descriptor()), 0);
    for (int32_t k = 1; k <= 4; ++k) {
        std::vector<float> twice = once[size_t(k - 1)];
        for (float& v : twice)
            v *= 2.0f;
        EXPECT_EQ(Array(hist, k, 256), twice);
    }
}

// An image of two bands (rows of 16384 pixels: bands of 64 rows), interleaved and planar:
// counted band by band as the whole, with progress once a band; a cancel after the first band
// answers 21 and leaves the histogram as it was, so that counting again gives the counts once.
TEST_F(Histogram2Test, LargeImagesCountInBandsThatACancelStops) {
    // The band height follows from the width: 16384 x 64 is 1048576 pixels. A narrower image of 70
    // rows need not split, so the width must stay large for the cancel to have a second band to
    // stop.
    const int32_t w = 16384, h = 70; // bands of 64 and 6 rows
    const ImageLayout layouts[] = {{"interleaved"}, {"planar padded", true, 3}};
    // The image has 16384 x 70 = 1146880 pixels, well below 2^24, so even a bin that took every
    // sample would be exact in a float.
    std::vector<std::vector<float>> expected(4, std::vector<float>(256, 0.0f));
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            uint32_t s[3];
            for (int32_t c = 0; c < 3; ++c) {
                s[c] = Scatter(c, x, y, 0xff);
                expected[size_t(c)][s[c]] += 1.0f;
            }
            expected[3][(s[0] + 5 * s[1] + 2 * s[2]) >> 3] += 1.0f;
        }
    for (const ImageLayout& layout : layouts) {
        SCOPED_TRACE(layout.name);
        TestImage image(w, h, 3, 8, kRgbSpace, layout,
                        [](int32_t c, int32_t x, int32_t y) { return Scatter(c, x, y, 0xff); });
        kroobject* hist = Make(image.descriptor(), kHistogramGreyChannelKey, 1);
        ASSERT_NE(hist, nullptr) << code_;
        // The cancelled run must come first, on the same histogram as the full run. Anything the
        // first band left behind would then show as counts above the reference.
        for (const int32_t cancelAt : {1, 0}) {
            CallbackRecord record;
            record.cancelAt = cancelAt;
            int32_t result = 0, error = 0;
            {
                // The recorder lives in a block of its own, so it is gone before the counts are
                // read. Result and error are taken inside, before its destructor runs.
                const RecordedCallbacks callbacks(*kro_, &record);
                ASSERT_TRUE(callbacks.installed());
                result = kro_->AccumulateImageHistograms(hist, image.descriptor());
                error = kro_->GetLastError();
            }
            if (cancelAt != 0) {
                EXPECT_EQ(result, 1);
                EXPECT_EQ(error, kKroErrorCancelled);
                EXPECT_EQ(record.polls, 1);
                // The histogram was new before this run, so "as it was" means all zeros, in the
                // grey array too.
                for (int32_t k = 1; k <= 4; ++k)
                    EXPECT_EQ(Array(hist, k, 256), std::vector<float>(256, 0.0f)) << k;
                continue;
            }
            EXPECT_EQ(result, 0) << error;
            // Lower bounds rather than exact figures: two bands give at least three polls and
            // three positions, counting more than the bands themselves.
            EXPECT_GE(record.polls, 3);
            EXPECT_GE(record.positions.size(), 3u);
            EXPECT_TRUE(std::is_sorted(record.positions.begin(), record.positions.end()));
            // The checks above are EXPECTs and do not stop the test, so an empty list must be
            // caught here before back() is called on it. Progress ends at 1000.
            EXPECT_EQ(record.positions.empty() ? 0 : record.positions.back(), 1000);
            for (int32_t k = 1; k <= 4; ++k)
                EXPECT_EQ(Array(hist, k, 256), expected[size_t(k - 1)]) << "array " << k;
        }
    }
}

// Which bin a sample value lands in, by the bins and mapping asked for.
TEST_F(Histogram2Test, BinMapsByModeAndBinCount) {
    struct Case {
        const char* name;
        int32_t bins, mapping;
        uint32_t value;
        int32_t expectedBins;
        int32_t expectedBin;
    };
    // For the bin counts 300 and 1, mapping 2 is dropped together with the count: value 1 lands in
    // bin 1, where the logarithmic map puts it in bin 31. That 31 agrees with 255 * log2(1 + 1) /
    // 8 = 31.875, cut to a whole number. In 16 linear bins 255 goes to 255 * 16 / 256 = 15.
    const Case cases[] = {
        {"default", -1, 0, 200, 256, 200},
        {"300 bins fall back to linear", 300, 2, 1, 256, 1},
        {"1 bin falls back", 1, 2, 7, 256, 7},
        {"logarithmic 0", 256, 2, 0, 256, 0},
        {"logarithmic 1", 256, 2, 1, 256, 31},
        {"logarithmic 255", 256, 2, 255, 256, 255},
        {"linear 16 bins", 16, 0, 255, 16, 15},
        {"density: black in the top bin", 256, 1, 0, 256, 255},
        {"density: white in bin 0", 256, 1, 255, 256, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestImage image(1, 1, 1, 8, kGraySpace, {"one"},
                        [&](int32_t, int32_t, int32_t) { return c.value; });
        kroobject* hist =
            Make(image.descriptor(), kHistogramBinsKey, c.bins, kHistogramMappingKey, c.mapping);
        ASSERT_NE(hist, nullptr) << code_;
        ASSERT_EQ(kro_->AccumulateImageHistograms(hist, image.descriptor()), 0);
        const std::vector<float> counts = Array(hist, 1, c.expectedBins);
        // Stops here if no array was answered, since the vector would be empty and the index below
        // out of bounds.
        ASSERT_EQ(int32_t(counts.size()), c.expectedBins);
        EXPECT_EQ(counts[size_t(c.expectedBin)], 1.0f);
        // A made-up non-null start value, never dereferenced, so that the null seen afterwards
        // must have been written by the call. A one-channel image has no array 2.
        float* beyond = reinterpret_cast<float*>(8);
        kro311::GetAttributes(*kro_, hist, kHistogramArrayKey, 2, &beyond);
        EXPECT_EQ(beyond, nullptr);
    }
}

// The curve has one entry for each of the 256 sample values, and the entry is the bin. It runs
// backwards, so value 10 goes to bin 245, which the linear map would not give.
TEST_F(Histogram2Test, CurveMappingPlacesValuesByTheCurve) {
    std::vector<float> curve(256);
    for (int32_t i = 0; i < 256; ++i)
        curve[size_t(i)] = float(255 - i);
    TestImage image(1, 1, 1, 8, kGraySpace, {"one"}, [](int32_t, int32_t, int32_t) { return 10u; });
    kroobject* hist =
        Make(image.descriptor(), kHistogramMappingKey, 3, kHistogramCurveKey, curve.data());
    ASSERT_NE(hist, nullptr);
    ASSERT_EQ(kro_->AccumulateImageHistograms(hist, image.descriptor()), 0);
    EXPECT_EQ(Array(hist, 1, 256)[245], 1.0f);
}

// Each creation breaks one rule and keeps the others, so that the cause can be told apart even
// where several refusals share code 13. Code and cause are read directly after each Make.
TEST_F(Histogram2Test, CreationRefusals) {
    // Every entry is 300, past the last of 256 bins.
    std::vector<float> wildCurve(256, 300.0f);
    HistogramDensityParameters badKind{5, 0.0f, 4.0f, 1.0f, 1.0f};
    HistogramDensityParameters noGain{3, 0.0f, 4.0f, 0.0f, 1.0f};
    HistogramDensityParameters emptySpan{4, 2.0f, 2.0f, 1.0f, 1.0f};
    HistogramDensityParameters flatGamma{4, 0.0f, 4.0f, 1.0f, 0.0f};
    auto one = [](int32_t, int32_t, int32_t) { return 1u; };
    TestImage gray(2, 2, 1, 8, kGraySpace, {"g"}, one);
    TestImage bits1(2, 2, 1, 1, kGraySpace, {"b"}, one);
    TestImage bits17(2, 2, 1, 17, kGraySpace, {"b"}, one);
    TestImage nine(2, 2, 9, 8, kGraySpace, {"n"}, one);
    EXPECT_EQ(Make(gray.descriptor(), kHistogramMappingKey, 4), nullptr);
    EXPECT_EQ(code_, 13);
    EXPECT_EQ(LastCause(), Refusal::kHistogramMappingUnknown);
    EXPECT_EQ(Make(gray.descriptor(), kHistogramMappingKey, 3), nullptr);
    EXPECT_EQ(code_, 13);
    EXPECT_EQ(LastCause(), Refusal::kHistogramNoCurve);
    EXPECT_EQ(
        Make(gray.descriptor(), kHistogramMappingKey, 3, kHistogramCurveKey, wildCurve.data()),
        nullptr);
    EXPECT_EQ(code_, 13);
    EXPECT_EQ(LastCause(), Refusal::kHistogramCurveOutOfRange);
    // Two different fields, the fourth and the fifth, share the not-positive cause when they are
    // zero. The empty span has both ends at 2.0.
    const std::pair<HistogramDensityParameters*, Refusal> densities[] = {
        {&badKind, Refusal::kHistogramDensityKind},
        {&noGain, Refusal::kHistogramDensityNotPositive},
        {&emptySpan, Refusal::kHistogramDensityRange},
        {&flatGamma, Refusal::kHistogramDensityNotPositive},
    };
    for (const auto& [p, cause] : densities) {
        // The curve key carries a different type by mapping: a float array for mapping 3, a
        // density parameter block for mapping 1. The pointer's type is not visible to the callee,
        // so the mapping must match what is passed.
        EXPECT_EQ(Make(gray.descriptor(), kHistogramMappingKey, 1, kHistogramCurveKey, p), nullptr);
        EXPECT_EQ(code_, 13);
        EXPECT_EQ(LastCause(), cause) << RefusalName(LastCause());
    }
    EXPECT_EQ(Make(gray.descriptor(), 0x18090a1u, 1), nullptr);
    EXPECT_EQ(code_, 13);
    EXPECT_EQ(LastCause(), Refusal::kKeyUnknown) << RefusalName(LastCause());
    EXPECT_EQ(Make(bits1.descriptor()), nullptr);
    EXPECT_EQ(code_, 17);
    EXPECT_EQ(Make(bits17.descriptor()), nullptr);
    EXPECT_EQ(code_, 10);
    EXPECT_EQ(Make(nine.descriptor()), nullptr);
    EXPECT_EQ(code_, 10);
    // Make can't be used here because it passes an image in every call. After the refusal the
    // handle's type is still 0, so there is nothing to destroy.
    kroobject noImage{};
    EXPECT_EQ(kro311::Create(*kro_, kHistogram2TypeId, &noImage, kHistogramBinsKey, 16), 1);
    EXPECT_EQ(kro_->GetLastError(), 13);
    EXPECT_EQ(noImage.typeId, 0u);
}

// Counts of one grey ramp: levels 10 .. 59, five samples each.
class ClipTest : public Histogram2Test {
  protected:
    // The base set-up goes first because Make needs the interface. A failed ASSERT in here makes
    // googletest skip the test body, so the tests may use hist_ without checking it.
    void SetUp() override {
        Histogram2Test::SetUp();
        image_ = std::make_unique<TestImage>(
            50, 5, 1, 8, kGraySpace, ImageLayout{"ramp"},
            [](int32_t, int32_t x, int32_t) { return uint32_t(10 + x); });
        hist_ = Make(image_->descriptor());
        ASSERT_NE(hist_, nullptr);
        ASSERT_EQ(kro_->AccumulateImageHistograms(hist_, image_->descriptor()), 0);
    }
    std::unique_ptr<TestImage> image_;
    // Points into made_, so the base fixture destroys it; this class must not.
    kroobject* hist_ = nullptr;
};

TEST_F(ClipTest, LevelsAndRangesAtSeveralPercentages) {
    struct Case {
        float low, high;
        int32_t lowLevel, highLevel;
    };
    // 250 samples: 10 % is 25 samples, passed inside the sixth bin from either end.
    const Case cases[] = {{0.0f, 0.0f, 10, 59}, {10.0f, 10.0f, 15, 54}, {60.0f, 60.0f, 34, 34}};
    // At 10 % from below, bins 10 to 14 hold exactly 25 samples, and the answer is 15: the running
    // count must go past the share, not just reach it. From above, 59 to 55 give 54 likewise. At
    // 60 % each, 150 samples lead to 40 from below and 29 from above; the ends have crossed, and
    // both become (40 + 29) / 2 = 34.
    for (const Case& c : cases) {
        int32_t lows[8] = {}, highs[8] = {};
        ASSERT_EQ(kro_->GetHistogramClipLevels(hist_, c.low, c.high, lows, highs), 0);
        EXPECT_EQ(lows[0], c.lowLevel) << c.low;
        EXPECT_EQ(highs[0], c.highLevel) << c.high;
        int32_t low[8] = {}, high[8] = {};
        // The range equals the levels here because the default map has a bin for each 8-bit value,
        // so bin and sample value are the same number.
        ASSERT_EQ(kro_->GetHistogramClipRange(hist_, c.low, c.high, low, high), 0);
        EXPECT_EQ(low[0], c.lowLevel);
        EXPECT_EQ(high[0], c.highLevel);
        int32_t direct[8] = {}, directHigh[8] = {};
        // The library function behind the interface is called directly as well and must agree with
        // it.
        ComputeHistogramClipLevels(hist_, c.low, c.high, direct, directHigh);
        EXPECT_EQ(direct[0], lows[0]);
        EXPECT_EQ(directHigh[0], highs[0]);
    }
}

// A percentage outside 0..100 clips no share of the samples: it once gave the level one past the
// last bin (256 of 256), which the range could not find (34). Both entries refuse it with 16
// and leave the levels as they were.
TEST_F(ClipTest, PercentOutsideItsRangeIsRefused) {
    const float outside[] = {-1.0f, -1e30f, 100.5f, 1e30f};
    for (const float percent : outside) {
        // One side at a time is out of range while the other is a valid 0, so both arguments are
        // shown to be checked.
        for (const bool low : {true, false}) {
            SCOPED_TRACE(std::to_string(percent) + (low ? " low" : " high"));
            // Filled with -7, which can't be a level. The same arrays go through both calls, so
            // the check at the end covers the two of them.
            int32_t lows[8], highs[8];
            std::fill(std::begin(lows), std::end(lows), -7);
            std::fill(std::begin(highs), std::end(highs), -7);
            const float lowPercent = low ? percent : 0.0f, highPercent = low ? 0.0f : percent;
            EXPECT_EQ(kro_->GetHistogramClipLevels(hist_, lowPercent, highPercent, lows, highs), 1);
            EXPECT_EQ(kro_->GetLastError(), kKroErrorOutOfRange);
            EXPECT_EQ(LastCause(), Refusal::kHistogramPercentOutOfRange);
            EXPECT_EQ(kro_->GetHistogramClipRange(hist_, lowPercent, highPercent, lows, highs), 1);
            EXPECT_EQ(kro_->GetLastError(), kKroErrorOutOfRange);
            EXPECT_EQ(lows[0], -7);
            EXPECT_EQ(highs[0], -7);
        }
    }
    // The ends of the range are taken: 100 % from the bottom reaches the last filled bin.
    int32_t lows[8] = {}, highs[8] = {};
    EXPECT_EQ(kro_->GetHistogramClipLevels(hist_, 100.0f, 0.0f, lows, highs), 0);
}

TEST_F(ClipTest, RowsRefuseHandlesOfAnotherClass) {
    // A live handle of a different class, not an empty one, so the refusal comes from the class
    // check. It was made without Make, hence the explicit destroy at the end.
    kroobject table{};
    ASSERT_EQ(kro311::Create(*kro_, uint32_t(kKroClassTable), &table), 0);
    int32_t lows[8] = {}, highs[8] = {}, level = 0;
    EXPECT_EQ(kro_->GetHistogramClipLevels(&table, 0.0f, 0.0f, lows, highs), 1);
    EXPECT_EQ(kro_->GetLastError(), 13);
    EXPECT_EQ(kro_->GetHistogramClipRange(&table, 0.0f, 0.0f, lows, highs), 1);
    EXPECT_EQ(kro_->FindHistogramThreshold(&table, 1, &level), 1);
    EXPECT_EQ(kro_->AccumulateImageHistograms(&table, image_->descriptor()), 1);
    EXPECT_EQ(kro_->GetLastError(), 13);
    kro_->DestroyObject(&table);
}

// Entries 2 to 5 hold bin 1, and (2 + 6) / 2 = 4 takes the position one past the run. Bin 0 gives
// (0 + 2) / 2 = 1 the same way. Bin 3 runs to the end of the map, where the last index stands in:
// (7 + 8) / 2 = 7. A bin that no entry names gives -1.
TEST(FindLevelOfBin, MiddleOfTheRunOfEqualEntries) {
    const uint32_t map[] = {0, 0, 1, 1, 1, 1, 2, 3, 3};
    EXPECT_EQ(FindLevelOfBin(0, map, 9), 1);
    EXPECT_EQ(FindLevelOfBin(1, map, 9), 4);
    EXPECT_EQ(FindLevelOfBin(2, map, 9), 6);
    EXPECT_EQ(FindLevelOfBin(3, map, 9), 7);
    EXPECT_EQ(FindLevelOfBin(4, map, 9), -1);
}

// Thresholds of histograms written straight into the count array.
TEST_F(Histogram2Test, ThresholdsBetweenFirstAndLastPeak) {
    // Serves to create 256-bin histograms and is never accumulated; the counts come from the case
    // functions.
    TestImage image(1, 1, 1, 8, kGraySpace, {"one"}, [](int32_t, int32_t, int32_t) { return 0u; });
    struct Case {
        const char* name;
        std::function<float(int32_t)> count;
        int32_t level;
    };
    // A single peak is its own threshold. The rising counts give 127, the whole number below the
    // middle of 0 and 255. For peaks at 60 and 180 the answer is 120, halfway, which is also where
    // the two curves are lowest.
    const Case cases[] = {
        {"one peak",
         [](int32_t i) { return float(1000.0 * std::exp(-(i - 100) * (i - 100) / 50.0)); }, 100},
        {"rising", [](int32_t i) { return float(i); }, 127},
        {"two peaks",
         [](int32_t i) {
             return float(1000.0 * std::exp(-(i - 60) * (i - 60) / 40.0) +
                          1000.0 * std::exp(-(i - 180) * (i - 180) / 40.0));
         },
         120},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        kroobject* hist = Make(image.descriptor());
        ASSERT_NE(hist, nullptr);
        // This is the histogram's own storage, not a copy as Array gives, so writing to it changes
        // what the threshold search reads. The handle has to be resolved to the object first, and
        // the index counts from 1.
        float* counts = HistogramCountArray(RequireHistogram2(hist, context()), 1);
        for (int32_t i = 0; i < 256; ++i)
            counts[i] = c.count(i);
        int32_t level = -5;
        EXPECT_EQ(kro_->FindHistogramThreshold(hist, 1, &level), 0);
        EXPECT_EQ(level, c.level);
        int32_t direct = -5;
        EXPECT_EQ(FindHistogramThreshold(hist, 1, &direct), 0);
        EXPECT_EQ(direct, level);
        // One grey channel means array 1 is the sole valid index; 0 and 2 lie on either side of
        // it.
        EXPECT_EQ(kro_->FindHistogramThreshold(hist, 0, &level), 1);
        EXPECT_EQ(kro_->GetLastError(), 12345);
        EXPECT_EQ(kro_->FindHistogramThreshold(hist, 2, &level), 1);
    }
}

TEST_F(Histogram2Test, TableAndArrayKeysAnswerTheCounts) {
    TestImage image(3, 2, 3, 8, kRgbSpace, {"rgb"},
                    [](int32_t c, int32_t, int32_t) { return uint32_t(c); });
    kroobject* hist = Make(image.descriptor(), kHistogramBinsKey, 64);
    ASSERT_NE(hist, nullptr);
    // The table is reached through the histogram's attribute, not created by the test, so it is
    // not destroyed here.
    kroobject* table = nullptr;
    ASSERT_EQ(kro311::GetAttributes(*kro_, hist, kHistogramTableKey, &table), 0);
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(table->typeId, uint32_t(kKroClassTable));
    const char* name = nullptr;
    kro311::GetAttributes(*kro_, table, kKroKeyGeneralName, &name);
    EXPECT_STREQ(name, "Histogram2");
    EXPECT_EQ(ArrayCount(hist), 3);
    // An index of 0 leaves the caller's variable untouched, unlike an index past the last array,
    // which sets it to null. Callers must therefore initialise the pointer themselves.
    float* unchanged = reinterpret_cast<float*>(8);
    kro311::GetAttributes(*kro_, hist, kHistogramArrayKey, 0, &unchanged);
    EXPECT_EQ(unchanged, reinterpret_cast<float*>(8));
    // The length is the one asked for, so a size of 64 tells that array 2 was answered at all; a
    // null would have given an empty vector.
    EXPECT_EQ(Array(hist, 2, 64).size(), 64u);
}

} // namespace
} // namespace kro::test
