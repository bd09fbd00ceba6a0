// The EPS and DCS writer through the interface: the header's numbers and the row strings, the
// data in binary and hex, the grey band, the options and their refusals, the preview and its
// binary header, the DCS plates and the embedded sections.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <filesystem>

#include "eps_support.h"
#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/core/runtime/interface.h"
#include "kro311/core/runtime/library_context.h"
#include "kro311/imagefile/eps/eps_data.h"
#include "kro311/imagefile/eps/eps_header.h"
#include "kro311/imagefile/eps/eps_preview.h"
#include "kro311/imagefile/eps/eps_sections.h"
#include "kro311/imagefile/eps/eps_writer.h"
#include "kro311/transform/evaluator.h"
#include "kro311/transform/identity_link.h"
#include "tests/imagefile/imagefile_support.h"

namespace kro::test {
namespace {

namespace cs = color_space;

// The formula passes 255 on larger images (99 * 7 + 49 * 3 = 840 at 100 x 50), so the tests
// compare the file's data with image.bytes, the samples as stored, and not with the formula.
EpsImage Gray(int32_t w, int32_t h) {
    return EpsImage::Make(w, h, 1, 8, cs::kGray,
                          [](int32_t x, int32_t y, int32_t) { return uint32_t(x * 7 + y * 3); });
}

// GoogleTest builds a new fixture for each test, so the instance and its folder start fresh every
// time and files of one test cannot satisfy another's checks.
class EpsWriterTest : public ::testing::Test {
  protected:
    std::string Path(const std::string& name) const { return kro_.Folder() / name; }
    // Writes the image and reads the whole file back. Nothing is asserted here: the answers of the
    // steps stay in how, and a caller checks how.close before it trusts the text. A second write
    // in one test needs its own name if the first file is still to be looked at.
    std::string Write(const EpsImage& image, EpsWrite& how, const std::string& name = "out.eps") {
        WriteEpsFile(kro_, Path(name), image, how);
        return ReadWholeFile(Path(name));
    }
    TestInstance kro_;
};

// A 100 x 50 grey image at 72 dpi, binary, without preview: the numbers the header carries.
TEST_F(EpsWriterTest, GreyImageHeaderNumbersAndByteCount) {
    // One grey channel gives 100 bytes a row and 5000 bytes of data. %%BeginBinary also counts the
    // 11 bytes of "beginimage\n" in front of them, which makes 5011.
    EpsImage image = Gray(100, 50);
    EpsWrite how;
    how.options = {{1, 2}, {3, 1}};
    std::string text = Write(image, how);
    ASSERT_EQ(how.close, 0) << how.error;
    EXPECT_EQ(text.rfind("%!PS-Adobe-3.0 EPSF-3.0\r\n", 0), 0u);
    EXPECT_EQ(LineAfter(text, "%%BoundingBox:"), "%%BoundingBox: 0 0 100 50");
    EXPECT_EQ(LineAfter(text, "%%HiResBoundingBox:"), "%%HiResBoundingBox: 0 0  100.00   50.00");
    EXPECT_EQ(LineAfter(text, "%ImageData:"), "%ImageData: 100 50 8 1 0 100 1 \"beginimage\"");
    EXPECT_EQ(LineAfter(text, "/picstr1"), "/picstr1 100 string def");
    EXPECT_EQ(text.find("/picstr2"), std::string::npos);
    EXPECT_EQ(LineAfter(text, "%%BeginBinary:"), "%%BeginBinary:    5011");
    // The count runs from the "b" of "beginimage" to the last data byte.
    size_t b = text.find("beginimage\n");
    // The search covers the whole trailer, line ends included, so that end is the position just
    // after the last data byte. The trailer is 39 bytes long; the check on end + 39 proves that
    // nothing follows it.
    size_t end = text.find("\r\n%%EndBinary\r\ngrestore end\r\ngrestore\r\n");
    ASSERT_NE(end, std::string::npos);
    EXPECT_EQ(end - b, 5011u);
    EXPECT_EQ(end + 39, text.size());
    std::string data = DataOf(text);
    EXPECT_EQ(data, std::string(image.bytes.begin(), image.bytes.end()));
    EXPECT_EQ(LineAfter(text, "%%Creator:"), "%%Creator: Kelm KRO Release Version 3.11, %E%");
    EXPECT_EQ(LineAfter(text, "%%Title:"), "%%Title: out.eps");
    // The scale line takes each axis's own resolution.
    EXPECT_EQ(LineAfter(text, "72 65536 mul"),
              "72 65536 mul 4718592 div cols mul 72 65536 mul 4718592 div rows mul scale");
}

// One image layout and the header lines it must give. The tests build three rows for each case, so
// the second number of imageData is 3 throughout. The row strings are numbered from 1, one for
// each channel row and one more for the grey row where the space has one, so the last string shows
// how many rows the prolog reads per image row.
struct HeaderCase {
    const char* name;
    uint32_t colorSpace;
    int32_t channels;
    int32_t bits;
    int32_t width;
    float resolution;
    const char* imageData;
    const char* lastString; // the last row string's definition
    const char* boundingBox;
};
// GoogleTest prints a case by its name; its fallback prints the bytes, padding never written.
void PrintTo(const HeaderCase& c, std::ostream* os) {
    *os << c.name;
}

// WithParamInterface is used, not TestWithParam, because EpsWriterTest already derives from
// ::testing::Test and a second Test base would be ambiguous.
class EpsHeaderCases : public EpsWriterTest, public ::testing::WithParamInterface<HeaderCase> {};

TEST_P(EpsHeaderCases, NumbersAndRowStrings) {
    const HeaderCase& c = GetParam();
    // The height stays at 3 while the width, channels, depth and space vary. The sample values
    // play no part in the checks.
    EpsImage image = EpsImage::Make(c.width, 3, c.channels, c.bits, c.colorSpace,
                                    [](int32_t x, int32_t, int32_t k) { return uint32_t(x + k); });
    image.resolution = c.resolution;
    EpsWrite how;
    how.options = {{3, 1}};
    std::string text = Write(image, how);
    ASSERT_EQ(how.close, 0) << how.error;
    EXPECT_EQ(LineAfter(text, "%ImageData:"), c.imageData);
    EXPECT_EQ(LineAfter(text, "%%BoundingBox:"), c.boundingBox);
    std::string last = c.lastString;
    // The search key is the string's name up to the first blank, such as "/picstr4"; the whole
    // line must then equal the expected definition, so a wrong row length fails as well.
    EXPECT_EQ(LineAfter(text, last.substr(0, last.find(' '))), last);
}

// In %ImageData the fourth number is a colour mode, not a channel count: Lab has three channels
// and writes 2. The fifth is 1 where a grey row follows (RGB, CMYK), which is why those end at
// picstr4 and picstr5 but Lab at picstr3. The sixth is the bytes of one channel row: 10 one-bit
// pixels round up to 2, 20 sixteen-bit ones take 40. Wide300 is 3000 * 72 / 300 = 720 points wide,
// and its height of 0.72 points appears as 1.
INSTANTIATE_TEST_SUITE_P(
    Spaces, EpsHeaderCases,
    ::testing::Values(
        HeaderCase{"Rgb", cs::kRGB, 3, 8, 20, 72, "%ImageData: 20 3 8 3 1 20 1 \"beginimage\"",
                   "/picstr4 20 string def", "%%BoundingBox: 0 0 20 3"},
        HeaderCase{"Cmyk", cs::kCMYK, 4, 8, 20, 72, "%ImageData: 20 3 8 4 1 20 1 \"beginimage\"",
                   "/picstr5 20 string def", "%%BoundingBox: 0 0 20 3"},
        HeaderCase{"Bw", cs::kBW, 1, 1, 10, 72, "%ImageData: 10 3 1 1 0 2 1 \"beginimage\"",
                   "/picstr1 2 string def", "%%BoundingBox: 0 0 10 3"},
        HeaderCase{"Lab", cs::kLab, 3, 8, 20, 72, "%ImageData: 20 3 8 2 0 20 1 \"beginimage\"",
                   "/picstr3 20 string def", "%%BoundingBox: 0 0 20 3"},
        HeaderCase{"Gray16", cs::kGray, 1, 16, 20, 72,
                   "%ImageData: 20 3 16 1 0 40 1 \"beginimage\"", "/picstr1 40 string def",
                   "%%BoundingBox: 0 0 20 3"},
        HeaderCase{"Wide300", cs::kGray, 1, 8, 3000, 300,
                   "%ImageData: 3000 3 8 1 0 3000 1 \"beginimage\"", "/picstr1 3000 string def",
                   "%%BoundingBox: 0 0 720 1"}),
    [](const auto& info) { return std::string(info.param.name); });

// 19660800 is 300 * 65536. Together with the 72 dpi case this shows that the number follows the
// resolution, while the leading 72 stays the same.
TEST_F(EpsWriterTest, ScaleNumberAtThreeHundredDpi) {
    EpsImage image = Gray(3000, 2);
    image.resolution = 300;
    EpsWrite how;
    how.options = {{3, 1}};
    std::string text = Write(image, how);
    ASSERT_EQ(how.close, 0) << how.error;
    EXPECT_EQ(LineAfter(text, "72 65536 mul"),
              "72 65536 mul 19660800 div cols mul 72 65536 mul 19660800 div rows mul scale");
}

// Per row the channel rows, then the grey row.
TEST_F(EpsWriterTest, GreyBandFollowsEachRow) {
    // A colour space, the samples of one pixel and the grey byte expected for them. Four full inks
    // stop at 0 and do not wrap below it; 128 of black alone leaves 255 - 128 = 127; full blue
    // alone gives 28, about 11 percent of 255, so the RGB channels are weighted and not averaged.
    struct Case {
        uint32_t colorSpace;
        std::vector<uint32_t> pixel;
        uint8_t grey;
    };
    const Case cases[] = {
        {cs::kCMYK, {0, 0, 0, 0}, 255},   {cs::kCMYK, {255, 255, 255, 255}, 0},
        {cs::kCMYK, {0, 0, 0, 128}, 127}, {cs::kRGB, {255, 255, 255}, 255},
        {cs::kRGB, {100, 100, 100}, 100}, {cs::kRGB, {0, 0, 255}, 28},
    };
    for (const Case& c : cases) {
        const int32_t n = int32_t(c.pixel.size());
        // Both pixels of the single row have the same samples, so channel k fills bytes 2k and 2k
        // + 1 of the data and the grey row starts at byte 2n.
        EpsImage image = EpsImage::Make(2, 1, n, 8, c.colorSpace, [&](int32_t, int32_t, int32_t k) {
            return c.pixel[size_t(k)];
        });
        EpsWrite how;
        how.options = {{3, 1}};
        std::string data = DataOf(Write(image, how));
        ASSERT_EQ(how.close, 0) << how.error;
        // Two pixels times the channels plus the grey row: 10 bytes for CMYK, 8 for RGB. This must
        // hold before the indexed reads below.
        ASSERT_EQ(data.size(), size_t(2 * (n + 1)));
        for (int32_t k = 0; k < n; ++k) {
            EXPECT_EQ(uint8_t(data[size_t(2 * k)]), c.pixel[size_t(k)]);
            EXPECT_EQ(uint8_t(data[size_t(2 * k + 1)]), c.pixel[size_t(k)]);
        }
        EXPECT_EQ(uint8_t(data[size_t(2 * n)]), c.grey) << n;
        // The function itself is called too, so a wrong grey value can be told apart from a grey
        // row put in the wrong place.
        EXPECT_EQ(ComputeGreyBand(c.colorSpace, c.pixel.data(), 8), c.grey);
    }
    // At 16 bits the complement is taken from 65535: 65535 - 32768 = 32767.
    const uint32_t ink16[] = {0, 0, 0, 32768};
    EXPECT_EQ(ComputeGreyBand(cs::kCMYK, ink16, 16), 32767u);
}

// 16-bit samples go high byte first (PostScript's order); subtractive grey is complemented;
// signed Lab a and b are offset as the prolog decodes them.
TEST_F(EpsWriterTest, SampleBytesOfTheDataSection) {
    // The two bytes of each sample differ, so a swapped order would show: 0x1234 must come out as
    // 12 34 and not 34 12.
    EpsImage wide = EpsImage::Make(2, 1, 1, 16, cs::kGray, [](int32_t x, int32_t, int32_t) {
        return x == 0 ? 0x1234u : 0xabcdu;
    });
    EpsWrite how;
    how.options = {{3, 1}};
    EXPECT_EQ(DataOf(Write(wide, how)), std::string("\x12\x34\xab\xcd", 4));

    EpsImage ink =
        EpsImage::Make(3, 1, 1, 8, cs::kGray, [](int32_t, int32_t, int32_t) { return 0u; });
    // With the subtractive flag a sample of 0 means no ink, which PostScript grey expresses as
    // white: 255 - 0 = 0xff.
    ink.subtractive = 1;
    EpsWrite how2;
    how2.options = {{3, 1}};
    EXPECT_EQ(DataOf(Write(ink, how2, "ink.eps")), std::string(3, '\xff'));

    // L passes through unchanged. The signed a and b gain 0x80 modulo 256: 0 becomes 0x80, and
    // 0xf6 (-10) becomes 0x76, which is 118 = 128 - 10.
    EpsImage lab = EpsImage::Make(1, 1, 3, 8, cs::kLab, [](int32_t, int32_t, int32_t k) {
        return k == 0 ? 200u : k == 1 ? 0u : 0xf6u; // a 0, b -10
    });
    EpsWrite how3;
    how3.options = {{3, 1}};
    EXPECT_EQ(DataOf(Write(lab, how3, "lab.eps")), std::string("\xc8\x80\x76", 3));
    EpsImage percent = lab;
    // The same samples in the percent space get no offset, so the shift depends on the colour
    // space and not on the channel count.
    percent.colorSpace = cs::kLabPercent;
    EpsWrite how4;
    how4.options = {{3, 1}};
    // The length is given because the middle byte is zero; without it the string would end after
    // the first byte.
    EXPECT_EQ(DataOf(Write(percent, how4, "percent.eps")), std::string("\xc8\x00\xf6", 3));
}

// A line end goes between full lines and not after the last one, so n bytes need (n - 1) / 32 of
// them, rounded down: 80 bytes need 2 and 450 need 14. With 50 columns and blocks of two rows, 100
// bytes leave a line partly filled, so the writer has to carry the position in the line from one
// block to the next.
TEST_F(EpsWriterTest, HexLinesOfSixtyFourDigitsCarryOverBlocks) {
    struct Case {
        int32_t width;
        int32_t height;
        int32_t blockRows;
        size_t lineEnds;
    };
    // 32 bytes are 64 digits without a line end; 33 bytes need one.
    const Case cases[] = {
        {32, 1, 0, 0}, {33, 1, 0, 1}, {16, 4, 1, 1}, {16, 5, 2, 2}, {50, 9, 2, 14}};
    for (const Case& c : cases) {
        EpsImage image = Gray(c.width, c.height);
        EpsWrite how;
        how.options = {{1, 1}, {3, 1}};
        how.blockRows = c.blockRows;
        std::string text = Write(image, how);
        ASSERT_EQ(how.close, 0) << how.error;
        std::string data = DataOf(text);
        std::string digits;
        size_t ends = 0;
        // Splits the data into digits and line ends. A line end may come only when the digits so
        // far fill whole lines of 64.
        for (size_t i = 0; i < data.size(); ++i) {
            if (data[i] == '\r') {
                ++ends;
                // If '\r' were the last byte, this would read the string's terminator, which is a
                // valid access, and the check would fail.
                EXPECT_EQ(data[i + 1], '\n');
                EXPECT_EQ(digits.size() % 64, 0u);
                // Steps over the '\n' so that it is not taken for a digit.
                ++i;
                continue;
            }
            digits += data[i];
        }
        EXPECT_EQ(ends, c.lineEnds) << c.width << "x" << c.height;
        std::string expect;
        // Upper-case digits in the order of image.bytes. The buffer of three holds two digits and
        // the terminator.
        for (uint8_t v : image.bytes) {
            char two[3];
            std::snprintf(two, sizeof two, "%02X", v);
            expect += two;
        }
        EXPECT_EQ(digits, expect);
        // The true argument asks for the hex count, which includes the line ends: 33 bytes are 66
        // digits, 2 bytes of line end and the 11 of "beginimage\n", 79 in all.
        int64_t count = EpsBinaryByteCount(int64_t(image.bytes.size()), true);
        EXPECT_EQ(LineAfter(text, "%%BeginBinary:"), "%%BeginBinary:    " + std::to_string(count));
        EXPECT_EQ(int64_t(data.size()) + 11, count);
        // The tail compared is 15 characters long: a blank, the encoding number, a blank and the
        // quoted name with its 12 characters. The encoding number is 2 for hex, where binary has
        // 1.
        EXPECT_EQ(LineAfter(text, "%ImageData:").substr(LineAfter(text, "%ImageData:").size() - 15),
                  " 2 \"beginimage\"");
        EXPECT_NE(text.find("readhexstring"), std::string::npos);
    }
}

// Option 1 values other than 1 are binary in the text and the data alike.
TEST_F(EpsWriterTest, EncodingOtherThanHexIsBinary) {
    // 2 is the default and the others are values without a meaning of their own; each must give
    // the header, the reading procedure and the raw bytes of binary. A header that disagreed with
    // the data would make the file unreadable.
    for (intptr_t value : {0, 2, 3, 77}) {
        EpsImage image = Gray(4, 2);
        EpsWrite how;
        how.options = {{1, value}, {3, 1}};
        std::string text = Write(image, how);
        ASSERT_EQ(how.close, 0);
        EXPECT_EQ(LineAfter(text, "%ImageData:"), "%ImageData: 4 2 8 1 0 4 1 \"beginimage\"");
        EXPECT_NE(text.find("readdata {currentfile exch readstring pop}"), std::string::npos);
        EXPECT_EQ(DataOf(text), std::string(image.bytes.begin(), image.bytes.end()));
    }
}

TEST_F(EpsWriterTest, OptionsKeepTheirValuesAndDefaults) {
    EpsImage image = Gray(4, 2);
    ImageFile file{};
    ImageBufferDescriptor d = image.Describe();
    std::string path = Path("options.eps");
    ASSERT_EQ(kro_->OpenImageWrite(path.c_str(), &d, 3, &file), 0);
    // The defaults of options 1 to 8 in order, so option o is at index o - 1. Option 3 defaults to
    // 2, which asks for a preview; that is why tests of plain PostScript output set it to 1.
    const int32_t defaults[] = {2, 8, 2, 72, 1, 1, 1, 0};
    for (int32_t option = 1; option <= 8; ++option) {
        // Starts at -1, which is none of the defaults, so a call that answers 0 without writing
        // the value is caught.
        int32_t value = -1;
        EXPECT_EQ(kro_->GetEpsOption(&file, option, &value), 0);
        EXPECT_EQ(value, defaults[option - 1]) << option;
    }
    // Option 9 is read into a pointer-sized variable, not an int32_t. Starting from -1, a write of
    // just the lower four bytes would leave the upper half set on a 64-bit platform and fail the
    // check.
    intptr_t evaluator = -1;
    EXPECT_EQ(kro_->GetEpsOption(&file, 9, &evaluator), 0);
    EXPECT_EQ(evaluator, 0);
    EXPECT_EQ(kro_->SetEpsOption(&file, 2, 1234), 0);
    EXPECT_EQ(kro_->SetEpsOption(&file, 8, -5), 0);
    // 0 and 11 lie outside the options 1 to 10. Setting or reading them answers 0 but does
    // nothing: the 42 put into value below must survive both reads.
    EXPECT_EQ(kro_->SetEpsOption(&file, 0, 99), 0);
    EXPECT_EQ(kro_->SetEpsOption(&file, 11, 99), 0);
    int32_t value = 0;
    EXPECT_EQ(kro_->GetEpsOption(&file, 2, &value), 0);
    EXPECT_EQ(value, 1234);
    EXPECT_EQ(kro_->GetEpsOption(&file, 8, &value), 0);
    EXPECT_EQ(value, -5);
    value = 42;
    EXPECT_EQ(kro_->GetEpsOption(&file, 0, &value), 0);
    EXPECT_EQ(kro_->GetEpsOption(&file, 11, &value), 0);
    EXPECT_EQ(value, 42);
    // No profile held: the out handle is left as it is.
    kroobject tag{};
    EXPECT_EQ(kro_->GetEpsOption(&file, 10, &tag), 0);
    EXPECT_EQ(tag.typeId, 0u);
    // Only a ColorTag is taken as the profile.
    EXPECT_EQ(kro_->SetEpsOption(&file, 10, reinterpret_cast<intptr_t>(&tag)), 1);
    EXPECT_EQ(kro_->GetLastError(), kKroErrorBadArgument);
    EXPECT_EQ(kro_->SetEpsOption(&file, 3, 1), 0);
    // The rows are handed over in a copy of the descriptor with the sample pointer set; d itself
    // stays as it was at the open and serves again for the close.
    ImageBufferDescriptor lines = d;
    lines.channel[0].data = image.bytes.data();
    ASSERT_EQ(kro_->WriteImageLines(&file, &lines), 0);
    ASSERT_EQ(kro_->CloseImageWrite(&file, &d), 0);
    // Options 2 and 8 change nothing in the file.
    EpsWrite plain;
    plain.options = {{3, 1}};
    std::string a = Write(image, plain, "plain.eps");
    std::string b = ReadWholeFile(path);
    // The files have different names and so different titles; the comparison therefore starts at
    // the bounding box, from where they must agree to the last byte.
    EXPECT_EQ(a.substr(a.find("%%BoundingBox")), b.substr(b.find("%%BoundingBox")));
}

// The options belong to EPS and DCS files. On a TIFF both calls answer 1 with the bad-argument
// code, and the file can still be written and closed. A null file is refused in the same way and
// not dereferenced.
TEST_F(EpsWriterTest, OptionsRefuseFilesOfOtherFormats) {
    EpsImage image = Gray(4, 2);
    ImageFile file{};
    ImageBufferDescriptor d = image.Describe();
    std::string path = Path("plain.tif");
    ASSERT_EQ(kro_->OpenImageWrite(path.c_str(), &d, 0, &file), 0);
    EXPECT_EQ(kro_->SetEpsOption(&file, 1, 1), 1);
    EXPECT_EQ(kro_->GetLastError(), kKroErrorBadArgument);
    int32_t value = 0;
    EXPECT_EQ(kro_->GetEpsOption(&file, 1, &value), 1);
    EXPECT_EQ(kro_->GetLastError(), kKroErrorBadArgument);
    ImageBufferDescriptor lines = d;
    lines.channel[0].data = image.bytes.data();
    ASSERT_EQ(kro_->WriteImageLines(&file, &lines), 0);
    EXPECT_EQ(kro_->CloseImageWrite(&file, &d), 0);
    EXPECT_EQ(kro_->SetEpsOption(nullptr, 1, 1), 1);
}

TEST_F(EpsWriterTest, RefusedLayouts) {
    // atOpen tells which step must refuse. Space, channels and bits are known at the open. Options
    // are set on a file that is already open, so a clash between them cannot show before the first
    // write.
    struct Case {
        const char* name;
        int32_t format;
        uint32_t colorSpace;
        int32_t channels;
        int32_t bits;
        std::vector<std::pair<int32_t, intptr_t>> options;
        bool atOpen;
    };
    const Case cases[] = {
        {"BwAsDcs", 4, cs::kBW, 1, 1, {}, true},
        {"HexaChromeAsEps", 3, cs::kHexaChrome, 6, 8, {}, true},
        {"XyzAsEps", 3, cs::kXYZ, 3, 8, {}, true},
        {"FourBits", 3, cs::kGray, 1, 4, {}, true},
        {"OneBitRgb", 3, cs::kRGB, 3, 1, {}, true},
        // Composite rows cannot come before a header that waits for the plates.
        {"CompositeWithPlatesInside", 4, cs::kCMYK, 4, 8, {{6, 2}}, false},
        {"HexaChromeComposite", 4, cs::kHexaChrome, 6, 8, {{5, 2}, {6, 2}}, false},
    };
    for (const Case& c : cases) {
        EpsImage image = EpsImage::Make(4, 2, c.channels, c.bits, c.colorSpace,
                                        [](int32_t, int32_t, int32_t) { return 1u; });
        EpsWrite how;
        how.format = c.format;
        how.options = c.options;
        std::string path = Path(std::string(c.name) + ".eps");
        WriteEpsFile(kro_, path, image, how);
        if (c.atOpen) {
            EXPECT_EQ(how.open, 1) << c.name;
        } else {
            EXPECT_EQ(how.open, 0) << c.name;
            // The open succeeded here, so the refusal has to come from the write, with the same
            // layout code as a refused open.
            EXPECT_EQ(how.write, 1) << c.name;
        }
        EXPECT_EQ(how.error, kKroErrorLayoutUnsupported) << c.name;
        // Holds for both kinds of refusal: also a file whose open succeeded must be gone when its
        // write was refused.
        EXPECT_FALSE(std::filesystem::exists(path)) << c.name;
    }
}

// The rows written are counted: an image not written to its last row leaves no file.
TEST_F(EpsWriterTest, IncompleteImageIsRemovedAndFails) {
    EpsImage image = Gray(10, 200);
    EpsWrite how;
    // Half of the 200 rows. The writes themselves are valid and answer 0; the shortage can be
    // known only at the close, which reports it and removes the file.
    how.rowsToWrite = 100;
    how.blockRows = 30;
    std::string path = Path("half.eps");
    WriteEpsFile(kro_, path, image, how);
    EXPECT_EQ(how.write, 0);
    EXPECT_EQ(how.close, 1);
    EXPECT_EQ(how.error, kKroErrorNoDataBlock);
    EXPECT_FALSE(std::filesystem::exists(path));

    EpsImage cmyk =
        EpsImage::Make(8, 20, 4, 8, cs::kCMYK, [](int32_t, int32_t, int32_t) { return 9u; });
    EpsWrite dcs;
    dcs.format = 4;
    // Option 5 = 2 puts the plates into files of their own beside the main one, so a failed close
    // has five files to remove: half.C, half.M, half.Y, half.K and half.dcs.
    dcs.options = {{5, 2}};
    dcs.rowsToWrite = 10;
    std::string main = Path("half.dcs");
    WriteEpsFile(kro_, main, cmyk, dcs);
    EXPECT_EQ(dcs.close, 1);
    for (const char* suffix : {"", ".C", ".M", ".Y", ".K"})
        EXPECT_FALSE(std::filesystem::exists(Path(std::string("half") + suffix))) << suffix;
    EXPECT_FALSE(std::filesystem::exists(main));
}

TEST_F(EpsWriterTest, WiderDescriptorIsWrittenWithItsColourChannels) {
    // Four channels are described but RGB uses three. The extra one would hold 30 to 32, values
    // that must not turn up in the data.
    EpsImage image = EpsImage::Make(
        3, 2, 4, 8, cs::kRGB, [](int32_t x, int32_t, int32_t c) { return uint32_t(10 * c + x); });
    EpsWrite how;
    how.options = {{3, 1}};
    std::string text = Write(image, how);
    ASSERT_EQ(how.close, 0) << how.error;
    std::string data = DataOf(text);
    // Two rows of three pixels with four byte rows each. The 4 stands for R, G, B and grey, not
    // for the four channels of the descriptor.
    ASSERT_EQ(data.size(), size_t(2 * 4 * 3));
    // Row 0: R row, G row, B row, grey row.
    EXPECT_EQ(data.substr(0, 9), std::string("\x00\x01\x02\x0a\x0b\x0c\x14\x15\x16", 9));
}

TEST_F(EpsWriterTest, TitleDropsControlCharacters) {
    // A line end in the title would close the comment, and the rest, here showpage, would run as
    // PostScript. Control characters are dropped and not replaced, while the blank stays. That
    // blank also ends the \x01 escape, which would otherwise take in the b.
    EXPECT_EQ(SanitizedEpsTitle("a\r\nshowpage\x01 b.eps"), "ashowpage b.eps");
    EpsImage image = Gray(2, 2);
    EpsWrite how;
    how.options = {{3, 1}};
    std::string text = Write(image, how, "line\nbreak\r.eps");
    ASSERT_EQ(how.close, 0) << how.error;
    EXPECT_EQ(LineAfter(text, "%%Title:"), "%%Title: linebreak.eps");
}

// Option 3 = 2 puts a TIFF behind the binary header; 1 and 3 leave the PostScript at 0.
TEST_F(EpsWriterTest, PreviewBehindTheBinaryHeader) {
    // No black on the left half and full black on the right, so the preview has two known colours.
    // Blocks of 7 rows do not divide the 20 rows, so the last block is a short one.
    EpsImage image = EpsImage::Make(30, 20, 4, 8, cs::kCMYK, [](int32_t x, int32_t, int32_t c) {
        return c == 3 ? (x < 15 ? 0u : 255u) : 0u;
    });
    EpsWrite how;
    how.blockRows = 7;
    std::string text = Write(image, how);
    ASSERT_EQ(how.close, 0) << how.error;
    ASSERT_GT(text.size(), 32u);
    EXPECT_EQ(text.substr(0, 4), "\xc5\xd0\xd3\xc6");
    // The binary header is 32 bytes of little-endian words: at 4 and 8 the start and length of the
    // PostScript, at 12 and 16 those of a metafile (none here), at 20 and 24 those of the TIFF,
    // which follows the header directly.
    const uint32_t start = Little32(text, 4);
    const uint32_t length = Little32(text, 8);
    EXPECT_EQ(Little32(text, 12), 0u);
    EXPECT_EQ(Little32(text, 16), 0u);
    EXPECT_EQ(Little32(text, 20), 32u);
    const uint32_t tiff = Little32(text, 24);
    EXPECT_EQ(text.substr(28, 4), "\xff\xff\xff\xff");
    EXPECT_GT(tiff, 0u);
    // An inequality, because filler may stand between the TIFF and the PostScript. The PostScript,
    // in contrast, must reach exactly to the end of the file.
    EXPECT_LE(32 + tiff, start);
    EXPECT_EQ(size_t(start) + length, text.size());
    EXPECT_EQ(text.substr(start, 23), "%!PS-Adobe-3.0 EPSF-3.0");
    // The TIFF reads back as the image's RGB picture: white where no ink, black under K.
    std::string tiffPath = Path("preview.tif");
    {
        // The stream lives in a block of its own: its destructor writes out the buffered bytes
        // before libtiff opens the same path.
        std::ofstream out(tiffPath, std::ios::binary);
        out.write(text.data() + 32, tiff);
    }
    TIFF* t = TIFFOpen(tiffPath.c_str(), "r");
    ASSERT_NE(t, nullptr);
    uint32_t w = 0, h = 0;
    uint16_t spp = 0;
    TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(t, TIFFTAG_IMAGELENGTH, &h);
    TIFFGetField(t, TIFFTAG_SAMPLESPERPIXEL, &spp);
    EXPECT_EQ(w, 30u);
    EXPECT_EQ(h, 20u);
    ASSERT_EQ(spp, 3);
    std::vector<uint8_t> row(size_t(TIFFScanlineSize(t)));
    for (uint32_t y = 0; y < h; ++y) {
        ASSERT_EQ(TIFFReadScanline(t, row.data(), y), 1);
        // The red of the first pixel and the blue of the last (3 * 29 + 2). Both lie far from the
        // change at column 15.
        EXPECT_EQ(row[0], 255);
        EXPECT_EQ(row[3 * 29 + 2], 0);
    }
    TIFFClose(t);

    for (intptr_t option : {1, 3}) {
        EpsWrite none;
        none.options = {{3, option}};
        std::string plain = Write(image, none, "none.eps");
        ASSERT_EQ(none.close, 0);
        EXPECT_EQ(plain.rfind("%!PS-Adobe-3.0 EPSF-3.0", 0), 0u) << option;
    }
}

// The preview is made at the preview resolution when the image's is higher.
TEST_F(EpsWriterTest, PreviewResolutionAndLabWithoutTransform) {
    // At 144 dpi and the default preview resolution of 72 the preview is half the size: 200 * 72 /
    // 144 = 100 by 50.
    EpsImage image = Gray(200, 100);
    image.resolution = 144;
    EpsWrite how;
    how.blockRows = 16;
    std::string text = Write(image, how);
    ASSERT_EQ(how.close, 0) << how.error;
    // Must hold before the word at 24 is read: without the binary header those bytes would be
    // PostScript text and the length meaningless.
    ASSERT_EQ(text.substr(0, 4), "\xc5\xd0\xd3\xc6");
    std::string tiffPath = Path("half.tif");
    {
        std::ofstream out(tiffPath, std::ios::binary);
        out.write(text.data() + 32, Little32(text, 24));
    }
    TIFF* t = TIFFOpen(tiffPath.c_str(), "r");
    ASSERT_NE(t, nullptr);
    uint32_t w = 0, h = 0;
    TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(t, TIFFTAG_IMAGELENGTH, &h);
    EXPECT_EQ(w, 100u);
    EXPECT_EQ(h, 50u);
    TIFFClose(t);

    // 50 dpi below 72: a preview of the image's own size, without a filter.
    image.resolution = 50;
    EpsWrite low;
    std::string small = Write(image, low, "low.eps");
    ASSERT_EQ(low.close, 0) << low.error;
    {
        std::ofstream out(tiffPath, std::ios::binary | std::ios::trunc);
        out.write(small.data() + 32, Little32(small, 24));
    }
    t = TIFFOpen(tiffPath.c_str(), "r");
    ASSERT_NE(t, nullptr);
    TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &w);
    EXPECT_EQ(w, 200u);
    TIFFClose(t);

    // The preview is still asked for by default, but without an evaluator as option 9 there is
    // nothing to turn Lab into a picture. The write succeeds all the same and the file starts
    // directly with the PostScript, without a binary header.
    EpsImage lab =
        EpsImage::Make(4, 4, 3, 8, cs::kLab, [](int32_t, int32_t, int32_t) { return 0u; });
    EpsWrite labHow;
    std::string labText = Write(lab, labHow, "lab.eps");
    ASSERT_EQ(labHow.close, 0);
    EXPECT_EQ(labText.rfind("%!PS-Adobe-3.0", 0), 0u);
}

TEST_F(EpsWriterTest, PhotoshopSectionOfANewFile) {
    EpsImage image = Gray(4, 2);
    image.resolution = 300;
    EpsWrite how;
    how.options = {{3, 1}};
    std::string text = Write(image, how);
    ASSERT_EQ(how.close, 0);
    EXPECT_NE(text.find("%%EndSetup\r\n%BeginPhotoshop:  28\r\n"), std::string::npos);
    std::string hex = LineAfter(text, "%3842494D");
    // The percent sign and 56 digits, which are the 28 bytes that the %BeginPhotoshop line
    // announces.
    EXPECT_EQ(hex.size(), 57u);
    // The image's resolution of 300 is 012C in hex and stands in the section twice.
    EXPECT_EQ(hex, "%3842494D03ED000000000010012C000000010002012C000000010002");
    EXPECT_NE(text.find(hex + "\r\n%EndPhotoshop\r\n"), std::string::npos);
    // No option 10: no profile comments.
    EXPECT_EQ(text.find("ICCProfile"), std::string::npos);
}

TEST_F(EpsWriterTest, ProfileCommentsThirtyTwoBytesALine) {
    // 100 bytes make three full lines of 32 and one of 4. As 37 is odd, the products stay distinct
    // modulo 256, so a lost, repeated or swapped byte changes the result.
    std::vector<uint8_t> profile(100);
    for (size_t i = 0; i < profile.size(); ++i)
        profile[i] = uint8_t(i * 37 + 1);
    std::string text;
    AppendIccProfileComments(profile, &text);
    std::vector<std::string> lines;
    // The split relies on "\r\n" after each line, the last included.
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find("\r\n", at);
        lines.push_back(text.substr(at, end - at));
        at = end + 2;
    }
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(lines[0], "%%BeginICCProfile:  (Photoshop Profile) -1 Hex");
    // A percent sign and a blank, then 64 digits for 32 bytes. The last data line has 4 bytes
    // left: 2 + 8 = 10 characters.
    EXPECT_EQ(lines[1].size(), 66u);
    EXPECT_EQ(lines[3].size(), 66u);
    EXPECT_EQ(lines[4].size(), 10u);
    EXPECT_EQ(lines[5], "%%EndICCProfile");
    // The digits decode to the profile.
    std::vector<uint8_t> back;
    for (size_t l = 1; l <= 4; ++l) {
        EXPECT_EQ(lines[l].substr(0, 2), "% ");
        for (size_t i = 2; i + 1 < lines[l].size(); i += 2)
            back.push_back(uint8_t(std::stoi(lines[l].substr(i, 2), nullptr, 16)));
    }
    EXPECT_EQ(back, profile);
    // An empty profile adds nothing, not even an empty pair of begin and end comments.
    std::string none;
    AppendIccProfileComments({}, &none);
    EXPECT_TRUE(none.empty());
}

// The letter replaces what follows the last dot of the file name, and is added where the name has
// no dot. Dots in folder names do not count (v1.2 and x.y stay whole), with either slash as the
// separator, and out.dcs.eps loses its last extension alone.
TEST(EpsPlateNames, FileNameExtensionOnly) {
    EXPECT_EQ(MakePlateFileName(0, "/a/b/out.eps"), "/a/b/out.C");
    EXPECT_EQ(MakePlateFileName(3, "out.dcs.eps"), "out.dcs.K");
    EXPECT_EQ(MakePlateFileName(1, "/a/v1.2/out"), "/a/v1.2/out.M");
    EXPECT_EQ(MakePlateFileName(5, "noext"), "noext.G");
    EXPECT_EQ(MakePlateFileName(2, "dir\\x.y\\plain"), "dir\\x.y\\plain.Y");
}

// Plates inside the main file: 80-byte plate lines whose offsets and sizes cut out complete
// grey EPS files, one per ink, as grey values.
TEST_F(EpsWriterTest, DcsPlatesInsideTheMainFile) {
    // The largest sample is 40 * 3 + 8 + 3 = 131, so nothing wraps at 8 bits, and the step of 40
    // between inks is larger than the spread within a plate (11), so exchanged plates cannot pass.
    EpsImage image = EpsImage::Make(9, 4, 4, 8, cs::kCMYK, [](int32_t x, int32_t y, int32_t c) {
        return uint32_t(40 * c + x + y);
    });
    image.subtractive = 1;
    EpsWrite how;
    how.format = 4;
    how.blockRows = 3;
    std::string text = Write(image, how, "inside.dcs");
    ASSERT_EQ(how.close, 0) << how.error;
    const char* names[] = {"Cyan", "Magenta", "Yellow", "Black"};
    size_t at = text.find("%%PlateFile: (Cyan)");
    ASSERT_NE(at, std::string::npos);
    // The first %ImageData in the file is also the first one after the plate lines, so no image
    // data of the main file comes before them.
    EXPECT_EQ(text.find("%ImageData:"), text.find("%ImageData:", at));
    for (int32_t p = 0; p < 4; ++p) {
        // The fixed length puts the line of plate p at 80 * p behind the first, with the line end
        // in its last two bytes.
        std::string line = text.substr(at + size_t(p) * 80, 80);
        EXPECT_EQ(line.substr(78), "\r\n");
        EXPECT_EQ(line.rfind(std::string("%%PlateFile: (") + names[p] + ") EPS #", 0), 0u) << line;
        long long offset = 0, size = 0;
        // The offset counts from the first byte of the file, so it can be used directly as an
        // index into text.
        ASSERT_EQ(std::sscanf(line.c_str() + line.find('#'), "#%lld %lld", &offset, &size), 2);
        // Checked first because substr cuts a size that is too large without complaint, and a
        // wrong plate line could then go unnoticed.
        ASSERT_LE(size_t(offset + size), text.size());
        std::string plate = text.substr(size_t(offset), size_t(size));
        EXPECT_EQ(plate.rfind("%!PS-Adobe-3.0 EPSF-3.0\r\n", 0), 0u) << p;
        EXPECT_EQ(plate.substr(plate.size() - 39),
                  "\r\n%%EndBinary\r\ngrestore end\r\ngrestore\r\n");
        EXPECT_EQ(LineAfter(plate, "%ImageData:"), "%ImageData: 9 4 8 1 0 9 1 \"beginimage\"");
        std::string data = DataOf(plate);
        ASSERT_EQ(data.size(), 36u);
        for (int32_t y = 0; y < 4; ++y) {
            for (int32_t x = 0; x < 9; ++x) {
                // The samples are ink and the plate is grey, so each is complemented: for magenta
                // (p = 1) at x = 2, y = 1 the byte is 255 - 43 = 212.
                EXPECT_EQ(uint8_t(data[size_t(y * 9 + x)]), uint8_t(255 - (40 * p + x + y)));
            }
        }
        if (p == 3) {
            // The last plate ends the file; nothing of the main file may follow it.
            EXPECT_EQ(size_t(offset + size), text.size());
        }
    }
    // The main file draws nothing itself: its only image data are the plates'.
    EXPECT_GT(text.find("%ImageData:"), at);
}

TEST_F(EpsWriterTest, DcsSeparatePlateFiles) {
    // The subtractive flag is not set here, so the plates carry the samples as they are, unlike in
    // the test with the plates inside.
    EpsImage image = EpsImage::Make(5, 3, 6, 8, cs::kHexaChrome, [](int32_t x, int32_t, int32_t c) {
        return uint32_t(c * 20 + x);
    });
    EpsWrite how;
    how.format = 4;
    how.options = {{5, 2}, {3, 1}};
    std::string text = Write(image, how, "hexa.eps");
    ASSERT_EQ(how.close, 0) << how.error;
    const char* suffix[] = {"C", "M", "Y", "K", "O", "G"};
    const char* names[] = {"Cyan", "Magenta", "Yellow", "Black", "Orange", "Green"};
    for (int32_t p = 0; p < 6; ++p) {
        std::string name = std::string("hexa.") + suffix[p];
        // The main file names its plates without a folder, so the set can be moved together; the
        // plates themselves are read from the folder of the main file.
        EXPECT_EQ(LineAfter(text, std::string("%%PlateFile: (") + names[p]),
                  std::string("%%PlateFile: (") + names[p] + ") EPS Local " + name);
        std::string plate = ReadWholeFile(Path(name));
        std::string data = DataOf(plate);
        ASSERT_EQ(data.size(), 15u) << name;
        // The second pixel of the first row: 20 * p + 1 tells the six plates apart.
        EXPECT_EQ(uint8_t(data[1]), uint8_t(p * 20 + 1));
    }
    // The four process inks need no declaration; orange and green are listed as custom colours.
    EXPECT_NE(text.find("%%DocumentCustomColors: (Orange) (Green)"), std::string::npos);

    // A caller's stream has no name to put the plates beside.
    std::string bufferPath = Path("stream.dcs");
    EpsWrite streamed;
    streamed.format = 4;
    streamed.options = {{5, 2}, {3, 1}};
    ImageFile file{};
    LibraryContext context{};
    Stream* stream = nullptr;
    ASSERT_TRUE(RunInFrame(&context, [&] {
        stream = OpenFileStream(bufferPath.c_str(), kOpenWrite, &context, true);
    }));
    // The stream is put into the file before the open, which then gets no path.
    file.callerStream = stream;
    ImageBufferDescriptor d = image.Describe();
    ASSERT_EQ(kro_->OpenImageWrite(nullptr, &d, 4, &file), 0);
    EXPECT_EQ(kro_->SetEpsOption(&file, 5, 2), 0);
    ImageBufferDescriptor lines = d;
    lines.channel[0].data = image.bytes.data();
    // Setting option 5 still answers 0. The missing name matters only when the plate files have to
    // be made, so the first write is refused, and the close fails after it.
    EXPECT_EQ(kro_->WriteImageLines(&file, &lines), 1);
    EXPECT_EQ(kro_->GetLastError(), kKroErrorLayoutUnsupported);
    EXPECT_EQ(kro_->CloseImageWrite(&file, &d), 1);
}

// A writer prepared with a source's sections: its leading header (a binary EPS header with the
// PostScript words set for the new file), its Photoshop text and its clipping path.
TEST_F(EpsWriterTest, SavedSectionsArePassedOn) {
    // 32 bytes of header and 8 bytes standing for the preview: the word at 20 gives the preview's
    // start, 32, and the word at 24 its length, 8. The new PostScript must therefore begin at 40,
    // and the 99 at offset 4 must not survive.
    std::string leading(40, '\0');
    const uint8_t magic[] = {0xc5, 0xd0, 0xd3, 0xc6};
    std::memcpy(leading.data(), magic, 4);
    leading[4] = 99; // the source's own offset
    leading[20] = 32;
    leading[24] = 8;
    std::string photoshop = " 28\r\n%00FF\r\n%";
    std::string clip = "newpath 1 1 moveto 3 3 lineto closepath clip newpath";
    std::vector<uint8_t> block;
    LibraryContext context{};
    // Photoshop text, m, clipping path, h, leading header, n.
    auto word = [&](uint32_t v) {
        uint8_t b[4];
        std::memcpy(b, &v, 4);
        block.insert(block.end(), b, b + 4);
    };
    block.insert(block.end(), photoshop.begin(), photoshop.end());
    word(uint32_t(clip.size()));
    block.insert(block.end(), clip.begin(), clip.end());
    word(uint32_t(leading.size()));
    block.insert(block.end(), leading.begin(), leading.end());
    // The last word measures the first section, so whoever takes the block apart has to read its
    // end first and then work forward from the start.
    word(uint32_t(photoshop.size()));

    EpsImage image = Gray(6, 3);
    ImageFile file{};
    file.format = 3;
    // The sections go into the file before the open, and the open has to keep them; a file cleared
    // in between would come out without them.
    ASSERT_TRUE(
        RunInFrame(&context, [&] { PrepareEpsWriterWithSections(&file, block, &context); }));
    ImageBufferDescriptor d = image.Describe();
    std::string path = Path("passed.eps");
    ASSERT_EQ(kro_->OpenImageWrite(path.c_str(), &d, 3, &file), 0);
    ImageBufferDescriptor lines = d;
    lines.channel[0].data = image.bytes.data();
    ASSERT_EQ(kro_->WriteImageLines(&file, &lines), 0);
    ASSERT_EQ(kro_->CloseImageWrite(&file, &d), 0);
    std::string text = ReadWholeFile(path);
    EXPECT_EQ(text.substr(0, 4), leading.substr(0, 4));
    // Bytes 12 to 39 are passed on unchanged, the preview among them. Just the two words at 4 and
    // 8 are written anew, for the start and length of the new PostScript.
    EXPECT_EQ(text.substr(12, 28), leading.substr(12, 28));
    EXPECT_EQ(Little32(text, 4), 40u);
    EXPECT_EQ(Little32(text, 8), text.size() - 40);
    EXPECT_EQ(text.substr(40, 23), "%!PS-Adobe-3.0 EPSF-3.0");
    EXPECT_NE(text.find("%BeginPhotoshop:" + photoshop + "\r\n%EndPhotoshop\r\n"),
              std::string::npos);
    // The clipping path has to stand between the scale line and the drawing code: it then uses the
    // image's coordinates and takes effect before anything is painted.
    EXPECT_NE(text.find("rows mul scale\r\n" + clip + "\r\nlevel2 {"), std::string::npos);

    // A block whose lengths do not add up is refused.
    std::vector<uint8_t> bad = block;
    // Changes the length of the Photoshop text. On a little-endian machine the last byte is the
    // highest, so 13 becomes more than a billion, far beyond the block.
    bad.back() ^= 0x40;
    ImageFile other{};
    EXPECT_FALSE(
        RunInFrame(&context, [&] { PrepareEpsWriterWithSections(&other, bad, &context); }));
    EXPECT_EQ(ContextErrorCode(&context), kKroErrorBadArgument);
    // A refusal leaves the file without a state, so nothing has to be released.
    EXPECT_EQ(other.state, nullptr);
}

// PSD and Sun raster files hold no profile: EmbedProfile says so with a code, and the file is
// written as without the call.
TEST_F(EpsWriterTest, EmbedProfileIntoPsdOrSunRasterAnswersNotSupported) {
    for (int32_t format : {1, 2}) {
        SCOPED_TRACE(format);
        EpsImage image = Gray(4, 2);
        ImageFile file{};
        ImageBufferDescriptor d = image.Describe();
        std::string path = Path(format == 1 ? "plain.psd" : "plain.ras");
        ASSERT_EQ(kro_->OpenImageWrite(path.c_str(), &d, format, &file), 0);
        kroobject tag{};
        // The handle is empty, yet the code speaks of the format; an empty handle given to an EPS
        // file as option 10 gets the bad-argument code instead.
        EXPECT_EQ(kro_->EmbedProfile(0, &file, &tag), 1);
        EXPECT_EQ(kro_->GetLastError(), kKroErrorNotSupported);
        ImageBufferDescriptor lines = d;
        lines.channel[0].data = image.bytes.data();
        ASSERT_EQ(kro_->WriteImageLines(&file, &lines), 0);
        EXPECT_EQ(kro_->CloseImageWrite(&file, &d), 0);
    }
}

// The source does not exist and the tag is empty. The calls differ in the fourth argument alone,
// and neither may leave an output file behind.
TEST_F(EpsWriterTest, TransformImageFileRefusals) {
    kroobject tag{};
    std::string missing = Path("missing.tif");
    std::string out = Path("out.tif");
    EXPECT_EQ(kro_->TransformImageFile(missing.c_str(), 0, out.c_str(), 1, &tag), 1);
    EXPECT_EQ(kro_->TransformImageFile(missing.c_str(), 0, out.c_str(), 0, &tag), 1);
    EXPECT_FALSE(std::filesystem::exists(out));
}

} // namespace
} // namespace kro::test

namespace kro::test {
namespace {

// A path that cannot be opened gives an empty vector, not an error: the iterator of a failed
// stream equals the end iterator at once. The caller uses this to skip its test.
std::vector<uint8_t> InstalledProfile(const char* path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Option 10 holds a copy of the tag: the caller's handle may go, and the copy comes back.
TEST_F(EpsWriterTest, ProfileOptionHoldsACopyOfTheTag) {
    std::vector<uint8_t> bytes = InstalledProfile("/usr/share/color/icc/sRGB.icc");
    if (bytes.empty()) GTEST_SKIP() << "no sRGB profile";
    kroobject tag{};
    ASSERT_EQ(kro_->ConvertIccBlockToColorTag(bytes.data(), int32_t(bytes.size()), &tag), 0);
    // An RGB image: a profile of another space is refused.
    EpsImage image = EpsImage::Make(
        4, 2, 3, 8, cs::kRGB, [](int32_t x, int32_t y, int32_t c) { return uint32_t(x + y + c); });
    ImageFile file{};
    ImageBufferDescriptor d = image.Describe();
    std::string path = Path("tagged.eps");
    ASSERT_EQ(kro_->OpenImageWrite(path.c_str(), &d, 3, &file), 0);
    // EmbedProfile on an EPS file sets the same value that option 10 reads back below.
    EXPECT_EQ(kro_->EmbedProfile(0, &file, &tag), 0);
    // Destroyed before the option is read, so a writer that had kept just the caller's handle
    // would fail here.
    ASSERT_EQ(kro_->DestroyObject(&tag), 0);
    kroobject back{};
    EXPECT_EQ(kro_->GetEpsOption(&file, 10, &back), 0);
    EXPECT_EQ(back.typeId, 0xb00000u);
    EXPECT_NE(back.data, nullptr);
    // The handle read back belongs to the caller, who has to destroy it.
    EXPECT_EQ(kro_->DestroyObject(&back), 0);
    // Nothing written: the close fails and leaves no file.
    EXPECT_EQ(kro_->CloseImageWrite(&file, &d), 1);
    EXPECT_FALSE(std::filesystem::exists(path));
}

} // namespace
} // namespace kro::test

namespace kro::test {
namespace {

// With an Evaluator as option 9 a Lab image gets its preview, converted by the evaluator's
// table (here the identity link, so the preview holds the Lab samples).
TEST_F(EpsWriterTest, LabPreviewThroughTheOptionNineEvaluator) {
    kroobject* library = InstanceLibraryHandle(kro_.operator->());
    // The creation that brings the classes opens the library anew: it names the root again.
    ASSERT_EQ(kro311::Create(*kro_, kKroKeyRootPath, kro_.Folder().Path().c_str()), 0);
    kroobject link{};
    ASSERT_EQ(RunEntry(library->context,
                       [&] { ASSERT_EQ(LoadOrCreateFlatLink(library, &link, cs::kLab), 0); }),
              0);
    kroobject evaluator{};
    ASSERT_EQ(kro311::Create(*kro_.operator->(), kEvaluatorTypeId, &evaluator, kEvaluatorSourceKey,
                             &link),
              0);
    // The largest sample is 7 * 20 + 5 * 5 + 2 * 30 = 225, so no value wraps and neighbouring
    // samples can be compared within a tolerance.
    EpsImage lab = EpsImage::Make(8, 6, 3, 8, cs::kLab, [](int32_t x, int32_t y, int32_t c) {
        return uint32_t(x * 20 + y * 5 + c * 30);
    });
    EpsWrite how;
    // The option takes the address of the handle as an integer. Evaluator and link stay alive
    // until the file is closed and checked.
    how.options = {{9, reinterpret_cast<intptr_t>(&evaluator)}};
    std::string text = Write(lab, how, "labpreview.eps");
    ASSERT_EQ(how.close, 0) << how.error;
    ASSERT_EQ(text.substr(0, 4), "\xc5\xd0\xd3\xc6");
    std::string tiffPath = Path("labpreview.tif");
    {
        std::ofstream out(tiffPath, std::ios::binary);
        out.write(text.data() + 32, Little32(text, 24));
    }
    TIFF* t = TIFFOpen(tiffPath.c_str(), "r");
    ASSERT_NE(t, nullptr);
    std::vector<uint8_t> row(size_t(TIFFScanlineSize(t)));
    // Eight pixels of three samples: the preview has the image's width, and a TIFF row can be
    // compared byte by byte with 24 bytes of the image. The third sample of pixel 2 in row 1 is at
    // 24 + 8 = 32 and holds 40 + 5 + 60 = 105. The tolerance of 1 leaves room for rounding in the
    // table.
    ASSERT_EQ(row.size(), 24u);
    for (uint32_t y = 0; y < 6; ++y) {
        ASSERT_EQ(TIFFReadScanline(t, row.data(), y), 1);
        for (size_t i = 0; i < row.size(); ++i)
            EXPECT_NEAR(row[i], lab.bytes[y * 24 + i], 1) << y << " " << i;
    }
    TIFFClose(t);
    // In the reverse order of creation: the evaluator was made from the link.
    kro_->DestroyObject(&evaluator);
    kro_->DestroyObject(&link);
}

} // namespace
} // namespace kro::test
