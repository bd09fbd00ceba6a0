// The four-input table's vector forms per level, and the switches over them.
#include "kro311/transform/fasttables/fast_table4_vectors.h"

namespace kro {

namespace {

// The four-input AVX-512 byte form gathers its axes and needs no permutes.
constexpr FastTable4VectorKernels kFastTable4PerLevel[kVectorLevelCount] = {
    {nullptr, nullptr},
    {&FastTable4ByteRowAvx2, &FastTable4WideRowAvx2},
    {&FastTable4ByteRowAvx512, &FastTable4WideRowAvx2},
    {&FastTable4ByteRowAvx512, &FastTable4WideRowAvx2},
};

// The sixteen-pixel byte row wins on the fast-table benchmark's images and lost on the main
// road's CMYK image (Little CMS over ours 13.7-15.0 against 14.3-16.0 at the AVX2 cap): the
// family races it against the AVX2 form on its own rows.
constexpr VectorRace kFastTable4Race = VectorRace::kWidest;

} // namespace

VectorSelection<FastTable4VectorKernels>& FastTable4Vectors() {
    static VectorSelection<FastTable4VectorKernels> selection(kFastTable4PerLevel, kFastTable4Race);
    return selection;
}

bool FastTable4VectorKernelsInUse() {
    return FastTable4Vectors().Selected().byteRow != nullptr;
}

void UseFastTable4VectorKernels(bool use) {
    FastTable4Vectors().UseLevel(use ? kVectorLevelCount - 1 : kVectorPortable);
}

} // namespace kro
