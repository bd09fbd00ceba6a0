// The window sums' forms per level: AVX2 is the widest they have.
#include "kro311/filters/engine/window_vectors.h"

namespace kro {

namespace {

constexpr WindowVectorKernels kWindowPerLevel[kVectorLevelCount] = {
    {nullptr, nullptr, nullptr},
    {&WindowBytesToBytesAvx2, &WindowBytesToWordsAvx2, &WindowWordsToBytesAvx2},
    {&WindowBytesToBytesAvx2, &WindowBytesToWordsAvx2, &WindowWordsToBytesAvx2},
    {&WindowBytesToBytesAvx2, &WindowBytesToWordsAvx2, &WindowWordsToBytesAvx2},
};

} // namespace

VectorSelection<WindowVectorKernels>& WindowVectors() {
    static VectorSelection<WindowVectorKernels> selection(kWindowPerLevel);
    return selection;
}

} // namespace kro
