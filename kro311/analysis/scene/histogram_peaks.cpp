// The peak finder every histogram selection shares: window slopes classed against their own
// spread, a count threshold, and a walk that opens and closes peaks.
#include <algorithm>
#include <cmath>
#include <vector>

#include "kro311/analysis/histograms/histogram2.h"
#include "kro311/analysis/scene/histogram_selection.h"

namespace kro {

namespace {

// Finds peaks in a 256-bin histogram and hands them on as numbered records. Slopes of 4-bin
// windows are classed as rising, falling or flat, a state walk over these classes and a count
// threshold opens and closes peaks, and the peaks are then widened, optionally merged and
// measured. The PeakList carries the state between these steps, with its records in ascending bin
// order and numbered from 1. The remaining functions thin out or shift a finished list, or derive
// a single split level from the counts.
constexpr int32_t kPeakSlopeWindow = 4;
// Lies past the last bin, so a closed peak's start cannot pass the start <= top test until a new
// rise sets it.
constexpr int32_t kNoPeakStart = 257;

// Entries 0 to 2 stay zero, since no full window ends there. A klass is 1 for a clear rise, -1 for
// a clear fall and 0 between; steep is the slope that opens a peak whatever the counts before it.
struct SlopeClasses {
    float slope[kSelectionBins] = {}; // by the window's last bin, 3 .. 255
    int32_t klass[kSelectionBins] = {};
    double steep = 0.0;
};

// Mean and population deviation; an empty set has both 0.
void PeakMeanAndDeviation(const std::vector<double>& values, double* mean, double* deviation) {
    *mean = *deviation = 0.0;
    // Avoids a division by zero when a histogram has no rising or no falling window.
    if (values.empty()) return;
    double sum = 0.0;
    for (double v : values)
        sum += v;
    *mean = sum / double(values.size());
    double squares = 0.0;
    for (double v : values)
        squares += (v - *mean) * (v - *mean);
    *deviation = std::sqrt(squares / double(values.size()));
}

// Least-squares slopes of every 4-bin window; 64-bit sums, since counts of big images pass the
// 32-bit range once multiplied by the bin numbers.
SlopeClasses ClassifySlopes(const int32_t* c) {
    SlopeClasses s;
    std::vector<double> rising, falling;
    for (int32_t i = kPeakSlopeWindow - 1; i < kSelectionBins; ++i) {
        int64_t sx = 0, sy = 0, sxy = 0, sxx = 0;
        for (int32_t x = i - kPeakSlopeWindow + 1; x <= i; ++x) {
            sx += x;
            sy += c[x];
            sxy += int64_t(x) * c[x];
            sxx += int64_t(x) * x;
        }
        // Numerator and denominator both carry a reversed sign, which cancels. Counts 0, 10, 20,
        // 30 in bins 0..3 give sx 6, sy 60, sxy 140 and sxx 14, so -200 / -20 = 10 counts per bin.
        const int64_t numerator = sx * sy - kPeakSlopeWindow * sxy;
        const int64_t denominator = sx * sx - kPeakSlopeWindow * sxx;
        s.slope[i] = float(numerator) / float(denominator);
        // Flat windows join the falling set with slope 0 and pull its mean towards 0.
        if (s.slope[i] > 0.0f)
            rising.push_back(s.slope[i]);
        else
            falling.push_back(-double(s.slope[i]));
    }
    double mp, sp, mn, sn;
    PeakMeanAndDeviation(rising, &mp, &sp);
    PeakMeanAndDeviation(falling, &mn, &sn);
    // Rises and falls get separate limits, so a histogram with a long gentle flank and a short
    // steep one still has both sides classed.
    const double up = mp + 0.5 * sp, down = -(mn + 0.5 * sn);
    s.steep = mp + sp;
    for (int32_t i = kPeakSlopeWindow - 1; i < kSelectionBins; ++i)
        s.klass[i] = s.slope[i] > up ? 1 : (s.slope[i] < down ? -1 : 0);
    return s;
}

// Mean plus half a deviation, cut to a whole number, plus 1. A flat histogram of 10 per bin gives
// 11, which no bin reaches; an empty one gives 1.
int32_t PeakCountThreshold(const int32_t* c) {
    std::vector<double> counts(c, c + kSelectionBins);
    double mean, deviation;
    PeakMeanAndDeviation(counts, &mean, &deviation);
    return int32_t(std::trunc(mean + 0.5 * deviation)) + 1;
}

// Rising has a start but no record number yet, Falling has passed the top and holds a number, and
// Outside waits for the next rise.
enum class PeakWalk { Rising, Falling, Outside };

// The walk over the windows that opens a peak on a steep rise and closes it where the fall
// ends.
void WalkPeaks(const int32_t* c, const SlopeClasses& s, int32_t t, uint8_t maxLen, PeakList* list) {
    int32_t& count = list->count;
    int32_t start = 0, top = 0;
    PeakWalk state = PeakWalk::Outside;
    const int32_t first = s.klass[kPeakSlopeWindow - 1];
    // Settles the state at the left edge. If both first bins are below the threshold, a peak opens
    // only on a rise; otherwise the histogram begins inside a peak, already past its top when the
    // first window falls.
    if (std::max(c[0], c[1]) < t) {
        state = first == 1 ? PeakWalk::Rising : PeakWalk::Outside;
    } else if (first == -1) {
        top = 0;
        count = 1;
        state = PeakWalk::Falling;
    } else {
        state = PeakWalk::Rising;
    }
    for (int32_t i = kPeakSlopeWindow; i < kSelectionBins; ++i) {
        const int32_t k = s.klass[i];
        switch (state) {
        case PeakWalk::Rising:
            // The first falling window after high counts marks the top, which here is that
            // window's last bin and not the highest bin. The record number is taken now and the
            // record is filled in when the fall ends; past 31 peaks the last record is reused.
            if (k == -1 && start < i && (c[i - 1] > t || c[i - 2] > t)) {
                top = i;
                count = std::min(count + 1, kMaxPeaks);
                state = PeakWalk::Falling;
            } else if (i - start > maxLen) {
                state = PeakWalk::Outside;
            }
            break;
        case PeakWalk::Falling:
            // The fall lasts while windows still drop or both bins before i hold the threshold. If
            // that goes on more than maxLen bins past the top, the peak is dropped and its number
            // given back.
            if (k == -1 || (c[i - 1] >= t && c[i - 2] >= t)) {
                if (i - top > maxLen) {
                    state = PeakWalk::Outside;
                    if (count > 0) --count;
                }
            } else {
                state = PeakWalk::Outside;
                if (start <= top && top <= i) list->peaks[count] = {start, i, 0, 0.0};
                start = kNoPeakStart;
            }
            break;
        case PeakWalk::Outside:
            // A new peak needs a rise out of low counts. A slope above steep opens one even from
            // high ground, so a second peak on a raised shoulder is found.
            if ((k == 1 && (c[i - 1] < t || c[i - 2] < t)) || s.slope[i] > s.steep) {
                start = i;
                state = PeakWalk::Rising;
            }
            break;
        }
    }
    const int32_t last = s.klass[kLastSelectionBin];
    // Peaks cut off by the right edge: a rise still open on high counts becomes a peak ending at
    // bin 255, and a fall is closed there unless the last window rises again.
    if (last != -1 && state == PeakWalk::Rising && std::max(c[254], c[255]) >= t) {
        count = std::min(count + 1, kMaxPeaks);
        list->peaks[count] = {start, kLastSelectionBin, 0, 0.0};
        return;
    }
    if (last == 1 && state == PeakWalk::Falling && count > 0) --count;
    if (last != 1 && state == PeakWalk::Falling && start <= top && top <= kLastSelectionBin)
        list->peaks[count] = {start, kLastSelectionBin, 0, 0.0};
}

void WidenPeaks(uint8_t minWidth, PeakList* list) {
    for (int32_t k = 1; k <= list->count; ++k) {
        PeakRecord& p = list->peaks[k];
        // Grows by one bin on both sides until end - start reaches minWidth: {100, 103} with 15
        // becomes {94, 109}. At an edge only the other side moves, and the loop stops once the
        // whole range is covered.
        while (p.end - p.start < minWidth && (p.start > 0 || p.end < kLastSelectionBin)) {
            p.start = std::max(p.start - 1, 0);
            p.end = std::min(p.end + 1, kLastSelectionBin);
        }
    }
}

// Moves the later records down one place, so their numbers change; callers must restart their loop
// or run it from the top down.
void RemovePeakRecord(int32_t k, PeakList* list) {
    for (int32_t j = k; j < list->count; ++j)
        list->peaks[j] = list->peaks[j + 1];
    list->peaks[list->count] = {};
    --list->count;
}

void MergeOverlaps(PeakList* list) {
    for (bool merged = true; merged;) {
        merged = false;
        for (int32_t k = 1; k < list->count; ++k) {
            // Peaks that merely touch stay apart. {40, 70} and {65, 90} become {40, 90}, and the
            // scan starts over because the records have been renumbered.
            if (list->peaks[k + 1].start < list->peaks[k].end) {
                list->peaks[k].end = list->peaks[k + 1].end;
                RemovePeakRecord(k + 1, list);
                merged = true;
                break;
            }
        }
    }
}

// Must follow widening and merging, as it measures the final ranges. From here top holds the
// highest count. Without merging, overlapping peaks each count their shared bins, so areas can add
// up to more than 1.
int32_t MeasurePeaks(const int32_t* c, PeakList* list) {
    int64_t total = 0;
    for (int32_t i = 0; i < kSelectionBins; ++i)
        total += c[i];
    int32_t largest = 0;
    double best = 0.0;
    for (int32_t k = 1; k <= list->count; ++k) {
        PeakRecord& p = list->peaks[k];
        const int32_t from = std::clamp(p.start, 0, kLastSelectionBin),
                      to = std::clamp(p.end, 0, kLastSelectionBin);
        int64_t sum = 0;
        p.top = 0;
        for (int32_t i = from; i <= to; ++i) {
            sum += c[i];
            p.top = std::max(p.top, uint32_t(std::max(c[i], 0)));
        }
        p.area = total != 0 ? double(sum) / double(total) : 0.0;
        // The strict comparison keeps the lower number on a tie and leaves 0 when nothing has been
        // counted.
        if (p.area > best) {
            best = p.area;
            largest = k;
        }
    }
    return largest;
}

} // namespace

int32_t FindHistogramPeaks(const int32_t* counts, uint8_t minWidth, uint8_t maxLen, PeakList* list,
                           bool merge) {
    *list = PeakList{};
    const SlopeClasses slopes = ClassifySlopes(counts);
    WalkPeaks(counts, slopes, PeakCountThreshold(counts), maxLen, list);
    WidenPeaks(minWidth, list);
    if (merge) MergeOverlaps(list);
    return MeasurePeaks(counts, list);
}

void DropWeakPeaks(int32_t strength, PeakList* list) {
    double maxArea = 0.0;
    uint32_t maxTop = 0;
    for (int32_t k = 1; k <= list->count; ++k) {
        maxArea = std::max(maxArea, list->peaks[k].area);
        maxTop = std::max(maxTop, list->peaks[k].top);
    }
    // With no area to compare against, the list is left as it is.
    if (maxArea == 0.0) return;
    // Runs downwards because a removal shifts the higher records. The maxima were taken
    // beforehand; with strength 3, a peak goes when its top or area is under a third of the
    // largest.
    for (int32_t k = list->count; k >= 1; --k) {
        const PeakRecord& p = list->peaks[k];
        if (double(p.top) * strength < double(maxTop) || p.area * strength < maxArea)
            RemovePeakRecord(k, list);
    }
}

void AdjustCodePeaks(int32_t minWidth, PeakList* list) {
    for (int32_t k = 1; k <= list->count; ++k) {
        PeakRecord& p = list->peaks[k];
        // With minWidth 4, {60, 90} first becomes {58, 88}; it then straddles the border at code
        // 75, so its end is pulled back to 75. A peak left too narrow is extended downwards, which
        // can take start below 0; FillSelectionMask trims that.
        if (p.start > minWidth) p.start -= 2;
        p.end -= 2;
        if (p.start < kLastNeutralCode - 2 && p.end > kLastNeutralCode) p.end = kLastNeutralCode;
        if (p.end - p.start < minWidth) p.start = p.end - minWidth;
    }
}

int32_t FindCountThreshold(const int32_t* counts, int32_t n) {
    std::vector<int64_t> values(size_t(n) * 3);
    for (int32_t i = 0; i < n; ++i)
        values[size_t(i)] = counts[i];
    PeakPair peaks{};
    // Tries widths 16, 8, 4, 2, 1 and 0 and stops at the first that shows two distinct peaks.
    // Width 0 ends the loop even with one peak, whose own position is then the answer. The buffer
    // holds the counts and two work areas of n values each.
    for (int32_t h = 16;; h /= 2) {
        peaks = SmoothAndFindPeaks(values.data(), n, h, values.data() + n, values.data() + 2 * n);
        if (peaks.first != peaks.last || h == 0) break;
    }
    return (peaks.first + peaks.last) / 2;
}

} // namespace kro
