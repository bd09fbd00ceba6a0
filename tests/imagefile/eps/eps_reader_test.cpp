// The EPS and DCS readers on hand-made files: every data layout and encoding with pad channels,
// grey and Lab read into the library's encodings, the resolution from the bounding box, the
// sections saved for a writer, DCS 1.0 and 2.0 plates inside and beside the main file, and what
// is refused.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "eps_fixtures.h"
#include "kro311/core/image/color_space.h"
#include "kro311/imagefile/eps/eps_reader.h"
#include "kro311/imagefile/keyword_search.h"
#include "tests/core/temp_folder.h"
#include "tests/imagefile/imagefile_support.h"

namespace kro {
namespace {

using test::EpsRasterSpec;

// What the reader must give for sample c of pixel (x, y): ink amounts for grey, signed a and b
// for Lab.
uint32_t Expected(const EpsRasterSpec& spec, int32_t x, int32_t y, int32_t c) {
    // The value as stored in the file; the lines below turn it into what the reader hands out.
    uint32_t v = test::EpsTestSample(spec, x, y, c);
    uint32_t top = spec.bits == 16 ? 0xFFFF : spec.bits == 1 ? 1 : 0xFF;
    // Mode 1 stores light and the reader gives ink, so a stored 11 at 8 bits is expected as 244.
    if (spec.mode == 1) return top - v;
    // Flipping the top bit turns an unsigned value centred on 0x80 into a signed one: 0x80 becomes
    // 0 and 0 becomes 0x80, that is -128. Channel 0, the lightness, stays as it is.
    if (spec.mode == 2 && c > 0) return v ^ (spec.bits == 16 ? 0x8080u : 0x80u);
    return v;
}

// Lists the values by row, then pixel, then channel, the order in which the samples read back are
// compared. Pad channels are left out because the reader drops them.
test::Samples ExpectedSamples(const EpsRasterSpec& spec) {
    test::Samples s{spec.width, spec.height, spec.channels, {}};
    for (int32_t y = 0; y < spec.height; ++y)
        for (int32_t x = 0; x < spec.width; ++x)
            for (int32_t c = 0; c < spec.channels; ++c)
                s.values.push_back(Expected(spec, x, y, c));
    return s;
}

// Runs the open inside an error frame, so a raise comes back as the context's error code and
// success as 0. After success the caller has to close the file with the same context.
int32_t OpenEps(const std::string& path, int32_t format, ImageBufferDescriptor* d, ImageFile* file,
                LibraryContext* context) {
    return RunInFrame(context,
                      [&] { OpenImageFileForReading(path.c_str(), d, file, format, context); })
               ? 0
               : ContextErrorCode(context);
}

// For tests that need nothing but the code of the open. The file is closed only after a successful
// open, as a failed one leaves no state to release.
int32_t OpenCode(const std::string& path, int32_t format) {
    LibraryContext context{};
    ImageBufferDescriptor d{};
    ImageFile file{};
    int32_t code = OpenEps(path, format, &d, &file, &context);
    if (code == 0) CloseImageFileAfterReading(&file, &d, &context);
    return code;
}

// A 5 by 4 raster whose channel count follows from the mode: one for mode 1, four for mode 4,
// three for the others. Tests change single fields afterwards; several search the file text for "0
// 0 5 4" or "5 4 8 1", so a change of size here breaks them.
EpsRasterSpec Spec(int32_t mode, int32_t bits, bool byPixel, bool hex, int32_t pad) {
    EpsRasterSpec spec;
    spec.width = 5;
    spec.height = 4;
    spec.mode = mode;
    spec.channels = mode == 1 ? 1 : mode == 4 ? 4 : 3;
    spec.bits = bits;
    spec.byPixel = byPixel;
    spec.hex = hex;
    spec.pad = pad;
    return spec;
}

// A stored layout together with the colour space and the subtractive flag that the open must
// report for it.
struct LayoutCase {
    const char* name;
    EpsRasterSpec spec;
    uint32_t colorSpace;
    int32_t subtractive;
};
// GoogleTest prints a case by its name; its fallback prints the bytes, padding never written.
void PrintTo(const LayoutCase& c, std::ostream* os) {
    *os << c.name;
}

// The cases are built in a function because several specs need more fields changed than Spec
// takes.
std::vector<LayoutCase> LayoutCases() {
    std::vector<LayoutCase> cases;
    auto add = [&](const char* name, EpsRasterSpec spec, uint32_t space, int32_t subtractive) {
        cases.push_back({name, spec, space, subtractive});
    };
    add("grey8_binary_rows", Spec(1, 8, false, false, 0), color_space::kGray, 1);
    // As the writer lays it out: a CR alone after the start word, CR LF after hex lines.
    add("grey8_hex_pixels", Spec(1, 8, true, true, 0), color_space::kGray, 1);
    // The extra channel lies in the file after each pixel's three samples and must not show up in
    // the lines read.
    add("rgb8_binary_pixels_pad", Spec(3, 8, true, false, 1), color_space::kRGB, 0);
    // Differs from the writer's own layout in digit case, hex line length and both line ends.
    EpsRasterSpec lower = Spec(3, 8, false, true, 1);
    lower.lowerCase = true;
    lower.hexLine = 7;
    lower.hexLineEnd = '\n';
    lower.wordLineEnd = "\r\n";
    add("rgb8_hex_rows_pad_lower_lf", lower, color_space::kRGB, 0);
    add("cmyk16_binary_rows", Spec(4, 16, false, false, 0), color_space::kCMYK, 1);
    add("cmyk8_hex_pixels_pad2", Spec(4, 8, true, true, 2), color_space::kCMYK, 1);
    add("lab8_binary_pixels", Spec(2, 8, true, false, 0), color_space::kLab, 0);
    // Two-byte samples broken over short hex lines, so line ends can fall inside a row.
    EpsRasterSpec lab16 = Spec(2, 16, false, true, 0);
    lab16.hexLine = 37;
    lab16.hexLineEnd = '\r';
    add("lab16_hex_rows_odd_lines", lab16, color_space::kLab, 0);
    // Thirteen pixels take (13 + 7) / 8 = 2 bytes a row, leaving three unused bits at the end that
    // must not disturb the next row.
    EpsRasterSpec grey1 = Spec(1, 1, false, false, 0);
    grey1.width = 13;
    add("grey1_binary", grey1, color_space::kGray, 1);
    EpsRasterSpec grey1hex = grey1;
    grey1hex.hex = true;
    grey1hex.hexLine = 3;
    add("grey1_hex_pad_rows", grey1hex, color_space::kGray, 1);
    add("rgb16_hex_pixels_pad", Spec(3, 16, true, true, 1), color_space::kRGB, 0);
    add("grey16_binary_pixels_pad", Spec(1, 16, true, false, 1), color_space::kGray, 1);
    // Line feeds alone throughout, the start word's line included.
    EpsRasterSpec lf = Spec(1, 8, false, false, 0);
    lf.lineEnd = '\n';
    lf.wordLineEnd = '\n';
    add("grey8_lf_lines", lf, color_space::kGray, 1);
    return cases;
}

class EpsLayouts : public testing::TestWithParam<LayoutCase> {};

// Checks the descriptor first, since its strides and offsets tell a caller how to size and walk
// the lines, and then the samples.
TEST_P(EpsLayouts, ReadTheStoredSamples) {
    const LayoutCase& c = GetParam();
    test::TempFolder folder;
    std::string path = folder / "image.eps";
    test::SaveText(path, test::MakeEpsFile(c.spec));
    test::Samples got;
    ImageBufferDescriptor d{};
    // Rows out of order, the last first.
    ASSERT_EQ(test::ReadImage(path, 3, &got, &d, 0, {3, 0, 2, 1}), 0);
    EXPECT_EQ(d.colorSpace, c.colorSpace);
    EXPECT_EQ(d.subtractive, c.subtractive);
    EXPECT_EQ(d.planar, 0);
    // One-bit data count as one byte here; their row length is worked out separately below.
    int32_t sampleBytes = c.spec.bits == 16 ? 2 : 1;
    // Pad channels do not count: 16-bit RGB with one pad channel still has a stride of 2 * 3 = 6.
    EXPECT_EQ(d.channel[0].pixelStride, sampleBytes * c.spec.channels);
    // One-bit rows round up to whole bytes. Five pixels of 16-bit RGB give 5 * 2 * 3 = 30 bytes.
    int32_t rowBytes = c.spec.bits == 1 ? (c.spec.width + 7) / 8 : c.spec.width * sampleBytes;
    EXPECT_EQ(d.channel[0].lineStride, rowBytes * c.spec.channels);
    for (int32_t ch = 0; ch < c.spec.channels; ++ch)
        EXPECT_EQ(d.channelOffset[ch], ch * sampleBytes);
    EXPECT_EQ(got, ExpectedSamples(c.spec));
}

INSTANTIATE_TEST_SUITE_P(EpsReader, EpsLayouts, testing::ValuesIn(LayoutCases()),
                         [](const testing::TestParamInfo<LayoutCase>& info) {
                             return std::string(info.param.name);
                         });

// A request of several rows gives the rows that single-row requests give.
TEST(EpsReader, BlocksOfRowsReadAsSingleRows) {
    for (bool hex : {false, true}) {
        EpsRasterSpec spec = Spec(3, 8, false, hex, 1);
        // Seven rows, so that the request for rows 2 to 5 neither starts at the first row nor ends
        // at the last.
        spec.height = 7;
        spec.hexLine = 9;
        test::TempFolder folder;
        std::string path = folder / "image.eps";
        test::SaveText(path, test::MakeEpsFile(spec));
        LibraryContext context{};
        ImageBufferDescriptor d{};
        ImageFile file{};
        ASSERT_EQ(OpenEps(path, 3, &d, &file, &context), 0);
        // Three bytes more than the 15 of a row. The reader has to step by the caller's stride of
        // 18, not by its own.
        int32_t stride = d.channel[0].lineStride + 3;
        // The filler value shows whether the reader writes into the gap between rows.
        std::vector<uint8_t> block(size_t(stride) * 4, 0xEE);
        // A copy of the opened descriptor keeps the layout the reader reported; the stride, buffer
        // and region are the caller's to set.
        ImageBufferDescriptor lines = d;
        lines.channel[0].lineStride = stride;
        lines.channel[0].data = block.data();
        lines.regionY = 2;
        lines.regionHeight = 4;
        ASSERT_EQ(ReadImageFileLines(&file, &lines, &context), 0);
        for (int32_t i = 0; i < 4; ++i) {
            // Row i of the block is row 2 + i of the image.
            for (int32_t x = 0; x < spec.width; ++x)
                for (int32_t c = 0; c < 3; ++c)
                    EXPECT_EQ(block[size_t(i * stride + x * 3 + c)], Expected(spec, x, 2 + i, c));
            // Bytes past the row are not touched.
            EXPECT_EQ(block[size_t(i * stride + stride - 1)], 0xEE);
        }
        EXPECT_EQ(CloseImageFileAfterReading(&file, &d, &context), 0);
    }
}

// Binary data whose first byte is a line feed keep it: the byte count of "%%BeginBinary:"
// says the start word's line ends with the CR alone.
TEST(EpsReader, BinaryDataMayBeginWithALineEnd) {
    EpsRasterSpec spec = Spec(1, 8, false, false, 0);
    // The default line end after the start word is a CR alone, which the search below relies on.
    std::string text = test::MakeEpsFile(spec);
    // Sample (0, 0) is 11; make the stored byte a LF and the next one a CR.
    size_t data = text.find("beginimage\r") + 11;
    // After the CR this looks like the second half of a CR LF. Taking it as such would shift all
    // samples by one.
    text[data] = '\n';
    text[data + 1] = '\r';
    test::TempFolder folder;
    test::SaveText(folder / "lf.eps", text);
    test::Samples got;
    ImageBufferDescriptor d{};
    ASSERT_EQ(test::ReadImage(folder / "lf.eps", 3, &got, &d, 0), 0);
    // Line feed is 10, so the ink amount is 245; the CR next to it, 13, gives 242.
    EXPECT_EQ(got.values[0], 255u - '\n');
    EXPECT_EQ(got.values[1], 255u - '\r');
    // An unchanged sample after the two shows that nothing was skipped.
    EXPECT_EQ(got.values[2], Expected(spec, 2, 0, 0));
}

TEST(EpsReader, ResolutionIsTheBoundingBoxScale) {
    // The resolution is pixels * 72 / box size with the fraction dropped: 3000 pixels over 720
    // points give 300, and 100 over 7 give 1028.57, so 1028.
    struct Case {
        int32_t width, boxWidth;
        float expected;
    } cases[] = {
        {3000, 720, 300.0f}, // above 72 dpi the computed value, not a fixed 150
        {50, 72, 50.0f},
        {100, 100, 72.0f},
        {100, 7, 1028.0f},
    };
    for (const Case& c : cases) {
        EpsRasterSpec spec = Spec(1, 8, false, false, 0);
        spec.width = c.width;
        spec.height = 2;
        spec.boxWidth = c.boxWidth;
        spec.boxHeight = 1;
        test::TempFolder folder;
        test::SaveText(folder / "r.eps", test::MakeEpsFile(spec));
        LibraryContext context{};
        ImageBufferDescriptor d{};
        ImageFile file{};
        ASSERT_EQ(OpenEps(folder / "r.eps", 3, &d, &file, &context), 0);
        EXPECT_EQ(d.xResolution, c.expected) << c.width;
        // Two rows over a box one point high give 144 in each case, whatever the width does.
        EXPECT_EQ(d.yResolution, 144.0f);
        CloseImageFileAfterReading(&file, &d, &context);
    }
}

// The scale is the pixels over the box's own width and height, wherever the box starts.
TEST(EpsReader, ResolutionOfABoxAwayFromTheOrigin) {
    // The raster is 5 by 4 throughout. A box from 10 to 12 is two points wide, so x is 5 * 72 / 2
    // = 180. With the fractional box 1.20 by 0.96 both axes give 300, where the integer box of 2
    // by 1 would give 180 and 288. A box without extent leaves 72.
    const struct {
        const char* box;
        float x, y;
        const char* hiRes = nullptr; // a "%%HiResBoundingBox:" comment's numbers
    } cases[] = {
        {"10 20 15 24", 72.0f, 72.0f},
        {"10 20 12 24", 180.0f, 72.0f},
        {"-5 -4 0 0", 72.0f, 72.0f},
        {"10 20 10 20", 72.0f, 72.0f},
        // The box with fractions, where there is one, gives what the integer box rounds.
        {"0 0 2 1", 300.0f, 300.0f, "0 0 1.20 0.96"},
        {"0 0 2 1", 300.0f, 300.0f, "0 0    1.20    0.96"}, // as %7.2f pads them
        {"10 20 15 22", 75.0f, 150.0f, "10.5 20 15.3 21.92"},
        {"0 0 5 4", 72.0f, 72.0f, "0 0 0 0"},
        {"0 0 10 4", 36.0f, 72.0f, "0 0 wide high"}, // no numbers: the integer box
    };
    for (const auto& c : cases) {
        std::string text = test::MakeEpsFile(Spec(1, 8, false, false, 0));
        // The default box text is seven characters long, the count replaced below.
        size_t box = text.find("0 0 5 4");
        ASSERT_NE(box, std::string::npos);
        text.replace(box, 7, c.box);
        if (c.hiRes != nullptr) {
            // Put in front of the end of the comments, so it belongs to the header that is
            // searched for boxes.
            text.insert(text.find("%%EndComments"),
                        "%%HiResBoundingBox: " + std::string(c.hiRes) + "\r\n");
        }
        test::TempFolder folder;
        test::SaveText(folder / "o.eps", text);
        LibraryContext context{};
        ImageBufferDescriptor d{};
        ImageFile file{};
        ASSERT_EQ(OpenEps(folder / "o.eps", 3, &d, &file, &context), 0) << c.box;
        EXPECT_EQ(d.xResolution, c.x) << c.box;
        EXPECT_EQ(d.yResolution, c.y) << c.box;
        CloseImageFileAfterReading(&file, &d, &context);
    }
}

TEST(EpsReader, AZeroBoundingBoxLeaves72) {
    EpsRasterSpec spec = Spec(1, 8, false, false, 0);
    std::string text = test::MakeEpsFile(spec);
    size_t box = text.find("0 0 5 4");
    // A box of no size would mean a division by zero, so both resolutions must keep the value 72.
    text.replace(box, 7, "0 0 0 0");
    test::TempFolder folder;
    test::SaveText(folder / "z.eps", text);
    LibraryContext context{};
    ImageBufferDescriptor d{};
    ImageFile file{};
    ASSERT_EQ(OpenEps(folder / "z.eps", 3, &d, &file, &context), 0);
    EXPECT_EQ(d.xResolution, 72.0f);
    EXPECT_EQ(d.yResolution, 72.0f);
    CloseImageFileAfterReading(&file, &d, &context);
}

// Keeps zero bytes, which the leading header contains, because it copies by range and not up to a
// terminator.
std::string TextOf(std::span<const uint8_t> bytes) {
    return std::string(bytes.begin(), bytes.end());
}

TEST(EpsReader, PhotoshopSectionClippingPathAndLeadingHeaderAreSaved) {
    EpsRasterSpec spec = Spec(3, 8, true, false, 0);
    // The length 4 is given explicitly and 28 zero bytes follow, so 32 bytes stand before the
    // PostScript text. The open has to find its comments behind them.
    spec.leading = std::string("\xC5\xD0\xD3\xC6", 4) + std::string(28, '\0');
    // The second line holds a path in the short operators that the reader looks for, with text
    // before and after it that is not part of what is saved.
    spec.extraComments = "%BeginPhotoshop: 28\r\n% 3842494D03ED\r\n%EndPhotoshop\r\n"
                         "gsave newpath 1 2 /m 3 4 /l newpath 5 /N newpath clip\r\n";
    test::TempFolder folder;
    test::SaveText(folder / "s.eps", test::MakeEpsFile(spec));
    LibraryContext context{};
    ImageBufferDescriptor d{};
    ImageFile file{};
    ASSERT_EQ(OpenEps(folder / "s.eps", 3, &d, &file, &context), 0);
    // The view is compared before the file is closed, since the block it looks into belongs to the
    // reader.
    SavedSectionsView view;
    ASSERT_TRUE(ViewSavedSections(SavedSectionsOfReader(&file, &context), &view));
    // The saved text starts right after the colon of the begin comment and runs up to and
    // including the percent sign of the end comment.
    EXPECT_EQ(TextOf(view.photoshop), " 28\r\n% 3842494D03ED\r\n%");
    // Starts at the first /m, without the coordinates before it, and ends with the newpath after
    // /N, so the final clip is left out.
    EXPECT_EQ(TextOf(view.clippingPath), "/m 3 4 /l newpath 5 /N newpath");
    EXPECT_EQ(TextOf(view.leadingHeader), spec.leading);
    CloseImageFileAfterReading(&file, &d, &context);
}

TEST(EpsReader, WithoutPhotoshopSectionNothingIsSaved) {
    for (bool photoshop : {false, true}) {
        EpsRasterSpec spec = Spec(1, 8, false, false, 0);
        // A section of no bytes still counts as present. It makes a block with an empty path and
        // an empty header.
        if (photoshop) spec.extraComments = "%BeginPhotoshop: 0\r\n%EndPhotoshop\r\n";
        test::TempFolder folder;
        test::SaveText(folder / "n.eps", test::MakeEpsFile(spec));
        LibraryContext context{};
        ImageBufferDescriptor d{};
        ImageFile file{};
        ASSERT_EQ(OpenEps(folder / "n.eps", 3, &d, &file, &context), 0);
        const std::vector<uint8_t>& block = SavedSectionsOfReader(&file, &context);
        SavedSectionsView view;
        // Without a section the block does not parse as saved sections, which is how a caller
        // tells the two situations apart.
        EXPECT_EQ(ViewSavedSections(block, &view), photoshop);
        if (photoshop) {
            EXPECT_EQ(TextOf(view.photoshop), " 0\r\n%");
            EXPECT_TRUE(view.clippingPath.empty());
            EXPECT_TRUE(view.leadingHeader.empty());
        }
        CloseImageFileAfterReading(&file, &d, &context);
    }
}

TEST(EpsReader, SavedSectionsBlockRoundTrips) {
    const std::vector<uint8_t> a = {1, 2, 3}, b = {}, h = {9, 8};
    std::vector<uint8_t> block = BuildSavedSections(a, b, h);
    // The sections take 3, 0 and 2 bytes, and the block adds 12 of its own.
    EXPECT_EQ(block.size(), 3u + 2u + 12u);
    SavedSectionsView view;
    ASSERT_TRUE(ViewSavedSections(block, &view));
    EXPECT_EQ(std::vector<uint8_t>(view.photoshop.begin(), view.photoshop.end()), a);
    EXPECT_TRUE(view.clippingPath.empty());
    EXPECT_EQ(std::vector<uint8_t>(view.leadingHeader.begin(), view.leadingHeader.end()), h);
    // One byte short, the block no longer holds what it announces and must be refused as a whole.
    block.pop_back();
    EXPECT_FALSE(ViewSavedSections(block, &view));
    EXPECT_FALSE(ViewSavedSections({}, &view));
}

// Text replacements that make a file unreadable, and the code the open answers.
TEST(EpsReader, UnreadableFilesAreRefused) {
    // The untouched line reads "%ImageData: 5 4 8 1 0 5 1": width, height, bits, mode, pad
    // channels, one more number and the encoding, then the start word. A pad of 100 would need 5 *
    // 101 * 4 = 2020 bytes where 20 are stored. A width of 999999999 with four channels gives a
    // row of 3999999996 bytes, more than a signed 32-bit number holds. The word filter before the
    // data is refused even inside a creator comment.
    struct Case {
        const char* name;
        std::string from, to;
        int32_t code;
    } cases[] = {
        {"no ImageData", "%ImageData:", "%ImageDate:", kKroErrorLayoutUnsupported},
        {"no BeginBinary", "%%BeginBinary:", "%%BeginBinaryX", kKroErrorReadPastEnd},
        {"no start word", "\"beginimage\"", "\"startimage\"", kKroErrorReadPastEnd},
        {"filter before data", "%%Creator: test", "%%Creator: filter", kKroErrorLayoutUnsupported},
        {"width 0", "%ImageData: 5 ", "%ImageData: 0 ", kKroErrorReadPastEnd},
        {"negative height", "%ImageData: 5 4 ", "%ImageData: 5 -4 ", kKroErrorReadPastEnd},
        {"bits 4", " 4 8 1 0 5 1 ", " 4 4 1 0 5 1 ", kKroErrorLayoutUnsupported},
        {"mode 5", " 4 8 1 0 5 1 ", " 4 8 5 0 5 1 ", kKroErrorLayoutUnsupported},
        {"huge pad", " 4 8 1 0 5 1 ", " 4 8 1 70000 5 1 ", kKroErrorReadPastEnd},
        {"pad beyond the data", " 4 8 1 0 5 1 ", " 4 8 1 100 5 1 ", kKroErrorReadPastEnd},
        {"huge width", "%ImageData: 5 ", "%ImageData: 99999999999 ", kKroErrorReadPastEnd},
        {"row beyond 32 bits", "%ImageData: 5 4 8 1 ", "%ImageData: 999999999 4 8 4 ",
         kKroErrorLayoutUnsupported},
        {"seven fields", " 1 \"beginimage\"", " 1", kKroErrorReadPastEnd},
        {"no bounding box", "%%BoundingBox: ", "%%BoundingBax: ", kKroErrorReadPastEnd},
    };
    for (const Case& c : cases) {
        // Built anew for each case, so one damage does not add to another.
        std::string text = test::MakeEpsFile(Spec(1, 8, false, false, 0));
        size_t at = text.find(c.from);
        // Guards against a change in the fixture's text that would leave the file undamaged.
        ASSERT_NE(at, std::string::npos) << c.name;
        text.replace(at, c.from.size(), c.to);
        test::TempFolder folder;
        test::SaveText(folder / "bad.eps", text);
        EXPECT_EQ(OpenCode(folder / "bad.eps", 3), c.code) << c.name;
    }
}

// Numbers beyond any raster, after a start word ended by CR LF (whose length the data size
// settles before the numbers are checked): refused, no arithmetic overflows.
TEST(EpsReader, HugeNumbersBeforeAmbiguousLineEndAreRefused) {
    // The lines replace height, bits, mode, pad and the two numbers after them. The large number
    // stands for the bits, for bits and pad together, and for the pad alone; it does not fit in 32
    // bits.
    for (const char* line : {" 4 77777777777 1 0 5 1 ", " 4 77777777777 2 77777777777 1 1 ",
                             " 4 16 3 77777777777 5 1 "}) {
        EpsRasterSpec spec = Spec(1, 8, false, false, 0);
        spec.wordLineEnd = "\r\n";
        std::string text = test::MakeEpsFile(spec);
        size_t at = text.find(" 4 8 1 0 5 1 ");
        ASSERT_NE(at, std::string::npos);
        // The text replaced is 13 characters long, and the width before it stays 5.
        text.replace(at, 13, line);
        test::TempFolder folder;
        test::SaveText(folder / "huge.eps", text);
        EXPECT_EQ(OpenCode(folder / "huge.eps", 3), kKroErrorReadPastEnd) << line;
    }
}

TEST(EpsReader, OneBitRastersOfSeveralChannelsAreRefused) {
    // One bit per sample is read for a single channel, as the grey cases above show; with three
    // channels the open refuses.
    EpsRasterSpec spec = Spec(3, 1, false, false, 0);
    test::TempFolder folder;
    test::SaveText(folder / "rgb1.eps", test::MakeEpsFile(spec));
    EXPECT_EQ(OpenCode(folder / "rgb1.eps", 3), kKroErrorLayoutUnsupported);
}

TEST(EpsReader, ShortDataAndUnknownEncodingsFailTheRead) {
    EpsRasterSpec spec = Spec(4, 8, false, false, 0);
    // Two of the four rows are missing from the data, so rows 0 and 1 can be read and row 3
    // cannot.
    spec.dropRows = 2;
    for (bool hex : {false, true}) {
        spec.hex = hex;
        test::TempFolder folder;
        test::SaveText(folder / "short.eps", test::MakeEpsFile(spec));
        test::Samples got;
        ImageBufferDescriptor d{};
        // The open and the first rows must still work; the shortage matters only once a missing
        // row is asked for.
        EXPECT_EQ(test::ReadImage(folder / "short.eps", 3, &got, &d, 0, {0, 1}), 0);
        EXPECT_EQ(test::ReadImage(folder / "short.eps", 3, &got, &d, 0, {3}), kKroErrorReadPastEnd);
    }
    std::string text = test::MakeEpsFile(Spec(1, 8, false, false, 0));
    // Changes the encoding from 1 to 3. The quote in the search text ties the match to the end of
    // the image data line.
    text.replace(text.find(" 5 1 \"begin"), 5, " 5 3 ");
    test::TempFolder folder;
    test::SaveText(folder / "enc.eps", text);
    test::Samples got;
    ImageBufferDescriptor d{};
    EXPECT_EQ(test::ReadImage(folder / "enc.eps", 3, &got, &d, 0), kKroErrorLayoutUnsupported);
    // Refused at the open, so that a host sizes no lines by a width the data need not hold.
    EXPECT_EQ(OpenCode(folder / "enc.eps", 3), kKroErrorLayoutUnsupported);
    // The largest signed 32-bit width, in a file whose encoding is still unknown. The answer must
    // remain the one for the encoding.
    text.replace(text.find("%ImageData: 5 "), 14, "%ImageData: 2147483647 ");
    test::SaveText(folder / "wide.eps", text);
    EXPECT_EQ(OpenCode(folder / "wide.eps", 3), kKroErrorLayoutUnsupported);
}

TEST(EpsReader, HexCharactersOtherThanDigitsFailTheRead) {
    EpsRasterSpec spec = Spec(1, 8, false, true, 0);
    std::string text = test::MakeEpsFile(spec);
    size_t data = text.find("beginimage\r") + 11;
    // Row 0 takes ten digits, so an offset of 12 falls behind it and the bad character belongs to
    // row 1.
    text[data + 12] = 'G';
    test::TempFolder folder;
    test::SaveText(folder / "g.eps", text);
    test::Samples got;
    ImageBufferDescriptor d{};
    // Each row is decoded when asked for, so the damage in row 1 does not reach row 0.
    EXPECT_EQ(test::ReadImage(folder / "g.eps", 3, &got, &d, 0, {0}), 0);
    EXPECT_EQ(test::ReadImage(folder / "g.eps", 3, &got, &d, 0, {1}), kKroErrorReadPastEnd);
}

TEST(EpsReader, ParseLeavesMissingFieldsZero) {
    // The line stops after width, height and bits. Parsing accepts that and leaves the rest at
    // zero or empty; refusing an incomplete line is up to the open, as the case with seven fields
    // shows.
    std::string text = "%ImageData: 7 3 8\r%%BeginBinary: 5\rbeginimage\rxxxx";
    LibraryContext context{};
    ASSERT_TRUE(RunInFrame(&context, [&] {
        StreamPtr stream(NewBufferStream(text.data(), int64_t(text.size()), &context),
                         StreamCloser(&context));
        EpsRaster raster;
        EXPECT_EQ(ParseEpsImageData(stream.get(), 0, &raster, &context), 1);
        EXPECT_EQ(raster.width, 7);
        EXPECT_EQ(raster.height, 3);
        EXPECT_EQ(raster.bits, 8);
        EXPECT_EQ(raster.mode, 0);
        EXPECT_EQ(raster.encoding, 0);
        EXPECT_TRUE(raster.startWord.empty());
    }));
}

// The stream is handed over in the file structure and no path is given. The test never closes the
// stream itself, because closing the file does that.
TEST(EpsReader, CallerStreamIsReadAndClosedWithTheFile) {
    EpsRasterSpec spec = Spec(3, 8, true, true, 1);
    std::string text = test::MakeEpsFile(spec);
    LibraryContext context{};
    ImageFile file{};
    ImageBufferDescriptor d{};
    ASSERT_TRUE(RunInFrame(&context, [&] {
        file.callerStream = NewBufferStream(text.data(), int64_t(text.size()), &context);
        // Identification runs on the same stream as the open after it, so it must not spoil it for
        // the reader.
        EXPECT_EQ(IdentifyImageStream(static_cast<Stream*>(file.callerStream), &context), 3);
        OpenImageFileForReading(nullptr, &d, &file, 3, &context);
    }));
    std::vector<uint8_t> row(size_t(d.channel[0].lineStride));
    ImageBufferDescriptor lines = d;
    lines.channel[0].data = row.data();
    lines.regionY = 3;
    lines.regionHeight = 1;
    ASSERT_EQ(ReadImageFileLines(&file, &lines, &context), 0);
    // With three channels to a pixel, byte 4 is channel 1 of pixel 1, here in the last row.
    EXPECT_EQ(row[4], Expected(spec, 1, 3, 1));
    EXPECT_EQ(EpsStateKindOf(&file), EpsStateKind::EpsReader);
    EXPECT_EQ(CloseImageFileAfterReading(&file, &d, &context), 0);
}

// ---- DCS ----

std::string PlateFile(const EpsRasterSpec& base, int32_t plate) {
    // Each plate is a complete grey EPS file of its own. The plate number serves as the seed, so
    // that exchanged plates would be noticed.
    EpsRasterSpec spec = base;
    spec.mode = 1;
    spec.channels = 1;
    spec.seed = plate;
    return test::MakeEpsFile(spec);
}

// The ink amounts of a DCS description: each plate's grey complemented.
test::Samples ExpectedInks(const EpsRasterSpec& base, int32_t plates) {
    // Interleaves the plates into one pixel: value p of a pixel comes from plate p.
    test::Samples s{base.width, base.height, plates, {}};
    uint32_t top = base.bits == 16 ? 0xFFFF : 0xFF;
    for (int32_t y = 0; y < base.height; ++y)
        for (int32_t x = 0; x < base.width; ++x)
            for (int32_t p = 0; p < plates; ++p) {
                EpsRasterSpec spec = base;
                // Must be the seed that PlateFile uses, or the expected samples belong to another
                // plate.
                spec.seed = p;
                s.values.push_back(top - test::EpsTestSample(spec, x, y, 0));
            }
    return s;
}

// Takes the names from the front of the library's own list. Three names lack Black, five include
// Orange but not Green, and six are complete.
std::vector<std::string> PlateNames(int32_t count) {
    std::vector<std::string> names;
    for (int32_t p = 0; p < count; ++p)
        names.emplace_back(kDcsPlateNames[p]);
    return names;
}

// Four plates must come back as CMYK and six as HexaChrome.
struct DcsCase {
    const char* name;
    int32_t plates;
    int32_t bits;
    bool hex;
};
// GoogleTest prints a case by its name; its fallback prints the bytes, padding never written.
void PrintTo(const DcsCase& c, std::ostream* os) {
    *os << c.name;
}

class DcsEmbedded : public testing::TestWithParam<DcsCase> {};

TEST_P(DcsEmbedded, PlatesInsideTheMainFileReadAsInks) {
    const DcsCase& c = GetParam();
    EpsRasterSpec base = Spec(1, c.bits, false, c.hex, 0);
    std::vector<std::string> plates;
    for (int32_t p = 0; p < c.plates; ++p)
        plates.push_back(PlateFile(base, p));
    test::TempFolder folder;
    std::string path = folder / "main.dcs";
    // The plates are put into the main file under their names; 5 and 4 are the raster's size from
    // Spec.
    test::SaveText(path, test::MakeDcsWithPlates(plates, PlateNames(c.plates), 5, 4));
    test::Samples got;
    ImageBufferDescriptor d{};
    // Rows out of order make the reader reposition in all plates for each request.
    ASSERT_EQ(test::ReadImage(path, 4, &got, &d, 0, {2, 0, 3, 1}), 0);
    EXPECT_EQ(d.colorSpace, c.plates == 6 ? color_space::kHexaChrome : color_space::kCMYK);
    EXPECT_EQ(d.subtractive, 1);
    // A pixel holds one sample from each plate: six plates at 16 bits make 12 bytes.
    EXPECT_EQ(d.channel[0].pixelStride, c.plates * (c.bits / 8));
    EXPECT_EQ(got, ExpectedInks(base, c.plates));
}

INSTANTIATE_TEST_SUITE_P(EpsReader, DcsEmbedded,
                         testing::Values(DcsCase{"cmyk8_binary", 4, 8, false},
                                         DcsCase{"cmyk8_hex", 4, 8, true},
                                         DcsCase{"hexachrome16_binary", 6, 16, false},
                                         DcsCase{"cmyk16_hex", 4, 16, true}),
                         [](const testing::TestParamInfo<DcsCase>& info) {
                             return std::string(info.param.name);
                         });

// Plates inside the main file can be read without a path, unlike the separate plates further down.
TEST(EpsReader, DcsIdentifiesAndReadsFromTheCallersStream) {
    EpsRasterSpec base = Spec(1, 8, false, false, 0);
    std::vector<std::string> plates;
    for (int32_t p = 0; p < 4; ++p)
        plates.push_back(PlateFile(base, p));
    std::string text = test::MakeDcsWithPlates(plates, PlateNames(4), 5, 4);
    LibraryContext context{};
    ImageFile file{};
    ImageBufferDescriptor d{};
    ASSERT_TRUE(RunInFrame(&context, [&] {
        file.callerStream = NewBufferStream(text.data(), int64_t(text.size()), &context);
        // With its plates the file must be told apart from a plain EPS, which answers 3.
        EXPECT_EQ(IdentifyImageStream(static_cast<Stream*>(file.callerStream), &context), 4);
        OpenImageFileForReading(nullptr, &d, &file, 4, &context);
    }));
    std::vector<uint8_t> row(size_t(d.channel[0].lineStride));
    ImageBufferDescriptor lines = d;
    lines.channel[0].data = row.data();
    lines.regionY = 1;
    lines.regionHeight = 1;
    ASSERT_EQ(ReadImageFileLines(&file, &lines, &context), 0);
    EXPECT_EQ(EpsStateKindOf(&file), EpsStateKind::DcsReader);
    test::Samples all = ExpectedInks(base, 4);
    // Row 1 starts after the 5 * 4 = 20 ink values of row 0.
    for (size_t i = 0; i < row.size(); ++i)
        EXPECT_EQ(row[i], all.values[size_t(5 * 4) + i]);
    EXPECT_EQ(CloseImageFileAfterReading(&file, &d, &context), 0);
}

// A separate plate: DCS 1.0 "%%CyanPlate: name" or DCS 2.0 "%%PlateFile: (Cyan) EPS Local name".
std::string SeparatePlateMain(bool dcs2, const std::vector<std::string>& files) {
    // Builds a main file that has comments but no image data, so it can be read only through the
    // plates it names.
    std::string text = "%!PS-Adobe-3.0 EPSF-3.0\r\n%%BoundingBox: 0 0 5 4\r\n";
    for (size_t p = 0; p < files.size(); ++p) {
        if (dcs2)
            text += std::string("%%PlateFile: (") + kDcsPlateNames[p] + ") EPS Local " + files[p] +
                    "\r\n";
        else
            text += std::string("%%") + kDcsPlateNames[p] + "Plate: " + files[p] + "\r\n";
    }
    text += "%%EndComments\r\n%%BeginSetup\r\n%%EndSetup\r\n% the composite is not read\r\n";
    return text;
}

TEST(EpsReader, SeparatePlatesAreFoundBesideTheMainFile) {
    EpsRasterSpec base = Spec(1, 8, true, true, 0);
    for (bool dcs2 : {false, true}) {
        test::TempFolder folder;
        std::vector<std::string> files;
        for (int32_t p = 0; p < 4; ++p) {
            // Named by the first letter of the plate, for example main.C.
            files.push_back(std::string("main.") + kDcsPlateNames[p][0]);
            test::SaveText(folder / files.back(), PlateFile(base, p));
        }
        test::SaveText(folder / "main.eps", SeparatePlateMain(dcs2, files));
        test::Samples got;
        ImageBufferDescriptor d{};
        ASSERT_EQ(test::ReadImage(folder / "main.eps", 4, &got, &d, 0), 0) << dcs2;
        EXPECT_EQ(got, ExpectedInks(base, 4)) << dcs2;

        // A main file named without a folder finds its plates by their names as written.
        std::filesystem::path was = std::filesystem::current_path();
        // The working directory belongs to the whole process. The read between the two changes
        // uses EXPECT, so that a failure does not return before the old directory is restored.
        std::filesystem::current_path(folder.Path());
        EXPECT_EQ(test::ReadImage("main.eps", 4, &got, &d, 0), 0);
        std::filesystem::current_path(was);

        // Without a name, separate plates cannot be found.
        std::string text = SeparatePlateMain(dcs2, files);
        LibraryContext context{};
        ImageFile file{};
        ImageBufferDescriptor opened{};
        bool ok = RunInFrame(&context, [&] {
            file.callerStream = NewBufferStream(text.data(), int64_t(text.size()), &context);
            OpenImageFileForReading(nullptr, &opened, &file, 4, &context);
        });
        EXPECT_FALSE(ok);
        EXPECT_EQ(ContextErrorCode(&context), kKroErrorLayoutUnsupported);
        // A failed open must not leave a half-built reader behind.
        EXPECT_EQ(file.state, nullptr);
    }
}

// Plate names from the file are bare names of regular files in the main file's folder.
TEST(EpsReader, PlateNamesThatLeaveTheFolderAreRefused) {
    EpsRasterSpec base = Spec(1, 8, false, false, 0);
    test::TempFolder folder;
    std::filesystem::create_directory(folder / "sub");
    for (int32_t p = 0; p < 4; ++p)
        test::SaveText(folder / ('p' + std::to_string(p)), PlateFile(base, p));
    test::SaveText(folder / "sub/p0", PlateFile(base, 0));
    // The link points to a valid plate in the same folder, so its refusal is due to its being a
    // link.
    ASSERT_EQ(symlink((folder / "p0").c_str(), (folder / "link").c_str()), 0);
    // A named pipe can block whoever opens it, which is why a plate has to be a regular file.
    ASSERT_EQ(mkfifo((folder / "fifo").c_str(), 0600), 0);
    // Some of these lead to a readable plate, such as sub/p0 and the absolute path, and are
    // refused for their form alone. The backslash counts as a separator as well.
    const std::string bad[] = {"sub/p0", "../p0", "..",      ".",           "link",
                               "fifo",   "sub",   "missing", folder / "p0", "sub\\p0"};
    for (bool dcs2 : {false, true}) {
        std::vector<std::string> good = {"p0", "p1", "p2", "p3"};
        test::SaveText(folder / "main.eps", SeparatePlateMain(dcs2, good));
        // Shows that the unchanged names open, so the refusals below come from the one name
        // replaced.
        EXPECT_EQ(OpenCode(folder / "main.eps", 4), 0);
        for (const std::string& name : bad) {
            std::vector<std::string> files = good;
            // Changes the second plate; the first and the last two remain valid.
            files[1] = name;
            test::SaveText(folder / "main.eps", SeparatePlateMain(dcs2, files));
            EXPECT_EQ(OpenCode(folder / "main.eps", 4), kKroErrorLayoutUnsupported)
                << name << " " << dcs2;
        }
    }
}

TEST(EpsReader, DcsPlateCountsAndMismatchesAreRefused) {
    EpsRasterSpec base = Spec(1, 8, false, false, 0);
    // Makes the first count plates, all of the same size and depth.
    auto plates = [&](int32_t count) {
        std::vector<std::string> list;
        for (int32_t p = 0; p < count; ++p)
            list.push_back(PlateFile(base, p));
        return list;
    };
    test::TempFolder folder;
    std::string path = folder / "main.dcs";
    // Orange without Green: five plates.
    test::SaveText(path, test::MakeDcsWithPlates(plates(5), PlateNames(5), 5, 4));
    EXPECT_EQ(OpenCode(path, 4), kKroErrorLayoutUnsupported);
    // No Black plate.
    test::SaveText(path, test::MakeDcsWithPlates(plates(3), PlateNames(3), 5, 4));
    EXPECT_EQ(OpenCode(path, 4), kKroErrorLayoutUnsupported);
    // A plate of another size, or another depth, than the Cyan plate's, or not grey.
    for (int32_t change = 0; change < 5; ++change) {
        std::vector<std::string> list = plates(4);
        // The third plate differs from the others in one property per round: width, height, depth,
        // and in rounds 3 and 4 its mode.
        EpsRasterSpec other = base;
        if (change == 0) other.width = 6;
        if (change == 1) other.height = 3;
        if (change == 2) other.bits = 16;
        list[2] = PlateFile(other, 2);
        if (change >= 3) {
            // These rounds edit the finished text, turning mode 1 into 3 or 2 while the stored
            // bytes stay grey.
            const std::string mode = change == 3 ? " 8 3 0 " : " 8 2 0 ";
            list[2].replace(list[2].find(" 8 1 0 "), 7, mode);
        }
        test::SaveText(path, test::MakeDcsWithPlates(list, PlateNames(4), 5, 4));
        EXPECT_EQ(OpenCode(path, 4), kKroErrorLayoutUnsupported) << change;
    }
    // A plate offset beyond the file.
    std::string text = test::MakeDcsWithPlates(plates(4), PlateNames(4), 5, 4);
    size_t at = text.find("(Magenta) EPS #");
    // The search text is 15 characters long, so the nines go in front of the offset's own digits
    // and make it far larger than the file.
    text.insert(at + 15, "99999");
    test::SaveText(path, text);
    EXPECT_EQ(OpenCode(path, 4), kKroErrorLayoutUnsupported);
    // The six plates read.
    test::SaveText(path, test::MakeDcsWithPlates(plates(6), PlateNames(6), 5, 4));
    // The last check uses the same helper without a defect, so the refusals above are not caused
    // by how the files are built.
    EXPECT_EQ(OpenCode(path, 4), 0);
}

TEST(EpsReader, GreyZeroIsFullInk) {
    EpsRasterSpec base = Spec(1, 8, false, false, 0);
    std::vector<std::string> list;
    for (int32_t p = 0; p < 4; ++p) {
        std::string plate = PlateFile(base, p);
        size_t data = plate.find("beginimage\r") + 11;
        // A stored 0 is black in a grey plate and must read as the full ink amount, 255.
        plate[data] = '\0';
        list.push_back(plate);
    }
    test::TempFolder folder;
    test::SaveText(folder / "k.dcs", test::MakeDcsWithPlates(list, PlateNames(4), 5, 4));
    test::Samples got;
    ImageBufferDescriptor d{};
    ASSERT_EQ(test::ReadImage(folder / "k.dcs", 4, &got, &d, 0, {0}), 0);
    // The first four values are the four inks of pixel (0, 0).
    for (int32_t p = 0; p < 4; ++p)
        EXPECT_EQ(got.values[size_t(p)], 255u);
}

TEST(EpsReader, FormatDriversSkipNothingOnAFailedOpen) {
    // A TIFF opened as EPS or DCS leaves no state.
    test::TempFolder folder;
    // The length 4 is needed to keep the zero byte, which would otherwise end the string.
    test::SaveText(folder / "x.tif", std::string("II*\0", 4) + std::string(100, 'x'));
    for (int32_t format : {3, 4}) {
        LibraryContext context{};
        ImageBufferDescriptor d{};
        ImageFile file{};
        // Any error will do here; what matters is the empty state checked next.
        EXPECT_NE(OpenEps(folder / "x.tif", format, &d, &file, &context), 0);
        EXPECT_EQ(file.state, nullptr);
    }
}

} // namespace
} // namespace kro
