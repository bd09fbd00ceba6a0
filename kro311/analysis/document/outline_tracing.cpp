// TraceObjectOutlines: the start pixels, the eight-neighbour walk, collapsing, merging and
// the report of the boxes as regions.
#include "kro311/analysis/document/outline_tracing.h"

#include <algorithm>
#include <cmath>

#include "kro311/analysis/document/region_skew.h"
#include "kro311/analysis/scene/image_analysis.h"
#include "kro311/analysis/scene/scene_stages.h"

namespace kro {

namespace {

using namespace analysis_option;

// Finds the objects of a one-byte mask by walking their outlines and reports their bounding boxes
// as regions. A row scan supplies start pixels, each walk writes marks into the image itself, and
// the scan that follows reads those marks and the boxes kept so far to avoid tracing a shape
// again. Boxes may then be collapsed or merged in place, and a last size check drops those that no
// longer qualify.
constexpr int32_t kDefaultMargin = 4;
constexpr int32_t kInset = 2;
// A box edge this close to the page edge is reported without the inset.
constexpr int32_t kEdgeWithoutInset = 5;

// Neighbour steps, counter-clockwise from up-left with y growing downwards, and where the search
// resumes after a step in each direction.
constexpr int32_t kStepX[8] = {-1, -1, -1, 0, 1, 1, 1, 0};
constexpr int32_t kStepY[8] = {-1, 0, 1, 1, 1, 0, -1, -1};
// Each entry points back at the background pixel tested just before the step, seen from the new
// pixel. After a step down (3) that is the old down-left neighbour, now the left one (1); after a
// step down-left (2) it is the old left one, now straight above (7). Only 1, 3, 5 and 7 occur,
// hence four states per pixel in TraceOutline's step limit.
constexpr int32_t kNextSearch[8] = {5, 7, 7, 1, 1, 3, 3, 5};
constexpr int32_t kFirstSearch = 2;

// The share of a side whose halves at both ends make a box that reaches into both span the page.
constexpr double kObjectSpanShare = 0.05;

TracingRules RulesFor(const MaskPlane& mask, const ImageAnalysisParameters& p) {
    TracingRules rules;
    rules.width = mask.width;
    rules.height = mask.height;
    rules.margin = kDefaultMargin;
    rules.spanX = SpanZone(mask.width, kObjectSpanShare);
    rules.spanY = SpanZone(mask.height, kObjectSpanShare);
    // A start needs its left neighbour inside the image.
    if ((p.flags & kMarginGiven) != 0) rules.margin = std::max(p.margin, 1);
    if ((p.flags & kAspectLimitGiven) != 0) rules.ratioLimit = RatioLimitOf(p.aspectLimit);
    rules.minSide = (mask.width + 5) / 10;
    if ((p.flags & kMinSideGiven) != 0) {
        rules.minSide = p.minSide;
        // Mode 1 halves the given minimum but keeps at least a thirtieth of the width: 100 at
        // width 2400 becomes max(50, 80) = 80.
        if (p.analysisMode == 1) rules.minSide = std::max(p.minSide / 2, mask.width / 30);
    }
    return rules;
}

bool FindFirstOutlineStart(const MaskPlane& mask, int32_t m, BoxPoint* start) {
    for (int32_t y = m; y < mask.height - m; ++y)
        for (int32_t x = m; x < mask.width - m; ++x)
            if (mask.StartsOutline(x, y)) {
                *start = {x, y};
                return true;
            }
    return false;
}

void ReportBoxes(const std::vector<OutlineBox>& boxes, const TracingRules& rules,
                 const ImageBufferDescriptor& image, ImageAnalysisParameters& p) {
    const int32_t inset = (p.flags & kInsetRegions) != 0 ? kInset : 0;
    const int32_t w = rules.width, h = rules.height;
    for (const OutlineBox& box : boxes) {
        if (p.regionCount >= kSceneMaxRegions) break;
        if (rules.SpansPage(box) || !rules.PassesSize(box, rules.ratioLimit)) continue;
        SceneRegion& region = p.regions[p.regionCount];
        // Bordered coordinates less one are page pixels: min inclusive, max exclusive. A box
        // the inset would leave without a pixel is reported whole: a region is never inverted.
        const auto place = [&](int32_t e) {
            // With an inset of 2, x from 100 to 200 becomes 101 to 198; without one it becomes 99
            // to 200.
            region.left = box.min.x + (box.min.x < kEdgeWithoutInset ? 0 : e - 1);
            region.top = box.min.y + (box.min.y < kEdgeWithoutInset ? 0 : e - 1);
            region.right = box.max.x - (box.max.x >= w - 4 ? 0 : e);
            region.bottom = box.max.y - (box.max.y >= h - 4 ? 0 : e);
            return region.left < region.right && region.top < region.bottom;
        };
        int32_t e = inset;
        // The retry needs no check: PassesSize lets through only boxes with max above min, and e =
        // 0 moves no edge inwards.
        if (!place(e)) place(e = 0);
        region.angle = 0.0f;
        region.skip = 0;
        if ((p.flags & kEstimateSkew) != 0) EstimateRegionSkew(region, image, e, e);
        ++p.regionCount;
    }
}

} // namespace

int32_t SpanZone(int32_t extent, double share) {
    return int32_t(std::trunc(double(float(extent)) * share * 0.5));
}

// Scaling by 256 lets ratios be compared in integers: 2.5 becomes 640. NaN and values below 1/256
// end as 0, huge ones at the largest uint32_t.
uint32_t RatioLimitOf(float aspectLimit) {
    const double limit = std::trunc(double(aspectLimit) * 256.0);
    if (!(limit > 0.0)) return 0; // no ratio test, as a limit of 0 asks
    return limit >= 4294967295.0 ? 0xFFFFFFFFu : uint32_t(limit);
}

bool TracingRules::SpansPage(const OutlineBox& box) const {
    const bool acrossX = box.min.x < spanX && box.max.x > width - spanX;
    const bool acrossY = box.min.y < spanY && box.max.y > height - spanY;
    return spanEitherAxis ? acrossX || acrossY : acrossX && acrossY;
}

bool TracingRules::PassesSize(const OutlineBox& box, uint32_t limit) const {
    if (!BoxPassesSize(box, minSide, limit)) return false;
    if (mostAreaShare <= 0.0) return true;
    const double dx = std::abs(double(box.max.x) - box.min.x);
    const double dy = std::abs(double(box.max.y) - box.min.y);
    return dx * dy / (double(width) * double(height)) < mostAreaShare;
}

std::vector<OutlineBox> TraceAllOutlines(const MaskPlane& mask, const TracingRules& rules,
                                         int32_t mostBoxes) {
    std::vector<OutlineBox> boxes;
    BoxPoint start;
    if (mostBoxes < 1 || !FindFirstOutlineStart(mask, rules.margin, &start)) return boxes;
    boxes.reserve(size_t(mostBoxes));
    for (;;) {
        const OutlineBox box = TraceOutline(mask, start);
        // The ratio limit is left out (0), since a thin piece may still merge into a box of
        // acceptable shape. A box that fails is not stored, so it does not hide the starts inside
        // it.
        if (rules.PassesSize(box, 0)) {
            boxes.push_back(box);
            if (int32_t(boxes.size()) == mostBoxes) break;
        }
        if (!FindNextOutlineStart(mask, start, boxes, rules, &start)) break;
    }
    return boxes;
}

// Growth can make a box reach one it was already compared with: 0..10 and 20..30 stay apart until
// 8..22 joins the first and makes it 0..22. Hence the repeated passes. They end because each join
// collapses a box for good, and Qualifies refuses a side of 0. The vector keeps its length and
// order.
void MergeBoxes(std::vector<OutlineBox>& boxes, const TracingRules& rules) {
    for (bool changed = true; changed;) {
        changed = false;
        for (size_t a = 0; a < boxes.size(); ++a) {
            if (!rules.Qualifies(boxes[a])) continue;
            for (size_t b = 0; b < boxes.size(); ++b) {
                if (b == a || !rules.Qualifies(boxes[b])) continue;
                if (MergeOverlappingBoxes(boxes[a], boxes[b])) {
                    CollapseBox(boxes[b]);
                    changed = true;
                }
            }
        }
    }
}

// The plane points into the image, so marks land there. Columns are taken as one byte apart, and
// inkIsNonZero stays false until a caller sets it.
MaskPlane MaskPlaneOf(const ImageBufferDescriptor& image) {
    return {image.channel[0].data, image.channel[0].lineStride, image.regionWidth,
            image.regionHeight};
}

OutlineBox TraceOutline(const MaskPlane& mask, BoxPoint start) {
    OutlineBox box{start, start};
    BoxPoint current = start;
    int32_t dir = kFirstSearch;
    // A walk longer than the number of (pixel, search direction) states would be a cycle that
    // misses the start: stop there rather than run on.
    const int64_t mostSteps = 4 * int64_t(mask.width) * mask.height + 8;
    for (int64_t steps = 0; steps < mostSteps; ++steps) {
        int32_t moved = -1;
        for (int32_t k = dir; k < dir + 8; ++k) {
            const int32_t d = k % 8;
            if (mask.IsObject(current.x + kStepX[d], current.y + kStepY[d])) {
                moved = d;
                break;
            }
        }
        // An isolated pixel has nowhere to go: it stays unmarked, and its one-pixel box fails the
        // size test.
        if (moved < 0) break;
        current = {current.x + kStepX[moved], current.y + kStepY[moved]};
        // The mark has bit 0 clear and is not zero, so the pixel still counts as an object in both
        // kinds of mask and later walks can cross it.
        mask.At(current.x, current.y) = kOutlineMark;
        ExtendBox(box, current);
        if (current.x == start.x && current.y == start.y) break;
        dir = kNextSearch[moved];
    }
    return box;
}

int32_t FindCoveringBox(BoxPoint p, const std::vector<OutlineBox>& boxes, int32_t cx, int32_t cy,
                        int32_t width, int32_t height) {
    for (const OutlineBox& box : boxes) {
        if (!PointInBox(p, box)) continue;
        if (box.min.x < cx && box.max.x > width - cx) continue;
        if (box.min.y >= cy || box.max.y <= height - cy) return box.max.x - p.x;
    }
    return -1;
}

bool FindNextOutlineStart(const MaskPlane& mask, BoxPoint last,
                          const std::vector<OutlineBox>& boxes, const TracingRules& rules,
                          BoxPoint* next) {
    const int32_t margin = rules.margin;
    for (int32_t y = std::max(last.y, margin); y < mask.height - margin; ++y) {
        // The row of last is entered just after it; starting at last itself would pick an
        // isolated, unmarked pixel again and again.
        int32_t x = y == last.y ? std::max(last.x + 1, margin) : margin;
        while (x < mask.width - margin) {
            if (!mask.StartsOutline(x, y) || mask.At(x, y) == kOutlineMark) {
                ++x;
                continue;
            }
            const int32_t skip =
                FindCoveringBox({x, y}, boxes, rules.spanX, rules.spanY, mask.width, mask.height);
            if (skip < 0) {
                *next = {x, y};
                return true;
            }
            x += skip + 1;
        }
    }
    return false;
}

void TraceObjectOutlines(kroobject*, ImageBufferDescriptor& image,
                         ImageAnalysisParameters* parameters) {
    ImageAnalysisParameters& p = *parameters;
    p.regionCount = 0;
    const MaskPlane mask = MaskPlaneOf(image);
    if (mask.data == nullptr || mask.width < 1 || mask.height < 1) return;
    const TracingRules rules = RulesFor(mask, p);
    std::vector<OutlineBox> boxes = TraceAllOutlines(mask, rules, kMostTracedBoxes);
    // Boxes near the border on two or more sides collapse before merging, so they cannot absorb
    // others.
    if ((p.flags & kDropBorderBoxes) != 0)
        for (OutlineBox& box : boxes)
            if (CountBorderSides(box, mask.width, mask.height) > 1) CollapseBox(box);
    if ((p.flags & kMergeBoxes) != 0 && boxes.size() >= 2) MergeBoxes(boxes, rules);
    ReportBoxes(boxes, rules, image, p);
}

} // namespace kro
