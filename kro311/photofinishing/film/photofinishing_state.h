// The working record of the film analysis: a film order laid out as a strip of slots of 16
// zones each, the levels and grey lines measured on it, its picture table with each picture's
// results, and the constant tables the analysis reads. All densities are optical densities
// times 1000; a zone's level is (sum of its three densities + 128) / 256, an index of the
// 45-entry level tables.
//
// The record lives only in memory, in the data block of a PhotofinishingAnalysis object. Its
// size here is sizeof(PhotofinishingState), 144,912 bytes (the original block: 165,608 bytes;
// the fields below are those the analysis reads and writes).
#ifndef KRO311_PHOTOFINISHING_FILM_PHOTOFINISHING_STATE_H
#define KRO311_PHOTOFINISHING_FILM_PHOTOFINISHING_STATE_H

#include <algorithm>
#include <cstdint>

struct LibraryContext;

namespace kro {

struct FilmAnalysisPasses;

// The geometry of a strip: a frame is 31 slots of 16 zones, a strip at most 8 frames.
constexpr int32_t kZonesPerSlot = 16;
constexpr int32_t kSlotsPerPicture = 31;
constexpr int32_t kValuesPerPicture = kZonesPerSlot * kSlotsPerPicture; // 496
constexpr int32_t kMaxFilmFrames = 8;
constexpr int32_t kStripSlots = kSlotsPerPicture * kMaxFilmFrames; // 248
constexpr int32_t kStripZones = kStripSlots * kZonesPerSlot;       // 3968
// Levels 0 .. 44.
constexpr int32_t kDensityLevels = 45;
constexpr int32_t kLastDensityLevel = kDensityLevels - 1;
// Pictures are numbered 1 .. 100; element 0 of the picture arrays is not used.
constexpr int32_t kMaxFilmPictures = 100;
constexpr int32_t kPictureSlots = kMaxFilmPictures + 1;
constexpr int32_t kReferencePoints = 4;
constexpr int32_t kSensitivities = 7;
constexpr int32_t kPositionBands = 55;
constexpr int32_t kPositionClasses = 5;
constexpr int32_t kBandWeightCount = 72;
constexpr int32_t kReferenceLimits = 10;
constexpr int32_t kHueLimits = 8;

// The only analysis mode the driver sets; it selects the built-in reference points.
constexpr uint32_t kFilmAnalysisMode = 10;

// Zone flag bits. SlotBad, SlotDenseEdge and SlotEdge mark a slot in the word of its zone 0
// (SlotDenseEdge also single zones); a slot is excluded when zone 0 has SlotBad or
// SlotDenseEdge.
constexpr uint16_t kSlotBad = 0x0001;
constexpr uint16_t kSlotDenseEdge = 0x0002;
constexpr uint16_t kZoneColoured = 0x0004;
constexpr uint16_t kZoneDenseBorder = 0x0010;
constexpr uint16_t kZoneDense = 0x0020;
constexpr uint16_t kZonePositionClass = 0x3800;
constexpr uint16_t kSlotEdge = 0x4000;

// Picture flag bits.
constexpr uint16_t kPicAllUsable = 0x0080;
constexpr uint16_t kPicCastMargin = 0x0100;
constexpr uint16_t kPicNoPositionData = 0x0200;
constexpr uint16_t kPicGroupA = 0x1000;
constexpr uint16_t kPicGroupB = 0x2000;
constexpr uint16_t kPicTreated = 0x4000;

// Caller densities and reference points may be any values of their types: sums and products of
// them are taken in 64 bits and brought back into their fields saturated, never wrapped.
inline int32_t SaturateToInt32(int64_t value) {
    return static_cast<int32_t>(std::clamp<int64_t>(value, INT32_MIN, INT32_MAX));
}
inline int16_t SaturateToInt16(int64_t value) {
    return static_cast<int16_t>(std::clamp<int64_t>(value, INT16_MIN, INT16_MAX));
}

struct PhotofinishingState {
    // ---- geometry, set by every reset ----
    uint8_t zonesPerSlot;
    uint32_t slotsPerPicture;
    uint16_t valuesPerPicture;
    uint32_t lastSlot;

    // ---- zone arrays, element 16 x slot + zone ----
    int16_t densityCh3[kStripZones];
    int16_t densityCh2[kStripZones];
    int16_t densityCh1[kStripZones];
    int16_t densitySum[kStripZones];
    int16_t diff32[kStripZones]; // densityCh3 - densityCh2
    int16_t diff12[kStripZones]; // densityCh1 - densityCh2
    int16_t refDev32[kStripZones];
    int16_t refDev12[kStripZones];
    int16_t greyDev32[kStripZones];
    int16_t greyDev12[kStripZones];
    int16_t hueSector[kStripZones];
    int16_t chroma[kStripZones];
    uint16_t zoneFlags[kStripZones];
    int32_t densityLevel[kStripZones];
    uint16_t zoneContrast[kStripZones];

    // ---- level tables, index = level ----
    int32_t levelCount[kDensityLevels];
    int32_t greyLine32[kDensityLevels];
    int32_t greyLine12[kDensityLevels];
    int32_t limitLineA[kDensityLevels];
    int32_t limitLineB[kDensityLevels];
    // indexed by levels above the level of reference point 0
    int32_t defaultGrey32[kDensityLevels];
    int32_t defaultGrey12[kDensityLevels];
    int32_t refGrey32[kDensityLevels];
    int32_t refGrey12[kDensityLevels];
    int32_t baseWeight[kDensityLevels]; // per mille, a default table

    // ---- strip results: slot marks and the film base ----
    int32_t totalZones;
    int32_t usableZones;
    int32_t badSlotCount;
    uint16_t shortStrip;
    int32_t colouredZoneCount;
    uint32_t baseSlot;
    uint32_t baseZone;
    int16_t baseCh3;
    int16_t baseCh2;
    int16_t baseCh1;
    int16_t baseSum;
    int32_t baseLevel;
    int32_t base32;
    int32_t base12;
    int32_t base32minus12;
    uint32_t stripUnusable;
    uint16_t stripAnalysed;

    // ---- picture table, index = picture number 1 .. 100 ----
    int16_t pictureCount;
    uint8_t pictureListFull;
    int32_t currentPicture; // the picture whose results were computed last
    uint32_t picStart[kPictureSlots];
    uint32_t picEnd[kPictureSlots];
    uint32_t picCentre[kPictureSlots];
    uint32_t picFirstSlot[kPictureSlots];
    uint32_t picLastSlot[kPictureSlots];
    uint16_t picFlags[kPictureSlots];
    int32_t picMean32[kPictureSlots];
    int32_t picMean12[kPictureSlots];
    int32_t picZones[kPictureSlots];
    int32_t picGood32[kPictureSlots];
    int32_t picGood12[kPictureSlots];
    int32_t picLimitMargin[kPictureSlots];
    int32_t picGoodZones[kPictureSlots];
    int32_t picExcludedZones[kPictureSlots];
    int32_t picExcludedPercent[kPictureSlots];
    int32_t picExposure[kPictureSlots]; // a density sum
    int32_t picMeanSum[kPictureSlots];
    int32_t picNeutral32[kPictureSlots];
    int32_t picNeutral12[kPictureSlots];
    int32_t resultCh3[kPictureSlots];
    int32_t resultCh2[kPictureSlots];
    int32_t resultCh1[kPictureSlots];
    int32_t picAim32[kPictureSlots];
    int32_t picAim12[kPictureSlots];
    int16_t picPositionCorrection[kPictureSlots];
    int16_t picCastOffset[kPictureSlots];
    int16_t picMaxSum[kPictureSlots];
    int16_t picMinSum[kPictureSlots];
    int16_t picPositionMean[kPictureSlots];
    int16_t picPositionPeak[kPictureSlots];
    int16_t picDenseZones[kPictureSlots];
    uint16_t picExcludedSlotZones[kPictureSlots];
    int16_t picDenseClassRatio[kPictureSlots];
    int16_t picBorderZones[kPictureSlots];
    int16_t picUsableZones[kPictureSlots];
    int16_t picMeanSumUsable[kPictureSlots];
    int32_t picRangeScore[kPictureSlots];
    int32_t picChroma[kPictureSlots];
    int32_t picSectorChroma[kPictureSlots];
    int32_t picShift32[kPictureSlots];
    int32_t picShift12[kPictureSlots];

    // ---- the picture being decided ----
    int16_t keyDensity;
    int16_t keyOffset; // always 0
    int16_t termSum;
    uint16_t castCountDense;
    uint16_t castCountOther;
    int32_t castDiff32;
    int32_t castDiff12;
    int16_t bandDensity;
    int32_t rangeTermA;
    int32_t rangeTermB;
    int32_t classPeakTerm;
    int32_t castTerm;
    int32_t densityTerm;
    int32_t highlightTerm;
    int32_t sectorSixTerm;
    int16_t zoneMatchRatio;
    int16_t hueMatchRatio;
    uint16_t marginGroupOpen;
    uint32_t marginGroupStart;
    uint16_t exposureGroupOpen;
    uint32_t exposureGroupStart;

    // ---- parameters and reference data ----
    uint32_t analysisMode;
    int32_t sensitivity[kSensitivities]; // per mille
    uint16_t tuneA;
    uint16_t tuneBright;
    uint16_t tuneDark;
    uint16_t tuneSpread;
    // four grey reference points per channel, in ascending order of exposure
    int32_t refPointCh3[kReferencePoints];
    int32_t refPointCh2[kReferencePoints];
    int32_t refPointCh1[kReferencePoints];
    int32_t refPointSum[kReferencePoints];
    int32_t refPointLevel[kReferencePoints];
    int32_t refPoint32[kReferencePoints];
    int32_t refPoint12[kReferencePoints];
    int16_t positionBandTable[kPositionBands];
    uint16_t positionWeightsMean[kPositionClasses];
    uint16_t positionWeightsPeak[kPositionClasses];

    // ---- limits derived from the sensitivities at every reset ----
    int32_t castSlope;
    int32_t castGain;
    int32_t castLimit;
    int32_t refLimit[kReferenceLimits];
    int32_t hueLimit[kHueLimits];
    int32_t limitSlopeA;
    int32_t limitOffsetA;
    int32_t limitSlopeB;
    int32_t limitOffsetB;
    int32_t shiftLimitHigh;
    int32_t shiftLimitLow;

    // ---- default tables, written once when the object is made ----
    int16_t bandWeights[kBandWeightCount];
    uint16_t zonePositionTemplate[kValuesPerPicture]; // element 16 x slot + zone of a picture
    int8_t peakClassTable[kValuesPerPicture];

    // ---- what the analysis runs with ----
    // The passes over the strip and the pictures; null: the library's (kFilmAnalysisPasses).
    const FilmAnalysisPasses* passes;
    // The library context of the object the record belongs to.
    LibraryContext* context;
};

// Prepares the record for a new film order: counters and marks cleared, the measurement
// defaults restored (analysisMode not 0), the geometry and position tables set, the limits and
// reference lines derived. Reference points the caller set are kept.
void ResetPhotofinishingState(PhotofinishingState& state);
// The built-in reference points when none were set (refPointCh1[0] negative), and the
// sensitivities and tuning words at 1000 (tuneSpread 1022).
void ResetPhotofinishingMeasurements(PhotofinishingState& state);
// The limits of the strip and picture passes from the sensitivities, then DeriveReferencePoints.
void DeriveAnalysisLimits(PhotofinishingState& state);
// Sum, level and the two differences of each reference point, then BuildDefaultGreyLines.
void DeriveReferencePoints(PhotofinishingState& state);
// The grey line of the reference points from entry 0 (reference point 0) by their level
// distances, interpolated between the points and held flat after the last one. Points whose
// levels fall or reach past entry 44 are clamped: only entries 0 .. 44 are written.
void BuildDefaultGreyLines(PhotofinishingState& state);
// The correction per density band and position class, and the weights per position class.
void LoadPositionTables(PhotofinishingState& state);
// Enters one picture; start, end and centre in eighths of a slot, each rounded to a slot. A
// 101st picture is refused by setting pictureListFull.
void AddFilmPicture(PhotofinishingState& state, int32_t start, int32_t end, int32_t centre);

// The constant tables of a new record and the mark that no reference points were given.
void InitPhotofinishingDefaults(PhotofinishingState& state);

} // namespace kro

#endif
