// Document segmentation: the memberships and the shape score, the passes on small region sets,
// the report, refused pages, and drawn pages of text and of text with a photograph.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <tuple>
#include <vector>

#include "kro311/analysis/document/ink_regions.h"
#include "kro311/analysis/document/segment_passes.h"
#include "kro311/analysis/scene/image_analysis.h"
#include "kro311/analysis/scene/scene_stages.h"
#include "tests/analysis/analysis_fixture.h"

namespace kro::test {
namespace {

// The area is not worked out from the corners: it is a separate argument, 0.1 by default, so a
// case can put a region on either side of an area limit without changing its box. The aspect does
// come from the corners, as width over height, so t and b must differ.
SegmentRegion Box(int32_t type, int32_t l, int32_t t, int32_t r, int32_t b, double area = 0.1) {
    SegmentRegion region;
    region.type = type;
    region.left = l;
    region.top = t;
    region.right = r;
    region.bottom = b;
    region.area = area;
    region.aspect = double(r - l) / double(b - t);
    return region;
}

// Fixes a page of 600 x 800, the size against which areas and border distances in these cases are
// worked out. The flags reach the passes through the state, as in the text joining test.
SegmentationState StateOf(std::vector<SegmentRegion> regions, uint32_t flags = 0) {
    SegmentationState state;
    state.width = 600;
    state.height = 800;
    state.flags = flags;
    state.regions = std::move(regions);
    return state;
}

TEST(SegmentMemberships, RampsAndTheShapeScore) {
    double low = -1, high = -1;
    // The value 2 lies a third of the way from 1 to 4, so the falling ramp gives (4 - 2) / 3 and
    // the rising one (2 - 1) / 3.
    RampMemberships(2.0, 1.0, 4.0, 1.0, 4.0, &low, &high);
    EXPECT_DOUBLE_EQ(low, 2.0 / 3.0);
    EXPECT_DOUBLE_EQ(high, 1.0 / 3.0);
    RampMemberships(0.5, 1.0, 4.0, 1.0, 4.0, &low, &high);
    EXPECT_EQ(low, 1.0);
    EXPECT_EQ(high, 0.0);
    // Back to -1, a value no membership takes, so that an output left alone can be told from one
    // set to 0 or 1.
    low = high = -1;
    RampMemberships(2.0, 4.0, 1.0, 1.0, 4.0, &low, &high); // limits out of order: untouched
    EXPECT_EQ(low, -1.0);
    struct Case {
        double aspect, area;
        uint8_t ink;
        int32_t type;
    };
    const Case cases[] = {
        {1.0, 0.2, 20, kSegmentPicture},  // square, sparse and large
        {0.25, 0.2, 20, kSegmentPicture}, // tall counts as its inverse
        {8.0, 0.002, 200, kSegmentText},  // a long dense line
        {1.0, 0.002, 200, kSegmentText},  // a small dense letter: 2/7 < 0.5
        {1.0, 0.002, 40, kSegmentPicture},
    };
    for (const Case& c : cases) {
        SegmentRegion r;
        r.aspect = c.aspect;
        r.area = c.area;
        r.ink = c.ink;
        ClassifyRegionByShape(r);
        EXPECT_EQ(r.type, c.type) << c.aspect << " " << c.area << " " << int(c.ink);
    }
}

TEST(SegmentPasses, MergesContainmentDropsAndJoins) {
    // Two words on one line join; a picture beside them stays.
    SegmentationState line =
        StateOf({Box(2, 10, 10, 50, 20), Box(2, 53, 10, 90, 20), Box(0, 200, 10, 400, 300)});
    // The words are 3 columns apart, 50 to 53, while the picture starts 110 columns after the
    // second word. Regions are counted only after CompactRegions has run.
    MergeRegionsHorizontally(line);
    CompactRegions(line);
    ASSERT_EQ(line.regions.size(), 2u);
    EXPECT_EQ(line.regions[0].right, 90);
    // The union box is 80 x 10, 800 of 480000 pixels, about 0.0017. The joined region must
    // therefore have its area computed anew as a share of the page, not carry over the 0.1 of its
    // parts.
    EXPECT_DOUBLE_EQ(line.regions[0].area, 80.0 * 10.0 / 600.0 / 800.0);
    // Lines of a column join; pictures only when their edges align.
    SegmentationState column = StateOf({Box(2, 10, 10, 200, 20), Box(2, 10, 22, 180, 32)});
    // The left edges agree but the right ones differ by 20 columns; with a gap of two rows the
    // text lines still join.
    MergeRegionsVertically(column);
    CompactRegions(column);
    ASSERT_EQ(column.regions.size(), 1u);
    EXPECT_EQ(column.regions[0].bottom, 32);
    // A small picture inside text dies; a large one survives; same types that overlap unite.
    SegmentationState contained =
        StateOf({Box(2, 0, 0, 300, 300), Box(0, 10, 10, 20, 20, 0.005),
                 Box(0, 50, 50, 250, 250, 0.2), Box(0, 240, 240, 400, 400)});
    // Both larger pictures overlap the text and each other. They unite into 50..400, while the
    // text keeps index 0 and the 10 x 10 picture with area 0.005 is gone.
    ResolveContainedRegions(contained);
    CompactRegions(contained);
    ASSERT_EQ(contained.regions.size(), 2u);
    EXPECT_EQ(contained.regions[1].left, 50);
    EXPECT_EQ(contained.regions[1].right, 400);
    // Drop rules by type.
    SegmentationState small = StateOf({Box(0, 0, 0, 10, 10, 0.009), Box(2, 0, 0, 10, 10, 0.009),
                                       Box(2, 0, 0, 10, 10, 0.004), Box(2, 0, 0, 200, 10, 0.02)});
    small.regions[3].aspect = 20.0;
    // The first two regions differ only in type, so a single survivor of area 0.009 shows that the
    // area limit depends on the type. The last one falls although its area of 0.02 is larger than
    // the survivor's: its aspect of 20 rules it out.
    DropSmallRegions(small);
    CompactRegions(small);
    ASSERT_EQ(small.regions.size(), 1u);
    EXPECT_EQ(small.regions[0].area, 0.009);
    // Text near the border snaps to it.
    SegmentationState snap = StateOf({Box(2, 20, 25, 585, 780), Box(0, 20, 25, 585, 780)});
    // The text box lies 20, 25, 15 and 20 pixels from the left, top, right and bottom edges.
    // Snapping puts it at 1 on the near sides and at the page size less 2 on the far ones: 598 and
    // 798. The picture has the same box and must not move.
    SnapTextRegionsToBorder(snap);
    EXPECT_EQ(snap.regions[0].left, 1);
    EXPECT_EQ(snap.regions[0].top, 1);
    EXPECT_EQ(snap.regions[0].right, 598);
    EXPECT_EQ(snap.regions[0].bottom, 798);
    EXPECT_EQ(snap.regions[1].left, 20);
}

TEST(SegmentPasses, TextJoinsWhenAllIsTextOrWhenAsked) {
    const std::vector<SegmentRegion> mixed = {Box(2, 10, 10, 50, 20), Box(0, 100, 100, 300, 300),
                                              Box(2, 400, 500, 450, 600)};
    // A single picture is enough to keep the two text regions apart when the flag is not set.
    SegmentationState kept = StateOf(mixed);
    MergeTextRegions(kept);
    CompactRegions(kept);
    EXPECT_EQ(kept.regions.size(), 3u);
    // With 0x10000 the text regions join although their union, 10..450 by 10..600, covers the
    // whole picture. The picture stays a region of its own.
    SegmentationState joined = StateOf(mixed, 0x10000);
    MergeTextRegions(joined);
    CompactRegions(joined);
    ASSERT_EQ(joined.regions.size(), 2u);
    EXPECT_EQ(joined.regions[0].right, 450);
    EXPECT_EQ(joined.regions[0].bottom, 600);
    // No flag is needed here, and the distance between the two boxes does not matter, because no
    // picture is present.
    SegmentationState text = StateOf({Box(2, 10, 10, 50, 20), Box(2, 400, 500, 450, 600)});
    MergeTextRegions(text);
    CompactRegions(text);
    EXPECT_EQ(text.regions.size(), 1u);
}

TEST(SegmentPasses, ReportHoldsFiftyRegionsElseOneInset) {
    ImageAnalysisParameters p{};
    SegmentationState state = StateOf({Box(2, 10, 10, 50, 20), Box(0, 100, 100, 300, 300)});
    ReportSegments(state, p);
    ASSERT_EQ(p.regionCount, 2);
    EXPECT_EQ(p.regions[0].skip, 1);
    EXPECT_EQ(p.regions[1].skip, 0);
    EXPECT_EQ(p.regions[1].right, 300);
    // One region more than the report holds. The list is then replaced as a whole by one skipped
    // region, inset by 7.5 % of each page side: 45 of 600 columns and 60 of 800 rows. The same p
    // is used again, so the earlier count of 2 must be overwritten.
    state.regions.assign(51, Box(0, 1, 1, 5, 5));
    ReportSegments(state, p);
    ASSERT_EQ(p.regionCount, 1);
    EXPECT_EQ(p.regions[0].skip, 1);
    EXPECT_EQ(p.regions[0].left, 45);
    EXPECT_EQ(p.regions[0].top, 60);
    EXPECT_EQ(p.regions[0].right, 555);
    EXPECT_EQ(p.regions[0].bottom, 740);
}

TEST(SegmentPasses, PagesUnder256RowsKeepTheirTypes) {
    std::vector<uint8_t> pixels(100 * 255, 255);
    ImageBufferDescriptor ink{};
    ink.fullWidth = ink.regionWidth = 100;
    ink.fullHeight = ink.regionHeight = 255;
    ink.channelCount = 1;
    ink.colorSpace = kGraySpace;
    ink.channel[0] = {nullptr, pixels.data(), 8, 1, 100};
    SegmentationState state = StateOf({Box(0, 10, 10, 90, 11), Box(2, 10, 20, 20, 200)});
    // StateOf gives 800 rows; the state's height has to agree with the ink buffer.
    state.height = 255;
    CheckTextLines(state, ink);
    EXPECT_EQ(state.regions[0].type, 0);
    EXPECT_EQ(state.regions[1].type, 2);
    // From 256 rows on the check decides: a region one row high goes by its aspect.
    std::vector<uint8_t> taller(100 * 256, 255);
    // The first buffer holds only 255 rows, so the data pointer must change together with the
    // heights, or row 255 would be read past its end.
    ink.regionHeight = ink.fullHeight = 256;
    ink.channel[0].data = taller.data();
    state.height = 256;
    state.regions[0].aspect = 80.0;
    CheckTextLines(state, ink);
    EXPECT_EQ(state.regions[0].type, 2);
}

class SegmentSceneTest : public AnalysisTest {};

TEST_F(SegmentSceneTest, PagesThatAreNotEightBitGrayHaveNoRegions) {
    // The first page is refused for its channels, the second for its depth.
    for (const auto& [channels, bits, space] :
         {std::tuple{3, 8, kRgbSpace}, std::tuple{1, 16, kGraySpace}}) {
        TestImage page(40, 30, channels, bits, space, {"i"},
                       [](int32_t, int32_t x, int32_t) { return uint32_t(x * 5); });
        ImageAnalysisParameters p{};
        // A count left from before must be cleared by the refusal too, hence a start value other
        // than 0.
        p.regionCount = 7;
        SegmentScene(library_, *page.descriptor(), &p);
        EXPECT_EQ(p.regionCount, 0) << channels << " " << bits;
    }
}

// Lines of drawn words (hatched so that their insides are ink too): blocks 6 rows high,
// words 10..40 wide, lines 14 rows apart.
bool InWord(int32_t x, int32_t y, int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
    if (x < x0 || x >= x1 || y < y0 || y >= y1) return false;
    // Each line shifts the word pattern by 7 columns, so the gaps between words do not stand above
    // each other. On the second line the first word starts at col 7 and is 23 pixels wide instead
    // of 30.
    const int32_t row = (y - y0) % 14, col = (x - x0 + (y - y0) / 14 * 7) % 37;
    // Rows 0 and 5 of a word are solid; between them runs of three pixels alternate with white and
    // swap places from row to row.
    return row < 6 && col < 30 && ((x / 3 + y) % 2 == 0 || row % 5 == 0);
}

TEST_F(SegmentSceneTest, DrawnTextAloneAndTextWithAPhotograph) {
    for (bool photo : {false, true}) {
        TestImage page(600, 800, 1, 8, kGraySpace, {"i"}, [&](int32_t, int32_t x, int32_t y) {
            // The ramp runs from 30 to 219 across the photograph, so it never reaches the white of
            // the paper.
            if (photo && x >= 320 && x < 560 && y >= 420 && y < 700)
                return uint32_t(30 + (x - 320) * 190 / 240);
            const bool text =
                photo ? InWord(x, y, 60, 80, 280, 720) || InWord(x, y, 320, 80, 560, 380)
                      : InWord(x, y, 60, 80, 540, 720);
            return text ? 0u : 255u;
        });
        ImageAnalysisParameters p{};
        SegmentScene(library_, *page.descriptor(), &p);
        if (!photo) {
            ASSERT_EQ(p.regionCount, 1);
            EXPECT_EQ(p.regions[0].skip, 1);
            continue;
        }
        // Two text blocks, 40 columns apart, and the photograph, which starts 40 rows below the
        // right block.
        ASSERT_EQ(p.regionCount, 3);
        ExpectOnePictureBesideText(p, 320, 420, 560, 700, 4, 0);
    }
}

TEST_F(SegmentSceneTest, TheAnalysisAndItsInterfaceRowGiveTheStagesRegions) {
    TestImage page(600, 800, 1, 8, kGraySpace, {"i"}, [&](int32_t, int32_t x, int32_t y) {
        if (x >= 320 && x < 560 && y >= 420 && y < 700) return uint32_t(30 + (x - 320) * 190 / 240);
        return InWord(x, y, 60, 80, 280, 720) || InWord(x, y, 320, 80, 560, 380) ? 0u : 255u;
    });
    // The stages called by hand, in the order segmentation then colour, give the regions that the
    // complete analysis must reproduce.
    ImageAnalysisParameters stages{};
    SegmentScene(library_, *page.descriptor(), &stages);
    ExtractSceneFeatures(library_, *page.descriptor(), &stages, 0);
    ImageAnalysisParameters library{}, instance{};
    for (ImageAnalysisParameters* p : {&library, &instance}) {
        p->modeBits = 0x10;
        p->flags = 0x1 | 0x2;
    }
    ASSERT_EQ(AnalyzeImageEntry(library_, &library, page.descriptor()), 0);
    ASSERT_EQ(kro_->AnalyzeImage(page.descriptor(), &instance), 0);
    ASSERT_EQ(library.regionCount, 3);
    ASSERT_EQ(stages.regionCount, 3);
    for (int32_t i = 0; i < 3; ++i) {
        const SceneRegion &a = stages.regions[i], &b = library.regions[i];
        // Compared field by field, since the inputs differ: modeBits and flags are set only for
        // the two complete runs.
        EXPECT_EQ(std::tie(a.skip, a.left, a.top, a.right, a.bottom, a.colorSpace, a.regionClass),
                  std::tie(b.skip, b.left, b.top, b.right, b.bottom, b.colorSpace, b.regionClass))
            << i;
        EXPECT_EQ(b.colorSpace, b.skip != 0 ? 0xc01003u : 0xc02003u) << i;
    }
    // This compares the inputs as well as the results, so both structures must start zeroed and
    // get the same modeBits and flags.
    EXPECT_EQ(std::memcmp(&library, &instance, sizeof library), 0);
}

} // namespace
} // namespace kro::test
