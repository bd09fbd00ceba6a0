// The penalty ink search against GSL's Nelder-Mead simplex (nmsimplex2) on the same cost (+inf
// outside the feasible set) and from the same start. The model is the analytic CMYK printer on a
// 9^4 float Table4d (index values 0..256); the 50 targets are the colours of random inks, as in
// the oracle test. Per cost kind (the two-stage cost on three inks; the ink-sum cost with the
// row flag and under a 300 % limit on four inks):
//   ours cold: a cold start per target (the grid scan included);
//   ours warm: a warm start from the previous target's solution, as the row driver runs;
//   GSL: the simplex from our cold start's grid node, restarted until a restart gains nothing.
// One line per kind: "penalty50 <kind>: ours cold X ms, warm Y ms, GSL Z ms per target; mean cost
// ours a (warm b), GSL c; worst ours/GSL r" (processor time, the fastest of several passes over
// the targets). One core, no threads.
#include <gsl/gsl_errno.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/timed_runs.h"
#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/core/runtime/interface.h"
#include "kro311/core/runtime/object_handle.h"
#include "kro311/gamut/separation/penalty_minimiser.h"
#include "kro311/gamut/separation/penalty_problem.h"
#include "kro311/objects/table4d/table4d.h"
#include "kro311/objects/table4d/table4d_keys.h"
#include "tests/cubes/devicemodels/synthetic_printers.h"
#include "tests/gamut/oracle/penalty_simplex.h"
#include "tests/gamut/separation/penalty_probes.h"

namespace {

using namespace kro;

constexpr int32_t kTargets = 50;
constexpr int32_t kNodes = 9;
constexpr int32_t kStep = 32;
constexpr int32_t kPasses = 10;
constexpr int32_t kSimplexPasses = 2;

void BuildModel(kroobject* library, kroobject* model) {
    CreateObjectKeys(12, library, kTable4dTypeId, model, kTable4dStimulusDimensionKey, 4,
                     kTable4dResponseDimensionKey, 3, kTable4dStimuliNumbersKey, kNodes, kNodes,
                     kNodes, kNodes);
    Table4dData* data = Table4dDataOf(model);
    for (int32_t a = 0; a < 4; ++a)
        for (int32_t k = 0; k < kNodes; ++k)
            data->indexArrays[a][k] = k * kStep;
    const test::DeviceColor printer = test::AnalyticPrinter(4);
    int32_t positions[4] = {};
    for (int32_t k = 0; k < data->arrayLength; ++k) {
        double device[4], lab[3];
        for (int32_t a = 0; a < 4; ++a)
            device[a] = double(positions[a]) / double(kNodes - 1);
        printer(device, lab);
        for (int32_t r = 0; r < 3; ++r)
            data->dataArrays[r][k] = float(lab[r]);
        for (int32_t a = 0; a < 4 && ++positions[a] == kNodes; ++a)
            positions[a] = 0;
    }
}

// The oracle test's targets: the printer's colours of random inks.
std::vector<std::array<double, 3>> Targets() {
    const test::DeviceColor printer = test::AnalyticPrinter(4);
    uint32_t seed = 12345;
    auto next = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return double(seed >> 8) / double(1u << 24);
    };
    std::vector<std::array<double, 3>> targets(kTargets);
    for (auto& target : targets) {
        double device[4];
        for (double& d : device)
            d = next();
        printer(device, target.data());
    }
    return targets;
}

struct Kind {
    const char* name;
    uint32_t flags;
    double limit;
};

struct Figures {
    double cold = 1e300, warm = 1e300, simplex = 1e300; // fastest pass, seconds
    double coldCost = 0, warmCost = 0, simplexCost = 0, worst = 0;
};

void Measure(PenaltyProblem* problem, const std::vector<std::array<double, 3>>& targets,
             Figures* f) {
    std::vector<double> costs(targets.size());
    for (int32_t pass = 0; pass < kPasses; ++pass) {
        f->coldCost = 0;
        const double start = ThreadSeconds();
        for (size_t t = 0; t < targets.size(); ++t) {
            std::copy(targets[t].begin(), targets[t].end(), problem->target);
            problem->warmStart = 0;
            MinimisePenalty(problem);
            costs[t] = problem->bestCost;
            f->coldCost += problem->bestCost;
        }
        f->cold = std::min(f->cold, ThreadSeconds() - start);
    }
    for (int32_t pass = 0; pass < kPasses; ++pass) {
        problem->warmStart = 0;
        std::copy(targets[0].begin(), targets[0].end(), problem->target);
        MinimisePenalty(problem);
        f->warmCost = problem->bestCost;
        const double start = ThreadSeconds();
        for (size_t t = 1; t < targets.size(); ++t) {
            std::copy(targets[t].begin(), targets[t].end(), problem->target);
            problem->warmStart = 1;
            MinimisePenalty(problem);
            f->warmCost += problem->bestCost;
        }
        // The first target's cold start is not timed: per target of the other 49.
        f->warm = std::min(f->warm, (ThreadSeconds() - start) * double(targets.size()) /
                                        double(targets.size() - 1));
    }
    test::SearchStarts starts;
    starts.Attach(problem);
    for (int32_t pass = 0; pass < kSimplexPasses; ++pass) {
        f->simplexCost = 0;
        f->worst = 0;
        double seconds = 0;
        for (size_t t = 0; t < targets.size(); ++t) {
            // Our cold search, not timed, prepares the record's per-target terms of the cost
            // and gives the start.
            std::copy(targets[t].begin(), targets[t].end(), problem->target);
            problem->warmStart = 0;
            starts.points.clear();
            MinimisePenalty(problem);
            const double start = ThreadSeconds();
            const double peer = test::SimplexMinimum(problem, starts.points.front(), kStep / 2.0);
            seconds += ThreadSeconds() - start;
            f->simplexCost += peer;
            if (peer > 1e-6) f->worst = std::max(f->worst, costs[t] / peer);
        }
        f->simplex = std::min(f->simplex, seconds);
    }
    problem->observer = nullptr;
}

} // namespace

int main() {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    gsl_set_error_handler_off();
    std::string folder = (std::filesystem::temp_directory_path() / "kro-penalty-XXXXXX").string();
    if (mkdtemp(folder.data()) == nullptr) return 1;
    KROInstance* kro = GetKROInstance(folder.c_str());
    if (kro == nullptr || kro311::Create(*kro, kKroKeyRootPath, folder.c_str()) != 0) return 1;
    kroobject* library = InstanceLibraryHandle(kro);
    LibraryContext* context = library->context;
    kroobject model{};
    if (RunEntry(context, [&] { BuildModel(library, &model); }) != 0) return 1;
    const auto targets = Targets();
    const Kind kinds[] = {{"two-stage", kPenaltyTwoStage, 0.0},
                          {"ink-sum rows", kPenaltyMonotoneRows, 0.0},
                          {"ink-sum limit", kPenaltyInkLimit, 3.0 * 256.0}};
    for (const Kind& kind : kinds) {
        kroobject handle{};
        if (RunEntry(context, [&] {
                SetupPenaltySeparation(&model, &handle, nullptr, nullptr, kind.flags, kind.limit);
            }) != 0) {
            std::printf("penalty50 %s: set-up failed with %d\n", kind.name, kro->GetLastError());
            continue;
        }
        Figures f;
        Measure(PenaltyProblemOf(&handle), targets, &f);
        const double perTarget = 1e3 / kTargets;
        std::printf("penalty50 %s: ours cold %.3f ms, warm %.3f ms, GSL %.3f ms per target; mean "
                    "cost ours %.4f (warm %.4f), GSL %.4f; worst ours/GSL %.4f\n",
                    kind.name, f.cold * perTarget, f.warm * perTarget, f.simplex * perTarget,
                    f.coldCost / kTargets, f.warmCost / kTargets, f.simplexCost / kTargets,
                    f.worst);
        kro->DestroyObject(&handle);
    }
    kro->DestroyObject(&model);
    FreeKROInstance(kro);
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    return 0;
}
