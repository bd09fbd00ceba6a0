// The 32 x 32 cell grid of the auto tone analysis: per cell the pixels per quadrant and the
// statistics of its skin-like pixels, which the skin clusters are judged by.
#ifndef KRO311_ANALYSIS_AUTOTONE_TONE_CELLS_H
#define KRO311_ANALYSIS_AUTOTONE_TONE_CELLS_H

#include <cstdint>

namespace kro {

constexpr int32_t kToneGridSide = 32;
constexpr int32_t kToneCells = kToneGridSide * kToneGridSide;

struct CellRecord {
    uint16_t total;
    uint16_t quadrantCount[4]; // 0 upper left, 1 upper right, 2 lower left, 3 lower right
    int32_t skinCount;
    int32_t skinHue; // sums, then means (hue 0..251)
    int32_t skinChroma;
    int32_t skinLightness;
    int32_t skinMinLightness;
    int32_t skinMaxLightness;
    int32_t hueVariance;
    int32_t hueVarianceCount;
    int32_t skinScore;
    int32_t skinPercent;
    int32_t quadrantSkin[4];
    int32_t skinPercentRange;
};

// Reddish: chroma above 10, lightness above 40, hue within 32 steps of red.
bool IsReddishPixel(int32_t hue, int32_t chroma, int32_t lightness);

void ClearCellStatistics(CellRecord& cell);
// First pass: one pixel of the cell in quadrant q.
void AddPixelToCell(CellRecord& cell, int32_t hue, int32_t chroma, int32_t lightness, int32_t q);
// After the first pass: the means, quadrant percentages and the skin score.
void FinishCellStatistics(CellRecord& cell);
// Second pass: the hue distance of a reddish pixel from the cell's mean skin hue.
void AddPixelHueVariance(CellRecord& cell, int32_t hue, int32_t chroma, int32_t lightness);
// After the second pass: mean hue variances, in index order up to the first empty cell.
void FinishCellHueVariance(CellRecord* cells, int32_t count);

} // namespace kro

#endif
