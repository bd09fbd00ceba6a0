// A printer tag's objects and parameters as the mapped tables read them: the working copy before
// the parameter list, rows past a short entry, and the objects a builder needs.
#include <gtest/gtest.h>

#include <vector>

#include "kro311/gamut/boundary/gamut_boundary.h"
#include "kro311/gamut/printer_tag_objects.h"
#include "tests/profiles/colortag/color_tag_fixture.h"

namespace kro {
namespace {

// Builds printer tags whose two parameter sources can be told apart by value: the list holds row /
// 4 and the working copy holds -row, so the sign of what a view returns shows which source it came
// from. Row 0 is zero in both and cannot tell them apart. MakePrinterTag comes first, since
// AddWorkingCopy only attaches a table to a tag that already exists.
class PrinterTagObjectsTest : public ColorTagTest {
  protected:
    // A printer tag whose parameter list holds `rows` rows, row i = i / 4.
    void MakePrinterTag(kroobject* tag, int32_t rows) {
        ASSERT_EQ(MakeTag(tag), 0) << LastError();
        ColorTagData& d = Data(tag);
        d.deviceClass = device_class::kPrinter;
        kroobject list{};
        ASSERT_EQ(kro311::Create(*kro_, kVarListClassId, &list, kVarCountKey, 1, kVarKeyKey, 0,
                                 color_space::kParameterModel, kVarChannelsKey, 0, 1, kVarLengthKey,
                                 0, rows, kVarTypeKey, 0, int32_t{kArrayFloat}),
                  0)
            << LastError();
        Adopt(&list, &d.parameterList);
        // Filled through the tag's own handle after the list is adopted: one array with one float
        // channel, so row i is simply element i.
        auto* stored =
            static_cast<float*>(VarListDataOf(&d.parameterList)->arrays[0].channelPointers[0]);
        for (int32_t i = 0; i < rows; ++i)
            stored[i] = float(i) / 4;
    }
    // The working copy as profile generation makes it: a one-response Table, row i = -i.
    void AddWorkingCopy(kroobject* tag, int32_t rows) {
        // No stimulus dimension and one response, so the table is a plain array of `rows` floats.
        // With 0 rows the fill loop writes nothing, yet the table is still attached to the tag.
        kroobject table{};
        ASSERT_EQ(kro311::Create(*kro_, kTableTypeId, &table, kTableStimulusDimensionKey, 0,
                                 kTableResponseDimensionKey, 1, kTableArraylengthKey, rows),
                  0)
            << LastError();
        float* values = static_cast<TableData*>(table.lockedData)->responseArrays[0];
        for (int32_t i = 0; i < rows; ++i)
            values[i] = -float(i);
        Adopt(&table, &Data(tag).buildParameters);
    }
};

struct ParameterCase {
    const char* name;
    int32_t listRows;
    int32_t workingRows; // 0: no working copy
};

TEST_F(PrinterTagObjectsTest, TheWorkingCopyIsReadBeforeTheListAndShortEntriesReadZero) {
    const ParameterCase cases[] = {
        {"list only", 1200, 0},
        {"short list", 300, 0},
        {"working copy", 1200, 1200},
        {"short working copy over a full list", 1200, 320},
    };
    for (const ParameterCase& c : cases) {
        // A fresh tag for each case, so no working copy carries over into the next one.
        test::Handle tag(kro_.get());
        MakePrinterTag(&tag.object, c.listRows);
        if (c.workingRows > 0) AddWorkingCopy(&tag.object, c.workingRows);
        ColorTagData* d = &Data(&tag.object);
        const SeparationParameterView view = SeparationParametersOf(d);
        const bool working = c.workingRows > 0;
        // The working copy alone sets the count, even when it is shorter than the list: 320 over a
        // list of 1200 gives 320, not 1200.
        const int32_t rows = working ? c.workingRows : c.listRows;
        EXPECT_EQ(view.count, rows) << c.name;
        // The rows sit at the edges of the cases: 299 and 319 are the last rows of the short
        // entries, 341 lies past both but inside 1200, 1199 is the last full row, and 1200 and -1
        // are outside every entry.
        for (int32_t row : {0, 1, 203, 299, 319, 341, 1199, 1200, -1}) {
            const bool inside = row >= 0 && row < rows;
            // A row past a short working copy does not fall back to the list: with 320 working
            // rows, row 341 reads 0 although the list holds 85.25 there.
            const float expected = !inside ? 0.0f : working ? -float(row) : float(row) / 4;
            EXPECT_EQ(view[row], expected) << c.name << " row " << row;
        }
        float* copy = WorkingParametersOf(d);
        EXPECT_EQ(copy != nullptr, working) << c.name;
        EXPECT_EQ(WorkingParameterCountOf(d), working ? c.workingRows : 0) << c.name;
        if (copy == nullptr) continue;
        // The black point written to the working copy is what the next reader sees; the list
        // keeps its own value.
        copy[310] = 7.5f;
        // A view taken after the write. Row 310 is inside even the shortest working copy here, 320
        // rows.
        EXPECT_EQ(SeparationParametersOf(d)[310], 7.5f) << c.name;
        const auto* stored = static_cast<const float*>(
            VarListDataOf(&d->parameterList)->arrays[0].channelPointers[0]);
        EXPECT_EQ(stored[310], 310.0f / 4) << c.name;
    }
}

TEST_F(PrinterTagObjectsTest, AWorkingCopyWithoutValuesHidesTheList) {
    test::Handle tag(kro_.get());
    MakePrinterTag(&tag.object, 1200);
    AddWorkingCopy(&tag.object, 0);
    ColorTagData* d = &Data(&tag.object);
    // Row 203 of the list holds 50.75, so a zero shows that an attached but empty working copy
    // still takes precedence.
    EXPECT_EQ(SeparationParametersOf(d)[203], 0.0f);
    EXPECT_EQ(SeparationParametersOf(d).count, 0);
}

TEST(SeparationParameterViewTest, RowsFollowTheStride) {
    const std::vector<float> interleaved = {10, -1, 11, -1, 12, -1};
    // Three rows at stride 2: the -1 entries are gaps that must not show up. Row 3 would be
    // element 6, one past the vector, so the count has to stop it before the read.
    const SeparationParameterView view{interleaved.data(), 3, 2};
    EXPECT_EQ(view[0], 10.0f);
    EXPECT_EQ(view[2], 12.0f);
    EXPECT_EQ(view[3], 0.0f);
    EXPECT_EQ(SeparationParameterView{}[0], 0.0f);
}

TEST_F(PrinterTagObjectsTest, MissingNeededObjectsRaiseAndPresentOnesAreLockedForTheScope) {
    test::Handle tag(kro_.get());
    MakePrinterTag(&tag.object, 1200);
    ColorTagData* d = &Data(&tag.object);
    const uint32_t needs[] = {printer_tag_need::kForwardModel, printer_tag_need::kBoundary,
                              printer_tag_need::kGrid, printer_tag_need::kInputCurves};
    // The tag holds only a parameter list, so each need, asked for alone, has nothing to satisfy
    // it.
    for (uint32_t need : needs) {
        EXPECT_EQ(RunEntry(context(), [&] { PrinterTagObjects objects(d, need); }), 1) << need;
        EXPECT_EQ(LastError(), kKroErrorBadArgument) << need;
    }
    EXPECT_EQ(RunEntry(context(),
                       [&] {
                           // No needs are given here, which leaves the absent variant as the
                           // reason to raise.
                           PrinterTagObjects objects(d, 0);
                           objects.RequireVariant(PrinterTagVariant::kPcs2Signal1);
                       }),
              1);
    EXPECT_EQ(LastError(), kKroErrorBadArgument);

    // A boundary in the reserved handle is found and held locked while the objects live.
    kroobject boundary{};
    ASSERT_EQ(kro311::Create(*kro_, kGamutBoundaryTypeId, &boundary, kGamutKindKey, 0,
                             kGamutPointDimensionKey, 2, kGamutPointSampleTypeKey,
                             kGamutIntegerPoints, kGamutSliceCountKey, 3),
              0)
        << LastError();
    Adopt(&boundary, &d->reserved);
    // Taken after the adoption, so the checks below measure only the lock that the objects add.
    const int32_t before = d->reserved.lockCount;
    EXPECT_EQ(RunEntry(context(),
                       [&] {
                           PrinterTagObjects objects(d, printer_tag_need::kBoundary);
                           EXPECT_EQ(objects.boundary, &d->reserved);
                           EXPECT_EQ(objects.owner, &tag.object);
                           // Objects that were not asked for stay null when absent instead of
                           // raising.
                           EXPECT_EQ(objects.forwardModel, nullptr);
                           EXPECT_EQ(objects.Variant(PrinterTagVariant::kPcs2Signal2), nullptr);
                           EXPECT_EQ(d->reserved.lockCount, before + 1);
                           // Without a working copy the list is read: 8 / 4 = 2.
                           EXPECT_EQ(objects.parameters[8], 2.0f);
                       }),
              0)
        << LastError();
    EXPECT_EQ(d->reserved.lockCount, before);
}

} // namespace
} // namespace kro
