// Reading IT8.7 measurement files through the interface: scanner targets, printer targets
// with and without the stimulus file, the header keywords, layout mode and the header-only read.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "kro311/core/image/color_space.h"
#include "kro311/core/runtime/text/date_text.h"
#include "kro311/objects/lists/var_list.h"
#include "tests/core/cie_lab.h"
#include "tests/profiles/it8/it8_test_support.h"

namespace kro {
namespace {

namespace cs = color_space;
using test::It8Text;
using test::PatchValue;
using test::ScannerRows;

// The names give the order in which the rows built by ScannerRows list their values, so the two
// must change together. The RGB names can be appended because those rows put R, G and B after Z.
constexpr const char* kXyzColumns = "SAMPLE_ID XYZ_X XYZ_Y XYZ_Z";

// The tests here share one path: It8Text builds a file in memory, LoadText reads it into a handle
// and answers 0 or 1, and LastError names the fault after a 1. An empty handle receives a new
// table, which T gives access to, and a failed read leaves its typeId at 0.
class It8ReaderTest : public test::It8Test {};

// For a scanner target the measured XYZ is the stimulus and the scanner's RGB the response, the
// reverse of a printer target. Sample n lands at index n - 1, so A1 is 0, A22 is 21, B1 is 22 and
// GS0 is 264. The generated rows put tabs between the XYZ values and spaces before the RGB values,
// so both separators are read.
TEST_F(It8ReaderTest, MinimalScannerTargetFillsTheStimulusSide) {
    for (bool rgb : {false, true}) {
        SCOPED_TRACE(rgb ? "with RGB" : "XYZ only");
        test::Handle h(kro_.get());
        const std::string columns = std::string(kXyzColumns) + (rgb ? " RGB_R RGB_G RGB_B" : "");
        ASSERT_EQ(LoadText(It8Text("IT8.7/2", "", columns, ScannerRows(rgb)), &h.object), 0)
            << LastError();
        ASSERT_EQ(h.object.typeId, kTableTypeId);
        TableData& t = T(h);
        EXPECT_EQ(t.arraylength, 288);
        EXPECT_EQ(t.stimulusDimension, 3);
        for (int n = 1; n <= 288; ++n)
            for (int c = 0; c < 3; ++c)
                ASSERT_FLOAT_EQ(t.stimulusArrays[c][n - 1], PatchValue(n, c)) << n;
        // The header of this file is empty, so these texts and codes are what the reader fills in
        // for IT8.7/2 before it sees a keyword. IT8.7/1 starts from another instrument name and
        // the transparent code.
        EXPECT_STREQ(t.info.stimulusName, "Gretag SPM-100:Vededovud");
        EXPECT_STREQ(t.info.objectVersion, "2.0.1R");
        EXPECT_STREQ(t.info.creator, "Quillmark");
        EXPECT_STREQ(t.info.generalName, "ColorTag");
        EXPECT_EQ(t.info.stimulusCodes[0], kSpectrometerCode);
        EXPECT_EQ(t.info.stimulusCodes[3], kReflectiveCode);
        EXPECT_EQ(t.info.stimulusCodes[4], cs::kXYZ);
        // Without RGB columns there is no response side at all: dimension and device code stay 0,
        // and the response arrays must not be touched, hence the jump to the next pass.
        if (!rgb) {
            EXPECT_EQ(t.responseDimension, 0);
            EXPECT_EQ(t.info.responseCodes[0], 0u);
            continue;
        }
        ASSERT_EQ(t.responseDimension, 3);
        EXPECT_EQ(t.info.responseCodes[0], kScannerDeviceCode);
        EXPECT_EQ(t.info.responseCodes[3], kReflectiveCode);
        EXPECT_EQ(t.info.responseCodes[4], cs::kRGB);
        for (int c = 0; c < 3; ++c)
            EXPECT_EQ(t.responseMaxima[c], 255.0f);
        // Index 9 is sample 10, whose generated RGB is n, 3n and 5n modulo 256, which gives 10, 30
        // and 50.
        EXPECT_EQ(t.responseArrays[0][9], 10.0f);
        EXPECT_EQ(t.responseArrays[1][9], 30.0f);
        EXPECT_EQ(t.responseArrays[2][9], 50.0f);
    }
}

// The row's id alone decides where it goes. A1 and A01 are the same sample, so the third row
// replaces the first and index 0 ends at 7 8 9. The id "name" fits no sample and its row is
// dropped without an error.
TEST_F(It8ReaderTest, TransparentTargetRowsByIdLaterRowsWin) {
    const std::vector<std::string> rows = {"A1 1 2 3",      "B2 4 5 6",      "A01 7 8 9",
                                           "name 10 11 12", "GS23 13 14 15", "Dmin 16 17 18"};
    test::Handle h(kro_.get());
    ASSERT_EQ(LoadText(It8Text("IT8.7/1", "", kXyzColumns, rows), &h.object), 0) << LastError();
    TableData& t = T(h);
    EXPECT_STREQ(t.info.stimulusName, "SpectrascanPR702AM:Vededovud");
    EXPECT_EQ(t.info.stimulusCodes[3], kTransparentCode);
    // B2 is sample 24, index 23, since each letter has 22 columns. GS23 is the last index, 287.
    // Dmin shares index 264 with GS0. Samples 1 and 200 have no row and keep the -1 that marks an
    // unmeasured patch.
    const struct {
        int sample;
        float x;
    } expected[] = {{0, 7}, {23, 4}, {287, 13}, {264, 16}, {1, -1}, {200, -1}};
    for (const auto& e : expected)
        EXPECT_EQ(t.stimulusArrays[0][e.sample], e.x) << e.sample;
    EXPECT_EQ(t.stimulusArrays[2][0], 9.0f);

    // Without a SAMPLE_ID column no row names a sample.
    test::Handle none(kro_.get());
    // The same rows load without an error, but their first field is now a location, which a
    // scanner target does not use to find the sample. The table keeps its 288 patches, all still
    // at -1.
    ASSERT_EQ(LoadText(It8Text("IT8.7/1", "", "SAMPLE_LOC XYZ_X XYZ_Y XYZ_Z", rows), &none.object),
              0);
    for (int s = 0; s < 288; ++s)
        ASSERT_EQ(T(none).stimulusArrays[0][s], -1.0f);
}

// A printer table is as long as the file has rows, unlike the fixed 288 of a scanner target, so a
// short file of 900 rows must not be padded to 928. Rows keep the order of the file. Device values
// form the stimulus and measured XYZ the response.
TEST_F(It8ReaderTest, PrinterTargetRowsInFileOrder) {
    for (int count : {928, 900}) {
        SCOPED_TRACE(count);
        std::vector<std::string> rows;
        for (int i = 0; i < count; ++i)
            rows.push_back(std::to_string(i + 1) + " " + test::PrinterLocation(i) + " " +
                           std::to_string(i % 100) + " 1 2 3 " + std::to_string(i) + ".5 50 60");
        test::Handle h(kro_.get());
        ASSERT_EQ(LoadText(It8Text("IT8.7/3", "PRINTER_NAME \"press\"\n",
                                   "SAMPLE_ID SAMPLE_LOC CMYK_C CMYK_M CMYK_Y CMYK_K XYZ_X XYZ_Y "
                                   "XYZ_Z",
                                   rows),
                           &h.object),
                  0)
            << LastError();
        TableData& t = T(h);
        EXPECT_EQ(t.arraylength, count);
        EXPECT_EQ(t.stimulusDimension, 4);
        EXPECT_EQ(t.responseDimension, 3);
        // With 928 rows the last one has index 927, so its cyan is 927 % 100 = 27 and its X is
        // 927.5. With 900 rows the same checks expect 99 and 899.5.
        EXPECT_EQ(t.stimulusArrays[0][count - 1], float((count - 1) % 100));
        EXPECT_EQ(t.stimulusArrays[3][5], 3.0f);
        EXPECT_EQ(t.responseArrays[0][count - 1], float(count - 1) + 0.5f);
        EXPECT_EQ(t.responseArrays[2][0], 60.0f);
        EXPECT_STREQ(t.info.stimulusName, "press");
        EXPECT_EQ(t.info.stimulusCodes[0], kPrinterDeviceCode);
        EXPECT_EQ(t.info.stimulusCodes[4], cs::kCMYK);
        EXPECT_EQ(t.info.responseCodes[0], kSpectrometerCode);
        EXPECT_EQ(t.info.responseCodes[3], kReflectiveCode);
        EXPECT_EQ(t.info.responseCodes[4], cs::kXYZ);
        for (int c = 0; c < 4; ++c)
            EXPECT_EQ(t.stimulusMaxima[c], 100.0f);
    }
}

// The device columns choose the stimulus space: RGB gives three channels with a maximum of 255,
// CMYK four with a maximum of 100. The identifier IT8.7/3 is the same for both.
TEST_F(It8ReaderTest, PrinterTargetWithRgbColumnsHasThreeStimulusChannels) {
    test::Handle h(kro_.get());
    ASSERT_EQ(LoadText(It8Text("IT8.7/3", "", "SAMPLE_ID RGB_R RGB_G RGB_B XYZ_X XYZ_Y XYZ_Z",
                               {"1 10 20 30 1 2 3", "2 40 50 60 4 5 6"}),
                       &h.object),
              0)
        << LastError();
    TableData& t = T(h);
    EXPECT_EQ(t.arraylength, 2);
    ASSERT_EQ(t.stimulusDimension, 3);
    EXPECT_EQ(t.stimulusArrays[2][1], 60.0f);
    EXPECT_EQ(t.responseArrays[1][1], 5.0f);
    EXPECT_EQ(t.info.stimulusCodes[4], cs::kRGB);
    EXPECT_EQ(t.stimulusMaxima[0], 255.0f);
}

// A file without device columns is joined to the stimulus file by SAMPLE_LOC. Rows whose location
// the stimulus file lacks are left out and the rest close up, so the seven rows here give a table
// of five.
TEST_F(It8ReaderTest, XyzOnlyPrinterTargetTakesDeviceValuesFromTheStimulusFile) {
    PutTarget(kIt873StimulusFile, test::StimulusFileText());
    // Locations written in other forms of the same name, and two the stimulus file lacks.
    const struct {
        // The index follows from PrinterLocation, 29 columns to a row: B02 is 29 + 1 = 30, D14 is
        // 3 * 29 + 13 = 100 and AF29 is 31 * 29 + 28 = 927. A change to that function's layout
        // must be carried over to these numbers.
        int index; // in the stimulus file, -1: unknown
        const char* location;
    } rows[] = {{0, "A01"},    {1, "a02"}, {30, "B02"}, {-1, "ZZ99"},
                {927, "AF29"}, {-1, "Q"},  {100, "D14"}};
    std::vector<std::string> lines;
    int n = 0;
    for (const auto& r : rows) {
        ++n;
        lines.push_back(std::to_string(n) + " " + r.location + " " + std::to_string(n) + " 2 3");
    }
    test::Handle h(kro_.get());
    ASSERT_EQ(LoadText(It8Text("IT8.7/3", "", "SAMPLE_ID SAMPLE_LOC XYZ_X XYZ_Y XYZ_Z", lines),
                       &h.object),
              0)
        << LastError();
    TableData& t = T(h);
    ASSERT_EQ(t.arraylength, 5);
    // Two counters run here: n numbers the rows of the file and is also their X value, while kept
    // numbers the rows of the table and moves only for known locations. D14 is row 7 of the file
    // but index 4 of the table, so X there is 7.
    int kept = 0;
    n = 0;
    for (const auto& r : rows) {
        ++n;
        if (r.index < 0) continue;
        SCOPED_TRACE(r.location);
        for (int c = 0; c < 4; ++c)
            EXPECT_EQ(t.stimulusArrays[c][kept], test::StimulusValue(r.index, c));
        EXPECT_EQ(t.responseArrays[0][kept], float(n));
        EXPECT_EQ(t.responseArrays[2][kept], 3.0f);
        ++kept;
    }
}

// The measurement file has locations and XYZ but no device values, so each read has to go to the
// stimulus file. A missing file answers a file-open error, a file that cannot supply a name and
// four numbers a syntax error.
TEST_F(It8ReaderTest, MissingOrBrokenStimulusFileFails) {
    const std::string file =
        It8Text("IT8.7/3", "", "SAMPLE_ID SAMPLE_LOC XYZ_X XYZ_Y XYZ_Z", {"1 A01 1 2 3"});
    const struct {
        const char* what;
        std::string stimulus; // empty: no file
        int32_t code;
    } cases[] = {
        {"no file", "", kKroErrorFileOpen},
        {"no CMYK_K", It8Text("IT8.7/3", "", "SAMPLE_LOC CMYK_C CMYK_M CMYK_Y", {"A01 1 2 3"}),
         kKroErrorSyntax},
        {"no SAMPLE_LOC", It8Text("IT8.7/3", "", "CMYK_C CMYK_M CMYK_Y CMYK_K", {"1 2 3 4"}),
         kKroErrorSyntax},
        {"a word for a value",
         It8Text("IT8.7/3", "", "SAMPLE_LOC CMYK_C CMYK_M CMYK_Y CMYK_K", {"A01 1 x 3 4"}),
         kKroErrorSyntax},
        {"a row without a name",
         It8Text("IT8.7/3", "", "SAMPLE_LOC CMYK_C CMYK_M CMYK_Y CMYK_K", {"\"\" 1 2 3 4"}),
         kKroErrorSyntax},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The cases share one folder, so a stimulus file left by the case before, or already
        // present, would be read in place of this case's own or hide that there is none.
        std::filesystem::remove(TargetPath(kIt873StimulusFile));
        if (!c.stimulus.empty()) PutTarget(kIt873StimulusFile, c.stimulus);
        test::Handle h(kro_.get());
        EXPECT_EQ(LoadText(file, &h.object), 1);
        EXPECT_EQ(LastError(), c.code);
        EXPECT_EQ(h.object.typeId, 0u);
    }
}

TEST_F(It8ReaderTest, PartOfADeviceSetIsASyntaxError) {
    // With no stimulus file in the folder: the answer names the file's fault, not a file the
    // host never gave.
    std::filesystem::remove(TargetPath(kIt873StimulusFile));
    const struct {
        const char* columns;
        const char* row;
    } cases[] = {
        {"SAMPLE_ID SAMPLE_LOC CMYK_K XYZ_X XYZ_Y XYZ_Z", "1 A01 40 1 2 3"},
        {"SAMPLE_ID SAMPLE_LOC CMYK_C CMYK_M CMYK_Y XYZ_X XYZ_Y XYZ_Z", "1 A01 1 2 3 1 2 3"},
        {"SAMPLE_ID SAMPLE_LOC CMYK_C CMYK_M CMYK_K XYZ_X XYZ_Y XYZ_Z", "1 A01 1 2 4 1 2 3"},
        {"SAMPLE_ID SAMPLE_LOC RGB_R RGB_G XYZ_X XYZ_Y XYZ_Z", "1 A01 1 2 1 2 3"},
    };
    // Had the reader taken an incomplete set for no set at all, it would have gone to the absent
    // stimulus file and answered kKroErrorFileOpen. The syntax code shows that it stops at the
    // columns.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.columns);
        test::Handle h(kro_.get());
        EXPECT_EQ(LoadText(It8Text("IT8.7/3", "", c.columns, {c.row}), &h.object), 1);
        EXPECT_EQ(LastError(), kKroErrorSyntax);
        EXPECT_EQ(h.object.typeId, 0u);
    }
}

TEST_F(It8ReaderTest, HeaderKeywords) {
    const std::string rows = "";
    test::Handle date(kro_.get());
    // A doubled quote inside a quoted value stands for one quote, so the originator reads as lab
    // "one". A keyword without a value, a NUMBER_OF_SETS that is no number, a KEYWORD declaration
    // and a DESCRIPTOR are all passed over without failing the read.
    ASSERT_EQ(LoadText(It8Text("IT8.7/2",
                               "ORIGINATOR \"lab \"\"one\"\"\"\nPROD_DATE \"1998:05\"\nSERIAL 42\n"
                               "MATERIAL \"paper\"\nINSTRUMENTATION \"Spectrofotometer X\"\n"
                               "LONELY\nNUMBER_OF_SETS many\nKEYWORD \"MINE\"\nDESCRIPTOR d\n",
                               kXyzColumns, {"A1 1 2 3"}),
                       &date.object),
              0)
        << LastError();
    EXPECT_STREQ(T(date).info.creator, "lab \"one\"");
    // The file gives only year and month, and the reader takes the first day of that month.
    EXPECT_EQ(T(date).info.dateCode, 893980800); // 1 May 1998, 00:00 UTC
    EXPECT_STREQ(T(date).info.comment, "42");
    // A scanner target keeps the whole instrument text.
    EXPECT_STREQ(T(date).info.stimulusName, "Spectrofotometer X:paper");

    // Printer targets keep the model: the instrument's kind is dropped from the front.
    const struct {
        const char* instrument;
        const char* model;
    } instruments[] = {{"Spectrofotometer X", "X"},
                       {"Spectrofotometer  X\tmodel", "X model"},
                       {"Automatische spectrofotometer Y", "Y"},
                       {"Densitometer Z", "Densitometer Z"}};
    for (const auto& i : instruments) {
        SCOPED_TRACE(i.instrument);
        test::Handle printer(kro_.get());
        ASSERT_EQ(LoadText(It8Text("IT8.7/3",
                                   "INSTRUMENTATION \"" + std::string(i.instrument) +
                                       "\"\nMATERIAL \"m\"\n",
                                   "SAMPLE_ID CMYK_C CMYK_M CMYK_Y CMYK_K XYZ_X XYZ_Y XYZ_Z",
                                   {"1 1 2 3 4 5 6 7"}),
                           &printer.object),
                  0)
            << LastError();
        EXPECT_STREQ(T(printer).info.responseName, i.model);
        EXPECT_STREQ(T(printer).info.stimulusName, "");
    }

    // An unknown keyword standing alone, like LONELY above, is accepted, but one followed by a
    // value is not, even after KEYWORD has declared it. XYZ_X is a known name that belongs to the
    // columns, not to the header.
    const struct {
        const char* what;
        std::string header;
    } failing[] = {{"unknown keyword with a value", "MINE \"value\"\n"},
                   {"declared keyword with a value", "KEYWORD \"MINE\"\nMINE \"value\"\n"},
                   {"a keyword the header does not take", "XYZ_X 1\n"},
                   {"ends in the header", "ORIGINATOR"}};
    for (const auto& f : failing) {
        SCOPED_TRACE(f.what);
        test::Handle h(kro_.get());
        // It8Text always adds the data sections, so a text that ends in the header has to be
        // written out by hand. The header string "ORIGINATOR" serves only as the mark for that
        // case.
        const std::string text = f.header == "ORIGINATOR"
                                     ? "IT8.7/2\nORIGINATOR \"x\"\nDESCRIPTOR"
                                     : It8Text("IT8.7/2", f.header, kXyzColumns, {"A1 1 2 3"});
        EXPECT_EQ(LoadText(text, &h.object), 1);
        EXPECT_EQ(LastError(), kKroErrorSyntax);
        EXPECT_EQ(h.object.typeId, 0u);
    }
}

// The form of an id depends on the target: scanner ids are words such as A1 and printer ids are
// numbers, so each one is an error in the other's place. A row with a bad value fails the whole
// read, whereas a well-formed scanner id that names no sample only loses its row.
TEST_F(It8ReaderTest, SyntaxErrorsInIdentifierColumnsAndRows) {
    const struct {
        const char* what;
        std::string text;
    } cases[] = {
        {"not an identifier", It8Text("CGATS.17", "", kXyzColumns, {"A1 1 2 3"})},
        {"another keyword first", It8Text("SERIAL", "", kXyzColumns, {"A1 1 2 3"})},
        {"a word for a value", It8Text("IT8.7/2", "", kXyzColumns, {"A1 1 x 3"})},
        {"a number for a scanner id", It8Text("IT8.7/2", "", kXyzColumns, {"1 1 2 3"})},
        {"a word for a printer id", It8Text("IT8.7/3", "", kXyzColumns, {"A1 1 2 3"})},
        {"no columns", It8Text("IT8.7/2", "", "", {"A1 1 2 3"})},
        {"no column list", "IT8.7/2\nBEGIN_DATA\nA1 1 2 3\nEND_DATA\n"},
        {"no END_DATA", "IT8.7/2\nBEGIN_DATA_FORMAT\nSAMPLE_ID\nEND_DATA_FORMAT\nBEGIN_DATA\nA1\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        test::Handle h(kro_.get());
        EXPECT_EQ(LoadText(c.text, &h.object), 1);
        EXPECT_EQ(LastError(), kKroErrorSyntax);
    }
}

TEST_F(It8ReaderTest, RowsBeyondAScannerTargetAreSkippedAndPrinterTablesGrow) {
    // Ids the tokenizer passes but no scanner target has, and a printer target of 1930 rows:
    // every row is kept (a larger chart, a chart measured twice), whatever NUMBER_OF_SETS says.
    test::Handle scanner(kro_.get());
    // Three of the four ids lie outside the chart, and the declared count of 3 does not stop the
    // fourth row from being read. L22 is index 11 * 22 + 21 = 263. Index 287 still at -1 shows
    // that GS99 was not moved to the last gray patch.
    ASSERT_EQ(LoadText(It8Text("IT8.7/2", "NUMBER_OF_SETS 3\n", kXyzColumns,
                               {"L99 1 2 3", "GS99 4 5 6", "A0 7 8 9", "L22 10 11 12"}),
                       &scanner.object),
              0)
        << LastError();
    EXPECT_EQ(T(scanner).arraylength, 288);
    EXPECT_EQ(T(scanner).stimulusArrays[0][263], 10.0f);
    EXPECT_EQ(T(scanner).stimulusArrays[0][287], -1.0f);

    std::vector<std::string> rows;
    // Black is i % 100, so it tells neighbouring rows apart and a lost or shifted row shows up.
    for (int i = 0; i < 1930; ++i)
        rows.push_back(std::to_string(i + 1) + " 1 2 3 " + std::to_string(i % 100) + " 5 6 7");
    test::Handle printer(kro_.get());
    // The declared count is far above the real one, so the table length has to come from the rows
    // read and not from the header.
    ASSERT_EQ(LoadText(It8Text("IT8.7/3", "NUMBER_OF_SETS 2000000000\n",
                               "SAMPLE_ID CMYK_C CMYK_M CMYK_Y CMYK_K XYZ_X XYZ_Y XYZ_Z", rows),
                       &printer.object),
              0)
        << LastError();
    ASSERT_EQ(T(printer).arraylength, 1930);
    // The indices lie at both ends and on either side of 928 and 1856, one and two full charts of
    // 928 patches, where a table that grows as it is read would be most likely to lose or misplace
    // rows.
    for (int i : {0, 927, 928, 1855, 1856, 1929}) {
        EXPECT_EQ(T(printer).stimulusArrays[3][i], float(i % 100)) << i;
        EXPECT_EQ(T(printer).responseArrays[2][i], 7.0f) << i;
    }
    EXPECT_EQ(T(printer).stimulusMaxima[0], 100.0f);
}

// A file that measured Lab only loads as XYZ (0..100) under D50: the CIE formula, written out
// here (every value lies above the formula's linear segment).
TEST_F(It8ReaderTest, LabOnlyColumnsLoadAsXyzUnderD50) {
    test::Handle h(kro_.get());
    ASSERT_EQ(LoadText(It8Text("IT8.7/2", "", "SAMPLE_ID LAB_L LAB_A LAB_B",
                               {"A1 50 10 -10", "C3 60 0 0"}),
                       &h.object),
              0);
    struct Case {
        int sample;
        double l, a, b;
    };
    // C3 is index 2 * 22 + 2 = 46. With a and b at 0 it must give the white point scaled by one
    // factor, while A1 tests the a and b terms with their signs.
    for (const Case& c : {Case{0, 50, 10, -10}, Case{46, 60, 0, 0}}) {
        // For L 50, a 10, b -10 this gives fy = 66 / 116 = 0.569, fx = 0.589 and fz = 0.619. Cubed
        // and scaled, Y is about 18.4. The cube holds only above 6 / 29 = 0.207, so a darker patch
        // added here would need the linear branch too.
        const double fy = (c.l + 16) / 116;
        const double f[3] = {fy + c.a / 500, fy, fy - c.b / 200};
        for (int k = 0; k < 3; ++k)
            EXPECT_NEAR(T(h).stimulusArrays[k][c.sample], 100 * kD50White[k] * f[k] * f[k] * f[k],
                        1e-3)
                << c.sample << " " << k;
    }
    // A2 has no row. Its -1 has to survive the conversion, since it marks the patch as unmeasured
    // and is not a Lab value.
    EXPECT_EQ(T(h).stimulusArrays[0][1], -1.0f);
}

// The last argument of 0 asks for the header only. The rows in the text are complete, so a -1 at
// index 0 proves that they were not read, while the length of 288 comes from the kind of target.
TEST_F(It8ReaderTest, HeaderOnlyReadKeepsThePrefills) {
    const std::string text =
        It8Text("IT8.7/2", "ORIGINATOR \"only the header\"\n", kXyzColumns, ScannerRows(false));
    test::Handle h(kro_.get());
    ASSERT_EQ(LoadText(text, &h.object, 0), 0) << LastError();
    EXPECT_EQ(T(h).arraylength, 288);
    EXPECT_EQ(T(h).stimulusArrays[0][0], -1.0f);
    EXPECT_STREQ(T(h).info.creator, "only the header");
    EXPECT_STREQ(T(h).info.stimulusName, "Gretag SPM-100:Vededovud");

    // The catalogue's header of a target reads the same way.
    ColorInfo info{};
    // The name is that of the text loaded above, as the creator checked next shows. The call fills
    // a plain ColorInfo, without a table.
    ASSERT_EQ(kro_->GetColorInfo("t.it8", kKroKindTargets, &info), 0) << LastError();
    EXPECT_STREQ(info.creator, "only the header");
    EXPECT_EQ(info.stimulusCodes[4], cs::kXYZ);
    // Even a file whose rows are broken gives its header.
    PutTarget("broken.it8", It8Text("IT8.7/2", "SERIAL s\n", kXyzColumns, {"A1 x y z"}));
    ASSERT_EQ(kro_->GetColorInfo("broken.it8", kKroKindTargets, &info), 0) << LastError();
    EXPECT_STREQ(info.comment, "s");
}

// Layout mode: one of our generated layouts in the setup folder, read as a maker target.
class It8LayoutTest : public test::It8Test {
  protected:
    // Six patches at four to a page make two pages, the second one only partly filled. The tests
    // rely on both the order of the names and this split: A01, A02, B01, B02 are patches 0 to 3,
    // and C01, C02 are 4 and 5.
    test::LayoutSpec Spec(const char* name, int channels) {
        test::LayoutSpec spec;
        spec.stimulusName = name;
        spec.channels = channels;
        spec.names = {"A01", "A02", "B01", "B02", "C01", "C02"};
        spec.perPage = 4; // page 0: patches 0-3, page 1: 4-5
        return spec;
    }
    // Stores the layout as a setup object, where the reader looks for it by a file name made from
    // the target's name: "Kelm.RGB/9" is found as KelmRGB9.lay, without the punctuation. Saving
    // under a name already used replaces the earlier layout. A failed ASSERT leaves only this
    // helper, and the calling test runs on.
    void SaveLayout(const test::LayoutSpec& spec, const char* file) {
        test::Handle list(kro_.get());
        ASSERT_EQ(RunEntry(context(), [&] { test::MakeLayout(library_, spec, &list.object); }), 0);
        ASSERT_EQ(kro311::SaveObject(*kro_, &list.object, kKroKeyObjectName, file,
                                     kKroKeyObjectKind, kKroKindSetup, kKroKeyFileForm,
                                     kKroFormBinary),
                  0)
            << LastError();
    }
};

// An identifier that is not a standard one leads the reader to a layout, whose names then place
// the rows. Leading zeros do not count, so A1 is A01 and 0A02 is A02. The table covers all six
// patches of the layout, but only page 0 is filled.
TEST_F(It8LayoutTest, MakerTargetMatchesNamesOnThePage) {
    SaveLayout(Spec("Kelm.RGB/9", 3), "KelmRGB9.lay");
    const std::string text =
        It8Text("Kelm.RGB/9", "PRINTER_NAME \"proof\"\n", "SAMPLE_ID SAMPLE_LOC XYZ_X XYZ_Y XYZ_Z",
                {"1 A1 10 11 12", "2 B02 20 21 22", "3 0A02 30 31 32", "4 C01 40 41 42"});
    test::Handle h(kro_.get());
    ASSERT_EQ(LoadText(text, &h.object), 0) << LastError();
    TableData& t = T(h);
    ASSERT_EQ(t.arraylength, 6);
    ASSERT_EQ(t.stimulusDimension, 3);
    EXPECT_STREQ(t.info.stimulusName, "proof");
    EXPECT_EQ(t.info.stimulusCodes[4], cs::kRGB);
    // B01, patch 2, is on the page read but has no row, so it takes the default 96.402. C01 has a
    // row, but patch 4 is on page 1, so it stays at the pre-fill like patch 5.
    const struct {
        int patch;
        float x; // measured, the page's default, or the pre-fill
    } expected[] = {{0, 10}, {3, 20}, {1, 30}, {2, 96.402f}, {4, -1}, {5, -1}};
    for (const auto& e : expected) {
        SCOPED_TRACE(e.patch);
        EXPECT_FLOAT_EQ(t.responseArrays[0][e.patch], e.x);
    }
    // Measured patches carry the layout's device values.
    EXPECT_EQ(t.stimulusArrays[1][3], PatchValue(3, 1));
    EXPECT_EQ(t.stimulusArrays[2][0], PatchValue(0, 2));
    EXPECT_EQ(t.responseMaxima[0], 100.0f);

    // Without a printer name the table keeps the layout's name.
    test::Handle unnamed(kro_.get());
    ASSERT_EQ(LoadText(It8Text("Kelm.RGB/9", "", "SAMPLE_ID SAMPLE_LOC XYZ_X XYZ_Y XYZ_Z",
                               {"1 A1 10 11 12"}),
                       &unnamed.object),
              0)
        << LastError();
    EXPECT_STREQ(T(unnamed).info.stimulusName, "Kelm.RGB/9");
    EXPECT_EQ(T(unnamed).info.stimulusCodes[0], kPrinterDeviceCode);

    // The layout must name the same target.
    SaveLayout(Spec("Kelm.RGB/8", 3), "KelmRGB9.lay");
    // The file is found under the expected name, but the layout inside now calls itself Kelm.RGB/8
    // while the text still says 9. The name within the layout decides, not the file name.
    test::Handle wrong(kro_.get());
    EXPECT_EQ(LoadText(text, &wrong.object), 1);
    EXPECT_EQ(LastError(), kKroErrorSyntax);
}

// With a VarList already in the handle, LoadText fills that list and makes no table. The fourth
// Location maximum selects the page: firstPage is 1, so only patches 4 and 5 can be matched, and
// the A01 row is passed over.
TEST_F(It8LayoutTest, HandedInListIsFilledPageByPage) {
    test::LayoutSpec spec = Spec("KelmCustomRGB", 3);
    spec.firstPage = 1;
    test::Handle list(kro_.get());
    ASSERT_EQ(RunEntry(context(), [&] { test::MakeLayout(library_, spec, &list.object); }), 0);
    const std::string text = It8Text("KelmCustomRGB", "", "SAMPLE_LOC XYZ_X XYZ_Y XYZ_Z",
                                     {"C1 1 2 3", "A01 4 5 6", " 00C2 7 8 9"});
    ASSERT_EQ(LoadText(text, &list.object), 0) << LastError();
    ASSERT_EQ(list.object.typeId, kVarListClassId);
    VarListData& d = *VarListDataOf(&list.object);
    // XYZ columns re-code the colorimetric entry.
    EXPECT_EQ(FindVarListEntry(d, cs::kLab), -1);
    // The entry keeps its place in the list and changes only its code from Lab to XYZ, so this
    // index still finds it after the refused read at the end.
    const int32_t xyz = FindVarListEntry(d, cs::kXYZ);
    ASSERT_GE(xyz, 0);
    const ArrayDescriptor& values = d.arrays[xyz];
    EXPECT_EQ(values.maxima[0], 100.0f);
    auto value = [&](int c, int p) { return static_cast<float*>(values.channelPointers[c])[p]; };
    EXPECT_EQ(value(0, 4), 1.0f);
    EXPECT_EQ(value(2, 5), 9.0f);
    EXPECT_EQ(value(0, 0), 0.0f); // A01 is on page 0, not read
    const ArrayDescriptor& marks = d.arrays[FindVarListEntry(d, kPatchMarkCode)];
    const auto* mark = static_cast<uint32_t*>(marks.channelPointers[0]);
    EXPECT_EQ(mark[4], 0u);
    EXPECT_EQ(mark[5], 0u);
    EXPECT_EQ(mark[0], 0u); // untouched
    const ArrayDescriptor& places = d.arrays[FindVarListEntry(d, kLocationCode)];
    // The read moves the page on from 1 to 2, so a caller can hand the same list in again with the
    // next page's file.
    EXPECT_EQ(places.maxima[3], 2.0f);
    EXPECT_STREQ(d.info.responseName, "");
    EXPECT_EQ(d.info.responseCodes[4], cs::kXYZ);

    // A list whose name differs from the file's stays as it was.
    const std::string other = It8Text("KelmCustomCMYK", "", "SAMPLE_LOC XYZ_X XYZ_Y XYZ_Z", {});
    // On a name mismatch the caller's list must survive, with its type, its re-coded entry and its
    // maxima, unlike an empty handle, which stays empty.
    EXPECT_EQ(LoadText(other, &list.object), 1);
    EXPECT_EQ(LastError(), kKroErrorSyntax);
    ASSERT_EQ(list.object.typeId, kVarListClassId);
    EXPECT_EQ(VarListDataOf(&list.object)->arrays[xyz].maxima[0], 100.0f);
}

// A chart measured more than once, in any order: each patch takes the mean of its rows in XYZ
// (a file of Lab rows: the Lab of the mean of their D50 XYZ, worked out here from the CIE
// formulas), a patch of one row its row as it is.
struct RepeatCase {
    // Becomes the suffix of the generated test's name, so it must be unique and hold only letters,
    // digits and underscores.
    const char* what;
    // Also decides which entry is checked: columns that contain "XYZ" select the XYZ entry, others
    // the Lab one.
    const char* columns;
    std::vector<std::string> rows;
    std::array<double, 3> a01, a02; // the expected A01 and A02
};

// Lab values cannot be averaged directly, since XYZ depends on the cube of the Lab terms. For L 50
// and 51 the mean taken in XYZ gives an L of about 50.504 and not 50.5, a gap well above the
// test's tolerance of 2e-4.
std::array<double, 3> MeanOfLab(const std::vector<std::array<double, 3>>& labs) {
    return test::cie::MeanInXyz(labs);
}

class It8RepeatedRowsTest : public It8LayoutTest,
                            public ::testing::WithParamInterface<RepeatCase> {};

// The layout starts at page 0, where A01 and A02 are patches 0 and 1, so a single read fills both.
TEST_P(It8RepeatedRowsTest, APatchOfSeveralRowsTakesTheirMean) {
    const RepeatCase& c = GetParam();
    test::Handle list(kro_.get());
    ASSERT_EQ(RunEntry(context(),
                       [&] { test::MakeLayout(library_, Spec("KelmCustomRGB", 3), &list.object); }),
              0);
    ASSERT_EQ(LoadText(It8Text("KelmCustomRGB", "", c.columns, c.rows), &list.object), 0)
        << LastError();
    VarListData& d = *VarListDataOf(&list.object);
    const bool xyz = std::string(c.columns).find("XYZ") != std::string::npos;
    const int32_t entry = FindVarListEntry(d, xyz ? cs::kXYZ : cs::kLab);
    ASSERT_GE(entry, 0);
    auto value = [&](int ch, int p) {
        return static_cast<float*>(d.arrays[entry].channelPointers[ch])[p];
    };
    for (int ch = 0; ch < 3; ++ch) {
        // A mean passes through float sums, and for Lab through XYZ and back, so it is compared
        // with a tolerance. A patch with one row must skip that path, as the round trip could
        // change its last bits.
        EXPECT_NEAR(value(ch, 0), c.a01[size_t(ch)], 2e-4) << ch;
        // One row: the file's value to the bit.
        EXPECT_EQ(value(ch, 1), float(c.a02[size_t(ch)])) << ch;
    }
}

// The same numbers as the A01 rows of the Lab cases below, which hold them as text. Change both
// together.
const std::array<double, 3> kLabRows[3] = {{50, 10, -10}, {51, 10, -10}, {52.5, 11, -9}};

INSTANTIATE_TEST_SUITE_P(
    Orders, It8RepeatedRowsTest,
    ::testing::Values(
        RepeatCase{"xyz_copy_after",
                   "SAMPLE_LOC XYZ_X XYZ_Y XYZ_Z",
                   {"A01 10 20 30", "A01 20 30 41", "A02 5 6 7"},
                   {15, 25, 35.5},
                   {5, 6, 7}},
        RepeatCase{"xyz_copy_first",
                   "SAMPLE_LOC XYZ_X XYZ_Y XYZ_Z",
                   {"A01 20 30 41", "A02 5 6 7", "A01 10 20 30"},
                   {15, 25, 35.5},
                   {5, 6, 7}},
        RepeatCase{"xyz_three_rows",
                   "SAMPLE_ID SAMPLE_LOC XYZ_X XYZ_Y XYZ_Z",
                   {"1 A01 10 20 30", "2 A02 5 6 7", "3 A01 20 30 41", "4 A1 30 10 20"},
                   {20, 20, 91.0 / 3},
                   {5, 6, 7}},
        RepeatCase{"lab_copy_after",
                   "SAMPLE_LOC LAB_L LAB_A LAB_B",
                   {"A01 50 10 -10", "A01 51 10 -10", "A02 60 -5 5"},
                   MeanOfLab({kLabRows[0], kLabRows[1]}),
                   {60, -5, 5}},
        RepeatCase{"lab_three_rows_any_order",
                   "SAMPLE_LOC LAB_L LAB_A LAB_B",
                   {"A01 52.5 11 -9", "A02 60 -5 5", "A01 50 10 -10", "A01 51 10 -10"},
                   MeanOfLab({kLabRows[0], kLabRows[1], kLabRows[2]}),
                   {60, -5, 5}}),
    [](const ::testing::TestParamInfo<RepeatCase>& info) { return std::string(info.param.what); });

} // namespace
} // namespace kro
