// The window sums' forms per level: AVX2 is the widest they have.
#include "kro311/filters/engine/window_vectors.h"

namespace kro {

namespace {

constexpr WindowVectorKernels kWindowPortable{nullptr, nullptr, nullptr};
constexpr WindowVectorKernels kWindowAvx2{&WindowBytesToBytesAvx2, &WindowBytesToWordsAvx2,
                                          &WindowWordsToBytesAvx2};
constexpr WindowVectorKernels kWindowPerLevel[kVectorLevelCount] = {kWindowPortable, kWindowAvx2,
                                                                    kWindowAvx2, kWindowAvx2};

} // namespace

VectorSelection<WindowVectorKernels>& WindowVectors() {
    static VectorSelection<WindowVectorKernels> selection(kWindowPerLevel);
    return selection;
}

} // namespace kro
