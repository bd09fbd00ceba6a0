// The 'gamt' tag of printer profiles built from every installed characterisation set as
// measured, read as users' tools read it (Little CMS reads the tag with cmsReadTag: its lut
// evaluated in float, the grid tetrahedrally on 16-bit inputs, anything above 0 out of gamut):
// along radial Lab lines of one L* and hue, the colours 5 C* or more beyond the range the profile
// prints (its own round trip, Lab -> B2A1 -> A2B1) read out of gamut and the colours 2 C* or more
// inside it read in gamut, on every line. The mapping's displacement the tag carried before read
// printable colours out on 1022 of FOGRA39L's 1044 lines; colprof's own reads them out on 748 of
// 1080 (and 2 lines with colours 5 C* past read in).
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <iterator>
#include <string>

#include "tests/address_sanitizer.h"
#include "tests/core/ci_run.h"
#include "tests/profilegen/oracle/printer_judge.h"
#include "tests/profilegen/oracle/printer_print_judge.h"
#include "tests/profilegen/oracle/printer_sets.h"
#include "tests/profilegen/profilegen_fixture.h"

namespace kro {
namespace gamut_tag_oracle {
namespace {

namespace judge = test::judge;
namespace print = test::print_judge;
namespace sets = test::printer_sets;

// The printed range along a line: the last step from the neutral whose colour comes back through
// B2A1 and A2B1 within this (CIELAB units).
constexpr double kPrintedWithin = 3.0;
constexpr double kRangeStep = 0.5;    // C*
constexpr double kOutBeyond = 5.0;    // C* past the range: must read out of gamut ...
constexpr double kOutReach = 30.0;    // ... up to this far past it
constexpr double kInInside = 2.0;     // C* inside the range: must read in gamut
constexpr double kIssueBeyond = 15.0; // the colour the issue counted, C* past the range
// No line may read on the wrong side. Between 33 grid nodes an axis and ranges found every 5
// degrees in steps of 4 C*, up to 5 of a set's 1044 lines did: where the range turns fast with
// hue or lightness (the yellow cusp near the paper, the darkest blues) and along lines that run
// beside the surface, whose edge moves by 6-10 C* within 0.25 L*.

class PrinterGamutTagOracleTest : public test::ProfileGenTest,
                                  public ::testing::WithParamInterface<const char*> {
  protected:
    void SetUp() override {
        test::ProfileGenTest::SetUp();
        path_ = sets::InstalledSetPath(GetParam());
        const std::string missing = sets::MissingForSet(path_, {});
        if (!missing.empty()) {
            if (test::InCi()) FAIL() << missing << " is not installed";
            GTEST_SKIP() << missing << " is not installed";
        }
        std::filesystem::create_directories(SetupPath(""));
    }
    std::string path_;
};

struct Exceptions {
    int32_t lines = 0, outReadIn = 0, inReadOut = 0, issueReadIn = 0;
};

Exceptions JudgeGamutTag(const std::string& icc) {
    Exceptions e;
    const judge::Printer printer(icc);
    const print::GamutTag tag(icc);
    EXPECT_TRUE(printer.Made() && tag.Read()) << icc;
    if (!printer.Made() || !tag.Read()) return e;
    for (int32_t li = 0; li < print::kLineLightnesses; ++li)
        for (int32_t hi = 0; hi < print::kLineHues; ++hi) {
            const double l = print::kFirstLineLightness + print::kLineLightnessStep * li;
            const double hue = 360.0 * hi / print::kLineHues;
            const double range = print::PrintedRange(printer, l, hue, kPrintedWithin, kRangeStep);
            if (range < 0) continue;
            ++e.lines;
            bool outIn = false, inOut = false;
            for (double c = range + kOutBeyond; c <= range + kOutReach; c += 1.0)
                outIn = outIn || !tag.OutOfGamut(print::LabOfLch(l, c, hue));
            for (double c = 0; c <= range - kInInside; c += 1.0)
                inOut = inOut || tag.OutOfGamut(print::LabOfLch(l, c, hue));
            e.outReadIn += outIn ? 1 : 0;
            e.inReadOut += inOut ? 1 : 0;
            e.issueReadIn += tag.OutOfGamut(print::LabOfLch(l, range + kIssueBeyond, hue)) ? 0 : 1;
        }
    return e;
}

TEST_P(PrinterGamutTagOracleTest, OutOfGamutColoursReadOutAndPrintableOnesIn) {
    const std::string root = root_.Path();
    const sets::SetFiles set = sets::PrepareSet(library_, root, path_);
    ASSERT_TRUE(set.ok) << path_;
    const sets::Built built =
        sets::BuildOurs(kro_.get(), set.name + "_measured.it8", sets::Variant{"defaults", nullptr},
                        root + set.name + ".icc");
    ASSERT_TRUE(built.ok) << built.error;
    const Exceptions e = JudgeGamutTag(built.icc);
    std::printf("%s 'gamt' over %d lines: %d with a colour %.0f C* or more past the printed range "
                "read in gamut (%d at %.0f C* past it), %d with a printable colour %.0f C* or "
                "more inside read out of gamut; built in %.2f s\n",
                set.name.c_str(), e.lines, e.outReadIn, kOutBeyond, e.issueReadIn, kIssueBeyond,
                e.inReadOut, kInInside, built.seconds);
    EXPECT_GT(e.lines, 0);
    EXPECT_EQ(e.issueReadIn, 0);
    EXPECT_EQ(e.outReadIn, 0);
    EXPECT_EQ(e.inReadOut, 0);
}

constexpr const char* kSets[] = {"FOGRA39L", "FOGRA28L", "FOGRA29L", "FOGRA30L", "FOGRA40L",
                                 "TR002",    "TR003",    "TR005",    "TR006"};
// The instrumented build walks the road over one set, for its memory.
#if defined(KRO_TEST_UNDER_ASAN)
constexpr size_t kSetsRun = 1;
#else
constexpr size_t kSetsRun = std::size(kSets);
#endif
INSTANTIATE_TEST_SUITE_P(InstalledSets, PrinterGamutTagOracleTest,
                         ::testing::ValuesIn(std::begin(kSets), std::begin(kSets) + kSetsRun),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             return std::string(info.param);
                         });

} // namespace
} // namespace gamut_tag_oracle
} // namespace kro
