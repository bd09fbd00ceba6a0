// The correction terms of a picture's exposure: they react to its density spread, to dense and
// coloured areas, to its colour cast, to bright coloured highlights and to zones of hue sector 6.
// Each term is its own function; the products are taken in 64 bits and every division truncates
// toward zero, the divisions by -1000 and -1000000 included.
#include <algorithm>
#include <array>

#include "kro311/photofinishing/film/film_analysis_passes.h"
#include "kro311/photofinishing/film/film_pass_steps.h"

namespace kro {

namespace {

// Zones this contrasty are edges, not areas, for the spread and the dense-zone hue.
constexpr int32_t kAreaContrast = 1575;
constexpr int32_t kHighlightContrast = 547;
constexpr int32_t kSectorSixContrast = 2323;

int64_t DensityRange(const PhotofinishingState& state, int32_t k) {
    return int64_t{state.picMaxSum[k]} - state.picMinSum[k];
}

// The share of dense zones that are border zones, per mille; 0 without dense zones.
int64_t BorderShare(const PhotofinishingState& state, int32_t k) {
    // A share of 0 also switches off the border factor e and leaves b2 at its full 1000 in
    // ComputeRangeTerms.
    if (state.picDenseZones[k] == 0) return 0;
    return int64_t{state.picBorderZones[k]} * 1000 / state.picDenseZones[k];
}

// The usable zones that suggest a cast: strongly coloured in sectors 1 to 5.
bool IsCastZone(int32_t sector, int32_t chroma) {
    // The chroma needed depends strongly on the sector: 81 is enough in sector 2, while sector 5
    // needs 796.
    switch (sector) {
    case 1:
        return chroma >= 165;
    case 2:
        return chroma >= 81;
    case 3:
        return chroma >= 122;
    case 4:
        return chroma >= 151;
    case 5:
        return chroma >= 796;
    default:
        return false;
    }
}

// A picture without a slot range never calls the body, so the callers' counts, sums and extremes
// keep their starting values.
template <typename Body>
void ForEachUsable(const PhotofinishingState& state, int32_t k, Body body) {
    uint32_t first = 0, last = 0;
    if (PictureRange(state, k, &first, &last)) ForEachUsableZone(state, k, first, last, body);
}

// Kind 1 or 2 of a bright zone against the grey line (0: neither).
int32_t HighlightKind(int64_t a, int64_t b) {
    // Kind 1 is tested first because its area overlaps that of kind 2. With a = 100, b = 250 gives
    // kind 1, while b = 150 misses the 200 limit and falls to kind 2.
    if (a >= 0) {
        if (b > 200 && 2 * a - b < 71) return 1;
        if (b >= 101 && 2 * a - b < 171) return 2;
        return 0;
    }
    const int64_t u = a + b, v = b - a;
    if (u > 130 && v >= 201 && v <= 299) return 1;
    if (u > 30 && v > 100 && v < 400) return 2;
    if (v >= 401 && a >= -99) return 2;
    return 0;
}

} // namespace

// Stores picRangeScore, which ComputeDensityTerm reads, so it has to run first for the same
// picture. The factors are per-mille ramps; term A fades as the score rises and term B grows with
// it.
void ComputeRangeTerms(PhotofinishingState& state, int32_t k) {
    const int64_t range = DensityRange(state, k);
    // Rises from 0 at a range of 420 to 1000 at 2610; a range of 1515 gives 500.
    const int64_t a = range <= 420 ? 0 : range <= 2610 ? (range - 420) * 1000 / 2190 : 1000;
    const int64_t q = BorderShare(state, k);
    const int64_t e = q > 720 ? (q - 720) * 1000 / 280 : 0;
    // A sector chroma of 200 and a spread of 300 give 175 + 139 = 314. A picture without
    // qualifying dense zones gets a far negative spread, which pulls the score down.
    const int64_t score = int64_t{state.picSectorChroma[k]} * 875 / 1000 +
                          int64_t{ComputeDenseZoneSpread(state, k)} * 465 / 1000;
    state.picRangeScore[k] = SaturateToInt32(score);
    const int64_t f = score < -21 ? 1000 : score < 408 ? (408 - score) * 1000 / 429 : 0;
    const int64_t g = score < 52 ? 737 : score < 236 ? (236 - score) * 737 / 184 : 0;
    const int64_t key = state.keyDensity, peak = state.picPositionPeak[k];
    const int64_t v = int64_t{state.picMeanSumUsable[k]} - state.baseSum;
    int64_t h1 = 1000, h2 = 1000;
    // Boosts both factors by up to 15.5 percent. The limit of 1149 on peak - key keeps key - peak
    // + 1148 from going negative, so h2 never drops below 1000.
    if (v >= 2343 && peak - key < 1149) {
        h1 = std::min<int64_t>(1155, 1000 + (v - 2343) * 155 / 3502);
        h2 = std::min<int64_t>(1155, 1000 + (key - peak + 1148) * 155 / 659);
    }
    const int64_t x = (peak - key) * h2 * 148 / 1000000;
    // The negative divisor gives term A the opposite sign to peak - key. With peak - key = 1000, g
    // = 737 as the larger factor, a = 500 and no boost, x is 148, y is -368 and the term is -54.
    const int64_t y = std::max(f * e / 1000, g) * h1 * a / -1000000;
    state.rangeTermA = SaturateToInt32(x * y / 1000);
    const int64_t a2 = range < 2739 ? 0 : range < 6093 ? (range - 2739) * 1000 / 3354 : 1000;
    const int64_t b2 = q < 900 ? 1000 : q < 1000 ? (1000 - q) * 1000 / 100 : 0;
    const int64_t c2 = score >= 590 ? 1000 : score >= 208 ? (score - 208) * 1000 / 382 : 0;
    const int64_t ratio = state.picDenseClassRatio[k];
    const int64_t d2 = ratio < -69 ? 0 : ratio < 189 ? (ratio + 69) * 1000 / 258 : 1000;
    // Four ramps multiplied, so one at 0 cancels the term, and the 394 is its upper bound. With
    // all four at 500 it is 125 * 197 / 1000 = 24.
    state.rangeTermB = SaturateToInt32(c2 * b2 * a2 / 1000000 * (d2 * 394 / 1000) / 1000);
}

int32_t ComputeDenseZoneSpread(const PhotofinishingState& state, int32_t k) {
    // The extremes start crossed over. If no zone qualifies they stay so and the result is -19998,
    // which callers see as a strongly negative spread and not as 0.
    int64_t min32 = 9999, max32 = -9999, min12 = 9999, max12 = -9999, minD = 9999, maxD = -9999;
    ForEachUsable(state, k, [&](size_t i) {
        if ((state.zoneFlags[i] & kZoneDense) == 0 || state.zoneContrast[i] >= kAreaContrast)
            return;
        const int64_t d32 = state.diff32[i], d12 = state.diff12[i];
        min32 = std::min(min32, d32);
        max32 = std::max(max32, d32);
        min12 = std::min(min12, d12);
        max12 = std::max(max12, d12);
        minD = std::min(minD, d32 - d12);
        maxD = std::max(maxD, d32 - d12);
    });
    return SaturateToInt32(std::max({max32 - min32, max12 - min12, maxD - minD}));
}

// Besides the density term this leaves castDiff32 and castDiff12 in the state, from which
// UnlimitedCastOffset works, so it must precede ComputeCastOffset for the same picture.
void ComputeDensityTerm(PhotofinishingState& state, int32_t k) {
    const int64_t range = DensityRange(state, k);
    // Runs opposite to the first ramp of ComputeRangeTerms: full below a range of 420, gone from
    // 2610.
    const int64_t a = range < 420 ? 1000 : range < 2610 ? (2610 - range) * 1000 / 2190 : 0;
    const int64_t aboveBase = int64_t{state.picMaxSum[k]} - state.baseSum;
    const int64_t b = aboveBase < 486    ? 0
                      : aboveBase < 3280 ? (aboveBase - 486) * 1000 / 2794
                                         : 1000;
    const int64_t s = state.picRangeScore[k];
    const int64_t c = s < 1 ? 1000 : s < 893 ? (892 - s) * 1000 / 892 : 0;
    const int32_t level = TableLevelOfSum(state.keyDensity);
    state.castDiff32 = SaturateToInt32(int64_t{state.picMean32[k]} - state.greyLine32[level]);
    state.castDiff12 = SaturateToInt32(int64_t{state.picMean12[k]} - state.greyLine12[level]);
    const int64_t p = state.castDiff32, q = state.castDiff12;
    int64_t g = 1000;
    // Two adjoining wedges of cast direction weaken the term the deeper the cast lies in them;
    // outside them g stays 1000. With p = q = -10 the first gives -302 + 1000 = 698; with p = -10
    // and q = 0 the second gives 829.
    if (q - 2 * p > 0 && 3 * q - 2 * p < 0)
        g = ((2 * p - q) * 30280 + 500) / 1000 + 1000;
    else if (3 * q - 2 * p >= 1 && p + 2 * q < 0)
        g = ((p + 2 * q) * 17190 + 500) / 1000 + 1000;
    g = std::clamp<int64_t>(g, 0, 1000);
    int64_t h1 = 1000, h2 = 1000;
    const int64_t thinnest = int64_t{state.picMinSum[k]} - state.baseSum;
    if (state.picChroma[k] < 83 && thinnest >= 1103) {
        // The cap of 1219 is reached at a chroma of 9, and for h2 at 1471 above the base. The
        // conditions above keep both factors at 1000 or more.
        h1 = std::min<int64_t>(1219, 1000 + (82 - int64_t{state.picChroma[k]}) * 219 / 73);
        h2 = std::min<int64_t>(1219, 1000 + (thinnest - 1103) * 219 / 368);
    }
    const int64_t slope = int64_t{state.castSlope} * b * a / -1000000;
    // Four per-mille factors need a division by 10^12 in total. Taking half of it before
    // multiplying by h2 keeps the intermediate product smaller.
    state.densityTerm = SaturateToInt32(slope * (h1 * g * c) / 1000000 * h2 / 1000000);
}

int32_t UnlimitedCastOffset(const PhotofinishingState& state) {
    const int64_t d32 = state.castDiff32, d12 = state.castDiff12;
    // Two neighbouring cast areas that join without a jump: at d12 = 0 both formulas would give
    // castGain * d32 / -1000. With castGain 500, d32 = 100 and d12 = 40 the offset is -30. Casts
    // elsewhere give 0.
    if (d32 > 0 && d12 <= 0) return SaturateToInt32(state.castGain * d32 / -1000);
    if (d12 > 0 && d32 - d12 > 0) return SaturateToInt32(state.castGain * (d32 - d12) / -1000);
    return 0;
}

void ComputeCastOffset(PhotofinishingState& state, int32_t k) {
    const int64_t offset = UnlimitedCastOffset(state);
    // The limit works on the negative side only: with a castLimit of 20, an offset of -30 becomes
    // -20.
    state.picCastOffset[k] = SaturateToInt16(std::max<int64_t>(offset, -int64_t{state.castLimit}));
}

// Dense cast zones weigh eight times as much as others in the part that scales with density range;
// each zone also adds a flat 192. Range 1000 with 10 dense and 20 other zones among 100 gives
// (5210 + 5760) / 100 = 109.
void ComputeCastTerm(PhotofinishingState& state, int32_t k) {
    int64_t dense = 0, other = 0;
    ForEachUsable(state, k, [&](size_t i) {
        if (!IsCastZone(state.hueSector[i], state.chroma[i])) return;
        ((state.zoneFlags[i] & kZoneDense) != 0 ? dense : other) += 1;
    });
    state.castCountDense = static_cast<uint16_t>(dense);
    state.castCountOther = static_cast<uint16_t>(other);
    constexpr int64_t kCastTermCap = 274;
    int64_t term = 0;
    if (state.picZones[k] != 0)
        term = std::min(kCastTermCap, (DensityRange(state, k) * (dense * 417 + other * 52) / 1000 +
                                       (dense + other) * 192) /
                                          state.picZones[k]);
    // A key density above the picture's mean lowers the term: 100 above takes off 30. It comes
    // after the cap, so even a capped term is reduced.
    term -=
        std::max<int64_t>(0, (int64_t{state.keyDensity} - state.picMeanSumUsable[k]) * 308 / 1000);
    state.castTerm = SaturateToInt32(std::max<int64_t>(term, 0));
    if (state.castTerm != 0 && (state.picFlags[k] & kPicCastMargin) == 0)
        AttenuateCastTerm(state, k);
}

// Weakens the cast term when many zones are strongly coloured in sectors 1 to 4 and few are weak
// or of other hues. Both must hold, since the two factors are multiplied.
void AttenuateCastTerm(PhotofinishingState& state, int32_t k) {
    uint32_t first = 0, last = 0;
    if (!PictureRange(state, k, &first, &last)) return;
    int64_t strong = 0, weak = 0, dense = 0;
    for (uint32_t s = first; s <= last; ++s)
        for (int32_t z = 0; z < kZonesPerSlot; ++z) {
            const size_t i = ZoneIndex(s, z);
            const bool warm = state.hueSector[i] >= 1 && state.hueSector[i] <= 4;
            if (warm && state.chroma[i] >= 251) ++strong;
            if (!(warm && state.chroma[i] > 100)) ++weak;
            if (int64_t{state.densitySum[i]} - state.baseSum > 900 &&
                (state.zoneFlags[i] & (kSlotBad | kSlotDenseEdge)) == 0)
                ++dense;
        }
    // The floor of a fifth of the picture's zones keeps a handful of dense zones from inflating
    // the shares, and the 1 prevents division by 0.
    dense = std::max<int64_t>({dense, (int64_t{state.picZones[k]} * 200 + 500) / 1000, 1});
    const int64_t pa = strong * 1000 / dense, pb = weak * 1000 / dense;
    const int64_t fa = pa > 700 ? 1000 : pa > 400 ? (pa - 400) * 1000 / 300 : 0;
    const int64_t fb = pb > 120 ? 0 : pb > 60 ? (120 - pb) * 1000 / 60 : 1000;
    // At most 60 percent is taken off. Shares of 550 and 90 give fa = fb = 500, a reduction of 150
    // per mille, and a term of 200 becomes 170.
    state.castTerm = SaturateToInt32((1000 - fa * fb * 600 / 1000000) * state.castTerm / 1000);
}

void ComputeClassPeakTerm(PhotofinishingState& state, int32_t k) {
    std::array<int64_t, 4> peak{};
    uint32_t first = 0, last = 0;
    if (PictureRange(state, k, &first, &last)) {
        int32_t entry = 0;
        for (uint32_t s = first; s <= last; ++s) {
            if (!IsSlotUsable(state, k, s)) {
                // Skipped slots still advance the table index; otherwise later zones would be
                // looked up under the wrong class.
                entry += kZonesPerSlot;
                continue;
            }
            for (int32_t z = 0; z < kZonesPerSlot; ++z, ++entry) {
                const size_t i = ZoneIndex(s, z);
                // Zones beyond the table get class 0 and are passed over by the next test.
                const int32_t c = entry < kValuesPerPicture ? state.peakClassTable[entry] : 0;
                if ((state.zoneFlags[i] & kZoneDenseBorder) != 0 || c < 1 || c > 3) continue;
                peak[c] = std::max<int64_t>(peak[c], state.densitySum[i]);
            }
        }
    }
    const int64_t mu = state.picMeanSumUsable[k];
    const int64_t p1 = std::max<int64_t>(0, peak[1] - mu), p2 = std::max<int64_t>(0, peak[2] - mu),
                  p3 = std::max<int64_t>(0, peak[3] - mu);
    const int64_t m = std::max({p1, p2, p3});
    // The largest excess counts twice, once under its own class and once at 485. Excesses of 100,
    // 200 and 0 give (5500 + 97000 + 80800) / 1000 = 183.
    const int64_t v = ((p1 + p3) * 55 + m * 485 + p2 * 404) / 1000;
    const int64_t h = ComputeDenseZoneHue(state, k);
    // The hue of the dense zones lowers the term by up to 28.1 percent, reached at 169. With h = 0
    // a v of 183 gives 22.
    const int64_t term =
        h >= 169 ? v * 719 / 1000 * 125 / 1000 : (1000 - h * 281 / 169) * v / 1000 * 125 / 1000;
    state.classPeakTerm = SaturateToInt32(term);
}

int32_t ComputeDenseZoneHue(const PhotofinishingState& state, int32_t k) {
    int64_t sum32 = 0, sum12 = 0;
    ForEachUsable(state, k, [&](size_t i) {
        if ((state.zoneFlags[i] & kZoneDense) == 0 || state.zoneContrast[i] >= kAreaContrast)
            return;
        sum32 += state.diff32[i];
        sum12 += state.diff12[i];
    });
    // Without dense zones their means are 0.
    const int64_t dense = state.picDenseZones[k];
    const int64_t mean32 = dense != 0 ? sum32 / dense : 0;
    const int64_t mean12 = dense != 0 ? sum12 / dense : 0;
    // Classifies how the dense zones deviate from the picture's own mean, not their absolute
    // colour; sectors up to 9 return 0 and leave the class peak term undamped.
    const HueClass hue = ClassifyHue(SaturateToInt16(mean32 - state.picMean32[k]),
                                     SaturateToInt16(mean12 - state.picMean12[k]));
    return hue.sector > 9 ? hue.chroma : 0;
}

// Subtracts half of castTerm, so ComputeCastTerm must have run for this picture. Both results are
// cleared first because pictures with the cast margin flag leave at once.
void ComputeHighlightTerm(PhotofinishingState& state, int32_t k) {
    state.highlightTerm = 0;
    state.sectorSixTerm = 0;
    if ((state.picFlags[k] & kPicCastMargin) != 0) return;
    int64_t p1 = 0, p2 = 0, p3 = 0, count = 0;
    const int64_t key = state.keyDensity;
    ForEachUsable(state, k, [&](size_t i) {
        const int64_t s = state.densitySum[i];
        if (s <= key || state.zoneContrast[i] >= kHighlightContrast ||
            (state.zoneFlags[i] & kZonePositionClass) == 0x0800)
            return;
        const int32_t kind = HighlightKind(state.greyDev32[i], state.greyDev12[i]);
        if (kind == 0) return;
        ++count;
        if (kind == 1)
            p1 = std::max(p1, s);
        else if ((state.zoneFlags[i] & kZoneDenseBorder) != 0)
            p3 = std::max(p3, s);
        else
            p2 = std::max(p2, s);
    });
    const int64_t r = count * 1000 / state.valuesPerPicture;
    // The more highlight zones, the smaller the factor, in ramps that meet at their ends: r = 5
    // gives 925, r = 30 gives 743, and from 40 on it is 636.
    const int64_t f = r < 10   ? 1000 - r * 150 / 10
                      : r < 20 ? 850
                      : r < 40 ? 850 + (20 - r) * 214 / 20
                               : 636;
    // A kind that was not found keeps its peak at 0 and falls below the key. If none was found, a
    // positive key makes m negative and the term is clipped to 0.
    const int64_t m = std::max({(p2 - key) * 561 / 1000, p1 - key, (p3 - key) * 115 / 1000});
    // With f = 925, m = 400 and a cast term of 40 this is (370 * 188 - 20000) / 1000 = 49.
    const int64_t term = (f * m / 1000 * 188 - int64_t{state.castTerm} * 500) / 1000;
    state.highlightTerm = SaturateToInt32(std::max<int64_t>(term, 0));
    ComputeSectorSixTerm(state, k);
}

void ComputeSectorSixTerm(PhotofinishingState& state, int32_t k) {
    state.sectorSixTerm = 0;
    const int64_t range = DensityRange(state, k);
    // A picture without density spread has no bright part to lift.
    if (range <= 0) return;
    const int64_t low = state.picMinSum[k];
    int64_t count = 0, sum = 0;
    ForEachUsable(state, k, [&](size_t i) {
        // Zones must lie at least 400 per mille up the picture's density range; the early return
        // above keeps range from being 0 in that division.
        const int64_t s = state.densitySum[i];
        if (state.hueSector[i] != 6 || state.zoneContrast[i] >= kSectorSixContrast ||
            state.chroma[i] < 133 || state.chroma[i] > 280 ||
            (state.zoneFlags[i] & kZonePositionClass) == 0x0800 || (s - low) * 1000 / range < 400)
            return;
        ++count;
        sum += s;
    });
    if (count == 0) return;
    // The average position of the zones found decides the strength: nothing below 512, then a ramp
    // up to 4.4 percent of the range. At a range of 2000, a position of 739 gives 44 and 967 or
    // more gives 88.
    const int64_t p = (sum / count - low) * 1000 / range;
    if (p < 512) return;
    state.sectorSixTerm =
        SaturateToInt32(p < 967 ? (p - 511) * range * 44 / 455000 : range * 44 / 1000);
}

} // namespace kro
