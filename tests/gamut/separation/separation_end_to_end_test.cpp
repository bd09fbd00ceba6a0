// The whole path on the synthetic CMYK printer, for both model kinds: its IT8.7/3 chart measured,
// the forward model built, the 101-level device boundary, the black point, then
// BuildSeparationTables (separation by levels for the Neugebauer kind, by nodes for the linear
// kind) into a 17^3 Lab grid whose targets the test puts into the gamut itself. In-gamut nodes
// reproduce their targets, every ink sum is within the limit and black never rises with lightness
// along the neutral column.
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
#include "kro311/profilegen/printer/separation_parameters.h"
#include "tests/gamut/separation/separation_fixture.h"

namespace kro {
namespace {

constexpr float kInkLimit = 3.0f;
constexpr int32_t kGridNodes = 17;

struct EndToEndCase {
    const char* name;
    uint32_t kind;
};

class SeparationEndToEndTest : public test::SeparationTest,
                               public ::testing::WithParamInterface<EndToEndCase> {};

TEST_P(SeparationEndToEndTest, InGamutNodesReproduceTheirTargets) {
    const EndToEndCase& c = GetParam();
    // The chart, measured, and the model.
    test::Handle chart(kro_.get()), model(kro_.get());
    MakeMeasurements(&chart.object, test::It873Chart(), test::AnalyticPrinter(4));
    const float lowest[4] = {0, 0, 0, 0}, highest[4] = {1, 1, 1, 1};
    ASSERT_EQ(CodeOf([&] {
                  BuildForwardCubeIt873(library_, &model.object, {}, &chart.object, int32_t(c.kind),
                                        lowest, highest, kBuildCubes, kBuildCubes, kKeepAxes, 0.0f,
                                        0, 0, 0, 0, 0, 0, 0);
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
    AddGrid(&tag.object, test::EvenLabAxes(kGridNodes, 0.0f, 100.0f, 128.0f));
    std::vector<float> rows(kSeparationParameterRows, 0.0f);
    SetDefaultSeparationParameters(nullptr, rows.data());
    rows[231] = kInkLimit;
    rows[202] = c.kind == kDeviceModelNeugebauer ? 0.0f : 1.0f;
    // The grid holds in-gamut targets already, as a mapping would leave them: lightness scaled
    // into the black point's to white's, colours the device boundary holds kept, the others made
    // neutral. No mapping method runs (a code outside 0..3).
    rows[341] = 9.0f;
    rows[310] = blackL;
    rows[311] = whiteL;
    std::copy(black, black + 4, rows.begin() + 320);
    SetParameters(&tag.object, rows);
    const SeparationTable nodes = Nodes(&d.pcs2Signal.grid, 4);
    std::vector<std::array<float, 3>> targets(size_t(nodes.nodes));
    for (int64_t n = 0; n < nodes.nodes; ++n) {
        float lab[3] = {blackL + (whiteL - blackL) * nodes.At(0, n) / 100.0f, nodes.At(1, n),
                        nodes.At(2, n)};
        float probe[3] = {lab[0], lab[1], lab[2]};
        if (IsColorInGamut(&d.reserved, probe) == 0) lab[1] = lab[2] = 0.0f;
        for (int32_t v = 0; v < 3; ++v)
            nodes.At(v, n) = targets[size_t(n)][size_t(v)] = lab[v];
    }
    ASSERT_EQ(CodeOf([&] { BuildSeparationTables(&d); }), 0) << LastError();
    EXPECT_EQ(context()->progressStack, nullptr);

    kroobject* forward = &d.forwardModel;
    int32_t inGamut = 0, close = 0;
    double worst = 0.0;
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
                if (target[0] <= blackL + 0.01f || target[0] >= whiteL - 0.01f) continue;
                float lab[3];
                EvaluateDeviceModel(forward, device, lab);
                const double e = test::ColourDistance(lab, target);
                ++inGamut;
                close += e <= 1.0;
                worst = std::max(worst, e);
            }
    std::printf("%s: black L* %.2f, white L* %.2f; %d of %d in-gamut nodes within dE 1, max dE "
                "%.3f, largest ink sum %.4f\n",
                c.name, blackL, whiteL, close, inGamut, worst, worstSum);
    EXPECT_GT(inGamut, 100);
    EXPECT_GE(close, 0.99 * inGamut);
    // The neutral column (a* = b* = 0 is axis node 8): black never rises with L*.
    const int32_t neutral = kGridNodes / 2;
    for (int32_t i = 1; i < kGridNodes; ++i)
        EXPECT_LE(nodes.At(3, nodes.Node(i, neutral, neutral)),
                  nodes.At(3, nodes.Node(i - 1, neutral, neutral)) + 1e-3f)
            << i;
}

INSTANTIATE_TEST_SUITE_P(BothKinds, SeparationEndToEndTest,
                         ::testing::Values(EndToEndCase{"neugebauer_levels",
                                                        kDeviceModelNeugebauer},
                                           EndToEndCase{"linear_nodes", kDeviceModelLinear}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace kro
