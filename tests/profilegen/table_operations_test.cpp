// The table operations the profile builders share: a device model sampled over a grid, and
// tables turned round into another handle and in place.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/core/runtime/library_context.h"
#include "kro311/cubes/devicemodels/device_model_levels.h"
#include "kro311/objects/table4d/table4d.h"
#include "kro311/objects/table4d/table4d_keys.h"
#include "kro311/objects/tables/table.h"
#include "kro311/objects/tables/table_keys.h"
#include "kro311/profilegen/device_model_grid.h"
#include "kro311/profilegen/table_sides.h"
#include "tests/cubes/devicemodels/device_model_fixture.h"

namespace kro {
namespace {

// Checks grid sampling and table side swapping against values worked out independently. The first
// fixture fills a grid with a marker, samples an affine device model into it through a cancel
// callback that counts its polls, and compares the nodes with direct evaluation and with the
// closed form. The second builds a small curve table whose values all differ by channel, then
// exchanges its sides into a new handle or in place. In both, library errors come back as codes,
// so refusals are tested like results.
constexpr double kConstant[3] = {20, -5, 7};
// Each row is an output and each column a device channel. Output 0 at device (1, 0, 0) is 10 * (20
// + 30) = 500. The last column has no effect on these grids, because their fourth axis stays at 0.
constexpr double kSlope[3][4] = {{30, 10, 5, -40}, {12, -20, 3, 1}, {-6, 4, 25, 2}};
// Cannot be mistaken for a sampled value of output 0, which runs from 200 to 650 over the grid;
// the cancel test relies on that.
constexpr float kUnfilled = -99.0f;

struct CancelCounter {
    int32_t polls = 0;
    int32_t cancelAt = -1; // the poll that answers non-zero; -1 never
};
// The count goes up before the comparison, so polls are numbered from 1 and a cancelAt of -1 is
// never met. Only the one matching poll answers 1; a later poll would answer 0 again.
int32_t CountingCancel(void* data) {
    auto* counter = static_cast<CancelCounter*>(data);
    return ++counter->polls == counter->cancelAt ? 1 : 0;
}

class TableOperationsTest : public test::DeviceModelTest {
  protected:
    // A float grid of 9 x 9 x 9 x 1 nodes (index values 0..8, the last axis 0) and three
    // outputs, every value kUnfilled.
    void MakeGrid(kroobject* grid) {
        // The node numbers key reads one count per stimulus dimension, hence four numbers after
        // it.
        ASSERT_EQ(kro311::Create(*kro_, kTable4dTypeId, grid, kTable4dStimulusDimensionKey, 4,
                                 kTable4dResponseDimensionKey, 3, kTable4dStimuliNumbersKey, 9, 9,
                                 9, 1),
                  0)
            << LastError();
        Table4dData& t = *Table4dDataOf(grid);
        for (int32_t o = 0; o < 3; ++o)
            std::fill(t.dataArrays[o], t.dataArrays[o] + t.arrayLength, kUnfilled);
    }
    // Runs the sampling with the counter installed and answers its error code. The callback and
    // its data are cleared afterwards, on failure too, because the counter lives on the calling
    // test's stack and must not be polled once that test has ended.
    int32_t Sample(kroobject* model, kroobject* grid, CancelCounter* counter) {
        context()->cancelCallback = CountingCancel;
        context()->callbackData = counter;
        const int32_t code = CodeOf([&] { SampleDeviceModelGrid(model, grid); });
        context()->cancelCallback = nullptr;
        context()->callbackData = nullptr;
        return code;
    }
};

TEST_F(TableOperationsTest, GridNodesAreTheModelsColoursFirstAxisFastest) {
    test::Handle model(kro_.get());
    MakeAffineModel(&model.object, kConstant, kSlope);
    test::Handle grid(kro_.get());
    MakeGrid(&grid.object);
    CancelCounter counter;
    ASSERT_EQ(Sample(&model.object, &grid.object, &counter), 0);
    // One poll before each node and one in its progress step: 729 steps.
    EXPECT_EQ(counter.polls, 2 * 729);
    const Table4dData& t = *Table4dDataOf(&grid.object);
    for (int32_t k = 0; k < 9; ++k)
        for (int32_t j = 0; j < 9; ++j)
            for (int32_t i = 0; i < 9; ++i) {
                // Index 0..8 maps to 0..1 in steps of 1/8, which a float holds exactly, so the
                // direct evaluation gets the same input as the node.
                const float device[4] = {float(i) / 8, float(j) / 8, float(k) / 8, 0};
                float lab[3] = {};
                ASSERT_EQ(CodeOf([&] { EvaluateDeviceModel(&model.object, device, lab); }), 0);
                // The first axis moves fastest: i = 1, j = 2, k = 3 is node 1 + 18 + 243 = 262.
                const int32_t node = i + 9 * j + 81 * k;
                for (int32_t o = 0; o < 3; ++o) {
                    // Exact equality is intended: a node must hold just what a single evaluation
                    // returns, without interpolation or rounding in between.
                    ASSERT_EQ(t.dataArrays[o][node], lab[o]) << node;
                    // The model is affine: the colour is known in closed form (the cell Cube
                    // holds tenths).
                    const double expected = 10 * (kConstant[o] + kSlope[o][0] * i / 8.0 +
                                                  kSlope[o][1] * j / 8.0 + kSlope[o][2] * k / 8.0);
                    // For i = 4, j = 8, k = 0, output 1 is 10 * (-5 + 6 - 20) = -190. The
                    // tolerance leaves room for float arithmetic inside the model.
                    EXPECT_NEAR(t.dataArrays[o][node], expected, 1e-2) << node;
                }
            }
}

TEST_F(TableOperationsTest, ACancelStopsBeforeTheNode) {
    test::Handle model(kro_.get());
    MakeAffineModel(&model.object, kConstant, kSlope);
    test::Handle grid(kro_.get());
    MakeGrid(&grid.object);
    // Node 100's first poll is the 201st.
    CancelCounter counter;
    counter.cancelAt = 201;
    EXPECT_EQ(Sample(&model.object, &grid.object, &counter), kKroErrorCancelled);
    const Table4dData& t = *Table4dDataOf(&grid.object);
    // One comparison tests both directions: nodes 0 to 99 must have been written, and nodes 100 to
    // 728 must still hold the marker.
    for (int32_t node = 0; node < t.arrayLength; ++node)
        ASSERT_EQ(t.dataArrays[0][node] == kUnfilled, node >= 100) << node;
    // A table that is no grid is refused.
    test::Handle table(kro_.get());
    ASSERT_EQ(kro311::Create(*kro_, kTableTypeId, &table.object, kTableArraylengthKey, 3), 0);
    EXPECT_EQ(CodeOf([&] { SampleDeviceModelGrid(&model.object, &table.object); }),
              kKroErrorBadArgument);
}

class TableSidesTest : public test::LibraryTest {
  protected:
    // One stimulus and three response channels of five entries, with names and codes.
    void MakeCurves(kroobject* table) {
        ASSERT_EQ(kro311::Create(*kro_, kTableTypeId, table, kTableArraylengthKey, 5,
                                 kTableStimulusDimensionKey, 1, kTableResponseDimensionKey, 3),
                  0)
            << LastError();
        TableData& t = *TableDataOf(table);
        // Stimuli are 0, 25, 50, 75, 100 and responses 0, 1, 4, 9, 16 plus the channel number, so
        // exchanged channels or entries show up as wrong values.
        for (int32_t i = 0; i < 5; ++i) {
            t.stimulusArrays[0][i] = float(i) * 25;
            for (int32_t c = 0; c < 3; ++c)
                t.responseArrays[c][i] = float(i * i + c);
        }
        // The stimulus limits lie outside the data on purpose. A swap that recomputed them from
        // the entries would give 0 and 100 and fail.
        t.stimulusMinima[0] = -1;
        t.stimulusMaxima[0] = 101;
        for (int32_t c = 0; c < 3; ++c) {
            t.responseMinima[c] = float(c);
            t.responseMaxima[c] = float(50 + c);
        }
        std::strcpy(t.info.stimulusName, "device");
        std::strcpy(t.info.responseName, "colour");
        t.info.stimulusCodes[4] = 0xc03003;
        t.info.responseCodes[4] = 0xc0b003;
    }
    // RunEntry reports only success or failure, so on failure the actual code is fetched from
    // LastError.
    int32_t CodeOf(const std::function<void()>& work) {
        return RunEntry(context(), work) == 0 ? 0 : LastError();
    }
};

TEST_F(TableSidesTest, ACopyHasTheSidesExchanged) {
    test::Handle source(kro_.get());
    MakeCurves(&source.object);
    test::Handle target(kro_.get());
    ASSERT_EQ(CodeOf([&] { CopyTableSidesSwapped(&source.object, &target.object); }), 0);
    const TableData& s = *TableDataOf(&source.object);
    const TableData& t = *TableDataOf(&target.object);
    EXPECT_EQ(t.stimulusDimension, 3);
    EXPECT_EQ(t.responseDimension, 1);
    EXPECT_EQ(t.arraylength, 5);
    for (int32_t i = 0; i < 5; ++i) {
        EXPECT_EQ(t.responseArrays[0][i], s.stimulusArrays[0][i]);
        for (int32_t c = 0; c < 3; ++c)
            EXPECT_EQ(t.stimulusArrays[c][i], s.responseArrays[c][i]);
    }
    for (int32_t c = 0; c < 3; ++c) {
        EXPECT_EQ(t.stimulusMinima[c], s.responseMinima[c]);
        EXPECT_EQ(t.stimulusMaxima[c], s.responseMaxima[c]);
    }
    // The source's own limits, written as literals, so a swap that damaged the source as well
    // could not pass.
    EXPECT_EQ(t.responseMinima[0], -1);
    EXPECT_EQ(t.responseMaxima[0], 101);
    EXPECT_STREQ(t.info.stimulusName, "colour");
    EXPECT_STREQ(t.info.responseName, "device");
    EXPECT_EQ(t.info.stimulusCodes[4], 0xc0b003u);
    // The creator is not carried over from the source: the copy bears the identification of the
    // library context that made it.
    EXPECT_STREQ(t.info.creator, context()->identification);
    // Source and target must be different handles; the exchange within one handle is
    // SwapTableSides.
    EXPECT_EQ(CodeOf([&] { CopyTableSidesSwapped(&source.object, &source.object); }),
              kKroErrorBadArgument);
}

TEST_F(TableSidesTest, SwappingTwiceGivesTheTableBack) {
    test::Handle table(kro_.get());
    MakeCurves(&table.object);
    test::Handle original(kro_.get());
    MakeCurves(&original.object);
    // Taken before the first swap, to show that the handle keeps its type through both.
    const kroobject handle = table.object;
    ASSERT_EQ(CodeOf([&] { SwapTableSides(&table.object); }), 0);
    // Without this look at the halfway state, a swap that did nothing at all would pass the test.
    EXPECT_EQ(TableDataOf(&table.object)->stimulusDimension, 3);
    ASSERT_EQ(CodeOf([&] { SwapTableSides(&table.object); }), 0);
    const TableData& a = *TableDataOf(&table.object);
    const TableData& b = *TableDataOf(&original.object);
    EXPECT_EQ(table.object.typeId, handle.typeId);
    EXPECT_EQ(a.stimulusDimension, 1);
    EXPECT_EQ(a.responseDimension, 3);
    EXPECT_EQ(a.arraylength, 5);
    for (int32_t i = 0; i < 5; ++i) {
        EXPECT_EQ(a.stimulusArrays[0][i], b.stimulusArrays[0][i]);
        for (int32_t c = 0; c < 3; ++c)
            EXPECT_EQ(a.responseArrays[c][i], b.responseArrays[c][i]);
    }
    EXPECT_EQ(a.stimulusMinima[0], b.stimulusMinima[0]);
    EXPECT_EQ(a.responseMaxima[2], b.responseMaxima[2]);
    // The ColorInfo is the original one but for the date and the creator.
    ColorInfo x = a.info, y = b.info;
    x.dateCode = y.dateCode = 0;
    // The whole field is cleared, not just its first character, since the memcmp below also sees
    // the bytes after the terminator.
    std::memset(x.creator, 0, sizeof x.creator);
    std::memset(y.creator, 0, sizeof y.creator);
    EXPECT_EQ(std::memcmp(&x, &y, sizeof x), 0);
}

} // namespace
} // namespace kro
