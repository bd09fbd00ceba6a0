// Document analysis against outside tools: shapes ImageMagick draws (without antialiasing) on a
// light grey bed are traced into the boxes its connected-components analysis prints, and pages
// of Times-Roman lines that Ghostscript renders pass the text-line test while drawn and blank
// pages do not.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "kro311/analysis/document/outline_boxes.h"
#include "kro311/analysis/document/text_lines.h"
#include "kro311/analysis/scene/image_analysis.h"
#include "tests/analysis/analysis_fixture.h"
#include "tests/analysis/oracle/drawn_pages.h"
#include "tests/analysis/oracle/outside_tools.h"

namespace kro::test {
namespace {

// Compares the analysis with pages made by outside programs, and skips a test when its program is
// missing. Drawn shapes go through ImageMagick's component listing and through AnalyzeImageEntry,
// and the two sets of boxes must agree. Rendered text goes to the text-line test directly and then
// through the whole analysis, while drawn and blank pages take only the second way. There the
// verdict is read from flag 0x8000, clear for text and set for no text.
class DocumentOracleTest : public AnalysisTest {
  protected:
    std::string Path(const char* name) { return root_.Path() + name; }
};

TEST_F(DocumentOracleTest, TracedBoxesAreImageMagicksComponents) {
    if (!HaveTool("convert")) GTEST_SKIP();
    const int32_t w = 640, h = 480;
    const std::string raw = Path("shapes.gray");
    // Without antialiasing each pixel is either black or the bed's grey, so the gray(0) components
    // are whole shapes. The inner circle is painted in the bed's grey, which makes the last large
    // shape a ring whose hole is not in that list.
    const std::string draw =
        "convert -size 640x480 xc:gray92 +antialias -fill black"
        " -draw \"rectangle 20,30 159,129\" -draw \"ellipse 320,110 90,60 0,360\""
        " -draw \"polygon 480,20 620,60 600,200 500,170\""
        " -draw \"polygon 40,200 200,250 120,420\" -draw \"circle 400,340 480,340\""
        " -fill gray92 -draw \"circle 400,340 430,340\" -fill black"
        " -draw \"rectangle 560,300 579,319\" -depth 8 gray:" +
        raw;
    RunTool(draw);
    std::vector<uint8_t> pixels = FileBytes(raw);
    ASSERT_EQ(pixels.size(), size_t(w) * size_t(h)) << draw;
    const std::vector<ConnectedComponent> components = ComponentsOfColour(
        RunTool("convert -size 640x480 -depth 8 gray:" + raw +
                " -define connected-components:verbose=true -connected-components 8 null:"),
        "gray(0)");
    ASSERT_GE(components.size(), 6u);
    TestImage page(w, h, 1, 8, kGraySpace, {"shapes"},
                   [&](int32_t, int32_t x, int32_t y) { return pixels[size_t(y) * w + x]; });
    ImageAnalysisParameters p{};
    p.modeBits = 0x1;
    // 0x10 is the level mask; with a mask flag given, the analysis does not pick the masks itself.
    p.flags = 0x1 | 0x10;
    ASSERT_EQ(AnalyzeImageEntry(library_, &p, page.descriptor()), 0);
    // The components that pass the rules: sides over a tenth of the bordered width, ratio < 14.
    const int32_t minSide = (w + 2 + 5) / 10;
    size_t passing = 0;
    for (const ConnectedComponent& c : components) {
        // OutlineBox corners are inclusive and count a one-pixel border, hence the shift by one.
        // The first rectangle, x 20 to 159, has c.x 20 and c.w 140 and becomes 21 to 160; the
        // region below is compared unshifted, with right one past the last pixel, as 20 to 160.
        const OutlineBox box{{c.x + 1, c.y + 1}, {c.x + c.w, c.y + c.h}};
        if (!BoxPassesSize(box, minSide, kDefaultSideRatioLimit)) continue;
        ++passing;
        bool found = false;
        for (int32_t r = 0; r < p.regionCount; ++r) {
            const SceneRegion& g = p.regions[r];
            found = found || (g.left == c.x && g.top == c.y && g.right == c.x + c.w &&
                              g.bottom == c.y + c.h);
        }
        EXPECT_TRUE(found) << c.w << "x" << c.h << "+" << c.x << "+" << c.y;
    }
    // The loop shows that no expected box is absent; equal counts show that the analysis adds
    // none, such as one for the ring's hole.
    EXPECT_EQ(size_t(p.regionCount), passing);
    EXPECT_EQ(passing, 5u); // the 20 x 20 square is too small
}

// A 600 x 800 page of `lines` Times-Roman lines; 8-bit grey rows.
std::vector<uint8_t> RenderTextPage(const std::string& folder, int32_t lines) {
    // At 72 dpi a point is a pixel, so 32 lines give a pitch of 25 rows and a size of 20, and 128
    // lines give 6.25 and 5.
    const double pitch = 800.0 / lines, size = pitch * 0.8;
    const std::string ps = folder + "lines.ps", pgm = folder + "lines.pgm";
    {
        // The inner scope closes the stream, so the script is fully written before Ghostscript
        // opens it.
        std::ofstream out(ps);
        // PostScript's y runs upwards, so line i has its baseline at 800 - i * pitch - size: with
        // 32 lines the first sits at 780 and the last at 5.
        out << "%!\n/Times-Roman findfont " << size << " scalefont setfont\n0 1 " << lines - 1
            << " { " << pitch << " mul 800 exch sub " << size << " sub 20 exch moveto"
            << " (Photographs and documents lie on the bed of the scanner, line by line.) show"
            << " } for showpage\n";
    }
    RunTool("gs -q -dSAFER -dNOPAUSE -dBATCH -sDEVICE=pgmraw -g600x800 -r72 -dTextAlphaBits=1"
            " -dGraphicsAlphaBits=1 -sOutputFile=" +
            pgm + " " + ps);
    const std::vector<uint8_t> file = FileBytes(pgm);
    // "P5", a comment, "600 800", "255": the samples follow the fourth newline.
    size_t at = 0;
    for (int32_t newlines = 0; at < file.size() && newlines < 4; ++at)
        newlines += file[at] == '\n' ? 1 : 0;
    // A missing or cut-off rendering gives an empty vector, which the caller must check before
    // indexing.
    if (file.size() < at + 600u * 800u) return {};
    return std::vector<uint8_t>(file.begin() + long(at), file.begin() + long(at + 600u * 800u));
}

TEST_F(DocumentOracleTest, GhostscriptTextPagesPassTheTextLineTest) {
    if (!HaveTool("gs")) GTEST_SKIP();
    for (int32_t lines : {32, 64, 128}) {
        std::vector<uint8_t> rows = RenderTextPage(root_.Path(), lines);
        ASSERT_FALSE(rows.empty()) << lines;
        ImageBufferDescriptor page{};
        page.fullWidth = page.regionWidth = 600;
        page.fullHeight = page.regionHeight = 800;
        page.channelCount = 1;
        page.colorSpace = kGraySpace;
        // The descriptor points straight into rows, 8 bits a sample, one byte apart and 600 bytes
        // a row, so rows has to outlive it.
        page.channel[0] = {nullptr, rows.data(), 8, 1, 600};
        EXPECT_EQ(DetectTextLinesIn(page, kPageTextLineTest), 1) << lines << " lines";
        // Through the analysis: a document, so the merge flag stays clear.
        TestImage image(600, 800, 1, 8, kGraySpace, {"text"},
                        [&](int32_t, int32_t x, int32_t y) { return rows[size_t(y) * 600 + x]; });
        ImageAnalysisParameters p{};
        p.flags = 0x10;
        EXPECT_EQ(AnalyzeImageEntry(library_, &p, image.descriptor()), 0);
        EXPECT_EQ(p.flags & 0x8000u, 0u) << lines << " lines";
    }
}

TEST_F(DocumentOracleTest, DrawnAndBlankPagesAreNoText) {
    if (!HaveTool("convert")) GTEST_SKIP();
    const std::string raw = Path("photos.gray");
    RunTool("convert -size 600x800 xc:white +antialias -fill gray40"
            " -draw \"rectangle 60,80 359,299\" -fill gray20 -draw \"rectangle 100,400 539,719\""
            " -fill black -draw \"ellipse 450,200 80,60 0,360\" -depth 8 gray:" +
            raw);
    const std::vector<uint8_t> photos = FileBytes(raw);
    // The image callback below indexes rows unchecked, so a short file has to stop the test here.
    ASSERT_EQ(photos.size(), 600u * 800u);
    const std::vector<uint8_t> blank(600u * 800u, 255);
    for (const std::vector<uint8_t>* rows : {&photos, &blank}) {
        TestImage image(600, 800, 1, 8, kGraySpace, {"page"}, [&](int32_t, int32_t x, int32_t y) {
            return (*rows)[size_t(y) * 600 + x];
        });
        ImageAnalysisParameters p{};
        p.flags = 0x10;
        EXPECT_EQ(AnalyzeImageEntry(library_, &p, image.descriptor()), 0);
        // Both pages must get the flag: solid shapes have dark areas but no lines of text, and the
        // blank page has no dark pixel at all.
        EXPECT_EQ(p.flags & 0x8000u, 0x8000u) << (rows == &blank ? "blank" : "photographs");
    }
}

} // namespace
} // namespace kro::test
