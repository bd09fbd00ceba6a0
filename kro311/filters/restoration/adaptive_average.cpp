// The adaptive average (FilterType 5): each sample becomes the mean of the window's values
// within a distance of it (or of the inner box's mean), on the smoothing side of the cut-off
// midpoint. A sliding histogram per channel holds the window's values; deep samples are
// binned, each bin keeping the exact values' sum.
#include "kro311/filters/restoration/adaptive_average.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "kro311/filters/engine/window_samples.h"
#include "kro311/filters/filter.h"
#include "kro311/filters/filter_numbers.h"

namespace kro {

namespace {

// Replaces samples by local means, one output line at a time, with a histogram that slides along
// the line for each channel. ChooseAdaptiveAverageKernels derives the distances, bins and midpoint
// and picks the row function for the sample size and channel count. AdaptiveHistogramBytes depends
// on the bin count, so it holds only after that choice. For each line AdaptiveAverageRow first has
// BoxMeans fill the mean line, if an inner box is set, and then rebuilds the histogram from
// nothing, so no state passes between lines.
struct Histogram {
    int32_t* counts; // [channel][bin]
    int64_t* sums;
};

// The 64-bit sums come first so that both arrays stay aligned. With 3 channels of 256 bins, the
// counts start at byte 768 * 8 = 6144.
Histogram HistogramOf(const FilterLineWindow& w) {
    auto* base = static_cast<uint8_t*>(w.histogram);
    const size_t cells = size_t(w.channels) * size_t(w.bins);
    return {reinterpret_cast<int32_t*>(base + cells * sizeof(int64_t)),
            reinterpret_cast<int64_t*>(base)};
}

// The means here round to nearest (RoundedMean): a truncated mean darkens by half a level.

// The inner box's means of the centre line into the mean line.
template <class T, int C> void BoxMeans(FilterLineWindow& w, uint8_t* const* slots) {
    const int32_t n = w.regionWidth, bw = w.boxWidth, bh = w.boxHeight;
    // Centres the box's rows in the window: a height of 5 with a box of 3 uses slots 1 to 3.
    const int32_t top = (w.height - 1) / 2 - (bh - 1) / 2;
    const int32_t left = bw / 2, right = (bw - 1) / 2;
    const int64_t ps = w.pixelStride, area = int64_t{bw} * bh;
    auto* mean = static_cast<int32_t*>(w.meanLine);
    for (int c = 0; c < C; ++c) {
        const int64_t at = c * int64_t(sizeof(T));
        auto column = [&](int32_t x) {
            int64_t sum = 0;
            for (int32_t i = 0; i < bh; ++i)
                sum += SampleAt<T>(slots[top + i], MirrorIndex(x, n) * ps + at);
            return sum;
        };
        int64_t sum = 0;
        for (int32_t t = -left; t <= right; ++t)
            sum += column(t);
        mean[c] = int32_t(RoundedMean(sum, area));
        for (int32_t x = 1; x < n; ++x) {
            // Each step adds the column entering on the right and drops the one leaving on the
            // left: for a box of width 3 at x = 5, column 6 enters and column 3 leaves.
            sum += column(x + right) - column(x - left - 1);
            mean[x * C + c] = int32_t(RoundedMean(sum, area));
        }
    }
}

template <class T, int C>
void AdaptiveAverageRow(FilterRecord& record, uint8_t* const* slots, uint8_t* out) {
    FilterLineWindow& w = record.window;
    const int32_t n = w.regionWidth, ww = w.width, h = w.height, half = ww / 2;
    const int64_t ps = w.pixelStride, ops = w.outPixelStride;
    const int32_t maximum = (1 << w.bits) - 1, shift = w.binShift, bins = w.bins;
    const uint8_t* centre = slots[h / 2];
    const bool boxed = w.boxWidth > 0;
    if (boxed) BoxMeans<T, C>(w, slots);
    const auto* mean = static_cast<const int32_t*>(w.meanLine);
    const bool subtractive = record.polarity != 0;
    const Histogram histogram = HistogramOf(w);
    for (int c = 0; c < C; ++c) {
        const int64_t at = c * int64_t(sizeof(T));
        // Pixels without a full window on both sides are copied unchanged.
        for (int32_t x = 0; x < n; ++x)
            if (x < half || x >= n - half)
                PutSample<T>(out, x * ops + at, SampleAt<T>(centre, x * ps + at));
        // With no full window on the line, the loop above has already copied every pixel; going on
        // would read columns past its end.
        if (n - half - 1 < half) continue;
        int32_t* counts = histogram.counts + size_t(c) * size_t(bins);
        int64_t* sums = histogram.sums + size_t(c) * size_t(bins);
        std::fill(counts, counts + bins, 0);
        std::fill(sums, sums + bins, 0);
        // Counts and sums must change together, with the same bin and step, or a later mean would
        // divide by the wrong count.
        auto change = [&](int32_t x, int32_t step) {
            for (int32_t i = 0; i < h; ++i) {
                const int32_t v = SampleAt<T>(slots[i], x * ps + at);
                counts[v >> shift] += step;
                sums[v >> shift] += step * v;
            }
        };
        for (int32_t x = 0; x < ww; ++x)
            change(x, 1);
        const int32_t d = w.distance[c];
        for (int32_t x = half; x <= n - half - 1; ++x) {
            if (x > half) {
                change(x - half - 1, -1);
                // The right reach is (ww - 1) / 2 so that even widths keep their size: a width of
                // 4 covers x - 2 to x + 1.
                change(x + (ww - 1) / 2, 1);
            }
            const int32_t m = boxed ? mean[x * C + c] : SampleAt<T>(centre, x * ps + at);
            // Whole bins are taken, so the distance is widened to bin edges. With a shift of 4, m
            // = 1000 and d = 20 select bins 61 to 63, which hold the values 976 to 1023.
            const int32_t low = std::clamp(m - d, 0, maximum) >> shift;
            const int32_t high = std::clamp(m + d, 0, maximum) >> shift;
            int64_t count = 0, sum = 0;
            for (int32_t b = low; b <= high; ++b)
                count += counts[b], sum += sums[b];
            // Subtractive data is smoothed above the midpoint, other data at or below it.
            // Elsewhere, or when no sample lies in the chosen bins, m goes out, which is the box
            // mean rather than the sample if a box is set.
            const bool smoothing = subtractive ? m > w.midpoint : m <= w.midpoint;
            PutSample<T>(out, x * ops + at,
                         count != 0 && smoothing ? int32_t(RoundedMean(sum, count)) : m);
        }
    }
}

template <class T, int C> constexpr FilterOutputStep kStep = AdaptiveAverageRow<T, C>;

// Clamps before converting, so that huge or infinite cut-offs stay in integer range; NaN counts as
// 0. At 8 bits, 0.25 gives 63, or 255 - 63 = 192 when subtractive.
int32_t Threshold(float cutOff, int32_t maximum, bool subtractive) {
    const double scaled = std::isnan(cutOff) ? 0.0 : double(cutOff) * double(maximum);
    int64_t t = int64_t(std::trunc(std::clamp(scaled, -1.0, double(maximum) + 1.0)));
    if (subtractive) t = maximum - t;
    return int32_t(std::clamp<int64_t>(t, 0, maximum));
}

} // namespace

// Reads the window's bits, channels and regionWidth, so these must be set beforehand.
int32_t ChooseAdaptiveAverageKernels(FilterRecord* record, bool subtractive) {
    FilterLineWindow& w = record->window;
    const FilterParameters& p = record->parameters;
    w.width = p.width;
    w.height = p.height;
    // Below 2 in either direction no box is set here; the row function takes a boxWidth above zero
    // as the sign to use one.
    if (p.averageWidth >= 2 && p.averageHeight >= 2) {
        // The inner box lies inside the window and its row mirror stays on the line.
        if (p.averageHeight > p.height || p.averageWidth / 2 >= w.regionWidth) return -1;
        w.boxWidth = p.averageWidth;
        w.boxHeight = p.averageHeight;
    }
    const int32_t maximum = (1 << w.bits) - 1;
    int32_t smallest = INT32_MAX;
    for (int32_t k = 0; k < 3; ++k) {
        // Adding a half before truncation rounds positive distances to nearest: 12.6 becomes 13.
        const double d = double(p.sigma[k] * p.strength + 0.5f);
        w.distance[k] = std::isnan(d) ? 0 : int32_t(std::trunc(std::clamp(d, -65536.0, 65536.0)));
        // Only channels that exist count, since the bins are shared and must suit the narrowest
        // distance.
        if (k < w.channels) smallest = std::min(smallest, w.distance[k]);
    }
    // Deep samples go into 2^r bins, one fewer bit for each halving of the smallest distance
    // while it exceeds 3.
    int32_t r = w.bits;
    // A smallest distance of 40 halves to 20, 10, 5 and 2, so 12-bit samples lose four bits and go
    // into 256 bins of 16 values. At least two bins remain.
    if (w.bits > 8)
        for (int32_t d = smallest; d > 3 && r > 1; d /= 2)
            --r;
    w.binShift = w.bits - r;
    w.bins = 1 << r;
    w.cutOff[0] = Threshold(p.adaptCutOff[0], maximum, subtractive);
    w.cutOff[1] = Threshold(p.adaptCutOff[1], maximum, subtractive);
    w.midpoint = (w.cutOff[0] + w.cutOff[1]) / 2;
    const bool wide = w.bits > 8;
    if (w.channels == 3)
        w.outputStep = wide ? kStep<uint16_t, 3> : kStep<uint8_t, 3>;
    else
        w.outputStep = wide ? kStep<uint16_t, 1> : kStep<uint8_t, 1>;
    w.rowStep = nullptr;
    return 0;
}

// Must match the layout in HistogramOf: one 64-bit sum and one 32-bit count per bin and channel.
size_t AdaptiveHistogramBytes(const FilterLineWindow& w) {
    return size_t(w.channels) * size_t(w.bins) * (sizeof(int64_t) + sizeof(int32_t));
}

} // namespace kro
