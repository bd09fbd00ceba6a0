// The exposure decision of one picture: its grey-zone statistics and chroma, the density
// statistics by position in the frame, the key density blended from them and from the density
// bands, and the exposure the correction terms make of it.
#include <algorithm>
#include <array>

#include "kro311/photofinishing/film/film_analysis_passes.h"
#include "kro311/photofinishing/film/film_pass_steps.h"

namespace kro {

namespace {

// Zones this contrasty do not count for the picture's chroma.
constexpr int32_t kChromaContrast = 1575;
// The 6 in the band limits and in the bandWeights index is this count written out, so they change
// together with the weight table.
constexpr int32_t kDensityBands = 6;

// Index 0 .. 4 of a zone's position class in the order 0x0800, 0x1000, 0x1800, 0x2000, other.
int32_t PositionSlot(uint16_t flags) {
    return 5 - PositionClassNumber(flags);
}

// (sum + n / 2) / n with the half taken away from zero.
int64_t RoundedMean(int64_t sum, int64_t n) {
    // Division cuts toward zero, so the half takes the sum's sign: -7 over 2 becomes -8 / 2 = -4.
    // The caller keeps n above 0.
    return (sum + (sum < 0 ? -n / 2 : n / 2)) / n;
}

struct DensityBand {
    int64_t count = 0, sum = 0, sum32 = 0, sum12 = 0;
};

// Limits are 61, 146 and 325 per mille of the picture's zones, cut to whole zones. For 496 zones
// they are 30, 72 and 161, so 73 zones give class 3 and 162 give class 4.
int32_t BandSizeClass(int64_t n, int64_t zones) {
    if (n <= zones * 61 / 1000) return 1;
    if (n <= zones * 146 / 1000) return 2;
    if (n > zones * 325 / 1000) return 4;
    return 3;
}

// Bands of strong blue-green (2) or strong red-yellow (3) colour weigh differently.
int32_t BandColourClass(const PhotofinishingState& state, int32_t k, int64_t n, int64_t meanSum,
                        int64_t mean32, int64_t mean12) {
    // An empty band's means are placeholders of 0 and carry no colour, so it stays in class 1, as
    // does every band of a cast-margin picture.
    if (n == 0 || (state.picFlags[k] & kPicCastMargin) != 0) return 1;
    const int32_t level = TableLevelOfSum(meanSum);
    const HueClass hue = ClassifyHue(SaturateToInt16(mean32 - state.greyLine32[level]),
                                     SaturateToInt16(mean12 - state.greyLine12[level]));
    const int32_t c = hue.chroma;
    // Each listed sector has its own threshold: chroma 100 gives class 2 in sector 4 but class 1
    // in sector 5, which needs 170. Sectors not listed give class 1 at any chroma.
    switch (hue.sector) {
    case 2:
        if (c >= 94) return 2;
        break;
    case 3:
        if (c >= 68) return 2;
        break;
    case 4:
        if (c >= 78) return 2;
        break;
    case 5:
        if (c >= 170) return 2;
        break;
    case 9:
        if (c >= 74) return 3;
        break;
    case 10:
        if (c >= 68) return 3;
        break;
    case 11:
        if (c >= 64) return 3;
        break;
    case 12:
        if (c >= 93) return 3;
        break;
    default:
        break;
    }
    return 1;
}

} // namespace

// Position densities feed the key density, which feeds the exposure, so these steps keep their
// order. An unusable strip skips them and takes the mean sum, but the picture is still marked
// treated, which ProcessFilmPicture tests.
void TreatFilmPicture(PhotofinishingState& state, int32_t k) {
    if (k < 1 || k > state.pictureCount) return;
    if (state.stripUnusable != 0) {
        state.picExposure[k] = state.picMeanSum[k];
    } else {
        ComputeGoodZoneStatistics(state, k);
        ComputePictureChroma(state, k);
        ComputePositionDensities(state, k);
        // When ComputePositionDensities raises this flag it has already set the key density and
        // the exposure, so the later steps must not overwrite them.
        if ((state.picFlags[k] & kPicNoPositionData) == 0) {
            ComputePositionCorrection(state, k);
            ComputeKeyDensity(state, k);
            ComputePictureExposure(state, k);
            GroupSimilarPictures(state, k);
        }
    }
    state.picFlags[k] |= kPicTreated;
}

// Averages both density differences over the zones not flagged as coloured; with none, the zero
// sums are stored undivided. The excluded count is the rest of picZones, and its percentage is
// cut: 96 of 496 gives 19.
void ComputeGoodZoneStatistics(PhotofinishingState& state, int32_t k) {
    uint32_t first = 0, last = 0;
    int64_t sum32 = 0, sum12 = 0, good = 0;
    if (PictureRange(state, k, &first, &last))
        for (uint32_t s = first; s <= last; ++s) {
            if (IsSlotExcluded(state, s)) continue;
            for (int32_t z = 0; z < kZonesPerSlot; ++z) {
                const size_t i = ZoneIndex(s, z);
                if ((state.zoneFlags[i] & kZoneColoured) != 0) continue;
                sum32 += state.diff32[i];
                sum12 += state.diff12[i];
                ++good;
            }
        }
    state.picGoodZones[k] = static_cast<int32_t>(good);
    state.picExcludedZones[k] = state.picZones[k] - state.picGoodZones[k];
    state.picGood32[k] = SaturateToInt32(good != 0 ? sum32 / good : sum32);
    state.picGood12[k] = SaturateToInt32(good != 0 ? sum12 / good : sum12);
    state.picExcludedPercent[k] =
        state.picZones[k] != 0 ? state.picExcludedZones[k] * 100 / state.picZones[k] : 0;
}

void ComputePictureChroma(PhotofinishingState& state, int32_t k) {
    state.picChroma[k] = 0;
    state.picSectorChroma[k] = 0;
    uint32_t first = 0, last = 0;
    if (!PictureRange(state, k, &first, &last)) return;
    if ((state.picFlags[k] & kPicCastMargin) != 0) ClassifyPictureHues(state, k);
    std::array<int64_t, kFilmHueSectors + 1> count{}, chroma{};
    int64_t usable = 0, total = 0;
    ForEachUsableZone(state, k, first, last, [&](size_t i) {
        // Counted before the filter, so contrasty zones and zones without a sector still enlarge
        // the divisor: 100 zones of chroma 60 among 400 usable ones give 6000 / 400 = 15.
        ++usable;
        const int32_t sector = state.hueSector[i];
        if (state.zoneContrast[i] >= kChromaContrast || sector < 1 || sector > kFilmHueSectors)
            return;
        ++count[sector];
        chroma[sector] += state.chroma[i];
        total += state.chroma[i];
    });
    if (usable == 0) return;
    int64_t sectorMeans = 0;
    for (int32_t sector = 1; sector <= kFilmHueSectors; ++sector)
        if (count[sector] != 0) sectorMeans += chroma[sector] / count[sector];
    state.picChroma[k] = SaturateToInt32(total / usable);
    // Divides by the number of all sectors, occupied or not, so a colour confined to one sector
    // counts little however many zones it fills.
    state.picSectorChroma[k] = SaturateToInt32(sectorMeans / kFilmHueSectors);
}

void ComputePositionDensities(PhotofinishingState& state, int32_t k) {
    std::array<int64_t, kPositionClasses> n{}, sum{}, peak{};
    uint32_t first = 0, last = 0;
    if (PictureRange(state, k, &first, &last))
        ForEachUsableZone(state, k, first, last, [&](size_t i) {
            const int32_t c = PositionSlot(state.zoneFlags[i]);
            ++n[c];
            sum[c] += state.densitySum[i];
            peak[c] = std::max<int64_t>(peak[c], state.densitySum[i]);
        });
    // A class without zones, or whose peak is 0, rules out the blend. The check also keeps n[c]
    // from being a zero divisor below.
    bool everyClass = true;
    for (int32_t c = 0; c < kPositionClasses; ++c)
        everyClass = everyClass && n[c] != 0 && peak[c] != 0;
    if (!everyClass) {
        // Without every position class the blend has nothing to weigh: the usable mean stands.
        state.keyDensity = state.picMeanSumUsable[k];
        state.picExposure[k] = state.picMeanSumUsable[k];
        state.picFlags[k] |= kPicNoPositionData;
        state.picPositionMean[k] = 0;
        state.picPositionPeak[k] = 0;
        return;
    }
    int64_t mean = 0, peakBlend = 0;
    for (int32_t c = 0; c < kPositionClasses; ++c) {
        // Class mean times its per-mille weight, rounded in one division: sum 40000 over 10 zones
        // at weight 200 gives 8005000 / 10000 = 800.
        mean += (sum[c] * state.positionWeightsMean[c] + n[c] * 500) / (n[c] * 1000);
        peakBlend += (peak[c] * state.positionWeightsPeak[c] + 500) / 1000;
    }
    state.picPositionMean[k] = SaturateToInt16(mean);
    state.picPositionPeak[k] = SaturateToInt16(peakBlend);
}

void ComputePositionCorrection(PhotofinishingState& state, int32_t k) {
    state.picPositionCorrection[k] = 0;
    uint32_t first = 0, last = 0;
    if (!PictureRange(state, k, &first, &last) || state.picZones[k] == 0) return;
    int64_t total = 0;
    ForEachUsableZone(state, k, first, last, [&](size_t i) {
        // Bands are 512 wide, and a zone at the usable mean falls in band 6; one 1000 above it
        // gives 4072 / 512 = 7. The clamp to 1 and 11 keeps outlying zones inside the table's 11
        // rows of 5.
        const int64_t band = std::clamp<int64_t>(
            (int64_t{state.densitySum[i]} - state.picMeanSumUsable[k] + 3072) / 512, 1, 11);
        const int32_t c = PositionClassNumber(state.zoneFlags[i]);
        total += state.positionBandTable[5 * (band - 1) + (5 - c)];
    });
    // Divides by picZones, not by the usable count, so zones counted there but passed over by the
    // loop weigh in as a correction of 0.
    state.picPositionCorrection[k] =
        SaturateToInt16((total + state.picZones[k] / 2) / state.picZones[k]);
}

int16_t ComputeBandDensity(PhotofinishingState& state, int32_t k) {
    const int64_t low = state.picMinSum[k];
    const int64_t range = int64_t{state.picMaxSum[k]} - low;
    std::array<int64_t, kDensityBands - 1> limits{};
    // Minimum 1000 and maximum 2200 give limits 1200, 1400, 1600, 1800 and 2000. A sum equal to a
    // limit goes to the band above it; with a range of 0, zones at the minimum land in the last
    // band.
    for (int32_t b = 1; b < kDensityBands; ++b)
        limits[b - 1] = low + (b * range + 3) / 6;
    std::array<DensityBand, kDensityBands> bands{};
    uint32_t first = 0, last = 0;
    if (PictureRange(state, k, &first, &last))
        ForEachUsableZone(state, k, first, last, [&](size_t i) {
            const int64_t s = state.densitySum[i];
            int32_t b = 0;
            while (b < kDensityBands - 1 && s >= limits[b])
                ++b;
            DensityBand& band = bands[b];
            ++band.count;
            band.sum += s;
            band.sum32 += state.diff32[i];
            band.sum12 += state.diff12[i];
        });
    int64_t weighted = 0, total = 0;
    for (int32_t b = 0; b < kDensityBands; ++b) {
        const DensityBand& band = bands[b];
        const int64_t n = band.count;
        const int64_t meanSum = n != 0 ? (band.sum + n / 2) / n : 0;
        const int64_t mean32 = n != 0 ? RoundedMean(band.sum32, n) : 0;
        const int64_t mean12 = n != 0 ? RoundedMean(band.sum12, n) : 0;
        const int32_t size = BandSizeClass(n, state.picZones[k]);
        const int32_t colour = BandColourClass(state, k, n, meanSum, mean32, mean12);
        // Size varies fastest, then band, then colour: colour 1, band 0, size 1 is entry 0, and
        // colour 3, band 5, size 4 is entry 71. Weights count in 32nds; an empty band gives 16 /
        // 32 = 0, so its zero mean drops out.
        const int64_t w = (n * state.bandWeights[(colour * 6 + b + 1) * 4 + size - 29] + 16) / 32;
        weighted += w * meanSum;
        total += w;
    }
    // All weights rounding to 0 leave the usable mean.
    if (total == 0) return state.picMeanSumUsable[k];
    return SaturateToInt16((weighted + total / 2) / total);
}

void ComputeKeyDensity(PhotofinishingState& state, int32_t k) {
    state.bandDensity = ComputeBandDensity(state, k);
    // The per-mille shares are minimum 127, position mean 254, position peak 119 and band density
    // 501. They total 1001, so four inputs of 1000 give 1001.
    const int64_t blend =
        ((int64_t{state.picMinSum[k]} + 2 * state.picPositionMean[k]) * 127 +
         int64_t{state.picPositionPeak[k]} * 119 + int64_t{state.bandDensity} * 501 + 500) /
        1000;
    state.keyDensity = SaturateToInt16(blend + state.picPositionCorrection[k] + state.keyOffset);
}

// The term is 0 at tuneDark 1059 or tuneBright 1000. tuneDark 1159 with termSum -200 gives 60, the
// divisor -1000 turning the sign; tuneBright 1100 with termSum 200 gives 40.
int32_t ComputeTuningTerm(const PhotofinishingState& state, int16_t termSum) {
    if (termSum < 1) return SaturateToInt32((int64_t{state.tuneDark} - 1059) * termSum * 3 / -1000);
    return SaturateToInt32((int64_t{state.tuneBright} - 1000) * termSum * 2 / 1000);
}

void ComputePictureExposure(PhotofinishingState& state, int32_t k) {
    ComputeRangeTerms(state, k);
    ComputeDensityTerm(state, k);
    ComputeCastOffset(state, k);
    ComputeCastTerm(state, k);
    ComputeClassPeakTerm(state, k);
    ComputeHighlightTerm(state, k);
    // Serves here as input to the tuning term. The exposure adds the five parts again singly in 64
    // bits, so saturation here does not cut them.
    state.termSum = SaturateToInt16(int64_t{state.classPeakTerm} + state.rangeTermA +
                                    state.rangeTermB + state.sectorSixTerm + state.highlightTerm);
    const int64_t t = ComputeTuningTerm(state, state.termSum);
    int64_t exposure = int64_t{state.picCastOffset[k]} + state.densityTerm + state.castTerm +
                       state.keyDensity + t + state.classPeakTerm + state.sectorSixTerm +
                       state.highlightTerm + state.rangeTermB + state.rangeTermA;
    const int64_t d = exposure - state.picMeanSumUsable[k];
    const int64_t castZones = int64_t{state.castCountDense} + state.castCountOther;
    const int64_t usable = state.picUsableZones[k];
    // Needs more than 100 per mille of cast zones: 30 of 250 usable give 120, and tuneSpread 1150
    // with d 400 then adds 40. Otherwise the tuning term, already in the sum, is added once more.
    if (d > 0 && usable > 0 && castZones * 1000 / usable > 100)
        exposure += (int64_t{state.tuneSpread} - 1050) * d / 1000;
    else
        exposure += t;
    state.picExposure[k] = SaturateToInt32(exposure);
}

} // namespace kro
