// The strip measurements: clipping, slot marks, zone contrast, the film base, the reference grey
// line and the limit lines, the zones flagged as coloured, the measured grey line and the hue
// classes. Integer only, in place on the record's arrays.
#include <algorithm>
#include <array>
#include <cstdlib>

#include "kro311/photofinishing/film/film_analysis_passes.h"
#include "kro311/photofinishing/film/film_pass_steps.h"

namespace kro {

namespace {

// Channel densities above this are clipped.
constexpr int16_t kDensityClip = 3800;
// A slot with a zone this dense (sum) or this thin (channel 3) is bad.
constexpr int32_t kBadSlotSum = 9601;
// The bounds differ in kind: a sum equal to its limit is already bad, a channel 3 value equal to
// this one is not.
constexpr int32_t kBadSlotCh3 = 480;
// Thin zones (channel 3 below kEdgeCh3Below) beside a jump of more than kEdgeJump mark an edge.
constexpr int32_t kEdgeCh3Below = 900;
constexpr int32_t kEdgeJump = 1200;
// The slot marks reach the next slot only inside the 248-slot strip.
constexpr uint32_t kLastMarkedNeighbour = kStripSlots - 2;
// The film base: the 20 thinnest zones, split into runs where sums step by this much.
constexpr int32_t kBaseCandidates = 20;
// Only the step between neighbours counts, so a long run may span more than this in total.
constexpr int32_t kBaseRunStep = 10;

// Calls body(slot, zone index) for every zone of the slots first .. last of the strip.
template <typename Body>
void ForEachZone(const PhotofinishingState& state, uint32_t first, uint32_t last, Body body) {
    // A caller may pass a last slot beyond the strip; it is cut here, and a first slot beyond the
    // end simply gives no calls.
    const uint32_t end = std::min(last, LastStripSlot(state));
    for (uint32_t s = first; s <= end; ++s)
        for (int32_t z = 0; z < kZonesPerSlot; ++z)
            body(s, ZoneIndex(s, z));
}

// The bad slot counter goes up only when the bit is new, because a slot can be marked several
// times, by itself and by either neighbour.
void SetSlotMark(PhotofinishingState& state, uint32_t slot, uint16_t mark) {
    uint16_t& word = state.zoneFlags[ZoneIndex(slot, 0)];
    if ((mark & kSlotBad) != 0 && (word & kSlotBad) == 0) ++state.badSlotCount;
    word |= mark;
}

// The mark the zones of a slot give, scanning upward: 0 when none does.
uint16_t SlotMark(const PhotofinishingState& state, uint32_t slot) {
    for (int32_t z = 0; z < kZonesPerSlot; ++z) {
        const size_t i = ZoneIndex(slot, z);
        const int32_t ch3 = state.densityCh3[i];
        // The first zone that gives a verdict ends the scan, so an edge found at a lower zone wins
        // over a bad zone higher up. Within one zone the bad test goes first.
        if (state.densitySum[i] >= kBadSlotSum || ch3 < kBadSlotCh3) return kSlotBad;
        if (ch3 >= kEdgeCh3Below) continue;
        // The jump is measured to the zones directly below and above in the same slot; the index
        // checks keep the end zones from reading into the adjacent slot.
        if (z > 0 && state.densityCh3[i - 1] - ch3 > kEdgeJump) return kSlotEdge;
        if (z + 1 < kZonesPerSlot && state.densityCh3[i + 1] - ch3 > kEdgeJump) return kSlotEdge;
    }
    return 0;
}

// A zone considered for the film base. Unfilled places in the list carry the search limit as their
// sum, which tells them from real zones.
struct BaseCandidate {
    int32_t sum;
    uint32_t slot;
    int32_t zone;
};

// Depends on the marks of MarkFilmSlots, so those must be set first. Dense-edge marks do not
// matter here.
bool IsBaseSearchSlot(const PhotofinishingState& state, uint32_t slot) {
    return (state.zoneFlags[ZoneIndex(slot, 0)] & (kSlotBad | kSlotEdge)) == 0;
}

// The means of a run of candidates written into its first zone.
void WriteBaseMeans(PhotofinishingState& state, const BaseCandidate* run, int32_t count) {
    int64_t sum = 0, ch3 = 0, ch2 = 0, ch1 = 0;
    for (int32_t j = 0; j < count; ++j) {
        const size_t i = ZoneIndex(run[j].slot, run[j].zone);
        sum += run[j].sum;
        ch3 += state.densityCh3[i];
        ch2 += state.densityCh2[i];
        ch1 += state.densityCh1[i];
    }
    // The candidates ascend by sum, so the first one is the thinnest zone of the run. Its own
    // densities are replaced by the means; the other zones of the run stay as they were. The count
    // must be at least 1.
    const size_t i = ZoneIndex(run[0].slot, run[0].zone);
    state.densitySum[i] = SaturateToInt16(sum / count);
    state.densityLevel[i] = TableLevelOfSum(sum / count);
    state.densityCh3[i] = static_cast<int16_t>(ch3 / count);
    state.densityCh2[i] = static_cast<int16_t>(ch2 / count);
    state.densityCh1[i] = static_cast<int16_t>(ch1 / count);
    // The differences are taken from the averaged channels, so they agree with the densities just
    // stored.
    state.diff32[i] = SaturateToInt16(int32_t{state.densityCh3[i]} - state.densityCh2[i]);
    state.diff12[i] = SaturateToInt16(int32_t{state.densityCh1[i]} - state.densityCh2[i]);
}

// The longest run of the n ascending candidates (the first of equal length); its start.
int32_t LongestBaseRun(const BaseCandidate* kept, int32_t n, int32_t* length) {
    // Needs at least one candidate. When the whole spread is below the step no gap can split it,
    // and all n form one run.
    if (kept[n - 1].sum - kept[0].sum < kBaseRunStep) {
        *length = n;
        return 0;
    }
    int32_t bestStart = 0, bestLength = 0, start = 0;
    for (int32_t j = 1; j <= n; ++j) {
        // The extra turn with j == n closes the last run. Sums of 100, 104, 120, 125 and 131 split
        // at the step of 16 into runs of 2 and 3, so the start is 2 and the length 3.
        if (j < n && kept[j].sum - kept[j - 1].sum < kBaseRunStep) continue;
        if (j - start > bestLength) {
            bestStart = start;
            bestLength = j - start;
        }
        start = j;
    }
    *length = bestLength;
    return bestStart;
}

int32_t FindThinnestZone(const PhotofinishingState& state, uint32_t first, uint32_t last,
                         int32_t limit, uint32_t* slot, uint32_t* zone) {
    // Starting at the limit means that only thinner zones are accepted. If there is none, the
    // limit is returned and slot and zone keep the caller's values; among equal sums the first
    // found stays.
    int32_t best = limit;
    for (uint32_t s = first; s <= last; ++s) {
        if (!IsBaseSearchSlot(state, s)) continue;
        for (int32_t z = 0; z < kZonesPerSlot; ++z) {
            const int32_t sum = state.densitySum[ZoneIndex(s, z)];
            if (sum >= best) continue;
            best = sum;
            *slot = s;
            *zone = static_cast<uint32_t>(z);
        }
    }
    return best;
}

// The mean of m over the levels that have a count, carried upward from the lowest one; false
// when no level has a count.
bool LevelMeans(const PhotofinishingState& state, const int32_t* sums, int64_t* means,
                int32_t* lowest) {
    *lowest = -1;
    // With counts only at levels 10 and 12, level 11 repeats the mean of 10, levels above 12
    // repeat that of 12, and those below 10 get 0.
    for (int32_t l = 0; l < kDensityLevels; ++l) {
        if (state.levelCount[l] > 0)
            means[l] = sums[l] / state.levelCount[l];
        else if (*lowest >= 0)
            means[l] = means[l - 1];
        else
            means[l] = 0;
        if (state.levelCount[l] > 0 && *lowest < 0) *lowest = l;
    }
    return *lowest >= 0;
}

// One grey line from its level means: the first three levels from growing windows, the rest a
// weighted seven-level mean, flat below the lowest level and above level 41.
void SmoothLine(const int64_t* means, const int32_t* weights, int32_t lowest, int32_t* line) {
    // Reading through the clamp repeats the top level's mean when a window reaches past the table,
    // while put drops results that would land there.
    auto m = [&](int32_t l) { return means[ClampLevel(l)]; };
    auto put = [&](int32_t l, int64_t value) {
        if (l <= kLastDensityLevel) line[l] = SaturateToInt32(value);
    };
    // The windows hold 1, 3 and 5 levels and start at the lowest filled one, so the zeros below it
    // do not enter the means.
    put(lowest, m(lowest));
    put(lowest + 1, (m(lowest) + m(lowest + 1) + m(lowest + 2)) / 3);
    put(lowest + 2,
        (m(lowest) + m(lowest + 1) + m(lowest + 2) + m(lowest + 3) + m(lowest + 4)) / 5);
    constexpr int32_t kTopSmoothed = 41;
    // Stopping at 41 keeps the window of three levels either side within 0 .. 44, so the weights
    // need no clamp. The weights must be positive, or the total could be 0.
    for (int32_t l = lowest + 3; l <= kTopSmoothed; ++l) {
        int64_t weighted = 0, total = 0;
        for (int32_t j = l - 3; j <= l + 3; ++j) {
            weighted += weights[j] * m(j);
            total += weights[j];
        }
        line[l] = SaturateToInt32((weighted + total / 2) / total);
    }
    // This fill comes before the top one: if the lowest level lies above 41, it is what gives
    // line[41] its value, which the next loop then copies upward.
    for (int32_t l = 0; l < lowest; ++l)
        line[l] = line[lowest];
    for (int32_t l = kTopSmoothed + 1; l <= kLastDensityLevel; ++l)
        line[l] = line[kTopSmoothed];
}

// Sector and chroma of (a, b) against the measured grey line (or the picture's mean colour).
void StoreHue(PhotofinishingState& state, size_t i, int64_t a, int64_t b) {
    // The hue is derived from the saturated values, so stored deviation, sector and chroma belong
    // together. A later call for the same zone replaces all four fields, whichever reference it
    // uses.
    state.greyDev32[i] = SaturateToInt16(a);
    state.greyDev12[i] = SaturateToInt16(b);
    const HueClass hue = ClassifyHue(state.greyDev32[i], state.greyDev12[i]);
    state.hueSector[i] = hue.sector;
    state.chroma[i] = hue.chroma;
}

} // namespace

// The later strip steps read the sums, levels and differences derived here, so this runs before
// them.
void ClipFilmDensities(PhotofinishingState& state, uint32_t firstSlot, uint32_t lastSlot) {
    ForEachZone(state, firstSlot, lastSlot, [&](uint32_t, size_t i) {
        int16_t& ch3 = state.densityCh3[i];
        int16_t& ch2 = state.densityCh2[i];
        int16_t& ch1 = state.densityCh1[i];
        ch3 = std::min(ch3, kDensityClip);
        ch2 = std::min(ch2, kDensityClip);
        ch1 = std::min(ch1, kDensityClip);
        // Very negative caller densities would wrap a 16-bit sum: it saturates instead.
        state.densitySum[i] = SaturateToInt16(int32_t{ch3} + ch2 + ch1);
        // Three channels at the clip give 11400, and (11400 + 128) / 256 = 45 is one past the last
        // level, so the clamp brings it to 44.
        state.densityLevel[i] = TableLevelOfSum(state.densitySum[i]);
        state.diff32[i] = SaturateToInt16(int32_t{ch3} - ch2);
        state.diff12[i] = SaturateToInt16(int32_t{ch1} - ch2);
    });
}

void MarkFilmSlots(PhotofinishingState& state, uint32_t firstSlot, uint32_t lastSlot) {
    const uint32_t end = std::min(lastSlot, LastStripSlot(state));
    for (uint32_t s = firstSlot; s <= end; ++s) {
        // The verdict comes from the densities and not from the marks, so a mark spreads to the
        // direct neighbours only and does not run on along the strip.
        const uint16_t mark = SlotMark(state, s);
        if (mark == 0) continue;
        if (s > 0) SetSlotMark(state, s - 1, mark);
        SetSlotMark(state, s, mark);
        // This can mark one slot beyond the requested range, just as the line above can reach one
        // before it.
        if (s <= kLastMarkedNeighbour) SetSlotMark(state, s + 1, mark);
    }
}

void ComputeZoneContrast(PhotofinishingState& state) {
    const uint32_t last = LastStripSlot(state);
    for (int32_t z = 0; z < kZonesPerSlot; ++z) {
        // The end slots lack a neighbour on one side, so they get contrast 0 instead of a measured
        // one.
        state.zoneContrast[ZoneIndex(0, z)] = 0;
        state.zoneContrast[ZoneIndex(last, z)] = 0;
    }
    for (uint32_t s = 1; s < last; ++s)
        for (int32_t z = 0; z < kZonesPerSlot; ++z) {
            const size_t i = ZoneIndex(s, z);
            // The contrast is the spread over the zone and its up to four direct neighbours. A
            // zone of 3000 beside 2800, 3100, 4900 and 3050 gets 4900 - 2800 = 2100, which
            // ComputeLimitMargin leaves out as not flat.
            int32_t high = state.densitySum[i], low = high;
            auto take = [&](size_t j) {
                high = std::max<int32_t>(high, state.densitySum[j]);
                low = std::min<int32_t>(low, state.densitySum[j]);
            };
            take(ZoneIndex(s - 1, z));
            take(ZoneIndex(s + 1, z));
            if (z > 0) take(i - 1);
            if (z + 1 < kZonesPerSlot) take(i + 1);
            // Two 16-bit sums differ by at most 65535, which just fits the unsigned field.
            state.zoneContrast[i] = static_cast<uint16_t>(high - low);
        }
}

int32_t FindFilmBase(PhotofinishingState& state, uint32_t firstSlot, uint32_t lastSlot,
                     int32_t limit, uint32_t* slot, uint32_t* zone) {
    const uint32_t last = std::min(lastSlot, LastStripSlot(state));
    // A short strip takes its single thinnest zone as it stands, with no averaging and no change
    // to the zone.
    if (state.shortStrip == 1) return FindThinnestZone(state, firstSlot, last, limit, slot, zone);
    std::array<BaseCandidate, kBaseCandidates> kept;
    // Filling the list with the limit keeps it sorted from the start and lets only sums below the
    // limit in.
    kept.fill(BaseCandidate{limit, 0, 0});
    for (uint32_t s = firstSlot; s <= last; ++s) {
        if (!IsBaseSearchSlot(state, s)) continue;
        for (int32_t z = 0; z < kZonesPerSlot; ++z) {
            const int32_t sum = state.densitySum[ZoneIndex(s, z)];
            if (sum >= kept.back().sum) continue;
            // Inserts the zone behind equal sums, so of equal zones the earlier one stays in
            // front. The shift then drops the last and densest entry.
            const auto at =
                std::upper_bound(kept.begin(), kept.end(), sum,
                                 [](int32_t v, const BaseCandidate& c) { return v < c.sum; });
            std::move_backward(at, kept.end() - 1, kept.end());
            *at = BaseCandidate{sum, s, z};
        }
    }
    // Without a zone below the limit the limit itself is returned, and slot and zone are not
    // written.
    if (kept[0].sum >= limit) return limit;
    int32_t n = 0;
    while (n < kBaseCandidates && kept[n].sum < limit)
        ++n;
    int32_t length = 0;
    const int32_t start = LongestBaseRun(kept.data(), n, &length);
    // Changes the record: the first zone of the chosen run now holds the run's means, and the
    // value returned below is read back from it.
    WriteBaseMeans(state, kept.data() + start, length);
    *slot = kept[start].slot;
    *zone = static_cast<uint32_t>(kept[start].zone);
    return state.densitySum[ZoneIndex(kept[start].slot, kept[start].zone)];
}

void BuildReferenceGreyLine(PhotofinishingState& state) {
    const int32_t baseLevel = ClampLevel(state.baseLevel);
    // How far the measured film base lies from the first entry of the default line. The weights
    // then carry this offset up the line in per mille: an offset of 60 at weight 500 turns a
    // default of 140 into 170.
    const int64_t offset32 = int64_t{state.base32} - state.defaultGrey32[0];
    const int64_t offset12 = int64_t{state.base12} - state.defaultGrey12[0];
    for (int32_t l = baseLevel; l <= kLastDensityLevel; ++l) {
        // The default line starts at the film base, so its entry 0 belongs to the base level and
        // not to level 0.
        const int32_t i = l - baseLevel;
        state.refGrey32[l] =
            SaturateToInt32(state.defaultGrey32[i] + offset32 * state.baseWeight[i] / 1000);
        state.refGrey12[l] =
            SaturateToInt32(state.defaultGrey12[i] + offset12 * state.baseWeight[i] / 1000);
    }
    // Levels below the base copy the base level's value, so the loop above must have filled it.
    for (int32_t l = 0; l < baseLevel; ++l) {
        state.refGrey32[l] = state.refGrey32[baseLevel];
        state.refGrey12[l] = state.refGrey12[baseLevel];
    }
}

// Here l counts levels above the film base, as ComputeLimitMargin indexes it. A slope A of 10 with
// an offset of 50 gives 10 * 3 - 50 = -20 at l = 3.
void BuildLimitLines(PhotofinishingState& state) {
    for (int32_t l = 0; l < kDensityLevels; ++l) {
        state.limitLineA[l] = SaturateToInt32(int64_t{state.limitSlopeA} * l - state.limitOffsetA);
        state.limitLineB[l] = SaturateToInt32(int64_t{state.base32minus12} -
                                              int64_t{state.limitSlopeB} * l - state.limitOffsetB);
    }
}

// Reads the line of BuildReferenceGreyLine at the zone's own density level, so that line must be
// built first.
void ComputeReferenceDeviations(PhotofinishingState& state, uint32_t firstSlot, uint32_t lastSlot) {
    ForEachZone(state, firstSlot, lastSlot, [&](uint32_t, size_t i) {
        const int32_t level = ClampLevel(state.densityLevel[i]);
        state.refDev32[i] = SaturateToInt16(int64_t{state.diff32[i]} - state.refGrey32[level]);
        state.refDev12[i] = SaturateToInt16(int64_t{state.diff12[i]} - state.refGrey12[level]);
    });
}

void FlagColouredZonesByReference(PhotofinishingState& state, uint32_t firstSlot,
                                  uint32_t lastSlot) {
    const int32_t* limit = state.refLimit;
    ForEachZone(state, firstSlot, lastSlot, [&](uint32_t, size_t i) {
        const int64_t p = state.refDev32[i], q = state.refDev12[i];
        const int64_t d = int64_t{state.densitySum[i]} - state.baseSum;
        // The allowed deviation grows with the zone's density above the film base.
        auto F = [&](int32_t x, int32_t y) { return d * x * y / 3000 + x; };
        // G is the negative of F, for deviations on the other side. With d = 1500, x = 100 and y =
        // 2 the limits are 200 and -200.
        auto G = [&](int32_t x, int32_t y) { return -(d * x * y / 3000) - x; };
        bool flagged;
        // The signs and order of p and q choose both the measure and the limit pair. With equal
        // signs the deviation farther from zero is tested alone; with p positive and q negative
        // their difference is.
        if (p >= q) {
            if (q >= 0)
                flagged = p > F(limit[2], limit[3]);
            else if (p < 0)
                flagged = q < G(limit[0], limit[1]);
            else
                flagged = p - q > F(limit[2], limit[3]);
        } else if (q <= 0) {
            flagged = p < G(limit[0], limit[1]);
        } else {
            // Splits the cases with q positive and larger than p by their ratio. For q = 100 the
            // quarter is 25: p = 40 uses limits 8 and 9, p = 0 uses 6 and 7, and p = -25 tests p -
            // q = -125 against 4 and 5.
            const int64_t quarter = (q + 2) / 4;
            if (p > quarter)
                flagged = q > F(limit[8], limit[9]);
            else if (p > -quarter)
                flagged = q > F(limit[6], limit[7]);
            else
                flagged = p - q < G(limit[4], limit[5]);
        }
        if (!flagged) return;
        state.zoneFlags[i] |= kZoneColoured;
        ++state.colouredZoneCount;
    });
}

// The grey line arrays serve as plain sums until SmoothGreyLine turns them into the line, so they
// are cleared together with the counts before a new accumulation.
void ClearGreyStatistics(PhotofinishingState& state) {
    std::fill(std::begin(state.levelCount), std::end(state.levelCount), 0);
    std::fill(std::begin(state.greyLine32), std::end(state.greyLine32), 0);
    std::fill(std::begin(state.greyLine12), std::end(state.greyLine12), 0);
}

void AccumulateGreyStatistics(PhotofinishingState& state, uint32_t firstSlot, uint32_t lastSlot) {
    auto add = [&](int32_t level, int64_t d32, int64_t d12) {
        const int32_t l = ClampLevel(level);
        ++state.levelCount[l];
        state.greyLine32[l] = SaturateToInt32(state.greyLine32[l] + d32);
        state.greyLine12[l] = SaturateToInt32(state.greyLine12[l] + d12);
    };
    ForEachZone(state, firstSlot, lastSlot, [&](uint32_t s, size_t i) {
        // Coloured zones would pull the grey line toward their colour, so the reference flags must
        // be set before this runs.
        if (IsSlotExcluded(state, s) || (state.zoneFlags[i] & kZoneColoured) != 0) return;
        add(state.densityLevel[i], state.diff32[i], state.diff12[i]);
    });
    // The film base joins as one sample of its own in each call, so at least one level has a count
    // even if no zone qualifies.
    add(state.baseLevel, state.base32, state.base12);
}

void SmoothGreyLine(PhotofinishingState& state) {
    int64_t means32[kDensityLevels], means12[kDensityLevels];
    int32_t lowest = 0;
    // Without any count the arrays are left as they are.
    if (!LevelMeans(state, state.greyLine32, means32, &lowest)) return;
    LevelMeans(state, state.greyLine12, means12, &lowest);
    int64_t total = 0;
    for (int32_t count : state.levelCount)
        total += count;
    // Thinly filled levels weigh less in the smoothing.
    int32_t weights[kDensityLevels];
    // With 10000 samples the threshold is 10250 / 500 = 20, so levels with fewer than 20 weigh 1
    // and the others 4. Below 250 samples in total it is 0 and all levels weigh 4.
    for (int32_t l = 0; l < kDensityLevels; ++l)
        weights[l] = state.levelCount[l] < (total + 250) / 500 ? 1 : 4;
    // The line can overwrite its own sums because the means were copied to local arrays first.
    SmoothLine(means32, weights, lowest, state.greyLine32);
    SmoothLine(means12, weights, lowest, state.greyLine12);
}

// Signs and size ratios of a and b pick one of twelve sectors. The chroma is the larger magnitude
// when the signs agree and the sum of both when they are opposite.
HueClass ClassifyHue(int16_t a, int16_t b) {
    // 16-bit arithmetic throughout, as the hue classes were tuned in.
    auto w = [](int32_t v) { return static_cast<int16_t>(v); };
    // Doubling can wrap: 20000 becomes -25536, and the comparisons below then work with that
    // value.
    const int16_t twoA = w(2 * a), twoB = w(2 * b);
    if (a > 0) {
        if (a >= twoB) {
            // (30, 10) gives sector 10 with chroma 30, and (30, -10) gives sector 11 with chroma
            // 40.
            if (b >= 0) return {10, a};
            return {static_cast<int16_t>(a > w(-b) ? 11 : 12), w(a - b)};
        }
        if (a >= b) return {9, a};
        // Reached when b exceeds a: (5, 20) is sector 7, (15, 20) sector 8, both with chroma 20.
        return {static_cast<int16_t>(twoA < b ? 7 : 8), b};
    }
    if (a <= twoB) {
        // The neutral point (0, 0) ends here, as sector 4 with chroma 0.
        if (b <= 0) return {4, w(-a)};
        return {static_cast<int16_t>(a < w(-b) ? 5 : 6), w(b - a)};
    }
    if (a <= b) return {3, w(-a)};
    return {static_cast<int16_t>(twoA > b ? 1 : 2), w(-b)};
}

// Measures against the line SmoothGreyLine leaves behind; run earlier, it would subtract raw sums.
void ClassifyZoneHues(PhotofinishingState& state, uint32_t firstSlot, uint32_t lastSlot) {
    ForEachZone(state, firstSlot, lastSlot, [&](uint32_t, size_t i) {
        const int32_t level = ClampLevel(state.densityLevel[i]);
        StoreHue(state, i, int64_t{state.diff32[i]} - state.greyLine32[level],
                 int64_t{state.diff12[i]} - state.greyLine12[level]);
    });
}

// Replaces the deviations and hues of the picture's zones with ones taken from the picture's mean
// colour, so picMean32 and picMean12 must be computed before.
void ClassifyPictureHues(PhotofinishingState& state, int32_t k) {
    uint32_t first = 0, last = 0;
    if (!PictureRange(state, k, &first, &last)) return;
    ForEachZone(state, first, last, [&](uint32_t, size_t i) {
        StoreHue(state, i, int64_t{state.diff32[i]} - state.picMean32[k],
                 int64_t{state.diff12[i]} - state.picMean12[k]);
    });
}

void FlagColouredZonesByHue(PhotofinishingState& state, uint32_t firstSlot, uint32_t lastSlot) {
    ForEachZone(state, firstSlot, lastSlot, [&](uint32_t, size_t i) {
        if ((state.zoneFlags[i] & kZoneColoured) != 0) return;
        const int32_t sector = state.hueSector[i];
        // Selects where the sector's two limits start in hueLimit; sectors 1 to 4 fall through to
        // the first pair.
        const int32_t pair = sector == 5 || sector == 6     ? 2
                             : sector >= 7 && sector <= 9   ? 4
                             : sector >= 10 && sector <= 12 ? 6
                                                            : 0;
        // The limit rises from lo at the film base to hi at 1500 above it. With lo = 100, hi = 400
        // and d = 500 it is 100 + 300 * 500 / 1500 = 200.
        const int64_t lo = state.hueLimit[pair], hi = state.hueLimit[pair + 1];
        const int64_t d = int64_t{state.densitySum[i]} - state.baseSum;
        // Thin zones near the film base are allowed less colour.
        const int64_t limit = d < 1500 ? lo + (hi - lo) * d / 1500 : hi;
        if (state.chroma[i] > limit) state.zoneFlags[i] |= kZoneColoured;
    });
}

} // namespace kro
