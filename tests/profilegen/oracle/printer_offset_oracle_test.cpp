// Printer profiles from measurement files with an offset column or swapped fields: the chart's
// IT8.7/3 file written from FOGRA39L with every b* raised, b* replaced by the sample number, or
// the sample number and b* exchanged in the format line. Each builds (b* still within the encoded
// Lab range) or is refused with kKroErrorOutOfRange; none keeps the build walking toward a
// neutral axis outside the gamut (the ctest time-out bounds the whole table).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "kro311/profilegen/printer/printer_profile.h"
#include "kro311/profiles/colortag/color_tag.h"
#include "tests/core/ci_run.h"
#include "tests/profilegen/profilegen_fixture.h"
#include "tools/target_layouts/target_layout_writer.h"

namespace kro {
namespace {

namespace tl = target_layouts;
namespace pc = printer_creation;

// Each case runs one measurement chart through the profile build after a single text edit. The
// fixture writes the layout, the test writes an unedited chart and passes its text through the
// edit function, and the result goes to the build as a second file. A case's expected code then
// decides whether the profile must also save or the build must fail with exactly that error.
constexpr char kOffsetSource[] = "/usr/share/color/icc/FOGRA39L.ti3";
constexpr char kChartFormat[] =
    "SAMPLE_ID SAMPLE_LOC CMYK_C CMYK_M CMYK_Y CMYK_K LAB_L LAB_A LAB_B";
// Zero-based positions in a data row, counted along the format line above: LAB_B is its ninth
// name, so index 8. They must change together with that line.
constexpr size_t kLabBField = 8, kSampleIdField = 0;

enum class OffsetEdit { RaiseB, BIsSampleId, SwapIdAndB };

// The raise is read only for RaiseB. An expected value of 0 means the build must succeed; any
// other value is the last error it must leave.
struct OffsetCase {
    const char* name;
    OffsetEdit edit;
    double raise;
    int32_t expected;
};

const OffsetCase kCases[] = {
    {"b* + 20", OffsetEdit::RaiseB, 20, 0},
    {"b* + 33 (the yellow solid near 127)", OffsetEdit::RaiseB, 33, 0},
    {"b* + 100", OffsetEdit::RaiseB, 100, kKroErrorOutOfRange},
    {"b* the sample number", OffsetEdit::BIsSampleId, 0, kKroErrorOutOfRange},
    {"sample number and b* swapped in the format", OffsetEdit::SwapIdAndB, 0, kKroErrorOutOfRange},
};

// The file with the case's edit: data rows rewritten field by field, or the format line.
std::string EditedChart(const std::string& text, const OffsetCase& c) {
    std::istringstream in(text);
    std::ostringstream out;
    bool data = false;
    for (std::string line; std::getline(in, line);) {
        // The flag drops before the row edit and is raised only after a line is written, so
        // neither marker line is itself treated as data.
        if (line == "END_DATA") data = false;
        // Only the names move: the rows stay as written, so their first column is now labelled b*
        // and their last the sample number.
        if (c.edit == OffsetEdit::SwapIdAndB && line == kChartFormat)
            line = "LAB_B SAMPLE_LOC CMYK_C CMYK_M CMYK_Y CMYK_K LAB_L LAB_A SAMPLE_ID";
        if (data && c.edit != OffsetEdit::SwapIdAndB) {
            std::istringstream words(line);
            std::vector<std::string> fields;
            for (std::string w; words >> w;)
                fields.push_back(w);
            // A shorter row has no b* to change and keeps its values. With a raise of 20, a field
            // of 12.5 becomes 32.500000.
            if (fields.size() > kLabBField)
                fields[kLabBField] = c.edit == OffsetEdit::RaiseB
                                         ? std::to_string(std::stod(fields[kLabBField]) + c.raise)
                                         : fields[kSampleIdField];
            line.clear();
            for (const std::string& f : fields)
                line += (line.empty() ? "" : " ") + f;
        }
        out << line << "\n";
        if (line == "BEGIN_DATA") data = true;
    }
    return out.str();
}

class PrinterOffsetOracleTest : public test::ProfileGenTest,
                                public testing::WithParamInterface<OffsetCase> {
  protected:
    void SetUp() override {
        test::ProfileGenTest::SetUp();
        if (!std::filesystem::exists(kOffsetSource)) {
            // In CI a missing set fails the test; elsewhere it skips it.
            if (test::InCi()) FAIL() << kOffsetSource << " is not installed";
            GTEST_SKIP() << kOffsetSource << " is not installed";
        }
        std::filesystem::create_directories(SetupPath(""));
        std::filesystem::create_directories(root_.Path() + "crefs/");
        ASSERT_EQ(tl::WriteCmykLayout(library_, kOffsetSource), 0) << LastError();
    }
    void TearDown() override {
        // The tag is released while the base fixture's context still exists. This also runs after
        // a skip, when the tag is still zero-initialised.
        ReleaseObject(&tag_, context());
        test::ProfileGenTest::TearDown();
    }
    kroobject tag_{};
};

TEST_P(PrinterOffsetOracleTest, BuildsOrIsRefusedAsOutOfRange) {
    const OffsetCase& c = GetParam();
    const std::string plain = root_.Path() + "crefs/plain.it8";
    ASSERT_EQ(
        tl::WriteIt873MeasurementFile(
            library_,
            tl::ChooseCmykPatches(tl::ReadMeasurementFile(kOffsetSource), tl::kIt873ChartPatches),
            plain),
        0)
        << LastError();
    std::ifstream in(plain);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_NE(text.find(kChartFormat), std::string::npos);
    const std::string edited = EditedChart(text, c);
    // An edit that matched nothing would leave a valid chart and test nothing.
    ASSERT_NE(edited, text);
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // build reads it.
    std::ofstream(root_.Path() + "crefs/edited.it8") << edited;
    const int32_t result = kro311::CreateColorTag(*kro_, kColorTagClassId, &tag_, kDeviceClassKey,
                                                  device_class::kPrinter, pc::kLayoutFile,
                                                  "IT873.lay", pc::kMeasurementFile, "edited.it8");
    if (c.expected == 0) {
        ASSERT_EQ(result, 0) << LastError();
        EXPECT_EQ(kro_->SaveObjectAs(&tag_, 3, (root_.Path() + "edited.icc").c_str()), 0)
            << LastError();
    } else {
        EXPECT_NE(result, 0);
        EXPECT_EQ(kro_->GetLastError(), c.expected);
    }
}

INSTANTIATE_TEST_SUITE_P(Edits, PrinterOffsetOracleTest, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<OffsetCase>& info) {
                             // Test names may hold only letters, digits and underscores and must
                             // be unique, so "b* + 20" becomes "b20". Cases differing only in
                             // punctuation would collide.
                             std::string name;
                             for (const char* p = info.param.name; *p != '\0'; ++p)
                                 if (std::isalnum(static_cast<unsigned char>(*p))) name += *p;
                             return name;
                         });

} // namespace
} // namespace kro
