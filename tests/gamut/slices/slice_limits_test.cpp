// What the model slicers refuse before they make a boundary: limits the model's faces were not
// built for (channel limits other than the build's, lower above upper), totals out of order, and
// lightness levels that are not finite or not ascending. The target handle stays empty. Both
// kinds answer alike: the Neugebauer kind slices its whole box and applies no total, but takes
// no limits it could not honour either.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "kro311/cubes/devicemodels/forward_model.h"
#include "kro311/gamut/slices/gamut_slices.h"
#include "tests/gamut/slices/model_slice_fixture.h"

namespace kro {
namespace {

class SliceLimitsTest : public test::ModelSliceTest {};

TEST_F(SliceLimitsTest, LimitsAndLevelsTheModelCannotBeSlicedAtAreRefused) {
    // Axes kept or linearised: the build's limits are recognised through either.
    test::Handle kept(nullptr), linearised(nullptr), neugebauer(nullptr);
    ASSERT_EQ(BuildModel(&kept, kDeviceModelLinear, 4, 3, test::MultilinearPrinter(4, true)), 0)
        << LastError();
    ASSERT_EQ(BuildModel(&linearised, kDeviceModelLinear, 4, 3, test::AnalyticPrinter(4),
                         kBuildCubes, kLineariseAxes),
              0)
        << LastError();
    ASSERT_EQ(BuildModel(&neugebauer, kDeviceModelNeugebauer, 4, 3, test::AnalyticPrinter(4)), 0)
        << LastError();
    const std::vector<float> ascending = {20, 40, 60, 80};
    struct Case {
        const char* name;
        std::vector<float> levels;
        float lower[4], upper[4];
        float lowerTotal, upperTotal;
        int32_t expected;
    };
    const Case cases[] = {
        {"the build's limits", ascending, {0, 0, 0, 0}, {1, 1, 1, 1}, 0, 4, 0},
        {"a total limit below the channels' sum",
         ascending,
         {0, 0, 0, 0},
         {1, 1, 1, 1},
         0,
         2.5f,
         0},
        {"equal levels", {20, 40, 40, 80}, {0, 0, 0, 0}, {1, 1, 1, 1}, 0, 4, 0},
        {"cyan's upper limit 0.75",
         ascending,
         {0, 0, 0, 0},
         {0.75f, 1, 1, 1},
         0,
         4,
         kKroErrorBadArgument},
        {"every upper limit 0.25",
         ascending,
         {0, 0, 0, 0},
         {0.25f, 0.25f, 0.25f, 0.25f},
         0,
         4,
         kKroErrorBadArgument},
        {"black's lower limit 0.1",
         ascending,
         {0, 0, 0, 0.1f},
         {1, 1, 1, 1},
         0,
         4,
         kKroErrorBadArgument},
        {"lower 0.6 above upper 0.4",
         ascending,
         {0.6f, 0, 0, 0},
         {0.4f, 1, 1, 1},
         0,
         4,
         kKroErrorBadArgument},
        {"NaN upper limit", ascending, {0, 0, 0, 0}, {1, NAN, 1, 1}, 0, 4, kKroErrorBadArgument},
        {"lower total 3 above upper total 2",
         ascending,
         {0, 0, 0, 0},
         {1, 1, 1, 1},
         3,
         2,
         kKroErrorBadArgument},
        {"NaN upper total", ascending, {0, 0, 0, 0}, {1, 1, 1, 1}, 0, NAN, kKroErrorBadArgument},
        {"descending levels",
         {80, 60, 40, 20},
         {0, 0, 0, 0},
         {1, 1, 1, 1},
         0,
         4,
         kKroErrorBadArgument},
        {"a NaN level", {20, NAN, 60, 80}, {0, 0, 0, 0}, {1, 1, 1, 1}, 0, 4, kKroErrorBadArgument},
        {"an infinite level",
         {20, 40, 60, INFINITY},
         {0, 0, 0, 0},
         {1, 1, 1, 1},
         0,
         4,
         kKroErrorBadArgument},
    };
    for (test::Handle* model : {&kept, &linearised, &neugebauer})
        for (const Case& c : cases)
            for (int32_t corners : {0, 1}) {
                SCOPED_TRACE(std::string(c.name) + (corners != 0 ? ", corners inserted" : "") +
                             (model == &linearised ? ", linearised" : "") +
                             (model == &neugebauer ? ", Neugebauer kind" : ""));
                std::vector<float> levels = c.levels;
                levels.resize(levels.size() + kCornerLevels);
                test::Handle boundary(kro_.get());
                EXPECT_EQ(CodeOf([&] {
                              BuildModelGamutBoundary(library_, &model->object,
                                                      int32_t(c.levels.size()), levels.data(),
                                                      c.lower, c.upper, c.lowerTotal, c.upperTotal,
                                                      &boundary.object, corners, 0);
                          }),
                          c.expected);
                EXPECT_EQ(boundary.object.typeId != 0, c.expected == 0);
            }
}

} // namespace
} // namespace kro
