// Printer tags created from measurements: an IT8.7/3 file made from FOGRA39L rows read into the
// CMYK chart layout (deferred), up to four files as tables, and a drawn sheet scanned through
// sRGB.icc imported as the scanner's tag, its responses against Little CMS's sRGB to XYZ (D50).
#include <gtest/gtest.h>
#include <lcms2.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "kro311/core/runtime/library_context.h"
#include "kro311/objects/lists/var_list.h"
#include "kro311/objects/table4d/table4d.h"
#include "kro311/objects/tables/table.h"
#include "kro311/profilegen/layouts/target_list.h"
#include "kro311/profilegen/printer/printer_profile.h"
#include "kro311/profilegen/printer/printer_tag_attributes.h"
#include "kro311/profiles/colortag/color_tag.h"
#include "kro311/profiles/icc/icc_import.h"
#include "kro311/transform/correction_grid.h"
#include "tests/core/ci_run.h"
#include "tests/profilegen/oracle/separation_support.h"
#include "tests/profilegen/profilegen_fixture.h"
#include "tests/profiles/installed_profiles.h"
#include "tools/target_layouts/target_layout_writer.h"

namespace kro {
namespace {

namespace tl = target_layouts;
namespace pc = printer_creation;

// Each PrinterProfileTest case depends on this installed file: SetUp derives both the chart layout
// and the measurement file from it.
const char kFogra39Rows[] = "/usr/share/color/icc/FOGRA39L.ti3";
// Pixels along one side of a square patch. It sets both the sheet's size and the place of each
// rectangle, so the width and height passed with the sheet always match what was drawn.
constexpr int32_t kSheetPatchSide = 16;

// Gives each test a chart layout and a matching fogra1.it8 on disk, which the tests then name
// without a folder. Tests that create a tag put it in tag_ or scanner_, so that TearDown releases
// it even when an assertion ends the test early.
class PrinterProfileTest : public test::ProfileGenTest {
  protected:
    void SetUp() override {
        test::ProfileGenTest::SetUp();
        if (!std::filesystem::exists(kFogra39Rows)) {
            // In CI a missing set is a failure, so the suite cannot pass there by skipping;
            // elsewhere the test is skipped. Both macros return from SetUp, so nothing below runs
            // without the file.
            if (test::InCi()) FAIL() << kFogra39Rows << " is not installed";
            GTEST_SKIP() << kFogra39Rows << " is not installed";
        }
        // Both folders have to exist before the layout and the measurement file are written into
        // them.
        std::filesystem::create_directories(SetupPath(""));
        std::filesystem::create_directories(ReferencePath(""));
        // The measurement file is made through the chart layout, so every test has both.
        ASSERT_EQ(tl::WriteCmykLayout(library_, kFogra39Rows), 0) << LastError();
        // The chart and its file hold every patch of the set: a layout of the file's own size.
        const std::vector<tl::MeasuredRow> chart =
            tl::ChooseCmykPatches(tl::ReadMeasurementFile(kFogra39Rows));
        chartPatches_ = int32_t(chart.size());
        // The tests use this count as the expected table length and as the sample count when
        // looking up list entries, so a changed set stops here instead of failing later in less
        // obvious ways. The 29 rows missing from 1617 are repeats of device values.
        ASSERT_EQ(chartPatches_, 1588); // its 1617 rows hold 1588 distinct device values
        ASSERT_EQ(tl::WriteIt873MeasurementFile(library_, chart, ReferencePath("fogra1.it8")), 0)
            << LastError();
    }
    // The objects go before the base fixture is torn down, because releasing them needs its
    // context. An object that a test never created is still zero-initialised when it is passed
    // here.
    void TearDown() override {
        ReleaseObject(&tag_, context());
        ReleaseObject(&scanner_, context());
        test::ProfileGenTest::TearDown();
    }
    // Files meant for kMeasurementFile are put here, while the tag itself is given only the bare
    // name.
    std::string ReferencePath(const char* name) { return root_.Path() + "crefs/" + name; }
    // The cast is unchecked: assert first that measurements[k].typeId is kTableTypeId. The
    // reference points into the tag's own table and lasts no longer than that table does.
    ColorInfo& TableInfo(int k) {
        return static_cast<TableData*>(Data(&tag_).measurements[k].data)->info;
    }
    kroobject tag_{};
    kroobject scanner_{};
    int32_t chartPatches_ = 0;
};

// Runs in two stages on one tag: creation with kDefer, which must fill the table and the layout
// but leave the grids to be generated, then a rebuild command that must produce both grids.
TEST_F(PrinterProfileTest, MeasurementsReadIntoTheLayoutDeferred) {
    // Taken before creation so that the table's date can be checked against it; the comparison
    // below allows one second of slack.
    const int32_t before = int32_t(std::time(nullptr));
    ASSERT_EQ(kro311::CreateColorTag(*kro_, kColorTagClassId, &tag_, kDeviceClassKey,
                                     device_class::kPrinter, pc::kLayoutFile, "IT873.lay",
                                     pc::kMeasurementFile, "fogra1.it8", pc::kDefer, 1),
              0)
        << LastError();
    ColorTagData& d = Data(&tag_);
    EXPECT_EQ(d.deviceClass, device_class::kPrinter);
    EXPECT_EQ(d.signalSpace, color_space::kCMYK);
    EXPECT_EQ(d.renderStyle, kPhotoGraphicStyle);
    ASSERT_EQ(d.measurements[0].typeId, kTableTypeId);
    const ColorInfo& info = TableInfo(0);
    EXPECT_EQ(info.stimulusCodes[0], device_class::kPrinter);
    EXPECT_EQ(info.infoCode, 1u);
    EXPECT_EQ(info.generalCodes[0], 0xc00002u);
    EXPECT_EQ(info.generalCodes[4], kPhotoGraphicStyle);
    EXPECT_GE(info.dateCode, before - 1);
    EXPECT_STREQ(info.useName, "IT873.lay");
    EXPECT_EQ(info.useCodes[0], kTablesToGenerate); // deferred: the tables are still to come
    EXPECT_EQ(static_cast<TableData*>(d.measurements[0].data)->arraylength, chartPatches_);
    EXPECT_EQ(tag_.get, &PrinterTagGetAttributes);
    EXPECT_EQ(tag_.set, &PrinterTagSetAttributes);
    // The layout holds the measured Lab and every patch has its mark.
    ScopedObjectLock lock(&d.parameterList);
    VarListData* list = TargetListData(&d.parameterList);
    const ArrayDescriptor* lab =
        FindListEntry(list, color_space::kLab, 3, chartPatches_, context());
    const ArrayDescriptor* marks = FindListEntry(list, kPatchMarkCode, 1, chartPatches_, context());
    ASSERT_NE(lab, nullptr);
    ASSERT_NE(marks, nullptr);
    // Channel 0 is L*. Bare paper is very light, so a value above 90 shows that the measurements
    // landed at their own patches and not merely somewhere in the list.
    EXPECT_GT(ListSample(*lab, 0, tl::kCmykPaperEntry), 90.0f);
    int32_t good = 0;
    for (int32_t i = 0; i < chartPatches_; ++i)
        good += ListWord(*marks, 0, i) == kGoodPatch ? 1 : 0;
    // With 1588 patches, at least 795 have to be marked good.
    EXPECT_GT(good, chartPatches_ / 2);
    // The printer setup now generates the tables: the unspecified method runs through, with
    // the nine-node device-to-Lab grid and RegularQuality's Lab grid.
    ASSERT_EQ(
        kro311::SetAttributes(*kro_, &tag_, kColorTagCommandKey, int32_t{kColorTagRebuildByClass}),
        0)
        << LastError();
    // Fetched again after the rebuild, so the checks do not rely on the earlier reference still
    // being current.
    ColorTagData& built = Data(&tag_);
    ASSERT_EQ(built.signal2Pcs.grid.typeId, kTable4dTypeId);
    ASSERT_EQ(built.pcs2Signal.grid.typeId, kTable4dTypeId);
    const auto* forward = static_cast<Table4dData*>(built.signal2Pcs.grid.data);
    const auto* labGrid = static_cast<Table4dData*>(built.pcs2Signal.grid.data);
    EXPECT_EQ(forward->info.infoCode, 3u);
    // Nine nodes for each of the four inks: 6561 in all.
    EXPECT_EQ(forward->arrayLength, 9 * 9 * 9 * 9);
    EXPECT_EQ(labGrid->info.infoCode, 2u);
    // Seventeen nodes for each of L*, a* and b*: 4913 in all.
    EXPECT_EQ(labGrid->arrayLength, 17 * 17 * 17);
}

// Without a layout at most four files are tables; a fifth is not even opened.
TEST_F(PrinterProfileTest, AFifthMeasurementFileIsSkipped) {
    for (const char* name : {"fogra2.it8", "fogra3.it8", "fogra4.it8"})
        std::filesystem::copy_file(ReferencePath("fogra1.it8"), ReferencePath(name));
    // missing.it8 is never written, so creation can succeed only if the fifth name is passed over.
    ASSERT_EQ(kro311::CreateColorTag(*kro_, kColorTagClassId, &tag_, kDeviceClassKey,
                                     device_class::kPrinter, pc::kMeasurementFile, "fogra1.it8",
                                     pc::kMeasurementFile, "fogra2.it8", pc::kMeasurementFile,
                                     "fogra3.it8", pc::kMeasurementFile, "fogra4.it8",
                                     pc::kMeasurementFile, "missing.it8", pc::kDefer, 1),
              0)
        << LastError();
    for (int k = 0; k < 4; ++k)
        EXPECT_EQ(Data(&tag_).measurements[k].typeId, kTableTypeId) << k;
    // A file outside the reference folder is refused.
    kroobject refused{};
    EXPECT_EQ(kro311::CreateColorTag(*kro_, kColorTagClassId, &refused, kDeviceClassKey,
                                     device_class::kPrinter, pc::kMeasurementFile,
                                     "../csetup/IT873.lay", pc::kDefer, 1),
              1);
    EXPECT_EQ(LastError(), kKroErrorBadArgument);
    // A refused creation must leave the object empty. That is also why this local object needs no
    // release.
    EXPECT_EQ(refused.typeId, 0u);
}

TEST(SheetFileNamesTest, TheLastOneCountsUpPerSheet) {
    struct Case {
        const char* first;
        int32_t sheets;
        std::vector<std::string> names;
    };
    // In p11x.txt only the last 1 changes, giving p12x.txt and not p21x.txt. sheet.it8 has no 1 to
    // count from, so it yields itself alone even for three sheets. Nine sheets is the most a
    // single digit can number.
    const Case cases[] = {
        {"hifi1.it8", 3, {"hifi1.it8", "hifi2.it8", "hifi3.it8"}},
        {"p11x.txt", 2, {"p11x.txt", "p12x.txt"}},
        {"sheet.it8", 3, {"sheet.it8"}},
        {"s1", 9, {"s1", "s2", "s3", "s4", "s5", "s6", "s7", "s8", "s9"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SheetFileNames(c.first, c.sheets, nullptr), c.names) << c.first;
}

// On the three-sheet HexaChrome layout one file name stands for all three sheets: with the
// first two sheets' files present the third is the one that cannot be opened.
TEST_F(PrinterProfileTest, OneNameReadsEverySheetOfTheLayout) {
    ASSERT_EQ(tl::WriteHexaChromeLayout(library_), 0) << LastError();
    for (const char* name : {"hifi1.it8", "hifi2.it8"})
        std::filesystem::copy_file(ReferencePath("fogra1.it8"), ReferencePath(name));
    EXPECT_EQ(kro311::CreateColorTag(*kro_, kColorTagClassId, &tag_, kDeviceClassKey,
                                     device_class::kPrinter, pc::kLayoutFile, "HIFI.lay",
                                     pc::kMeasurementFile, "hifi1.it8", pc::kDefer, 1),
              1);
    EXPECT_EQ(LastError(), kKroErrorFileOpen);
    // The path tells a failure on the third sheet from one on the first two, which would give the
    // same error code.
    EXPECT_NE(std::string(context()->lastPath).find("hifi3.it8"), std::string::npos)
        << context()->lastPath;
}

using SheetFileNamesLimitTest = test::ProfileGenTest;

TEST_F(SheetFileNamesLimitTest, MoreThanNineNamedSheetsAreRefused) {
    // RunEntry turns the error raised inside the call into a return value of 1 and leaves its code
    // in the context, where the next line reads it.
    EXPECT_EQ(RunEntry(context(), [&] { SheetFileNames("s1.it8", 10, context()); }), 1);
    EXPECT_EQ(ContextErrorCode(context()), kKroErrorBadArgument);
}

// The drawing and the expected values both come from this function, so they cannot drift apart.
// Patch 0 gives 0/40/200 and patch 3 gives 111/57/103. The colours repeat every 256 patches.
std::array<int32_t, 3> DrawnRgb(int32_t patch) {
    return {(patch * 37) % 256, (patch * 91 + 40) % 256, (patch * 53 + 200) % 256};
}

// The chart's sheet drawn with one flat colour per patch place of the layout.
std::string DrawSheet(const std::string& path, kroobject* layout, LibraryContext* context,
                      int32_t* width, int32_t* height) {
    ScopedObjectLock lock(layout);
    VarListData* list = TargetListData(layout);
    const ArrayDescriptor* location = FindListEntry(list, color_space::kLocation, 3, 1, context);
    // The maxima of channels 1 and 2 serve as the column and row counts, while positions are
    // multiplied by the patch side from zero. A patch in column 2 therefore covers x 32 to 47.
    const int32_t columns = int32_t(location->maxima[1]), rows = int32_t(location->maxima[2]);
    *width = columns * kSheetPatchSide;
    *height = rows * kSheetPatchSide;
    std::ostringstream command;
    command << "convert -size " << *width << "x" << *height << " xc:'rgb(128,128,128)'";
    for (int32_t p = 0; p < location->samples; ++p) {
        const auto rgb = DrawnRgb(p);
        const int32_t x = int32_t(ListWord(*location, 1, p)) * kSheetPatchSide;
        const int32_t y = int32_t(ListWord(*location, 2, p)) * kSheetPatchSide;
        command << " -fill 'rgb(" << rgb[0] << "," << rgb[1] << "," << rgb[2] << ")' -draw "
                << "'rectangle " << x << "," << y << " " << x + kSheetPatchSide - 1 << ","
                << y + kSheetPatchSide - 1 << "'";
    }
    // Uncompressed 8-bit true colour keeps the drawn codes exactly, with no palette or grey image
    // in their place.
    command << " -depth 8 -type TrueColor -compress none " << path;
    // A failed command is recorded but does not stop the caller, which still receives the path.
    EXPECT_EQ(std::system(command.str().c_str()), 0);
    return path;
}

// Since each patch's sRGB colour is known, the XYZ that the import derives through the scanner's
// tag can be compared patch by patch with Little CMS's own conversion of that colour.
TEST_F(PrinterProfileTest, AScannedSheetThroughTheScannersTag) {
    if (!std::filesystem::exists(test::kSrgbProfile)) {
        if (test::InCi()) FAIL() << test::kSrgbProfile << " is not installed";
        GTEST_SKIP() << test::kSrgbProfile << " is not installed";
    }
    ASSERT_EQ(test::ImportProfileFile(library_, test::kSrgbProfile, &scanner_), 0) << LastError();
    test::Handle layout(kro_.get());
    ASSERT_EQ(kro311::LoadObject(*kro_, &layout.object, kObjectNameKey, "IT873.lay", kObjectKindKey,
                                 int32_t{kKroKindSetup}, kFileFormKey, int32_t{kFormBinary}),
              0)
        << LastError();
    int32_t width = 0, height = 0;
    const std::string sheet =
        DrawSheet(root_.Path() + "sheet.tif", &layout.object, context(), &width, &height);
    ASSERT_EQ(kro311::CreateColorTag(*kro_, kColorTagClassId, &tag_, kDeviceClassKey,
                                     device_class::kPrinter, pc::kScannerTag, &scanner_,
                                     pc::kLayoutFile, "IT873.lay", pc::kSheetFile, sheet.c_str(),
                                     pc::kSheetSize, width, height, pc::kDefer, 1),
              0)
        << LastError();
    const TableData& t = *static_cast<TableData*>(Data(&tag_).measurements[0].data);
    ASSERT_EQ(t.arraylength, chartPatches_);
    EXPECT_EQ(t.info.responseCodes[4], color_space::kXYZ);
    cmsHPROFILE srgb = cmsOpenProfileFromFile(test::kSrgbProfile, "r");
    cmsHPROFILE xyz = cmsCreateXYZProfile();
    cmsHTRANSFORM toXyz =
        cmsCreateTransform(srgb, TYPE_RGB_DBL, xyz, TYPE_XYZ_DBL, INTENT_RELATIVE_COLORIMETRIC, 0);
    // The white of the responses: the scale of the 0.5 % tolerance.
    const double white = t.responseMaxima[1] > 2.0f ? 100.0 : 1.0;
    double worst = 0;
    for (int32_t p = 0; p < t.arraylength; ++p) {
        const auto rgb = DrawnRgb(p);
        // Little CMS takes floating-point RGB on 0..1, so the 8-bit codes are divided by 255.
        const double in[3] = {rgb[0] / 255.0, rgb[1] / 255.0, rgb[2] / 255.0};
        cmsCIEXYZ out{};
        cmsDoTransform(toXyz, in, &out, 1);
        const double expected[3] = {out.X, out.Y, out.Z};
        // Little CMS gives XYZ with white at Y = 1, so responses on a 0..100 scale are divided
        // first: 20.5 is compared as 0.205.
        for (int c = 0; c < 3; ++c)
            worst = std::max(worst, std::fabs(t.responseArrays[c][p] / white - expected[c]));
    }
    std::printf("scanned sheet through sRGB: largest XYZ difference %.5f of white\n", worst);
    EXPECT_LE(worst, 0.005);
    cmsDeleteTransform(toXyz);
    cmsCloseProfile(xyz);
    cmsCloseProfile(srgb);
}

} // namespace
} // namespace kro
