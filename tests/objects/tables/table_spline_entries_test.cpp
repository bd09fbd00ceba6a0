// Curve tables through the interface: natural splines fitted to caller nodes and evaluated,
// and tables loaded from object files with their arrays answered.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <string>
#include <vector>

#include "kro311/core/storage/object_file_binary.h"
#include "kro311/objects/tables/table.h"
#include "tests/objects/library_fixture.h"

namespace kro {
namespace {

using test::Handle;

class TableSplineEntries : public test::LibraryTest {};

const float kX[] = {0, 60, 128, 200, 255};
const float kY[] = {0, 90, 150, 230, 255};

TEST_F(TableSplineEntries, NodesAreMetAndTheCurveIsSmoothBetween) {
    // The first five inputs are the nodes themselves; the last three are the midpoints between
    // neighbouring nodes. Whatever its name suggests, the call takes x positions and answers y
    // values.
    const float inputs[] = {0, 60, 128, 200, 255, 30, 94, 164};
    float outputs[8] = {};
    ASSERT_EQ(kro_->EvaluateInverseCurve(kX, kY, 5, inputs, outputs, 8), 0) << LastError();
    for (int i = 0; i < 5; ++i)
        EXPECT_NEAR(outputs[i], kY[i], 1e-3f) << i;
    // Between the nodes the curve lies above the chords of this concave polygon.
    EXPECT_GT(outputs[5], 45.0f);
    // The limits are the chord midpoints: 94 lies halfway between 60 and 128, and 120 halfway
    // between 90 and 150. A result equal to the limit would mean straight-line interpolation.
    EXPECT_GT(outputs[6], 120.0f);
    EXPECT_GT(outputs[7], 190.0f);
}

TEST_F(TableSplineEntries, ResampledTablesStayWithTheCallerAndAgree) {
    Handle curves(kro_.get()), splines(kro_.get());
    // The call fills two tables that belong together: one holds the nodes and the other the spline
    // data derived from them. Evaluation needs both. A null slope pointer leaves the ends free.
    ASSERT_EQ(kro_->ResampleTableObject(&curves.object, &splines.object, kX, kY, 5, nullptr), 0)
        << LastError();
    ASSERT_EQ(curves.object.typeId, kTableTypeId);
    ASSERT_EQ(splines.object.typeId, kTableTypeId);
    // The table keeps the five nodes it was given; it is not expanded to a denser grid.
    EXPECT_EQ(TableDataOf(&curves.object)->arraylength, 5);
    std::vector<float> inputs;
    for (int v = 0; v <= 255; v += 5)
        inputs.push_back(float(v));
    const auto n = int32_t(inputs.size());
    std::vector<float> viaTables(inputs.size()), once(inputs.size());
    ASSERT_EQ(
        kro_->EvaluateTables(&curves.object, &splines.object, inputs.data(), viaTables.data(), n),
        0)
        << LastError();
    ASSERT_EQ(kro_->EvaluateInverseCurve(kX, kY, 5, inputs.data(), once.data(), n), 0);
    // The comparison is exact, not within a tolerance, so both routes must do the same float
    // arithmetic. A change made to only one of them fails here.
    EXPECT_EQ(viaTables, once);

    // Given end slopes take the place of the free ends: slope 0 at both ends flattens them.
    Handle clamped(kro_.get()), clampedSplines(kro_.get());
    const float slopes[4] = {0, 0, 0, 0};
    ASSERT_EQ(kro_->ResampleTableObject(&clamped.object, &clampedSplines.object, kX, kY, 5, slopes),
              0);
    // Both inputs lie 2 units inside an end node, where the end slope dominates. The free curve
    // starts with a slope of about 1.7, so a flat start stays below it. At the upper end the free
    // curve is still rising towards 255, so a flat end lies above it.
    const float nearEnd[2] = {2, 253};
    float free[2] = {}, flat[2] = {};
    ASSERT_EQ(kro_->EvaluateTables(&curves.object, &splines.object, nearEnd, free, 2), 0);
    ASSERT_EQ(kro_->EvaluateTables(&clamped.object, &clampedSplines.object, nearEnd, flat, 2), 0);
    EXPECT_LT(flat[0], free[0]);
    EXPECT_GT(flat[1], free[1]);
}

TEST_F(TableSplineEntries, RefusedArguments) {
    const float in[1] = {10};
    float out[1] = {-1};
    // One node makes no curve, for both the evaluation and the resampling.
    EXPECT_EQ(kro_->EvaluateInverseCurve(kX, kY, 1, in, out, 1), 1);
    EXPECT_EQ(LastError(), kKroErrorBadArgument);
    EXPECT_EQ(out[0], -1.0f);
    Handle curves(kro_.get()), splines(kro_.get());
    EXPECT_EQ(kro_->ResampleTableObject(&curves.object, &splines.object, kX, kY, 1, nullptr), 1);
    EXPECT_EQ(LastError(), kKroErrorBadArgument);
    // A refused resampling leaves both handles empty, which is why the same pair can be filled by
    // the valid call below.
    EXPECT_EQ(curves.object.typeId, 0u);
    EXPECT_EQ(splines.object.typeId, 0u);

    // This valid pair supplies the spline side for the refusals that follow, so that the first
    // table alone is at fault.
    ASSERT_EQ(kro_->ResampleTableObject(&curves.object, &splines.object, kX, kY, 5, nullptr), 0);
    // A table of another class.
    Handle matrix(kro_.get());
    ASSERT_EQ(kro311::Create(*kro_, kKroClassMatrix3x3, &matrix.object), 0);
    EXPECT_EQ(kro_->EvaluateTables(&matrix.object, &splines.object, in, out, 1), 1);
    EXPECT_EQ(LastError(), kKroErrorBadArgument);
    // A table without the stimulus side of channel 1.
    Handle responses(kro_.get());
    float* s[4] = {};
    float* r[4] = {};
    // The arguments after the object are the length, the channel count and whether a stimulus side
    // exists. With 0 there, the table has responses only and no x positions to search.
    ASSERT_EQ(kro_->CreateTable(&responses.object, 5, 1, 0, s, r), 0);
    EXPECT_EQ(kro_->EvaluateTables(&responses.object, &splines.object, in, out, 1), 1);
    EXPECT_EQ(LastError(), kKroErrorBadArgument);
    // Fewer than two nodes.
    Handle single(kro_.get());
    ASSERT_EQ(kro_->CreateTable(&single.object, 1, 1, 1, s, r), 0);
    // The one-node table is passed in both roles, so the two lengths agree and the node count is
    // what gets refused.
    EXPECT_EQ(kro_->EvaluateTables(&single.object, &single.object, in, out, 1), 1);
    EXPECT_EQ(LastError(), kKroErrorBadArgument);
    // Packed storage.
    Handle packed(kro_.get());
    ASSERT_EQ(kro_->CreateTable(&packed.object, 5, 1, 1, s, r), 0);
    ASSERT_EQ(kro311::SetAttributes(*kro_, &packed.object, kByteEntriesKey, 1), 0);
    // The refusal is expected only if the attribute really switched the table to packed storage;
    // otherwise the table still holds floats.
    if (TableIsPacked(packed.object.flags)) {
        EXPECT_EQ(kro_->EvaluateTables(&packed.object, &splines.object, in, out, 1), 1);
        EXPECT_EQ(LastError(), kKroErrorBadArgument);
    }
    // A missing spline table is reported as a failure and not dereferenced.
    EXPECT_EQ(kro_->EvaluateTables(&curves.object, nullptr, in, out, 1), 1);
}

// A node or an input of NaN or an infinity gives NaN for every output of a spline, and a count
// below 0 evaluates nothing: each is refused with its cause, writing nothing, and the resampled
// pair is not made.
TEST_F(TableSplineEntries, NodesInputsAndCountsThatMeanNothingAreRefused) {
    const float in[2] = {10, 20};
    const float badIn[2] = {10, NAN};
    float badX[5], badY[5];
    std::copy(std::begin(kX), std::end(kX), badX);
    std::copy(std::begin(kY), std::end(kY), badY);
    // One bad value among five is enough, and it sits on an inner node, so checking only the end
    // nodes would not find it.
    badX[1] = INFINITY;
    badY[3] = NAN;
    // All rows end in the same error code, so the cause is what tells a bad value from a bad
    // count.
    const struct {
        const char* name;
        const float* x;
        const float* y;
        const float* inputs;
        int32_t count;
        Refusal cause;
    } cases[] = {
        {"inf node", badX, kY, in, 2, Refusal::kNotFinite},
        {"NaN response", kX, badY, in, 2, Refusal::kNotFinite},
        {"NaN input", kX, kY, badIn, 2, Refusal::kNotFinite},
        {"count -1", kX, kY, in, -1, Refusal::kSplineCountNegative},
    };
    for (const auto& c : cases) {
        // Both outputs are checked because in the NaN input row the first input is a valid 10: the
        // inputs must all be examined before the first result is written.
        float out[2] = {-1, -1};
        EXPECT_EQ(kro_->EvaluateInverseCurve(c.x, c.y, 5, c.inputs, out, c.count), 1) << c.name;
        EXPECT_EQ(LastError(), kKroErrorBadArgument) << c.name;
        EXPECT_EQ(LastCause(), c.cause) << c.name;
        EXPECT_EQ(out[0], -1.0f) << c.name;
        EXPECT_EQ(out[1], -1.0f) << c.name;
        // Resampling takes neither inputs nor a count, so only the two rows with bad nodes apply
        // to it. The pointer comparison picks out the row with its own input array.
        if (c.inputs != in || c.count < 0) continue;
        Handle curves(kro_.get()), splines(kro_.get());
        EXPECT_EQ(kro_->ResampleTableObject(&curves.object, &splines.object, c.x, c.y, 5, nullptr),
                  1)
            << c.name;
        EXPECT_EQ(LastCause(), c.cause) << c.name;
        EXPECT_EQ(curves.object.typeId, 0u) << c.name;
        EXPECT_EQ(splines.object.typeId, 0u) << c.name;
    }
    // Through a pair made from finite nodes, a count below 0 is refused too.
    Handle curves(kro_.get()), splines(kro_.get());
    ASSERT_EQ(kro_->ResampleTableObject(&curves.object, &splines.object, kX, kY, 5, nullptr), 0);
    float out[1] = {-1};
    // The nodes were accepted earlier and the first input is finite, so the count alone causes
    // this refusal.
    EXPECT_EQ(kro_->EvaluateTables(&curves.object, &splines.object, in, out, -1), 1);
    EXPECT_EQ(LastCause(), Refusal::kSplineCountNegative);
}

TEST_F(TableSplineEntries, LoadedTableAnswersItsArrays) {
    Handle made(kro_.get());
    float* s[4] = {};
    float* r[4] = {};
    // CreateTable hands back pointers to the arrays of the channels in use. The values written
    // through them below end up in the saved file, so they point into the table itself.
    ASSERT_EQ(kro_->CreateTable(&made.object, 4, 2, 1, s, r), 0);
    for (int i = 0; i < 4; ++i) {
        // Each array follows its own rule, so swapped channels or sides show up after loading:
        // entry 3 is 3, 30, 9 or -3 depending on the array.
        s[0][i] = float(i);
        s[1][i] = float(10 * i);
        r[0][i] = float(i * i);
        r[1][i] = -float(i);
    }
    const std::string path = root_ / "curves.tab";
    ASSERT_EQ(kro_->SaveObjectNamed(&made.object, path.c_str()), 0) << LastError();

    Handle loaded(kro_.get());
    int32_t length = 0, channels = 0;
    uint8_t withStimulus = 0;
    float* ls[4] = {};
    float* lr[4] = {};
    ASSERT_EQ(kro_->LoadTableArrays(&loaded.object, path.c_str(), &length, &channels, &withStimulus,
                                    ls, lr),
              0)
        << LastError();
    EXPECT_EQ(length, 4);
    EXPECT_EQ(channels, 2);
    EXPECT_EQ(withStimulus, 1);
    ASSERT_NE(ls[1], nullptr);
    ASSERT_NE(lr[1], nullptr);
    // 30 is 10 * 3 from stimulus channel 2, 9 is 3 * 3 from response channel 1, and -2 is entry 2
    // of response channel 2.
    EXPECT_EQ(ls[1][3], 30.0f);
    EXPECT_EQ(lr[0][3], 9.0f);
    EXPECT_EQ(lr[1][2], -2.0f);
    // The table has two channels, so the remaining pointer slots must be null after the call;
    // callers can test them before use.
    EXPECT_EQ(ls[2], nullptr);
    EXPECT_EQ(lr[2], nullptr);

    // A missing file, and a file that holds another class.
    Handle none(kro_.get());
    EXPECT_EQ(kro_->LoadTableArrays(&none.object, (root_ / "missing").c_str(), &length, &channels,
                                    &withStimulus, ls, lr),
              1);
    Handle matrix(kro_.get());
    ASSERT_EQ(kro311::Create(*kro_, kKroClassMatrix3x3, &matrix.object), 0);
    const std::string other = root_ / "matrix.obj";
    ASSERT_EQ(kro_->SaveObjectNamed(&matrix.object, other.c_str()), 0) << LastError();
    // The file is readable but holds a matrix. The handle was already used for the failed load
    // above and must still be empty after this one, so a failed load leaves no object behind to
    // release.
    EXPECT_EQ(kro_->LoadTableArrays(&none.object, other.c_str(), &length, &channels, &withStimulus,
                                    ls, lr),
              1);
    EXPECT_EQ(LastError(), kKroErrorWrongClass);
    EXPECT_EQ(none.object.data, nullptr);
}

} // namespace
} // namespace kro
