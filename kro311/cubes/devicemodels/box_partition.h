// The nodes of a measured grid, and its division into boxes whose faces lie on levels that hold
// measured nodes. One walker numbers the boxes; the node filling and the cell records walk it in
// the same order, so their box counts agree by construction.
#ifndef KRO311_CUBES_DEVICEMODELS_BOX_PARTITION_H
#define KRO311_CUBES_DEVICEMODELS_BOX_PARTITION_H

#include <cstdint>

#include "kro311/cubes/devicemodels/device_model.h"
#include "kro311/cubes/devicemodels/measured_cube.h"

namespace kro {

// The node arrays of a measured Cube (three or four axes, axis 0 fastest) and the positions of
// its levels: pos(a, k), the response level k of axis a of the model.
struct NodeGrid {
    int32_t axes;
    int32_t counts[4];
    int64_t strides[4]; // node-number step per axis
    float* values[4];   // L*/10, a*/10, b*/10, status
    int64_t step;       // element step of one node in the value arrays
    const ArrayDescriptor* positions;

    float& Value(int32_t k, int64_t node) const { return values[k][node * step]; }
    float& Status(int64_t node) const { return values[3][node * step]; }
    double Position(int32_t axis, int32_t level) const {
        return DeviceTableAt(*positions, level, axis);
    }
    bool Measured(int64_t node) const { return Status(node) > kMeasuredAbove; }
};

// The grid of a measured Cube with the model's response levels as positions. Refuses with
// kKroErrorBadArgument a Cube of another shape than the model's grid, fewer than two levels on an
// axis, and a grid whose corner nodes are not all measured (every bracket walk ends on them).
NodeGrid NodeGridOf(kroobject* measured, const DeviceModelRecord& model, LibraryContext* context);
// The same without the corner check, for the step that gives unprinted corners their colour.
NodeGrid NodeGridOfAnyCorners(kroobject* measured, const DeviceModelRecord& model,
                              LibraryContext* context);

// A box, or the part of one the walk has fixed so far, in coordinates of the whole grid.
struct GridBox {
    int32_t lo[4];
    int32_t hi[4];
};

// Walks the boxes of the block of the `axes` fastest axes whose slower coordinates are those of
// `frame` (frame.lo of the others). Slowest axis first: along axis d a level is cut when a node
// on it is measured with every slower axis of the block at one of its current box bounds; the
// first and last levels always are. The visitor's Span(axis, box) runs when the box's bounds on
// that axis are fixed (before the faster axes are walked), Box(box) for every box in walk order.
template <class Visitor>
void WalkBoxPartition(const NodeGrid& grid, int32_t axes, GridBox frame, Visitor& visitor);

namespace detail {

inline bool LevelHoldsMeasured(const NodeGrid& grid, int32_t axes, const GridBox& box, int32_t axis,
                               int32_t level) {
    // Every combination: faster axes over their whole range, slower axes of the block at lo or
    // hi, axes outside the block at their frame coordinate.
    int32_t at[4];
    for (int32_t a = 0; a < grid.axes; ++a)
        at[a] = a < axis ? 0 : a == axis ? level : box.lo[a];
    for (;;) {
        int64_t node = 0;
        for (int32_t a = 0; a < grid.axes; ++a)
            node += at[a] * grid.strides[a];
        if (grid.Measured(node)) return true;
        int32_t a = 0;
        for (; a < axes; ++a) {
            if (a == axis) continue;
            if (a < axis) {
                if (++at[a] < grid.counts[a]) break;
                at[a] = 0;
            } else {
                if (at[a] == box.lo[a] && box.hi[a] != box.lo[a]) {
                    at[a] = box.hi[a];
                    break;
                }
                at[a] = box.lo[a];
            }
        }
        if (a >= axes) return false;
    }
}

template <class Visitor>
void WalkAxis(const NodeGrid& grid, int32_t axes, int32_t axis, GridBox& box, Visitor& visitor) {
    const int32_t last = grid.counts[axis] - 1;
    int32_t lo = 0;
    while (lo < last) {
        int32_t hi = lo + 1;
        while (hi < last && !LevelHoldsMeasured(grid, axes, box, axis, hi))
            ++hi;
        box.lo[axis] = lo;
        box.hi[axis] = hi;
        visitor.Span(axis, box);
        if (axis == 0)
            visitor.Box(box);
        else
            WalkAxis(grid, axes, axis - 1, box, visitor);
        lo = hi;
    }
}

} // namespace detail

template <class Visitor>
void WalkBoxPartition(const NodeGrid& grid, int32_t axes, GridBox frame, Visitor& visitor) {
    for (int32_t a = axes; a < grid.axes; ++a)
        frame.hi[a] = frame.lo[a];
    detail::WalkAxis(grid, axes, axes - 1, frame, visitor);
}

// Counts the boxes of the whole grid (every axis walked).
int32_t CountBoxes(const NodeGrid& grid);

} // namespace kro

#endif
