// The box rules of the outline tracing.
#include "kro311/analysis/document/outline_boxes.h"

#include <cstdlib>

namespace kro {

namespace {

// A coordinate within `reach` of either end of 0 .. extent.
bool NearBorder(int32_t v, int32_t extent, int32_t reach) {
    return v < reach || v > extent - reach;
}

} // namespace

int32_t CountBorderSides(const OutlineBox& box, int32_t width, int32_t height) {
    const int32_t tx = (width + 50) / 100, ty = (height + 50) / 100;
    return int32_t(NearBorder(box.min.x, width, tx)) + int32_t(NearBorder(box.max.x, width, tx)) +
           int32_t(NearBorder(box.min.y, height, ty)) + int32_t(NearBorder(box.max.y, height, ty));
}

bool MergeOverlappingBoxes(OutlineBox& a, const OutlineBox& b) {
    if (PointInBox(b.min, a) && PointInBox(b.max, a)) return true;
    const bool aInsideB = PointInBox(a.min, b) && PointInBox(a.max, b);
    if (!aInsideB) {
        const bool xOverlap =
            IsBetween(b.min.x, a.min.x, b.max.x) || IsBetween(a.min.x, b.min.x, a.max.x);
        const bool yOverlap =
            IsBetween(b.min.y, a.min.y, b.max.y) || IsBetween(a.min.y, b.min.y, a.max.y);
        if (!xOverlap || !yOverlap) return false;
    }
    ExtendBox(a, b.min);
    ExtendBox(a, b.max);
    return true;
}

bool BoxPassesSize(const OutlineBox& box, int32_t minSide, uint32_t limit) {
    const int64_t dx = std::llabs(int64_t(box.max.x) - box.min.x);
    const int64_t dy = std::llabs(int64_t(box.max.y) - box.min.y);
    if (limit != 0) {
        const int64_t longSide = dx < dy ? dy : dx, shortSide = dx < dy ? dx : dy;
        if (!(longSide * 256 < int64_t(limit) * shortSide)) return false;
    }
    // A side of 0 never passes, whatever minimum is asked: a collapsed box must fail, or merging
    // would join it into its taker again on every pass.
    const int64_t least = minSide < 0 ? 0 : minSide;
    return dx > least && dy > least;
}

} // namespace kro
