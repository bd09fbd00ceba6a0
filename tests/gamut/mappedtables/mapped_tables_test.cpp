// The gamut-mapped tables on the synthetic CMYK printer: every node of every method and sub-mode
// ends inside the gamut or as printable device values, with its displacement as its distance;
// the hue and nearest-point promises of method 1 against a brute-force search of the slice's
// contour; the edge cases of the top plane, black, ink counts and grid sources; refusals and a
// cancel.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <span>
#include <string>

#include "kro311/core/runtime/library_context.h"
#include "kro311/core/runtime/separation_rows.h"
#include "kro311/cubes/cube.h"
#include "kro311/gamut/boundary/contour_geometry.h"
#include "kro311/gamut/mappedtables/clip_hue_hold.h"
#include "kro311/gamut/mappedtables/ink_range.h"
#include "kro311/gamut/mappedtables/lightness_methods.h"
#include "kro311/gamut/mappedtables/mapped_tables.h"
#include "kro311/gamut/mapping/mapping_primitives.h"
#include "kro311/gamut/printer_tag_objects.h"
#include "kro311/transform/formulas/color_formulas.h"
#include "tests/gamut/mappedtables/mapped_table_fixture.h"

namespace kro {
namespace {

using test::kEdgeGridNodes;
using test::kGridNodes;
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
    {"Method0TwoStage", 0, 3, 4.0f},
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
    // The grid reaches far outside the printer: many nodes move, many land on inks. Methods 1
    // to 3 cap the farthest displacements; method 0 takes the far colours of the black and top
    // planes to the nearest printable colour or its inks instead of making them neutral.
    EXPECT_GT(moved + devices, NodeCount() / 4) << c.name;
    EXPECT_GT(devices, 0) << c.name;
    if (c.method != 0) {
        EXPECT_GT(capped, 0) << c.name;
    }
}

INSTANTIATE_TEST_SUITE_P(Methods, MappedMethodTest, ::testing::ValuesIn(kMethodCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The hue of a*, b* in degrees and the difference of two hues folded into 0..180.
double Hue(double a, double b) {
    double chroma = 0, hue = 0;
    LabToLch(a, b, &chroma, &hue);
    return hue;
}
double HueDifference(double h1, double h2) {
    const double d = std::fmod(std::fabs(h1 - h2), 360.0);
    return d > 180.0 ? 360.0 - d : d;
}

// Method 1 searching its own slice only ([882] = 0), with no inks accepted so that every node is
// written as its colour: nodes above mid-lightness that moved.
class NearestPointTest : public MappedTablesTest {
  protected:
    template <class Check> void ForMovedLightNodes(float tolerance, Check&& check) {
        MakeCubicTag(0.0f, 100.0f);
        SetParameter(882, 0.0f);
        SetParameter(883, tolerance);
        SetParameter(231, 0.0f);
        ASSERT_EQ(Run(1), 0) << LastError();
        int64_t checked = 0;
        for (int64_t n = 0; n < NodeCount(); ++n) {
            const MappedNode node = Read(n);
            ASSERT_FALSE(node.DeviceValues());
            const bool moved = node.values[1] != node.grid[1] || node.values[2] != node.grid[2];
            if (!moved || node.grid[0] > 99.9f || node.values[0] <= (black_ + white_) / 2) continue;
            check(node);
            ++checked;
        }
        EXPECT_GT(checked, 20);
    }
};

TEST_F(NearestPointTest, AWideToleranceLandsOnTheNearestPointOfTheSlice) {
    ForMovedLightNodes(180.0f, [&](const MappedNode& node) {
        // Brute force over every edge of the contours of the slice the node landed in.
        const GamutBoundaryRecord& record = *GamutBoundaryOf(Boundary());
        const auto* levels = static_cast<const float*>(record.levels.channelPointers[0]);
        int32_t slice = -1;
        for (int32_t i = 0; i < record.sliceCount; ++i)
            if (std::fabs(levels[i] - node.values[0]) < 1e-4f) slice = i;
        ASSERT_GE(slice, 0) << "L* " << node.values[0] << " is no slice level";
        double best = 1e300, bestA = 0, bestB = 0;
        for (const auto& ring : SliceRings(slice))
            for (size_t i = 0, j = ring.size() - 1; i < ring.size(); j = i++) {
                const double d = SegmentDistance(node.grid[1], node.grid[2], ring[j], ring[i]);
                if (d >= best) continue;
                best = d;
                // The foot point on the edge.
                const double da = ring[i].a - ring[j].a, db = ring[i].b - ring[j].b;
                const double length = da * da + db * db;
                const double t = length == 0 ? 0
                                             : std::clamp(((node.grid[1] - ring[j].a) * da +
                                                           (node.grid[2] - ring[j].b) * db) /
                                                              length,
                                                          0.0, 1.0);
                bestA = ring[j].a + t * da;
                bestB = ring[j].b + t * db;
            }
        EXPECT_LE(std::hypot(node.values[1] - bestA, node.values[2] - bestB), 1.0)
            << "grid " << node.grid[0] << " " << node.grid[1] << " " << node.grid[2];
    });
}

TEST_F(NearestPointTest, NoToleranceKeepsTheHue) {
    ForMovedLightNodes(0.0f, [&](const MappedNode& node) {
        EXPECT_LE(
            HueDifference(Hue(node.values[1], node.values[2]), Hue(node.grid[1], node.grid[2])),
            0.1)
            << "grid " << node.grid[0] << " " << node.grid[1] << " " << node.grid[2];
    });
}

TEST_F(MappedTablesTest, WithoutHueRemappingMovedNodesKeepTheirHueWithinTheTolerance) {
    struct HueCase {
        int32_t method;
        int32_t toleranceEntry;
    };
    for (const HueCase& c : {HueCase{1, 883}, HueCase{2, 683}}) {
        MakeCubicTag(0.0f, 100.0f, kEdgeGridNodes);
        SetParameter(640, 0.0f);
        SetParameter(231, 0.0f);
        const float tolerance = Stored()[c.toleranceEntry];
        ASSERT_EQ(Run(c.method), 0) << LastError();
        int64_t checked = 0;
        for (int64_t n = 0; n < NodeCount(); ++n) {
            const MappedNode node = Read(n);
            if (node.values[4] == 0.0f || std::hypot(node.values[1], node.values[2]) <= 5.0f ||
                std::hypot(node.grid[1], node.grid[2]) == 0.0f)
                continue;
            EXPECT_LE(
                HueDifference(Hue(node.values[1], node.values[2]), Hue(node.grid[1], node.grid[2])),
                tolerance + 0.01)
                << "method " << c.method << " grid " << node.grid[0] << " " << node.grid[1] << " "
                << node.grid[2];
            ++checked;
        }
        EXPECT_GT(checked, 20) << c.method;
    }
}

// Nodes of methods 1 and 2 by their grid position: black, the top plane's centre and a colour
// that is inside the gamut once its lightness is mapped.
TEST_F(MappedTablesTest, BlackPaperAndInsideNodesOfMethods1And2) {
    const int32_t centre = kEdgeGridNodes / 2, top = kEdgeGridNodes - 1;
    for (int32_t method : {1, 2}) {
        MakeCubicTag(0.0f, 100.0f, kEdgeGridNodes);
        // A mid-grey node at L* 60 nudged a few units off the neutral axis.
        const int64_t inside = Node(int32_t(0.6f * float(top)), centre, centre);
        Values(1)[inside] = 3.0f;
        Values(2)[inside] = -2.0f;
        before_[size_t(3 * inside + 1)] = 3.0f;
        before_[size_t(3 * inside + 2)] = -2.0f;
        ASSERT_EQ(Run(method), 0) << LastError();
        for (int32_t ia : {0, centre, top}) {
            const MappedNode dark = Read(Node(0, ia, 0));
            EXPECT_EQ(dark.values[0], black_);
            EXPECT_EQ(dark.values[1], 0.0f);
            EXPECT_EQ(dark.values[2], 0.0f);
            EXPECT_NEAR(dark.values[4], std::min(100.0f, std::hypot(dark.grid[1], dark.grid[2])),
                        1e-4);
        }
        const MappedNode paper = Read(Node(top, centre, centre));
        EXPECT_EQ(paper.values[0], white_);
        EXPECT_EQ(paper.values[1], 0.0f);
        EXPECT_EQ(paper.values[4], 0.0f);
        const MappedNode kept = Read(inside);
        EXPECT_EQ(kept.values[1], 3.0f) << method;
        EXPECT_EQ(kept.values[2], -2.0f) << method;
        EXPECT_EQ(kept.values[4], 0.0f) << method;
    }
}

TEST_F(MappedTablesTest, AnInkCountOtherThanThreeOrFourWritesTheMappedColour) {
    MakeCubicTag(0.0f, 100.0f, kEdgeGridNodes);
    SetParameter(1, 2.0f);
    ASSERT_EQ(Run(1), 0) << LastError();
    for (int64_t n = 0; n < NodeCount(); ++n) {
        const MappedNode node = Read(n);
        ASSERT_FALSE(node.DeviceValues()) << n;
        EXPECT_LE(OutsideDistance(node.values), kBoundaryTolerance) << n;
    }
}

// Method 0's own cases: a node at the black L* turns neutral keeping its lightness, the top
// plane is darkened by its chroma before it is mapped, and a sub-mode above 4 leaves every node
// but black and white apart from the rounding of a* and b*.
// The paper is the top plane's own printable colour: a top-plane node takes a colour near its
// hue only when that colour lies nearer than the paper (the paper otherwise), however small its
// chroma, so that a paper colour between nodes never interpolates far colours' inks.
TEST_F(MappedTablesTest, Method0TopPlaneNodesLieNoFartherThanThePaper) {
    const int32_t top = kGridNodes - 1;
    MakeCubicTag(black_, white_);
    SetParameter(231, 0.0f); // no inks: the mapped colours stay visible
    // Small chromas on the top plane, where a hue search alone reached far darker colours.
    for (int32_t ia = 0; ia < kGridNodes; ++ia)
        for (int32_t ib = 0; ib < kGridNodes; ++ib) {
            const int64_t n = Node(top, ia, ib);
            Values(1)[n] = float(ia - kGridNodes / 2);
            Values(2)[n] = float(ib - kGridNodes / 2);
        }
    ASSERT_EQ(Run(0), 0) << LastError();
    int32_t paper = 0, moved = 0;
    for (int32_t ia = 0; ia < kGridNodes; ++ia)
        for (int32_t ib = 0; ib < kGridNodes; ++ib) {
            const MappedNode node = Read(Node(top, ia, ib));
            const float a = float(ia - kGridNodes / 2), b = float(ib - kGridNodes / 2);
            const float toPaper = std::hypot(a, b);
            const float toMapped = std::hypot(node.values[0] - white_,
                                              std::hypot(node.values[1] - a, node.values[2] - b));
            EXPECT_LE(toMapped, toPaper + 1e-3f) << ia << ' ' << ib;
            ++(node.values[1] == 0.0f && node.values[2] == 0.0f ? paper : moved);
        }
    EXPECT_GT(paper, 0);
    std::printf("top plane: %d nodes paper, %d moved to a nearer colour\n", paper, moved);
}

TEST_F(MappedTablesTest, Method0BlackTopPlaneAndUnknownSubModes) {
    const int32_t top = kGridNodes - 1, centre = kGridNodes / 2;
    MakeCubicTag(black_, white_);
    SetParameter(231, 0.0f); // no inks: the mapped colours stay visible
    const int64_t topNode = Node(top, centre + 1, centre);
    Values(1)[topNode] = 50.0f;
    Values(2)[topNode] = 0.0f;
    ASSERT_EQ(Run(0), 0) << LastError();
    // At the black L* the neutral stays the black; a colour of chroma 180 there is not made
    // neutral but takes the nearest printable colour, which lies nearer than the black point.
    const MappedNode neutralBlack = Read(Node(0, centre, centre));
    EXPECT_EQ(neutralBlack.values[0], black_);
    EXPECT_EQ(neutralBlack.values[1], 0.0f);
    EXPECT_EQ(neutralBlack.values[2], 0.0f);
    const MappedNode darkest = Read(Node(0, top, 0));
    if (!darkest.DeviceValues()) {
        EXPECT_LE(OutsideDistance(darkest.values), kBoundaryTolerance);
        EXPECT_GT(std::hypot(darkest.values[1], darkest.values[2]), 1.0f);
    }
    // The top plane lies at the paper, where the gamut is one point: its node takes the
    // boundary point nearest to it near its hue over every slice (the plain search over all of
    // them), a printable colour below the paper with its chroma, not the paper itself.
    {
        ScopedObjectLock lock(Boundary());
        float nearest[3] = {white_, 50.0f, 0.0f};
        ASSERT_TRUE(SearchSlicesNearHue(Boundary(), nearest, 1,
                                        GamutBoundaryOf(Boundary())->sliceCount - 1, Stored()[683],
                                        nullptr));
        const MappedNode mapped = Read(topNode);
        for (int32_t v = 0; v < 3; ++v)
            EXPECT_FLOAT_EQ(mapped.values[v], nearest[v]) << v;
        EXPECT_LT(mapped.values[0], white_);
        EXPECT_GT(std::hypot(mapped.values[1], mapped.values[2]), 10.0f);
        EXPECT_LE(OutsideDistance(mapped.values), kBoundaryTolerance);
    }

    MakeCubicTag(black_, white_);
    SetParameter(340, 5.0f);
    ASSERT_EQ(Run(0), 0) << LastError();
    for (int64_t n = 0; n < NodeCount(); ++n) {
        const MappedNode node = Read(n);
        const bool neutral = node.grid[0] - black_ < 0.1f || white_ - node.grid[0] < 0.1f;
        if (neutral) continue;
        EXPECT_EQ(node.values[0], node.grid[0]) << n;
        EXPECT_EQ(node.values[1], std::floor(node.grid[1] + 0.5f)) << n;
        EXPECT_EQ(node.values[2], std::floor(node.grid[2] + 0.5f)) << n;
    }
}

// Below the black every node takes a printable colour nearer than the black point, or the black
// point. A node with a hue (C* 6 or more, not a blue of hue 250-330) holds it within 2.5 degrees
// wherever the boundary has a point that near its hue and nearer than the black point; the
// others, and those without such a point, take the nearest of any hue. On this printer the
// nearest of any hue turns many dark nodes by more than that: the rule is what holds them.
TEST_F(MappedTablesTest, Method0NodesBelowTheBlackHoldTheirHueUnlessNeutralOrBlue) {
    constexpr float kHeldWithin = 2.5f, kHeldFromChroma = 6.0f;
    constexpr float kBluesFrom = 250.0f, kBluesTo = 330.0f;
    constexpr float kSearchRounding = 0.05f; // degrees and CIELAB units
    // L* 0 to the black in three steps.
    const int32_t counts[3] = {4, kGridNodes, kGridNodes};
    MakeTag(counts, 0.0f, black_);
    SetParameter(231, 0.0f); // no inks: the mapped colours stay visible
    ASSERT_EQ(Run(0), 0) << LastError();
    const auto apart = [](float h, float g) {
        const float d = std::fabs(h - g);
        return std::min(d, 360.0f - d);
    };
    int32_t held = 0, turnedByTheNearest = 0, nearestOfAnyHue = 0, black = 0;
    ScopedObjectLock lock(Boundary());
    for (int32_t ib = 0; ib < counts[2]; ++ib)
        for (int32_t ia = 0; ia < counts[1]; ++ia)
            for (int32_t iL = 0; iL + 1 < counts[0]; ++iL) {
                const MappedNode node = Read(Node(iL, ia, ib));
                // The mapping rounds a* and b* to whole units first.
                const float given[3] = {node.grid[0], std::floor(node.grid[1] + 0.5f),
                                        std::floor(node.grid[2] + 0.5f)};
                const float toBlack = std::hypot(given[0] - black_, std::hypot(given[1], given[2]));
                const float* mapped = node.values;
                SCOPED_TRACE(testing::Message() << given[0] << ' ' << given[1] << ' ' << given[2]);
                ASSERT_FALSE(node.DeviceValues());
                if (mapped[1] == 0.0f && mapped[2] == 0.0f) {
                    EXPECT_EQ(mapped[0], given[0]); // black keeps the node's lightness
                    ++black;
                    continue;
                }
                const float distance = std::hypot(
                    mapped[0] - given[0], std::hypot(mapped[1] - given[1], mapped[2] - given[2]));
                EXPECT_LE(distance, toBlack + kSearchRounding);
                EXPECT_LE(OutsideDistance(mapped), kBoundaryTolerance);
                float any[3] = {given[0], given[1], given[2]};
                ASSERT_TRUE(SearchAllSlicesNearHue(Boundary(), any, 180.0f, nullptr, toBlack));
                const float hue = HueAngleDegrees(given[1], given[2]);
                const bool holds = std::hypot(given[1], given[2]) >= kHeldFromChroma &&
                                   !(hue >= kBluesFrom && hue < kBluesTo);
                float near[3] = {given[0], given[1], given[2]};
                const bool nearFound =
                    SearchAllSlicesNearHue(Boundary(), near, kHeldWithin, nullptr, toBlack);
                if (holds && nearFound) {
                    EXPECT_LE(apart(HueAngleDegrees(mapped[1], mapped[2]), hue),
                              kHeldWithin + kSearchRounding);
                    ++held;
                    turnedByTheNearest +=
                        apart(HueAngleDegrees(any[1], any[2]), hue) > 2.0f * kHeldWithin ? 1 : 0;
                } else {
                    for (int32_t v = 0; v < 3; ++v)
                        EXPECT_FLOAT_EQ(mapped[v], any[v]) << v;
                    ++nearestOfAnyHue;
                }
            }
    std::printf("below the black: %d nodes held their hue (%d of them turned by the nearest), %d "
                "took the nearest of any hue, %d black\n",
                held, turnedByTheNearest, nearestOfAnyHue, black);
    EXPECT_GT(turnedByTheNearest, 0);
    EXPECT_GT(nearestOfAnyHue, 0);
    EXPECT_GT(black, 0);
}

// Sub-mode 0 with NearestClip (entry 345) at 0 clips a colour onto its own slice, keeping its
// lightness; near the black and the paper, where the gamut narrows, a colour outside takes the
// nearest printable colour near its hue when that lies markedly (1.5 times) nearer than the
// slice's clip. With NearestClip 1 (the default) every colour outside takes the nearest
// printable colour near its hue at any lightness, its slice's clip only where no slice offers
// one; within 12 degrees of one of the press's primary hues (entries 350-355) "near its hue"
// reaches to the primary's hue and the tolerance beyond it, the reach fading to none at 24
// degrees, and a nearer point found on the other side of the colour's hue, beyond the
// tolerance, is not taken. Before the reach, a colour beyond its nearest point aims at its hue
// held as a tint's (ClipAimTurn: towards the nearest press primary, or away from it for a light
// yellow, which then does not reach towards it) where a point near that hue is found. A row that is
// no number keeps the slice's clip. Checked over every node against the plain searches. The nearest
// clip's rule near a press primary, as the comment below states it: the signed turn from a colour's
// hue to the nearest of the six primary hues, and how far the tolerance reaches towards it.
float HueDegreesOf(const float* lab) {
    return HueAngleDegrees(lab[1], lab[2]);
}
float TurnOf(const float* from, const float* to) {
    float d = std::fmod(HueDegreesOf(to) - HueDegreesOf(from), 360.0f);
    return d > 180.0f ? d - 360.0f : d < -180.0f ? d + 360.0f : d;
}
float ReachTowardsPrimary(const float* parameters, const float* lab) {
    float turn = 0.0f, size = 24.0f;
    for (int32_t k = 0; k < 6; ++k) {
        float d = std::fmod(parameters[350 + k] - HueDegreesOf(lab), 360.0f);
        d = d > 180.0f ? d - 360.0f : d < -180.0f ? d + 360.0f : d;
        if (std::fabs(d) < size) turn = d, size = std::fabs(d);
    }
    const float reach = size <= 12.0f ? size : 12.0f * (24.0f - size) / 12.0f;
    return turn < 0.0f ? -reach : reach;
}
double DistanceOf(const float* a, const float* b) {
    return std::sqrt(double(a[0] - b[0]) * (a[0] - b[0]) + double(a[1] - b[1]) * (a[1] - b[1]) +
                     double(a[2] - b[2]) * (a[2] - b[2]));
}

TEST_F(MappedTablesTest, Method0ClipsOntoItsSliceOrTheNearestPrintableColour) {
    for (const float row : {0.0f, 1.0f, std::numeric_limits<float>::quiet_NaN()}) {
        SCOPED_TRACE(testing::Message() << "NearestClip " << row);
        const float nearestClip = row >= 0.5f ? 1.0f : 0.0f;
        MakeCubicTag(black_, white_);
        SetParameter(231, 0.0f); // no inks: the mapped colours stay visible
        SetParameter(345, row);
        ASSERT_EQ(Run(0), 0) << LastError();
        ScopedObjectLock lock(Boundary());
        const float share = 0.15f * (white_ - black_);
        const float tolerance = Stored()[683];
        int32_t nearestTaken = 0, clipsNearTheEnds = 0, lightnessMoved = 0, widenedTaken = 0,
                heldTaken = 0, keptTaken = 0;
        for (int64_t n = 0; n < NodeCount(); ++n) {
            const MappedNode node = Read(n);
            float given[3] = {node.grid[0], std::floor(node.grid[1] + 0.5f),
                              std::floor(node.grid[2] + 0.5f)};
            // The black and paper planes and the colours inside have rules of their own.
            if (given[0] - black_ < 0.1f || white_ - given[0] < 0.1f) continue;
            float inside[3] = {given[0], given[1], given[2]};
            if (IsColorInGamut(Boundary(), inside) != 0) continue;
            SCOPED_TRACE(testing::Message() << "node " << n);
            float clip[3] = {given[0], given[1], given[2]};
            float unused[4] = {-1, 0, 0, 0};
            LookupGamutSurface(clip, unused, Boundary());
            const bool nearEnd = given[0] < black_ + share || given[0] > white_ - share;
            const bool searched = nearEnd || nearestClip > 0.0f;
            float nearest[3] = {given[0], given[1], given[2]};
            const bool found =
                searched && SearchSlicesNearHue(Boundary(), nearest, 1,
                                                GamutBoundaryOf(Boundary())->sliceCount - 1,
                                                tolerance, nullptr);
            const double clipMove = std::hypot(clip[1] - given[1], clip[2] - given[2]);
            const bool takesNearest =
                found &&
                (nearestClip > 0.0f || (nearEnd && clipMove > 1.5 * DistanceOf(nearest, given)));
            // With NearestClip the rest starts from the colour's hue held as a tint's, where the
            // hold turns it by a quarter degree or more and a point near the held hue is found.
            float aim[3] = {given[0], given[1], given[2]};
            float heldTurn = 0.0f;
            if (takesNearest && nearestClip > 0.0f) {
                const float chroma = std::hypot(given[1], given[2]);
                const float turn =
                    ClipAimTurn(HueDegreesOf(given), chroma - std::hypot(nearest[1], nearest[2]),
                                given[0] - nearest[0], std::span<const float>(Stored() + 350, 6));
                const float hue = (HueDegreesOf(given) + turn) * 3.141592f / 180.0f;
                float held[3] = {given[0], chroma * std::cos(hue), chroma * std::sin(hue)};
                float heldNearest[3] = {held[0], held[1], held[2]};
                if (std::fabs(turn) >= 0.25f &&
                    SearchSlicesNearHue(Boundary(), heldNearest, 1,
                                        GamutBoundaryOf(Boundary())->sliceCount - 1, tolerance,
                                        nullptr)) {
                    std::copy(held, held + 3, aim);
                    std::copy(heldNearest, heldNearest + 3, nearest);
                    heldTaken += 1;
                    heldTurn = turn;
                }
            }
            const double nearestMove = DistanceOf(nearest, aim);
            // Towards a press primary near the colour's hue, the widened search's point: found by
            // the plain search at every fourth such node (it costs a search over every slice),
            // at the others held to what it must be, no farther than the narrow search's point
            // and on the primary's side or within the tolerance.
            // An aim kept away from the primary (a light yellow's) does not reach towards it.
            float reach = nearestClip > 0.0f ? ReachTowardsPrimary(Stored(), aim) : 0.0f;
            if (heldTurn * reach < 0.0f) reach = 0.0f, keptTaken += 1;
            const bool reaches = takesNearest && reach != 0.0f;
            if (reaches && n % 4 != 0) {
                const float turn = TurnOf(aim, node.values);
                EXPECT_LE(DistanceOf(node.values, aim), nearestMove + 1e-3);
                EXPECT_TRUE(turn * reach >= 0.0f || std::fabs(turn) <= tolerance + 1e-3f) << turn;
                EXPECT_LE(std::fabs(turn), tolerance + std::fabs(reach) + 1e-3f);
                widenedTaken += DistanceOf(node.values, aim) < nearestMove - 1e-3;
                nearestTaken += 1;
                continue;
            }
            float wide[3] = {aim[0], aim[1], aim[2]};
            const bool widened =
                reaches &&
                SearchSlicesNearHue(Boundary(), wide, 1,
                                    GamutBoundaryOf(Boundary())->sliceCount - 1,
                                    tolerance + std::fabs(reach), nullptr) &&
                DistanceOf(wide, aim) < nearestMove &&
                (TurnOf(aim, wide) * reach >= 0.0f || std::fabs(TurnOf(aim, wide)) <= tolerance);
            const float* expected = widened ? wide : takesNearest ? nearest : clip;
            for (int32_t v = 0; v < 3; ++v)
                EXPECT_FLOAT_EQ(node.values[v], expected[v]) << v;
            widenedTaken += widened;
            nearestTaken += takesNearest;
            clipsNearTheEnds += nearEnd && !takesNearest;
            lightnessMoved += takesNearest && !nearEnd && node.values[0] != given[0];
        }
        EXPECT_GT(nearestTaken, 10);
        if (nearestClip > 0.0f) {
            EXPECT_GT(lightnessMoved, 10); // between the ends too, lightness moves
            EXPECT_GT(widenedTaken, 10);   // and near the primaries, hue
            EXPECT_GT(heldTaken, 10);      // and the tints of red, green and blue, hue
            EXPECT_GT(keptTaken, 10);      // and the light yellows, away from the primary
        } else {
            EXPECT_GT(clipsNearTheEnds, 0);
            EXPECT_EQ(widenedTaken, 0);
            EXPECT_EQ(heldTaken, 0);
            EXPECT_EQ(keptTaken, 0);
        }
    }
}

// A table whose three counts differ is walked over each axis's own count.
TEST_F(MappedTablesTest, Method0WalksATableOfUnequalCounts) {
    const int32_t counts[3] = {9, 5, 7};
    MakeTag(counts, black_, white_);
    ASSERT_EQ(Run(0), 0) << LastError();
    for (int64_t n = 0; n < NodeCount(); ++n) {
        const MappedNode node = Read(n);
        EXPECT_GE(node.values[4], 0.0f) << n; // every node's distance was written
        if (!node.DeviceValues()) {
            EXPECT_LE(OutsideDistance(node.values), kBoundaryTolerance) << n;
        }
    }
}

TEST(InkRangeTest, TheTestsOfEachSeparationMode) {
    const float minima[4] = {0, 0, 0, 0}, maxima[4] = {255, 255, 255, 200};
    struct InkCase {
        const char* name;
        float values[4];
        float limit;
        int32_t mode;
        int32_t expected;
    };
    const InkCase cases[] = {
        {"CMYK four zeros", {0, 0, 0, 0}, 1020, kSeparationCmyk, 0},
        {"CMYK at the limit", {255, 255, 0, 200}, 710, kSeparationCmyk, 1},
        {"CMYK over the limit", {255, 255, 1, 200}, 710, kSeparationCmyk, 0},
        // 85.6544 + 43.9716 + 95.1667 + 75.2073 = 300.0000 %, whose float sum is 765.00006.
        {"CMYK at 300 % after rounding",
         {85.6544f * 2.55f, 95.1667f * 2.55f, 75.2073f * 2.55f, 43.9716f * 2.55f},
         765,
         kSeparationCmyk,
         1},
        {"CMYK a thousandth over 300 %", {255, 255, 255, 0.001f}, 765, kSeparationCmyk, 0},
        {"CMYK black above its maximum", {0, 0, 0, 201}, 1020, kSeparationCmyk, 0},
        {"CMYK at its maximum", {0, 0, 0, 200}, 1020, kSeparationCmyk, 1},
        {"CMY ignores the fourth", {10, 10, 10, 900}, 30, kSeparationCmy, 1},
        {"RGB negative value", {-1, 10, 10, 0}, 1020, kSeparationRgb, 0},
        {"mode 5 accepts without a test", {-9, 900, 0, 0}, 0, 5, 1},
    };
    for (const InkCase& c : cases)
        EXPECT_EQ(IsInkInRange(c.values, minima, maxima, c.limit, c.mode), c.expected) << c.name;
}

TEST(InkRangeTest, TheTotalTestOfTheInPlaceTable) {
    struct TotalCase {
        const char* name;
        float values[4];
        TotalInkTest test;
        bool expected;
    };
    const TotalCase cases[] = {
        {"CMYK within", {255, 255, 255, 255}, {1020, 0, kSeparationCmyk}, true},
        {"CMYK over", {255, 255, 255, 255}, {1019, 0, kSeparationCmyk}, false},
        {"CMY sums three", {255, 255, 255, 255}, {765, 0, kSeparationCmy}, true},
        // Three RGB values never reach the default ink limit of 1020: the light limit bounds them.
        {"RGB at the default limits", {255, 255, 255, 0}, {1020, 0, kSeparationRgb}, true},
        {"RGB dark under the default limits", {0, 0, 0, 0}, {1020, 0, kSeparationRgb}, true},
        {"RGB below the light limit", {100, 100, 100, 0}, {1020, 306, kSeparationRgb}, false},
        {"RGB at the light limit", {102, 102, 102, 0}, {1020, 306, kSeparationRgb}, true},
        {"mode 4 accepts nothing", {1, 1, 1, 1}, {1020, 0, 4}, false},
    };
    for (const TotalCase& c : cases)
        EXPECT_EQ(AcceptsTotalInk(c.values, c.test), c.expected) << c.name;
}

// The RGB mode on the printer: boundary points are kept as device values under the defaults.
TEST_F(MappedTablesTest, Method0KeepsDeviceValuesInTheRgbMode) {
    MakeCubicTag(black_, white_);
    SetParameter(200, float(kSeparationRgb));
    ASSERT_EQ(Run(0), 0) << LastError();
    int64_t devices = 0;
    for (int64_t n = 0; n < NodeCount(); ++n)
        devices += Read(n).DeviceValues() ? 1 : 0;
    EXPECT_GT(devices, NodeCount() / 4);
}

// Grid sources other than the Table4d (0) and the variant Cube (1), and a variant Cube that
// is not there.
struct SourceCase {
    const char* name;
    int32_t method;
    float source;
};

TEST_F(MappedTablesTest, UnfitTagsAreRefusedBeforeAnyNodeIsWritten) {
    const SourceCase sources[] = {{"method 1, source 2", 1, 2.0f},
                                  {"method 2, source -1", 2, -1.0f},
                                  {"method 1, source 1 without a variant", 1, 1.0f},
                                  {"method 2, source 1 without a variant", 2, 1.0f}};
    for (const SourceCase& c : sources) {
        MakeCubicTag(0.0f, 100.0f, kEdgeGridNodes);
        SetParameter(203, c.source);
        EXPECT_EQ(Run(c.method), kKroErrorBadArgument) << c.name;
        EXPECT_EQ(Read(0).values[4], -1.0f) << c.name;
    }
    // Node counts that claim more nodes than the table holds, as a stored tag's may.
    MakeCubicTag(0.0f, 100.0f, kEdgeGridNodes);
    Table4dDataOf(&Data().pcs2Signal.grid)->stimuliNumbers[2] = kEdgeGridNodes + 1;
    for (int32_t method : {0, 1, 2})
        EXPECT_EQ(Run(method), kKroErrorBadArgument) << method;
    Table4dDataOf(&Data().pcs2Signal.grid)->stimuliNumbers[2] = kEdgeGridNodes;
    // No boundary, no model.
    ReleaseObject(&Data().reserved, context());
    for (int32_t method : {0, 1, 2})
        EXPECT_EQ(Run(method), kKroErrorBadArgument) << method;
    ReleaseObject(&Data().forwardModel, context());
    EXPECT_EQ(Run(1), kKroErrorBadArgument);
    EXPECT_EQ(Read(0).values[4], -1.0f);
}

// The mid-tone knee of the lightness mapping a method reads is a fraction: one outside 0..1 or
// NaN is refused before any node is written; the ends themselves are taken.
TEST_F(MappedTablesTest, AMidToneKneeOutsideTheUnitIntervalIsRefused) {
    const struct {
        const char* name;
        int32_t method;
        int32_t subMode;
        int32_t kneeEntry;
    } methods[] = {{"method 1", 1, 0, 816},
                   {"method 2", 2, 0, 616},
                   {"method 0 by method 2", 0, 2, 616},
                   {"method 0 in two stages", 0, 3, 1016}};
    for (const auto& m : methods)
        for (float knee : {-0.25f, 1.5f, NAN, INFINITY, 0.0f, 1.0f}) {
            const bool refused = !(knee >= 0.0f && knee <= 1.0f);
            SCOPED_TRACE(std::string(m.name) + ", knee " + std::to_string(knee));
            if (m.method == 0) {
                MakeCubicTag(black_, white_, kEdgeGridNodes);
                SetParameter(340, float(m.subMode));
            } else {
                MakeCubicTag(0.0f, 100.0f, kEdgeGridNodes);
            }
            SetParameter(m.kneeEntry, knee);
            EXPECT_EQ(Run(m.method), refused ? kKroErrorBadArgument : 0) << LastError();
            if (refused) {
                EXPECT_EQ(Read(0).values[4], -1.0f);
            }
        }
}

// Method 1 builds the colorimetric table: its top plane, at the paper, where the gamut is one
// point, takes the nearest printable colour near each node's hue (a light colour with ink, below
// the paper, on the boundary), so that the light colours between it and the plane below keep
// their ink; its centre stays the paper.
TEST_F(MappedTablesTest, Method1TopPlaneTakesTheNearestPrintableColour) {
    const int32_t centre = kEdgeGridNodes / 2, top = kEdgeGridNodes - 1;
    MakeCubicTag(0.0f, 100.0f, kEdgeGridNodes);
    SetParameter(231, 0.0f); // no inks: the mapped colours stay visible
    ASSERT_EQ(Run(1), 0) << LastError();
    const MappedNode paper = Read(Node(top, centre, centre));
    EXPECT_EQ(paper.values[0], white_);
    EXPECT_EQ(paper.values[1], 0.0f);
    EXPECT_EQ(paper.values[2], 0.0f);
    // The expected point: the node's colour through the block's lightness mapping, then the plain
    // search over every slice.
    const SeparationParameterView parameters{Stored(), test::kParameterRows};
    const LightnessMethodSettings settings = ReadLightnessMethodSettings(
        parameters, separation_entry::kMethod1Block, &Data().forwardModel);
    ScopedObjectLock lock(Boundary());
    int32_t coloured = 0;
    for (int32_t ia = 0; ia < kEdgeGridNodes; ++ia)
        for (int32_t ib = 0; ib < kEdgeGridNodes; ++ib) {
            if (ia == centre && ib == centre) continue;
            const MappedNode node = Read(Node(top, ia, ib));
            SCOPED_TRACE(testing::Message() << ia << ' ' << ib);
            float nearest[3] = {node.grid[0], node.grid[1], node.grid[2]};
            MapLightnessAndReshape(nearest, settings);
            ASSERT_TRUE(SearchSlicesNearHue(Boundary(), nearest, 1,
                                            GamutBoundaryOf(Boundary())->sliceCount - 1,
                                            settings.hueTolerance, nullptr));
            for (int32_t v = 0; v < 3; ++v)
                EXPECT_FLOAT_EQ(node.values[v], nearest[v]) << v;
            EXPECT_LT(node.values[0], white_);
            EXPECT_LE(OutsideDistance(node.values), kBoundaryTolerance);
            coloured += std::hypot(node.values[1], node.values[2]) > 5.0f;
        }
    EXPECT_GT(coloured, kEdgeGridNodes * kEdgeGridNodes / 2);
}

// The variant Cube as grid source: five interleaved values per node, the node colours in the
// axis node values of its input curves (channels 0-2). Its nodes hold the grid mirrored and its
// axis positions (channels 3-5) are halved, so a builder that read either would map other
// colours. Its top L* node is 100, so its highlight depth is 0: the Cube's result is the
// Table4d's with no depth.
struct VariantSourceCase {
    int32_t method;
    int32_t variant;    // index in PreVariants
    int32_t depthEntry; // the highlight depth percent of the method's block
};

TEST_F(MappedTablesTest, TheVariantCubeSourceMapsAsTheGridTableWithoutHighlightDepth) {
    const int32_t n = kEdgeGridNodes;
    const VariantSourceCase cases[] = {{1, 0, 886}, {2, 2, 686}};
    for (const VariantSourceCase& c : cases) {
        MakeCubicTag(0.0f, 100.0f, n);
        SetParameter(c.depthEntry, 0.0f);
        ASSERT_EQ(Run(c.method), 0) << LastError();
        std::vector<MappedNode> expected;
        for (int64_t k = 0; k < NodeCount(); ++k)
            expected.push_back(Read(k));

        MakeCubicTag(0.0f, 100.0f, n);
        SetParameter(203, 1.0f);
        int32_t sides[3] = {n, n, n};
        kroobject cube{};
        ASSERT_EQ(Make(&cube, kCubeStimulusDimensionKey, 3, kCubeResponseDimensionKey, 5,
                       kCubeLutLengthKey, -1, kCubeLutTypeKey, int32_t(kCubeStageOn), kCubeSidesKey,
                       3, sides, kCubeItrcLengthKey, n, kCubeItrcTypeKey,
                       int32_t(kCubeStageOn | kCubeCurvePairs)),
                  0)
            << LastError();
        kroobject* variant = &Data().preVariants[size_t(c.variant)];
        Move(&cube, variant);
        CubeData& data = *CubeDataOf(variant);
        const ArrayDescriptor& nodes = data.stages[kCubeGrid].arrays;
        const ArrayDescriptor& axes = data.stages[kCubeInputCurves].arrays;
        ASSERT_GE(nodes.channels, 5);
        ASSERT_GE(axes.channels, 6);
        const auto node = [&](int32_t v, int64_t k) -> float& {
            return static_cast<float*>(nodes.channelPointers[v])[k * nodes.stride];
        };
        const auto curve = [&](int32_t channel, int32_t i) -> float& {
            return static_cast<float*>(axes.channelPointers[channel])[i * axes.stride];
        };
        const int64_t last = NodeCount() - 1;
        for (int64_t k = 0; k <= last; ++k)
            for (int32_t v = 0; v < 5; ++v)
                node(v, k) = Values(v)[last - k];
        for (int32_t i = 0; i < n; ++i) {
            const float along[3] = {Values(0)[Node(i, 0, 0)], Values(1)[Node(0, i, 0)],
                                    Values(2)[Node(0, 0, i)]};
            for (int32_t k = 0; k < 3; ++k) {
                curve(k, i) = along[k];
                curve(3 + k, i) = along[k] / 2;
            }
        }
        ASSERT_EQ(Run(c.method), 0) << LastError();
        for (int64_t k = 0; k < NodeCount(); ++k)
            for (int32_t v = 0; v < 5; ++v)
                ASSERT_EQ(node(v, k), expected[size_t(k)].values[v])
                    << "method " << c.method << " node " << k << " value " << v;
        // The Table4d is not the source: it is untouched.
        EXPECT_EQ(Values(4)[0], -1.0f) << c.method;
    }
}

int32_t g_cancelPolls = 0;
int32_t g_cancelAfter = 0;

// Cancels early (method 2: while its source gamut is built) and in the node walk's last planes
// (method 2: with its source gamut built).
TEST_F(MappedTablesTest, ACancelRaisesAndReleasesWhatTheBuilderMade) {
    context()->cancelCallback = [](void*) { return int32_t(++g_cancelPolls > g_cancelAfter); };
    for (int32_t method : {0, 1, 2}) {
        // The polls before the node walk: a run over a grid of one b* plane.
        const int32_t plane[3] = {2, 2, 1};
        MakeTag(plane, 0.0f, 100.0f);
        g_cancelPolls = 0;
        g_cancelAfter = 1 << 30;
        ASSERT_EQ(Run(method), 0) << LastError();
        const int32_t before = g_cancelPolls - 1;
        for (int32_t after : {3, before + kEdgeGridNodes - 2}) {
            MakeCubicTag(0.0f, 100.0f, kEdgeGridNodes);
            g_cancelPolls = 0;
            g_cancelAfter = after;
            EXPECT_EQ(Run(method), kKroErrorCancelled) << method << " after " << after;
            // The last b* plane is not reached.
            EXPECT_EQ(Read(NodeCount() - 1).values[4], -1.0f) << method;
            if (after > before) {
                EXPECT_NE(Read(0).values[4], -1.0f) << method;
            }
        }
    }
    context()->cancelCallback = nullptr;
}

} // namespace
} // namespace kro
