// The cell records of the auto tone grid: pixels added in two passes and the skin score.
#include "kro311/analysis/autotone/tone_cells.h"

#include <algorithm>
#include <cstring>

namespace kro {

namespace {

// Above any 8-bit lightness, so the first skin pixel replaces it; a cell without skin pixels keeps
// it.
constexpr int32_t kCellMinLightnessStart = 65536;
// A skin pixel's lightness lies between 0.8 and 4.5 times its chroma.
constexpr int32_t kSkinRatioLow = 80;
constexpr int32_t kSkinRatioHigh = 450;
// Hues from 211 on count as negative offsets from red when the skin hue is averaged.
constexpr int32_t kSkinHueWrap = 211;

// The score of a cell's mean skin colour, 100 for a typical skin tone (integer throughout).
int32_t CellSkinScore(const CellRecord& cell) {
    int32_t score = 100;
    // Chroma up to 110 costs nothing; at 255 the score is 10000 / 400 = 25.
    if (cell.skinChroma > 110) score = 10000 / (100 + (cell.skinChroma - 110) * 300 / 145);
    const int32_t hue = cell.skinHue;
    // Hues 10 to 20 cost nothing. From a score of 100, hue 30 loses 10 * 100 / 20 = 50 points, and
    // so does hue 0.
    if (hue >= 21 && hue <= 39)
        score -= (hue - 20) * score / 20;
    else if (hue < 10)
        score -= (10 - hue) * score / 20;
    else if (hue > 242)
        score = (hue - 242) * score / 20;
    if (cell.skinChroma >= 10) {
        // Mean lightness in percent of chroma. From 100 to 250 nothing is lost; at 450 four fifths
        // are, which meets the fixed fifth left beyond it.
        const int32_t ratio = cell.skinLightness * 100 / cell.skinChroma;
        if (ratio < 100)
            score = (ratio - 50) * score / 50;
        else if (ratio > 450)
            score = score * 2 / 10;
        else if (ratio > 250)
            score -= (ratio - 250) * score / 250;
    } else {
        score = score * 2 / 10;
    }
    return score;
}

} // namespace

bool IsReddishPixel(int32_t hue, int32_t chroma, int32_t lightness) {
    return chroma > 10 && lightness > 40 && (hue < 32 || hue > 231);
}

void ClearCellStatistics(CellRecord& cell) {
    std::memset(&cell, 0, sizeof cell);
    cell.skinMinLightness = kCellMinLightnessStart;
}

void AddPixelToCell(CellRecord& cell, int32_t hue, int32_t chroma, int32_t lightness, int32_t q) {
    ++cell.total;
    ++cell.quadrantCount[q];
    if (!IsReddishPixel(hue, chroma, lightness)) return;
    // The reddish test has already required chroma above 10, so this does not divide by 0.
    // Lightness 90 and chroma 60 give 150, which is accepted.
    const int32_t ratio = lightness * 100 / chroma;
    if (ratio <= kSkinRatioLow || ratio >= kSkinRatioHigh) return;
    // Allows averaging across red: hues 5 and 247 are added as 5 and -5 and give a mean of 0.
    cell.skinHue += hue < kSkinHueWrap ? hue : hue - 252;
    cell.skinChroma += chroma;
    cell.skinLightness += lightness;
    cell.skinMinLightness = std::min(cell.skinMinLightness, lightness);
    cell.skinMaxLightness = std::max(cell.skinMaxLightness, lightness);
    ++cell.skinCount;
    ++cell.quadrantSkin[q];
}

void FinishCellStatistics(CellRecord& cell) {
    if (cell.total == 0) return;
    if (cell.skinCount > 0) {
        cell.skinHue /= cell.skinCount;
        cell.skinChroma /= cell.skinCount;
        cell.skinLightness /= cell.skinCount;
        if (cell.skinHue < 0) cell.skinHue += 252;
    }
    // With four pixels or fewer the quadrants keep counts instead of percentages and the range
    // stays 0.
    if (cell.total > 4) {
        int32_t low = 0, high = 0;
        bool first = true;
        for (int32_t q = 0; q < 4; ++q) {
            if (cell.quadrantCount[q] == 0) continue;
            cell.quadrantSkin[q] = cell.quadrantSkin[q] * 100 / cell.quadrantCount[q];
            low = first ? cell.quadrantSkin[q] : std::min(low, cell.quadrantSkin[q]);
            high = first ? cell.quadrantSkin[q] : std::max(high, cell.quadrantSkin[q]);
            first = false;
        }
        cell.skinPercentRange = high - low;
    }
    cell.skinPercent = cell.skinCount * 100 / cell.total;
    // A cell with pixels but no skin-like ones scores 10: hue 0 halves the 100 and the low chroma
    // leaves a fifth.
    cell.skinScore = CellSkinScore(cell);
}

void AddPixelHueVariance(CellRecord& cell, int32_t hue, int32_t chroma, int32_t lightness) {
    // Also takes in reddish pixels whose ratio of lightness to chroma kept them out of the skin
    // means.
    if (!IsReddishPixel(hue, chroma, lightness)) return;
    int32_t d = hue > cell.skinHue ? hue - cell.skinHue : cell.skinHue - hue;
    // Hue 250 against a mean of 4 is 246 apart directly but 6 around the circle, adding 36.
    if (d > 125) d = 252 - d;
    cell.hueVariance += d * d;
    ++cell.hueVarianceCount;
}

void FinishCellHueVariance(CellRecord* cells, int32_t count) {
    for (int32_t i = 0; i < count && cells[i].total >= 1; ++i)
        if (cells[i].hueVarianceCount > 0) cells[i].hueVariance /= cells[i].hueVarianceCount;
}

} // namespace kro
