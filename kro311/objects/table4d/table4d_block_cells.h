// Cells and corner weights of four points at once on evenly stepped axes, in the compiler's
// vector types: the same double operations as FindGridCell and InterpolateCornersUnrolled lane
// by lane, so every weight and node is bit-identical to theirs. The cell guess is corrected by
// one step each way; a lane that would need a second step (never seen: the guess is off by at
// most one) makes the block answer false, and its caller takes the scalar form.
#ifndef KRO311_OBJECTS_TABLE4D_TABLE4D_BLOCK_CELLS_H
#define KRO311_OBJECTS_TABLE4D_TABLE4D_BLOCK_CELLS_H

#include <cstdint>

#include "kro311/objects/table4d/table4d_interpolate.h"

namespace kro::detail {

constexpr int32_t kBlockLanes = 4;

using BlockDoubles = double __attribute__((vector_size(32)));
using BlockFloats = float __attribute__((vector_size(16)));
using BlockMask = int64_t __attribute__((vector_size(32)));
using BlockInts = int32_t __attribute__((vector_size(16)));

// True when every one of the first N axes steps evenly (only then may blocks be used).
template <int N> inline bool BlockCellsApply(const GridAxes& grid) {
    for (int32_t k = 0; k < N; ++k)
        if (!grid.uniform[k]) return false;
    return true;
}

template <int N> struct BlockCorners {
    int64_t lowerNode[kBlockLanes];
    BlockDoubles weight[1 << N];
};

// Lane-wise FindGridCell of an evenly stepped axis (at least three nodes).
[[gnu::always_inline]] inline bool FindBlockCells(const GridAxes& grid, int32_t k,
                                                  const BlockDoubles& x, BlockDoubles* cell,
                                                  BlockDoubles* fraction) {
    const int32_t* values = grid.index[k];
    const double last = grid.counts[k] - 1;
    const double first = values[0];
    const double step = grid.step[k];
    const BlockMask atLast = x >= double(values[grid.counts[k] - 1]);
    const BlockMask above = x > first;
    const BlockDoubles t = (x - first) * grid.stepInverse[k];
    const BlockMask guessed = above & (t < last);
    const BlockDoubles safe = guessed ? t : BlockDoubles{} + 0.0;
    BlockDoubles lo =
        __builtin_convertvector(__builtin_convertvector(safe, BlockInts), BlockDoubles);
    lo = guessed ? lo : (above ? BlockDoubles{} + (last - 1) : BlockDoubles{} + 0.0);
    lo = lo > last - 1 ? BlockDoubles{} + (last - 1) : lo;
    // Node values are first + i * step exactly (integers well inside double's range).
    const BlockMask down = above & (lo > 0.0) & ~(x > first + lo * step);
    lo = down ? lo - 1.0 : lo;
    const BlockMask up = above & (lo + 1.0 < last) & (x > first + (lo + 1.0) * step);
    lo = up ? lo + 1.0 : lo;
    const BlockMask again = above & (((lo > 0.0) & ~(x > first + lo * step)) |
                                     ((lo + 1.0 < last) & (x > first + (lo + 1.0) * step)));
    bool settled = true;
    for (int32_t lane = 0; lane < kBlockLanes; ++lane)
        settled = settled && again[lane] == 0;
    const BlockDoubles lower = first + lo * step;
    const BlockMask atUpper = x >= first + (lo + 1.0) * step;
    const double exact = grid.exactStepInverse[k];
    const BlockDoubles f = exact != 0.0 ? (x - lower) * exact : (x - lower) / step;
    const BlockDoubles clamped =
        f > 0.0 ? (f < 1.0 ? f : BlockDoubles{} + 1.0) : BlockDoubles{} + 0.0;
    *cell = atLast ? BlockDoubles{} + last : (atUpper ? lo + 1.0 : lo);
    *fraction = (atLast | atUpper) ? BlockDoubles{} + 0.0 : clamped;
    return settled;
}

// The four points' lower nodes and corner weights (point[k] holds axis k of the four points).
template <int N>
[[gnu::always_inline]] inline bool
FindBlockCorners(const GridAxes& grid, const CornerLayout<N>& layout, const BlockDoubles* point,
                 BlockCorners<N>* corners) {
    BlockDoubles fraction[N];
    BlockDoubles complement[N];
    BlockDoubles lowerNode = BlockDoubles{} + 0.0;
    bool settled = true;
    for (int32_t k = 0; k < N; ++k) {
        BlockDoubles cell;
        settled = FindBlockCells(grid, k, point[k], &cell, &fraction[k]) && settled;
        complement[k] = 1.0 - fraction[k];
        lowerNode += cell * double(layout.stride[k]);
    }
    if (!settled) return false;
    for (int32_t lane = 0; lane < kBlockLanes; ++lane)
        corners->lowerNode[lane] = static_cast<int64_t>(lowerNode[lane]);
#pragma GCC unroll 16
    for (int32_t c = 0; c < (1 << N); ++c) {
        BlockDoubles w = BlockDoubles{} + 1.0;
#pragma GCC unroll 4
        for (int32_t k = N - 1; k >= 0; --k)
            w *= ((c >> k) & 1) != 0 ? complement[k] : fraction[k];
        corners->weight[c] = w;
    }
    return true;
}

// SumCorners lane by lane: a corner a lane leaves out adds 0 there instead (the same sum: it
// starts at +0 and never becomes -0, so adding 0 changes nothing) and reads its lower node, which
// every cell has.
template <int N, int R>
[[gnu::always_inline]] inline void
SumBlockCorners(const BlockCorners<N>& corners, const int64_t* cornerOffset,
                const float* const* data, BlockDoubles* results) {
    const float* planes[R];
    for (int32_t r = 0; r < R; ++r)
        planes[r] = data[r];
    BlockDoubles sum[R];
    for (int32_t r = 0; r < R; ++r)
        sum[r] = BlockDoubles{} + 0.0;
#pragma GCC unroll 16
    for (int32_t c = (1 << N) - 1; c >= 0; --c) {
        const BlockMask kept = corners.weight[c] > kCornerWeightFloor;
        int64_t node[kBlockLanes];
        for (int32_t lane = 0; lane < kBlockLanes; ++lane)
            node[lane] = corners.lowerNode[lane] + (kept[lane] != 0 ? cornerOffset[c] : 0);
#pragma GCC unroll 8
        for (int32_t r = 0; r < R; ++r) {
            BlockFloats values;
            for (int32_t lane = 0; lane < kBlockLanes; ++lane)
                values[lane] = planes[r][node[lane]];
            const BlockDoubles term =
                corners.weight[c] * __builtin_convertvector(values, BlockDoubles);
            sum[r] += kept ? term : BlockDoubles{} + 0.0;
        }
    }
    for (int32_t r = 0; r < R; ++r)
        results[r] = sum[r];
}

} // namespace kro::detail

#endif
