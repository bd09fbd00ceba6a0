// The hue-table builders' tests on the mapped-table printer: its tag with variant Cubes whose axis
// curves hold bent node values (channels 0-2) and even positions (3-5), and the check every node
// of a built table must pass.
#ifndef KRO311_TESTS_GAMUT_MAPPEDTABLES_HUE_TABLE_FIXTURE_H
#define KRO311_TESTS_GAMUT_MAPPEDTABLES_HUE_TABLE_FIXTURE_H

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "kro311/cubes/cube.h"
#include "kro311/gamut/mappedtables/ink_range.h"
#include "kro311/gamut/mappedtables/mapped_grid.h"
#include "kro311/gamut/printer_tag_objects.h"
#include "tests/gamut/mappedtables/mapped_table_fixture.h"

namespace kro::test {

// The variant Cube of a separation table: five interleaved values per node, input curves of
// node-value and position pairs.
constexpr uint32_t kVariantGridType = 2048;
constexpr uint32_t kVariantAxisType = 2307;
// The values a fresh variant's nodes hold: -1 - the value's index.
constexpr float kUnwritten = -1.0f;
// How far a moved colour may lie from the boundary: the traced outline runs through the centres
// of whole-unit pixels.
constexpr double kHueTableBoundaryTolerance = 1.5;

// The grid axes of the fixture's tables: L* 0..100, a*, b* -127.5..127.5, evenly; the node
// values of a variant's axes are bent (L* by a power law, a*, b* scaled by 0.9) so that a test
// sees which of the two a builder reads.
inline float EvenAxisValue(int32_t axis, int32_t index, int32_t count) {
    const float t = float(index) / float(count - 1);
    return axis == 0 ? 100.0f * t : -127.5f + 255.0f * t;
}
inline float BentAxisValue(int32_t axis, int32_t index, int32_t count) {
    const float t = float(index) / float(count - 1);
    return axis == 0 ? 100.0f * std::pow(t, 0.8f) : 0.9f * EvenAxisValue(axis, index, count);
}

struct NodeCounts {
    int64_t colours = 0;
    int64_t devices = 0;
    int64_t moved = 0;
};

class HueTableBuilderTest : public MappedTableTest {
  protected:
    // The tag with a small grid table, the defaults and the model's black and white.
    void SetUp() override {
        MappedTableTest::SetUp();
        if (HasFatalFailure()) return;
        MakeCubicTag(0.0f, 100.0f, kEdgeGridNodes);
    }
    SeparationParameterView Parameters() { return SeparationParametersOf(&Data()); }

    // A variant Cube of counts nodes into PreVariants[index].
    void AddVariant(int32_t index, const int32_t* counts) {
        kroobject cube{};
        const int32_t longest = std::max({counts[0], counts[1], counts[2]});
        int32_t sides[3] = {counts[0], counts[1], counts[2]};
        ASSERT_EQ(kro311::Create(*kro_, kCubeTypeId, &cube, kCubeStimulusDimensionKey, 3,
                                 kCubeResponseDimensionKey, 5, kCubeSidesKey, 3, sides,
                                 kCubeItrcTypeKey, kVariantAxisType, kCubeItrcLengthKey, longest,
                                 kCubeLutTypeKey, kVariantGridType, kCubeLutLengthKey, -1),
                  0)
            << LastError();
        ArrayDescriptor& axes = CubeDataOf(&cube)->stages[kCubeInputCurves].arrays;
        for (int32_t k = 0; k < 3; ++k)
            for (int32_t i = 0; i < longest; ++i) {
                const int32_t at = std::min(i, counts[k] - 1);
                static_cast<float*>(axes.channelPointers[k])[i * axes.stride] =
                    BentAxisValue(k, at, counts[k]);
                static_cast<float*>(axes.channelPointers[3 + k])[i * axes.stride] =
                    EvenAxisValue(k, at, counts[k]);
            }
        ArrayDescriptor& nodes = CubeDataOf(&cube)->stages[kCubeGrid].arrays;
        const int64_t total = int64_t(counts[0]) * counts[1] * counts[2];
        for (int32_t c = 0; c < 5; ++c)
            for (int64_t n = 0; n < total; ++n)
                static_cast<float*>(nodes.channelPointers[c])[n * nodes.stride] =
                    kUnwritten - float(c);
        Move(&cube, &Data().preVariants[index]);
    }

    // The host cancels at the poll after the first `polls` (the progress steps poll).
    void CancelAfterPolls(int32_t polls) {
        cancelAfter_ = polls;
        polls_ = 0;
        context()->callbackData = this;
        context()->cancelCallback = [](void* data) {
            auto* test = static_cast<HueTableBuilderTest*>(data);
            return int32_t(++test->polls_ > test->cancelAfter_);
        };
    }

    // Every node of a built grid: device values that `acceptInks` passes, or a colour inside
    // the gamut (within the tolerance when it moved) whose distance is its displacement from
    // the grid colour `colourBefore(l, a, b, lab)` gives, capped at 100.
    template <class ColourBefore, class AcceptInks>
    NodeCounts CheckNodes(const MappedGrid& grid, ColourBefore&& colourBefore,
                          AcceptInks&& acceptInks, const std::string& where) {
        NodeCounts counts;
        for (int32_t b = 0; b < grid.counts[2]; ++b)
            for (int32_t a = 0; a < grid.counts[1]; ++a)
                for (int32_t l = 0; l < grid.counts[0]; ++l) {
                    const int64_t n = grid.NodeOf(l, a, b);
                    MappedNode node{};
                    for (int32_t v = 0; v < 5; ++v)
                        node.values[v] = grid.At(v, n);
                    colourBefore(l, a, b, node.grid);
                    const std::string at = where + " node " + std::to_string(n);
                    if (node.DeviceValues()) {
                        ++counts.devices;
                        float inks[4];
                        DecodeInks(node, inks);
                        EXPECT_TRUE(acceptInks(inks)) << at;
                        continue;
                    }
                    ++counts.colours;
                    const float shift =
                        std::hypot(node.values[1] - node.grid[1], node.values[2] - node.grid[2]);
                    EXPECT_NEAR(node.values[4], std::min(shift, kMostDistance), 1e-3f) << at;
                    if (shift > 0.0f) ++counts.moved;
                    EXPECT_LE(OutsideDistance(node.values), kHueTableBoundaryTolerance)
                        << at << " at " << node.values[0] << " " << node.values[1] << " "
                        << node.values[2];
                }
        return counts;
    }

    int32_t polls_ = 0;
    int32_t cancelAfter_ = 0;
};

} // namespace kro::test

#endif
