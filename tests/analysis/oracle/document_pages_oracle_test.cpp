// Document binarisation, ink boxes, segmentation and region classes on pages that ImageMagick
// (shapes, +antialias) and Ghostscript (text, anti-aliasing off) draw: the ink is ImageMagick's
// edge mask, the boxes its 8-connected components, the text and picture regions those drawn,
// and the colour classes agree with identify's image types; a 3000 x 2000 page through the
// whole analysis gives what the stages give on their own.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "kro311/analysis/document/ink_regions.h"
#include "kro311/analysis/document/outline_boxes.h"
#include "kro311/analysis/document/region_color.h"
#include "kro311/analysis/document/segment_passes.h"
#include "kro311/analysis/scene/image_analysis.h"
#include "kro311/analysis/scene/scene_stages.h"
#include "tests/address_sanitizer.h"
#include "tests/analysis/analysis_fixture.h"
#include "tests/analysis/oracle/drawn_pages.h"
#include "tests/analysis/oracle/outside_tools.h"

namespace kro::test {
namespace {

ImageBufferDescriptor RgbView(std::vector<uint8_t>& rows, int32_t width, int32_t height) {
    ImageBufferDescriptor page = GrayView(rows, width, height);
    page.channelCount = 3;
    page.colorSpace = kRgbSpace;
    page.channel[0] = {nullptr, rows.data(), 8, 3, width * 3};
    page.channelOffset[1] = 1;
    page.channelOffset[2] = 2;
    return page;
}

// Pages of w x h that ImageMagick draws in one run, each `draw` in black on white without
// antialiasing, as 8-bit grey rows (empty for a page that failed).
std::vector<std::vector<uint8_t>> MagickPages(const std::string& folder, int32_t w, int32_t h,
                                              const std::vector<std::string>& draws) {
    std::string command =
        "convert -size " + std::to_string(w) + "x" + std::to_string(h) + " +antialias";
    for (const std::string& draw : draws)
        command += " \\( xc:white -fill black " + draw + " \\)";
    RunTool(command + " -depth 8 +adjoin gray:" + folder + "drawn%d.gray");
    std::vector<std::vector<uint8_t>> pages;
    for (size_t i = 0; i < draws.size(); ++i)
        pages.push_back(FileBytes(folder + "drawn" + std::to_string(i) + ".gray"));
    return pages;
}

// The grey files of w x h as ImageMagick's input list.
std::string MagickInputs(int32_t w, int32_t h, const std::vector<std::string>& files) {
    std::string inputs = "-size " + std::to_string(w) + "x" + std::to_string(h) + " -depth 8";
    for (const std::string& file : files)
        inputs += " gray:" + file;
    return inputs;
}

// Shapes of several kinds inside the processed area and away from the tracing margin.
const char kShapes[] = "-draw \"rectangle 40,40 129,109\" -draw \"ellipse 250,80 60,40 0,360\""
                       " -draw \"polygon 40,170 170,200 110,280\" -draw \"circle 300,220 350,220\""
                       " -fill white -draw \"circle 300,220 320,220\"";

// PostScript of a grey ramp from 30 to 220 across the rectangle (x, top, w, h) of a page
// `pageHeight` high, drawn one column at a time.
std::string GradientPhotograph(int32_t x, int32_t top, int32_t w, int32_t h, int32_t pageHeight) {
    char ps[256];
    std::snprintf(ps, sizeof ps,
                  "0 1 %d { dup %d div 190 mul 30 add 255 div setgray %d add %d 1 %d rectfill } "
                  "for\n",
                  w - 1, w, x, pageHeight - top - h, h);
    return ps;
}

// 8 x 8 grey squares in a staggered grid: no two share a row or column edge, so none join.
std::string SquareGrid(int32_t pageHeight) {
    std::string ps = "0.5 setgray\n";
    for (int32_t row = 0; row < 8; ++row)
        for (int32_t col = 0; col < 8; ++col)
            ps += std::to_string(12 + col * 72 + row % 2 * 5) + " " +
                  std::to_string(pageHeight - (12 + row * 97 + col % 2 * 7) - 84) +
                  " 60 84 rectfill\n";
    return ps;
}

// Saturated red towards yellow (over 256 colours), a grey ramp (as equal RGB components: a grey
// level would leave Ghostscript's colour conversion a level off neutral here and there), black
// text on white: three regions of 180 x 160 at x = 20, 210 and 400, y = 20.
std::string ColourRegions(int32_t pageHeight) {
    return "0 1 179 { /x exch def 0 1 159 { /y exch def 1 x 180 div y 160 div 0.3 mul 0 "
           "setrgbcolor x 20 add y 20 add 1 1 rectfill } for } for\n"
           "0 1 179 { dup 180 div 0.7 mul 0.15 add dup dup setrgbcolor 210 add 20 1 160 "
           "rectfill } for\n0 setgray\n" +
           TextBlock(402, 22, 176, 11, 11, pageHeight);
}

// The large page of the end-to-end tests: 3000 x 2000 as a scanner delivers a page; the
// sanitizer build, some twenty times slower here, analyses one a sixteenth of its area.
#if defined(KRO_TEST_UNDER_ASAN)
constexpr int32_t kLargeWidth = 750, kLargeHeight = 500;
#else
constexpr int32_t kLargeWidth = 3000, kLargeHeight = 2000;
#endif

// Text in two columns and a photograph in the right one, all scaled to the page.
std::string LargeTextPage(int32_t w, int32_t h) {
    const double s = w / 3000.0;
    return TextBlock(150 * s, 150 * s, 1200 * s, 60, 24 * s, h) +
           TextBlock(1600 * s, 150 * s, 1250 * s, 24, 24 * s, h) +
           GradientPhotograph(int32_t(1600 * s), int32_t(1000 * s), int32_t(1250 * s),
                              int32_t(850 * s), h);
}

// The Ghostscript pages of these tests.
enum class Page {
    kInkText,
    kTextAlone,
    kTextAndPhotograph,
    kSquares,
    kShortText,
    kTallerText,
    kSmallText,
    kLargeText,
    kColourRegions, // RGB
};

PostScriptPage PageOf(Page page) {
    switch (page) {
    case Page::kInkText:
        return {TextBlock(30, 30, 340, 12, 14, 300), 400, 300};
    case Page::kTextAlone:
        return {TextBlock(60, 80, 480, 34, 14, 800), 600, 800};
    case Page::kTextAndPhotograph: // text in two columns above and beside a photograph
        return {TextBlock(60, 80, 220, 34, 14, 800) + TextBlock(320, 80, 240, 16, 14, 800) +
                    GradientPhotograph(320, 420, 240, 280, 800),
                600, 800};
    case Page::kSquares:
        return {SquareGrid(800), 600, 800};
    case Page::kShortText:
        return {TextBlock(40, 30, 520, 8, 16, 255), 600, 255};
    case Page::kTallerText:
        return {TextBlock(40, 30, 520, 8, 16, 300), 600, 300};
    case Page::kSmallText:
        return {TextBlock(30, 40, 240, 20, 12, 400), 300, 400};
    case Page::kLargeText:
        return {LargeTextPage(kLargeWidth, kLargeHeight), kLargeWidth, kLargeHeight};
    case Page::kColourRegions:
        return {ColourRegions(200), 600, 200};
    }
    return {};
}

// The pages in one Ghostscript run (each test runs in a process of its own, and each run costs
// a start-up).
std::vector<std::vector<uint8_t>>
DrawPages(const std::string& folder, std::initializer_list<Page> pages, int32_t channels = 1) {
    std::vector<PostScriptPage> specs;
    for (Page page : pages)
        specs.push_back(PageOf(page));
    return RenderPostScriptPages(folder, specs, channels);
}

class DocumentPagesOracleTest : public AnalysisTest {
  protected:
    std::string Folder() { return root_.Path(); }
};

// The ink tracing's rules as the segmentation sets them: sides over 4 pixels, under two thirds
// of the page, reaching into neither both 7.5 % zones of a side, at most one side on the border.
bool PassesInkRules(const ConnectedComponent& c, int32_t w, int32_t h) {
    const OutlineBox box{{c.x, c.y}, {c.x + c.w - 1, c.y + c.h - 1}};
    const int32_t bx = int32_t(0.5 * w * 0.15), by = int32_t(0.5 * h * 0.15);
    const bool spans =
        (box.min.x < bx && box.max.x > w - bx) || (box.min.y < by && box.max.y > h - by);
    const double share =
        double(box.max.x - box.min.x) * double(box.max.y - box.min.y) / (double(w) * h);
    return BoxPassesSize(box, 4, 0) && share < 0.66666 && !spans &&
           CountBorderSides(box, w, h) <= 1;
}

// The ink of drawn pages equals ImageMagick's edge mask inside the processed area and is 0
// outside it; the ink boxes of the drawn shapes are ImageMagick's 8-connected components of the
// ink that pass the rules, a box over 70 % of the page and a full-width rule give none. Each
// tool runs once over all the pages.
TEST_F(DocumentPagesOracleTest, InkIsImageMagicksEdgeMaskAndItsBoxesItsComponents) {
    if (!HaveTool("convert") || !HaveTool("gs")) GTEST_SKIP();
    const int32_t w = 400, h = 300;
    struct Case {
        const char* name;
        std::string draw; // ImageMagick's drawing, or none
        int32_t reported; // boxes; -1: not compared
    };
    const Case cases[] = {
        {"shapes (a ring's inner edge lies inside its box)", kShapes, 4},
        {"a box covering 70 % of the page fails", "-draw \"rectangle 33,25 366,274\"", 0},
        {"a rule across the full width spans the page", "-draw \"rectangle 0,140 399,145\"", 0},
        {"Ghostscript text", "", -1},
        {"a uniform grey page", "", 0},
    };
    std::vector<std::vector<uint8_t>> pages =
        MagickPages(Folder(), w, h, {cases[0].draw, cases[1].draw, cases[2].draw});
    pages.push_back(DrawPages(Folder(), {Page::kInkText})[0]);
    pages.emplace_back(size_t(w) * h, 128);
    std::vector<InkImage> inks(pages.size());
    std::vector<std::string> pageFiles, inkFiles;
    for (size_t i = 0; i < pages.size(); ++i) {
        ASSERT_EQ(pages[i].size(), size_t(w) * h) << cases[i].name;
        ImageBufferDescriptor view = GrayView(pages[i], w, h);
        MakeInkImage(view, &inks[i]);
        BinarizeLocalContrast(view, inks[i].image, kContrastWindow);
        pageFiles.push_back(Folder() + "page" + std::to_string(i) + ".gray");
        inkFiles.push_back(Folder() + "ink" + std::to_string(i) + ".gray");
        ASSERT_TRUE(WriteBytes(pageFiles.back(), pages[i]));
        ASSERT_TRUE(WriteBytes(inkFiles.back(), inks[i].pixels));
    }
    RunTool("convert " + MagickInputs(w, h, pageFiles) +
            " -morphology Edge Square:1 -threshold 0 -depth 8 +adjoin gray:" + Folder() +
            "edge%d.gray");
    // The components of the shapes' ink (the unit tests hold the other rules to components of
    // their own: one listing is what this costs).
    const std::vector<ConnectedComponent> components = ComponentsOfColour(
        RunTool("convert " + MagickInputs(w, h, {inkFiles[0]}) +
                " -define connected-components:verbose=true -connected-components 8 null:"),
        "gray(255)");
    ASSERT_FALSE(components.empty());
    const int32_t mx = w / 40 + 1, my = h / 40 + 1;
    for (size_t i = 0; i < pages.size(); ++i) {
        const Case& c = cases[i];
        const std::vector<uint8_t> mask =
            FileBytes(Folder() + "edge" + std::to_string(i) + ".gray");
        ASSERT_EQ(mask.size(), pages[i].size()) << c.name;
        int64_t inkPixels = 0, mismatches = 0;
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x) {
                const bool inside = x >= mx && x < w - mx && y >= my && y < h - my;
                const uint8_t expected = inside && mask[size_t(y) * w + x] != 0 ? kInk : 0;
                const uint8_t got = inks[i].pixels[size_t(y) * w + x];
                mismatches += got != expected;
                inkPixels += got != 0;
            }
        EXPECT_EQ(mismatches, 0) << c.name;
        if (c.draw.empty() && c.reported == 0)
            EXPECT_EQ(inkPixels, 0) << c.name;
        else
            EXPECT_GT(inkPixels, 1000) << c.name;
        SegmentationState state = InkTracingState(w, h);
        TraceInkRegions(inks[i].image, &state, kMostInkBoxes);
        std::vector<std::tuple<int32_t, int32_t, int32_t, int32_t>> got;
        for (const SegmentRegion& r : state.regions)
            got.emplace_back(r.left, r.top, r.right, r.bottom);
        if (c.reported >= 0) {
            EXPECT_EQ(int32_t(got.size()), c.reported) << c.name;
        }
        if (i != 0) continue;
        // The passing components, less those inside another component's box (a tracing start
        // inside a found box is skipped).
        std::vector<std::tuple<int32_t, int32_t, int32_t, int32_t>> expected;
        for (const ConnectedComponent& a : components) {
            const bool inner =
                std::any_of(components.begin(), components.end(), [&](const ConnectedComponent& b) {
                    return &a != &b && a.x >= b.x && a.y >= b.y && a.x + a.w <= b.x + b.w &&
                           a.y + a.h <= b.y + b.h;
                });
            if (!inner && PassesInkRules(a, w, h))
                expected.emplace_back(a.x, a.y, a.x + a.w, a.y + a.h);
        }
        std::sort(expected.begin(), expected.end());
        std::sort(got.begin(), got.end());
        EXPECT_EQ(got, expected);
    }
}

TEST_F(DocumentPagesOracleTest, GhostscriptPagesSegmentIntoTextAndPictures) {
    if (!HaveTool("gs")) GTEST_SKIP();
    const int32_t w = 600, h = 800;
    // Text alone: one text region.
    std::vector<std::vector<uint8_t>> pages =
        DrawPages(Folder(), {Page::kTextAlone, Page::kTextAndPhotograph});
    std::vector<uint8_t>& text = pages[0];
    ASSERT_EQ(text.size(), size_t(w) * h);
    ImageAnalysisParameters alone{};
    SegmentScene(library_, GrayView(text, w, h), &alone);
    ASSERT_EQ(alone.regionCount, 1);
    EXPECT_EQ(alone.regions[0].skip, 1);
    // Text in two columns above and beside a photograph of 240 x 280 at (320, 420).
    std::vector<uint8_t>& mixed = pages[1];
    ASSERT_EQ(mixed.size(), size_t(w) * h);
    ImageAnalysisParameters p{};
    SegmentScene(library_, GrayView(mixed, w, h), &p);
    ASSERT_GE(p.regionCount, 2);
    // The photograph of 240 x 280 at (320, 420); the text above and beside it.
    ExpectOnePictureBesideText(p, 320, 420, 560, 700, 4, 4);
}

// More than 50 survivors, a page under 256 rows, pages that are not 8-bit grey.
TEST_F(DocumentPagesOracleTest, SegmentationEdgesOnGhostscriptPages) {
    if (!HaveTool("gs")) GTEST_SKIP();
    std::vector<std::vector<uint8_t>> pages = DrawPages(
        Folder(), {Page::kSquares, Page::kShortText, Page::kTallerText, Page::kSmallText});
    // 64 squares survive the passes: one region inset by 7.5 % on every side.
    ASSERT_EQ(pages[0].size(), 600u * 800u);
    ImageAnalysisParameters many{};
    SegmentScene(library_, GrayView(pages[0], 600, 800), &many);
    ASSERT_EQ(many.regionCount, 1);
    EXPECT_EQ(many.regions[0].skip, 1);
    EXPECT_EQ(std::tie(many.regions[0].left, many.regions[0].top, many.regions[0].right,
                       many.regions[0].bottom),
              std::make_tuple(45, 60, 555, 740));
    // The line test leaves the shape types of a page under 256 rows as they were.
    for (const int32_t h : {255, 300}) {
        std::vector<uint8_t>& rows = pages[h < 256 ? 1 : 2];
        ASSERT_EQ(rows.size(), 600u * size_t(h));
        ImageBufferDescriptor view = GrayView(rows, 600, h);
        InkImage ink;
        MakeInkImage(view, &ink);
        BinarizeLocalContrast(view, ink.image, kContrastWindow);
        SegmentationState state = InkTracingState(600, h);
        TraceInkRegions(ink.image, &state, kMostInkBoxes);
        MeasureRegions(state, ink.image);
        ASSERT_GT(state.regions.size(), 10u) << h;
        std::vector<int32_t> byShape;
        for (const SegmentRegion& r : state.regions)
            byShape.push_back(r.type);
        CheckTextLines(state, ink.image);
        int32_t changed = 0;
        for (size_t i = 0; i < byShape.size(); ++i)
            changed += state.regions[i].type != byShape[i];
        if (h < 256)
            EXPECT_EQ(changed, 0);
        else
            EXPECT_GT(changed, 0); // from 256 rows the line test decides
    }
    // The same text page as 8-bit grey, as RGB and as 16-bit grey.
    const int32_t w = 300, h = 400;
    std::vector<uint8_t>& gray = pages[3];
    ASSERT_EQ(gray.size(), size_t(w) * h);
    std::vector<uint8_t> rgb(gray.size() * 3), deep(gray.size() * 2);
    for (size_t i = 0; i < gray.size(); ++i) {
        std::fill_n(&rgb[3 * i], 3, gray[i]);
        const uint16_t v = uint16_t(gray[i] * 257);
        std::memcpy(&deep[2 * i], &v, 2);
    }
    ImageBufferDescriptor wide = GrayView(deep, w, h);
    wide.channel[0] = {nullptr, deep.data(), 16, 2, w * 2};
    ImageAnalysisParameters check{};
    SegmentScene(library_, GrayView(gray, w, h), &check);
    EXPECT_GE(check.regionCount, 1);
    for (const ImageBufferDescriptor& page : {RgbView(rgb, w, h), wide}) {
        ImageAnalysisParameters p{};
        p.regionCount = 7;
        SegmentScene(library_, page, &p);
        EXPECT_EQ(p.regionCount, 0) << page.channelCount << " channels, " << page.channel[0].bits;
    }
}

TEST_F(DocumentPagesOracleTest, ColourClassesAgreeWithIdentifysTypes) {
    if (!HaveTool("gs") || !HaveTool("identify")) GTEST_SKIP();
    const int32_t w = 600, h = 200;
    std::vector<uint8_t> rows = DrawPages(Folder(), {Page::kColourRegions}, 3)[0];
    ASSERT_EQ(rows.size(), size_t(w) * h * 3);
    const std::string file = Folder() + "regions.ppm";
    {
        std::string header = "P6\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n";
        std::vector<uint8_t> bytes(header.begin(), header.end());
        bytes.insert(bytes.end(), rows.begin(), rows.end());
        ASSERT_TRUE(WriteBytes(file, bytes));
    }
    struct Case {
        int32_t left;
        uint32_t space;
        const char* type;
    };
    const Case cases[] = {{20, kRegionSpaceRGB, "TrueColor"},
                          {210, kRegionSpaceGray, "Grayscale"},
                          {400, kRegionSpaceBW, "Bilevel"}};
    // The classification reads columns left + 1 .. right and rows top + 1 .. bottom.
    std::string crops;
    for (const Case& c : cases)
        crops += " '" + file + "[180x160+" + std::to_string(c.left) + "+20]'";
    std::istringstream types(RunTool("identify -format '%[type]\\n'" + crops));
    ImageBufferDescriptor page = RgbView(rows, w, h);
    for (const Case& c : cases) {
        std::string type;
        std::getline(types, type);
        EXPECT_EQ(type, c.type) << c.left;
        SceneRegion region{};
        region.left = c.left - 1;
        region.top = 19;
        region.right = c.left + 179;
        region.bottom = 179;
        ClassifyRegionColor(library_, region, page, 0);
        EXPECT_EQ(region.colorSpace, c.space) << c.type;
        EXPECT_EQ(region.regionClass, 1) << c.type;
    }
}

// An RGB bed of light grain with three colour photographs placed in thirds of the page (their
// patterns from tables per column, row and diagonal, so that drawing stays cheap in a sanitizer
// build).
struct PhotoBox {
    int32_t x0, y0, x1, y1;
};
std::vector<PhotoBox> PhotoBoxes(int32_t w, int32_t h) {
    const double sx = w / 3000.0, sy = h / 2000.0;
    std::vector<PhotoBox> boxes;
    for (const PhotoBox& b : {PhotoBox{200, 200, 1300, 900}, PhotoBox{1700, 250, 2800, 1000},
                              PhotoBox{600, 1200, 2000, 1850}})
        boxes.push_back(
            {int32_t(b.x0 * sx), int32_t(b.y0 * sy), int32_t(b.x1 * sx), int32_t(b.y1 * sy)});
    return boxes;
}

std::vector<uint8_t> PhotographPage(int32_t w, int32_t h) {
    const double s = w / 3000.0;
    std::vector<int32_t> red(static_cast<size_t>(w)), green(static_cast<size_t>(h)),
        blue(static_cast<size_t>(w + h));
    for (int32_t x = 0; x < w; ++x)
        red[size_t(x)] = int32_t(110 + 80 * std::sin(x / (70.0 * s)));
    for (int32_t y = 0; y < h; ++y)
        green[size_t(y)] = int32_t(90 + 60 * std::cos(y / (55.0 * s)));
    for (int32_t d = 0; d < w + h; ++d)
        blue[size_t(d)] = int32_t(70 + 50 * std::sin(d / (40.0 * s)));
    const std::vector<PhotoBox> photos = PhotoBoxes(w, h);
    std::vector<uint8_t> rgb(size_t(w) * h * 3);
    uint32_t noise = 99;
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            noise = noise * 1664525u + 1013904223u;
            const int32_t grain = int32_t(noise >> 29) - 4;
            int32_t value[3] = {228, 226, 222};
            for (const PhotoBox& p : photos)
                if (x >= p.x0 && x < p.x1 && y >= p.y0 && y < p.y1) {
                    value[0] = red[size_t(x)];
                    value[1] = green[size_t(y)];
                    value[2] = blue[size_t(x + y)];
                }
            for (int c = 0; c < 3; ++c)
                rgb[(size_t(y) * w + x) * 3 + size_t(c)] =
                    uint8_t(std::clamp(value[c] + grain, 0, 255));
        }
    return rgb;
}

bool SameRegions(const ImageAnalysisParameters& a, const ImageAnalysisParameters& b) {
    if (a.regionCount != b.regionCount) return false;
    for (int32_t i = 0; i < a.regionCount; ++i) {
        const SceneRegion &r = a.regions[i], &s = b.regions[i];
        if (std::tie(r.skip, r.left, r.top, r.right, r.bottom, r.colorSpace, r.regionClass) !=
            std::tie(s.skip, s.left, s.top, s.right, s.bottom, s.colorSpace, s.regionClass))
            return false;
    }
    return true;
}

// Photographs found and classified by the analysis are classified alike by the stage on its own.
TEST_F(DocumentPagesOracleTest, LargePhotographPageThroughTheAnalysisGivesTheStagesClasses) {
    const int32_t w = kLargeWidth, h = kLargeHeight;
    std::vector<uint8_t> photos = PhotographPage(w, h);
    ImageBufferDescriptor page = RgbView(photos, w, h);
    ImageAnalysisParameters classified{};
    classified.modeBits = 0x1;
    classified.flags = 0x1 | 0x2;
    ASSERT_EQ(AnalyzeImageEntry(library_, &classified, &page), 0);
    ASSERT_EQ(classified.regionCount, 3);
    ImageAnalysisParameters again = classified;
    for (int32_t i = 0; i < again.regionCount; ++i) {
        again.regions[i].colorSpace = 0;
        again.regions[i].regionClass = 0;
    }
    ExtractSceneFeatures(library_, page, &again, 0);
    EXPECT_TRUE(SameRegions(again, classified));
    for (int32_t i = 0; i < classified.regionCount; ++i)
        EXPECT_EQ(classified.regions[i].colorSpace, kRegionSpaceRGB) << i;
}

// A text page with a photograph, segmented and classified by the stages and by the library
// function (the segmentation tests check on a smaller page that the interface row gives the
// library function's record).
TEST_F(DocumentPagesOracleTest, LargeTextPageThroughTheAnalysisGivesTheStagesRegions) {
    if (!HaveTool("gs")) GTEST_SKIP();
    const int32_t w = kLargeWidth, h = kLargeHeight;
    std::vector<uint8_t> text = DrawPages(Folder(), {Page::kLargeText})[0];
    ASSERT_EQ(text.size(), size_t(w) * h);
    ImageBufferDescriptor page = GrayView(text, w, h);
    ImageAnalysisParameters stages{}, library{};
    SegmentScene(library_, page, &stages);
    ExtractSceneFeatures(library_, page, &stages, 0);
    library.modeBits = 0x10;
    library.flags = 0x1 | 0x2;
    ASSERT_EQ(AnalyzeImageEntry(library_, &library, &page), 0);
    ASSERT_GE(stages.regionCount, 2);
    EXPECT_TRUE(SameRegions(stages, library));
    const double s = w / 3000.0;
    for (int32_t i = 0; i < library.regionCount; ++i)
        EXPECT_EQ(library.regions[i].colorSpace,
                  library.regions[i].skip != 0 ? kRegionSpaceBW : kRegionSpaceGray)
            << i;
    const int32_t left = int32_t(1600 * s), top = int32_t(1000 * s);
    ExpectOnePictureBesideText(library, left, top, left + int32_t(1250 * s), top + int32_t(850 * s),
                               4, 4);
}

// Mode 1 on the full photograph page: the three photographs come out as regions (each
// within a few pixels of its drawing) and are classified as colour.
TEST_F(DocumentPagesOracleTest, LargePhotographPageInMode1GivesThePhotographs) {
    const int32_t w = kLargeWidth, h = kLargeHeight;
    std::vector<uint8_t> photos = PhotographPage(w, h);
    ImageBufferDescriptor page = RgbView(photos, w, h);
    ImageAnalysisParameters p{};
    p.flags = 0x1 | 0x2 | 0x8;
    p.analysisMode = 1;
    ASSERT_EQ(AnalyzeImageEntry(library_, &p, &page), 0);
    const std::vector<PhotoBox> drawn = PhotoBoxes(w, h);
    ASSERT_EQ(p.regionCount, int32_t(drawn.size()));
    for (int32_t i = 0; i < p.regionCount; ++i) {
        const SceneRegion& r = p.regions[i];
        const PhotoBox& b = drawn[size_t(i)];
        EXPECT_LE(std::abs(r.left - b.x0), 2) << i;
        EXPECT_LE(std::abs(r.top - b.y0), 2) << i;
        EXPECT_LE(std::abs(r.right - b.x1), 2) << i;
        EXPECT_LE(std::abs(r.bottom - b.y1), 2) << i;
        EXPECT_EQ(r.skip, 0) << i;
        EXPECT_EQ(r.regionClass, 2) << i;
        EXPECT_EQ(r.colorSpace, kRegionSpaceRGB) << i;
    }
}

// A text page turned by a few degrees is still taken for a document, and segmented into one
// text region over the turned text: where the region's whole width smears its turned lines
// (from about 2 degrees), its columns still show them. Documents are not deskewed, so no angle
// is measured.
TEST_F(DocumentPagesOracleTest, TurnedTextPages) {
    if (!HaveTool("gs")) GTEST_SKIP();
    const int32_t w = 600, h = 800;
    const double angles[] = {0.0, 1.0, 1.5, 2.0, 3.0};
    std::vector<PostScriptPage> specs;
    for (double angle : angles)
        specs.push_back({"300 400 translate " + std::to_string(angle) +
                             " rotate -300 -400 translate\n" + TextBlock(60, 80, 480, 34, 14, h),
                         w, h});
    const std::vector<std::vector<uint8_t>> pages = RenderPostScriptPages(Folder(), specs);
    for (size_t k = 0; k < pages.size(); ++k) {
        ASSERT_EQ(pages[k].size(), size_t(w) * h) << angles[k];
        std::vector<uint8_t> text = pages[k];
        ImageBufferDescriptor page = GrayView(text, w, h);
        ImageAnalysisParameters p{};
        p.flags = 0x1 | 0x2 | 0x4;
        ASSERT_EQ(AnalyzeImageEntry(library_, &p, &page), 0) << angles[k];
        EXPECT_EQ(p.flags & 0x8000u, 0u) << angles[k]; // text lines found
        ASSERT_EQ(p.regionCount, 1) << angles[k];
        const SceneRegion& r = p.regions[0];
        EXPECT_EQ(r.skip, 1) << angles[k];
        EXPECT_EQ(r.angle, 0.0f) << angles[k];
        EXPECT_EQ(r.colorSpace, kRegionSpaceBW) << angles[k];
        // The turned text's ink, no less: the unturned block reaches 60..534 x 83..676.
        EXPECT_LE(r.left, 60) << angles[k];
        EXPECT_GE(r.right, 534) << angles[k];
        EXPECT_LE(r.top, 83) << angles[k];
        EXPECT_GE(r.bottom, 676) << angles[k];
        EXPECT_GE(r.left, 30) << angles[k];
        EXPECT_LE(r.right, 570) << angles[k];
    }
}

} // namespace
} // namespace kro::test
