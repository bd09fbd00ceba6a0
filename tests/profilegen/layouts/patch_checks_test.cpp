// The patch checks, one table of cases over the three marks, and the measurement-table
// operations: rescaling, the paper-relative white adaptation and the identity ramp.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <fstream>

#include "kro311/core/image/color_space.h"
#include "kro311/core/storage/object_file.h"
#include "kro311/profilegen/layouts/measurement_tables.h"
#include "kro311/profilegen/layouts/patch_checks.h"
#include "kro311/transform/formulas/tone_functions.h"
#include "tests/profilegen/layouts/target_layout_fixture.h"

namespace kro {
namespace {

namespace cs = color_space;
using test::ListPatch;
using test::MeasuredPatch;

// Builds small target lists and measurement tables by hand, runs one library operation on each and
// compares the marks, samples or error codes it leaves. The mark cases share one parameterized
// test: the Check value picks the operation to run, and the expected marks are compared in list
// order. The other tests cover refused reference names, a profile step with nothing to check, and
// operations that rewrite a measurement table. Those tables are read through TableDataOf after the
// call, because the result replaces the samples that were put in.
enum class Check { Lightness, Clipping, Hue };

// The test looks at as many patches as marks has entries, so a case needs one mark for each patch
// or the rest go unchecked.
struct MarkCase {
    const char* what;
    Check check;
    uint32_t space;
    std::vector<ListPatch> patches;
    std::vector<uint32_t> marks;
};

class PatchChecksTest : public test::TargetLayoutTest,
                        public ::testing::WithParamInterface<MarkCase> {};

// The hue reference: nominal Lab (60, 50, 0), a red, for both patches.
constexpr std::array<float, 3> kReferenceRed = {60, 50, 0};

TEST_P(PatchChecksTest, Marks) {
    const MarkCase& c = GetParam();
    // Any space but RGB is taken as four channels of 0 to 100, so a case in another space needs
    // its own branch here. The maximum also decides which device values count as clipped: 255 for
    // RGB, not 100.
    const int32_t channels = c.space == cs::kRGB ? 3 : 4;
    const float maximum = c.space == cs::kRGB ? 255 : 100;
    test::Handle list(kro_.get());
    MakeList(&list.object, c.space, channels, c.patches, {1, 4, 1}, cs::kLab, maximum);
    int32_t code = 0;
    switch (c.check) {
    case Check::Lightness:
        code = Run([&] { MarkLightnessInversions(&list.object, c.space); });
        break;
    case Check::Clipping:
        code = Run([&] { MarkClippedPatches(&list.object, c.space); });
        break;
    case Check::Hue: {
        test::Handle reference(kro_.get());
        // Every nominal patch has the same location and the same red, so a measured patch meets
        // Lab (60, 50, 0) whichever nominal entry it is compared with.
        std::vector<ListPatch> nominal(c.patches.size(), ListPatch{0, 0, 0, {}, kReferenceRed});
        MakeList(&reference.object, c.space, channels, nominal, {1, 4, 1});
        // The check takes its reference by name and not as an object, so the nominal list has to
        // be saved first, under the same bare name that is passed below.
        ASSERT_EQ(kro311::SaveObject(*kro_, &reference.object, kObjectNameKey, "hue.lay",
                                     kObjectKindKey, int32_t{kKroKindSetup}, kFileFormKey,
                                     int32_t{kFormBinary}),
                  0)
            << LastError();
        code = Run([&] { MarkHueDeviations(&list.object, "hue.lay"); });
        break;
    }
    }
    ASSERT_EQ(code, 0) << LastError();
    for (size_t i = 0; i < c.marks.size(); ++i)
        EXPECT_EQ(Mark(&list.object, int32_t(i)), c.marks[i]) << c.what << " patch " << i;
}

// In the first case patch 0 has 100 percent ink in all and L 40, patch 1 only 70 percent and L 30,
// so the order is inverted by 10. In the second the gap is 40 - 38.5 = 1.5, which is under the
// limit. The clipping case shows that 0.05 from either end still counts as clipped. In the hue
// case (48, 3) lies about 4 degrees from the red axis and (-60, 10) about 170 degrees.
const MarkCase kMarkCases[] = {
    {"more ink and lighter: the lighter one is !Light, the darker one !Dark",
     Check::Lightness,
     cs::kCMYK,
     {{0, 0, 0, {50, 50, 0, 0}, {40, 0, 0}}, {0, 1, 0, {20, 50, 0, 0}, {30, 0, 0}}},
     {kLightPatch, kDarkPatch}},
    {"less than 2.0 darker is no inversion",
     Check::Lightness,
     cs::kCMYK,
     {{0, 0, 0, {50, 50, 0, 0}, {40, 0, 0}}, {0, 1, 0, {20, 50, 0, 0}, {38.5f, 0, 0}}},
     {kGoodPatch, kGoodPatch}},
    {"identical device values are never marked",
     Check::Lightness,
     cs::kCMYK,
     {{0, 0, 0, {20, 50, 0, 0}, {60, 0, 0}}, {0, 1, 0, {20, 50, 0, 0}, {30, 0, 0}}},
     {kGoodPatch, kGoodPatch}},
    {"additive: more signal and darker",
     Check::Lightness,
     cs::kRGB,
     {{0, 0, 0, {100, 100, 100}, {70, 0, 0}}, {0, 1, 0, {200, 100, 100}, {60, 0, 0}}},
     {kDarkPatch, kLightPatch}},
    {"empty patches are skipped",
     Check::Lightness,
     cs::kCMYK,
     {{0, 0, 0, {50, 50, 0, 0}, {40, 0, 0}, kEmptyPatch}, {0, 1, 0, {20, 50, 0, 0}, {30, 0, 0}}},
     {kEmptyPatch, kGoodPatch}},
    {"one clipped channel is kept, two are !Clipping",
     Check::Clipping,
     cs::kRGB,
     {{0, 0, 0, {255, 100, 100}, {50, 0, 0}},
      {0, 1, 0, {255, 0, 100}, {50, 0, 0}},
      {0, 2, 0, {254.95f, 0.05f, 0.05f}, {50, 0, 0}}},
     {kGoodPatch, kClippingPatch, kClippingPatch}},
    {"a hue far from the nominal red is !Tint, a near one is kept",
     Check::Hue,
     cs::kCMYK,
     {{0, 0, 0, {}, {60, 48, 3}},
      {0, 1, 0, {}, {60, -60, 10}},
      {0, 2, 0, {}, {60, -60, 10}, kEmptyPatch}},
     {kGoodPatch, kTintPatch, kEmptyPatch}},
};
// Without a name generator the tests are numbered by position, which is why a failure message
// prints the text of the case.
INSTANTIATE_TEST_SUITE_P(Cases, PatchChecksTest, ::testing::ValuesIn(kMarkCases));

class ReferenceTest : public test::TargetLayoutTest {};

TEST_F(ReferenceTest, OnlyAPlainFileNameOfTheSetupFolderIsOpened) {
    test::Handle list(kro_.get());
    MakeList(&list.object, cs::kCMYK, 4, {{0, 0, 0, {}, {50, 0, 0}}}, {1, 1, 1});
    // A plain name that does not exist and names with a path part end in the same error, so the
    // code alone does not tell the two apart.
    for (const char* name :
         {"missing.lay", "../csetup/IT873.lay", "..", "a/b.lay", "\\x.lay", ""}) {
        EXPECT_EQ(Run([&] { MarkHueDeviations(&list.object, name); }), 1) << name;
        EXPECT_EQ(LastError(), kKroErrorSetupFile) << name;
    }
}

TEST_F(ReferenceTest, PrinterTagsWithoutALayoutAreNotChecked) {
    test::Handle tag(kro_.get());
    ASSERT_EQ(MakeTag(&tag.object), 0);
    Data(&tag.object).deviceClass = device_class::kPrinter;
    Data(&tag.object).signalSpace = cs::kRGB;
    EXPECT_EQ(Run([&] { RunProfileStep(&tag.object); }), 0) << LastError();
    // Type 0 after a successful run shows that the step put no list into the tag by itself.
    EXPECT_EQ(Data(&tag.object).parameterList.typeId, 0u);
}

// Media-relative as an ICC reader undoes a media white: every channel of every patch scaled by
// D50 over the brightest paper's, so the paper lands on D50 at Y 1 whatever its own Y, and a
// constant scale of all the measurements changes nothing.
TEST_F(ReferenceTest, ThePaperLandsOnD50AndEveryPatchScalesWithIt) {
    // The second paper wins by its Y, 0.88 against 0.85, so its X, Y and Z are the divisors for
    // all patches.
    const std::array<float, 3> papers[2] = {{0.80f, 0.85f, 0.70f}, {0.81f, 0.88f, 0.72f}};
    const std::array<float, 3> cyan = {0.40f, 0.45f, 0.60f};
    // At 1.5 the paper's Y is 1.32, above the table's nominal maximum of 1, and the result must
    // still be the same.
    for (const float scale : {1.0f, 0.6f, 1.5f}) {
        SCOPED_TRACE(scale);
        const auto scaled = [&](const std::array<float, 3>& xyz) {
            return std::array<float, 3>{xyz[0] * scale, xyz[1] * scale, xyz[2] * scale};
        };
        // Adaptation overwrites the samples, so each scale starts from a new table.
        test::Handle table(kro_.get());
        MakeMeasurements(&table.object, 4,
                         {{{0, 0, 0, 0}, scaled(papers[0])},
                          {{0, 0, 0, 0}, scaled(papers[1])}, // the brightest paper
                          {{50, 0, 0, 0}, scaled(cyan)},
                          {{0, 0, 0, 100}, scaled({0.02f, 0.02f, 0.02f})}});
        ASSERT_EQ(Run([&] { AdaptMeasurements(&table.object, cs::kCMYK); }), 0) << LastError();
        const TableData& t = *TableDataOf(&table.object);
        for (int32_t c = 0; c < 3; ++c) {
            EXPECT_NEAR(t.responseArrays[c][1], kD50White[c], 1e-6) << c;
            // The expected value uses the unscaled numbers because the scale cancels: for X it is
            // (0.40 x scale) x D50 / (0.81 x scale).
            EXPECT_NEAR(t.responseArrays[c][2],
                        cyan[size_t(c)] * kD50White[c] / papers[1][size_t(c)], 1e-6)
                << c;
        }
    }
}

TEST_F(ReferenceTest, WithoutAPaperPatchThereIsNoWhiteToAdaptFrom) {
    test::Handle table(kro_.get());
    // The only patch has 10 percent of the first ink, so no entry stands for bare paper.
    MakeMeasurements(&table.object, 4, {{{10, 0, 0, 0}, {0.5f, 0.5f, 0.5f}}});
    EXPECT_EQ(Run([&] { AdaptMeasurements(&table.object, cs::kCMYK); }), 1);
    EXPECT_EQ(LastError(), kKroErrorBadArgument);
}

TEST_F(ReferenceTest, RescalingKeepsTheMinimumAndRampsAreIdentities) {
    test::Handle table(kro_.get());
    MakeMeasurements(&table.object, 3,
                     {{{10, 20, 30}, {0.1f, 0.2f, 0.3f}}, {{60, 20, 80}, {0.5f, 0.2f, 0.9f}}});
    TableData& t = *TableDataOf(&table.object);
    // MakeMeasurements set the range to 0..100; raising the minimum to 10 shows that samples are
    // scaled about the minimum and not about zero.
    t.stimulusMinima[0] = 10;
    t.stimulusMaxima[1] = t.stimulusMinima[1] = 20; // a flat channel keeps its samples
    // The new maxima are 1, 2 and 3; the fourth number has no channel in this table.
    ASSERT_EQ(Run([&] { RescaleStimulusMaxima(&table.object, {1, 2, 3, 4}); }), 0);
    // The sample 60 becomes 50 x (-9) / 90 + 10 = 5. The factor is negative because the new
    // maximum 1 lies below the minimum 10, which the formula must take as it is.
    EXPECT_FLOAT_EQ(t.stimulusArrays[0][1], (60 - 10) * (1 - 10) / 90.0f + 10);
    EXPECT_EQ(t.stimulusArrays[1][1], 20);
    EXPECT_EQ(t.stimulusMaxima[2], 3);
    EXPECT_EQ(t.stimulusMinima[0], 10);
    ASSERT_EQ(Run([&] { BuildIdentityRampTable(library_, &table.object); }), 0);
    // The ramp went into the handle that held the two measured patches, so its data is fetched
    // again and not read through t.
    const TableData& ramp = *TableDataOf(&table.object);
    ASSERT_EQ(ramp.arraylength, 256);
    ASSERT_EQ(ramp.responseDimension, 3);
    // Both ends and one inner step are enough to catch a ramp divided by 256: the last entry has
    // to be exactly 1.
    for (int32_t i : {0, 128, 255})
        for (int32_t c = 0; c < 3; ++c) {
            EXPECT_EQ(ramp.stimulusArrays[c][i], float(i) / 255);
            EXPECT_EQ(ramp.responseArrays[c][i], float(i) / 255);
        }
    EXPECT_EQ(ramp.info.responseCodes[kColorInfoSpaceCode], cs::kXYZ);
}

} // namespace
} // namespace kro
