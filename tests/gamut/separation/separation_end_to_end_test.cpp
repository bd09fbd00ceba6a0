// The whole path on the synthetic CMYK printer, for both model kinds: its IT8.7/3 chart measured,
// the forward model built, the 101-level device boundary, the black point, then
// BuildSeparationTables (mapping method 1 on the defaults as a generation run hands them, then
// the separation by levels for the Neugebauer kind, by nodes for the linear kind) over a 17^3
// Lab grid, the linear kind also with a black curve. The nodes whose colour the device boundary
// holds reproduce it, every ink sum is within the limit and black never rises with lightness
// along the neutral column (with the curve, C, M and Y fall along it too).
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "kro311/cubes/devicemodels/forward_model.h"
#include "kro311/gamut/boundary/contour_geometry.h"
#include "kro311/gamut/separation/black_point_search.h"
#include "kro311/gamut/separation/separation_drivers.h"
#include "kro311/gamut/slices/gamut_slices.h"
#include "tests/gamut/separation/separation_fixture.h"

namespace kro {
namespace {

constexpr float kInkLimit = 3.0f;
constexpr int32_t kGridNodes = 17;

struct EndToEndCase {
    const char* name;
    uint32_t kind;
    bool curve; // black from a black curve rather than the ramp
};
// GoogleTest prints a case by its name; its fallback prints the bytes, padding never written.
void PrintTo(const EndToEndCase& c, std::ostream* os) {
    *os << c.name;
}

// The black curve's 21 points (black percent of the range, dark to light): a ramp from 80 down
// to 0 at white.
constexpr float kCurveTop = 80.0f;
constexpr int32_t kCurvePoints = 21;

class SeparationEndToEndTest : public test::SeparationTest,
                               public ::testing::WithParamInterface<EndToEndCase> {};

TEST_P(SeparationEndToEndTest, InGamutNodesReproduceTheirTargets) {
    const EndToEndCase& c = GetParam();
    // The chart, measured, and the model.
    test::Handle chart(kro_.get()), model(kro_.get());
    MakeMeasurements(&chart.object, test::It873Chart(), test::AnalyticPrinter(4));
    const float lowest[4] = {0, 0, 0, 0}, highest[4] = {1, 1, 1, 1};
    ASSERT_EQ(CodeOf([&] {
                  BuildForwardCubeIt873(
                      library_, &model.object, {}, &chart.object, int32_t(c.kind),
                      ForwardCubeSettings{
                          lowest, highest, kBuildCubes, kBuildCubes, kKeepAxes, 0.0f, {}});
              }),
              0)
        << LastError();
    // The device boundary on 101 levels and the corners.
    std::vector<float> levels(101 + kCornerLevels);
    for (int32_t l = 0; l <= 100; ++l)
        levels[size_t(l)] = float(l);
    kroobject boundary{};
    ASSERT_EQ(CodeOf([&] {
                  BuildModelGamutBoundary(library_, &model.object, 101, levels.data(), lowest,
                                          highest, 0.0f, kInkLimit, &boundary, 1, 1);
              }),
              0)
        << LastError();
    // The black point.
    float black[4] = {}, blackL = 0, whiteL = 0;
    ASSERT_EQ(CodeOf([&] {
                  FindSeparationBlackPointCmyk(library_, &model.object, lowest, highest, kInkLimit,
                                               black, &blackL, &whiteL, 0);
              }),
              0)
        << LastError();
    // The tag: model, boundary, grid, parameters.
    test::Handle tag(kro_.get());
    MakePrinterTag(&tag, &model);
    ColorTagData& d = TagData(&tag.object);
    Adopt(&boundary, &d.reserved);
    AddGrid(&tag.object, test::EvenLabAxes(kGridNodes, 0.0f, 100.0f, 64.0f));
    // The defaults as a generation run hands them, with mapping method 1.
    std::vector<float> rows = test::GenerationParameters(kInkLimit, blackL, whiteL, black);
    rows[202] = c.kind == kDeviceModelNeugebauer ? 0.0f : 1.0f;
    rows[341] = 1.0f;
    if (c.curve) {
        rows[285] = 1.0f;
        for (int32_t p = 0; p < kCurvePoints; ++p)
            rows[size_t(121 + p)] = kCurveTop * float(kCurvePoints - 1 - p) / (kCurvePoints - 1);
    }
    SetParameters(&tag.object, rows);
    // A node's colour is its target when the device boundary holds it; the ends of the
    // lightness range are left out (their slices count every colour as inside).
    const SeparationTable nodes = Nodes(&d.pcs2Signal.grid, 4);
    std::vector<std::array<float, 3>> targets(size_t(nodes.nodes));
    std::vector<bool> printable(size_t(nodes.nodes));
    for (int64_t n = 0; n < nodes.nodes; ++n) {
        float probe[3] = {nodes.At(0, n), nodes.At(1, n), nodes.At(2, n)};
        for (int32_t v = 0; v < 3; ++v)
            targets[size_t(n)][size_t(v)] = probe[v];
        printable[size_t(n)] = probe[0] > blackL + 1.0f && probe[0] < whiteL - 1.0f &&
                               IsColorInGamut(&d.reserved, probe) != 0;
    }
    ASSERT_EQ(CodeOf([&] { BuildSeparationTables(&d); }), 0) << LastError();
    EXPECT_EQ(context()->progressStack, nullptr);

    kroobject* forward = &d.forwardModel;
    int32_t inGamut = 0, close = 0;
    double worst = 0.0;
    std::array<float, 3> worstTarget{};
    float worstSum = 0.0f;
    for (int32_t k = 0; k < kGridNodes; ++k)
        for (int32_t j = 0; j < kGridNodes; ++j)
            for (int32_t i = 0; i < kGridNodes; ++i) {
                const int64_t n = nodes.Node(i, j, k);
                float device[4], sum = 0.0f;
                for (int32_t v = 0; v < 4; ++v) {
                    device[v] = nodes.At(v, n) / 100.0f;
                    ASSERT_GE(device[v], 0.0f);
                    ASSERT_LE(device[v], 1.0f);
                    sum += device[v];
                }
                const auto& m = targets[size_t(n)];
                worstSum = std::max(worstSum, sum);
                EXPECT_LE(sum, kInkLimit + 0.005f) << i << ' ' << j << ' ' << k;
                const float target[3] = {m[0], m[1], m[2]};
                if (!printable[size_t(n)]) continue;
                float lab[3];
                EvaluateDeviceModel(forward, device, lab);
                const double e = test::ColourDistance(lab, target);
                ++inGamut;
                close += e <= 1.0;
                if (e > worst) {
                    worst = e;
                    worstTarget = {target[0], target[1], target[2]};
                }
            }
    std::printf("%s: black L* %.2f, white L* %.2f; %d of %d in-gamut nodes within dE 1, max dE "
                "%.3f (at %.2f %.2f %.2f), largest ink sum %.4f\n",
                c.name, blackL, whiteL, close, inGamut, worst, worstTarget[0], worstTarget[1],
                worstTarget[2], worstSum);
    EXPECT_GT(inGamut, 100);
    EXPECT_GE(close, 0.99 * inGamut);
    // The neutral column (a* = b* = 0 is axis node 8), node by node from dark to light: black
    // never rises with L*. With the black curve C, M and Y do not rise either: the curve adds
    // black until each of them falls from one lightness step to the next, so between the black
    // point and white each falls by more than one curve step's 0.1 % from node to node (the
    // black-point nodes below hold equal values, the white node 0). The ramp places black at a
    // fixed fraction of a range that narrows toward the light end, so there C, M and Y may rise
    // a little where black falls fast; only black is checked.
    const int32_t neutral = kGridNodes / 2;
    constexpr float kSameInk = 1e-3f, kCurveStepFall = 0.1f;
    for (int32_t i = 1; i < kGridNodes; ++i) {
        const int64_t darker = nodes.Node(i - 1, neutral, neutral);
        const int64_t lighter = nodes.Node(i, neutral, neutral);
        EXPECT_LE(nodes.At(3, lighter), nodes.At(3, darker) + kSameInk) << i;
        if (!c.curve) continue;
        const bool between = targets[size_t(darker)][0] > blackL + 0.01f &&
                             targets[size_t(lighter)][0] < whiteL - 0.01f;
        for (int32_t v = 0; v < 3; ++v) {
            EXPECT_LE(nodes.At(v, lighter), nodes.At(v, darker) + kSameInk)
                << "channel " << v << " node " << i;
            if (between) {
                EXPECT_LT(nodes.At(v, lighter), nodes.At(v, darker) - kCurveStepFall)
                    << "channel " << v << " node " << i;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    BothKinds, SeparationEndToEndTest,
    ::testing::Values(EndToEndCase{"neugebauer_levels", kDeviceModelNeugebauer, false},
                      EndToEndCase{"linear_nodes", kDeviceModelLinear, false},
                      EndToEndCase{"linear_nodes_black_curve", kDeviceModelLinear, true}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace kro
