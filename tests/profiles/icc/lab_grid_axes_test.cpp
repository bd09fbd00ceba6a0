// The printer profile's Lab grid axes come through the gamut subsystem's hook: with the slot
// empty the request answers the seam code, with it the hook gets the request as given; counts the
// gamut code cannot hold are refused before the hook is asked.
#include <gtest/gtest.h>

#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/core/runtime/library_context.h"
#include "kro311/profiles/icc/lab_grid_axes.h"
#include "tests/objects/library_fixture.h"

namespace kro {
namespace {

class LabGridAxesTest : public test::LibraryTest {
  protected:
    static inline const LabGridAxesRequest* seen = nullptr;
    static void EvenAxes(const LabGridAxesRequest* request, LibraryContext*) {
        seen = request;
        for (int axis = 0; axis < 3; ++axis)
            for (uint32_t i = 0; i <= request->counts[axis]; ++i)
                request->axes[axis][i] = float(i);
    }
    int32_t Compute(const LabGridAxesRequest& request) {
        return RunEntry(context(), [&] { ComputeLabGridAxes(context(), request); });
    }
};

TEST_F(LabGridAxesTest, AnEmptySlotAnswersTheSeamCode) {
    float l[5] = {}, a[5] = {}, b[5] = {};
    LabGridAxesRequest request{{4, 4, 4}, {l, a, b}, 1.0f, {}, 0, nullptr, 0, 0, nullptr, 0};
    // The gamut subsystem fills the slot when the library opens; emptied, the seam answers.
    ASSERT_NE(context()->hooks.computeLabGridAxes, nullptr);
    context()->hooks.computeLabGridAxes = nullptr;
    EXPECT_EQ(Compute(request), 1);
    EXPECT_EQ(LastError(), kLabGridAxesMissing);
    EXPECT_EQ(l[4], 0.0f);
}

TEST_F(LabGridAxesTest, TheHookFillsTheAxesOfTheRequest) {
    float l[17] = {}, a[9] = {}, b[3] = {};
    LabGridAxesRequest request{{16, 8, 2}, {l, a, b}, 1.0f, {}, 0, nullptr, 0, 0, nullptr, 0};
    context()->hooks.computeLabGridAxes = EvenAxes;
    EXPECT_EQ(Compute(request), 0) << LastError();
    EXPECT_EQ(seen, &request);
    EXPECT_EQ(l[16], 16.0f);
    EXPECT_EQ(a[8], 8.0f);
    EXPECT_EQ(b[2], 2.0f);
}

TEST_F(LabGridAxesTest, CountsPastTheWorkingRoomAndMissingAxesAreRefused) {
    float axis[257] = {};
    context()->hooks.computeLabGridAxes = EvenAxes;
    seen = nullptr;
    const LabGridAxesRequest tooMany{
        {255, 256, 4}, {axis, axis, axis}, 1.0f, {}, 0, nullptr, 0, 0, nullptr, 0};
    EXPECT_EQ(Compute(tooMany), 1);
    EXPECT_EQ(LastError(), kKroErrorBadArgument);
    const LabGridAxesRequest noRoom{
        {4, 4, 4}, {axis, nullptr, axis}, 1.0f, {}, 0, nullptr, 0, 0, nullptr, 0};
    EXPECT_EQ(Compute(noRoom), 1);
    EXPECT_EQ(LastError(), kKroErrorBadArgument);
    EXPECT_EQ(seen, nullptr);
}

} // namespace
} // namespace kro
