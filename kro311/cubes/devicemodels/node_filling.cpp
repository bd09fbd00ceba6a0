// Filling the box corners of a measured grid: line fills of the edges of planes and blocks, then
// corner fills of every box corner inside its plane (three axes) or block (four axes), with the
// lightness separation of each box.
#include "kro311/cubes/devicemodels/node_filling.h"

#include <cmath>

#include "kro311/core/runtime/errors/error_frame.h"

namespace kro {

namespace {

// A line fill of the corners of hyperplanes brackets only from measured nodes.
constexpr float kHyperplaneBracket = kMeasuredAbove;

struct Coordinates {
    int32_t at[4];
};

int64_t NodeAt(const NodeGrid& grid, const Coordinates& c) {
    int64_t node = 0;
    for (int32_t a = 0; a < grid.axes; ++a)
        node += c.at[a] * grid.strides[a];
    return node;
}

bool Missing(const NodeGrid& grid, int64_t node) {
    return grid.Status(node) < kKnownFrom;
}

// The nearest level below (direction -1) or above (+1) `from` on the axis whose node meets the
// threshold; -1 when the walk reaches the grid's border without one.
int32_t WalkToBracket(const NodeGrid& grid, Coordinates c, int32_t axis, int32_t direction,
                      float threshold) {
    for (c.at[axis] += direction; c.at[axis] >= 0 && c.at[axis] < grid.counts[axis];
         c.at[axis] += direction)
        if (grid.Status(NodeAt(grid, c)) >= threshold) return c.at[axis];
    return -1;
}

void Interpolate(const NodeGrid& grid, int64_t to, int64_t low, int64_t high, double fraction) {
    for (int32_t k = 0; k < 3; ++k)
        grid.Value(k, to) =
            float(grid.Value(k, low) + (grid.Value(k, high) - grid.Value(k, low)) * fraction);
}

double FractionOn(const NodeGrid& grid, int32_t axis, int32_t lo, int32_t x, int32_t hi) {
    const double p0 = grid.Position(axis, lo);
    return (grid.Position(axis, x) - p0) / (grid.Position(axis, hi) - p0);
}

// Fills the node along one axis between its nearest brackets of the threshold.
void LineFill(const NodeGrid& grid, const Coordinates& c, int32_t axis, float threshold) {
    const int32_t lo = WalkToBracket(grid, c, axis, -1, threshold);
    const int32_t hi = WalkToBracket(grid, c, axis, +1, threshold);
    if (lo < 0 || hi < 0) return;
    Coordinates low = c, high = c;
    low.at[axis] = lo;
    high.at[axis] = hi;
    const int64_t node = NodeAt(grid, c);
    Interpolate(grid, node, NodeAt(grid, low), NodeAt(grid, high),
                FractionOn(grid, axis, lo, c.at[axis], hi));
    grid.Status(node) = kNodeLineFilled;
}

void LineFillIfMissing(const NodeGrid& grid, const Coordinates& c, int32_t axis) {
    if (Missing(grid, NodeAt(grid, c))) LineFill(grid, c, axis, kKnownFrom);
}

// The colour of a corner that holds none, by a line between the nearest reliable nodes along
// the first axis of the block (fastest first) that has them on both sides.
bool BracketFromKnown(const NodeGrid& grid, int32_t axes, const Coordinates& c, double* value) {
    for (int32_t axis = 0; axis < axes; ++axis) {
        const int32_t below = WalkToBracket(grid, c, axis, -1, kReliableFrom);
        const int32_t above = WalkToBracket(grid, c, axis, +1, kReliableFrom);
        if (below < 0 || above < 0) continue;
        Coordinates low = c, high = c;
        low.at[axis] = below;
        high.at[axis] = above;
        const double f = FractionOn(grid, axis, below, c.at[axis], above);
        for (int32_t k = 0; k < 3; ++k) {
            const double v0 = grid.Value(k, NodeAt(grid, low));
            value[k] = v0 + (grid.Value(k, NodeAt(grid, high)) - v0) * f;
        }
        return true;
    }
    return false;
}

// The colour at X by multilinear interpolation over the bracketed axes of its plane or block.
// The brackets are chosen slowest axis first from reference nodes at the block's low edge, as
// the partition's line fills leave those reliable. A corner of that interpolation that holds no
// colour yet is bracketed from reliable nodes on a line of its own instead.
void FillCornerNode(const NodeGrid& grid, int32_t axes, const Coordinates& x) {
    int32_t lo[4], hi[4];
    bool bracketed[4] = {};
    for (int32_t j = axes - 1; j >= 0; --j) {
        Coordinates r = x;
        for (int32_t a = 0; a < j; ++a)
            r.at[a] = 0;
        for (int32_t a = j + 1; a < axes; ++a)
            r.at[a] = lo[a];
        lo[j] = hi[j] = x.at[j];
        if (grid.Status(NodeAt(grid, r)) >= kReliableFrom) continue;
        const int32_t below = WalkToBracket(grid, r, j, -1, kReliableFrom);
        const int32_t above = WalkToBracket(grid, r, j, +1, kReliableFrom);
        if (below < 0 || above < 0) continue;
        lo[j] = below;
        hi[j] = above;
        bracketed[j] = true;
    }
    // Corner values, slowest bracketed axis in the highest bit of the corner number.
    double values[8][3];
    int32_t order[4], count = 0;
    for (int32_t j = axes - 1; j >= 0; --j)
        if (bracketed[j]) order[count++] = j;
    if (count == 0) return;
    for (int32_t corner = 0; corner < (1 << count); ++corner) {
        Coordinates c = x;
        for (int32_t i = 0; i < count; ++i)
            c.at[order[i]] = (corner >> (count - 1 - i)) & 1 ? hi[order[i]] : lo[order[i]];
        const int64_t node = NodeAt(grid, c);
        if (Missing(grid, node) && BracketFromKnown(grid, axes, c, values[corner])) continue;
        for (int32_t k = 0; k < 3; ++k)
            values[corner][k] = grid.Value(k, node);
    }
    // Interpolated along the slowest bracketed axis first, then the next.
    int32_t width = 1 << count;
    for (int32_t i = 0; i < count; ++i) {
        const int32_t j = order[i];
        const double f = FractionOn(grid, j, lo[j], x.at[j], hi[j]);
        width /= 2;
        for (int32_t corner = 0; corner < width; ++corner)
            for (int32_t k = 0; k < 3; ++k)
                values[corner][k] += (values[corner + width][k] - values[corner][k]) * f;
    }
    const int64_t node = NodeAt(grid, x);
    for (int32_t k = 0; k < 3; ++k)
        grid.Value(k, node) = float(values[0][k]);
    grid.Status(node) = kNodeCornerFilled;
}

// Equal lightness at both ends of a box edge: the end at the box's high level steps down.
void SeparateLightness(const NodeGrid& grid, const GridBox& box) {
    for (int32_t a = 0; a < grid.axes; ++a) {
        const int32_t others = grid.axes - 1;
        for (int32_t combination = 0; combination < (1 << others); ++combination) {
            Coordinates c{};
            int32_t bit = others - 1; // the lowest-numbered other axis outermost
            for (int32_t b = 0; b < grid.axes; ++b) {
                if (b == a) continue;
                c.at[b] = (combination >> bit) & 1 ? box.hi[b] : box.lo[b];
                --bit;
            }
            c.at[a] = box.lo[a];
            const int64_t low = NodeAt(grid, c);
            c.at[a] = box.hi[a];
            const int64_t high = NodeAt(grid, c);
            if (grid.Value(0, low) == grid.Value(0, high))
                grid.Value(0, high) -= kLightnessSeparation;
        }
    }
}

struct PlaneLineEnds {
    const NodeGrid& grid;
    void Span(int32_t axis, const GridBox& box) {
        Coordinates c;
        for (int32_t a = 0; a < 4; ++a)
            c.at[a] = box.lo[a];
        if (axis == 1) {
            if (box.hi[1] >= grid.counts[1] - 1) return;
            c.at[1] = box.hi[1];
            for (int32_t column : {0, grid.counts[0] - 1}) {
                c.at[0] = column;
                LineFillIfMissing(grid, c, 1);
            }
            return;
        }
        if (box.hi[0] >= grid.counts[0] - 1) return;
        c.at[0] = box.hi[0];
        for (int32_t row : {box.lo[1], box.hi[1]}) {
            c.at[1] = row;
            LineFillIfMissing(grid, c, 0);
        }
    }
    void Box(const GridBox&) {}
};

void FillPlaneLineEnds(const NodeGrid& grid, const GridBox& plane) {
    PlaneLineEnds visitor{grid};
    WalkBoxPartition(grid, 2, plane, visitor);
}

int32_t FillBoxCorners3(const NodeGrid& grid, GridBox block, bool separate);

struct BlockCorners {
    const NodeGrid& grid;
    bool separate;
    int32_t boxes = 0;
    void Span(int32_t axis, const GridBox& box) {
        if (axis != 2) return;
        const int32_t top = box.hi[2];
        GridBox plane = box;
        plane.lo[2] = plane.hi[2] = top;
        if (top < grid.counts[2] - 1) {
            Coordinates c;
            for (int32_t a = 0; a < 4; ++a)
                c.at[a] = box.lo[a];
            c.at[2] = top;
            for (int32_t row : {0, grid.counts[1] - 1})
                for (int32_t column : {0, grid.counts[0] - 1}) {
                    c.at[0] = column;
                    c.at[1] = row;
                    LineFillIfMissing(grid, c, 2);
                }
        }
        FillPlaneLineEnds(grid, plane);
    }
    void Box(const GridBox& box) {
        for (int32_t p : {box.lo[2], box.hi[2]})
            for (int32_t q : {box.lo[1], box.hi[1]})
                for (int32_t r : {box.lo[0], box.hi[0]}) {
                    Coordinates c{{r, q, p, box.lo[3]}};
                    if (Missing(grid, NodeAt(grid, c))) FillCornerNode(grid, 2, c);
                }
        if (separate) SeparateLightness(grid, box);
        ++boxes;
    }
};

int32_t FillBoxCorners3(const NodeGrid& grid, GridBox block, bool separate) {
    GridBox plane = block;
    plane.lo[2] = plane.hi[2] = 0;
    FillPlaneLineEnds(grid, plane);
    BlockCorners visitor{grid, separate};
    WalkBoxPartition(grid, 3, block, visitor);
    return visitor.boxes;
}

struct HyperplaneCorners {
    const NodeGrid& grid;
    int32_t boxes = 0;
    void Span(int32_t axis, const GridBox& box) {
        if (axis != 3) return;
        const int32_t top = box.hi[3];
        if (top < grid.counts[3] - 1) {
            for (int32_t p : {0, grid.counts[2] - 1})
                for (int32_t q : {0, grid.counts[1] - 1})
                    for (int32_t r : {0, grid.counts[0] - 1}) {
                        const Coordinates c{{r, q, p, top}};
                        if (!grid.Measured(NodeAt(grid, c)))
                            LineFill(grid, c, 3, kHyperplaneBracket);
                    }
        }
        GridBox block{};
        block.lo[3] = block.hi[3] = top;
        FillBoxCorners3(grid, block, false);
    }
    void Box(const GridBox& box) {
        for (int32_t k : {box.lo[3], box.hi[3]})
            for (int32_t p : {box.lo[2], box.hi[2]})
                for (int32_t q : {box.lo[1], box.hi[1]})
                    for (int32_t r : {box.lo[0], box.hi[0]}) {
                        const Coordinates c{{r, q, p, k}};
                        if (Missing(grid, NodeAt(grid, c))) FillCornerNode(grid, 3, c);
                    }
        SeparateLightness(grid, box);
        ++boxes;
    }
};

} // namespace

int32_t FillMissingNodes3(kroobject* measured, const DeviceModelRecord& model,
                          LibraryContext* context) {
    const NodeGrid grid = NodeGridOf(measured, model, context);
    if (grid.axes != 3) RaiseError(kKroErrorBadArgument, context);
    return FillBoxCorners3(grid, GridBox{}, true);
}

int32_t FillMissingNodes(kroobject* measured, const DeviceModelRecord& model,
                         LibraryContext* context) {
    const NodeGrid grid = NodeGridOf(measured, model, context);
    if (grid.axes != 4) RaiseError(kKroErrorBadArgument, context);
    FillBoxCorners3(grid, GridBox{}, false);
    HyperplaneCorners visitor{grid};
    WalkBoxPartition(grid, 4, GridBox{}, visitor);
    return visitor.boxes;
}

} // namespace kro
