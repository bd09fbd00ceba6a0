// Letter pages that Ghostscript draws (anti-aliased, as a scanner delivers them) at 72, 150 and
// 300 dpi, turned by 0 to 5 degrees: 10, 20 and 41 lines of text, alone or with a photograph
// below or beside them. The page test must find the text band however little of the height it
// fills, and the recommended road must report text regions where the lines lie; photographs
// alone (a smooth ramp, ImageMagick's plasma) must not pass for text.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "kro311/analysis/document/text_lines.h"
#include "kro311/analysis/scene/image_analysis.h"
#include "tests/address_sanitizer.h"
#include "tests/analysis/analysis_fixture.h"
#include "tests/analysis/oracle/drawn_pages.h"
#include "tests/analysis/oracle/outside_tools.h"
#include "tests/test_paths.h"

namespace kro::test {
namespace {

// A letter page in points; the text is Times-Roman of 11 points on a pitch of 13.75.
constexpr int32_t kLetterWidth = 612, kLetterHeight = 792;
// The sanitizer build, some twenty times slower here, draws the 72 dpi pages only.
#if defined(KRO_TEST_UNDER_ASAN)
constexpr int32_t kMostDrawnDpi = 72;
#else
constexpr int32_t kMostDrawnDpi = 300;
#endif
constexpr double kTextSize = 11.0, kTextPitch = kTextSize * 1.25, kTextTop = 72.0;
// A column of text is as wide as a line of a book.
constexpr double kColumnWidth = 372.0;
constexpr uint8_t kInkLevel = 128; // darker pixels are ink

enum class Photograph { kNone, kBelow, kBeside };

struct DrawnPage {
    int32_t lines;
    Photograph photograph;
    int32_t dpi;
    double degrees;
};

// Where the drawn text and photograph lie on the upright page, in points from the top left.
struct PageLayout {
    double textLeft, textTop, textRight, textBottom;
    double photoLeft, photoTop, photoRight, photoBottom; // all 0 without a photograph
};

PageLayout LayoutOf(const DrawnPage& page) {
    PageLayout l{};
    l.textLeft = 72;
    l.textTop = kTextTop;
    l.textRight = page.photograph == Photograph::kBeside ? 330 : 72 + kColumnWidth;
    l.textBottom = kTextTop + page.lines * kTextPitch;
    if (page.photograph == Photograph::kBelow) {
        l.photoLeft = 120;
        l.photoTop = l.textBottom + 40;
        l.photoRight = 480;
        l.photoBottom = std::min(l.photoTop + 260, 740.0);
    } else if (page.photograph == Photograph::kBeside) {
        l.photoLeft = 360;
        l.photoTop = 110;
        l.photoRight = 540;
        l.photoBottom = 400;
    }
    return l;
}

// A grey ramp across the box with darker discs on it, drawn column by column.
std::string PhotographPostScript(const PageLayout& l) {
    const double w = l.photoRight - l.photoLeft, h = l.photoBottom - l.photoTop;
    const double bottom = kLetterHeight - l.photoBottom;
    std::ostringstream ps;
    ps << "0 1 " << int32_t(w) - 1 << " { dup " << w << " div 0.6 mul 0.2 add setgray "
       << l.photoLeft << " add " << bottom << " 1 " << h << " rectfill } for\n";
    ps << "newpath 0.15 setgray " << l.photoLeft + w * 0.3 << " " << bottom + h * 0.6 << " "
       << h * 0.18 << " 0 360 arc fill\n";
    ps << "newpath 0.85 setgray " << l.photoLeft + w * 0.7 << " " << bottom + h * 0.3 << " "
       << h * 0.12 << " 0 360 arc fill\n";
    return ps.str();
}

// Lines of Times-Roman from (x, top) downwards, each starting a word further into the sentence
// (so that no gap between words lines up down the page, as in running text) and cut where the
// next letter would pass x + width.
std::string RunningText(double x, double top, double width, int32_t lines) {
    static const char* const kWords[] = {"Photographs", "and",  "documents", "lie",  "on",
                                         "the",         "bed",  "of",        "the",  "scanner,",
                                         "line",        "by",   "line,",     "page", "by",
                                         "page,",       "each", "read",      "once."};
    constexpr int32_t kWordCount = int32_t(sizeof kWords / sizeof kWords[0]);
    std::ostringstream ps;
    ps << "/Times-Roman findfont " << kTextSize << " scalefont setfont\n";
    for (int32_t i = 0; i < lines; ++i) {
        std::string text;
        for (int32_t k = 0; k < kWordCount; ++k)
            text += std::string(k == 0 ? "" : " ") + kWords[(i * 3 + k) % kWordCount];
        ps << x << " " << kLetterHeight - top - kTextSize - i * kTextPitch << " moveto (" << text
           << ") dup length 1 sub 0 exch 1 exch { 1 index exch 1 getinterval dup stringwidth pop"
           << " currentpoint pop add " << x + width << " lt { show } { pop } ifelse } for pop\n";
    }
    return ps.str();
}

std::string PagePostScript(const DrawnPage& page) {
    const PageLayout l = LayoutOf(page);
    std::ostringstream ps;
    ps << kLetterWidth / 2 << " " << kLetterHeight / 2 << " translate " << page.degrees
       << " rotate " << -kLetterWidth / 2 << " " << -kLetterHeight / 2 << " translate\n";
    ps << "0 setgray\n" << RunningText(l.textLeft, l.textTop, l.textRight - l.textLeft, page.lines);
    if (page.photograph != Photograph::kNone) ps << PhotographPostScript(l);
    return ps.str();
}

int32_t PixelsOf(double points, int32_t dpi) {
    return int32_t(points * dpi / 72.0 + 0.5);
}

// One Ghostscript run per resolution: 8-bit grey rows of every page at that resolution.
std::map<size_t, std::vector<uint8_t>> RenderPages(const std::string& folder,
                                                   const std::vector<DrawnPage>& pages) {
    std::map<size_t, std::vector<uint8_t>> out;
    for (const int32_t dpi : {72, 150, 300}) {
        std::vector<size_t> here;
        const std::string ps = folder + "band" + std::to_string(dpi) + ".ps";
        {
            std::ofstream file(ps);
            file << "%!\n";
            for (size_t i = 0; i < pages.size(); ++i) {
                if (pages[i].dpi != dpi) continue;
                here.push_back(i);
                file << "<< /PageSize [" << kLetterWidth << " " << kLetterHeight
                     << "] >> setpagedevice\n"
                     << PagePostScript(pages[i]) << "showpage\n";
            }
        }
        if (here.empty()) continue;
        RunTool("gs -q -dSAFER -dNOPAUSE -dBATCH -sDEVICE=pgmraw -r" + std::to_string(dpi) +
                " -dTextAlphaBits=4 -dGraphicsAlphaBits=4 -sOutputFile=" + folder + "band" +
                std::to_string(dpi) + "_%03d.pgm " + ps);
        for (size_t k = 0; k < here.size(); ++k) {
            char name[64];
            std::snprintf(name, sizeof name, "band%d_%03zu.pgm", dpi, k + 1);
            out[here[k]] = NetpbmSamples(FileBytes(folder + name), PixelsOf(kLetterWidth, dpi),
                                         PixelsOf(kLetterHeight, dpi), 1);
        }
    }
    return out;
}

std::string NameOf(const DrawnPage& page) {
    const char* photo = page.photograph == Photograph::kNone    ? "alone"
                        : page.photograph == Photograph::kBelow ? "above a photograph"
                                                                : "beside a photograph";
    std::ostringstream name;
    name << page.lines << " lines " << photo << " at " << page.dpi << " dpi, " << page.degrees
         << " degrees";
    return name.str();
}

// Every line count with and without a photograph at every resolution, the angles spread over
// them.
std::vector<DrawnPage> PageTable() {
    std::vector<DrawnPage> pages;
    // Each resolution meets every angle once over the six kinds of page; each kind three angles.
    const double angles[] = {0, 0.5, -1, 2, -3, 5};
    const int32_t resolutions[] = {72, 150, 300};
    int32_t kind = 0;
    for (const int32_t lines : {10, 20, 41})
        for (const Photograph photo : {Photograph::kNone, Photograph::kBelow}) {
            const Photograph placed =
                lines == 41 && photo != Photograph::kNone ? Photograph::kBeside : photo;
            for (int32_t r = 0; r < 3; ++r) {
                if (resolutions[r] > kMostDrawnDpi) continue;
                pages.push_back({lines, placed, resolutions[r], angles[(kind + 2 * r) % 6]});
            }
            ++kind;
        }
    return pages;
}

// A box in pixels of the page, left and top inclusive.
struct PixelBox {
    double left, top, right, bottom;
};

bool Holds(const PixelBox& box, double x, double y) {
    return x >= box.left && x <= box.right && y >= box.top && y <= box.bottom;
}

// The box (points from the top left of the upright page) as drawn turned about the page's
// centre, counter-clockwise as PostScript turns it, in pixels: the box around its four corners.
PixelBox TurnedBox(double left, double top, double right, double bottom, const DrawnPage& page) {
    const double a = page.degrees * 3.14159265358979 / 180.0, c = std::cos(a), s = std::sin(a);
    const double cx = kLetterWidth / 2.0, cy = kLetterHeight / 2.0, scale = page.dpi / 72.0;
    PixelBox box{1e9, 1e9, -1e9, -1e9};
    for (const double x : {left, right})
        for (const double y : {top, bottom}) {
            // Upwards y for the turn, downwards again for the rows.
            const double dx = x - cx, dy = cy - y;
            const double tx = cx + c * dx - s * dy, ty = cy - (s * dx + c * dy);
            box.left = std::min(box.left, tx * scale);
            box.right = std::max(box.right, tx * scale);
            box.top = std::min(box.top, ty * scale);
            box.bottom = std::max(box.bottom, ty * scale);
        }
    return box;
}

PixelBox BoxOf(const SceneRegion& r) {
    return {double(r.left), double(r.top), double(r.right), double(r.bottom)};
}

// The settings docs/analysis.md recommends for a prescanned page: the text-line test decides,
// regions are found and classified, photographs get their skew from the level mask.
ImageAnalysisParameters RecommendedParameters() {
    ImageAnalysisParameters p{};
    p.modeBits = kKroAnalysisTestForText;
    p.flags = kKroAnalysisDetectRegions | kKroAnalysisClassifyRegions | kKroAnalysisEstimateSkew |
              kKroAnalysisMaskByLevels;
    return p;
}

class TextBandPagesOracleTest : public AnalysisTest {};

// Every page is a document: its text regions hold at least 98 % of the text's ink, none holds the
// photograph's centre, and one picture region does.
TEST_F(TextBandPagesOracleTest, TextIsFoundOnEveryDrawnPage) {
    if (!HaveTool("gs")) GTEST_SKIP();
    const std::vector<DrawnPage> pages = PageTable();
    std::map<size_t, std::vector<uint8_t>> rows = RenderPages(root_.Path(), pages);
    double leastCover = 1.0;
    for (size_t i = 0; i < pages.size(); ++i) {
        const DrawnPage& page = pages[i];
        const std::string name = NameOf(page);
        const int32_t w = PixelsOf(kLetterWidth, page.dpi), h = PixelsOf(kLetterHeight, page.dpi);
        ASSERT_EQ(rows[i].size(), size_t(w) * size_t(h)) << name;
        ImageBufferDescriptor view = GrayView(rows[i], w, h);
        EXPECT_EQ(DetectTextLinesIn(view, kPageTextLineTest), 1) << name;
        ImageAnalysisParameters p = RecommendedParameters();
        ASSERT_EQ(AnalyzeImageEntry(library_, &p, &view), 0) << name;
        EXPECT_EQ(p.flags & kKroAnalysisMergeBoxes, 0u) << name; // taken for a document
        const PageLayout l = LayoutOf(page);
        const PixelBox text = TurnedBox(l.textLeft, l.textTop, l.textRight, l.textBottom, page);
        const PixelBox photo =
            TurnedBox(l.photoLeft, l.photoTop, l.photoRight, l.photoBottom, page);
        const double photoX = (photo.left + photo.right) / 2,
                     photoY = (photo.top + photo.bottom) / 2;
        int32_t pictures = 0;
        for (int32_t r = 0; r < p.regionCount; ++r) {
            const PixelBox box = BoxOf(p.regions[r]);
            if (p.regions[r].skip != 0) {
                if (page.photograph != Photograph::kNone) {
                    EXPECT_FALSE(Holds(box, photoX, photoY)) << name << ", region " << r;
                }
            } else if (page.photograph != Photograph::kNone && Holds(box, photoX, photoY)) {
                ++pictures;
            }
        }
        // The share of the text's ink (the dark pixels in its box, none of the photograph's)
        // that some text region holds.
        int64_t ink = 0, held = 0;
        for (int32_t y = std::max(0, int32_t(text.top)); y < std::min(h, int32_t(text.bottom)); ++y)
            for (int32_t x = std::max(0, int32_t(text.left)); x < std::min(w, int32_t(text.right));
                 ++x) {
                if (rows[i][size_t(y) * size_t(w) + size_t(x)] >= kInkLevel) continue;
                if (page.photograph != Photograph::kNone && Holds(photo, x, y)) continue;
                ++ink;
                bool in = false;
                for (int32_t r = 0; r < p.regionCount && !in; ++r)
                    in = p.regions[r].skip != 0 && Holds(BoxOf(p.regions[r]), x, y);
                held += in ? 1 : 0;
            }
        ASSERT_GT(ink, 0) << name;
        const double cover = double(held) / double(ink);
        leastCover = std::min(leastCover, cover);
        EXPECT_GE(cover, 0.98) << name;
        EXPECT_EQ(pictures, page.photograph != Photograph::kNone ? 1 : 0) << name;
    }
    std::printf("the text regions hold at least %.4f of the text's ink\n", leastCover);
}

// Photographs on a white bed are not text: a ramp with discs (Ghostscript), ImageMagick's
// plasma at every resolution, upright and turned; a blank page neither.
TEST_F(TextBandPagesOracleTest, PhotographsAloneAreNoText) {
    if (!HaveTool("gs") || !HaveTool("convert")) GTEST_SKIP();
    struct Case {
        int32_t dpi;
        double degrees;
        uint32_t seed; // 0: the ramp with discs
    };
    const Case cases[] = {{72, 0, 0}, {150, 3, 0},  {300, -2, 0},
                          {72, 0, 7}, {150, 2, 11}, {72, 5, 3}};
    for (const Case& c : cases) {
        if (c.dpi > kMostDrawnDpi) continue;
        const int32_t w = PixelsOf(kLetterWidth, c.dpi), h = PixelsOf(kLetterHeight, c.dpi);
        std::vector<uint8_t> rows;
        const std::string name = std::to_string(c.dpi) + " dpi, " + std::to_string(c.degrees) +
                                 " degrees, seed " + std::to_string(c.seed);
        if (c.seed == 0) {
            DrawnPage page{0, Photograph::kBelow, c.dpi, c.degrees};
            PageLayout l = LayoutOf(page);
            l.photoTop = 150;
            l.photoBottom = 600;
            std::ostringstream ps;
            ps << kLetterWidth / 2 << " " << kLetterHeight / 2 << " translate " << c.degrees
               << " rotate " << -kLetterWidth / 2 << " " << -kLetterHeight / 2 << " translate\n"
               << PhotographPostScript(l);
            const std::string file = root_.Path() + "ramp.ps";
            std::ofstream(file) << "%!\n<< /PageSize [612 792] >> setpagedevice\n"
                                << ps.str() << "showpage\n";
            RunTool("gs -q -dSAFER -dNOPAUSE -dBATCH -sDEVICE=pgmraw -r" + std::to_string(c.dpi) +
                    " -dGraphicsAlphaBits=4 -sOutputFile=" + root_.Path() + "ramp.pgm " + file);
            rows = NetpbmSamples(FileBytes(root_.Path() + "ramp.pgm"), w, h, 1);
        } else {
            const int32_t pw = PixelsOf(400, c.dpi), ph = PixelsOf(300, c.dpi);
            const std::string file = root_.Path() + "plasma.gray";
            RunTool("convert -size " + std::to_string(w) + "x" + std::to_string(h) +
                    " xc:white \\( -size " + std::to_string(pw) + "x" + std::to_string(ph) +
                    " -seed " + std::to_string(c.seed) + " plasma:fractal -rotate " +
                    std::to_string(c.degrees) + " \\) -gravity center -composite" +
                    " -colorspace gray -depth 8 gray:" + file);
            rows = FileBytes(file);
        }
        ASSERT_EQ(rows.size(), size_t(w) * size_t(h)) << name;
        ImageBufferDescriptor view = GrayView(rows, w, h);
        EXPECT_EQ(DetectTextLinesIn(view, kPageTextLineTest), 0) << name;
        ImageAnalysisParameters p = RecommendedParameters();
        ASSERT_EQ(AnalyzeImageEntry(library_, &p, &view), 0) << name;
        EXPECT_EQ(p.flags & kKroAnalysisMergeBoxes, kKroAnalysisMergeBoxes) << name;
    }
    std::vector<uint8_t> blank(612u * 792u, 255);
    ImageBufferDescriptor view = GrayView(blank, 612, 792);
    EXPECT_EQ(DetectTextLinesIn(view, kPageTextLineTest), 0);
}

// The README's page (tests/host/turned_page.ps: twelve lines above a grey photograph, 600 x 800
// at 72 dpi) turned by 0.5 to 5 degrees: the recommended road finds its text, the photograph
// road measures the photograph's skew as docs/analysis.md gives it, beside ImageMagick's
// -deskew (which reads the other sign). The level mask's skew comes in steps of about
// atan(8 / side), so each figure is held to two hundredths.
TEST_F(TextBandPagesOracleTest, TheReadmePageAtEveryAngle) {
    if (!HaveTool("gs") || !HaveTool("convert")) GTEST_SKIP();
    struct Case {
        const char* degrees;
        double ours, magick; // the figures docs/analysis.md gives
    };
    const Case cases[] = {{"0.5", -0.74, 0.45}, {"1", -1.06, 0.90}, {"1.5", -1.49, 1.45},
                          {"2", -2.23, 2.01},   {"3", -2.93, 2.85}, {"5", -5.00, 4.97}};
    const std::string page =
        FileText(std::string(KRO_TEST_SOURCE_DIR) + "/tests/host/turned_page.ps");
    const std::string turn = "2 rotate";
    ASSERT_NE(page.find(turn), std::string::npos);
    // One Ghostscript run draws every angle, one ImageMagick run deskews them all.
    const std::string ps = root_.Path() + "readme.ps";
    {
        std::ofstream file(ps);
        for (const Case& c : cases) {
            std::string turned = page;
            turned.replace(turned.find(turn), turn.size(), std::string(c.degrees) + " rotate");
            file << "save\n" << turned << "\nrestore\n";
        }
    }
    RunTool("gs -q -dSAFER -dNOPAUSE -dBATCH -sDEVICE=pgmraw -g600x800 -r72 -sOutputFile=" +
            root_.Path() + "readme%d.pgm " + ps);
    std::string pages;
    for (size_t k = 0; k < std::size(cases); ++k)
        pages += " " + root_.Path() + "readme" + std::to_string(k + 1) + ".pgm";
    std::istringstream magick(
        RunTool("convert" + pages + " -deskew 40% -format '%[deskew:angle]\\n' info:"));
    for (size_t k = 0; k < std::size(cases); ++k) {
        const Case& c = cases[k];
        std::vector<uint8_t> rows = NetpbmSamples(
            FileBytes(root_.Path() + "readme" + std::to_string(k + 1) + ".pgm"), 600, 800, 1);
        ASSERT_EQ(rows.size(), 600u * 800u) << c.degrees;
        ImageBufferDescriptor view = GrayView(rows, 600, 800);
        ImageAnalysisParameters text = RecommendedParameters();
        ASSERT_EQ(AnalyzeImageEntry(library_, &text, &view), 0) << c.degrees;
        int32_t textRegions = 0;
        for (int32_t r = 0; r < text.regionCount; ++r)
            textRegions += text.regions[r].skip != 0;
        EXPECT_GE(textRegions, 1) << c.degrees;
        ImageAnalysisParameters photo = RecommendedParameters();
        photo.modeBits = kKroAnalysisPhotographs;
        ASSERT_EQ(AnalyzeImageEntry(library_, &photo, &view), 0) << c.degrees;
        ASSERT_EQ(photo.regionCount, 1) << c.degrees;
        EXPECT_NEAR(photo.regions[0].angle, c.ours, 0.02) << c.degrees;
        double deskew = 1e9;
        magick >> deskew;
        EXPECT_NEAR(deskew, c.magick, 0.02) << c.degrees;
    }
}

} // namespace
} // namespace kro::test
