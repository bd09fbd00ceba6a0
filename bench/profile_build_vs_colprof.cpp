// Profile builds against ArgyllCMS's colprof on the same measurements. Case scanner_it872: a
// synthetic scanner (the Little CMS truth of the oracle tests) measured by fakeread on its
// 264-patch chart; ours builds the scanner tag from the IT8.7/2 reference and a TIFF scan of the
// chart (best of a few runs), colprof -qm makes the input profile's forward table from the same
// .ti3 (-bn: no inverse table, which the tag does not make either). Case printer_fogra39: the
// 928 training patches of the FOGRA39L split (media-relative); ours is the whole printer build
// through CreateColorTag from "IT873.lay" and the chart's IT8.7/3 file with the default
// parameters (best of a few runs), colprof -qm makes the output profile from the same patches
// as a .ti3 with its defaults (no ink limit, as ours); both from the measurements to a written
// profile. No threads on either side. One line per case with what each side made (tables and
// grid sizes): a ratio only where both made the same tables, else "different operation"; the
// printer's two profiles are then compared as printed: single-ink ramps and a 9^4 grid through
// Little CMS, device -> A2B1 -> B2A1 -> A2B1, so that a fast build of wrong tables shows.
#include <lcms2.h>
#include <lcms2_plugin.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "bench/case_line.h"
#include "kro311/core/runtime/error_frame.h"
#include "kro311/core/runtime/interface.h"
#include "kro311/core/runtime/object_handle.h"
#include "kro311/profilegen/color_tag_setup.h"
#include "kro311/profilegen/devices/scanner_profile.h"
#include "kro311/profilegen/printer/printer_profile.h"
#include "kro311/profilegen/printer/separation_parameters.h"
#include "kro311/profiles/colortag/color_tag.h"
#include "tests/profilegen/devices/scanner_argyll_chart.h"
#include "tests/profilegen/oracle/fogra_split.h"
#include "tests/profilegen/oracle/printer_round_trips.h"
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

constexpr char kTrainingFile[] = "fogra39_train.it8";
constexpr int32_t kPrinterBuildRuns = 2;

// One printer build from the chart's file, written as an ICC profile when `icc` is given; false
// when it failed.
bool BuildPrinter(KROInstance* kro, const std::string& icc = "") {
    kroobject tag{};
    int32_t result =
        kro->CreateColorTag(8, kColorTagClassId, &tag, kDeviceClassKey, device_class::kPrinter,
                            printer_creation::kLayoutFile, "IT873.lay",
                            printer_creation::kMeasurementFile, kTrainingFile);
    if (result == 0 && !icc.empty()) result = kro->SaveObjectAs(&tag, 3, icc.c_str());
    ReleaseObject(&tag, InstanceLibraryHandle(kro)->context);
    return result == 0;
}

// The round trip's grid lies within the tag's default total ink (percent).
constexpr double kRoundTripInkLimit = double(kDefaultMaxTotalInkPercent);

int RunPrinterCase(KROInstance* kro, const std::string& folder) {
    namespace fogra = kro::test::fogra;
    kroobject* library = InstanceLibraryHandle(kro);
    if (!fs::exists(fogra::kMeasurements)) return 1;
    const fogra::Split split =
        fogra::MakeSplit(target_layouts::ReadMeasurementFile(fogra::kMeasurements));
    if (split.training.size() != size_t(target_layouts::kCmykLayoutPatches)) return 1;
    fs::create_directories(folder + "/crefs");
    if (target_layouts::WriteCmykLayout(library, fogra::kMeasurements) != 0 ||
        target_layouts::WriteIt873MeasurementFile(library, split.trainingRows,
                                                  folder + "/crefs/" + kTrainingFile) != 0)
        return 1;
    fogra::WriteTi3(folder + "/fogra39_train.ti3", split.training);

    // Both from the measurements to a written profile, best of the same number of runs.
    const std::string written = folder + "/ours_printer.icc";
    const std::string theirFile = folder + "/colprof_printer.icc";
    double ours = 1e300, colprof = 1e300;
    for (int32_t run = 0; run < kPrinterBuildRuns; ++run) {
        auto start = Clock::now();
        if (!BuildPrinter(kro, written)) return 1;
        ours = std::min(ours, Seconds(start));
        start = Clock::now();
        if (std::system(("colprof -v0 -qm -O '" + theirFile + "' '" + folder +
                         "/fogra39_train' >/dev/null 2>&1")
                            .c_str()) != 0)
            return 1;
        colprof = std::min(colprof, Seconds(start));
    }
    // The same work only when both wrote the same tables at the same grid sizes.
    const std::string mineMade = TablesOf(written), theirsMade = TablesOf(theirFile);
    bench::PrintCase(
        "printer_fogra39", 1.0, "builds", {"ours", ours}, {"colprof", colprof},
        mineMade == theirsMade ? bench::Work::kSame : bench::Work::kDifferent,
        std::string("ours made ").append(mineMade).append("; colprof made ").append(theirsMade));
    // What the two profiles print: device -> A2B1 -> B2A1 -> A2B1 through Little CMS.
    namespace rt = kro::test::round_trips;
    const rt::RoundTrips mine = rt::RoundTripsOf(written, kRoundTripInkLimit);
    const rt::RoundTrips theirs =
        rt::RoundTripsOf(folder + "/colprof_printer.icc", kRoundTripInkLimit);
    if (!mine.made || !theirs.made) return 1;
    std::printf("printer_fogra39 round trip (dE00 over %lld inks of a 9^4 grid): ours mean %.2f "
                "p95 %.2f max %.2f, colprof mean %.2f p95 %.2f max %.2f, ratio of means %.2f\n",
                static_cast<long long>(mine.gridCount), mine.gridMean, mine.gridP95, mine.gridMax,
                theirs.gridMean, theirs.gridP95, theirs.gridMax, theirs.gridMean / mine.gridMean);
    std::printf("printer_fogra39 ramps (worst dE00 of C, M, Y, K): ours %.2f %.2f %.2f %.2f, "
                "colprof %.2f %.2f %.2f %.2f\n",
                mine.rampWorst[0], mine.rampWorst[1], mine.rampWorst[2], mine.rampWorst[3],
                theirs.rampWorst[0], theirs.rampWorst[1], theirs.rampWorst[2], theirs.rampWorst[3]);
    return 0;
}

} // namespace

int main() {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    std::string folder = (fs::temp_directory_path() / "kro-profile-build-bench-XXXXXX").string();
    if (mkdtemp(folder.data()) == nullptr) return 1;
    KROInstance* kro = GetKROInstance(folder.c_str());
    if (kro == nullptr || kro->Create(2, kKroKeyRootPath, folder.c_str()) != 0) return 1;
    kroobject* library = InstanceLibraryHandle(kro);
    int failed = setup_file::WriteSetupFile(library);
    if (failed == 0) failed = RunScannerCase(library, folder);
    if (failed != 0) std::printf("scanner_it872: failed\n");
    const int printerFailed = RunPrinterCase(kro, folder);
    if (printerFailed != 0) std::printf("printer_fogra39: failed\n");
    failed |= printerFailed;
    FreeKROInstance(kro);
    std::error_code ignored;
    fs::remove_all(folder, ignored);
    return failed;
}
