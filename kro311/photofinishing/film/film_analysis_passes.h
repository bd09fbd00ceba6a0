// The passes the film analysis driver runs over a strip and its pictures: the strip
// measurements (clipping, slot marks, film base, grey and limit lines, coloured zones), the
// picture preparation, the exposure decision and the colour aims. The driver reaches them through
// one table, so that a record can run with other passes (tests record the order of the calls).
// The passes live in film_strip_passes.cpp, film_picture_preparation.cpp,
// film_exposure_decision.cpp, film_exposure_terms.cpp and film_exposure_groups.cpp; the steps
// they are made of are declared in film_pass_steps.h.
#ifndef KRO311_PHOTOFINISHING_FILM_FILM_ANALYSIS_PASSES_H
#define KRO311_PHOTOFINISHING_FILM_FILM_ANALYSIS_PASSES_H

#include <cstdint>

namespace kro {

struct PhotofinishingState;

// Slot ranges are inclusive; k is a picture number 1 .. pictureCount.
struct FilmAnalysisPasses {
    // strip measurements
    void (*clipFilmDensities)(PhotofinishingState& state, uint32_t firstSlot, uint32_t lastSlot);
    void (*markFilmSlots)(PhotofinishingState& state, uint32_t firstSlot, uint32_t lastSlot);
    void (*computeZoneContrast)(PhotofinishingState& state);
    // The film-base density sum, or limit when no zone is thinner; names the zone found.
    int32_t (*findFilmBase)(PhotofinishingState& state, uint32_t firstSlot, uint32_t lastSlot,
                            int32_t limit, uint32_t* slot, uint32_t* zone);
    void (*buildReferenceGreyLine)(PhotofinishingState& state);
    void (*buildLimitLines)(PhotofinishingState& state);
    void (*computeReferenceDeviations)(PhotofinishingState& state, uint32_t firstSlot,
                                       uint32_t lastSlot);
    void (*flagColouredZonesByReference)(PhotofinishingState& state, uint32_t firstSlot,
                                         uint32_t lastSlot);
    void (*clearGreyStatistics)(PhotofinishingState& state);
    void (*accumulateGreyStatistics)(PhotofinishingState& state, uint32_t firstSlot,
                                     uint32_t lastSlot);
    void (*smoothGreyLine)(PhotofinishingState& state);
    void (*classifyZoneHues)(PhotofinishingState& state, uint32_t firstSlot, uint32_t lastSlot);
    void (*flagColouredZonesByHue)(PhotofinishingState& state, uint32_t firstSlot,
                                   uint32_t lastSlot);
    // picture preparation
    void (*preparePictureRange)(PhotofinishingState& state, int32_t k);
    void (*applyZonePositionTemplate)(PhotofinishingState& state, int32_t k);
    void (*markDenseZones)(PhotofinishingState& state, int32_t k);
    void (*groupPictureMargins)(PhotofinishingState& state, int32_t k);
    // exposure decision (marks the picture PicTreated) and colour aims (writes its results)
    void (*treatFilmPicture)(PhotofinishingState& state, int32_t k);
    void (*computeColourAims)(PhotofinishingState& state, int32_t k);
};

// The library's passes: the functions below.
extern const FilmAnalysisPasses kFilmAnalysisPasses;

// The passes a record runs with: its own table, or the library's.
const FilmAnalysisPasses& PassesOf(const PhotofinishingState& state);

void ClipFilmDensities(PhotofinishingState& state, uint32_t firstSlot, uint32_t lastSlot);
void MarkFilmSlots(PhotofinishingState& state, uint32_t firstSlot, uint32_t lastSlot);
void ComputeZoneContrast(PhotofinishingState& state);
int32_t FindFilmBase(PhotofinishingState& state, uint32_t firstSlot, uint32_t lastSlot,
                     int32_t limit, uint32_t* slot, uint32_t* zone);
void BuildReferenceGreyLine(PhotofinishingState& state);
void BuildLimitLines(PhotofinishingState& state);
void ComputeReferenceDeviations(PhotofinishingState& state, uint32_t firstSlot, uint32_t lastSlot);
void FlagColouredZonesByReference(PhotofinishingState& state, uint32_t firstSlot,
                                  uint32_t lastSlot);
void ClearGreyStatistics(PhotofinishingState& state);
void AccumulateGreyStatistics(PhotofinishingState& state, uint32_t firstSlot, uint32_t lastSlot);
void SmoothGreyLine(PhotofinishingState& state);
void ClassifyZoneHues(PhotofinishingState& state, uint32_t firstSlot, uint32_t lastSlot);
void FlagColouredZonesByHue(PhotofinishingState& state, uint32_t firstSlot, uint32_t lastSlot);
void PreparePictureRange(PhotofinishingState& state, int32_t k);
void ApplyZonePositionTemplate(PhotofinishingState& state, int32_t k);
void MarkDenseZones(PhotofinishingState& state, int32_t k);
void GroupPictureMargins(PhotofinishingState& state, int32_t k);
void TreatFilmPicture(PhotofinishingState& state, int32_t k);
void ComputeColourAims(PhotofinishingState& state, int32_t k);

} // namespace kro

#endif
