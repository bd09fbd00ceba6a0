// Boxes of traced outlines as their minimum and maximum corners, and the rules the outline
// tracing of objects and of ink share: containment, growth, border contact, merging and size.
#ifndef KRO311_ANALYSIS_DOCUMENT_OUTLINE_BOXES_H
#define KRO311_ANALYSIS_DOCUMENT_OUTLINE_BOXES_H

#include <cstdint>

namespace kro {

struct BoxPoint {
    int32_t x = 0;
    int32_t y = 0;
};
// A collapsed box has max = min and fails every size test.
struct OutlineBox {
    BoxPoint min;
    BoxPoint max;
};

// The long/short side limit x 256 when none is given: a ratio of 14.
constexpr uint32_t kDefaultSideRatioLimit = 3584;

inline bool IsBetween(int32_t a, int32_t b, int32_t c) {
    return a <= b && b <= c;
}
inline bool PointInBox(BoxPoint p, const OutlineBox& box) {
    return IsBetween(box.min.x, p.x, box.max.x) && IsBetween(box.min.y, p.y, box.max.y);
}
inline void ExtendBox(OutlineBox& box, BoxPoint p) {
    if (p.x < box.min.x) box.min.x = p.x;
    if (p.y < box.min.y) box.min.y = p.y;
    if (p.x > box.max.x) box.max.x = p.x;
    if (p.y > box.max.y) box.max.y = p.y;
}
inline void CollapseBox(OutlineBox& box) {
    box.max = box.min;
}

// How many of the four edges lie within a hundredth of the page of its border.
int32_t CountBorderSides(const OutlineBox& box, int32_t width, int32_t height);
// True when b was joined into a: b inside a leaves a as it is; boxes that overlap on both axes
// (or a inside b) make a their union.
bool MergeOverlappingBoxes(OutlineBox& a, const OutlineBox& b);
// Both sides longer than minSide (0 when it is negative) and, for a non-zero limit (ratio x 256),
// long < limit x short.
bool BoxPassesSize(const OutlineBox& box, int32_t minSide, uint32_t limit);

} // namespace kro

#endif
