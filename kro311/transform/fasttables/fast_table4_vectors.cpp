// The four-input table's vector forms per level, and the switches over them.
#include "kro311/transform/fasttables/fast_table4_vectors.h"

#include <new>

namespace kro {

namespace {

// The four-input AVX-512 byte form gathers its axes and needs no permutes.
constexpr FastTable4VectorKernels kFastTable4PerLevel[kVectorLevelCount] = {
    {nullptr, nullptr},
    {&FastTable4ByteRowAvx2, &FastTable4WideRowAvx2},
    {&FastTable4ByteRowAvx512, &FastTable4WideRowAvx2},
    {&FastTable4ByteRowAvx512, &FastTable4WideRowAvx2},
};

// The trial: the way back of the main road, an 8-bit CMYK row of photograph-like pixels to RGB
// through a table of the link's 17^4 nodes with evenly spread cells. The sixteen-pixel byte row
// wins on the fast-table benchmark's images and lost on the main road's CMYK image (Little CMS
// over ours 13.7-15.0 against 14.3-16.0 at the AVX2 cap, one AVX-512 VBMI processor).
struct FastTable4Trial {
    uint32_t axisSteps[4][kFast4AxisStepEntries];
    uint32_t byteNodes[kFast4PlaneEntries];
    uint8_t in[4 * kVectorTrialPixels];
    uint8_t out[3 * kVectorTrialPixels];
    FastTable4 table;
};

void* PrepareFastTable4Trial() {
    auto* trial = new (std::nothrow) FastTable4Trial;
    if (trial == nullptr) return nullptr;
    constexpr uint32_t kAxisStride[4] = {1, 17, 289, 4913};
    for (int axis = 0; axis < 4; ++axis) {
        // The byte position of input v: cell v / 16, fraction v % 16.
        for (uint32_t v = 0; v < kFast4AxisStepEntries; ++v)
            trial->axisSteps[axis][v] =
                v < 256 ? ((v >> 4) * kAxisStride[axis]) << kFast4StepFractionBits | (v & 15) : 0;
        trial->table.axisSteps[size_t(axis)] = trial->axisSteps[axis];
    }
    FillVectorTrialNodes(trial->byteNodes, kFast4PlaneEntries);
    trial->table.byteNodes = trial->byteNodes;
    FillVectorTrialPixels(trial->in, 4);
    return trial;
}

void RunFastTable4Trial(const FastTable4VectorKernels& kernels, void* block) {
    auto* trial = static_cast<FastTable4Trial*>(block);
    if (kernels.byteRow == nullptr) return;
    kernels.byteRow(trial->table, trial->in, trial->out, kVectorTrialPixels, 3, 0);
}

void ReleaseFastTable4Trial(void* block) {
    delete static_cast<FastTable4Trial*>(block);
}

constexpr VectorTrial<FastTable4VectorKernels> kFastTable4Trial = {
    &PrepareFastTable4Trial, &RunFastTable4Trial, &ReleaseFastTable4Trial};

} // namespace

VectorSelection<FastTable4VectorKernels>& FastTable4Vectors() {
    static VectorSelection<FastTable4VectorKernels> selection(kFastTable4PerLevel,
                                                              &kFastTable4Trial);
    return selection;
}

bool FastTable4VectorKernelsInUse() {
    return FastTable4Vectors().Selected().byteRow != nullptr;
}

void UseFastTable4VectorKernels(bool use) {
    FastTable4Vectors().UseLevel(use ? kVectorLevelCount - 1 : kVectorPortable);
}

} // namespace kro
