// SegmentScene: a text page into text and picture regions. The page is binarised and its ink
// boxes traced, each box is typed by a small fuzzy score of shape, ink and size, candidate
// text is checked by the line profile, and a fixed sequence of passes merges boxes into lines,
// columns and blocks. Text regions are reported as skipped (line art).
#include <algorithm>
#include <cmath>

#include "kro311/analysis/document/ink_regions.h"
#include "kro311/analysis/document/segment_passes.h"
#include "kro311/analysis/document/text_lines.h"
#include "kro311/analysis/scene/image_analysis.h"
#include "kro311/analysis/scene/scene_stages.h"
#include "kro311/core/image/color_space.h"

namespace kro {

namespace {

// The membership limits of the shape score: side ratio, ink share (of 255) and page share.
constexpr double kSquareRatio = 1.0, kLongRatio = 4.0;
constexpr double kSparseInk = 64.0, kDenseInk = 128.0;
// In shares of the page: a region of 1 % or less adds nothing to the picture score, one of 5 % or
// more adds its full weight.
constexpr double kSmallArea = 0.01, kLargeArea = 0.05;
constexpr double kPictureScore = 0.5;
// The text-line check: pages at least this high; a region's scale f = 256 H / (73 h) picks the
// Haar levels between these bounds, above them only its aspect decides.
constexpr int32_t kLeastCheckedRows = 256;
constexpr float kLeastLineScale = 3.0f, kMostLineScale = 175.0f;
constexpr int32_t kRegionLineThreshold = 4000;
constexpr double kTextAspect = 2.0;
// The options the segmentation always traces with, and its aspect factor and least side.
constexpr uint32_t kSegmentationFlags =
    segmentation_option::kAspectGiven | segmentation_option::kMinSideGiven |
    segmentation_option::kMarginGiven | segmentation_option::kDropBorderBoxes;
constexpr float kSegmentationAspect = 1000.0f;
constexpr int32_t kSegmentationMinSide = 4;
// More survivors than the report holds give one region inset by this share on every side.
constexpr double kCrowdedInset = 0.075;

// Counts the ink pixels of a box. The box is clamped to the page first, so the parts outside count
// as no ink and an empty or fully outside box gives 0.
int64_t CountInk(const ImageBufferDescriptor& ink, int32_t left, int32_t top, int32_t w,
                 int32_t h) {
    const int32_t x0 = std::clamp(left, 0, ink.regionWidth),
                  y0 = std::clamp(top, 0, ink.regionHeight);
    const int32_t x1 = std::clamp(left + w, 0, ink.regionWidth),
                  y1 = std::clamp(top + h, 0, ink.regionHeight);
    int64_t count = 0;
    for (int32_t y = y0; y < y1; ++y) {
        const uint8_t* row = ink.channel[0].data + int64_t(y) * ink.channel[0].lineStride;
        for (int32_t x = x0; x < x1; ++x)
            count += row[int64_t(x) * ink.channel[0].pixelStride] == kInk;
    }
    return count;
}

} // namespace

// Low falls from 1 at p1 to 0 at p2, high rises from 0 at p3 to 1 at p4, both held flat beyond.
// With 64 and 128, x = 96 gives 0.5 for either. Limits out of order leave both outputs untouched,
// so the caller's earlier values stay.
void RampMemberships(double x, double p1, double p2, double p3, double p4, double* low,
                     double* high) {
    if (!(p1 < p2) || !(p3 < p4)) return;
    *low = std::clamp((x - p2) / (p1 - p2), 0.0, 1.0);
    *high = std::clamp((x - p3) / (p4 - p3), 0.0, 1.0);
}

void ClassifyRegionByShape(SegmentRegion& region) {
    // The ratio is turned to 1 or more, so a tall box scores like a wide one of the same
    // proportions.
    const double r = region.aspect < 1.0 ? 1.0 / region.aspect : region.aspect;
    double unused = 0.0;
    RampMemberships(r, kSquareRatio, kLongRatio, kSquareRatio, kLongRatio, &region.aspectLow,
                    &unused);
    RampMemberships(region.ink, kSparseInk, kDenseInk, kSparseInk, kDenseInk, &region.inkLow,
                    &unused);
    RampMemberships(region.area, kSmallArea, kLargeArea, kSmallArea, kLargeArea, &unused,
                    &region.areaHigh);
    // Compact shape, sparse ink and large area all speak for a picture, and the weights add up to
    // 7, keeping the score within 0 to 1. Ratio 2.5, ink 96 and area 0.03 give 0.5 each, so the
    // score is 0.5, which already counts as a picture.
    const double score =
        (2.0 * region.aspectLow + 2.0 * region.inkLow + 3.0 * region.areaHigh) / 7.0;
    region.type = score >= kPictureScore ? kSegmentPicture : kSegmentText;
}

void MeasureRegions(SegmentationState& state, const ImageBufferDescriptor& ink) {
    for (SegmentRegion& region : state.regions) {
        if (region.Dead()) continue;
        const int32_t w = std::abs(region.right - region.left),
                      h = std::abs(region.bottom - region.top);
        const double pixels = double(w) * h;
        const int64_t count = CountInk(ink, region.left, region.top, w, h);
        // Rounded to the nearest step of 255: 50 ink pixels of 200 give 63.75, stored as 64. A box
        // without area gets 0 instead of a division by zero.
        region.ink = pixels > 0.0 ? uint8_t(std::trunc(255.0 * double(count) / pixels + 0.5)) : 0;
        // The tiny addend keeps the division defined for a box of height 0.
        region.aspect = w / (h + 1e-9);
        region.area = pixels / ink.regionWidth / ink.regionHeight;
        ClassifyRegionByShape(region);
    }
}

// Overrides the type from the shape score where the region's scale allows a check. On pages below
// the least height, and for regions under the lower scale bound, the earlier type stands.
void CheckTextLines(SegmentationState& state, const ImageBufferDescriptor& ink) {
    if (state.regions.empty() || ink.regionHeight < kLeastCheckedRows) return;
    for (SegmentRegion& region : state.regions) {
        if (region.Dead()) continue;
        const int32_t w = region.right - region.left, h = region.bottom - region.top;
        // The scale grows as the region gets flatter; a height of 0 or less is put above the upper
        // bound, so only its aspect decides.
        const float f =
            h > 0 ? 256.0f * float(state.height) / (73.0f * float(h)) : kMostLineScale * 2;
        if (f < kLeastLineScale) continue;
        // On a page of 1000 rows, 20 rows give f = 175.3 and end here, while 21 rows give 167.0
        // and go on to the line test.
        if (f > kMostLineScale) {
            region.type = region.aspect >= kTextAspect ? kSegmentText : kSegmentPicture;
            continue;
        }
        // A view of the region within the page's own pixels: only the size and the start change,
        // the strides stay those of the page.
        ImageBufferDescriptor strip = ink;
        strip.regionWidth = w;
        strip.regionHeight = h;
        strip.channel[0].data += int64_t(region.top) * ink.channel[0].lineStride +
                                 int64_t(region.left) * ink.channel[0].pixelStride;
        // One less than the base-2 logarithm of the scale, rounded up: f = 50 gives 4.64 and so 5
        // levels. The two scale bounds keep the result between 1 and 7.
        const auto levels = int32_t(std::trunc(std::ceil(std::log(f) / std::log(2.0f) - 1.0f)));
        const TextLineTest test{levels, kPageTextLineTest.samples, kPageTextLineTest.edgePercent,
                                kRegionLineThreshold};
        region.type =
            TestRegionTextLines(strip, state.height, test) != 0 ? kSegmentText : kSegmentPicture;
    }
}

void ReportSegments(const SegmentationState& state, ImageAnalysisParameters& p) {
    const int32_t count = int32_t(state.regions.size());
    // The list is counted and copied without a test for dead entries, so it has to be compacted
    // before this call.
    if (count > kSceneMaxRegions) {
        SceneRegion& region = p.regions[0];
        region.angle = 0.0f;
        region.skip = 1;
        // A page 1010 wide gives left 75 and right 935. The single region is marked skipped, as
        // text is.
        region.left = int32_t(std::trunc(kCrowdedInset * state.width));
        region.top = int32_t(std::trunc(kCrowdedInset * state.height));
        region.right = state.width - region.left;
        region.bottom = state.height - region.top;
        p.regionCount = 1;
        return;
    }
    for (int32_t i = 0; i < count; ++i) {
        const SegmentRegion& from = state.regions[size_t(i)];
        SceneRegion& region = p.regions[i];
        region.angle = 0.0f;
        region.skip = from.type == kSegmentText ? 1 : 0;
        region.left = from.left;
        region.top = from.top;
        region.right = from.right;
        region.bottom = from.bottom;
    }
    p.regionCount = count;
}

void SegmentScene(kroobject*, const ImageBufferDescriptor& levels,
                  ImageAnalysisParameters* parameters) {
    ImageAnalysisParameters& p = *parameters;
    // Anything but a non-empty 8-bit gray image reports no regions and leaves the other parameters
    // as they were.
    if (levels.colorSpace != color_space::kGray || levels.channel[0].bits != 8 ||
        levels.channel[0].data == nullptr || levels.regionWidth < 1 || levels.regionHeight < 1) {
        p.regionCount = 0;
        return;
    }
    InkImage ink;
    MakeInkImage(levels, &ink);
    SegmentationState state;
    // Joining all text is the one option taken from the caller; its other flag bits are masked
    // out.
    state.flags = (p.flags & segmentation_option::kJoinAllText) | kSegmentationFlags;
    state.aspectFactor = kSegmentationAspect;
    state.width = levels.regionWidth;
    state.height = levels.regionHeight;
    // 5 % of the page width, rounded: 850 gives 43.
    state.margin = int32_t(std::trunc(5.0 * state.width / 100.0 + 0.5));
    state.minSide = kSegmentationMinSide;
    state.regions.reserve(kMostInkBoxes);

    BinarizeLocalContrast(levels, ink.image, kContrastWindow);
    TraceInkRegions(ink.image, &state, kMostInkBoxes);
    // Gives each live box its first type, before any merging pass runs.
    MeasureRegions(state, ink.image);
    for (int32_t round = 0; round < 2; ++round) {
        MergeRegionsHorizontally(state);
        MergeRegionsVertically(state);
        ResolveContainedRegions(state);
    }
    CompactRegions(state);
    // Runs on the merged regions, not on the traced boxes, so the line test sees the larger
    // blocks. It can change types, which is why the merging passes follow once more.
    CheckTextLines(state, ink.image);
    MergeRegionsHorizontally(state);
    MergeRegionsVertically(state);
    ResolveContainedRegions(state);
    MergeTextColumns(state);
    ResolveContainedRegions(state);
    DropSmallRegions(state);
    ResolveContainedRegions(state);
    SnapTextRegionsToBorder(state);
    MergeTextRegions(state);
    // The passes since the last compaction may leave dead entries, which the report would
    // otherwise count and copy.
    CompactRegions(state);
    ReportSegments(state, p);
}

} // namespace kro
