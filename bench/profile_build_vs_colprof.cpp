// Profile builds against ArgyllCMS's colprof on the same measurements. Case scanner_it872: a
// synthetic scanner (the Little CMS truth of the oracle tests) measured by fakeread on its
// 264-patch chart; ours builds the scanner tag from the IT8.7/2 reference and a TIFF scan of the
// chart (best of a few runs), colprof -qm makes the input profile's forward table from the same
// .ti3 (-bn: no inverse table, which the tag does not make either). Cases printer_<set>:
// every installed characterisation set (/usr/share/color/icc/*.ti3) as measured, its chart's 928
// patches training both; ours is the whole printer build through CreateColorTag from
// "IT873.lay" and the chart's IT8.7/3 file with the default parameters, colprof -qm makes the
// output profile from the same patches as a .ti3 with our ink limit; both from the measurements
// to a written profile (ours timed with its write, as colprof's run), best of two runs; names of
// installed sets as arguments run only their cases. No threads on either side. One line per case
// with what each side made (tables and grid sizes): a ratio where both made the same tables, or
// where ours made colprof's tables and its gamut table on a finer grid ("ours does more": the
// ratio is then a lower bound), else "different operation"; and what the two profiles print,
// judged through Little CMS (the held-out patches, and a 9^4 grid device -> A2B1 -> B2A1 ->
// A2B1), so that a fast build of wrong tables shows.
#include <lcms2.h>
#include <lcms2_plugin.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "bench/case_line.h"
#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/core/runtime/interface.h"
#include "kro311/core/runtime/object_handle.h"
#include "kro311/profilegen/color_tag_setup.h"
#include "kro311/profilegen/devices/scanner_profile.h"
#include "kro311/profilegen/printer/printer_profile.h"
#include "kro311/profilegen/printer/separation_parameters.h"
#include "kro311/profiles/colortag/color_tag.h"
#include "tests/profilegen/devices/scanner_argyll_chart.h"
#include "tests/profilegen/oracle/fogra_split.h"
#include "tests/profilegen/oracle/printer_judge.h"
#include "tests/profilegen/oracle/printer_sets.h"
#include "tools/setup_file/setup_file_writer.h"
#include "tools/target_layouts/target_layout_writer.h"

namespace {

using namespace kro;
namespace fs = std::filesystem;
namespace sc = kro::test::scanner;
using Clock = std::chrono::steady_clock;

constexpr int32_t kBuildRuns = 3;

// The lookup tables a written profile holds, with their grid sizes ("A2B0 17^3, B2A0 33^3").
std::string TablesOf(const std::string& icc) {
    cmsHPROFILE profile = cmsOpenProfileFromFile(icc.c_str(), "r");
    if (profile == nullptr) return "no profile";
    struct Named {
        cmsTagSignature tag;
        const char* name;
    };
    const Named tables[] = {{cmsSigAToB0Tag, "A2B0"}, {cmsSigAToB1Tag, "A2B1"},
                            {cmsSigAToB2Tag, "A2B2"}, {cmsSigBToA0Tag, "B2A0"},
                            {cmsSigBToA1Tag, "B2A1"}, {cmsSigBToA2Tag, "B2A2"},
                            {cmsSigGamutTag, "gamt"}};
    std::string made;
    for (const Named& t : tables) {
        if (!cmsIsTag(profile, t.tag)) continue;
        if (!made.empty()) made += ", ";
        made += t.name;
        const auto* pipeline = static_cast<const cmsPipeline*>(cmsReadTag(profile, t.tag));
        for (const cmsStage* stage = pipeline != nullptr ? cmsPipelineGetPtrToFirstStage(pipeline)
                                                         : nullptr;
             stage != nullptr; stage = cmsStageNext(stage)) {
            if (cmsStageType(stage) != cmsSigCLutElemType) continue;
            const auto* grid = static_cast<const _cmsStageCLutData*>(cmsStageData(stage));
            char size[32];
            std::snprintf(size, sizeof size, " %u^%u", grid->Params->nSamples[0],
                          cmsStageInputChannels(stage));
            made += size;
        }
    }
    cmsCloseProfile(profile);
    return made.empty() ? "no tables" : made;
}

// The tables of a TablesOf list, one a name: "A2B0 9^4" -> {"A2B0", 9}.
std::vector<std::pair<std::string, int>> TableSides(const std::string& made) {
    std::vector<std::pair<std::string, int>> tables;
    size_t at = 0;
    while (at < made.size()) {
        const size_t end = std::min(made.find(", ", at), made.size());
        const std::string entry = made.substr(at, end - at);
        const size_t space = entry.find(' ');
        tables.emplace_back(entry.substr(0, space),
                            space == std::string::npos ? 0 : std::atoi(entry.c_str() + space + 1));
        at = end + 2;
    }
    return tables;
}

// The same work, or ours doing all of colprof's and more: the same tables, each at colprof's
// grid size but the gamut table, which ours may make on a finer grid.
bench::Work WorkOf(const std::string& ours, const std::string& theirs) {
    if (ours == theirs) return bench::Work::kSame;
    const auto mine = TableSides(ours), peer = TableSides(theirs);
    if (mine.size() != peer.size()) return bench::Work::kDifferent;
    for (size_t k = 0; k < mine.size(); ++k) {
        if (mine[k].first != peer[k].first) return bench::Work::kDifferent;
        const bool finer = mine[k].first == "gamt" && mine[k].second >= peer[k].second;
        if (mine[k].second != peer[k].second && !finer) return bench::Work::kDifferent;
    }
    return bench::Work::kOursMore;
}

double Seconds(Clock::time_point since) {
    return std::chrono::duration<double>(Clock::now() - since).count();
}

// One scanner build from the chart; false when it failed.
bool BuildScanner(kroobject* library, const std::string& scan) {
    AttributeArguments keys;
    keys.Word(kDeviceClassKey).Word(device_class::kScanner);
    keys.Word(kInputReferenceFileKey).Text("chart.it8");
    keys.Word(kInputScanFileKey).Text(scan.c_str());
    keys.Word(kInputPatchCountsKey).Int(sc::kColumns).Int(sc::kRows);
    kroobject tag{};
    const int32_t result = RunEntry(library->context, [&] {
        InitObject(library, &tag, kColorTagClassId);
        tag.create(&tag, nullptr);
        AttributeList list = keys.List();
        SetupColorTagByClass(&tag, &list);
    });
    ReleaseObject(&tag, library->context);
    return result == 0;
}

int RunScannerCase(kroobject* library, const std::string& folder) {
    const std::string truth = folder + "/truth.icc";
    if (!sc::WriteTruthProfile(truth)) return 1;
    const std::vector<sc::Rgb> colors = sc::ChartColors();
    kro::test::WriteTi1(folder + "/chart.ti1", sc::Fractions(colors));
    if (std::system(
            ("fakeread -I r -R 0.3 -S 5 '" + truth + "' '" + folder + "/chart' >/dev/null 2>&1")
                .c_str()) != 0)
        return 1;
    const kro::test::Ti3 chart = kro::test::ReadTi3(folder + "/chart.ti3", 3);
    if (chart.device.size() != colors.size()) return 1;
    const std::string scan = sc::WriteChartFiles(folder, chart, colors);

    double ours = 1e300;
    for (int32_t run = 0; run < kBuildRuns; ++run) {
        const auto start = Clock::now();
        if (!BuildScanner(library, scan)) return 1;
        ours = std::min(ours, Seconds(start));
    }
    const auto start = Clock::now();
    if (std::system(("colprof -v0 -qm -bn -O '" + folder + "/colprof.icc' '" + folder +
                     "/chart_in' >/dev/null 2>&1")
                        .c_str()) != 0)
        return 1;
    const double colprof = Seconds(start);
    // Ours builds the tag in memory; colprof is a process that reads the .ti3 and writes a file.
    bench::PrintCase("scanner_it872", 1.0, "builds", {"ours", ours}, {"colprof", colprof},
                     bench::Work::kDifferent,
                     std::string("colprof made ") + TablesOf(folder + "/colprof.icc"));
    return 0;
}

constexpr int32_t kPrinterBuildRuns = 2;

// One case per installed characterisation set, as measured (the paper's own white): ours from the
// chart's IT8.7/3 file through CreateColorTag with the defaults and SaveObjectAs, colprof -qm from
// the same 928 patches as a .ti3, both best of the same number of runs; then what the two
// profiles print, judged through Little CMS: the held-out patches and the 9^4 round trip.
int RunPrinterCases(KROInstance* kro, const std::string& folder,
                    const std::vector<std::string>& names) {
    namespace sets = kro::test::printer_sets;
    namespace judge = kro::test::judge;
    kroobject* library = InstanceLibraryHandle(kro);
    const std::string root = folder + "/";
    int failed = 0;
    for (const std::string& ti3 : sets::InstalledSets(names)) {
        const sets::SetFiles set = sets::PrepareSet(library, root, ti3);
        const std::string name = "printer_" + set.name;
        if (!set.ok) {
            std::printf("%s: no chart the layout takes\n", name.c_str());
            continue;
        }
        const sets::Variant defaults{"defaults", nullptr};
        sets::Built ours, theirs;
        double oursBest = 1e300, theirsBest = 1e300;
        for (int32_t run = 0; run < kPrinterBuildRuns; ++run) {
            ours = sets::BuildOurs(kro, set.name + "_measured.it8", defaults,
                                   root + set.name + "_ours.icc");
            theirs = sets::BuildColprof(root + set.name + "_measured", ours.inkLimit, "", "",
                                        sets::ToolCache::kBypass);
            if (!ours.ok || !theirs.ok) break;
            // Ours with its write, as colprof's run writes its file.
            oursBest = std::min(oursBest, ours.writtenSeconds);
            theirsBest = std::min(theirsBest, theirs.seconds);
        }
        if (!ours.ok || !theirs.ok) {
            std::printf("%s: failed (%s%s)\n", name.c_str(), ours.error.c_str(),
                        theirs.error.c_str());
            failed = 1;
            continue;
        }
        // The same work only when both wrote the same tables at the same grid sizes.
        const std::string mineMade = TablesOf(ours.icc), theirsMade = TablesOf(theirs.icc);
        const judge::Printer a(ours.icc), b(theirs.icc);
        const judge::Spread heldOurs = judge::HeldOut(a, set.split.heldOut);
        const judge::Spread heldTheirs = judge::HeldOut(b, set.split.heldOut);
        const judge::Classes tripsOurs = judge::ClassTrips(a, ours.inkLimit);
        const judge::Classes tripsTheirs = judge::ClassTrips(b, ours.inkLimit);
        char results[256];
        std::snprintf(results, sizeof results,
                      "held-out dE00 ours mean %.2f max %.2f, colprof mean %.2f max %.2f; 9^4 "
                      "round trip ours mean %.2f max %.2f, colprof mean %.2f max %.2f",
                      heldOurs.mean, heldOurs.max, heldTheirs.mean, heldTheirs.max,
                      tripsOurs.grid.mean, tripsOurs.grid.max, tripsTheirs.grid.mean,
                      tripsTheirs.grid.max);
        bench::PrintCase(name.c_str(), 1.0, "builds", {"ours", oursBest}, {"colprof", theirsBest},
                         WorkOf(mineMade, theirsMade), results,
                         std::string("ours made ")
                             .append(mineMade)
                             .append("; colprof made ")
                             .append(theirsMade));
    }
    return failed;
}

} // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    // Names of installed sets ("FOGRA39L"): only their printer cases, no scanner case.
    const std::vector<std::string> names(argv + 1, argv + argc);
    std::string folder = (fs::temp_directory_path() / "kro-profile-build-bench-XXXXXX").string();
    if (mkdtemp(folder.data()) == nullptr) return 1;
    KROInstance* kro = GetKROInstance(folder.c_str());
    if (kro == nullptr || kro311::Create(*kro, kKroKeyRootPath, folder.c_str()) != 0) return 1;
    kroobject* library = InstanceLibraryHandle(kro);
    int failed = setup_file::WriteSetupFile(library);
    if (failed == 0 && names.empty()) failed = RunScannerCase(library, folder);
    if (failed != 0) std::printf("scanner_it872: failed\n");
    const int printerFailed = RunPrinterCases(kro, folder, names);
    failed |= printerFailed;
    FreeKROInstance(kro);
    std::error_code ignored;
    fs::remove_all(folder, ignored);
    return failed;
}
