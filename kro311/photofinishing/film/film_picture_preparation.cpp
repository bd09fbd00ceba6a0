// The preparation of each picture before it is decided: its analysed range with the dense edge
// slots left out, its mean colour and density, the position classes of its zones, its dense
// zones and borders, and the limit margin that tells whether its colour lies beyond the film's
// grey limits, shared by similar neighbours.
#include <algorithm>
#include <cstdlib>

#include "kro311/photofinishing/film/film_analysis_passes.h"
#include "kro311/photofinishing/film/film_pass_steps.h"

namespace kro {

namespace {

// A slot whose thinnest channel-1 zone lies this far above the picture's thinnest is a dense
// edge; a zone of the first or last slot further than kDenseEdgeZone likewise.
constexpr int32_t kDenseEdgeSlot = 1801;
// Integer differences make the two limits one rule: the slot test asks for 1801 or more, the zone
// test passes over 1800 or less, so both take whatever is more than 1800 above the thinnest.
constexpr int32_t kDenseEdgeZone = 1800;
// When more of the picture than this (per mille) is excluded, the dense-edge marks are taken
// back: such a picture is dense throughout, not at its edges.
constexpr int64_t kDenseEdgeShareLimit = 850;
// Dense zones lie above this share (per mille) of the picture's density spread, itself limited
// to kDenseSpreadLimit.
constexpr int32_t kDenseSpreadLimit = 3000;
// With sums from 1000 to 3000 the threshold is 1000 + 2000 * 624 / 1000 = 2248, and zones above it
// are dense.
constexpr int64_t kDenseShare = 624;
// Margins of pictures this close in mean colour (and not far below the limits) are shared.
constexpr int64_t kMarginColourDistance = 350;
// The -1000 that ComputeLimitMargin stores for a picture without zones above the base lies under
// this floor, so such a picture is not averaged with its neighbours.
constexpr int32_t kMarginFloor = -259;

// The result is capped at 9999, the same start value PreparePictureRange uses for the picture's
// thinnest zone.
int32_t SmallestCh1(const PhotofinishingState& state, uint32_t slot) {
    int32_t smallest = 9999;
    for (int32_t z = 0; z < kZonesPerSlot; ++z)
        smallest = std::min<int32_t>(smallest, state.densityCh1[ZoneIndex(slot, z)]);
    return smallest;
}

// The mark goes to zone 0 because IsSlotExcluded looks only there. The bound keeps a neighbour
// index from reaching past the zone arrays.
void MarkDenseEdge(PhotofinishingState& state, uint32_t slot) {
    if (slot < kStripSlots) state.zoneFlags[ZoneIndex(slot, 0)] |= kSlotDenseEdge;
}

// Slots at either end of the range whose thinnest zone is far denser than the picture's
// thinnest, then single zones of the end slots.
void MarkDenseEdges(PhotofinishingState& state, uint32_t first, uint32_t last, int32_t thinnest) {
    // The walk goes inward and stops at the first slot that is not dense. The slot holding the
    // picture's thinnest zone has a difference of 0, so it ends there at the latest, and the
    // neighbour marked along with a dense slot still lies inside the range.
    for (uint32_t s = first; s <= last && SmallestCh1(state, s) - thinnest >= kDenseEdgeSlot; ++s) {
        MarkDenseEdge(state, s);
        MarkDenseEdge(state, s + 1);
    }
    // The index is unsigned: stepping down from slot 0 would wrap to a huge value that still
    // passes s >= first, hence the break at 0.
    for (uint32_t s = last; s >= first && SmallestCh1(state, s) - thinnest >= kDenseEdgeSlot; --s) {
        MarkDenseEdge(state, s);
        if (s > 0) MarkDenseEdge(state, s - 1);
        if (s == 0) break;
    }
    // One dense zone is enough to exclude an end slot. The zone takes the mark itself and passes
    // it to zone 0, and the scan stops there, so at most one zone above zone 0 is marked per slot;
    // ClearDenseEdges relies on that.
    for (uint32_t s : {first, last})
        for (int32_t z = 0; z < kZonesPerSlot; ++z) {
            const size_t i = ZoneIndex(s, z);
            if (state.densityCh1[i] - thinnest <= kDenseEdgeZone) continue;
            state.zoneFlags[i] |= kSlotDenseEdge;
            MarkDenseEdge(state, s);
            break;
        }
}

// Takes the dense-edge marks of the range back: from zone 0 and the first zone above it.
void ClearDenseEdges(PhotofinishingState& state, uint32_t first, uint32_t last) {
    for (uint32_t s = first; s <= last; ++s) {
        uint16_t& word = state.zoneFlags[ZoneIndex(s, 0)];
        if ((word & kSlotDenseEdge) == 0) continue;
        word &= static_cast<uint16_t>(~kSlotDenseEdge);
        // A slot marked as a whole has no marked zone up here and the loop runs through without
        // effect. One marked for a single zone has just one, so the search ends after clearing it.
        for (int32_t z = 1; z < kZonesPerSlot; ++z) {
            uint16_t& zone = state.zoneFlags[ZoneIndex(s, z)];
            if ((zone & kSlotDenseEdge) == 0) continue;
            zone &= static_cast<uint16_t>(~kSlotDenseEdge);
            break;
        }
    }
}

// Only SlotBad slots are left out here. Dense-edge slots still count, unlike in picMeanSumUsable,
// which ComputePictureMeanSum takes over the usable zones alone.
void ComputePictureMeans(PhotofinishingState& state, int32_t k, uint32_t first, uint32_t last) {
    int64_t sum32 = 0, sum12 = 0, sum = 0, slots = 0;
    for (uint32_t s = first; s <= last; ++s) {
        if ((state.zoneFlags[ZoneIndex(s, 0)] & kSlotBad) != 0) continue;
        ++slots;
        for (int32_t z = 0; z < kZonesPerSlot; ++z) {
            const size_t i = ZoneIndex(s, z);
            sum32 += state.diff32[i];
            sum12 += state.diff12[i];
            sum += state.densitySum[i];
        }
    }
    const int64_t zones = slots * kZonesPerSlot;
    // Zero zones means that the whole range is bad; the means are then 0 instead of a division by
    // zero.
    state.picMean32[k] = zones == 0 ? 0 : SaturateToInt32(sum32 / zones);
    state.picMean12[k] = zones == 0 ? 0 : SaturateToInt32(sum12 / zones);
    state.picMeanSum[k] = zones == 0 ? 0 : SaturateToInt32(sum / zones);
}

// Marks ZoneDenseBorder on the zones above t met from one end of a line of zones, up to the
// first that is not.
template <typename Next>
void MarkBorderRun(PhotofinishingState& state, int32_t count, int32_t t, Next zoneAt) {
    for (int32_t j = 0; j < count; ++j) {
        const int64_t i = zoneAt(j);
        // An excluded slot neither takes the border mark nor ends the run, so a border can
        // continue on its far side.
        if (i < 0) continue; // an excluded slot, passed over
        if (state.densitySum[i] <= t) return;
        state.zoneFlags[i] |= kZoneDenseBorder;
    }
}

// Four sweeps run inward from the sides of the picture: up and down the zones of a slot, then
// along the slots in both directions for each zone position. A dense zone enclosed by thinner ones
// is reached by none of them and stays without the border mark.
void MarkDenseBorders(PhotofinishingState& state, uint32_t first, uint32_t last, int32_t t) {
    const int32_t slots = static_cast<int32_t>(last - first + 1);
    for (uint32_t s = first; s <= last; ++s) {
        if (IsSlotExcluded(state, s)) continue;
        MarkBorderRun(state, kZonesPerSlot, t, [&](int32_t j) { return int64_t(ZoneIndex(s, j)); });
        MarkBorderRun(state, kZonesPerSlot, t,
                      [&](int32_t j) { return int64_t(ZoneIndex(s, kZonesPerSlot - 1 - j)); });
    }
    // The inner lambda copies z and upward because they are parameters of the outer call and are
    // gone by the time MarkBorderRun calls it. The -1 stands for an excluded slot.
    auto across = [&](int32_t z, bool upward) {
        return [&, z, upward](int32_t j) {
            const uint32_t s = upward ? first + j : last - j;
            return IsSlotExcluded(state, s) ? int64_t{-1} : int64_t(ZoneIndex(s, z));
        };
    };
    for (int32_t z = kZonesPerSlot - 1; z >= 0; --z)
        MarkBorderRun(state, slots, t, across(z, true));
    for (int32_t z = kZonesPerSlot - 1; z >= 0; --z)
        MarkBorderRun(state, slots, t, across(z, false));
}

// Reads picture k + 1, so k must lie below pictureCount and the margin of k + 1 must be computed
// already. Mean differences of 200 and 100 give a distance of 300, which is similar; 200 and 150
// give 350, which is not.
bool MarginsSimilar(const PhotofinishingState& state, int32_t k) {
    const int64_t distance = std::llabs(int64_t{state.picMean32[k]} - state.picMean32[k + 1]) +
                             std::llabs(int64_t{state.picMean12[k]} - state.picMean12[k + 1]);
    return distance < kMarginColourDistance && state.picLimitMargin[k] >= kMarginFloor &&
           state.picLimitMargin[k + 1] >= kMarginFloor;
}

void MarkCastMarginIfAbove(PhotofinishingState& state, int32_t k) {
    if (state.picLimitMargin[k] > 0) state.picFlags[k] |= kPicCastMargin;
}

} // namespace

// The number is checked before the arrays are indexed, and an invalid one leaves the outputs
// untouched. For an empty range they are written all the same, so callers must look at the result
// first.
bool PictureRange(const PhotofinishingState& state, int32_t k, uint32_t* first, uint32_t* last) {
    if (k < 1 || k > state.pictureCount) return false;
    *first = state.picFirstSlot[k];
    *last = std::min(state.picLastSlot[k], LastStripSlot(state));
    return *first <= *last;
}

void PreparePictureRange(PhotofinishingState& state, int32_t k) {
    if (k < 1 || k > state.pictureCount) return;
    // The slots picStart and picEnd themselves are left out: a picture from 10 to 30 is analysed
    // over 11 to 29.
    state.picFirstSlot[k] = state.picStart[k] + 1;
    state.picLastSlot[k] = state.picEnd[k] - 1;
    uint32_t first = 0, last = 0;
    // The flag has to go before anything asks IsSlotUsable, since a leftover one would make
    // excluded slots count as usable.
    state.picFlags[k] &= static_cast<uint16_t>(~kPicAllUsable);
    if (!PictureRange(state, k, &first, &last)) {
        state.picExcludedSlotZones[k] = 0;
        state.picZones[k] = 0;
        state.picUsableZones[k] = 0;
        state.picMean32[k] = state.picMean12[k] = state.picMeanSum[k] = 0;
        state.picMeanSumUsable[k] = 0;
        return;
    }
    int32_t thinnest = 9999;
    for (uint32_t s = first; s <= last; ++s)
        thinnest = std::min(thinnest, SmallestCh1(state, s));
    MarkDenseEdges(state, first, last, thinnest);
    const int64_t length = last - first + 1;
    int64_t excluded = 0;
    for (uint32_t s = first; s <= last; ++s)
        excluded += IsSlotExcluded(state, s) ? 1 : 0;
    // Of 20 slots, 17 excluded give 850 and the marks stay; 18 give 900 and they are taken back.
    if (excluded * 1000 / length > kDenseEdgeShareLimit) {
        ClearDenseEdges(state, first, last);
        // With the count at 0 the picture receives kPicAllUsable below, so slots that still carry
        // SlotBad are usable for it too.
        excluded = 0;
    }
    state.picExcludedSlotZones[k] = static_cast<uint16_t>(excluded * kZonesPerSlot);
    state.picZones[k] = static_cast<int32_t>(length * kZonesPerSlot);
    state.picUsableZones[k] = static_cast<int16_t>(state.picZones[k] - excluded * kZonesPerSlot);
    // The truncated quotient is 1000 only when nothing is excluded: even one slot of the full 248
    // gives 248 * 1000 / 247 = 1004.
    if (state.picUsableZones[k] > 0 &&
        int64_t{state.picZones[k]} * 1000 / state.picUsableZones[k] == 1000)
        state.picFlags[k] |= kPicAllUsable;
    ComputePictureMeans(state, k, first, last);
    // Runs last because it divides by picUsableZones and picks its zones by kPicAllUsable, both
    // set just above.
    ComputePictureMeanSum(state, k);
}

void ComputePictureMeanSum(PhotofinishingState& state, int32_t k) {
    uint32_t first = 0, last = 0;
    const int64_t usable = state.picUsableZones[k];
    if (!PictureRange(state, k, &first, &last) || usable <= 0) {
        state.picMeanSumUsable[k] = 0;
        return;
    }
    int64_t sum = 0;
    ForEachUsableZone(state, k, first, last, [&](size_t i) { sum += state.densitySum[i]; });
    // Adding half the divisor rounds to the nearest value: a sum of 20 over 8 zones gives 24 / 8 =
    // 3.
    state.picMeanSumUsable[k] = SaturateToInt16((sum + usable / 2) / usable);
}

void ApplyZonePositionTemplate(PhotofinishingState& state, int32_t k) {
    uint32_t first = 0, last = 0;
    if (!PictureRange(state, k, &first, &last)) return;
    // The index counts from the picture's first slot and advances over excluded slots as well, so
    // later zones keep their place in the template.
    int32_t index = 0;
    for (uint32_t s = first; s <= last; ++s)
        for (int32_t z = 0; z < kZonesPerSlot; ++z, ++index) {
            if (IsSlotExcluded(state, s)) continue;
            uint16_t& flags = state.zoneFlags[ZoneIndex(s, z)];
            // Zones beyond the end of the template get no position bits, which PositionClassNumber
            // reads as class 1.
            const uint16_t position =
                index < kValuesPerPicture ? state.zonePositionTemplate[index] : uint16_t{0};
            flags = static_cast<uint16_t>((flags & ~kZonePositionClass) |
                                          (position & kZonePositionClass));
        }
}

void MarkDenseZones(PhotofinishingState& state, int32_t k) {
    state.picDenseZones[k] = 0;
    state.picDenseClassRatio[k] = 0;
    state.picBorderZones[k] = 0;
    state.picMaxSum[k] = 0;
    state.picMinSum[k] = 9999;
    uint32_t first = 0, last = 0;
    if (!PictureRange(state, k, &first, &last)) return;
    auto forUsable = [&](auto body) { ForEachUsableZone(state, k, first, last, body); };
    forUsable([&](size_t i) {
        state.picMaxSum[k] = std::max(state.picMaxSum[k], state.densitySum[i]);
        state.picMinSum[k] = std::min(state.picMinSum[k], state.densitySum[i]);
    });
    const int32_t high = state.picMaxSum[k];
    int32_t low = state.picMinSum[k];
    // Sums from 2000 to 8000 are wider than the limit, so low becomes 5000 and the threshold 5000
    // + 3000 * 624 / 1000 = 6872. When all sums are equal the threshold equals them and no zone is
    // dense.
    if (high - low > kDenseSpreadLimit) low = high - kDenseSpreadLimit;
    const int32_t t = static_cast<int32_t>(low + int64_t{high - low} * kDenseShare / 1000);
    // Must come before the counting loop below, which reads the border marks set here.
    MarkDenseBorders(state, first, last, t);
    int32_t dense = 0, central = 0, border = 0;
    forUsable([&](size_t i) {
        uint16_t& flags = state.zoneFlags[i];
        if (state.densitySum[i] > t) {
            flags |= kZoneDense;
            ++dense;
            const uint16_t position = flags & kZonePositionClass;
            // Counts position classes 5 and 4, so ApplyZonePositionTemplate has to run first. With
            // 2 such zones among 4 dense ones the ratio is 2 * 1065 / 4 = 532.
            if (position == 0x0800 || position == 0x1000) ++central;
        }
        if ((flags & kZoneDenseBorder) != 0) ++border;
    });
    state.picDenseZones[k] = static_cast<int16_t>(dense);
    state.picBorderZones[k] = static_cast<int16_t>(border);
    if (dense != 0) state.picDenseClassRatio[k] = static_cast<int16_t>(central * 1065 / dense);
}

// Takes the smallest distance to each of the two limit lines over the zones clearly above the film
// base, then the larger of the two. The margin is thus positive only if, for at least one line,
// the measured zones all lie beyond it.
void ComputeLimitMargin(PhotofinishingState& state, int32_t k) {
    uint32_t first = 0, last = 0;
    if (!PictureRange(state, k, &first, &last)) return;
    const int32_t baseLevel = ClampLevel(state.baseLevel);
    bool aboveBase = false, greyFar = false, refFar = false;
    int64_t m1 = INT32_MAX, m2 = INT32_MAX;
    constexpr int32_t kFlatContrast = 1800;
    for (uint32_t s = first; s <= last; ++s)
        for (int32_t z = 0; z < kZonesPerSlot; ++z) {
            const size_t i = ZoneIndex(s, z);
            // Both deviation tests see every zone of the range, before the level and contrast
            // conditions sort zones out.
            greyFar = greyFar || state.greyDev32[i] > 100 || state.greyDev12[i] < -80;
            refFar = refFar || state.refDev32[i] > 100 || state.refDev12[i] < -80;
            if (state.densityLevel[i] <= baseLevel + 1) continue;
            aboveBase = true;
            if (state.zoneContrast[i] >= kFlatContrast) continue;
            // The limit lines are indexed by levels above the base, not by the density level
            // itself.
            const int32_t dl = ClampLevel(int64_t{state.densityLevel[i]} - baseLevel);
            m1 = std::min(m1,
                          int64_t{state.greyDev12[i]} - state.greyDev32[i] - state.limitLineA[dl]);
            m2 = std::min(m2, int64_t{state.diff12[i]} - state.diff32[i] + state.limitLineB[dl]);
        }
    if (!aboveBase) {
        state.picLimitMargin[k] = -1000;
        return;
    }
    // One zone with a strong deviation holds this measure at -100 or lower, so it cannot make the
    // margin positive alone; the other measure still can.
    if (greyFar) m1 = std::min<int64_t>(m1, -100);
    if (refFar) m2 = std::min<int64_t>(m2, -100);
    state.picLimitMargin[k] = SaturateToInt32(std::max(m1, m2));
}

// Expects the pictures from the last down to 1, because picture k is compared with k + 1, whose
// margin must be stored by then.
void GroupPictureMargins(PhotofinishingState& state, int32_t k) {
    if (k < 1 || k > state.pictureCount) return;
    ComputeLimitMargin(state, k);
    if (k == state.pictureCount) {
        state.marginGroupOpen = 0;
        // A strip of one picture has no neighbour to be compared with, so its own margin decides
        // at once.
        if (k == 1) MarkCastMarginIfAbove(state, k);
        return;
    }
    // If 5 and 4 are similar, 4 and 3 too, but 3 and 2 not, the group opens at k = 4 with start 5
    // and closes at k = 2 as pictures 3 to 5.
    const bool grouped = StepPictureGroup(
        state.marginGroupOpen, state.marginGroupStart, k, MarginsSimilar(state, k),
        [&](int32_t upper, int32_t lower) { AverageLimitMargins(state, upper, lower); });
    if (!grouped) MarkCastMarginIfAbove(state, k + 1);
}

void AverageLimitMargins(PhotofinishingState& state, int32_t upper, int32_t lower) {
    lower = std::max(lower, 1);
    upper = std::min<int32_t>(upper, state.pictureCount);
    if (lower > upper) return;
    int64_t sum = 0;
    for (int32_t j = lower; j <= upper; ++j)
        sum += state.picLimitMargin[j];
    // Margins of 30, -10 and 7 give 27 / 3 = 9, so all three pictures get kPicCastMargin, also the
    // one that was negative alone.
    const int32_t mean = SaturateToInt32(sum / (upper - lower + 1));
    for (int32_t j = lower; j <= upper; ++j) {
        state.picLimitMargin[j] = mean;
        if (mean >= 1) state.picFlags[j] |= kPicCastMargin;
    }
}

} // namespace kro
