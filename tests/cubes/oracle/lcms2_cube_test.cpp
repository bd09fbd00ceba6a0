// An ICC-style float cube (3x3 matrix, tabulated input and output curves, a 33^3 grid with the
// last axis fastest) against Little CMS 2 running the same stages.
#include <gtest/gtest.h>
#include <lcms2.h>

#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include "tests/cubes/cube_fixture.h"

namespace kro {
namespace {

using test::CubeTest;
using test::DataKey;
using test::RangeKey;

constexpr int32_t kNodes = 33;
constexpr int32_t kInputEntries = 256;
constexpr int32_t kOutputEntries = 4096;

// The pipeline is a C handle that must go back through cmsPipelineFree, which also releases the
// stages inserted into it.
struct PipelineDeleter {
    void operator()(cmsPipeline* pipeline) const { cmsPipelineFree(pipeline); }
};

struct IccStages {
    // matrix[i * 3 + j]: input i's coefficient towards output j.
    float matrix[9] = {0.7f, 0.15f, 0.1f, 0.2f, 0.8f, 0.1f, 0.1f, 0.05f, 0.8f};
    // Curves are stored one after another: entry j of channel c is at c * kInputEntries + j.
    std::vector<float> input = std::vector<float>(3 * kInputEntries);
    std::vector<float> output = std::vector<float>(3 * kOutputEntries);
    std::vector<float> grid = std::vector<float>(3 * kNodes * kNodes * kNodes);

    IccStages() {
        // Each channel has its own exponent, 1.8, 2.0 and 2.2 on input and 1/2.0, 1/2.1 and 1/2.2
        // on output, so swapped channels would not go unnoticed.
        for (int32_t c = 0; c < 3; ++c) {
            for (int32_t j = 0; j < kInputEntries; ++j)
                input[size_t(c * kInputEntries + j)] =
                    float(std::pow(j / double(kInputEntries - 1), 1.8 + 0.2 * c));
            for (int32_t j = 0; j < kOutputEntries; ++j)
                output[size_t(c * kOutputEntries + j)] =
                    float(std::pow(j / double(kOutputEntries - 1), 1 / (2.0 + 0.1 * c)));
        }
        // A smooth colour-like mapping with some noise: random nodes alone would amplify the
        // single-precision rounding of the earlier stages by slopes of up to 32.
        std::mt19937 random(21);
        std::uniform_real_distribution<float> noise(-0.01f, 0.01f);
        for (int32_t r = 0; r < kNodes; ++r)
            for (int32_t g = 0; g < kNodes; ++g)
                for (int32_t b = 0; b < kNodes; ++b) {
                    const double u[3] = {r / 32.0, g / 32.0, b / 32.0};
                    // Blue moves fastest and red slowest, with three outputs side by side. Node
                    // (1, 2, 3) is number 1158 and starts at float 3474.
                    float* node = grid.data() + 3 * ((r * kNodes + g) * kNodes + b);
                    // Before the clamp the values lie between about 0.01 and 0.93, so the clamp
                    // does not flatten any part of the grid.
                    for (int32_t c = 0; c < 3; ++c)
                        node[c] = std::clamp(
                            float(0.02 + 0.8 * u[c] + 0.1 * u[(c + 1) % 3] * u[(c + 2) % 3]) +
                                noise(random),
                            0.0f, 1.0f);
                }
    }
};

std::unique_ptr<cmsPipeline, PipelineDeleter> LcmsPipeline(const IccStages& s) {
    std::unique_ptr<cmsPipeline, PipelineDeleter> pipeline(cmsPipelineAlloc(nullptr, 3, 3));
    double m[9];
    // Little CMS multiplies with one row per output, so the matrix is transposed: s.matrix[1],
    // from input 0 to output 1, lands in m[3].
    for (int32_t i = 0; i < 3; ++i)
        for (int32_t j = 0; j < 3; ++j)
            m[j * 3 + i] = s.matrix[i * 3 + j];
    cmsToneCurve* in[3];
    cmsToneCurve* out[3];
    for (int32_t c = 0; c < 3; ++c) {
        in[c] = cmsBuildTabulatedToneCurveFloat(nullptr, kInputEntries,
                                                s.input.data() + c * kInputEntries);
        out[c] = cmsBuildTabulatedToneCurveFloat(nullptr, kOutputEntries,
                                                 s.output.data() + c * kOutputEntries);
    }
    // Stages run in the order they are appended: matrix, input curves, grid, output curves. This
    // has to be the cube's own order, as the stages do not commute.
    cmsPipelineInsertStage(pipeline.get(), cmsAT_END,
                           cmsStageAllocMatrix(nullptr, 3, 3, m, nullptr));
    cmsPipelineInsertStage(pipeline.get(), cmsAT_END, cmsStageAllocToneCurves(nullptr, 3, in));
    cmsPipelineInsertStage(pipeline.get(), cmsAT_END,
                           cmsStageAllocCLutFloat(nullptr, kNodes, 3, 3, s.grid.data()));
    cmsPipelineInsertStage(pipeline.get(), cmsAT_END, cmsStageAllocToneCurves(nullptr, 3, out));
    // The curve stages hold duplicates of the curves, so the originals must be freed here and the
    // pipeline stays usable.
    cmsFreeToneCurveTriple(in);
    cmsFreeToneCurveTriple(out);
    return pipeline;
}

TEST_F(CubeTest, IccStyleFloatCubeMatchesLittleCms) {
    IccStages s;
    static float zeros[3] = {0, 0, 0}, ones[3] = {1, 1, 1};
    int32_t sides[3] = {kNodes, kNodes, kNodes};
    // One pointer per input, each to that input's three coefficients, in the layout of IccStages
    // without the transposition Little CMS needs.
    void* matrix[3] = {s.matrix, s.matrix + 3, s.matrix + 6};
    void *input[3], *output[3];
    for (int32_t c = 0; c < 3; ++c) {
        input[c] = s.input.data() + c * kInputEntries;
        output[c] = s.output.data() + c * kOutputEntries;
    }
    // A single pointer is enough for all three outputs because they are interleaved.
    void* grid[1] = {s.grid.data()};
    test::Handle cube(kro_.get());
    // The grid is interleaved (no planar bit) with the last axis fastest.
    ASSERT_EQ(Make(&cube.object, kCubeStimulusDimensionKey, 3, kCubeResponseDimensionKey, 3,
                   kCubeIRotationLengthKey, 3, kCubeIRotationTypeKey, 0x900, kCubeItrcLengthKey,
                   kInputEntries, kCubeItrcTypeKey, 0x900, kCubeLutTypeKey, 0x810,
                   kCubeLutLengthKey, -1, kCubeSidesKey, 3, sides, kCubeOtrcLengthKey,
                   kOutputEntries, kCubeOtrcTypeKey, 0x900, RangeKey(0), 3, zeros, RangeKey(1), 3,
                   ones, RangeKey(2), 3, zeros, RangeKey(3), 3, ones, DataKey(kCubeInputMatrix), 3,
                   matrix, DataKey(kCubeInputCurves), 3, input, DataKey(kCubeGrid), 1, grid,
                   DataKey(kCubeOutputCurves), 3, output),
              0)
        << LastError();
    auto pipeline = LcmsPipeline(s);
    std::vector<std::vector<float>> points = {
        {0, 0, 0}, {1, 1, 1}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    // Equal inputs stay equal through the matrix, and the three input curves then pull them apart.
    // Both end points are included.
    for (int32_t i = 0; i <= 32; ++i)
        points.push_back({i / 32.0f, i / 32.0f, i / 32.0f});
    std::mt19937 random(8);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    for (int32_t n = 0; n < 20000; ++n)
        points.push_back({unit(random), unit(random), unit(random)});
    // Keeps the largest difference over all points and channels, so one limit covers the corners,
    // the greys and the 20000 random colours.
    double worst = 0;
    for (const auto& p : points) {
        const std::vector<float> ours = test::EvaluateFloat(&cube.object, p, 3);
        float theirs[3];
        cmsPipelineEvalFloat(p.data(), theirs, pipeline.get());
        for (int32_t c = 0; c < 3; ++c)
            worst = std::max(worst, double(std::abs(ours[size_t(c)] - theirs[c])));
    }
    EXPECT_LT(worst, 1e-5);
}

} // namespace
} // namespace kro
