// The CMYK chart layout drawn from the published FOGRA39L characterisation data (Debian's
// icc-profiles-free), filled from those measurements by device value and rebuilt, with the
// colours checked against Little CMS's XYZ to Lab conversion.
#include <gtest/gtest.h>

#include <lcms2.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

#include "kro311/core/image/color_space.h"
#include "kro311/core/runtime/object_handle.h"
#include "kro311/core/storage/object_load_save.h"
#include "kro311/objects/tables/table.h"
#include "kro311/objects/tables/table_keys.h"
#include "kro311/profilegen/layouts/target_layouts.h"
#include "tests/profilegen/layouts/target_layout_fixture.h"
#include "tests/profilegen/oracle/damaged_charts.h"
#include "tests/test_paths.h"
#include "tools/target_layouts/target_layout_writer.h"

namespace kro {
namespace {

namespace cs = color_space;
namespace tl = target_layouts;

const char kFogra39[] = "/usr/share/color/icc/FOGRA39L.ti3";
// The identity order: channel n of the measurements goes to channel n of the layout. MakeFileTable
// writes its device values as C, M, Y, K, so the two have to change together.
constexpr LayoutChannelOrder kCmykOrder = {0, 1, 2, 3, 4, 5};

// Takes XYZ with the white's Y at 1, so callers holding file values (0..100) divide by 100 first.
// The white is passed explicitly because a null one makes Little CMS use its own D50, whose Z is
// 0.8249: near paper white that alone moves b* by about 0.04, far beyond the 1e-3 the tests allow.
// Nothing is scaled to the paper, which therefore stays below L* 100.
std::array<double, 3> LcmsLab(const std::array<float, 3>& xyz) {
    const cmsCIEXYZ white = {0.96402, 1, 0.82436};
    const cmsCIEXYZ in = {xyz[0], xyz[1], xyz[2]};
    cmsCIELab lab;
    cmsXYZ2Lab(&white, &lab, &in);
    return {lab.L, lab.a, lab.b};
}

// Writes the chart layout from the installed data and loads it anew for each test, because the
// tests fill layout_ in place and would otherwise see each other's colours.
class TargetLayoutOracleTest : public test::TargetLayoutTest {
  protected:
    void SetUp() override {
        test::TargetLayoutTest::SetUp();
        // layout_ is constructed with a null library, before the base SetUp has run, so it has to
        // be given kro_ here, ahead of the load below.
        layout_.kro = kro_.get();
        ASSERT_TRUE(std::filesystem::exists(kFogra39)) << "install icc-profiles-free";
        rows_ = tl::ReadMeasurementFile(kFogra39);
        // Pins the edition of the data: the counts the tests expect, such as 1588 patches and 773
        // on the levels, hold for this set of rows only. A failed assertion in SetUp also keeps
        // the test body from running.
        ASSERT_EQ(rows_.size(), 1617u);
        // The chart holds every patch of the file.
        patches_ = int32_t(tl::ChooseCmykPatches(rows_).size());
        // The order matters: the folder must exist before the layout is written, and the layout
        // must be written before it is loaded by its name.
        std::filesystem::create_directories(SetupPath(""));
        ASSERT_EQ(tl::WriteCmykLayout(library_, kFogra39), 0) << LastError();
        ASSERT_EQ(kro311::LoadObject(*kro_, &layout_.object, kObjectNameKey, "IT873.lay",
                                     kObjectKindKey, int32_t{kKroKindSetup}, kFileFormKey,
                                     int32_t{kFormBinary}),
                  0)
            << LastError();
    }
    // A measurement file of every patch of the layout (XYZ 0..1), last patch first; `drop`
    // leaves one patch out, `extra` adds a row of device values the layout does not have.
    void MakeFileTable(kroobject* table, int32_t drop = -1, bool extra = false) {
        const ArrayDescriptor& device = Entry(&layout_.object, cs::kCMYK);
        std::vector<test::MeasuredPatch> patches;
        // Reversing the rows makes a match by position fail: with 1588 patches, entry 0 of the
        // layout is in row 1587 of the table, so only a match by device value puts the colours
        // right.
        for (int32_t i = patches_ - 1; i >= 0; --i) {
            if (i == drop) continue;
            const std::array<float, 4> v = {ListSample(device, 0, i), ListSample(device, 1, i),
                                            ListSample(device, 2, i), ListSample(device, 3, i)};
            // Exact float comparison works because the layout's device values were drawn from
            // these same rows. Where the file measures a patch more than once, the first row is
            // taken. A failed assertion below leaves only this helper, before the table is made,
            // and the calling test runs on.
            const auto row = std::find_if(rows_.begin(), rows_.end(),
                                          [&](const tl::MeasuredRow& r) { return r.cmyk == v; });
            ASSERT_NE(row, rows_.end());
            patches.push_back({v, {row->xyz[0] / 100, row->xyz[1] / 100, row->xyz[2] / 100}});
        }
        if (extra) patches.push_back({{1, 2, 3, 4}, {0.5f, 0.5f, 0.5f}});
        MakeMeasurements(table, 4, patches);
    }
    // Every row of the file in its own order, repeated patches included, with XYZ on 0..100.
    std::vector<tl::MeasuredRow> rows_;
    // The number of distinct device values, and so of layout entries; smaller than rows_.size() by
    // the 29 repeats.
    int32_t patches_ = 0;
    test::Handle layout_{nullptr};
};

TEST_F(TargetLayoutOracleTest, TheChartHoldsTheLevelsTheCornersAndThePaperAt182) {
    const ArrayDescriptor& device = Entry(&layout_.object, cs::kCMYK);
    ASSERT_EQ(patches_, 1588); // the 1617 rows hold 1588 distinct device values
    ASSERT_EQ(device.samples, patches_);
    for (int32_t c = 0; c < 4; ++c)
        EXPECT_EQ(ListSample(device, c, tl::kCmykPaperEntry), 0);
    int32_t corners = 0, onLevels = 0;
    auto on = [](float v, std::initializer_list<float> levels) {
        return std::find(levels.begin(), levels.end(), v) != levels.end();
    };
    // Black has levels of its own, so a patch with K at 10 or 70 is off the levels although those
    // values count for C, M and Y. The full grid would be 6 x 6 x 6 x 6 = 1296 patches, of which
    // the chart has 773.
    for (int32_t i = 0; i < device.samples; ++i) {
        bool level = on(ListSample(device, 3, i), {0, 20, 40, 60, 80, 100});
        for (int32_t c = 0; c < 3; ++c)
            level = level && on(ListSample(device, c, i), {0, 10, 20, 40, 70, 100});
        onLevels += level ? 1 : 0;
        bool corner = true;
        for (int32_t c = 0; c < 4; ++c)
            corner = corner && (ListSample(device, c, i) == 0 || ListSample(device, c, i) == 100);
        corners += corner ? 1 : 0;
    }
    // Four inks each at 0 or 100 give 2^4 = 16 combinations; as the entries are distinct, a count
    // of 16 means that none is absent.
    EXPECT_EQ(corners, 16);
    EXPECT_EQ(onLevels, 773);
    // A Neugebauer model of four inks is built on the colours of those 16 solid overprints, hence
    // the corner count above.
    EXPECT_EQ(VarListDataOf(&layout_.object)->info.useCodes[2], kNeugebauerModel);
}

TEST_F(TargetLayoutOracleTest, FilledAndRebuiltEveryPatchComesBackWithLittleCmsLab) {
    test::Handle table(kro_.get()), rebuilt(kro_.get());
    MakeFileTable(&table.object);
    ASSERT_EQ(Run([&] {
                  FillLayoutFromMeasurements(&layout_.object, cs::kCMYK, &table.object, -1,
                                             kCmykOrder);
                  BuildTableFromLayout(&layout_.object, &rebuilt.object, -1);
              }),
              0)
        << LastError();
    const TableData& t = *TableDataOf(&rebuilt.object);
    const TableData& m = *TableDataOf(&table.object);
    ASSERT_EQ(t.arraylength, patches_);
    const ArrayDescriptor& device = Entry(&layout_.object, cs::kCMYK);
    for (int32_t i = 0; i < t.arraylength; ++i) {
        // Holds only for a table made without a dropped patch: entry 0 is row 1587 and entry 1587
        // is row 0, while a drop would shift the rows on one side of it.
        const int32_t row = patches_ - 1 - i; // the file runs backwards
        for (int32_t c = 0; c < 4; ++c)
            ASSERT_EQ(t.stimulusArrays[c][i], ListSample(device, c, i));
        // The expected colour starts from the floats in the table itself, already on 0..1, so both
        // conversions begin from identical input and the tolerance covers only their arithmetic.
        const std::array<double, 3> lab =
            LcmsLab({m.responseArrays[0][row], m.responseArrays[1][row], m.responseArrays[2][row]});
        for (int32_t c = 0; c < 3; ++c)
            ASSERT_NEAR(t.responseArrays[c][i], lab[size_t(c)], 1e-3) << i << " " << c;
    }
    // The paper comes first to the builders' white: entry 182.
    EXPECT_GT(t.responseArrays[0][tl::kCmykPaperEntry], 94.0f);
}

TEST_F(TargetLayoutOracleTest, AnIt873FileReadIntoTheLayoutByPatchName) {
    const std::string file = root_.Path() + "fogra39.it8";
    ASSERT_EQ(tl::WriteIt873MeasurementFile(library_, tl::ChooseCmykPatches(rows_), file), 0)
        << LastError();
    ASSERT_EQ(kro311::LoadObject(*kro_, &layout_.object, kKroKeyFileName, file.c_str(),
                                 kKroKeyFileForm, int32_t{kKroFormIt8}),
              0)
        << LastError();
    test::Handle rebuilt(kro_.get());
    ASSERT_EQ(Run([&] {
                  // The file brings XYZ into the layout, and it is turned into Lab before the
                  // table is built, since the comparison below is in Lab.
                  ConvertLayoutXyzToLab(&layout_.object);
                  BuildTableFromLayout(&layout_.object, &rebuilt.object, -1);
              }),
              0)
        << LastError();
    const TableData& t = *TableDataOf(&rebuilt.object);
    ASSERT_EQ(t.arraylength, patches_);
    const std::vector<tl::MeasuredRow> chosen = tl::ChooseCmykPatches(rows_);
    for (int32_t i = 0; i < t.arraylength; ++i) {
        // Finds the first row with these device values, so the test also expects ChooseCmykPatches
        // to keep the first measurement of a repeated patch.
        const auto row = std::find_if(rows_.begin(), rows_.end(), [&](const tl::MeasuredRow& r) {
            return r.cmyk == chosen[size_t(i)].cmyk;
        });
        for (int32_t c = 0; c < 4; ++c)
            ASSERT_EQ(t.stimulusArrays[c][i], row->cmyk[size_t(c)]) << i;
        const std::array<double, 3> lab =
            LcmsLab({row->xyz[0] / 100, row->xyz[1] / 100, row->xyz[2] / 100});
        for (int32_t c = 0; c < 3; ++c)
            ASSERT_NEAR(t.responseArrays[c][i], lab[size_t(c)], 1e-3) << i << " " << c;
    }
}

// The data rows of an IT8.7/3 file the generator wrote: their patch names.
std::vector<std::string> PatchNamesOf(const std::string& path) {
    std::ifstream in(path);
    std::vector<std::string> names;
    bool data = false;
    for (std::string line; std::getline(in, line);) {
        // The end marker is tested before a row is read and the start marker after, so neither
        // line is taken for a patch. Whole-line comparison keeps BEGIN_DATA_FORMAT from starting
        // the data. An unreadable file gives an empty list, which the callers' counts then reject.
        if (line == "END_DATA") data = false;
        if (data) {
            std::istringstream words(line);
            std::string id, name;
            words >> id >> name;
            names.push_back(name);
        }
        if (line == "BEGIN_DATA") data = true;
    }
    return names;
}

// A measurement of the chart in an order of its own, with two patches measured twice (they
// count once, with the mean of the two in XYZ), through make_target_layouts into an IT8.7/3
// file, read into the layout by patch name and rebuilt: every patch comes back with its device
// values and its measured colour.
TEST_F(TargetLayoutOracleTest, AChartMeasuredInItsOwnOrderComesBackThroughTheGenerator) {
    const std::vector<tl::MeasuredRow> chart = tl::ChooseCmykPatches(rows_);
    ASSERT_EQ(chart.size(), size_t(patches_));
    std::vector<tl::MeasuredRow> measured = chart;
    // The fixed seed keeps the order repeatable. It also decides which patches are measured twice
    // below: should the paper land at place 5 or 700, its mean with Y 50 would be at most 75,
    // about L* 89, and the paper check at the end would fail.
    std::shuffle(measured.begin(), measured.end(), std::mt19937(311));
    for (const size_t again : {size_t(5), size_t(700)}) {
        // A copy, not a reference, because push_back may move the vector's elements.
        tl::MeasuredRow repeat = measured[again];
        repeat.xyz = {50, 50, 50};
        measured.push_back(repeat);
    }
    const std::string ti3 = root_.Path() + "measured.ti3", it8 = root_.Path() + "measured.it8";
    test::damaged::WriteMeasurementFile(ti3, measured);
    const std::string tool = std::string(KRO_TEST_BINARY_DIR) + "/tools/make_target_layouts";
    const std::string command =
        "'" + tool + "' '" + root_.Path() + "' " + kFogra39 + " '" + it8 + "' '" + ti3 + "'";
    // Runs the built program itself, so the tool has to be built before this test. The output file
    // comes before the measurement in its arguments.
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    // 1590 rows went in and 1588 names come out: the two repeats are merged, not listed again.
    EXPECT_EQ(PatchNamesOf(it8).size(), size_t(patches_));
    ASSERT_EQ(kro311::LoadObject(*kro_, &layout_.object, kKroKeyFileName, it8.c_str(),
                                 kKroKeyFileForm, int32_t{kKroFormIt8}),
              0)
        << LastError();
    test::Handle rebuilt(kro_.get());
    ASSERT_EQ(Run([&] { BuildTableFromLayout(&layout_.object, &rebuilt.object, -1); }), 0)
        << LastError();
    const TableData& t = *TableDataOf(&rebuilt.object);
    ASSERT_EQ(t.arraylength, patches_);
    for (int32_t i = 0; i < t.arraylength; ++i) {
        std::array<float, 3> mean{};
        int32_t count = 0;
        // Works out the expected mean independently of the tool; count is 2 for the two repeated
        // patches and 1 for the others. Averaging XYZ differs from averaging Lab: Y 20 and 50 give
        // 35, L* 65.7, whereas the mean of their L* values is 63.9.
        for (const tl::MeasuredRow& r : measured)
            if (r.cmyk == chart[size_t(i)].cmyk) {
                for (size_t c = 0; c < 3; ++c)
                    mean[c] += r.xyz[c] / 100;
                ++count;
            }
        for (int32_t c = 0; c < 4; ++c)
            ASSERT_EQ(t.stimulusArrays[c][i], chart[size_t(i)].cmyk[size_t(c)]) << i;
        const std::array<double, 3> lab =
            LcmsLab({mean[0] / float(count), mean[1] / float(count), mean[2] / float(count)});
        for (int32_t c = 0; c < 3; ++c)
            ASSERT_NEAR(t.responseArrays[c][i], lab[size_t(c)], 1e-3) << i << " " << c;
    }
    EXPECT_GT(t.responseArrays[0][tl::kCmykPaperEntry], 94.0f);
}

// A patch left unmeasured has no row; a measurement of a patch the chart lacks is refused and
// writes nothing.
TEST_F(TargetLayoutOracleTest, TheGeneratorWritesTheMeasuredPatchesOnly) {
    std::vector<tl::MeasuredRow> measured = tl::ChooseCmykPatches(rows_);
    measured.erase(measured.begin() + 17);
    const std::string it8 = root_.Path() + "partial.it8";
    ASSERT_EQ(tl::WriteIt873MeasurementFile(library_, measured, it8), 0) << LastError();
    const std::vector<std::string> names = PatchNamesOf(it8);
    EXPECT_EQ(names.size(), size_t(patches_ - 1));
    // Names count from 1, so index 17 is P0018. Since P0019 is still there, a name follows the
    // patch's place in the layout and not its row in the file.
    EXPECT_EQ(std::count(names.begin(), names.end(), "P0018"), 0);
    EXPECT_EQ(std::count(names.begin(), names.end(), "P0019"), 1);
    measured.push_back({{1, 2, 3, 4}, {50, 50, 50}, {76, 0, 0}});
    const std::string refused = root_.Path() + "refused.it8";
    // The list still lacks the patch erased above, which was accepted on its own, so the refusal
    // is due to the added row.
    EXPECT_EQ(tl::WriteIt873MeasurementFile(library_, measured, refused), kKroErrorTooFewPatches);
    EXPECT_FALSE(std::filesystem::exists(refused));
}

TEST_F(TargetLayoutOracleTest, AnUnmatchedEntryIsEmptyAndTooFewMatchesAreRefused) {
    test::Handle missing(kro_.get()), extra(kro_.get());
    MakeFileTable(&missing.object, 17);
    ASSERT_EQ(Run([&] {
                  FillLayoutFromMeasurements(&layout_.object, cs::kCMYK, &missing.object, -1,
                                             kCmykOrder);
              }),
              0)
        << LastError();
    EXPECT_EQ(Mark(&layout_.object, 17), kEmptyPatch);
    const ArrayDescriptor& lab = Entry(&layout_.object, cs::kLab);
    // An entry without a measurement reads as Lab 100, 0, 0, so its mark, not its colour, tells it
    // from a real white patch.
    EXPECT_EQ(ListSample(lab, 0, 17), 100);
    EXPECT_EQ(ListSample(lab, 1, 17), 0);
    // All 1588 patches match here; the one surplus row is enough for the fill to fail, with the
    // same code as too few matches.
    MakeFileTable(&extra.object, -1, true);
    EXPECT_EQ(Run([&] {
                  FillLayoutFromMeasurements(&layout_.object, cs::kCMYK, &extra.object, -1,
                                             kCmykOrder);
              }),
              1);
    EXPECT_EQ(LastError(), kKroErrorTooFewPatches);
}

TEST_F(TargetLayoutOracleTest, XyzLayoutsAgreeWithLittleCms) {
    test::Handle list(kro_.get());
    std::vector<test::ListPatch> patches;
    // Steps through the whole file for a spread of colours: rows 0, 97 and so on to 1552, 17 in
    // all.
    for (size_t i = 0; i < rows_.size(); i += 97)
        patches.push_back(
            {0, 0, 0, {}, {rows_[i].xyz[0] / 100, rows_[i].xyz[1] / 100, rows_[i].xyz[2] / 100}});
    MakeList(&list.object, cs::kCMYK, 4, patches, {1, 1, 1}, cs::kXYZ);
    ASSERT_EQ(Run([&] { ConvertLayoutXyzToLab(&list.object); }), 0);
    // Looked up only after the conversion, because the list was made with XYZ colours and has its
    // Lab entry from then on.
    const ArrayDescriptor& lab = Entry(&list.object, cs::kLab);
    for (size_t i = 0; i < patches.size(); ++i) {
        const std::array<double, 3> expected = LcmsLab(patches[i].color);
        for (int32_t c = 0; c < 3; ++c)
            EXPECT_NEAR(ListSample(lab, c, int32_t(i)), expected[size_t(c)], 1e-3);
    }
}

} // namespace
} // namespace kro
