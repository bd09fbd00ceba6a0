// Exposure groups and colour aims. Consecutive pictures of the same scene (alike in mean colour
// and density, and zone by zone, by hue or by frame region) form a group whose exposures are
// drawn together; then each picture's colour aim is blended from its own mean colour, its grey
// zones, the film's grey line at its exposure and the reference grey line, and its three results
// follow from exposure and aim.
#include <algorithm>
#include <array>
#include <cstdlib>

#include "kro311/photofinishing/film/film_analysis_passes.h"
#include "kro311/photofinishing/film/film_pass_steps.h"

namespace kro {

namespace {

// The four measures two pictures are compared by: diff32, diff12, diff32 - diff12, sum.
struct ZoneMeans {
    // An empty set reports 0 for each mean, so two empty sets agree in MeansAgree. So does an
    // empty set with one whose means lie near 0, which is why ComparePictureHues adds the smaller
    // count and not just a hit.
    int64_t count = 0;
    std::array<int64_t, 4> sums{};
    void Add(const PhotofinishingState& state, size_t i) {
        ++count;
        sums[0] += state.diff32[i];
        sums[1] += state.diff12[i];
        // The third difference keeps its own total because subtracting two truncated means can be
        // off by one: sums 4 and 3 over two zones give 2 - 1 = 1, while 1 / 2 gives 0.
        sums[2] += int64_t{state.diff32[i]} - state.diff12[i];
        sums[3] += state.densitySum[i];
    }
    int64_t Mean(int32_t j) const { return count != 0 ? sums[j] / count : 0; }
};

// Whether the means of two sets differ by less than colourLimit (the three differences) and
// sumLimit (the density sum).
bool MeansAgree(const ZoneMeans& a, const ZoneMeans& b, int64_t colourLimit, int64_t sumLimit) {
    // The limits are exclusive: a difference equal to colourLimit already fails.
    for (int32_t j = 0; j < 3; ++j)
        if (std::llabs(a.Mean(j) - b.Mean(j)) >= colourLimit) return false;
    return std::llabs(a.Mean(3) - b.Mean(3)) < sumLimit;
}

// The third colour test catches shifts in opposite directions: d32 = 100 and d12 = -20 each pass
// 114, but their difference of 120 fails.
bool ZonesMatch(const PhotofinishingState& state, size_t i, size_t j) {
    const int64_t d32 = int64_t{state.diff32[i]} - state.diff32[j];
    const int64_t d12 = int64_t{state.diff12[i]} - state.diff12[j];
    const int64_t ds = int64_t{state.densitySum[i]} - state.densitySum[j];
    return std::llabs(d32) < 114 && std::llabs(d12) < 114 && std::llabs(d32 - d12) < 114 &&
           std::llabs(ds) < 935;
}

// Per hue sector, the strongly coloured zones of the non-excluded slots of picture k.
std::array<ZoneMeans, kFilmHueSectors + 1> HueSectorMeans(const PhotofinishingState& state,
                                                          int32_t k) {
    // Sectors are numbered from 1, so element 0 stays empty and the sector number serves directly
    // as the index.
    std::array<ZoneMeans, kFilmHueSectors + 1> sectors{};
    uint32_t first = 0, last = 0;
    if (!PictureRange(state, k, &first, &last)) return sectors;
    for (uint32_t s = first; s <= last; ++s) {
        if (IsSlotExcluded(state, s)) continue;
        for (int32_t z = 0; z < kZonesPerSlot; ++z) {
            const size_t i = ZoneIndex(s, z);
            const int32_t sector = state.hueSector[i];
            // The sector test also keeps the array index in range, so zones with any other sector
            // number are dropped.
            if (state.chroma[i] > 128 && sector >= 1 && sector <= kFilmHueSectors)
                sectors[sector].Add(state, i);
        }
    }
    return sectors;
}

// The inner (position bits below 0x2000) and outer regions of picture k's usable zones.
std::array<ZoneMeans, 2> RegionMeans(const PhotofinishingState& state, int32_t k) {
    std::array<ZoneMeans, 2> regions{};
    uint32_t first = 0, last = 0;
    if (PictureRange(state, k, &first, &last))
        ForEachUsableZone(state, k, first, last, [&](size_t i) {
            regions[(state.zoneFlags[i] & kZonePositionClass) >= 0x2000 ? 1 : 0].Add(state, i);
        });
    return regions;
}

bool HasNoPositionData(const PhotofinishingState& state, int32_t k) {
    return (state.picFlags[k] & kPicNoPositionData) != 0;
}

// The per-mille weights of the reference line, the grey zones and the neutral values; the
// picture's own mean keeps 20 of 100.
struct AimWeights {
    // The three weights add up to 80 in both branches of WeightsFor. With the fixed 20 of the
    // picture's own mean they make the 100 that ComputeColourAims divides by, so a change to one
    // must be balanced in another.
    int64_t reference, grey, neutral;
};

// Up to 70 percent excluded zones the split is fixed; beyond that the grey share falls to 0 at 100
// percent and the others take it over. For 85 percent on a short strip, grey is 20, reference 75 *
// 5 / 30 = 12 and neutral 40 + 20 - 12 = 48; otherwise neutral is 60.
AimWeights WeightsFor(int64_t excludedPercent, bool shortStrip) {
    const int64_t e = excludedPercent;
    if (e <= 70) return {0, 40, 40};
    const int64_t grey = 40 + (70 - e) * 40 / 30;
    if (shortStrip) {
        const int64_t reference = (5 * e - 350) * 5 / 30;
        return {reference, grey, 40 + (5 * e - 350) * 8 / 30 - reference};
    }
    return {0, grey, 40 + (e - 70) * 40 / 30};
}

// The weight of a zone in the neutral shift by its level above the exposure's level.
int64_t NeutralWeight(int64_t dl) {
    // Levels below the exposure's level also get the full 10. Above it the weight steps down: 8 at
    // three levels, 6 at four, 4 at five, 2 at six, then 0.
    if (dl <= 2) return 10;
    if (dl > 6) return 0;
    return 2 * (7 - dl);
}

} // namespace

void GroupSimilarPictures(PhotofinishingState& state, int32_t k) {
    if (k < 1 || k > state.pictureCount) return;
    if (k == state.pictureCount) {
        // The last picture has no successor to compare with, so this call only clears the open
        // flag and leaves the exposures alone.
        state.exposureGroupOpen = 0;
        return;
    }
    // The order matters: ComparePictureRegions reads the ratios that the zone and hue comparisons
    // store in the state. It runs only when both have failed for this same pair; called earlier,
    // it would judge by the ratios of another pair.
    const bool similar = ComparePictureMeans(state, k) != 0 &&
                         (ComparePictureZones(state, k) != 0 || ComparePictureHues(state, k) != 0 ||
                          ComparePictureRegions(state, k) != 0);
    // The callback receives the upper picture first, whereas EqualiseGroupExposure takes the lower
    // one first, hence the swapped arguments.
    StepPictureGroup(
        state.exposureGroupOpen, state.exposureGroupStart, k,
        similar && !HasNoPositionData(state, k) && !HasNoPositionData(state, k + 1),
        [&](int32_t upper, int32_t lower) { EqualiseGroupExposure(state, lower, upper); });
}

// Cheap first test on picture means; k + 1 must be a valid picture, which GroupSimilarPictures
// ensures. A colour difference of exactly 104 still passes, a density difference of 899 does not.
int32_t ComparePictureMeans(const PhotofinishingState& state, int32_t k) {
    const int64_t dx = int64_t{state.picMean32[k]} - state.picMean32[k + 1];
    const int64_t dy = int64_t{state.picMean12[k]} - state.picMean12[k + 1];
    const int64_t ds = int64_t{state.picMeanSumUsable[k]} - state.picMeanSumUsable[k + 1];
    if (std::llabs(dx) > 104 || std::llabs(dy) > 104 || std::llabs(dx - dy) > 104) return 0;
    return std::llabs(ds) < 899 ? 1 : 0;
}

// Compares zones at the same place in both pictures by pairing slots at a constant offset. The
// ratio is stored even on failure: 290 matches of 500 give 580, too few for the 592 here but
// enough for the 508 in ComparePictureRegions.
int32_t ComparePictureZones(PhotofinishingState& state, int32_t k) {
    int64_t compared = 0, matching = 0;
    uint32_t first = 0, last = 0, other = 0, otherLast = 0;
    if (PictureRange(state, k, &first, &last) && PictureRange(state, k + 1, &other, &otherLast)) {
        // Signed 64-bit arithmetic keeps the partner slot from wrapping, so the range test below
        // can reject it.
        const int64_t offset = int64_t{other} - first;
        for (uint32_t s = first; s <= last; ++s) {
            const int64_t partner = int64_t{s} + offset;
            if (partner < 0 || partner > int64_t{LastStripSlot(state)}) continue;
            const uint32_t s2 = static_cast<uint32_t>(partner);
            if (IsSlotExcluded(state, s) || IsSlotExcluded(state, s2)) continue;
            for (int32_t z = 0; z < kZonesPerSlot; ++z) {
                ++compared;
                matching += ZonesMatch(state, ZoneIndex(s, z), ZoneIndex(s2, z)) ? 1 : 0;
            }
        }
    }
    if (compared == 0) {
        // Nothing to compare: a ratio above every threshold, yet no match by zones.
        state.zoneMatchRatio = 1099;
        // In ComparePictureRegions 1099 passes the 508 test, so there the region means alone
        // decide.
        return 0;
    }
    state.zoneMatchRatio = static_cast<int16_t>(matching * 1000 / compared);
    return state.zoneMatchRatio >= 592 ? 1 : 0;
}

// Ignores where zones lie: a sector whose means agree contributes the smaller of its two counts.
// The total is measured against valuesPerPicture, which must not be 0, so pictures with few
// strongly coloured zones cannot reach 545 per mille however alike they are.
int32_t ComparePictureHues(PhotofinishingState& state, int32_t k) {
    const auto mine = HueSectorMeans(state, k);
    const auto theirs = HueSectorMeans(state, k + 1);
    int64_t shared = 0;
    for (int32_t sector = 1; sector <= kFilmHueSectors; ++sector)
        if (MeansAgree(mine[sector], theirs[sector], 104, 1088))
            shared += std::min(mine[sector].count, theirs[sector].count);
    state.hueMatchRatio = SaturateToInt16(shared * 1000 / state.valuesPerPicture);
    return state.hueMatchRatio > 544 ? 1 : 0;
}

int32_t ComparePictureRegions(const PhotofinishingState& state, int32_t k) {
    const auto mine = RegionMeans(state, k);
    const auto theirs = RegionMeans(state, k + 1);
    if (!MeansAgree(mine[0], theirs[0], 89, 299) || !MeansAgree(mine[1], theirs[1], 111, 514))
        return 0;
    // Agreeing region means need support from a near miss: a zone ratio of at least 508 or,
    // failing that, a hue ratio of at least 179.
    if (state.zoneMatchRatio >= 508) return 1;
    return state.hueMatchRatio < 179 ? 0 : 1;
}

void EqualiseGroupExposure(PhotofinishingState& state, int32_t lower, int32_t upper) {
    lower = std::max(lower, 1);
    upper = std::min<int32_t>(upper, state.pictureCount);
    if (lower > upper) return;
    // Neighbouring groups get different marks so that they stay distinguishable. The choice reads
    // picture upper + 1, so a group there must be marked before this one.
    const bool belowGroup =
        upper < state.pictureCount && (state.picFlags[upper + 1] & kPicGroupA) != 0;
    const uint16_t mark = belowGroup ? kPicGroupB : kPicGroupA;
    int64_t exposures = 0, means = 0, highest = 0, lowest = 9999;
    for (int32_t j = lower; j <= upper; ++j) {
        state.picFlags[j] |= mark;
        exposures += state.picExposure[j];
        means += state.picMeanSumUsable[j];
        highest = std::max<int64_t>(highest, state.picExposure[j]);
        lowest = std::min<int64_t>(lowest, state.picExposure[j]);
    }
    const int64_t n = upper - lower + 1;
    const int64_t meanExposure = exposures / n, meanDensity = means / n;
    for (int32_t j = lower; j <= upper; ++j) {
        const int64_t exposure = state.picExposure[j];
        // Moves the exposure half way, in thousandths, towards the group's mean exposure plus the
        // picture's own density deviation. With exposures 1000 and 1100 and equal densities, the
        // first gets (1050 - 1000) * 500 = 25000 and ends at 1025.
        int64_t x = ((state.picMeanSumUsable[j] - exposure) - meanDensity + meanExposure) * 500;
        // A move further away from the group mean fades out at the group's extreme exposure.
        if (exposure > meanExposure && x > 0)
            x = (highest - exposure) * 1000 / (highest - meanExposure) * x / 1000;
        // The strict comparison also keeps the divisor above 0, since lowest is at most exposure.
        // With lowest 900 and mean 1000, a picture at 950 makes half its downward move and one at
        // 900 makes none.
        if (exposure < meanExposure && x < 0)
            x = (exposure - lowest) * 1000 / (meanExposure - lowest) * x / 1000;
        state.picExposure[j] = SaturateToInt32(exposure + (x + 500) / 1000);
    }
}

// Reads picExposure, so group equalisation must already have changed it. On an unusable strip the
// grey lines are skipped and the picture's own mean is the aim.
void ComputeColourAims(PhotofinishingState& state, int32_t k) {
    if (k < 1 || k > state.pictureCount) return;
    int64_t aim32 = state.picMean32[k], aim12 = state.picMean12[k];
    const int64_t exposure = state.picExposure[k];
    if (state.stripUnusable == 0) {
        const int32_t level = TableLevelOfSum(exposure);
        if (state.sensitivity[6] != 0) {
            ComputeNeutralShift(state, k);
            state.picNeutral32[k] =
                SaturateToInt32(int64_t{state.picShift32[k]} + state.greyLine32[level]);
            state.picNeutral12[k] =
                SaturateToInt32(int64_t{state.picShift12[k]} + state.greyLine12[level]);
        } else {
            state.picNeutral32[k] = state.greyLine32[level];
            state.picNeutral12[k] = state.greyLine12[level];
        }
        const AimWeights w = WeightsFor(state.picExcludedPercent[k], state.shortStrip != 0);
        aim32 = (state.refGrey32[level] * w.reference + state.picGood32[k] * w.grey +
                 state.picNeutral32[k] * w.neutral + int64_t{state.picMean32[k]} * 20) /
                100;
        aim12 = (state.refGrey12[level] * w.reference + state.picGood12[k] * w.grey +
                 state.picNeutral12[k] * w.neutral + int64_t{state.picMean12[k]} * 20) /
                100;
        // A picture beyond the film's grey limits keeps most of its own colour.
        if (state.picLimitMargin[k] > 0 && state.sensitivity[5] != 0) {
            // A mean of 200 with a blended aim of 100 gives (17600 + 1200) / 100 = 188.
            aim32 = (int64_t{state.picMean32[k]} * 88 + aim32 * 12) / 100;
            aim12 = (int64_t{state.picMean12[k]} * 88 + aim12 * 12) / 100;
        }
    }
    state.picAim32[k] = SaturateToInt32(aim32);
    state.picAim12[k] = SaturateToInt32(aim12);
    // Solves for three channels whose sum is the exposure and whose differences from channel 2 are
    // the aims. Exposure 3000 with aims 300 and -60 gives 920 for channel 2, 1220 for channel 3
    // and 860 for channel 1.
    const int64_t c2 = (exposure - state.picAim12[k] - state.picAim32[k]) / 3;
    state.resultCh2[k] = SaturateToInt32(c2);
    state.resultCh3[k] = SaturateToInt32(state.picAim32[k] + c2);
    state.resultCh1[k] = SaturateToInt32(c2 + state.picAim12[k]);
}

// Works out two candidate shifts along the film's grey line, one from the picture's dense zones
// and one from its maximum above the base, keeps the larger and damps it. It stores only the
// shift; the caller adds the grey line.
void ComputeNeutralShift(PhotofinishingState& state, int32_t k) {
    const int64_t exposure = state.picExposure[k];
    const int32_t level = TableLevelOfSum(exposure);
    int64_t a = 0, w = 0, b = 0, v = 0, n = 0, brightest = 0;
    uint32_t first = 0, last = 0;
    if (PictureRange(state, k, &first, &last))
        for (uint32_t s = first; s <= last; ++s)
            for (int32_t z = 0; z < kZonesPerSlot; ++z) {
                const size_t i = ZoneIndex(s, z);
                const int64_t sum = state.densitySum[i];
                const int64_t weight = NeutralWeight(int64_t{state.densityLevel[i]} - level);
                if (weight > 0) {
                    a += sum * weight;
                    w += weight;
                    brightest = std::max(brightest, sum);
                }
                // n counts these zones even at weight 0, so n can be positive while v is 0; the
                // choice of high below tells the two cases apart.
                if (sum > int64_t{state.baseSum} + 768) {
                    ++n;
                    b += sum * weight;
                    v += weight;
                }
            }
    const int64_t mean = w != 0 ? a / w : 0;
    // Without zones well above the base the picture maximum stands in; with such zones but no
    // weight, the largest weighted sum does. If no zone has weight, that sum and mean are both 0
    // and dh is 0.
    const int64_t high = n == 0 ? state.picMaxSum[k] : v != 0 ? b / v : brightest;
    const int64_t dh = high - mean;
    // The lift grows with the maximum's height above the base and stops at 512: a height of 384
    // gives r = 500 and a lift of 256, and from 768 on it is full.
    const int64_t r = (int64_t{state.picMaxSum[k]} - state.baseSum) * 25 * 40 / 768;
    const int64_t lift = r <= 1000 ? r * 512 / 1000 : 512;
    const int32_t bright = TableLevelOfSum(exposure + dh);
    const int32_t lifted = TableLevelOfSum(exposure + lift);
    auto shift = [&](const int32_t* line, int32_t to, int32_t limit) {
        return (int64_t{line[to]} - line[level]) * limit / 1000;
    };
    const int64_t a32 = shift(state.greyLine32, bright, state.shiftLimitHigh);
    const int64_t a12 = shift(state.greyLine12, bright, state.shiftLimitHigh);
    const int64_t b32 = shift(state.greyLine32, lifted, state.shiftLimitLow);
    const int64_t b12 = shift(state.greyLine12, lifted, state.shiftLimitLow);
    // Both colour differences come from the same candidate, so the shift stays a step along the
    // line; a tie goes to the lift.
    const bool byBrightness = std::llabs(a12) + std::llabs(a32) > std::llabs(b12) + std::llabs(b32);
    // Damping for pictures whose mean lies near their thinnest part.
    const int64_t q =
        int64_t{state.picMeanSum[k]} - state.picMinSum[k] - state.baseSum + state.picMaxSum[k];
    // Full damping up to 3000, none from 4500; 3750 gives 50.
    const int64_t damping = q > 4500 ? 0 : q >= 3000 ? (3000 - q) * 100 / 1500 + 100 : 100;
    const int64_t spread = int64_t{state.picMaxSum[k]} - state.picMinSum[k];
    // A picture of one density sum has no position in its spread: undamped.
    const int64_t p =
        spread != 0 ? (int64_t{state.picMeanSum[k]} - state.picMinSum[k]) * 100 / spread : 100;
    // p is the mean's position in the spread in percent. At p = 35 with damping 50 the factor is
    // 100 - 10 * 50 / 20 = 75; from 25 down it stays at 100 - damping.
    const int64_t f = p > 45 ? 100 : p >= 25 ? 100 - (45 - p) * damping / 20 : 100 - damping;
    state.picShift32[k] = SaturateToInt32(f * (byBrightness ? a32 : b32) / 100);
    state.picShift12[k] = SaturateToInt32(f * (byBrightness ? a12 : b12) / 100);
}

} // namespace kro
