// A search index over the nodes of a monotone piecewise-linear curve: LinearValueAt's result
// without its bisection, for evaluating one curve at many points.
#ifndef KRO311_OBJECTS_CURVES_LINEAR_CURVE_INDEX_H
#define KRO311_OBJECTS_CURVES_LINEAR_CURVE_INDEX_H

#include <algorithm>
#include <cstdint>
#include <vector>

#include "kro311/objects/curves/curve_kernels.h"

namespace kro {

// Over x ordered in the direction LinearValueAt reads it (x[0] <= x[n - 1]: non-decreasing,
// else non-increasing), the bisection's interval is the last node in 1 .. n - 2 that v has
// reached, or 0: any search that finds that node gives the same value. A bucket of v gives a
// node near it; a short walk settles on the interval. Curves out of order, with NaN nodes or
// fewer than two nodes are not indexed: ValueAt runs the bisection for them.
class LinearCurveIndex {
  public:
    LinearCurveIndex(const float* x, const float* y, int32_t n);
    // Bit for bit LinearValueAt(x, y, n, v).
    float ValueAt(float v) const;
    bool Indexed() const { return !start_.empty(); }

  private:
    // The interval's lower node, as LinearValueAt's bisection ends.
    int32_t IntervalOf(float v) const;

    const float* x_;
    const float* y_;
    int32_t n_;
    bool ascending_;
    float lowest_ = 0;           // the smallest node
    double scale_ = 0;           // buckets per unit of v
    std::vector<int32_t> start_; // a node near each bucket's lower edge
};

namespace linear_curve_index {

// Buckets per node, and at most this many in all: the search from a bucket's node is then a
// step or two on curves whose nodes are not far from evenly spread, and a few where they crowd.
constexpr int32_t kBucketsPerNode = 8;
constexpr int32_t kMostBuckets = 8192;

inline bool InOrder(const float* x, int32_t n, bool ascending) {
    for (int32_t k = 0; k + 1 < n; ++k)
        if (!(ascending ? x[k] <= x[k + 1] : x[k] >= x[k + 1])) return false;
    return true;
}

} // namespace linear_curve_index

inline LinearCurveIndex::LinearCurveIndex(const float* x, const float* y, int32_t n)
    : x_(x), y_(y), n_(n), ascending_(n >= 1 && x != nullptr && x[0] <= x[n - 1]) {
    if (x == nullptr || n < 2 || !linear_curve_index::InOrder(x, n, ascending_)) return;
    const float lowest = ascending_ ? x[0] : x[n - 1];
    const float highest = ascending_ ? x[n - 1] : x[0];
    const double range = double(highest) - double(lowest);
    // Infinite nodes leave no width to divide into buckets.
    if (!(range > 0) || !(range < 1e300)) return;
    const int32_t buckets =
        std::min(linear_curve_index::kBucketsPerNode * n, linear_curve_index::kMostBuckets);
    lowest_ = lowest;
    scale_ = double(buckets) / range;
    start_.resize(size_t(buckets));
    // Taken from the lowest edge up on a rising curve, from the highest down on a falling one,
    // the edges reach more and more nodes: one walk over both finds each bucket's node (the last
    // its edge reaches), a step a bucket or node rather than a bisection a bucket.
    const auto reached = [&](int32_t k, float v) { return ascending_ ? x[k] <= v : x[k] >= v; };
    int32_t node = 0;
    for (int32_t i = 0; i < buckets; ++i) {
        const int32_t b = ascending_ ? i : buckets - 1 - i;
        const float edge = float(double(lowest) + double(b) / scale_);
        while (node + 1 <= n - 2 && reached(node + 1, edge))
            ++node;
        start_[size_t(b)] = node;
    }
}

inline int32_t LinearCurveIndex::IntervalOf(float v) const {
    const double t = (double(v) - double(lowest_)) * scale_;
    const int32_t last = int32_t(start_.size()) - 1;
    const int32_t bucket = !(t > 0) ? 0 : t >= double(last) ? last : int32_t(t);
    int32_t lo = start_[size_t(bucket)];
    auto reached = [&](int32_t k) { return ascending_ ? x_[k] <= v : x_[k] >= v; };
    // The nodes reached are a prefix (the nodes are in order), so the last of them is found by
    // halving rather than a step a node: a bucket over many nodes (the dark end of an inverse
    // gamma curve holds dozens in its first, and every input below the curve starts there)
    // costs a few steps. Below an unreached `lo`: the last node reached in 1 .. lo - 1, or 0.
    if (lo > 0 && !reached(lo)) {
        int32_t first = 1, count = lo - 1; // the first unreached node is in first .. first + count
        while (count > 0) {
            const int32_t half = count / 2;
            if (reached(first + half)) {
                first += half + 1;
                count -= half + 1;
            } else {
                count = half;
            }
        }
        return first - 1;
    }
    // Past a reached `lo`: steps that double and then halve.
    int32_t step = 1;
    while (lo + step <= n_ - 2 && reached(lo + step)) {
        lo += step;
        step *= 2;
    }
    while (step > 1) {
        step /= 2;
        if (lo + step <= n_ - 2 && reached(lo + step)) lo += step;
    }
    return lo;
}

inline float LinearCurveIndex::ValueAt(float v) const {
    if (!Indexed()) return LinearValueAt(x_, y_, n_, v);
    const int32_t lo = IntervalOf(v);
    return LinearValueInInterval(x_, y_, lo, lo + 1, ascending_, v);
}

} // namespace kro

#endif
