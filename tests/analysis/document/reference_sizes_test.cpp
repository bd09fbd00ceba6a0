// Reference sizes: the candidate order, the line contrast, and photographs that snap back to
// their own size from a box that took in their shadow.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "kro311/analysis/document/reference_sizes.h"
#include "kro311/analysis/scene/image_analysis.h"
#include "kro311/analysis/scene/scene_stages.h"
#include "tests/analysis/analysis_fixture.h"

namespace kro::test {
namespace {

TEST(ReferenceSizes, CandidatesOfA1200By800Region) {
    // 102 x 68 mm and 100 x 150 mm at 300 pixels per inch; 150 x 0.0394 x 300 truncates below
    // 1773.
    EXPECT_EQ(ReferenceSizeInPixels(102.0f, 300.0f), 1205);
    EXPECT_EQ(ReferenceSizeInPixels(68.0f, 300.0f), 803);
    EXPECT_EQ(ReferenceSizeInPixels(100.0f, 300.0f), 1182);
    EXPECT_EQ(ReferenceSizeInPixels(150.0f, 300.0f), 1772);
    EXPECT_EQ(ReferenceSizeInPixels(-5.0f, 300.0f), 0);
    EXPECT_EQ(ReferenceSizeInPixels(1e30f, 300.0f), 0);
    SizeCandidates slots;
    InsertSizeCandidate(1200, 800, 1205, 803, slots);
    InsertSizeCandidate(1200, 800, 803, 1205, slots);  // 803 lies more than 10 below 1200
    InsertSizeCandidate(1200, 800, 1182, 1772, slots); // 1182 lies 18 below 1200
    InsertSizeCandidate(1200, 800, 1772, 1182, slots);
    EXPECT_EQ(slots[0].width, 1205);
    EXPECT_EQ(slots[0].height, 803);
    EXPECT_EQ(slots[0].distance, 34);
    EXPECT_EQ(slots[1].width, 1772);
    EXPECT_EQ(slots[1].height, 1182);
    EXPECT_EQ(slots[1].distance, 572 * 572 + 382 * 382);
    EXPECT_EQ(slots[2].distance, kEmptyCandidate);
    // A nearer size goes in front and the last falls out.
    for (int32_t k = 0; k < 5; ++k)
        InsertSizeCandidate(1200, 800, 1200 + k, 800, slots);
    EXPECT_EQ(slots[0].width, 1200);
    EXPECT_EQ(slots[4].width, 1204);
}

struct GreyPage {
    std::vector<uint8_t> pixels;
    ImageBufferDescriptor d{};
    GreyPage(int32_t w, int32_t h, uint8_t bed) : pixels(size_t(w) * size_t(h), bed) {
        d.fullWidth = d.regionWidth = w;
        d.fullHeight = d.regionHeight = h;
        d.channelCount = 1;
        d.colorSpace = kGraySpace;
        d.xResolution = d.yResolution = 300.0f;
        d.channel[0] = {nullptr, pixels.data(), 8, 1, w};
    }
    void Fill(int32_t x0, int32_t y0, int32_t x1, int32_t y1, uint8_t v) {
        for (int32_t y = y0; y < y1; ++y)
            std::memset(&pixels[size_t(y) * size_t(d.regionWidth) + size_t(x0)], v,
                        size_t(x1 - x0));
    }
};

TEST(ReferenceSizes, LineContrast) {
    GreyPage page(100, 80, 200);
    page.Fill(0, 0, 50, 80, 40); // dark left half
    struct Case {
        const char* name;
        int32_t x0, y0, x1, y1, count;
        int64_t sum;
    };
    const Case cases[] = {
        {"along the edge", 50, 10, 50, 70, 60, 60 * 160},
        {"either way", 50, 70, 50, 10, 60, 60 * 160},
        {"away from it", 20, 10, 20, 70, 60, 0},
        {"across it", 10, 40, 90, 40, 80, 0},
        {"ends clamped", 50, -5, 50, 84, 77, 77 * 160},
        {"an end too far", 50, -6, 50, 40, -1, 0},
        {"midpoint off the page", 104, 10, 104, 70, -1, 0},
    };
    for (const Case& c : cases) {
        const LineContrast line = MeasureLineContrast(page.d, c.x0, c.y0, c.x1, c.y1);
        EXPECT_EQ(line.count, c.count) << c.name;
        EXPECT_EQ(line.sum, c.sum) << c.name;
    }
}

// A photograph of 102 x 68 mm (1205 x 803 pixels) with an 8-pixel shadow along two sides: the
// region that took in the shadow snaps back to the photograph.
TEST(ReferenceSizes, ShadowedPhotographsSnapToTheirSize) {
    float widths[] = {102.0f, 150.0f}, heights[] = {68.0f, 100.0f};
    struct Case {
        const char* name;
        int32_t shadowX, shadowY; // the side the shadow falls on: -1 before, +1 after
    };
    const Case cases[] = {{"right and below", 1, 1}, {"left and above", -1, -1}};
    for (const Case& c : cases) {
        GreyPage page(1500, 1100, 225);
        const int32_t x = 120, y = 130, w = 1205, h = 803;
        const int32_t sx = c.shadowX > 0 ? x + 8 : x - 8, sy = c.shadowY > 0 ? y + 8 : y - 8;
        page.Fill(sx, sy, sx + w, sy + h, 150); // shadow
        page.Fill(x, y, x + w, y + h, 60);      // photograph
        ImageAnalysisParameters p{};
        p.flags = 0x1 | 0x800;
        p.sizeCount = 2;
        p.sizeWidths = widths;
        p.sizeHeights = heights;
        p.regionCount = 1;
        SceneRegion& r = p.regions[0];
        r.left = std::min(x, sx);
        r.top = std::min(y, sy);
        r.right = std::max(x, sx) + w;
        r.bottom = std::max(y, sy) + h;
        ImageAnalysisParameters unchanged = p;
        unchanged.sizeCount = 0;
        MatchReferenceSizes(nullptr, page.d, &unchanged);
        EXPECT_EQ(std::memcmp(&unchanged.regions[0], &p.regions[0], sizeof(SceneRegion)), 0);

        MatchReferenceSizes(nullptr, page.d, &p);
        EXPECT_NEAR(r.left, x, 2) << c.name;
        EXPECT_NEAR(r.top, y, 2) << c.name;
        EXPECT_NEAR(r.right, x + w, 2) << c.name;
        EXPECT_NEAR(r.bottom, y + h, 2) << c.name;
        EXPECT_EQ(r.corners[0], r.left) << c.name;
        EXPECT_EQ(r.corners[5], r.bottom) << c.name;
    }
}

class ReferenceSizePages : public AnalysisTest {};

// The whole analysis: the outline takes in the shadow, the size matching takes it out again,
// with and without the skew estimate.
TEST_F(ReferenceSizePages, ShadowedPhotographsAreTracedAndSnapBack) {
    float widths[] = {102.0f}, heights[] = {68.0f};
    const int32_t x = 120, y = 130, w = 1205, h = 803;
    TestImage page(1500, 1100, 1, 8, kGraySpace, {"bed"}, [&](int32_t, int32_t px, int32_t py) {
        if (px >= x && px < x + w && py >= y && py < y + h) return 60u;
        if (px >= x + 8 && px < x + w + 8 && py >= y + 8 && py < y + h + 8) return 150u;
        return 225u + uint32_t(Scatter(0, px, py, 3));
    });
    page.descriptor()->xResolution = page.descriptor()->yResolution = 300.0f;
    for (uint32_t skew : {0u, 0x4u}) {
        ImageAnalysisParameters p{};
        p.modeBits = 0x1;
        p.flags = 0x1 | 0x10 | 0x800 | skew;
        p.sizeCount = 1;
        p.sizeWidths = widths;
        p.sizeHeights = heights;
        ASSERT_EQ(AnalyzeImageEntry(library_, &p, page.descriptor()), 0);
        ASSERT_EQ(p.regionCount, 1);
        const SceneRegion& r = p.regions[0];
        EXPECT_NEAR(r.left, x, 2) << skew;
        EXPECT_NEAR(r.top, y, 2) << skew;
        EXPECT_NEAR(r.right, x + w, 2) << skew;
        EXPECT_NEAR(r.bottom, y + h, 2) << skew;
        EXPECT_EQ(r.angle, 0.0f);
    }
}

// Coincident corners, and a region whose only larger placements run off the page, stay as they
// are.
TEST(ReferenceSizes, RegionsThatStay) {
    GreyPage page(400, 300, 225);
    page.Fill(10, 10, 390, 290, 60);
    float widths[] = {40.0f}, heights[] = {30.0f}; // 472 x 354 pixels: larger than the page
    ImageAnalysisParameters p{};
    p.flags = 0x1 | 0x4 | 0x800;
    p.sizeCount = 1;
    p.sizeWidths = widths;
    p.sizeHeights = heights;
    p.regionCount = 2;
    p.regions[0] = {0, 10, 10, 390, 290, {10, 10, 390, 10, 390, 290, 10, 290}, 0.0f, 0, 0};
    p.regions[1] = {0, 50, 50, 50, 50, {50, 50, 50, 50, 50, 50, 50, 50}, 0.0f, 0, 0};
    const ImageAnalysisParameters before = p;
    MatchReferenceSizes(nullptr, page.d, &p);
    EXPECT_EQ(std::memcmp(p.regions, before.regions, 2 * sizeof(SceneRegion)), 0);
}

} // namespace
} // namespace kro::test
