// Device values for target colours on a linear-kind CMYK model built from an IT8.7/3 chart that
// ArgyllCMS's fakeread measured through a reference profile: the ink limit holds, black never
// falls as the fraction rises, the model reproduces every target, and the reference profile's
// colour at the values found (xicclu) is close to the target.
#include <gtest/gtest.h>

#include <cstdio>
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

constexpr int32_t kTargets = 40;

class DeviceValuesArgyllTest : public test::ArgyllChartTest {
  protected:
    // The linear-kind model of the measured chart, its axes linearised or the device values.
    void BuildModel(int32_t axes, test::Handle* model) {
        const std::vector<std::vector<float>> chart = test::It873Chart();
        ASSERT_TRUE(test::MeasureChart(folder_ + "/chart", test::kCmykProfile, chart, &ti3_));
        std::vector<uint32_t> counts;
        std::vector<float> levels;
        for (int32_t a = 0; a < 4; ++a) {
            const std::vector<float> axis = test::It873AxisLevels(a);
            counts.push_back(uint32_t(axis.size()));
            levels.insert(levels.end(), axis.begin(), axis.end());
        }
        const float minima[4] = {0, 0, 0, 0}, maxima[4] = {1, 1, 1, 1};
        test::Handle table(kro_.get());
        MakeMeasurements(&table.object, kCMYK, ti3_.device, ti3_.xyz);
        ASSERT_EQ(CodeOf([&] {
                      BuildForwardCube(library_, &model->object, {}, &table.object,
                                       kDeviceModelLinear, kTargetIt873, 4, counts.data(),
                                       levels.data(),
                                       ForwardCubeSettings{
                                           minima, maxima, kSkipCubes, kSkipCubes, axes, 0.0f, {}});
                  }),
                  0)
            << LastError();
    }
    test::Ti3 ti3_;
};

TEST_F(DeviceValuesArgyllTest, InkLimitsBlackOrderAndReproduction) {
    if (!test::ArgyllToolsPresent()) {
        if (test::ArgyllToolsRequired()) FAIL() << "ArgyllCMS or its profiles are missing";
        GTEST_SKIP() << "ArgyllCMS is not installed";
    }
    const float minima[4] = {0, 0, 0, 0}, maxima[4] = {1, 1, 1, 1};
    test::Handle model(kro_.get());
    BuildModel(kLineariseAxes, &model);
    ASSERT_FALSE(HasFatalFailure());
    const test::Ti3& ti3 = ti3_;
    const DeviceModelRecord& record = *DeviceModelOf(&model.object);

    // In-gamut targets: the model's colours at random device values.
    std::mt19937 random(17);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    struct Case {
        float fraction, limit;
    };
    const Case cases[4] = {{0.0f, 4.0f}, {0.5f, 4.0f}, {1.0f, 4.0f}, {0.5f, 3.0f}};
    const int32_t others[3] = {0, 1, 2};
    std::vector<std::vector<double>> found;
    std::vector<std::array<double, 3>> targets;
    int32_t solved = 0;
    for (int32_t n = 0; n < kTargets; ++n) {
        float device[4] = {unit(random), unit(random), unit(random), unit(random)}, lab[3];
        ASSERT_EQ(CodeOf([&] { EvaluateDeviceModel(&model.object, device, lab); }), 0);
        float black[4] = {};
        bool all = true;
        for (size_t c = 0; c < 4; ++c) {
            float out[4] = {};
            int32_t result = 0;
            ASSERT_EQ(CodeOf([&] {
                          result = FindDeviceValuesInCube(&model.object, minima, maxima, 0.0f,
                                                          cases[c].limit, cases[c].fraction, 3,
                                                          others, lab, out);
                      }),
                      0);
            if (result != kAllDeviceValues) {
                all = false;
                continue;
            }
            // Limits are in axis coordinates, as the values found.
            EXPECT_LE(out[0] + out[1] + out[2] + out[3], cases[c].limit + 1e-3f);
            black[c] = out[3];
            float values[4], again[3];
            AxisCoordinatesToDeviceValues(record, out, values);
            ASSERT_EQ(CodeOf([&] { EvaluateDeviceModel(&model.object, values, again); }), 0);
            EXPECT_LT(test::DeltaE({again[0], again[1], again[2]}, {lab[0], lab[1], lab[2]}), 0.1)
                << "target " << n << " case " << c;
            if (c == 1) {
                found.push_back({values[0], values[1], values[2], values[3]});
                targets.push_back({lab[0], lab[1], lab[2]});
            }
        }
        if (!all) continue;
        ++solved;
        EXPECT_LE(black[0], black[1] + 1e-4f) << n;
        EXPECT_LE(black[1], black[2] + 1e-4f) << n;
    }
    EXPECT_GE(solved, kTargets * 3 / 4);
    // The truth: the reference profile's colour at the values found, in the Cube's white frame.
    const auto truth = test::ProfileXyz(folder_, test::kCmykProfile, found);
    ASSERT_EQ(truth.size(), found.size());
    std::vector<double> errors;
    for (size_t i = 0; i < found.size(); ++i)
        errors.push_back(
            test::DeltaE(test::InWhiteFrame(truth[i], ti3.xyz[kIt873WhitePatch]), targets[i]));
    const test::Spread spread = test::SpreadOf(errors);
    std::printf("device values at f 0.5: truth dE median %.3f p95 %.3f over %zu targets\n",
                spread.median, spread.p95, errors.size());
    EXPECT_LT(spread.median, 1.5);
}

// Dark colours at full black whose only solutions under a 300 % limit lie on the limit's face
// (their inks sum to 3 exactly, so the float sum rounds past it), and one made at inks summing
// to 3.35 whose curve comes under the limit only near full black, past the end of the walk: each
// is solved within the limit and reproduced by the model. On device-value axes, so that the grid
// points' sums are exact.
TEST_F(DeviceValuesArgyllTest, DarkColoursAtTheInkLimitAreSolved) {
    if (!test::ArgyllToolsPresent()) {
        if (test::ArgyllToolsRequired()) FAIL() << "ArgyllCMS or its profiles are missing";
        GTEST_SKIP() << "ArgyllCMS is not installed";
    }
    test::Handle model(kro_.get());
    BuildModel(kKeepAxes, &model);
    ASSERT_FALSE(HasFatalFailure());
    const float minima[4] = {0, 0, 0, 0}, maxima[4] = {1, 1, 1, 1};
    const int32_t others[3] = {0, 1, 2};
    const float ninth = 1.0f / 9.0f;
    const std::array<float, 4> devices[] = {
        {8 * ninth, 8 * ninth, 2 * ninth, 1.0f},
        {7 * ninth, 6 * ninth, 5 * ninth, 1.0f},
        {1.0f, 5 * ninth, 4 * ninth, 1.0f},
        {0.853601936f, 0.788814939f, 0.730859301f, 0.975246099f},
    };
    for (const auto& device : devices) {
        float lab[3], out[4] = {}, again[3];
        int32_t result = 0;
        ASSERT_EQ(CodeOf([&] {
                      EvaluateDeviceModel(&model.object, device.data(), lab);
                      result = FindDeviceValuesInCube(&model.object, minima, maxima, 0.0f, 3.0f,
                                                      0.5f, 3, others, lab, out);
                  }),
                  0);
        ASSERT_EQ(result, kAllDeviceValues) << device[0] << " " << device[1] << " " << device[2];
        EXPECT_LE(out[0] + out[1] + out[2] + out[3], 3.0f);
        ASSERT_EQ(CodeOf([&] { EvaluateDeviceModel(&model.object, out, again); }), 0);
        EXPECT_LT(test::DeltaE({again[0], again[1], again[2]}, {lab[0], lab[1], lab[2]}), 0.05)
            << device[0] << " " << device[1] << " " << device[2];
    }
}

// A colour on two faces of the box (no magenta, full yellow) has one black only; the facet pass,
// within its tolerance on an almost flat face, finds a second end beside it, and black placed
// between the two has no solution. Each is still answered with all four values, which the model
// takes to the target, on either axes and with or without a limit the colour keeps.
TEST_F(DeviceValuesArgyllTest, ColoursWithOneBlackOnTheBoxFacesAreSolved) {
    if (!test::ArgyllToolsPresent()) {
        if (test::ArgyllToolsRequired()) FAIL() << "ArgyllCMS or its profiles are missing";
        GTEST_SKIP() << "ArgyllCMS is not installed";
    }
    const float minima[4] = {0, 0, 0, 0}, maxima[4] = {1, 1, 1, 1};
    const int32_t others[3] = {0, 1, 2};
    const float device[4] = {2.0f / 9.0f, 0.0f, 1.0f, 8.0f / 9.0f};
    struct Case {
        int32_t axes;
        float limit;
    };
    for (const Case& c :
         {Case{kLineariseAxes, 4.0f}, Case{kKeepAxes, 4.0f}, Case{kKeepAxes, 3.0f}}) {
        test::Handle model(kro_.get());
        BuildModel(c.axes, &model);
        ASSERT_FALSE(HasFatalFailure());
        const DeviceModelRecord& record = *DeviceModelOf(&model.object);
        float lab[3], out[4] = {}, values[4], again[3];
        int32_t result = 0;
        ASSERT_EQ(CodeOf([&] {
                      EvaluateDeviceModel(&model.object, device, lab);
                      result = FindDeviceValuesInCube(&model.object, minima, maxima, 0.0f, c.limit,
                                                      0.5f, 3, others, lab, out);
                  }),
                  0);
        ASSERT_EQ(result, kAllDeviceValues) << "axes " << c.axes << " limit " << c.limit;
        EXPECT_LE(out[0] + out[1] + out[2] + out[3], c.limit);
        AxisCoordinatesToDeviceValues(record, out, values);
        ASSERT_EQ(CodeOf([&] { EvaluateDeviceModel(&model.object, values, again); }), 0);
        EXPECT_LT(test::DeltaE({again[0], again[1], again[2]}, {lab[0], lab[1], lab[2]}), 0.05)
            << "axes " << c.axes << " limit " << c.limit;
    }
}

} // namespace
} // namespace kro
