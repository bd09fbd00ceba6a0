// Grid interpolation against Little CMS 2: ApplyTable4dToArrays over 10^6 random float samples
// through a 33^3 three-output grid and a 17^4 three-output grid (evenly stepped index arrays),
// against a float CLUT stage on the same nodes evaluated by cmsPipelineEvalFloat per sample; and
// ApplyCubeToArrays through an ICC-style float cube (matrix, curves, 33^3 grid, curves) against
// the same stages in one pipeline. The Table4d interpolates multilinearly: Little CMS's
// three-input grid is switched to its own trilinear interpolator for it, so that case is the
// same work; its four-input grid has no multilinear form (tetrahedral over three axes, linear
// over the fourth), so that case is a different operation. The cube's grid is tetrahedral on
// both sides (Little CMS's default). Our appliers poll a cancel callback that answers 0. Timing
// and differences on curved nodes at random points between them. One core, the best of a few
// alternating runs.
#include <lcms2.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "bench/best_of_both.h"
#include "bench/case_line.h"
#include "bench/icc_float_cube.h"
#include "bench/lcms2_trilinear.h"
#include "kro311/core/runtime/interface.h"
#include "kro311/cubes/cube.h"
#include "kro311/objects/table4d/table4d.h"
#include "kro311/objects/table4d/table4d_keys.h"

namespace {

using namespace kro;

constexpr int kSamples = 1000000;
constexpr int kRuns = 3;

int32_t NeverCancel(void*) {
    return 0;
}

// Planar float channels with their descriptor, ranges 0..1.
struct Planes {
    std::vector<std::vector<float>> data;
    std::vector<float> minima, maxima;
    std::vector<void*> pointers;
    ArrayDescriptor d{};
    Planes(int channels, int samples)
        : data(size_t(channels), std::vector<float>(size_t(samples))),
          minima(size_t(channels), 0.0f), maxima(size_t(channels), 1.0f),
          pointers(size_t(channels)) {
        for (int c = 0; c < channels; ++c)
            pointers[size_t(c)] = data[size_t(c)].data();
        d.channels = channels;
        d.samples = samples;
        d.stride = 1;
        d.minima = minima.data();
        d.maxima = maxima.data();
        d.channelPointers = pointers.data();
    }
};

// The node value of output o at unit coordinates u: curved, so that the interpolations differ
// between nodes where they are not the same.
float NodeValue(int o, const double* u, int inputs) {
    double s = 0.1 * o;
    for (int k = 0; k < inputs; ++k)
        s += (0.2 + 0.1 * ((k + o) % 3)) * u[k];
    s = std::pow(std::max(s, 0.0) / 1.5, 0.8 + 0.1 * o);
    return float(s);
}

struct GridPair {
    kroobject table{};
    cmsPipeline* pipeline = nullptr;
};

// The same nodes as a Table4d (first axis fastest, one plane per output) and as a float CLUT
// (first input slowest, outputs interleaved).
GridPair MakeGrids(KROInstance* kro, int inputs, int nodes) {
    GridPair pair;
    int32_t counts[4] = {1, 1, 1, 1};
    for (int k = 0; k < inputs; ++k)
        counts[k] = nodes;
    bench::CreateCounted(kro, kTable4dTypeId, &pair.table, kTable4dStimulusDimensionKey, inputs,
                         kTable4dResponseDimensionKey, 3, kTable4dStimuliNumbersKey, counts[0],
                         counts[1], counts[2], counts[3]);
    Table4dData* d = Table4dDataOf(&pair.table);
    const int step = 256 / (nodes - 1);
    for (int k = 0; k < inputs; ++k)
        for (int i = 0; i < nodes; ++i)
            d->indexArrays[k][i] = i * step;
    const int64_t total = d->arrayLength;
    std::vector<float> clut(size_t(total) * 3);
    for (int64_t n = 0; n < total; ++n) {
        int at[4] = {};
        int64_t rest = n;
        for (int k = 0; k < inputs; ++k) {
            at[k] = int(rest % nodes);
            rest /= nodes;
        }
        double u[4];
        int64_t lcms = 0;
        for (int k = 0; k < inputs; ++k) {
            u[k] = double(at[k]) / (nodes - 1);
            lcms = lcms * nodes + at[k];
        }
        for (int o = 0; o < 3; ++o) {
            const float v = NodeValue(o, u, inputs);
            d->dataArrays[o][n] = v;
            clut[size_t(lcms * 3 + o)] = v;
        }
    }
    pair.pipeline = cmsPipelineAlloc(nullptr, cmsUInt32Number(inputs), 3);
    cmsPipelineInsertStage(pair.pipeline, cmsAT_END,
                           cmsStageAllocCLutFloat(nullptr, cmsUInt32Number(nodes),
                                                  cmsUInt32Number(inputs), 3, clut.data()));
    if (!bench::UseTrilinear(pair.pipeline)) std::abort();
    return pair;
}

void RandomPlanes(Planes& planes, std::vector<float>& interleaved, uint32_t seed) {
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    const size_t channels = planes.data.size();
    interleaved.resize(channels * kSamples);
    for (int i = 0; i < kSamples; ++i)
        for (size_t c = 0; c < channels; ++c) {
            const float v = unit(random);
            planes.data[c][size_t(i)] = v;
            interleaved[size_t(i) * channels + c] = v;
        }
}

// Both sides' outputs over the same samples (unit range).
bench::Difference Compare(const Planes& ours, const std::vector<float>& theirs) {
    bench::Difference d;
    for (int i = 0; i < kSamples; ++i)
        for (int o = 0; o < 3; ++o)
            d.Add(double(ours.data[size_t(o)][size_t(i)]) -
                  double(theirs[size_t(i) * 3 + size_t(o)]));
    return d.Finish();
}

void Report(const char* name, double ours, double theirs, bench::Work work,
            const bench::Difference& d) {
    bench::PrintCase(name, kSamples / 1e6, "Msamples", {"ours", ours}, {"lcms2", theirs}, work,
                     d.Text("vs lcms2:"));
}

void GridCase(KROInstance* kro, const char* name, int inputs, int nodes) {
    Planes in(inputs, kSamples), out(3, kSamples);
    std::vector<float> interleaved, theirs(size_t(3) * kSamples);
    RandomPlanes(in, interleaved, uint32_t(inputs));
    GridPair smooth = MakeGrids(kro, inputs, nodes);
    kroobject* table = &smooth.table;
    const auto [a, b] = BestSecondsOfBoth(
        kRuns, [&] { table->evaluateBuffers(table, 0, &in.d, &out.d); },
        [&] {
            for (int i = 0; i < kSamples; ++i)
                cmsPipelineEvalFloat(&interleaved[size_t(i) * size_t(inputs)],
                                     &theirs[size_t(i) * 3], smooth.pipeline);
        });
    // Little CMS's four-input float grid is tetrahedral over three axes.
    Report(name, a, b, inputs == 3 ? bench::Work::kSame : bench::Work::kDifferent,
           Compare(out, theirs));
    cmsPipelineFree(smooth.pipeline);
    kro->DestroyObject(&smooth.table);
}

// The ICC-style cube with curved grid nodes.
bench::IccFloatCube MakeCubes(KROInstance* kro) {
    constexpr int kNodes = bench::kIccCubeNodes;
    std::vector<float> grid(size_t(3) * kNodes * kNodes * kNodes);
    for (int i0 = 0; i0 < kNodes; ++i0)
        for (int i1 = 0; i1 < kNodes; ++i1)
            for (int i2 = 0; i2 < kNodes; ++i2) {
                const double u[3] = {i0 / 32.0, i1 / 32.0, i2 / 32.0};
                const size_t n = (size_t(i0) * kNodes + size_t(i1)) * kNodes + size_t(i2);
                for (int o = 0; o < 3; ++o)
                    grid[n * 3 + size_t(o)] = std::min(NodeValue(o, u, 3), 1.0f);
            }
    return bench::MakeIccFloatCube(kro, grid);
}

void CubeCase(KROInstance* kro) {
    Planes in(3, kSamples), out(3, kSamples);
    std::vector<float> interleaved, theirs(size_t(3) * kSamples);
    RandomPlanes(in, interleaved, 17);
    bench::IccFloatCube smooth = MakeCubes(kro);
    kroobject* cube = &smooth.cube;
    if (cube->typeId == 0) return;
    const auto [a, b] = BestSecondsOfBoth(
        kRuns, [&] { cube->evaluateBuffers(cube, 0, &in.d, &out.d); },
        [&] {
            for (int i = 0; i < kSamples; ++i)
                cmsPipelineEvalFloat(&interleaved[size_t(i) * 3], &theirs[size_t(i) * 3],
                                     smooth.pipeline);
        });
    Report("ApplyCubeToArrays_icc_cube", a, b, bench::Work::kSame, Compare(out, theirs));
    cmsPipelineFree(smooth.pipeline);
    kro->DestroyObject(&smooth.cube);
}

} // namespace

int main() {
    std::string root = (std::filesystem::temp_directory_path() / "kro-grid-bench-XXXXXX").string();
    if (mkdtemp(root.data()) == nullptr) return 1;
    KROInstance* kro = GetKROInstance(root.c_str());
    if (kro == nullptr || kro311::Create(*kro) != 0) return 1;
    KROCancelCallback never = NeverCancel;
    kro311::SetAttributes(*kro, nullptr, kKroKeyCancelCallback, never);
    GridCase(kro, "ApplyTable4dToArrays_RGB_33", 3, 33);
    GridCase(kro, "ApplyTable4dToArrays_CMYK_17", 4, 17);
    CubeCase(kro);
    FreeKROInstance(kro);
    std::filesystem::remove_all(root);
    return 0;
}
