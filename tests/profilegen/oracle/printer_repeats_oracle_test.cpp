// A chart measured more than once: the chart's IT8.7/3 file written from FOGRA39L with every row
// followed by a copy (a new SAMPLE_ID, the same SAMPLE_LOC and CMYK, L* + 1), the copies first,
// or three rows a patch in a rotated order. Each builds the profile of the file whose rows are
// the means of each patch's rows (worked out here from the CIE formulas, in XYZ as colprof
// averages), with the layout and without one: relative A2B1 over 9^4 through Little CMS within
// the rounding of the profile's tables. The file with every L* + 0.5 is printed beside it: the
// mean in XYZ lies within a few hundredths of it.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "kro311/profilegen/printer/printer_profile.h"
#include "kro311/profiles/colortag/color_tag.h"
#include "tests/address_sanitizer.h"
#include "tests/core/ci_run.h"
#include "tests/core/cie_lab.h"
#include "tests/profilegen/oracle/printer_judge.h"
#include "tests/profilegen/profilegen_fixture.h"
#include "tools/target_layouts/target_layout_writer.h"

namespace kro {
namespace {

namespace tl = target_layouts;
namespace pc = printer_creation;
namespace judge = test::judge;
namespace fs = std::filesystem;

constexpr char kRepeatedSource[] = "/usr/share/color/icc/FOGRA39L.ti3";
// Profiles of the same means differ by the 16-bit rounding of their tables' inputs and of the
// colours they are built from.
constexpr double kWithinRounding = 0.01;
// The profile of the repeated chart beside the one of every L* + 0.5 (dE00, A2B1 over 9^4).
constexpr double kNearTheHalfFile = 0.25;

using Lab = std::array<double, 3>;

struct ChartRow {
    std::string name;
    std::string device; // the four CMYK fields as written
    Lab lab;
};

// The patch's rows of L* + each raise, and the Lab of their mean XYZ.
Lab MeanOfRaised(const Lab& lab, const std::vector<double>& raises) {
    std::vector<Lab> rows;
    for (double raise : raises)
        rows.push_back({lab[0] + raise, lab[1], lab[2]});
    return test::cie::MeanInXyz(rows);
}

// A file of the chart's rows: for each patch, one row per Lab `rows` gives it.
void WriteChart(const std::string& path, const std::vector<ChartRow>& chart,
                const std::function<std::vector<Lab>(const ChartRow&)>& rows) {
    std::ofstream out(path);
    out << "IT8.7/3\nORIGINATOR \"repeats\"\nBEGIN_DATA_FORMAT\n"
        << "SAMPLE_ID SAMPLE_LOC CMYK_C CMYK_M CMYK_Y CMYK_K LAB_L LAB_A LAB_B\n"
        << "END_DATA_FORMAT\nBEGIN_DATA\n";
    int32_t id = 0;
    char value[48];
    for (const ChartRow& r : chart)
        for (const Lab& lab : rows(r)) {
            out << ++id << " " << r.name << " " << r.device;
            for (double v : lab) {
                std::snprintf(value, sizeof value, " %.9g", v);
                out << value;
            }
            out << "\n";
        }
    out << "END_DATA\n";
}

class PrinterRepeatsOracleTest : public test::ProfileGenTest {
  protected:
    void SetUp() override {
        test::ProfileGenTest::SetUp();
        if (!fs::exists(kRepeatedSource)) {
            if (test::InCi()) FAIL() << kRepeatedSource << " is not installed";
            GTEST_SKIP() << kRepeatedSource << " is not installed";
        }
        fs::create_directories(SetupPath(""));
        fs::create_directories(root_.Path() + "crefs/");
        ASSERT_EQ(tl::WriteCmykLayout(library_, kRepeatedSource), 0) << LastError();
        const std::string plain = root_.Path() + "crefs/plain.it8";
        ASSERT_EQ(tl::WriteIt873MeasurementFile(
                      library_,
                      tl::ChooseCmykPatches(tl::ReadMeasurementFile(kRepeatedSource),
                                            tl::kIt873ChartPatches),
                      plain),
                  0)
            << LastError();
        std::ifstream in(plain);
        bool data = false;
        for (std::string line; std::getline(in, line);) {
            if (line == "END_DATA") data = false;
            if (data) {
                std::istringstream words(line);
                std::vector<std::string> f;
                for (std::string w; words >> w;)
                    f.push_back(w);
                ASSERT_EQ(f.size(), 9u) << line;
                chart_.push_back({f[1],
                                  f[2] + " " + f[3] + " " + f[4] + " " + f[5],
                                  {std::stod(f[6]), std::stod(f[7]), std::stod(f[8])}});
            }
            if (line == "BEGIN_DATA") data = true;
        }
        ASSERT_GT(chart_.size(), 900u);
    }
    // Builds the printer profile of the crefs file (through the layout or without one) into
    // NAME.icc; answers the profile's path, empty when the build failed.
    std::string Build(const std::string& file, bool withLayout) {
        kroobject tag{};
        const int32_t result =
            withLayout ? kro311::CreateColorTag(*kro_, kColorTagClassId, &tag, kDeviceClassKey,
                                                device_class::kPrinter, pc::kLayoutFile,
                                                "IT873.lay", pc::kMeasurementFile, file.c_str())
                       : kro311::CreateColorTag(*kro_, kColorTagClassId, &tag, kDeviceClassKey,
                                                device_class::kPrinter, pc::kMeasurementFile,
                                                file.c_str());
        const std::string icc = root_.Path() + file + (withLayout ? "_layout" : "_alone") + ".icc";
        const bool saved = result == 0 && kro_->SaveObjectAs(&tag, 3, icc.c_str()) == 0;
        EXPECT_TRUE(saved) << file << ": error " << LastError();
        ReleaseObject(&tag, context());
        return saved ? icc : std::string();
    }
    void Write(const std::string& name,
               const std::function<std::vector<Lab>(const ChartRow&)>& rows) {
        WriteChart(root_.Path() + "crefs/" + name, chart_, rows);
    }
    std::vector<ChartRow> chart_;
};

TEST_F(PrinterRepeatsOracleTest, EachPatchIsTheMeanOfItsRowsOnEveryRoad) {
    const auto raised = [](const Lab& lab, double raise) {
        return Lab{lab[0] + raise, lab[1], lab[2]};
    };
    Write("mean2.it8", [](const ChartRow& r) {
        return std::vector<Lab>{MeanOfRaised(r.lab, {0, 1})};
    });
    Write("mean3.it8", [](const ChartRow& r) {
        return std::vector<Lab>{MeanOfRaised(r.lab, {0, 1, 2})};
    });
    Write("half.it8", [&](const ChartRow& r) { return std::vector<Lab>{raised(r.lab, 0.5)}; });
    Write("copy_after.it8", [&](const ChartRow& r) {
        return std::vector<Lab>{r.lab, raised(r.lab, 1)};
    });
    Write("copy_first.it8", [&](const ChartRow& r) {
        return std::vector<Lab>{raised(r.lab, 1), r.lab};
    });
    Write("three_rows.it8", [&](const ChartRow& r) {
        return std::vector<Lab>{raised(r.lab, 2), r.lab, raised(r.lab, 1)};
    });
    struct Road {
        const char* file;
        const char* reference;
        bool withLayout;
    };
    // The instrumented build walks one road (the copies first, through the layout) for its
    // memory, two builds (the merge without a layout has its own test); the optimised one every
    // order and both roads.
#if defined(KRO_TEST_UNDER_ASAN)
    constexpr bool kInstrumented = true;
#else
    constexpr bool kInstrumented = false;
#endif
    const Road roads[] = {
        {"copy_first.it8", "mean2.it8", true},
#if !defined(KRO_TEST_UNDER_ASAN)
        {"copy_after.it8", "mean2.it8", true},
        {"three_rows.it8", "mean3.it8", true},
        {"copy_first.it8", "mean2.it8", false},
#endif
    };
    std::map<std::string, std::string> built;
    const auto profile = [&](const std::string& file, bool withLayout) {
        const std::string key = file + (withLayout ? "+layout" : "");
        if (built.count(key) == 0) built[key] = Build(file, withLayout);
        return built[key];
    };
    for (const Road& road : roads) {
        SCOPED_TRACE(std::string(road.file) + (road.withLayout ? " with the layout" : " alone"));
        const std::string repeated = profile(road.file, road.withLayout);
        const std::string reference = profile(road.reference, road.withLayout);
        ASSERT_FALSE(repeated.empty());
        ASSERT_FALSE(reference.empty());
        const judge::Printer a(repeated), b(reference);
        ASSERT_TRUE(a.Made() && b.Made());
        const judge::Spread apart = judge::Apart(a, b);
        std::printf("%s%s against the means: A2B1 over 9^4 dE00 mean %.4f max %.4f\n", road.file,
                    road.withLayout ? "" : " (no layout)", apart.mean, apart.max);
        EXPECT_LE(apart.max, kWithinRounding);
        if (!kInstrumented && road.file == std::string("copy_first.it8") && road.withLayout) {
            const judge::Printer half(profile("half.it8", true));
            const judge::Spread fromHalf = judge::Apart(a, half);
            std::printf("%s against every L* + 0.5: dE00 mean %.4f max %.4f\n", road.file,
                        fromHalf.mean, fromHalf.max);
            // Not the same file: the mean in XYZ of L* and L* + 1 is not L* + 0.5 exactly, and
            // the model fitted to every patch bends its axes by the chart's own ramps, so the
            // two part by a little more than the rounding (0.17 at most on FOGRA39L).
            EXPECT_LE(fromHalf.max, kNearTheHalfFile);
        }
    }
}

} // namespace
} // namespace kro
