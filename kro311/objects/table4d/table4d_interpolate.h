// The kernel of grid interpolation, shared by InterpolateGrid, the Table4d point evaluation and
// the Table4d array applier: cells and fractions per axis, then the weighted sum over the cell's
// corners. The fixed-axis forms make exactly the operations of the generic form in its order.
#ifndef KRO311_OBJECTS_TABLE4D_TABLE4D_INTERPOLATE_H
#define KRO311_OBJECTS_TABLE4D_TABLE4D_INTERPOLATE_H

#include <cmath>
#include <cstdint>

#include "kro311/objects/table4d/table4d_evaluate.h"

namespace kro::detail {

constexpr double kCornerWeightFloor = 1e-20;

// 1 / d when d is a power of two, so that x * (1 / d) is x / d rounded the same way for every
// x (both round the same real number); 0 otherwise.
inline double ExactReciprocal(double d) {
    int exponent = 0;
    if (!std::isfinite(d) || std::fabs(std::frexp(d, &exponent)) != 0.5) return 0.0;
    return exponent > -1000 && exponent < 1000 ? 1.0 / d : 0.0;
}

// The cell of one axis and the fraction towards its upper node, by bisection or, on an evenly
// stepped axis, by a scaled guess corrected to the cell bisection finds (the correction ends on
// the one cell whose nodes enclose x whatever the guess, so the guess need not be exact).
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
            const double t = (x - values[0]) * grid.stepInverse[k];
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
    // On an evenly stepped axis the node distance is the step.
    const double exact = even && grid.uniform[k] ? grid.exactStepInverse[k] : 0.0;
    const double f = exact != 0.0 ? (x - values[lo]) * exact
                                  : (x - values[lo]) / (double(values[hi]) - double(values[lo]));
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

// Corner c of a fixed N-axis cell: the node distance from the cell's lower node (axis k's
// stride unless bit k asks for its lower node).
template <int N> inline int64_t CornerOffset(int32_t c, const int64_t* stride) {
    int64_t at = 0;
    for (int32_t k = N - 1; k >= 0; --k)
        if (((c >> k) & 1) == 0) at += stride[k];
    return at;
}

// Each of R outputs summed over the cell's corners from the highest down, corners of weight at
// or below the floor left out (one weight test per corner for all outputs).
template <int N, int R>
inline void SumCorners(const double* weight, int64_t lowerNode, const int64_t* cornerOffset,
                       const float* const* data, double* results) {
    constexpr int32_t kCorners = 1 << N;
    const float* planes[R];
    for (int32_t r = 0; r < R; ++r)
        planes[r] = data[r];
    double sum[R] = {};
#pragma GCC unroll 16
    for (int32_t c = kCorners - 1; c >= 0; --c) {
        if (!(weight[c] > kCornerWeightFloor)) continue;
        const int64_t node = lowerNode + cornerOffset[c];
#pragma GCC unroll 8
        for (int32_t r = 0; r < R; ++r)
            sum[r] += weight[c] * planes[r][node];
    }
    for (int32_t r = 0; r < R; ++r)
        results[r] = sum[r];
}

// The strides of the first N axes and the node offsets of the 2^N corners.
template <int N> struct CornerLayout {
    int64_t stride[N];
    int64_t offset[1 << N];

    explicit CornerLayout(const GridAxes& grid) {
        int64_t s = 1;
        for (int32_t k = 0; k < N; ++k) {
            stride[k] = s;
            s *= grid.counts[k];
        }
        for (int32_t c = 0; c < (1 << N); ++c)
            offset[c] = CornerOffset<N>(c, stride);
    }
};

// The same weights, nodes and sums as InterpolateCorners<N> for fixed axis and output counts,
// the corner loops laid out at compile time: corner c's weight is the product of its axes'
// factors from the last axis down (1 * a[N-1] * ... * a[0]).
template <int N, int R>
inline void InterpolateCornersUnrolled(const GridAxes& grid, const CornerLayout<N>& layout,
                                       const double* point, double* results,
                                       const float* const* data) {
    static_assert(N >= 1 && N <= 4 && R >= 1);
    constexpr int32_t kCorners = 1 << N;
    int32_t cell[N];
    double fraction[N];
    double complement[N];
    int64_t lowerNode = 0;
    for (int32_t k = 0; k < N; ++k) {
        FindGridCell(grid, k, point[k], true, &cell[k], &fraction[k]);
        complement[k] = 1.0 - fraction[k];
        lowerNode += cell[k] * layout.stride[k];
    }
    double weight[kCorners];
#pragma GCC unroll 16
    for (int32_t c = 0; c < kCorners; ++c) {
        double w = 1.0;
#pragma GCC unroll 4
        for (int32_t k = N - 1; k >= 0; --k)
            w *= ((c >> k) & 1) != 0 ? complement[k] : fraction[k];
        weight[c] = w;
    }
    SumCorners<N, R>(weight, lowerNode, layout.offset, data, results);
}

template <int N, int R>
inline void InterpolateCornersUnrolled(const GridAxes& grid, const double* point, double* results,
                                       const float* const* data) {
    InterpolateCornersUnrolled<N, R>(grid, CornerLayout<N>(grid), point, results, data);
}

// The plain form: bisection on every axis.
inline void InterpolateGeneric(const GridAxes& grid, int32_t outputs, const double* point,
                               double* results, const float* const* data) {
    InterpolateCorners<0>(grid, outputs, point, results, data, false);
}

template <int N>
inline void InterpolateFixed(const GridAxes& grid, int32_t outputs, const double* point,
                             double* results, const float* const* data) {
    switch (outputs) {
    case 1:
        return InterpolateCornersUnrolled<N, 1>(grid, point, results, data);
    case 2:
        return InterpolateCornersUnrolled<N, 2>(grid, point, results, data);
    case 3:
        return InterpolateCornersUnrolled<N, 3>(grid, point, results, data);
    case 4:
        return InterpolateCornersUnrolled<N, 4>(grid, point, results, data);
    case 5:
        return InterpolateCornersUnrolled<N, 5>(grid, point, results, data);
    default:
        return InterpolateCorners<N>(grid, outputs, point, results, data, true);
    }
}

} // namespace kro::detail

#endif
