// Forward device models against ArgyllCMS and Little CMS 2. Charts are measured with fakeread
// through Argyll's sRGB reference profile (RGB 9^3, 17^3, 33^3, 65^3) and Ghostscript's default
// CMYK profile (the IT8.7/3 levels, 928 patches, and 9^4); then, per case:
//   build: our build of both kinds (best of a few runs) against colprof -qm making an output
//          profile from the same .ti3 (one run; only with --colprof, it takes minutes);
//   evaluate: EvaluateDeviceModel at 10^6 random device values on the 17^3 and 9^4 models
//          against cmsPipelineEvalFloat over a float CLUT of the same node colours;
//   accuracy: forward dE76 (median, 95th percentile) against the reference profile at 10^4
//          random device values, ours and (with --colprof) colprof's through xicclu -ff.
// One line per case: "<case>: ours X, <peer> Y, ratio Z" (the ratio is the peer's time over
// ours). No threads.
#include <lcms2.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "kro311/core/runtime/interface.h"
#include "kro311/core/runtime/object_handle.h"
#include "kro311/cubes/devicemodels/device_model_levels.h"
#include "kro311/cubes/devicemodels/forward_model.h"
#include "kro311/cubes/devicemodels/measured_cube.h"
#include "kro311/objects/tables/table.h"
#include "kro311/objects/tables/table_keys.h"
#include "tests/cubes/devicemodels/argyll_charts.h"

namespace {

using namespace kro;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int32_t kBuildRuns = 3;
constexpr int32_t kEvaluations = 1000000;
constexpr int32_t kAccuracySamples = 10000;

double Seconds(Clock::time_point since) {
    return std::chrono::duration<double>(Clock::now() - since).count();
}

struct Chart {
    std::string name;
    int32_t channels;
    std::vector<std::vector<float>> axes;
    std::vector<std::vector<float>> patches;
    bool it873;
};

std::vector<std::vector<float>> Nodes(const std::vector<std::vector<float>>& axes) {
    std::vector<std::vector<float>> nodes;
    size_t count = 1;
    for (const auto& axis : axes)
        count *= axis.size();
    for (size_t n = 0; n < count; ++n) {
        std::vector<float> p;
        size_t rest = n;
        for (const auto& axis : axes) {
            p.push_back(axis[rest % axis.size()]);
            rest /= axis.size();
        }
        nodes.push_back(p);
    }
    return nodes;
}

std::vector<float> Even(int32_t n) {
    std::vector<float> levels;
    for (int32_t l = 0; l < n; ++l)
        levels.push_back(float(l) / float(n - 1));
    return levels;
}

Chart EvenChart(const char* name, int32_t channels, int32_t n) {
    Chart chart{
        name, channels, std::vector<std::vector<float>>(size_t(channels), Even(n)), {}, false};
    chart.patches = Nodes(chart.axes);
    return chart;
}

// The IT8.7/3 levels with a 928-patch chart on them (every node at black 0 and 0.2, a sparser
// colour set at the higher black levels), paper white at patch 182.
Chart It873Chart() {
    Chart chart{"CmykIt873", 4, {}, {}, true};
    for (int32_t a = 0; a < 4; ++a) {
        std::vector<float> axis;
        for (int32_t l = 0; l < kIt873Levels; ++l)
            axis.push_back(It873LevelOf(a, l));
        chart.axes.push_back(axis);
    }
    const std::vector<float> sparse = {0.0f, 0.2f, 0.4f, 0.7f, 1.0f};
    for (float black : {0.0f, 0.2f})
        for (const auto& p : Nodes({chart.axes[0], chart.axes[1], chart.axes[2], {black}}))
            chart.patches.push_back(p);
    for (float black : {0.4f, 0.6f, 0.8f, 1.0f})
        for (const auto& p : Nodes({sparse, sparse, sparse, {black}}))
            if (!(p[0] == 0.4f && p[1] == 0.4f && p[2] == 0.4f)) chart.patches.push_back(p);
    std::swap(chart.patches[0], chart.patches[size_t(kIt873WhitePatch)]);
    return chart;
}

void MakeTable(kroobject* library, kroobject* table, const Chart& chart, const test::Ti3& ti3) {
    CreateObjectKeys(9, library, kTableTypeId, table, kTableStimulusDimensionKey, chart.channels,
                     kTableResponseDimensionKey, 3, kTableArraylengthKey,
                     int32_t(ti3.device.size()));
    TableData* d = TableDataOf(table);
    d->info.stimulusCodes[kColorInfoCodeCount - 1] = chart.channels == 4 ? kCMYK : kRGB;
    for (size_t i = 0; i < ti3.device.size(); ++i) {
        for (int32_t c = 0; c < chart.channels; ++c)
            d->stimulusArrays[c][i] = ti3.device[i][size_t(c)];
        for (int32_t k = 0; k < 3; ++k)
            d->responseArrays[k][i] = float(ti3.xyz[i][size_t(k)]);
    }
}

// Builds the model of the kind; answers the build time (the Table made anew for every run, its
// making not timed).
double BuildModel(kroobject* library, kroobject* model, const Chart& chart, const test::Ti3& ti3,
                  uint32_t kind) {
    std::vector<uint32_t> counts;
    std::vector<float> levels;
    for (const auto& axis : chart.axes) {
        counts.push_back(uint32_t(axis.size()));
        levels.insert(levels.end(), axis.begin(), axis.end());
    }
    const float minima[4] = {0, 0, 0, 0}, maxima[4] = {1, 1, 1, 1};
    kroobject table{};
    double seconds = -1;
    RunInFrame(library->context, [&] {
        MakeTable(library, &table, chart, ti3);
        const auto start = Clock::now();
        BuildForwardCube(library, model, {}, &table, int32_t(kind),
                         chart.it873 ? kTargetIt873 : kTargetExplicitGrid, chart.channels,
                         counts.data(), levels.data(), minima, maxima, kSkipCubes, kSkipCubes,
                         chart.channels == 4 ? kLineariseAxes : kKeepAxes, 0.0f, 0, 0, 0, 0, 0, 0,
                         0);
        seconds = Seconds(start);
    });
    ReleaseObject(&table, library->context);
    return seconds;
}

std::vector<std::vector<double>> RandomDevice(int32_t channels, int32_t count, uint32_t seed) {
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::vector<std::vector<double>> points(static_cast<size_t>(count),
                                            std::vector<double>(static_cast<size_t>(channels)));
    for (auto& p : points)
        for (double& v : p)
            v = unit(random);
    return points;
}

struct Spread {
    double median, p95;
};
Spread SpreadOf(std::vector<double> e) {
    std::sort(e.begin(), e.end());
    return {e[e.size() / 2], e[e.size() * 95 / 100]};
}

// Our model's evaluation rate against a float CLUT of the same node colours in Little CMS 2.
void CompareEvaluation(const Chart& chart, kroobject* model) {
    const auto points = RandomDevice(chart.channels, kEvaluations, 5);
    std::vector<float> in(points.size() * size_t(chart.channels));
    for (size_t i = 0; i < points.size(); ++i)
        for (int32_t a = 0; a < chart.channels; ++a)
            in[i * size_t(chart.channels) + size_t(a)] = float(points[i][size_t(a)]);
    // The CLUT: first input slowest, the model's colours / 100.
    const auto n = int32_t(chart.axes[0].size());
    std::vector<float> clut;
    const auto nodes = Nodes(chart.axes);
    std::vector<float> ordered(nodes.size() * 3);
    for (size_t k = 0; k < nodes.size(); ++k) {
        float lab[3] = {};
        EvaluateDeviceModel(model, nodes[k].data(), lab);
        size_t index = 0, rest = k;
        std::vector<size_t> digits;
        for (int32_t a = 0; a < chart.channels; ++a) {
            digits.push_back(rest % size_t(n));
            rest /= size_t(n);
        }
        for (int32_t a = 0; a < chart.channels; ++a)
            index = index * size_t(n) + digits[size_t(a)];
        for (int32_t c = 0; c < 3; ++c)
            ordered[index * 3 + size_t(c)] = lab[c] / 100.0f;
    }
    cmsPipeline* pipeline = cmsPipelineAlloc(nullptr, cmsUInt32Number(chart.channels), 3);
    cmsPipelineInsertStage(pipeline, cmsAT_END,
                           cmsStageAllocCLutFloat(nullptr, cmsUInt32Number(n),
                                                  cmsUInt32Number(chart.channels), 3,
                                                  ordered.data()));
    double sink = 0;
    auto start = Clock::now();
    for (size_t i = 0; i < points.size(); ++i) {
        float lab[3];
        EvaluateDeviceModel(model, &in[i * size_t(chart.channels)], lab);
        sink += lab[0];
    }
    const double ours = Seconds(start);
    start = Clock::now();
    for (size_t i = 0; i < points.size(); ++i) {
        float out[3];
        cmsPipelineEvalFloat(&in[i * size_t(chart.channels)], out, pipeline);
        sink += out[0];
    }
    const double peer = Seconds(start);
    cmsPipelineFree(pipeline);
    std::printf("evaluate %s: ours %.2f Mcol/s, lcms2 %.2f Mcol/s, ratio %.2f (%g)\n",
                chart.name.c_str(), kEvaluations / ours / 1e6, kEvaluations / peer / 1e6,
                peer / ours, sink > 0 ? 0.0 : 1.0);
}

void RunChart(kroobject* library, const std::string& folder, const Chart& chart, bool colprof,
              bool evaluate) {
    const std::string base = folder + "/" + chart.name;
    const std::string reference = chart.channels == 4 ? test::kCmykProfile : test::kSrgbProfile;
    test::Ti3 ti3;
    if (!test::MeasureChart(base, reference, chart.patches, &ti3)) {
        std::printf("%s: fakeread failed\n", chart.name.c_str());
        return;
    }
    const size_t white = chart.it873 ? size_t(kIt873WhitePatch)
                                     : (chart.channels == 4 ? 0 : chart.patches.size() - 1);
    kroobject models[2] = {};
    double ours[2] = {1e300, 1e300};
    for (uint32_t kind : {0u, 1u})
        for (int32_t run = 0; run < kBuildRuns; ++run) {
            ReleaseObject(&models[kind], library->context);
            ours[kind] = std::min(ours[kind], BuildModel(library, &models[kind], chart, ti3, kind));
        }
    double peer = 0;
    if (colprof) {
        // An output profile of medium quality from the same measurements.
        std::string command =
            "sed -i 's/DEVICE_CLASS \"DISPLAY\"/DEVICE_CLASS \"OUTPUT\"/' '" + base + ".ti3'";
        (void)std::system(command.c_str());
        const auto start = Clock::now();
        command = "colprof -qm -v0 '" + base + "' >/dev/null 2>&1";
        if (std::system(command.c_str()) != 0) colprof = false;
        peer = Seconds(start);
    }
    for (int32_t kind = 0; kind < 2; ++kind)
        if (colprof)
            std::printf("build %s %s: ours %.4f s, colprof %.2f s, ratio %.0f\n",
                        chart.name.c_str(), kind == 0 ? "neugebauer" : "linear", ours[kind], peer,
                        peer / ours[kind]);
        else
            std::printf("build %s %s: ours %.4f s\n", chart.name.c_str(),
                        kind == 0 ? "neugebauer" : "linear", ours[kind]);
    if (evaluate) CompareEvaluation(chart, &models[0]);

    const auto points = RandomDevice(chart.channels, kAccuracySamples, 9);
    const auto truth = test::ProfileXyz(folder, reference, points);
    const auto theirs = colprof ? test::ProfileXyz(folder, base + ".icc", points)
                                : std::vector<std::array<double, 3>>{};
    if (truth.size() == points.size()) {
        std::vector<double> errors[3];
        for (size_t i = 0; i < points.size(); ++i) {
            const auto expected = test::InWhiteFrame(truth[i], ti3.xyz[white]);
            float device[4] = {}, lab[3] = {};
            for (int32_t a = 0; a < chart.channels; ++a)
                device[a] = float(points[i][size_t(a)]);
            for (int32_t kind = 0; kind < 2; ++kind) {
                EvaluateDeviceModel(&models[kind], device, lab);
                errors[kind].push_back(test::DeltaE({lab[0], lab[1], lab[2]}, expected));
            }
            if (theirs.size() == points.size())
                errors[2].push_back(
                    test::DeltaE(test::InWhiteFrame(theirs[i], ti3.xyz[white]), expected));
        }
        const Spread n = SpreadOf(errors[0]), l = SpreadOf(errors[1]);
        std::printf("accuracy %s: neugebauer dE median %.3f p95 %.3f, linear median %.3f p95 "
                    "%.3f",
                    chart.name.c_str(), n.median, n.p95, l.median, l.p95);
        if (!errors[2].empty()) {
            const Spread c = SpreadOf(errors[2]);
            std::printf(", colprof median %.3f p95 %.3f", c.median, c.p95);
        }
        std::printf("\n");
    }
    for (kroobject& model : models)
        ReleaseObject(&model, library->context);
}

long PeakKilobytes() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

} // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0); // each case's line as soon as it is known
    bool colprof = false;
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--colprof") == 0) colprof = true;
    std::string folder = (fs::temp_directory_path() / "kro-device-model-bench-XXXXXX").string();
    if (mkdtemp(folder.data()) == nullptr) return 1;
    KROInstance* kro = GetKROInstance(folder.c_str());
    if (kro == nullptr || kro->Create(2, kKroKeyRootPath, folder.c_str()) != 0) return 1;
    kroobject* library = InstanceLibraryHandle(kro);

    RunChart(library, folder, EvenChart("Rgb9", 3, 9), colprof, false);
    RunChart(library, folder, EvenChart("Rgb17", 3, 17), colprof, true);
    RunChart(library, folder, EvenChart("Rgb33", 3, 33), colprof, false);
    RunChart(library, folder, It873Chart(), colprof, false);
    RunChart(library, folder, EvenChart("Cmyk9", 4, 9), colprof, true);
    const long before = PeakKilobytes();
    RunChart(library, folder, EvenChart("Rgb65", 3, 65), false, false);
    std::printf("build Rgb65: peak memory %ld kB (before it %ld kB)\n", PeakKilobytes(), before);

    FreeKROInstance(kro);
    std::error_code ignored;
    fs::remove_all(folder, ignored);
    return 0;
}
