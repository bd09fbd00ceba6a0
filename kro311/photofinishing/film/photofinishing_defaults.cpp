// The constant tables a new film analysis record starts with: the film-base weights, the
// weights of the exposure decision, and the two templates that class the zones of a picture by
// position. Plain data: nothing is computed when they are stored.
#include <algorithm>
#include <cstring>
#include <iterator>

#include "kro311/photofinishing/film/photofinishing_state.h"

namespace kro {

namespace {

// Per mille of the film-base offset per level above the base. The 45th entry, read only for a
// base at level 0, continues the run of 400s.
constexpr int32_t kBaseWeight[kDensityLevels] = {
    1000, 1000, 900, 800, 700, 600, 500, 500, 500, 500, 500, 500, 500, 500, 500,
    500,  400,  400, 400, 400, 400, 400, 400, 400, 400, 400, 400, 400, 400, 400,
    400,  400,  400, 400, 400, 400, 400, 400, 400, 400, 400, 400, 400, 400, 400};

// Weights per colour class, density band and size class, as the exposure decision indexes them.
constexpr int16_t kBandWeights[kBandWeightCount] = {
    1921, 1608, 1381, 1170, 4650, 1909, 1454, 983,  5000, 2681, 2054, 1008, 709,  2598, 1987,
    1528, 210,  466,  728,  591,  200,  200,  227,  200,  2100, 2278, 1869, 1593, 2000, 403,
    1250, 2166, 210,  2558, 4988, 4951, 2621, 2759, 3506, 2276, 200,  611,  1475, 4500, 210,
    200,  636,  2434, 2342, 1159, 1067, 1443, 4200, 1157, 1476, 2094, 4859, 3941, 3835, 2696,
    255,  1371, 1228, 200,  896,  344,  200,  203,  1365, 788,  333,  200};

// Position classes: ring numbers 1 (the border) to 5 (the centre) in the position bits.
constexpr uint16_t R1 = 1 << 11, R2 = 2 << 11, R3 = 3 << 11, R4 = 4 << 11, R5 = 5 << 11;

// Five nested rectangles over 31 slots (rows here) by 16 zones: the ring of a zone is the
// smaller of its slot's band and its zone's band.
// clang-format off
constexpr uint16_t kZonePositionTemplate[kSlotsPerPicture][kZonesPerSlot] = {
    {R1, R1, R1, R1, R1, R1, R1, R1, R1, R1, R1, R1, R1, R1, R1, R1}, // slot 0
    {R1, R1, R1, R1, R1, R1, R1, R1, R1, R1, R1, R1, R1, R1, R1, R1}, // slot 1
    {R1, R1, R2, R2, R2, R2, R2, R2, R2, R2, R2, R2, R2, R2, R1, R1}, // slot 2
    {R1, R1, R2, R2, R2, R2, R2, R2, R2, R2, R2, R2, R2, R2, R1, R1}, // slot 3
    {R1, R1, R2, R3, R3, R3, R3, R3, R3, R3, R3, R3, R3, R2, R1, R1}, // slot 4
    {R1, R1, R2, R3, R3, R3, R3, R3, R3, R3, R3, R3, R3, R2, R1, R1}, // slot 5
    {R1, R1, R2, R3, R3, R3, R3, R3, R3, R3, R3, R3, R3, R2, R1, R1}, // slot 6
    {R1, R1, R2, R3, R3, R4, R4, R4, R4, R4, R4, R3, R3, R2, R1, R1}, // slot 7
    {R1, R1, R2, R3, R3, R4, R4, R4, R4, R4, R4, R3, R3, R2, R1, R1}, // slot 8
    {R1, R1, R2, R3, R3, R4, R5, R5, R5, R5, R4, R3, R3, R2, R1, R1}, // slot 9
    {R1, R1, R2, R3, R3, R4, R5, R5, R5, R5, R4, R3, R3, R2, R1, R1}, // slot 10
    {R1, R1, R2, R3, R3, R4, R5, R5, R5, R5, R4, R3, R3, R2, R1, R1}, // slot 11
    {R1, R1, R2, R3, R3, R4, R5, R5, R5, R5, R4, R3, R3, R2, R1, R1}, // slot 12
    {R1, R1, R2, R3, R3, R4, R5, R5, R5, R5, R4, R3, R3, R2, R1, R1}, // slot 13
    {R1, R1, R2, R3, R3, R4, R5, R5, R5, R5, R4, R3, R3, R2, R1, R1}, // slot 14
    {R1, R1, R2, R3, R3, R4, R5, R5, R5, R5, R4, R3, R3, R2, R1, R1}, // slot 15
    {R1, R1, R2, R3, R3, R4, R5, R5, R5, R5, R4, R3, R3, R2, R1, R1}, // slot 16
    {R1, R1, R2, R3, R3, R4, R5, R5, R5, R5, R4, R3, R3, R2, R1, R1}, // slot 17
    {R1, R1, R2, R3, R3, R4, R5, R5, R5, R5, R4, R3, R3, R2, R1, R1}, // slot 18
    {R1, R1, R2, R3, R3, R4, R5, R5, R5, R5, R4, R3, R3, R2, R1, R1}, // slot 19
    {R1, R1, R2, R3, R3, R4, R5, R5, R5, R5, R4, R3, R3, R2, R1, R1}, // slot 20
    {R1, R1, R2, R3, R3, R4, R5, R5, R5, R5, R4, R3, R3, R2, R1, R1}, // slot 21
    {R1, R1, R2, R3, R3, R4, R4, R4, R4, R4, R4, R3, R3, R2, R1, R1}, // slot 22
    {R1, R1, R2, R3, R3, R4, R4, R4, R4, R4, R4, R3, R3, R2, R1, R1}, // slot 23
    {R1, R1, R2, R3, R3, R3, R3, R3, R3, R3, R3, R3, R3, R2, R1, R1}, // slot 24
    {R1, R1, R2, R3, R3, R3, R3, R3, R3, R3, R3, R3, R3, R2, R1, R1}, // slot 25
    {R1, R1, R2, R3, R3, R3, R3, R3, R3, R3, R3, R3, R3, R2, R1, R1}, // slot 26
    {R1, R1, R2, R2, R2, R2, R2, R2, R2, R2, R2, R2, R2, R2, R1, R1}, // slot 27
    {R1, R1, R2, R2, R2, R2, R2, R2, R2, R2, R2, R2, R2, R2, R1, R1}, // slot 28
    {R1, R1, R1, R1, R1, R1, R1, R1, R1, R1, R1, R1, R1, R1, R1, R1}, // slot 29
    {R1, R1, R1, R1, R1, R1, R1, R1, R1, R1, R1, R1, R1, R1, R1, R1}, // slot 30
};

// Peak classes: 1, 2, 3 for the left, middle and right part of zones 2-13 by slots 4-25, 0
// outside.
constexpr int8_t kPeakClassTable[kSlotsPerPicture][kZonesPerSlot] = {
    {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, // slot 0
    {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, // slot 1
    {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, // slot 2
    {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, // slot 3
    {0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0}, // slot 4
    {0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0}, // slot 5
    {0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0}, // slot 6
    {0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0}, // slot 7
    {0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0}, // slot 8
    {0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0}, // slot 9
    {0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0}, // slot 10
    {0, 0, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 0, 0}, // slot 11
    {0, 0, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 0, 0}, // slot 12
    {0, 0, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 0, 0}, // slot 13
    {0, 0, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 0, 0}, // slot 14
    {0, 0, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 0, 0}, // slot 15
    {0, 0, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 0, 0}, // slot 16
    {0, 0, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 0, 0}, // slot 17
    {0, 0, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 0, 0}, // slot 18
    {0, 0, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 0, 0}, // slot 19
    {0, 0, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 0, 0}, // slot 20
    {0, 0, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 0, 0}, // slot 21
    {0, 0, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 0, 0}, // slot 22
    {0, 0, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 0, 0}, // slot 23
    {0, 0, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 0, 0}, // slot 24
    {0, 0, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 0, 0}, // slot 25
    {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, // slot 26
    {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, // slot 27
    {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, // slot 28
    {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, // slot 29
    {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, // slot 30
};
// clang-format on

} // namespace

void InitPhotofinishingDefaults(PhotofinishingState& state) {
    state.refPointCh1[0] = -1; // no reference points given yet
    std::copy(std::begin(kBaseWeight), std::end(kBaseWeight), state.baseWeight);
    std::copy(std::begin(kBandWeights), std::end(kBandWeights), state.bandWeights);
    static_assert(sizeof kZonePositionTemplate == sizeof state.zonePositionTemplate);
    std::memcpy(state.zonePositionTemplate, kZonePositionTemplate, sizeof kZonePositionTemplate);
    static_assert(sizeof kPeakClassTable == sizeof state.peakClassTable);
    std::memcpy(state.peakClassTable, kPeakClassTable, sizeof kPeakClassTable);
}

} // namespace kro
