// Outline tracing: the box rules, and masks of shapes whose reported boxes the test knows.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "kro311/analysis/document/outline_boxes.h"
#include "kro311/analysis/document/outline_tracing.h"
#include "kro311/analysis/scene/scene_stages.h"
#include "tests/analysis/document/document_masks.h"

namespace kro::test {
namespace {

TEST(OutlineBoxes, MergeRule) {
    struct Case {
        const char* name;
        OutlineBox a, b;
        bool joined;
        OutlineBox want;
    };
    const Case cases[] = {
        {"b inside a", {{0, 0}, {10, 10}}, {{2, 2}, {5, 5}}, true, {{0, 0}, {10, 10}}},
        {"a inside b", {{2, 2}, {5, 5}}, {{0, 0}, {10, 10}}, true, {{0, 0}, {10, 10}}},
        {"overlap", {{0, 0}, {10, 10}}, {{5, 8}, {20, 30}}, true, {{0, 0}, {20, 30}}},
        {"apart in x", {{0, 0}, {10, 10}}, {{11, 0}, {20, 10}}, false, {{0, 0}, {10, 10}}},
        {"apart in y", {{0, 0}, {10, 10}}, {{0, 12}, {10, 20}}, false, {{0, 0}, {10, 10}}},
        {"touching edge", {{0, 0}, {10, 10}}, {{10, 0}, {20, 10}}, true, {{0, 0}, {20, 10}}},
    };
    for (const Case& c : cases) {
        OutlineBox a = c.a;
        EXPECT_EQ(MergeOverlappingBoxes(a, c.b), c.joined) << c.name;
        EXPECT_EQ(a.min.x, c.want.min.x) << c.name;
        EXPECT_EQ(a.min.y, c.want.min.y) << c.name;
        EXPECT_EQ(a.max.x, c.want.max.x) << c.name;
        EXPECT_EQ(a.max.y, c.want.max.y) << c.name;
    }
}

TEST(OutlineBoxes, SizeAndBorderRules) {
    EXPECT_TRUE(BoxPassesSize({{0, 0}, {300, 200}}, 100, kDefaultSideRatioLimit));
    EXPECT_FALSE(BoxPassesSize({{0, 0}, {300, 100}}, 100, 0)); // not longer than the minimum
    EXPECT_FALSE(BoxPassesSize({{0, 0}, {1500, 100}}, 50, kDefaultSideRatioLimit)); // ratio 15
    EXPECT_TRUE(BoxPassesSize({{0, 0}, {1500, 100}}, 50, 0));
    EXPECT_TRUE(BoxPassesSize({{0, 0}, {1399, 100}}, 50, kDefaultSideRatioLimit));
    EXPECT_FALSE(BoxPassesSize({{7, 7}, {7, 7}}, 0, 0)); // collapsed
    // A negative minimum still fails a collapsed box and a line, as 0 does.
    EXPECT_FALSE(BoxPassesSize({{7, 7}, {7, 7}}, -1, 0));
    EXPECT_FALSE(BoxPassesSize({{7, 7}, {90, 7}}, -1000, 0));
    EXPECT_TRUE(BoxPassesSize({{7, 7}, {8, 8}}, -1, 0));
    EXPECT_EQ(CountBorderSides({{1, 1}, {999, 999}}, 1000, 1000), 4);
    EXPECT_EQ(CountBorderSides({{1, 300}, {500, 600}}, 1000, 1000), 1);
    EXPECT_EQ(CountBorderSides({{300, 300}, {500, 600}}, 1000, 1000), 0);
}

struct Rect {
    int32_t x, y, w, h; // page pixels
    bool Contains(int32_t px, int32_t py) const {
        return px >= x && px < x + w && py >= y && py < y + h;
    }
};

std::vector<SceneRegion> Trace(PageMask& mask, uint32_t flags, int32_t minSide = 0) {
    ImageAnalysisParameters p{};
    p.flags = flags;
    p.minSide = minSide;
    TraceObjectOutlines(nullptr, mask.descriptor(), &p);
    return std::vector<SceneRegion>(p.regions, p.regions + p.regionCount);
}

void ExpectBox(const SceneRegion& r, int32_t left, int32_t top, int32_t right, int32_t bottom,
               const char* name) {
    EXPECT_EQ(r.left, left) << name;
    EXPECT_EQ(r.top, top) << name;
    EXPECT_EQ(r.right, right) << name;
    EXPECT_EQ(r.bottom, bottom) << name;
}

// Boxes come out as page pixels, left and top inclusive, right and bottom exclusive.
TEST(OutlineTracing, ShapesGiveTheirBoundingBoxes) {
    const Rect photo{100, 150, 300, 200};
    const auto ellipse = [](int32_t x, int32_t y) {
        const double u = (x + 0.5 - 700) / 150.0, v = (y + 0.5 - 500) / 110.0;
        return u * u + v * v <= 1.0;
    };
    const auto ring = [](int32_t x, int32_t y) {
        const double d = std::hypot(x + 0.5 - 300, y + 0.5 - 600);
        return d <= 120.0 && d >= 60.0;
    };
    const auto triangle = [](int32_t x, int32_t y) { // (600,100) (900,100) (600,300)
        return x >= 600 && y >= 100 && (x - 600) * 200 + (y - 100) * 300 < 300 * 200;
    };
    PageMask mask(1000, 800, [&](int32_t x, int32_t y) {
        return photo.Contains(x, y) || ellipse(x, y) || ring(x, y) || triangle(x, y);
    });
    const std::vector<SceneRegion> boxes = Trace(mask, 0x1);
    ASSERT_EQ(boxes.size(), 4u);
    // In the row order of their first pixels.
    ExpectBox(boxes[0], 600, 100, 900, 300, "triangle");
    ExpectBox(boxes[1], 100, 150, 400, 350, "rectangle");
    ExpectBox(boxes[2], 550, 390, 850, 610, "ellipse");
    ExpectBox(boxes[3], 180, 480, 420, 720, "ring");
    for (const SceneRegion& r : boxes)
        EXPECT_EQ(r.angle, 0.0f);
}

TEST(OutlineTracing, RulesOfTheReport) {
    struct Case {
        const char* name;
        int32_t width, height;
        std::vector<Rect> rects;
        uint32_t flags;
        int32_t minSide;
        size_t want;
    };
    // An L whose box overlaps the box of a rectangle it does not touch.
    const std::vector<Rect> overlapping = {
        {100, 100, 300, 50}, {100, 100, 50, 300}, {300, 250, 200, 200}};
    std::vector<Rect> many;
    for (int32_t i = 0; i < 60; ++i)
        many.push_back({20 + (i % 10) * 95, 20 + (i / 10) * 120, 30, 30});
    const Case cases[] = {
        {"10 x 10 on a 1000-pixel page", 1000, 800, {{100, 100, 10, 10}}, 0x1, 0, 0},
        {"1500 x 100 fails the ratio", 2000, 400, {{100, 100, 1500, 100}}, 0x1 | 0x200, 50, 0},
        {"1300 x 100 passes it", 2000, 400, {{100, 100, 1300, 100}}, 0x1 | 0x200, 50, 1},
        {"overlapping boxes stay apart", 1000, 800, overlapping, 0x1, 0, 2},
        {"and merge under 0x8000", 1000, 800, overlapping, 0x1 | 0x8000, 0, 1},
        // A joined box collapses to a point, which a negative minimum must not let merge again.
        {"merge with minimum side -1", 1000, 800, overlapping, 0x1 | 0x200 | 0x8000, -1, 1},
        {"merge with minimum side -1000", 1000, 800, overlapping, 0x1 | 0x200 | 0x8000, -1000, 1},
        {"the 51st box is not reported", 1000, 800, many, 0x1 | 0x200, 10, 50},
        {"an empty mask", 1000, 800, {}, 0x1, 0, 0},
    };
    for (const Case& c : cases) {
        PageMask mask(c.width, c.height, PageMask::RowFill([&](int32_t y, uint8_t* row) {
                          for (const Rect& r : c.rects)
                              if (y >= r.y && y < r.y + r.h)
                                  std::fill(row + r.x, row + r.x + r.w, uint8_t(0));
                      }));
        const std::vector<SceneRegion> boxes = Trace(mask, c.flags, c.minSide);
        EXPECT_EQ(boxes.size(), c.want) << c.name;
        if ((c.flags & 0x8000) != 0 && boxes.size() == 1)
            ExpectBox(boxes[0], 100, 100, 500, 450, c.name);
    }
}

TEST(OutlineTracing, InsetsAndBorderBoxes) {
    // Tracing marks the mask, so every run draws its own.
    const auto page = [] {
        return PageMask(1000, 800, PageMask::RowFill([](int32_t y, uint8_t* row) {
                            if (y >= 150 && y < 350) std::fill(row + 100, row + 400, uint8_t(0));
                            // On the left and bottom border.
                            if (y >= 500) std::fill(row, row + 300, uint8_t(0));
                        }));
    };
    PageMask plainMask = page();
    const std::vector<SceneRegion> plain = Trace(plainMask, 0x1);
    ASSERT_EQ(plain.size(), 2u);
    // The frame cuts it at bordered column 4 and row 797.
    ExpectBox(plain[1], 4, 500, 300, 797, "border box");
    PageMask insetMask = page();
    const std::vector<SceneRegion> inset = Trace(insetMask, 0x1 | 0x20000);
    ASSERT_EQ(inset.size(), 2u);
    ExpectBox(inset[0], 102, 152, 398, 348, "inset");
    // Near the page edge no inset is taken.
    ExpectBox(inset[1], 4, 502, 298, 795, "inset at the border");
    PageMask dropMask = page();
    EXPECT_EQ(Trace(dropMask, 0x1 | 0x4000).size(), 1u);
}

// Squares of 2 to 6 pixels a side under the smallest minimum sides: the inset never leaves a
// region inverted or empty, and the region still lies on its square.
TEST(OutlineTracing, InsetNeverInvertsASmallBox) {
    for (int32_t side = 2; side <= 6; ++side)
        for (int32_t minSide : {-1, 0, 1}) {
            const Rect square{400, 300, side, side};
            PageMask mask(1000, 800, [&](int32_t x, int32_t y) { return square.Contains(x, y); });
            const std::vector<SceneRegion> boxes = Trace(mask, 0x1 | 0x200 | 0x20000, minSide);
            // A square of n pixels spans n - 1 between its outline's corners.
            const bool passes = side - 1 > std::max(minSide, 0);
            ASSERT_EQ(boxes.size(), passes ? 1u : 0u) << side << " " << minSide;
            if (!passes) continue;
            const SceneRegion& r = boxes[0];
            EXPECT_LT(r.left, r.right) << side << " " << minSide;
            EXPECT_LT(r.top, r.bottom) << side << " " << minSide;
            EXPECT_GE(r.left, square.x) << side;
            EXPECT_LE(r.right, square.x + side) << side;
            EXPECT_GE(r.top, square.y) << side;
            EXPECT_LE(r.bottom, square.y + side) << side;
        }
}

} // namespace
} // namespace kro::test
