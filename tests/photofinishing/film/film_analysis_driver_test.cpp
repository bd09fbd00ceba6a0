// The film analysis driver with recording passes: the strip layout and the picture table, the
// order of the passes and of the picture decisions, the film-base decision, the front ends'
// outputs and the orders they pass over.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/photofinishing/film/film_analysis_driver.h"
#include "kro311/photofinishing/film/film_analysis_passes.h"
#include "kro311/photofinishing/film/photofinishing_state.h"
#include "tests/core/test_context.h"

namespace kro {
namespace {

// What the recording passes saw, and what a test lets them do to the record besides.
std::vector<std::string> gCalls;
// Runs inside each recorded pass, after the call is logged, with the bare pass name and its first
// number (-1 where the pass has none). A test uses it to write to the record what a real pass
// might, at exactly that point of the order.
std::function<void(PhotofinishingState&, const std::string&, int64_t)> gEffect;

// Negative numbers are left out of the text, so Note(s, "clip", 0, 61) records "clip 0 61" and
// Note(s, "contrast") records "contrast". Only the first number reaches gEffect.
void Note(PhotofinishingState& state, std::string name, int64_t a = -1, int64_t b = -1) {
    std::string call = name;
    if (a >= 0) call += " " + std::to_string(a);
    if (b >= 0) call += " " + std::to_string(b);
    gCalls.push_back(call);
    if (gEffect) gEffect(state, name, a);
}

using State = PhotofinishingState;

// Every pass notes itself; deciding a picture marks it treated, its colour aims write results
// that name it.
FilmAnalysisPasses RecordingPasses() {
    FilmAnalysisPasses passes{};
    passes.clipFilmDensities = [](State& s, uint32_t a, uint32_t b) { Note(s, "clip", a, b); };
    passes.markFilmSlots = [](State& s, uint32_t a, uint32_t b) { Note(s, "mark", a, b); };
    passes.computeZoneContrast = [](State& s) { Note(s, "contrast"); };
    // Hands back the limit it was given, with slot 0 and zone 0, so the driver goes on with a
    // fixed answer that does not depend on the frames.
    passes.findFilmBase = [](State& s, uint32_t a, uint32_t b, int32_t limit, uint32_t* slot,
                             uint32_t* zone) {
        Note(s, "base", a, b);
        *slot = 0;
        *zone = 0;
        return limit;
    };
    passes.buildReferenceGreyLine = [](State& s) { Note(s, "refgrey"); };
    passes.buildLimitLines = [](State& s) { Note(s, "limits"); };
    passes.computeReferenceDeviations = [](State& s, uint32_t a, uint32_t b) {
        Note(s, "refdev", a, b);
    };
    passes.flagColouredZonesByReference = [](State& s, uint32_t a, uint32_t b) {
        Note(s, "flagref", a, b);
    };
    passes.clearGreyStatistics = [](State& s) { Note(s, "cleargrey"); };
    passes.accumulateGreyStatistics = [](State& s, uint32_t a, uint32_t b) {
        Note(s, "grey", a, b);
    };
    passes.smoothGreyLine = [](State& s) { Note(s, "smooth"); };
    passes.classifyZoneHues = [](State& s, uint32_t a, uint32_t b) { Note(s, "hues", a, b); };
    passes.flagColouredZonesByHue = [](State& s, uint32_t a, uint32_t b) {
        Note(s, "flaghue", a, b);
    };
    passes.preparePictureRange = [](State& s, int32_t k) { Note(s, "range", k); };
    passes.applyZonePositionTemplate = [](State& s, int32_t k) { Note(s, "template", k); };
    passes.markDenseZones = [](State& s, int32_t k) { Note(s, "dense", k); };
    passes.groupPictureMargins = [](State& s, int32_t k) { Note(s, "margins", k); };
    // The flag goes up before the note, so an effect run on "treat" already sees the picture as
    // treated.
    passes.treatFilmPicture = [](State& s, int32_t k) {
        s.picFlags[k] |= kPicTreated;
        Note(s, "treat", k);
    };
    // The three values differ by channel and by picture, so a swapped channel or a shifted picture
    // shows in the front ends' outputs. Picture 2 gets 201, -202 and 70002.
    passes.computeColourAims = [](State& s, int32_t k) {
        s.resultCh1[k] = 100 * k + 1;
        s.resultCh2[k] = -100 * k - 2;
        s.resultCh3[k] = 70000 + k; // past 16 bits
        Note(s, "aims", k);
    };
    return passes;
}

// The state keeps a plain pointer to this table, so it lives at namespace scope and outlasts the
// fixtures that point at it.
const FilmAnalysisPasses kRecordingPasses = RecordingPasses();

class FilmDriverTest : public testing::Test {
  protected:
    void SetUp() override {
        gCalls.clear();
        gEffect = nullptr;
        state_ = std::make_unique<PhotofinishingState>();
        // The clearing has to come before the defaults, which it would otherwise wipe out.
        std::memset(static_cast<void*>(state_.get()), 0, sizeof *state_);
        InitPhotofinishingDefaults(*state_);
        // Set after the defaults, so that nothing they write can replace the recording table.
        state_->passes = &kRecordingPasses;
        state_->context = context_.get();
    }
    // An effect may hold a reference to the test's parameter; dropping it here keeps it from
    // outliving the test that set it.
    void TearDown() override { gEffect = nullptr; }

    // Frames whose every value names its channel, frame and position.
    void MakeFrames(int32_t n) {
        for (auto* ch : {&ch1_, &ch2_, &ch3_})
            ch->assign(size_t(n) * kValuesPerPicture, 0);
        // The index runs on across frames, so no two positions share a value within a channel.
        // Even nine frames stay inside 16 bits: the last index is 9 x 496 - 1 = 4463, and channel
        // 3 ends at 14463.
        for (int32_t i = 0; i < n * kValuesPerPicture; ++i) {
            ch1_[size_t(i)] = int16_t(i);
            ch2_[size_t(i)] = int16_t(-i);
            ch3_[size_t(i)] = int16_t(10000 + i);
        }
    }

    // Keeps only the treat and aims calls, in the order they came, so a decision test need not
    // spell out the passes before them.
    std::vector<std::string> Decisions() const {
        std::vector<std::string> picked;
        for (const std::string& call : gCalls)
            if (call.starts_with("treat") || call.starts_with("aims")) picked.push_back(call);
        return picked;
    }

    // Declared before state_, which points to it: members are destroyed in reverse order, so the
    // context goes last.
    std::unique_ptr<LibraryContext> context_ = test::MakeBareContext();
    std::unique_ptr<PhotofinishingState> state_;
    std::vector<int16_t> ch1_, ch2_, ch3_;
};

TEST_F(FilmDriverTest, FramesLieEndToEndAsSlotsAndPictures) {
    const int32_t n = 3;
    MakeFrames(n);
    std::vector<int16_t> results(3 * n, 0);
    AnalyzeFilmOrder16(*state_, n, ch1_.data(), ch2_.data(), ch3_.data(), results.data());
    EXPECT_EQ(state_->analysisMode, kFilmAnalysisMode);
    // Three pictures of 31 slots make 93 slots, numbered 0 to 92.
    EXPECT_EQ(state_->lastSlot, 92u);
    for (int32_t f = 0; f < n; ++f) {
        // The steps of 5 and 3 sample the grid yet still land on the first and last slot (0 and
        // 30) and the first and last zone (0 and 15), where a wrong stride would show.
        for (int32_t c = 0; c < kSlotsPerPicture; c += 5) {
            for (int32_t r = 0; r < kZonesPerSlot; r += 3) {
                // The caller's layout and the strip's are worked out separately and must meet: for
                // f = 1, c = 5, r = 3 the value is 496 + 80 + 3 = 579 and the zone is 16 x 36 + 3
                // = 579.
                const int32_t value = f * kValuesPerPicture + 16 * c + r;
                const int32_t zone = 16 * (31 * f + c) + r;
                EXPECT_EQ(state_->densityCh1[zone], int16_t(value));
                EXPECT_EQ(state_->densityCh2[zone], int16_t(-value));
                EXPECT_EQ(state_->densityCh3[zone], int16_t(10000 + value));
            }
        }
        // The picture table counts from 1, so frame f is picture f + 1. Frame 1 covers slots 31 to
        // 61 with its centre at 46.
        EXPECT_EQ(state_->picStart[f + 1], uint32_t(31 * f));
        EXPECT_EQ(state_->picEnd[f + 1], uint32_t(31 * f + 30));
        EXPECT_EQ(state_->picCentre[f + 1], uint32_t(31 * f + 15));
        // Channel 1, 2, 3 of picture f + 1, each its low 16 bits.
        EXPECT_EQ(results[size_t(3 * f)], int16_t(100 * (f + 1) + 1));
        EXPECT_EQ(results[size_t(3 * f + 1)], int16_t(-100 * (f + 1) - 2));
        // For the first picture 70001 - 65536 = 4465: the 16-bit front end wraps a large result
        // and does not saturate it at 32767.
        EXPECT_EQ(results[size_t(3 * f + 2)], int16_t(70000 + f + 1 - 65536));
    }
    EXPECT_EQ(state_->pictureCount, n);
    EXPECT_EQ(state_->stripAnalysed, 1);
    EXPECT_EQ(state_->currentPicture, 1);
}

TEST_F(FilmDriverTest, FloatResultsArePerMille) {
    MakeFrames(2);
    std::vector<float> out1(2, -9), out2(2, -9), out3(2, -9);
    AnalyzeFilmOrderFloat(*state_, 2, ch1_.data(), ch2_.data(), ch3_.data(), out1.data(),
                          out2.data(), out3.data());
    // Compared exactly, so the division must be done in double and narrowed once at the end, as
    // the expected values are.
    EXPECT_EQ(out1, (std::vector<float>{float(101 / 1000.0), float(201 / 1000.0)}));
    EXPECT_EQ(out2, (std::vector<float>{float(-102 / 1000.0), float(-202 / 1000.0)}));
    // 70001 gives 70.001, which shows that the float front end reads the full results and not
    // their low 16 bits.
    EXPECT_EQ(out3, (std::vector<float>{float(70001 / 1000.0), float(70002 / 1000.0)}));
}

TEST_F(FilmDriverTest, OrdersOutsideOneToEightFramesTouchNothing) {
    // Nine frames of input, so the order of nine is turned away for its count and not for want of
    // data.
    MakeFrames(9);
    // A mark that a reset or a started analysis would overwrite; it is checked again at the end.
    state_->pictureCount = 5;
    for (int32_t n : {0, 9, -1}) {
        SCOPED_TRACE(n);
        std::vector<int16_t> results(27, 77);
        AnalyzeFilmOrder16(*state_, n, ch1_.data(), ch2_.data(), ch3_.data(), results.data());
        EXPECT_EQ(results, std::vector<int16_t>(27, 77));
        std::vector<float> out(9, 7.5f);
        AnalyzeFilmOrderFloat(*state_, n, ch1_.data(), ch2_.data(), ch3_.data(), out.data(),
                              out.data(), out.data());
        EXPECT_EQ(out, std::vector<float>(9, 7.5f));
    }
    EXPECT_TRUE(gCalls.empty());
    EXPECT_EQ(state_->pictureCount, 5);
}

TEST_F(FilmDriverTest, PassesRunInTheirOrder) {
    MakeFrames(2);
    std::vector<int16_t> results(6);
    AnalyzeFilmOrder16(*state_, 2, ch1_.data(), ch2_.data(), ch3_.data(), results.data());
    // Two frames fill slots 0 to 61. The base search leaves out three slots at each end, hence 3
    // to 58. Range, template and dense go through the pictures upwards, while margins, treat and
    // aims go downwards.
    const std::vector<std::string> expected = {
        "clip 0 61",  "mark 0 61", "contrast",    "base 3 58",    "refgrey",
        "limits",     "range 1",   "template 1",  "dense 1",      "range 2",
        "template 2", "dense 2",   "refdev 0 61", "flagref 0 61", "cleargrey",
        "grey 0 61",  "smooth",    "hues 0 61",   "flaghue 0 61", "margins 2",
        "margins 1",  "treat 2",   "treat 1",     "aims 2",       "aims 1"};
    EXPECT_EQ(gCalls, expected);
}

// Every picture is decided once, from the last to the first, and before its own results; an
// exposure group that opens below a picture is decided down to where it closes.
struct DecisionCase {
    // Also becomes part of the test's name, so it must be unique and made of characters GoogleTest
    // accepts there.
    const char* name;
    int32_t frames;
    int32_t opensAt;  // the picture whose decision opens a group (0: none)
    int32_t closesAt; // the picture whose decision closes it
    // The treat and aims calls expected, in order; the other passes are filtered out by
    // Decisions().
    std::vector<std::string> decisions;
};
// GoogleTest prints a case by its name; its fallback prints the bytes, padding never written.
void PrintTo(const DecisionCase& c, std::ostream* os) {
    *os << c.name;
}

class FilmDecisionOrderTest : public FilmDriverTest,
                              public testing::WithParamInterface<DecisionCase> {};

TEST_P(FilmDecisionOrderTest, PicturesAreDecidedLastToFirst) {
    const DecisionCase& test = GetParam();
    // Plays the part of a treatment that opens or closes an exposure group. Pictures count from 1,
    // so a 0 in opensAt or closesAt matches none.
    gEffect = [&test](State& s, const std::string& name, int64_t k) {
        if (name != "treat") return;
        if (k == test.opensAt) s.exposureGroupOpen = 1;
        if (k == test.closesAt) s.exposureGroupOpen = 0;
    };
    MakeFrames(test.frames);
    std::vector<int16_t> results(size_t(3 * test.frames));
    AnalyzeFilmOrder16(*state_, test.frames, ch1_.data(), ch2_.data(), ch3_.data(), results.data());
    EXPECT_EQ(Decisions(), test.decisions);
}

// Aims trail treatment by one picture: "aims k" waits for "treat k - 1", so three frames give
// treat 3, treat 2, aims 3, treat 1, aims 2, aims 1. An open group holds the aims back until it
// closes. With five frames, opening at 4 and closing at 2, pictures 4, 3 and 2 are treated in a
// row, then aims 5 to 3 follow, and aims 2 still waits for treat 1.
INSTANTIATE_TEST_SUITE_P(
    Orders, FilmDecisionOrderTest,
    testing::Values(
        DecisionCase{"one", 1, 0, 0, {"treat 1", "aims 1"}},
        DecisionCase{
            "three", 3, 0, 0, {"treat 3", "treat 2", "aims 3", "treat 1", "aims 2", "aims 1"}},
        DecisionCase{"groupBelowTheTop",
                     5,
                     4,
                     2,
                     {"treat 5", "treat 4", "treat 3", "treat 2", "aims 5", "aims 4", "aims 3",
                      "treat 1", "aims 2", "aims 1"}},
        DecisionCase{"groupInTheLoop",
                     5,
                     3,
                     1,
                     {"treat 5", "treat 4", "aims 5", "treat 3", "treat 2", "treat 1", "aims 4",
                      "aims 3", "aims 2", "aims 1"}}),
    [](const testing::TestParamInfo<DecisionCase>& info) { return info.param.name; });

TEST_F(FilmDriverTest, UnusableStripMarksEveryPictureAndSkipsTheGreyLine) {
    gEffect = [](State& s, const std::string& name, int64_t) {
        // Declares the whole strip coloured: for two frames (61 + 1) x 16 = 992 zones. It is
        // written in the reference flagging pass, ahead of the grey line's passes.
        if (name == "flagref") s.colouredZoneCount = int32_t(s.lastSlot + 1) * kZonesPerSlot;
    };
    MakeFrames(2);
    std::vector<int16_t> results(6);
    AnalyzeFilmOrder16(*state_, 2, ch1_.data(), ch2_.data(), ch3_.data(), results.data());
    EXPECT_EQ(state_->stripUnusable, 1u);
    EXPECT_NE(state_->picFlags[1] & kPicCastMargin, 0);
    EXPECT_NE(state_->picFlags[2] & kPicCastMargin, 0);
    // The match is on the start of the name, so "cleargrey", "refgrey" and "flaghue" are not
    // caught by it.
    for (const std::string& call : gCalls)
        EXPECT_FALSE(call.starts_with("grey") || call.starts_with("hues") ||
                     call.starts_with("margins"))
            << call;
}

TEST_F(FilmDriverTest, MarginGroupsNeedTheirSensitivity) {
    gEffect = [](State& s, const std::string& name, int64_t) {
        // Written from the first pass of the run, so the zero stands when the driver comes to the
        // margin groups.
        if (name == "clip") s.sensitivity[5] = 0;
    };
    MakeFrames(2);
    std::vector<int16_t> results(6);
    AnalyzeFilmOrder16(*state_, 2, ch1_.data(), ch2_.data(), ch3_.data(), results.data());
    for (const std::string& call : gCalls)
        EXPECT_FALSE(call.starts_with("margins")) << call;
    // This pass comes directly before the margins in a normal run. Finding it shows that the
    // margins were skipped by themselves and not because the analysis stopped early.
    EXPECT_NE(std::find(gCalls.begin(), gCalls.end(), "flaghue 0 61"), gCalls.end());
}

// A strip is short when its usable zones make fewer than two pictures.
struct ShortStripCase {
    int32_t frames;
    // Written to the record during the mark pass, in place of a real count of bad slots.
    int32_t badSlots;
    uint16_t shortStrip;
};
// GoogleTest prints a case by its fields; its fallback prints the bytes, padding never written.
void PrintTo(const ShortStripCase& c, std::ostream* os) {
    *os << c.frames << " frames, " << c.badSlots << " bad, strip " << c.shortStrip;
}

class ShortStripTest : public FilmDriverTest, public testing::WithParamInterface<ShortStripCase> {};

TEST_P(ShortStripTest, UsableZonesDecide) {
    const int32_t bad = GetParam().badSlots;
    gEffect = [bad](State& s, const std::string& name, int64_t) {
        // The count has to be in place at this pass, because the driver takes the usable zones
        // from it afterwards.
        if (name == "mark") s.badSlotCount = bad;
    };
    MakeFrames(GetParam().frames);
    std::vector<int16_t> results(size_t(3 * GetParam().frames));
    AnalyzeFilmOrder16(*state_, GetParam().frames, ch1_.data(), ch2_.data(), ch3_.data(),
                       results.data());
    EXPECT_EQ(state_->totalZones, GetParam().frames * kValuesPerPicture);
    EXPECT_EQ(state_->usableZones, state_->totalZones - bad * kZonesPerSlot);
    EXPECT_EQ(state_->shortStrip, GetParam().shortStrip);
}

// Two pictures hold 2 x 496 = 992 zones. One frame has 496 and is short; two frames have exactly
// 992 and are not; one bad slot brings them to 976, which is short. Eight frames with 40 bad slots
// keep 3968 - 640 = 3328 and are long enough.
INSTANTIATE_TEST_SUITE_P(Strips, ShortStripTest,
                         testing::Values(ShortStripCase{1, 0, 1}, ShortStripCase{2, 0, 0},
                                         ShortStripCase{2, 1, 1}, ShortStripCase{8, 40, 0}));

// The base decision as a function of what the search found: a zone whose diff32 and
// diff32 - diff12 lie `deviation` from reference point 0 (152, -332; sum 1899).
struct BaseCase {
    const char* name;
    // Passed straight to the decision. It is not the sum of the densities the test writes, so a
    // kept base shows that baseSum comes from the search.
    int32_t foundSum;
    int32_t deviation;
    uint16_t shortStrip;
    uint32_t slot;
    // expected
    int32_t base32, base12, base32minus12, baseSum, baseLevel;
    // In each case ch3 is ch2 + base32 and ch1 is ch2 + base12.
    int16_t ch3, ch2, ch1;
    // A measured or blended base keeps the place where it was found; the default base answers slot
    // 0, zone 0.
    uint32_t baseSlot, baseZone;
};
// GoogleTest prints a case by its name; its fallback prints the bytes, padding never written.
void PrintTo(const BaseCase& c, std::ostream* os) {
    *os << c.name;
}

class FilmBaseTest : public FilmDriverTest, public testing::WithParamInterface<BaseCase> {};

TEST_P(FilmBaseTest, MeasuredBlendedOrDefault) {
    const BaseCase& test = GetParam();
    state_->analysisMode = kFilmAnalysisMode;
    ResetPhotofinishingState(*state_);
    // A strip of one picture, slots 0 to 30, which puts slot 31 just outside it.
    state_->lastSlot = 30;
    state_->shortStrip = test.shortStrip;
    const uint32_t zone = 3;
    // For slot 31 the values go into slot 30 instead, while the decision below is still given 31.
    const size_t i = size_t{std::min(test.slot, 30u)} * kZonesPerSlot + zone;
    state_->densityCh2[i] = 600;
    // Only channel 3 carries the deviation, so diff32 and diff32 - diff12 move by the same amount
    // and diff12 stays at -332.
    state_->densityCh3[i] = int16_t(600 + 152 + test.deviation);
    state_->densityCh1[i] = 600 - 332;
    state_->diff32[i] = int16_t(152 + test.deviation);
    state_->diff12[i] = -332;
    // Comes back as baseLevel only where the found zone is kept as it is; a blended or default
    // base takes the level of its own sum, 8 for 1950 and 7 for 1899.
    state_->densityLevel[i] = 9;
    DecideFilmBase(*state_, test.foundSum, test.slot, zone);
    EXPECT_EQ(state_->base32, test.base32);
    EXPECT_EQ(state_->base12, test.base12);
    EXPECT_EQ(state_->base32minus12, test.base32minus12);
    EXPECT_EQ(state_->baseSum, test.baseSum);
    EXPECT_EQ(state_->baseLevel, test.baseLevel);
    EXPECT_EQ(state_->baseCh3, test.ch3);
    EXPECT_EQ(state_->baseCh2, test.ch2);
    EXPECT_EQ(state_->baseCh1, test.ch1);
    EXPECT_EQ(state_->baseSlot, test.baseSlot);
    EXPECT_EQ(state_->baseZone, test.baseZone);
}

// Half-way at a deviation of 450: base32 is (602 + 152) / 2 = 377 and base32minus12 is (934 + 484)
// / 2 = 709. Channel 2 then follows from the sum, (1950 - 377 + 332) / 3 = 635. The default works
// the same way: (1899 - 152 + 332) / 3 = 693. The deviation of 551 falls back to the default only
// on a short strip, but a missing zone or one outside the strip does so on a long strip too.
INSTANTIATE_TEST_SUITE_P(
    Decisions, FilmBaseTest,
    testing::Values(
        // w = 500: each value half-way; the sum 2000 - 101 x 500 / 1000 = 1950.
        BaseCase{"blendedHalfWay", 2000, 450, 1, 5, 377, -332, 709, 1950, 8, 1012, 635, 303, 5, 3},
        BaseCase{"keptAt350", 2000, 350, 1, 5, 502, -332, 834, 2000, 9, 1102, 600, 268, 5, 3},
        // The default base rebuilds reference point 0's own densities.
        BaseCase{"defaultPast550", 2000, 551, 1, 5, 152, -332, 484, 1899, 7, 845, 693, 361, 0, 0},
        BaseCase{"longStripKeeps", 2000, 551, 0, 5, 703, -332, 1035, 2000, 9, 1303, 600, 268, 5, 3},
        BaseCase{"nothingFound", kNoFilmBase, 0, 0, 5, 152, -332, 484, 1899, 7, 845, 693, 361, 0,
                 0},
        BaseCase{"zoneOutsideTheStrip", 2000, 0, 0, 31, 152, -332, 484, 1899, 7, 845, 693, 361, 0,
                 0}),
    [](const testing::TestParamInfo<BaseCase>& info) { return info.param.name; });

} // namespace
} // namespace kro
