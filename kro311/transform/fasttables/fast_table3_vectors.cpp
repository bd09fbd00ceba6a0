// The three-input table's vector forms per level, and the switches over them.
#include "kro311/transform/fasttables/fast_table3_vectors.h"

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

// The sixteen-pixel byte row wins on smooth images and lost on the main road's noisier ones
// (2.44 against 2.29 ns a pixel on the benchmark's AVX-512 VBMI processor): the family races it
// against the AVX2 form on its own rows.
constexpr VectorRace kFastTable3Race = VectorRace::kWidest;

} // namespace

VectorSelection<FastTable3VectorKernels>& FastTable3Vectors() {
    static VectorSelection<FastTable3VectorKernels> selection(kFastTable3PerLevel, kFastTable3Race);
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
