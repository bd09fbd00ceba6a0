// Selections over 256-bin histograms: a mask of the bins that count as background, found as the
// dominant peak of grey levels, colour codes or gradient magnitudes; and the gradient texture
// test that fills the gradient image.
#ifndef KRO311_ANALYSIS_SCENE_HISTOGRAM_SELECTION_H
#define KRO311_ANALYSIS_SCENE_HISTOGRAM_SELECTION_H

#include <cstdint>

#include "kro311/kro311.h"

namespace kro {

constexpr int32_t kSelectionBins = 256;
constexpr int32_t kLastSelectionBin = kSelectionBins - 1;
constexpr int32_t kMaxPeaks = 31; // peaks are numbered 1 .. 31; record 0 is not used

// Colour codes: 0 .. 75 neutral by lightness, 76 .. 255 hue.
constexpr int32_t kLastNeutralCode = 75;
constexpr int32_t kFirstHueCode = 76;

enum SelectionKind : int32_t {
    kSelectLevels = 1, // grey levels or gradient magnitudes
    kSelectCodes = 2,  // colour codes: 0..75 neutral, 76..255 hue
};

struct PeakRecord {
    int32_t start;
    int32_t end;
    uint32_t top;
    double area; // the peak's share of all counts
};

struct PeakList {
    int32_t count = 0;
    PeakRecord peaks[kMaxPeaks + 1] = {};
};

using SelectionMask = uint8_t[kSelectionBins];

// The peaks of 256 counts; answers the number of the peak with the largest area, 0 when none
// has a positive area.
int32_t FindHistogramPeaks(const int32_t* counts, uint8_t minWidth, uint8_t maxLen, PeakList* list,
                           bool merge);
// Removes the peaks whose top or area, times strength, stays below the largest.
void DropWeakPeaks(int32_t strength, PeakList* list);
// Moves colour-code peaks two codes down and keeps them out of the neutral band's top.
void AdjustCodePeaks(int32_t minWidth, PeakList* list);
// The level between the first and last peak of the counts smoothed at falling widths.
int32_t FindCountThreshold(const int32_t* counts, int32_t n);

// lo and len choose the rule: explicit runs (lo >= 0), runs around peaks (lo < 0), or the
// dominant peak (len 0). The Table's first count array must hold 256 bins.
void SelectHistogramRange(kroobject* histogramTable, int32_t kind, int16_t lo, int16_t len,
                          uint8_t minWidth, uint8_t maxLen, int16_t ref, int16_t strength,
                          SelectionMask mask);
// The selection of the gamma-adjusted analysis: the extremes always, and the first peak past the
// mid tone.
void SelectLevelsByGamma(kroobject* histogramTable, int32_t kind, uint8_t minWidth, uint8_t maxLen,
                         double gamma, SelectionMask mask);

// The gradient magnitudes of the source view's 3 x 3 neighbourhoods into the gradient view,
// then their classes (0 inside the dominant range, 1 outside, 2 very strong in mode 1); *busy
// is the share outside. The source view must have a one-pixel border around it.
void MeasureGradientTexture(const ImageBufferDescriptor& source, ImageBufferDescriptor& gradient,
                            float* busy, int32_t analysisMode, kroobject* library);

} // namespace kro

#endif
