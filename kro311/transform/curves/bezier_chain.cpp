// A chain of cubic Bezier segments through curve nodes.
#include "kro311/transform/curves/bezier_chain.h"

namespace kro {

void LayBezierAnchors(BezierWalker* walker, const int32_t* x, const int32_t* y, int32_t n) {
    int32_t* w = walker->words;
    int32_t at = 0;
    for (int32_t k = n - 1; k >= 0; --k) {
        const bool first = k == n - 1;
        const bool last = k == 0;
        if (!first) {
            w[at++] = x[k];
            w[at++] = y[k];
        }
        w[at++] = x[k];
        w[at++] = y[k];
        if (!last) {
            w[at++] = x[k];
            w[at++] = y[k];
        }
    }
    walker->count = n > 0 ? at : 0;
    walker->capacity = static_cast<int32_t>(BezierChainCapacity(n));
    walker->level = 0;
    walker->step = 1;
    walker->pendingX = kBezierNoPoint;
}

void BuildBezierHandles(BezierWalker* walker, int32_t maximumY) {
    int32_t* w = walker->words;
    const int32_t anchors = (walker->count + 4) / 6;
    // Interior anchor a (1 .. anchors - 2) starts at word 6a - 2: in-handle, anchor, out-handle.
    // Its handles start on its neighbours: the out-handle on the next anchor (6a + 6), the
    // in-handle on the previous one (6a - 6).
    for (int32_t a = 1; a + 1 < anchors; ++a) {
        int32_t* in = w + 6 * a - 2;
        int32_t* anchor = in + 2;
        int32_t* out = in + 4;
        out[0] = w[6 * a + 6];
        out[1] = w[6 * a + 7];
        in[0] = w[6 * a - 6];
        in[1] = w[6 * a - 5];
        SmoothBezierHandles(&out[0], &out[1], &in[0], &in[1], anchor[0], anchor[1], maximumY);
    }
}

namespace {

// Moves a handle along its line through the anchor until its coordinate `along` equals `limit`
// (the other coordinate follows in proportion).
void MoveAlong(int32_t* along, int32_t* other, int32_t anchorAlong, int32_t anchorOther,
               int32_t limit) {
    const int64_t moved = int64_t{*other - anchorOther} * (int64_t{limit} - anchorAlong) /
                          (int64_t{*along} - anchorAlong);
    *other = static_cast<int32_t>(anchorOther + moved);
    *along = limit;
}

void ClampInY(int32_t* x, int32_t* y, int32_t ax, int32_t ay, int32_t maximumY) {
    if (*y < 0 && *y != ay) MoveAlong(y, x, ay, ax, 0);
    if (*y > maximumY && *y != ay) MoveAlong(y, x, ay, ax, maximumY);
}

} // namespace

void SmoothBezierHandles(int32_t* outX, int32_t* outY, int32_t* inX, int32_t* inY, int32_t anchorX,
                         int32_t anchorY, int32_t maximumY) {
    const int32_t nextX = *outX;
    const int32_t previousX = *inX;
    const int32_t nx = anchorX + (*outX - anchorX) / 3;
    const int32_t ny = anchorY + (*outY - anchorY) / 3;
    const int32_t px = anchorX + (*inX - anchorX) / 3;
    const int32_t py = anchorY + (*inY - anchorY) / 3;
    auto squared = [](int64_t d) { return static_cast<double>(d * d); };
    const double ln = squared(int64_t{nx} - anchorX) + squared(int64_t{ny} - anchorY);
    const double lp = squared(int64_t{px} - anchorX) + squared(int64_t{py} - anchorY);
    const double s = ln + lp;
    const auto dx = static_cast<double>(int64_t{px} - nx);
    const auto dy = static_cast<double>(int64_t{py} - ny);
    const double ax = s == 0 ? 0 : dx * ln / s;
    const double ay = s == 0 ? 0 : dy * ln / s;
    *outX = static_cast<int32_t>(anchorX - ax);
    *outY = static_cast<int32_t>(anchorY - ay);
    *inX = static_cast<int32_t>(anchorX - ax + dx);
    *inY = static_cast<int32_t>(anchorY - ay + dy);
    if (*outX < nextX && *outX != anchorX) MoveAlong(outX, outY, anchorX, anchorY, nextX);
    if (*inX > previousX && *inX != anchorX) MoveAlong(inX, inY, anchorX, anchorY, previousX);
    ClampInY(outX, outY, anchorX, anchorY, maximumY);
    ClampInY(inX, inY, anchorX, anchorY, maximumY);
}

namespace {

// The walker moves from a finished top segment to the next one: its sibling in the subdivision
// tree, or up the tree to the next sibling there.
void PopSegment(BezierWalker* walker) {
    walker->count -= 6;
    while (walker->step > 1 && (walker->level & 1) != 0) {
        walker->level >>= 1;
        walker->step >>= 1;
    }
    if (walker->step > 1) walker->level |= 1;
}

int32_t Half(int32_t a, int32_t b) {
    return static_cast<int32_t>((int64_t{a} + b) >> 1);
}

// Splits the top segment (end, end handle, start handle, start) at its parameter midpoint: the
// far half stays below, the near half becomes the top.
void SplitSegment(BezierWalker* walker) {
    int32_t* top = walker->words + walker->count - 8;
    int32_t e[2] = {top[0], top[1]};
    int32_t c2[2] = {top[2], top[3]};
    int32_t c1[2] = {top[4], top[5]};
    int32_t s[2] = {top[6], top[7]};
    int32_t parts[7][2];
    for (int k = 0; k < 2; ++k) {
        const int32_t m01 = Half(s[k], c1[k]);
        const int32_t m12 = Half(c1[k], c2[k]);
        const int32_t m23 = Half(c2[k], e[k]);
        const int32_t m012 = Half(m01, m12);
        const int32_t m123 = Half(m12, m23);
        const int32_t mid = Half(m012, m123);
        const int32_t order[7] = {e[k], m23, m123, mid, m012, m01, s[k]};
        for (int p = 0; p < 7; ++p)
            parts[p][k] = order[p];
    }
    for (int p = 0; p < 7; ++p) {
        top[2 * p] = parts[p][0];
        top[2 * p + 1] = parts[p][1];
    }
    walker->count += 6;
    walker->step <<= 1;
    walker->level <<= 1;
}

} // namespace

int32_t NextBezierPoint(BezierWalker* walker, int32_t* x, int32_t* y) {
    if (walker->pendingX != kBezierNoPoint) {
        *x = walker->pendingX;
        *y = walker->pendingY;
        walker->pendingX = kBezierNoPoint;
        return kBezierPoint;
    }
    while (walker->count >= 8) {
        const int32_t* top = walker->words + walker->count - 8;
        const int32_t endX = top[0];
        const int32_t endY = top[1];
        const int32_t startX = top[6];
        const int32_t startY = top[7];
        const int64_t whole = int64_t{startX >> kBezierFractionBits} << kBezierFractionBits;
        if (endX < whole + 2 * kBezierOne) {
            const int64_t crossing = whole + kBezierOne;
            if (endX < crossing) {
                PopSegment(walker);
                continue;
            }
            // The crossing on the chord; the end becomes the start of what remains.
            const int64_t run = int64_t{endX} - startX;
            *x = static_cast<int32_t>(crossing);
            *y = static_cast<int32_t>(
                startY + (run == 0 ? 0 : (int64_t{endY} - startY) * (crossing - startX) / run));
            PopSegment(walker);
            return kBezierPoint;
        }
        if (walker->step > kBezierStepLimit / 2) {
            // Deep enough: the end stands for the rest of this segment.
            *x = static_cast<int32_t>(int64_t{endX} >> kBezierFractionBits << kBezierFractionBits);
            *y = endY;
            PopSegment(walker);
            return kBezierPoint;
        }
        if (walker->count + 6 > walker->capacity) return kBezierFull;
        SplitSegment(walker);
    }
    return kBezierExhausted;
}

} // namespace kro
