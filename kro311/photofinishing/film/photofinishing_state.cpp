// The reset that starts every film analysis run, the limits and reference lines it derives, and
// the picture table.
#include <algorithm>
#include <cstring>
#include <iterator>

#include "kro311/photofinishing/film/photofinishing_state.h"

namespace kro {

namespace {

// The built-in grey reference points, channel 3, 2 and 1, in ascending order of exposure.
constexpr int32_t kDefaultRefPointCh3[kReferencePoints] = {845, 1275, 1729, 2540};
constexpr int32_t kDefaultRefPointCh2[kReferencePoints] = {693, 1033, 1438, 2248};
constexpr int32_t kDefaultRefPointCh1[kReferencePoints] = {361, 731, 1167, 2007};

// A factor of exactly 1 in the per mille arithmetic below.
constexpr int32_t kNeutralPerMille = 1000;
constexpr uint16_t kDefaultTuneSpread = 1022;

// Entry 5 (b - 1) + (5 - c) belongs to density band b (1 .. 11) and position class c (1 .. 5).
constexpr int16_t kPositionBandTable[kPositionBands] = {
    3457,  2310, -851, -4050, -5170, 435,   169,  -257, -118, -2466, -277,  333,   -157, -242,
    -1359, -385, 395,  91,    -25,   -1169, -134, 391,  325,  230,   -220,  -60,   -127, 152,
    -139,  -79,  181,  9,     2,     -302,  -74,  219,  -473, -131,  -642,  1342,  -378, -671,
    -781,  -641, 3562, 308,   -1247, -849,  329,  9330, -386, -4421, -4233, -8828, 11408};
// Per position class 0x0800, 0x1000, 0x1800, 0x2000 and any other; each set sums to 1000.
constexpr uint16_t kPositionWeightsMean[kPositionClasses] = {129, 155, 206, 234, 276};
// The first weight is 0, so a sum weighted with this set takes nothing from class 0x0800.
constexpr uint16_t kPositionWeightsPeak[kPositionClasses] = {0, 61, 193, 371, 375};

// (sum + 128) >> 8 with an arithmetic shift.
int32_t LevelOfSum(int64_t sum) {
    // Adding half of 256 rounds to the nearest level: 1899 gives 2027 >> 8 = 7. The shift rounds
    // downward for negative sums too, so -129 gives -1 where a division would give 0.
    return SaturateToInt32((sum + 128) >> 8);
}

} // namespace

// Clears the results of the previous run, then reloads the tables and derives the limits.
// Sensitivities, tuning values and reference points are inputs to that last step, so they must be
// settled before it.
void ResetPhotofinishingState(PhotofinishingState& state) {
    state.lastSlot = 0;
    // The old start, end and centre entries are not cleared; a count of 0 is what makes them
    // stale.
    state.pictureCount = 0;
    state.badSlotCount = 0;
    state.colouredZoneCount = 0;
    state.stripAnalysed = 0;
    state.pictureListFull = 0;
    state.marginGroupOpen = 0;
    state.exposureGroupOpen = 0;
    state.stripUnusable = 0;
    // In mode 0 the sensitivities, tuning values and reference points already in the record are
    // kept, so they must have been filled in before this call.
    if (state.analysisMode != 0) ResetPhotofinishingMeasurements(state);
    std::fill(std::begin(state.picFlags), std::end(state.picFlags), uint16_t{0});
    std::fill(std::begin(state.picLimitMargin), std::end(state.picLimitMargin), 0);
    std::fill(std::begin(state.zoneFlags), std::end(state.zoneFlags), uint16_t{0});
    state.zonesPerSlot = kZonesPerSlot;
    state.valuesPerPicture = kValuesPerPicture;
    state.slotsPerPicture = kSlotsPerPicture;
    LoadPositionTables(state);
    // Has to follow the measurement reset above, or the limits would come from the previous run's
    // sensitivities.
    DeriveAnalysisLimits(state);
}

void ResetPhotofinishingMeasurements(PhotofinishingState& state) {
    // A negative first channel 1 point marks that none were given, as InitPhotofinishingDefaults
    // leaves it. All three channels are then replaced together. The copy stores 361 there, so
    // later resets keep the points that are in place.
    if (state.refPointCh1[0] < 0) {
        std::copy(std::begin(kDefaultRefPointCh3), std::end(kDefaultRefPointCh3),
                  state.refPointCh3);
        std::copy(std::begin(kDefaultRefPointCh2), std::end(kDefaultRefPointCh2),
                  state.refPointCh2);
        std::copy(std::begin(kDefaultRefPointCh1), std::end(kDefaultRefPointCh1),
                  state.refPointCh1);
    }
    std::fill(std::begin(state.sensitivity), std::end(state.sensitivity), kNeutralPerMille);
    state.tuneA = kNeutralPerMille;
    state.tuneBright = kNeutralPerMille;
    state.tuneDark = kNeutralPerMille;
    state.tuneSpread = kDefaultTuneSpread;
}

// Each limit is an offset plus its sensitivity's share of a span, per mille; the values after a
// reset (all sensitivities 1000) are in the comments.
void DeriveAnalysisLimits(PhotofinishingState& state) {
    const int32_t* p = state.sensitivity;
    // The product is formed in 64 bits before the division, which truncates toward zero. A
    // sensitivity of 1500 with a span of 120 gives 180, so the first reference limit becomes 210.
    auto share = [](int32_t sensitivity, int32_t span) {
        return SaturateToInt32(int64_t{sensitivity} * span / 1000);
    };
    // The inner division truncates first, so the slope moves in steps of 40 in tuneA. At 1000 it
    // is 10 * 507 / 10 = 507; at 1200 it is 5 * 507 / 10 = 253.
    state.castSlope = ((35 - state.tuneA * 25 / 1000) * 507) / 10; // 507
    state.castGain = 885;
    state.castLimit = 177;
    // Entries come in pairs that share a sensitivity, the first with offset 30 and the second with
    // 100. The sensitivities are not taken in index order, so p[4] comes before p[3].
    const int32_t refLimits[kReferenceLimits] = {
        share(p[1], 120) + 30, share(p[1], 230) + 100, // 150, 330
        share(p[2], 200) + 30, share(p[2], 80) + 100,  // 230, 180
        share(p[4], 270) + 30, share(p[4], 270) + 100, // 300, 370
        share(p[3], 70) + 30,  share(p[3], 50) + 100,  // 100, 150
        share(p[3], 120) + 30, share(p[3], 100) + 100, // 150, 200
    };
    std::copy(std::begin(refLimits), std::end(refLimits), state.refLimit);
    const int32_t hueLimits[kHueLimits] = {
        share(p[1], 20) + 10,  share(p[1], 120) + 30, // 30, 150
        share(p[4], 70) + 10,  share(p[4], 420) + 30, // 80, 450
        share(p[3], 20) + 10,  share(p[3], 220) + 30, // 30, 250
        share(p[2], 290) + 10, share(p[2], 270) + 30, // 300, 300
    };
    std::copy(std::begin(hueLimits), std::end(hueLimits), state.hueLimit);
    // This sensitivity works in reverse, through its distance below 1000. With p[5] at 800 the
    // margin is 200, which adds 1 to both slopes and 14 to both offsets; above 1000 the margin
    // turns negative and lowers them.
    const int32_t margin = SaturateToInt32(int64_t{1000} - p[5]);
    state.limitSlopeA = share(margin, 7) + 35;    // 35
    state.limitOffsetA = share(margin, 70) - 90;  // -90
    state.limitSlopeB = share(margin, 7) + 37;    // 37
    state.limitOffsetB = share(margin, 70) - 100; // -100
    state.shiftLimitHigh = share(p[6], 2000);     // 2000
    state.shiftLimitLow = share(p[6], 1000);      // 1000
    state.keyOffset = 0;
    DeriveReferencePoints(state);
}

// Turns each point into a sum, a level and two differences against channel 2. The first built-in
// point (845, 693, 361) gives sum 1899, level 7, and differences 152 and -332. It reads nothing
// but the reference points, so it can be run again on its own after they change.
void DeriveReferencePoints(PhotofinishingState& state) {
    for (int32_t i = 0; i < kReferencePoints; ++i) {
        const int64_t ch3 = state.refPointCh3[i], ch2 = state.refPointCh2[i],
                      ch1 = state.refPointCh1[i];
        state.refPointSum[i] = SaturateToInt32(ch3 + ch2 + ch1);
        state.refPointLevel[i] = LevelOfSum(ch3 + ch2 + ch1);
        state.refPoint32[i] = SaturateToInt32(ch3 - ch2);
        state.refPoint12[i] = SaturateToInt32(ch1 - ch2);
    }
    // The lines interpolate between neighbouring points, so all points must be derived first.
    BuildDefaultGreyLines(state);
}

// The position p follows the level distances d of the points; a falling distance moves it back.
// p stays inside 0 .. 44 and entries past 44 are not written, so reference points whose levels
// fall or spread over more than 44 levels give a clamped line instead of writes outside it.
void BuildDefaultGreyLines(PhotofinishingState& state) {
    int32_t* line32 = state.defaultGrey32;
    int32_t* line12 = state.defaultGrey12;
    // Entry 0 stands for the level of the first point, not for level 0. The built-in points have
    // levels 7, 12, 17 and 27 and so land on entries 0, 5, 10 and 20.
    line32[0] = state.refPoint32[0];
    line12[0] = state.refPoint12[0];
    int64_t p = 0;
    for (int32_t s = 0; s + 1 < kReferencePoints; ++s) {
        const int64_t d = int64_t{state.refPointLevel[s + 1]} - state.refPointLevel[s];
        const int64_t step32 = int64_t{state.refPoint32[s + 1]} - state.refPoint32[s];
        const int64_t step12 = int64_t{state.refPoint12[s + 1]} - state.refPoint12[s];
        // Fills the entries strictly between two points. With d at 0 or below the body does not
        // run, which also keeps the divisions by d away from zero.
        for (int64_t j = 1; j < d && p + j <= kLastDensityLevel; ++j) {
            // Multiplying before dividing keeps the fraction. From 152 to 242 over 5 levels, the
            // first entry in between is 90 * 1 / 5 + 152 = 170.
            line32[p + j] = SaturateToInt32(step32 * j / d + state.refPoint32[s]);
            line12[p + j] = SaturateToInt32(step12 * j / d + state.refPoint12[s]);
        }
        // Two points on the same level leave p in place, so the later one overwrites the earlier.
        p = std::clamp<int64_t>(p + d, 0, kLastDensityLevel);
        line32[p] = state.refPoint32[s + 1];
        line12[p] = state.refPoint12[s + 1];
    }
    // Beyond the last point the line stays flat. This also replaces entries left over from an
    // earlier segment when a falling level has moved p back.
    for (int64_t entry = p + 1; entry <= kLastDensityLevel; ++entry) {
        line32[entry] = line32[p];
        line12[entry] = line12[p];
    }
}

// Runs at every reset, whatever the mode, so changes made to these tables in the record do not
// last into the next run.
void LoadPositionTables(PhotofinishingState& state) {
    std::copy(std::begin(kPositionBandTable), std::end(kPositionBandTable),
              state.positionBandTable);
    std::copy(std::begin(kPositionWeightsMean), std::end(kPositionWeightsMean),
              state.positionWeightsMean);
    std::copy(std::begin(kPositionWeightsPeak), std::end(kPositionWeightsPeak),
              state.positionWeightsPeak);
}

// Appends one picture, with its positions given in eighths of a slot. When the table is full the
// picture is dropped and pictureListFull records it, while the pictures already stored stay
// untouched.
void AddFilmPicture(PhotofinishingState& state, int32_t start, int32_t end, int32_t centre) {
    if (state.pictureCount >= kMaxFilmPictures) {
        state.pictureListFull = 1;
        return;
    }
    // Pictures are numbered from 1: the count is raised first and entry 0 is not written here. The
    // arrays therefore need kMaxFilmPictures + 1 elements.
    const int32_t k = ++state.pictureCount;
    // Rounds to the nearest slot with halves going up: 20 eighths give 24 / 8 = 3, and 19 give 2.
    auto slotOf = [](int32_t eighths) { return static_cast<uint32_t>((eighths + 4) / 8); };
    state.picStart[k] = slotOf(start);
    state.picEnd[k] = slotOf(end);
    state.picCentre[k] = slotOf(centre);
}

} // namespace kro
