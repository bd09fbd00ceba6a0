// The tag's white and black point as a member of its file: what the writer makes reads back
// exactly, and a member that is not a sound one (another InfoCode, shape or class, a value that
// is no finite number) gives no points and leaves the caller's untouched.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/objects/tables/table.h"
#include "kro311/objects/tables/table_keys.h"
#include "kro311/profiles/colortag/color_tag.h"
#include "kro311/profiles/colortag/color_tag_points.h"
#include "tests/profiles/colortag/color_tag_fixture.h"

namespace kro {
namespace {

// A fixture gives a tag known white and black points and builds a table object from them; the
// tests then read that table, either as built or after one change. Each change is made to the live
// object that TearDown later releases, so the parameterised test has to undo it before it ends.
// The spoilt cases run on the same fixture class as the plain tests.
constexpr float kWhite[3] = {0.9503f, 1.0f, 0.7812f};
constexpr float kBlack[3] = {0.0123f, 0.0131f, 0.0097f};

struct SpoiltCase {
    const char* name;
    void (*spoil)(TableData*);
};

class ColorTagPointsTest : public ColorTagTest, public ::testing::WithParamInterface<SpoiltCase> {
  protected:
    void SetUp() override {
        ColorTagTest::SetUp();
        ASSERT_EQ(MakeTag(&tag_), 0) << LastError();
        // The points are overwritten before the member is built, so the table carries these values
        // and not those MakeTag set.
        std::copy(kWhite, kWhite + 3, Data(&tag_).whitePoint);
        std::copy(kBlack, kBlack + 3, Data(&tag_).blackPoint);
        ASSERT_EQ(RunEntry(context(), [&] { MakeColorTagPointsMember(&tag_, &points_); }), 0)
            << LastError();
    }
    void TearDown() override {
        // This also runs after a failed SetUp, when a handle may still be zero, and comes before
        // the base TearDown because releasing needs its context.
        for (kroobject* h : {&points_, &tag_})
            ReleaseObject(h, context());
        ColorTagTest::TearDown();
    }
    TableData* Points() { return TableDataOf(&points_); }
    kroobject tag_{}, points_{};
};

TEST_F(ColorTagPointsTest, TheMemberReadsBackThePointsExactly) {
    ASSERT_EQ(points_.typeId, kTableTypeId);
    float white[3] = {}, black[3] = {};
    ASSERT_TRUE(ReadColorTagPointsMember(&points_, white, black));
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(white[k], kWhite[k]) << k;
        EXPECT_EQ(black[k], kBlack[k]) << k;
    }
}

TEST_P(ColorTagPointsTest, AMemberThatIsNoSoundOneGivesNoPoints) {
    // The record is put back afterwards: its release frees by its shape.
    const TableData kept = *Points();
    // The record holds pointers to its samples, so copying it does not save the floats; the two
    // that cases overwrite are kept separately.
    const float keptWhiteX = kept.stimulusArrays[0][0], keptBlackZ = kept.stimulusArrays[2][1];
    GetParam().spoil(Points());
    // The start values differ from the real points and from each other, so even a partial write
    // shows.
    float white[3] = {-1, -1, -1}, black[3] = {-2, -2, -2};
    EXPECT_FALSE(ReadColorTagPointsMember(&points_, white, black));
    *Points() = kept;
    Points()->stimulusArrays[0][0] = keptWhiteX;
    Points()->stimulusArrays[2][1] = keptBlackZ;
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(white[k], -1.0f) << k;
        EXPECT_EQ(black[k], -2.0f) << k;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Members, ColorTagPointsTest,
    ::testing::Values(SpoiltCase{"other_info_code", [](TableData* t) { t->info.infoCode = 8; }},
                      SpoiltCase{"white_not_a_number",
                                 [](TableData* t) {
                                     t->stimulusArrays[0][0] =
                                         std::numeric_limits<float>::quiet_NaN();
                                 }},
                      SpoiltCase{"black_infinite",
                                 [](TableData* t) {
                                     // The first index is the channel and the second the entry:
                                     // [2][1] is the black point's third value, 0.0097. White is
                                     // still sound here, so both entries have to be checked before
                                     // either is written.
                                     t->stimulusArrays[2][1] =
                                         std::numeric_limits<float>::infinity();
                                 }},
                      SpoiltCase{"one_entry", [](TableData* t) { t->arraylength = 1; }},
                      SpoiltCase{"two_values", [](TableData* t) { t->stimulusDimension = 2; }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ColorTagPointsTest, AMemberOfAnotherClassGivesNoPoints) {
    float white[3] = {-1, -1, -1}, black[3] = {-2, -2, -2};
    // The tag is a valid object of a class other than table, so only its type can rule it out.
    EXPECT_FALSE(ReadColorTagPointsMember(&tag_, white, black));
    EXPECT_EQ(white[0], -1.0f);
    EXPECT_EQ(black[0], -2.0f);
}

} // namespace
} // namespace kro
