// Printer builds from damaged measurement files beside the same charts as measured: installed
// sets (TR006, FOGRA29L, FOGRA39L) and the analytic printer's IT8.7/3 chart, as measured, with
// 31 % of their patches measured as one dark colour, with 97 random-Lab outliers (FOGRA39L four
// times, by seed), and cut to 300 % total ink. Each goes the documented road (the layout and
// IT8.7/3 file the layout writer makes, CreateColorTag with the printer class); one line per case:
// the build's wall time (one run), its answer, and the separation's total-ink limit. Run it on
// one core (taskset -c N) for the figures.
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "kro311/kro311.h"
#include "tests/profilegen/oracle/damaged_charts.h"
#include "tests/profilegen/oracle/printer_sets.h"

namespace {

using namespace kro;
using namespace kro::test::printer_sets;
namespace damaged = kro::test::damaged;
namespace fs = std::filesystem;

constexpr double kDarkShare = 0.31;
constexpr size_t kOutliers = 97;
constexpr float kInkLimit = 300;

struct Case {
    std::string name;
    std::function<std::vector<tl::MeasuredRow>()> rows;
};

std::vector<tl::MeasuredRow> Installed(const std::string& set) {
    return tl::ReadMeasurementFile(InstalledSets({set})[0]);
}

std::vector<Case> Cases() {
    std::vector<Case> cases;
    const auto add = [&](const std::string& chart,
                         const std::function<std::vector<tl::MeasuredRow>()>& rows,
                         bool fourOutlierSeeds) {
        cases.push_back({chart + " as measured", rows});
        cases.push_back({chart + ", 31 % one dark colour",
                         [=] { return damaged::WithOneDarkColour(rows(), kDarkShare, 31); }});
        for (uint32_t seed = 1; seed <= (fourOutlierSeeds ? 4u : 1u); ++seed)
            cases.push_back(
                {chart + ", 97 random-Lab outliers (seed " + std::to_string(seed) + ")",
                 [=] { return damaged::WithRandomLabOutliers(rows(), kOutliers, seed); }});
        cases.push_back(
            {chart + ", within 300 %", [=] { return damaged::WithinTotalInk(rows(), kInkLimit); }});
    };
    add(
        "TR006", [] { return Installed("TR006"); }, false);
    add(
        "FOGRA29L", [] { return Installed("FOGRA29L"); }, false);
    add(
        "FOGRA39L", [] { return Installed("FOGRA39L"); }, true);
    add(
        "analytic IT8.7/3", [] { return damaged::AnalyticChartRows(); }, false);
    return cases;
}

} // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const std::string only = argc > 1 ? argv[1] : ""; // a case whose name holds this text
    std::string folder = (fs::temp_directory_path() / "kro-damaged-charts-XXXXXX").string();
    if (mkdtemp(folder.data()) == nullptr) return 1;
    const std::string root = folder + "/";
    fs::create_directories(root + "crefs");
    KROInstance* kro = GetKROInstance(root.c_str());
    if (kro == nullptr) return 1;
    kroobject* library = InstanceLibraryHandle(kro);
    for (const Case& c : Cases()) {
        if (!only.empty() && c.name.find(only) == std::string::npos) continue;
        const std::vector<tl::MeasuredRow> rows = c.rows();
        if (rows.empty()) {
            std::printf("%s: not installed\n", c.name.c_str());
            continue;
        }
        const std::string file = root + "chart.ti3";
        damaged::WriteMeasurementFile(file, rows);
        const int32_t layout = tl::WriteCmykLayout(library, file);
        const int32_t written =
            layout != 0 ? layout
                        : tl::WriteIt873MeasurementFile(library, tl::ChooseCmykPatches(rows),
                                                        root + "crefs/chart.it8");
        if (written != 0) {
            std::printf("%s: refused by the layout writer, error %d\n", c.name.c_str(), written);
            continue;
        }
        const Built b = BuildOurs(kro, "chart.it8", Variant{"defaults", nullptr}, "");
        std::printf("%s: build %.2f s, %s, total-ink limit %.0f %%\n", c.name.c_str(), b.seconds,
                    b.ok ? "answer 0" : ("refused, " + b.error).c_str(), b.inkLimit);
    }
    FreeKROInstance(kro);
    fs::remove_all(folder);
    return 0;
}
