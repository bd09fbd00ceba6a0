// Our printer build alone, every installed characterisation set as measured (the chart's
// patches, the defaults, the profile's write), best of a few runs each, one line per set with
// its seconds and the process's processor seconds. With a folder as the first argument (or "")
// the written profiles stay there, one <set>.icc each, so that two builds of the library can be
// compared byte for byte but for the save's dates (bench/same_profiles.py); further arguments
// name the sets to run ("FOGRA39L"). For profiling one set on one core without colprof beside
// it; profile_build_vs_colprof gives the ratio.
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "kro311/core/runtime/interface.h"
#include "tests/profilegen/oracle/printer_sets.h"
#include "tools/setup_file/setup_file_writer.h"

namespace {

namespace fs = std::filesystem;
namespace sets = kro::test::printer_sets;

constexpr int32_t kBuildRuns = 3;

// The process's processor time: on a shared, loaded core it moves less than the wall clock.
double ProcessorSeconds() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) + 1e-9 * double(now.tv_nsec);
}

} // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const std::string kept = argc > 1 ? argv[1] : "";
    const std::vector<std::string> names(argv + std::min(argc, 2), argv + argc);
    std::string folder = (fs::temp_directory_path() / "kro-printer-build-XXXXXX").string();
    if (mkdtemp(folder.data()) == nullptr) return 1;
    KROInstance* kro = GetKROInstance(folder.c_str());
    if (kro == nullptr || kro311::Create(*kro, kKroKeyRootPath, folder.c_str()) != 0) return 1;
    kroobject* library = kro::InstanceLibraryHandle(kro);
    int failed = kro::setup_file::WriteSetupFile(library);
    const std::string root = folder + "/";
    if (!kept.empty()) fs::create_directories(kept);
    double total = 0, totalProcessor = 0;
    for (const std::string& ti3 : sets::InstalledSets(names)) {
        if (failed != 0) break;
        const sets::SetFiles set = sets::PrepareSet(library, root, ti3);
        if (!set.ok) {
            std::printf("%s: no chart the layout takes\n", set.name.c_str());
            continue;
        }
        const std::string icc = root + set.name + "_ours.icc";
        double best = 1e300, bestProcessor = 1e300;
        for (int32_t run = 0; run < kBuildRuns; ++run) {
            const double processorStart = ProcessorSeconds();
            const sets::Built ours =
                sets::BuildOurs(kro, set.name + "_measured.it8", {"defaults", nullptr}, icc);
            if (!ours.ok) {
                std::printf("%s: failed (%s)\n", set.name.c_str(), ours.error.c_str());
                failed = 1;
                break;
            }
            best = std::min(best, ours.writtenSeconds);
            bestProcessor = std::min(bestProcessor, ProcessorSeconds() - processorStart);
        }
        if (failed != 0) break;
        total += best;
        totalProcessor += bestProcessor;
        std::printf("%s: ours %.3f s, processor %.3f s (best of %d, with the write)\n",
                    set.name.c_str(), best, bestProcessor, kBuildRuns);
        if (!kept.empty())
            fs::copy_file(icc, kept + "/" + set.name + ".icc",
                          fs::copy_options::overwrite_existing);
    }
    std::printf("all sets: %.3f s, processor %.3f s\n", total, totalProcessor);
    FreeKROInstance(kro);
    std::error_code ignored;
    fs::remove_all(folder, ignored);
    return failed;
}
