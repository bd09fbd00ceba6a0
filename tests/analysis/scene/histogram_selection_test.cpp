// Selections over 256-bin histograms, the peak finder and the gradient texture test.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

#include "kro311/analysis/scene/histogram_selection.h"
#include "kro311/analysis/scene/image_analysis.h"
#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/core/runtime/object_handle.h"
#include "kro311/objects/tables/table.h"
#include "kro311/objects/tables/table_keys.h"
#include "tests/analysis/analysis_fixture.h"

namespace kro::test {
namespace {

// A Gaussian that reaches height at centre and falls to about 0.61 of it one width away. The
// int32_t index is promoted to double, so centres between bins work too.
double Bump(int32_t i, double centre, double width, double height) {
    return height * std::exp(-(i - centre) * (i - centre) / (2.0 * width * width));
}

class SelectionTest : public AnalysisTest {
  protected:
    void TearDown() override { ReleaseObject(&table_, context()); }

    // Builds each histogram in the one member table, so the pointer from an earlier call refers to
    // the same object with new contents. Releasing first lets a loop over cases call this
    // repeatedly without leaving the previous table behind. The creation check is an EXPECT
    // because a gtest ASSERT can't be used in a function that returns a value.
    kroobject* Histogram(const std::function<double(int32_t)>& count) {
        ReleaseObject(&table_, context());
        EXPECT_EQ(RunEntry(context(),
                           [&] {
                               CreateObjectKeys(
                                   9, library_, kTableTypeId, &table_, kTableStimulusDimensionKey,
                                   1, kTableResponseDimensionKey, 0, kTableArraylengthKey, 256);
                           }),
                  0);
        float* bins = TableDataOf(&table_)->stimulusArrays[0];
        // The loop bound has to match the array length of 256 requested above. Truncation keeps
        // the float bins whole numbers, as real counts are.
        for (int32_t i = 0; i < 256; ++i)
            bins[i] = float(std::trunc(count(i)));
        return &table_;
    }

    // The selected bins as (first, last) runs.
    static std::vector<std::pair<int32_t, int32_t>> Runs(const SelectionMask mask) {
        std::vector<std::pair<int32_t, int32_t>> runs;
        for (int32_t i = 0; i < 256; ++i) {
            if (mask[i] == 0) continue;
            // A bin extends the last run only when it directly follows it. The first selected bin,
            // and one after a gap, open a run whose two ends are equal, so bins 3, 4 and 9 give
            // {3, 4} and {9, 9}.
            if (!runs.empty() && runs.back().second == i - 1)
                runs.back().second = i;
            else
                runs.push_back({i, i});
        }
        return runs;
    }

    kroobject table_{};
};

using RunList = std::vector<std::pair<int32_t, int32_t>>;

TEST_F(SelectionTest, RangeSelectionsByRule) {
    struct Case {
        const char* name;
        std::function<double(int32_t)> count;
        int16_t lo, len;
        RunList expected;
    };
    auto plateau = [](int32_t i) { return i >= 200 && i <= 230 ? 1000.0 : 10.0; };
    auto twoPeaks = [](int32_t i) {
        return (i >= 40 && i <= 80) || (i >= 120 && i <= 160) ? 1000.0 : 0.0;
    };
    // Both ends of an expected run are inclusive: lo 10 and len 20 end at 10 + 20 - 1 = 29. For 40
    // and -260 the light run starts at -(40 - 260) = 220. The centred run starts at 217 - 20 / 2 =
    // 207 and ends 20 bins later, at 226.
    const Case cases[] = {
        // The fall is seen once a whole slope window has passed the edge: four bins late.
        {"one peak, default", plateau, 0, 0, {{200, 234}}},
        {"explicit run", plateau, 10, 20, {{10, 29}}},
        // len below -lo: the dark run up to lo and the light run from -(lo + len).
        {"both ends", plateau, 40, -260, {{0, 39}, {220, 255}}},
        // Peaks found as 40..84 and 120..164: the split 101 by their areas, on the side of
        // the first densest window.
        {"two equal peaks split between them", twoPeaks, 0, 0, {{0, 100}}},
        {"run moved onto the nearest peak", plateau, -180, -70, {{200, 234}}},
        // lo -256: a run of -len bins centred on the largest peak's middle bin, 217.
        {"run centred on the largest peak", plateau, -256, -20, {{207, 226}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // No initial values are given here and Runs reads all 256 entries, so the check also
        // relies on the selection writing the bins it leaves out.
        SelectionMask mask;
        kroobject* table = Histogram(c.count);
        ASSERT_EQ(RunEntry(context(),
                           [&] {
                               SelectHistogramRange(table, kSelectLevels, c.lo, c.len, 15, 63, -1,
                                                    5, mask);
                           }),
                  0);
        EXPECT_EQ(Runs(mask), c.expected);
    }
}

TEST_F(SelectionTest, GammaSelectionKeepsTheExtremes) {
    SelectionMask mask;
    // The floor of 100 keeps every bin occupied, so the bins at both extremes are never empty; the
    // mode peaks at 5100 in bin 150.
    kroobject* table = Histogram([](int32_t i) { return 100.0 + Bump(i, 150, 10, 5000); });
    ASSERT_EQ(
        RunEntry(context(), [&] { SelectLevelsByGamma(table, kSelectLevels, 20, 50, 1.0, mask); }),
        0);
    for (int32_t i : {0, 5, 226, 255})
        EXPECT_EQ(mask[i], 1) << i;
    EXPECT_EQ(mask[6], 0);
    EXPECT_EQ(mask[44], 0);
    ASSERT_EQ(
        RunEntry(context(), [&] { SelectLevelsByGamma(table, kSelectCodes, 20, 50, 1.0, mask); }),
        0);
    // The same mask is reused: bins 226 and 255, set by the first call, must be cleared by this
    // one for the single run to end at 75.
    EXPECT_EQ(Runs(mask), (RunList{{0, 75}}));
}

// Two separated modes give two peaks, each covering its mode.
TEST(FindHistogramPeaks, TwoGaussiansGiveTwoPeaks) {
    int32_t counts[256];
    for (int32_t i = 0; i < 256; ++i)
        counts[i] = int32_t(Bump(i, 60, 8, 4000) + Bump(i, 180, 12, 3000));
    PeakList list;
    // The peak list is filled from index 1, so two peaks are peaks[1] and peaks[2], and the
    // returned index counts the same way.
    const int32_t largest = FindHistogramPeaks(counts, 5, 100, &list, true);
    ASSERT_EQ(list.count, 2);
    // A Gaussian's total goes with height times width: 4000 * 8 = 32000 against 3000 * 12 = 36000.
    // The lower mode is therefore the larger one.
    EXPECT_EQ(largest, 2); // the wider mode holds more counts
    EXPECT_LE(list.peaks[1].start, 60);
    EXPECT_GE(list.peaks[1].end, 60);
    EXPECT_LE(list.peaks[2].start, 180);
    EXPECT_GE(list.peaks[2].end, 180);
    // Areas are shares of all counts, here about 0.47 and 0.53, so two peaks that cover their
    // modes add up to nearly 1.
    EXPECT_NEAR(list.peaks[1].area + list.peaks[2].area, 1.0, 0.1);
}

TEST(FindCountThreshold, MidwayBetweenTwoModes) {
    int32_t counts[256];
    for (int32_t i = 0; i < 256; ++i)
        counts[i] = int32_t(Bump(i, 50, 8, 1000) + Bump(i, 150, 8, 1000));
    // Both modes truncate to zero 30 bins from their centres, which leaves bins 80 to 120 empty;
    // 100 is the middle of that gap and of the two centres.
    EXPECT_EQ(FindCountThreshold(counts, 256), 100);
    // Counts that overflow 32-bit window sums still find the same level.
    for (int32_t& c : counts)
        c *= 1000000;
    // A single scaled count still fits in 32 bits, at most 1000 * 1000000 = 1e9, but three
    // neighbours around a centre add up to almost 3e9, past the limit of about 2.1e9.
    EXPECT_EQ(FindCountThreshold(counts, 256), 100);
}

TEST_F(SelectionTest, FlatGradientImageIsNotBusy) {
    TestImage page(9, 7, 1, 8, 0xc02003, {"flat"}, [](int32_t, int32_t, int32_t) { return 90u; });
    WorkImage levels, gradients;
    MakeWorkImage(*page.descriptor(), 9, 7, &levels);
    MakeWorkImage(*page.descriptor(), 9, 7, &gradients);
    CopyFirstChannel(*page.descriptor(), levels.view);
    // The border must be filled before the measurement: with copies of the edge pixels around it,
    // a flat page shows no step at its rim either.
    ReplicateBorder(levels.bordered);
    // Starts at a value the test can't accept, so the 0 below proves that a result was written.
    float busy = -1.0f;
    ASSERT_EQ(
        RunEntry(context(),
                 [&] { MeasureGradientTexture(levels.view, gradients.view, &busy, 0, library_); }),
        0);
    EXPECT_EQ(busy, 0.0f);
    // Rows are stepped by lineStride and not by the width of 9, because a work image's rows also
    // hold border pixels.
    for (int32_t y = 0; y < 7; ++y)
        for (int32_t x = 0; x < 9; ++x)
            EXPECT_EQ(gradients.view.channel[0].data[y * gradients.view.channel[0].lineStride + x],
                      0);
}

TEST_F(SelectionTest, SelectionRefusesShortTables) {
    // A local table, which TearDown doesn't cover, so the test releases it itself at the end.
    kroobject shortTable{};
    ASSERT_EQ(RunEntry(context(),
                       [&] {
                           CreateObjectKeys(
                               9, library_, kTableTypeId, &shortTable, kTableStimulusDimensionKey,
                               1, kTableResponseDimensionKey, 0, kTableArraylengthKey, 16);
                       }),
              0);
    SelectionMask mask;
    EXPECT_EQ(RunEntry(context(),
                       [&] { SelectHistogramRange(&shortTable, 1, 0, 0, 15, 63, -1, 5, mask); }),
              1);
    // RunEntry only tells failure from success; the reason is read from the context, before the
    // release below makes another call on it.
    EXPECT_EQ(ContextErrorCode(context()), 13);
    ReleaseObject(&shortTable, context());
}

} // namespace
} // namespace kro::test
