// The ICC-style float cube of the cube benchmarks and the same stages as a Little CMS 2
// pipeline: an input matrix, 256-entry input curves, a 33^3 grid and 4096-entry output curves.
#ifndef KRO311_BENCH_ICC_FLOAT_CUBE_H
#define KRO311_BENCH_ICC_FLOAT_CUBE_H

#include <lcms2.h>

#include <cmath>
#include <cstdio>
#include <vector>

#include "kro311/cubes/cube.h"
#include "kro311/kro311.h"

namespace bench {

constexpr int kIccCubeNodes = 33;

struct IccFloatCube {
    kroobject cube{};
    cmsPipeline* pipeline = nullptr;
};

// Creates an object from keys and values, counting them.
template <class... A>
int32_t CreateCounted(KROInstance* kro, uint32_t typeId, kroobject* object, A... keys) {
    return kro311::Create(*kro, typeId, object, keys...);
}

// `grid` holds 3 x 33^3 node values, first input slowest and outputs interleaved, which is how
// both the cube (last axis fastest) and the float CLUT read it. The cube's type id is 0 when it
// could not be made.
inline IccFloatCube MakeIccFloatCube(KROInstance* kro, std::vector<float>& grid) {
    using namespace kro;
    constexpr int kIn = 256, kOut = 4096, kNodes = kIccCubeNodes;
    static float matrix[9] = {0.7f, 0.15f, 0.1f, 0.2f, 0.8f, 0.1f, 0.1f, 0.05f, 0.8f};
    static float zeros[3] = {}, ones[3] = {1, 1, 1};
    std::vector<float> input(3 * kIn), output(3 * kOut);
    for (int c = 0; c < 3; ++c) {
        for (int j = 0; j < kIn; ++j)
            input[size_t(c * kIn + j)] = float(std::pow(j / double(kIn - 1), 1.8 + 0.2 * c));
        for (int j = 0; j < kOut; ++j)
            output[size_t(c * kOut + j)] =
                float(std::pow(j / double(kOut - 1), 1 / (2.0 + 0.1 * c)));
    }
    int32_t sides[3] = {kNodes, kNodes, kNodes};
    void* m[3] = {matrix, matrix + 3, matrix + 6};
    void* in[3] = {input.data(), input.data() + kIn, input.data() + 2 * kIn};
    void* out[3] = {output.data(), output.data() + kOut, output.data() + 2 * kOut};
    void* g[1] = {grid.data()};
    IccFloatCube made;
    if (CreateCounted(kro, kCubeTypeId, &made.cube, kCubeStimulusDimensionKey, 3,
                      kCubeResponseDimensionKey, 3, kCubeIRotationLengthKey, 3,
                      kCubeIRotationTypeKey, 0x900, kCubeItrcLengthKey, kIn, kCubeItrcTypeKey,
                      0x900, kCubeLutTypeKey, 0x810, kCubeLutLengthKey, -1, kCubeSidesKey, 3, sides,
                      kCubeOtrcLengthKey, kOut, kCubeOtrcTypeKey, 0x900, kCubeStimulusMinimaKey, 3,
                      zeros, kCubeStimulusMaximaKey, 3, ones, kCubeResponseMinimaKey, 3, zeros,
                      kCubeResponseMaximaKey, 3, ones, kCubeIRotationDataKey, 3, m,
                      kCubeIRotationDataKey + 0x1000, 3, in, kCubeIRotationDataKey + 0x2000, 1, g,
                      kCubeIRotationDataKey + 0x3000, 3, out) != 0)
        std::printf("float cube not created: %d\n", kro->GetLastError());
    made.pipeline = cmsPipelineAlloc(nullptr, 3, 3);
    double dm[9];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            dm[j * 3 + i] = matrix[i * 3 + j];
    cmsToneCurve* ic[3];
    cmsToneCurve* oc[3];
    for (int c = 0; c < 3; ++c) {
        ic[c] = cmsBuildTabulatedToneCurveFloat(nullptr, kIn, input.data() + c * kIn);
        oc[c] = cmsBuildTabulatedToneCurveFloat(nullptr, kOut, output.data() + c * kOut);
    }
    cmsPipelineInsertStage(made.pipeline, cmsAT_END,
                           cmsStageAllocMatrix(nullptr, 3, 3, dm, nullptr));
    cmsPipelineInsertStage(made.pipeline, cmsAT_END, cmsStageAllocToneCurves(nullptr, 3, ic));
    cmsPipelineInsertStage(made.pipeline, cmsAT_END,
                           cmsStageAllocCLutFloat(nullptr, kNodes, 3, 3, grid.data()));
    cmsPipelineInsertStage(made.pipeline, cmsAT_END, cmsStageAllocToneCurves(nullptr, 3, oc));
    cmsFreeToneCurveTriple(ic);
    cmsFreeToneCurveTriple(oc);
    return made;
}

} // namespace bench

#endif
