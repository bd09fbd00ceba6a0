// The film analysis record: its default tables against the rules they were drawn from, the reset
// with its reference points, limits and default grey lines, and the picture table.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <numeric>
#include <vector>

#include "kro311/photofinishing/film/photofinishing_state.h"

namespace kro {
namespace {

// Tests the film analysis record in two stages. NewState zeroes it and loads the default tables;
// ResetState then chooses film mode and runs the reset, which derives the grey lines and limits
// and clears the run data. Tests that need their own sensitivities or reference points start from
// NewState, because these must be in place before the reset reads them. Each test builds its own
// record, so nothing carries over. Expected values are either recomputed from a rule or given as
// numbers.
std::unique_ptr<PhotofinishingState> NewState() {
    auto state = std::make_unique<PhotofinishingState>();
    std::memset(static_cast<void*>(state.get()), 0, sizeof *state);
    InitPhotofinishingDefaults(*state);
    return state;
}

// The mode must be set before the reset, which reads it: film mode sets the sensitivities to 1000,
// while mode 0 keeps those in the record. No reference points are set here, so the built-in ones
// are taken.
std::unique_ptr<PhotofinishingState> ResetState() {
    auto state = NewState();
    state->analysisMode = kFilmAnalysisMode;
    ResetPhotofinishingState(*state);
    return state;
}

// The rings of the position template as the rule states them: the smaller of the slot's band and
// the zone's band.
int32_t RingOf(int32_t slot, int32_t zone) {
    // Each entry is the last index of a band, so slots 9 to 21 and zones 6 to 9 make up the
    // centre, ring 5. Both axes have nine bands and can share slotRings.
    const int32_t slotEnds[] = {1, 3, 6, 8, 21, 23, 26, 28, 30};
    const int32_t slotRings[] = {1, 2, 3, 4, 5, 4, 3, 2, 1};
    const int32_t zoneEnds[] = {1, 2, 4, 5, 9, 10, 12, 13, 15};
    auto band = [](int32_t at, const int32_t* ends) {
        int32_t i = 0;
        // The scan stops only because the last ends, 30 and 15, are the highest slot and zone; a
        // larger index would run past the array.
        while (at > ends[i])
            ++i;
        return i;
    };
    return std::min(slotRings[band(slot, slotEnds)], slotRings[band(zone, zoneEnds)]);
}

TEST(PhotofinishingDefaults, TemplatesFollowTheirRings) {
    auto state = NewState();
    for (int32_t slot = 0; slot < kSlotsPerPicture; ++slot) {
        for (int32_t zone = 0; zone < kZonesPerSlot; ++zone) {
            SCOPED_TRACE(testing::Message() << "slot " << slot << " zone " << zone);
            const int32_t i = kZonesPerSlot * slot + zone;
            EXPECT_EQ(state->zonePositionTemplate[i], RingOf(slot, zone) * 2048);
            // Two zones on either side, the first four slots and the last five have class 0.
            // Inside that border the slot alone decides: 4 to 10 give 1, 11 to 18 give 2 and 19 to
            // 25 give 3.
            const bool inside = zone >= 2 && zone <= 13 && slot >= 4 && slot <= 25;
            const int32_t peak = !inside ? 0 : slot <= 10 ? 1 : slot <= 18 ? 2 : 3;
            EXPECT_EQ(state->peakClassTable[i], peak);
        }
    }
    // The worked elements.
    EXPECT_EQ(state->zonePositionTemplate[16 * 15 + 7], 10240);
    EXPECT_EQ(state->zonePositionTemplate[16 * 15 + 5], 8192);
    EXPECT_EQ(state->zonePositionTemplate[16 * 3 + 7], 4096);
    EXPECT_EQ(state->zonePositionTemplate[0], 2048);
    // The pairs sit on block edges: slot 10 ends class 1, slot 11 starts class 2, slot 25 ends
    // class 3, and slot 26 and zone 1 lie just outside.
    const int32_t peaks[][2] = {
        {16 * 10 + 2, 1}, {16 * 11 + 13, 2}, {16 * 25 + 7, 3}, {16 * 26 + 7, 0}, {16 * 4 + 1, 0}};
    for (const auto& [element, peak] : peaks)
        EXPECT_EQ(state->peakClassTable[element], peak) << element;
}

TEST(PhotofinishingDefaults, WeightsAndTheMarkOfNoReferencePoints) {
    auto state = NewState();
    // This -1 says that no reference points have been given. The reset then fills in the built-in
    // ones; with a real value here it keeps what it finds.
    EXPECT_EQ(state->refPointCh1[0], -1);
    std::vector<int32_t> base(state->baseWeight, state->baseWeight + kDensityLevels);
    std::vector<int32_t> expected = {1000, 1000, 900, 800, 700, 600};
    // Levels 6 to 15 get 500 and levels 16 to 44 get 400, 45 levels in all. The comparison covers
    // the size too, so a different kDensityLevels fails here.
    expected.insert(expected.end(), 10, 500);
    expected.insert(expected.end(), 28, 400);
    expected.push_back(400); // the last level continues the run of 400s
    EXPECT_EQ(base, expected);
    EXPECT_EQ(state->bandWeights[0], 1921);
    EXPECT_EQ(state->bandWeights[4], 4650);
    EXPECT_EQ(state->bandWeights[35], 4951);
    EXPECT_EQ(state->bandWeights[71], 200);
    EXPECT_EQ(std::accumulate(state->bandWeights, state->bandWeights + kBandWeightCount, 0),
              120909);
}

TEST(PhotofinishingReset, BuiltInReferencePointsAndTheirLines) {
    auto state = ResetState();
    const int32_t ch3[] = {845, 1275, 1729, 2540}, ch2[] = {693, 1033, 1438, 2248},
                  ch1[] = {361, 731, 1167, 2007};
    const int32_t sums[] = {1899, 3039, 4334, 6795}, levels[] = {7, 12, 17, 27};
    // Channel differences at each point, 3 minus 2 and 1 minus 2: the first point gives 845 - 693
    // = 152 and 361 - 693 = -332.
    const int32_t d32[] = {152, 242, 291, 292}, d12[] = {-332, -302, -271, -241};
    for (int32_t i = 0; i < kReferencePoints; ++i) {
        EXPECT_EQ(state->refPointCh3[i], ch3[i]);
        EXPECT_EQ(state->refPointCh2[i], ch2[i]);
        EXPECT_EQ(state->refPointCh1[i], ch1[i]);
        EXPECT_EQ(state->refPointSum[i], sums[i]);
        EXPECT_EQ(state->refPointLevel[i], levels[i]);
        EXPECT_EQ(state->refPoint32[i], d32[i]);
        EXPECT_EQ(state->refPoint12[i], d12[i]);
    }
    // Entry 0 stands for the level of point 0, so levels 7, 12, 17 and 27 fall on entries 0, 5, 10
    // and 20. The rise between points is cut to an integer: entry 7 is 242 + 49 x 2 / 5 = 242 + 19
    // = 261.
    std::vector<int32_t> grey32 = {152, 170, 188, 206, 224, 242, 251, 261, 271, 281, 291};
    // The last segment rises by 1 over ten levels, and 1 x j / 10 is 0 for j below 10, so 291
    // holds until entry 20.
    grey32.insert(grey32.end(), 9, 291);  // entries 11-19
    grey32.insert(grey32.end(), 25, 292); // entries 20-44
    EXPECT_EQ(std::vector<int32_t>(state->defaultGrey32, state->defaultGrey32 + kDensityLevels),
              grey32);
    // defaultGrey12 by the same interpolation: segment 0 and 1 in steps of 5 levels, segment 2 in
    // 10, flat from entry 20.
    std::vector<int32_t> grey12;
    for (int32_t j = 0; j < 5; ++j)
        grey12.push_back(30 * j / 5 - 332);
    // The division must act on the rise alone. For j = 1 this gives 6 - 302 = -296; with the
    // negative start inside the division, truncation toward zero would give -295.
    for (int32_t j = 0; j < 5; ++j)
        grey12.push_back(31 * j / 5 - 302);
    for (int32_t j = 0; j < 10; ++j)
        grey12.push_back(30 * j / 10 - 271);
    grey12.insert(grey12.end(), 25, -241);
    EXPECT_EQ(std::vector<int32_t>(state->defaultGrey12, state->defaultGrey12 + kDensityLevels),
              grey12);
    EXPECT_EQ(state->defaultGrey12[0], -332);
    EXPECT_EQ(state->defaultGrey12[5], -302);
    EXPECT_EQ(state->defaultGrey12[10], -271);
    EXPECT_EQ(state->defaultGrey12[14], -259);
    EXPECT_EQ(state->defaultGrey12[20], -241);
}

TEST(PhotofinishingReset, DerivedLimitsTakeTheirNeutralValues) {
    auto state = ResetState();
    EXPECT_EQ(state->castSlope, 507);
    EXPECT_EQ(state->castGain, 885);
    EXPECT_EQ(state->castLimit, 177);
    // At a sensitivity of 1000 the first limit is 1000 x 120 / 1000 + 30 = 150; the next test gets
    // 90 from the same rule at 500.
    const int32_t refLimits[] = {150, 330, 230, 180, 300, 370, 100, 150, 150, 200};
    EXPECT_EQ(std::vector<int32_t>(state->refLimit, state->refLimit + kReferenceLimits),
              std::vector<int32_t>(std::begin(refLimits), std::end(refLimits)));
    const int32_t hueLimits[] = {30, 150, 80, 450, 30, 250, 300, 300};
    EXPECT_EQ(std::vector<int32_t>(state->hueLimit, state->hueLimit + kHueLimits),
              std::vector<int32_t>(std::begin(hueLimits), std::end(hueLimits)));
    EXPECT_EQ(state->limitSlopeA, 35);
    EXPECT_EQ(state->limitOffsetA, -90);
    EXPECT_EQ(state->limitSlopeB, 37);
    EXPECT_EQ(state->limitOffsetB, -100);
    EXPECT_EQ(state->shiftLimitHigh, 2000);
    EXPECT_EQ(state->shiftLimitLow, 1000);
    EXPECT_EQ(state->keyOffset, 0);
    EXPECT_EQ(state->tuneSpread, 1022);
    for (int32_t p : state->sensitivity)
        EXPECT_EQ(p, 1000);
    // Geometry and position tables.
    EXPECT_EQ(state->zonesPerSlot, 16);
    EXPECT_EQ(state->slotsPerPicture, 31u);
    EXPECT_EQ(state->valuesPerPicture, 496);
    EXPECT_EQ(state->positionBandTable[0], 3457);
    EXPECT_EQ(state->positionBandTable[54], 11408);
    // Both sets share out 1000 over the position classes, so a change to one weight has to be
    // balanced by another.
    for (const uint16_t* weights : {state->positionWeightsMean, state->positionWeightsPeak})
        EXPECT_EQ(std::accumulate(weights, weights + kPositionClasses, 0), 1000);
}

TEST(PhotofinishingReset, LimitsFollowTheSensitivities) {
    auto state = NewState();
    state->analysisMode = 0; // keeps the sensitivities set below
    std::fill(std::begin(state->sensitivity), std::end(state->sensitivity), 500);
    state->tuneA = 0;
    ResetPhotofinishingState(*state);
    EXPECT_EQ(state->castSlope, 35 * 507 / 10);
    EXPECT_EQ(state->refLimit[0], 500 * 120 / 1000 + 30);
    EXPECT_EQ(state->hueLimit[3], 500 * 420 / 1000 + 30);
    // This limit and the next rise as the sensitivity falls: 3 + 35 = 38 and 35 - 100 = -65,
    // against 35 and -100 at 1000. The 500 here is therefore the distance down from 1000.
    EXPECT_EQ(state->limitSlopeA, 500 * 7 / 1000 + 35);
    EXPECT_EQ(state->limitOffsetB, 500 * 70 / 1000 - 100);
    EXPECT_EQ(state->shiftLimitHigh, 1000);
}

TEST(PhotofinishingReset, CallerReferencePointsSurviveResets) {
    auto state = NewState();
    const int32_t ch1[] = {361, 731, 1167, 2007};
    const int32_t ch3[] = {900, 1300, 1800, 2600};
    // This also overwrites the -1 mark, so the reset keeps the points given. Channel 1 has the
    // built-in values, so it is channels 2 and 3 that tell the two sets apart.
    std::copy(std::begin(ch1), std::end(ch1), state->refPointCh1);
    std::fill(std::begin(state->refPointCh2), std::end(state->refPointCh2), 1000);
    std::copy(std::begin(ch3), std::end(ch3), state->refPointCh3);
    state->analysisMode = kFilmAnalysisMode;
    for (int run = 0; run < 2; ++run) {
        ResetPhotofinishingState(*state);
        EXPECT_EQ(std::vector<int32_t>(state->refPointCh1, state->refPointCh1 + 4),
                  std::vector<int32_t>(std::begin(ch1), std::end(ch1)));
        EXPECT_EQ(std::vector<int32_t>(state->refPointCh3, state->refPointCh3 + 4),
                  std::vector<int32_t>(std::begin(ch3), std::end(ch3)));
        EXPECT_EQ(state->refPointCh2[3], 1000);
    }
}

TEST(PhotofinishingReset, ClearsTheRunButNotTheReferencePoints) {
    auto state = ResetState();
    state->pictureCount = 7;
    state->lastSlot = 99;
    state->stripUnusable = 1;
    // Pictures count from 1, so index 100 is the last one, just as kStripZones - 1 is the last
    // zone. A clear that stopped short would leave these set.
    state->picFlags[100] = kPicTreated;
    state->picLimitMargin[3] = 5;
    state->zoneFlags[kStripZones - 1] = kSlotBad;
    ResetPhotofinishingState(*state);
    EXPECT_EQ(state->pictureCount, 0);
    EXPECT_EQ(state->lastSlot, 0u);
    EXPECT_EQ(state->stripUnusable, 0u);
    EXPECT_EQ(state->picFlags[100], 0);
    EXPECT_EQ(state->picLimitMargin[3], 0);
    EXPECT_EQ(state->zoneFlags[kStripZones - 1], 0);
    // The first reset filled in 361; a second one must neither clear it nor bring back the -1
    // mark.
    EXPECT_EQ(state->refPointCh1[0], 361);
}

// Caller reference points whose levels fall or spread past 44 levels give clamped lines: every
// entry written lies in 0 .. 44 (the sanitizer build checks the writes) and the line ends at the
// last point. Entry 0 keeps point 0 unless a later point falls back onto it (a level distance of
// 0 or below writes the point where the line stands).
struct GreyLineCase {
    const char* name;
    int32_t sums[4]; // each point as three equal channels would sum
    bool rising;
};
// GoogleTest prints a case by its name; its fallback prints the bytes, padding never written.
void PrintTo(const GreyLineCase& c, std::ostream* os) {
    *os << c.name;
}

class GreyLineClampTest : public testing::TestWithParam<GreyLineCase> {};

TEST_P(GreyLineClampTest, LinesStayInsideTheirLevels) {
    auto state = NewState();
    // The offsets give each point its own differences, 0, 10, 20, 30 and 0, -5, -10, -15, so the
    // last point can be recognised at the end of the line. In the extreme case the channel sum, 3
    // x 666666666 + 15, still fits in 32 bits.
    for (int32_t i = 0; i < kReferencePoints; ++i) {
        state->refPointCh3[i] = GetParam().sums[i] / 3 + 10 * i;
        state->refPointCh2[i] = GetParam().sums[i] / 3;
        state->refPointCh1[i] = GetParam().sums[i] / 3 - 5 * i;
    }
    state->analysisMode = kFilmAnalysisMode;
    ResetPhotofinishingState(*state);
    if (GetParam().rising) {
        EXPECT_EQ(state->defaultGrey32[0], state->refPoint32[0]);
        EXPECT_EQ(state->defaultGrey12[0], state->refPoint12[0]);
    }
    EXPECT_EQ(state->defaultGrey32[kLastDensityLevel], state->refPoint32[3]);
    EXPECT_EQ(state->defaultGrey12[kLastDensityLevel], state->refPoint12[3]);
}

INSTANTIATE_TEST_SUITE_P(
    Clamped, GreyLineClampTest,
    testing::Values(GreyLineCase{"falling", {6000, 3000, 1500, 900}, false},
                    GreyLineCase{"wide", {0, 9000, 18000, 30000}, true},
                    GreyLineCase{"extreme", {-2000000000, 0, 2000000000, 2000000000}, true},
                    GreyLineCase{"flat", {3000, 3000, 3000, 3000}, false}),
    [](const testing::TestParamInfo<GreyLineCase>& info) { return info.param.name; });

TEST(FilmPictureTable, PositionsRoundToSlotsAndTheListHoldsOneHundred) {
    auto state = ResetState();
    // The arguments are start, end and centre, with eight units to a slot: 243 / 8 = 30.4 gives
    // slot 30 and 123 / 8 = 15.4 gives slot 15.
    AddFilmPicture(*state, 3, 243, 123);
    AddFilmPicture(*state, 251, 491, 371);
    EXPECT_EQ(state->pictureCount, 2);
    EXPECT_EQ(state->picStart[1], 0u);
    EXPECT_EQ(state->picEnd[1], 30u);
    EXPECT_EQ(state->picCentre[1], 15u);
    EXPECT_EQ(state->picStart[2], 31u);
    EXPECT_EQ(state->picEnd[2], 61u);
    EXPECT_EQ(state->picCentre[2], 46u);
    // Another 98 pictures bring the count to exactly 100 without raising the full flag; only an
    // addition that finds no room raises it.
    for (int32_t k = 3; k <= kMaxFilmPictures; ++k)
        AddFilmPicture(*state, 0, 8, 4);
    EXPECT_EQ(state->pictureListFull, 0);
    EXPECT_EQ(state->pictureCount, 100);
    AddFilmPicture(*state, 16, 24, 20);
    EXPECT_EQ(state->pictureListFull, 1);
    EXPECT_EQ(state->pictureCount, 100);
    EXPECT_EQ(state->picStart[100], 0u); // the 100th stays; the 101st would give slot 2
}

} // namespace
} // namespace kro
