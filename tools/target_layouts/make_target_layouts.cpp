// make_target_layouts <root folder> <CMYK measurement file> [IT8.7/3 output [measured chart]]:
// writes "IT873.lay" (drawn from the measurement file) and "HIFI.lay" into the root's setup
// folder and, when asked, an IT8.7/3 file whose rows carry the chart's patch names: the rows of
// the measured chart's file (any order) matched to the chart's patches by device value, or
// without one the chart's own patches as the measurement file gives them. The printer builder
// reads the layout from the setup folder and the IT8.7/3 file from the reference folder
// (crefs/): a .ti3 reaches it only through this program.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "examples/program_usage.h"
#include "kro311/core/runtime/interface.h"
#include "tools/target_layouts/target_layout_writer.h"

namespace {

namespace fs = std::filesystem;
namespace tl = kro::target_layouts;

constexpr char kArguments[] = "ROOT MEASUREMENTS.ti3 [OUT.it8 [MEASURED.ti3]]";
constexpr char kAbout[] =
    "Writes the printer target layouts IT873.lay (a CMYK chart of every distinct patch of\n"
    "MEASUREMENTS.ti3, up to 8192, repeated patches averaged; the 16 corners of the CMYK cube\n"
    "are required, or those within the chart's ink limit when it has no patch of 400 %) and\n"
    "HIFI.lay into ROOT's setup folder and, with OUT.it8, the chart's IT8.7/3\n"
    "measurement file (from MEASURED.ti3 when given), which the printer builder reads from\n"
    "ROOT's reference folder (ROOT/crefs/ by default).\n";

void Report(const std::string& what, int32_t code) {
    std::fprintf(stderr, "make_target_layouts: %s: error %d, %s\n", what.c_str(), code,
                 kro311::ErrorText(code));
}

// Names the folder of a file that could not be written when it is missing.
std::string WhyNotWritten(const std::string& path) {
    const fs::path folder = fs::absolute(path).parent_path();
    return fs::is_directory(folder)
               ? "cannot write " + path
               : "cannot write " + path + ": the folder " + folder.string() + " does not exist";
}

std::string SetupFolder(KROInstance& kro) {
    const char* folder = nullptr;
    if (kro311::GetAttributes(kro, nullptr, kKroKeySetupPath, &folder) != 0 || folder == nullptr)
        return "the setup folder";
    return folder;
}

// The printer model fills grid nodes a chart does not measure from their neighbours, but the
// corners of the CMYK cube within the chart's ink limit (its largest total ink) bound every fill:
// a file without one is refused by name. Corners past the limit were never printed.
constexpr float kFullTotalInk = 400;
bool RequireCorners(const std::string& file, const std::vector<tl::MeasuredRow>& rows) {
    const auto corner = tl::MissingCmykCorner(rows);
    if (!corner) return true;
    const float limit = tl::ChartTotalInk(rows);
    const std::string within =
        limit < kFullTotalInk ? " within its " + std::to_string(int(limit)) + " % ink limit" : "";
    Report(file + " has no patch " + tl::CmykText(*corner) + ", a corner of the CMYK cube" +
               within + " the printer model needs",
           kKroErrorTooFewPatches);
    return false;
}

// The first measured device value the chart lacks, for the message.
std::string PatchNotIn(const std::vector<tl::MeasuredRow>& rows,
                       const std::vector<tl::MeasuredRow>& chart) {
    for (const tl::MeasuredRow& r : rows)
        if (std::none_of(chart.begin(), chart.end(),
                         [&](const tl::MeasuredRow& p) { return p.cmyk == r.cmyk; }))
            return tl::CmykText(r.cmyk);
    return "CMYK values";
}

int Run(KROInstance& kro, int argc, char** argv) {
    kroobject* library = kro::InstanceLibraryHandle(&kro);
    const std::vector<tl::MeasuredRow> measured = tl::ReadMeasurementFile(argv[2]);
    if (measured.empty()) {
        Report(std::string("cannot read the CMYK, XYZ and Lab fields of ") + argv[2],
               kKroErrorFileOpen);
        return 1;
    }
    if (!RequireCorners(argv[2], measured)) return 1;
    const size_t patches = tl::ChooseCmykPatches(measured).size();
    if (patches > size_t(tl::kMostLayoutPatches)) {
        Report(std::string(argv[2]) + " has " + std::to_string(patches) +
                   " distinct CMYK values; a layout holds at most " +
                   std::to_string(tl::kMostLayoutPatches) + " (256 rows of 32)",
               kKroErrorOutOfRange);
        return 1;
    }
    int32_t code = tl::WriteCmykLayout(library, argv[2]);
    if (code == 0) code = tl::WriteHexaChromeLayout(library);
    if (code == 0) {
        // Every patch serves the chart; rows of one device value are one patch.
        std::printf("make_target_layouts: IT873.lay holds %zu patches from %zu rows of %s%s\n",
                    patches, measured.size(), argv[2],
                    patches < measured.size() ? " (repeated device values averaged in XYZ)" : "");
    }
    if (code != 0) {
        Report("cannot save the layouts in " + SetupFolder(kro), code);
        return 1;
    }
    if (argc < 4) return 0;
    // The root's reference folder, where the builder reads the file, is made when missing, as
    // the library makes its other folders.
    std::error_code made;
    fs::create_directories(fs::path(argv[1]) / "crefs", made);
    const std::vector<tl::MeasuredRow> rows =
        argc == 5 ? tl::ReadMeasurementFile(argv[4]) : tl::ChooseCmykPatches(measured);
    if (rows.empty()) {
        Report(std::string("cannot read the CMYK, XYZ and Lab fields of ") + argv[4],
               kKroErrorFileOpen);
        return 1;
    }
    if (argc == 5 && !RequireCorners(argv[4], rows)) return 1;
    code = tl::WriteIt873MeasurementFile(library, rows, argv[3]);
    if (code == kKroErrorTooFewPatches) {
        Report(std::string(argc == 5 ? argv[4] : argv[2]) + " measures " +
                   PatchNotIn(rows, tl::ChooseCmykPatches(measured)) + ", which the chart of " +
                   argv[2] + " does not have",
               code);
        return 1;
    }
    if (code != 0) {
        Report(code == kKroErrorFileOpen ? WhyNotWritten(argv[3])
                                         : std::string("cannot write ") + argv[3],
               code);
        return 1;
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    const int options = program::CheckOptions(argc, argv, 2, 4, kArguments, kAbout);
    if (options != program::kRun) return options;
    KROInstance* kro = GetKROInstance(argv[1]);
    if (kro == nullptr) {
        std::fprintf(stderr, "make_target_layouts: the library does not open on %s\n", argv[1]);
        return 1;
    }
    int status = 1;
    if (kro311::Create(*kro, kKroKeyRootPath, argv[1]) != 0)
        Report(std::string("cannot use the root ") + argv[1], kro->GetLastError());
    else
        status = Run(*kro, argc, argv);
    FreeKROInstance(kro);
    return status;
}
