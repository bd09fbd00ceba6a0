// The strip, picture and decision steps one at a time, on records set up by hand: the worked
// cases the rules were stated with, as one table.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <ostream>
#include <string>

#include "kro311/photofinishing/film/film_analysis_passes.h"
#include "kro311/photofinishing/film/film_pass_steps.h"
#include "kro311/photofinishing/film/photofinishing_state.h"

namespace kro {
namespace {

using State = PhotofinishingState;

// Builds an empty strip in the analysis mode, 93 slots long unless the caller asks otherwise. The
// order counts: the bytes are cleared first because clearing later would wipe the defaults, the
// mode is set before the reset runs, and the last slot goes in at the end so that no earlier step
// can overwrite it.
std::unique_ptr<State> StripState(uint32_t lastSlot = 92) {
    auto state = std::make_unique<State>();
    std::memset(static_cast<void*>(state.get()), 0, sizeof *state);
    InitPhotofinishingDefaults(*state);
    state->analysisMode = kFilmAnalysisMode;
    ResetPhotofinishingState(*state);
    state->lastSlot = lastSlot;
    return state;
}

// Writes the three raw densities of one zone and nothing else. The sum, the level and the channel
// differences come from ClipFilmDensities, so a changed zone keeps its old derived values until
// that has run over its slot.
void SetZone(State& s, uint32_t slot, int32_t zone, int16_t ch3, int16_t ch2, int16_t ch1) {
    const size_t i = ZoneIndex(slot, zone);
    s.densityCh3[i] = ch3;
    s.densityCh2[i] = ch2;
    s.densityCh1[i] = ch1;
}

// Gives slots 0 to lastSlot, the last one included, one uniform density and derives their values.
// lastSlot must be set before, and a case that changes single zones afterwards has to clip again.
void FillStrip(State& s, int16_t ch3, int16_t ch2, int16_t ch1) {
    for (uint32_t slot = 0; slot <= s.lastSlot; ++slot)
        for (int32_t z = 0; z < kZonesPerSlot; ++z)
            SetZone(s, slot, z, ch3, ch2, ch1);
    ClipFilmDensities(s, 0, s.lastSlot);
}

// Pictures 1 .. n of 31 slots each, analysed on their 29 inner slots, every slot usable.
void EnterPictures(State& s, int32_t n) {
    s.pictureCount = static_cast<int16_t>(n);
    for (int32_t k = 1; k <= n; ++k) {
        // The pictures lie end to end: slots 0 to 30, 31 to 61 and 62 to 92. Three of them fill
        // the default strip exactly; more need a larger lastSlot, as the case with five pictures
        // passes.
        s.picStart[k] = uint32_t(31 * (k - 1));
        s.picEnd[k] = s.picStart[k] + 30;
        // The picture's means and usable zones are worked out from the strip's zone values here,
        // so the strip has to be filled and clipped before the pictures are entered.
        PreparePictureRange(s, k);
    }
}

// Three similar pictures whose margins come out as 30, 60 and 120: each zone lies two levels
// above the base with greyDev12 the picture's margin, and the second limit line far below.
void MarginPictures(State& s, const int32_t* margins, const int32_t* mean32, int32_t n) {
    // Equal channels make both difference means 0 in each picture, which leaves the mean32 written
    // below as the one mean in which the pictures can differ.
    FillStrip(s, 1000, 1000, 1000);
    EnterPictures(s, n);
    s.baseLevel = 5;
    for (int32_t l = 0; l < kDensityLevels; ++l) {
        s.limitLineA[l] = 0;
        s.limitLineB[l] = -100000;
    }
    for (int32_t k = 1; k <= n; ++k) {
        // Has to follow EnterPictures, which computes this mean from the densities and would
        // overwrite the value wanted here.
        s.picMean32[k] = mean32[k - 1];
        // Only the inner slots found by PreparePictureRange are set; the first and last slot of a
        // picture keep what the fill gave them.
        for (uint32_t slot = s.picFirstSlot[k]; slot <= s.picLastSlot[k]; ++slot)
            for (int32_t z = 0; z < kZonesPerSlot; ++z) {
                const size_t i = ZoneIndex(slot, z);
                s.densityLevel[i] = 7;
                s.zoneContrast[i] = 0;
                s.greyDev32[i] = 0;
                s.greyDev12[i] = static_cast<int16_t>(margins[k - 1]);
                s.refDev32[i] = s.refDev12[i] = 0;
            }
    }
}

// One row of the table. The name doubles as the test's name, so it must be unique and consist of
// letters, digits or underscores. The check returns nothing: it reports through the EXPECT macros,
// so one run can show several failures of the same row.
struct WorkedCase {
    std::string name;
    std::function<void()> check;
};

// GoogleTest finds this overload through the argument's type. Without it a failing row would be
// shown as raw bytes, since a std::function has no printed form.
void PrintTo(const WorkedCase& worked, std::ostream* out) {
    *out << worked.name;
}

// No row leaves anything for another: a check that needs a strip builds its own, so rows can be
// added, moved or run singly.
const WorkedCase kWorkedCases[] = {
    {"clipping",
     [] {
         auto s = StripState();
         SetZone(*s, 4, 2, 4000, 3900, 100);
         ClipFilmDensities(*s, 4, 4);
         const size_t i = ZoneIndex(4, 2);
         EXPECT_EQ(s->densityCh3[i], 3800);
         EXPECT_EQ(s->densityCh2[i], 3800);
         EXPECT_EQ(s->densityCh1[i], 100);
         // The sum is built from the clipped values: 3800 + 3800 + 100 = 7700. The level 30 agrees
         // with steps of 256 in the sum, as 30 x 256 = 7680.
         EXPECT_EQ(s->densitySum[i], 7700);
         EXPECT_EQ(s->densityLevel[i], 30);
         // The differences are taken against channel 2 after clipping: 3800 - 3800 = 0 and 100 -
         // 3800 = -3700. The raw values would have given 100 and -3800.
         EXPECT_EQ(s->diff32[i], 0);
         EXPECT_EQ(s->diff12[i], -3700);
     }},
    {"slotMarksCountEachBadSlotOnce",
     [] {
         auto s = StripState();
         FillStrip(*s, 1000, 900, 800);
         // Channel 3 jumps by 530, from 1000 to 470, between slots 4 and 5 and back again between
         // 6 and 7. Slots 5 and 6 are equal to each other.
         SetZone(*s, 5, 0, 470, 900, 800);
         SetZone(*s, 6, 0, 470, 900, 800); // its neighbours 5 and 6 are marked already
         ClipFilmDensities(*s, 0, s->lastSlot);
         MarkFilmSlots(*s, 0, s->lastSlot);
         // Runs one slot past the expected marks on either side, so a mark that spreads too far
         // fails as well as a missing one.
         for (uint32_t slot = 3; slot <= 8; ++slot)
             EXPECT_EQ((s->zoneFlags[ZoneIndex(slot, 0)] & kSlotBad) != 0, slot >= 4 && slot <= 7)
                 << slot;
         // The count is of slots, not of markings: the marks made around slots 5 and 6 overlap and
         // still give four.
         EXPECT_EQ(s->badSlotCount, 4);
     }},
    {"slotEdgeBesideAJump",
     [] {
         auto s = StripState();
         FillStrip(*s, 1000, 900, 800);
         // Zones 3 and 4 of one slot differ by 1201 in channel 3, while against their other
         // neighbours at 1000 they differ by only 400 and 801.
         SetZone(*s, 9, 3, 600, 500, 400);
         SetZone(*s, 9, 4, 1801, 900, 800); // 1201 above
         ClipFilmDensities(*s, 0, s->lastSlot);
         MarkFilmSlots(*s, 0, s->lastSlot);
         // Marks for a whole slot are kept in the flags of its zone 0, although the jump lies at
         // zones 3 and 4. Comparing the full value also shows that no other mark was set, and the
         // next slot gets the same mark without either being counted as bad.
         EXPECT_EQ(s->zoneFlags[ZoneIndex(9, 0)], kSlotEdge);
         EXPECT_EQ(s->zoneFlags[ZoneIndex(10, 0)], kSlotEdge);
         EXPECT_EQ(s->badSlotCount, 0);
     }},
    {"filmBaseTakesTheLongestRun",
     [] {
         auto s = StripState();
         FillStrip(*s, 2000, 2000, 2000);
         // These three zones are the thinnest on the strip, but the 17 zones below, with sums 600
         // to 616, form the longer run and win.
         const int32_t sums[] = {500, 502, 504};
         for (int32_t j = 0; j < 3; ++j)
             SetZone(*s, 10, j, int16_t(sums[j]), 0, 0);
         for (int32_t j = 0; j < 17; ++j)
             SetZone(*s, 20 + j, 5, int16_t(600 + j), 0, 0);
         ClipFilmDensities(*s, 0, s->lastSlot);
         // 99 lies outside the strip and outside a slot's 16 zones, so an output left unwritten
         // shows up.
         uint32_t slot = 99, zone = 99;
         // The search is bounded by slots 3 and 89, and 3000 is the value that comes back when no
         // zone qualifies. The result is the mean of the run, (600 + 616) / 2 = 608, while the
         // position is that of its first zone.
         EXPECT_EQ(FindFilmBase(*s, 3, s->lastSlot - 3, 3000, &slot, &zone), 608);
         EXPECT_EQ(slot, 20u);
         EXPECT_EQ(zone, 5u);
         // FindFilmBase also writes to the state: the zone it reports held 600 and now carries the
         // averaged 608 in its sum, channel 3 and difference.
         EXPECT_EQ(s->densitySum[ZoneIndex(20, 5)], 608);
         EXPECT_EQ(s->densityCh3[ZoneIndex(20, 5)], 608);
         EXPECT_EQ(s->diff32[ZoneIndex(20, 5)], 608);
     }},
    {"filmBaseAveragesAllTwentyWithinNine",
     [] {
         auto s = StripState();
         FillStrip(*s, 2000, 2000, 2000);
         // The sums cycle from 609 down to 600, so over 25 zones 605 to 609 occur three times and
         // 600 to 604 twice. That is more than the twenty that are averaged, and the thinnest are
         // kept.
         for (int32_t j = 0; j < 25; ++j)
             SetZone(*s, 30 + j, 1, int16_t(609 - j % 10), 0, 0);
         ClipFilmDensities(*s, 0, s->lastSlot);
         uint32_t slot = 99, zone = 99;
         // Kept: 600 .. 604 twice, 605 .. 607 three times, one 608: 12082 / 20.
         EXPECT_EQ(FindFilmBase(*s, 3, s->lastSlot - 3, 3000, &slot, &zone), 604);
         EXPECT_EQ(slot, 39u); // the first zone of sum 600
     }},
    {"filmBaseShortStripTakesTheThinnest",
     [] {
         auto s = StripState();
         FillStrip(*s, 2000, 2000, 2000);
         // With the short strip flag two zones are enough, where the cases above offer longer
         // runs. Both hold 700, and the tie goes to the earlier slot, even though its zone number
         // is higher.
         s->shortStrip = 1;
         SetZone(*s, 12, 7, 700, 0, 0);
         SetZone(*s, 14, 2, 700, 0, 0);
         ClipFilmDensities(*s, 0, s->lastSlot);
         uint32_t slot = 0, zone = 0;
         EXPECT_EQ(FindFilmBase(*s, 3, s->lastSlot - 3, 3000, &slot, &zone), 700);
         EXPECT_EQ(slot, 12u);
         EXPECT_EQ(zone, 7u);
         // An edge mark and a bad mark each take their slot out of the search. What remains has
         // sums of 6000, and the 3000 passed in comes back.
         s->zoneFlags[ZoneIndex(12, 0)] = kSlotEdge;
         s->zoneFlags[ZoneIndex(14, 0)] = kSlotBad;
         EXPECT_EQ(FindFilmBase(*s, 3, s->lastSlot - 3, 3000, &slot, &zone), 3000);
     }},
    {"smoothingWithOnlyTheBase",
     [] {
         auto s = StripState();
         FillStrip(*s, 1000, 900, 800);
         // With each slot marked bad no zone enters the statistics, so base32 and base12 are the
         // only values the line can be drawn from, and it has to be constant over the levels.
         for (uint32_t slot = 0; slot <= s->lastSlot; ++slot)
             s->zoneFlags[ZoneIndex(slot, 0)] = kSlotBad;
         s->baseLevel = 43; // the smoothing's neighbours reach past level 44
         s->base32 = 150;
         s->base12 = -300;
         // The three calls form a chain: the statistics are cleared, zones are added to them, and
         // the line is then smoothed from the totals.
         ClearGreyStatistics(*s);
         AccumulateGreyStatistics(*s, 0, s->lastSlot);
         SmoothGreyLine(*s);
         for (int32_t l = 0; l < kDensityLevels; ++l) {
             EXPECT_EQ(s->greyLine32[l], 150) << l;
             EXPECT_EQ(s->greyLine12[l], -300) << l;
         }
     }},
    {"hueClasses",
     [] {
         // The expected chroma is the spread of a, b and 0: for -10 and 20 it is 20 + 10 = 30, for
         // 10 and 15 it is 15. The pairs -10, -4 and -10, -6 have the same chroma but fall in
         // sectors 4 and 3, so the ratio of the two values matters and not just their signs.
         const struct {
             int16_t a, b, sector, chroma;
         } pairs[] = {{0, 0, 4, 0},     {10, 0, 10, 10},  {-10, 20, 6, 30}, {5, -20, 12, 25},
                      {20, -5, 11, 25}, {10, 30, 7, 30},  {10, 15, 8, 15},  {10, 8, 9, 10},
                      {-10, 5, 5, 15},  {-10, -4, 4, 10}, {-10, -6, 3, 10}, {-4, -10, 1, 10}};
         for (const auto& p : pairs) {
             const HueClass hue = ClassifyHue(p.a, p.b);
             EXPECT_EQ(hue.sector, p.sector) << p.a << "," << p.b;
             EXPECT_EQ(hue.chroma, p.chroma) << p.a << "," << p.b;
         }
     }},
    {"pictureOfSlots31To61",
     [] {
         auto s = StripState();
         FillStrip(*s, 1000, 900, 800);
         s->pictureCount = 1;
         s->picStart[1] = 31;
         s->picEnd[1] = 61;
         PreparePictureRange(*s, 1);
         // One slot is dropped at either end, 31 and 61, which leaves 29 slots of 16 zones, 464 in
         // all.
         EXPECT_EQ(s->picFirstSlot[1], 32u);
         EXPECT_EQ(s->picLastSlot[1], 60u);
         EXPECT_EQ(s->picZones[1], 464);
         EXPECT_EQ(s->picUsableZones[1], 464);
         EXPECT_NE(s->picFlags[1] & kPicAllUsable, 0);
         // The means of a uniform picture are its own values: 1000 + 900 + 800 = 2700, 1000 - 900
         // = 100 and 800 - 900 = -100.
         EXPECT_EQ(s->picMeanSumUsable[1], 2700);
         EXPECT_EQ(s->picMean32[1], 100);
         EXPECT_EQ(s->picMean12[1], -100);
     }},
    {"denseEdgesOverEightyFivePerCentAreTakenBack",
     [] {
         auto s = StripState();
         FillStrip(*s, 2500, 2300, 2000);
         // Splits the picture into dense slots 1 to 14 and 16 to 29, which is 28 of 29 inner slots
         // or about 96.6 per cent. At such a share the dense edges are the picture itself, and no
         // zone may be excluded.
         SetZone(*s, 15, 4, 2500, 2300, 100); // the picture's one thin slot
         ClipFilmDensities(*s, 0, s->lastSlot);
         s->pictureCount = 1;
         s->picStart[1] = 0;
         s->picEnd[1] = 30;
         PreparePictureRange(*s, 1);
         EXPECT_EQ(s->picExcludedSlotZones[1], 0);
         EXPECT_NE(s->picFlags[1] & kPicAllUsable, 0);
         // Checks the marks as well as the count, because later steps read the slot flags
         // directly.
         for (uint32_t slot = 1; slot <= 29; ++slot)
             EXPECT_EQ(s->zoneFlags[ZoneIndex(slot, 0)] & kSlotDenseEdge, 0) << slot;
     }},
    {"denseEdgeSlotsAtTheEnds",
     [] {
         auto s = StripState();
         FillStrip(*s, 1000, 900, 800);
         // Slot 1 is the first inner slot, as slot 0 is dropped from the picture's range, so the
         // dense edge starts there.
         for (int32_t z = 0; z < kZonesPerSlot; ++z)
             SetZone(*s, 1, z, 3000, 2900, 2700);
         ClipFilmDensities(*s, 0, s->lastSlot);
         EnterPictures(*s, 1);
         EXPECT_NE(s->zoneFlags[ZoneIndex(1, 0)] & kSlotDenseEdge, 0);
         EXPECT_NE(s->zoneFlags[ZoneIndex(2, 0)] & kSlotDenseEdge, 0); // and the next slot
         // Two slots of 16 zones are excluded, the dense one and the one after it, and the picture
         // loses its all-usable flag.
         EXPECT_EQ(s->picExcludedSlotZones[1], 32);
         EXPECT_EQ(s->picUsableZones[1], 464 - 32);
         EXPECT_EQ(s->picFlags[1] & kPicAllUsable, 0);
     }},
    {"denseThreshold3872",
     [] {
         auto s = StripState();
         FillStrip(*s, 300, 300, 200); // 800
         // Gives the picture its largest sum, 5000, against 800 elsewhere. The dense threshold
         // depends on both ends, so changing either moves the limit that the two zones below
         // straddle.
         SetZone(*s, 10, 3, 2000, 2000, 1000);
         SetZone(*s, 12, 8, 1291, 1291, 1290); // 3872: not above
         SetZone(*s, 12, 9, 1291, 1291, 1291); // 3873
         ClipFilmDensities(*s, 0, s->lastSlot);
         EnterPictures(*s, 1);
         MarkDenseZones(*s, 1);
         EXPECT_EQ(s->picMaxSum[1], 5000);
         EXPECT_EQ(s->picMinSum[1], 800);
         EXPECT_EQ(s->zoneFlags[ZoneIndex(12, 8)] & kZoneDense, 0);
         EXPECT_NE(s->zoneFlags[ZoneIndex(12, 9)] & kZoneDense, 0);
         // The zone of 5000 and the one of 3873 count; the one that just equals 3872 does not.
         EXPECT_EQ(s->picDenseZones[1], 2);
         EXPECT_EQ(s->picBorderZones[1], 0); // surrounded by thin zones
     }},
    {"denseBordersFromTheEdges",
     [] {
         auto s = StripState();
         FillStrip(*s, 300, 300, 200);
         // Zone 0 is the outermost zone of a slot, so this is a dense strip along one edge of the
         // picture. Here the dense zones are border zones too, unlike the isolated ones in the
         // case above.
         for (uint32_t slot = 1; slot <= 29; ++slot)
             SetZone(*s, slot, 0, 2000, 2000, 1000);
         ClipFilmDensities(*s, 0, s->lastSlot);
         EnterPictures(*s, 1);
         MarkDenseZones(*s, 1);
         EXPECT_EQ(s->picDenseZones[1], 29);
         EXPECT_EQ(s->picBorderZones[1], 29);
     }},
    {"flatPicture",
     [] {
         auto s = StripState();
         FillStrip(*s, 1000, 900, 800);
         EnterPictures(*s, 1);
         MarkDenseZones(*s, 1);
         // The largest and smallest sums are both 2700, so there is no spread to place a threshold
         // in; the count and the ratio both have to come out as 0.
         EXPECT_EQ(s->picDenseZones[1], 0);
         EXPECT_EQ(s->picDenseClassRatio[1], 0);
     }},
    {"marginGroupOverThreeSimilarPictures",
     [] {
         auto s = StripState();
         const int32_t margins[] = {30, 60, 120}, means[] = {0, 0, 0};
         MarginPictures(*s, margins, means, 3);
         // Grouping walks from the last picture to the first and keeps the group open between
         // calls, so the margins can be settled only once the group closes at picture 1.
         for (int32_t k = 3; k >= 1; --k)
             GroupPictureMargins(*s, k);
         for (int32_t k = 1; k <= 3; ++k) {
             // Each member gets the mean of the group, (30 + 60 + 120) / 3 = 70, in place of its
             // own margin.
             EXPECT_EQ(s->picLimitMargin[k], 70) << k;
             EXPECT_NE(s->picFlags[k] & kPicCastMargin, 0) << k;
         }
         EXPECT_EQ(s->marginGroupOpen, 0);
     }},
    {"marginsOfTwoDissimilarPictures",
     [] {
         auto s = StripState();
         const int32_t margins[] = {50, 40}, means[] = {0, 400};
         MarginPictures(*s, margins, means, 2);
         GroupPictureMargins(*s, 2);
         GroupPictureMargins(*s, 1);
         // Means 400 apart keep the pictures separate, so each retains its own margin. The flag is
         // set at 40 but not at 50, while the group above carries it at a shared 70: it cannot be
         // read off the stored margin alone.
         EXPECT_EQ(s->picLimitMargin[1], 50);
         EXPECT_EQ(s->picLimitMargin[2], 40);
         EXPECT_EQ(s->picFlags[1] & kPicCastMargin, 0);
         EXPECT_NE(s->picFlags[2] & kPicCastMargin, 0);
     }},
    {"tuningTerm",
     [] {
         auto s = StripState();
         // The first two values rest on the defaults loaded by StripState. tuneBright is raised
         // only afterwards, and then the same 250 that gave 0 gives 50.
         EXPECT_EQ(ComputeTuningTerm(*s, -100), -17);
         EXPECT_EQ(ComputeTuningTerm(*s, 250), 0);
         s->tuneBright = 1100;
         EXPECT_EQ(ComputeTuningTerm(*s, 250), 50);
     }},
    {"castOffsets",
     [] {
         auto s = StripState();
         // The values fit 0.885 times the amount by which d32 exceeds d12, with a negative d12
         // counted as 0 and the fraction dropped: 300 against 100 leaves 200 and gives -177, 300
         // against -50 gives -265. Where d32 does not exceed that, the offset is 0.
         const struct {
             int32_t d32, d12, unlimited;
         } cases[] = {{300, -50, -265}, {100, -50, -88}, {1000, 0, -885}, {300, 100, -177},
                      {300, 200, -88},  {-100, 50, 0},   {100, 200, 0}};
         for (const auto& c : cases) {
             s->castDiff32 = c.d32;
             s->castDiff12 = c.d12;
             EXPECT_EQ(UnlimitedCastOffset(*s), c.unlimited) << c.d32 << "," << c.d12;
             ComputeCastOffset(*s, 1);
             // The stored offset is the same value held at -177 or above, so -265 and -885 both
             // become -177 and -88 passes unchanged.
             EXPECT_EQ(s->picCastOffset[1], std::max(c.unlimited, -177)) << c.d32 << "," << c.d12;
         }
     }},
    {"castTermCappedAt274",
     [] {
         auto s = StripState();
         FillStrip(*s, 1000, 900, 800);
         EnterPictures(*s, 1);
         s->picFlags[1] |= kPicCastMargin; // not attenuated
         // The uniform fill has no spread of its own, so both ends are set by hand, after
         // EnterPictures.
         s->picMaxSum[1] = 6000;
         s->picMinSum[1] = 1000;
         // A key density equal to the picture's mean takes nothing off the term. Further down it
         // is moved 500 away, and 274 - 154 leaves 120.
         s->keyDensity = s->picMeanSumUsable[1];
         for (size_t i = 0; i < size_t(kStripZones); ++i) {
             s->hueSector[i] = 1;
             s->chroma[i] = 200;
         }
         ComputeCastTerm(*s, 1);
         EXPECT_EQ(s->castCountOther, 464);
         EXPECT_EQ(s->castTerm, 274);
         s->keyDensity = static_cast<int16_t>(s->picMeanSumUsable[1] + 500); // 154 off
         ComputeCastTerm(*s, 1);
         EXPECT_EQ(s->castTerm, 120);
     }},
    {"highlightShareAt20And40",
     [] {
         for (const auto& [zones, term] : {std::pair{10, 159}, std::pair{20, 119}}) {
             auto s = StripState();
             FillStrip(*s, 200, 200, 100);
             EnterPictures(*s, 1);
             s->keyDensity = 1000;
             // The zones run along slots 2 to 21 at most, inside the picture's inner slots 1 to
             // 29. Their sums of 2000 lie above the key density of 1000 and the fill's 500 below
             // it. Doubling the number of zones lowers the term by 40.
             for (int32_t j = 0; j < zones; ++j) {
                 const size_t i = ZoneIndex(uint32_t(2 + j), 3);
                 // Derived values are written directly here, so clipping must not run again: it
                 // would compute them anew from the densities.
                 s->densitySum[i] = 2000;
                 s->greyDev32[i] = 0;
                 s->greyDev12[i] = 300; // kind 1
             }
             ComputeHighlightTerm(*s, 1);
             EXPECT_EQ(s->highlightTerm, term) << zones;
             // The zones stay as they were, so the flag alone is what brings the term to 0.
             s->picFlags[1] |= kPicCastMargin;
             ComputeHighlightTerm(*s, 1);
             EXPECT_EQ(s->highlightTerm, 0);
             EXPECT_EQ(s->sectorSixTerm, 0);
         }
     }},
    {"sectorSixTerm",
     [] {
         auto s = StripState();
         FillStrip(*s, 400, 300, 300);
         EnterPictures(*s, 1);
         s->picMinSum[1] = 1000;
         s->picMaxSum[1] = 3000;
         for (int32_t z = 4; z < 8; ++z) {
             const size_t i = ZoneIndex(10, z);
             // 2800 lies 1800 above the minimum in a spread of 2000, which is 900 in thousandths.
             // The expected term is then 389 x 2000 x 44 / 455000, or 75 once the fraction is
             // dropped.
             s->densitySum[i] = 2800; // p = 900
             s->hueSector[i] = 6;
             s->chroma[i] = 200;
         }
         ComputeSectorSixTerm(*s, 1);
         EXPECT_EQ(s->sectorSixTerm, (900 - 511) * 2000 * 44 / 455000);
         s->picMaxSum[1] = s->picMinSum[1]; // no spread: no term, no division
         ComputeSectorSixTerm(*s, 1);
         EXPECT_EQ(s->sectorSixTerm, 0);
     }},
    {"meansApartAreNeverGrouped",
     [] {
         auto s = StripState();
         FillStrip(*s, 1000, 900, 800);
         EnterPictures(*s, 2);
         // The limit falls between 104 and 105: the first still counts as similar, the second does
         // not.
         s->picMean32[2] = s->picMean32[1] + 105;
         EXPECT_EQ(ComparePictureMeans(*s, 1), 0);
         s->picMean32[2] = s->picMean32[1] + 104;
         EXPECT_EQ(ComparePictureMeans(*s, 1), 1);
         // Restores the dissimilar value, since the 104 of the previous check would let the two
         // pictures be grouped.
         s->picMean32[2] = s->picMean32[1] + 105;
         GroupSimilarPictures(*s, 2);
         GroupSimilarPictures(*s, 1);
         EXPECT_EQ(s->picFlags[1] & (kPicGroupA | kPicGroupB), 0);
     }},
    {"noUsableSlotPairs",
     [] {
         auto s = StripState();
         FillStrip(*s, 1000, 900, 800);
         EnterPictures(*s, 2);
         // Marked after the pictures are entered, so their ranges and means stay valid and only
         // the comparison finds no usable slots. It is answered differently by the two functions:
         // the zones do not match, the regions do.
         for (uint32_t slot = 0; slot <= s->lastSlot; ++slot)
             s->zoneFlags[ZoneIndex(slot, 0)] |= kSlotBad;
         EXPECT_EQ(ComparePictureZones(*s, 1), 0);
         EXPECT_EQ(s->zoneMatchRatio, 1099);
         EXPECT_EQ(ComparePictureRegions(*s, 1), 1);
     }},
    {"groupThreeTwoOneThenGroupBBelowIt",
     [] {
         // Five pictures of 31 slots need slots 0 to 154.
         auto s = StripState(5 * 31 - 1);
         FillStrip(*s, 1000, 900, 800);
         EnterPictures(*s, 5);
         // Pictures 4 and 5 keep the mean 100 of the fill, 400 away from these three, so the strip
         // splits between 3 and 4.
         for (int32_t k = 1; k <= 3; ++k)
             s->picMean32[k] = 500;
         for (int32_t k = 5; k >= 1; --k) {
             GroupSimilarPictures(*s, k);
             if (k == 3) {
                 EXPECT_EQ(s->exposureGroupOpen, 0); // 4-5 closed
             }
             if (k == 2) {
                 // The open group is known by its highest picture, because the walk goes downwards
                 // and meets that one first.
                 EXPECT_EQ(s->exposureGroupOpen, 1);
                 EXPECT_EQ(s->exposureGroupStart, 3u);
             }
         }
         // The group that closes first gets A and the one next to it B, so two neighbouring groups
         // can be told apart by their flags.
         for (int32_t k = 4; k <= 5; ++k)
             EXPECT_EQ(s->picFlags[k] & (kPicGroupA | kPicGroupB), kPicGroupA);
         for (int32_t k = 1; k <= 3; ++k)
             EXPECT_EQ(s->picFlags[k] & (kPicGroupA | kPicGroupB), kPicGroupB);
         EXPECT_EQ(s->exposureGroupOpen, 0);
     }},
    {"equalisedExposures",
     [] {
         auto s = StripState();
         s->pictureCount = 3;
         const int32_t exposures[] = {3000, 3100, 3200};
         for (int32_t k = 1; k <= 3; ++k) {
             s->picExposure[k] = exposures[k - 1];
             s->picMeanSumUsable[k] = 3000;
         }
         EqualiseGroupExposure(*s, 1, 3);
         // Each exposure moves about half way to the group's mean of 3100. The last comes out as
         // 3151 and not 3150, so the integer arithmetic has to be kept as it is.
         EXPECT_EQ(s->picExposure[1], 3050);
         EXPECT_EQ(s->picExposure[2], 3100);
         EXPECT_EQ(s->picExposure[3], 3151);
     }},
    {"aimWeights",
     [] {
         // Reference line 1000, grey zones 100, neutral 10, picture mean 0: the aim reads the
         // weights.
         const struct {
             // The sources differ in size so that each weight can be read from the result: the
             // rows give 44, 8 and 255. At 100 per cent excluded the grey zones lose their weight,
             // to the neutral line alone or, on a short strip, also to the reference line.
             int32_t excluded;
             uint16_t shortStrip;
             int32_t aim;
         } cases[] = {{70, 0, (100 * 40 + 10 * 40) / 100},
                      {100, 0, (10 * 80) / 100},
                      {100, 1, (1000 * 25 + 10 * 55) / 100}};
         for (const auto& c : cases) {
             auto s = StripState();
             s->pictureCount = 1;
             s->sensitivity[6] = 0;
             s->picExposure[1] = 5000;
             // Exposure 5000 falls in level 5128 / 256 = 20, so the two lines need values at that
             // level only.
             const int32_t level = (5000 + 128) / 256;
             s->refGrey32[level] = s->refGrey12[level] = 1000;
             s->greyLine32[level] = s->greyLine12[level] = 10;
             s->picGood32[1] = s->picGood12[1] = 100;
             s->picMean32[1] = s->picMean12[1] = 0;
             s->picExcludedPercent[1] = c.excluded;
             s->shortStrip = c.shortStrip;
             ComputeColourAims(*s, 1);
             EXPECT_EQ(s->picAim32[1], c.aim) << c.excluded << " " << c.shortStrip;
             EXPECT_EQ(s->resultCh3[1] - s->resultCh2[1], s->picAim32[1]);
             EXPECT_EQ(s->resultCh1[1] - s->resultCh2[1], s->picAim12[1]);
             // The three results share out the exposure: channels 3 and 1 each lie one aim above
             // channel 2, so three times channel 2 plus two aims makes 5000, less what the
             // division drops. For an aim of 44 channel 2 is 1637.
             EXPECT_EQ(s->resultCh2[1], (5000 - 2 * c.aim) / 3);
         }
     }},
};

class WorkedCaseTest : public testing::TestWithParam<WorkedCase> {};

// A failed EXPECT inside the row's function is recorded against this test, so nothing has to be
// passed back.
TEST_P(WorkedCaseTest, Holds) {
    GetParam().check();
}

// Names each test after its row, so that a single worked case can be picked with a filter.
INSTANTIATE_TEST_SUITE_P(Steps, WorkedCaseTest, testing::ValuesIn(kWorkedCases),
                         [](const testing::TestParamInfo<WorkedCase>& info) {
                             return info.param.name;
                         });

} // namespace
} // namespace kro
