// The table of the film analysis passes, and the passes that are not in the library yet: each
// raises kFilmPassesMissing, so that an analysis never answers results it did not compute.
#include "kro311/photofinishing/film/film_analysis_passes.h"

#include "kro311/core/runtime/error_frame.h"
#include "kro311/photofinishing/film/photofinishing_state.h"

namespace kro {

namespace {

[[noreturn]] void PassMissing(const PhotofinishingState& state) {
    RaiseError(kFilmPassesMissing, state.context);
}

} // namespace

const FilmAnalysisPasses kFilmAnalysisPasses = {
    .clipFilmDensities = ClipFilmDensities,
    .markFilmSlots = MarkFilmSlots,
    .computeZoneContrast = ComputeZoneContrast,
    .findFilmBase = FindFilmBase,
    .buildReferenceGreyLine = BuildReferenceGreyLine,
    .buildLimitLines = BuildLimitLines,
    .computeReferenceDeviations = ComputeReferenceDeviations,
    .flagColouredZonesByReference = FlagColouredZonesByReference,
    .clearGreyStatistics = ClearGreyStatistics,
    .accumulateGreyStatistics = AccumulateGreyStatistics,
    .smoothGreyLine = SmoothGreyLine,
    .classifyZoneHues = ClassifyZoneHues,
    .flagColouredZonesByHue = FlagColouredZonesByHue,
    .preparePictureRange = PreparePictureRange,
    .applyZonePositionTemplate = ApplyZonePositionTemplate,
    .markDenseZones = MarkDenseZones,
    .groupPictureMargins = GroupPictureMargins,
    .treatFilmPicture = TreatFilmPicture,
    .computeColourAims = ComputeColourAims,
};

const FilmAnalysisPasses& PassesOf(const PhotofinishingState& state) {
    return state.passes != nullptr ? *state.passes : kFilmAnalysisPasses;
}

void ClipFilmDensities(PhotofinishingState& state, uint32_t, uint32_t) {
    PassMissing(state);
}
void MarkFilmSlots(PhotofinishingState& state, uint32_t, uint32_t) {
    PassMissing(state);
}
void ComputeZoneContrast(PhotofinishingState& state) {
    PassMissing(state);
}
int32_t FindFilmBase(PhotofinishingState& state, uint32_t, uint32_t, int32_t, uint32_t*,
                     uint32_t*) {
    PassMissing(state);
}
void BuildReferenceGreyLine(PhotofinishingState& state) {
    PassMissing(state);
}
void BuildLimitLines(PhotofinishingState& state) {
    PassMissing(state);
}
void ComputeReferenceDeviations(PhotofinishingState& state, uint32_t, uint32_t) {
    PassMissing(state);
}
void FlagColouredZonesByReference(PhotofinishingState& state, uint32_t, uint32_t) {
    PassMissing(state);
}
void ClearGreyStatistics(PhotofinishingState& state) {
    PassMissing(state);
}
void AccumulateGreyStatistics(PhotofinishingState& state, uint32_t, uint32_t) {
    PassMissing(state);
}
void SmoothGreyLine(PhotofinishingState& state) {
    PassMissing(state);
}
void ClassifyZoneHues(PhotofinishingState& state, uint32_t, uint32_t) {
    PassMissing(state);
}
void FlagColouredZonesByHue(PhotofinishingState& state, uint32_t, uint32_t) {
    PassMissing(state);
}
void PreparePictureRange(PhotofinishingState& state, int32_t) {
    PassMissing(state);
}
void ApplyZonePositionTemplate(PhotofinishingState& state, int32_t) {
    PassMissing(state);
}
void MarkDenseZones(PhotofinishingState& state, int32_t) {
    PassMissing(state);
}
void GroupPictureMargins(PhotofinishingState& state, int32_t) {
    PassMissing(state);
}
void TreatFilmPicture(PhotofinishingState& state, int32_t) {
    PassMissing(state);
}
void ComputeColourAims(PhotofinishingState& state, int32_t) {
    PassMissing(state);
}

} // namespace kro
