// Refusals of a printer build's measurement file name that file and carry their cause: a name
// with a folder part or a way up, an absolute path, a file that is not there, and the chart's
// IT8.7/3 file written from FOGRA39L and damaged: its L* column rotated by 100 rows (every value
// in range, each patch given another's lightness), every b* past 127, the paper row left out, a
// device value the chart lacks, a word in a number field.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "kro311/core/runtime/errors/refusal.h"
#include "kro311/profilegen/printer/printer_profile.h"
#include "kro311/profiles/colortag/color_tag.h"
#include "tests/core/ci_run.h"
#include "tests/profilegen/profilegen_fixture.h"
#include "tools/target_layouts/target_layout_writer.h"

namespace kro {
namespace {

namespace tl = target_layouts;
namespace pc = printer_creation;
namespace fs = std::filesystem;

// Checks that building a printer profile from a bad measurement file is refused with the right
// code, cause and file name. The fixture writes one sound chart file, then derives each damaged
// file from that file's text by editing its data rows. The test walks a table of cases, and for
// each one asks for a colour tag and reads back what the refused call left behind. The folders and
// the layout must be written before any tag is asked for.
constexpr char kRefusedSource[] = "/usr/share/color/icc/FOGRA39L.ti3";
// Zero-based positions in a data row split at spaces: 0 and 1 identify the patch, 2 to 5 are CMYK,
// 6 to 8 are L*, a* and b*.
constexpr size_t kDamagedLField = 6, kDamagedBField = 8;

using Rows = std::vector<std::vector<std::string>>;

// The file with its data rows edited (fields split at spaces, written back joined by one).
std::string EditedRows(const std::string& text, const std::function<void(Rows*)>& edit) {
    // The edit sees only the lines between BEGIN_DATA and END_DATA. Head and tail are copied
    // unchanged, so a count stated in the head would not follow rows that an edit removes.
    std::istringstream in(text);
    std::vector<std::string> head, tail;
    Rows rows;
    bool data = false, after = false;
    for (std::string line; std::getline(in, line);) {
        // Tested before the line is stored, so END_DATA itself goes to the tail. The whole line is
        // compared, so END_DATA_FORMAT does not match and stays in the head.
        if (line == "END_DATA") {
            data = false;
            after = true;
        }
        if (data) {
            std::istringstream words(line);
            std::vector<std::string> fields;
            for (std::string w; words >> w;)
                fields.push_back(w);
            rows.push_back(fields);
        } else {
            (after ? tail : head).push_back(line);
        }
        // Tested after the line is stored, so BEGIN_DATA itself stays in the head and rows start
        // with the next line.
        if (line == "BEGIN_DATA") data = true;
    }
    edit(&rows);
    std::ostringstream out;
    for (const std::string& line : head)
        out << line << "\n";
    for (const std::vector<std::string>& fields : rows) {
        for (size_t f = 0; f < fields.size(); ++f)
            out << (f == 0 ? "" : " ") << fields[f];
        out << "\n";
    }
    for (const std::string& line : tail)
        out << line << "\n";
    return out.str();
}

// Row i takes the L* of row i + by (the first ones wrapping to the end).
void RotateLightness(Rows* rows, size_t by) {
    // The copy is needed for the wrap: with 1000 rows and a shift of 100, row 900 takes row 0's
    // L*, which the loop has by then overwritten in place.
    const Rows from = *rows;
    for (size_t i = 0; i < rows->size(); ++i)
        (*rows)[i][kDamagedLField] = from[(i + by) % from.size()][kDamagedLField];
}

// Compares text, not numbers: "0" matches but "0.0" would not. The row must have at least six
// fields.
bool IsPaper(const std::vector<std::string>& fields) {
    return fields[2] == "0" && fields[3] == "0" && fields[4] == "0" && fields[5] == "0";
}

struct RefusedFile {
    const char* what;
    std::string name;     // as the caller gives it
    // The name as given when the name itself is refused, otherwise the full path under the
    // reference folder.
    std::string lastFile; // what GetLastFileName answers
    int32_t code;
    Refusal cause;
    bool withLayout = true;
};

class PrinterRefusalsOracleTest : public test::ProfileGenTest {
  protected:
    void SetUp() override {
        test::ProfileGenTest::SetUp();
        if (!fs::exists(kRefusedSource)) {
            // In CI a missing source fails the test, so the run cannot pass by quietly skipping
            // it; elsewhere it is skipped.
            if (test::InCi()) FAIL() << kRefusedSource << " is not installed";
            GTEST_SKIP() << kRefusedSource << " is not installed";
        }
        fs::create_directories(SetupPath(""));
        // Makes crefs/ and crefs/sub in one call; neither the copy nor the output streams below
        // create folders.
        fs::create_directories(References() + "sub");
        ASSERT_EQ(tl::WriteCmykLayout(library_, kRefusedSource), 0) << LastError();
        const std::string plain = References() + "plain.it8";
        ASSERT_EQ(tl::WriteIt873MeasurementFile(
                      library_,
                      tl::ChooseCmykPatches(tl::ReadMeasurementFile(kRefusedSource),
                                            tl::kIt873ChartPatches),
                      plain),
                  0)
            << LastError();
        // A sound file really lies in the subfolder, so the refusal of "sub/plain.it8" is about
        // its name and not a missing file.
        fs::copy_file(plain, References() + "sub/plain.it8");
        std::ifstream in(plain);
        const std::string text((std::istreambuf_iterator<char>(in)),
                               std::istreambuf_iterator<char>());
        // Every edit starts from the same unedited text, so damages do not add up. The temporary
        // stream closes at the end of the statement, so each file is complete before it is read.
        const auto write = [&](const char* name, const std::function<void(Rows*)>& edit) {
            std::ofstream(References() + name) << EditedRows(text, edit);
        };
        write("rotated.it8", [](Rows* rows) { RotateLightness(rows, 100); });
        write("b_past_127.it8", [](Rows* rows) {
            // The shift is 100, so a b* of 50 becomes 150 while one of -40 becomes 60; the rows
            // that pass 127 are those measured above 27.
            for (auto& fields : *rows)
                fields[kDamagedBField] = std::to_string(std::stod(fields[kDamagedBField]) + 100);
        });
        write("no_paper.it8", [](Rows* rows) { std::erase_if(*rows, IsPaper); });
        write("off_chart.it8", [](Rows* rows) {
            // A patch that is no corner measured as a cyan the chart has no patch of.
            for (auto& fields : *rows)
                if (fields[2] != "0" && fields[2] != "100") {
                    // Only the first such row is changed, and its other inks and its Lab stay as
                    // they were.
                    fields[2] = "3.5";
                    break;
                }
        });
        write("word_for_a_number.it8", [](Rows* rows) { (*rows)[5][kDamagedBField] = "blue"; });
    }
    std::string References() { return root_.Path() + "crefs/"; }
    // The ASSERT on the file name guards the string built from it, since a null pointer there is
    // undefined. It leaves only this function, so the remaining cases still run.
    void ExpectRefused(const RefusedFile& c) {
        SCOPED_TRACE(c.what);
        test::Handle tag(kro_.get());
        EXPECT_EQ(c.withLayout ? kro311::CreateColorTag(*kro_, kColorTagClassId, &tag.object,
                                                        kDeviceClassKey, device_class::kPrinter,
                                                        pc::kLayoutFile, "IT873.lay",
                                                        pc::kMeasurementFile, c.name.c_str())
                               : kro311::CreateColorTag(*kro_, kColorTagClassId, &tag.object,
                                                        kDeviceClassKey, device_class::kPrinter,
                                                        pc::kMeasurementFile, c.name.c_str()),
                  1);
        EXPECT_EQ(LastError(), c.code);
        EXPECT_EQ(LastCause(), c.cause);
        ASSERT_NE(kro_->GetLastFileName(), nullptr);
        EXPECT_EQ(std::string(kro_->GetLastFileName()), c.lastFile);
        // A refused call must leave no object in the handle.
        EXPECT_EQ(tag.object.typeId, 0u);
    }
};

TEST_F(PrinterRefusalsOracleTest, EachRefusalNamesTheMeasurementFileAndItsCause) {
    // This file exists and is sound, so only the form of its name can cause the refusal.
    const std::string absolute = References() + "plain.it8";
    const RefusedFile cases[] = {
        {"a subfolder of the reference folder", "sub/plain.it8", "sub/plain.it8",
         kKroErrorBadArgument, Refusal::kMeasurementNameNotInReferences},
        {"a way up", "../crefs/plain.it8", "../crefs/plain.it8", kKroErrorBadArgument,
         Refusal::kMeasurementNameNotInReferences},
        {"an absolute path", absolute, absolute, kKroErrorBadArgument,
         Refusal::kMeasurementNameNotInReferences},
        {"the L* column rotated by 100 rows", "rotated.it8", References() + "rotated.it8",
         kKroErrorBadArgument, Refusal::kMeasuredWhiteNotLighter},
        {"the same without a layout", "rotated.it8", References() + "rotated.it8",
         kKroErrorBadArgument, Refusal::kMeasuredWhiteNotLighter, false},
        {"every b* past 127", "b_past_127.it8", References() + "b_past_127.it8",
         kKroErrorOutOfRange, Refusal::kMeasurementLabOutOfRange},
        {"no paper row", "no_paper.it8", References() + "no_paper.it8", kKroErrorBadArgument,
         Refusal::kMeasurementNoPaper},
        {"a device value off the chart, without a layout", "off_chart.it8",
         References() + "off_chart.it8", kKroErrorTooFewPatches, Refusal::kMeasurementNotOnLayout,
         false},
        {"a word in a number field", "word_for_a_number.it8",
         References() + "word_for_a_number.it8", kKroErrorSyntax, Refusal::kIt8Syntax},
        {"a subfolder without a layout", "sub/plain.it8", "sub/plain.it8", kKroErrorBadArgument,
         Refusal::kMeasurementNameNotInReferences, false},
        {"a file that is not there", "absent.it8", References() + "absent.it8", kKroErrorFileOpen,
         Refusal::kFileMissing},
    };
    for (const RefusedFile& c : cases)
        ExpectRefused(c);
}

} // namespace
} // namespace kro
