// Forward model building: known devices reproduced through every builder, the ink limits as
// levels, the linear chart model with a black limit, and the refusals and failures that leave
// the Table unconverted and the model handle empty.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "kro311/cubes/devicemodels/cell_records.h"
#include "kro311/cubes/devicemodels/face_cubes.h"
#include "kro311/cubes/devicemodels/forward_model.h"
#include "tests/cubes/devicemodels/forward_model_fixture.h"

namespace kro {
namespace {

using test::DeviceColor;
using test::ForwardModelTest;

// Which entry builds the model.
enum class Entry { Explicit, Chart, Dispatcher, ChartLevels };

struct ExactCase {
    const char* name;
    Entry entry;
    int32_t channels;
    int32_t levels; // per axis, evenly spaced; the chart entries take the IT8.7/3 levels
    uint32_t kind;
    int32_t axisMode;
    float demotion; // 0: nothing is demoted; 1 (dE): every node interpolation predicts
};

// The model's colours are those the measured Cube stores: rounded to 0.01 with L* raised by
// 0.05. Linearised axes take their positions from the stored lightness ramps, whose rounding
// moves a position by up to 0.01 / 18 (the flattest ramp's drop): up to 0.03 in colour where
// a box spans several cells.
constexpr double kLightnessRaise = 0.05;
constexpr double kStoredRounding = 0.011;
constexpr double kRampRounding = 0.03;

class ForwardModelExactTest : public ForwardModelTest,
                              public ::testing::WithParamInterface<ExactCase> {
  protected:
    int32_t Build(const ExactCase& c, kroobject* model, kroobject* table,
                  const std::vector<uint32_t>& counts, const std::vector<float>& levels) {
        const float minima[4] = {0, 0, 0, 0}, maxima[4] = {1, 1, 1, 1};
        const int32_t face = kSkipCubes, facet = kSkipCubes;
        return CodeOf([&] {
            switch (c.entry) {
            case Entry::Explicit:
                (c.kind == kDeviceModelNeugebauer ? BuildForwardCubeNeugebauer
                                                  : BuildForwardCubeLinear)(
                    library_, model, table, c.channels, counts.data(), levels.data(), minima,
                    maxima, face, facet, c.axisMode, c.demotion, 0, 0, 0, 0, 0, 0, 0, {});
                break;
            case Entry::Chart:
                (c.kind == kDeviceModelNeugebauer ? BuildForwardCubeNeugebauerOnGrid
                                                  : BuildForwardCubeLinearOnGrid)(
                    library_, model, {}, table, counts.data(), levels.data(), minima, maxima, face,
                    facet, c.axisMode, c.demotion, 0, 0, 0, 0, 0, 0, 0);
                break;
            case Entry::Dispatcher:
                BuildForwardCube(library_, model, {}, table, int32_t(c.kind),
                                 c.levels == kIt873Levels ? kTargetIt873 : kTargetExplicitGrid,
                                 c.channels, counts.data(), levels.data(), minima, maxima, face,
                                 facet, c.axisMode, c.demotion, 0, 0, 0, 0, 0, 0, 0);
                break;
            case Entry::ChartLevels:
                BuildForwardCubeIt873(library_, model, {}, table, int32_t(c.kind), minima, maxima,
                                      face, facet, c.axisMode, c.demotion, 0, 0, 0, 0, 0, 0, 0);
                break;
            }
        });
    }
};

TEST_P(ForwardModelExactTest, ReproducesTheDevice) {
    const ExactCase& c = GetParam();
    const bool chart = c.entry == Entry::Chart || c.entry == Entry::ChartLevels;
    std::vector<std::vector<float>> axes;
    for (int32_t a = 0; a < c.channels; ++a)
        axes.push_back(chart ? test::It873AxisLevels(a) : test::EvenLevels(c.levels));
    std::vector<uint32_t> counts;
    std::vector<float> levels;
    for (const auto& axis : axes) {
        counts.push_back(uint32_t(axis.size()));
        levels.insert(levels.end(), axis.begin(), axis.end());
    }
    const DeviceColor device = test::MultilinearPrinter(c.channels, c.kind == kDeviceModelLinear);
    test::Handle table(kro_.get()), model(kro_.get());
    MakeMeasurements(&table.object, chart ? test::It873Chart() : test::GridPatches(axes), device);
    ASSERT_EQ(Build(c, &model.object, &table.object, counts, levels), 0) << LastError();

    DeviceModelRecord* record = DeviceModelOf(&model.object);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->kind, c.kind);
    EXPECT_EQ(record->linearised, c.axisMode == kLineariseAxes ? 1u : 0u);
    for (int32_t a = 0; a < c.channels; ++a)
        EXPECT_EQ(record->gridCounts[a], counts[size_t(a)] - 1);
    const double tolerance = kStoredRounding + (c.axisMode == kLineariseAxes ? kRampRounding : 0.0);
    std::mt19937 random(7);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    for (int32_t i = 0; i < 150; ++i) {
        double p[4] = {};
        float in[4] = {}, lab[3] = {};
        for (int32_t a = 0; a < c.channels; ++a)
            in[a] = float(p[a] = unit(random));
        double expected[3];
        device(p, expected);
        ASSERT_EQ(CodeOf([&] { EvaluateDeviceModel(&model.object, in, lab); }), 0);
        EXPECT_NEAR(lab[0], expected[0] + kLightnessRaise, tolerance) << i;
        EXPECT_NEAR(lab[1], expected[1], tolerance) << i;
        EXPECT_NEAR(lab[2], expected[2], tolerance) << i;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Builders, ForwardModelExactTest,
    ::testing::Values(
        ExactCase{"Neugebauer9", Entry::Explicit, 3, 9, kDeviceModelNeugebauer, kKeepAxes, 0.0f},
        ExactCase{"Neugebauer9Demoted", Entry::Explicit, 3, 9, kDeviceModelNeugebauer,
                  kLineariseAxes, 1.0f},
        ExactCase{"Neugebauer17Linearised", Entry::Dispatcher, 3, 17, kDeviceModelNeugebauer,
                  kLineariseAxes, 0.0f},
        ExactCase{"Neugebauer6x4Demoted", Entry::Explicit, 4, 6, kDeviceModelNeugebauer, kKeepAxes,
                  1.0f},
        ExactCase{"NeugebauerChart", Entry::Chart, 4, 6, kDeviceModelNeugebauer, kLineariseAxes,
                  0.0f},
        ExactCase{"NeugebauerChartDemoted", Entry::ChartLevels, 4, 6, kDeviceModelNeugebauer,
                  kKeepAxes, 1.0f},
        ExactCase{"Linear9", Entry::Explicit, 3, 9, kDeviceModelLinear, kKeepAxes, 1.0f},
        ExactCase{"Linear17Linearised", Entry::Dispatcher, 3, 17, kDeviceModelLinear,
                  kLineariseAxes, 0.0f},
        ExactCase{"Linear6x4", Entry::Explicit, 4, 6, kDeviceModelLinear, kLineariseAxes, 1.0f},
        ExactCase{"LinearChart", Entry::Chart, 4, 6, kDeviceModelLinear, kKeepAxes, 0.0f},
        ExactCase{"LinearChartLevels", Entry::ChartLevels, 4, 6, kDeviceModelLinear, kLineariseAxes,
                  1.0f}),
    [](const ::testing::TestParamInfo<ExactCase>& info) { return info.param.name; });

TEST(InsertLimitLevelsTest, InsertsReplacesAndStopsAtTheEnd) {
    struct Case {
        const char* what;
        std::vector<float> axis; // the same levels on all four axes
        float minimum, maximum;  // on axis 3 only; the others keep their end levels
        int32_t changed;
        std::vector<float> expected;
    };
    const std::vector<float> black = {0, 0.2f, 0.4f, 0.6f, 0.8f, 1};
    const Case cases[] = {
        {"limits on the end levels", black, 0, 1, 0, black},
        {"a maximum between levels", black, 0, 0.9f, 1, {0, 0.2f, 0.4f, 0.6f, 0.8f, 0.9f, 1}},
        {"a maximum next to a level replaces it",
         black,
         0,
         0.80005f,
         1,
         {0, 0.2f, 0.4f, 0.6f, 0.80005f, 1}},
        {"a minimum between levels", black, 0.1f, 1, 1, {0, 0.1f, 0.2f, 0.4f, 0.6f, 0.8f, 1}},
        {"a minimum next to a level replaces it",
         black,
         0.19995f,
         1,
         1,
         {0, 0.19995f, 0.4f, 0.6f, 0.8f, 1}},
        {"both limits", black, 0.3f, 0.7f, 1, {0, 0.2f, 0.3f, 0.4f, 0.6f, 0.7f, 0.8f, 1}},
        {"a maximum above the last level", {0, 0.5f, 0.8f}, 0, 0.9f, 1, {0, 0.5f, 0.8f, 0.9f}},
    };
    for (const Case& c : cases) {
        const auto count = uint32_t(c.axis.size());
        const uint32_t grid[4] = {count - 1, count - 1, count - 1, count - 1};
        std::vector<float> levels;
        for (int32_t a = 0; a < 4; ++a)
            levels.insert(levels.end(), c.axis.begin(), c.axis.end());
        const float minima[4] = {c.axis.front(), c.axis.front(), c.axis.front(), c.minimum};
        const float maxima[4] = {c.axis.back(), c.axis.back(), c.axis.back(), c.maximum};
        uint32_t newCounts[4] = {};
        std::vector<float> newLevels(levels.size() + 4 * kLimitLevelsPerAxis, -1.0f);
        float newMinima[4], newMaxima[4];
        EXPECT_EQ(InsertLimitLevels(grid, levels.data(), minima, maxima, newCounts,
                                    newLevels.data(), newMinima, newMaxima),
                  c.changed)
            << c.what;
        for (int32_t a = 0; a < 3; ++a)
            EXPECT_EQ(newCounts[a], count) << c.what;
        ASSERT_EQ(newCounts[3], uint32_t(c.expected.size())) << c.what;
        const std::vector<float> axis3(newLevels.begin() + 3 * count,
                                       newLevels.begin() + 3 * count + newCounts[3]);
        EXPECT_EQ(axis3, c.expected) << c.what;
        EXPECT_EQ(newMinima[3], c.expected.front()) << c.what;
        EXPECT_EQ(newMaxima[3], c.expected.back()) << c.what;
    }
}

} // namespace
} // namespace kro
