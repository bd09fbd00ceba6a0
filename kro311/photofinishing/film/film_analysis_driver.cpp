// The film analysis driver: the two front ends, the run, the order of the strip passes with the
// film-base decision, and the picture loop.
#include "kro311/photofinishing/film/film_analysis_driver.h"

#include <algorithm>
#include <cstdlib>

#include "kro311/core/runtime/progress.h"
#include "kro311/photofinishing/film/film_analysis_passes.h"
#include "kro311/photofinishing/film/photofinishing_state.h"

namespace kro {

namespace {

// The film base is searched away from the ends of the strip.
constexpr uint32_t kBaseSearchMargin = 3;
// A strip with fewer usable zones than two pictures (in per cent of one picture) is short.
constexpr int32_t kShortStripPercent = 200;

// Frame i enters the picture table as slots 31 i .. 31 i + 30, centre 31 i + 15, given in
// eighths of a slot.
constexpr int32_t kFrameStartEighths = 3;
constexpr int32_t kFrameEndEighths = 243;
constexpr int32_t kFrameCentreEighths = 123;
constexpr int32_t kFrameEighths = kSlotsPerPicture * 8;

// The three channel densities of the base from its sum and its two differences.
void RebuildBaseChannels(PhotofinishingState& state) {
    const int64_t sum = state.baseSum, d32 = state.base32, d12 = state.base12;
    state.baseCh3 = SaturateToInt16((sum + 2 * d32 - d12) / 3);
    state.baseCh2 = SaturateToInt16((sum - d32 - d12) / 3);
    state.baseCh1 = SaturateToInt16((sum + 2 * d12 - d32) / 3);
}

void TakeDefaultFilmBase(PhotofinishingState& state) {
    state.base32 = state.refPoint32[0];
    state.base12 = state.refPoint12[0];
    state.base32minus12 = SaturateToInt32(int64_t{state.refPoint32[0]} - state.refPoint12[0]);
    state.baseSum = SaturateToInt16(state.refPointSum[0]);
    state.baseLevel = state.refPointLevel[0];
    RebuildBaseChannels(state);
    state.baseSlot = 0;
    state.baseZone = 0;
}

// Moves value toward reference by the per-mille share w of their distance.
int32_t Blend(int64_t value, int64_t reference, int64_t w) {
    return SaturateToInt32(value - (value - reference) * w / 1000);
}

// A measured base on a short strip: kept near reference point 0, blended toward it further out,
// replaced by it beyond kBaseDeviationDefault.
void CheckBaseAgainstReference(PhotofinishingState& state) {
    const int64_t ref32 = state.refPoint32[0], ref12 = state.refPoint12[0];
    const int64_t refDifference = ref32 - ref12;
    const int64_t deviation =
        std::max({std::llabs(state.base32 - ref32), std::llabs(state.base12 - ref12),
                  std::llabs(state.base32minus12 - refDifference)});
    if (deviation <= kBaseDeviationKept) return;
    if (deviation > kBaseDeviationDefault) {
        TakeDefaultFilmBase(state);
        return;
    }
    const int64_t w =
        (deviation - kBaseDeviationKept) * 1000 / (kBaseDeviationDefault - kBaseDeviationKept);
    state.base32 = Blend(state.base32, ref32, w);
    state.base12 = Blend(state.base12, ref12, w);
    state.base32minus12 = Blend(state.base32minus12, refDifference, w);
    state.baseSum = SaturateToInt16(Blend(state.baseSum, state.refPointSum[0], w));
    RebuildBaseChannels(state);
    state.baseLevel = (int32_t{state.baseSum} + 128) >> 8;
}

// TreatFilmPicture(k), then the pictures below k for as long as an exposure group stays open.
void TreatDownward(PhotofinishingState& state, const FilmAnalysisPasses& passes, int32_t k) {
    passes.treatFilmPicture(state, k);
    for (int32_t j = k - 1; j >= 1 && state.exposureGroupOpen == 1; --j)
        passes.treatFilmPicture(state, j);
}

void PreparePictures(PhotofinishingState& state, const FilmAnalysisPasses& passes) {
    for (int32_t k = 1; k <= state.pictureCount; ++k) {
        passes.preparePictureRange(state, k);
        passes.applyZonePositionTemplate(state, k);
        passes.markDenseZones(state, k);
    }
}

// The measured grey line and the hue classes, or, on a strip whose every zone is coloured, the
// cast margin on every picture.
void MeasureGrey(PhotofinishingState& state, const FilmAnalysisPasses& passes) {
    const uint32_t last = state.lastSlot;
    if (state.stripUnusable != 0) {
        for (int32_t k = 1; k <= state.pictureCount; ++k)
            state.picFlags[k] |= kPicCastMargin;
        return;
    }
    passes.clearGreyStatistics(state);
    passes.accumulateGreyStatistics(state, 0, last);
    passes.smoothGreyLine(state);
    passes.classifyZoneHues(state, 0, last);
    passes.flagColouredZonesByHue(state, 0, last);
    if (state.sensitivity[5] != 0)
        for (int32_t k = state.pictureCount; k >= 1; --k)
            passes.groupPictureMargins(state, k);
}

} // namespace

bool IsFilmOrderSize(int32_t n) {
    return n >= 1 && n <= kMaxFilmFrames;
}

void AnalyzeFilmOrder16(PhotofinishingState& state, int32_t n, const int16_t* ch1,
                        const int16_t* ch2, const int16_t* ch3, int16_t* results) {
    if (!IsFilmOrderSize(n) || results == nullptr) return;
    RunFilmAnalysis(state, n, ch1, ch2, ch3);
    for (int32_t i = 0; i < n; ++i) {
        results[3 * i] = static_cast<int16_t>(state.resultCh1[i + 1]);
        results[3 * i + 1] = static_cast<int16_t>(state.resultCh2[i + 1]);
        results[3 * i + 2] = static_cast<int16_t>(state.resultCh3[i + 1]);
    }
}

void AnalyzeFilmOrderFloat(PhotofinishingState& state, int32_t n, const int16_t* ch1,
                           const int16_t* ch2, const int16_t* ch3, float* out1, float* out2,
                           float* out3) {
    if (!IsFilmOrderSize(n) || out1 == nullptr || out2 == nullptr || out3 == nullptr) return;
    RunFilmAnalysis(state, n, ch1, ch2, ch3);
    for (int32_t i = 0; i < n; ++i) {
        out1[i] = static_cast<float>(state.resultCh1[i + 1] / 1000.0);
        out2[i] = static_cast<float>(state.resultCh2[i + 1] / 1000.0);
        out3[i] = static_cast<float>(state.resultCh3[i + 1] / 1000.0);
    }
}

void RunFilmAnalysis(PhotofinishingState& state, int32_t n, const int16_t* ch1, const int16_t* ch2,
                     const int16_t* ch3) {
    if (!IsFilmOrderSize(n) || ch1 == nullptr || ch2 == nullptr || ch3 == nullptr) return;
    // The host's cancel is asked before the strip passes and once a picture, as the frame
    // sampling asks once a channel; a cancel at the first leaves the record as it was.
    const auto poll = [&] {
        if (state.context != nullptr) PollCancel(state.context);
    };
    poll();
    state.analysisMode = kFilmAnalysisMode;
    ResetPhotofinishingState(state);
    // Value 16 c + r of frame f is zone r of slot 31 f + c: the frames follow each other as
    // they are.
    const int32_t values = n * kValuesPerPicture;
    std::copy_n(ch3, values, state.densityCh3);
    std::copy_n(ch2, values, state.densityCh2);
    std::copy_n(ch1, values, state.densityCh1);
    state.lastSlot = static_cast<uint32_t>(n * kSlotsPerPicture - 1);
    for (int32_t i = 0; i < n; ++i)
        AddFilmPicture(state, kFrameStartEighths + kFrameEighths * i,
                       kFrameEndEighths + kFrameEighths * i,
                       kFrameCentreEighths + kFrameEighths * i);
    AnalyzeFilmStrip(state);
    for (int32_t k = state.pictureCount; k >= 1; --k) {
        poll();
        ProcessFilmPicture(state, k);
    }
}

void AnalyzeFilmStrip(PhotofinishingState& state) {
    const FilmAnalysisPasses& passes = PassesOf(state);
    const uint32_t last = state.lastSlot;
    passes.clipFilmDensities(state, 0, last);
    passes.markFilmSlots(state, 0, last);
    state.totalZones = static_cast<int32_t>(last + 1) * state.zonesPerSlot;
    state.usableZones = state.totalZones - state.badSlotCount * state.zonesPerSlot;
    state.shortStrip =
        state.usableZones * 100 / state.valuesPerPicture < kShortStripPercent ? 1 : 0;
    passes.computeZoneContrast(state);
    uint32_t baseSlot = 0, baseZone = 0;
    const int32_t foundSum = passes.findFilmBase(state, kBaseSearchMargin, last - kBaseSearchMargin,
                                                 kNoFilmBase, &baseSlot, &baseZone);
    DecideFilmBase(state, foundSum, baseSlot, baseZone);
    passes.buildReferenceGreyLine(state);
    passes.buildLimitLines(state);
    PreparePictures(state, passes);
    passes.computeReferenceDeviations(state, 0, last);
    passes.flagColouredZonesByReference(state, 0, last);
    if (state.colouredZoneCount == static_cast<int32_t>(last + 1) * kZonesPerSlot)
        state.stripUnusable = 1;
    MeasureGrey(state, passes);
    // The top of the strip is decided now; the pictures below it as the picture loop reaches
    // them.
    const int32_t top = state.pictureCount;
    if (top >= 1) passes.treatFilmPicture(state, top);
    if (top >= 2) TreatDownward(state, passes, top - 1);
    state.stripAnalysed = 1;
}

void DecideFilmBase(PhotofinishingState& state, int32_t foundSum, uint32_t slot, uint32_t zone) {
    // A zone outside the strip cannot be read: as if none was found.
    if (foundSum == kNoFilmBase || slot > state.lastSlot || zone >= uint32_t{kZonesPerSlot}) {
        TakeDefaultFilmBase(state);
        return;
    }
    const size_t i = size_t{slot} * kZonesPerSlot + zone;
    state.base32 = state.diff32[i];
    state.base12 = state.diff12[i];
    state.baseCh3 = state.densityCh3[i];
    state.baseCh2 = state.densityCh2[i];
    state.baseCh1 = state.densityCh1[i];
    state.base32minus12 = state.baseCh3 - state.baseCh1;
    state.baseLevel = state.densityLevel[i];
    state.baseSum = SaturateToInt16(foundSum);
    state.baseSlot = slot;
    state.baseZone = zone;
    if (state.shortStrip == 1) CheckBaseAgainstReference(state);
}

void ProcessFilmPicture(PhotofinishingState& state, int32_t k) {
    if (k < 1 || k > state.pictureCount) return;
    const FilmAnalysisPasses& passes = PassesOf(state);
    if (k > 1 && (state.picFlags[k - 1] & kPicTreated) == 0) TreatDownward(state, passes, k - 1);
    passes.computeColourAims(state, k);
    state.currentPicture = k;
}

} // namespace kro
