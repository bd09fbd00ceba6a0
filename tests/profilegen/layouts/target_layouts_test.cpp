// Target layouts filled from measurements by device value and Tables built back from them, a
// layout's XYZ turned into Lab, and the 12 x 22 list of a scanner chart.
#include <gtest/gtest.h>

#include <cmath>

#include "kro311/core/runtime/object_handle.h"
#include "kro311/core/storage/object_load_save.h"
#include "kro311/profilegen/layouts/measurement_tables.h"
#include "kro311/profilegen/layouts/patch_checks.h"
#include "kro311/profilegen/layouts/target_layouts.h"
#include "kro311/transform/formulas/color_formulas.h"
#include "tests/profilegen/layouts/target_layout_fixture.h"
#include "tools/target_layouts/target_layout_writer.h"

namespace kro {
namespace {

namespace cs = color_space;
using test::ListPatch;
using test::MeasuredPatch;

// The order that moves nothing: each position holds its own number. It has six positions even for
// CMYK, whose four channels use the first four.
constexpr LayoutChannelOrder kPlainOrder = {0, 1, 2, 3, 4, 5};

// Gives the expected Lab straight from the formula, so that the checks do not rest on the layout
// code they test. XYZ is on the scale where white has Y = 1, not in percent.
std::array<double, 3> D50Lab(const std::array<float, 3>& xyz) {
    std::array<double, 3> lab{};
    XyzToLab(xyz[0], xyz[1], xyz[2], kD50White[0], kD50White[1], kD50White[2], &lab[0], &lab[1],
             &lab[2]);
    return lab;
}

// Adds to the shared fixture one small CMYK case whose layout and measurements are in different
// orders, for the tests that call MakeCmykCase.
class TargetLayoutsTest : public test::TargetLayoutTest {
  protected:
    // Five CMYK patches on one sheet; the measurements hold four of them in another order
    // (patch 3 has no measurement).
    void MakeCmykCase(kroobject* layout, kroobject* table) {
        // A row is its place (sheet first), its device values and its starting colour; the last
        // braces count the places each way. The starting Lab of 50, 0, 0 is neither a measured
        // result nor the 100, 0, 0 of an empty patch, so an entry the fill skipped shows up.
        MakeList(layout, cs::kCMYK, 4,
                 {{0, 0, 0, {0, 0, 0, 0}, {50, 0, 0}},
                  {0, 1, 0, {100, 0, 0, 0}, {50, 0, 0}},
                  {0, 2, 0, {0, 40, 70, 0}, {50, 0, 0}},
                  {0, 3, 0, {10, 10, 10, 10}, {50, 0, 0}},
                  {0, 4, 0, {0, 0, 0, 100}, {50, 0, 0}}},
                 {1, 5, 1});
        // No measurement has the index of its own entry (row 0 belongs to entry 4, row 1 to 2, row
        // 2 to 0, row 3 to 1), so a fill that went by position would fail at each patch.
        MakeMeasurements(table, 4,
                         {{{0, 0, 0, 100}, {0.02f, 0.021f, 0.018f}},
                          {{0, 40, 70, 0}, {0.4f, 0.3f, 0.05f}},
                          {{0, 0, 0, 0}, {0.9f, 0.93f, 0.78f}},
                          {{100, 0, 0, 0}, {0.15f, 0.22f, 0.55f}}});
    }
};

TEST_F(TargetLayoutsTest, FillMatchesByDeviceValueAndTheTableComesBackInLayoutOrder) {
    test::Handle layout(kro_.get()), table(kro_.get()), rebuilt(kro_.get());
    MakeCmykCase(&layout.object, &table.object);
    // Copied by value before the fill: a pointer into the table would be compared with itself
    // afterwards and could not show a change.
    const float firstX = TableDataOf(&table.object)->responseArrays[0][0];
    ASSERT_EQ(Run([&] {
                  FillLayoutFromMeasurements(&layout.object, cs::kCMYK, &table.object, -1,
                                             kPlainOrder);
              }),
              0);
    // The caller's table is left as measured.
    EXPECT_EQ(TableDataOf(&table.object)->responseArrays[0][0], firstX);
    // The measurement row that belongs to each layout entry, -1 for none. Entry 0 is the paper,
    // which is row 2 of the measurements; entry 3, the 10 10 10 10 patch, was not measured.
    const int32_t measurementOf[5] = {2, 3, 1, -1, 0};
    const TableData& m = *TableDataOf(&table.object);
    ArrayDescriptor& lab = Entry(&layout.object, cs::kLab);
    for (int32_t i = 0; i < 5; ++i) {
        const int32_t k = measurementOf[i];
        const std::array<double, 3> expected =
            k < 0
                ? std::array<double, 3>{100, 0, 0}
                : D50Lab({m.responseArrays[0][k], m.responseArrays[1][k], m.responseArrays[2][k]});
        // An entry without a measurement is not an error: it is marked empty and its colour
        // becomes 100, 0, 0, so the starting 50 must be gone there too.
        EXPECT_EQ(Mark(&layout.object, i), k < 0 ? kEmptyPatch : kGoodPatch) << i;
        for (int32_t c = 0; c < 3; ++c)
            EXPECT_NEAR(ListSample(lab, c, i), expected[size_t(c)], 1e-3) << i << " " << c;
    }
    // Sheet -1 takes the entries of all sheets. The empty entry is left out, so five entries give
    // four rows.
    ASSERT_EQ(Run([&] { BuildTableFromLayout(&layout.object, &rebuilt.object, -1); }), 0);
    const TableData& t = *TableDataOf(&rebuilt.object);
    ASSERT_EQ(t.arraylength, 4);
    ASSERT_EQ(t.stimulusDimension, 4);
    EXPECT_EQ(t.info.responseCodes[kColorInfoSpaceCode], cs::kLab);
    EXPECT_EQ(t.info.responseCodes[kColorInfoClassCode], device_class::kSystem);
    // Table row to layout entry, with the unmeasured entry 3 skipped: row 3 comes from entry 4.
    const int32_t layoutOf[4] = {0, 1, 2, 4};
    ArrayDescriptor& device = Entry(&layout.object, cs::kCMYK);
    for (int32_t i = 0; i < 4; ++i) {
        // Compared exactly, since the table has to carry the layout's own floats; only the Lab
        // computed from XYZ above needs a tolerance.
        for (int32_t c = 0; c < 4; ++c)
            EXPECT_EQ(t.stimulusArrays[c][i], ListSample(device, c, layoutOf[i]));
        for (int32_t c = 0; c < 3; ++c)
            EXPECT_EQ(t.responseArrays[c][i], ListSample(lab, c, layoutOf[i]));
    }
}

// Both refusals make Run return 1 and leave their code in LastError. The layout has one entry, the
// paper, and its measurement is good, so only the field that a case varies can cause the refusal.
TEST_F(TargetLayoutsTest, FillRefusals) {
    struct Case {
        const char* what;
        bool extraMeasurement;
        // The bad order has 6 at position 3, one past the last channel number 5. The plain order's
        // 4 and 5 are accepted for CMYK elsewhere in these tests, so going beyond the layout's
        // four channels is not in itself refused.
        LayoutChannelOrder order;
        int32_t code;
    } cases[] = {
        {"a measurement no entry matches", true, {0, 1, 2, 3, 4, 5}, kKroErrorTooFewPatches},
        {"an order position outside the key", false, {0, 1, 2, 6, 4, 5}, kKroErrorBadArgument},
    };
    for (const Case& c : cases) {
        test::Handle layout(kro_.get()), table(kro_.get());
        MakeList(&layout.object, cs::kCMYK, 4, {{0, 0, 0, {0, 0, 0, 0}, {50, 0, 0}}}, {1, 1, 1});
        std::vector<MeasuredPatch> rows = {{{0, 0, 0, 0}, {0.9f, 0.93f, 0.78f}}};
        // A second row whose 5 5 5 5 has no entry. A measurement without a place is refused, while
        // an entry without a measurement is only marked empty.
        if (c.extraMeasurement) rows.push_back({{5, 5, 5, 5}, {0.5f, 0.5f, 0.5f}});
        MakeMeasurements(&table.object, 4, rows);
        EXPECT_EQ(Run([&] {
                      FillLayoutFromMeasurements(&layout.object, cs::kCMYK, &table.object, -1,
                                                 c.order);
                  }),
                  1)
            << c.what;
        EXPECT_EQ(LastError(), c.code) << c.what;
    }
}

// Measurements repeating a device value are one patch: the entry takes the Lab of their mean
// XYZ (not their mean Lab: the two repeats are far apart in lightness, where the two differ).
TEST_F(TargetLayoutsTest, RepeatedMeasurementsFillTheirEntryWithTheirMeanInXyz) {
    constexpr std::array<float, 3> kLight = {0.8f, 0.82f, 0.7f}, kDark = {0.1f, 0.11f, 0.09f},
                                   kCyan = {0.15f, 0.22f, 0.55f};
    // Weighs each row alike by dividing by the number of rows, so a colour listed twice counts
    // twice.
    const auto mean = [](std::vector<std::array<float, 3>> xyz) {
        std::array<float, 3> sum{};
        for (const auto& v : xyz)
            for (size_t c = 0; c < 3; ++c)
                sum[c] += v[c] / float(xyz.size());
        return sum;
    };
    struct Case {
        const char* what;
        // The order of the rows varies because the result must not depend on it. With three
        // repeats the weights show: Y of 0.11, 0.82 and 0.82 has the mean 0.583, whereas averaging
        // the first two and then that with the third would give 0.643.
        std::vector<MeasuredPatch> rows;
        std::array<float, 3> paper; // the XYZ whose Lab the paper entry takes
    } cases[] = {
        {"paper measured once", {{{0, 0, 0, 0}, kLight}, {{100, 0, 0, 0}, kCyan}}, kLight},
        {"paper measured twice, apart",
         {{{0, 0, 0, 0}, kLight}, {{100, 0, 0, 0}, kCyan}, {{0, 0, 0, 0}, kDark}},
         mean({kLight, kDark})},
        {"three times, one within the match tolerance",
         {{{0, 0, 0, 0}, kDark},
          {{0, 0, 0.00005f, 0}, kLight},
          {{100, 0, 0, 0}, kCyan},
          {{0, 0, 0, 0}, kLight}},
         mean({kDark, kLight, kLight})},
        {"the repeats first, the patch last",
         {{{0, 0, 0, 0}, kDark}, {{0, 0, 0, 0}, kLight}, {{100, 0, 0, 0}, kCyan}},
         mean({kDark, kLight})},
        {"the patch first, then the repeats",
         {{{100, 0, 0, 0}, kCyan}, {{0, 0, 0, 0}, kLight}, {{0, 0, 0, 0}, kDark}},
         mean({kDark, kLight})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::Handle layout(kro_.get()), table(kro_.get());
        // The same two entries, paper and cyan, serve all cases; the cyan is measured once in
        // each, so it shows whether repeats of the paper spill into a neighbour.
        MakeList(&layout.object, cs::kCMYK, 4,
                 {{0, 0, 0, {0, 0, 0, 0}, {50, 0, 0}}, {0, 1, 0, {100, 0, 0, 0}, {50, 0, 0}}},
                 {1, 2, 1});
        MakeMeasurements(&table.object, 4, c.rows);
        // The fill has to come before the merge below, which changes the table in place: after it
        // the fill would find no repeats left to average.
        ASSERT_EQ(Run([&] {
                      FillLayoutFromMeasurements(&layout.object, cs::kCMYK, &table.object, -1,
                                                 kPlainOrder);
                  }),
                  0)
            << LastError();
        const ArrayDescriptor& lab = Entry(&layout.object, cs::kLab);
        const std::array<double, 3> paper = D50Lab(c.paper), cyan = D50Lab(kCyan);
        for (int32_t k = 0; k < 3; ++k) {
            EXPECT_NEAR(ListSample(lab, k, 0), paper[size_t(k)], 2e-3) << k;
            EXPECT_NEAR(ListSample(lab, k, 1), cyan[size_t(k)], 2e-3) << k;
        }
        EXPECT_EQ(Mark(&layout.object, 0), kGoodPatch);
        // Without a layout the table itself is merged: one row per device value, in the order
        // of their first rows, each of the mean of its rows.
        ASSERT_EQ(Run([&] { MergeRepeatedTableRows(&table.object); }), 0) << LastError();
        const TableData& t = *TableDataOf(&table.object);
        // Two to four rows go in and two come out. The first keeps the device value of the first
        // row of the file, which is cyan only in the last case.
        ASSERT_EQ(t.arraylength, 2);
        EXPECT_EQ(t.stimulusArrays[0][0], c.rows[0].device[0]);
        for (int32_t i = 0; i < 2; ++i) {
            // The cyan ink alone tells the two rows apart. The 0.00005 of the tolerance case is in
            // the yellow channel, so it does not disturb this test.
            const std::array<float, 3> expected = t.stimulusArrays[0][i] == 100 ? kCyan : c.paper;
            for (int32_t k = 0; k < 3; ++k)
                EXPECT_NEAR(t.responseArrays[k][i], expected[size_t(k)], 1e-6) << i << " " << k;
        }
    }
    // Their mean Lab would be some 9 L* darker than the Lab of their mean XYZ.
    const double meanLab = (D50Lab(kLight)[0] + D50Lab(kDark)[0]) / 2;
    // L* is about 92.6 for the light and 39.6 for the dark patch, 66.1 on average, while their
    // mean Y of 0.465 gives about 73.9. The gap is far above the 2e-3 allowed above, so averaging
    // in Lab could not pass.
    EXPECT_GT(D50Lab(mean({kLight, kDark}))[0] - meanLab, 5);
}

// Repeats count once, so a repeat does not hide a device value the layout lacks.
TEST_F(TargetLayoutsTest, RepeatsAndAValueTheLayoutLacksAreRefused) {
    test::Handle layout(kro_.get()), table(kro_.get());
    MakeList(&layout.object, cs::kCMYK, 4,
             {{0, 0, 0, {0, 0, 0, 0}, {50, 0, 0}}, {0, 1, 0, {100, 0, 0, 0}, {50, 0, 0}}},
             {1, 2, 1});
    // Three rows with two distinct values, as many as the layout has entries, and two of the rows
    // do match. Comparing such counts would find nothing amiss; only looking up each distinct
    // value shows that 5 5 5 5 has no entry.
    MakeMeasurements(&table.object, 4,
                     {{{0, 0, 0, 0}, {0.9f, 0.93f, 0.78f}},
                      {{0, 0, 0, 0}, {0.9f, 0.93f, 0.78f}},
                      {{5, 5, 5, 5}, {0.5f, 0.5f, 0.5f}}});
    EXPECT_EQ(Run([&] {
                  FillLayoutFromMeasurements(&layout.object, cs::kCMYK, &table.object, -1,
                                             kPlainOrder);
              }),
              1);
    EXPECT_EQ(LastError(), kKroErrorTooFewPatches);
}

// A channel order has six positions, so a seventh channel would have none. The plain order is
// valid here, which leaves the channel count as the reason for kKroErrorBadArgument.
TEST_F(TargetLayoutsTest, DeviceEntriesOfMoreThanSixChannelsAreRefused) {
    test::Handle layout(kro_.get()), table(kro_.get());
    MakeList(&layout.object, cs::kHexaChrome, 7, {{0, 0, 0, {0, 0, 0, 0, 0, 0}, {50, 0, 0}}},
             {1, 1, 1});
    MakeMeasurements(&table.object, 4, {{{0, 0, 0, 0}, {0.9f, 0.93f, 0.78f}}});
    EXPECT_EQ(Run([&] {
                  FillLayoutFromMeasurements(&layout.object, cs::kHexaChrome, &table.object, -1,
                                             kPlainOrder);
              }),
              1);
    EXPECT_EQ(LastError(), kKroErrorBadArgument);
}

TEST_F(TargetLayoutsTest, HexaChromeSheetsTakeTheirOwnInksFirst) {
    // Sheet 1 is measured with the fifth ink in channel 0, sheet 2 with the sixth in channel 1.
    test::Handle layout(kro_.get()), sheet1(kro_.get()), rebuilt(kro_.get());
    // One entry per sheet, the sheet being the first number. Sheet 1 has no first ink and 60 of
    // the fifth; sheet 2 has no second ink and 70 of the sixth.
    MakeList(&layout.object, cs::kHexaChrome, 6,
             {{0, 0, 0, {10, 20, 30, 40, 0, 0}, {50, 0, 0}},
              {1, 0, 0, {0, 20, 30, 40, 60, 0}, {50, 0, 0}},
              {2, 0, 0, {10, 0, 30, 40, 0, 70}, {50, 0, 0}}},
             {3, 1, 1});
    MakeMeasurements(&sheet1.object, 4, {{{60, 20, 30, 40}, {0.3f, 0.2f, 0.1f}}});
    // Exchanges positions 0 and 4, so the measured 60 20 30 40 is compared with the entry 0 20 30
    // 40 60 0. In plain order the 60 would be sought in the first channel, where no entry has it.
    const LayoutChannelOrder sheet1Order = {4, 1, 2, 3, 0, 5};
    ASSERT_EQ(Run([&] {
                  FillLayoutFromMeasurements(&layout.object, cs::kHexaChrome, &sheet1.object, 1,
                                             sheet1Order);
              }),
              0);
    EXPECT_EQ(Mark(&layout.object, 1), kGoodPatch);
    // Going back, six channels are folded into four: sheet 1 returns its fifth ink in channel 0
    // and sheet 2 its sixth in channel 1. Sheets 0 and 2 were not filled here, yet their entries
    // give rows as well.
    ASSERT_EQ(Run([&] { BuildTableFromLayout(&layout.object, &rebuilt.object, -1); }), 0);
    const TableData& t = *TableDataOf(&rebuilt.object);
    ASSERT_EQ(t.arraylength, 3);
    const float expected[3][4] = {{10, 20, 30, 40}, {60, 20, 30, 40}, {10, 70, 30, 40}};
    for (int32_t i = 0; i < 3; ++i)
        for (int32_t c = 0; c < 4; ++c)
            EXPECT_EQ(t.stimulusArrays[c][i], expected[i][c]) << i << " " << c;
}

TEST_F(TargetLayoutsTest, XyzLayoutsBecomeD50Lab) {
    test::Handle layout(kro_.get());
    // The first colour is the D50 white itself, so its L* must come out as 100.
    const std::array<float, 3> colors[3] = {
        {0.96402f, 1, 0.82436f}, {0.2f, 0.1f, 0.05f}, {0.05f, 0.08f, 0.4f}};
    MakeList(&layout.object, cs::kCMYK, 4,
             {{0, 0, 0, {}, colors[0]}, {0, 1, 0, {}, colors[1]}, {0, 2, 0, {}, colors[2]}},
             {1, 3, 1}, cs::kXYZ);
    ASSERT_EQ(Run([&] { ConvertLayoutXyzToLab(&layout.object); }), 0);
    VarListData* d = VarListDataOf(&layout.object);
    // A negative index means no such entry: the Lab takes the place of the XYZ rather than
    // standing beside it.
    ASSERT_LT(FindVarListEntry(*d, cs::kXYZ), 0);
    ArrayDescriptor& lab = Entry(&layout.object, cs::kLab);
    for (int32_t i = 0; i < 3; ++i) {
        const std::array<double, 3> expected = D50Lab(colors[i]);
        for (int32_t c = 0; c < 3; ++c)
            EXPECT_NEAR(ListSample(lab, c, i), expected[size_t(c)], 1e-4);
    }
    EXPECT_NEAR(ListSample(lab, 0, 0), 100, 1e-3);
    // The ranges have to change with the values: a* reaches below zero and L* goes up to 100,
    // which the limits of XYZ would not cover.
    EXPECT_EQ(lab.minima[1], -128);
    EXPECT_EQ(lab.maxima[0], 100);
}

TEST_F(TargetLayoutsTest, ScannerListsForTheirTableLengths) {
    struct Case {
        int32_t patches;
        // Rows 8-11 use all 22 columns, 88 places. With 240 patches rows 0-7 take 19 columns: 152
        // + 88 = 240. With 100 they take 8: 64 places, and the other 36 patches go into the last
        // four rows, leaving 52 of those places empty.
        int32_t chromaticColumns; // used columns of rows 0-7
        int32_t used;             // places that got a measurement
    } cases[] = {{264, 22, 264}, {240, 19, 240}, {100, 8, 100}};
    for (const Case& c : cases) {
        test::Handle tag(kro_.get());
        ASSERT_EQ(MakeTag(&tag.object), 0) << LastError();
        ColorTagData& d = Data(&tag.object);
        d.deviceClass = device_class::kScanner;
        d.signalSpace = cs::kRGB;
        // The scanner's table: XYZ stimuli, RGB responses 0..255 (patch i: i mod 256).
        ASSERT_EQ(kro311::Create(*kro_, kTableTypeId, &d.measurements[0], kTableArraylengthKey,
                                 c.patches, kTableStimulusDimensionKey, 3,
                                 kTableResponseDimensionKey, 3),
                  0);
        TableData& t = *TableDataOf(&d.measurements[0]);
        // A scanner's table runs the other way from a printer's: the colour is the stimulus and
        // the device signal the response.
        t.info.stimulusCodes[kColorInfoSpaceCode] = cs::kXYZ;
        t.info.responseCodes[kColorInfoSpaceCode] = cs::kRGB;
        for (int32_t k = 0; k < 3; ++k) {
            t.stimulusMinima[k] = t.responseMinima[k] = 0;
            t.stimulusMaxima[k] = 1;
            t.responseMaxima[k] = 255;
            for (int32_t i = 0; i < c.patches; ++i) {
                t.stimulusArrays[k][i] = 0.5f;
                // Numbers the patches through their signal, so that a place shows which
                // measurement it got; the modulo keeps patches 256 and up within the maximum of
                // 255.
                t.responseArrays[k][i] = float(i % 256);
            }
        }
        kroobject* list = nullptr;
        ASSERT_EQ(Run([&] { list = BuildMeasurementList(&tag.object); }), 0) << c.patches;
        // The list is a member of the tag, so it gets no handle of its own and must not be used
        // after the tag is gone.
        ASSERT_EQ(list, &d.parameterList);
        ASSERT_EQ(VarListDataOf(list)->arrays[0].samples, 264);
        ArrayDescriptor& device = Entry(list, cs::kRGB);
        ArrayDescriptor& lab = Entry(list, cs::kLab);
        // Both the count of places filled so far and the index of the next measurement, as the
        // chart is filled row by row from the left. With 19 columns, entry 22 (row 1, column 0)
        // takes measurement 19.
        int32_t used = 0;
        for (int32_t r = 0; r < 12; ++r)
            for (int32_t col = 0; col < 22; ++col) {
                const int32_t e = 22 * r + col;
                const bool place = r >= 8 || col < c.chromaticColumns;
                const bool filled = place && used < c.used;
                ASSERT_EQ(Mark(list, e), filled ? kGoodPatch : kEmptyPatch)
                    << c.patches << " " << e;
                // The signal is rescaled from 0..255 to percent, so measurement 51 gives 20. A
                // place without a measurement holds 100 in the device channel.
                const float expectedDevice = filled ? float(used % 256) * 100 / 255 : 100;
                EXPECT_NEAR(ListSample(device, 0, e), expectedDevice, 1e-3) << e;
                if (filled) {
                    EXPECT_NEAR(ListSample(lab, 0, e), D50Lab({0.5f, 0.5f, 0.5f})[0], 1e-3);
                }
                if (place && !filled) {
                    EXPECT_EQ(ListSample(lab, 0, e), 100);
                }
                // Advanced last, because the expected signal above is worked out from the index of
                // the current measurement.
                if (filled) ++used;
            }
        EXPECT_EQ(used, c.used);
    }
}

TEST_F(TargetLayoutsTest, HexaChromePrintersFillTheirThreeSheetsFromTheirOwnTables) {
    // The layout must be in the library before it is loaded here by name and before
    // RunProfileStep, which ends up naming the same HIFI.lay in the tag.
    ASSERT_EQ(target_layouts::WriteHexaChromeLayout(library_), 0) << LastError();
    test::Handle nominal(kro_.get()), tag(kro_.get());
    ASSERT_EQ(kro311::LoadObject(*kro_, &nominal.object, kObjectNameKey, "HIFI.lay", kObjectKindKey,
                                 int32_t{kKroKindSetup}, kFileFormKey, int32_t{kFormBinary}),
              0)
        << LastError();
    ASSERT_EQ(MakeTag(&tag.object), 0);
    ColorTagData& d = Data(&tag.object);
    d.deviceClass = device_class::kPrinter;
    d.signalSpace = cs::kHexaChrome;
    // Each sheet measured as a four-colour file: sheet 1 has orange first, sheet 2 green second;
    // the colours are the nominal ones.
    const ArrayDescriptor& device = Entry(&nominal.object, cs::kHexaChrome);
    const ArrayDescriptor& lab = Entry(&nominal.object, cs::kLab);
    const ArrayDescriptor& location = Entry(&nominal.object, kLocationCode);
    // For each sheet, the layout channel that each of the four file columns is read from: column 0
    // of sheet 1 holds channel 4, and column 1 of sheet 2 holds channel 5.
    const int32_t fileChannels[3][4] = {{0, 1, 2, 3}, {4, 1, 2, 3}, {0, 5, 2, 3}};
    for (uint32_t sheet = 0; sheet < 3; ++sheet) {
        std::vector<MeasuredPatch> rows;
        for (int32_t i = 0; i < device.samples; ++i) {
            if (ListWord(location, 0, i) != sheet) continue;
            MeasuredPatch row{};
            for (int32_t c = 0; c < 4; ++c)
                row.device[size_t(c)] = ListSample(device, fileChannels[sheet][c], i);
            double x, y, z;
            // The nominal Lab is turned back into XYZ because measurements are handed over as XYZ,
            // with the same D50 white that the Lab is based on.
            LabToXyz(ListSample(lab, 0, i), ListSample(lab, 1, i), ListSample(lab, 2, i),
                     kD50White[0], kD50White[1], kD50White[2], &x, &y, &z);
            row.xyz = {float(x), float(y), float(z)};
            rows.push_back(row);
        }
        ASSERT_EQ(rows.size(), 375u);
        // The slot in the tag is the sheet's number; that is how each table is paired with its
        // sheet.
        MakeMeasurements(&d.measurements[sheet], 4, rows);
    }
    // Set only now, since it points into the first table, which the loop above has just made.
    d.tagInfo = &TableDataOf(&d.measurements[0])->info;
    const float firstY = TableDataOf(&d.measurements[1])->responseArrays[1][0];
    ASSERT_EQ(Run([&] { RunProfileStep(&tag.object); }), 0) << LastError();
    kroobject* list = &d.parameterList;
    ASSERT_EQ(list->typeId, kVarListClassId);
    EXPECT_STREQ(d.tagInfo->useName, "HIFI.lay");
    // The tag's own tables stay as measured.
    EXPECT_EQ(TableDataOf(&d.measurements[1])->responseArrays[1][0], firstY);
    // Covers the entries of all three sheets, so a sheet matched with the wrong ink order would
    // leave patches unmarked here or make the step fail before.
    for (int32_t i = 0; i < device.samples; ++i)
        ASSERT_EQ(Mark(list, i), kGoodPatch) << i;
    test::Handle sheet2(kro_.get());
    // With a sheet number instead of -1 only that sheet's entries come back: 375, as many as were
    // measured for it.
    ASSERT_EQ(Run([&] { BuildTableFromLayout(list, &sheet2.object, 2); }), 0);
    EXPECT_EQ(TableDataOf(&sheet2.object)->arraylength, 375);
}

} // namespace
} // namespace kro
