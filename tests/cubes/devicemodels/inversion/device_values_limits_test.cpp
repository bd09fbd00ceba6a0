// Device values on a built linear-kind CMYK model: what no search can use (an empty handle,
// non-finite or out-of-order arguments) is refused and nothing written.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <string>
#include <vector>

#include "kro311/cubes/devicemodels/forward_model.h"
#include "kro311/cubes/devicemodels/inversion/device_values.h"
#include "kro311/objects/matrix/matrix3x3.h"
#include "tests/cubes/devicemodels/forward_model_fixture.h"

namespace kro {
namespace {

// Builds a small four-channel model once per test, then calls both device value searches with one
// bad argument at a time. The fixture's SetUp prints a synthetic grid, builds the forward cube
// from it and leaves the result in model_. The test body walks a table of cases, each holding a
// full argument list and the cause expected for it. For each call it checks the error code, then
// the recorded cause, then that the output array still holds its filler.
constexpr int32_t kColourChannels[3] = {0, 1, 2};

class DeviceValuesLimitsTest : public test::ForwardModelTest {
  protected:
    void SetUp() override {
        test::ForwardModelTest::SetUp();
        // The handle is constructed with a null pointer, so it takes its kro here, after the base
        // SetUp and before the build fills its object.
        model_.kro = kro_.get();
        const std::vector<std::vector<float>> axes(4, test::EvenLevels(3));
        std::vector<uint32_t> counts;
        std::vector<float> levels;
        // The grid is passed flat: one count per axis, and the levels of the four axes end to end
        // in channel order.
        for (const auto& axis : axes) {
            counts.push_back(uint32_t(axis.size()));
            levels.insert(levels.end(), axis.begin(), axis.end());
        }
        test::Handle table(kro_.get());
        MakeMeasurements(&table.object, test::GridPatches(axes), test::AnalyticPrinter(4));
        const float minima[4] = {0, 0, 0, 0}, maxima[4] = {1, 1, 1, 1};
        // A fatal failure here makes gtest skip the test body, so the cases don't run against a
        // model that was not built.
        ASSERT_EQ(CodeOf([&] {
                      BuildForwardCubeOnExplicitGrid(
                          kDeviceModelLinear, library_, &model_.object, &table.object, 4,
                          counts.data(), levels.data(),
                          ForwardCubeSettings{
                              minima, maxima, kSkipCubes, kSkipCubes, kKeepAxes, 0.0f, {}},
                          {});
                  }),
                  0)
            << LastError();
    }
    test::Handle model_{nullptr};
};

// Each cause of refusal is told apart by its named cause, not only by code 13.
TEST_F(DeviceValuesLimitsTest, WhatNoSearchCanUseIsRefusedAndNothingWritten) {
    const float minima[4] = {0, 0, 0, 0}, maxima[4] = {1, 1, 1, 1};
    // The third minimum, 2, exceeds its maximum of 1, while the other channels stay in order.
    const float nanMinima[4] = {0, NAN, 0, 0}, reversed[4] = {0, 0, 2, 0};
    // Negative infinity also lies below the minimum of 0, so the expected cause holds only if
    // finiteness is checked before order.
    const float infMaxima[4] = {1, 1, 1, -INFINITY};
    const float target[3] = {50, 5, 5}, nanTarget[3] = {50, NAN, 5};
    kroobject empty{};
    test::Handle otherClass(kro_.get());
    // Creation has to succeed, or this case would no longer present a real object of another
    // class.
    ASSERT_EQ(kro311::Create(*kro_, kMatrix3x3TypeId, &otherClass.object), 0) << LastError();
    kroobject* model = &model_.object;
    float out[4] = {-1, -1, -1, -1};
    // Apart from the argument named, a row keeps usable values, so the cause can be traced to that
    // argument.
    const struct {
        const char* name;
        kroobject* model;
        const float* minima;
        const float* maxima;
        float lowestSum, highestSum, fraction;
        const float* target;
        float* out;
        Refusal cause;
    } cases[] = {
        {"empty model handle", &empty, minima, maxima, 0, 3, 0.5f, target, out,
         Refusal::kDeviceValuesNotModel},
        {"null model handle", nullptr, minima, maxima, 0, 3, 0.5f, target, out,
         Refusal::kDeviceValuesNoModel},
        {"a matrix, not a model", &otherClass.object, minima, maxima, 0, 3, 0.5f, target, out,
         Refusal::kDeviceValuesNotModel},
        {"no target", model, minima, maxima, 0, 3, 0.5f, nullptr, out,
         Refusal::kDeviceValuesNoTarget},
        {"no output", model, minima, maxima, 0, 3, 0.5f, target, nullptr,
         Refusal::kDeviceValuesNoOutput},
        {"no minima", model, nullptr, maxima, 0, 3, 0.5f, target, out,
         Refusal::kDeviceValuesNoMinima},
        {"no maxima", model, minima, nullptr, 0, 3, 0.5f, target, out,
         Refusal::kDeviceValuesNoMaxima},
        {"NaN black fraction", model, minima, maxima, 0, 3, NAN, target, out,
         Refusal::kDeviceValuesNumberNotFinite},
        {"infinite black fraction", model, minima, maxima, 0, 3, INFINITY, target, out,
         Refusal::kDeviceValuesNumberNotFinite},
        {"NaN highest sum", model, minima, maxima, 0, NAN, 0.5f, target, out,
         Refusal::kDeviceValuesNumberNotFinite},
        {"NaN target", model, minima, maxima, 0, 3, 0.5f, nanTarget, out,
         Refusal::kDeviceValuesTargetNotFinite},
        {"NaN minimum", model, nanMinima, maxima, 0, 3, 0.5f, target, out,
         Refusal::kDeviceValuesMinimaNotFinite},
        {"infinite maximum", model, minima, infMaxima, 0, 3, 0.5f, target, out,
         Refusal::kDeviceValuesMaximaNotFinite},
        {"lowest sum above highest", model, minima, maxima, 3, 2, 0.5f, target, out,
         Refusal::kDeviceValuesSumsOutOfOrder},
        {"minimum above maximum", model, reversed, maxima, 0, 3, 0.5f, target, out,
         Refusal::kDeviceValuesInkOutOfOrder},
    };
    for (bool alt : {false, true})
        for (const auto& c : cases) {
            // All cases share this array, so it is refilled to keep a write in one case from
            // failing the next. An ink amount within 0..1 can't be mistaken for -1.
            std::fill(std::begin(out), std::end(out), -1.0f);
            EXPECT_EQ(CodeOf([&] {
                          (alt ? FindDeviceValuesInCubeAlt : FindDeviceValuesInCube)(
                              c.model, c.minima, c.maxima, c.lowestSum, c.highestSum, c.fraction, 3,
                              kColourChannels, c.target, c.out);
                      }),
                      kKroErrorBadArgument)
                << c.name << (alt ? " (alt)" : "");
            // The cause is read before the next call can replace it.
            EXPECT_EQ(LastCause(), c.cause) << c.name << ": " << RefusalName(LastCause());
            for (float v : out)
                EXPECT_EQ(v, -1.0f) << c.name;
        }
}

} // namespace
} // namespace kro
