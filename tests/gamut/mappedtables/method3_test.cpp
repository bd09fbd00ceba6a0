// Method 3 on the synthetic CMYK printer: every node of either grid source mapped into the
// gamut as a colour, the distance channel, the black and white planes, the checks made before
// anything is written, and a cancel that leaves nothing behind.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

#include "kro311/core/runtime/error_frame.h"
#include "kro311/gamut/mappedtables/hue_table_builders.h"
#include "kro311/gamut/mappedtables/mapped_grid.h"
#include "kro311/gamut/mappedtables/variant_axes.h"
#include "kro311/gamut/printer_tag_objects.h"
#include "tests/gamut/mappedtables/mapped_table_checks.h"
#include "tests/gamut/mappedtables/printer_gamut_fixture.h"

namespace kro {
namespace {

using test::kMappedGridNodes;
using test::PrinterTagTest;

constexpr int32_t kNodes[3] = {kMappedGridNodes, kMappedGridNodes, kMappedGridNodes};

struct SourceCase {
    const char* name;
    int32_t gridSource; // row 203
    int32_t rotation;   // row 1120
    int32_t compress;   // row 1030
};

class Method3Test : public PrinterTagTest, public ::testing::WithParamInterface<SourceCase> {
  protected:
    // The grid the case fills.
    MappedGrid GridOfCase(int32_t source) {
        return source == 0 ? MappedGridOfTable4d(&Data().pcs2Signal.grid, context())
                           : MappedGridOfCube(&Data().preVariants[3], context());
    }
    // The axis curves of the variant Cube (never written by the builders).
    VariantAxes AxesOf(AxisChannels channels) {
        const MappedGrid grid = MappedGridOfCube(&Data().preVariants[3], context());
        return VariantAxesOf(&Data().preVariants[3], grid, channels, context());
    }
    int32_t Build() {
        return CodeOf([&] { BuildMappedTableMethod3(&Data()); });
    }
};

// Every node a colour (never device values), inside the gamut or within 1.5 units of it, its
// distance the displacement capped at 100.
TEST_P(Method3Test, MapsEveryNodeIntoTheGamut) {
    const SourceCase& c = GetParam();
    AddGridTable(kNodes);
    AddVariant(3, kNodes);
    rows[203] = float(c.gridSource);
    rows[1120] = float(c.rotation);
    rows[1030] = float(c.compress);
    ASSERT_EQ(Build(), 0) << LastError();
    const MappedGrid grid = GridOfCase(c.gridSource);
    // The table's grid colours are the even axes, which the Cube's positions hold; the Cube's
    // own are its node values.
    const VariantAxes before =
        AxesOf(c.gridSource == 0 ? AxisChannels::kPositions : AxisChannels::kNodeValues);
    const test::NodeCounts counts = test::CheckMappedNodes(
        grid, [&](int32_t l, int32_t a, int32_t b, float* lab) { before.Colour(l, a, b, lab); },
        &Data().reserved, [](const float*) { return false; }, c.name);
    EXPECT_EQ(counts.devices, 0) << c.name;
    EXPECT_GT(counts.moved, grid.NodeCount() / 4) << c.name;
}

INSTANTIATE_TEST_SUITE_P(Sources, Method3Test,
                         ::testing::Values(SourceCase{"gridTable", 0, 0, 0},
                                           SourceCase{"variantCubeRotatedCompressed", 1, 1, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

class Method3EdgeTest : public PrinterTagTest {};

// The black and white planes and the cap, on a small grid table: node (l, a, b) by index.
TEST_F(Method3EdgeTest, BlackAndWhitePlanesAndTheCap) {
    constexpr int32_t kSmall[3] = {5, 5, 5};
    AddGridTable(kSmall);
    const int32_t last = kSmall[0] - 1, centre = kSmall[0] / 2;
    ASSERT_EQ(CodeOf([&] { BuildMappedTableMethod3(&Data()); }), 0) << LastError();
    const MappedGrid grid = MappedGridOfTable4d(&Data().pcs2Signal.grid, context());
    const float black = rows[310], white = rows[311];
    struct Edge {
        const char* name;
        int32_t l, a, b;
        float lightness; // -1: mapped
        float distance;  // -1: the displacement, checked by the table-wide test
    };
    const float corner = 100.0f; // a* = b* = -100: chroma 141, capped
    const Edge edges[] = {
        {"L* 0 centre", 0, centre, centre, black, 0.0f},
        {"L* 0 corner: displacement 141 capped", 0, 0, 0, black, corner},
        {"L* 0 on the a* axis", 0, last, centre, black, 100.0f},
        {"top centre", last, centre, centre, white, 0.0f},
        {"top, chroma 100: lowered and mapped", last, last, centre, -1.0f, -1.0f},
    };
    for (const Edge& e : edges) {
        const int64_t node = grid.NodeOf(e.l, e.a, e.b);
        if (e.lightness >= 0.0f) {
            EXPECT_EQ(grid.At(0, node), e.lightness) << e.name;
            EXPECT_EQ(grid.At(1, node), 0.0f) << e.name;
            EXPECT_EQ(grid.At(2, node), 0.0f) << e.name;
        } else {
            EXPECT_LT(grid.At(0, node), white) << e.name;
        }
        if (e.distance >= 0.0f) {
            EXPECT_EQ(grid.At(kMappedDistance, node), e.distance) << e.name;
        }
        EXPECT_EQ(grid.At(3, node), -3.0f) << e.name << ": the fourth value is kept";
    }
}

// Missing objects and a grid source outside 0..1 raise 13 before a node is written; so does a
// variant whose node counts the data does not hold.
TEST_F(Method3EdgeTest, RefusesBeforeWriting) {
    AddVariant(3, kNodes);
    const MappedGrid grid = MappedGridOfCube(&Data().preVariants[3], context());
    struct Refusal {
        const char* name;
        std::function<void()> spoil;
    };
    kroobject keptModel{}, keptGamut{};
    const Refusal refusals[] = {
        {"grid source 2", [&] { rows[203] = 2; }},
        {"grid source -1", [&] { rows[203] = -1; }},
        {"no grid table", [&] { rows[203] = 0; }},
        {"no model", [&] { Adopt(&Data().forwardModel, &keptModel); }},
        {"no boundary", [&] { Adopt(&Data().reserved, &keptGamut); }},
        {"sides beyond the nodes",
         [&] { CubeDataOf(&Data().preVariants[3])->stages[kCubeGrid].sides[2] += 1; }},
    };
    for (const Refusal& r : refusals) {
        rows[203] = 1;
        r.spoil();
        EXPECT_EQ(CodeOf([&] { BuildMappedTableMethod3(&Data()); }), kKroErrorBadArgument)
            << r.name;
        for (int64_t n = 0; n < grid.NodeCount(); ++n)
            ASSERT_EQ(grid.At(0, n), -1.0f) << r.name;
        if (keptModel.typeId != 0) Adopt(&keptModel, &Data().forwardModel);
        if (keptGamut.typeId != 0) Adopt(&keptGamut, &Data().reserved);
    }
    CubeDataOf(&Data().preVariants[3])->stages[kCubeGrid].sides[2] -= 1;
}

// A cancel after two b* planes raises 21: the planes done keep their nodes, the rest are
// untouched, and the sRGB gamut is released (the sanitizer build reports any leak).
TEST_F(Method3EdgeTest, CancelAfterTwoPlanesKeepsThemAndReleasesTheGamut) {
    AddVariant(3, kNodes);
    rows[203] = 1;
    int32_t polls = 0;
    context()->callbackData = &polls;
    context()->cancelCallback = [](void* data) {
        int32_t& n = *static_cast<int32_t*>(data);
        return int32_t(++n > 2);
    };
    EXPECT_EQ(CodeOf([&] { BuildMappedTableMethod3(&Data()); }), kKroErrorCancelled);
    context()->cancelCallback = nullptr;
    EXPECT_EQ(context()->progressStack, nullptr);
    const MappedGrid grid = MappedGridOfCube(&Data().preVariants[3], context());
    const int64_t plane = int64_t(grid.counts[0]) * grid.counts[1];
    int64_t written = 0;
    for (int64_t n = 0; n < grid.NodeCount(); ++n)
        written += grid.At(0, n) != -1.0f ? 1 : 0;
    EXPECT_EQ(written, 2 * plane);
}

} // namespace
} // namespace kro
