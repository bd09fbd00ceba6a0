// Profile builds against ArgyllCMS's colprof on the same measurements. Case scanner_it872: a
// synthetic scanner (the Little CMS truth of the oracle tests) measured by fakeread on its
// 264-patch chart; ours builds the scanner tag from the IT8.7/2 reference and a TIFF scan of the
// chart (best of a few runs), colprof -qm makes the input profile's forward table from the same
// .ti3 (-bn: no inverse table, which the tag does not make either). One line per case:
// "<case>: ours X s, colprof Y s, ratio Z", the ratio being colprof's time over ours.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "kro311/core/runtime/error_frame.h"
#include "kro311/core/runtime/interface.h"
#include "kro311/core/runtime/object_handle.h"
#include "kro311/profilegen/color_tag_setup.h"
#include "kro311/profilegen/devices/scanner_profile.h"
#include "kro311/profiles/colortag/color_tag.h"
#include "tests/profilegen/devices/scanner_argyll_chart.h"
#include "tools/setup_file/setup_file_writer.h"

namespace {

using namespace kro;
namespace fs = std::filesystem;
namespace sc = kro::test::scanner;
using Clock = std::chrono::steady_clock;

constexpr int32_t kBuildRuns = 3;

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
    std::printf("scanner_it872: ours %.4f s, colprof %.4f s, ratio %.1f\n", ours, colprof,
                colprof / ours);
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
    FreeKROInstance(kro);
    std::error_code ignored;
    fs::remove_all(folder, ignored);
    return failed;
}
