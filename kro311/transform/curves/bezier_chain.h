// A chain of cubic Bezier segments through curve nodes, in fixed point with 12 fraction bits,
// and its walker, which flattens the chain by midpoint subdivision and yields one point per
// integer x crossing, ascending.
#ifndef KRO311_TRANSFORM_CURVES_BEZIER_CHAIN_H
#define KRO311_TRANSFORM_CURVES_BEZIER_CHAIN_H

#include <cstdint>

namespace kro {

constexpr int32_t kBezierFractionBits = 12;
constexpr int32_t kBezierOne = 1 << kBezierFractionBits;
// No pending point.
constexpr int32_t kBezierNoPoint = 0x7fffffff;
// Subdivision stops once the step passes this.
constexpr int32_t kBezierStepLimit = 1 << 30;

// Results of NextBezierPoint.
constexpr int32_t kBezierPoint = 0;
constexpr int32_t kBezierExhausted = -1;
constexpr int32_t kBezierFull = -2;

// The words of a chain: six per anchor (in-handle x, y, anchor x, y, out-handle x, y), the first
// anchor without in-handle and the last without out-handle (6n - 4 words). Anchors lie in
// descending x, so the segment on top of the array (its last eight words: end anchor, end
// handle, start handle, start anchor) starts at the lowest x.
struct BezierWalker {
    int32_t* words = nullptr;
    int32_t count = 0;
    int32_t capacity = 0; // words the array can hold
    int32_t level = 0;    // the binary path of the top segment in its subdivision tree
    int32_t step = 1;     // 2 to the subdivision depth of the top segment
    int32_t pendingX = kBezierNoPoint;
    int32_t pendingY = 0;
};

// Words a chain of n anchors needs to walk: (n + 28) x 6.
constexpr int64_t BezierChainCapacity(int32_t n) {
    return (int64_t{n} + 28) * 6;
}

// Lays the anchors (given in ascending x) into the walker's array in descending order with
// every handle on its anchor, and resets the walker. The array must hold BezierChainCapacity.
void LayBezierAnchors(BezierWalker* walker, const int32_t* x, const int32_t* y, int32_t n);
// Fills every handle of the chain: end anchors keep theirs on themselves, interior anchors get
// smooth handles kept inside 0..maximumY and between their neighbours in x.
void BuildBezierHandles(BezierWalker* walker, int32_t maximumY);
// The two handles of one interior anchor. On entry the out-handle holds the next anchor of the
// array (lower x), the in-handle the previous one (higher x).
void SmoothBezierHandles(int32_t* outX, int32_t* outY, int32_t* inX, int32_t* inY, int32_t anchorX,
                         int32_t anchorY, int32_t maximumY);
// kBezierPoint with the next crossing of an integer x (x on whole units, y truncated),
// kBezierExhausted at the end of the chain, kBezierFull when a subdivision would pass the
// capacity. Callers stop at any non-zero result.
int32_t NextBezierPoint(BezierWalker* walker, int32_t* x, int32_t* y);

} // namespace kro

#endif
