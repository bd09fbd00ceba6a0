// Selection masks from a histogram Table: explicit runs, runs around peaks, the dominant peak
// split from the rest, and the gamma-adjusted level selection.
#include "kro311/analysis/scene/histogram_selection.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/objects/tables/table.h"

namespace kro {

namespace {

// Turns a histogram Table into a 256-entry mask with 1 for each selected bin. The counts are first
// made whole and averaged in pairs; then either the signs of lo and len pick a rule that yields up
// to two runs, or the gamma variant marks both extremes and the bright side from a peak on. Runs
// may reach past the histogram while they are worked out, and FillSelectionMask cuts them to size.
// Peaks come from FindHistogramPeaks, whose records are numbered from 1 with 0 meaning none.
constexpr int32_t kLargestPeakRequest = -256; // lo: centre the run on the largest peak
constexpr int32_t kSinglePeakMaxRun = 127;

// Covers the bins start to start + length - 1. A start outside 0..255 is allowed until the mask is
// filled, and a length of 0 or less selects nothing.
struct SelectionRun {
    int32_t start;
    int32_t length;
};

// The Table's first count array as truncated counts; kKroErrorBadArgument for another object or
// one shorter than 256 bins.
const float* SelectionCountsOf(kroobject* table) {
    // Read before the checks so that an error can be raised for a null table too. The code after
    // the checks relies on RaiseError not returning.
    LibraryContext* context = table != nullptr ? table->context : nullptr;
    if (table == nullptr || table->typeId != kTableTypeId || table->lockedData == nullptr)
        RaiseError(kKroErrorBadArgument, context);
    const TableData* data = TableDataOf(table);
    if (data->stimulusDimension < 1 || data->arraylength < kSelectionBins ||
        data->stimulusArrays[0] == nullptr)
        RaiseError(kKroErrorBadArgument, context);
    return data->stimulusArrays[0];
}

int32_t WholeCount(float count) {
    // Written as a negation so that NaN gives 0 as well as negative counts. 2147483520 is the
    // largest float below 2^31; converting anything larger to int32_t would be undefined.
    if (!(count > 0.0f)) return 0;
    return count < 2147483520.0f ? int32_t(count) : 2147483520;
}

// Neighbouring bins averaged, the two at either end as they are.
void PairAveragedCounts(const float* f, int32_t* c) {
    // Bin i becomes the halved sum of bins i and i + 1, so 10 and 20 give 15. The sum is taken in
    // 64 bits because two capped counts exceed 32 bits.
    for (int32_t i = 0; i < kLastSelectionBin; ++i)
        c[i] = int32_t((int64_t(WholeCount(f[i])) + WholeCount(f[i + 1])) >> 1);
    for (int32_t i : {0, 1, 254, 255})
        c[i] = WholeCount(f[i]);
}

// The middle bin of the first densest 5-bin window.
int32_t DensestCentre(const int32_t* c) {
    int64_t sum = 0;
    for (int32_t i = 0; i < 5; ++i)
        sum += c[i];
    int64_t best = sum;
    int32_t centre = 2;
    // Slides the window by adding the new bin and subtracting the one that drops out. The strict
    // comparison keeps the first of equal windows, and an empty histogram answers 2.
    for (int32_t i = 5; i < kSelectionBins; ++i) {
        sum += c[i] - c[i - 5];
        if (sum > best) {
            best = sum;
            centre = i - 2;
        }
    }
    return centre;
}

int32_t PeakMiddle(const PeakRecord& p) {
    return (p.start + p.end) / 2;
}

void FillSelectionMask(SelectionRun main, SelectionRun second, SelectionMask mask) {
    std::memset(mask, 0, kSelectionBins);
    for (SelectionRun run : {main, second}) {
        // {-3, 10} becomes {0, 7}: the part left of bin 0 is lost, not moved. A run starting at
        // 256 is cut to length 0. Both runs write 1, so an overlap does no harm.
        if (run.start < 0) {
            run.length += run.start;
            run.start = 0;
        }
        if (int64_t(run.start) + run.length > kSelectionBins)
            run.length = kSelectionBins - run.start;
        for (int32_t i = 0; i < run.length; ++i)
            mask[run.start + i] = 1;
    }
}

// lo < 0, len < 0: the run of -len bins from -lo, moved onto the peak whose middle lies nearest
// its centre.
SelectionRun RunNearPeak(const int32_t* c, int32_t lo, int32_t len, uint8_t minWidth,
                         uint8_t maxLen) {
    PeakList list;
    const int32_t largest = FindHistogramPeaks(c, minWidth, maxLen, &list, false);
    if (lo == kLargestPeakRequest) {
        // No peak has any area: a run starting at bin 256 makes the mask come out empty.
        if (largest == 0) return {kSelectionBins, -len};
        // A peak at 100..140 with len -30 has its middle at 120, so the run takes the 30 bins from
        // 105.
        return {PeakMiddle(list.peaks[largest]) - (-len) / 2, -len};
    }
    // lo -100 and len -40 give a window from 100 to 140. Peaks with their middle strictly inside
    // compete by distance to 120, and the winner's own extent replaces the window; with none
    // inside, the window itself is the run.
    const int32_t a = -lo, b = a - len;
    SelectionRun main{a, -len};
    int32_t bestDistance = -1;
    for (int32_t k = 1; k <= list.count; ++k) {
        const PeakRecord& p = list.peaks[k];
        const int32_t m = PeakMiddle(p);
        if (m <= a || m >= b) continue;
        const int32_t distance = std::abs(m - (a + b) / 2);
        if (bestDistance < 0 || distance < bestDistance) {
            bestDistance = distance;
            main = {p.start, p.end - p.start + 1};
        }
    }
    return main;
}

// lo < 0, len > 0: the dark and light ends up to the first and last peak.
void RunsToOuterPeaks(const int32_t* c, int32_t lo, int32_t len, SelectionRun* main,
                      SelectionRun* second) {
    PeakList list;
    // lo and len carry the finder's settings here: lo -60 and len 45 mean a minimum width of 15
    // and a longest flank of 60.
    FindHistogramPeaks(c, uint8_t(-(lo + len)), uint8_t(-lo), &list, true);
    const int32_t m = uint8_t(-lo);
    if (list.count == 1) {
        const PeakRecord& p = list.peaks[1];
        // A single peak belongs to the end it lies nearer to. The run goes from that end through
        // the peak; on the dark side the bin p.end itself is left out. Without a peak both runs
        // stay empty, as the caller set them.
        if (p.start < kLastSelectionBin - p.end)
            *main = {0, p.end};
        else
            *second = {p.start, kSelectionBins - p.start};
    } else if (list.count > 1) {
        if (list.peaks[1].end < m) *main = {0, list.peaks[1].end};
        if (kSelectionBins - m < kLastSelectionBin)
            *second = {list.peaks[list.count].start, kSelectionBins - list.peaks[list.count].start};
    }
}

// len 0: the dominant peak, or the side of a split bin that holds the densest window.
SelectionRun DominantRun(const int32_t* c, int32_t kind, uint8_t minWidth, uint8_t maxLen,
                         int32_t ref, int32_t strength, int32_t centre) {
    PeakList list;
    FindHistogramPeaks(c, minWidth, maxLen, &list, true);
    // Weak peaks go first, because the shift changes the ranges without measuring top and area
    // again.
    if (kind == kSelectCodes) {
        DropWeakPeaks(strength, &list);
        AdjustCodePeaks(minWidth, &list);
    }
    if (list.count == 1) {
        const PeakRecord& p = list.peaks[1];
        return {p.start,
                std::max(std::min(p.end - p.start + 1, kSinglePeakMaxRun), int32_t(minWidth))};
    }
    int32_t split;
    if (list.count == 2) {
        const PeakRecord &p1 = list.peaks[1], &p2 = list.peaks[2];
        const bool firstAbove = ((p1.start + p1.end) >> 1) >= ((p2.start + p2.end) >> 1);
        // Takes the two edges that face each other and averages them by area. Peaks 20..60 with
        // area 0.5 and 180..220 with area 0.25 give (30 + 45) / 0.75 = 100, nearer to the edge of
        // the larger peak.
        const int32_t a = firstAbove ? p1.start : p1.end, b = firstAbove ? p2.end : p2.start;
        const double areas = p1.area + p2.area;
        split = areas > 0.0 ? int32_t(std::trunc(std::trunc(p1.area * a + p2.area * b) / areas))
                            : (a + b) / 2;
    } else if (kind == kSelectLevels) {
        split = FindCountThreshold(c, kSelectionBins);
    } else {
        // Codes with no clear pair of peaks are split between neutral and hue, and ref replaces
        // the densest window: ref 76 gives centre 75, which selects codes 0..75.
        split = kFirstHueCode;
        centre = std::max(ref - 1, 0);
    }
    // The split bin itself belongs to the upper side.
    return centre <= split ? SelectionRun{0, split} : SelectionRun{split, kSelectionBins - split};
}

} // namespace

void SelectHistogramRange(kroobject* histogramTable, int32_t kind, int16_t lo, int16_t len,
                          uint8_t minWidth, uint8_t maxLen, int16_t ref, int16_t strength,
                          SelectionMask mask) {
    int32_t c[kSelectionBins];
    PairAveragedCounts(SelectionCountsOf(histogramTable), c);
    const int32_t centre = DensestCentre(c);
    SelectionRun main{0, 0}, second{kLastSelectionBin, 0};
    if (lo >= 0 && len >= 1) {
        main = {lo, len};
    } else if (lo >= 0 && len < 0) {
        // Selects both ends: lo 20 and len -220 take bins 0..19 and, from -(20 - 220) = 200, the
        // 56 bins up to 255.
        main = {0, lo};
        second = {-(lo + len), kSelectionBins + lo + len};
    } else if (lo < 0 && len < 0) {
        main = RunNearPeak(c, lo, len, minWidth, maxLen);
    } else if (lo < 0 && len > 0) {
        RunsToOuterPeaks(c, lo, len, &main, &second);
    } else {
        main = DominantRun(c, kind, minWidth, maxLen, ref, strength, centre);
    }
    FillSelectionMask(main, second, mask);
}

namespace {

// Levels q / 255 raised to 1 / gamma, on the 0..255 scale.
int32_t GammaLevel(double q, double gamma) {
    // Equals 255 * (q / 255)^(1 / gamma), rounded. Gamma 1 returns q, and gamma 2 lifts 45 to 107.
    // q must be above 0 for the logarithm.
    return int32_t(std::trunc(255.0 * std::exp(std::log(q / 255.0) / gamma) + 0.5));
}

// The difference of the two bins above and the two below, each pair halved; bins outside the
// histogram count 0.
int64_t GammaRise(const int32_t* c, int32_t i) {
    auto at = [c](int32_t j) { return j >= 0 && j < kSelectionBins ? int64_t(c[j]) : 0; };
    return (at(i + 1) + at(i + 2)) / 2 - (at(i - 1) + at(i - 2)) / 2;
}

// Where the steep dark rise above the mid tone ends, two bins back.
int32_t DarkSlopeEnd(const int32_t* c, int32_t lo, int32_t mid, int32_t hi) {
    double sum = 0.0, squares = 0.0;
    int32_t n = 0;
    for (int32_t i = lo; i < hi; ++i) {
        const int64_t d = GammaRise(c, i);
        // Only rising bins enter the statistics, so the threshold says what counts as steep among
        // the rises.
        if (d <= 0) continue;
        sum += double(d);
        squares += double(d) * double(d);
        ++n;
    }
    const double count = n > 0 ? double(n) : 1.0;
    const double mean = sum / count;
    // Rounding can push the variance just below 0, which the square root must not see.
    const double deviation = std::sqrt(std::max(squares / count - mean * mean, 0.0));
    const auto threshold = int64_t(std::trunc(0.5 + mean + 0.5 * deviation));
    int32_t e = mid;
    // First leaves a steep rise that mid may stand in, then crosses the gentle stretch up to the
    // next steep rise. A scan that runs into hi falls back to mid. The result can be negative when
    // mid is below 2, which the caller checks.
    while (e < hi && GammaRise(c, e) > threshold)
        ++e;
    if (e == hi) e = mid;
    while (e < hi && GammaRise(c, e) <= threshold)
        ++e;
    if (e == hi) e = mid;
    return e - 2;
}

} // namespace

void SelectLevelsByGamma(kroobject* histogramTable, int32_t kind, uint8_t minWidth, uint8_t maxLen,
                         double gamma, SelectionMask mask) {
    int32_t c[kSelectionBins];
    PairAveragedCounts(SelectionCountsOf(histogramTable), c);
    std::memset(mask, 0, kSelectionBins);
    if (kind != kSelectLevels) {
        // Colour codes get a fixed selection of the whole neutral band, whatever their counts.
        std::memset(mask, 1, kLastNeutralCode + 1);
        return;
    }
    // The clamps guarantee lo <= mid <= hi, on which the fills and scans below depend. At gamma 1
    // they are 6, 45 and 226.
    const int32_t hi = std::clamp(GammaLevel(226.0, gamma), 0, kSelectionBins);
    const int32_t lo = std::clamp(GammaLevel(6.0, gamma), 0, hi);
    const int32_t mid = std::clamp(GammaLevel(45.0, gamma), lo, hi);
    std::fill(c, c + lo, 0);
    std::fill(c + hi, c + kSelectionBins, 0);
    const int32_t e = DarkSlopeEnd(c, lo, mid, hi);
    if (e > 0) {
        // Replaces the counts below e by a straight line from c[0] to c[e], so that dark peaks
        // there cannot be found. With c[0] 0, c[e] 100 and e 50, bin 10 becomes 20.
        const float slope = float(c[e] - c[0]) / float(e);
        for (int32_t j = 0; j < e; ++j)
            c[j] = c[0] + int32_t(std::trunc(slope * float(j) + 0.5f));
    }
    PeakList list;
    FindHistogramPeaks(c, minWidth, maxLen, &list, true);
    std::memset(mask, 1, size_t(lo));
    std::memset(mask + hi, 1, size_t(kSelectionBins - hi));
    for (int32_t k = 1; k <= list.count; ++k) {
        const PeakRecord& p = list.peaks[k];
        // The first peak starting no lower than mid - 5 selects everything from 5 bins before it
        // up to hi. At gamma 1 a peak starting at 180 marks 175..225, which joins the extreme from
        // 226 on. Without such a peak only the extremes stay selected.
        if (p.start >= mid - 5 && p.start < hi) {
            for (int32_t i = std::max(p.start - 5, 0); i < hi; ++i)
                mask[i] = 1;
            break;
        }
    }
}

} // namespace kro
