// The table of the film analysis passes the driver runs by default.
#include "kro311/photofinishing/film/film_analysis_passes.h"

#include "kro311/photofinishing/film/photofinishing_state.h"

namespace kro {

// The driver calls these entries without testing them, so an entry left out would be a null call.
// The header's extern declaration gives this const table external linkage, and the designators
// must keep the order of the struct's fields.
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

// Returns a reference, not a copy, so a record's own table must stay alive for the whole run and
// must have every entry filled.
const FilmAnalysisPasses& PassesOf(const PhotofinishingState& state) {
    return state.passes != nullptr ? *state.passes : kFilmAnalysisPasses;
}

} // namespace kro
