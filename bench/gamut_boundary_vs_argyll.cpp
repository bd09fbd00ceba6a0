// Model gamut boundaries against ArgyllCMS's iccgamut on the data of the volume test: the smooth
// CMY printer of the synthetic printers (9^3 samples), both kinds, and its CMYK printer on the
// IT8.7/3 chart, linear kind at a total ink limit of 300 %. Ours: BuildModelGamutBoundary at
// L* 0, 1, ..., 100 from the built model (best of a few runs). Peer: iccgamut -ir (-l 300 for
// CMYK) on colprof's medium-quality profile of the same .ti3, timed as a process (best of a few
// runs); building the profile and our model are timed on neither side.
// One line per case with both rates and volumes; iccgamut runs as a process on a profile and
// builds another kind of surface, so the line says "different operation" and gives no ratio.
// One core, no threads.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/case_line.h"
#include "kro311/core/runtime/interface.h"
#include "kro311/core/runtime/object_handle.h"
#include "kro311/cubes/devicemodels/forward_model.h"
#include "kro311/gamut/boundary/contour_walk.h"
#include "kro311/gamut/boundary/gamut_boundary.h"
#include "kro311/gamut/slices/gamut_slices.h"
#include "kro311/objects/tables/table.h"
#include "kro311/objects/tables/table_keys.h"
#include "tests/cubes/devicemodels/synthetic_printers.h"

namespace {

using namespace kro;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int32_t kRuns = 3;
constexpr int32_t kLevels = 101;

double Seconds(Clock::time_point since) {
    return std::chrono::duration<double>(Clock::now() - since).count();
}

struct GamutCase {
    const char* name;
    uint32_t kind;
    bool cmyk;
};

void MakeTable(kroobject* library, kroobject* table, const std::vector<std::vector<float>>& patches,
               const std::vector<std::array<double, 3>>& xyz) {
    const auto channels = int32_t(patches[0].size());
    CreateObjectKeys(9, library, kTableTypeId, table, kTableStimulusDimensionKey, channels,
                     kTableResponseDimensionKey, 3, kTableArraylengthKey, int32_t(patches.size()));
    TableData* d = TableDataOf(table);
    d->info.stimulusCodes[kColorInfoCodeCount - 1] = channels == 4 ? kCMYK : kCMY;
    for (size_t i = 0; i < patches.size(); ++i) {
        for (int32_t c = 0; c < channels; ++c)
            d->stimulusArrays[c][i] = patches[i][size_t(c)];
        for (int32_t k = 0; k < 3; ++k)
            d->responseArrays[k][i] = float(xyz[i][size_t(k)]);
    }
}

void BuildModel(kroobject* library, kroobject* model, const GamutCase& c,
                const std::vector<std::vector<float>>& patches,
                const std::vector<std::array<double, 3>>& xyz) {
    kroobject table{};
    MakeTable(library, &table, patches, xyz);
    const float minima[4] = {0, 0, 0, 0}, maxima[4] = {1, 1, 1, 1};
    if (c.cmyk) {
        BuildForwardCubeIt873(
            library, model, {}, &table, int32_t(c.kind),
            ForwardCubeSettings{minima, maxima, kBuildCubes, kBuildCubes, kKeepAxes, 0.0f, {}});
    } else {
        const std::vector<float> axis = test::EvenLevels(9);
        std::vector<float> levels;
        for (int32_t a = 0; a < 3; ++a)
            levels.insert(levels.end(), axis.begin(), axis.end());
        const uint32_t counts[3] = {9, 9, 9};
        BuildForwardCube(
            library, model, {}, &table, int32_t(c.kind), kTargetExplicitGrid, 3, counts,
            levels.data(),
            ForwardCubeSettings{minima, maxima, kBuildCubes, kBuildCubes, kKeepAxes, 0.0f, {}});
    }
    ReleaseObject(&table, library->context);
}

double Volume(kroobject* boundary) {
    double volume = 0;
    for (int32_t contour = 0; contour < GamutBoundaryOf(boundary)->contourCount; ++contour) {
        const ContourPoints points = PointsOfContour(boundary, contour);
        double twice = 0;
        ForEachSegment(points, [&](int32_t from, int32_t to) {
            twice += PointAOf(*points.record, from) * PointBOf(*points.record, to) -
                     PointAOf(*points.record, to) * PointBOf(*points.record, from);
        });
        volume += std::abs(twice) / 2;
    }
    return volume;
}

// Our best time of the 101-level boundary, and its volume.
double TimeOurs(kroobject* library, kroobject* model, float upperTotal, double* volume) {
    double best = 1e300;
    const float lower[4] = {0, 0, 0, 0}, upper[4] = {1, 1, 1, 1};
    for (int32_t run = 0; run < kRuns; ++run) {
        std::vector<float> levels(kLevels + kCornerLevels);
        for (int32_t i = 0; i < kLevels; ++i)
            levels[size_t(i)] = float(i);
        kroobject boundary{};
        const auto start = Clock::now();
        BuildModelGamutBoundary(library, model, kLevels, levels.data(), lower, upper, 0.0f,
                                upperTotal, &boundary, 0, 0);
        best = std::min(best, Seconds(start));
        *volume = Volume(&boundary);
        ReleaseObject(&boundary, library->context);
    }
    return best;
}

// iccgamut's best time as a process, and the volume it reports (negative on failure).
double TimePeer(const std::string& icc, const std::string& options, double* volume) {
    double best = 1e300;
    *volume = -1;
    for (int32_t run = 0; run < kRuns; ++run) {
        const std::string report = icc + ".volume";
        const std::string command =
            "iccgamut -v -ir " + options + " '" + icc + "' > '" + report + "' 2>&1";
        const auto start = Clock::now();
        if (std::system(command.c_str()) != 0) return -1;
        best = std::min(best, Seconds(start));
        if (FILE* in = std::fopen(report.c_str(), "r")) {
            char line[512];
            while (std::fgets(line, sizeof line, in) != nullptr)
                std::sscanf(line, "Total volume of gamut is %lf", volume);
            std::fclose(in);
        }
    }
    return best;
}

void RunCase(kroobject* library, const std::string& folder, const GamutCase& c) {
    const auto patches =
        c.cmyk ? test::It873Chart()
               : test::GridPatches({test::EvenLevels(9), test::EvenLevels(9), test::EvenLevels(9)});
    const auto xyz = test::MeasurePatches(patches, test::AnalyticPrinter(c.cmyk ? 4 : 3));
    const std::string base = folder + "/" + c.name;
    test::WriteTi3(base + ".ti3", patches, xyz);
    const std::string profile = std::string("colprof -qm -v0 ") + (c.cmyk ? "-l300 " : "") + "'" +
                                base + "' >/dev/null 2>&1";
    kroobject model{};
    BuildModel(library, &model, c, patches, xyz);
    double ourVolume = 0, peerVolume = -1;
    const double ours = TimeOurs(library, &model, 3.0f, &ourVolume);
    ReleaseObject(&model, library->context);
    double peer = -1;
    if (std::system(profile.c_str()) == 0)
        peer = TimePeer(base + ".icc", c.cmyk ? "-l 300 -L 100" : "", &peerVolume);
    if (peer < 0) {
        std::printf("gamut_%s: ours %.3f s, iccgamut failed\n", c.name, ours);
    } else {
        // iccgamut reads a profile in a process of its own and builds another surface: the
        // rates are for scale; the volumes say how far the two gamuts are apart.
        char volumes[96];
        std::snprintf(volumes, sizeof volumes, "volume ours %.0f, iccgamut %.0f", ourVolume,
                      peerVolume);
        bench::PrintCase((std::string("gamut_") + c.name + " (boundaries)").c_str(), 1.0,
                         "boundaries", {"ours", ours}, {"iccgamut", peer}, bench::Work::kDifferent,
                         volumes);
    }
}

} // namespace

int main() {
    std::setvbuf(stdout, nullptr, _IOLBF, 0); // each case's line as soon as it is known
    std::string folder = (fs::temp_directory_path() / "kro-gamut-bench-XXXXXX").string();
    if (mkdtemp(folder.data()) == nullptr) return 1;
    KROInstance* kro = GetKROInstance(folder.c_str());
    if (kro == nullptr || kro311::Create(*kro, kKroKeyRootPath, folder.c_str()) != 0) return 1;
    kroobject* library = InstanceLibraryHandle(kro);
    const GamutCase cases[] = {{"cmy_neugebauer", kDeviceModelNeugebauer, false},
                               {"cmy_linear", kDeviceModelLinear, false},
                               {"cmyk_linear_300", kDeviceModelLinear, true}};
    for (const GamutCase& c : cases)
        RunCase(library, folder, c);
    FreeKROInstance(kro);
    std::error_code ignored;
    fs::remove_all(folder, ignored);
    return 0;
}
