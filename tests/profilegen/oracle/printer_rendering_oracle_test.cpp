// The perceptual and saturation directions of printer profiles from the installed sets as
// measured, printed as a user prints sRGB through them (Little CMS, float, no black point
// compensation) beside colprof -qm -S sRGB built on the same patches, the inks printed back
// through colprof -qm's A2B1 as one model of the press.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <string>
#include <vector>

#include "tests/address_sanitizer.h"
#include "tests/core/ci_run.h"
#include "tests/profilegen/oracle/printer_print_judge.h"
#include "tests/profilegen/oracle/printer_sets.h"
#include "tests/profilegen/profilegen_fixture.h"

namespace kro {
// Named: the unity build joins this file with the other printer oracle tests.
namespace rendering_oracle_test {

namespace judge = test::judge;
namespace pj = test::print_judge;
namespace sets = test::printer_sets;

constexpr int kPerceptual = 0, kRelative = 1, kSaturation = 2;

// What the directions must show beside colprof -S sRGB: no longer the colorimetric clip, the
// perceptual primaries at 0.9x colprof's chroma, its black + 5 % and its hue move + 5 degrees.
constexpr double kLeastInkApart = 3.0;      // percent, mean over the sRGB grid, from relative
constexpr double kPrimaryChromaShare = 0.9; // perceptual primaries' chroma over colprof's
constexpr double kPrimaryBlackSlack = 5.0;  // percent of black over colprof's
constexpr double kPrimaryHueSlack = 5.0;    // degrees over colprof's hue move
// The perceptual sRGB grid's mean distance from the colours asked, over colprof -S's: none (today
// 0.11-0.76 dE00 below it on every set).
constexpr double kMissSlack = 0.0;
// Along sRGB's ramps from grey to each primary, the printed chroma falls by no more than this
// (C*) as the asked chroma rises: the out-of-gamut colours are compressed with their order kept
// (today up to 3.0 C*, TR003's green in the perceptual direction and its magenta in the
// saturation one; colprof -S: up to 6 C* towards cyan).
constexpr double kRampFallAtMost = 3.5;
// The saturation direction prints sRGB's primaries at colprof -S saturation's chroma, but where
// it stands short of it (the share reached): TR002's blue, whose press cusp gains 0.38 % of chroma
// a degree turned within 25 degrees below its overprint (the blue leaves for 0.42 %, and farther
// than 25 degrees its saturation lines fell);
// FOGRA30L's weak green and blue overprints, which colprof prints 60.3 and 37.4 by moving them 29
// and 46 degrees (the blue leaves its overprint for 36.4, 25 degrees towards the cyan; the green
// keeps it).
struct SaturationShortfall {
    const char* set;
    const char* colour;
    double chromaShare;
};
constexpr SaturationShortfall kSaturationShortfalls[] = {
    {"FOGRA30L", "green", 0.7}, {"FOGRA30L", "blue", 0.97}, {"TR002", "blue", 0.99}};
double SaturationShareAsked(const std::string& set, const char* colour) {
    for (const SaturationShortfall& s : kSaturationShortfalls)
        if (set == s.set && std::string(colour) == s.colour) return s.chromaShare;
    return 1.0;
}
constexpr int32_t kGridLevels = 17; // the sRGB grid
constexpr int32_t kRampSteps = 16;  // grey to each primary

const char* const kSrgbSource = "/usr/share/color/argyll/ref/sRGB.icm";

struct InstalledSet {
    const char* name;
};
#if defined(KRO_TEST_UNDER_ASAN)
constexpr bool kInstrumented = true;
#else
constexpr bool kInstrumented = false;
#endif
// The sets CI runs (colprof builds two profiles of each, about two minutes a set on one core):
// a FOGRA offset set and the newsprint one, whose black lies at L* 40; then the others, which
// KRO_ALL_PRINTER_SETS=1 runs too for the whole table.
constexpr InstalledSet kSets[] = {{"FOGRA39L"}, {"TR002"}, {"FOGRA28L"}, {"FOGRA29L"}, {"FOGRA30L"},
                                  {"FOGRA40L"}, {"TR003"}, {"TR005"},    {"TR006"}};
constexpr size_t kSetsInCi = 2;

class PrinterRenderingOracleTest : public test::ProfileGenTest,
                                   public ::testing::WithParamInterface<InstalledSet> {
  protected:
    void SetUp() override {
        test::ProfileGenTest::SetUp();
        path_ = std::string("/usr/share/color/icc/") + GetParam().name + ".ti3";
        const std::string missing = sets::MissingForSet(path_, {"colprof"}, {kSrgbSource});
        if (!missing.empty()) {
            if (test::InCi()) FAIL() << missing << " is not installed";
            GTEST_SKIP() << missing << " is not installed";
        }
        std::filesystem::create_directories(SetupPath(""));
    }
    std::string path_;
};

// sRGB from mid grey to a primary or secondary, `steps` + 1 colours.
std::vector<pj::Colour> RampToward(const pj::Colour& primary, int32_t steps) {
    std::vector<pj::Colour> ramp;
    for (int32_t k = 0; k <= steps; ++k) {
        const double s = double(k) / steps;
        ramp.push_back({0.5 + s * (primary[0] - 0.5), 0.5 + s * (primary[1] - 0.5),
                        0.5 + s * (primary[2] - 0.5)});
    }
    return ramp;
}

// Along a ramp: the largest fall of printed chroma as the asked chroma rises, and the chroma
// between its last quarter's end and start (0 when the outer colours run together).
struct RampOrder {
    double fall = 0.0, outerSpread = 0.0;
};
RampOrder OrderAlong(const pj::PrintPath& path, const judge::Printer& press,
                     const std::vector<pj::Colour>& ramp) {
    RampOrder o;
    std::vector<double> chroma;
    for (const pj::Colour& c : ramp)
        chroma.push_back(pj::Chroma(pj::PrintOne(path, press, pj::Source::kSrgb, c).printed));
    double best = 0.0;
    for (double c : chroma) {
        o.fall = std::max(o.fall, best - c);
        best = std::max(best, c);
    }
    const size_t n = chroma.size();
    o.outerSpread = chroma[n - 1] - chroma[n - 1 - (n - 1) / 4];
    return o;
}

TEST_P(PrinterRenderingOracleTest, PerceptualAndSaturationCompressSrgbBesideColprof) {
    if (kInstrumented) GTEST_SKIP() << "the figures are the optimised build's";
    const auto at = size_t(
        std::distance(std::begin(kSets),
                      std::find_if(std::begin(kSets), std::end(kSets), [&](const InstalledSet& s) {
                          return std::string(s.name) == GetParam().name;
                      })));
    if (at >= kSetsInCi && !sets::AllPrinterSetsAsked())
        GTEST_SKIP() << "KRO_ALL_PRINTER_SETS=1 runs every set";
    const std::string root = root_.Path();
    const sets::SetFiles set = sets::PrepareSet(library_, root, path_);
    ASSERT_TRUE(set.ok) << path_;
    const std::string base = root + set.name;
    const sets::Built ours = sets::BuildOurs(kro_.get(), set.name + "_measured.it8",
                                             sets::Variant{"defaults", nullptr}, base + "_m.icc");
    ASSERT_TRUE(ours.ok) << ours.error;
    const sets::Built colprof = sets::BuildColprof(base + "_measured", ours.inkLimit);
    ASSERT_TRUE(colprof.ok) << colprof.error;
    const sets::Built colprofS = sets::BuildColprof(base + "_measured", ours.inkLimit,
                                                    std::string("-S '") + kSrgbSource + "'", "_S");
    ASSERT_TRUE(colprofS.ok) << colprofS.error;
    const judge::Printer press(colprof.icc);
    ASSERT_TRUE(press.Made());
    const pj::PrintPath oursR(ours.icc, kRelative), oursP(ours.icc, kPerceptual),
        oursS(ours.icc, kSaturation), theirsR(colprofS.icc, kRelative),
        theirsP(colprofS.icc, kPerceptual), theirsS(colprofS.icc, kSaturation);
    for (const pj::PrintPath* p : {&oursR, &oursP, &oursS, &theirsR, &theirsP, &theirsS})
        ASSERT_TRUE(p->Made());

    const std::vector<pj::Colour> grid = pj::SrgbGrid(kGridLevels);
    const pj::Spread inkP = pj::InksApart(oursP, oursR, grid);
    const pj::Spread inkS = pj::InksApart(oursS, oursR, grid);
    const pj::Spread theirInkP = pj::InksApart(theirsP, theirsR, grid);
    const pj::Spread theirInkS = pj::InksApart(theirsS, theirsR, grid);
    const pj::Spread missP = pj::MissOver(oursP, press, pj::Source::kSrgb, grid);
    const pj::Spread theirMissP = pj::MissOver(theirsP, press, pj::Source::kSrgb, grid);
    std::printf("%s perceptual/saturation: ink from relative %.2f / %.2f %% (colprof -S %.2f / "
                "%.2f); perceptual sRGB %d^3 dE00 mean %.2f max %.2f (colprof -S %.2f %.2f)\n",
                set.name.c_str(), inkP.mean, inkS.mean, theirInkP.mean, theirInkS.mean, kGridLevels,
                missP.mean, missP.max, theirMissP.mean, theirMissP.max);
    EXPECT_GE(inkP.mean, kLeastInkApart);
    EXPECT_GE(inkS.mean, kLeastInkApart);
    EXPECT_LE(missP.mean, theirMissP.mean + kMissSlack);

    const std::array<pj::Printed, 6> p = pj::PrintPrimaries(oursP, press);
    const std::array<pj::Printed, 6> tp = pj::PrintPrimaries(theirsP, press);
    const std::array<pj::Printed, 6> s = pj::PrintPrimaries(oursS, press);
    const std::array<pj::Printed, 6> ts = pj::PrintPrimaries(theirsS, press);
    for (size_t k = 0; k < pj::kSrgbPrimaries.size(); ++k) {
        const char* name = pj::kSrgbPrimaries[k].name;
        const RampOrder orderP =
            OrderAlong(oursP, press, RampToward(pj::kSrgbPrimaries[k].rgb, kRampSteps));
        const RampOrder orderS =
            OrderAlong(oursS, press, RampToward(pj::kSrgbPrimaries[k].rgb, kRampSteps));
        std::printf("  %-8s perceptual %5.1f/%5.1f/%5.1f/%5.1f C* %5.1f K %5.1f hue moved %5.1f "
                    "(colprof -S C* %5.1f K %5.1f hue %5.1f); saturation C* %5.1f (colprof -S "
                    "%5.1f); ramp fall %.2f / %.2f, outer spread %.2f / %.2f\n",
                    name, p[k].inks[0], p[k].inks[1], p[k].inks[2], p[k].inks[3],
                    pj::Chroma(p[k].printed), p[k].inks[3], p[k].HueMoved(),
                    pj::Chroma(tp[k].printed), tp[k].inks[3], tp[k].HueMoved(),
                    pj::Chroma(s[k].printed), pj::Chroma(ts[k].printed), orderP.fall, orderS.fall,
                    orderP.outerSpread, orderS.outerSpread);
        EXPECT_GE(pj::Chroma(p[k].printed), kPrimaryChromaShare * pj::Chroma(tp[k].printed))
            << name;
        EXPECT_GE(pj::Chroma(s[k].printed),
                  SaturationShareAsked(set.name, name) * pj::Chroma(ts[k].printed))
            << name;
        EXPECT_LE(orderP.fall, kRampFallAtMost) << name;
        EXPECT_LE(orderS.fall, kRampFallAtMost) << name;
        EXPECT_LE(p[k].inks[3], tp[k].inks[3] + kPrimaryBlackSlack) << name;
        EXPECT_LE(p[k].HueMoved(), tp[k].HueMoved() + kPrimaryHueSlack) << name;
    }
}

INSTANTIATE_TEST_SUITE_P(InstalledSets, PrinterRenderingOracleTest, ::testing::ValuesIn(kSets),
                         [](const ::testing::TestParamInfo<InstalledSet>& info) {
                             return std::string(info.param.name);
                         });

} // namespace rendering_oracle_test
} // namespace kro
