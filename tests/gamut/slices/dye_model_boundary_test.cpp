// The three-dye medium's gamut boundary: a neutral contour in every inner slice over the
// medium's lightness range, and the temporary model released on every way out (the sanitizer
// build reports a leak at exit).
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/core/runtime/library_context.h"
#include "kro311/cubes/devicemodels/dye_model.h"
#include "kro311/gamut/boundary/contour_geometry.h"
#include "kro311/gamut/boundary/gamut_boundary.h"
#include "kro311/gamut/slices/gamut_slices.h"
#include "tests/gamut/gamut_fixture.h"

namespace kro {
namespace {

class DyeModelBoundaryTest : public test::GamutTest {
  protected:
    // 101 levels from the medium's darkest lightness (all three dyes full) to its white.
    static std::vector<float> MediumLevels() {
        const std::array<float, 4 * kDyeSamples> densities = PrepareDyeDensities();
        const std::array<double, 3> white = DyeMediumWhite();
        float l = 0, a = 0, b = 0;
        EvaluateDyeModel(1, 1, 1, &l, &a, &b, kDyeColorMatching.data(), densities.data(),
                         white.data());
        std::vector<float> levels(101);
        for (int32_t k = 0; k <= 100; ++k)
            levels[size_t(k)] = l + float(k) * (100.0f - l) / 100.0f;
        return levels;
    }
    int32_t Build(kroobject* target, int32_t count, const float* levels) {
        return CodeOf([&] { BuildDyeModelGamutBoundary(library_, target, count, levels, 0.0f); });
    }
};

TEST_F(DyeModelBoundaryTest, EveryInnerSliceHasANeutralContour) {
    const std::vector<float> levels = MediumLevels();
    test::Handle boundary(kro_.get());
    ASSERT_EQ(Build(&boundary.object, int32_t(levels.size()), levels.data()), 0) << LastError();
    const GamutBoundaryRecord* record = GamutBoundaryOf(&boundary.object);
    ASSERT_EQ(record->sliceCount, int32_t(levels.size()));
    for (int32_t s = 1; s + 1 < record->sliceCount; ++s)
        EXPECT_GE(FindNeutralContour(&boundary.object, s), 0) << "slice " << s;
    EXPECT_EQ(ErrorFrameDepth(context()), 0);
}

// Raises after the model was built (building it polls nothing and reads no outside input, so
// nothing makes it fail here): the code comes back, the frames are gone, and what was made of
// the boundary is the caller's to release.
struct FailureCase {
    const char* name;
    int32_t levelCount; // -1: a count no slicer takes
    bool levels;
    // Cancelled at the first poll after the model is complete (the first slice), or at the
    // last (the last slice).
    enum { kNoCancel, kFirstSlice, kLastSlice } cancel;
    int32_t code;
    bool targetMade;
};
// GoogleTest prints a case by its name; its fallback prints the bytes, padding never written.
void PrintTo(const FailureCase& c, std::ostream* os) {
    *os << c.name;
}

class DyeModelBoundaryFailureTest : public DyeModelBoundaryTest,
                                    public ::testing::WithParamInterface<FailureCase> {};

struct CancelCount {
    int32_t polls = 0;
    int32_t cancelAt = 0; // 0: never
};

int32_t CountPolls(void* data) {
    auto* count = static_cast<CancelCount*>(data);
    return ++count->polls == count->cancelAt ? 1 : 0;
}

TEST_P(DyeModelBoundaryFailureTest, ReleasesTheModelAndReturnsTheCode) {
    const FailureCase& c = GetParam();
    const std::vector<float> levels = MediumLevels();
    CancelCount count;
    context()->callbackData = &count;
    context()->cancelCallback = CountPolls;
    if (c.cancel != FailureCase::kNoCancel) {
        // The polls of a whole run, and of building the model alone.
        test::Handle whole(kro_.get()), model(kro_.get());
        ASSERT_EQ(Build(&whole.object, int32_t(levels.size()), levels.data()), 0);
        const int32_t all = count.polls;
        count.polls = 0;
        ASSERT_EQ(CodeOf([&] { BuildDyeModelTable(library_, &model.object, 0.0f); }), 0);
        count.cancelAt = c.cancel == FailureCase::kFirstSlice ? count.polls + 1 : all;
        count.polls = 0;
    }
    test::Handle boundary(kro_.get());
    EXPECT_EQ(Build(&boundary.object, c.levelCount, c.levels ? levels.data() : nullptr), c.code);
    context()->cancelCallback = nullptr;
    context()->callbackData = nullptr;
    EXPECT_EQ(ErrorFrameDepth(context()), 0);
    EXPECT_EQ(context()->progressStack, nullptr);
    EXPECT_EQ(boundary.object.typeId != 0, c.targetMade);
}

INSTANTIATE_TEST_SUITE_P(
    Paths, DyeModelBoundaryFailureTest,
    ::testing::Values(
        FailureCase{"NegativeCount", -1, true, FailureCase::kNoCancel, kKroErrorBadArgument, false},
        FailureCase{"NoLevels", 101, false, FailureCase::kNoCancel, kKroErrorBadArgument, false},
        FailureCase{"CancelAtTheFirstSlice", 101, true, FailureCase::kFirstSlice,
                    kKroErrorCancelled, true},
        FailureCase{"CancelAtTheLastSlice", 101, true, FailureCase::kLastSlice, kKroErrorCancelled,
                    true}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace kro
