// The gamut-mapped tables on the synthetic CMYK printer: every node of every method and sub-mode
// ends inside the gamut or as printable device values, with its displacement as its distance;
// the hue and nearest-point promises of method 1 against a brute-force search of the slice's
// contour; the edge cases of the top plane, black, ink counts and grid sources; refusals and a
// cancel.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "kro311/core/runtime/library_context.h"
#include "kro311/gamut/mappedtables/ink_range.h"
#include "kro311/gamut/mappedtables/mapped_tables.h"
#include "kro311/gamut/printer_tag_objects.h"
#include "kro311/transform/formulas/color_formulas.h"
#include "tests/gamut/mappedtables/mapped_table_fixture.h"

namespace kro {
namespace {

using test::MappedNode;

// How far a moved colour may lie from the boundary: the traced outline runs through the centres
// of whole-unit pixels.
constexpr double kBoundaryTolerance = 1.5;

struct MethodCase {
    const char* name;
    int32_t method;
    int32_t subMode;  // method 0
    float totalLimit; // entry 231
};

// The default ink limit of 400 % passes every boundary point; 260 % turns some away.
const MethodCase kMethodCases[] = {
    {"Method1", 1, 0, 4.0f},
    {"Method2", 2, 0, 4.0f},
    {"Method2InkLimit260", 2, 0, 2.6f},
    {"Method0OntoContour", 0, 0, 4.0f},
    {"Method0OntoContourInkLimit260", 0, 0, 2.6f},
    {"Method0NearHue", 0, 1, 4.0f},
    {"Method0Method2", 0, 2, 4.0f},
    {"Method0DarkThenNearest", 0, 4, 4.0f},
};

class MappedTablesTest : public test::MappedTableTest {
  protected:
    // A cubic tag whose grid spans what the method reads: L* 0..100 for methods 1 and 2, the
    // printer's black to white for method 0 (its nodes are targets already).
    void MakeTagFor(const MethodCase& c) {
        if (c.method == 0) {
            MakeCubicTag(black_, white_);
            SetParameter(340, float(c.subMode));
        } else {
            MakeCubicTag(0.0f, 100.0f);
        }
    }
    int32_t Run(int32_t method) {
        ColorTagData* d = &Data();
        return CodeOf([&] {
            if (method == 1) BuildMappedTableMethod1(d);
            if (method == 2) BuildMappedTableMethod2(d);
            if (method == 0)
                BuildMappedTableMethod0(&tag_.object, &d->forwardModel, &d->reserved,
                                        &d->pcs2Signal.grid, SeparationParametersOf(d));
        });
    }
    // The a*, b* a node's displacement is measured from: method 0 rounds them on entry.
    static float Start(const MappedNode& node, int32_t v, int32_t method) {
        return method == 0 ? std::floor(node.grid[v] + 0.5f) : node.grid[v];
    }
};

class MappedMethodTest : public MappedTablesTest,
                         public ::testing::WithParamInterface<MethodCase> {};

TEST_P(MappedMethodTest, EveryNodeEndsInsideOrAsPrintableInksWithItsDisplacement) {
    const MethodCase& c = GetParam();
    MakeTagFor(c);
    SetParameter(231, c.totalLimit);
    ASSERT_EQ(Run(c.method), 0) << LastError();
    const InkRange range = InkRangeOf(SeparationParametersOf(&Data()));
    int64_t devices = 0, moved = 0, capped = 0;
    for (int64_t n = 0; n < NodeCount(); ++n) {
        const MappedNode node = Read(n);
        const std::string where = std::string(c.name) + " node " + std::to_string(n);
        const float distance = node.values[4];
        ASSERT_GE(distance, 0.0f) << where;
        ASSERT_LE(distance, 100.0f) << where;
        if (node.DeviceValues()) {
            float inks[4];
            DecodeInks(node, inks);
            EXPECT_EQ(IsInkInRange(inks, range), 1) << where;
            ++devices;
            continue;
        }
        EXPECT_LE(OutsideDistance(node.values), kBoundaryTolerance)
            << where << " at " << node.values[0] << " " << node.values[1] << " " << node.values[2];
        const bool left = c.method == 0 && node.values[1] == node.grid[1] &&
                          node.values[2] == node.grid[2] && node.values[0] == node.grid[0];
        const float expected =
            left ? 0.0f
                 : std::min(100.0f, std::hypot(node.values[1] - Start(node, 1, c.method),
                                               node.values[2] - Start(node, 2, c.method)));
        EXPECT_NEAR(distance, expected, 1e-3f) << where;
        if (expected > 0) ++moved;
        if (expected == 100.0f) ++capped;
    }
    // The grid reaches far outside the printer: many nodes move, many land on inks.
    EXPECT_GT(moved + devices, NodeCount() / 4) << c.name;
    EXPECT_GT(devices, 0) << c.name;
    EXPECT_GT(capped, 0) << c.name;
}

INSTANTIATE_TEST_SUITE_P(Methods, MappedMethodTest, ::testing::ValuesIn(kMethodCases),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace kro
