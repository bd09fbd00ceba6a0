// The three-input table's vector forms per level, and the switches over them.
#include "kro311/transform/fasttables/fast_table3_vectors.h"

#include <new>

#include "kro311/transform/fasttables/fast_table3.h"
#include "kro311/transform/fasttables/fast_table3_kernel.h"

namespace kro {

namespace {

// The three-input AVX-512 byte form looks its axes up by byte permutes: without them the
// processor runs the AVX2 form. The wide path has one form, AVX2, on every level.
constexpr FastTable3VectorKernels kFastTable3PerLevel[kVectorLevelCount] = {
    {nullptr, nullptr},
    {&FastTable3ByteRowAvx2, &FastTable3WideRowAvx2},
    {&FastTable3ByteRowAvx2, &FastTable3WideRowAvx2},
    {&FastTable3ByteRowAvx512Vbmi, &FastTable3WideRowAvx2},
};

// The trial: the main road's work, an 8-bit RGB row of photograph-like pixels to CMYK through a
// table of the link's size whose axes and nodes stand where a link's would (evenly spread cells,
// nodes all over the byte range), so that the forms meet the look-ups and cache misses of a real
// conversion. The sixteen-pixel byte row wins on smooth images and lost on the main road's
// noisier ones (2.44 against 2.29 ns a pixel on one AVX-512 VBMI processor).
struct FastTable3Trial {
    uint64_t axisSteps[3][256];
    FastTable3VectorSteps vectorSteps;
    uint32_t byteNodes[kGrid3NodeCount];
    uint8_t in[3 * kVectorTrialPixels];
    uint8_t out[4 * kVectorTrialPixels];
};

void* PrepareFastTable3Trial() {
    auto* trial = new (std::nothrow) FastTable3Trial;
    if (trial == nullptr) return nullptr;
    constexpr uint32_t kAxisStride[3] = {1, fast3::kStride1, fast3::kStride2};
    for (int axis = 0; axis < 3; ++axis)
        for (uint32_t v = 0; v < 256; ++v)
            trial->axisSteps[axis][v] = fast3::AxisStep(4 * v, kAxisStride[axis]);
    const uint64_t* const steps[3] = {trial->axisSteps[0], trial->axisSteps[1],
                                      trial->axisSteps[2]};
    FillFastTable3VectorSteps(steps, &trial->vectorSteps);
    FillVectorTrialNodes(trial->byteNodes, kGrid3NodeCount);
    FillVectorTrialPixels(trial->in, 3);
    return trial;
}

void RunFastTable3Trial(const FastTable3VectorKernels& kernels, void* block) {
    auto* trial = static_cast<FastTable3Trial*>(block);
    if (kernels.byteRow == nullptr) return;
    const int64_t offsets[3] = {0, 1, 2};
    kernels.byteRow(trial->vectorSteps, trial->byteNodes, trial->in, 3, offsets, trial->out, 4, 0,
                    kVectorTrialPixels);
}

void ReleaseFastTable3Trial(void* block) {
    delete static_cast<FastTable3Trial*>(block);
}

constexpr VectorTrial<FastTable3VectorKernels> kFastTable3Trial = {
    &PrepareFastTable3Trial, &RunFastTable3Trial, &ReleaseFastTable3Trial};

} // namespace

VectorSelection<FastTable3VectorKernels>& FastTable3Vectors() {
    static VectorSelection<FastTable3VectorKernels> selection(kFastTable3PerLevel,
                                                              &kFastTable3Trial);
    return selection;
}

bool FastTable3VectorKernelsInUse() {
    return FastTable3Vectors().Selected().byteRow != nullptr;
}

void UseFastTable3VectorKernels(bool use) {
    FastTable3Vectors().UseLevel(use ? kVectorLevelCount - 1 : kVectorPortable);
}

int FastTable3VectorLevel() {
    return FastTable3Vectors().Level();
}

void UseFastTable3VectorLevel(int level) {
    FastTable3Vectors().UseLevel(level);
}

} // namespace kro
