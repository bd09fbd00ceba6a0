// Refusals of a printer build's measurement file name that file and carry their cause: a name
// with a folder part or a way up, an absolute path, a file that is not there, and the chart's
// IT8.7/3 file written from FOGRA39L with its L* column rotated by 100 rows (every value in
// range, each patch given another's lightness).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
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

constexpr char kRefusedSource[] = "/usr/share/color/icc/FOGRA39L.ti3";
constexpr size_t kRotatedField = 6;

// The file with its L* column moved up by `by` rows: row i takes the L* of row i + by (the
// first ones wrapping to the end).
std::string RotatedLightness(const std::string& text, size_t by) {
    std::istringstream in(text);
    std::vector<std::string> head, tail;
    std::vector<std::vector<std::string>> rows;
    bool data = false, after = false;
    for (std::string line; std::getline(in, line);) {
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
        if (line == "BEGIN_DATA") data = true;
    }
    std::ostringstream out;
    for (const std::string& line : head)
        out << line << "\n";
    for (size_t i = 0; i < rows.size(); ++i) {
        std::vector<std::string> fields = rows[i];
        fields[kRotatedField] = rows[(i + by) % rows.size()][kRotatedField];
        for (size_t f = 0; f < fields.size(); ++f)
            out << (f == 0 ? "" : " ") << fields[f];
        out << "\n";
    }
    for (const std::string& line : tail)
        out << line << "\n";
    return out.str();
}

struct RefusedFile {
    const char* what;
    std::string name;     // as the caller gives it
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
            if (test::InCi()) FAIL() << kRefusedSource << " is not installed";
            GTEST_SKIP() << kRefusedSource << " is not installed";
        }
        fs::create_directories(SetupPath(""));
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
        fs::copy_file(plain, References() + "sub/plain.it8");
        std::ifstream in(plain);
        const std::string text((std::istreambuf_iterator<char>(in)),
                               std::istreambuf_iterator<char>());
        std::ofstream(References() + "rotated.it8") << RotatedLightness(text, 100);
    }
    std::string References() { return root_.Path() + "crefs/"; }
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
        EXPECT_EQ(tag.object.typeId, 0u);
    }
};

TEST_F(PrinterRefusalsOracleTest, EachRefusalNamesTheMeasurementFileAndItsCause) {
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
