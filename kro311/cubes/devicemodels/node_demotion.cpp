// Demoting the nodes that linear interpolation along an axis predicts within a tolerance, so
// that their level no longer cuts the grid, and clearing the corner-fill marks at the end.
#include <cmath>
#include <span>

#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/cubes/cube.h"
#include "kro311/cubes/devicemodels/node_filling.h"

namespace kro {

namespace {

// The faces of level `level` on `axis`: every cell of the other axes, the lowest-numbered other
// axis outermost; a face is its 2^(axes - 1) nodes in the same order, offsets 0 then 1.
template <class Face>
void ForEachFace(const NodeGrid& grid, int32_t axis, int32_t level, Face&& face) {
    int32_t others[3], count = 0;
    for (int32_t a = 0; a < grid.axes; ++a)
        if (a != axis) others[count++] = a;
    int32_t cell[3] = {};
    int64_t nodes[8];
    for (;;) {
        const int32_t corners = 1 << count;
        for (int32_t v = 0; v < corners; ++v) {
            int64_t node = int64_t{level} * grid.strides[axis];
            for (int32_t i = 0; i < count; ++i)
                node += (cell[i] + ((v >> (count - 1 - i)) & 1)) * grid.strides[others[i]];
            nodes[v] = node;
        }
        face(nodes, corners);
        int32_t i = count - 1; // the last other axis runs fastest
        for (; i >= 0; --i) {
            if (++cell[i] < grid.counts[others[i]] - 1) break;
            cell[i] = 0;
        }
        if (i < 0) return;
    }
}

// The squared distance (tenths of CIELAB units) between the colour of the node `offset` levels
// from `node` along the axis and the line between the line's nodes at levels lb and lu.
double LineMissSquared(const NodeGrid& grid, int32_t axis, int64_t node, int32_t level, int32_t lb,
                       int32_t lu, int32_t at) {
    const int64_t stride = grid.strides[axis];
    const int64_t below = node + (lb - level) * stride;
    const int64_t above = node + (lu - level) * stride;
    const int64_t probe = node + (at - level) * stride;
    const double p0 = grid.Position(axis, lb);
    const double f = (grid.Position(axis, at) - p0) / (grid.Position(axis, lu) - p0);
    double distance = 0.0;
    for (int32_t k = 0; k < 3; ++k) {
        const double v0 = grid.Value(k, below);
        const double miss = grid.Value(k, probe) - (v0 + (grid.Value(k, above) - v0) * f);
        distance += miss * miss;
    }
    return distance;
}

// Whether the node at `level` of its line may go: its brackets (the nearest known nodes) are
// known and the line between them passes within the limit of the node and of every node demoted
// before it between them, so a run of demotions along the line never drifts from the line that
// will interpolate it.
bool LineReplacesNode(const NodeGrid& grid, int32_t axis, int64_t node, int32_t level,
                      double limit) {
    const int64_t stride = grid.strides[axis];
    int32_t lb = level - 1, lu = level + 1;
    while (lb > 0 && grid.Status(node + (lb - level) * stride) < kKnownFrom)
        --lb;
    while (lu < grid.counts[axis] - 1 && grid.Status(node + (lu - level) * stride) < kKnownFrom)
        ++lu;
    // An unknown bracket at either end keeps the node.
    if (!(grid.Status(node + (lb - level) * stride) > kKnownFrom) ||
        !(grid.Status(node + (lu - level) * stride) > kKnownFrom))
        return false;
    for (int32_t at = lb + 1; at < lu; ++at) {
        const bool probe = at == level || grid.Status(node + (at - level) * stride) == kNodeDemoted;
        // Written so that a tolerance that is not a number demotes nothing.
        if (probe && !(LineMissSquared(grid, axis, node, level, lb, lu, at) <= limit)) return false;
    }
    return true;
}

int32_t DemoteLinearNodes(kroobject* measured, const DeviceModelRecord& model, float tolerance,
                          std::span<const uint8_t> keep, int32_t axes, LibraryContext* context) {
    const NodeGrid grid = NodeGridOf(measured, model, context);
    if (grid.axes != axes) RaiseError(kKroErrorBadArgument, context);
    int64_t nodes = 1;
    for (int32_t a = 0; a < axes; ++a)
        nodes *= grid.counts[a];
    if (!keep.empty() && int64_t(keep.size()) != nodes) RaiseError(kKroErrorBadArgument, context);
    const auto kept = [&keep](int64_t node) { return !keep.empty() && keep[size_t(node)] != 0; };
    const float d = tolerance / 10.0f;
    const float limit = d * d;
    int32_t demoted = 0;
    for (int32_t axis = 0; axis < axes; ++axis) {
        for (int32_t level = 1; level + 1 < grid.counts[axis]; ++level) {
            ForEachFace(grid, axis, level, [&](const int64_t* faceNodes, int32_t count) {
                int64_t taking[8];
                int32_t taken = 0;
                for (int32_t i = 0; i < count; ++i) {
                    const int64_t node = faceNodes[i];
                    if (!(grid.Status(node) > kKnownFrom) || kept(node)) continue;
                    // One node the line misses keeps the whole face.
                    if (!LineReplacesNode(grid, axis, node, level, limit)) return;
                    taking[taken++] = node;
                }
                for (int32_t i = 0; i < taken; ++i)
                    grid.Status(taking[i]) = kNodeDemoted;
                demoted += taken;
            });
        }
    }
    return demoted;
}

void ClearCornerFillMarks(kroobject* measured, int32_t axes, LibraryContext* context) {
    CubeData* cube = measured != nullptr ? CubeDataOf(measured) : nullptr;
    if (cube == nullptr) RaiseError(kKroErrorNoDataBlock, context);
    const CubeStage& stage = cube->stages[kCubeGrid];
    if (cube->stimulusDimension != axes || stage.arrays.channels < 4 ||
        stage.arrays.channelPointers == nullptr)
        RaiseError(kKroErrorBadArgument, context);
    auto* status = static_cast<float*>(stage.arrays.channelPointers[3]);
    const int64_t step = (stage.word & kCubePlanar) != 0 ? 1 : stage.arrays.stride;
    for (int64_t n = 0; n < stage.arrays.samples; ++n)
        if (status[n * step] == kNodeCornerFilled) status[n * step] = kNodeEmpty;
}

} // namespace

int32_t DemoteLinearNodes3(kroobject* measured, const DeviceModelRecord& model, float tolerance,
                           LibraryContext* context, std::span<const uint8_t> keep) {
    return DemoteLinearNodes(measured, model, tolerance, keep, 3, context);
}

int32_t DemoteLinearNodes4(kroobject* measured, const DeviceModelRecord& model, float tolerance,
                           LibraryContext* context, std::span<const uint8_t> keep) {
    return DemoteLinearNodes(measured, model, tolerance, keep, 4, context);
}

void ClearCornerFillMarks3(kroobject* measured, LibraryContext* context) {
    ClearCornerFillMarks(measured, 3, context);
}

void ClearCornerFillMarks4(kroobject* measured, LibraryContext* context) {
    ClearCornerFillMarks(measured, 4, context);
}

} // namespace kro
