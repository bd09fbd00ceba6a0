// Demotion at a tolerance: after every builder's conditioning, the model reproduces each measured
// node within the tolerance, on a smooth printer whose curvature tempts a run of demotions along
// a line and across the axes into merging boxes far beyond it; a device the boxes reproduce
// exactly still loses its interior levels.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "kro311/cubes/cube.h"
#include "kro311/cubes/devicemodels/demotion_check.h"
#include "kro311/cubes/devicemodels/device_model_levels.h"
#include "kro311/cubes/devicemodels/forward_model.h"
#include "tests/cubes/devicemodels/forward_model_fixture.h"

namespace kro {
namespace {

using test::DeviceColor;

// The measured Cube stores colours rounded to 0.01 with L* raised by 0.05; the model is held
// to the stored colours, the test compares with the device.
constexpr double kStoredLightnessRaise = 0.05;
constexpr double kStoredRoundingMiss = 0.011;

struct ToleranceCase {
    const char* name;
    int32_t channels;
    int32_t levels; // per axis, evenly spaced; 0: the IT8.7/3 chart
    uint32_t kind;
    float tolerance;
};

class DemotionToleranceTest : public test::ForwardModelTest,
                              public ::testing::WithParamInterface<ToleranceCase> {
  protected:
    // Builds the model of the device's patches; answers the build's code.
    int32_t Build(const ToleranceCase& c, const DeviceColor& device, kroobject* table,
                  kroobject* model, std::vector<std::vector<float>>* patches) {
        const bool chart = c.levels == 0;
        std::vector<std::vector<float>> axes;
        std::vector<uint32_t> counts;
        std::vector<float> levels;
        for (int32_t a = 0; a < c.channels; ++a) {
            axes.push_back(chart ? test::It873AxisLevels(a) : test::EvenLevels(c.levels));
            counts.push_back(uint32_t(axes.back().size()));
            levels.insert(levels.end(), axes.back().begin(), axes.back().end());
        }
        *patches = chart ? test::It873Chart() : test::GridPatches(axes);
        MakeMeasurements(table, *patches, device);
        const float minima[4] = {0, 0, 0, 0}, maxima[4] = {1, 1, 1, 1};
        return CodeOf([&] {
            BuildForwardCube(
                library_, model, {}, table, int32_t(c.kind),
                chart ? kTargetIt873 : kTargetExplicitGrid, c.channels, counts.data(),
                levels.data(),
                ForwardCubeSettings{
                    minima, maxima, kSkipCubes, kSkipCubes, kKeepAxes, c.tolerance, {}});
        });
    }
    static int64_t BoxesOf(kroobject* model) {
        const auto* cube = static_cast<const CubeData*>(DeviceModelOf(model)->cube.lockedData);
        return cube->stages[kCubeGrid].arrays.samples;
    }
    // The largest miss of the model at the patches.
    static double LargestMiss(kroobject* model, const DeviceColor& device,
                              const std::vector<std::vector<float>>& patches) {
        double largest = 0.0;
        for (const auto& patch : patches) {
            double p[4] = {}, expected[3];
            float in[4] = {}, lab[3] = {};
            for (size_t a = 0; a < patch.size(); ++a)
                in[a] = float(p[a] = patch[a]);
            device(p, expected);
            expected[0] += kStoredLightnessRaise;
            EvaluateDeviceModel(model, in, lab);
            double distance = 0.0;
            for (int32_t k = 0; k < 3; ++k)
                distance += (lab[k] - expected[k]) * (lab[k] - expected[k]);
            largest = std::max(largest, std::sqrt(distance));
        }
        return largest;
    }
};

TEST_P(DemotionToleranceTest, MeasuredNodesStayWithinTheTolerance) {
    const ToleranceCase& c = GetParam();
    const DeviceColor device = test::AnalyticPrinter(c.channels);
    test::Handle table(kro_.get()), model(kro_.get());
    std::vector<std::vector<float>> patches;
    ASSERT_EQ(Build(c, device, &table.object, &model.object, &patches), 0) << LastError();
    EXPECT_LE(LargestMiss(&model.object, device, patches),
              c.tolerance + kStoredRoundingMiss + kDemotionCheckRounding);
}

// The Neugebauer kind reproduces a multilinear device exactly over any box, so every interior
// node of a full grid goes and one box is left; the linear kind's simplices do not, so it keeps
// more.
TEST_P(DemotionToleranceTest, ExactBoxesStillMerge) {
    const ToleranceCase& c = GetParam();
    const DeviceColor device = test::MultilinearPrinter(c.channels, false);
    test::Handle table(kro_.get()), model(kro_.get());
    std::vector<std::vector<float>> patches;
    ASSERT_EQ(Build(c, device, &table.object, &model.object, &patches), 0) << LastError();
    EXPECT_LE(LargestMiss(&model.object, device, patches),
              c.tolerance + kStoredRoundingMiss + kDemotionCheckRounding);
    if (c.kind == kDeviceModelNeugebauer && c.levels != 0) {
        EXPECT_EQ(BoxesOf(&model.object), 1);
    }
}

INSTANTIATE_TEST_SUITE_P(
    KindsAndTolerances, DemotionToleranceTest,
    ::testing::Values(ToleranceCase{"Neugebauer9Tight", 3, 9, kDeviceModelNeugebauer, 0.25f},
                      ToleranceCase{"Neugebauer9", 3, 9, kDeviceModelNeugebauer, 0.5f},
                      ToleranceCase{"Neugebauer9Loose", 3, 9, kDeviceModelNeugebauer, 2.0f},
                      ToleranceCase{"Linear9", 3, 9, kDeviceModelLinear, 0.5f},
                      ToleranceCase{"Linear9Loose", 3, 9, kDeviceModelLinear, 2.0f},
                      ToleranceCase{"Neugebauer6x4", 4, 6, kDeviceModelNeugebauer, 0.5f},
                      ToleranceCase{"Linear6x4Loose", 4, 6, kDeviceModelLinear, 2.0f},
                      ToleranceCase{"NeugebauerChart", 4, 0, kDeviceModelNeugebauer, 0.5f},
                      ToleranceCase{"LinearChartLoose", 4, 0, kDeviceModelLinear, 2.0f}),
    [](const ::testing::TestParamInfo<ToleranceCase>& info) { return info.param.name; });

} // namespace
} // namespace kro
