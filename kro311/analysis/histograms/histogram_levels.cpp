// What the counts of a Histogram2 answer: clip levels as bins and as sample values, and the
// threshold between the first and last peak of a channel.
#include <algorithm>
#include <cmath>
#include <vector>

#include "kro311/analysis/histograms/histogram2.h"
#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/core/runtime/errors/refusal.h"

namespace kro {

namespace {

// Halves a sum and rounds down, also below zero, where integer division would round towards zero:
// -1 gives -1 and -3 gives -2, while 7 gives 3.
int32_t FloorHalfOfLevels(int32_t sum) {
    return sum >= 0 ? sum / 2 : -((-sum + 1) / 2);
}

// From the top: the bin whose count lifts the running sum above the threshold; 0 when the bins
// run out, `bins` when the threshold is negative.
int32_t HighClipLevel(const float* counts, int32_t bins, float threshold) {
    if (threshold < 0.0f) return bins;
    float sum = 0.0f;
    for (int32_t i = bins - 1; i >= 0; --i) {
        sum += counts[i];
        // The comparison is strict, so a threshold of 0 passes over empty bins and stops at the
        // first one with a count.
        if (sum > threshold) return i;
    }
    return 0;
}

// From the bottom: likewise; bins - 1 when the bins run out, -1 for a negative threshold.
int32_t LowClipLevel(const float* counts, int32_t bins, float threshold) {
    if (threshold < 0.0f) return -1;
    float sum = 0.0f;
    for (int32_t i = 0; i < bins; ++i) {
        sum += counts[i];
        if (sum > threshold) return i;
    }
    return bins - 1;
}

} // namespace

// Writes one low and one high bin per array, so both outputs need room for `count` values. For
// counts {0, 5, 3, 0} and 0 percent, the top is bin 2 and the bottom bin 1; they are neighbours,
// so both become (1 + 2) / 2 = 1.
void ClipLevelsOfArrays(float* const* arrays, int32_t count, int32_t bins, float lowPercent,
                        float highPercent, int32_t* lowLevels, int32_t* highLevels) {
    if (count < 1) return;
    // The first array's total sets the thresholds for all arrays. This suits histograms in which
    // each pixel adds one count to every array.
    float total = 0.0f;
    for (int32_t i = 0; i < bins; ++i)
        total += arrays[0][i];
    const float low = total * lowPercent / 100.0f;
    const float high = total * highPercent / 100.0f;
    for (int32_t k = 0; k < count; ++k) {
        int32_t top = HighClipLevel(arrays[k], bins, high);
        int32_t bottom = LowClipLevel(arrays[k], bins, low);
        // Levels that touch or cross collapse to their midpoint. An empty histogram of 256 bins
        // ends here: no sum exceeds 0, so the searches run out with top 0 and bottom 255, and both
        // levels become 127.
        if (top <= bottom + 1) top = bottom = FloorHalfOfLevels(bottom + top);
        lowLevels[k] = bottom;
        highLevels[k] = top;
    }
}

void ComputeHistogramClipLevels(kroobject* histogram, float lowPercent, float highPercent,
                                int32_t* lowLevels, int32_t* highLevels) {
    Histogram2Record& record = RequireHistogram2(histogram, histogram->context);
    float* arrays[kHistogramMaxArrays];
    const int32_t count = std::min(HistogramArrayCount(record), kHistogramMaxArrays);
    for (int32_t k = 0; k < count; ++k)
        arrays[k] = HistogramCountArray(record, k + 1);
    ClipLevelsOfArrays(arrays, count, record.bins, lowPercent, highPercent, lowLevels, highLevels);
}

// Turns a bin back into a sample value: the middle of the first run of values that map to it, or
// -1 when none does. With 256 values in 64 equal bins, bin 10 holds values 40 to 43 and gives (40
// + 44) / 2 = 42. A logarithmic map can leave bins without a value: at 8 bits and 256 bins, value
// 0 maps to bin 0 and value 1 to bin 31.
int32_t FindLevelOfBin(int32_t bin, const uint32_t* map, int32_t length) {
    if (bin < 0) return -1;
    const auto wanted = uint32_t(bin);
    const uint32_t* found = std::find(map, map + length, wanted);
    if (found == map + length) return -1;
    const auto first = int32_t(found - map);
    if (first == length - 1 || map[first + 1] != wanted) return first;
    const uint32_t* end =
        std::find_if(found + 1, map + length, [&](uint32_t v) { return v != wanted; });
    if (end == map + length) return (first + length - 1) / 2;
    return (first + int32_t(end - map)) / 2;
}

void ComputeHistogramClipRange(kroobject* histogram, float lowPercent, float highPercent,
                               int32_t* low, int32_t* high) {
    LibraryContext* context = histogram != nullptr ? histogram->context : nullptr;
    Histogram2Record& record = RequireHistogram2(histogram, context);
    int32_t lowLevels[kHistogramMaxArrays] = {}, highLevels[kHistogramMaxArrays] = {};
    // The handle is checked before this call, which reads the histogram's context directly.
    ComputeHistogramClipLevels(histogram, lowPercent, highPercent, lowLevels, highLevels);
    const int32_t count = std::min(HistogramArrayCount(record), kHistogramMaxArrays);
    // Every level is found before any is written: a refusal leaves the caller's arrays as they
    // were.
    int32_t lowFound[kHistogramMaxArrays] = {}, highFound[kHistogramMaxArrays] = {};
    for (int32_t k = 0; k < count; ++k) {
        lowFound[k] = FindLevelOfBin(lowLevels[k], record.binMap, record.binMapLength);
        highFound[k] = FindLevelOfBin(highLevels[k], record.binMap, record.binMapLength);
        if (lowFound[k] == -1 || highFound[k] == -1) RaiseError(kKroErrorHistogramLevel, context);
        // A subtractive map falls as the sample value rises, so the low bin can belong to the
        // higher value; the swap keeps low at or below high.
        if (lowFound[k] > highFound[k]) std::swap(lowFound[k], highFound[k]);
    }
    std::copy_n(lowFound, count, low);
    std::copy_n(highFound, count, high);
}

namespace {

// y[i] = sum of x over i - h .. i + h (indices clamped to the ends) / (2h + 1), truncated.
void HistogramMovingAverage(const int64_t* x, int32_t n, int32_t h, int64_t* y) {
    // A running sum makes the cost independent of h: each step adds the sample entering the window
    // and drops the one leaving it. For x = {3, 0, 0, 6} and h = 1 the sums are 6, 3, 6, 12 and y
    // = {2, 1, 2, 4}. Since x[i - h] is still read after y[i] is written, x and y must be
    // different arrays.
    const int64_t width = 2 * int64_t(h) + 1;
    int64_t sum = 0;
    for (int32_t j = -h; j <= h; ++j)
        sum += x[std::clamp(j, 0, n - 1)];
    for (int32_t i = 0; i < n; ++i) {
        y[i] = sum / width;
        sum += x[std::min(i + h + 1, n - 1)] - x[std::max(i - h, 0)];
    }
}

} // namespace

// Smooths twice, then scans for places where a rise turns into a fall. Both work arrays need n
// entries; a window wider than n skips the smoothing and the raw counts are scanned.
PeakPair SmoothAndFindPeaks(const int64_t* counts, int32_t n, int32_t h, int64_t* work1,
                            int64_t* work2) {
    const int64_t* y = counts;
    if (2 * int64_t(h) + 1 <= n) {
        HistogramMovingAverage(counts, n, h, work1);
        HistogramMovingAverage(work1, n, h, work2);
        y = work2;
    }
    PeakPair peaks{-1, -1};
    if (n - 1 < 1) {
        peaks.last = n - 1;
        return peaks;
    }
    bool rising = true;
    int32_t plateauStart = -1;
    for (int32_t i = 0; i <= n - 2; ++i) {
        const int64_t a = y[i + 1], b = y[i];
        if (rising) {
            if (a > b)
                plateauStart = -1;
            else if (plateauStart < 0)
                plateauStart = i;
            if (a < b) {
                rising = false;
                // A flat top counts as one peak at its middle: for {1, 4, 4, 4, 2} the plateau
                // starts at 1, the fall comes at i = 3, and the peak is 2.
                const int32_t p = (i + plateauStart) / 2;
                if (peaks.first == -1) peaks.first = p;
                peaks.last = p;
                plateauStart = -1;
            }
        } else if (a > b) {
            rising = true;
            plateauStart = -1;
        }
    }
    // A curve that has not fallen since its last rise has its last peak in the final bin. If it
    // never fell at all, `first` stays -1, so a flat histogram of 256 bins yields the threshold
    // (-1 + 255) / 2 = 127.
    if (rising) peaks.last = n - 1;
    return peaks;
}

int32_t FindHistogramThreshold(kroobject* histogram, int32_t channel, int32_t* level) {
    LibraryContext* context = histogram != nullptr ? histogram->context : nullptr;
    if (context == nullptr) return 1;
    const bool done = RunInFrame(context, [&] {
        SetContextErrorCode(context, 0);
        Histogram2Record& record = RequireHistogram2(histogram, context);
        const int32_t bins = record.bins;
        // One allocation holds three rows of `bins` values: the counts and the two smoothing
        // buffers.
        std::vector<int64_t> counts(size_t(bins) * 3);
        int64_t* work1 = counts.data() + bins;
        int64_t* work2 = work1 + bins;
        int32_t h = bins / 16;
        // Channels are numbered from 1, and the grey channel, when counted, follows the image's
        // own channels.
        if (channel < 1 || channel > HistogramArrayCount(record))
            RaiseError(kKroErrorHistogramChannel, context, Refusal::kHistogramChannelOutOfRange);
        const float* array = HistogramCountArray(record, channel);
        for (int32_t i = 0; i < bins; ++i)
            counts[size_t(i)] = int64_t(array[i]);
        PeakPair peaks{};
        // Starts with the widest smoothing and halves it while only one peak is left. For 256
        // bins, h runs 16, 8, 4, 2, 1 at most; below 16 bins h is 0 and there is a single pass.
        do {
            peaks = SmoothAndFindPeaks(counts.data(), bins, h, work1, work2);
            h /= 2;
        } while (peaks.first == peaks.last && h != 0);
        if (level == nullptr) RaiseError(kKroErrorBadArgument, context);
        *level = (peaks.first + peaks.last) / 2;
    });
    // The status tells only whether the frame ran to its end; `level` receives a bin number, not a
    // sample value.
    return done ? 0 : 1;
}

} // namespace kro
