// TraceInkRegions: the outline tracing of objects run on ink, with the ink's own defaults, page
// zones of 7.5 percent on each side, the spanning rule in either direction and an area limit.
#include "kro311/analysis/document/ink_regions.h"

#include <algorithm>

#include "kro311/analysis/document/outline_tracing.h"

namespace kro {

namespace {

namespace ink_option = segmentation_option;

constexpr int32_t kDefaultInkMargin = 15;
// A long side more than ten times the short one fails by default.
constexpr uint32_t kDefaultInkRatioLimit = 2560;
// A zone of 7.5 % at each end of a side: a box reaching into both spans it.
constexpr double kInkSpanShare = 0.15;
// A box covering two thirds of the page is no ink shape.
constexpr double kMostInkAreaShare = 0.66666;

TracingRules InkRulesFor(const MaskPlane& ink, const SegmentationState& state) {
    TracingRules rules;
    rules.width = ink.width;
    rules.height = ink.height;
    // A start needs its left neighbour inside the image.
    rules.margin = (state.flags & ink_option::kMarginGiven) != 0 ? std::max(state.margin, 1)
                                                                 : kDefaultInkMargin;
    rules.ratioLimit = (state.flags & ink_option::kAspectGiven) != 0
                           ? RatioLimitOf(state.aspectFactor)
                           : kDefaultInkRatioLimit;
    rules.minSide =
        (state.flags & ink_option::kMinSideGiven) != 0 ? state.minSide : (ink.width + 5) / 10;
    rules.spanX = SpanZone(ink.width, kInkSpanShare);
    rules.spanY = SpanZone(ink.height, kInkSpanShare);
    rules.spanEitherAxis = true;
    rules.mostAreaShare = kMostInkAreaShare;
    return rules;
}

} // namespace

void TraceInkRegions(ImageBufferDescriptor& ink, SegmentationState* state, int32_t mostBoxes) {
    state->regions.clear();
    MaskPlane mask = MaskPlaneOf(ink);
    mask.inkIsNonZero = true;
    if (mask.data == nullptr || mask.width < 1 || mask.height < 1) return;
    const TracingRules rules = InkRulesFor(mask, *state);
    std::vector<OutlineBox> boxes = TraceAllOutlines(mask, rules, mostBoxes);
    if ((state->flags & ink_option::kDropBorderBoxes) != 0)
        for (OutlineBox& box : boxes)
            if (CountBorderSides(box, mask.width, mask.height) > 1) CollapseBox(box);
    if ((state->flags & ink_option::kMergeBoxes) != 0 && boxes.size() >= 2)
        MergeBoxes(boxes, rules);
    for (const OutlineBox& box : boxes) {
        if (int32_t(state->regions.size()) >= mostBoxes) break;
        if (rules.SpansPage(box) || !rules.PassesSize(box, rules.ratioLimit)) continue;
        SegmentRegion region;
        region.left = box.min.x;
        region.top = box.min.y;
        region.right = box.max.x + 1;
        region.bottom = box.max.y + 1;
        state->regions.push_back(region);
    }
}

} // namespace kro
