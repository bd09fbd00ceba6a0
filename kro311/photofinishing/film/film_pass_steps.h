// The steps the film analysis passes are made of, each callable alone (the tests drive them one
// by one), and the few rules every pass shares: where a zone lives, which slots a picture uses,
// how a density sum becomes a level that may index the 45-entry level tables.
#ifndef KRO311_PHOTOFINISHING_FILM_FILM_PASS_STEPS_H
#define KRO311_PHOTOFINISHING_FILM_FILM_PASS_STEPS_H

#include <algorithm>
#include <cstdint>

#include "kro311/photofinishing/film/photofinishing_state.h"

namespace kro {

inline size_t ZoneIndex(uint32_t slot, int32_t zone) {
    return size_t{slot} * kZonesPerSlot + static_cast<size_t>(zone);
}

// Every level that indexes a level table is brought into 0 .. 44 first: densities far outside
// the film's range (caller densities, clipped triples) and caller reference points would
// otherwise reach past the tables.
inline int32_t ClampLevel(int64_t level) {
    return static_cast<int32_t>(std::clamp<int64_t>(level, 0, kLastDensityLevel));
}
// (sum + 128) / 256, truncated toward zero, as a table index.
inline int32_t TableLevelOfSum(int64_t sum) {
    return ClampLevel((sum + 128) / 256);
}

// A slot is excluded when its zone 0 carries SlotBad or SlotDenseEdge.
inline bool IsSlotExcluded(const PhotofinishingState& state, uint32_t slot) {
    return (state.zoneFlags[ZoneIndex(slot, 0)] & (kSlotBad | kSlotDenseEdge)) != 0;
}
// The usable slots of picture k: those not excluded, or all of its range with PicAllUsable.
inline bool IsSlotUsable(const PhotofinishingState& state, int32_t k, uint32_t slot) {
    return (state.picFlags[k] & kPicAllUsable) != 0 || !IsSlotExcluded(state, slot);
}

// Calls body(zone index) for every usable zone of picture k (first .. last its range).
template <typename Body>
void ForEachUsableZone(const PhotofinishingState& state, int32_t k, uint32_t first, uint32_t last,
                       Body body) {
    for (uint32_t s = first; s <= last; ++s)
        if (IsSlotUsable(state, k, s))
            for (int32_t z = 0; z < kZonesPerSlot; ++z)
                body(ZoneIndex(s, z));
}

// The last slot a pass may touch: the strip's last slot, never past the zone arrays.
inline uint32_t LastStripSlot(const PhotofinishingState& state) {
    return std::min<uint32_t>(state.lastSlot, kStripSlots - 1);
}

// The position class number of a zone's position bits: 5 for 0x0800, 4 for 0x1000, 3 for
// 0x1800, 2 for 0x2000, 1 for anything else.
inline int32_t PositionClassNumber(uint16_t flags) {
    switch (flags & kZonePositionClass) {
    case 0x0800:
        return 5;
    case 0x1000:
        return 4;
    case 0x1800:
        return 3;
    case 0x2000:
        return 2;
    default:
        return 1;
    }
}

constexpr int32_t kFilmHueSectors = 12;

// One step of a group of similar neighbouring pictures, walked from the last picture down: a
// similar pair opens a group (its upper picture k + 1 its start) or extends it, a dissimilar pair
// or picture 1 closes it; close(upper, lower) receives the group. False when the pair is
// dissimilar and no group was open.
template <typename Close>
bool StepPictureGroup(uint16_t& open, uint32_t& start, int32_t k, bool similar, Close close) {
    if (similar) {
        if (open == 0) {
            open = 1;
            start = static_cast<uint32_t>(k + 1);
        }
        if (k == 1) {
            open = 0;
            close(static_cast<int32_t>(start), 1);
        }
        return true;
    }
    if (open == 0) return false;
    open = 0;
    close(static_cast<int32_t>(start), k + 1);
    return true;
}

struct HueClass {
    int16_t sector; // 1 .. 12
    int16_t chroma;
};

// ---- strip measurements ----
HueClass ClassifyHue(int16_t a, int16_t b);
void ClassifyPictureHues(PhotofinishingState& state, int32_t k);

// ---- picture preparation ----
// The range of picture k as the picture passes read it: false when it holds no slot of the strip.
bool PictureRange(const PhotofinishingState& state, int32_t k, uint32_t* first, uint32_t* last);
void ComputePictureMeanSum(PhotofinishingState& state, int32_t k);
void ComputeLimitMargin(PhotofinishingState& state, int32_t k);
void AverageLimitMargins(PhotofinishingState& state, int32_t upper, int32_t lower);

// ---- the exposure decision and its terms ----
void ComputeGoodZoneStatistics(PhotofinishingState& state, int32_t k);
void ComputePictureChroma(PhotofinishingState& state, int32_t k);
void ComputePositionDensities(PhotofinishingState& state, int32_t k);
void ComputePositionCorrection(PhotofinishingState& state, int32_t k);
int16_t ComputeBandDensity(PhotofinishingState& state, int32_t k);
void ComputeKeyDensity(PhotofinishingState& state, int32_t k);
void ComputePictureExposure(PhotofinishingState& state, int32_t k);
// The tuning term of a term sum: its dark or bright sensitivity's share.
int32_t ComputeTuningTerm(const PhotofinishingState& state, int16_t termSum);
void ComputeRangeTerms(PhotofinishingState& state, int32_t k);
int32_t ComputeDenseZoneSpread(const PhotofinishingState& state, int32_t k);
void ComputeDensityTerm(PhotofinishingState& state, int32_t k);
// The cast offset of castDiff32 and castDiff12 before castLimit bounds it.
int32_t UnlimitedCastOffset(const PhotofinishingState& state);
void ComputeCastOffset(PhotofinishingState& state, int32_t k);
void ComputeCastTerm(PhotofinishingState& state, int32_t k);
void AttenuateCastTerm(PhotofinishingState& state, int32_t k);
void ComputeClassPeakTerm(PhotofinishingState& state, int32_t k);
int32_t ComputeDenseZoneHue(const PhotofinishingState& state, int32_t k);
void ComputeHighlightTerm(PhotofinishingState& state, int32_t k);
void ComputeSectorSixTerm(PhotofinishingState& state, int32_t k);

// ---- exposure groups and colour aims ----
void GroupSimilarPictures(PhotofinishingState& state, int32_t k);
int32_t ComparePictureMeans(const PhotofinishingState& state, int32_t k);
int32_t ComparePictureZones(PhotofinishingState& state, int32_t k);
int32_t ComparePictureHues(PhotofinishingState& state, int32_t k);
int32_t ComparePictureRegions(const PhotofinishingState& state, int32_t k);
void EqualiseGroupExposure(PhotofinishingState& state, int32_t lower, int32_t upper);
void ComputeNeutralShift(PhotofinishingState& state, int32_t k);

} // namespace kro

#endif
