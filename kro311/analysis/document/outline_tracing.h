// Outline tracing of the objects left in a background mask (bit 0 set = background): every
// outline is followed from its first pixel met in a row scan through its eight neighbours,
// marked 254, and kept as a box; boxes are merged and sized, and the survivors reported.
#ifndef KRO311_ANALYSIS_DOCUMENT_OUTLINE_TRACING_H
#define KRO311_ANALYSIS_DOCUMENT_OUTLINE_TRACING_H

#include <cstdint>
#include <vector>

#include "kro311/analysis/document/outline_boxes.h"
#include "kro311/kro311.h"

namespace kro {

// The value a traced outline pixel gets; bit 0 stays clear.
constexpr uint8_t kOutlineMark = 254;
// Boxes kept while tracing, and regions reported.
constexpr int32_t kMostTracedBoxes = 200;

// A one-byte mask image; pixels outside it read as background. Objects are the pixels with
// bit 0 clear in a background mask, or the non-zero pixels of an ink image.
struct MaskPlane {
    uint8_t* data = nullptr;
    int64_t stride = 0;
    int32_t width = 0;
    int32_t height = 0;
    bool inkIsNonZero = false;

    uint8_t& At(int32_t x, int32_t y) const { return data[int64_t(y) * stride + x]; }
    bool Inside(int32_t x, int32_t y) const { return x >= 0 && y >= 0 && x < width && y < height; }
    bool IsObject(int32_t x, int32_t y) const {
        return Inside(x, y) && (inkIsNonZero ? At(x, y) != 0 : (At(x, y) & 1) == 0);
    }
    // An object pixel whose left neighbour is background starts an outline.
    bool StartsOutline(int32_t x, int32_t y) const { return IsObject(x, y) && !IsObject(x - 1, y); }
};
MaskPlane MaskPlaneOf(const ImageBufferDescriptor& image);

// Half of `share` of a side: a box reaching that close to both ends of the side spans it.
int32_t SpanZone(int32_t extent, double share);
// The side ratio limit x 256 of an aspect limit; 0 (no ratio test) for a limit of 0 or less.
uint32_t RatioLimitOf(float aspectLimit);

// What a tracing keeps: the margin no start lies in, the size rules and the page-spanning zones.
struct TracingRules {
    int32_t width = 0, height = 0;
    int32_t margin = 0;
    int32_t minSide = 0;
    uint32_t ratioLimit = kDefaultSideRatioLimit;
    int32_t spanX = 0, spanY = 0;
    bool spanEitherAxis = false; // spanning one side suffices (ink), else both (objects)
    double mostAreaShare = 0.0;  // boxes covering this share of the page fail; 0: no limit

    bool SpansPage(const OutlineBox& box) const;
    bool PassesSize(const OutlineBox& box, uint32_t limit) const;
    bool Qualifies(const OutlineBox& box) const { return !SpansPage(box) && PassesSize(box, 0); }
};

// Follows the outline from `start`, marking it, into a box that starts as the start pixel.
OutlineBox TraceOutline(const MaskPlane& mask, BoxPoint start);
// The distance to skip from (x, y) across the first found box that covers it and spans neither
// the page's width nor its height (zones spanX, spanY); -1 when none does.
int32_t FindCoveringBox(BoxPoint p, const std::vector<OutlineBox>& boxes, int32_t spanX,
                        int32_t spanY, int32_t width, int32_t height);
// The next unmarked outline start after `last` in row order outside the margin that no found
// box covers; false when there is none.
bool FindNextOutlineStart(const MaskPlane& mask, BoxPoint last,
                          const std::vector<OutlineBox>& boxes, const TracingRules& rules,
                          BoxPoint* next);
// Every outline's box in row order, up to `mostBoxes` that pass the size rules without the
// ratio limit.
std::vector<OutlineBox> TraceAllOutlines(const MaskPlane& mask, const TracingRules& rules,
                                         int32_t mostBoxes);
// Passes until none joins anything: a joined box collapses into the one that took it; boxes
// that span the page or fail the size rules take no part.
void MergeBoxes(std::vector<OutlineBox>& boxes, const TracingRules& rules);

} // namespace kro

#endif
