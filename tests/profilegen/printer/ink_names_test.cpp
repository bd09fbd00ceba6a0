// The inks of a printer tag: names and counts by device space as one table, names a tag already
// has, and the curve banks completed around what a tag already holds.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "kro311/core/storage/color_info_block.h"
#include "kro311/cubes/cube.h"
#include "kro311/objects/namedcolors/named_colors.h"
#include "kro311/profilegen/printer/curve_banks.h"
#include "kro311/profilegen/printer/ink_names.h"
#include "kro311/profilegen/printer/printer_table_builder.h"
#include "kro311/profilegen/printer/printer_work_table.h"
#include "kro311/profilegen/separation/curve_cubes.h"
#include "tests/profilegen/printer/printer_tables_fixture.h"

namespace kro {
namespace {

namespace cs = color_space;

class InkNamesTest : public test::PrinterTablesTest {
  protected:
    // A failed ASSERT here returns from this helper only; the calling test goes on to its next
    // statement.
    void MakeBareTag(uint32_t space) {
        ASSERT_EQ(MakeTag(&tag_), 0) << LastError();
        Tag().deviceClass = device_class::kPrinter;
        Tag().signalSpace = space;
    }
    // The info code tells which kind of object a slot holds, so tests can check that a made curve
    // or name list carries its own key.
    uint32_t InfoCodeOf(kroobject* slot) {
        uint32_t code = 0;
        EXPECT_EQ(Run([&] { GetObjectAttributes(3, slot, kInfoCodeKey, &code); }), 0);
        return code;
    }
    // Starts at -1, below every value of the curves used here, so a failed evaluation cannot pass
    // for a reading.
    float At(kroobject* slot, float x) {
        float y = -1;
        EXPECT_EQ(Run([&] { y = EvaluateCurve(slot, x); }), 0);
        return y;
    }
    // A two-point curve from (0, 0) to (100, top) in the slot.
    void Fill(kroobject* slot, ColorTagBank bank, float top) {
        // The curve is a straight line, so expected values follow by proportion: a top of 50 read
        // at 30 gives 30 * 50 / 100 = 15.
        const float x[2] = {0, 100}, y[2] = {0, top};
        ASSERT_EQ(Run([&] {
                      MakeCurveCube(&tag_, slot, kCurveBankKeys[bank], kTwoPointCurveType, 2, x, y);
                  }),
                  0);
    }
    // Points into the tag itself, so the pointer must not be used after the tag is released. The
    // index is not checked against the bank size.
    kroobject* Slot(ColorTagBank bank, int32_t i) { return &Tag().curveBanks[bank][i]; }
};

TEST_F(InkNamesTest, NamesAndCountsByDeviceSpace) {
    // Spaces with no ink names of their own, Lab among them, still get a count of three, with
    // blank names.
    const struct {
        uint32_t space;
        std::vector<std::string> names;
    } cases[] = {
        {cs::kGray, {"Black"}},
        {cs::kDensGray, {"Black"}},
        {cs::kRGB, {"Red", "Green", "Blue"}},
        {cs::kCMY, {"Cyan", "Magenta", "Yellow"}},
        {cs::kCMYK, {"Cyan", "Magenta", "Yellow", "Black"}},
        {cs::kHexaChrome, {"Cyan", "Magenta", "Yellow", "Black", "Orange", "Green"}},
        {cs::kBW, {"", "", ""}},
        {cs::kRGBGray, {"", "", ""}},
        {cs::kLab, {"", "", ""}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.space);
        // The fixture has a single tag, so the previous case's objects are released before a new
        // tag is made in the same place.
        ReleaseObject(&tag_, context());
        MakeBareTag(c.space);
        ASSERT_EQ(Run([&] { NameInks(&tag_); }), 0) << LastError();
        const int32_t n = int32_t(c.names.size());
        EXPECT_EQ(Tag().inkCount, n);
        kroobject* names = &Tag().inkList;
        ASSERT_EQ(names->typeId, kNamedColorsClassId);
        // Neither -1 nor an untouched variable can match an expected count, so the attribute call
        // must really write it.
        int32_t count = -1;
        ASSERT_EQ(Run([&] { GetObjectAttributes(3, names, kNamedColorCountKey, &count); }), 0);
        EXPECT_EQ(count, n);
        EXPECT_EQ(InfoCodeOf(names), kInkNamesInfoCode);
        const NamedColorsData& data = *NamedColorsDataOf(names);
        EXPECT_EQ(data.values.channels, kInkNameChannels);
        for (int32_t i = 0; i < n; ++i) {
            // Names lie in one character block of fixed-width slots, so name i starts at i *
            // kNamedColorNameSize whatever the lengths before it.
            const char* slot = data.names + i * kNamedColorNameSize;
            EXPECT_EQ(std::string(slot), c.names[size_t(i)]) << i;
            // Zero-padded to the end of the slot.
            for (int32_t b = int32_t(c.names[size_t(i)].size()); b < kNamedColorNameSize; ++b)
                ASSERT_EQ(slot[b], '\0') << i << ' ' << b;
        }
    }
}

// Names the tag has win over its device space; a count no curve bank can hold is refused.
TEST_F(InkNamesTest, ATagsOwnNamesGiveItsCount) {
    // The limits on both sides: an empty list is accepted as a count of 0, a list of exactly the
    // bank size is the longest accepted, and one more is refused with result 1.
    const struct {
        int32_t names;
        int32_t result;
    } cases[] = {{2, 0}, {0, 0}, {kColorTagBankSize, 0}, {kColorTagBankSize + 1, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.names);
        ReleaseObject(&tag_, context());
        MakeBareTag(cs::kCMYK);
        MakeNamedColors(&Tag().inkList, c.names);
        // A marker in the first slot. CMYK alone would give four inks starting with "Cyan", so
        // finding "own" and the list's count afterwards shows that the list was neither replaced
        // nor renamed.
        std::strcpy(NamedColorsDataOf(&Tag().inkList)->names, "own");
        ASSERT_EQ(Run([&] { NameInks(&tag_); }), c.result);
        if (c.result != 0) {
            EXPECT_EQ(LastError(), kKroErrorBadArgument);
            continue;
        }
        EXPECT_EQ(Tag().inkCount, c.names);
        EXPECT_STREQ(NamedColorsDataOf(&Tag().inkList)->names, "own");
    }
}

// On a tag whose ink curves exist, every step keeps what a slot holds and fills only the empty.
TEST_F(InkNamesTest, CurveBanksKeepWhatTheyHold) {
    // Expected values are the filled lines read at one point: the kept blacks give 70 * 50 / 100 =
    // 35 and 50 * 20 / 100 = 10, and a fourth ink topping at 80 gives 40 at 50. A list of outputs
    // shorter than the bank leaves the later slots unchecked. When the first output is already
    // held, the next ones stay empty although the tag has four inks.
    const struct {
        const char* name;
        int32_t inks;
        bool firstOutput, firstBlack, secondBlack, fourthInk;
        bool firstInk;              // else the ink curves are left to be built
        std::vector<float> outputs; // each output slot at 30: -1 for empty
        float blackAt70, secondBlackAt50;
    } cases[] = {
        {"four inks, empty banks",
         4,
         false,
         false,
         false,
         false,
         true,
         {30, 30, 30, 30, -1},
         0,
         -1},
        {"first output kept", 4, true, false, false, false, true, {15, -1, -1}, 0, -1},
        {"no inks", 0, false, false, false, false, true, {-1}, 0, -1},
        {"more inks than slots",
         kColorTagBankSize + 3,
         false,
         false,
         false,
         false,
         true,
         {30},
         0,
         -1},
        {"black curves kept", 4, false, true, true, false, true, {30}, 35, 10},
        {"second black from the fourth ink", 4, false, false, false, true, true, {30}, 0, 40},
        // No tables yet: nothing gives the neutrals' inks.
        {"no ink curves without tables", 4, false, false, false, false, false, {30}, 0, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ReleaseObject(&tag_, context());
        MakeBareTag(cs::kCMYK);
        // Set directly, without NameInks, so that counts of 0 and beyond the bank size can reach
        // the curve step.
        Tag().inkCount = c.inks;
        // One held curve in the first ink slot is enough to keep the whole ink bank from being
        // built, which would need tables this bare tag lacks.
        if (c.firstInk) Fill(Slot(kInkCurveBank, 0), kInkCurveBank, 100);
        if (c.firstOutput) Fill(Slot(kOutputCurveBank, 0), kOutputCurveBank, 50);
        if (c.firstBlack) Fill(Slot(kBlackCurveBank, 0), kBlackCurveBank, 50);
        if (c.secondBlack) Fill(Slot(kBlackCurveBank, 1), kBlackCurveBank, 20);
        if (c.fourthInk) Fill(Slot(kInkCurveBank, 3), kInkCurveBank, 80);
        ASSERT_EQ(Run([&] { EnsurePrinterCurveBanks(&tag_); }), 0) << LastError();
        for (size_t i = 0; i < c.outputs.size(); ++i) {
            kroobject* slot = Slot(kOutputCurveBank, int32_t(i));
            if (c.outputs[i] < 0) {
                EXPECT_FALSE(HoldsCurve(*slot)) << i;
                continue;
            }
            ASSERT_TRUE(HoldsCurve(*slot)) << i;
            EXPECT_NEAR(At(slot, 30), c.outputs[i], 1e-4) << i;
            EXPECT_EQ(InfoCodeOf(slot), kCurveBankKeys[kOutputCurveBank]) << i;
        }
        // A count above the bank size fills the bank up to its last slot rather than being refused
        // here, unlike in NameInks.
        if (c.inks > kColorTagBankSize) {
            EXPECT_TRUE(HoldsCurve(*Slot(kOutputCurveBank, kColorTagBankSize - 1)));
        }
        // With no black curve to keep, the made one is flat at 0; a held one still gives its own
        // line.
        EXPECT_NEAR(At(Slot(kBlackCurveBank, 0), 70), c.blackAt70, 1e-4);
        // Two points, x and y kept: the made curves are straight.
        const CurveArrays zero = CurveArraysOf(Slot(kBlackCurveBank, 0));
        EXPECT_EQ(zero.count, 2);
        // Only the low four bits of the type are compared; the higher bits may differ between a
        // filled curve and a made one.
        EXPECT_EQ(zero.itrcType & 0xf, kTwoPointCurveType & 0xf);
        EXPECT_EQ(InfoCodeOf(Slot(kBlackCurveBank, 0)), kCurveBankKeys[kBlackCurveBank]);
        kroobject* second = Slot(kBlackCurveBank, 1);
        // The second black slot is filled only if it was held before or there is a fourth ink
        // curve to copy; otherwise it must stay empty.
        EXPECT_EQ(HoldsCurve(*second), c.secondBlackAt50 >= 0);
        if (HoldsCurve(*second)) {
            EXPECT_NEAR(At(second, 50), c.secondBlackAt50, 1e-4);
            EXPECT_EQ(InfoCodeOf(second), kCurveBankKeys[kBlackCurveBank]);
        }
        // The ink curves were there, or cannot be made: none is.
        EXPECT_EQ(HoldsCurve(*Slot(kInkCurveBank, 0)), c.firstInk);
        // Holds in every case: a bank with its first slot held is not completed, and an empty one
        // cannot be built here.
        EXPECT_FALSE(HoldsCurve(*Slot(kInkCurveBank, 1)));
    }
}

// Empty ink curves are the separation's defaults, and the second black curve copies the fourth.
TEST_F(InkNamesTest, EmptyInkCurvesAreBuiltForABuiltTag) {
    // A small grid at low quality is enough, since the test checks which curves exist and how they
    // relate, not their accuracy.
    test::PrinterCodes codes;
    codes.target = kGridTarget;
    codes.model = kNoModel;
    codes.quality = kLowQuality;
    codes.gridLevels = 3;
    MakePrinterTag(test::ChartOf(test::EvenGrid(4, 3), test::AnalyticPrinter(4)), cs::kCMYK, codes);
    // The builder is chosen and the model set up before the curve step, because building empty ink
    // curves draws on them; the bare tag above, without either, gets none.
    ASSERT_EQ(Run([&] { ChoosePrinterTableBuilder(&Tag()); }), 0) << LastError();
    ASSERT_EQ(SetUpModel(&tag_), 0) << LastError();
    // NameInks goes first: it sets the ink count, four for CMYK, that decides how many output
    // curves are made.
    ASSERT_EQ(Run([&] {
                  NameInks(&tag_);
                  EnsurePrinterCurveBanks(&tag_);
              }),
              0)
        << LastError();
    for (int32_t i = 0; i < 4; ++i) {
        EXPECT_TRUE(HoldsCurve(*Slot(kInkCurveBank, i))) << i;
        // Made output curves are the identity, so 42 comes back as 42.
        EXPECT_NEAR(At(Slot(kOutputCurveBank, i), 42), 42, 1e-4) << i;
    }
    EXPECT_FALSE(HoldsCurve(*Slot(kInkCurveBank, 4)));
    kroobject* second = Slot(kBlackCurveBank, 1);
    ASSERT_TRUE(HoldsCurve(*second));
    // Compared exactly, not within a tolerance: a copy must give the same floats at both ends and
    // in between.
    for (float x : {0.0f, 35.0f, 100.0f})
        EXPECT_EQ(At(second, x), At(Slot(kInkCurveBank, 3), x)) << x;
}

} // namespace
} // namespace kro
