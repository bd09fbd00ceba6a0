// FOGRA39L's published measurements (an IT8.7/4 chart, /usr/share/color/icc/FOGRA39L.ti3) through
// the IT8.7/3 builder of the linear kind: the chart's own order puts C20 M20 Y20 at patch 182,
// where the IT8.7/3 order has the paper, so the paper must be found by its device values; and
// on that model no device values found under a 300 % total sum above it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "kro311/cubes/devicemodels/device_model_levels.h"
#include "kro311/cubes/devicemodels/forward_model.h"
#include "kro311/cubes/devicemodels/inversion/device_values.h"
#include "tests/cubes/devicemodels/argyll_charts.h"
#include "tests/cubes/devicemodels/forward_model_fixture.h"

namespace kro {
namespace {

constexpr const char* kFogra39 = "/usr/share/color/icc/FOGRA39L.ti3";
constexpr int32_t kOthers[3] = {0, 1, 2};

// CIELAB relative to the paper's chromaticity at the measured luminance, as the measured Cube
// takes it: L* of the paper below 100 by its own luminance.
void PaperLab(const std::array<double, 3>& xyz, const std::array<double, 3>& paper, double* lab) {
    const double white[3] = {paper[0] / paper[1], 1.0, paper[2] / paper[1]};
    test::XyzToLab(xyz.data(), lab, white);
}

class FograChartTest : public test::ForwardModelTest {
  protected:
    void SetUp() override {
        test::ForwardModelTest::SetUp();
        if (!std::filesystem::exists(kFogra39)) {
            if (test::ArgyllToolsRequired()) FAIL() << kFogra39 << " is missing";
            GTEST_SKIP() << kFogra39 << " is not installed";
        }
        chart_ = test::ReadTi3(kFogra39, 4);
        ASSERT_EQ(chart_.device.size(), 1617u);
        model_.kro = kro_.get();
        std::vector<uint32_t> counts;
        std::vector<float> levels;
        for (int32_t a = 0; a < 4; ++a) {
            const float* from = a < 3 ? kIt873ColorLevels : kIt873BlackLevels;
            counts.push_back(uint32_t(kIt873Levels));
            levels.insert(levels.end(), from, from + kIt873Levels);
        }
        test::Handle table(kro_.get());
        MakeMeasurements(&table.object, kCMYK, chart_.device, chart_.xyz);
        const float minima[4] = {0, 0, 0, 0}, maxima[4] = {1, 1, 1, 1};
        build_ = CodeOf([&] {
            BuildForwardCubeOnChartGrid(
                kDeviceModelLinear, library_, &model_.object, {}, &table.object, counts.data(),
                levels.data(),
                ForwardCubeSettings{minima, maxima, kSkipCubes, kSkipCubes, kKeepAxes, 0.0f, {}});
        });
    }
    test::Ti3 chart_;
    test::Handle model_{nullptr};
    int32_t build_ = -1;
};

TEST_F(FograChartTest, TheModelReproducesThePatchesInTheChartsOwnOrder) {
    ASSERT_EQ(build_, 0) << LastError();
    // Patch 182 is printed: the paper is the patch without ink.
    const std::vector<float>& at182 = chart_.device[182];
    ASSERT_GT(at182[0] + at182[1] + at182[2] + at182[3], 0.5f);
    size_t paper = 0;
    while (paper < chart_.device.size() &&
           std::any_of(chart_.device[paper].begin(), chart_.device[paper].end(),
                       [](float v) { return v != 0.0f; }))
        ++paper;
    ASSERT_LT(paper, chart_.device.size());
    std::vector<double> errors;
    double worst = 0.0;
    for (size_t i = 0; i < chart_.device.size(); ++i) {
        double expected[3];
        PaperLab(chart_.xyz[i], chart_.xyz[paper], expected);
        float lab[3];
        ASSERT_EQ(
            CodeOf([&] { EvaluateDeviceModel(&model_.object, chart_.device[i].data(), lab); }), 0);
        const double e =
            std::hypot(lab[0] - expected[0], lab[1] - expected[1], lab[2] - expected[2]);
        errors.push_back(e);
        worst = std::max(worst, e);
    }
    std::nth_element(errors.begin(), errors.begin() + long(errors.size() / 2), errors.end());
    const double median = errors[errors.size() / 2];
    EXPECT_LT(median, 1.0);
    EXPECT_LT(worst, 10.0);
    std::printf("FOGRA39L through the IT8.7/3 linear model: median %.3f, worst %.3f dE76\n", median,
                worst);
}

// Colours of FOGRA's own patches near the limit, black at random fractions, under a 300 % total:
// no answer sums above it, in the sum the search forms or in double precision.
TEST_F(FograChartTest, NoDeviceValuesSumAboveTheTotalLimit) {
    ASSERT_EQ(build_, 0) << LastError();
    constexpr float kLimit = 3.0f;
    const float minima[4] = {0, 0, 0, 0}, maxima[4] = {1, 1, 1, 1};
    std::mt19937 random(5);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    int32_t answered = 0;
    double worst = 0.0;
    for (size_t i = 0; i < chart_.device.size(); ++i) {
        float target[3];
        EvaluateDeviceModel(&model_.object, chart_.device[i].data(), target);
        for (bool alt : {false, true}) {
            const auto fraction = float(unit(random));
            float out[4] = {};
            int32_t result = kNoDeviceValues;
            ASSERT_EQ(CodeOf([&] {
                          result = (alt ? FindDeviceValuesInCubeAlt : FindDeviceValuesInCube)(
                              &model_.object, minima, maxima, 0.0f, kLimit, fraction, 3, kOthers,
                              target, out);
                      }),
                      0);
            if (result != kAllDeviceValues) continue;
            ++answered;
            const float sum = out[0] + out[1] + out[2] + out[3];
            const double exact = double(out[0]) + out[1] + out[2] + out[3];
            worst = std::max(worst, exact);
            EXPECT_LE(sum, kLimit) << i << (alt ? " alt" : "");
            EXPECT_LE(exact, double(kLimit)) << i << (alt ? " alt" : "");
        }
    }
    EXPECT_GT(answered, 1000);
    std::printf("largest sum %.6f of %d answers\n", worst, answered);
}

} // namespace
} // namespace kro
