// The PCS2Signal0 table through the hue tables on the synthetic CMYK printer: every node of the
// variant a colour in the gamut or device values within the ink limits, its colour read from the
// axes' even positions; and a cancel of method 0's two-stage sub-mode.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "kro311/core/runtime/library_context.h"
#include "kro311/cubes/cube.h"
#include "kro311/gamut/mappedtables/hue_table_builders.h"
#include "kro311/gamut/mappedtables/ink_range.h"
#include "kro311/gamut/mappedtables/mapped_grid.h"
#include "kro311/gamut/mappedtables/mapped_tables.h"
#include "kro311/gamut/mappedtables/variant_axes.h"
#include "tests/gamut/mappedtables/hue_table_fixture.h"

namespace kro {
namespace {

using test::kEdgeGridNodes;
using test::kGridNodes;

class HueTableMappingTest : public test::HueTableBuilderTest {
  protected:
    MappedGrid Variant() { return MappedGridOfCube(&Data().preVariants[2], context()); }
    VariantAxes Positions() {
        return VariantAxesOf(&Data().preVariants[2], Variant(), AxisChannels::kPositions,
                             context());
    }
    int32_t Build() {
        return CodeOf([&] { BuildMappedTableHueTables(&Data()); });
    }
};

// Each node ends inside the gamut (within 1.5 units of it when moved) with its displacement from
// the even positions as its distance, or as device values that pass the ink-range test; the
// black plane is black with the positions' chroma as its distance, the top centre paper white.
TEST_F(HueTableMappingTest, MapsEveryNodeIntoTheGamutOrOntoInks) {
    const int32_t counts[3] = {kGridNodes, kGridNodes, kGridNodes};
    AddVariant(2, counts);
    ASSERT_EQ(Build(), 0) << LastError();
    const MappedGrid grid = Variant();
    const VariantAxes positions = Positions();
    const InkRange inks = InkRangeOf(Parameters());
    const test::NodeCounts nodes = CheckNodes(
        grid, [&](int32_t l, int32_t a, int32_t b, float* lab) { positions.Colour(l, a, b, lab); },
        [&](const float* values) { return IsInkInRange(values, inks) != 0; }, "hue tables");
    EXPECT_GT(nodes.devices, 0);
    EXPECT_GT(nodes.moved, 0);
    const int32_t last = kGridNodes - 1, centre = kGridNodes / 2;
    struct Plane {
        const char* name;
        int32_t l, a, b;
        float lightness;
    };
    const Plane planes[] = {{"black corner", 0, 0, 0, black_},
                            {"black on the a* axis", 0, last - 4, centre, black_},
                            {"top centre", last, centre, centre, white_}};
    for (const Plane& p : planes) {
        const int64_t node = grid.NodeOf(p.l, p.a, p.b);
        float even[3];
        positions.Colour(p.l, p.a, p.b, even);
        EXPECT_EQ(grid.At(0, node), p.lightness) << p.name;
        EXPECT_EQ(grid.At(1, node), 0.0f) << p.name;
        EXPECT_EQ(grid.At(2, node), 0.0f) << p.name;
        EXPECT_EQ(grid.At(kMappedDistance, node),
                  std::min(std::hypot(even[1], even[2]), kMostDistance))
            << p.name;
    }
}

// A top-plane node of chroma 60 on a 33-node L* axis is lowered to L* = white (1 - 0.5 / 64)
// and mapped: it ends exactly as the node one plane down whose position is that lightness.
TEST_F(HueTableMappingTest, ATopNodeOfChroma60IsLoweredByHalfAStepShare) {
    const int32_t counts[3] = {33, 2, 2};
    AddVariant(2, counts);
    ArrayDescriptor& axes = CubeDataOf(&Data().preVariants[2])->stages[kCubeInputCurves].arrays;
    const auto position = [&](int32_t axis, int32_t i) -> float& {
        return static_cast<float*>(axes.channelPointers[3 + axis])[i * axes.stride];
    };
    position(0, 31) = white_ * (1.0f - 0.5f / 64.0f);
    for (int32_t i = 0; i < 2; ++i) {
        position(1, i) = 60.0f;
        position(2, i) = 0.0f;
    }
    ASSERT_EQ(Build(), 0) << LastError();
    const MappedGrid grid = Variant();
    const int64_t top = grid.NodeOf(32, 0, 0), below = grid.NodeOf(31, 0, 0);
    for (int32_t v = 0; v < 5; ++v)
        EXPECT_EQ(grid.At(v, top), grid.At(v, below)) << v;
    EXPECT_NE(grid.At(0, top), white_);
    // The centre of the top plane is paper white whatever its chroma.
    EXPECT_EQ(grid.At(0, grid.NodeOf(32, 1, 1)), white_);
    EXPECT_EQ(grid.At(kMappedDistance, grid.NodeOf(32, 1, 1)), 60.0f);
}

TEST_F(HueTableMappingTest, RefusesWithoutTheVariantOrTheModel) {
    EXPECT_EQ(Build(), kKroErrorBadArgument);
    const int32_t counts[3] = {kEdgeGridNodes, kEdgeGridNodes, kEdgeGridNodes};
    AddVariant(2, counts);
    kroobject kept{};
    Move(&Data().forwardModel, &kept);
    EXPECT_EQ(Build(), kKroErrorBadArgument);
    Move(&kept, &Data().forwardModel);
    const MappedGrid grid = Variant();
    for (int64_t n = 0; n < grid.NodeCount(); ++n)
        ASSERT_EQ(grid.At(0, n), test::kUnwritten);
}

// The builders that rescale L* by the printer's span (the hue tables, methods 1 and 2, method
// 0's sub-modes 2 to 4) refuse a black and paper L* that give no span, before a node is
// written: equal, not finite, reversed, or less than one unit apart.
TEST_F(HueTableMappingTest, RefusesALightnessRangeWithoutSpan) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Range {
        const char* name;
        float black, white;
    };
    const Range ranges[] = {{"paper at black", 20.0f, 20.0f},    {"paper not a number", 20.0f, nan},
                            {"black infinite", -inf, 95.0f},     {"paper infinite", 20.0f, inf},
                            {"paper below black", 95.0f, 20.0f}, {"half a unit", 20.0f, 20.5f}};
    struct Builder {
        const char* name;
        int32_t method;  // -1 for the hue tables
        int32_t subMode; // method 0's
    };
    const Builder builders[] = {{"hue tables", -1, 0}, {"method 1", 1, 0},
                                {"method 2", 2, 0},    {"method 0, 2", 0, 2},
                                {"method 0, 3", 0, 3}, {"method 0, 4", 0, 4}};
    const int32_t counts[3] = {kEdgeGridNodes, kEdgeGridNodes, kEdgeGridNodes};
    AddVariant(2, counts);
    const MappedGrid grid = Variant();
    for (const Builder& b : builders)
        for (const Range& r : ranges) {
            const std::string where = std::string(b.name) + ", " + r.name;
            MakeCubicTag(black_, white_, kEdgeGridNodes);
            SetParameter(310, r.black);
            SetParameter(311, r.white);
            SetParameter(340, float(b.subMode));
            const int32_t code = CodeOf([&] {
                if (b.method < 0) return BuildMappedTableHueTables(&Data());
                if (b.method == 1) return BuildMappedTableMethod1(&Data());
                if (b.method == 2) return BuildMappedTableMethod2(&Data());
                BuildMappedTableMethod0(&tag_.object, &Data().forwardModel, Boundary(),
                                        &Data().pcs2Signal.grid, Parameters());
            });
            EXPECT_EQ(code, kKroErrorBadArgument) << where;
            for (int64_t n = 0; n < grid.NodeCount(); ++n)
                ASSERT_EQ(grid.At(0, n), test::kUnwritten) << where;
            for (int64_t n = 0; n < NodeCount(); ++n)
                ASSERT_EQ(Read(n).values[4], -1.0f) << where;
        }
    // One unit of span is enough.
    SetParameter(310, 20.0f);
    SetParameter(311, 21.0f);
    EXPECT_EQ(Build(), 0) << LastError();
}

// Method 0's two-stage sub-mode: a cancel after two planes raises 21 and releases the sRGB
// gamut (the sanitizer build reports a leak); the planes done keep their nodes.
TEST_F(HueTableMappingTest, ACancelOfTheTwoStageSubModeReleasesTheSourceGamut) {
    MakeCubicTag(black_, white_, kEdgeGridNodes);
    SetParameter(340, 3);
    CancelAfterPolls(2);
    const int32_t code = CodeOf([&] {
        BuildMappedTableMethod0(&tag_.object, &Data().forwardModel, Boundary(),
                                &Data().pcs2Signal.grid, Parameters());
    });
    context()->cancelCallback = nullptr;
    EXPECT_EQ(code, kKroErrorCancelled);
    EXPECT_EQ(context()->progressStack, nullptr);
    int64_t written = 0;
    for (int64_t n = 0; n < NodeCount(); ++n)
        written += Read(n).values[4] != -1.0f ? 1 : 0;
    EXPECT_EQ(written, 2 * int64_t(kEdgeGridNodes) * kEdgeGridNodes);
}

} // namespace
} // namespace kro
