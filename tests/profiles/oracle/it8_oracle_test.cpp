// Measurement files against outside readers and writers: Little CMS 2's cmsIT8 reads every
// file we write and writes files we read; Argyll's reference files and the files its tools
// write go through our reader. A missing tool or file fails: these tests never skip.
#include <gtest/gtest.h>
#include <lcms2.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "kro311/core/image/color_space.h"
#include "kro311/core/runtime/text/date_text.h"
#include "kro311/objects/tables/table_keys.h"
#include "tests/profiles/it8/it8_test_support.h"

namespace kro {
namespace {

namespace fs = std::filesystem;
using test::Handle;
using test::PatchValue;
using test::ScannerPatchName;

// The sample number of an IT8 patch name (A1 .. L22, A01 .., GS0 .. GS23), or 0.
int PatchNumber(const std::string& name) {
    // Matching goes through the names ScannerPatchName itself gives, so this lookup is its inverse
    // and cannot drift from it. Sample numbers start at 1, which leaves 0 free to mean that the id
    // names no patch.
    for (int n = 1; n <= 288; ++n) {
        if (name == ScannerPatchName(n)) return n;
        // The zero-padded spelling exists just for the 264 patches of rows A to L with 22 columns.
        // For A01 the letter matches A1 and the text after the zero, "1", equals the rest of that
        // name, so the result is 1; A11 is not taken for it, since "11" differs from "1".
        if (n <= 264 && name.size() == 3 && name[0] == ScannerPatchName(n)[0] && name[1] == '0' &&
            name.substr(2) == ScannerPatchName(n).substr(1))
            return n;
    }
    return 0;
}

class It8OracleTest : public test::It8Test {
  protected:
    // A table of n scanner samples with a full header, written to the build tree.
    std::string WriteOurs(const char* file, int32_t n, uint32_t medium, bool header) {
        Handle h(kro_.get());
        // The divisor 7.0f is repeated in the comparison of LittleCmsReadsEveryFileWeWrite, which
        // expects PatchValue / 7; change both together.
        MakeScannerTable(h, n, medium, 7.0f);
        TableData& t = T(h);
        if (header) {
            // These fields come back under the file's own keywords: creator as ORIGINATOR, info as
            // DESCRIPTOR, comment as SERIAL. Of "meter:glossy" the part after the colon becomes
            // MATERIAL, and the date is written as year and month, so 2001:02:01 reads as
            // "2001:02".
            std::snprintf(t.info.creator, sizeof t.info.creator, "%s", "oracle lab");
            std::snprintf(t.info.info, sizeof t.info.info, "%s", "target 7");
            std::snprintf(t.info.comment, sizeof t.info.comment, "%s", "SN-0042");
            std::snprintf(t.info.stimulusName, sizeof t.info.stimulusName, "%s", "meter:glossy");
            t.info.dateCode = int32_t(ParseDate("2001:02:01", "%Y:%m:%d"));
        }
        const std::string path = Written(file);
        // EXPECT, not ASSERT: gtest's fatal assertions return without a value and so cannot stand
        // in a function that returns a string. After a failed save the path is still returned, and
        // the caller goes on to fail on loading it.
        EXPECT_EQ(SaveIt8(&h.object, path), 0) << LastError();
        return path;
    }
};

TEST_F(It8OracleTest, LittleCmsReadsEveryFileWeWrite) {
    const struct {
        const char* file;
        int32_t samples;
        uint32_t medium;
        bool header;
        const char* sheet;
    } cases[] = {{"oracle_it871.it8", 288, kTransparentCode, true, "IT8.7/1"},
                 {"oracle_it872.it8", 288, kReflectiveCode, true, "IT8.7/2"},
                 {"oracle_grid.it8", 264, kReflectiveCode, false, "IT8.7/2"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string path = WriteOurs(c.file, c.samples, c.medium, c.header);
        cmsHANDLE it8 = cmsIT8LoadFromFile(nullptr, path.c_str());
        ASSERT_NE(it8, nullptr);
        EXPECT_STREQ(cmsIT8GetSheetType(it8), c.sheet);
        EXPECT_EQ(cmsIT8GetPropertyDbl(it8, "NUMBER_OF_SETS"), c.samples);
        // SAMPLE_ID and the three XYZ columns.
        EXPECT_EQ(cmsIT8GetPropertyDbl(it8, "NUMBER_OF_FIELDS"), 4);
        if (c.header) {
            EXPECT_STREQ(cmsIT8GetProperty(it8, "ORIGINATOR"), "oracle lab");
            EXPECT_STREQ(cmsIT8GetProperty(it8, "DESCRIPTOR"), "target 7");
            EXPECT_STREQ(cmsIT8GetProperty(it8, "SERIAL"), "SN-0042");
            EXPECT_STREQ(cmsIT8GetProperty(it8, "MATERIAL"), "glossy");
            EXPECT_STREQ(cmsIT8GetProperty(it8, "PROD_DATE"), "2001:02");
        } else {
            // Little CMS gives a null pointer for a keyword the file does not hold, so an empty
            // ORIGINATOR line would fail here.
            EXPECT_EQ(cmsIT8GetProperty(it8, "ORIGINATOR"), nullptr);
        }
        // Checked outside the branch because WriteOurs does not set it: the keyword is expected
        // with and without the optional header fields.
        EXPECT_STREQ(cmsIT8GetProperty(it8, "MANUFACTURER"), "Kelm");
        const char* fields[] = {"XYZ_X", "XYZ_Y", "XYZ_Z"};
        // Values are looked up by patch name and column name, so the order of rows and columns in
        // the file does not matter. The tolerance is half a unit of the sixth decimal.
        for (int n = 1; n <= c.samples; ++n) {
            const std::string id = ScannerPatchName(n);
            for (int ch = 0; ch < 3; ++ch)
                ASSERT_NEAR(cmsIT8GetDataDbl(it8, id.c_str(), fields[ch]),
                            double(PatchValue(n, ch) / 7.0f), 5e-7)
                    << id << " " << fields[ch];
        }
        // The property strings compared above belong to this handle, so it is freed after their
        // last use.
        cmsIT8Free(it8);
    }
}

TEST_F(It8OracleTest, FilesWrittenByLittleCmsReadIntoTheirSamples) {
    for (int count : {288, 40}) {
        SCOPED_TRACE(count);
        cmsHANDLE it8 = cmsIT8Alloc(nullptr);
        ASSERT_NE(it8, nullptr);
        cmsIT8SetSheetType(it8, "IT8.7/2");
        cmsIT8SetPropertyStr(it8, "ORIGINATOR", "Little CMS");
        cmsIT8SetPropertyStr(it8, "SERIAL", "lcms-1");
        // Little CMS sizes its format and data tables from these two counts, so both must be set
        // before the first SetDataFormat and SetDataRowCol call.
        cmsIT8SetPropertyDbl(it8, "NUMBER_OF_FIELDS", 4);
        cmsIT8SetPropertyDbl(it8, "NUMBER_OF_SETS", count);
        const char* fields[] = {"SAMPLE_ID", "XYZ_X", "XYZ_Y", "XYZ_Z"};
        for (int f = 0; f < 4; ++f)
            cmsIT8SetDataFormat(it8, f, fields[f]);
        // Rows out of order: the reader places them by id.
        for (int row = 0; row < count; ++row) {
            // The step is an integer quotient. With 288 rows it is 1 and n runs from 288 down to
            // 1; with 40 rows it is 7 and n runs 288, 281, ... down to 288 - 39 * 7 = 15, so it
            // stays a valid sample number.
            const int n = 288 - row * (288 / count);
            const std::string id = ScannerPatchName(n);
            cmsIT8SetDataRowCol(it8, row, 0, id.c_str());
            for (int ch = 0; ch < 3; ++ch)
                cmsIT8SetDataRowColDbl(it8, row, ch + 1, double(PatchValue(n, ch)));
        }
        const std::string path = Written("lcms_" + std::to_string(count) + ".it8");
        ASSERT_TRUE(cmsIT8SaveToFile(it8, path.c_str()));
        cmsIT8Free(it8);

        Handle h(kro_.get());
        ASSERT_EQ(LoadPath(path, &h.object), 0) << LastError();
        TableData& t = T(h);
        EXPECT_STREQ(t.info.creator, "Little CMS");
        EXPECT_STREQ(t.info.comment, "lcms-1");
        int placed = 0;
        // The table is checked over all 288 samples even when the file had 40 rows: a sample
        // without a row must hold -1 in each channel.
        for (int n = 1; n <= 288; ++n) {
            // The inverse of the row formula above. For 40 rows, n = 15 gives 273 / 7 = 39 and was
            // written; n = 8 gives 280 / 7 = 40, a multiple of the step but past the last row, so
            // the second condition is needed.
            const bool written =
                (288 - n) % (288 / count) == 0 && (288 - n) / (288 / count) < count;
            for (int ch = 0; ch < 3; ++ch)
                ASSERT_NEAR(t.stimulusArrays[ch][n - 1], written ? PatchValue(n, ch) : -1.0f, 1e-4)
                    << n;
            placed += written;
        }
        // This counts what the predicate above accepts, not what the table holds: it keeps the
        // predicate in step with the loop that wrote the rows.
        EXPECT_EQ(placed, count);
    }
}

// The files of the argyll packages with the given ending.
std::vector<std::string> ArgyllFiles(const std::string& ending) {
    std::vector<std::string> files;
    // A package that is not installed adds no paths and its message is dropped, so absence shows
    // only as a shorter list. The callers turn that into a failure by asking for a minimum count.
    std::FILE* list = popen("dpkg -L argyll argyll-ref 2>/dev/null", "r");
    if (list == nullptr) return files;
    char line[4096];
    while (std::fgets(line, sizeof line, list) != nullptr) {
        std::string path = line;
        while (!path.empty() && (path.back() == '\n' || path.back() == '\r'))
            path.pop_back();
        // The size test must come first: the subtraction is unsigned and would wrap for a path
        // shorter than the ending. The listing names directories too, hence the last condition.
        if (path.size() > ending.size() &&
            path.compare(path.size() - ending.size(), ending.size(), ending) == 0 &&
            fs::is_regular_file(path))
            files.push_back(path);
    }
    pclose(list);
    return files;
}

// The data rows of a CGATS text split by us: the column names and each row's fields.
struct SplitFile {
    // The first word of the first line, such as IT8.7/2; it decides whether our reader has to
    // accept the file.
    std::string first;
    std::vector<std::string> columns;
    std::vector<std::vector<std::string>> rows;
};

// Kept apart from the library's reader so that the expected values do not come from the code under
// test. Fields are split at white space alone, so a quoted field with a space in it would count as
// two.
SplitFile Split(const std::string& text) {
    SplitFile split;
    std::istringstream lines(text);
    std::string line;
    std::getline(lines, split.first);
    split.first = split.first.substr(0, split.first.find_first_of(" \t\r"));
    // Done has no way out: anything after the first END_DATA, such as a second table, is ignored.
    enum { Header, Format, Data, Done } part = Header;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::vector<std::string> fields;
        for (std::string w; words >> w;)
            fields.push_back(w);
        if (fields.empty()) continue;
        // The end of the format leads back to Header because BEGIN_DATA is recognised only there.
        // Column names are appended line by line, so a format spread over several lines still
        // gives one list.
        if (part == Header && fields[0] == "BEGIN_DATA_FORMAT")
            part = Format;
        else if (part == Format && fields[0] == "END_DATA_FORMAT")
            part = Header;
        else if (part == Format)
            split.columns.insert(split.columns.end(), fields.begin(), fields.end());
        else if (part == Header && fields[0] == "BEGIN_DATA")
            part = Data;
        else if (part == Data && fields[0] == "END_DATA")
            part = Done;
        else if (part == Data)
            split.rows.push_back(fields);
    }
    return split;
}

// Returns -1 for an absent column; the callers use that to tell a Lab-only file from one with XYZ.
int ColumnOf(const SplitFile& split, const char* name) {
    for (size_t i = 0; i < split.columns.size(); ++i)
        if (split.columns[i] == name) return int(i);
    return -1;
}

TEST_F(It8OracleTest, ArgyllReferenceFilesLandAtTheirSamples) {
    const std::vector<std::string> files = ArgyllFiles(".cie");
    ASSERT_GE(files.size(), 5u) << "the argyll packages are not installed (tools/packages.txt)";
    int readFiles = 0;
    for (const std::string& path : files) {
        SCOPED_TRACE(path);
        const SplitFile split = Split(FileText(path));
        Handle h(kro_.get());
        const int32_t result = LoadPath(path, &h.object);
        if (split.first != "IT8.7/1" && split.first != "IT8.7/2") {
            // Argyll's own CTI3 files are no IT8.7 target.
            EXPECT_EQ(result, 1);
            EXPECT_EQ(LastError(), kKroErrorSyntax);
            continue;
        }
        ASSERT_EQ(result, 0) << LastError();
        ++readFiles;
        const int id = ColumnOf(split, "SAMPLE_ID");
        const int xyz[3] = {ColumnOf(split, "XYZ_X"), ColumnOf(split, "XYZ_Y"),
                            ColumnOf(split, "XYZ_Z")};
        const int lab[3] = {ColumnOf(split, "LAB_L"), ColumnOf(split, "LAB_A"),
                            ColumnOf(split, "LAB_B")};
        ASSERT_GE(id, 0);
        // Keyed by sample number, so a later row for the same patch replaces the earlier one: the
        // table is expected to hold the last. Ids that name no patch are left out.
        std::map<int, std::vector<std::string>> last;
        for (const auto& row : split.rows) {
            const int n = PatchNumber(row[size_t(id)]);
            if (n > 0) last[n] = row;
        }
        ASSERT_FALSE(last.empty());
        TableData& t = T(h);
        for (int n = 1; n <= 288; ++n) {
            const auto found = last.find(n);
            if (found != last.end() && xyz[0] < 0) {
                // A Lab-only file: its colours in XYZ under D50 (the library's D50, through which
                // its Lab comes back unchanged), by Little CMS's conversion.
                ASSERT_GE(lab[2], 0);
                auto field = [&](int column) {
                    return std::strtod(found->second[size_t(column)].c_str(), nullptr);
                };
                const cmsCIELab given{field(lab[0]), field(lab[1]), field(lab[2])};
                cmsCIEXYZ expected{};
                // The conversion answers on the scale of the white it is given, while the table's
                // values are a hundred times that, hence the factor in the comparison.
                const cmsCIEXYZ white{kD50White[0], kD50White[1], kD50White[2]};
                cmsLab2XYZ(&white, &expected, &given);
                const double want[3] = {expected.X, expected.Y, expected.Z};
                for (int c = 0; c < 3; ++c)
                    ASSERT_NEAR(t.stimulusArrays[c][n - 1], 100.0 * want[c], 0.02) << n;
                // The XYZ column indexes are not usable in such a file, so the comparison below
                // must not be reached for a sample that has a row.
                continue;
            }
            for (int c = 0; c < 3; ++c) {
                const float expected =
                    found == last.end()
                        ? -1.0f
                        : std::strtof(found->second[size_t(xyz[c])].c_str(), nullptr);
                ASSERT_FLOAT_EQ(t.stimulusArrays[c][n - 1], expected) << n;
            }
        }
    }
    // Without this, a list holding nothing but refused files would pass with no value compared.
    EXPECT_GE(readFiles, 4);

    // Plain numbers as sample ids: the data of a CTI3 file under an IT8.7/2 identifier.
    for (const std::string& path : files) {
        const SplitFile split = Split(FileText(path));
        if (split.first == "IT8.7/2" || ColumnOf(split, "SAMPLE_ID") != 0) continue;
        SCOPED_TRACE(path);
        std::string columns;
        for (const auto& c : split.columns)
            columns += c + " ";
        std::vector<std::string> rows;
        for (const auto& row : split.rows) {
            std::string line;
            for (const auto& f : row)
                line += f + " ";
            rows.push_back(line);
        }
        Handle h(kro_.get());
        // The identifier is now one the reader accepts, so the refusal has to come from what
        // follows it, unlike in the loop above.
        EXPECT_EQ(LoadText(test::It8Text("IT8.7/2", "", columns, rows), &h.object), 1);
        EXPECT_EQ(LastError(), kKroErrorSyntax);
    }
}

TEST_F(It8OracleTest, ArgyllChartFilesAreRefused) {
    std::vector<std::string> files = ArgyllFiles(".ti1");
    const std::vector<std::string> ti2 = ArgyllFiles(".ti2");
    files.insert(files.end(), ti2.begin(), ti2.end());
    ASSERT_GE(files.size(), 2u) << "the argyll packages are not installed (tools/packages.txt)";
    // And a fresh chart made by Argyll's tools: targen, printtarg and fakeread.
    const std::string folder = Written("argyll");
    fs::create_directories(folder);
    const std::string profile = "/usr/share/color/icc/sRGB.icc";
    // Each tool works on what the one before left under the name chart, so the order is fixed and
    // && stops at the first failure. The cd affects only the shell that std::system starts, not
    // the test's own folder.
    const std::string make = "cd '" + folder + "' && targen -d2 -f12 chart >/dev/null 2>&1 && " +
                             "printtarg -iSS -pA4 chart >/dev/null 2>&1 && fakeread '" + profile +
                             "' chart >/dev/null 2>&1";
    ASSERT_EQ(std::system(make.c_str()), 0) << "Argyll's targen, printtarg or fakeread failed";
    for (const char* ending : {".ti1", ".ti2", ".ti3"})
        files.push_back(folder + "/chart" + ending);
    for (const std::string& path : files) {
        SCOPED_TRACE(path);
        // Makes sure that the refusal below concerns the content of a file that is there.
        ASSERT_TRUE(fs::exists(path));
        Handle h(kro_.get());
        EXPECT_EQ(LoadPath(path, &h.object), 1);
        EXPECT_EQ(LastError(), kKroErrorSyntax);
    }
}

} // namespace
} // namespace kro
