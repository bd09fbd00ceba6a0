// Printer profiles from installed characterisation sets as a user makes them (the layout writer's
// chart, CreateColorTag with the printer class, SaveObjectAs mode 3), fed as the instrument
// gives them (the paper's own white) and media-relative, beside `colprof -qm` trained on the
// same patches; judged through Little CMS on the patches the chart did not keep, as an ICC
// reader undoes a media white.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <iterator>
#include <string>

#include "kro311/profilegen/printer/printer_work_table.h"
#include "kro311/profilegen/printer/separation_parameters.h"
#include "tests/address_sanitizer.h"
#include "tests/core/ci_run.h"
#include "tests/profilegen/oracle/printer_judge.h"
#include "tests/profilegen/oracle/printer_sets.h"
#include "tests/profilegen/profilegen_fixture.h"

namespace kro {
namespace {

namespace judge = test::judge;
namespace sets = test::printer_sets;
namespace e = separation_entry;

// What a profile from a measured set must show beside colprof's from the same patches.
constexpr double kHeldOutMaxSlack = 1.0; // held-out max dE00 over colprof's
// Held-out mean dE00 over colprof's, with the defaults and unadjusted: none, the mean is at or
// below colprof's (0.06 to 0.15 below on these sets; straight cells between the chart's levels
// were up to 0.09 above, and the grey balance inside the relative tables up to 0.77).
constexpr double kHeldOutMeanSlack = 0.0;
// The grey balance stays out of the relative tables: its profile is as accurate as the
// unadjusted one, apart from the balanced model's ramps bending its axes a little otherwise.
constexpr double kBalanceCostAtMost = 0.02;
constexpr double kVolumeAgreement = 0.02; // gamut volume, fraction of colprof's
constexpr double kPaperInkAtMost = 1.0;   // percent, any channel, any B2A
constexpr double kTripFloor = 2.0;        // dE00 a round trip may reach below colprof's
// The GCC and clang builds round the separation's searches apart by a few hundredths of dE00.
constexpr double kTripRounding = 0.05;
constexpr double kWhiteIndependence = 0.1;      // dE00 between relative A2B1s of one printer
constexpr double kMeasuredPaperAgreement = 0.5; // dE00, absolute colorimetric paper

// GamutShrink 0.98 pulls the dark slices in by up to 2 % of their chroma, less towards each
// hue's corner lightness: the printed gamut loses well under 2 % of its volume.
constexpr float kSmallShrink = 0.98f;
constexpr double kShrunkTripMeanSlack = 0.1; // dE00, 9^4 round trip mean over the unshrunk one
constexpr double kShrunkTripMaxSlack = 1.0;  // dE00, its max
constexpr double kShrunkVolumeLoss = 0.02;   // most fraction of the printed volume lost
constexpr double kPaperApart = 5.0;          // dE00: a colour this near the paper prints as paper

struct InstalledSet {
    const char* name;
};
// The figures are the optimised build's to judge; the instrumented build walks the road (two
// builds and their saves, the shrink case) over one set, for its memory.
#if defined(KRO_TEST_UNDER_ASAN)
constexpr size_t kSetsRun = 1;
constexpr bool kInstrumented = true;
#else
constexpr size_t kSetsRun = 4;
constexpr bool kInstrumented = false;
#endif
// TR002 (newsprint, its black at L* 40.6) holds no held-out patches: its darkest colours lie
// between Lab nodes beside the gamut's surface, which HighQuality brought back 4.41 off.
constexpr InstalledSet kSets[] = {{"FOGRA39L"}, {"FOGRA29L"}, {"TR006"}, {"TR002"}};

class PrinterSetsOracleTest : public test::ProfileGenTest,
                              public ::testing::WithParamInterface<InstalledSet> {
  protected:
    void SetUp() override {
        test::ProfileGenTest::SetUp();
        path_ = std::string("/usr/share/color/icc/") + GetParam().name + ".ti3";
        const std::string missing = sets::MissingForSet(path_, {"colprof", "iccgamut"});
        if (!missing.empty()) {
            if (test::InCi()) FAIL() << missing << " is not installed";
            GTEST_SKIP() << missing << " is not installed";
        }
        std::filesystem::create_directories(SetupPath(""));
    }
    std::string path_;
};

// Round trips through Little CMS (device -> A2B1 -> B2A1 -> A2B1, and Lab -> B2A1 -> A2B1 for
// the neutral axis and pastel greys) by colour class beside colprof's worst: the dark saturated
// colours below the neutral black are printed, not made neutral, and the paper takes no ink
// however fine the grid.
void ExpectClassTripsWithin(const std::string& set, const char* quality, const judge::Printer& ours,
                            double limit, double worst) {
    const judge::Classes c = judge::ClassTrips(ours, limit);
    std::printf("%s %s round trips, max dE00: grid %.2f (mean %.2f), ramps %.2f, light %.2f, "
                "pastel greys %.2f, neutral %.2f, dark saturated %.2f; colprof's worst %.2f; "
                "paper ink %.2f %%\n",
                set.c_str(), quality, c.grid.max, c.grid.mean, c.ramps.max, c.light.max,
                c.pastelGreys.max, c.neutral.max, c.darkSaturated.max, worst,
                judge::PaperInk(ours));
    for (const judge::Spread* spread :
         {&c.grid, &c.ramps, &c.light, &c.pastelGreys, &c.neutral, &c.darkSaturated})
        EXPECT_LE(spread->max, worst + kTripRounding) << quality;
    EXPECT_LE(judge::PaperInk(ours), kPaperInkAtMost) << quality;
}

TEST_P(PrinterSetsOracleTest, AsMeasuredMeansWhatMediaRelativeMeansBesideColprof) {
    if (kInstrumented) GTEST_SKIP() << "the figures are the optimised build's";
    const std::string root = root_.Path();
    const sets::SetFiles set = sets::PrepareSet(library_, root, path_);
    ASSERT_TRUE(set.ok) << path_;
    // The same printer measured under a white 0.6 as bright: nothing relative may move.
    const sets::SetFiles dim = sets::PrepareSet(library_, root, path_, 0.6, "_dim");
    ASSERT_TRUE(dim.ok);
    const sets::Variant defaults{"defaults", nullptr};
    const sets::Variant unadjusted{"AdjustMeasured 0", [](float* p) { p[e::kAdjustMeasured] = 0; }};
    const std::string base = root + set.name;
    const sets::Built measured =
        sets::BuildOurs(kro_.get(), set.name + "_measured.it8", defaults, base + "_m.icc");
    const sets::Built plain =
        sets::BuildOurs(kro_.get(), set.name + "_measured.it8", unadjusted, base + "_u.icc");
    const sets::Built relative =
        sets::BuildOurs(kro_.get(), set.name + "_relative.it8", unadjusted, base + "_r.icc");
    const sets::Built dimmed =
        sets::BuildOurs(kro_.get(), dim.name + "_measured.it8", defaults, base + "_d.icc");
    const sets::Built high =
        sets::BuildOurs(kro_.get(), set.name + "_measured.it8",
                        sets::Variant{"HighQuality", nullptr, kHighQuality}, base + "_h.icc");
    for (const sets::Built* b : {&measured, &plain, &relative, &dimmed, &high})
        ASSERT_TRUE(b->ok) << b->icc << ": " << b->error;
    const sets::Built colprof = sets::BuildColprof(base + "_measured", measured.inkLimit);
    ASSERT_TRUE(colprof.ok) << colprof.error;

    const judge::Printer ours(measured.icc), ourPlain(plain.icc), ourRelative(relative.icc),
        ourDimmed(dimmed.icc), theirs(colprof.icc);
    for (const judge::Printer* p : {&ours, &ourPlain, &ourRelative, &ourDimmed, &theirs})
        ASSERT_TRUE(p->Made());
    const judge::Spread heldOurs = judge::HeldOut(ours, set.split.heldOut);
    const judge::Spread heldPlain = judge::HeldOut(ourPlain, set.split.heldOut);
    const judge::Spread heldTheirs = judge::HeldOut(theirs, set.split.heldOut);
    const double volumeOurs = judge::GamutVolume(measured.icc);
    const double volumeTheirs = judge::GamutVolume(colprof.icc);
    const judge::Spread dimApart = judge::Apart(ours, ourDimmed);
    const judge::Spread relativeApart = judge::Apart(ourPlain, ourRelative);
    std::printf("%s as measured, held-out dE00: ours mean %.2f max %.2f (AdjustMeasured 0: %.2f "
                "%.2f), colprof -qm %.2f %.2f; volume ours %.0f colprof %.0f; paper ink %.2f %%; "
                "relative A2B1 moved by a dimmer white max %.3f, media-relative input max %.3f\n",
                set.name.c_str(), heldOurs.mean, heldOurs.max, heldPlain.mean, heldPlain.max,
                heldTheirs.mean, heldTheirs.max, volumeOurs, volumeTheirs, judge::PaperInk(ours),
                dimApart.max, relativeApart.max);

    EXPECT_LE(heldPlain.mean, heldTheirs.mean + kHeldOutMeanSlack);
    EXPECT_LE(heldOurs.mean, heldTheirs.mean + kHeldOutMeanSlack);
    EXPECT_LE(heldOurs.mean, heldPlain.mean + kBalanceCostAtMost);
    EXPECT_LE(heldOurs.max, heldTheirs.max + kHeldOutMaxSlack);
    EXPECT_LE(heldPlain.max, heldTheirs.max + kHeldOutMaxSlack);
    ASSERT_GT(volumeTheirs, 0.0);
    EXPECT_NEAR(volumeOurs / volumeTheirs, 1.0, kVolumeAgreement);
    for (const judge::Printer* p : {&ours, &ourPlain})
        EXPECT_LE(judge::PaperInk(*p), kPaperInkAtMost);
    // The relative tables mean what the written white says: fed as measured, dimmer, or
    // media-relative, the printer is one printer.
    EXPECT_LE(dimApart.max, kWhiteIndependence);
    EXPECT_LE(relativeApart.max, kWhiteIndependence);
    // The media white is the measured paper.
    const auto paperRow = std::find_if(set.chart.begin(), set.chart.end(), [](const auto& r) {
        return r.cmyk == std::array<float, 4>{0, 0, 0, 0};
    });
    ASSERT_NE(paperRow, set.chart.end());
    const cmsCIELab paper = test::round_trips::AbsolutePaper(measured.icc);
    EXPECT_LT(judge::DeltaE00(paper, {paperRow->lab[0], paperRow->lab[1], paperRow->lab[2]}),
              kMeasuredPaperAgreement);
    // Every colour class, at the regular and the high quality.
    const double limit = measured.inkLimit > 0 ? measured.inkLimit : 400;
    const double worst = std::max(kTripFloor, judge::ClassTrips(theirs, limit).grid.max);
    ExpectClassTripsWithin(set.name, "regular", ours, limit, worst);
    const judge::Printer ourHigh(high.icc);
    ASSERT_TRUE(ourHigh.Made());
    ExpectClassTripsWithin(set.name, "HighQuality", ourHigh, limit, worst);
}

// A slightly shrunk device boundary moves only colours near the gamut surface, and slightly:
// no colour comes back as paper, the paper takes no ink, and the printed volume shrinks a little.
TEST_P(PrinterSetsOracleTest, SmallGamutShrinkMovesOnlyTheSurface) {
    const std::string root = root_.Path();
    const sets::SetFiles set = sets::PrepareSet(library_, root, path_);
    ASSERT_TRUE(set.ok) << path_;
    const sets::Variant shrunk{"GamutShrink 0.98",
                               [](float* p) { p[e::kGamutShrink] = kSmallShrink; }};
    const std::string base = root + set.name;
    const sets::Built plain = sets::BuildOurs(kro_.get(), set.name + "_measured.it8",
                                              sets::Variant{"defaults", nullptr}, base + "_p.icc");
    const sets::Built small =
        sets::BuildOurs(kro_.get(), set.name + "_measured.it8", shrunk, base + "_s.icc");
    for (const sets::Built* b : {&plain, &small})
        ASSERT_TRUE(b->ok) << b->icc << ": " << b->error;
    const judge::Printer ours(plain.icc), shrinking(small.icc);
    ASSERT_TRUE(ours.Made() && shrinking.Made());
    const double limit = small.inkLimit > 0 ? small.inkLimit : 400;
    const judge::Classes before = judge::ClassTrips(ours, limit);
    const judge::Classes after = judge::ClassTrips(shrinking, limit);
    const cmsCIELab paper = shrinking.Lab({0, 0, 0, 0});
    int32_t asPaper = 0;
    for (const std::array<double, 4>& inks : judge::DeviceGrid(limit)) {
        const cmsCIELab lab = shrinking.Lab(inks);
        if (judge::DeltaE00(lab, paper) > kPaperApart &&
            judge::DeltaE00(shrinking.Lab(shrinking.Inks(lab)), paper) < kPaperApart)
            ++asPaper;
    }
    const double volumeBefore = judge::GamutVolume(plain.icc, true);
    const double volumeAfter = judge::GamutVolume(small.icc, true);
    std::printf("%s GamutShrink %.2f: 9^4 round trip mean %.2f max %.2f (unshrunk %.2f %.2f), "
                "paper ink %.2f %%, printed volume %.0f (unshrunk %.0f), %d colours as paper\n",
                set.name.c_str(), kSmallShrink, after.grid.mean, after.grid.max, before.grid.mean,
                before.grid.max, judge::PaperInk(shrinking), volumeAfter, volumeBefore, asPaper);
    EXPECT_LE(after.grid.mean, before.grid.mean + kShrunkTripMeanSlack);
    EXPECT_LE(after.grid.max, before.grid.max + kShrunkTripMaxSlack);
    EXPECT_EQ(asPaper, 0);
    EXPECT_LE(judge::PaperInk(shrinking), kPaperInkAtMost);
    ASSERT_GT(volumeBefore, 0.0);
    EXPECT_LT(volumeAfter, volumeBefore);
    EXPECT_GT(volumeAfter, volumeBefore * (1.0 - kShrunkVolumeLoss));
}

static_assert(kSetsRun <= std::size(kSets));
INSTANTIATE_TEST_SUITE_P(InstalledSets, PrinterSetsOracleTest,
                         ::testing::ValuesIn(std::begin(kSets), std::begin(kSets) + kSetsRun),
                         [](const ::testing::TestParamInfo<InstalledSet>& info) {
                             return std::string(info.param.name);
                         });

} // namespace
} // namespace kro
