// The arithmetic of the float curve-table and simplex-grid stages for one point, shared by the
// one-colour stages and the many-point evaluation, so that both give the same bits.
#ifndef KRO311_CUBES_CUBE_STAGE_STEPS_H
#define KRO311_CUBES_CUBE_STAGE_STEPS_H

#include <algorithm>
#include <cstdint>

#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/cubes/cube.h"

namespace kro {

// A curve position clamped before truncating: NaN and huge values land on the ends (-1 below
// the range).
inline double CurvePosition(float v, float minimum, double scale, int32_t length) {
    const double t = (double(v) - double(minimum)) * scale;
    if (!(t > 0)) return t < 0 ? -1.0 : 0.0;
    return std::min(t, double(length - 1));
}

// A curve table of `length` values `stride` apart at v, linearly interpolated; outside the
// range the end values.
inline float LinearCurveAt(const float* table, int64_t stride, int32_t length, float minimum,
                           double scale, float v) {
    const double t = CurvePosition(v, minimum, scale, length);
    if (t < 0) return table[0];
    const auto i = static_cast<int32_t>(t);
    if (i >= length - 1) return table[int64_t{length - 1} * stride];
    const float f = float(t - i);
    return table[int64_t{i + 1} * stride] * f + (1 - f) * table[int64_t{i} * stride];
}

// Orders the axes by decreasing fraction (a Shell sort over `gaps`, which end in 1; strictly
// larger moves in front, so equal fractions keep the order the gaps leave).
template <class F>
void SortAxesByFraction(const int32_t* gaps, int32_t n, int32_t* order, const F& fraction) {
    for (int32_t k = 0; k < n; ++k)
        order[k] = k;
    for (int32_t g = 0;; ++g) {
        const int32_t gap = gaps[g];
        for (int32_t i = gap; i < n; ++i) {
            const int32_t axis = order[i];
            int32_t j = i;
            while (j >= gap && fraction(axis) > fraction(order[j - gap])) {
                order[j] = order[j - gap];
                j -= gap;
            }
            order[j] = axis;
        }
        if (gap <= 1) break;
    }
}

// The simplex of a float grid that holds a point: its first node, each axis's fraction and
// the axes in the order the path from that node takes them.
struct SimplexCell {
    int64_t node;
    float fractions[kCubeMaxGridInputs];
    int32_t order[kCubeMaxGridInputs];
};

// Finds the simplex of the point v (the grid's inputs); an axis of one node has no cell
// (kKroErrorBadArgument).
inline void LocateSimplexCell(const CubeData& d, const float* v, SimplexCell* cell) {
    const CubeStage& grid = d.stages[kCubeGrid];
    const int32_t inputs = grid.inputs;
    const int32_t s = d.stimulusDimension;
    int64_t n = 0;
    for (int32_t k = 0; k < inputs; ++k) {
        const float lo = s > 0 ? d.stimulusMinima[std::min(k, s - 1)] : 0.0f;
        const float hi = s > 0 ? d.stimulusMaxima[std::min(k, s - 1)] : 0.0f;
        const int32_t last = grid.sides[k] - 1;
        // A record container may have one cell on an axis (two levels), but as a node grid it
        // would have one node there and no cell to interpolate in.
        if (last < 1) RaiseError(kKroErrorBadArgument, d.context);
        int32_t i;
        float f;
        if (!(v[k] > lo)) {
            i = 0;
            f = 0;
        } else if (!(v[k] < hi)) {
            i = last - 1;
            f = 1;
        } else {
            const float t = std::min((v[k] - lo) * float(d.axisParameters[k].scale), float(last));
            i = static_cast<int32_t>(t);
            if (i >= last) {
                i = last - 1;
                f = 1;
            } else {
                f = t - float(i);
            }
        }
        cell->fractions[k] = f;
        n += int64_t{i} * d.strides[k];
    }
    cell->node = n;
    const float* const fractions = cell->fractions;
    SortAxesByFraction(d.gaps, inputs, cell->order,
                       [fractions](int32_t k) { return fractions[k]; });
}

// One channel's nodes (`stride` apart) interpolated along the cell's path.
inline float InterpolateSimplex(const float* nodes, int64_t stride, const int32_t* strides,
                                int32_t inputs, const SimplexCell& cell) {
    int64_t m = cell.node;
    float r = nodes[m * stride];
    for (int32_t j = 0; j < inputs; ++j) {
        const int32_t axis = cell.order[j];
        const int64_t next = m + strides[axis];
        r = r + (nodes[next * stride] - nodes[m * stride]) * cell.fractions[axis];
        m = next;
    }
    return r;
}

} // namespace kro

#endif
