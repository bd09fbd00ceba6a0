// Curved axes: a chart model of a printer with dot gain follows its ramps between the chart's
// levels where straight cells flatten them, and nearer still with the ramps' own patches between
// the levels; its grid coordinates are the device values at every
// level and map back exactly everywhere, and the fast evaluations agree with the plain one.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "kro311/cubes/devicemodels/device_model_levels.h"
#include "kro311/cubes/devicemodels/forward_model.h"
#include "tests/cubes/devicemodels/forward_model_fixture.h"

namespace kro {
namespace {

double Distance(const float* a, const double* b) {
    return std::sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) +
                     (a[2] - b[2]) * (a[2] - b[2]));
}

// Single-ink patches between the chart's levels, as charts beside the grid measure them.
constexpr float kRampPatchValues[] = {0.05f, 0.3f, 0.55f, 0.85f};

class CurvedAxesTest : public test::ForwardModelTest {
  protected:
    // The linear-kind model of the analytic printer measured on the IT8.7/3 chart, with the
    // single-ink ramps' extra patches when asked.
    void BuildChartModel(int32_t axisMode, kroobject* model, bool rampPatches = false) {
        test::Handle table(kro_.get());
        std::vector<std::vector<float>> patches = test::It873Chart();
        for (int32_t a = 0; rampPatches && a < 4; ++a)
            for (const float v : kRampPatchValues) {
                std::vector<float> p(4, 0.0f);
                p[size_t(a)] = v;
                patches.push_back(p);
            }
        MakeMeasurements(&table.object, patches, test::AnalyticPrinter(4));
        const float minima[4] = {0, 0, 0, 0}, maxima[4] = {1, 1, 1, 1};
        ASSERT_EQ(CodeOf([&] {
                      BuildForwardCubeIt873(
                          library_, model, {}, &table.object, kDeviceModelLinear,
                          ForwardCubeSettings{
                              minima, maxima, kSkipCubes, kSkipCubes, axisMode, 0.0f, {}});
                  }),
                  0)
            << LastError();
    }
    // Random device values with at least one ink off the chart's levels.
    static std::vector<std::array<float, 4>> OffLevelPoints() {
        std::mt19937 random(11);
        std::uniform_real_distribution<float> unit(0.0f, 1.0f);
        std::vector<std::array<float, 4>> points(400);
        for (auto& p : points)
            for (float& v : p)
                v = unit(random);
        return points;
    }
};

// Worst and mean distance to the printer's own colours: the curve takes a quarter of the
// straight cells' error off the worst case and a third off the mean (here 1.16 to 0.73 worst).
TEST_F(CurvedAxesTest, FollowsTheRampsBetweenLevels) {
    test::Handle kept(kro_.get()), curved(kro_.get());
    BuildChartModel(kKeepAxes, &kept.object);
    BuildChartModel(kCurveAxes, &curved.object);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_EQ(DeviceModelOf(&curved.object)->linearised, uint32_t{kAxesCurved});
    const test::DeviceColor printer = test::AnalyticPrinter(4);
    double worst[2] = {}, sum[2] = {};
    const auto points = OffLevelPoints();
    for (const auto& p : points) {
        const double device[4] = {p[0], p[1], p[2], p[3]};
        double expected[3];
        printer(device, expected);
        expected[0] += 0.05; // the measured Cube raises L* by 0.05
        kroobject* models[2] = {&kept.object, &curved.object};
        for (int32_t m = 0; m < 2; ++m) {
            float lab[3];
            EvaluateDeviceModel(models[m], p.data(), lab);
            worst[m] = std::max(worst[m], Distance(lab, expected));
            sum[m] += Distance(lab, expected);
        }
    }
    EXPECT_LT(worst[1], 0.75 * worst[0]) << "kept " << worst[0] << ", curved " << worst[1];
    EXPECT_LT(sum[1], 0.67 * sum[0]) << "kept " << sum[0] << ", curved " << sum[1];
    // On the levels both give the measured nodes.
    for (const auto& node : test::It873Chart()) {
        float a[3], b[3];
        EvaluateDeviceModel(&kept.object, node.data(), a);
        EvaluateDeviceModel(&curved.object, node.data(), b);
        for (int32_t j = 0; j < 3; ++j)
            EXPECT_NEAR(a[j], b[j], 1e-4) << node[0] << " " << node[1] << " " << node[2];
    }
}

// The chart's single-ink patches between the levels join each axis's curve: the ramps come
// nearer the printer than from the levels alone (here worst 0.136 to 0.101, mean 9 % lower). At
// such a patch the colour is the cell's chord at the patch's share of the path, not the patch
// itself: the bend places a value along the cell, it cannot leave the chord.
TEST_F(CurvedAxesTest, RampPatchesBetweenLevelsJoinTheCurve) {
    test::Handle levelsOnly(kro_.get()), withRamps(kro_.get());
    BuildChartModel(kCurveAxes, &levelsOnly.object);
    BuildChartModel(kCurveAxes, &withRamps.object, true);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(DeviceModelOf(&levelsOnly.object)->rampKnotCounts[0], uint32_t{kIt873Levels});
    EXPECT_EQ(DeviceModelOf(&withRamps.object)->rampKnotCounts[0],
              uint32_t{kIt873Levels + std::size(kRampPatchValues)});
    const test::DeviceColor printer = test::AnalyticPrinter(4);
    double worst[2] = {}, sum[2] = {};
    for (int32_t a = 0; a < 4; ++a)
        for (int32_t i = 1; i < 100; ++i) {
            double device[4] = {};
            device[a] = i / 100.0;
            double expected[3];
            printer(device, expected);
            expected[0] += 0.05;
            const float in[4] = {float(device[0]), float(device[1]), float(device[2]),
                                 float(device[3])};
            kroobject* models[2] = {&levelsOnly.object, &withRamps.object};
            for (int32_t m = 0; m < 2; ++m) {
                float lab[3];
                EvaluateDeviceModel(models[m], in, lab);
                worst[m] = std::max(worst[m], Distance(lab, expected));
                sum[m] += Distance(lab, expected);
            }
        }
    EXPECT_LT(worst[1], 0.8 * worst[0])
        << "levels only " << worst[0] << ", with ramps " << worst[1];
    EXPECT_LT(sum[1], 0.95 * sum[0]) << "levels only " << sum[0] << ", with ramps " << sum[1];
}

// Grid coordinates rise with the device value, equal it at the levels and beyond the end
// levels, and map back to it.
TEST_F(CurvedAxesTest, CoordinatesAreTheDeviceValuesAtLevelsAndMapBack) {
    test::Handle curved(kro_.get());
    BuildChartModel(kCurveAxes, &curved.object);
    ASSERT_FALSE(HasFatalFailure());
    const DeviceModelRecord& record = *DeviceModelOf(&curved.object);
    const AxisLines lines = ForwardLines(record);
    double largestBend = 0.0;
    for (int32_t a = 0; a < 4; ++a) {
        const uint32_t cells = record.gridCounts[a];
        for (uint32_t l = 0; l <= cells; ++l)
            EXPECT_FLOAT_EQ(DeviceTableAt(record.responseLevels, int32_t(l), a),
                            DeviceTableAt(record.levels, int32_t(l), a));
        double previous = -1.0;
        for (int32_t i = -100; i <= 1100; ++i) {
            const double x = i / 1000.0;
            int32_t cell = 0;
            const double y = MapOnAxis(lines, a, cells, x, true, LevelEnds::ExtendEndCell, &cell);
            ASSERT_GT(y, previous) << a << " " << x;
            previous = y;
            if (x <= 0.0 || x >= 1.0) {
                EXPECT_EQ(y, x);
            }
            largestBend = std::max(largestBend, std::fabs(y - x));
            EXPECT_NEAR(AxisCoordinateToDeviceValue(record, a, cells, y), x, 1e-12)
                << a << " " << x;
        }
        for (uint32_t l = 0; l <= cells; ++l) {
            const double level = DeviceTableAt(record.levels, int32_t(l), a);
            int32_t cell = 0;
            EXPECT_EQ(MapOnAxis(lines, a, cells, level, true, LevelEnds::ExtendEndCell, &cell),
                      level);
        }
    }
    EXPECT_GT(largestBend, 0.005) << "the dot gain bends every axis";
}

// The fast single-point and many-point evaluations give the plain form's colours to the bit.
TEST_F(CurvedAxesTest, FastFormsMatchThePlainOne) {
    test::Handle curved(kro_.get());
    BuildChartModel(kCurveAxes, &curved.object);
    ASSERT_FALSE(HasFatalFailure());
    const auto points = OffLevelPoints();
    std::vector<float> device, many(points.size() * 3);
    for (const auto& p : points)
        device.insert(device.end(), p.begin(), p.end());
    EvaluateDeviceModelPoints(&curved.object, device, many);
    for (size_t i = 0; i < points.size(); ++i) {
        float plain[3], fast[3];
        EvaluateDeviceModelPlain(&curved.object, points[i].data(), plain);
        EvaluateDeviceModel(&curved.object, points[i].data(), fast);
        for (int32_t j = 0; j < 3; ++j) {
            EXPECT_EQ(fast[j], plain[j]) << i;
            EXPECT_EQ(many[i * 3 + size_t(j)], plain[j]) << i;
        }
    }
}

} // namespace
} // namespace kro
