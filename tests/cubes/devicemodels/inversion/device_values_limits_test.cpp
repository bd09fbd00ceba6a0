// Device values on a built linear-kind CMYK model: what no search can use (an empty handle,
// non-finite or out-of-order arguments) is refused and nothing written.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "kro311/cubes/devicemodels/forward_model.h"
#include "kro311/cubes/devicemodels/inversion/device_values.h"
#include "tests/cubes/devicemodels/forward_model_fixture.h"

namespace kro {
namespace {

constexpr int32_t kColourChannels[3] = {0, 1, 2};

class DeviceValuesLimitsTest : public test::ForwardModelTest {
  protected:
    void SetUp() override {
        test::ForwardModelTest::SetUp();
        model_.kro = kro_.get();
        const std::vector<std::vector<float>> axes(4, test::EvenLevels(3));
        std::vector<uint32_t> counts;
        std::vector<float> levels;
        for (const auto& axis : axes) {
            counts.push_back(uint32_t(axis.size()));
            levels.insert(levels.end(), axis.begin(), axis.end());
        }
        test::Handle table(kro_.get());
        MakeMeasurements(&table.object, test::GridPatches(axes), test::AnalyticPrinter(4));
        const float minima[4] = {0, 0, 0, 0}, maxima[4] = {1, 1, 1, 1};
        ASSERT_EQ(CodeOf([&] {
                      BuildForwardCubeLinear(library_, &model_.object, &table.object, 4,
                                             counts.data(), levels.data(), minima, maxima,
                                             kSkipCubes, kSkipCubes, kKeepAxes, 0.0f, 0, 0, 0, 0, 0,
                                             0, 0, {});
                  }),
                  0)
            << LastError();
    }
    test::Handle model_{nullptr};
};

TEST_F(DeviceValuesLimitsTest, WhatNoSearchCanUseIsRefusedAndNothingWritten) {
    const float minima[4] = {0, 0, 0, 0}, maxima[4] = {1, 1, 1, 1};
    const float nanMinima[4] = {0, NAN, 0, 0}, reversed[4] = {0, 0, 2, 0};
    const float target[3] = {50, 5, 5}, nanTarget[3] = {50, NAN, 5};
    kroobject empty{};
    const struct {
        const char* name;
        kroobject* model;
        const float* minima;
        const float* maxima;
        float lowestSum, highestSum, fraction;
        const float* target;
    } cases[] = {
        {"empty model handle", &empty, minima, maxima, 0, 3, 0.5f, target},
        {"NaN black fraction", &model_.object, minima, maxima, 0, 3, NAN, target},
        {"infinite black fraction", &model_.object, minima, maxima, 0, 3, INFINITY, target},
        {"NaN target", &model_.object, minima, maxima, 0, 3, 0.5f, nanTarget},
        {"NaN minimum", &model_.object, nanMinima, maxima, 0, 3, 0.5f, target},
        {"minimum above maximum", &model_.object, reversed, maxima, 0, 3, 0.5f, target},
        {"NaN highest sum", &model_.object, minima, maxima, 0, NAN, 0.5f, target},
        {"lowest sum above highest", &model_.object, minima, maxima, 3, 2, 0.5f, target},
    };
    for (bool alt : {false, true})
        for (const auto& c : cases) {
            float out[4] = {-1, -1, -1, -1};
            EXPECT_EQ(CodeOf([&] {
                          (alt ? FindDeviceValuesInCubeAlt : FindDeviceValuesInCube)(
                              c.model, c.minima, c.maxima, c.lowestSum, c.highestSum, c.fraction, 3,
                              kColourChannels, c.target, out);
                      }),
                      kKroErrorBadArgument)
                << c.name << (alt ? " (alt)" : "");
            for (float v : out)
                EXPECT_EQ(v, -1.0f) << c.name;
        }
}

} // namespace
} // namespace kro
