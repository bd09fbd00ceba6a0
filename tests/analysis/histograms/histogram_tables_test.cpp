// The plain histogram Table: its layout limits, counts over depths and layouts, and clip levels.
#include <gtest/gtest.h>

#include "kro311/analysis/histograms/histogram_tables.h"
#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/core/runtime/object_handle.h"
#include "kro311/objects/tables/table.h"
#include "tests/analysis/analysis_fixture.h"

namespace kro::test {
namespace {

// Takes a histogram table through its life on small synthetic images: created for an image's
// layout, filled from its samples, read back as counts or clip levels, and released. The steps
// share the fixture's one table_, so Create has to succeed before Accumulate runs. RunEntry turns
// both into a status the tests compare: 0 on success, 1 for a refused layout.
class HistogramTableTest : public AnalysisTest {
  protected:
    void TearDown() override { ReleaseObject(&table_, context()); }

    int32_t Create(ImageBufferDescriptor* image) {
        return RunEntry(context(), [&] { CreateHistogramTable(library_, image, &table_); });
    }
    int32_t Accumulate(ImageBufferDescriptor* image) {
        return RunEntry(context(), [&] { AccumulateHistogramTable(image, &table_); });
    }

    kroobject table_{};
};

// Each image breaks one limit alone: five channels at 8 bits, or 17 bits in a single channel. Four
// channels and 16 bits are still accepted, as the cases of the next test show.
TEST_F(HistogramTableTest, RefusesLayoutsItCannotHold) {
    auto one = [](int32_t, int32_t, int32_t) { return 1u; };
    TestImage five(2, 2, 5, 8, 0xc02003, {"five"}, one);
    TestImage deep(2, 2, 1, 17, 0xc02003, {"deep"}, one);
    for (TestImage* image : {&five, &deep}) {
        EXPECT_EQ(Create(image->descriptor()), 1);
        EXPECT_EQ(ContextErrorCode(context()), 10);
        EXPECT_EQ(table_.typeId, 0u);
    }
}

TEST_F(HistogramTableTest, CountsEveryChannelAndDoublesOnASecondPass) {
    struct Case {
        const char* name;
        int32_t channels, bits;
        ImageLayout layout;
    };
    const Case cases[] = {{"rgb 8", 3, 8, {"i"}},
                          {"planar cmyk", 4, 8, {"p", true}},
                          {"gray 16", 1, 16, {"g16", false, 2}},
                          {"gray 4 masked", 1, 4, {"g4"}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const uint32_t mask = (1u << c.bits) - 1u;
        // Samples of a 4-bit image carry noise above their bits, which the table masks off.
        TestImage image(5, 3, c.channels, c.bits, 0xc03003, c.layout,
                        [&](int32_t k, int32_t x, int32_t y) {
                            // In the 4-bit case a value of 5 is stored as 0xf5, far beyond the
                            // table's 16 entries until it is masked back to 5.
                            return Scatter(k, x, y, mask) | (c.bits == 4 ? 0xf0u : 0u);
                        });
        ASSERT_EQ(Create(image.descriptor()), 0);
        TableData* data = TableDataOf(&table_);
        ASSERT_EQ(data->arraylength, 1 << c.bits);
        ASSERT_EQ(data->stimulusDimension, c.channels);
        ASSERT_EQ(Accumulate(image.descriptor()), 0);
        // The second pass adds to the first, so the 15 pixels give each channel a sum of 30.
        ASSERT_EQ(Accumulate(image.descriptor()), 0);
        for (int32_t k = 0; k < c.channels; ++k) {
            std::vector<float> expected(size_t(1) << c.bits, 0.0f);
            for (int32_t y = 0; y < 3; ++y)
                for (int32_t x = 0; x < 5; ++x)
                    expected[Scatter(k, x, y, mask)] += 2.0f;
            EXPECT_EQ(std::vector<float>(data->stimulusArrays[k],
                                         data->stimulusArrays[k] + data->arraylength),
                      expected);
        }
        // The next case creates into the same table_, so this one goes first; after a failed
        // ASSERT, TearDown releases it instead.
        ReleaseObject(&table_, context());
    }
}

TEST_F(HistogramTableTest, ClipLevelsFromBothEnds) {
    TestImage image(20, 1, 1, 8, 0xc02003, {"ramp"},
                    [](int32_t, int32_t x, int32_t) { return uint32_t(100 + x); });
    ASSERT_EQ(Create(image.descriptor()), 0);
    ASSERT_EQ(Accumulate(image.descriptor()), 0);
    int32_t low[4] = {}, high[4] = {};
    // Ten percent of 20 pixels is two at each end: 100 and 101 are clipped below, 118 and 119
    // above.
    ASSERT_EQ(RunEntry(context(), [&] { ComputeTableClipLevels(&table_, 10.0f, low, high); }), 0);
    EXPECT_EQ(low[0], 102);
    EXPECT_EQ(high[0], 117);
}

} // namespace
} // namespace kro::test
