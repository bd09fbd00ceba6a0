// Region colour classification: the classes of drawn regions in both modes, over interleaved,
// gapped and planar layouts, the neutral tolerance, regions that are skipped or empty.
#include <gtest/gtest.h>

#include <cstdint>

#include "kro311/analysis/document/region_color.h"
#include "kro311/analysis/scene/scene_stages.h"
#include "tests/analysis/analysis_fixture.h"

namespace kro::test {
namespace {

constexpr int32_t kSide = 64;

// Three-channel page patterns, 8-bit values of channel c at (x, y).
uint32_t SaturatedRed(int32_t c, int32_t, int32_t) {
    return c == 0 ? 230 : 20;
}
uint32_t GreyRamp(int32_t, int32_t x, int32_t) {
    return uint32_t(40 + x * 180 / kSide);
}
// Black strokes two rows thick every eight rows on white: line art.
uint32_t BlackStrokes(int32_t, int32_t, int32_t y) {
    return y % 8 < 2 ? 0 : 255;
}
// Red and white bands two rows high: every pixel is steep.
uint32_t RedBands(int32_t c, int32_t, int32_t y) {
    return y % 4 < 2 ? (c == 0 ? 255 : 0) : 255;
}
// Slightly yellowish paper: blue four 5-bit steps below red and green.
uint32_t YellowishPaper(int32_t c, int32_t, int32_t) {
    return c == 2 ? 192 : 230;
}
// A photograph with a red cast: red high and wide, green and blue narrower and lower.
uint32_t RedCast(int32_t c, int32_t x, int32_t) {
    const uint32_t ramp[3][2] = {{80, 150}, {60, 100}, {40, 60}};
    return ramp[c][0] + uint32_t(x) * ramp[c][1] / kSide;
}

SceneRegion RegionAt(int32_t left, int32_t top, int32_t right, int32_t bottom) {
    SceneRegion region{};
    region.left = left;
    region.top = top;
    region.right = right;
    region.bottom = bottom;
    region.colorSpace = 0x1234;
    region.regionClass = 7;
    return region;
}

class RegionColorTest : public AnalysisTest {};

TEST_F(RegionColorTest, ClassesOfDrawnRegionsOverLayouts) {
    struct Case {
        const char* name;
        TestImage::Sample sample;
        int32_t channels, mode;
        uint32_t space;
        int32_t regionClass;
    };
    const Case cases[] = {
        {"saturated colour", SaturatedRed, 3, 0, kRegionSpaceRGB, 1},
        {"grey gradient in RGB", GreyRamp, 3, 0, kRegionSpaceGray, 1},
        {"black strokes on white", BlackStrokes, 3, 0, kRegionSpaceBW, 1},
        {"steep pixels only", RedBands, 3, 0, kRegionSpaceBW, 1},
        {"one-channel gradient", GreyRamp, 1, 0, kRegionSpaceGray, 1},
        {"one-channel strokes", BlackStrokes, 1, 0, kRegionSpaceBW, 1},
        {"red cast in mode 1", RedCast, 3, 1, kRegionSpaceRGB, 2},
        {"saturated colour in mode 1", SaturatedRed, 3, 1, kRegionSpaceRGB, 1},
        {"grey photograph in 40..220, mode 1", GreyRamp, 1, 1, kRegionSpaceGray, 2},
        {"strokes in mode 1", BlackStrokes, 3, 1, kRegionSpaceBW, 1},
    };
    const ImageLayout layouts[] = {
        {"interleaved"}, {"gapped and padded", false, 7, 2, 1}, {"planar", true, 3}};
    for (const ImageLayout& layout : layouts)
        for (const Case& c : cases) {
            const uint32_t space = c.channels == 3 ? kRgbSpace : kGraySpace;
            TestImage image(kSide, kSide, c.channels, 8, space, layout, c.sample);
            SceneRegion region = RegionAt(4, 4, kSide - 4, kSide - 4);
            ClassifyRegionColor(library_, region, *image.descriptor(), c.mode);
            EXPECT_EQ(region.colorSpace, c.space) << c.name << ", " << layout.name;
            EXPECT_EQ(region.regionClass, c.regionClass) << c.name << ", " << layout.name;
        }
}

TEST_F(RegionColorTest, YellowishPaperIsNeutralOnlyInMode0) {
    TestImage image(kSide, kSide, 3, 8, kRgbSpace, {"interleaved"}, YellowishPaper);
    const SceneRegion region = RegionAt(4, 4, kSide - 4, kSide - 4);
    EXPECT_EQ(MeasureRegionColor(*image.descriptor(), region, 5).colour, 0);
    // Four steps of difference in group 2 at p = 1000: 2 x 4 per difference bin.
    EXPECT_EQ(MeasureRegionColor(*image.descriptor(), region, 1).colour, 8);
}

TEST_F(RegionColorTest, SkippedAndEmptyRegionsAreLineArt) {
    TestImage image(kSide, kSide, 3, 8, kRgbSpace, {"interleaved"}, SaturatedRed);
    ImageAnalysisParameters p{};
    p.regionCount = 3;
    p.regions[0] = RegionAt(4, 4, 60, 60);
    p.regions[0].skip = 1;
    p.regions[1] = RegionAt(10, 10, 10, 10); // no pixels: its scores would divide by zero
    p.regions[2] = RegionAt(4, 4, 60, 60);
    for (int32_t mode : {0, 1}) {
        ExtractSceneFeatures(library_, *image.descriptor(), &p, mode);
        for (int32_t i = 0; i < 2; ++i) {
            EXPECT_EQ(p.regions[i].colorSpace, kRegionSpaceBW) << i << " mode " << mode;
            EXPECT_EQ(p.regions[i].regionClass, 1) << i << " mode " << mode;
        }
        EXPECT_EQ(p.regions[2].colorSpace, kRegionSpaceRGB) << mode;
    }
}

TEST_F(RegionColorTest, RegionsReachingPastTheImageAreReadInsideIt) {
    TestImage image(kSide, kSide, 3, 8, kRgbSpace, {"interleaved"}, SaturatedRed);
    SceneRegion region = RegionAt(-20, -20, kSide + 20, kSide + 20);
    for (int32_t mode : {0, 1}) {
        ClassifyRegionColor(library_, region, *image.descriptor(), mode);
        EXPECT_EQ(region.colorSpace, kRegionSpaceRGB) << mode;
    }
}

} // namespace
} // namespace kro::test
