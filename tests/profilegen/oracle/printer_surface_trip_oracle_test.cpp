// The colours beside the gamut's surface through a printer profile built from an installed set,
// FOGRA28L as measured at the regular quality (17 Lab nodes per axis), with and without the
// measurements' grey-balance adjustment: device -> A2B1 -> B2A1 -> A2B1 through Little CMS. Its
// dark olives lie in Lab grid cells whose other corners are beyond the gamut (or at its surface,
// where a colour's black range has closed), and come back as they went; so does every dark
// saturated colour of the 9^4 grid within colprof's worst on these patches.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "kro311/profilegen/printer/separation_parameters.h"
#include "tests/core/ci_run.h"
#include "tests/profilegen/oracle/printer_judge.h"
#include "tests/profilegen/oracle/printer_sets.h"
#include "tests/profilegen/profilegen_fixture.h"

namespace kro {
namespace {

namespace judge = test::judge;
namespace sets = test::printer_sets;
namespace e = separation_entry;

// The colour's own round trip may reach this (dE00); before the surface's nodes were refitted
// these came back 4.8-5.8 off, their inks 4 L* light.
constexpr double kSurfaceTripFloor = 2.0;
// colprof -qm's worst 9^4 round trip on the same patches (bench/printer_sets_vs_colprof), which
// the dark saturated colours passed by 0.6-1.4 dE00 before.
constexpr double kSurfaceColprofWorst = 4.37;

struct SurfaceCase {
    const char* name;
    bool adjusted; // the measurements' grey-balance adjustment, as by default
    std::array<double, 4> inks;
};
constexpr SurfaceCase kSurfaceCases[] = {
    {"DarkOliveUnadjusted", false, {25, 25, 88, 88}},
    {"DarkOliveAdjusted", true, {38, 38, 75, 88}},
    {"DarkYellowAdjusted", true, {75, 62, 100, 75}},
};

class PrinterSurfaceTripOracleTest : public test::ProfileGenTest,
                                     public ::testing::WithParamInterface<SurfaceCase> {
  protected:
    void SetUp() override {
        test::ProfileGenTest::SetUp();
        if (!std::filesystem::exists(kSet)) {
            if (test::InCi()) FAIL() << kSet << " is not installed";
            GTEST_SKIP() << kSet << " is not installed";
        }
        std::filesystem::create_directories(SetupPath(""));
    }
    static constexpr const char* kSet = "/usr/share/color/icc/FOGRA28L.ti3";
};

TEST_P(PrinterSurfaceTripOracleTest, DarkColoursBesideTheSurfaceComeBack) {
    const SurfaceCase& c = GetParam();
    const std::string root = root_.Path();
    const sets::SetFiles set = sets::PrepareSet(library_, root, kSet);
    ASSERT_TRUE(set.ok);
    const sets::Variant variant{c.name, [&c](float* p) {
                                    if (!c.adjusted) p[e::kAdjustMeasured] = 0;
                                }};
    const sets::Built built =
        sets::BuildOurs(kro_.get(), set.name + "_measured.it8", variant, root + set.name + ".icc");
    ASSERT_TRUE(built.ok) << built.error;
    const judge::Printer printer(built.icc);
    ASSERT_TRUE(printer.Made());
    const double trip = printer.DeviceTrip(c.inks);
    const judge::Classes classes =
        judge::ClassTrips(printer, built.inkLimit > 0 ? built.inkLimit : 400);
    std::printf("%s: CMYK %.0f %.0f %.0f %.0f comes back %.2f dE00 off; dark saturated max %.2f, "
                "9^4 grid max %.2f\n",
                c.name, c.inks[0], c.inks[1], c.inks[2], c.inks[3], trip, classes.darkSaturated.max,
                classes.grid.max);
    EXPECT_LE(trip, kSurfaceTripFloor);
    EXPECT_LE(classes.darkSaturated.max, kSurfaceColprofWorst);
    EXPECT_LE(classes.grid.max, kSurfaceColprofWorst);
}

INSTANTIATE_TEST_SUITE_P(Fogra28L, PrinterSurfaceTripOracleTest, ::testing::ValuesIn(kSurfaceCases),
                         [](const ::testing::TestParamInfo<SurfaceCase>& info) {
                             return std::string(info.param.name);
                         });

} // namespace
} // namespace kro
