// Printer profile builds from charts whose patches lie off the chart grid's levels (random inks
// with the 16 corners, 928 and 1485 patches, on the tests' smooth press and through an installed
// CMYK profile's A2B), beside an installed set's chart as measured (the placement alone): the
// whole build through CreateColorTag to a written profile, best of two runs, one core. One line
// per case: patches, seconds, and the held-out mean/max dE00 through Little CMS, so that a fast
// build of a wrong profile shows.
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <string>

#include "kro311/core/runtime/interface.h"
#include "tests/profilegen/oracle/printer_judge.h"
#include "tests/profilegen/oracle/printer_sets.h"
#include "tests/profilegen/oracle/scattered_charts.h"
#include "tools/target_layouts/target_layout_writer.h"

namespace {

using namespace kro;
namespace fs = std::filesystem;
namespace sets = kro::test::printer_sets;
namespace judge = kro::test::judge;
namespace sc = kro::test::scattered;
namespace tl = kro::target_layouts;

constexpr int32_t kBuildRuns = 2;

// The best of the runs; the profile of the last.
sets::Built BestOf(KROInstance* kro, const std::string& measurements, const std::string& icc) {
    sets::Built best;
    for (int32_t run = 0; run < kBuildRuns; ++run) {
        const sets::Built b = sets::BuildOurs(kro, measurements, {"defaults", nullptr}, icc);
        if (run == 0 || b.seconds < best.seconds) best = b;
        best.ok = b.ok;
    }
    return best;
}

void PrintCase(const char* name, size_t patches, const sets::Built& b,
               const std::vector<kro::test::fogra::Patch>& held) {
    if (!b.ok) {
        std::printf("%s: %zu patches, failed: %s\n", name, patches, b.error.c_str());
        return;
    }
    const judge::Printer printer(b.icc);
    const judge::Spread s = judge::HeldOut(printer, held);
    std::printf("%s: %zu patches, ours %.2f s (best of %d), held-out dE00 mean %.2f max %.2f\n",
                name, patches, b.seconds, kBuildRuns, s.mean, s.max);
}

} // namespace

int main() {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    std::string folder = (fs::temp_directory_path() / "kro-scattered-XXXXXX").string();
    if (mkdtemp(folder.data()) == nullptr) return 1;
    const std::string root = folder + "/";
    fs::create_directories(root + "csetup");
    fs::create_directories(root + "crefs");
    KROInstance* kro = GetKROInstance(root.c_str());
    if (kro == nullptr) return 1;
    kroobject* library = InstanceLibraryHandle(kro);
    int failed = 0;
    const sc::ProfilePress profile;
    const sc::Press fromProfile = [&](const std::array<double, 4>& v) { return profile(v); };
    for (size_t patches : {size_t{928}, size_t{1485}})
        for (int32_t press = 0; press < 2; ++press) {
            const std::string name =
                (press == 0 ? "scattered_smooth_" : "scattered_profile_") + std::to_string(patches);
            const sc::Chart chart = sc::ScatteredChart(
                name, patches, press == 0 ? sc::Press(sc::SmoothPress) : fromProfile);
            const auto paper =
                std::find_if(chart.training.begin(), chart.training.end(), [](const auto& r) {
                    return r.cmyk == std::array<float, 4>{0, 0, 0, 0};
                });
            if (tl::WriteCmykLayoutOfPatches(library, chart.training) != 0 ||
                tl::WriteIt873MeasurementFile(library, chart.training,
                                              root + "crefs/" + name + ".it8") != 0) {
                std::printf("%s: chart not written\n", name.c_str());
                failed = 1;
                continue;
            }
            const sets::Built b = BestOf(kro, name + ".it8", root + name + ".icc");
            PrintCase(name.c_str(), chart.training.size(), b,
                      sc::RelativePatches(chart.heldOutRows, paper->xyz));
            failed |= !b.ok;
        }
    for (const std::string& ti3 : sets::InstalledSets({"FOGRA39L"})) {
        const sets::SetFiles s = sets::PrepareSet(library, root, ti3);
        if (!s.ok) continue;
        const sets::Built b = BestOf(kro, s.name + "_measured.it8", root + s.name + ".icc");
        PrintCase((s.name + "_as_measured").c_str(), s.chart.size(), b, s.split.heldOut);
        failed |= !b.ok;
    }
    std::error_code ignored;
    fs::remove_all(folder, ignored);
    return failed;
}
