/*
 * Checks how curve tables, whose stimulus and response arrays pair up entry by entry, are
 * evaluated linearly, through splines and from scattered nodes. The fixture builds a table from
 * known nodes, a test passes it to an evaluator with a channel mask, and the result lands in a
 * four-element stimulus or response array. Spline evaluation needs a second table, which
 * PrepareTableSplines has to fill first. The remaining tests cover array views into a table's own
 * memory and default ranges. Errors raised by the library are turned into codes that the tests
 * compare.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "kro311/core/image/color_space.h"
#include "kro311/core/storage/color_info_keys.h"
#include "kro311/objects/arrays/object_arrays.h"
#include "kro311/objects/curves/curve_kernels.h"
#include "kro311/objects/matrix/matrix3x3.h"
#include "kro311/objects/table4d/table4d.h"
#include "kro311/objects/tables/table.h"
#include "kro311/objects/tables/table_curves.h"
#include "kro311/objects/tables/table_keys.h"
#include "tests/objects/library_fixture.h"

namespace kro {
namespace {

class TableCurvesTest : public test::LibraryTest {
  protected:
    // A table of `channels` curves, channel c through (x, y + c).
    void MakeCurves(kroobject* table, const std::vector<float>& x, const std::vector<float>& y,
                    int32_t channels = 2, int32_t responses = -1) {
        const auto n = static_cast<int32_t>(x.size());
        // A negative count means as many responses as stimuli. With 2 channels and 1 response,
        // channel 2 has a stimulus side only, which the refusal test relies on.
        responses = responses < 0 ? channels : responses;
        // A failed ASSERT leaves only this helper, so the loops below never write into a table
        // that was not created, but the calling test goes on.
        ASSERT_EQ(kro311::Create(*kro_, kTableTypeId, table, kTableStimulusDimensionKey, channels,
                                 kTableResponseDimensionKey, responses, kTableArraylengthKey, n),
                  0);
        TableData* data = TableDataOf(table);
        for (int c = 0; c < channels; ++c)
            for (int32_t i = 0; i < n; ++i)
                data->stimulusArrays[c][i] = x[i];
        for (int c = 0; c < responses; ++c)
            for (int32_t i = 0; i < n; ++i)
                data->responseArrays[c][i] = y[i] + float(c);
    }
    // RunEntry only tells success from failure, so the actual code is read from the context
    // afterwards; 0 stands for success.
    template <class Work> int32_t Code(Work&& work) {
        return RunEntry(context(), work) == 0 ? 0 : ContextErrorCode(context());
    }
};

TEST_F(TableCurvesTest, LinearForwardAndBackByMask) {
    test::Handle table(kro_.get());
    MakeCurves(&table.object, {0, 100, 200}, {0, 50, 200});
    float s[4] = {50, 150, 7, 7};
    // Bits 1 and 2 of the mask select channels 1 and 2, and 16 selects the forward direction.
    // Input 50 lies halfway between the nodes (0, 0) and (100, 50) and gives 25; input 150 lies
    // halfway between (100, 51) and (200, 201) and gives 126. The -1 entries show which outputs
    // stay unwritten.
    float r[4] = {-1, -1, -1, -1};
    ASSERT_EQ(Code([&] { EvaluateTableLinear(&table.object, s, r, 16 | 3); }), 0);
    EXPECT_FLOAT_EQ(r[0], 25);
    EXPECT_FLOAT_EQ(r[1], 126); // channel 2 responses are one higher
    EXPECT_EQ(r[2], -1.0f);
    // Mask 16 alone evaluates nothing; mask 1 runs channel 1 backwards.
    ASSERT_EQ(Code([&] { EvaluateTableLinear(&table.object, s, r, 16); }), 0);
    // Backwards, 125 is halfway between the responses 50 and 200, so the stimulus is halfway
    // between 100 and 200. s[1] still holds its input of 150, because mask 1 leaves channel 2 out.
    r[0] = 125;
    ASSERT_EQ(Code([&] { EvaluateTableLinear(&table.object, s, r, 1); }), 0);
    EXPECT_FLOAT_EQ(s[0], 150);
    EXPECT_FLOAT_EQ(s[1], 150);
}

TEST_F(TableCurvesTest, EveryOperationRefusesWhatItCannotEvaluate) {
    test::Handle shortTable(kro_.get());
    MakeCurves(&shortTable.object, {0}, {0});
    test::Handle oneSided(kro_.get());
    MakeCurves(&oneSided.object, {0, 255}, {0, 255}, 2, 1);
    test::Handle packed(kro_.get());
    MakeCurves(&packed.object, {0, 255}, {0, 255});
    ASSERT_EQ(kro311::SetAttributes(*kro_, &packed.object, kByteEntriesKey, 1), 0);
    test::Handle splines(kro_.get());
    // Each mask asks forward for a channel that cannot be served: 17 is channel 1 of a one-node or
    // a packed table, and 18 is channel 2 of the table whose response side ends at channel 1.
    const struct {
        kroobject* table;
        TableChannelMask mask;
    } cases[] = {{&shortTable.object, 17}, {&oneSided.object, 18}, {&packed.object, 17}};
    float s[4] = {}, r[4] = {};
    for (const auto& c : cases) {
        EXPECT_EQ(Code([&] { EvaluateTableLinear(c.table, s, r, c.mask); }), kKroErrorBadArgument);
        EXPECT_EQ(Code([&] { EvaluateTableBSpline(c.table, s, r, c.mask); }), kKroErrorBadArgument);
        EXPECT_EQ(Code([&] { EvaluateTableCurve(c.table, s, r, c.mask); }), kKroErrorBadArgument);
        // The scattered evaluation differs from the others here: it accepts a channel without
        // responses and reports success.
        EXPECT_EQ(Code([&] { EvaluateTableScattered(c.table, s, r, c.mask); }),
                  c.table == &oneSided.object ? 0 : kKroErrorBadArgument);
        EXPECT_EQ(Code([&] { PrepareTableSplines(c.table, &splines.object, nullptr, 0); }),
                  kKroErrorBadArgument);
        // The same handle is passed in all three cases, so a refused preparation must leave it
        // empty.
        EXPECT_EQ(splines.object.typeId, 0u);
    }
}

TEST_F(TableCurvesTest, SplinesBothWaysWithEndSlopes) {
    test::Handle table(kro_.get());
    MakeCurves(&table.object, {0, 64, 128, 255}, {0, 30, 100, 255}, 1);
    test::Handle splines(kro_.get());
    // The first pair of slopes governs the forward curve and the second pair the inverse one. A
    // natural end has a second derivative of 0, hence the 0 in the response array. The inverse
    // curve must start with slope 1 although its first chord rises by 64 over 30, so its end
    // derivative cannot be 0.
    const float slopes[4] = {kNaturalEnd, kNaturalEnd, 1, 1};
    const float* block[4] = {slopes, nullptr, nullptr, nullptr};
    ASSERT_EQ(Code([&] { PrepareTableSplines(&table.object, &splines.object, block, 0); }), 0);
    const TableData* b = TableDataOf(&splines.object);
    EXPECT_EQ(b->responseArrays[0][0], 0.0f);
    EXPECT_NE(b->stimulusArrays[0][0], 0.0f);
    // A spline passes through its nodes, so node inputs give exact answers whatever the end slopes
    // are: 64 maps to 30, and 100 maps back to 128.
    float s[4] = {64, 0, 0, 0}, r[4] = {};
    ASSERT_EQ(Code([&] { EvaluateTableSpline(&table.object, &splines.object, s, r, 17); }), 0);
    EXPECT_FLOAT_EQ(r[0], 30);
    r[0] = 100;
    ASSERT_EQ(Code([&] { EvaluateTableSpline(&table.object, &splines.object, s, r, 1); }), 0);
    EXPECT_FLOAT_EQ(s[0], 128);
    // Forward only leaves the inverse derivatives as the copy had them.
    ASSERT_EQ(Code([&] { PrepareTableSplines(&table.object, &splines.object, nullptr, 16); }), 0);
    // 64 is the source table's own second stimulus, which shows that the spline table starts as a
    // copy and that mode 16 overwrites its response side only.
    EXPECT_EQ(TableDataOf(&splines.object)->stimulusArrays[0][1], 64.0f);
}

TEST_F(TableCurvesTest, ScatteredNodesWeighTowardsTheInput) {
    test::Handle table(kro_.get());
    // A node position that occurs twice (64) with two values.
    MakeCurves(&table.object, {0, 64, 64, 128, 255}, {0, 10, 30, 60, 90}, 1);
    // Both nodes at 64 count equally, so the answer is their mean, (10 + 30) / 2 = 20. At 128 a
    // single node is hit and its response 60 comes back unchanged.
    float in[4] = {64, 0, 0, 0}, out[4] = {};
    ASSERT_EQ(Code([&] { EvaluateTableScattered(&table.object, in, out, 17); }), 0);
    EXPECT_FLOAT_EQ(out[0], 20);
    in[0] = 128;
    ASSERT_EQ(Code([&] { EvaluateTableScattered(&table.object, in, out, 17); }), 0);
    EXPECT_FLOAT_EQ(out[0], 60);
    // The inputs run from -20 to 295, beyond the nodes on both sides. A weighted mean with
    // non-negative weights cannot leave the span of the responses, 0 to 90.
    for (float v = -20; v <= 300; v += 7) {
        in[0] = v;
        ASSERT_EQ(Code([&] { EvaluateTableScattered(&table.object, in, out, 17); }), 0);
        EXPECT_GE(out[0], 0.0f) << v;
        EXPECT_LE(out[0], 90.0f) << v;
    }
}

TEST_F(TableCurvesTest, ArraysViewTheTableInPlace) {
    test::Handle table(kro_.get());
    MakeCurves(&table.object, {0, 1, 2}, {5, 6, 7}, 2, 3);
    ObjectArrays arrays;
    // GetTableArrays does not set the bit depth, so a caller's value has to survive the call.
    arrays.descriptor.bits = 77;
    ASSERT_EQ(Code([&] { GetTableArrays(&table.object, &arrays, false); }), 0);
    const TableData* data = TableDataOf(&table.object);
    EXPECT_EQ(arrays.descriptor.channels, 3);
    EXPECT_EQ(arrays.descriptor.samples, 3);
    EXPECT_EQ(arrays.descriptor.bits, 77u);
    // Comparing addresses rather than values proves that nothing is copied. The view is therefore
    // usable only while the table keeps the same block.
    EXPECT_EQ(arrays.descriptor.maxima, data->responseMaxima);
    EXPECT_EQ(arrays.descriptor.channelPointers[2], data->responseArrays[2]);
    // The last argument picks the side: true views the 2 stimulus channels, false the 3 response
    // channels.
    ASSERT_EQ(Code([&] { GetTableArrays(&table.object, &arrays, true); }), 0);
    EXPECT_EQ(arrays.descriptor.channels, 2);
    EXPECT_EQ(arrays.descriptor.channelPointers[1], data->stimulusArrays[1]);
    test::Handle grid(kro_.get());
    ASSERT_EQ(kro311::Create(*kro_, kTable4dTypeId, &grid.object, 0x702081, 1, 0x703081, 2), 0);
    ASSERT_EQ(Code([&] { GetTable4dArrays(&grid.object, &arrays); }), 0);
    EXPECT_EQ(arrays.descriptor.channels, 2);
    EXPECT_EQ(arrays.descriptor.channelPointers[1], Table4dDataOf(&grid.object)->dataArrays[1]);
    EXPECT_EQ(Code([&] { GetTable4dArrays(&table.object, &arrays); }), kKroErrorBadArgument);
}

TEST_F(TableCurvesTest, DefaultRangesFollowTheColorSpaces) {
    test::Handle table(kro_.get());
    MakeCurves(&table.object, {0, 1}, {0, 1}, 3, 3);
    ASSERT_EQ(kro311::SetAttributes(*kro_, &table.object, 0x3170a1, color_space::kSRGB, 0x3230a1,
                                    color_space::kLab),
              0);
    ASSERT_EQ(Code([&] { SetDefaultRanges(&table.object); }), 0);
    const TableData* data = TableDataOf(&table.object);
    EXPECT_EQ(std::vector<float>(data->stimulusMinima, data->stimulusMinima + 3),
              (std::vector<float>{0, -128, -128}));
    EXPECT_EQ(std::vector<float>(data->responseMaxima, data->responseMaxima + 3),
              (std::vector<float>{100, 127, 127}));
    // A space without defaults keeps the ranges; other classes are left alone.
    ASSERT_EQ(kro311::SetAttributes(*kro_, &table.object, 0x3230a1, color_space::kYCC), 0);
    ASSERT_EQ(Code([&] { SetDefaultRanges(&table.object); }), 0);
    EXPECT_EQ(data->responseMaxima[1], 127.0f);
    test::Handle matrix(kro_.get());
    ASSERT_EQ(kro311::Create(*kro_, kMatrix3x3TypeId, &matrix.object), 0);
    // The snapshot reads 2000 bytes, so the matrix block must be at least that long. A table-only
    // function has to return without an error and without touching a byte of it.
    std::vector<uint8_t> before(static_cast<uint8_t*>(matrix.object.lockedData),
                                static_cast<uint8_t*>(matrix.object.lockedData) + 2000);
    ASSERT_EQ(Code([&] { SetDefaultRanges(&matrix.object); }), 0);
    EXPECT_EQ(0, std::memcmp(before.data(), matrix.object.lockedData, before.size()));
}

} // namespace
} // namespace kro
