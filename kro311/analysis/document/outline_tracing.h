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

// A one-byte mask image; pixels outside it read as background.
struct MaskPlane {
    uint8_t* data = nullptr;
    int64_t stride = 0;
    int32_t width = 0;
    int32_t height = 0;

    uint8_t& At(int32_t x, int32_t y) const { return data[int64_t(y) * stride + x]; }
    bool Inside(int32_t x, int32_t y) const { return x >= 0 && y >= 0 && x < width && y < height; }
    bool IsObject(int32_t x, int32_t y) const { return Inside(x, y) && (At(x, y) & 1) == 0; }
    // An object pixel whose left neighbour is background starts an outline.
    bool StartsOutline(int32_t x, int32_t y) const { return IsObject(x, y) && !IsObject(x - 1, y); }
};
MaskPlane MaskPlaneOf(const ImageBufferDescriptor& image);

// Follows the outline from `start`, marking it, into a box that starts as the start pixel.
OutlineBox TraceOutline(const MaskPlane& mask, BoxPoint start);
// The distance to skip from (x, y) across the first found box that covers it and spans neither
// the page's width nor its height; -1 when none does.
int32_t FindCoveringBox(BoxPoint p, const std::vector<OutlineBox>& boxes, int32_t width,
                        int32_t height);
// The next unmarked outline start after `last` in row order outside the margin that no found
// box covers; false when there is none.
bool FindNextOutlineStart(const MaskPlane& mask, BoxPoint last,
                          const std::vector<OutlineBox>& boxes, int32_t margin, BoxPoint* next);

} // namespace kro

#endif
