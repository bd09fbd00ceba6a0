// Method 3 on the synthetic CMYK printer: every node of either grid source mapped into the gamut
// as a colour, the distance channel, the black and white planes, the checks made before anything
// is written, and a cancel that leaves nothing behind.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

#include "kro311/core/runtime/library_context.h"
#include "kro311/gamut/mappedtables/hue_table_builders.h"
#include "kro311/gamut/mappedtables/mapped_grid.h"
#include "kro311/gamut/mappedtables/variant_axes.h"
#include "tests/gamut/mappedtables/hue_table_fixture.h"

namespace kro {
namespace {

using test::kEdgeGridNodes;
using test::kGridNodes;

struct Method3SourceCase {
    const char* name;
    int32_t gridSource; // row 203
    int32_t rotation;   // row 1120
    int32_t compress;   // row 1030
    int32_t nodes;      // per axis
};

class Method3Test : public test::HueTableBuilderTest {
  protected:
    int32_t Build() {
        return CodeOf([&] { BuildMappedTableMethod3(&Data()); });
    }
    MappedGrid Variant() { return MappedGridOfCube(&Data().preVariants[3], context()); }
    VariantAxes NodeValues() {
        return VariantAxesOf(&Data().preVariants[3], Variant(), AxisChannels::kNodeValues,
                             context());
    }
};

class Method3SourceTest : public Method3Test,
                          public ::testing::WithParamInterface<Method3SourceCase> {};

// Every node a colour (never device values), inside the gamut or within 1.5 units of it, its
// distance its displacement capped at 100: from the table's own colour, or from the Cube's axis
// node values.
TEST_P(Method3SourceTest, MapsEveryNodeIntoTheGamut) {
    const Method3SourceCase& c = GetParam();
    MakeCubicTag(0.0f, 100.0f, c.nodes);
    const int32_t counts[3] = {c.nodes, c.nodes, c.nodes};
    AddVariant(3, counts);
    SetParameter(203, float(c.gridSource));
    SetParameter(1120, float(c.rotation));
    SetParameter(1030, float(c.compress));
    ASSERT_EQ(Build(), 0) << LastError();
    const bool table = c.gridSource == 0;
    const MappedGrid grid =
        table ? MappedGridOfTable4d(&Data().pcs2Signal.grid, context()) : Variant();
    const VariantAxes axes = NodeValues();
    const test::NodeCounts nodes = CheckNodes(
        grid,
        [&](int32_t l, int32_t a, int32_t b, float* lab) {
            if (!table) return axes.Colour(l, a, b, lab);
            for (int32_t v = 0; v < 3; ++v)
                lab[v] = before_[size_t(3 * grid.NodeOf(l, a, b) + v)];
        },
        [](const float*) { return false; }, c.name);
    EXPECT_EQ(nodes.devices, 0) << c.name;
    EXPECT_GT(nodes.moved, grid.NodeCount() / 4) << c.name;
}

INSTANTIATE_TEST_SUITE_P(Sources, Method3SourceTest,
                         // The grid table's own path on the coarser grid: the full grid is the
                         // Cube's.
                         ::testing::Values(Method3SourceCase{"gridTable", 0, 0, 0, kEdgeGridNodes},
                                           Method3SourceCase{"variantCubeRotatedCompressed", 1, 1,
                                                             1, kGridNodes}),
                         [](const auto& info) { return std::string(info.param.name); });

// The black and white planes and the cap, on the grid table: node (l, a, b) by index.
TEST_F(Method3Test, BlackAndWhitePlanesAndTheCap) {
    MakeCubicTag(0.0f, 100.0f, 5);
    ASSERT_EQ(Build(), 0) << LastError();
    struct Edge {
        const char* name;
        int32_t l, a, b;
        float lightness; // -1: mapped
        float distance;  // -1: the displacement, as the table-wide test checks
    };
    const Edge edges[] = {
        {"L* 0 centre", 0, 2, 2, black_, 0.0f},
        {"L* 0 corner: a displacement of 180 capped", 0, 0, 0, black_, 100.0f},
        {"L* 0 on the a* axis: 127.5 capped", 0, 4, 2, black_, 100.0f},
        {"L* 0 at a* 63.75", 0, 3, 2, black_, 63.75f},
        {"top centre", 4, 2, 2, white_, 0.0f},
        {"top, chroma 127.5: lowered and mapped", 4, 4, 2, -1.0f, -1.0f},
    };
    for (const Edge& e : edges) {
        const test::MappedNode node = Read(Node(e.l, e.a, e.b));
        if (e.lightness >= 0.0f) {
            EXPECT_EQ(node.values[0], e.lightness) << e.name;
            EXPECT_EQ(node.values[1], 0.0f) << e.name;
            EXPECT_EQ(node.values[2], 0.0f) << e.name;
        } else {
            EXPECT_LT(node.values[0], white_) << e.name;
        }
        if (e.distance >= 0.0f) {
            EXPECT_EQ(node.values[4], e.distance) << e.name;
        }
        EXPECT_EQ(node.values[3], 0.0f) << e.name << ": the fourth value is kept";
    }
}

// Missing objects and a grid source outside 0..1 raise 13 before a node is written; so does a
// variant whose node counts its data does not hold.
TEST_F(Method3Test, RefusesBeforeWriting) {
    const int32_t counts[3] = {kEdgeGridNodes, kEdgeGridNodes, kEdgeGridNodes};
    AddVariant(3, counts);
    const MappedGrid grid = Variant();
    kroobject keptModel{}, keptGamut{}, keptGrid{};
    struct Refusal {
        const char* name;
        std::function<void()> spoil;
    };
    const Refusal refusals[] = {
        {"grid source 2", [&] { SetParameter(203, 2); }},
        {"grid source -1", [&] { SetParameter(203, -1); }},
        {"no grid table",
         [&] {
             SetParameter(203, 0);
             Move(&Data().pcs2Signal.grid, &keptGrid);
         }},
        {"no model", [&] { Move(&Data().forwardModel, &keptModel); }},
        {"no boundary", [&] { Move(&Data().reserved, &keptGamut); }},
        {"sides beyond the nodes",
         [&] { CubeDataOf(&Data().preVariants[3])->stages[kCubeGrid].sides[2] += 1; }},
    };
    for (const Refusal& r : refusals) {
        SetParameter(203, 1);
        r.spoil();
        EXPECT_EQ(Build(), kKroErrorBadArgument) << r.name;
        for (int64_t n = 0; n < grid.NodeCount(); ++n)
            ASSERT_EQ(grid.At(0, n), test::kUnwritten) << r.name;
        if (keptModel.typeId != 0) Move(&keptModel, &Data().forwardModel);
        if (keptGamut.typeId != 0) Move(&keptGamut, &Data().reserved);
        if (keptGrid.typeId != 0) Move(&keptGrid, &Data().pcs2Signal.grid);
    }
    CubeDataOf(&Data().preVariants[3])->stages[kCubeGrid].sides[2] -= 1;
}

// A cancel after two b* planes raises 21: the planes done keep their nodes, the rest are
// untouched, and the sRGB gamut is released (the sanitizer build reports any leak).
TEST_F(Method3Test, CancelAfterTwoPlanesKeepsThemAndReleasesTheGamut) {
    const int32_t counts[3] = {kEdgeGridNodes, kEdgeGridNodes, kEdgeGridNodes};
    AddVariant(3, counts);
    SetParameter(203, 1);
    CancelAfterPolls(2);
    EXPECT_EQ(Build(), kKroErrorCancelled);
    context()->cancelCallback = nullptr;
    EXPECT_EQ(context()->progressStack, nullptr);
    const MappedGrid grid = Variant();
    int64_t written = 0;
    for (int64_t n = 0; n < grid.NodeCount(); ++n)
        written += grid.At(0, n) != test::kUnwritten ? 1 : 0;
    EXPECT_EQ(written, 2 * int64_t(grid.counts[0]) * grid.counts[1]);
}

} // namespace
} // namespace kro
