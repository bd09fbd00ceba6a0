// Forward device models against ArgyllCMS and Little CMS 2. Charts are measured with fakeread
// through Argyll's sRGB reference profile (RGB 9^3, 17^3, 33^3, 65^3) and Ghostscript's default
// CMYK profile (the IT8.7/3 levels, 928 patches, and 9^4); then, per case:
//   build: our build of both kinds (best of a few runs) beside colprof -qm making an output
//          profile from the same .ti3 (one run; only with --colprof, it takes minutes; a
//          different operation: colprof makes every table of a profile);
//   evaluate: both kinds at 10^6 random device values on every evenly spaced chart, in one
//          EvaluateDeviceModelPoints call ("points") and by EvaluateDeviceModel one point at a
//          time, against cmsPipelineEvalFloat over a float CLUT of the same node colours
//          (trilinear against the Neugebauer kind, tetrahedral against the linear one), how far
//          the two sides' colours are apart (dE76), and whether both of ours agree to the bit;
//   accuracy: forward dE76 (median, 95th percentile) against the reference profile at 10^4
//          random device values, ours and (with --colprof) colprof's through xicclu -ff;
//   invert: 10^4 in-gamut Lab targets (the model's colours) in grid order (each search starts
//          where the previous one ended) and 10^4 in random order, on the Rgb17 models through
//          SearchCubeCells (Neugebauer) and SearchCubeCellsTetra (linear) against xicclu -fb,
//          and on the IT8.7/3 linear model through FindDeviceValuesInCube at black fractions 0,
//          0.5 and 1 and at 0.5 with a 300 % limit against xicclu -fif -kz, -kr, -kx and -l300
//          (-fb ignores black generation), the limit case on a model built with the device
//          values as its axes (our limit is a sum of axis coordinates, xicclu's one of device
//          values), both on colprof's profile (the targets handed over
//          as absolute colorimetric Lab, so that both solve for the same colours);
//          the time per colour (xicclu's without its start: a batch less a one-target run),
//          and the dE of the reference profile's colour at the values returned against the
//          target (median, p95). The shell searches invert the model's cells exactly, -fb looks
//          the profile's B2A table up: a different operation, no ratio; each kind inverts its
//          own colours, and its line counts the answers whose search said 0 (outside their
//          cell) and gives their own dE (the model's colour at the answer against the target:
//          median, p95, max, how many above 0.01). The limit lines (and any line that leaves
//          targets) say of the targets we leave whether xicclu solves them: its truth dE and its
//          own dE (its profile's colour at its answer; 0 where it solves, large where it clips)
//          beside those on the targets we solve, how many it reproduces in its own profile as
//          closely as the 95th percentile of those, how many were made at an ink sum above the
//          limit, and how near a compass search under the limit brings our model's colour (checked
//          on the targets we solve that were made above the limit, which it must reach).
// One line per case: "<case>: ours X, <peer> Y, ratio Z" (the ratio is the peer's time over
// ours). No threads. --chart NAME (Rgb9, Rgb17, Rgb33, CmykIt873, Cmyk9, Rgb65) runs one chart
// alone; --dump FILE writes every inversion's answer per target (case, target number, result
// code, values as hexadecimal floats), so that two builds' answers can be compared exactly.
#include <lcms2.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "bench/case_line.h"
#include "bench/lcms2_trilinear.h"
#include "kro311/core/runtime/interface.h"
#include "kro311/core/runtime/object_handle.h"
#include "kro311/cubes/devicemodels/device_model_levels.h"
#include "kro311/cubes/devicemodels/forward_model.h"
#include "kro311/cubes/devicemodels/inversion/device_values.h"
#include "kro311/cubes/devicemodels/inversion/tetrahedra_inversion.h"
#include "kro311/cubes/devicemodels/inversion/trilinear_inversion.h"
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
                  uint32_t kind, int32_t axes) {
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
        BuildForwardCube(
            library, model, {}, &table, int32_t(kind),
            chart.it873 ? kTargetIt873 : kTargetExplicitGrid, chart.channels, counts.data(),
            levels.data(),
            ForwardCubeSettings{minima, maxima, kSkipCubes, kSkipCubes, axes, 0.0f, {}});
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

using test::Spread;
using test::SpreadOf;

constexpr int32_t kInvertTargets = 10000;
constexpr int kXiccluRuns = 3;

// In-gamut targets: the model's colours at device values on a grid (grid order) or at random;
// `device` (when given) receives the values each target was made at.
std::vector<std::array<float, 3>>
ModelTargets(kroobject* model, int32_t channels, bool grid,
             std::vector<std::array<float, 4>>* device = nullptr) {
    const int32_t side = channels == 3 ? 22 : 10;
    const auto random = RandomDevice(channels, kInvertTargets, 21);
    std::vector<std::array<float, 3>> targets;
    for (int32_t n = 0; n < kInvertTargets; ++n) {
        std::array<float, 4> values{};
        for (int32_t a = 0, rest = n; a < channels; ++a, rest /= side)
            values[size_t(a)] =
                grid ? float(rest % side) / float(side - 1) : float(random[size_t(n)][size_t(a)]);
        std::array<float, 3> lab{};
        EvaluateDeviceModel(model, values.data(), lab.data());
        targets.push_back(lab);
        if (device != nullptr) device->push_back(values);
    }
    return targets;
}

// A colour of the measured Cube's white frame (the paper's chromaticity at its own luminance)
// as absolute CIELAB under D50, the frame InWhiteFrame undoes.
std::array<double, 3> AbsoluteLab(const std::array<float, 3>& lab,
                                  const std::array<double, 3>& white) {
    auto part = [](double f) {
        return f > 6.0 / 29.0 ? f * f * f : 3.0 * (6.0 / 29.0) * (6.0 / 29.0) * (f - 4.0 / 29.0);
    };
    const double fy = (lab[0] + 16.0) / 116.0;
    const double xyz[3] = {
        test::kD50[0] * part(fy + lab[1] / 500.0) * (white[0] / white[1]) / test::kD50[0],
        test::kD50[1] * part(fy),
        test::kD50[2] * part(fy - lab[2] / 200.0) * (white[2] / white[1]) / test::kD50[2]};
    std::array<double, 3> absolute{};
    test::XyzToLab(xyz, absolute.data());
    return absolute;
}

// One xicclu process over the lines of `in`; its seconds, or a negative number when it failed.
double TimedXicclu(const std::string& command) {
    const auto start = Clock::now();
    if (std::system(command.c_str()) != 0) return -1.0;
    return Seconds(start);
}

// xicclu's inverse of the profile for the targets (CIELAB of the white frame, given to xicclu
// as absolute colorimetric Lab); the device values and the seconds of the batch without the
// process's start: the best of a few runs over all targets less the best over one target
// (start-up, profile read and set-up, one lookup).
std::vector<std::vector<double>> XiccluInverse(const std::string& folder, const std::string& icc,
                                               const std::vector<std::array<float, 3>>& targets,
                                               const std::array<double, 3>& white,
                                               const std::string& options, int32_t channels,
                                               double* seconds) {
    const std::string in = folder + "/targets.txt", out = folder + "/inverse.txt";
    {
        std::ofstream lines(in);
        for (const auto& t : targets) {
            const auto a = AbsoluteLab(t, white);
            lines << a[0] << ' ' << a[1] << ' ' << a[2] << '\n';
        }
    }
    const std::string one = folder + "/target.txt";
    {
        std::ofstream line(one);
        const auto a = AbsoluteLab(targets.front(), white);
        line << a[0] << ' ' << a[1] << ' ' << a[2] << '\n';
    }
    const std::string program = "xicclu -v0 -ia -pl " + options + " '" + icc + "' < '";
    const std::string command = program + in + "' > '" + out + "' 2>/dev/null";
    const std::string startOnly = program + one + "' > /dev/null 2>/dev/null";
    std::vector<std::vector<double>> device;
    double batch = 1e300, start = 1e300;
    for (int run = 0; run < kXiccluRuns; ++run) {
        const double b = TimedXicclu(command), s = TimedXicclu(startOnly);
        if (b < 0 || s < 0) return device;
        batch = std::min(batch, b);
        start = std::min(start, s);
    }
    *seconds = std::max(batch - start, 1e-9);
    std::ifstream values(out);
    std::vector<double> v(static_cast<size_t>(channels), 0.0);
    while (true) {
        for (double& x : v)
            values >> x;
        if (!values) break;
        device.push_back(v);
    }
    return device;
}

// The dE of the reference profile's colour at the device values against each target.
std::vector<double> TruthErrors(const std::string& folder, const std::string& reference,
                                const std::array<double, 3>& white,
                                const std::vector<std::vector<double>>& device,
                                const std::vector<std::array<float, 3>>& targets) {
    const auto truth = test::ProfileXyz(folder, reference, device);
    std::vector<double> errors;
    for (size_t i = 0; i < truth.size() && i < targets.size(); ++i)
        errors.push_back(test::DeltaE(test::InWhiteFrame(truth[i], white),
                                      {targets[i][0], targets[i][1], targets[i][2]}));
    return errors;
}

Spread TruthSpread(const std::string& folder, const std::string& reference,
                   const std::array<double, 3>& white,
                   const std::vector<std::vector<double>>& device,
                   const std::vector<std::array<float, 3>>& targets) {
    const std::vector<double> errors = TruthErrors(folder, reference, white, device, targets);
    if (errors.empty()) return {-1, -1};
    return SpreadOf(errors);
}

// Grid values are ninths in float: their sums round about the limit.
constexpr double kSumRounding = 1e-5;

// An independent look at our model's limited gamut: the least dE76 from the target of the
// model's colour over device values in the box whose sum is within the limit, by a compass
// search (steps of each channel, halved when none improves; a step past the limit takes the
// colour inks down in proportion) from each of the starts. Slow, but it shares nothing with the
// facet and segment solvers.
double NearestUnderLimit(kroobject* model, const std::array<float, 3>& target, float limit,
                         std::span<const std::array<float, 4>> starts) {
    const auto onLimit = [&](std::array<float, 4> p) {
        for (float& v : p)
            v = std::clamp(v, 0.0f, 1.0f);
        const double colour = double(p[0]) + p[1] + p[2];
        const double room = std::max(0.0, double(limit) - p[3]);
        if (colour > room)
            for (size_t c = 0; c < 3; ++c)
                p[c] = float(p[c] * (room / colour));
        return p;
    };
    const auto distance = [&](const std::array<float, 4>& p) {
        float lab[3];
        EvaluateDeviceModel(model, p.data(), lab);
        return test::DeltaE({lab[0], lab[1], lab[2]}, {target[0], target[1], target[2]});
    };
    double best = 1e300;
    for (const std::array<float, 4>& start : starts) {
        std::array<float, 4> at = onLimit(start);
        double d = distance(at);
        for (float step = 0.05f; step > 1e-6f;) {
            bool moved = false;
            for (size_t c = 0; c < 4; ++c)
                for (const float sign : {1.0f, -1.0f}) {
                    std::array<float, 4> next = at;
                    next[c] += sign * step;
                    next = onLimit(next);
                    const double e = distance(next);
                    if (e < d) d = e, at = next, moved = true;
                }
            if (!moved) step *= 0.5f;
        }
        best = std::min(best, d);
    }
    return best;
}

// The peer's errors per target: the reference profile's colour at its answer (truth), and its
// own profile's (how closely it solved what it inverts; large where it clips).
struct PeerErrors {
    std::vector<double> truth, own;
};

// A limit case's inputs to the check of the targets we leave.
struct LeftCheck {
    kroobject* model;
    float limit;
    std::span<const std::array<float, 3>> targets;
    std::span<const std::array<float, 4>> made;      // the device values of each target
    std::span<const std::vector<double>> peerValues; // xicclu's answers
};

// Below this our model's nearest colour under the limit counts as reaching the target.
constexpr double kReached = 0.01;

// Whether the targets we leave are ones the peer does not solve either: its truth and own dE on
// them (median, max) beside those on the targets we solve, and how many of them it reproduces in
// its own profile as closely as the 95th percentile of the ones we solve; how many were made at
// device values whose ink sum is above the limit; and, as the independent check on our side,
// the dE of our model's nearest colour under the limit (NearestUnderLimit from xicclu's answer
// and from the made values), with how many come within kReached (those we miss).
std::string LeftTargets(std::span<const int32_t> results, const PeerErrors& peer,
                        const LeftCheck& check) {
    std::vector<double> truthLeft, truthSolved, ownLeft, ownSolved, nearest, nearestSolved;
    int32_t aboveLimit = 0;
    const size_t count =
        std::min({results.size(), peer.truth.size(), peer.own.size(), check.peerValues.size()});
    for (size_t i = 0; i < count; ++i) {
        const std::array<float, 4>& d = check.made[i];
        const bool above = double(d[0]) + d[1] + d[2] + d[3] > double(check.limit) + kSumRounding;
        std::array<float, 4> theirs{};
        for (size_t c = 0; c < 4; ++c)
            theirs[c] = float(check.peerValues[i][c]);
        const std::array<float, 4> starts[2] = {theirs, d};
        if (results[i] == kAllDeviceValues) {
            truthSolved.push_back(peer.truth[i]);
            ownSolved.push_back(peer.own[i]);
            // The check's own test: targets we solve that were made above the limit.
            if (above)
                nearestSolved.push_back(
                    NearestUnderLimit(check.model, check.targets[i], check.limit, starts));
            continue;
        }
        truthLeft.push_back(peer.truth[i]);
        ownLeft.push_back(peer.own[i]);
        if (above) ++aboveLimit;
        nearest.push_back(NearestUnderLimit(check.model, check.targets[i], check.limit, starts));
    }
    const auto medianAndMax = [](std::vector<double> errors) {
        char text[64] = "none";
        if (!errors.empty()) {
            std::sort(errors.begin(), errors.end());
            std::snprintf(text, sizeof text, "median %.3f max %.3f", errors[errors.size() / 2],
                          errors.back());
        }
        return std::string(text);
    };
    const double solvedOwnP95 = ownSolved.empty() ? 0.0 : SpreadOf(ownSolved).p95;
    const auto asWell =
        std::count_if(ownLeft.begin(), ownLeft.end(), [&](double e) { return e <= solvedOwnP95; });
    const auto reachedIn = [](const std::vector<double>& errors) {
        return long(
            std::count_if(errors.begin(), errors.end(), [](double e) { return e < kReached; }));
    };
    const double least = nearest.empty() ? -1.0 : *std::min_element(nearest.begin(), nearest.end());
    char text[640];
    std::snprintf(text, sizeof text,
                  "; %zu left: xicclu truth dE %s (on the %zu we solve %s), own dE %s (on ours "
                  "%s), %ld as close as its p95 on ours; %d made at an ink sum above the limit; "
                  "our model's nearest under the limit dE %s min %.3f, %ld within %.2f (of the "
                  "%zu we solve made above it, %ld)",
                  truthLeft.size(), medianAndMax(truthLeft).c_str(), truthSolved.size(),
                  medianAndMax(truthSolved).c_str(), medianAndMax(ownLeft).c_str(),
                  medianAndMax(ownSolved).c_str(), long(asWell), aboveLimit,
                  medianAndMax(nearest).c_str(), least, reachedIn(nearest), kReached,
                  nearestSolved.size(), reachedIn(nearestSolved));
    return text;
}

struct InvertRun {
    std::vector<std::vector<double>> device; // device values per solved target
    std::vector<std::array<float, 3>> solved;
    double seconds = 0;
};

void PrintInvert(const std::string& name, const InvertRun& ours, double peerSeconds,
                 size_t peerCount, const Spread& oursSpread, const Spread& peerSpread,
                 bench::Work work, const std::string& note = {}) {
    const double ourRate = ours.seconds / kInvertTargets * 1e6;
    const double peerRate = peerSeconds / kInvertTargets * 1e6;
    char ratio[32] = "different operation";
    if (work == bench::Work::kSame)
        std::snprintf(ratio, sizeof ratio, "ratio %.2f", peerRate / ourRate);
    std::printf("invert %s: ours %.2f us/col (%zu solved), xicclu %.2f us/col without its start "
                "(%zu), %s; truth dE ours median %.3f p95 %.3f, xicclu median %.3f p95 %.3f%s\n",
                name.c_str(), ourRate, ours.device.size(), peerRate, peerCount, ratio,
                oursSpread.median, oursSpread.p95, peerSpread.median, peerSpread.p95, note.c_str());
    std::fflush(stdout);
}

std::FILE* gDump = nullptr; // --dump: every inversion's answers

template <size_t kValues>
void DumpAnswers(const std::string& name, std::span<const int32_t> results,
                 std::span<const std::array<float, kValues>> values) {
    if (gDump == nullptr) return;
    for (size_t i = 0; i < results.size(); ++i) {
        std::fprintf(gDump, "%s %zu %d", name.c_str(), i, results[i]);
        for (float v : values[i])
            std::fprintf(gDump, " %a", double(v));
        std::fprintf(gDump, "\n");
    }
}

std::string Name3(bool grid, int32_t kind) {
    return std::string(grid ? "grid" : "random") +
           (kind == 0 ? " SearchCubeCells" : " SearchCubeCellsTetra");
}

// The three-channel shell searches on both kinds against xicclu -fb.
void CompareInversion3(kroobject* models, const std::string& folder, const std::string& icc,
                       const std::string& reference, const std::array<double, 3>& white) {
    LibraryContext* context = models[0].context;
    for (bool grid : {true, false}) {
        for (int32_t kind = 0; kind < 2; ++kind) {
            // Each kind inverts its own colours: between the nodes of a box face the
            // Neugebauer kind's colours may lie just outside the linear kind's gamut.
            const auto targets = ModelTargets(&models[kind], 3, grid);
            double peerSeconds = 0;
            const auto theirs = XiccluInverse(folder, icc, targets, white, "-fb", 3, &peerSeconds);
            const Spread peer = TruthSpread(folder, reference, white, theirs, targets);
            InvertRun run;
            std::ptrdiff_t outsideCell = 0; // answers whose search said 0
            std::vector<double> own;        // the model's colour at each answer against its target
            RunInFrame(context, [&] {
                DeviceModelRecord* record = DeviceModelOf(&models[kind]);
                const CellTable cells = CellTableOf(
                    &record->cube, 3,
                    kind == 0 ? Neugebauer3Record::kEntries : Linear3Record::kEntries, context);
                std::vector<uint32_t> visited(size_t(cells.records));
                uint32_t start[3] = {0, 0, 0};
                std::vector<std::array<float, 3>> found(targets.size());
                std::vector<int32_t> results(targets.size());
                const auto begin = Clock::now();
                for (size_t i = 0; i < targets.size(); ++i) {
                    std::fill(visited.begin(), visited.end(), 0u);
                    found[i] = {-1, -1, -1};
                    results[i] = kind == 0 ? SearchCubeCells(cells, targets[i].data(),
                                                             found[i].data(), start, visited)
                                           : SearchCubeCellsTetra(cells, targets[i].data(),
                                                                  found[i].data(), start, visited);
                }
                run.seconds = Seconds(begin);
                DumpAnswers<3>(Name3(grid, kind), results, found);
                outsideCell = std::count(results.begin(), results.end(), 0);
                for (size_t i = 0; i < targets.size(); ++i) {
                    if (found[i][0] < -0.5f) continue;
                    float device[3], lab[3];
                    AxisCoordinatesToDeviceValues(*record, found[i].data(), device);
                    run.device.push_back({device[0], device[1], device[2]});
                    run.solved.push_back(targets[i]);
                    EvaluateDeviceModel(&models[kind], device, lab);
                    own.push_back(test::DeltaE({lab[0], lab[1], lab[2]},
                                               {targets[i][0], targets[i][1], targets[i][2]}));
                }
            });
            const Spread ours = TruthSpread(folder, reference, white, run.device, run.solved);
            // A search that answers 0 may still write its nearest candidate (counted solved).
            const Spread ownSpread = own.empty() ? Spread{-1, -1} : SpreadOf(own);
            const double ownMax = own.empty() ? -1 : *std::max_element(own.begin(), own.end());
            char ownText[160];
            std::snprintf(ownText, sizeof ownText,
                          "; own dE median %.2g p95 %.2g max %.3g, %zd above 0.01",
                          ownSpread.median, ownSpread.p95, ownMax,
                          std::count_if(own.begin(), own.end(), [](double e) { return e > 0.01; }));
            const std::string note = "; " + std::to_string(outsideCell) +
                                     " answered outside their cell (result 0)" + ownText;
            PrintInvert(Name3(grid, kind), run, peerSeconds, theirs.size(), ours, peer,
                        bench::Work::kDifferent, note);
        }
    }
}

// FindDeviceValuesInCube on the linear CMYK model against xicclu -fif with black generation.
void CompareInversion4(kroobject* linearised, kroobject* deviceAxes, const std::string& folder,
                       const std::string& icc, const std::string& reference,
                       const std::array<double, 3>& white) {
    struct Case {
        const char* name;
        float fraction, limit;
        const char* options;
    };
    const Case cases[4] = {{"f 0", 0.0f, 4.0f, "-fif -kz"},
                           {"f 0.5", 0.5f, 4.0f, "-fif -kr"},
                           {"f 1", 1.0f, 4.0f, "-fif -kx"},
                           {"f 0.5 limit 300 (device axes)", 0.5f, 3.0f, "-fif -kr -l300"}};
    const float minima[4] = {0, 0, 0, 0}, maxima[4] = {1, 1, 1, 1};
    const int32_t others[3] = {0, 1, 2};
    for (bool grid : {true, false}) {
        for (const Case& c : cases) {
            kroobject* model = c.limit < 4.0f ? deviceAxes : linearised;
            const std::string name =
                std::string(grid ? "grid" : "random") + " FindDeviceValuesInCube " + c.name;
            std::vector<std::array<float, 4>> made;
            const auto targets = ModelTargets(model, 4, grid, &made);
            double peerSeconds = 0;
            const auto theirs =
                XiccluInverse(folder, icc, targets, white, c.options, 4, &peerSeconds);
            const PeerErrors peerErrors{TruthErrors(folder, reference, white, theirs, targets),
                                        TruthErrors(folder, icc, white, theirs, targets)};
            const Spread peer =
                peerErrors.truth.empty() ? Spread{-1, -1} : SpreadOf(peerErrors.truth);
            std::vector<int32_t> answers;
            InvertRun run;
            RunInFrame(model->context, [&] {
                const DeviceModelRecord& record = *DeviceModelOf(model);
                std::vector<std::array<float, 4>> found(targets.size());
                std::vector<int32_t> results(targets.size());
                const auto begin = Clock::now();
                for (size_t i = 0; i < targets.size(); ++i)
                    results[i] =
                        FindDeviceValuesInCube(model, minima, maxima, 0.0f, c.limit, c.fraction, 3,
                                               others, targets[i].data(), found[i].data());
                run.seconds = Seconds(begin);
                DumpAnswers<4>(name, results, found);
                answers = results;
                for (size_t i = 0; i < targets.size(); ++i) {
                    if (results[i] != kAllDeviceValues) continue;
                    float device[4];
                    AxisCoordinatesToDeviceValues(record, found[i].data(), device);
                    run.device.push_back({device[0], device[1], device[2], device[3]});
                    run.solved.push_back(targets[i]);
                }
            });
            const Spread ours = TruthSpread(folder, reference, white, run.device, run.solved);
            // Made at device values, so the sums are the limit case's axis coordinates.
            const bool anyLeft = run.device.size() < targets.size();
            PrintInvert(
                name, run, peerSeconds, theirs.size(), ours, peer, bench::Work::kSame,
                c.limit < 4.0f || anyLeft
                    ? LeftTargets(answers, peerErrors, {model, c.limit, targets, made, theirs})
                    : "");
        }
    }
}

constexpr int kEvaluationRuns = 3;

// Our model's evaluation rate against a float grid of the same node colours in Little CMS 2, at
// the same random device values, best of alternating runs. A three-input model on its device
// axes is the same work as the grid: the Neugebauer kind interpolates its cell's corners
// multilinearly (Little CMS's trilinear interpolator), the linear kind over the cell's
// tetrahedra (Little CMS's tetrahedral one). A four-input model reads linearised axes and has no
// counterpart among Little CMS's four-input interpolators: different operation. Both sides'
// colours are compared as CIELAB (dE76).
void CompareEvaluation(const Chart& chart, kroobject* models) {
    const auto points = RandomDevice(chart.channels, kEvaluations, 5);
    std::vector<float> in(points.size() * size_t(chart.channels));
    for (size_t i = 0; i < points.size(); ++i)
        for (int32_t a = 0; a < chart.channels; ++a)
            in[i * size_t(chart.channels) + size_t(a)] = float(points[i][size_t(a)]);
    const auto n = int32_t(chart.axes[0].size());
    const auto nodes = Nodes(chart.axes);
    for (int32_t kind = 0; kind < 2; ++kind) {
        kroobject* model = &models[kind];
        // The grid: first input slowest, the model's colours / 100.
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
        const bool multilinear = kind == 0;
        bench::Work work = chart.channels == 3 ? bench::Work::kSame : bench::Work::kDifferent;
        if (multilinear && chart.channels == 3 && !bench::UseTrilinear(pipeline))
            work = bench::Work::kDifferent;
        std::vector<float> ours(size_t{kEvaluations} * 3), theirs(size_t{kEvaluations} * 3);
        std::vector<float> batch(size_t{kEvaluations} * 3);
        double oursSeconds = 1e300, batchSeconds = 1e300, peerSeconds = 1e300;
        for (int run = 0; run < kEvaluationRuns; ++run) {
            auto start = Clock::now();
            for (size_t i = 0; i < points.size(); ++i)
                EvaluateDeviceModel(model, &in[i * size_t(chart.channels)], &ours[i * 3]);
            oursSeconds = std::min(oursSeconds, Seconds(start));
            start = Clock::now();
            EvaluateDeviceModelPoints(model, in, batch);
            batchSeconds = std::min(batchSeconds, Seconds(start));
            start = Clock::now();
            for (size_t i = 0; i < points.size(); ++i)
                cmsPipelineEvalFloat(&in[i * size_t(chart.channels)], &theirs[i * 3], pipeline);
            peerSeconds = std::min(peerSeconds, Seconds(start));
        }
        cmsPipelineFree(pipeline);
        bench::Difference apart;
        for (size_t i = 0; i < points.size(); ++i) {
            double sum = 0;
            for (size_t c = 0; c < 3; ++c) {
                const double d = double(ours[i * 3 + c]) - 100.0 * double(theirs[i * 3 + c]);
                sum += d * d;
            }
            apart.Add(std::sqrt(sum));
        }
        const bool same = std::memcmp(ours.data(), batch.data(), ours.size() * sizeof(float)) == 0;
        const std::string name =
            "evaluate " + chart.name + (multilinear ? " neugebauer" : " linear");
        const char* peer = multilinear && chart.channels == 3 ? "lcms2 trilinear" : "lcms2";
        const std::string results = apart.Finish().Text("vs lcms2: dE76");
        bench::PrintCase((name + " (points)").c_str(), double(kEvaluations) * 1e-6, "Mcol",
                         {"ours", batchSeconds}, {peer, peerSeconds}, work,
                         results +
                             (same ? ", one at a time to the bit" : ", DIFFERS one at a time"));
        bench::PrintCase((name + " (one at a time)").c_str(), double(kEvaluations) * 1e-6, "Mcol",
                         {"ours", oursSeconds}, {peer, peerSeconds}, work, results);
    }
}

std::string gOnlyChart;

void RunChart(kroobject* library, const std::string& folder, const Chart& chart, bool colprof,
              bool evaluate, bool invert = false) {
    if (!gOnlyChart.empty() && chart.name != gOnlyChart) return;
    const std::string base = folder + "/" + chart.name;
    const std::string reference =
        chart.channels == 4 ? test::kCmykProfile : test::kArgyllSrgbProfile;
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
            ours[kind] =
                std::min(ours[kind], BuildModel(library, &models[kind], chart, ti3, kind,
                                                chart.channels == 4 ? kLineariseAxes : kKeepAxes));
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
    // colprof makes a whole profile (tables of every intent) from the measurements where ours
    // builds the model alone: its time is for scale, not a ratio.
    for (int32_t kind = 0; kind < 2; ++kind) {
        const std::string name =
            "build " + chart.name + (kind == 0 ? " neugebauer" : " linear") + " (builds)";
        if (colprof)
            bench::PrintCase(name.c_str(), 1.0, "builds", {"ours", ours[kind]}, {"colprof", peer},
                             bench::Work::kDifferent, "colprof -qm makes a profile");
        else
            std::printf("build %s %s: ours %.4f s\n", chart.name.c_str(),
                        kind == 0 ? "neugebauer" : "linear", ours[kind]);
    }
    if (evaluate) CompareEvaluation(chart, models);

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
    if (invert) {
        // The inversions need colprof's profile; a quick one when none was asked for.
        if (!colprof) {
            std::string command =
                "sed -i 's/DEVICE_CLASS \"DISPLAY\"/DEVICE_CLASS \"OUTPUT\"/' '" + base + ".ti3'";
            (void)std::system(command.c_str());
            command = "colprof -ql -v0 '" + base + "' >/dev/null 2>&1";
            if (std::system(command.c_str()) != 0) invert = false;
        }
        if (invert && chart.channels == 3)
            CompareInversion3(models, folder, base + ".icc", reference, ti3.xyz[white]);
        if (invert && chart.channels == 4) {
            // The ink limit is a sum of axis coordinates: on device-value axes it is xicclu's.
            kroobject deviceAxes{};
            BuildModel(library, &deviceAxes, chart, ti3, 1, kKeepAxes);
            CompareInversion4(&models[1], &deviceAxes, folder, base + ".icc", reference,
                              ti3.xyz[white]);
            ReleaseObject(&deviceAxes, library->context);
        }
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
    std::string only; // --chart NAME runs that chart alone
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--colprof") == 0) colprof = true;
        if (std::strcmp(argv[i], "--chart") == 0 && i + 1 < argc) only = argv[++i];
        if (std::strcmp(argv[i], "--dump") == 0 && i + 1 < argc) {
            gDump = std::fopen(argv[++i], "w");
            if (gDump == nullptr) return 1;
        }
    }
    std::string folder = (fs::temp_directory_path() / "kro-device-model-bench-XXXXXX").string();
    if (mkdtemp(folder.data()) == nullptr) return 1;
    KROInstance* kro = GetKROInstance(folder.c_str());
    if (kro == nullptr || kro311::Create(*kro, kKroKeyRootPath, folder.c_str()) != 0) return 1;
    kroobject* library = InstanceLibraryHandle(kro);
    gOnlyChart = only;

    RunChart(library, folder, EvenChart("Rgb9", 3, 9), colprof, true);
    RunChart(library, folder, EvenChart("Rgb17", 3, 17), colprof, true, true);
    RunChart(library, folder, EvenChart("Rgb33", 3, 33), colprof, true);
    RunChart(library, folder, It873Chart(), colprof, false, true);
    RunChart(library, folder, EvenChart("Cmyk9", 4, 9), colprof, true);
    const long before = PeakKilobytes();
    RunChart(library, folder, EvenChart("Rgb65", 3, 65), false, true);
    std::printf("build Rgb65: peak memory %ld kB (before it %ld kB)\n", PeakKilobytes(), before);

    FreeKROInstance(kro);
    if (gDump != nullptr) std::fclose(gDump);
    std::error_code ignored;
    fs::remove_all(folder, ignored);
    return 0;
}
