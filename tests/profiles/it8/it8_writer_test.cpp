// Writing scanner-target Tables as IT8.7 files: the exact lines, the refusals, and round trips
// through the reader. The written files stay in the build tree's tests/profiles/written/.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "kro311/core/image/color_space.h"
#include "kro311/core/runtime/text/date_text.h"
#include "kro311/objects/tables/table_keys.h"
#include "tests/profiles/it8/it8_test_support.h"

namespace kro {
namespace {

using test::It8Text;
using test::PatchValue;

// Builds or loads a table, saves it with SaveIt8 and checks the result either as raw text through
// FileText or by loading it again with LoadPath. Successful saves go to Written(), while refused
// ones aim at the temporary target folder.
class It8WriterTest : public test::It8Test {
  protected:
    using Handle = test::Handle;
};

TEST_F(It8WriterTest, LinesAreExact) {
    Handle h(kro_.get());
    // 264 grid samples plus 24 grey ones. The expected values rise by 0.25 a sample and 10 a
    // channel, so A1 has 0.125 + 0.25 = 0.375 in X and 10.375 in Y. Such values are exact in a
    // float, so their six decimals can be compared as text.
    MakeScannerTable(h, 288, kTransparentCode);
    TableData& t = T(h);
    // The quotes inside the name must come out doubled, the form the tokenizer turns back into
    // single ones.
    std::snprintf(t.info.creator, sizeof t.info.creator, "%s", "us \"here\"");
    std::snprintf(t.info.info, sizeof t.info.info, "%s", "chart");
    // Only the part after the colon reaches the file, as MATERIAL.
    std::snprintf(t.info.stimulusName, sizeof t.info.stimulusName, "%s", "meter:film");
    std::snprintf(t.info.comment, sizeof t.info.comment, "%s", "lot 7");
    // A day later than the first shows that PROD_DATE keeps just year and month, 1998:05.
    t.info.dateCode = 893980800 + 20 * 86400; // 21 May 1998
    const std::string path = Written("exact.it8");
    ASSERT_EQ(SaveIt8(&h.object, path), 0) << LastError();
    const std::string text = FileText(path);
    const std::string head = "IT8.7/1\n"
                             "ORIGINATOR \"us \"\"here\"\"\"\n"
                             "DESCRIPTOR \"chart\"\n"
                             "MATERIAL \"film\"\n"
                             "MANUFACTURER \"Kelm\"\n"
                             "PROD_DATE \"1998:05\"\n"
                             "SERIAL \"lot 7\"\n"
                             "NUMBER_OF_FIELDS 4\n"
                             "BEGIN_DATA_FORMAT\n"
                             "SAMPLE_ID XYZ_X XYZ_Y XYZ_Z \n"
                             "END_DATA_FORMAT\n"
                             "NUMBER_OF_SETS 288\n"
                             "BEGIN_DATA\n"
                             "A1\t0.375000\t10.375000\t20.375000\t\n"
                             "A2\t0.625000\t10.625000\t20.625000\t\n";
    EXPECT_EQ(text.substr(0, head.size()), head);
    // The last grid row must be followed directly by the first grey row: 264 * 0.25 + 0.125 =
    // 66.125, then 66.375.
    EXPECT_NE(text.find("\nL22\t66.125000\t76.125000\t86.125000\t\nGS0\t66.375000\t"),
              std::string::npos);
    const std::string tail = "GS23\t72.125000\t82.125000\t92.125000\t\nEND_DATA\n";
    EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
}

TEST_F(It8WriterTest, OptionalLinesAndGreyRows) {
    Handle h(kro_.get());
    // No texts or date are set here, so their lines drop out, while MANUFACTURER stays.
    MakeScannerTable(h, 264, kReflectiveCode);
    const std::string path = Written("grid264.it8");
    ASSERT_EQ(SaveIt8(&h.object, path), 0) << LastError();
    const std::string text = FileText(path);
    const std::string head =
        "IT8.7/2\nMANUFACTURER \"Kelm\"\nNUMBER_OF_FIELDS 4\nBEGIN_DATA_FORMAT\n";
    EXPECT_EQ(text.substr(0, head.size()), head);
    EXPECT_EQ(text.find("GS"), std::string::npos);
    EXPECT_EQ(text.find("MATERIAL"), std::string::npos);
    EXPECT_NE(text.find("NUMBER_OF_SETS 264\n"), std::string::npos);
    // Read back: the first 264 samples, no grey scale.
    Handle back(kro_.get());
    ASSERT_EQ(LoadPath(path, &back.object), 0) << LastError();
    EXPECT_EQ(T(back).stimulusArrays[1][263], PatchValue(264, 1));
    // Index 264 is the first grey sample. The loaded table has a slot for it although the file has
    // no such row, and -1 marks it as not filled.
    EXPECT_EQ(T(back).stimulusArrays[1][264], -1.0f);
}

TEST_F(It8WriterTest, RefusesWhatIsNoScannerTarget) {
    // Each row breaks one condition and keeps the others valid, so a refusal can be traced to that
    // condition.
    const struct {
        const char* what;
        int32_t samples;
        uint32_t medium;
        int32_t stimulus;
    } cases[] = {{"287 samples", 287, kReflectiveCode, 3},
                 {"928 samples", 928, kReflectiveCode, 3},
                 {"no medium", 288, 0, 3},
                 {"two stimulus channels", 288, kReflectiveCode, 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Handle h(kro_.get());
        // Created directly because MakeScannerTable writes three stimulus channels, one more than
        // the last case has.
        ASSERT_EQ(kro311::Create(*kro_, kTableTypeId, &h.object, kTableArraylengthKey, c.samples,
                                 kTableStimulusDimensionKey, c.stimulus, kTableResponseDimensionKey,
                                 1),
                  0);
        T(h).info.stimulusCodes[3] = c.medium;
        const std::string path = TargetPath("refused.it8");
        EXPECT_EQ(SaveIt8(&h.object, path), 1);
        EXPECT_EQ(LastError(), kKroErrorNotSuitable);
        // A refused save must not leave an empty or partial file behind.
        EXPECT_FALSE(std::filesystem::exists(path));
    }
    Handle block(kro_.get());
    ASSERT_EQ(kro311::Create(*kro_, 0x1100000, &block.object, 0x11010a1, 2000), 0);
    EXPECT_EQ(SaveIt8(&block.object, TargetPath("refused.it8")), 1);
    EXPECT_EQ(LastError(), kKroErrorNotSuitable);
}

TEST_F(It8WriterTest, RoundTripKeepsHeaderAndValues) {
    const std::string source =
        It8Text("IT8.7/2",
                "ORIGINATOR \"lab\"\nMATERIAL \"matte \"\"N\"\"\"\nSERIAL \"R1\"\n"
                "PROD_DATE \"2003:11\"\nINSTRUMENTATION \"meter\"\n",
                "SAMPLE_ID XYZ_X XYZ_Y XYZ_Z", test::ScannerRows(false));
    Handle first(kro_.get());
    ASSERT_EQ(LoadText(source, &first.object), 0) << LastError();
    // The file stores only year and month, so the added days and the hour must vanish: the date
    // comes back as 1 November 2003.
    T(first).info.dateCode += 9 * 86400 + 3600; // the 10th, an hour in
    const std::string path = Written("roundtrip.it8");
    ASSERT_EQ(SaveIt8(&first.object, path), 0) << LastError();
    Handle again(kro_.get());
    ASSERT_EQ(LoadPath(path, &again.object), 0) << LastError();
    const TableData& a = T(first);
    const TableData& b = T(again);
    EXPECT_STREQ(b.info.creator, "lab");
    EXPECT_STREQ(b.info.comment, "R1");
    // The reader joins INSTRUMENTATION and MATERIAL with a colon, the same form the writer takes
    // its MATERIAL text from.
    EXPECT_STREQ(a.info.stimulusName, "meter:matte \"N\"");
    // No instrument line is written: it comes back as the reader's default.
    EXPECT_STREQ(b.info.stimulusName, "Gretag SPM-100:matte \"N\"");
    EXPECT_EQ(b.info.dateCode, ParseDate("2003:11:01", "%Y:%m:%d"));
    // Stops the test on a different length, since the loop below indexes 288 samples.
    ASSERT_EQ(b.arraylength, 288);
    // Values are written with six decimals, so rounding may shift one by at most half of 0.000001,
    // which is 5e-7.
    for (int s = 0; s < 288; ++s)
        for (int c = 0; c < 3; ++c)
            ASSERT_NEAR(b.stimulusArrays[c][s], a.stimulusArrays[c][s], 5e-7) << s;
}

} // namespace
} // namespace kro
