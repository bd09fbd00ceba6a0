// Every field and flag of ImageAnalysisParameters and SceneRegion, each against one bed of
// photographs that ImageMagick draws (without antialiasing): what the record says the field or
// flag does is what the drawn page shows.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <tuple>
#include <vector>

#include "kro311/analysis/scene/image_analysis.h"
#include "tests/analysis/analysis_fixture.h"
#include "tests/analysis/oracle/drawn_pages.h"
#include "tests/analysis/oracle/outside_tools.h"

namespace kro::test {
namespace {

constexpr int32_t kBedWidth = 640, kBedHeight = 480;

// A light bed (level 235) with grey photographs: a large one, one turned by 6 degrees, a long
// thin one, a small one, and one in the top left corner on the border.
const char kBed[] = "-fill gray40 -draw \"rectangle 60,60 259,199\""
                    " -fill gray30 -draw \"polygon 382,82 541,99 529,208 370,191\""
                    " -fill gray40 -draw \"rectangle 60,300 359,329\""
                    " -fill gray40 -draw \"rectangle 450,300 489,339\""
                    " -fill gray40 -draw \"rectangle 0,0 99,49\"";
// The large photograph touching a dark lid edge along the top five rows.
const char kLidEdge[] = "-fill gray40 -draw \"rectangle 60,3 259,140\""
                        " -fill black -draw \"rectangle 0,0 639,4\"";
// ImageMagick's drawing on the bed, as 8-bit rows of `channels` (1 grey, 3 RGB).
std::vector<uint8_t> DrawBed(const std::string& folder, const std::string& bed,
                             const std::string& draw, int32_t channels, const std::string& name) {
    const std::string file = folder + name + (channels == 1 ? ".gray" : ".rgb");
    RunTool("convert -size " + std::to_string(kBedWidth) + "x" + std::to_string(kBedHeight) +
            " 'xc:" + bed + "' +antialias " + draw + " -depth 8 " +
            (channels == 1 ? "gray:" : "rgb:") + file);
    return FileBytes(file);
}

ImageBufferDescriptor BedView(std::vector<uint8_t>& rows, int32_t channels) {
    ImageBufferDescriptor view = GrayView(rows, kBedWidth, kBedHeight);
    if (channels == 3) {
        view.channelCount = 3;
        view.colorSpace = kRgbSpace;
        view.channel[0] = {nullptr, rows.data(), 8, 3, kBedWidth * 3};
        view.channelOffset[1] = 1;
        view.channelOffset[2] = 2;
    }
    view.xResolution = view.yResolution = 72.0f;
    return view;
}

// The boxes of one analysis, sorted, as (left, top, right, bottom).
struct Box {
    int32_t left, top, right, bottom;
    bool operator<(const Box& o) const {
        return std::tie(left, top, right, bottom) < std::tie(o.left, o.top, o.right, o.bottom);
    }
    bool operator==(const Box& o) const {
        return std::tie(left, top, right, bottom) == std::tie(o.left, o.top, o.right, o.bottom);
    }
};

std::vector<Box> BoxesOf(const ImageAnalysisParameters& p) {
    std::vector<Box> boxes;
    for (int32_t i = 0; i < p.regionCount; ++i)
        boxes.push_back(
            {p.regions[i].left, p.regions[i].top, p.regions[i].right, p.regions[i].bottom});
    std::sort(boxes.begin(), boxes.end());
    return boxes;
}

std::string Describe(const ImageAnalysisParameters& p) {
    std::string out =
        std::to_string(p.regionCount) + " regions, flags " + std::to_string(p.flags) + ":";
    for (const Box& b : BoxesOf(p))
        out += " (" + std::to_string(b.left) + "," + std::to_string(b.top) + " " +
               std::to_string(b.right) + "," + std::to_string(b.bottom) + ")";
    return out;
}

// The photograph road with the level mask, as the fields of a case change it.
ImageAnalysisParameters Photographs(uint32_t flags) {
    ImageAnalysisParameters p{};
    p.modeBits = kKroAnalysisPhotographs;
    p.flags = kKroAnalysisDetectRegions | kKroAnalysisMaskByLevels | flags;
    return p;
}

class AnalysisRecordsOracleTest : public AnalysisTest {
  protected:
    ImageAnalysisParameters Run(ImageAnalysisParameters p, ImageBufferDescriptor& view) {
        EXPECT_EQ(AnalyzeImageEntry(library_, &p, &view), 0);
        return p;
    }
};

// The photographs of kBed as traced (right and bottom one past the last pixel).
constexpr Box kLarge{60, 60, 260, 200}, kTurned{370, 82, 542, 209}, kThin{60, 300, 360, 330},
    kSmall{450, 300, 490, 340}, kCorner{4, 4, 100, 50};

// Each field and flag changes which photographs of the bed are found, and how.
TEST_F(AnalysisRecordsOracleTest, BoxFieldsAndFlagsOnADrawnBed) {
    if (!HaveTool("convert")) GTEST_SKIP();
    std::vector<uint8_t> bed = DrawBed(root_.Path(), "gray92", kBed, 1, "bed");
    ASSERT_EQ(bed.size(), size_t(kBedWidth) * kBedHeight);
    ImageBufferDescriptor view = BedView(bed, 1);
    struct Case {
        const char* name;
        uint32_t flags;
        void (*set)(ImageAnalysisParameters&);
        std::vector<Box> boxes;
    };
    const Case cases[] = {
        {"defaults: sides under a tenth of the width are dropped", 0, nullptr, {kLarge, kTurned}},
        {"minSide 30 finds the small one and the corner's",
         kKroAnalysisMinSideGiven,
         [](ImageAnalysisParameters& p) { p.minSide = 30; },
         {kCorner, kLarge, kTurned, kSmall}},
        {"minSide 20 finds the thin one too (10 : 1, under the default limit of 14)",
         kKroAnalysisMinSideGiven,
         [](ImageAnalysisParameters& p) { p.minSide = 20; },
         {kCorner, kLarge, kThin, kTurned, kSmall}},
        {"aspectLimit 5 drops the thin one",
         kKroAnalysisMinSideGiven | kKroAnalysisAspectLimitGiven,
         [](ImageAnalysisParameters& p) {
             p.minSide = 20;
             p.aspectLimit = 5.0f;
         },
         {kCorner, kLarge, kTurned, kSmall}},
        {"a margin of 70 leaves out what starts within it",
         kKroAnalysisMarginGiven,
         [](ImageAnalysisParameters& p) { p.margin = 70; },
         {kTurned}},
        {"the bed's levels given",
         kKroAnalysisLevelRangeGiven,
         [](ImageAnalysisParameters& p) {
             p.levelRangeLow = 225;
             p.levelRangeHigh = 245;
         },
         {kLarge, kTurned}},
        {"levels 90..245 as bed take the 40 % greys into it",
         kKroAnalysisLevelRangeGiven,
         [](ImageAnalysisParameters& p) {
             p.levelRangeLow = 90;
             p.levelRangeHigh = 245;
         },
         {kTurned}},
        {"border boxes dropped: the corner's",
         kKroAnalysisDropBorderBoxes | kKroAnalysisMinSideGiven,
         [](ImageAnalysisParameters& p) { p.minSide = 30; },
         {kLarge, kTurned, kSmall}},
        {"inset by 2",
         kKroAnalysisInsetRegions,
         nullptr,
         {{62, 62, 258, 198}, {372, 84, 540, 207}}},
    };
    for (const Case& c : cases) {
        ImageAnalysisParameters p = Photographs(c.flags);
        if (c.set != nullptr) c.set(p);
        const ImageAnalysisParameters got = Run(p, view);
        EXPECT_EQ(BoxesOf(got), c.boxes) << c.name << ": " << Describe(got);
    }
}

// The regions' fields, the flags the analysis changes, and the flags that act on the mask.
TEST_F(AnalysisRecordsOracleTest, RegionFieldsAndMaskFlagsOnDrawnBeds) {
    if (!HaveTool("convert")) GTEST_SKIP();
    std::vector<uint8_t> bed = DrawBed(root_.Path(), "gray92", kBed, 1, "bed");
    ASSERT_EQ(bed.size(), size_t(kBedWidth) * kBedHeight);
    ImageBufferDescriptor view = BedView(bed, 1);
    // Without the skew flag angle and corners stay as the caller had them, and so do the colour
    // space and class without the classify flag.
    ImageAnalysisParameters plain = Photographs(0);
    for (SceneRegion& r : plain.regions) {
        std::fill(std::begin(r.corners), std::end(r.corners), -7);
        r.colorSpace = 77;
        r.regionClass = 77;
    }
    plain = Run(plain, view);
    ASSERT_EQ(plain.regionCount, 2);
    for (int32_t i = 0; i < 2; ++i) {
        EXPECT_EQ(plain.regions[i].corners[0], -7) << i;
        EXPECT_EQ(plain.regions[i].colorSpace, 77u) << i;
        EXPECT_EQ(plain.regions[i].regionClass, 77) << i;
        EXPECT_EQ(plain.regions[i].skip, 0) << i;
    }
    // With them: the turned photograph's angle (clockwise as seen, its top edge falling to the
    // right: positive) and corners c0 on its top edge, c1 right, c2 bottom, c3 left; the upright
    // one's own corners; both grey, class 1.
    const ImageAnalysisParameters skew =
        Run(Photographs(kKroAnalysisEstimateSkew | kKroAnalysisClassifyRegions), view);
    ASSERT_EQ(BoxesOf(skew), (std::vector<Box>{kLarge, kTurned}));
    for (int32_t i = 0; i < 2; ++i) {
        const SceneRegion& r = skew.regions[i];
        EXPECT_EQ(r.colorSpace, uint32_t(kKroSpaceGray)) << i;
        EXPECT_EQ(r.regionClass, 1) << i;
        if (r.left == kLarge.left) {
            EXPECT_EQ(r.angle, 0.0f);
            EXPECT_EQ(std::vector<int32_t>(r.corners, r.corners + 8),
                      (std::vector<int32_t>{60, 60, 260, 60, 260, 200, 60, 200}));
        } else {
            EXPECT_NEAR(r.angle, 6.0, 0.7); // drawn by 6 degrees
            // The drawn corners (382,82) (541,99) (529,208) (370,191), within 3 pixels.
            const int32_t drawn[8] = {382, 82, 541, 99, 529, 208, 370, 191};
            for (int32_t k = 0; k < 8; ++k)
                EXPECT_NEAR(r.corners[k], drawn[k], 3) << k;
        }
    }
    // The reference sizes write the corners too; no 68 x 48 mm placement has sharper edges than
    // the drawn photographs' own, so their boxes stay.
    static float widths[] = {68.0f}, heights[] = {48.0f};
    ImageAnalysisParameters sized = Photographs(kKroAnalysisMatchSizes);
    sized.sizeCount = 1;
    sized.sizeWidths = widths;
    sized.sizeHeights = heights;
    sized = Run(sized, view);
    ASSERT_EQ(BoxesOf(sized), (std::vector<Box>{kLarge, kTurned}));
    EXPECT_EQ(sized.regions[0].corners[2], sized.regions[0].right);
    // The flags the analysis changes: with neither mask flag both are set, and on this bright
    // bed (over a fifth above level 199) the level mask is dropped again; given alone it stays.
    EXPECT_EQ(Run(Photographs(0), view).flags, 0x11u);
    ImageAnalysisParameters none{};
    none.modeBits = kKroAnalysisPhotographs;
    none.flags = kKroAnalysisDetectRegions;
    EXPECT_EQ(Run(none, view).flags, 0x21u);
    ImageAnalysisParameters text{};
    text.flags = kKroAnalysisDetectRegions;
    EXPECT_EQ(Run(text, view).flags, 0x8021u); // no text: boxes merge
    // analysisMode 1: the photograph road whatever modeBits says, both masks, a gamma out of
    // 0.1..3 taken as 1, and a grey photograph of one level (within 16..224) of class 2.
    ImageAnalysisParameters mode1{};
    mode1.modeBits = kKroAnalysisDocument;
    mode1.analysisMode = 1;
    mode1.flags = kKroAnalysisDetectRegions | kKroAnalysisClassifyRegions | kKroAnalysisGammaGiven;
    mode1.gamma = 5.0;
    mode1 = Run(mode1, view);
    EXPECT_EQ(mode1.modeBits, uint32_t(kKroAnalysisPhotographs));
    EXPECT_EQ(mode1.flags & 0x30u, 0x30u);
    EXPECT_EQ(mode1.gamma, 1.0);
    ASSERT_GE(mode1.regionCount, 1);
    EXPECT_EQ(mode1.regions[0].regionClass, 2);
    ImageAnalysisParameters gamma = mode1;
    gamma.flags = kKroAnalysisDetectRegions | kKroAnalysisGammaGiven;
    gamma.gamma = 2.0;
    EXPECT_EQ(Run(gamma, view).gamma, 2.0);

    // Overlapping boxes merge; a mask pixel touching a photograph's corner only diagonally is
    // cleaned away.
    std::vector<uint8_t> parts = DrawBed(
        root_.Path(), "gray92",
        "-fill gray40 -draw \"rectangle 300,250 310,350\" -draw \"rectangle 300,340 400,350\""
        " -draw \"rectangle 340,230 380,320\" -draw \"point 260,200\""
        " -draw \"rectangle 60,60 259,199\"",
        1, "parts");
    ImageBufferDescriptor partsView = BedView(parts, 1);
    const auto traced = [&](uint32_t flags) {
        ImageAnalysisParameters p = Photographs(flags | kKroAnalysisMinSideGiven);
        p.minSide = 20;
        return BoxesOf(Run(p, partsView));
    };
    EXPECT_EQ(traced(0),
              (std::vector<Box>{{60, 60, 261, 201}, {300, 250, 401, 351}, {340, 230, 381, 321}}));
    EXPECT_EQ(traced(kKroAnalysisMergeBoxes),
              (std::vector<Box>{{60, 60, 261, 201}, {300, 230, 401, 351}}));
    EXPECT_EQ(traced(kKroAnalysisCleanMaskNoise),
              (std::vector<Box>{{60, 60, 260, 200}, {300, 250, 401, 351}, {340, 230, 381, 321}}));

    // A dark lid edge along the top rows joins the photograph below it, unless cleaned.
    std::vector<uint8_t> lid = DrawBed(root_.Path(), "gray92", kLidEdge, 1, "lid");
    ImageBufferDescriptor lidView = BedView(lid, 1);
    ImageAnalysisParameters edge = Photographs(0);
    EXPECT_EQ(BoxesOf(Run(edge, lidView)), (std::vector<Box>{{4, 4, 637, 141}}));
    edge.cleanTopEdge = 1;
    EXPECT_EQ(BoxesOf(Run(edge, lidView)), (std::vector<Box>{{60, 4, 260, 141}}));

    // Colour: a magenta photograph of the bed's own luminance is found by its colour codes only,
    // and classified as colour; the bed's codes given (its neutral level 58) find it too, a range
    // of the magenta's own codes makes it the bed.
    std::vector<uint8_t> colour =
        DrawBed(root_.Path(), "rgb(200,200,200)",
                "-fill 'rgb(255,168,255)' -draw \"rectangle 100,100 299,239\""
                " -fill gray40 -draw \"rectangle 400,100 539,239\"",
                3, "colour");
    ASSERT_EQ(colour.size(), size_t(kBedWidth) * kBedHeight * 3);
    ImageBufferDescriptor colourView = BedView(colour, 3);
    const Box magenta{100, 100, 300, 240}, grey{400, 100, 540, 240};
    EXPECT_EQ(BoxesOf(Run(Photographs(0), colourView)), (std::vector<Box>{grey}));
    const ImageAnalysisParameters coloured =
        Run(Photographs(kKroAnalysisUseColor | kKroAnalysisClassifyRegions), colourView);
    ASSERT_EQ(BoxesOf(coloured), (std::vector<Box>{magenta, grey}));
    for (int32_t i = 0; i < coloured.regionCount; ++i)
        EXPECT_EQ(
            coloured.regions[i].colorSpace,
            uint32_t(coloured.regions[i].left == magenta.left ? kKroSpaceRGB : kKroSpaceGray));
    ImageAnalysisParameters codes = Photographs(kKroAnalysisUseColor | kKroAnalysisCodeRangeGiven);
    codes.codeRangeLow = 50;
    codes.codeRangeHigh = 70;
    EXPECT_EQ(BoxesOf(Run(codes, colourView)), (std::vector<Box>{magenta, grey}));
    codes.codeRangeLow = 180;
    codes.codeRangeHigh = 195;
    EXPECT_EQ(Run(codes, colourView).regionCount, 0);
}

// The document road's fields: text regions are skip 1, line art and upright; the text beside
// and above a photograph is two text regions unless all text is joined into one.
TEST_F(AnalysisRecordsOracleTest, DocumentFieldsOnAGhostscriptPage) {
    if (!HaveTool("gs")) GTEST_SKIP();
    const int32_t w = 600, h = 800;
    std::vector<uint8_t> rows = RenderPostScript(
        root_.Path(),
        TextBlock(60, 80, 220, 34, 14, h) + TextBlock(320, 80, 240, 16, 14, h) +
            "0 1 239 { dup 240 div 0.6 mul 0.2 add setgray 320 add 100 1 280 rectfill } for\n",
        w, h);
    ASSERT_EQ(rows.size(), size_t(w) * h);
    ImageBufferDescriptor view = GrayView(rows, w, h);
    for (const bool join : {false, true}) {
        ImageAnalysisParameters p{};
        p.modeBits = kKroAnalysisDocument;
        p.flags = kKroAnalysisDetectRegions | kKroAnalysisClassifyRegions |
                  (join ? uint32_t(kKroAnalysisJoinAllText) : 0u);
        p = Run(p, view);
        EXPECT_EQ(p.flags & 0x30u, 0x30u) << join; // neither mask flag given: both set
        int32_t text = 0, pictures = 0;
        for (int32_t i = 0; i < p.regionCount; ++i) {
            const SceneRegion& r = p.regions[i];
            EXPECT_EQ(r.angle, 0.0f) << join;
            if (r.skip == 1) {
                ++text;
                EXPECT_EQ(r.colorSpace, uint32_t(kKroSpaceBW)) << join;
                EXPECT_EQ(r.regionClass, 1) << join;
            } else {
                EXPECT_EQ(r.skip, 0) << join;
                ++pictures;
                EXPECT_EQ(r.colorSpace, uint32_t(kKroSpaceGray)) << join;
            }
        }
        EXPECT_EQ(text, join ? 1 : 2) << join;
        EXPECT_EQ(pictures, 1) << join;
    }
}

} // namespace
} // namespace kro::test
