// Document binarisation and ink regions: the threshold table's published entries, the ink of
// black shapes on white against their edge mask (a window that is not uniform), a uniform page,
// and the traced boxes against the 8-connected components of the ink with the size, area and
// page-spanning rules.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <tuple>
#include <vector>

#include "kro311/analysis/document/ink_regions.h"
#include "tests/analysis/analysis_fixture.h"

namespace kro::test {
namespace {

// Checks binarisation and region tracing on small pages of black rectangles, judging the results
// against slow, direct calculations made here. A drawn page is passed to MakeInkImage for a
// buffer, BinarizeLocalContrast fills that buffer, and TraceInkRegions then reads it with a state
// built by InkTracingState for the same page size; the calls depend on this order. The expected
// ink comes from scanning 3 x 3 windows of the page, the expected boxes from a flood fill of the
// ink. The threshold table is checked on its own, without a page.
struct InkRect {
    int32_t x0, y0, x1, y1; // inclusive black pixels
};

// Pixels are generated by coordinate: a hit in a rectangle returns 0 at once, so overlapping
// rectangles merge into one black shape and an empty list gives a uniform page of `paper`.
TestImage DrawPage(int32_t w, int32_t h, const std::vector<InkRect>& rects, uint32_t paper = 255) {
    return TestImage(w, h, 1, 8, kGraySpace, {"padded", false, 5},
                     [&](int32_t, int32_t x, int32_t y) {
                         for (const InkRect& r : rects)
                             if (x >= r.x0 && x <= r.x1 && y >= r.y0 && y <= r.y1) return 0u;
                         return paper;
                     });
}

// Rows are stepped by the stride, not the width, and the product is taken in 64 bits. Coordinates
// are not checked, so callers must stay inside the region.
uint8_t InkAt(const ImageBufferDescriptor& ink, int32_t x, int32_t y) {
    return ink.channel[0].data[int64_t(y) * ink.channel[0].lineStride + x];
}

TEST(ContrastThresholds, PublishedEntriesAndTheMirror) {
    const std::array<uint8_t, 256> table = BuildContrastThresholds();
    const std::pair<int32_t, int32_t> published[] = {{60, 10},  {80, 32},  {100, 54}, {120, 45},
                                                     {128, 36}, {150, 55}, {200, 8}};
    for (const auto& [entry, value] : published)
        EXPECT_EQ(table[size_t(entry)], value) << entry;
    // The mirror pairs sum to 257, not 256: 129 matches 128 and 211 matches 46, so no entry is
    // compared with itself.
    for (int32_t e = 129; e <= 211; ++e)
        EXPECT_EQ(table[size_t(e)], table[size_t(257 - e)]) << e;
    for (int32_t e : {0, 44, 212, 255})
        EXPECT_EQ(table[size_t(e)], 6) << e;
}

TEST(LocalContrast, BlackShapesGiveTheirEdgeMaskInsideTheProcessedArea) {
    const int32_t w = 203, h = 121; // odd sizes: margins of 6 and 4
    // The last rectangle runs into the margins. Processed pixels are x 6 to 196 and y 4 to 116, so
    // its left edge (columns 4 and 5) and bottom edge (rows 118 and 119) must leave no ink, while
    // its top and right edges must.
    TestImage page = DrawPage(
        w, h, {{20, 20, 60, 50}, {100, 30, 101, 90}, {150, 10, 190, 11}, {5, 100, 30, 118}});
    InkImage ink;
    MakeInkImage(*page.descriptor(), &ink);
    BinarizeLocalContrast(*page.descriptor(), ink.image, 3);
    const int32_t mx = w / 40 + 1, my = h / 40 + 1;
    const ImageBufferDescriptor& p = *page.descriptor();
    int64_t inkPixels = 0;
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            bool edge = false;
            // Both margins are at least 1, so the 3 x 3 window below never reads outside the page.
            // Margin pixels keep edge = false and must therefore be 0 in the ink.
            if (x >= mx && x < w - mx && y >= my && y < h - my) {
                uint8_t lo = 255, hi = 0;
                for (int32_t dy = -1; dy <= 1; ++dy)
                    for (int32_t dx = -1; dx <= 1; ++dx) {
                        const uint8_t v =
                            p.channel[0].data[int64_t(y + dy) * p.channel[0].lineStride + x + dx];
                        lo = std::min(lo, v);
                        hi = std::max(hi, v);
                    }
                // A solid shape becomes a ring two pixels thick, one inside and one outside its
                // border: for the first rectangle, columns 19 and 20 on the left, 60 and 61 on the
                // right.
                edge = lo != hi;
            }
            ASSERT_EQ(InkAt(ink.image, x, y), edge ? 255 : 0) << x << " " << y;
            inkPixels += edge;
        }
    // Keeps the comparison from passing on an empty mask; the first rectangle's ring alone gives
    // 43 x 33 - 39 x 29 = 288 pixels.
    EXPECT_GT(inkPixels, 400);
}

TEST(LocalContrast, UniformGreyPageHasNoInkAndNoRegion) {
    TestImage page = DrawPage(120, 90, {}, 128);
    InkImage ink;
    MakeInkImage(*page.descriptor(), &ink);
    BinarizeLocalContrast(*page.descriptor(), ink.image, 3);
    EXPECT_EQ(std::count(ink.pixels.begin(), ink.pixels.end(), 0), 120 * 90);
    SegmentationState state = InkTracingState(120, 90);
    TraceInkRegions(ink.image, &state, kMostInkBoxes);
    EXPECT_TRUE(state.regions.empty());
}

// Bounding boxes (x, y, x + w, y + h) of the 8-connected non-zero components.
std::vector<std::tuple<int32_t, int32_t, int32_t, int32_t>> ComponentBoxes(const InkImage& ink) {
    const int32_t w = ink.image.regionWidth, h = ink.image.regionHeight;
    std::vector<uint8_t> seen(ink.pixels.size(), 0);
    std::vector<std::tuple<int32_t, int32_t, int32_t, int32_t>> boxes;
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            if (InkAt(ink.image, x, y) == 0 || seen[size_t(y * w + x)]) continue;
            int32_t x0 = x, y0 = y, x1 = x, y1 = y;
            std::vector<std::pair<int32_t, int32_t>> stack{{x, y}};
            // Pixels are marked when pushed, not when popped, so none enters the stack twice.
            seen[size_t(y * w + x)] = 1;
            while (!stack.empty()) {
                const auto [cx, cy] = stack.back();
                stack.pop_back();
                x0 = std::min(x0, cx), y0 = std::min(y0, cy), x1 = std::max(x1, cx),
                y1 = std::max(y1, cy);
                for (int32_t dy = -1; dy <= 1; ++dy)
                    for (int32_t dx = -1; dx <= 1; ++dx) {
                        const int32_t nx = cx + dx, ny = cy + dy;
                        // The bounds tests must come first, since they guard the index into
                        // `seen`. The centre pixel needs no special case because it is already
                        // marked.
                        if (nx < 0 || ny < 0 || nx >= w || ny >= h || seen[size_t(ny * w + nx)])
                            continue;
                        if (InkAt(ink.image, nx, ny) == 0) continue;
                        seen[size_t(ny * w + nx)] = 1;
                        stack.push_back({nx, ny});
                    }
            }
            // The extremes are inclusive, so 1 is added to give exclusive right and bottom sides,
            // the form compared with the traced regions.
            boxes.emplace_back(x0, y0, x1 + 1, y1 + 1);
        }
    return boxes;
}

TEST(InkRegions, BoxesAreTheComponentsThatPassTheRules) {
    struct Case {
        const char* name;
        std::vector<InkRect> rects;
        size_t components; // a rule cut by the unprocessed margin has two edges
        size_t reported;
    };
    const int32_t w = 400, h = 200;
    // With margins of 11 and 6, the rule on rows 100 to 104 leaves ink on rows 99, 100, 104 and
    // 105, and its closing ends fall in the margin, hence two components. The thin rule on rows
    // 150 and 151 fills rows 149 to 152 as one band.
    const std::vector<Case> cases = {
        {"separate shapes", {{40, 40, 90, 80}, {150, 30, 160, 150}, {250, 120, 330, 140}}, 3, 3},
        {"a box over 70 % of the page fails", {{35, 17, 364, 182}}, 1, 0},
        {"a rule across the width spans the page", {{0, 100, 399, 104}}, 2, 0},
        {"a rule across the height spans the page", {{200, 0, 204, 199}}, 2, 0},
        {"a short rule is reported, a thin one is not",
         {{100, 100, 250, 104}, {100, 150, 250, 151}},
         2,
         1},
    };
    for (const Case& c : cases) {
        TestImage page = DrawPage(w, h, c.rects);
        InkImage ink;
        MakeInkImage(*page.descriptor(), &ink);
        BinarizeLocalContrast(*page.descriptor(), ink.image, 3);
        const auto components = ComponentBoxes(ink);
        // Settles the component count first, so a wrong number of regions below points to the
        // tracing rules rather than to the binarisation.
        ASSERT_EQ(components.size(), c.components) << c.name;
        SegmentationState state = InkTracingState(w, h);
        TraceInkRegions(ink.image, &state, kMostInkBoxes);
        ASSERT_EQ(state.regions.size(), c.reported) << c.name;
        for (const SegmentRegion& region : state.regions) {
            const auto box = std::make_tuple(region.left, region.top, region.right, region.bottom);
            EXPECT_NE(std::find(components.begin(), components.end(), box), components.end())
                << c.name << ": " << region.left << " " << region.top << " " << region.right << " "
                << region.bottom;
        }
    }
}

TEST(InkRegions, TheBoxCapHolds) {
    std::vector<InkRect> rects;
    // Rectangles are 31 pixels wide at a step of 50, so their rings (39 to 71, 89 to 121 and so
    // on) stay separate and give six components.
    for (int32_t i = 0; i < 6; ++i)
        rects.push_back({40 + 50 * i, 60, 70 + 50 * i, 120});
    TestImage page = DrawPage(400, 200, rects);
    InkImage ink;
    MakeInkImage(*page.descriptor(), &ink);
    BinarizeLocalContrast(*page.descriptor(), ink.image, 3);
    SegmentationState state = InkTracingState(400, 200);
    TraceInkRegions(ink.image, &state, 4);
    EXPECT_EQ(state.regions.size(), 4u);
    // The same state is used again on purpose: a count of 6 rather than 10 requires that a new
    // trace replaces the earlier regions instead of adding to them.
    TraceInkRegions(ink.image, &state, kMostInkBoxes);
    EXPECT_EQ(state.regions.size(), 6u);
}

} // namespace
} // namespace kro::test
