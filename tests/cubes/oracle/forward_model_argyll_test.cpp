// Forward models against ArgyllCMS on the same data: charts "measured" with fakeread through a
// reference profile, our models and colprof's profile built from the same .ti3, both compared
// with the reference profile's colours (xicclu) in the white frame the measured Cube uses.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "kro311/cubes/devicemodels/forward_model.h"
#include "tests/cubes/devicemodels/argyll_charts.h"
#include "tests/cubes/devicemodels/forward_model_fixture.h"

namespace kro {
namespace {

// Random device colours per chart. With 2000 of them, about 100 errors lie above the 95th
// percentile, so a few outliers do not decide it.
constexpr int32_t kSamples = 2000;

// Returns false when the test cannot run, and the caller then skips. If the tools are required, a
// failure is recorded first, and GoogleTest reports a test that both failed and skipped as failed.
// ADD_FAILURE is used because FAIL returns from the function without a value, which a bool
// function does not allow.
bool RequireTools() {
    if (test::ArgyllToolsPresent()) return true;
    if (test::ArgyllToolsRequired())
        ADD_FAILURE() << "ArgyllCMS (fakeread, colprof, xicclu) or its profiles are missing";
    return false;
}

using test::Spread;
using test::SpreadOf;

// One chart to test. A channel count of 4 selects CMYK throughout the test: the chart, the
// reference profile, the white patch, the target and the axis treatment. Any other count takes the
// RGB branch.
struct ChartCase {
    const char* name;
    int32_t channels;
    // Not read for CMYK, whose axes come from It873AxisLevels.
    int32_t levels; // RGB: per axis, evenly spaced; CMYK: the IT8.7/3 chart
    bool colprof;   // also build colprof's profile: some 8 s a chart, so the printer chart only
    // Applied to the Neugebauer model alone; the linear model's figures are only printed.
    double ourP95;  // the bound on our 95th percentile, 0 for none
};

class ForwardModelArgyllTest : public test::ArgyllChartTest,
                               public ::testing::WithParamInterface<ChartCase> {};

// Measures the chart, builds both kinds of model from it, then compares their colours with the
// reference profile's at random device values between the chart's patches. Every error is a DeltaE
// against the same truth, so the medians of our model and of colprof can be compared directly.
TEST_P(ForwardModelArgyllTest, NoWorseThanColprof) {
    if (!RequireTools()) GTEST_SKIP() << "ArgyllCMS is not installed";
    const ChartCase& c = GetParam();
    const bool cmyk = c.channels == 4;
    std::vector<std::vector<float>> axes;
    for (int32_t a = 0; a < c.channels; ++a)
        axes.push_back(cmyk ? test::It873AxisLevels(a) : test::EvenLevels(c.levels));
    const std::vector<std::vector<float>> chart =
        cmyk ? test::It873Chart() : test::GridPatches(axes);
    // A base name without extension: colprof is given it as it stands and leaves its profile at
    // the same name with .icc added, which is read back further down.
    const std::string base = folder_ + "/chart";
    const std::string reference = cmyk ? test::kCmykProfile : test::kArgyllSrgbProfile;
    test::Ti3 ti3;
    ASSERT_TRUE(test::MeasureChart(base, reference, chart, &ti3));
    // The white frame: the paper white (CMYK), full light (RGB).
    const size_t white = cmyk ? size_t(kIt873WhitePatch) : chart.size() - 1;

    // The builder takes the axes as one flat list, axis after axis, with counts telling where each
    // ends: the 9-level RGB chart gives counts 9, 9, 9 and 27 levels.
    std::vector<uint32_t> counts;
    std::vector<float> levels;
    for (const auto& axis : axes) {
        counts.push_back(uint32_t(axis.size()));
        levels.insert(levels.end(), axis.begin(), axis.end());
    }
    // Tolerance 0: the charts are compared as measured; demotion at a tolerance has its own tests.
    const float minima[4] = {0, 0, 0, 0}, maxima[4] = {1, 1, 1, 1};
    // Indexed by kind: 0 is the Neugebauer model, 1 the linear one, the order in which the errors
    // are kept and printed.
    test::Handle models[2] = {test::Handle(kro_.get()), test::Handle(kro_.get())};
    for (uint32_t kind : {0u, 1u}) {
        test::Handle table(kro_.get());
        MakeMeasurements(&table.object, cmyk ? kCMYK : kRGB, ti3.device, ti3.xyz);
        const ForwardCubeSettings settings{
            minima, maxima, kSkipCubes, kSkipCubes, cmyk ? kLineariseAxes : kKeepAxes, 0.0f, {}};
        ASSERT_EQ(CodeOf([&] {
                      BuildForwardCube(library_, &models[kind].object, {}, &table.object,
                                       int32_t(kind), cmyk ? kTargetIt873 : kTargetExplicitGrid,
                                       c.channels, counts.data(), levels.data(), settings);
                  }),
                  0)
            << LastError();
    }

    // The fixed seed repeats the same points on each run, so the figures can be compared between
    // runs.
    std::mt19937 random(11);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::vector<std::vector<double>> points(kSamples, std::vector<double>(size_t(c.channels)));
    for (auto& p : points)
        for (double& v : p)
            v = unit(random);
    const auto truth = test::ProfileXyz(folder_, reference, points);
    // The results are matched to the points by index, so a missing line of output must stop the
    // test here.
    ASSERT_EQ(truth.size(), points.size());
    std::vector<double> ours[2];
    for (size_t i = 0; i < points.size(); ++i) {
        const auto expected = test::InWhiteFrame(truth[i], ti3.xyz[white]);
        // Four places serve both chart types; for RGB the fourth stays 0.
        float device[4] = {}, lab[3] = {};
        for (int32_t a = 0; a < c.channels; ++a)
            device[a] = float(points[i][size_t(a)]);
        for (int32_t kind = 0; kind < 2; ++kind) {
            EvaluateDeviceModel(&models[kind].object, device, lab);
            ours[kind].push_back(test::DeltaE({lab[0], lab[1], lab[2]}, expected));
        }
    }
    const Spread neugebauer = SpreadOf(ours[0]), linear = SpreadOf(ours[1]);
    std::printf("%s: Neugebauer median %.3f p95 %.3f, linear median %.3f p95 %.3f\n", c.name,
                neugebauer.median, neugebauer.p95, linear.median, linear.p95);
    if (c.ourP95 > 0) {
        EXPECT_LT(neugebauer.p95, c.ourP95);
    }
    // Charts without a colprof comparison end here, after the bound on our own error has been
    // checked.
    if (!c.colprof) return;
    // The output is discarded, so only the exit status tells that the profile was built.
    ASSERT_EQ(std::system(("colprof -ql -v0 '" + base + "' >/dev/null 2>&1").c_str()), 0);
    const auto theirs = test::ProfileXyz(folder_, base + ".icc", points);
    ASSERT_EQ(theirs.size(), points.size());
    std::vector<double> colprof;
    // The same points, truth and white patch as for our models, so that only the profile differs.
    for (size_t i = 0; i < points.size(); ++i)
        colprof.push_back(test::DeltaE(test::InWhiteFrame(theirs[i], ti3.xyz[white]),
                                       test::InWhiteFrame(truth[i], ti3.xyz[white])));
    const Spread peer = SpreadOf(colprof);
    std::printf("%s: colprof median %.3f p95 %.3f\n", c.name, peer.median, peer.p95);
    // Only the Neugebauer median is held against colprof; the 95th percentiles are printed for
    // information.
    EXPECT_LE(neugebauer.median, peer.median);
}

INSTANTIATE_TEST_SUITE_P(Charts, ForwardModelArgyllTest,
                         ::testing::Values(ChartCase{"Rgb9", 3, 9, false, 1.5},
                                           ChartCase{"Rgb17", 3, 17, false, 1.0},
                                           ChartCase{"CmykIt873", 4, 6, true, 1.2}),
                         [](const ::testing::TestParamInfo<ChartCase>& info) {
                             // The name becomes the test's suffix, so it must be unique and made
                             // of letters, digits or underscores.
                             return info.param.name;
                         });

} // namespace
} // namespace kro
