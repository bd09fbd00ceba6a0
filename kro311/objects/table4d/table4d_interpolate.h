// The kernel of grid interpolation, shared by InterpolateGrid, the Table4d point evaluation and
// the Table4d array applier: cells and fractions per axis, then the weighted sum over the cell's
// corners. The fixed-axis forms make exactly the operations of the generic form in its order.
#ifndef KRO311_OBJECTS_TABLE4D_TABLE4D_INTERPOLATE_H
#define KRO311_OBJECTS_TABLE4D_TABLE4D_INTERPOLATE_H

#include <cstdint>

#include "kro311/objects/table4d/table4d_evaluate.h"

namespace kro::detail {

constexpr double kCornerWeightFloor = 1e-20;

// The cell of one axis and the fraction towards its upper node, by bisection or, on an evenly
// stepped axis, by division corrected to the cell bisection finds.
inline void FindGridCell(const GridAxes& grid, int32_t k, double x, bool even, int32_t* cell,
                         double* fraction) {
    const int32_t c = grid.counts[k];
    const int32_t* values = grid.index[k];
    *fraction = 0.0;
    if (c <= 1) {
        *cell = 0;
        return;
    }
    const int32_t last = c - 1;
    if (x >= values[last]) {
        *cell = last;
        return;
    }
    int32_t lo = 0;
    if (even && grid.uniform[k]) {
        if (x > values[0]) {
            const double t = (x - values[0]) / grid.step[k];
            lo = t < last ? static_cast<int32_t>(t) : last - 1;
            if (lo > last - 1) lo = last - 1;
            while (lo > 0 && !(x > values[lo]))
                --lo;
            while (lo + 1 < last && x > values[lo + 1])
                ++lo;
        }
    } else {
        int32_t hi = last;
        while (hi - lo > 1) {
            const int32_t mid = (lo + hi) / 2;
            if (x > values[mid])
                lo = mid;
            else
                hi = mid;
        }
    }
    const int32_t hi = lo + 1;
    if (x >= values[hi]) {
        *cell = hi;
        return;
    }
    *cell = lo;
    const double f = (x - values[lo]) / (double(values[hi]) - double(values[lo]));
    // Below the first node (and for a NaN input) the first node; never past the upper one.
    *fraction = f > 0.0 ? (f < 1.0 ? f : 1.0) : 0.0;
}

// N axes (0: grid.axes at run time). Corner c takes the lower node of axis k when bit k is set;
// its weight multiplies the axes' factors from the last axis down, and the sum runs from the
// highest corner down, as the generic form does.
template <int N>
inline void InterpolateCorners(const GridAxes& grid, int32_t outputs, const double* point,
                               double* results, const float* const* data, bool even) {
    const int32_t n = N > 0 ? N : grid.axes;
    int32_t cell[4];
    double fraction[4];
    int64_t stride[4];
    int64_t s = 1;
    for (int32_t k = 0; k < n; ++k) {
        FindGridCell(grid, k, point[k], even, &cell[k], &fraction[k]);
        stride[k] = s;
        s *= grid.counts[k];
    }
    // Level by level from the last axis: entry j holds the corner prefix j's weight and node.
    double weight[16];
    int64_t node[16];
    weight[0] = 1.0;
    node[0] = 0;
    int32_t size = 1;
    for (int32_t k = n - 1; k >= 0; --k) {
        for (int32_t j = size - 1; j >= 0; --j) {
            const double w = weight[j];
            const int64_t base = node[j];
            weight[2 * j + 1] = w * (1.0 - fraction[k]);
            node[2 * j + 1] = base + cell[k] * stride[k];
            weight[2 * j] = w * fraction[k];
            node[2 * j] = base + (cell[k] + 1) * stride[k];
        }
        size *= 2;
    }
    for (int32_t r = 0; r < outputs; ++r) {
        const float* values = data[r];
        double sum = 0.0;
        for (int32_t c = size - 1; c >= 0; --c)
            if (weight[c] > kCornerWeightFloor) sum += weight[c] * values[node[c]];
        results[r] = sum;
    }
}

// The plain form: bisection on every axis.
inline void InterpolateGeneric(const GridAxes& grid, int32_t outputs, const double* point,
                               double* results, const float* const* data) {
    InterpolateCorners<0>(grid, outputs, point, results, data, false);
}

template <int N>
inline void InterpolateFixed(const GridAxes& grid, int32_t outputs, const double* point,
                             double* results, const float* const* data) {
    InterpolateCorners<N>(grid, outputs, point, results, data, true);
}

} // namespace kro::detail

#endif
